/*
 * Finds a font file for a logical font description, opens it as a shared face, and measures, draws
 * or outlines its glyphs. CreateFontIndirect goes through Resolve and FaceOf, each backed by a
 * table, and returns a handle that only borrows its face. The measuring and drawing calls share
 * one path: take the lock, let SelectFace set the size, let LoadGlyph fill the face's single glyph
 * slot, then read that slot before the next load. Size and slot belong to the face and not to the
 * font, so the lock must span the whole sequence.
 */
#include "text/FontFace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SYNTHESIS_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "text/FontFaceInternal.h"
#include "text/Paths.h"

namespace qv {

namespace {

// The outcome of a match: which face of which file to open, and which styles that face lacks and
// must be imitated.
struct TResolved {
  std::string File;
  int32_t Index = 0;
  bool SyntheticBold = false, SyntheticItalic = false;
};

// Recursive because locked functions call each other, as GetCharABCWidths does with
// GetGlyphABCWidths.
std::recursive_mutex gFontLock;
// Created by InitFontFaces or on first need by FaceOf, and null again after FinalizeFontFaces.
FT_Library gLibrary = nullptr;
// Faces by file and index; they live until finalisation.
std::map<std::pair<std::string, int32_t>, std::unique_ptr<TFontFace>> gFaces;
// Name-and-style matches, so fontconfig is asked once per description.
std::map<std::tuple<std::string, bool, bool>, TResolved> gMatches;

// The caller holds the lock. Only successful matches are remembered, so a failed description is
// looked up again next time; out is left untouched on failure.
bool Resolve(const std::u16string& name, bool bold, bool italic, TResolved& out) {
  const std::string family = UnicodeToUTF8(name);
  const auto key = std::make_tuple(family, bold, italic);
  if (auto it = gMatches.find(key); it != gMatches.end()) {
    out = it->second;
    return true;
  }
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  // An empty name adds no family, which leaves the choice to fontconfig's configuration and
  // defaults.
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions have to precede the match: they bring in the configured aliases and fill
  // the properties left open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The string belongs to the match pattern, so it is copied before that pattern is destroyed
    // below.
    out.File = reinterpret_cast<const char*>(file);
    out.Index = index;
    // These values stay when the match doesn't state its weight or slant, so a requested style is
    // then imitated.
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // A family without the asked style is drawn emboldened or slanted, as GDI does.
    out.SyntheticBold = bold && weight < FC_WEIGHT_DEMIBOLD;
    // An oblique face already counts as slanted; only an upright one is sheared.
    out.SyntheticItalic = italic && slant == FC_SLANT_ROMAN;
    gMatches.emplace(key, out);
  }
  FcPatternDestroy(match);
  return ok;
}

// Returns a pointer owned by gFaces, shared by the fonts of every size that resolve to the same
// file and index. The caller holds the lock. A file that can't be opened is not recorded, so a
// later call tries again.
TFontFace* FaceOf(const TResolved& r) {
  const auto key = std::make_pair(r.File, r.Index);
  if (auto it = gFaces.find(key); it != gFaces.end()) return it->second.get();
  if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(gLibrary, r.File.c_str(), r.Index, &face) != 0) return nullptr;
  auto f = std::make_unique<TFontFace>();
  f->Face = face;
  f->File = r.File;
  f->Index = r.Index;
  // FreeType may report no family name, and a null pointer must not reach the conversion.
  f->Family = UTF8ToUnicode(face->family_name ? face->family_name : "");
  TFontFace* raw = f.get();
  gFaces.emplace(key, std::move(f));
  return raw;
}

// Decodes one character and moves i past it, by 2 for a pair and 1 otherwise: D83D DE00 gives
// 1F600. A lone surrogate comes back as it is, so i advances on malformed text too.
char32_t CodePointAt(const char16_t* text, int32_t count, int32_t& i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
    const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    i += 2;
    return cp;
  }
  ++i;
  return c;
}

// Converts design units to pixels: 1854 units of 2048 at 16 pixels are 14.48, giving 15 with up
// and 14 without. The tiny subtraction keeps rounding noise from lifting a whole result by one,
// and the lower bound of 1 avoids dividing by zero.
int32_t Scaled(FT_Face face, int32_t units, int32_t ppem, bool up) {
  const double v = double(units) * ppem / std::max<int32_t>(face->units_per_EM, 1);
  return static_cast<int32_t>(up ? std::ceil(v - 1e-9) : std::nearbyint(v));
}

}  // namespace

// SelectFace, LoadGlyph and AdvanceOfLoaded take no lock themselves, so code calling them directly
// must hold this one.
std::recursive_mutex& FontLock() { return gFontLock; }

// Must run before glyphs are loaded or sized metrics are read, since another font sharing the face
// may have left it at a different size. A missing font or face answers false, which lets callers
// pass null through.
bool SelectFace(TFontHandle* font) {
  if (!font || !font->Face() || !font->Face()->Face) return false;
  FT_Face face = font->Face()->Face;
  if (FT_IS_SCALABLE(face)) return FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::max(font->PixelSize(), 1))) == 0;
  // A bitmap-only face: the nearest strike.
  if (face->num_fixed_sizes <= 0) return false;
  // On a tie the earlier strike stays: with heights 10 and 14, a request for 12 takes 10.
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (std::abs(face->available_sizes[i].height - font->PixelSize()) <
        std::abs(face->available_sizes[best].height - font->PixelSize()))
      best = i;
  return FT_Select_Size(face, best) == 0;
}

// Needs SelectFace first and a font with a face, which it doesn't check. The result sits in the
// face's glyph slot until the next load overwrites it.
bool LoadGlyph(TFontHandle* font, uint32_t glyph, bool render) {
  FT_Face face = font->Face()->Face;
  // Scalable faces skip embedded bitmaps so that there is an outline to slant, embolden or
  // measure. A bitmap-only face has nothing but bitmaps, hence the default flags below.
  FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
  if (!FT_IS_SCALABLE(face)) flags = FT_LOAD_DEFAULT;
  if (FT_Load_Glyph(face, glyph, flags) != 0) return false;
  // Styles are imitated on the outline, so this comes before rendering turns it into pixels.
  // Bitmap glyphs keep their plain look.
  if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (font->SyntheticItalic()) FT_GlyphSlot_Oblique(face->glyph);
    if (font->SyntheticBold()) FT_GlyphSlot_Embolden(face->glyph);
  }
  if (render && face->glyph->format != FT_GLYPH_FORMAT_BITMAP)
    return FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
  return true;
}

// Reads the glyph last loaded. The linear advance is 16.16 fixed point and ignores emboldening, so
// an emboldened font uses the 26.6 advance, which includes the added width: 600 / 64 = 9.375 gives
// 9.
int32_t AdvanceOfLoaded(TFontHandle* font) {
  FT_GlyphSlot slot = font->Face()->Face->glyph;
  if (FT_IS_SCALABLE(font->Face()->Face) && !font->SyntheticBold())
    return static_cast<int32_t>(std::nearbyint(double(slot->linearHoriAdvance) / 65536.0));
  return static_cast<int32_t>(std::nearbyint(double(slot->advance.x) / 64.0));
}

// The face is borrowed from gFaces, so a handle must not be used for font work after
// FinalizeFontFaces. The face is read here, which is why CreateFontIndirect constructs under the
// lock.
TFontHandle::TFontHandle(TFontFace* face, const TLogFont& logFont, bool syntheticBold, bool syntheticItalic)
    : FFace(face), FLogFont(logFont), FSyntheticBold(syntheticBold), FSyntheticItalic(syntheticItalic) {
  // lfHeight < 0 is the em height; > 0 the cell height (em scaled by units per em over
  // ascent plus descent); 0 a default size.
  int32_t px = 16;
  if (logFont.lfHeight < 0) {
    px = -logFont.lfHeight;
  } else if (logFont.lfHeight > 0 && face && face->Face) {
    FT_Face f = face->Face;
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    const double cell = os2 ? double(os2->usWinAscent) + os2->usWinDescent : double(f->ascender) - f->descender;
    // With 2048 units per em and a cell of 1854 + 434 = 2288, a height of 20 gives an em of 17.9,
    // so 18 pixels.
    px = cell > 0 ? static_cast<int32_t>(std::nearbyint(logFont.lfHeight * double(f->units_per_EM) / cell)) : logFont.lfHeight;
  }
  FPixelSize = std::clamp(px, 1, 16384);
}

// Leaves the face alone, because other fonts may be using it.
void TFontHandle::Destroy() { TRefObject::Destroy(); }

const std::u16string& TFontHandle::Family() const {
  // Static, so that the returned reference stays valid when there is no face.
  static const std::u16string none;
  return FFace ? FFace->Family : none;
}

bool TFontHandle::Scalable() const { return FFace && FFace->Face && FT_IS_SCALABLE(FFace->Face); }

TFontHandle* CreateFontIndirect(const TLogFont& logFont) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  TResolved r;
  // A weight of 600 already selects the bold face; 599 selects the regular one.
  const bool bold = logFont.lfWeight >= 600, italic = logFont.lfItalic != 0;
  if (!Resolve(logFont.lfFaceName, bold, italic, r)) return nullptr;
  TFontFace* face = FaceOf(r);
  if (!face) return nullptr;
  return Create<TFontHandle>(face, logFont, r.SyntheticBold, r.SyntheticItalic);
}

bool GetTextMetrics(TFontHandle* font, TTextMetric& tm) {
  // Cleared first, so a failure leaves zeros rather than old values.
  tm = TTextMetric();
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font)) return false;
  FT_Face face = font->Face()->Face;
  const int32_t ppem = font->PixelSize();
  if (FT_IS_SCALABLE(face)) {
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      // Ascent rounds up so the tallest part keeps its row, while descent rounds to nearest.
      tm.tmAscent = Scaled(face, os2->usWinAscent, ppem, true);
      tm.tmDescent = Scaled(face, os2->usWinDescent, ppem, false);
      // FreeType marks an absent OS/2 table with version 0xFFFF, and the default character field
      // exists only from version 2 on.
      tm.tmDefaultChar = os2->version != 0xFFFF && os2->version >= 2 ? char16_t(os2->usDefaultChar) : 0;
      tm.tmAveCharWidth = Scaled(face, os2->xAvgCharWidth, ppem, false);
    } else {
      tm.tmAscent = Scaled(face, face->ascender, ppem, true);
      // This descender is negative below the baseline, unlike usWinDescent, so its sign is turned.
      tm.tmDescent = Scaled(face, -face->descender, ppem, false);
    }
    tm.tmPitchAndFamily = TMPF_VECTOR | TMPF_TRUETYPE;
  } else {
    // Strike metrics are 26.6 fixed point. The shift rounds down, so a descender of -200 becomes
    // -4 and the descent 4.
    tm.tmAscent = static_cast<int32_t>(face->size->metrics.ascender >> 6);
    tm.tmDescent = static_cast<int32_t>(-(face->size->metrics.descender >> 6));
  }
  if (!FT_IS_FIXED_WIDTH(face)) tm.tmPitchAndFamily |= TMPF_VARIABLE_PITCH;
  if (font->SyntheticBold()) tm.tmAveCharWidth += 1;
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  // What the cell has beyond the em: ascent 15 and descent 3 at 16 pixels leave 2. A cell smaller
  // than the em gives 0.
  tm.tmInternalLeading = std::max(0, tm.tmHeight - ppem);
  return true;
}

bool GetOutlineTextMetrics(TFontHandle* font, TOutlineTextMetric& otm) {
  otm = TOutlineTextMetric();
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font) || !FT_IS_SCALABLE(font->Face()->Face)) return false;
  FT_Face face = font->Face()->Face;
  const int32_t ppem = font->PixelSize();
  otm.otmsUnderscorePosition = Scaled(face, face->underline_position, ppem, false);
  // At least one pixel, or the line would vanish at small sizes.
  otm.otmsUnderscoreSize = std::max(1, Scaled(face, face->underline_thickness, ppem, false));
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->yStrikeoutSize > 0) {
    otm.otmsStrikeoutPosition = Scaled(face, os2->yStrikeoutPosition, ppem, false);
    otm.otmsStrikeoutSize = std::max(1, Scaled(face, os2->yStrikeoutSize, ppem, false));
  } else {
    // Without strike-out data the line sits at a third of the ascender: 1854 / 3 = 618 units,
    // about 5 pixels at 16 per em of 2048.
    otm.otmsStrikeoutPosition = Scaled(face, face->ascender / 3, ppem, false);
    otm.otmsStrikeoutSize = otm.otmsUnderscoreSize;
  }
  return true;
}

// Needs no SelectFace, because the character map doesn't depend on size. A missing font answers 0,
// the same as a missing glyph.
uint32_t GetGlyphIndex(TFontHandle* font, char32_t codePoint) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!font || !font->Face() || !font->Face()->Face) return 0;
  return FT_Get_Char_Index(font->Face()->Face, codePoint);
}

bool FontHasChar(TFontHandle* font, char32_t codePoint) { return GetGlyphIndex(font, codePoint) != 0; }

bool GetGlyphABCWidths(TFontHandle* font, uint32_t glyph, TABC& abc) {
  abc = TABC();
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font) || !LoadGlyph(font, glyph, false)) return false;
  FT_GlyphSlot slot = font->Face()->Face->glyph;
  const int32_t advance = AdvanceOfLoaded(font);
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_BBox(&slot->outline, &box);
    // Rounding outwards keeps partly covered columns inside B. An outline from 70 to 500 in 64ths
    // spans pixels 1 to 8; with an advance of 9 that makes A 1, B 7 and C 1.
    const int32_t left = static_cast<int32_t>(std::floor(box.xMin / 64.0));
    const int32_t right = static_cast<int32_t>(std::ceil(box.xMax / 64.0));
    abc.abcA = left;
    abc.abcB = std::max(0, right - left);
  } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
    abc.abcA = slot->bitmap_left;
    abc.abcB = static_cast<int32_t>(slot->bitmap.width);
  }
  // C takes up the remainder, so the three always add up to the advance. It goes negative when the
  // glyph overhangs, and a blank such as a space has its whole advance here.
  abc.abcC = advance - abc.abcA - abc.abcB;
  return true;
}

bool GetCharABCWidths(TFontHandle* font, char32_t codePoint, TABC& abc) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  return GetGlyphABCWidths(font, GetGlyphIndex(font, codePoint), abc);
}

// A failed load also answers 0, which a caller can't tell from a glyph of zero width.
int32_t GetGlyphAdvance(TFontHandle* font, uint32_t glyph) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font) || !LoadGlyph(font, glyph, false)) return 0;
  return AdvanceOfLoaded(font);
}

int32_t GetTextExtent(TFontHandle* font, const char16_t* text, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!text || count <= 0 || !SelectFace(font)) return 0;
  FT_Face face = font->Face()->Face;
  int32_t width = 0;
  // A long text repeats its characters: each distinct one is loaded once.
  std::unordered_map<char32_t, int32_t> advances;
  for (int32_t i = 0; i < count;) {
    const char32_t cp = CodePointAt(text, count, i);
    // Counted in units, not characters. Shorter texts load each glyph directly and do without the
    // table.
    if (count > 64) {
      auto it = advances.find(cp);
      if (it == advances.end()) {
        // A glyph that fails to load is remembered as width 0, matching the short path, which adds
        // nothing for it.
        const bool loaded = LoadGlyph(font, FT_Get_Char_Index(face, cp), false);
        it = advances.emplace(cp, loaded ? AdvanceOfLoaded(font) : 0).first;
      }
      width += it->second;
    } else if (LoadGlyph(font, FT_Get_Char_Index(face, cp), false)) {
      width += AdvanceOfLoaded(font);
    }
  }
  return width;
}

void DrawTextRun(TFontHandle* font, TDirectBitmap* target, int32_t x, int32_t y, const char16_t* text, int32_t count,
                 TFColor color) {
  if (!target || !text || count <= 0) return;
  const int32_t bpp = target->Format()->BytesPerPixel;
  if (bpp != 3 && bpp != 4) return;
  TTextMetric tm;
  if (!GetTextMetrics(font, tm)) return;
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font)) return;
  FT_Face face = font->Face()->Face;
  // y is the top of the cell, and glyph bitmaps are placed relative to the baseline.
  const int32_t baseline = y + tm.tmAscent;
  // In the order the pixel bytes are written: blue, green, red.
  const uint8_t rgb[3] = {color.b, color.g, color.r};
  int32_t pen = x;
  auto cover = [&](int32_t px, int32_t py, uint32_t c) {
    // Clips pixel by pixel, so a run may start or end outside the target.
    if (c == 0 || px < 0 || py < 0 || px >= target->Width() || py >= target->Height()) return;
    uint8_t* p = target->RowBytes(py) + px * bpp;
    // Weighted mean with rounding: 100 moving towards 200 at coverage 128 gives 38427 / 255 = 150.
    // Coverage 255 yields the colour exactly.
    for (int k = 0; k < 3; ++k) p[k] = uint8_t((p[k] * (255 - int32_t(c)) + rgb[k] * int32_t(c) + 127) / 255);
  };
  const int32_t start = pen;
  for (int32_t i = 0; i < count;) {
    const char32_t cp = CodePointAt(text, count, i);
    // CodePointAt has already moved i, so skipping can't loop forever. The pen stays put, just as
    // GetTextExtent counts nothing.
    if (!LoadGlyph(font, FT_Get_Char_Index(face, cp), true)) continue;
    FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    for (uint32_t r = 0; r < bm.rows; ++r) {
      const uint8_t* src = bm.buffer + r * bm.pitch;
      for (uint32_t c = 0; c < bm.width; ++c) {
        // Grey bitmaps hold coverage directly. Mono ones hold a bit per pixel, highest first:
        // column 10 tests byte 1 with mask 0x20. Other pixel modes stay at 0 and draw nothing.
        uint32_t v = 0;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
          v = src[c];
        else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          v = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        cover(pen + slot->bitmap_left + int32_t(c), baseline - slot->bitmap_top + int32_t(r), v);
      }
    }
    // The same whole-pixel advance GetTextExtent adds up, so the drawn run is as wide as the
    // measured one.
    pen += AdvanceOfLoaded(font);
  }
  // Underline and strike-out lines across the run.
  TOutlineTextMetric otm;
  // Follows the glyph loop because the lines need the final pen position. A bitmap-only face has
  // no outline metrics and gets no lines.
  if ((font->LogFont().lfUnderline || font->LogFont().lfStrikeOut) && GetOutlineTextMetrics(font, otm)) {
    auto line = [&](int32_t pos, int32_t size) {
      // Positions count upwards while rows count downwards: position -2 with the baseline at row
      // 15 starts at row 17.
      for (int32_t yy = baseline - pos; yy < baseline - pos + std::max(size, 1); ++yy)
        for (int32_t xx = start; xx < pen; ++xx) cover(xx, yy, 255);
    };
    if (font->LogFont().lfUnderline) line(otm.otmsUnderscorePosition, otm.otmsUnderscoreSize);
    if (font->LogFont().lfStrikeOut) line(otm.otmsStrikeoutPosition, otm.otmsStrikeoutSize);
  }
}

// Adds to the path without clearing it, and the points already added stay if decomposing fails
// midway. Imitated bold and slant are included, since LoadGlyph has applied them.
bool GetGlyphOutlinePath(TFontHandle* font, uint32_t glyph, TPath& path) {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  if (!SelectFace(font) || !FT_IS_SCALABLE(font->Face()->Face) || !LoadGlyph(font, glyph, false)) return false;
  FT_GlyphSlot slot = font->Face()->Face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  struct TSink {
    TPath* Path;
    TFloatPoint Last{};
    // From 64ths of a pixel to pixels, with y turned to grow downwards.
    static TFloatPoint P(const FT_Vector* v) { return TFloatPoint{float(v->x / 64.0), float(-v->y / 64.0)}; }
  } sink{&path};
  // Zeroed so that shift and delta leave the coordinates unscaled. Each callback returns 0, as any
  // other value would stop the decomposition.
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* user) {
    auto* s = static_cast<TSink*>(user);
    s->Last = TSink::P(to);
    AddPathPoint(*s->Path, s->Last.x, s->Last.y, pkMove);
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* user) {
    auto* s = static_cast<TSink*>(user);
    s->Last = TSink::P(to);
    AddPathPoint(*s->Path, s->Last.x, s->Last.y, pkLine);
    return 0;
  };
  // The control point goes in before the end point, both marked quadratic, so a reader of the path
  // must take them in pairs.
  funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<TSink*>(user);
    const TFloatPoint c = TSink::P(control);
    s->Last = TSink::P(to);
    AddPathPoint(*s->Path, c.x, c.y, pkQuadratic);
    AddPathPoint(*s->Path, s->Last.x, s->Last.y, pkQuadratic);
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<TSink*>(user);
    const TFloatPoint a = TSink::P(c1), b = TSink::P(c2);
    s->Last = TSink::P(to);
    AddPathPoint(*s->Path, a.x, a.y, pkCubic);
    AddPathPoint(*s->Path, b.x, b.y, pkCubic);
    AddPathPoint(*s->Path, s->Last.x, s->Last.y, pkCubic);
    return 0;
  };
  return FT_Outline_Decompose(&slot->outline, &funcs, &sink) == 0;
}

// Takes no lock: it copies only what FaceOf stored and makes no FreeType call.
TFontFileRef FontFileOf(TFontHandle* font) {
  TFontFileRef r;
  if (font && font->Face()) {
    r.File = font->Face()->File;
    r.Index = font->Face()->Index;
  }
  return r;
}

void InitFontFaces() {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  FcInit();
  if (!gLibrary) FT_Init_FreeType(&gLibrary);
}

// Handles still alive keep pointers to the faces freed here, so they must no longer be used.
void FinalizeFontFaces() {
  std::lock_guard<std::recursive_mutex> guard(gFontLock);
  for (auto& [key, face] : gFaces) {
    // Shapers go before the face they were made for.
    for (auto& [size, hb] : face->Shapers) face->ReleaseShaper(hb);
    face->Shapers.clear();
    FT_Done_Face(face->Face);
  }
  gFaces.clear();
  gMatches.clear();
  // The library goes last, after its faces are closed. Resetting the pointer lets a later
  // InitFontFaces or FaceOf start afresh.
  if (gLibrary) FT_Done_FreeType(gLibrary);
  gLibrary = nullptr;
}

}  // namespace qv
