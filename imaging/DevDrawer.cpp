/*
 * Draws rectangles and images into a back buffer in memory and works out which part of the target
 * needs repainting. A drawer's BeginDraw comes first, since it makes the buffer that FillRect and
 * DrawImage need, and AddDirtyRect must come before DrawImage, which cuts its output to the dirty
 * rectangle; FillRect does not. TakeDirtyRect then hands over the collected area and starts
 * afresh. Image placement travels in TDrawImageParams, which also carries a scaled copy between
 * draws. TDrawSurface sits above this and breaks tiling and fractional rectangles into plain image
 * draws and alpha fills.
 */
#include "imaging/DevDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

// The overlap, inverted when there is none.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r;
  IntersectRect(r, a, b);
  return r;
}

// v moves toward s by weight w of 256, truncating toward zero.
inline uint8_t Toward(uint8_t v, uint8_t s, int32_t w) {
  return static_cast<uint8_t>(v + (w * (static_cast<int32_t>(s) - v)) / 256);
}

// With the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

// ---- Image placement -------------------------------------------------------------

void InitDrawImageParams(TDrawImageParams& params) {
  // Overwrites Cache without releasing it, so params that were drawn with need
  // ReleaseDrawImageParams first.
  params.Position = {};
  params.AxisX = {1, 0};
  params.AxisY = {0, 1};
  params.Mode = 0;
  params.Cache = nullptr;
  params.Opacity = 1.0f;
  params.Reserved = 0;
}

void ReleaseDrawImageParams(TDrawImageParams& params) {
  TRefObject::Free(params.Cache);
  params.Cache = nullptr;
}

void OffsetDrawImageParams(TDrawImageParams& params, float dx, float dy) {
  params.Position.x += dx;
  params.Position.y += dy;
}

// Leaves position, opacity and Cache alone; a scaled copy made earlier stays available if the same
// scaling comes back.
void ResetDrawImageTransform(TDrawImageParams& params) {
  params.AxisX = {1, 0};
  params.AxisY = {0, 1};
  params.Mode = 0;
}

// Mode tells the other methods how much work the axes need: 0 for no scaling, 1 for scaling along
// the axes, 2 for anything with a slanted axis. Axes (2,0) and (0,2) give 1, and so does (-1,0)
// with (0,1), because the sign is not looked at.
void SetDrawImageTransform(TDrawImageParams& params, TFloatPoint axisX, TFloatPoint axisY) {
  params.AxisX = axisX;
  params.AxisY = axisY;
  constexpr float eps = 1e-6f;
  const bool axisAligned = std::fabs(axisX.y) < eps && std::fabs(axisY.x) < eps;
  if (axisAligned && std::fabs(axisX.x - 1) < eps && std::fabs(axisY.y - 1) < eps)
    params.Mode = 0;
  else if (axisAligned)
    params.Mode = 1;
  else
    params.Mode = 2;
}

TPoint CeilPoint(float x, float y) {
  return TPoint{static_cast<int32_t>(std::ceil(x)), static_cast<int32_t>(std::ceil(y))};
}

// Rounds outward, so a pixel that is only partly touched is included: x = 1.5 pulls left down to 1
// and right up to 2.
void ExtendRectByPoint(TRect& rect, float x, float y) {
  rect.left = std::min(rect.left, static_cast<int32_t>(std::floor(x)));
  rect.top = std::min(rect.top, static_cast<int32_t>(std::floor(y)));
  rect.right = std::max(rect.right, static_cast<int32_t>(std::ceil(x)));
  rect.bottom = std::max(rect.bottom, static_cast<int32_t>(std::ceil(y)));
}

TRect GetDrawImageRect(const TDrawImageParams& params, int32_t width, int32_t height) {
  const TFloatPoint p = params.Position;
  TRect r = kEmptyDirtyRect;
  switch (params.Mode) {
    case 0:
      ExtendRectByPoint(r, p.x, p.y);
      ExtendRectByPoint(r, p.x + width, p.y + height);
      break;
    case 1:
      // Two opposite corners are enough while the sides stay parallel to the axes, and a negative
      // scale works too, because each point can move any edge.
      ExtendRectByPoint(r, p.x, p.y);
      ExtendRectByPoint(r, p.x + width * params.AxisX.x, p.y + height * params.AxisY.y);
      break;
    // With slanted axes any of the four corners may be the outermost one, so all of them are taken
    // in.
    default: {
      const TFloatPoint ax{width * params.AxisX.x, width * params.AxisX.y};
      const TFloatPoint ay{height * params.AxisY.x, height * params.AxisY.y};
      ExtendRectByPoint(r, p.x, p.y);
      ExtendRectByPoint(r, p.x + ax.x, p.y + ax.y);
      ExtendRectByPoint(r, p.x + ay.x, p.y + ay.y);
      ExtendRectByPoint(r, p.x + ax.x + ay.x, p.y + ax.y + ay.y);
    }
  }
  return r;
}

// ---- Drawers ---------------------------------------------------------------------

void TDevDrawer::BeginDraw(TObject* target, const TRect& rect) {
  Target = target;
  Origin = TPoint{rect.left, rect.top};
  Size = TSize{rect.right - rect.left, rect.bottom - rect.top};
}

// Keeps one bounding box, not a list: adding (90,90,100,100) to (0,0,10,10) marks the whole 100 by
// 100 area. An empty rectangle adds nothing.
TRect TDevDrawer::AddDirtyRect(const TRect& rect) {
  if (IsRectEmpty(rect)) {
    if (IsRectEmpty(DirtyRect)) DirtyRect = kEmptyDirtyRect;
  } else if (IsRectEmpty(DirtyRect)) {
    DirtyRect = rect;
  } else {
    DirtyRect = TRect{std::min(DirtyRect.left, rect.left), std::min(DirtyRect.top, rect.top),
                      std::max(DirtyRect.right, rect.right), std::max(DirtyRect.bottom, rect.bottom)};
  }
  return DirtyRect;
}

TExternalPictureHook ExternalPictureHook = nullptr;

bool TDevDrawer::DrawExternal(const TRect& rect, const TRect& clip, TExternalDrawCallback callback) {
  if (!callback || !ExternalPictureHook || IsRectEmpty(rect)) return false;
  const TRect shown = Intersect(Intersect(Intersect(rect, clip), TRect{0, 0, Size.cx, Size.cy}), DirtyRect);
  if (IsRectEmpty(shown)) return false;
  // The picture is made at the full size of rect, not of the visible part, so its content keeps
  // its scale when only a corner is shown. The hook hands over a reference, which Adopt takes
  // without adding another.
  Ref<TImage> picture = Ref<TImage>::Adopt(ExternalPictureHook(rect.right - rect.left, rect.bottom - rect.top, callback));
  if (!picture) return false;
  TDrawImageParams params;
  InitDrawImageParams(params);
  params.Position = TFloatPoint{float(rect.left), float(rect.top)};
  DrawImage(picture.Get(), shown, params);
  // DrawImage may leave a cache in params, and these params end here.
  ReleaseDrawImageParams(params);
  return true;
}

TRect TDevDrawer::TakeDirtyRect() {
  const TRect r = DirtyRect;
  DirtyRect = kEmptyDirtyRect;
  return r;
}

// The tag keeps the source image and its scaled copy alive between draws; both are let go here.
void TSysImageTag::Destroy() {
  Image = nullptr;
  TRefObject::Free(Bitmap);
  Bitmap = nullptr;
  TRefObject::Destroy();
}

void TSysDevDrawer::Destroy() {
  TRefObject::Free(BackBuffer);
  BackBuffer = nullptr;
  TDevDrawer::Destroy();
}

void TSysDevDrawer::BeginDraw(TObject* target, const TRect& rect) {
  // Saved before the inherited BeginDraw overwrites them, since the comparison below decides
  // whether the buffer can stay.
  const TPoint oldOrigin = Origin;
  const TSize oldSize = Size;
  TDevDrawer::BeginDraw(target, rect);
  const bool changed = oldOrigin.x != Origin.x || oldOrigin.y != Origin.y || oldSize.cx != Size.cx ||
                       oldSize.cy != Size.cy;
  // A buffer that could not be made last time is tried again.
  if (!changed && BackBuffer) return;
  // A change of origin alone also replaces the buffer. For a size below 1 none is made, and the
  // drawing methods then return at once.
  TRefObject::Free(BackBuffer);
  BackBuffer = nullptr;
  if (Size.cx >= 1 && Size.cy >= 1) BackBuffer = CreateBackBuffer(Size.cx, Size.cy);
}

void TSysDevDrawer::FillRect(const TRect& rect, TFColorA color) {
  if (!BackBuffer) return;
  const int32_t a = static_cast<int32_t>(color >> 24);
  // Opaque colours take the plain fill because 255 as a weight of 256 stops short: moving 0 toward
  // 255 would give 254.
  if (a == 255) {
    BackBuffer->FillRect(rect, color);
    return;
  }
  // The blend below addresses pixels as TFColor, so a partly transparent colour is applied to
  // pfR8G8B8 buffers only.
  if (a == 0 || BackBuffer->Format() != pfR8G8B8) return;
  const TRect r = Intersect(rect, TRect{0, 0, BackBuffer->Width(), BackBuffer->Height()});
  if (IsRectEmpty(r)) return;
  const uint8_t cb = color & 0xFF, cg = (color >> 8) & 0xFF, cr = (color >> 16) & 0xFF;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    TFColor* row = BackBuffer->Row24(y);
    for (int32_t x = r.left; x < r.right; ++x) {
      row[x].b = Toward(row[x].b, cb, a);
      row[x].g = Toward(row[x].g, cg, a);
      row[x].r = Toward(row[x].r, cr, a);
    }
  }
}

void TSysDevDrawer::DrawImage(TImage* image, const TRect& clip, TDrawImageParams& params) {
  if (!BackBuffer || !image || !image->Store()) return;
  int32_t x0 = RoundHalfEven(params.Position.x), y0 = RoundHalfEven(params.Position.y);
  int32_t w = image->Width(), h = image->Height();
  if (params.Mode != 0) {
    w = RoundHalfEven(w * params.AxisX.x);
    h = RoundHalfEven(h * params.AxisY.y);
  }
  if (w == 0 || h == 0) return;
  // A negative extent is turned into the same area with a positive size: x0 = 100 and w = -50
  // become x0 = 50 and w = 50.
  if (w < 0) {
    x0 += w;
    w = -w;
  }
  if (h < 0) {
    y0 += h;
    h = -h;
  }
  TRect dest = Intersect(Intersect(TRect{x0, y0, x0 + w, y0 + h}, clip), DirtyRect);
  dest = Intersect(dest, TRect{0, 0, BackBuffer->Width(), BackBuffer->Height()});
  if (IsRectEmpty(dest)) return;
  // How far clipping cut into the image: at x0 = -5 with dest.left = 0, drawing starts at source
  // column 5.
  const TPoint srcOrigin{dest.left - x0, dest.top - y0};

  const bool hasAlpha = image->PixelFormat() && image->PixelFormat()->HasAlpha;
  // An image with alpha is fetched in the 32-bit format whose colour bytes are in the buffer's
  // order, so the blend can go byte by byte. A buffer format without such a partner leaves the
  // image undrawn.
  TPixelFormat* working = hasAlpha ? PixelFormatOfRGB24Alpha(BackBuffer->Format()) : BackBuffer->Format();
  if (!working) return;

  TSysBitmap* source = nullptr;
  if (params.Mode != 0) {
    TSysImageTag* tag = params.Cache && params.Cache->Is<TSysImageTag>() ? static_cast<TSysImageTag*>(params.Cache)
                                                                         : nullptr;
    // A cache of another class is released and replaced, so the same params can be passed to
    // different kinds of drawer.
    if (!tag) {
      TRefObject::Free(params.Cache);
      tag = Create<TSysImageTag>();
      params.Cache = tag;
    }
    // The scaled copy is reused only for the same image object, size and format. The tag holds the
    // image through a Ref, so a different image cannot turn up at the same address and match by
    // accident.
    if (tag->Image.Get() != image || !tag->Bitmap || tag->Bitmap->Width() != w || tag->Bitmap->Height() != h ||
        tag->Bitmap->Format() != working) {
      tag->Image = Ref<TImage>(image);
      TRefObject::Free(tag->Bitmap);
      // Cleared before the new copy is made: if a step below fails, the missing bitmap makes the
      // next draw try again.
      tag->Bitmap = nullptr;
      TBitmap* full = image->Store()->GetBitmap(0, working, TSysBitmap::StaticClassInfo());
      if (!full) return;
      TSysBitmap* scaled = CreateSysDirectBitmap(w, h, working);
      if (!ResizeBitmap(scaled, full)) {
        TRefObject::Free(scaled);
        return;
      }
      tag->Bitmap = scaled;
      ++tag->ResizeCount;
    }
    source = tag->Bitmap;
  } else {
    TBitmap* level = image->Store()->GetBitmap(0, working, TSysBitmap::StaticClassInfo());
    if (!level || !level->Is<TSysBitmap>()) return;
    source = static_cast<TSysBitmap*>(level);
  }
  // The source may be smaller than the image claims (a failed level): stay inside it.
  dest.right = std::min(dest.right, dest.left + source->Width() - srcOrigin.x);
  dest.bottom = std::min(dest.bottom, dest.top + source->Height() - srcOrigin.y);
  if (IsRectEmpty(dest)) return;

  // An opacity of 1.0 becomes 256, which selects the paths without scaling; 0.5 becomes 128.
  const int32_t o = RoundHalfEven(params.Opacity * 256.0f);
  if (hasAlpha)
    BlendImageOver24(BackBuffer, source, dest, srcOrigin, o);
  else if (o > 255)
    BackBuffer->CopyRect(dest, source, srcOrigin);
  else
    BlendImageConstant24(BackBuffer, source, dest, srcOrigin, o);
}

TPixelFormat* PixelFormatOfRGB24Alpha(TPixelFormat* format) {
  if (format && format == pfR8G8B8) return pfA8R8G8B8;
  if (format && format == pfB8G8R8) return pfA8B8G8R8;
  return nullptr;
}

// Does no clipping: the caller must keep rect inside the target and the matching area inside the
// source, with 3 bytes per target pixel and 4 per source pixel.
void BlendImageOver24(TSysBitmap* target, TSysBitmap* source, const TRect& rect, TPoint sourceOrigin, int32_t o) {
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* t = target->Row8(y) + rect.left * 3;
    const uint8_t* s = source->Row8(sourceOrigin.y + y - rect.top) + sourceOrigin.x * 4;
    for (int32_t x = rect.left; x < rect.right; ++x, t += 3, s += 4) {
      const int32_t a = s[3];
      int32_t w;
      if (o > 255) {
        if (a == 0) continue;
        w = a;
      } else {
        // Alpha and opacity multiply: alpha 128 at o = 128 gives weight 64. Weights that round
        // down to 0 leave the pixel alone.
        w = (a * o) / 256;
        if (w < 1 || w > 255) continue;
      }
      t[0] = Toward(t[0], s[0], w);
      t[1] = Toward(t[1], s[1], w);
      t[2] = Toward(t[2], s[2], w);
    }
  }
}

// Needs two 24-bit bitmaps of equal channel order and an area already clipped to both. The weight
// is the same for each byte, so a row is treated as one run of bytes.
void BlendImageConstant24(TSysBitmap* target, TSysBitmap* source, const TRect& rect, TPoint sourceOrigin,
                          int32_t o) {
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* t = target->Row8(y) + rect.left * 3;
    const uint8_t* s = source->Row8(sourceOrigin.y + y - rect.top) + sourceOrigin.x * 3;
    for (int32_t i = 0; i < (rect.right - rect.left) * 3; ++i) t[i] = Toward(t[i], s[i], o);
  }
}

// ---- Surface -----------------------------------------------------------------------

namespace {
// Floor division: a tiling origin right of or below the rectangle still covers its
// first row and column.
int32_t FloorDiv(int64_t a, int64_t b) {
  // Division in C++ truncates toward zero, so -5 / 10 gives 0; the correction makes it -1.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int32_t>(q);
}
}  // namespace

// The rectangle is shifted by Origin into the coordinates of Clip, in 64 bits so that large values
// cannot overflow. Rectangles that merely touch the clip edge do not count as visible.
bool TDrawSurface::IsRectVisible(const TRect& rect) {
  if (IsRectEmpty(rect)) return false;
  const int64_t l = int64_t(rect.left) + Origin.x, r = int64_t(rect.right) + Origin.x;
  const int64_t t = int64_t(rect.top) + Origin.y, b = int64_t(rect.bottom) + Origin.y;
  return std::max<int64_t>(l, Clip.left) < std::min<int64_t>(r, Clip.right) &&
         std::max<int64_t>(t, Clip.top) < std::min<int64_t>(b, Clip.bottom);
}

void TDrawSurface::TileImage(const TRect& rect, TImage* image, TPoint origin) {
  if (!image) return;
  const int32_t w = image->Width(), h = image->Height();
  if (w <= 0 || h <= 0) return;
  // Finds the last tile edge at or before the rectangle's top: with origin 30, height 10 and top
  // 25 the quotient is -1 and tiling starts at 20. The 64-bit counters let the loops step past the
  // largest 32-bit coordinate.
  const int64_t startY = origin.y + static_cast<int64_t>(h) * FloorDiv(static_cast<int64_t>(rect.top) - origin.y, h);
  const int64_t startX = origin.x + static_cast<int64_t>(w) * FloorDiv(static_cast<int64_t>(rect.left) - origin.x, w);
  for (int64_t y = startY; y < rect.bottom; y += h)
    for (int64_t x = startX; x < rect.right; x += w)
      DrawImageAt(image, rect, static_cast<int32_t>(x), static_cast<int32_t>(y));
}

namespace {

// Pixels First up to, not including, Last, with the coverage of the two end pixels in 256ths.
struct TSpan {
  int32_t First = 0, Last = 0;
  int32_t FirstCov = 0, LastCov = 0;
  bool Empty() const { return First >= Last; }
};

// From 1.25 to 3.5 this gives pixels 1 to 3, with coverage 192 for the first and 128 for the last.
TSpan SubpixelSpan(float a, float b) {
  TSpan s;
  // The shift makes truncation act as floor for negative coordinates: -0.5 lands in pixel -1,
  // where plain truncation would give 0.
  const float sa = a + 1000000.0f, sb = b + 1000000.0f;
  s.First = static_cast<int32_t>(std::trunc(sa)) - 1000000;
  const int32_t lastWhole = static_cast<int32_t>(std::trunc(sb)) - 1000000;
  s.Last = lastWhole;
  if (sb - std::trunc(sb) > 0.0f) ++s.Last;
  s.FirstCov = RoundHalfEven(256.0f - (a - static_cast<float>(s.First)) * 256.0f);
  s.LastCov = RoundHalfEven((b - static_cast<float>(lastWhole)) * 256.0f);
  // An end on a pixel boundary adds no further pixel, so the last one counts as fully covered.
  if (s.LastCov == 0) s.LastCov = 256;
  return s;
}

// Coverage of 256 or more keeps the colour as it is and negative coverage counts as 0; alpha 255
// at 128 becomes 127.
TFColorA ScaleAlpha(TFColorA color, int32_t c) {
  if (c >= 256) return color;
  const uint32_t a = ((color >> 24) * static_cast<uint32_t>(std::max(c, 0))) / 256;
  return (color & 0x00FFFFFFu) | (a << 24);
}

}  // namespace

void TDrawSurface::FillRectSubpixel(float left, float top, float right, float bottom, TFColorA color) {
  // Converting NaN or infinity to an integer is undefined, so such edges are turned away before
  // the spans are computed.
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
  const TSpan v = SubpixelSpan(top, bottom);
  const TSpan hz = SubpixelSpan(left, right);
  if (v.Empty() || hz.Empty()) return;

  const bool single = hz.Last - hz.First == 1;
  // Both edges fall in one column, so the uncovered parts are subtracted together: 1.25 to 1.75
  // has 192 at each end, and 192 - (256 - 192) = 128, half a pixel.
  const int32_t singleCov = hz.LastCov - (256 - hz.FirstCov);
  if (single && singleCov <= 0) return;

  // Fills a group of rows with vertical coverage c as left edge, middle and right edge. The pieces
  // must not overlap, because a translucent colour applied twice would show as a darker or lighter
  // seam. Corner pixels get the product of both coverages.
  auto band = [&](int32_t top, int32_t bottom, int32_t c) {
    if (c <= 0 || top >= bottom) return;
    if (single) {
      FillRectAlpha(TRect{hz.First, top, hz.Last, bottom}, ScaleAlpha(ScaleAlpha(color, singleCov), c));
      return;
    }
    int32_t midLeft = hz.First, midRight = hz.Last;
    if (hz.FirstCov < 256) {
      FillRectAlpha(TRect{hz.First, top, hz.First + 1, bottom}, ScaleAlpha(ScaleAlpha(color, hz.FirstCov), c));
      ++midLeft;
    }
    if (hz.LastCov <= 255) --midRight;
    if (midLeft < midRight) FillRectAlpha(TRect{midLeft, top, midRight, bottom}, ScaleAlpha(color, c));
    if (hz.LastCov <= 255)
      FillRectAlpha(TRect{hz.Last - 1, top, hz.Last, bottom}, ScaleAlpha(ScaleAlpha(color, hz.LastCov), c));
  };

  if (v.Last - v.First == 1) {
    // The same sum as for a single column; band drops the row when nothing of it is covered.
    band(v.First, v.Last, v.LastCov + v.FirstCov - 256);
    return;
  }
  int32_t rowFirst = v.First, rowLast = v.Last;
  if (v.FirstCov < 256) {
    band(v.First, v.First + 1, v.FirstCov);
    ++rowFirst;
  }
  if (v.LastCov <= 255) --rowLast;
  // Empty when the rectangle has just two partly covered rows; band then returns without drawing.
  band(rowFirst, rowLast, 256);
  if (v.LastCov <= 255) band(v.Last - 1, v.Last, v.LastCov);
}

}  // namespace qv
