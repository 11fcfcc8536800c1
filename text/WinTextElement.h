// The full text element: the text split into font runs by the font fallback (so
// characters the requested font lacks are measured in a font that has them), runs
// ordered for display, each run shaped (ligatures, marks, right-to-left text), with
// per-character caret positions, glyph numbers and the glyphs of the whole text. The
// glyph-outline code reads glyphs, their positions and fonts through GetGlyphInfo.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "text/TextElement.h"

namespace qv {

struct TGlyphID {
  std::u16string FontKey;  // face name, ":", style words joined by ","
  uint32_t Glyph = 0;
  float Size = 0;  // points
};

struct TGlyphInfo {
  TGlyphID ID;
  int32_t A = 0, B = 0, C = 0;
  int32_t Advance = 0;  // A + B + C
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
  int32_t X = 0;  // pen x of the glyph
};

// "Bold", "Italic", "Underline", "StrikeOut" of the set bits, joined by ",".
std::u16string FontStyleWords(uint8_t style);
// Face name, ":" and the style words.
std::u16string MakeFontKey(const TFontParams& font);

class TTextElementEx : public TTextElement {
  QV_CLASS(TTextElementEx, TTextElement)
 public:
  using TTextElement::TTextElement;
  virtual int32_t GetGlyphCount() = 0;
  virtual void GetGlyphInfo(int32_t glyphIndex, TGlyphInfo& info) = 0;
};

struct TTextRun {
  TFontParams Font;
  int32_t Start = 0;  // 0-based first character
  int32_t Count = 0;
  int32_t GlyphCount = 0;
  int32_t Advance = 0;
  bool HasFont = false;  // false: no installed font covers the characters
  bool RightToLeft = false;
};

// Asked about each run in a covering font before it is accepted.
using TFontRunHook = TMethod<bool(const TFontParams&)>;

class TWinTextElement : public TTextElementEx {
  QV_CLASS(TWinTextElement, TTextElementEx)
 public:
  // A size not above 0 becomes 8 points.
  TWinTextElement(const TFontParams& font, int32_t bidiMode);
  void Destroy() override;

  virtual void InsertText(int32_t pos, const std::u16string& source, int32_t sourceStart, int32_t count);

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCaretPos GetCharBounds(int32_t index) override;
  bool IsClusterContinuation(int32_t index) override;
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t GetRangeWidth(int32_t start, int32_t count) override;
  void GetWidthInfo(TTextWidthInfo& info) override;
  TTextElement* CreateSubElement(int32_t start, int32_t count) override;
  void GetInkRect(TRect& r, const TPoint& origin) override;
  int32_t GetGlyphCount() override { return FGlyphCount; }
  void GetGlyphInfo(int32_t glyphIndex, TGlyphInfo& info) override;

  const std::u16string& Text() const { return FText; }
  int32_t RunCount() const { return int32_t(FRuns.size()); }
  // Runs in display order.
  const TTextRun& Run(int32_t i) const { return FRuns[size_t(i)]; }
  int32_t CaretX(int32_t k) const { return FCaretX[size_t(k)]; }
  int32_t CharToGlyph(int32_t k) const { return FCharToGlyph[size_t(k)]; }
  uint32_t Glyph(int32_t g) const { return FGlyphs[size_t(g)]; }
  int32_t GlyphAdvance(int32_t g) const { return FGlyphAdvance[size_t(g)]; }
  std::pair<int32_t, int32_t> CharExtent(int32_t k) const { return FCharExtents[size_t(k)]; }

  TFontRunHook OnFontRun;

 private:
  void Layout();
  void OnRun(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font, bool covered,
             bool& accepted);
  void ShapeRunAt(TTextRun& run, int32_t penX, const std::vector<uint8_t>& levels, int32_t& inkLeft,
                  int32_t& inkRight);

  std::u16string FText;
  std::vector<TTextRun> FRuns;
  TFontMetrics FMetrics;
  TTextWidthInfo FWidthInfo;
  std::vector<int32_t> FCaretX;
  std::vector<std::pair<int32_t, int32_t>> FCharExtents;
  std::vector<int32_t> FCharToGlyph;
  std::vector<uint32_t> FGlyphs;
  std::vector<int32_t> FGlyphAdvance;
  int32_t FGlyphCount = 0;
  std::vector<int32_t> FCharAdvance;
};

void InitWinTextElements();
void FinalizeWinTextElements();

}  // namespace qv
