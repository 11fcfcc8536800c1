// The device drawer of drawn forms on the 3D screen: rectangles and images drawn as
// quads into the swap chain of the form's own window, presented frame-paced. Its
// surface hook, in front of the window module's, gives it to forms that ask for
// acceleration when a 3D device can be made for their window.
#pragma once
#include <cstdint>

#include "imaging/DevDrawer.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class T3DScreen;
class TTextureManager6;

// The draw device of one form: its window and client area.
class TDrawDevice2 : public TDrawDevice {
  QV_CLASS(TDrawDevice2, TDrawDevice)
 public:
  explicit TDrawDevice2(TObject* form);
  TObject* Form;  // not counted: the form owns the surface that owns this device
};

class TDev3DDrawer : public TDevDrawer {
  QV_CLASS(TDev3DDrawer, TDevDrawer)
 public:
  // Takes over the caller's reference on the device.
  explicit TDev3DDrawer(TDrawDevice* device);

  TDrawDevice* Device = nullptr;         // owned
  T3DScreen* Screen = nullptr;           // owned
  TTextureManager6* Textures = nullptr;  // owned, made on the first image
  TRect ClipRect = kEmptyDirtyRect;      // what the current view was set for
  bool Drawing = false;
  TRect FrameDirty = kEmptyDirtyRect;    // what this frame drew
  int32_t PresentCountdown = 0;

  bool IsAccelerated() override { return true; }
  void BeginDraw(TObject* target, const TRect& rect) override;
  TRect AddDirtyRect(const TRect& rect) override;
  void StartDraw(const TRect& rect) override;
  void FillRect(const TRect& rect, TFColorA color) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawImageParams& params) override;
  void EndDraw() override;
  bool Present(TRefreshParams* params) override;
  // Hands the callback the drawer's screen with the view on rect (not cut to the
  // target, so the callback's scale holds); clip only tells whether anything shows.
  bool DrawExternal(const TRect& rect, const TRect& clip, TExternalDrawCallback callback) override;

  // Whether the screen has a working device for its window.
  bool DeviceReady();
  // The view limited to the rectangle (cut to the target); false, with no view set,
  // when nothing of it lies on the target.
  bool SetClip(const TRect& rect);

 protected:
  void Destroy() override;
};

// The software drawers' external pictures: the callback draws on an offscreen screen
// (kept for the next call of the same size) and the picture is read back opaque.
TImage* ExternalPicture(int32_t width, int32_t height, TExternalDrawCallback callback);
// The screen the external pictures are drawn on, sized for the next picture: one
// screen for the process, resized rather than replaced, so that a control that draws
// on it (the viewer's engine) can hold it and find its textures there at every call.
// Nil without a 3D engine.
T3DScreen* ExternalPictureScreen(int32_t width, int32_t height);
// Installs ExternalPicture as the drawers' hook (with the library); finalising frees
// its screen.
void InitExternalPictures();
void FinalizeExternalPictures();

// The hook in front of the surface chain (installed once; finalising takes it out).
bool Dev3DSurfaceHook(TObject* form, bool accelerated);
void InitDev3DDrawer();
void FinalizeDev3DDrawer();

}  // namespace qv
