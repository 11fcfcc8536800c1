/*
 * Shapes part of a UTF-16 string with HarfBuzz. The face's shaping font is made on first use and
 * kept with the face; a buffer is then filled, shaped and copied out before it is destroyed. All
 * work on the face happens under the font lock.
 */
#include "text/Shaper.h"

#include <hb.h>

#include <cmath>

#include "text/FontFaceInternal.h"

namespace qv {

namespace {
void ReleaseShaper(void* font) { hb_font_destroy(static_cast<hb_font_t*>(font)); }

// One shaping font per face, in font units; advances are scaled to pixels here so they
// agree with the design units any other shaper reports.
hb_font_t* ShaperOf(TFontFace* face) {
  if (auto it = face->Shapers.find(0); it != face->Shapers.end()) return static_cast<hb_font_t*>(it->second);
  hb_blob_t* blob = hb_blob_create_from_file(face->File.c_str());
  hb_face_t* hbFace = hb_face_create(blob, unsigned(face->Index));
  // HarfBuzz objects hold their own references, so dropping the local blob and face references
  // leaves the font keeping both alive.
  hb_blob_destroy(blob);
  hb_font_t* font = hb_font_create(hbFace);
  hb_face_destroy(hbFace);
  face->Shapers[0] = font;
  face->ReleaseShaper = &ReleaseShaper;
  return font;
}
}  // namespace

bool ShapeRun(TFontHandle* font, const std::u16string& text, int32_t start, int32_t count, bool rightToLeft,
              std::vector<TShapedGlyph>& glyphs) {
  glyphs.clear();
  if (!font || !font->Face() || start < 0 || count <= 0 || start + count > int32_t(text.size())) return false;
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  hb_font_t* hb = ShaperOf(font->Face());
  const unsigned upem = hb_face_get_upem(hb_font_get_face(hb));
  if (upem == 0) return false;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(start),
                      count);
  hb_buffer_guess_segment_properties(buffer);
  // Set after the guess, so the caller's direction replaces the guessed one while script and
  // language stay.
  hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(hb, buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  const double scale = double(font->PixelSize()) / upem;
  glyphs.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    glyphs[i].Glyph = info[i].codepoint;
    glyphs[i].Cluster = int32_t(info[i].cluster);
    // Each advance is rounded on its own: 1229 units at 2048 per em and 20 pixels give 12.002, so
    // 12.
    glyphs[i].Advance = int32_t(std::nearbyint(pos[i].x_advance * scale));
  }
  hb_buffer_destroy(buffer);
  return true;
}

}  // namespace qv
