/*
 * Scales pixel rows bilinearly in two passes: neighbouring source rows are blended into a buffer,
 * then a row function spreads the result over the destination columns using a precomputed column
 * map. ResizeBitmap turns bitmaps into row pointer lists and picks the pixel size, the template
 * behind it picks the row function, and RowEngine runs both passes. Along an axis with two or more
 * destination pixels, the first and last source pixels land on the first and last destination
 * pixels. The parameter structs borrow their row pointers, so the pixel memory must outlive them.
 */
#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Rounds up to whole bytes: 15 bits take 2 bytes, 24 take 3. 0 bits give 1, because -1 / 8
// truncates to 0.
inline int32_t BytesOf(int32_t bits) { return (bits - 1) / 8 + 1; }

// Nearest integer of x × 256, halves to even.
inline int32_t Weight256(double fraction) { return static_cast<int32_t>(std::nearbyint(fraction * 256.0)); }

// Spreads the n columns evenly over source positions 0 to w - 1. For w = 3 and n = 5 the step is
// 0.5, so column 1 gets index 0 with weight 128 and column 2 gets index 1 with weight 0.
void BuildMap(TBilinearParams& bp, int32_t n, int32_t w) {
  bp.Map.assign(n, TMap{});
  const double step = n < 2 ? 0.0 : double(w - 1) / double(n - 1);
  for (int32_t i = 0; i < n; ++i) {
    const double x = i * step;
    const double whole = std::trunc(x);
    bp.Map[i] = TMap{static_cast<uint16_t>(whole), static_cast<uint16_t>(Weight256(x - whole))};
  }
  // Rounding could leave the last position a hair off the edge. Full weight on the right neighbour
  // gives exactly the last source pixel and keeps that read inside the row.
  if (w > 1 && n > 0) bp.Map[n - 1] = TMap{static_cast<uint16_t>(w - 2), 256};
  bp.MapDstWidth = n;
  bp.MapSrcWidth = w;
}

template <int Bpp>
void Interpolate(uint8_t* dest, const uint8_t* src, const TMap* map, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* a = src + map[i].Index * Bpp;
    // The shift below rounds down, also for falling values: from 10 to 5 at weight 128 gives 10 +
    // (-640 >> 8) = 7, where BlendRows gets 8. Weight 256 yields the right neighbour exactly.
    const int32_t f = map[i].Frac;
    for (int c = 0; c < Bpp; ++c) {
      // The right neighbour is read only when it weighs something.
      const int32_t v = f ? a[c] + ((f * (a[Bpp + c] - a[c])) >> 8) : a[c];
      dest[i * Bpp + c] = static_cast<uint8_t>(v);
    }
  }
}

template <int Bpp>
void CopyRow(uint8_t* dest, const uint8_t* src, const TMap*, int32_t count) {
  std::memcpy(dest, src, static_cast<size_t>(count) * Bpp);
}

template <int Bpp>
void FillRow(uint8_t* dest, const uint8_t* src, const TMap*, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::memcpy(dest + i * Bpp, src, Bpp);
}

// Each byte: current + (next - current) × w / 256, truncated toward zero.
void BlendRows(uint8_t* dest, const uint8_t* next, const uint8_t* current, int32_t bytes, int32_t w) {
  for (int32_t i = 0; i < bytes; ++i) dest[i] = static_cast<uint8_t>(current[i] + (next[i] - current[i]) * w / 256);
}

// The row function must be built for the source's bytes per pixel: the blend works on plain bytes,
// but the row function steps by whole pixels.
void RowEngine(TBilinearParams& bp, const TBitmapParams& dst, const TBitmapParams& src) {
  const int32_t n = dst.Width, m = dst.Height, w = src.Width, h = src.Height;
  if (n <= 0 || m <= 0 || w <= 0 || h <= 0) return;
  if (static_cast<int32_t>(dst.ScanLines.size()) < m || static_cast<int32_t>(src.ScanLines.size()) < h) return;
  const int32_t bpp = BytesOf(src.BitsPerPixel);
  const size_t rowBytes = static_cast<size_t>(w) * bpp;
  const size_t need = w == 1 ? 2 * rowBytes : rowBytes;
  if (bp.Buffer.size() < need) bp.Buffer.resize(need);
  if (bp.Map.empty() || bp.MapDstWidth != n || bp.MapSrcWidth != w) BuildMap(bp, n, w);
  const double vstep = m < 2 ? 0.0 : double(h - 1) / double(m - 1);
  for (int32_t y = 0; y < m; ++y) {
    // A one-row source is blended once, at y = 0, and the buffer then serves the remaining rows.
    if (y == 0 || h > 1) {
      const double g = y * vstep;
      const int32_t row = static_cast<int32_t>(std::trunc(g));
      const int32_t f = Weight256(g - row);
      // With h = 3 and m = 5 the row step is 0.5: y = 1 blends rows 0 and 1 at weight 128, while y
      // = 2 falls exactly on row 1 and reads it straight from the source.
      if (f > 0 || h == 1 || w == 1) {
        // The last source row has no successor, so the clamp blends it with itself and it comes
        // out unchanged.
        BlendRows(bp.Buffer.data(), src.ScanLines[std::min(row + 1, h - 1)], src.ScanLines[row],
                  static_cast<int32_t>(rowBytes), f);
        bp.RowFunc(dst.ScanLines[y], bp.Buffer.data(), bp.Map.data(), n);
      } else {
        bp.RowFunc(dst.ScanLines[y], src.ScanLines[row], bp.Map.data(), n);
      }
    } else {
      bp.RowFunc(dst.ScanLines[y], bp.Buffer.data(), bp.Map.data(), n);
    }
  }
}

template <int Bpp>
void Resize(const TBitmapParams& dst, const TBitmapParams& src) {
  if (dst.Width <= 0 || dst.Height <= 0 || src.Width <= 0 || src.Height <= 0) return;
  TBilinearParams bp;
  // A single source row is widened once into a temporary row, which the second pass copies down,
  // so the interpolation is not repeated per destination row.
  if (src.Height == 1) {
    TBitmapParams row;
    std::vector<uint8_t> rowBuffer;
    AllocBitmapParams(row, dst.Width, 1, Bpp * 8, rowBuffer);
    bp.RowFunc = &Interpolate<Bpp>;
    RowEngine(bp, row, src);
    TBilinearParams copy;
    copy.RowFunc = &CopyRow<Bpp>;
    RowEngine(copy, dst, row);
    return;
  }
  // Equal widths are tested first, so 1 to 1 is a plain copy.
  bp.RowFunc = src.Width == dst.Width ? &CopyRow<Bpp> : src.Width == 1 ? &FillRow<Bpp> : &Interpolate<Bpp>;
  RowEngine(bp, dst, src);
}

}  // namespace

void ResizeBitmap8(const TBitmapParams& dest, const TBitmapParams& src) { Resize<1>(dest, src); }
void ResizeBitmap24(const TBitmapParams& dest, const TBitmapParams& src) { Resize<3>(dest, src); }
void ResizeBitmap32(const TBitmapParams& dest, const TBitmapParams& src) { Resize<4>(dest, src); }

void GetBitmapParams(TBitmapParams& params, TSysBitmap* bitmap) {
  params = TBitmapParams{};
  if (!bitmap) return;
  params.Width = bitmap->Width();
  params.Height = bitmap->Height();
  params.BitsPerPixel = bitmap->Format() ? bitmap->Format()->BitsPerPixel : 0;
  // Copies the pointers, not the pixels. SetScanLines keeps the height within the table, so this
  // range stays inside it.
  params.ScanLines.assign(bitmap->ScanLines().begin(), bitmap->ScanLines().begin() + bitmap->Height());
}

bool GetBitmapParamsOf(TBitmapParams& params, TBitmap* bitmap) {
  params = TBitmapParams{};
  if (!bitmap) return false;
  if (bitmap->Is<TSysBitmap>()) {
    GetBitmapParams(params, static_cast<TSysBitmap*>(bitmap));
    return true;
  }
  if (bitmap->Is<TDirectBitmap>()) {
    auto* direct = static_cast<TDirectBitmap*>(bitmap);
    params.Width = direct->Width();
    params.Height = direct->Height();
    params.BitsPerPixel = direct->Format()->BitsPerPixel;
    params.ScanLines.reserve(direct->Height());
    for (int32_t y = 0; y < direct->Height(); ++y) params.ScanLines.push_back(direct->RowBytes(y));
    return true;
  }
  return false;
}

bool GetBitmapParamsRect(TBitmapParams& params, TBitmap* bitmap, const TRect& rect) {
  TBitmapParams whole;
  if (!GetBitmapParamsOf(whole, bitmap)) {
    params = TBitmapParams{};
    return false;
  }
  params = TBitmapParams{};
  params.BitsPerPixel = whole.BitsPerPixel;
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, whole.Width), bottom = std::min(rect.bottom, whole.Height);
  // A miss is still a success with a 0 × 0 result; false means the bitmap's rows cannot be
  // reached.
  if (right <= left || bottom <= top) return true;
  params.Width = right - left;
  params.Height = bottom - top;
  const size_t offset = static_cast<size_t>(left) * BytesOf(whole.BitsPerPixel);
  for (int32_t y = top; y < bottom; ++y) params.ScanLines.push_back(whole.ScanLines[y] + offset);
  return true;
}

void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bitsPerPixel,
                       std::vector<uint8_t>& buffer) {
  params = TBitmapParams{};
  params.Width = std::max(width, 0);
  params.Height = std::max(height, 0);
  params.BitsPerPixel = std::max(bitsPerPixel, 1);
  const size_t rowBytes = static_cast<size_t>(params.Width) * BytesOf(params.BitsPerPixel);
  // Rows are packed without padding and point into the buffer, so resizing it afterwards would
  // leave them dangling.
  buffer.assign(rowBytes * params.Height, 0);
  for (int32_t y = 0; y < params.Height; ++y) params.ScanLines.push_back(buffer.data() + rowBytes * y);
}

bool ResizeBitmap(TBitmap* dest, TBitmap* src) {
  if (!dest || !src || !dest->Format() || dest->Format() != src->Format()) return false;
  const int32_t bits = dest->Format()->BitsPerPixel;
  if (bits != 8 && bits != 24 && bits != 32) return false;
  TBitmapParams d, s;
  if (!GetBitmapParamsOf(d, dest) || !GetBitmapParamsOf(s, src)) return false;
  if (bits == 8)
    ResizeBitmap8(d, s);
  else if (bits == 24)
    ResizeBitmap24(d, s);
  else
    ResizeBitmap32(d, s);
  return true;
}

void Unpremultiply(TSysBitmap* bitmap, uint32_t fillColor) {
  if (!bitmap || bitmap->BytesPerPixel() != 4) return;
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    t[0] = 256;
    // 65280 is 255 × 256, so p × t[a] / 256 approximates p × 255 / a without dividing by alpha per
    // channel. For a = 128 the entry is 510, and a channel of 64 becomes 127.
    for (uint32_t a = 1; a < 256; ++a) t[a] = 65280 / a;
    return t;
  }();
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint8_t* p = bitmap->ScanLine(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 0) {
        // No colour can be recovered at alpha 0, so the whole pixel is replaced, alpha included.
        std::memcpy(p, &fillColor, 4);
      } else if (a != 255) {
        // Channels above alpha are not premultiplied values: keep them from wrapping.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint32_t>(p[c] * table[a] / 256, 255));
      }
    }
  }
}

}  // namespace qv
