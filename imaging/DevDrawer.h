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

// A control's drawing on a 3D screen (the viewer's show). Called inside a drawing
// pass of screen — a T3DScreen, passed as an object because the screen layer sits
// above this one — with the view set to rect: the viewport is rect in the screen's
// target pixels, the scene units are its pixels and (0, 0) its top-left corner.
// Answers whether it drew.
using TExternalDrawCallback = TMethod<bool(TObject* screen, const TRect& rect)>;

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
  // Lets the callback draw rect (target coordinates) with a 3D screen, during a paint
  // pass; clip (target coordinates, cut to the target and the dirty area here) is what
  // the drawing may change. The 3D drawer hands over its own screen; this base draws
  // the picture the callback made on an offscreen screen, read back
  // (ExternalPictureHook), into clip. False when nothing was drawn.
  virtual bool DrawExternal(const TRect& rect, const TRect& clip, TExternalDrawCallback callback);
};

// The picture a callback draws on an offscreen 3D screen of the size (rect
// (0, 0, width, height), cleared to opaque black first), read back: the caller's
// reference, nil when none could be made or nothing was drawn. Installed by the screen
// layer; nil until then.
using TExternalPictureHook = TImage* (*)(int32_t width, int32_t height, TExternalDrawCallback callback);
extern TExternalPictureHook ExternalPictureHook;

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
  // A control that draws with the form's 3D screen: the callback draws rect (frame
  // coordinates) as TDevDrawer::DrawExternal says, the rectangle given to it in the
  // screen's target pixels. False when nothing was drawn (no drawer, nothing of rect
  // visible, no 3D screen to be had).
  virtual bool DrawExternal(const TRect& /*rect*/, TExternalDrawCallback /*callback*/) { return false; }
};

class TDrawSurfaceEx : public TDrawSurface {
  QV_CLASS(TDrawSurfaceEx, TDrawSurface)
};

}  // namespace qv
