/*
 * Draws a form's frames as quads on a 3D screen bound to the form's window, and renders callback
 * pictures offscreen to read them back as images. BeginDraw fixes the bounds; a frame then runs
 * from StartDraw through fills, images and external draws to EndDraw, and Present shows a
 * rectangle of it. The draws do nothing unless Drawing is set, which StartDraw does when the
 * screen could begin. ClipRect remembers the rectangle the screen's view was set for, so a draw
 * with the same clip skips setting it.
 */
#include "render3d/Dev3DDrawer.h"

#include <algorithm>
#include <cmath>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/FormSurfaceHook.h"
#include "render3d/Screen3D.h"
#include "render3d/TexStore.h"
#include "render3d/TiledTexture.h"

namespace qv {

namespace {

TFormSurfaceHook gPreviousHook = nullptr;
bool gInstalled = false;

// The offscreen screen of the external pictures, kept while their size holds.
struct TExternalScreen {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  int32_t Width = 0, Height = 0;
};
TExternalScreen* gExternal = nullptr;

// The view on rect of the screen's target: its pixels are the scene's units, (0, 0)
// its top-left corner.
void SetRectView(T3DScreen* screen, const TRect& rect) {
  TScreenView view;
  screen->GetView(view);
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  view.Viewport = rect;
  view.SourceRect = TFloatRect{0, 0, float(w), float(h)};
  view.ScaleSize = TFloatPoint{float(w), float(h)};
  // The origin at the viewport's corner makes the scene's (0, 0) that corner.
  view.Origin = TFloatPoint{float(rect.left), float(rect.top)};
  view.ShiftX = view.ShiftY = 0;
  screen->SetView(view);
}

// The overlap, the empty dirty rectangle when there is none.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r;
  return IntersectRect(r, a, b) ? r : kEmptyDirtyRect;
}

}  // namespace

// ---- Device ------------------------------------------------------------------------

TDrawDevice2::TDrawDevice2(TObject* form) : Form(form) {
  if (form && FormSurfaceServices.WindowOf) Handle = FormSurfaceServices.WindowOf(form);
}

// ---- Drawer ------------------------------------------------------------------------

TDev3DDrawer::TDev3DDrawer(TDrawDevice* device) : Device(device) {
  Screen = Create<T3DScreen>();
  Screen->SetDevice(device);
}

// Frees in reverse order of creation: the textures were made on the screen, and the screen works
// on the device. Each field is already null while its object is being freed.
void TDev3DDrawer::Destroy() {
  TRefObject::Free(std::exchange(Textures, nullptr));
  TRefObject::Free(std::exchange(Screen, nullptr));
  TRefObject::Free(std::exchange(Device, nullptr));
  TDevDrawer::Destroy();
}

bool TDev3DDrawer::DeviceReady() {
  if (!Screen || !Screen->IsReady()) return false;
  // The engine makes its device with the renderer; a renderer without one draws nothing.
  if (auto* dx = dynamic_cast<TDX11Renderer*>(Screen->Renderer())) return dx->IsReady();
  return true;
}

void TDev3DDrawer::BeginDraw(TObject* target, const TRect& rect) {
  TDevDrawer::BeginDraw(target, rect);
  if (auto* device = dynamic_cast<TDrawDevice2*>(Device)) {
    // The window may have been made again (a modal show does): follow it.
    if (device->Form && FormSurfaceServices.WindowOf) device->Handle = FormSurfaceServices.WindowOf(device->Form);
    // Without ClientRectOf the origin is rect's own corner. With it the client area's corner is
    // added: client at (8, 30) and rect at (10, 20) give (18, 50).
    TPoint origin{rect.left, rect.top};
    if (device->Form && FormSurfaceServices.ClientRectOf) {
      const TRect client = FormSurfaceServices.ClientRectOf(device->Form);
      origin = TPoint{client.left + rect.left, client.top + rect.top};
    }
    device->SetBounds(rect, origin, false);
  }
  // The whole rectangle counts as drawn for two frames: the first EndDraw reports it and takes
  // PresentCountdown from 1 to 0, the second reports it again and empties FrameDirty.
  FrameDirty = rect;
  PresentCountdown = 1;
}

TRect TDev3DDrawer::AddDirtyRect(const TRect& rect) {
  const TRect dirty = TDevDrawer::AddDirtyRect(rect);
  if (Drawing) FrameDirty = UnionRect(FrameDirty, rect);
  return dirty;
}

bool TDev3DDrawer::SetClip(const TRect& rect) {
  // ClipRect holds the cut rectangle, so a request reaching over the edge does not match and sets
  // the view again. On an 800x600 target {700, 500, 900, 700} is kept as {700, 500, 800, 600},
  // with a 100x100 view.
  if (rect == ClipRect) return !IsRectEmpty(ClipRect);
  const TRect r = Intersect(rect, TRect{0, 0, Size.cx, Size.cy});
  ClipRect = r;
  if (IsRectEmpty(r) || !Screen) {
    ClipRect = kEmptyDirtyRect;
    return false;
  }
  TScreenView view;
  Screen->GetView(view);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  view.Viewport = r;
  view.SourceRect = TFloatRect{0, 0, float(w), float(h)};
  view.ScaleSize = TFloatPoint{float(w), float(h)};
  // Draws give positions from the clip's corner: the view's origin is that corner.
  view.Origin = TFloatPoint{float(r.left), float(r.top)};
  view.ShiftX = view.ShiftY = 0;
  Screen->SetView(view);
  return true;
}

void TDev3DDrawer::StartDraw(const TRect&) {
  Drawing = Screen && Screen->BeginDraw();
  // Emptied so that SetClip cannot take its shortcut: the view is set anew for each frame even
  // when the clip equals the last one.
  ClipRect = kEmptyDirtyRect;
  if (Drawing) SetClip(TRect{0, 0, Size.cx, Size.cy});
}

void TDev3DDrawer::FillRect(const TRect& rect, TFColorA color) {
  if ((color >> 24) == 0 || !Drawing || IsRectEmpty(rect)) return;
  const TRect whole{0, 0, Size.cx, Size.cy};
  // A fill within the current clip keeps the view. One that sticks out switches to the whole
  // target, so an earlier clip does not cut it.
  if (!RectInside(rect, ClipRect) && !SetClip(whole)) return;
  // A clear replaces pixels without blending, so it serves only for full alpha over the whole
  // target.
  if ((color >> 24) == 0xFF && RectInside(whole, rect)) {
    Screen->ClearRect(color, whole);
    return;
  }
  // Coordinates count from the clip's corner: with ClipRect at (100, 50), the rect {120, 60, 180,
  // 90} becomes l 20, t 10, r 80, b 40.
  const float l = float(rect.left - ClipRect.left), t = float(rect.top - ClipRect.top);
  const float r = float(rect.right - ClipRect.left), b = float(rect.bottom - ClipRect.top);
  const T3DPoint points[4] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}};
  const TFColorA colors[4] = {color, color, color, color};
  Screen->FillColorQuad(points, colors);
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& clip, TDrawImageParams& params) {
  if (!image || !Drawing) return;
  if (clip != ClipRect && !SetClip(clip)) return;
  // When clip and ClipRect are both empty, SetClip was not called and so has not refused the draw.
  if (IsRectEmpty(ClipRect)) return;
  if (!Textures) Textures = Create<TTextureManager6>(Screen);
  TImageTex* texture = GetImageTex(GetImageTexStore(image), Textures, image);
  if (!texture) return;
  // Opacity is limited to 0 to 1 first; 0.5 then gives 127.5, which lround takes to 128.
  texture->Opacity = int32_t(std::lround(std::clamp(params.Opacity, 0.0f, 1.0f) * 255));
  // The modes are set on each draw so that none carries over from an earlier use of the texture.
  texture->PointFilter = false;
  texture->Mipmapped = true;
  texture->AntialiasEdges = false;
  texture->Tinted = false;
  const float w = float(ClipRect.right - ClipRect.left), h = float(ClipRect.bottom - ClipRect.top);
  const T3DPoint origin{params.Position.x - float(ClipRect.left), params.Position.y - float(ClipRect.top), 0};
  const T3DPoint u{params.AxisX.x, params.AxisX.y, 0}, v{params.AxisY.x, params.AxisY.y, 0};
  texture->Draw(origin, u, v, T3DPoint{w / 2, h / 2, -h}, TRect{0, 0, image->Width(), image->Height()});
}

void TDev3DDrawer::EndDraw() {
  if (Screen) Screen->EndDraw(false);
  // Calls the base method directly: with Drawing still true, the override would join the rectangle
  // to FrameDirty again.
  if (Drawing && !IsRectEmpty(FrameDirty)) TDevDrawer::AddDirtyRect(FrameDirty);
  // After a resize the first frames show the whole target.
  if (PresentCountdown < 1)
    FrameDirty = kEmptyDirtyRect;
  else
    --PresentCountdown;
  Drawing = false;
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  if (!params || !Screen || IsRectEmpty(params->Rect)) return false;
  // The form's ticks pace its frames: the UI thread never sleeps here.
  return Screen->Present(params->Rect, 0);
}

bool TDev3DDrawer::DrawExternal(const TRect& rect, const TRect& clip, TExternalDrawCallback callback) {
  if (!callback || !Drawing || !Screen || IsRectEmpty(rect)) return false;
  // shown only decides whether to draw and what to mark dirty. On a target 800 wide, a rect from
  // 700 to 900 has shown end at 800, but the callback still gets a view 200 wide.
  TRect shown = Intersect(Intersect(rect, clip), TRect{0, 0, Size.cx, Size.cy});
  if (IsRectEmpty(shown)) return false;
  // This begins a second time inside the frame's own BeginDraw, so each path below, the throwing
  // one included, has to end it once.
  if (!Screen->BeginDraw()) return false;
  SetRectView(Screen, rect);
  // The next fill or image sets its own view again.
  ClipRect = kEmptyDirtyRect;
  bool drew = false;
  try {
    drew = callback(Screen, rect);
  } catch (...) {
    Screen->EndDraw(false);
    throw;
  }
  Screen->EndDraw(false);
  if (drew) AddDirtyRect(shown);
  return drew;
}

T3DScreen* ExternalPictureScreen(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !Direct3DAvailable || !Direct3DAvailable()) return nullptr;
  if (!gExternal) gExternal = new TExternalScreen;
  TExternalScreen& e = *gExternal;
  // A screen that is no longer ready is rebuilt with a new device, the old screen going before its
  // device. A failure on the way leaves both null, so the next call tries again.
  if (!e.Screen || !e.Screen->IsReady()) {
    e.Screen = nullptr;
    e.Device = nullptr;
    T3DEngine* engine = GetEngine3D();
    if (!engine || !engine->IsAvailable()) return nullptr;
    e.Device = Ref<TRendererDevice>::Adopt(engine->CreateOffscreenDevice(width, height));
    if (!e.Device) return nullptr;
    e.Screen = MakeRef<T3DScreen>();
    e.Screen->SetDevice(e.Device.Get());
  } else if (e.Width != width || e.Height != height) {
    // The screen stays, and with it what callers loaded on it: only its target changes.
    e.Device->SetSize(width, height);
  }
  e.Width = width;
  e.Height = height;
  // The pointer is borrowed: gExternal keeps the reference, and a rebuild or
  // FinalizeExternalPictures drops it.
  return e.Screen.Get();
}

TImage* ExternalPicture(int32_t width, int32_t height, TExternalDrawCallback callback) {
  if (!callback) return nullptr;
  T3DScreen* screen = ExternalPictureScreen(width, height);
  if (!screen) return nullptr;
  if (!screen->BeginDraw()) return nullptr;
  const TRect whole{0, 0, width, height};
  // The screen is reused between pictures, so the last one is wiped to opaque black; what the
  // callback leaves uncovered stays black.
  screen->ClearRect(0xFF000000u, whole);
  SetRectView(screen, whole);
  bool drew = false;
  try {
    drew = callback(screen, whole);
  } catch (...) {
    screen->EndDraw(false);
    throw;
  }
  screen->EndDraw(false);
  if (!drew) return nullptr;
  T3DSurface* back = nullptr;
  if (!screen->Renderer() || !screen->Renderer()->GetBackBuffer(back) || !back) return nullptr;
  Ref<TSysBitmap> read = Ref<TSysBitmap>::Adopt(CreateSysBitmap(width, height, pfA8R8G8B8));
  if (!read || !back->CopyToBitmap(read.Get())) return nullptr;
  // What the callback left is shown as it is: opaque.
  TSysBitmap* opaque = CreateSysBitmap(width, height, pfR8G8B8);
  if (!opaque) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* from = read->Row32(y);
    TFColor* to = opaque->Row24(y);
    for (int32_t x = 0; x < width; ++x) {
      // The words are 0xAARRGGBB: 0xFF336699 gives b 0x99, g 0x66 and r 0x33, and the top byte is
      // dropped.
      to[x].b = uint8_t(from[x]);
      to[x].g = uint8_t(from[x] >> 8);
      to[x].r = uint8_t(from[x] >> 16);
    }
  }
  return ImageFromBitmap(opaque, true, u"");
}

// ---- Surface hook ------------------------------------------------------------------

bool Dev3DSurfaceHook(TObject* form, bool accelerated) {
  bool answer = false;
  // Only a form that asked for acceleration gets the 3D drawer, and only when a device
  // for its own window can be made: a drawer without one would never show anything.
  if (form && accelerated && Direct3DAvailable && Direct3DAvailable() && FormSurfaceServices.AttachDrawer) {
    auto* device = Create<TDrawDevice2>(form);
    if (FormSurfaceServices.ClientRectOf) {
      const TRect client = FormSurfaceServices.ClientRectOf(form);
      device->SetBounds(TRect{0, 0, client.right - client.left, client.bottom - client.top},
                        TPoint{client.left, client.top}, false);
    }
    // The drawer takes over the device, so freeing the drawer below lets go of both.
    auto* drawer = Create<TDev3DDrawer>(device);
    if (device->Handle && drawer->DeviceReady())
      answer = FormSurfaceServices.AttachDrawer(form, drawer);
    else
      TRefObject::Free(drawer);
  }
  if (gPreviousHook) answer = gPreviousHook(form, accelerated);
  return answer;
}

void InitExternalPictures() { ExternalPictureHook = ExternalPicture; }

void FinalizeExternalPictures() {
  // A hook that other code has set since then stays in place.
  if (ExternalPictureHook == ExternalPicture) ExternalPictureHook = nullptr;
  delete std::exchange(gExternal, nullptr);
}

void InitDev3DDrawer() {
  // A second install would save Dev3DSurfaceHook as its own previous hook, and it would then call
  // itself without end.
  if (gInstalled) return;
  gPreviousHook = FormSurfaceHook;
  FormSurfaceHook = Dev3DSurfaceHook;
  gInstalled = true;
}

void FinalizeDev3DDrawer() {
  if (!gInstalled) return;
  if (FormSurfaceHook == Dev3DSurfaceHook) FormSurfaceHook = gPreviousHook;
  gPreviousHook = nullptr;
  gInstalled = false;
}

}  // namespace qv
