/*
 * Paints forms into a back buffer and brings the changed part to the window. Paint opens the clip,
 * runs the form's paint callback and presents the dirty rectangle. A window surface presents by
 * forcing a paint message, which HandleWindowPaint answers by copying the buffer. A form owns its
 * surface and the surface owns its drawer. WinFormSurfaceHook, installed by InitDrawForms, decides
 * which surface and drawer a form gets.
 */
#include "shell/DrawForms.h"

#include <algorithm>
#include <vector>

#include "imaging/DibBitmap.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "platform/GLContext.h"
#include "platform/NativeWindows.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/Application.h"
#include "shell/WinForms.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

namespace {

TFormSurfaceHook gPreviousHook = nullptr;
bool gInstalled = false;

// The overlap, the zero rectangle when there is none.
TRect Cut(const TRect& a, const TRect& b) {
  TRect r;
  return IntersectRect(r, a, b) ? r : TRect{};
}

TRect Moved(const TRect& r, TPoint d) { return OffsetRect(r, d.x, d.y); }

// Compares the plain average of the channels: (200, 100, 50) gives 116 and counts as dark.
bool IsDark(TFColor c) { return (c.r + c.g + c.b) / 3 < 128; }

}  // namespace

// ---- Surface -----------------------------------------------------------------------

TDevDrawSurface::TDevDrawSurface(TDevDrawer* drawer) : Drawer(drawer) {
  if (TFontUtils* services = TextServices()) {
    services->GetDefaultFont(Font);
    TransparentBack = true;
    TFColor form;
    GetFormColor(form);
    // Default text must stand out from the form background.
    if (IsDark(Font.Color) == IsDark(form)) std::swap(Font.Color, Font.Color2);
  }
  InitDrawImageParams(ImageParams);
  // An empty clip makes the drawing methods do nothing until Paint opens it.
  Clip = TRect{};
}

void TDevDrawSurface::Destroy() {
  ReleaseDrawImageParams(ImageParams);
  // Drawer is cleared before the release, so nothing can reach it through this surface while it
  // goes away.
  TRefObject::Free(std::exchange(Drawer, nullptr));
  TDrawSurfaceEx::Destroy();
}

// True only with a drawer and a nonempty clip, so callers may use Drawer after it without a test
// of their own. The clip is in the drawer's coordinates, without Origin.
bool TDevDrawSurface::GetClip(TRect& clip) {
  clip = Drawer ? Cut(Clip, Drawer->DirtyRect) : TRect{};
  return !IsRectEmpty(clip);
}

bool TDevDrawSurface::IsRectVisible(const TRect& rect) {
  TRect clip;
  // Callers pass rectangles relative to Origin. With Origin (10, 20), a rectangle from (0, 0) to
  // (50, 50) is tested as (10, 20) to (60, 70).
  return GetClip(clip) && !IsRectEmpty(Cut(Moved(rect, Origin), clip));
}

void TDevDrawSurface::FillRectAlpha(const TRect& rect, TFColorA color) {
  TRect clip;
  if (!GetClip(clip)) return;
  const TRect r = Cut(Moved(rect, Origin), clip);
  if (!IsRectEmpty(r)) Drawer->FillRect(r, color);
}

void TDevDrawSurface::DrawImageClipped(TImage* image, const TRect& clip, TDrawImageParams& params) {
  TRect effective;
  if (!image || !GetClip(effective)) return;
  const TRect dest = GetDrawImageRect(params, image->Width(), image->Height());
  // The caller's clip matters only when the image sticks out of it. It is relative to Origin, so
  // it is moved before it is cut with the surface's clip.
  if (!RectInside(dest, clip)) effective = Cut(effective, Moved(clip, Origin));
  if (IsRectEmpty(effective)) return;
  // The drawer wants its own coordinates, so the caller's parameters are shifted for the call and
  // shifted back below. dest was computed before the shift and therefore still needs moving.
  OffsetDrawImageParams(params, static_cast<float>(Origin.x), static_cast<float>(Origin.y));
  const TRect cut = Cut(effective, Moved(dest, Origin));
  if (!IsRectEmpty(cut)) Drawer->DrawImage(image, cut, params);
  OffsetDrawImageParams(params, static_cast<float>(-Origin.x), static_cast<float>(-Origin.y));
}

void TDevDrawSurface::DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) {
  if (!image) return;
  // Changes only the position. Other settings in ImageParams stay in force for this image.
  ImageParams.Position = TFloatPoint{static_cast<float>(x), static_cast<float>(y)};
  DrawImageClipped(image, clip, ImageParams);
}

void TDevDrawSurface::DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams& params) {
  if (image) DrawImageClipped(image, clip, params);
}

bool TDevDrawSurface::DrawExternal(const TRect& rect, TExternalDrawCallback callback) {
  TRect clip;
  if (!callback || IsRectEmpty(rect) || !GetClip(clip)) return false;
  const TRect target = Moved(rect, Origin);
  const TRect shown = Cut(target, clip);
  if (IsRectEmpty(shown)) return false;
  // The callback's drawer gets both the full target and its visible part, so the content can keep
  // its scale when it is partly hidden.
  return Drawer->DrawExternal(target, shown, callback);
}

void TDevDrawSurface::DrawTextElement(TTextElement* element, int32_t x, int32_t y, const TRect& clip) {
  // Elements of other kinds are ignored, which also makes the cast below valid.
  if (!element || !element->Is<TImageTextElement>()) return;
  auto* text = static_cast<TImageTextElement*>(element);
  const TFontParams& font = text->Font();
  text->SetColors(font.Color, font.Color2, font.SingleColor);
  // Only what the clip and the surface's own clip show of a long line is rendered.
  const int32_t left = std::max(clip.left, Clip.left - Origin.x) - x;
  // The limits are relative to the start of the text. With Origin 0, x = 100 and a clip from 150
  // to 300 inside the surface's clip, left is 50 and right is 200. The returned offset then puts
  // the partial image back in its place.
  const int32_t right = std::min(clip.right, Clip.right - Origin.x) - x;
  TPoint offset;
  bool owned = false;
  TImage* image = text->GetImageFor(left, right, offset, owned);
  if (image) DrawImageAt(image, clip, x + offset.x, y + offset.y);
  // Only an image made for this call is released; otherwise it still belongs to the element.
  if (owned) ReleaseImage(image);
}

void TDevDrawSurface::Present(const TRect& rect) {
  if (IsRectEmpty(rect) || !Drawer) return;
  TRefreshParams* params = Create<TRefreshParams>();
  params->Target = Drawer->Target;
  params->Rect = rect;
  Drawer->Present(params);
  TRefObject::Free(params);
}

void TDevDrawSurface::SetTarget(TObject* target, const TRect& rect) {
  if (Drawer) Drawer->BeginDraw(target, rect);
}

void TDevDrawSurface::Paint(const TRect& rect) {
  if (!Drawer) return;
  // Declared before finish and so released after it, which keeps the surface alive through the
  // final Present even if the callback drops it.
  Ref<TDevDrawSurface> hold(this);
  Origin = TPoint{0, 0};
  const TRect whole{0, 0, Drawer->Size.cx, Drawer->Size.cy};
  Clip = whole;
  Drawer->StartDraw(rect);
  if (!IsRectEmpty(rect)) {
    const TRect r = Cut(rect, whole);
    // Drawing is also cut to the drawer's dirty rectangle, so the area to paint has to be added
    // before the callback runs.
    if (!IsRectEmpty(r)) Drawer->AddDirtyRect(r);
  }
  struct TFinish {
    TDevDrawSurface* Self;
    ~TFinish() {
      // Even when painting raised: what was drawn so far is shown.
      TRect dirty = kEmptyDirtyRect;
      if (TDevDrawer* drawer = Self->Drawer) {
        try {
          drawer->EndDraw();
        } catch (...) {
        }
        dirty = drawer->TakeDirtyRect();
      }
      // Closes the clip again, so drawing outside a paint has no effect.
      Self->Clip = TRect{};
      // This destructor may run while an exception is already under way, and a second one leaving
      // it would end the program.
      try {
        Self->Present(dirty);
      } catch (...) {
      }
    }
  } finish{this};
  if (PaintCallback) PaintCallback(this);
}

// ---- Window surface ----------------------------------------------------------------

TWinDrawSurface::TWinDrawSurface(TDevDrawer* drawer) : TDevDrawSurface(drawer) {
  Refresh = Create<TWinRefreshParams>();
}

void TWinDrawSurface::Destroy() {
  // The controller may already be bound to another surface, whose hook must stay.
  if (Controller && Controller->PaintHook.Data() == this) Controller->PaintHook = {};
  TRefObject::Free(std::exchange(Refresh, nullptr));
  TDevDrawSurface::Destroy();
}

void TWinDrawSurface::Present(const TRect& rect) {
  if (IsRectEmpty(rect) || !Controller || !Controller->FHandle) return;
  TRect r = rect;
  if (kPresentMargin > 0 && Drawer) {
    // The margin widens the rectangle but never past the back buffer.
    r.left = std::max(0, r.left - kPresentMargin);
    r.top = std::max(0, r.top - kPresentMargin);
    r.right = std::min(Drawer->Size.cx, r.right + kPresentMargin);
    r.bottom = std::min(Drawer->Size.cy, r.bottom + kPresentMargin);
  }
  if (Drawer) r = Moved(r, Drawer->Origin);
  const HWND window = Controller->FHandle;
  const platform::RECT wr{r.left, r.top, r.right, r.bottom};
  platform::InvalidateRect(window, &wr, false);
  // Tells HandleWindowPaint, which UpdateWindow reaches before it returns, that the buffer is up
  // to date and only needs copying. The guard lowers the count even when that call raises.
  ++Presenting;
  struct TLower {
    int32_t& Count;
    ~TLower() { --Count; }
  } lower{Presenting};
  platform::UpdateWindow(window);
}

void TWinDrawSurface::HandleWindowPaint(HWND window, TWndMessage& message, bool& handled) {
  Ref<TWinDrawSurface> hold(this);
  platform::PAINTSTRUCT ps;
  platform::BeginPaint(window, ps);
  Refresh->InPaint = true;
  const TRect reference = Drawer ? TRect{Drawer->Origin.x, Drawer->Origin.y, Drawer->Origin.x + Drawer->Size.cx,
                                         Drawer->Origin.y + Drawer->Size.cy}
                                 : TRect{};
  TRect paint{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
  // An empty update rectangle is taken as a request for the whole drawing area.
  if (IsRectEmpty(paint)) paint = reference;
  Refresh->Rect = Cut(reference, paint);
  if (!IsRectEmpty(Refresh->Rect)) {
    Refresh->Target = Drawer ? Drawer->Target : nullptr;
    bool shown = false;
    // During a Present the buffer is copied. For a paint message from elsewhere, Paint redraws the
    // buffer, and its own Present sends a nested message that does the copying.
    if (Presenting > 0 && Drawer) shown = Drawer->Present(Refresh);
    // If the copy fails inside such a nested message, PaintNesting is already 1 and stops painting
    // from calling itself without end.
    if (!shown && PaintNesting == 0) {
      ++PaintNesting;
      struct TLower {
        int32_t& Count;
        ~TLower() { --Count; }
      } lower{PaintNesting};
      Paint(Refresh->Rect);
    }
  }
  Refresh->InPaint = false;
  platform::EndPaint(window, ps);
  message.LParam = 0;
  handled = true;
}

// ---- Software drawer ---------------------------------------------------------------

TSysBitmap* TWinDevDrawer::CreateBackBuffer(int32_t width, int32_t height) {
  // Present reads the buffer through Row24, so the depth must stay at 24 bits.
  return CreateDibBitmap(width, height, 24);
}

bool TWinDevDrawer::Present(TRefreshParams* params) {
  auto* controller = dynamic_cast<TWinFormController*>(Target);
  // False tells HandleWindowPaint that nothing was shown, so it may paint afresh.
  if (!params || !controller || params->Target != Target || !BackBuffer || !BackBuffer->Is<TDibBitmap>()) return false;
  const HWND window = controller->FHandle;
  if (!window) return false;
  const TRect r = Cut(params->Rect, TRect{Origin.x, Origin.y, Origin.x + Size.cx, Origin.y + Size.cy});
  // Nothing to copy counts as shown, which avoids a needless repaint.
  if (IsRectEmpty(r)) return true;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    // The rectangle is in window coordinates and the buffer starts at Origin: with Origin.y 30 and
    // r.top 40, copying starts at row 10.
    const TFColor* row = BackBuffer->Row24(r.top - Origin.y + y) + (r.left - Origin.x);
    uint32_t* out = &pixels[static_cast<size_t>(y) * w];
    // Packs each pixel as 0x00RRGGBB, so (18, 52, 86) becomes 0x123456.
    for (int32_t x = 0; x < w; ++x)
      out[x] = (static_cast<uint32_t>(row[x].r) << 16) | (static_cast<uint32_t>(row[x].g) << 8) | row[x].b;
  }
  return platform::PresentPixels(window, pixels.data(), w, platform::RECT{r.left, r.top, r.right, r.bottom});
}

// ---- Form --------------------------------------------------------------------------

TDrawForm::TDrawForm(bool accelerated, TFormControllerFactory factory)
    : TZkForm(factory), FAccelerated(accelerated) {}

void TDrawForm::AfterConstruction() {
  TZkForm::AfterConstruction();
  // A form that asks for the 3D screen gets a window its swap chain can draw into.
  if (auto* controller = dynamic_cast<TWinFormController*>(Controller);
      controller && FAccelerated && platform::GLWindowsAvailable())
    controller->OpenGLWindow = true;
  // Runs after OpenGLWindow is set, since a drawer made by the hook may ask for the form's window.
  if (FormSurfaceHook) FormSurfaceHook(this, FAccelerated);
}

void TDrawForm::Destroy() {
  SetSurface(nullptr);
  TZkForm::Destroy();
  // The last form gone ends the program.
  if (FormCount == 0 && Application) Application->Terminate();
}

void TDrawForm::Repaint() {
  if (Surface) Surface->Paint(TRect{0, 0, Width(), Height()});
}

void TDrawForm::HandleFormUpdate(uint8_t kind) {
  // These changes can alter the client area, so the drawer is given its size again. A hidden form
  // is resized without painting.
  if (kind == fuVisible || kind == fuSize || kind == fuWindowState) UpdateSurfaceSize(Visible);
  if (kind == fuPosition) Moved();
  TZkForm::HandleFormUpdate(kind);
}

void TDrawForm::CloseQuery(int32_t& action) {
  Hide();
  action = caFree;
}

void TDrawForm::UpdateSurfaceSize(bool repaint) {
  if (!Surface || !Controller) return;
  TRect client;
  Controller->GetClientRect(client);
  Surface->SetTarget(Controller, TRect{0, 0, client.right - client.left, client.bottom - client.top});
  if (repaint && Surface->Drawer)
    Surface->Paint(TRect{0, 0, Surface->Drawer->Size.cx, Surface->Drawer->Size.cy});
}

// Asks the drawer in use, not FAccelerated, which only records what was requested.
bool TDrawForm::IsAccelerated() { return Surface && Surface->Drawer && Surface->Drawer->IsAccelerated(); }

void TDrawForm::SetAccelerated(bool accelerated) {
  FAccelerated = accelerated;
  if (IsAccelerated() == accelerated) return;
  // The old surface must go first, because WinFormSurfaceHook asks the previous hook for a drawer
  // only when the form has none.
  SetSurface(nullptr);
  if (FormSurfaceHook) FormSurfaceHook(this, accelerated);
  UpdateSurfaceSize(Visible);
}

void TDrawForm::SetSurface(TDevDrawSurface* surface) {
  if (TDevDrawSurface* old = std::exchange(Surface, nullptr)) {
    // A running Paint may still hold the old surface, so its callback is cut before the form lets
    // go of it.
    old->PaintCallback = {};
    TRefObject::Free(old);
  }
  Surface = surface;
  if (surface) surface->PaintCallback = TPaintSurfaceCallback::Bind<&TDrawForm::RunPaintSurface>(this);
}

// ---- Surface hook ------------------------------------------------------------------

bool WinFormSurfaceHook(TObject* object, bool accelerated) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  bool answer = false;
  // The earlier hook gets the first chance and may attach a drawer through AttachFormDrawer. The
  // code below then moves that drawer into a window surface, or makes the software drawer when
  // none was attached.
  if (form && !form->Surface && gPreviousHook) answer = gPreviousHook(object, accelerated);
  if (!form) return answer;
  auto* controller = dynamic_cast<TWinFormController*>(form->Controller);
  // Forms without a window controller keep what they have, and a window surface already in place
  // isn't wrapped again.
  if (!controller || (form->Surface && form->Surface->Is<TWinDrawSurface>())) return answer;
  TDevDrawer* drawer;
  if (form->Surface) {
    drawer = std::exchange(form->Surface->Drawer, nullptr);  // taken over with its reference
    form->SetSurface(nullptr);
  } else {
    drawer = Create<TWinDevDrawer>();
  }
  auto* surface = Create<TWinDrawSurface>(drawer);
  surface->Controller = controller;
  controller->PaintHook = TWinFormController::TPaintHook::Bind<&TWinDrawSurface::HandleWindowPaint>(surface);
  form->SetSurface(surface);
  return true;
}

namespace {

uintptr_t FormWindowOf(TObject* object) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  return form && form->Controller ? form->Controller->Handle() : 0;
}

TRect FormClientRectOf(TObject* object) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form || !form->Controller) return TRect{};
  TRect client;
  form->Controller->GetClientRect(client);
  const TPoint p = form->Controller->ClientToScreen(TPoint{0, 0});
  // Screen coordinates: a 640 by 480 client area whose corner is at (100, 50) gives (100, 50) to
  // (740, 530).
  return TRect{p.x, p.y, p.x + client.right - client.left, p.y + client.bottom - client.top};
}

bool AttachFormDrawer(TObject* object, TDevDrawer* drawer) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) {
    // The drawer is taken over in either case, so the caller must not free it after a false
    // answer.
    TRefObject::Free(drawer);
    return false;
  }
  form->SetSurface(Create<TDevDrawSurface>(drawer));
  return true;
}

}  // namespace

void InitDrawForms() {
  // A second run would store WinFormSurfaceHook as its own predecessor, and it would then call
  // itself without end.
  if (gInstalled) return;
  FormSurfaceServices = TFormSurfaceServices{&FormWindowOf, &FormClientRectOf, &AttachFormDrawer};
  gPreviousHook = FormSurfaceHook;
  FormSurfaceHook = WinFormSurfaceHook;
  gInstalled = true;
}

void FinalizeDrawForms() {
  if (!gInstalled) return;
  // A hook installed later stays in place; only our own is replaced by the one before it.
  if (FormSurfaceHook == WinFormSurfaceHook) FormSurfaceHook = gPreviousHook;
  FormSurfaceServices = TFormSurfaceServices{};
  gPreviousHook = nullptr;
  gInstalled = false;
}

}  // namespace qv
