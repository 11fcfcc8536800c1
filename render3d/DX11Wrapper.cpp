/*
 * Implements the Direct3D 11 engine and renderer: it picks monitors and adapters, creates the
 * device and swap chain, and turns engine calls into draws on a window or an offscreen texture.
 * CreateDevice sets Ready once the device works, ReleaseDeviceObjects clears it, and most renderer
 * calls refuse while it is false. Targets, stage textures, transforms and the selected shader are
 * remembered between calls, and DrawVertexList combines them. A frame runs from BeginScene through
 * Clear and the draws to EndScene, then Present. Methods call one another with the global Direct3D
 * lock held, so that lock must be re-entrant.
 */
#include "render3d/DX11Wrapper.h"

#include <algorithm>
#include <cctype>

#include "core/Screen.h"
#include "render3d/DX11EngineShaders.h"
#include "render3d/ShaderSources.h"

namespace qv {

using namespace platform;

namespace {

// The general failure HRESULT. The cast makes it a negative, non-zero code, which callers can tell
// from success, 0.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// The desktop's monitors as core's screen lists them (the virtual monitor when there is
// no display).
std::vector<TRect> ScreenMonitors() {
  std::vector<TRect> list;
  TScreen* screen = Screen();
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TRect r;
    GetMonitorBoundsRect(screen->GetMonitor(i), r);
    list.push_back(r);
  }
  return list;
}

T3DEngine* MakeDX11Engine() { return Create<TDX11Engine>(); }
bool DX11Available() { return D3D11Available(); }
void PlatformMessage(const std::string& text) { DX11Log(text); }

}  // namespace

// Replaceable source of the monitor list. When it is null, the engine's methods go back to
// ScreenMonitors, so clearing it is allowed.
TMonitorListHook MonitorListHook = ScreenMonitors;

// ---- engine ----

void TDX11Engine::Destroy() {
  SafeRelease(Factory);
  T3DEngine::Destroy();
}

TRendererDevice* TDX11Engine::CreateOffscreenDevice(int32_t width, int32_t height) {
  auto* device = Create<TWinOffscreenDevice>();
  device->SetSize(width, height);
  return device;
}

// Picks the monitor with the largest overlap. For two 1920-wide monitors side by side, a rectangle
// from x 1800 to 2120 and 100 high covers 12000 and 20000 pixels, so index 1 wins. On a tie the
// earlier monitor stays, and with no overlap the result is 0.
int32_t TDX11Engine::GetMonitorForRect(const TRect& rect) {
  std::vector<TRect> monitors = MonitorListHook ? MonitorListHook() : ScreenMonitors();
  int32_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const TRect& m = monitors[i];
    TRect cut;
    const int64_t area = IntersectRect(cut, rect, m) ? RectArea(cut) : 0;
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

// The factory is created on first use and kept until Destroy. The adapter comes back with a
// reference that the caller must release; a negative or unknown index gives null.
IDXGIAdapter* TDX11Engine::Adapter(int32_t index) {
  if (!Factory && CreateDXGIFactory(&Factory) != D3D_OK) return nullptr;
  IDXGIAdapter* adapter = nullptr;
  if (index < 0 || Factory->EnumAdapters(static_cast<uint32_t>(index), &adapter) != D3D_OK) return nullptr;
  return adapter;
}

namespace {
std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// The one name it answers is "vendor", in any letter case. An unknown name and a missing adapter
// both give 0, so 0 means no information.
int32_t TDX11Engine::GetAdapterInt(const std::string& name, int32_t adapter) {
  IDXGIAdapter* a = Adapter(adapter);
  if (!a) return 0;
  DXGI_ADAPTER_DESC d;
  a->GetDesc(&d);
  a->Release();
  return Lower(name) == "vendor" ? static_cast<int32_t>(d.VendorId) : 0;
}

void TDX11Engine::GetAdapterString(std::u16string& text, const std::string& name, int32_t adapter) {
  // Cleared first, so a missing adapter or an unknown name leaves an empty string and not the
  // caller's old text.
  text.clear();
  IDXGIAdapter* a = Adapter(adapter);
  if (!a) return;
  DXGI_ADAPTER_DESC d;
  a->GetDesc(&d);
  a->Release();
  if (Lower(name) == "vendor") text = d.Description;
}

bool TDX11Engine::GetMonitorInfo(qv::TDisplayInfo& info, int32_t monitor) {
  std::vector<TRect> monitors = MonitorListHook ? MonitorListHook() : ScreenMonitors();
  if (monitor < 0 || monitor >= static_cast<int32_t>(monitors.size())) return false;
  info.Bounds = monitors[monitor];
  // Refresh rate and depth are those of the display as a whole.
  info.RefreshRate = Screen()->GetRefreshRate();
  info.BitsPerPixel = Screen()->GetColorDepth();
  return true;
}

T3DRenderer* TDX11Engine::CreateRenderer(TDrawDevice* device, const qv::TDisplayInfo&) {
  return Create<TDX11Renderer>(device);
}

// ---- offscreen device ----

TWinOffscreenDevice::TWinOffscreenDevice() : TRendererDevice(0), Window(Create<TDumbWindow>()) {}

void TWinOffscreenDevice::Destroy() {
  TRefObject::Free(Window);
  Window = nullptr;
  TRendererDevice::Destroy();
}

void TWinOffscreenDevice::SetSize(int32_t width, int32_t height) {
  TRect rect{0, 0, width, height};
  // Two empty rectangles count as equal, so going from 0 by 0 to 0 by 5 does nothing. Otherwise
  // the window is sized first, its handle is copied, and the device's own bounds change last.
  if (rect == Bounds || (IsRectEmpty(rect) && IsRectEmpty(Bounds))) return;
  Window->SetBounds(rect);
  Handle = Window->Handle;
  SetBounds(rect, TPoint{0, 0}, false);
}

// ---- renderer life cycle ----

TDX11Renderer::TDX11Renderer(TDrawDevice* device) : T3DRenderer(device) {
  // Starting from identity lets SetTransform multiply and ProjectPoint project before every kind
  // of matrix has been set.
  for (auto& m : Matrices) m = TMatrix4::Identity();
  TRect b = device ? device->Bounds : TRect{};
  // The result code is dropped here; after a failure the renderer exists but is not ready.
  CreateDevice(device ? device->Handle : 0, RectWidth(b), RectHeight(b));
}

void TDX11Renderer::Destroy() {
  ReleaseDeviceObjects();
  {
    TDX11LockGuard lock;
    // Textures may outlive the renderer and are not freed here. Clearing their back pointer tells
    // them, and the checks in SetTargetSurface and Clear, that it is gone.
    for (TDX11Texture* t : Textures) t->Renderer = nullptr;
    Textures.clear();
  }
  T3DRenderer::Destroy();
}

bool TDX11Renderer::MakeRasterState(bool noCulling) {
  if (!DXDevice) return false;
  // A rasteriser state cannot be changed once made, so each change of culling replaces the object
  // and binds the new one.
  SafeRelease(RasterState);
  D3D11_RASTERIZER_DESC d;
  d.FillMode = D3D11_FILL_SOLID;
  d.CullMode = noCulling ? D3D11_CULL_NONE : D3D11_CULL_BACK;
  // With this at 0, clockwise triangles are front faces, so culling drops the counter-clockwise
  // ones.
  d.FrontCounterClockwise = 0;
  d.DepthClipEnable = 1;
  d.AntialiasedLineEnable = 1;
  if (DX11Failed(DXDevice->Device->CreateRasterizerState(&d, &RasterState))) return false;
  DXDevice->Context->RSSetState(RasterState);
  return true;
}

void TDX11Renderer::BindTargetView(ID3D11RenderTargetView* view) {
  // Binding one view also empties the other target slots, which ends any earlier use of several
  // targets.
  DXDevice->Context->OMSetRenderTargets(1, &view, nullptr);
}

T3DTexture* TDX11Renderer::CreateTextureOfKind(int32_t kind, const TSize& size) {
  if (!Ready) return nullptr;
  return Create<TDX11Texture>(this, size.cx, size.cy, 1, kind, false);
}

// Returns 0 on success or the failing HRESULT. An existing device is torn down first, so this also
// serves to start again after a loss. A null handle or an empty size fails before anything is
// created.
int32_t TDX11Renderer::CreateDevice(TWindowHandle handle, int32_t width, int32_t height) {
  TDX11LockGuard lock;
  if (Ready) {
    int32_t r = ReleaseDeviceObjects();
    if (r) return r;
  }
  if (!handle || width < 1 || height < 1) return kEFail;
  Offscreen = Device && Device->Is<TWinOffscreenDevice>();
  // An offscreen device draws into and reads from its own target texture; its swap
  // chain is never presented, so its buffer need not hold a frame.
  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = Offscreen ? 1u : static_cast<uint32_t>(width);
  sd.BufferDesc.Height = Offscreen ? 1u : static_cast<uint32_t>(height);
  sd.BufferDesc.RefreshRate = {0, 1};
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.SampleDesc = {1, 0};
  sd.BufferUsage = 0x20;
  sd.BufferCount = 2;
  sd.OutputWindow = handle;
  sd.Windowed = 1;
  sd.SwapEffect = 1;
  const D3D_FEATURE_LEVEL levels[1] = {D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL_10_0;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // The cast is valid because Offscreen, tested first, is true just for a TWinOffscreenDevice.
  const uint32_t flags =
      Offscreen && static_cast<TRendererDevice*>(Device)->DeferContext ? D3D11_CREATE_DEVICE_DEFERRED_GL : 0;
  int32_t result = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, levels, 1,
                                                 D3D11_SDK_VERSION, &sd, &SwapChain, &device, &reached, &context);
  if (DX11Failed(result)) return result;
  // There is no window association to make: no Alt+Enter or window changes on Linux.
  auto fail = [&](int32_t code) {
    // Undoes the steps up to the back-buffer view. SafeRelease is used for each pointer, so the
    // same cleanup fits a failure at either step.
    SafeRelease(BackBufferView);
    SafeRelease(SwapChain);
    SafeRelease(context);
    SafeRelease(device);
    return code;
  };
  ID3D11Texture2D* buffer = nullptr;
  result = SwapChain->GetBuffer(0, &buffer);
  if (DX11Failed(result)) return fail(result);
  result = device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  // The view holds its own reference to the buffer, so the local one can go whether or not the
  // view was made.
  buffer->Release();
  if (DX11Failed(result)) return fail(result);
  BackBufferSurface = Create<T3DSurfaceRT>(this);
  CurrentTarget = Ref<T3DSurface>(BackBufferSurface);
  SecondTarget = nullptr;
  context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  DXDevice = Create<TDXDevice2>(device, context, static_cast<int32_t>(reached));
  // DXDevice goes on using both objects after these releases, so it has to hold references of its
  // own.
  device->Release();
  context->Release();
  // A failure here is undone by hand, because ReleaseDeviceObjects returns at once while Ready is
  // false. The current target lets go of the back-buffer surface before that surface is freed.
  if (!MakeRasterState(true)) {
    int32_t code = kEFail;
    BackBufferSurface->Renderer = nullptr;
    CurrentTarget = nullptr;
    TRefObject::Free(BackBufferSurface);
    BackBufferSurface = nullptr;
    TRefObject::Free(DXDevice);
    DXDevice = nullptr;
    SafeRelease(BackBufferView);
    SafeRelease(SwapChain);
    return code;
  }
  MatrixBuffer = Create<TDXConstantBuffer>(DXDevice, MakeParamsList({dxpt_Matrix}, {u"ProjMatrix"}));
  // Must come before the offscreen texture is made: CreateTextureOfKind returns null until Ready
  // is set.
  Ready = true;
  State = 0;
  // The staging copy is made on the first read that needs it: reads into bitmaps of the
  // back buffer's own layout never do, and it would hold a whole frame for nothing.
  if (Offscreen) {
    OffscreenTexture = static_cast<TDX11Texture*>(CreateTextureOfKind(tkTarget, TSize{width, height}));
    CurrentTarget = Ref<T3DSurface>(OffscreenTexture->GetSurface(0));
  }
  return 0;
}

void TDX11Renderer::ResizeBackBuffer() {
  TDX11LockGuard lock;
  if (!BackBufferView || !Device || !DXDevice) return;
  int32_t width = RectWidth(Device->Bounds), height = RectHeight(Device->Bounds);
  // The swap chain cannot resize while its buffers are referenced, so the context is cleared and
  // the view released before ResizeBuffers is called.
  DXDevice->Context->ClearState();
  SafeRelease(BackBufferView);
  if (width < 1 || height < 1 ||
      DX11Failed(SwapChain->ResizeBuffers(2, Offscreen ? 1u : static_cast<uint32_t>(width),
                                          Offscreen ? 1u : static_cast<uint32_t>(height), DXGI_FORMAT_R8G8B8A8_UNORM,
                                          0)))
    return;
  ID3D11Texture2D* buffer = nullptr;
  if (DX11Failed(SwapChain->GetBuffer(0, &buffer))) return;
  int32_t result = DXDevice->Device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  buffer->Release();
  if (DX11Failed(result)) return;
  TRefObject::Free(ReadBackTexture);
  ReadBackTexture = nullptr;
  if (Offscreen) {
    // The current target may be the old offscreen surface: let it go first.
    CurrentTarget = nullptr;
    TRefObject::Free(OffscreenTexture);
    OffscreenTexture = static_cast<TDX11Texture*>(CreateTextureOfKind(tkTarget, TSize{width, height}));
    CurrentTarget = Ref<T3DSurface>(OffscreenTexture ? OffscreenTexture->GetSurface(0) : nullptr);
  }
  // ClearState dropped the target and the rasteriser state, so both are set again, with culling
  // off. The viewport is not restored here; that takes another SetViewport.
  BindTargetView(BackBufferView);
  MakeRasterState(true);
}

bool TDX11Renderer::Present(const TRect* rect, void*, void*) {
  platform::IDXGISwapChain* chain = nullptr;
  {
    TDX11LockGuard lock;
    // An offscreen renderer has nothing to show and reports success, ready or not; a window
    // renderer that is not ready reports false.
    if (!Ready) return Offscreen;
    if (Offscreen) return true;
    chain = SwapChain;
    // The extra reference keeps the chain alive while the lock is free, since another thread may
    // call ReleaseDeviceObjects in the meantime.
    chain->AddRef();
  }
  // Only the rectangle changed; the chain lets go of the lock while the window shows it.
  platform::D3D11_RECT dirty;
  platform::DXGI_PRESENT_PARAMETERS params;
  // A null or empty rectangle leaves the parameters at their defaults, with no dirty rectangle
  // passed.
  if (rect && rect->right > rect->left && rect->bottom > rect->top) {
    dirty = platform::D3D11_RECT{rect->left, rect->top, rect->right, rect->bottom};
    params.DirtyRectsCount = 1;
    params.pDirtyRects = &dirty;
  }
  const int32_t result = chain->Present1(1, 0, &params);
  chain->Release();
  // Ready may have changed while the lock was free, so it is tested again before the back buffer
  // is bound for the next frame.
  TDX11LockGuard lock;
  // A lost device is reported, not drawn into forever.
  if (result != 0 && CheckDeviceLost()) return false;
  if (Ready) BindTargetView(BackBufferView);
  return Ready;
}

int32_t TDX11Renderer::ReleaseDeviceObjects() {
  TDX11LockGuard lock;
  if (!Ready) return kEFail;
  // Cleared first, so a second call returns the failure code and touches nothing. The order below
  // matters: holders let go before what they refer to, and the device and swap chain go last.
  Ready = false;
  // The textures give up their device objects but stay registered with this renderer; Destroy is
  // what cuts that link.
  for (TDX11Texture* t : Textures) t->ReleaseDeviceObjects();
  TRefObject::Free(LastDrawParams);
  LastDrawParams = nullptr;
  LastDrawTextures.clear();
  TRefObject::Free(ClearVertexList);
  ClearVertexList = nullptr;
  TRefObject::Free(ClearShader);
  ClearShader = nullptr;
  // The current target may be a surface of the offscreen texture, so it must let go before that
  // texture is freed.
  CurrentTarget = nullptr;
  SecondTarget = nullptr;
  TRefObject::Free(OffscreenTexture);
  OffscreenTexture = nullptr;
  TRefObject::Free(ReadBackTexture);
  ReadBackTexture = nullptr;
  TRefObject::Free(SurfaceReadTexture);
  SurfaceReadTexture = nullptr;
  TRefObject::Free(MatrixBuffer);
  MatrixBuffer = nullptr;
  TRefObject::Free(ViewportConstants);
  ViewportConstants = nullptr;
  SafeRelease(RasterState);
  SafeRelease(BackBufferView);
  for (auto*& v : TargetViews) SafeRelease(v);
  TargetViews.clear();
  // Unbinds what the context still holds before the device and the swap chain go.
  if (DXDevice && DXDevice->Context) DXDevice->Context->ClearState();
  TRefObject::Free(DXDevice);
  DXDevice = nullptr;
  SafeRelease(SwapChain);
  if (BackBufferSurface) {
    // Someone else may still hold this surface, so its back pointer is cleared before the renderer
    // gives it up.
    BackBufferSurface->Renderer = nullptr;
    BackBufferSurface->Free();
    BackBufferSurface = nullptr;
  }
  SelectedShader = nullptr;
  return 0;
}

// Returns true for as long as the device reports a removal reason. State 1 marks the loss as
// reported, so the log entry and the callback happen once per loss; CreateDevice sets it back to
// 0. The callback runs with the lock held.
bool TDX11Renderer::CheckDeviceLost() {
  TDX11LockGuard lock;
  if (!DXDevice || !DXDevice->Device) return false;
  int32_t reason = DXDevice->Device->GetDeviceRemovedReason();
  if (reason == 0) return false;
  if (State != 1) {
    DX11Failed(reason);
    State = 1;
    if (OnDeviceLost) OnDeviceLost(this);
  }
  return true;
}

// ---- drawing ----

bool TDX11Renderer::BeginScene() {
  TDX11LockGuard lock;
  // After a reported loss no scene starts until CreateDevice has succeeded again.
  if (!Ready || State == 1) return false;
  // Each offscreen scene starts on the offscreen texture, whatever target the last one left.
  if (Offscreen) SetTargetSurface(OffscreenTexture ? OffscreenTexture->GetSurface(0) : nullptr, false);
  return true;
}

bool TDX11Renderer::EndScene() {
  TDX11LockGuard lock;
  if (!Ready) return false;
  if (Offscreen) {
    SetTargetSurface(nullptr, false);
    // An offscreen device never presents, so the queued commands are sent off here, and a lost
    // device is noticed here instead of in Present.
    DXDevice->Context->Flush();
    if (CheckDeviceLost()) return false;
  }
  return true;
}

bool TDX11Renderer::SetTargetSurface(T3DSurface* surface, bool) {
  TDX11LockGuard lock;
  if (!Ready) return false;
  // A single target ends the pair set by SetTargetSurfaces; otherwise Clear would go on clearing
  // the second one.
  SecondTarget = nullptr;
  TDX11Texture* texture = nullptr;
  if (surface && surface->Is<TDX11Surface>()) {
    CurrentTarget = Ref<T3DSurface>(surface);
    texture = static_cast<TDX11Surface*>(surface)->Texture;
  } else {
    // Null or a foreign surface selects the default target: the offscreen texture when there is
    // one, else the back buffer. The back-buffer surface itself has no texture, so it takes the
    // default binding below as well.
    T3DSurface* fallback = Offscreen && OffscreenTexture ? OffscreenTexture->GetSurface(0) : BackBufferSurface;
    CurrentTarget = Ref<T3DSurface>(fallback);
  }
  if (texture && texture->Renderer && texture->Renderer->IsReady()) {
    // Restore comes before the view is read, because it may have to bring back device objects
    // released earlier. The draw, clear and stage-texture code keeps the same order.
    texture->Restore();
    BindTargetView(texture->TargetView);
  } else {
    DXDevice->Context->OMSetRenderTargets(0, nullptr, nullptr);
    BindTargetView(Offscreen && OffscreenTexture ? OffscreenTexture->TargetView : BackBufferView);
  }
  return true;
}

bool TDX11Renderer::SetTargetSurfaces(T3DSurface* const* surfaces, int32_t count) {
  TDX11LockGuard lock;
  // Direct3D 11 binds at most 8 targets at once, and TargetViews has one slot for each surface
  // given.
  if (!Ready || !surfaces || count < 1 || count > 8) return false;
  if (surfaces[0] && surfaces[0]->Is<TDX11Surface>()) CurrentTarget = Ref<T3DSurface>(surfaces[0]);
  if (count > 1 && surfaces[1] && surfaces[1]->Is<TDX11Surface>()) SecondTarget = Ref<T3DSurface>(surfaces[1]);
  for (auto*& v : TargetViews) SafeRelease(v);
  TargetViews.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    // A surface that is foreign or has no texture leaves its slot null, so the later surfaces keep
    // their positions. The back-buffer surface is such a case.
    if (!surfaces[i] || !surfaces[i]->Is<TDX11Surface>()) continue;
    TDX11Texture* t = static_cast<TDX11Surface*>(surfaces[i])->Texture;
    if (!t) continue;
    t->Restore();
    TargetViews[i] = t->TargetView;
    // TargetViews owns a reference to each view, released by the next call or by
    // ReleaseDeviceObjects.
    if (TargetViews[i]) TargetViews[i]->AddRef();
  }
  DXDevice->Context->OMSetRenderTargets(static_cast<uint32_t>(count), TargetViews.data(), nullptr);
  return true;
}

bool TDX11Renderer::GetBackBuffer(T3DSurface*& surface) {
  // The pointer is handed out without an added reference, so the caller must not free it.
  // ReleaseDeviceObjects gives the surface up.
  surface = BackBufferSurface;
  return Ready;
}

bool TDX11Renderer::SetViewport(const TRect& rect, float minDepth, float maxDepth) {
  TDX11LockGuard lock;
  if (!Ready) return false;
  // ProjectPoint and the rectangle path of Clear both work from this copy, so they follow the last
  // viewport set.
  ViewportRect = rect;
  D3D11_VIEWPORT vp;
  vp.TopLeftX = Viewport[0] = static_cast<float>(rect.left);
  vp.TopLeftY = Viewport[1] = static_cast<float>(rect.top);
  vp.Width = Viewport[2] = static_cast<float>(rect.right - rect.left);
  vp.Height = Viewport[3] = static_cast<float>(rect.bottom - rect.top);
  vp.MinDepth = Viewport[4] = minDepth;
  vp.MaxDepth = Viewport[5] = maxDepth;
  DXDevice->Context->RSSetViewports(1, &vp);
  return true;
}

bool TDX11Renderer::ProjectPoint(const T3DPoint& p, TFloatPoint& pixel) {
  TDX11LockGuard lock;
  if (!Ready) return false;
  // Row vector times the combined matrix, as the vertex shader computes it.
  const TMatrix4& m = Matrices[2];
  double clip[4];
  for (int i = 0; i < 4; ++i)
    clip[i] = double(p.x) * m.m[0][i] + double(p.y) * m.m[1][i] + double(p.z) * m.m[2][i] + double(m.m[3][i]);
  // A point level with the eye or behind it has no pixel; pixel is then left unchanged.
  if (clip[3] <= 1e-9) return false;
  const double x = clip[0] / clip[3], y = clip[1] / clip[3];
  // Maps -1..1 to the viewport, with y turned over because pixels count downwards. In a viewport
  // of 800 by 600 at the origin, x = 0.5 and y = 0.5 give 1.5 / 2 * 800 = 600 and 0.5 / 2 * 600 =
  // 150.
  pixel.x = float(ViewportRect.left + (x + 1) / 2 * (ViewportRect.right - ViewportRect.left));
  pixel.y = float(ViewportRect.top + (1 - y) / 2 * (ViewportRect.bottom - ViewportRect.top));
  return true;
}

// The matrices form a chain: kind 1 is combined with the stored kind 0, and kind 2 with that
// result. Set them in the order 0, 1, 2; after changing an earlier one, set the later ones again.
// Kind 2 alone uploads to the shader, so nothing changes on screen before it.
bool TDX11Renderer::SetTransform(int32_t kind, const TMatrix4& matrix) {
  TDX11LockGuard lock;
  if (!Ready) return false;
  switch (kind) {
    case 0:
      Matrices[0] = matrix;
      return true;
    case 1:
      Multiply4x4(Matrices[1], Matrices[0], matrix);
      return true;
    case 2: {
      Multiply4x4(Matrices[2], Matrices[1], matrix);
      if (!MatrixBuffer->Map()) return false;
      MatrixBuffer->SetMatrix(0, Matrices[2], true);
      return MatrixBuffer->Unmap();
    }
    default:
      return false;
  }
}

bool TDX11Renderer::SetRasterState(bool noCulling) {
  TDX11LockGuard lock;
  if (!Ready) return false;
  return MakeRasterState(noCulling);
}

bool TDX11Renderer::SetTexture(int32_t stage, T3DTexture* texture) {
  TDX11LockGuard lock;
  if (stage < 0 || stage >= 16) return false;
  // Handled before the Ready test, so a stage can be emptied even while there is no device.
  if (!texture) {
    StageTextures[stage] = nullptr;
    return true;
  }
  if (!Ready || !texture->Is<TDX11Texture>()) return false;
  // Kept for the draws of a selected shader whose own textures stop below this stage.
  StageTextures[stage] = texture;
  auto* t = static_cast<TDX11Texture*>(texture);
  t->Restore();
  DXDevice->Context->PSSetShaderResources(static_cast<uint32_t>(stage), 1, &t->ShaderView);
  return true;
}

T3DTexture* TDX11Renderer::CreateTexture(int32_t kind, const TSize&, const TSize& textureSize, bool mipChain) {
  TDX11LockGuard lock;
  // Accepts tkImage to tkLuma16 and tkChroma, but not tkVolume, which has its own call. The
  // internal tkStaging16 lies between the two ranges and is refused.
  if (!Ready || kind < tkImage || (kind > tkLuma16 && kind != tkChroma) || kind == tkVolume) return nullptr;
  return Create<TDX11Texture>(this, textureSize.cx, textureSize.cy, 1, kind, mipChain);
}

T3DTexture* TDX11Renderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  TDX11LockGuard lock;
  if (!Ready) return nullptr;
  return Create<TDX11Texture>(this, width, height, depth, tkVolume, false);
}

T3DVertexList* TDX11Renderer::CreateVertexList(int32_t, int32_t, int32_t) {
  TDX11LockGuard lock;
  if (!Ready) return nullptr;
  return Create<TDX11VertexList>(this);
}

// Clears in one of two ways. One rectangle covering the device bounds clears the target views
// directly; anything else is drawn as solid triangles, two per rectangle.
bool TDX11Renderer::Clear(const TRect* rects, int32_t count, const TClearParams& params) {
  TDX11LockGuard lock;
  if (!DXDevice || !rects || count < 1) return false;
  uint32_t c = params.Color;
  for (T3DSurface* s : {CurrentTarget.Get(), SecondTarget.Get()})
    if (s) ++s->DrawSerial;
  const TRect& b = Device ? Device->Bounds : ViewportRect;
  // ClearRenderTargetView ignores the viewport and fills the whole view, so it is used just when a
  // single rectangle covers everything.
  if (count == 1 && rects[0].left <= b.left && rects[0].right >= b.right && rects[0].top <= b.top &&
      rects[0].bottom >= b.bottom) {
    const float color[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                            float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f};
    if (CurrentTarget && CurrentTarget->Is<T3DSurfaceRT>()) {
      ID3D11RenderTargetView* view = Offscreen && OffscreenTexture ? OffscreenTexture->TargetView : BackBufferView;
      if (view) DXDevice->Context->ClearRenderTargetView(view, color);
    } else {
      // Both targets of a pair get the same colour; a surface without a texture or a usable view
      // is passed over.
      for (T3DSurface* s : {CurrentTarget.Get(), SecondTarget.Get()}) {
        if (!s || !s->Is<TDX11Surface>()) continue;
        TDX11Texture* t = static_cast<TDX11Surface*>(s)->Texture;
        if (!t) continue;
        t->Restore();
        if (t->TargetView && t->Renderer && t->Renderer->IsReady())
          DXDevice->Context->ClearRenderTargetView(t->TargetView, color);
      }
    }
    return true;
  }
  if (!ClearShader) {
    // Written without blending: a clear replaces the pixels, alpha included.
    ClearShader = Create<TDX11Shader>(bmCopy, EngineShader(esSolid), 1);
    ClearShader->ShaderCode = TShadersCode{true, EngineShader(esClearVS), EngineShader(esSolid)};
  }
  if (!ClearVertexList) ClearVertexList = Create<TDX11VertexList>(this);
  if (!ViewportConstants)
    ViewportConstants = Create<TDXConstantBuffer>(DXDevice, MakeParamsList({dxpt_Vector4}, {u"viewportSize"}));
  float width = float(ViewportRect.right - ViewportRect.left), height = float(ViewportRect.bottom - ViewportRect.top);
  // Uploaded on each such clear, since the viewport may have changed since the last one.
  if (ViewportConstants->Map()) {
    ViewportConstants->SetVector4(0, TVector4{width, height, 0, 0});
    ViewportConstants->Unmap();
  }
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[i];
    // Corners of two triangles: left-top, left-bottom, right-bottom, then left-top, right-bottom,
    // right-top.
    const float xs[6] = {float(r.left), float(r.left), float(r.right), float(r.left), float(r.right), float(r.right)};
    const float ys[6] = {float(r.top), float(r.bottom), float(r.bottom), float(r.top), float(r.bottom), float(r.top)};
    TVertexParams v[6];
    for (int k = 0; k < 6; ++k) {
      // Moves the origin to the middle of the viewport, with y upwards. In a viewport of 100 by 50
      // at the origin, the corner (10, 5) becomes x = 10 - 50 = -40 and y = 50 - 5 - 25 = 20.
      v[k].X = xs[k] - float(ViewportRect.left) - width * 0.5f;
      v[k].Y = float(ViewportRect.bottom) - ys[k] - height * 0.5f;
      v[k].Z = 0;
      v[k].Color = c;
    }
    ClearVertexList->SetTriangles(0, 2);
    ClearVertexList->SetVertices(0, v, 0, 6);
    // Made here so that DrawVertexList finds it ready. The state built there would bind the matrix
    // buffer, while this shader needs the viewport size.
    if (!ClearShader->DrawingState)
      ClearShader->DrawingState = CreateDrawingState(DXDevice, ClearShader->ShaderCode, TDX11VertexList::GPULayout(),
                                                     {ViewportConstants}, {});
    DrawVertexList(nullptr, 0, ClearVertexList, ClearShader);
  }
  return true;
}

namespace {
// Decides whether DrawVertexList may reuse its last parameter object. A field that affects
// sampling must be compared here too, or a change to it would not reach the next draw.
bool SameTextureParams(const std::vector<TShaderTextureParam>& a, const std::vector<TShaderTextureParam>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].View != b[i].View || a[i].Filtered != b[i].Filtered || a[i].AddressU != b[i].AddressU ||
        a[i].AddressV != b[i].AddressV || a[i].MipLODBias != b[i].MipLODBias || a[i].Anisotropic != b[i].Anisotropic)
      return false;
  return true;
}
}  // namespace

bool TDX11Renderer::DrawVertexList(T3DTexture* const* textures, int32_t count, T3DVertexList* list,
                                   TDrawOperator* shader) {
  TDX11LockGuard lock;
  if (!Ready || !list || !list->Is<TDX11VertexList>()) return false;
  // A selected shader replaces the one passed in, except for the clear shader, which would
  // otherwise draw with the wrong constants.
  TDrawOperator* chosen = SelectedShader && shader != ClearShader ? SelectedShader : shader;
  if (!chosen || !chosen->Is<TDX11Shader>()) return false;
  auto* sh = static_cast<TDX11Shader*>(chosen);
  auto* vl = static_cast<TDX11VertexList*>(list);
  std::vector<TShaderTextureParam>& params = TextureParamScratch;
  params.clear();
  int32_t stages = textures ? count : 0;
  // A selected shader also gets the textures set by SetTexture. With count 1 and a texture at
  // stage 3, the search from 15 down makes stages 4: stage 0 comes from the argument, 1 to 3 from
  // StageTextures.
  if (SelectedShader && chosen == SelectedShader)
    for (int32_t s = 15; s >= stages; --s)
      if (StageTextures[s]) {
        stages = s + 1;
        break;
      }
  for (int32_t i = 0; i < stages; ++i) {
    TShaderTextureParam p;
    // Within count the caller's entry wins even when null; the stage then gets default parameters
    // and not the remembered texture.
    T3DTexture* given = textures && i < count ? textures[i] : StageTextures[i];
    if (given && given->Is<TDX11Texture>()) {
      auto* t = static_cast<TDX11Texture*>(given);
      t->Restore();
      p.View = t->ShaderView;
      p.MipLODBias = t->MipLODBias;
      p.Filtered = t->Filtered;
      p.AddressU = t->AddressU;
      p.AddressV = t->AddressV;
      p.Anisotropic = t->Anisotropic;
    }
    params.push_back(p);
  }
  // The parameter object is rebuilt when the blend mode or a texture setting differs from the last
  // draw, so runs of similar draws share one.
  if (!LastDrawParams || LastDrawBlend != sh->BlendMode || !SameTextureParams(LastDrawTextures, params)) {
    TRefObject::Free(LastDrawParams);
    LastDrawParams = Create<TDXPixelShaderParams>(DXDevice, sh->BlendMode, params);
    LastDrawBlend = sh->BlendMode;
    LastDrawTextures = params;
  }
  TDXPixelShaderParams* psParams = LastDrawParams;
  // Built at the shader's first draw and then kept. Constants that exist by then are bound with
  // it, so a shader with parameters needs its full set from SetShaderParams before it is first
  // drawn.
  if (!sh->DrawingState) {
    std::vector<TDXConstantBuffer*> pixelBuffers;
    if (sh->PixelConstants) pixelBuffers.push_back(sh->PixelConstants);
    sh->VertexLayout = vl->VertexBuffer ? vl->VertexBuffer->Layout : TDX11VertexList::GPULayout();
    sh->MatrixLayout = MatrixBuffer->Layout;
    sh->DrawingState = CreateDrawingState(DXDevice, sh->ShaderCode, sh->VertexLayout, {MatrixBuffer}, pixelBuffers);
    if (!sh->DrawingState) return false;
  }
  // The list's indices are the identity: its vertices are drawn in order, without the
  // index buffer (the rasteriser's cheaper path).
  if (vl->VertexBuffer && vl->IndexBuffer && sh->DrawingState->Apply(psParams) && vl->VertexBuffer->Apply()) {
    DXDevice->Context->IASetPrimitiveTopology(platform::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    for (T3DSurface* s : {CurrentTarget.Get(), SecondTarget.Get()})
      if (s) ++s->DrawSerial;
    DXDevice->Context->Draw(static_cast<uint32_t>(vl->IndexCount), static_cast<uint32_t>(vl->FirstIndex));
  }
  return true;
}

// ---- shaders ----

TDrawOperator* TDX11Renderer::CreateShader(const std::string& code, uint8_t blendMode, int32_t paramCount) {
  TDX11LockGuard lock;
  if (!Ready) return nullptr;
  auto* sh = Create<TDX11Shader>(blendMode, code, paramCount);
  // The text is either shader code, paired with the built-in matrix vertex shader, or a file name
  // in the shader source folder, compiled together with color.glsl.
  if (IsShaderCode(code)) {
    sh->ShaderCode = TShadersCode{true, EngineShader(esMatrixVS), code};
  } else {
    std::string folder = ShaderSourceFolder();
    CompileShaderSources(sh->ShaderCode, folder + "color.glsl", folder + code, "VS", "PS");
  }
  sh->Created = 1;
  return sh;
}

bool TDX11Renderer::SetShader(TDrawOperator* shader) {
  TDX11LockGuard lock;
  // Null or a foreign shader clears the selection, and draws go back to the shader passed to them.
  SelectedShader = shader && shader->Is<TDX11Shader>() ? static_cast<TDX11Shader*>(shader) : nullptr;
  return true;
}

// Stores one parameter of the selected shader; setting the last index uploads them all. With three
// parameters, calls for 0 and 1 just store and the call for 2 uploads, so a later change to 0
// needs index 2 set again. The result tells whether the renderer is ready, not whether a value was
// taken.
bool TDX11Renderer::SetShaderParams(int32_t index, const std::vector<float>& values) {
  TDX11LockGuard lock;
  TDX11Shader* sh = SelectedShader;
  if (!Ready || !sh || index < 0 || index >= sh->ParamCount) return Ready;
  sh->HasConstants = true;
  auto& list = sh->Constants;
  // New entries can be added just at the end, so the first pass must go upwards from 0; an index
  // beyond the end is ignored.
  if (index < static_cast<int32_t>(list.size())) {
    list[index]->Values = values;
  } else if (index == static_cast<int32_t>(list.size())) {
    auto* item = Create<TConstBufferItem>();
    item->Values = values;
    list.push_back(item);
  }
  if (index != sh->ParamCount - 1) return Ready;
  // The layout is fixed by the first upload: make it only from a complete list, or
  // the constants would never reach the shader.
  if (!sh->PixelConstants) {
    if (static_cast<int32_t>(list.size()) < sh->ParamCount) return Ready;
    std::vector<TDXParamType> types;
    for (TConstBufferItem* item : list) {
      size_t n = item->Values.size();
      // The number of values picks the type, with anything other than 2, 3 or 4 taken as a single
      // float. Later uploads write into this layout, so each parameter should keep its first
      // length.
      types.push_back(n == 2 ? dxpt_Vector2 : n == 3 ? dxpt_Vector3 : n == 4 ? dxpt_Vector4 : dxpt_Float);
    }
    sh->PixelConstants = Create<TDXConstantBuffer>(DXDevice, MakeParamsList(types));
  }
  if (!sh->PixelConstants->Map()) return Ready;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::vector<float>& v = list[i]->Values;
    int32_t f = static_cast<int32_t>(i);
    switch (v.size()) {
      case 1: sh->PixelConstants->SetFloat(f, v[0]); break;
      case 2: sh->PixelConstants->SetVector2(f, v[0], v[1]); break;
      case 3: sh->PixelConstants->SetVector3(f, v[0], v[1], v[2]); break;
      case 4: sh->PixelConstants->SetVector4(f, TVector4{v[0], v[1], v[2], v[3]}); break;
      default: break;
    }
  }
  sh->PixelConstants->Unmap();
  return Ready;
}

// ---- module ----

void InitDX11Wrapper() {
  // A repeated call keeps the existing pool, so items already handed out still have their owner.
  if (!SurfMemoryPool) SurfMemoryPool = Create<TSurfMemoryPool>();
  EngineFactory = MakeDX11Engine;
  // Only when a GL context can really be made; otherwise forms draw in software.
  Direct3DAvailable = DX11Available;
  D3D11MessageHook = PlatformMessage;
}

void FinalizeDX11Wrapper() {
  TRefObject::Free(SurfMemoryPool);
  // Set to null so that a later InitDX11Wrapper makes a new pool.
  SurfMemoryPool = nullptr;
}

}  // namespace qv
