// The platform font layer: what the design takes from GDI fonts — a logical font
// description, a font made from it, its text metrics, glyph indices, ABC widths, text
// extents, outline metrics and grey anti-aliased drawing — over fontconfig (matching a
// face name and style to a font file) and FreeType (everything else). Face names are
// matched as fontconfig matches them, so "Arial" is its metric-compatible substitute.
//
// Every FreeType call is made under one process-wide lock: faces are shared between
// fonts of all sizes.
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/RefObject.h"

namespace qv {

class TDirectBitmap;
struct TPath;

// The LOGFONTW fields the program sets.
struct TLogFont {
  int32_t lfHeight = 0;  // negative: the em height in pixels
  int32_t lfWidth = 0;
  int32_t lfWeight = 0;  // 700 and above is bold
  uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0;
  uint8_t lfCharSet = 1;  // DEFAULT_CHARSET
  uint8_t lfQuality = 2;  // PROOF_QUALITY
  std::u16string lfFaceName;
};

// Pitch-and-family bits of the text metrics.
enum : uint8_t { TMPF_VARIABLE_PITCH = 0x01, TMPF_VECTOR = 0x02, TMPF_TRUETYPE = 0x04, TMPF_DEVICE = 0x08 };

struct TTextMetric {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  uint8_t tmPitchAndFamily = 0;
  char16_t tmDefaultChar = 0;
};

struct TABC {
  int32_t abcA = 0;
  int32_t abcB = 0;
  int32_t abcC = 0;
};

// Upwards from the baseline, in pixels.
struct TOutlineTextMetric {
  int32_t otmsUnderscorePosition = 0;
  int32_t otmsUnderscoreSize = 0;
  int32_t otmsStrikeoutPosition = 0;
  int32_t otmsStrikeoutSize = 0;
};

class TFontFace;

// A font: one face at one pixel size with its style. Nil results from CreateFontIndirect
// mean no font could be found at all (no fonts installed).
class TFontHandle : public TRefObject {
  QV_CLASS(TFontHandle, TRefObject)
 public:
  TFontHandle(TFontFace* face, const TLogFont& logFont, bool syntheticBold, bool syntheticItalic);
  void Destroy() override;

  const TLogFont& LogFont() const { return FLogFont; }
  // The family of the face actually used ("Liberation Sans" for "Arial").
  const std::u16string& Family() const;
  bool Scalable() const;
  int32_t PixelSize() const { return FPixelSize; }
  TFontFace* Face() const { return FFace; }
  bool SyntheticBold() const { return FSyntheticBold; }
  bool SyntheticItalic() const { return FSyntheticItalic; }

 private:
  TFontFace* FFace = nullptr;
  TLogFont FLogFont;
  int32_t FPixelSize = 0;
  bool FSyntheticBold = false, FSyntheticItalic = false;
};

// The caller's reference, or nil when no font is available.
TFontHandle* CreateFontIndirect(const TLogFont& logFont);

bool GetTextMetrics(TFontHandle* font, TTextMetric& tm);
// False (all zero) for a font without outline metrics.
bool GetOutlineTextMetrics(TFontHandle* font, TOutlineTextMetric& otm);
// 0 when the font has no glyph for the code point.
uint32_t GetGlyphIndex(TFontHandle* font, char32_t codePoint);
bool GetGlyphABCWidths(TFontHandle* font, uint32_t glyph, TABC& abc);
bool GetCharABCWidths(TFontHandle* font, char32_t codePoint, TABC& abc);
// Advance of one glyph in whole pixels (A + B + C).
int32_t GetGlyphAdvance(TFontHandle* font, uint32_t glyph);
// Width of count UTF-16 units from position start (0-based): the sum of the characters'
// advances, a surrogate pair counting as one character.
int32_t GetTextExtent(TFontHandle* font, const char16_t* text, int32_t count);
// Draws the characters with the left end of the top line at (x, y): every touched
// pixel moves from its colour towards color by the glyph's coverage (alpha untouched).
// 24- and 32-bit targets.
void DrawTextRun(TFontHandle* font, TDirectBitmap* target, int32_t x, int32_t y, const char16_t* text, int32_t count,
                 TFColor color);
// The glyph's unhinted outline in pixels, y growing downwards from the baseline:
// contours as moves, lines, quadratic pairs (control, end) and cubic triples; false when
// the glyph cannot be outlined (an empty outline answers true with nothing added).
bool GetGlyphOutlinePath(TFontHandle* font, uint32_t glyph, TPath& path);
// Whether the face covers the code point (its character map has it).
bool FontHasChar(TFontHandle* font, char32_t codePoint);
// The raw font file data of the face (for the shaper); empty when unknown.
struct TFontFileRef {
  std::string File;
  int32_t Index = 0;
};
TFontFileRef FontFileOf(TFontHandle* font);

void InitFontFaces();
void FinalizeFontFaces();

}  // namespace qv
