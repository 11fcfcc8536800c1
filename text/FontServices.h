// Font services: the one place where a font description becomes something that can be
// measured and drawn. TFontUtils declares the services; TWinFontUtils implements them
// over the platform font layer and is installed at start-up as the text services
// instance. Sizes are points; results are screen pixels at the screen's vertical DPI.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/FontFace.h"

namespace qv {

class TImage;

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;  // 0: not yet measured
  int32_t Reserved[3] = {0, 0, 0};
};

struct TStringMetrics {
  int32_t Width = 0;  // ink width: the extent plus the magnitudes of negative bearings
  int32_t Height = 0;
  int32_t LeftOverhang = 0;  // 0 or negative
  int32_t InnerWidth = 0;
  int32_t RightOverhang = 0;  // 0 or negative
  int32_t Ascent = 0;
  int32_t Descent = 0;
};

void GetScreenDPI(int32_t& dpiX, int32_t& dpiY);
// Always true. A name of 32 or more characters becomes "Arial"; the height is the em
// height, -nearest(dpi * size / 72).
bool MakeLogFont(TLogFont& logFont, int32_t dpi, const std::u16string& name, float size, uint8_t style);
// The caller's reference, nil when no font is installed.
TFontHandle* CreateFontHandle(const std::u16string& name, int32_t dpi, float size, uint8_t style);
TFontHandle* CreateFontFromParams(const TFontParams& font);
// Zeros when the font has no such character.
TABC GetCharABC(TFontHandle* font, char16_t ch);
// Ascent, descent and height only; answers the height.
int32_t GetDcFontMetrics(TFontMetrics& metrics, TFontHandle* font);
void GetFontMetricsOf(TFontMetrics& metrics, const TFontParams& font);
// Start is 1-based, count clipped to the text.
int32_t MeasureTextDc(TFontHandle* font, const std::u16string& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang);
void GetStringMetricsDc(TStringMetrics& m, TFontHandle* font, const std::u16string& text, int32_t start, int32_t count);
void GetStringMetrics(TStringMetrics& m, const TFontParams& font, const std::u16string& text, int32_t start,
                      int32_t count);

// MeasureText's width of every range of one text, from one pass over it: the advances
// summed from the text's start, and the A and C widths of each character met. A range's
// width is its advances, plus the overhang of its first character's A and last
// character's C, with a surrogate pair cut by the range's ends measured as the lone half.
struct TTextRangeWidths {
  // Extent[k]: the advances of units 1..k; a surrogate pair's advance is on its first unit.
  std::vector<int32_t> Extent;
  // ABC widths of each code point, lone surrogate halves included, met in the text.
  std::unordered_map<char32_t, TABC> Glyphs;
  // The most ink any character puts beyond its advance box, on either side.
  int32_t MaxOverhang = 0;

  int32_t Length() const { return Extent.empty() ? 0 : static_cast<int32_t>(Extent.size()) - 1; }
  // What MeasureText answers for count units of text from start (1-based), clipped alike.
  int32_t Width(const std::u16string& text, int32_t start, int32_t count) const;
  // No range from start longer than this is maxWidth or narrower: it holds at least the
  // advances of all its units but the last.
  int32_t MaxFitCount(int32_t start, int32_t maxWidth) const;
  // Pen x of the character at a 1-based position: the advances before it.
  int32_t PenX(int32_t position) const;

 private:
  int32_t Advance(char32_t c) const;
  const TABC& Abc(char32_t c) const;
};

class TFontUtils : public TRefObject {
  QV_CLASS(TFontUtils, TRefObject)
 public:
  // "Arial" 9 pt, black on white, transparent.
  virtual void GetDefaultFont(TFontParams& font);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) = 0;
  virtual int32_t GetTextWidth(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count);
  virtual int32_t MeasureText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                              int32_t& leftOverhang, int32_t& rightOverhang) = 0;
  // Fills the widths of every range of the text in one pass, equal to what MeasureText
  // answers range by range; false when these services measure one range at a time.
  virtual bool MeasureTextRanges(const TFontParams& font, const std::u16string& text, TTextRangeWidths& widths);
  // A new image of the characters (the caller's reference) and the offset of its top-left
  // corner from the pen position; nil and (0, 0) when nothing is left after clipping.
  virtual TImage* RenderText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                             TPoint& offset) = 0;
};

class TWinFontUtils : public TFontUtils {
  QV_CLASS(TWinFontUtils, TFontUtils)
 public:
  // The message font ("sans-serif" 9 pt here), button-text colour on button face.
  void GetDefaultFont(TFontParams& font) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;
  void GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) override;
  int32_t MeasureText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang) override;
  bool MeasureTextRanges(const TFontParams& font, const std::u16string& text, TTextRangeWidths& widths) override;
  TImage* RenderText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                     TPoint& offset) override;
};

// The installed text services; nil means none exist.
TFontUtils* TextServices();
// Takes over the caller's reference (nil removes them).
void SetTextServices(TFontUtils* services);
// RenderText of the text services; nil and (0, 0) without them.
TImage* RenderTextImage(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                        TPoint& offset);

// The caption of the publish button: text drawn with a soft glow around it.
struct TGlowCaption {
  std::u16string Text;
  TFontParams Font;
  TFColor GlowColor;
  bool StrongGlow = false;
  TFontMetrics Metrics;
  int32_t TextWidth = 0;
  TImage* Image = nullptr;  // owned
  TPoint Offset;

  void SetText(const std::u16string& text);
  void Clear();
  TPoint GetDrawPos(const TRect& rect) const;
};

// Windows system colours the design reads: button text and button face.
extern const TColorRef kColorBtnText;
extern const TColorRef kColorBtnFace;

void InitFontServices();
void FinalizeFontServices();

}  // namespace qv
