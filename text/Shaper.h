// Shaping of one run of text in one font (HarfBuzz): glyphs in visual order with the
// text position each belongs to and whole-pixel advances at the font's size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "text/FontFace.h"

namespace qv {

struct TShapedGlyph {
  uint32_t Glyph = 0;
  int32_t Cluster = 0;  // 0-based position in the text of the first character it shows
  int32_t Advance = 0;  // pixels
};

// Shapes units start..start+count-1 (0-based start) of the text, the rest of the text
// serving as context. False when the font cannot be shaped.
bool ShapeRun(TFontHandle* font, const std::u16string& text, int32_t start, int32_t count, bool rightToLeft,
              std::vector<TShapedGlyph>& glyphs);

}  // namespace qv
