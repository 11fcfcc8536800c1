// Drawn forms: a form whose whole client area the program paints into a back buffer
// through a device drawer, then shows in its window. The surface comes from the
// surface-hook chain (render3d/FormSurfaceHook.h): the window module's hook gives
// every form a window surface, over a software drawer or over the 3D drawer a hook in
// front of it made.
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"
#include "imaging/DevDrawer.h"
#include "shell/Forms.h"

namespace qv {

class TDevDrawSurface;
class TWinFormController;

using TPaintSurfaceCallback = TMethod<void(TDevDrawSurface* surface)>;

class TDevDrawSurface : public TDrawSurfaceEx {
  QV_CLASS(TDevDrawSurface, TDrawSurfaceEx)
 public:
  // Takes over the caller's reference on the drawer.
  explicit TDevDrawSurface(TDevDrawer* drawer);

  TDevDrawer* Drawer = nullptr;
  TDrawImageParams ImageParams;
  // Default text: the font services' default, its colours swapped when the text colour
  // would be as dark (or as light) as the form background.
  TFontParams Font;
  bool TransparentBack = true;
  TPaintSurfaceCallback PaintCallback;

  // The clip cut to the drawer's dirty rectangle; false (and empty) when nothing is left.
  bool GetClip(TRect& clip);
  bool IsRectVisible(const TRect& rect) override;
  void FillRectAlpha(const TRect& rect, TFColorA color) override;
  void DrawTextElement(TTextElement* element, int32_t x, int32_t y, const TRect& clip) override;
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams& params) override;
  bool DrawExternal(const TRect& rect, TExternalDrawCallback callback) override;
  virtual void Present(const TRect& rect);
  virtual void SetTarget(TObject* target, const TRect& rect);
  // One paint pass: what was invalidated plus the rectangle is painted and presented.
  void Paint(const TRect& rect);

 protected:
  void Destroy() override;

 private:
  void DrawImageClipped(TImage* image, const TRect& clip, TDrawImageParams& params);
};

// What a window surface presents; InPaint is set while a WM_PAINT is being answered.
class TWinRefreshParams : public TRefreshParams {
  QV_CLASS(TWinRefreshParams, TRefreshParams)
 public:
  bool InPaint = false;
};

// The surface of a form's window: presenting invalidates the window and answers the
// WM_PAINT that follows by copying the back buffer.
class TWinDrawSurface : public TDevDrawSurface {
  QV_CLASS(TWinDrawSurface, TDevDrawSurface)
 public:
  explicit TWinDrawSurface(TDevDrawer* drawer);
  static constexpr int32_t kPresentMargin = 32;

  TWinRefreshParams* Refresh = nullptr;
  int32_t PaintNesting = 0;
  int32_t Presenting = 0;
  TWinFormController* Controller = nullptr;

  void Present(const TRect& rect) override;
  // The controller's WM_PAINT.
  void HandleWindowPaint(HWND window, TWndMessage& message, bool& handled);

 protected:
  void Destroy() override;
};

// The software drawer of a window: a 24-bit back buffer copied into the window.
class TWinDevDrawer : public TSysDevDrawer {
  QV_CLASS(TWinDevDrawer, TSysDevDrawer)
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override;
  // The target must be the drawer's own form controller.
  bool Present(TRefreshParams* params) override;
};

class TDrawForm : public TZkForm {
  QV_CLASS(TDrawForm, TZkForm)
 public:
  explicit TDrawForm(bool accelerated, TFormControllerFactory factory = nullptr);
  void AfterConstruction() override;

  TDevDrawSurface* Surface = nullptr;

  virtual void Repaint();
  void HandleFormUpdate(uint8_t kind) override;
  void CloseQuery(int32_t& action) override;
  virtual void Moved() {}
  virtual void UpdateSurfaceSize(bool repaint);
  virtual void PaintSurface(TDevDrawSurface* surface) = 0;

  bool IsAccelerated();
  void SetAccelerated(bool accelerated);
  // Takes over the caller's reference; the old surface is released.
  void SetSurface(TDevDrawSurface* surface);

 protected:
  void Destroy() override;

 private:
  void RunPaintSurface(TDevDrawSurface* surface) { PaintSurface(surface); }
  bool FAccelerated;
};

// The window module's surface hook, behind any hook installed before it is called.
bool WinFormSurfaceHook(TObject* form, bool accelerated);
void InitDrawForms();
void FinalizeDrawForms();

}  // namespace qv
