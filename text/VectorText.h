// Vector text: a multi-line text reduced to what drawing needs — per glyph of every
// line its metrics, its pen position in the line and its outline — and the line layout
// shared by all drawing. Units are pixels of the font at its own size; drawing scales.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/Paths.h"
#include "text/Vectorizer.h"

namespace qv {

struct TGlyphMetrics {
  int32_t A = 0, B = 0, C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
};

// One laid-out glyph.
class TGlyphInfoEx : public TRefObject {
  QV_CLASS(TGlyphInfoEx, TRefObject)
 public:
  TGlyphMetrics Metrics;
  int32_t X = 0;
  TPath Outline;  // y grows downwards, baseline at 0
};

struct TLineMetrics {
  int32_t LeftBearing = 0;
  int32_t InkWidth = 0;
  int32_t RightBearing = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

struct TTextLayout {
  float MaxAscent = 0, MaxDescent = 0;
  float LeftOverhang = 0, RightOverhang = 0;
  std::vector<TRect> LineRects;  // relative to each line's baseline
  std::vector<TFloatPoint> LineOrigins;  // the top of each line
  TFloatPoint Size{};
};

class TVectorText : public TRefObject {
  QV_CLASS(TVectorText, TRefObject)
 public:
  void Destroy() override;

  virtual void GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) = 0;
  virtual void GetGlyphOutline(TPath& path, int32_t line, int32_t index) = 0;
  virtual int32_t GetGlyphCount(int32_t line) = 0;

  // Nil beyond the lines or the line's glyphs. Made on first use and kept.
  TGlyphInfoEx* GetLayoutGlyph(int32_t line, int32_t index);
  TLineMetrics GetLineMetrics(int32_t line);
  void Layout(double s, float spacing, TTextLayout& layout);
  float GetLineHeight(double s) const;
  TFloatPoint GetBitmapSize(double s, float spacing);
  TFloatRect GetBounds(double s, float spacing);

  int32_t LineCount = 0;
  TVectorFontMetrics FontMetrics;

 protected:
  std::vector<std::vector<Ref<TGlyphInfoEx>>> FGlyphLines;
};

class TSimpleVectorText : public TVectorText {
  QV_CLASS(TSimpleVectorText, TVectorText)
 public:
  void Destroy() override;
  void GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) override;
  void GetGlyphOutline(TPath& path, int32_t line, int32_t index) override;
  int32_t GetGlyphCount(int32_t line) override;

  Ref<TVectorizer> Vectorizer;
  std::vector<Ref<TTextElementEx>> Elements;
};

// Nil when no vectorizer is installed.
TSimpleVectorText* CreateSimpleVectorText(const TFontParams& font, const std::vector<std::u16string>& lines);

}  // namespace qv
