/*
 * Turns, scales and halves bitmaps pixel by pixel and works out or tests their alpha. The
 * rotations act on a held bitmap: it is first made an owned system bitmap of a known format, then
 * turned in place for a half turn or replaced by a turned copy for a quarter. The scaling routines
 * instead fill a destination that the caller has already created, and refuse pixel sizes they
 * aren't made for. Long loops report progress before each row or pair of rows and stop when the
 * handler declines.
 */
#include "imaging/Resampling.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv {

// ---- held bitmaps ----

void SetHeldBitmap(TLevelLoad& held, TBitmap* bitmap, bool owns, const TBitmapProgress& given) {
  const TBitmapProgress progress = given;  // may live in the bitmap freed below
  // Passing the bitmap already held just updates the ownership flag and, if one is given, the
  // handler; freeing it here would leave held pointing at a dead object.
  if (held.Bitmap && held.Bitmap != bitmap && held.Owned) held.Bitmap->Free();
  held.Bitmap = bitmap;
  held.Owned = owns;
  if (bitmap && progress.Assigned()) bitmap->OnProgress = progress;
}

bool ConvertHeldBitmap(TLevelLoad& held, TPixelFormat* format, TBitmapClass cls, const TBitmapProgress& given) {
  if (!held.Bitmap) return false;
  const TBitmapProgress progress = given;  // may live in the bitmap replaced below
  TBitmap* converted = held.Bitmap->CloneAs(format, cls, progress);
  // A failed conversion leaves the held bitmap and its ownership as they were.
  if (!converted) return false;
  SetHeldBitmap(held, converted, true, progress);
  return true;
}

// ---- rotations ----

namespace {

// Makes the held bitmap an owned A8R8G8B8 (with alpha) or R8G8B8 system bitmap.
TSysBitmap* PrepareForTurn(TLevelLoad& held) {
  TBitmap* b = held.Bitmap;
  if (!b || !b->Format()) return nullptr;
  TPixelFormat* wanted = b->Format()->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
  // Ownership matters as much as the format: the half turn writes into the bitmap itself, so one
  // that belongs to someone else has to be cloned first.
  if (!held.Owned || !b->Is<TSysBitmap>() || b->Format() != wanted)
    if (!ConvertHeldBitmap(held, wanted, TSysBitmap::StaticClassInfo(), b->OnProgress)) return nullptr;
  return static_cast<TSysBitmap*>(held.Bitmap);
}

// Swaps through an 8-byte buffer, so a larger pixel takes several rounds. The two pixels must not
// overlap, as memcpy requires; the callers' loops never pair a pixel with itself.
inline void SwapPixels(uint8_t* a, uint8_t* b, int32_t bpp) {
  uint8_t t[8];
  for (int32_t done = 0; done < bpp; done += 8) {
    const int32_t n = std::min(8, bpp - done);
    std::memcpy(t, a + done, n);
    std::memcpy(a + done, b + done, n);
    std::memcpy(b + done, t, n);
  }
}

// Destination pixel (x, y) of a turned copy from source pixel map(x, y).
template <class Map>
TSysBitmap* TurnedCopy(TSysBitmap* src, Map map) {
  const int32_t w = src->Width(), h = src->Height(), bpp = src->BytesPerPixel();
  // Width and height change places: a 3 x 2 source gives a copy 2 wide and 3 high, so the outer
  // loop runs over w rows.
  TSysBitmap* dst = CreateSysBitmap(h, w, src->Format());
  if (!dst) return nullptr;
  dst->OnProgress = src->OnProgress;
  const float step = w > 0 ? 1.0f / static_cast<float>(w) : 0.0f;
  float fraction = 0.0f;
  for (int32_t j = 0; j < w; ++j) {
    if (!dst->DoProgress(fraction)) break;
    fraction += step;
    uint8_t* row = dst->ScanLine(j);
    for (int32_t i = 0; i < h; ++i) {
      const auto [sx, sy] = map(i, j, w, h);
      std::memcpy(row + static_cast<size_t>(i) * bpp, src->ScanLine(sy) + static_cast<size_t>(sx) * bpp, bpp);
    }
  }
  dst->DoProgress(1.0f);
  return dst;
}

}  // namespace

bool RotateRowsHalfTurn(TSysBitmap* bitmap) {
  if (!bitmap || !bitmap->Format()) return false;
  const int32_t w = bitmap->Width(), h = bitmap->Height(), bpp = bitmap->BytesPerPixel();
  const float step = h > 0 ? 2.0f / static_cast<float>(h) : 0.0f;
  float fraction = 0.0f;
  bool finished = true;
  // Pixel (j, i) changes places with (w - 1 - j, h - 1 - i), so half the rows are enough. With h =
  // 5, rows 0 and 4, then 1 and 3 are swapped, and row 2 is left for the step below.
  for (int32_t i = 0; i < h / 2; ++i) {
    if (!bitmap->DoProgress(fraction)) {
      finished = false;
      break;
    }
    fraction += step;
    uint8_t* a = bitmap->ScanLine(i);
    uint8_t* b = bitmap->ScanLine(h - 1 - i);
    for (int32_t j = 0; j < w; ++j) SwapPixels(a + size_t(j) * bpp, b + size_t(w - 1 - j) * bpp, bpp);
  }
  if (finished && (h & 1)) {
    uint8_t* m = bitmap->ScanLine(h / 2);
    // The middle row is its own partner and is mirrored in place; going beyond w / 2 would swap
    // the pixels back.
    for (int32_t j = 0; j < w / 2; ++j) SwapPixels(m + size_t(j) * bpp, m + size_t(w - 1 - j) * bpp, bpp);
  }
  bitmap->DoProgress(1.0f);
  return finished;
}

void RotateBitmapHalfTurn(TBitmapStore*, TLevelLoad& held) {
  if (TSysBitmap* b = PrepareForTurn(held)) RotateRowsHalfTurn(b);
}

// Turns clockwise: the rows "abc", "def" become "da", "eb", "fc".
void RotateBitmapQuarter(TBitmapStore*, TLevelLoad& held) {
  TSysBitmap* src = PrepareForTurn(held);
  if (!src) return;
  // Destination row j, column i takes source row h - 1 - i, column j.
  TSysBitmap* turned = TurnedCopy(src, [](int32_t i, int32_t j, int32_t, int32_t h) {
    return std::pair<int32_t, int32_t>{j, h - 1 - i};
  });
  // The copy already carries the source's progress handler, so an empty one is passed, which
  // leaves it in place. The source is freed here.
  if (turned) SetHeldBitmap(held, turned, true, TBitmapProgress());
}

// Turns counter-clockwise: the rows "abc", "def" become "cf", "be", "ad".
void RotateBitmapQuarterBack(TBitmapStore*, TLevelLoad& held) {
  TSysBitmap* src = PrepareForTurn(held);
  if (!src) return;
  // Destination row w - 1 - j, column i takes source row i, column j; that is destination
  // row j, column i takes source row i, column w - 1 - j.
  TSysBitmap* turned = TurnedCopy(src, [](int32_t i, int32_t j, int32_t w, int32_t) {
    return std::pair<int32_t, int32_t>{w - 1 - j, i};
  });
  if (turned) SetHeldBitmap(held, turned, true, TBitmapProgress());
}

// ---- scaling and halving ----

bool ScaleNearest32(TSysBitmap* source, TSysBitmap* dest) {
  if (!source || !dest || source->BytesPerPixel() != 4 || dest->BytesPerPixel() != 4) return false;
  const int32_t sw = source->Width(), sh = source->Height(), dw = dest->Width(), dh = dest->Height();
  // An empty destination has nothing to fill (and would divide by zero).
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
  // Steps in 16.16 fixed point, with the mask keeping the shift within 32 bits. From 100 to 40
  // columns the step is 163840, or 2.5, so columns 0, 2, 5, 7, 10 and so on are taken.
  const uint32_t stepX = ((static_cast<uint32_t>(sw) & 0xFFFF) << 16) / static_cast<uint32_t>(dw);
  const uint32_t stepY = ((static_cast<uint32_t>(sh) & 0xFFFF) << 16) / static_cast<uint32_t>(dh);
  const float step = 1.0f / static_cast<float>(dh);
  float fraction = 0.0f;
  uint32_t fy = 0;
  for (int32_t y = 0; y < dh; ++y, fy += stepY) {
    if (!dest->DoProgress(fraction)) return false;
    fraction += step;
    const uint32_t* src = source->Row32(std::min<int32_t>((fy >> 16) & 0xFFFF, sh - 1));
    uint32_t* dst = dest->Row32(y);
    uint32_t fx = 0;
    for (int32_t x = 0; x < dw; ++x, fx += stepX) dst[x] = src[std::min<int32_t>((fx >> 16) & 0xFFFF, sw - 1)];
  }
  dest->DoProgress(1.0f);
  return true;
}

namespace {

// Each destination pixel is the weighted mean of the 3 x 3 source pixels around (2x, 2y), with
// weights 1 2 1 in both directions. Every byte of the pixel is averaged on its own, the fourth
// like the others.
template <int Channels>
bool HalveSmooth(TSysBitmap* source, TSysBitmap* dest) {
  if (!source || !dest || source->BytesPerPixel() != Channels || dest->BytesPerPixel() != Channels) return false;
  const int32_t sw = source->Width(), sh = source->Height();
  // (source + 1) div 2, so the odd last column and row of a level are made too.
  const int32_t dw = std::min(dest->Width(), (sw + 1) / 2), dh = std::min(dest->Height(), (sh + 1) / 2);
  if (dw <= 0 || dh <= 0) return true;
  static const int32_t weight[3] = {1, 2, 1};
  const float step = 1.0f / static_cast<float>(dh);
  float fraction = 0.0f;
  for (int32_t y = 0; y < dh; ++y) {
    if (!dest->DoProgress(fraction)) return false;
    fraction += step;
    const uint8_t* rows[3];
    // Clamping repeats the border row instead of dropping it, so the weights still add up to 16.
    // With sh = 5, y = 0 reads rows 0, 0, 1 and y = 2 reads 3, 4, 4. Columns work the same way.
    for (int32_t k = 0; k < 3; ++k) rows[k] = source->ScanLine(std::clamp(2 * y + k - 1, 0, sh - 1));
    uint8_t* out = dest->ScanLine(y);
    for (int32_t x = 0; x < dw; ++x) {
      int32_t cols[3];
      for (int32_t k = 0; k < 3; ++k) cols[k] = std::clamp(2 * x + k - 1, 0, sw - 1) * Channels;
      for (int32_t c = 0; c < Channels; ++c) {
        int32_t sum = 0;
        for (int32_t ky = 0; ky < 3; ++ky)
          for (int32_t kx = 0; kx < 3; ++kx) sum += weight[ky] * weight[kx] * rows[ky][cols[kx] + c];
        // The nine weights add up to 16, so the largest sum, 16 * 255, gives 255 and the cast
        // loses nothing.
        out[x * Channels + c] = static_cast<uint8_t>(sum / 16);
      }
    }
  }
  dest->DoProgress(1.0f);
  return true;
}

}  // namespace

bool HalveBitmapSmooth24(TSysBitmap* source, TSysBitmap* dest) { return HalveSmooth<3>(source, dest); }
bool HalveBitmapSmooth(TSysBitmap* source, TSysBitmap* dest) { return HalveSmooth<4>(source, dest); }

// ---- alpha ----

bool IsOpaque(TBitmap* bitmap) {
  if (!bitmap || !bitmap->Format()) return false;
  TCommonPixelFormat* f = AsCommonPixelFormat(bitmap->Format());
  if (!f->HasAlpha) return true;
  const TPixelChannel* alpha = nullptr;
  // Searched by letter because alpha and luminance share one channel kind.
  for (const TPixelChannel& c : f->Channels)
    if (c.Letter == 'A') alpha = &c;
  if (!alpha) return true;
  const int32_t bpp = f->BytesPerPixel, w = bitmap->Width();
  // Whole-byte alpha is compared byte by byte: in A16R16G16B16 it has shift 48 and 16 bits, so
  // bytes 6 and 7 have to be 0xFF.
  const bool byteAligned = alpha->Shift % 8 == 0 && alpha->Bits % 8 == 0;
  if (!byteAligned && alpha->Shift + alpha->Bits > 64) return true;  // no such format is drawn
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t max = alpha->Bits >= 64 ? ~0ull : (1ull << alpha->Bits) - 1;
  std::vector<uint8_t> row(static_cast<size_t>(bpp) * w);
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    const int32_t got = bitmap->ReadPixels(row.data(), static_cast<int32_t>(row.size()), 0, 0, y, w);
    for (int32_t x = 0; x < got / bpp; ++x) {
      const uint8_t* p = row.data() + static_cast<size_t>(x) * bpp;
      if (byteAligned) {
        for (int32_t b = alpha->Shift / 8; b < (alpha->Shift + alpha->Bits) / 8; ++b)
          if (p[b] != 0xFF) return false;
      } else {
        uint64_t v = 0;
        // Puts the little-endian pixel together from its highest byte down. For a 1-bit alpha at
        // shift 15, the value shifted right by 15 then has to be 1.
        for (int32_t b = std::min(bpp, 8) - 1; b >= 0; --b) v = (v << 8) | p[b];
        if (((v >> alpha->Shift) & max) != max) return false;
      }
    }
  }
  return true;
}

// Derives alpha from the brightest channel and lightens the colour towards white, the more so the
// greyer it is. The old fourth byte is overwritten unread. Grey 0x40 becomes white with alpha
// 0x40, and black becomes white with alpha 0.
void ColorToAlpha(TSysBitmap* bitmap) {
  if (!bitmap || bitmap->BytesPerPixel() != 4) return;
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint8_t* p = bitmap->ScanLine(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x, p += 4) {
      const int32_t b = p[0], g = p[1], r = p[2];
      const int32_t a = std::max({b, g, r});
      const int32_t e = std::abs(r - g), f = std::abs(g - b);
      p[3] = static_cast<uint8_t>(a);
      // Both differences are 0 only for a pure grey; the formula below would give 255 here as
      // well.
      if (e + f == 0) {
        p[0] = p[1] = p[2] = 0xFF;
        continue;
      }
      // k / 255^3 is 1 for grey and 0 once two channels differ by 255, so pure red keeps its
      // colour. Blue 204 with green and red 255 gives k = 204 * 204 * 255, or 0.64, and blue rises
      // to 236. The product with 255 - p[c] can exceed 32 bits, hence int64_t.
      const int64_t k = int64_t(255 - f) * (255 - std::abs(b - r)) * (255 - e);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + (255 - p[c]) * k / 16581375);
    }
  }
}

}  // namespace qv
