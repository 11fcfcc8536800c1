/*
 * Draws images by bilinear sampling through software loops, in three ways. The affine drawer works
 * in two passes: Draw inverts the placement and cuts the visible area into grid blocks stored in
 * MarkerLines, then DrawSpans paints those blocks into a 24-bit target. Blocks whose samples all
 * stay inside the source get fillers without bounds checks, while the rest get clamping ones, so
 * the block classification is what keeps the fast reads in range. The stretch functions map one
 * rectangle onto another through precomputed column and row tables. SetupImageTransform prepares
 * an inverse mapping that DrawImageTransformed then uses pixel by pixel on a 32-bit target. Source
 * positions are 16.16 fixed point, with whole numbers at pixel centres.
 */
#include "imaging/SoftDrawers.h"

#include <algorithm>
#include <cmath>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

int32_t FloatToFixed16(float v) {
  const double f = std::nearbyint(static_cast<double>(v) * 65536.0 - 0.5);
  return static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

namespace {

int32_t DoubleToFixed16(double v) {
  const double f = std::nearbyint(v * 65536.0 - 0.5);
  return static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

// Weighted channel sums (before the final shift by 16) of four neighbours.
struct TSums {
  // Each sum is at most 255 * 65536 = 16711680, since the weights add up to 65536, so it fits an
  // int32_t.
  int32_t c[4] = {0, 0, 0, 0};
};

// Splits the fractions into weights for the top left, top right, bottom left and bottom right
// pixels. The first weight takes the remainder, so the four add up to exactly 65536 whatever the
// product loses to truncation; fx = fy = 32768 gives 16384 four times.
inline void Weights(int32_t fx, int32_t fy, int32_t w[4]) {
  // The product must be unsigned: 65535 * 65535 overflows an int32_t but still fits 32 unsigned
  // bits.
  const int32_t w11 = static_cast<int32_t>((static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy)) >> 16);
  w[1] = fx - w11;
  w[2] = fy - w11;
  w[3] = w11;
  w[0] = 65536 - fx - fy + w11;
}

// Channels B, G, R and, for 4-byte pixels, the fourth byte; 3-byte pixels give 255.
inline TSums Sums(TSysBitmap* src, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t fx, int32_t fy) {
  const int32_t bpp = src->BytesPerPixel();
  const uint8_t* p[4] = {src->Row8(y0) + x0 * bpp, src->Row8(y0) + x1 * bpp, src->Row8(y1) + x0 * bpp,
                         src->Row8(y1) + x1 * bpp};
  int32_t w[4];
  Weights(fx, fy, w);
  TSums s;
  for (int32_t ch = 0; ch < 3; ++ch) s.c[ch] = p[0][ch] * w[0] + p[1][ch] * w[1] + p[2][ch] * w[2] + p[3][ch] * w[3];
  // The constant is shifted like a real sum, so that callers get alpha 255 after their shift by
  // 16.
  s.c[3] = bpp >= 4 ? p[0][3] * w[0] + p[1][3] * w[1] + p[2][3] * w[2] + p[3][3] * w[3] : 255 << 16;
  return s;
}

// Leaves s untouched and returns false for positions outside the image. Near a border the missing
// neighbour is replaced by the border pixel.
inline bool GuardedSums(TSysBitmap* src, int32_t x, int32_t y, TSums& s) {
  const int32_t w = src->Width(), h = src->Height();
  // Pixel centres lie on whole numbers, so the image reaches from -0.5 to w - 0.5; adding 0x8000
  // moves that to 0 to w. Positions further left wrap to large unsigned values, so one comparison
  // covers both sides.
  if ((static_cast<uint32_t>(x) + 0x8000u) >> 16 >= static_cast<uint32_t>(w) ||
      (static_cast<uint32_t>(y) + 0x8000u) >> 16 >= static_cast<uint32_t>(h))
    return false;
  const int32_t ix = x >> 16, iy = y >> 16;
  // At x = -0.25 the index is -1 and both columns clamp to 0; in the last half pixel both clamp to
  // w - 1.
  const int32_t x0 = std::clamp(ix, 0, w - 1), x1 = std::clamp(ix + 1, 0, w - 1);
  const int32_t y0 = std::clamp(iy, 0, h - 1), y1 = std::clamp(iy + 1, 0, h - 1);
  s = Sums(src, x0, x1, y0, y1, x & 0xFFFF, y & 0xFFFF);
  return true;
}

// The caller must guarantee 0 <= ix < width - 1 and the same for iy, because the right and lower
// neighbours are read without a check.
inline TSums UnguardedSums(TSysBitmap* src, int32_t x, int32_t y) {
  const int32_t ix = x >> 16, iy = y >> 16;
  return Sums(src, ix, ix + 1, iy, iy + 1, x & 0xFFFF, y & 0xFFFF);
}

}  // namespace

// Has the precondition of UnguardedSums. Writes as many bytes to out as the source has per pixel,
// at most four.
void SampleBilinear(TSysBitmap* source, int32_t x, int32_t y, uint8_t* out) {
  const TSums s = UnguardedSums(source, x, y);
  for (int32_t ch = 0; ch < source->BytesPerPixel() && ch < 4; ++ch) out[ch] = static_cast<uint8_t>(s.c[ch] >> 16);
}

// On false, out keeps its old contents.
bool SampleBilinearGuarded(TSysBitmap* source, int32_t x, int32_t y, uint8_t* out) {
  if (!source || source->Width() <= 0 || source->Height() <= 0) return false;
  TSums s;
  if (!GuardedSums(source, x, y, s)) return false;
  for (int32_t ch = 0; ch < source->BytesPerPixel() && ch < 4; ++ch) out[ch] = static_cast<uint8_t>(s.c[ch] >> 16);
  return true;
}

// ---- Span fillers ----------------------------------------------------------------

namespace {

// These two differ only when the colour goes down: from 10 toward 9 with weight 128, the division
// truncates to 0 and keeps 10, while the shift rounds down to -1 and gives 9. Neither reaches s
// with weight 255 (0 toward 255 stops at 254), so callers copy the sample for full opacity.
inline uint8_t TowardTrunc(uint8_t v, int32_t s, int32_t w) { return static_cast<uint8_t>(v + (w * (s - v)) / 256); }
inline uint8_t TowardShift(uint8_t v, int32_t s, int32_t w) { return static_cast<uint8_t>(v + ((w * (s - v)) >> 8)); }

// Walks the entry's pixels inside the target, handing each its 16.16 source position.
template <class F>
void WalkEntry(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target, F&& pixel) {
  // SrcX and SrcY belong to the entry's own top left pixel, so pixels cut off here must still be
  // counted in the start position below.
  const TRect r{std::max(e.Rect.left, 0), std::max(e.Rect.top, 0), std::min(e.Rect.right, target->Width()),
                std::min(e.Rect.bottom, target->Height())};
  for (int32_t y = r.top; y < r.bottom; ++y) {
    // Each row starts afresh from the entry's origin. StepX holds the change of source x and y per
    // target column, StepY the change per target row.
    int32_t sx = e.SrcX + (r.left - e.Rect.left) * d->StepX[0] + (y - e.Rect.top) * d->StepY[0];
    int32_t sy = e.SrcY + (r.left - e.Rect.left) * d->StepX[1] + (y - e.Rect.top) * d->StepY[1];
    uint8_t* t = target->Row8(y) + r.left * 3;
    for (int32_t x = r.left; x < r.right; ++x, t += 3, sx += d->StepX[0], sy += d->StepX[1]) pixel(t, sx, sy);
  }
}

// Alpha rules of the 32-bit fillers: the weight of a sample with alpha a, 0 for none.
inline int32_t AlphaWeight(int32_t opacity, int32_t a) {
  // The two shortcuts keep full values exact: 255 * 200 >> 8 would give 199 instead of 200. When
  // both are partial the product is scaled down, so 128 and 128 give 64.
  if (a == 0) return 0;
  if (opacity == 255) return a;
  if (a == 255) return opacity;
  return (opacity * a) >> 8;
}

// Filler for 24-bit sources in blocks that may cross the image border; pixels that fall outside
// the image keep their target colour. The cast requires the drawer to be a TImageDrawer, as in the
// other fillers.
void Edge24(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target) {
  TSysBitmap* src = static_cast<TImageDrawer*>(d)->SourceBitmap;
  const int32_t o = d->Opacity;
  WalkEntry(d, e, target, [&](uint8_t* t, int32_t sx, int32_t sy) {
    TSums s;
    if (!GuardedSums(src, sx, sy, s)) return;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const int32_t v = s.c[ch] >> 16;
      t[ch] = o > 254 ? static_cast<uint8_t>(v) : TowardTrunc(t[ch], v, o);
    }
  });
}

// As Edge24, but the interpolated alpha is combined with the opacity into a weight per pixel. Only
// full alpha at full opacity copies the sample.
void Edge32(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target) {
  TSysBitmap* src = static_cast<TImageDrawer*>(d)->SourceBitmap;
  const int32_t o = d->Opacity;
  WalkEntry(d, e, target, [&](uint8_t* t, int32_t sx, int32_t sy) {
    TSums s;
    if (!GuardedSums(src, sx, sy, s)) return;
    const int32_t a = s.c[3] >> 16;
    const int32_t w = AlphaWeight(o, a);
    if (w == 0) return;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const int32_t v = s.c[ch] >> 16;
      t[ch] = (o == 255 && a == 255) ? static_cast<uint8_t>(v) : TowardTrunc(t[ch], v, w);
    }
  });
}

// Ignores the opacity, so Prepare selects it only when that is above 254. Like the other inner
// fillers it relies on Draw having checked the block with samplesInside.
void InnerCopy24(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target) {
  TSysBitmap* src = static_cast<TImageDrawer*>(d)->SourceBitmap;
  WalkEntry(d, e, target, [&](uint8_t* t, int32_t sx, int32_t sy) {
    const TSums s = UnguardedSums(src, sx, sy);
    for (int32_t ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>(s.c[ch] >> 16);
  });
}

void InnerBlend24(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target) {
  TSysBitmap* src = static_cast<TImageDrawer*>(d)->SourceBitmap;
  const int32_t o = d->Opacity;
  if (o == 0) return;
  WalkEntry(d, e, target, [&](uint8_t* t, int32_t sx, int32_t sy) {
    const TSums s = UnguardedSums(src, sx, sy);
    for (int32_t ch = 0; ch < 3; ++ch) t[ch] = TowardShift(t[ch], s.c[ch] >> 16, o);
  });
}

// Serves as the inner filler for sources with alpha at any opacity, since alpha can change from
// pixel to pixel and no block is known to be opaque.
void InnerBlend32(TAffineDrawer* d, const TMarkerEntry& e, TSysBitmap* target) {
  TSysBitmap* src = static_cast<TImageDrawer*>(d)->SourceBitmap;
  const int32_t o = d->Opacity;
  WalkEntry(d, e, target, [&](uint8_t* t, int32_t sx, int32_t sy) {
    const TSums s = UnguardedSums(src, sx, sy);
    const int32_t a = s.c[3] >> 16;
    const int32_t w = AlphaWeight(o, a);
    if (w == 0) return;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const int32_t v = s.c[ch] >> 16;
      t[ch] = (o == 255 && a == 255) ? static_cast<uint8_t>(v) : TowardShift(t[ch], v, w);
    }
  });
}

// The x extent of a convex quad within the band [y0, y1]; false when it misses the band.
bool QuadXRange(const TFloatPoint* q, double y0, double y1, double& xmin, double& xmax) {
  // Clips each edge to the band and collects the x values at both clipped ends. An edge from (0,
  // 0) to (10, 10) in the band [2, 3] contributes 2 and 3. On false, xmin and xmax stay at ±1e300
  // and must not be used.
  bool any = false;
  xmin = 1e300;
  xmax = -1e300;
  auto take = [&](double x) {
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    any = true;
  };
  for (int i = 0; i < 4; ++i) {
    const TFloatPoint a = q[i], b = q[(i + 1) % 4];
    double ay = a.y, by = b.y, ax = a.x, bx = b.x;
    if (ay > by) {
      std::swap(ay, by);
      std::swap(ax, bx);
    }
    if (by < y0 || ay > y1) continue;
    // A horizontal edge would divide by zero below, so its two ends are taken directly.
    if (by == ay) {
      take(ax);
      take(bx);
      continue;
    }
    const double lo = std::max(ay, y0), hi = std::min(by, y1);
    take(ax + (bx - ax) * (lo - ay) / (by - ay));
    take(ax + (bx - ax) * (hi - ay) / (by - ay));
  }
  return any;
}

// The point is inside when it lies on the same side of all four edges. Either side will do, so
// mirrored placements with reversed corner order work too; a point exactly on an edge's line does
// not count against it.
bool InsideConvexQuad(const TFloatPoint* q, double x, double y) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const TFloatPoint a = q[i], b = q[(i + 1) % 4];
    const double c = (static_cast<double>(b.x) - a.x) * (y - a.y) - (static_cast<double>(b.y) - a.y) * (x - a.x);
    if (c == 0) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

}  // namespace

// ---- Affine drawer -----------------------------------------------------------------

TAffineDrawer::TAffineDrawer(int32_t blockWidth, int32_t blockHeight)
    : BlockWidth(std::max(blockWidth, 1)), BlockHeight(std::max(blockHeight, 1)) {}

// Paints the blocks left by the last Draw, so Draw has to come first. A block whose filler is null
// is skipped.
void TAffineDrawer::DrawSpans(TSysBitmap* target) {
  if (!target || target->BytesPerPixel() != 3) return;
  for (const TMarkerLine& line : MarkerLines)
    for (const TMarkerEntry& e : line) {
      TSpanFiller f = e.Kind == 1 ? EdgeFiller : e.Kind == 2 ? InnerFiller : e.Kind == 3 ? OpaqueFiller : nullptr;
      if (f) f(this, e, target);
    }
}

// Only computes MarkerLines and paints nothing. Source point (sx, sy) lands at position + sx *
// axisX + sy * axisY.
void TAffineDrawer::Draw(const TRect& clip, TFloatPoint position, TFloatPoint axisX, TFloatPoint axisY) {
  // The inverse and the steps are kept while the placement is exactly unchanged. The blocks are
  // rebuilt on every call, because the clip, image or opacity may differ.
  const bool same = FHaveMatrix && position.x == FPos.x && position.y == FPos.y && axisX.x == FAxisX.x &&
                    axisX.y == FAxisX.y && axisY.x == FAxisY.x && axisY.y == FAxisY.y;
  if (!same) {
    FHaveMatrix = true;
    FPos = position;
    FAxisX = axisX;
    FAxisY = axisY;
    const double det = static_cast<double>(axisX.x) * axisY.y - static_cast<double>(axisX.y) * axisY.x;
    // A collapsed or non-finite placement cannot be inverted. The result is remembered, so
    // repeated calls with it also yield no blocks.
    FInvertible = std::isfinite(det) && std::fabs(det) > 1e-12;
    if (FInvertible) {
      FInv[0] = axisY.y / det;   // source x per target x
      FInv[1] = -axisX.y / det;  // source y per target x
      FInv[2] = -axisY.x / det;  // source x per target y
      FInv[3] = axisX.x / det;   // source y per target y
      // Drawing at double size gives FInv[0] = 0.5 and a step of 32768, half a source pixel per
      // target pixel.
      StepX[0] = static_cast<int32_t>(std::nearbyint(FInv[0] * 65536.0));
      StepX[1] = static_cast<int32_t>(std::nearbyint(FInv[1] * 65536.0));
      StepY[0] = static_cast<int32_t>(std::nearbyint(FInv[2] * 65536.0));
      StepY[1] = static_cast<int32_t>(std::nearbyint(FInv[3] * 65536.0));
    }
  }
  // Cleared before the early returns, so that a Draw that fails or shows nothing leaves no old
  // blocks for DrawSpans.
  MarkerLines.clear();
  if (!FInvertible || !Prepare()) return;

  auto toTarget = [&](double sx, double sy) {
    return TFloatPoint{static_cast<float>(position.x + sx * axisX.x + sy * axisY.x),
                       static_cast<float>(position.y + sx * axisX.y + sy * axisY.y)};
  };
  auto quadOf = [&](const TRect& r, double inset, TFloatPoint* q) {
    q[0] = toTarget(r.left + inset, r.top + inset);
    q[1] = toTarget(r.right - inset, r.top + inset);
    q[2] = toTarget(r.right - inset, r.bottom - inset);
    q[3] = toTarget(r.left + inset, r.bottom - inset);
  };
  TFloatPoint quad[4];
  quadOf(TRect{0, 0, SourceWidth, SourceHeight}, 0, quad);
  double minY = quad[0].y, maxY = quad[0].y;
  for (const auto& p : quad) {
    minY = std::min<double>(minY, p.y);
    maxY = std::max<double>(maxY, p.y);
  }
  const int32_t top = std::max(clip.top, static_cast<int32_t>(std::clamp(std::floor(minY), -1e9, 1e9)));
  const int32_t bottom = std::min(clip.bottom, static_cast<int32_t>(std::clamp(std::ceil(maxY), -1e9, 1e9)));
  if (top >= bottom || clip.left >= clip.right) return;

  // Rounds toward minus infinity, because the block grid is anchored at target coordinate 0 and
  // rows can be negative: -1 with height 16 belongs to row -1, where plain division would give 0.
  auto floorDiv = [](int64_t a, int64_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); };
  // Source position (16.16) of a target pixel's centre.
  auto sourceAt = [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    // The first 0.5 goes to the target pixel's centre; the one subtracted below turns a continuous
    // source coordinate into a position with pixel centres on whole numbers. Unscaled at position
    // 0, target pixel 3 maps to 3.0.
    const double dx = x + 0.5 - position.x, dy = y + 0.5 - position.y;
    sx = DoubleToFixed16(FInv[0] * dx + FInv[2] * dy - 0.5);
    sy = DoubleToFixed16(FInv[1] * dx + FInv[3] * dy - 0.5);
  };

  const bool hasInner = !IsRectEmpty(InnerArea);
  const bool hasOpaque = !IsRectEmpty(OpaqueArea);
  TFloatPoint innerQuad[4], opaqueQuad[4];
  // The inner area in pixel positions [0, w − 1] is the continuous rectangle inset by half a pixel.
  if (hasInner) quadOf(TRect{InnerArea.left, InnerArea.top, InnerArea.right + 1, InnerArea.bottom + 1}, 0.5, innerQuad);
  if (hasOpaque)
    quadOf(TRect{OpaqueArea.left, OpaqueArea.top, OpaqueArea.right + 1, OpaqueArea.bottom + 1}, 0.5, opaqueQuad);

  // The block's first and last pixel centres in both directions.
  auto blockInside = [&](const TFloatPoint* q, const TRect& r) {
    // The quad is convex, so when the four corner pixels' centres are inside, the whole block is.
    const double l = r.left + 0.5, t = r.top + 0.5, rr = r.right - 0.5, b = r.bottom - 0.5;
    return InsideConvexQuad(q, l, t) && InsideConvexQuad(q, rr, t) && InsideConvexQuad(q, l, b) &&
           InsideConvexQuad(q, rr, b);
  };
  // Unguarded fillers read (ix + 1, iy + 1): every position of the block must keep them inside.
  auto samplesInside = [&](const TMarkerEntry& e) {
    // Repeats the fillers' own fixed-point stepping, because rounded steps can drift away from the
    // exact geometry tested by blockInside. Positions change linearly across the block, so its
    // four corner pixels bound the others; 64 bits keep the products from overflowing.
    const int64_t w = e.Rect.right - e.Rect.left - 1, h = e.Rect.bottom - e.Rect.top - 1;
    const int64_t limX = (static_cast<int64_t>(SourceWidth) - 1) << 16, limY = (static_cast<int64_t>(SourceHeight) - 1) << 16;
    for (int i = 0; i < 4; ++i) {
      const int64_t cx = (i & 1) ? w : 0, cy = (i & 2) ? h : 0;
      const int64_t x = e.SrcX + cx * StepX[0] + cy * StepY[0];
      const int64_t y = e.SrcY + cx * StepX[1] + cy * StepY[1];
      // A position at the last column or row is refused as well, since its right or lower
      // neighbour would lie outside the image.
      if (x < 0 || y < 0 || x >= limX || y >= limY) return false;
    }
    return true;
  };

  const int32_t firstRow = floorDiv(top, BlockHeight), lastRow = floorDiv(bottom - 1, BlockHeight);
  // A row the quad misses still adds an empty line, so line i belongs to block row firstRow + i.
  for (int32_t row = firstRow; row <= lastRow; ++row) {
    const int32_t bandTop = std::max(row * BlockHeight, top), bandBottom = std::min((row + 1) * BlockHeight, bottom);
    TMarkerLine line;
    double xmin, xmax;
    if (bandTop < bandBottom && QuadXRange(quad, bandTop, bandBottom, xmin, xmax) && xmax > clip.left &&
        xmin < clip.right) {
      xmin = std::max<double>(xmin, clip.left);
      xmax = std::min<double>(xmax, clip.right);
      const int32_t b0 = static_cast<int32_t>(std::floor(xmin / BlockWidth));
      const int32_t b1 = static_cast<int32_t>(std::ceil(xmax / BlockWidth));
      for (int32_t b = b0; b < b1; ++b) {
        TMarkerEntry e;
        e.Rect = TRect{std::max(b * BlockWidth, clip.left), bandTop, std::min((b + 1) * BlockWidth, clip.right),
                       bandBottom};
        if (e.Rect.left >= e.Rect.right) continue;
        // Every block gets its own exactly computed start, which limits the accumulated rounding
        // of the steps to one block.
        sourceAt(e.Rect.left, e.Rect.top, e.SrcX, e.SrcY);
        // Kinds go from slow to fast: 1 checks each sample, 2 and 3 do not. Kind 3 is tried only
        // after kind 2 has passed, because its filler reads unguarded too.
        e.Kind = 1;
        if (hasInner && blockInside(innerQuad, e.Rect) && samplesInside(e)) {
          e.Kind = 2;
          if (hasOpaque && blockInside(opaqueQuad, e.Rect)) e.Kind = 3;
        }
        line.push_back(e);
      }
    }
    MarkerLines.push_back(std::move(line));
  }
}

void TImageDrawer::SetImage(TSysBitmap* bitmap, bool owns) {
  // Setting the same bitmap again must not free it; then only the ownership flag changes.
  if (OwnsSource && SourceBitmap != bitmap) TRefObject::Free(SourceBitmap);
  SourceBitmap = bitmap;
  OwnsSource = owns;
  SourceWidth = bitmap ? bitmap->Width() : 0;
  SourceHeight = bitmap ? bitmap->Height() : 0;
  // Existing blocks hold positions checked against the previous image's size, so they must not be
  // painted from the new one.
  MarkerLines.clear();
  Prepare();
}

// Frees the bitmap only when it is owned; otherwise just the pointer is dropped.
void TImageDrawer::Destroy() {
  if (OwnsSource) TRefObject::Free(SourceBitmap);
  SourceBitmap = nullptr;
  TAffineDrawer::Destroy();
}

// Chooses fillers and areas from the source format and the current opacity. Everything is reset
// first, so on false the fillers are null and DrawSpans paints nothing.
bool TBilinearDrawer::Prepare() {
  EdgeFiller = InnerFiller = OpaqueFiller = nullptr;
  InnerArea = OpaqueArea = TRect{};
  if (!SourceBitmap || SourceWidth <= 0 || SourceHeight <= 0) return false;
  // Interpolation without clamping needs a right and a lower neighbour, so an image one pixel wide
  // or high has no inner area and is drawn by the edge filler alone.
  if (SourceWidth >= 2 && SourceHeight >= 2) InnerArea = TRect{0, 0, SourceWidth - 1, SourceHeight - 1};
  TPixelFormat* f = SourceBitmap->Format();
  if (f == pfR8G8B8) {
    EdgeFiller = Edge24;
    InnerFiller = OpaqueFiller = Opacity > 254 ? InnerCopy24 : InnerBlend24;
    if (Opacity > 254) OpaqueArea = InnerArea;
    return true;
  }
  // OpaqueArea and OpaqueFiller stay empty here, so Draw never assigns kind 3.
  if (f == pfA8R8G8B8) {
    EdgeFiller = Edge32;
    InnerFiller = InnerBlend32;
    return true;
  }
  return false;
}

// ---- Bilinear stretch --------------------------------------------------------------

namespace {

struct TStretchMap {
  int32_t I0 = 0, I1 = 0, Frac = 0;
};

// Destination positions from max(−d0, 0) that fall inside the bitmap (limit) and the
// destination rectangle; each with its two source indexes and the fraction.
std::vector<TStretchMap> StretchTable(int32_t d0, int32_t d1, int32_t s0, int32_t s1, int32_t limit,
                                      int32_t sourceSize, int32_t& first) {
  std::vector<TStretchMap> map;
  // Destination pixels left of or above the bitmap are skipped but still counted in i, so clipping
  // does not shift the picture. The caller adds first to find where the table's first entry
  // belongs.
  first = std::max(-d0, 0);
  const int64_t count = static_cast<int64_t>(d1) - d0;
  const int64_t lastInside = std::min<int64_t>(count, static_cast<int64_t>(limit) - d0);
  for (int64_t i = first; i < lastInside; ++i) {
    // The first destination pixel maps to s0 and the last to s1 - 1. Stretching 4 pixels to 7
    // gives steps of 3 / 6 = 0.5, so i = 3 lands at 1.5: indexes 1 and 2, fraction 32768. A single
    // destination pixel takes s0, which avoids dividing by zero.
    const double pos = count > 1 ? s0 + static_cast<double>(i) * (static_cast<double>(s1) - s0 - 1) / (count - 1)
                                 : static_cast<double>(s0);
    const double whole = std::floor(pos);
    TStretchMap m;
    m.I0 = static_cast<int32_t>(std::clamp(whole, 0.0, static_cast<double>(sourceSize - 1)));
    m.I1 = std::clamp(m.I0 + 1, 0, sourceSize - 1);
    m.Frac = static_cast<int32_t>(std::nearbyint((pos - whole) * 65536.0 - 0.5));
    // A fraction just below 1 can round up to 65536 and one of 0 must not turn negative.
    m.Frac = std::clamp(m.Frac, 0, 65535);
    map.push_back(m);
  }
  return map;
}

// Truncation leans toward a, so the result never leaves the range between a and b: halfway from 0
// to 255 is 127, and from 255 to 0 it is 128.
inline int32_t Lerp(int32_t a, int32_t b, int32_t f) { return a + ((b - a) * static_cast<int64_t>(f)) / 65536; }

// Does nothing unless both bitmaps have bpp bytes per pixel. All channels, alpha included, are
// interpolated alike and replace the destination without blending.
void Stretch(TSysBitmap* dest, const TRect& dr, TSysBitmap* src, const TRect& sr, int32_t bpp) {
  if (!dest || !src || dest->BytesPerPixel() != bpp || src->BytesPerPixel() != bpp) return;
  if (src->Width() <= 0 || src->Height() <= 0 || dr.right <= dr.left || dr.bottom <= dr.top) return;
  int32_t firstX, firstY;
  const auto cols = StretchTable(dr.left, dr.right, sr.left, sr.right, dest->Width(), src->Width(), firstX);
  const auto rows = StretchTable(dr.top, dr.bottom, sr.top, sr.bottom, dest->Height(), src->Height(), firstY);
  for (size_t j = 0; j < rows.size(); ++j) {
    const uint8_t* r0 = src->Row8(rows[j].I0);
    const uint8_t* r1 = src->Row8(rows[j].I1);
    uint8_t* d = dest->Row8(dr.top + firstY + static_cast<int32_t>(j)) + (dr.left + firstX) * bpp;
    for (size_t i = 0; i < cols.size(); ++i, d += bpp) {
      const TStretchMap& c = cols[i];
      for (int32_t ch = 0; ch < bpp; ++ch) {
        // Blends along x in both source rows, then along y between the two results.
        const int32_t top = Lerp(r0[c.I0 * bpp + ch], r0[c.I1 * bpp + ch], c.Frac);
        const int32_t bot = Lerp(r1[c.I0 * bpp + ch], r1[c.I1 * bpp + ch], c.Frac);
        d[ch] = static_cast<uint8_t>(Lerp(top, bot, rows[j].Frac));
      }
    }
  }
}

}  // namespace

void StretchBilinear32(TSysBitmap* dest, const TRect& destRect, TSysBitmap* source, const TRect& sourceRect) {
  Stretch(dest, destRect, source, sourceRect, 4);
}
void StretchBilinear24(TSysBitmap* dest, const TRect& destRect, TSysBitmap* source, const TRect& sourceRect) {
  Stretch(dest, destRect, source, sourceRect, 3);
}

// ---- Transformed draw into 32-bit targets -----------------------------------------

bool SetupImageTransform(TImageTransform& t, int32_t width, int32_t height, const TAffineMatrix& m) {
  t = TImageTransform{};
  if (width <= 0 || height <= 0) return false;
  const double det = static_cast<double>(m.AxX) * m.AyY - static_cast<double>(m.AxY) * m.AyX;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  t.Width = width;
  t.Height = height;
  // source = A⁻¹ (p − translation)
  t.Inv[2] = m.AyY / det;
  t.Inv[3] = -m.AxY / det;
  t.Inv[4] = -m.AyX / det;
  t.Inv[5] = m.AxX / det;
  // Constant terms of the inverse, which carry the translation: at double size with Tx = 10,
  // Inv[2] is 0.5 and Inv[0] is -5, so target x 10 maps back to source 0.
  t.Inv[0] = -(t.Inv[2] * m.Tx + t.Inv[4] * m.Ty);
  t.Inv[1] = -(t.Inv[3] * m.Tx + t.Inv[5] * m.Ty);
  auto map = [&](double sx, double sy) {
    return TFloatPoint{static_cast<float>(m.Tx + sx * m.AxX + sy * m.AyX),
                       static_cast<float>(m.Ty + sx * m.AxY + sy * m.AyY)};
  };
  t.Corners[0] = map(0, 0);
  t.Corners[1] = map(width, 0);
  t.Corners[2] = map(width, height);
  t.Corners[3] = map(0, height);
  double l = 1e300, tp = 1e300, r = -1e300, b = -1e300;
  for (const auto& c : t.Corners) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    l = std::min<double>(l, c.x);
    r = std::max<double>(r, c.x);
    tp = std::min<double>(tp, c.y);
    b = std::max<double>(b, c.y);
  }
  // Clamped before the cast, since huge but finite corners would not fit an int32_t.
  auto toInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
  t.Bounds = TRect{toInt(std::floor(l)), toInt(std::floor(tp)), toInt(std::ceil(r)), toInt(std::ceil(b))};
  return true;
}

namespace {

enum TSourceKind { skPremultiplied, skStraight, skOpaque };

inline uint8_t Sat(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// One interior pixel by the run rules of its source kind.
inline void RunPixel(uint8_t* t, const TSums& s, TSourceKind kind, int32_t o) {
  // The pixel is replaced by the sample scaled by the opacity, with the opacity as its alpha. The
  // shift by 24 removes the 16 fraction bits and divides by 256, so 200 at opacity 128 gives 100.
  // The product needs 64 bits.
  if (kind == skOpaque) {
    if (o >= 255) {
      for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>(s.c[ch] >> 16);
    } else {
      for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>((static_cast<int64_t>(o) * s.c[ch]) >> 24);
    }
    t[3] = static_cast<uint8_t>(std::min(o, 255));
    return;
  }
  const int32_t a = s.c[3] >> 16;
  if (a == 0) return;
  if (kind == skStraight) {
    // Straight colours are multiplied by the effective alpha here, because the target receives
    // premultiplied values.
    const int32_t a2 = o >= 255 ? a : (a * o) >> 8;
    int64_t c[4];
    for (int ch = 0; ch < 3; ++ch) c[ch] = (static_cast<int64_t>(a2) * s.c[ch]) >> 24;
    c[3] = a2;
    // Copied directly, because multiplying by 255 and dividing by 256 would turn 255 into 254.
    if (a == 255 && o >= 255) {
      for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>(s.c[ch] >> 16);
      t[3] = 255;
    } else if (a == 255) {
      for (int ch = 0; ch < 4; ++ch) t[ch] = Sat(((t[ch] * (255 - o)) >> 8) + c[ch]);
    } else {
      // The target's share in 1/65536 units. With alpha 128 at full opacity it is 32768: colour
      // 200 adds 100 to half of the target, so a target of 100 becomes 150.
      const int64_t keep = 65536 - static_cast<int64_t>(a) * (o >= 255 ? 256 : o);
      for (int ch = 0; ch < 4; ++ch) t[ch] = Sat(((t[ch] * keep) >> 16) + c[ch]);
    }
    return;
  }
  // Premultiplied: colour and alpha scaled by the opacity first.
  int64_t c[4];
  for (int ch = 0; ch < 4; ++ch) c[ch] = s.c[ch] >> 16;
  if (o < 255)
    for (int ch = 0; ch < 4; ++ch) c[ch] = (c[ch] * o) >> 8;
  // Reached only at full opacity, since scaling by a smaller one leaves less than 255.
  if (c[3] == 255) {
    for (int ch = 0; ch < 4; ++ch) t[ch] = static_cast<uint8_t>(c[ch]);
    return;
  }
  // Premultiplied colours are added as they are, without another multiplication by alpha; Sat
  // catches sums above 255.
  for (int ch = 0; ch < 4; ++ch) t[ch] = Sat(((t[ch] * (255 - c[3])) >> 8) + c[ch]);
}

// A border pixel from a clamped sample.
inline void BorderPixel(uint8_t* t, const TSums& s, TSourceKind kind, int32_t o, int32_t givenOpacity) {
  int64_t v[4];
  for (int ch = 0; ch < 4; ++ch)
    v[ch] = o < 255 ? (static_cast<int64_t>(s.c[ch]) * o) >> 24 : s.c[ch] >> 16;
  // Formats without alpha do not define a fourth byte, so the opacity stands in for whatever the
  // sample holds.
  if (kind == skOpaque) v[3] = o;
  const int64_t a = v[3];
  if (a == 0) return;
  // Needs the unclamped opacity: 256 with alpha 255 gives 65280 and copies the pixel, while the
  // clamped value reaches at most 255 * 255 = 65025.
  if (static_cast<int64_t>(givenOpacity) * a == 65280) {
    for (int ch = 0; ch < 4; ++ch) t[ch] = static_cast<uint8_t>(v[ch]);
    return;
  }
  for (int ch = 0; ch < 3; ++ch) t[ch] = Sat(((t[ch] * (65536 - o * a)) >> 16) + v[ch]);
  t[3] = static_cast<uint8_t>(a);
}

}  // namespace

void DrawImageTransformed(TImageTransform& tr, TSysBitmap* target, TSysBitmap* source, const TRect& clip,
                          int32_t opacity) {
  if (opacity < 1 || !target || !source || target->BytesPerPixel() != 4) return;
  // The transform must have been set up for a source of exactly this size, as its corners and
  // range tests depend on it.
  if (tr.Width <= 0 || tr.Width != source->Width() || tr.Height != source->Height()) return;
  const int32_t bpp = source->BytesPerPixel();
  if (bpp != 3 && bpp != 4) return;
  const TSourceKind kind = !source->Format() || !source->Format()->HasAlpha ? skOpaque
                           : source->Format()->Premultiplied                 ? skPremultiplied
                                                                             : skStraight;
  const int32_t o = std::min(opacity, 255);
  const int32_t w = tr.Width, h = tr.Height;
  const int32_t top = std::max({tr.Bounds.top, clip.top, 0});
  const int32_t bottom = std::min({tr.Bounds.bottom, clip.bottom, target->Height()});
  for (int32_t y = top; y < bottom; ++y) {
    double xmin, xmax;
    // The row's extent keeps the inner loop short on rotated images. Rows that miss the quad must
    // be left here, before the casts below meet ±1e300.
    if (!QuadXRange(tr.Corners, y, y + 1, xmin, xmax)) continue;
    const int32_t left = std::max({static_cast<int32_t>(std::floor(xmin)), tr.Bounds.left, clip.left, 0});
    const int32_t right = std::min({static_cast<int32_t>(std::ceil(xmax)), tr.Bounds.right, clip.right,
                                    target->Width()});
    uint8_t* row = target->Row8(y);
    for (int32_t x = left; x < right; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double u = tr.Inv[0] + tr.Inv[2] * px + tr.Inv[4] * py;
      const double v = tr.Inv[1] + tr.Inv[3] * px + tr.Inv[5] * py;
      // Pixels whose centre falls outside the image are left alone. The negated form also rejects
      // NaN, for which every comparison is false.
      if (!(u >= 0 && v >= 0 && u < w && v < h)) continue;
      // Moves to positions with pixel centres on whole numbers: u = 0.25 becomes -0.25 and index
      // -1, which the border branch clamps.
      const int32_t fx = static_cast<int32_t>(std::nearbyint(u * 65536.0)) - 0x8000;
      const int32_t fy = static_cast<int32_t>(std::nearbyint(v * 65536.0)) - 0x8000;
      const int32_t ix = fx >> 16, iy = fy >> 16;
      uint8_t* t = row + x * 4;
      // Only here are the right and lower neighbours both inside the image, as UnguardedSums
      // requires.
      if (ix >= 0 && iy >= 0 && ix < w - 1 && iy < h - 1) {
        RunPixel(t, UnguardedSums(source, fx, fy), kind, o);
      } else {
        const int32_t x0 = std::clamp(ix, 0, w - 1), x1 = std::clamp(ix + 1, 0, w - 1);
        const int32_t y0 = std::clamp(iy, 0, h - 1), y1 = std::clamp(iy + 1, 0, h - 1);
        BorderPixel(t, Sums(source, x0, x1, y0, y1, ix < 0 ? 0 : fx & 0xFFFF, iy < 0 ? 0 : fy & 0xFFFF), kind, o,
                    opacity);
      }
    }
  }
}

}  // namespace qv
