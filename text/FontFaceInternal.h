// Inside the font layer: the shared FreeType face behind fonts of every size, for the
// modules of this library that shape or outline text. Hold FontLock() while using it.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <string>

#include "text/FontFace.h"

namespace qv {

class TFontFace {
 public:
  FT_Face Face = nullptr;
  std::string File;
  int32_t Index = 0;
  std::u16string Family;
  // Shaping fonts by pixel size, made by the shaper and released with the face.
  std::map<int32_t, void*> Shapers;
  void (*ReleaseShaper)(void*) = nullptr;
};

std::recursive_mutex& FontLock();
// Sets the face to the font's size; false when it cannot be used.
bool SelectFace(TFontHandle* font);
// Loads a glyph unhinted (the style's synthetic slant and weight applied).
bool LoadGlyph(TFontHandle* font, uint32_t glyph, bool render);
int32_t AdvanceOfLoaded(TFontHandle* font);

}  // namespace qv
