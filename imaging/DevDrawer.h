// The device end of drawn forms (a drawer that collects the changed area, fills
// rectangles and draws images into its target, then presents), its software form over
// a 24-bit back buffer, the record that places an image, and the painting interface
// that controls use.
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TImage;
class TPixelFormat;
class TSysBitmap;
class TTextElement;

// Where an image goes: its top-left corner and its axes in target space.
struct TDrawImageParams {
  TFloatPoint Position;
  TFloatPoint AxisX{1, 0};
  TFloatPoint AxisY{0, 1};
  uint8_t Mode = 0;               // 0 identity axes, 1 axis-aligned scale, 2 general
  TRefObject* Cache = nullptr;    // the drawer's cache, released with the record
  float Opacity = 1.0f;
  int32_t Reserved = 0;
};

void InitDrawImageParams(TDrawImageParams& params);
void ReleaseDrawImageParams(TDrawImageParams& params);
void OffsetDrawImageParams(TDrawImageParams& params, float dx, float dy);
void ResetDrawImageTransform(TDrawImageParams& params);
void SetDrawImageTransform(TDrawImageParams& params, TFloatPoint axisX, TFloatPoint axisY);
// The pixels the image covers, rounded outward.
TRect GetDrawImageRect(const TDrawImageParams& params, int32_t width, int32_t height);
TPoint CeilPoint(float x, float y);
void ExtendRectByPoint(TRect& rect, float x, float y);

// The empty dirty rectangle: inverted, so a union with it gives the other operand.
constexpr TRect kEmptyDirtyRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

// What a surface hands to Present: the target and the rectangle to show.
class TRefreshParams : public TRefObject {
  QV_CLASS(TRefreshParams, TRefObject)
 public:
  TObject* Target = nullptr;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
  QV_CLASS(TDevDrawer, TRefObject)
 public:
  TPoint Origin;
  TSize Size;
  TObject* Target = nullptr;
  TRect DirtyRect = kEmptyDirtyRect;

  virtual bool IsAccelerated() { return false; }
  // Keeps the target and the rectangle's corner and size.
  virtual void BeginDraw(TObject* target, const TRect& rect);
  // Unites a non-empty rectangle into the dirty one; answers the dirty rectangle.
  virtual TRect AddDirtyRect(const TRect& rect);
  // A paint pass over the rectangle begins and ends (a 3D drawer's frame); nothing
  // for software drawers.
  virtual void StartDraw(const TRect& /*rect*/) {}
  virtual void EndDraw() {}
  // The colour is A8R8G8B8 with straight alpha.
  virtual void FillRect(const TRect& rect, TFColorA color) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, TDrawImageParams& params) = 0;
  // The dirty rectangle, which becomes empty.
  virtual TRect TakeDirtyRect();
  virtual bool Present(TRefreshParams* /*params*/) { return false; }
};

// The cache a scaled software draw leaves in its parameter record.
class TSysImageTag : public TRefObject {
  QV_CLASS(TSysImageTag, TRefObject)
 public:
  Ref<TImage> Image;  // held, so a new image at the same address never matches
  TSysBitmap* Bitmap = nullptr;
  int32_t ResizeCount = 0;

 protected:
  void Destroy() override;
};

// Draws into a back buffer that the window layer provides (CreateBackBuffer) and copies out.
class TSysDevDrawer : public TDevDrawer {
  QV_CLASS(TSysDevDrawer, TDevDrawer)
 public:
  TSysBitmap* BackBuffer = nullptr;

  // Remakes the back buffer when the origin or the size changed (none below 1 × 1).
  void BeginDraw(TObject* target, const TRect& rect) override;
  void FillRect(const TRect& rect, TFColorA color) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawImageParams& params) override;
  // A new bitmap (the caller's reference), nil when none can be made.
  virtual TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) = 0;

 protected:
  void Destroy() override;
};

// A8R8G8B8 for R8G8B8, A8B8G8R8 for B8G8R8, nil otherwise.
TPixelFormat* PixelFormatOfRGB24Alpha(TPixelFormat* format);
// 24-bit target, 32-bit straight-alpha source; o is the opacity weight (256 = opaque).
void BlendImageOver24(TSysBitmap* target, TSysBitmap* source, const TRect& rect, TPoint sourceOrigin, int32_t o);
// 24-bit target and source; every channel moves toward the source by o (0..255).
void BlendImageConstant24(TSysBitmap* target, TSysBitmap* source, const TRect& rect, TPoint sourceOrigin, int32_t o);

// The painting interface of controls.
class TDrawSurface : public TRefObject {
  QV_CLASS(TDrawSurface, TRefObject)
 public:
  // Where the painted frame's (0, 0) lies on the target, and the target area it may
  // paint; operations take the frame's coordinates.
  TPoint Origin;
  TRect Clip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  // Whether a rectangle in the frame's coordinates meets the clip.
  virtual bool IsRectVisible(const TRect& rect);
  virtual void FillRectAlpha(const TRect& rect, TFColorA color) = 0;
  // Covers the rectangle with copies of the image laid from the origin.
  virtual void TileImage(const TRect& rect, TImage* image, TPoint origin);
  // Fills a rectangle with fractional edges, the edge pixels by their coverage.
  virtual void FillRectSubpixel(float left, float top, float right, float bottom, TFColorA color);
  virtual void DrawTextElement(TTextElement* element, int32_t x, int32_t y, const TRect& clip) = 0;
  virtual void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) = 0;
  virtual void DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams& params) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
  QV_CLASS(TDrawSurfaceEx, TDrawSurface)
};

}  // namespace qv
