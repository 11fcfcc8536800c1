// Swap chains of the message-queue layer's windows. A window that can have a GL
// surface (an SDL window made for OpenGL on the X display the devices use) gets a
// context of its own sharing the device's objects: a present copies the back buffer
// into the window's surface on the GPU and swaps. Any other window gets the dirty
// rectangle read back into a buffer the window keeps, shown as its other pictures are.
// Either way the swap or the copy to the window system runs once the global lock is
// let go.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/D3D11.h"
#include "platform/GLContext.h"
#include "platform/NativeWindows.h"
#include "platform/NativeWindowsInternal.h"

namespace qv::platform::native {

namespace {

// What one window's presents keep.
struct TWindowPresent {
  IDXGISwapChain* Chain = nullptr;  // the chain presented last (not counted; forgotten when it goes)
  TGLContext* GL = nullptr;         // the window's own context; nil on the read-back path
  bool GLTried = false;
  uint32_t Framebuffer = 0;  // of GL: reads the back buffer
  bool Swap = false;         // GL drew a picture that Show swaps in
  // The read-back path: the rectangle's pixels (0xXXRRGGBB, Width apart), kept.
  std::vector<uint32_t> Pixels;
  RECT Rect{};
  bool Pending = false;
};

std::mutex& PresentLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<HWND, TWindowPresent>& Presents() {
  static auto* m = new std::map<HWND, TWindowPresent>;
  return *m;
}

std::atomic<uint64_t> gCounters[5];

size_t CounterIndex(uint64_t TWindowPresentCounters::*field) {
  if (field == &TWindowPresentCounters::GLSwaps) return 0;
  if (field == &TWindowPresentCounters::ReadBacks) return 1;
  if (field == &TWindowPresentCounters::ReadBackBytes) return 2;
  if (field == &TWindowPresentCounters::Uploads) return 3;
  return 4;
}

// The X11 window of an SDL window made for OpenGL; 0 for others.
uintptr_t GLWindowOf(HWND window) {
  auto* sdl = static_cast<SDL_Window*>(NativeWindowOf(window));
  if (!sdl || !(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL)) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<uintptr_t>(info.info.x11.window);
}

void ReleaseGL(TWindowPresent& p) {
  if (!p.GL) return;
  {
    TGLContextScope scope(p.GL);
    if (scope.Ok() && p.Framebuffer) p.GL->GL().DeleteFramebuffers(1, &p.Framebuffer);
  }
  delete p.GL;
  p.GL = nullptr;
  p.Framebuffer = 0;
  p.Swap = false;
}

// Draws the back buffer into the window's surface (under the lock, the device's
// context current). False when the window's context cannot do it.
bool DrawIntoWindow(TWindowPresent& p, ID3D11Texture2D* backBuffer) {
  D3D11_TEXTURE2D_DESC desc;
  backBuffer->GetDesc(&desc);
  const TGLFunctions& gl = p.GL->GL();
  // What the device drew reaches the GPU before the window's context reads it.
  GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.Flush();
  TGLContextScope scope(p.GL);
  if (!scope.Ok()) {
    if (fence) gl.DeleteSync(fence);
    return false;
  }
  if (fence) {
    gl.WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    gl.DeleteSync(fence);
  }
  int32_t sw = 0, sh = 0;
  ContextSurfaceSize(p.GL, sw, sh);
  if (!p.Framebuffer) gl.GenFramebuffers(1, &p.Framebuffer);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, p.Framebuffer);
  gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer->GLName(), 0);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  if (gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const int32_t w = std::min<int32_t>(int32_t(desc.Width), sw), h = std::min<int32_t>(int32_t(desc.Height), sh);
  if (w < sw || h < sh) {
    const float black[4] = {0, 0, 0, 1};
    gl.ClearBufferfv(GL_COLOR, 0, black);
  }
  // Memory row 0 is the picture's top; the window's row 0 is its bottom.
  if (w > 0 && h > 0) gl.BlitFramebuffer(0, 0, w, h, 0, sh, w, sh - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const bool ok = gl.GetError() == GL_NO_ERROR;
  p.Swap = ok;
  return ok;
}

// Reads the dirty rectangle (cut to the client area) into the window's buffer.
D3DResult ReadBack(TWindowPresent& p, uintptr_t window, ID3D11Device* device, ID3D11Texture2D* backBuffer,
                   const D3D11_RECT& dirty) {
  D3D11_TEXTURE2D_DESC desc;
  backBuffer->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM && desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM)
    return DXGI_ERROR_INVALID_CALL;
  RECT client{};
  GetClientRect(window, client);
  const int32_t l = std::max(dirty.left, 0), t = std::max(dirty.top, 0);
  const int32_t r = std::min({dirty.right, int32_t(desc.Width), client.right});
  const int32_t b = std::min({dirty.bottom, int32_t(desc.Height), client.bottom});
  if (r <= l || b <= t) return D3D_OK;
  const int32_t w = r - l, h = b - t;
  const size_t n = size_t(w) * h;
  if (p.Pixels.size() < n) p.Pixels.resize(n);
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  if (!context) return DXGI_ERROR_INVALID_CALL;
  D3D11_BOX box;
  box.left = uint32_t(l);
  box.top = uint32_t(t);
  box.right = uint32_t(r);
  box.bottom = uint32_t(b);
  box.back = 1;
  const bool read = context->ReadTexture2D(backBuffer, box, p.Pixels.data(), uint32_t(w) * 4);
  context->Release();
  if (!read) return DXGI_ERROR_INVALID_CALL;
  if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    for (size_t i = 0; i < n; ++i) {  // bytes R, G, B, A in memory
      const uint32_t v = p.Pixels[i];
      p.Pixels[i] = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
    }
  p.Rect = RECT{l, t, r, b};
  p.Pending = true;
  CountPresent(&TWindowPresentCounters::ReadBacks, 1);
  CountPresent(&TWindowPresentCounters::ReadBackBytes, uint64_t(n) * 4);
  return D3D_OK;
}

D3DResult TakeForWindow(IDXGISwapChain* chain, uintptr_t window, ID3D11Device* device, ID3D11Texture2D* backBuffer,
                        const D3D11_RECT& dirty) {
  if (!IsWindow(window) || !device || !backBuffer) return D3D_OK;
  std::lock_guard<std::mutex> g(PresentLock());
  TWindowPresent& p = Presents()[window];
  p.Chain = chain;
  if (!p.GLTried) {
    p.GLTried = true;
    if (const uintptr_t x = GLWindowOf(window)) p.GL = TGLContext::CreateForWindow(x, device->SharedGLContext());
  }
  if (p.GL && backBuffer->GLName()) {
    if (DrawIntoWindow(p, backBuffer)) return D3D_OK;
    // A window context that cannot draw is given up for the read-back path.
    ReleaseGL(p);
  }
  return ReadBack(p, window, device, backBuffer, dirty);
}

D3DResult ShowInWindow(uintptr_t window) {
  std::lock_guard<std::mutex> g(PresentLock());
  auto it = Presents().find(window);
  if (it == Presents().end()) return D3D_OK;
  TWindowPresent& p = it->second;
  if (p.Swap) {
    p.Swap = false;
    TGLContextScope scope(p.GL);
    if (!scope.Ok() || !SwapContextBuffers(p.GL)) return DXGI_ERROR_INVALID_CALL;
    CountPresent(&TWindowPresentCounters::GLSwaps, 1);
    return D3D_OK;
  }
  if (!p.Pending) return D3D_OK;
  p.Pending = false;
  return PresentPixels(window, p.Pixels.data(), p.Rect.right - p.Rect.left, p.Rect) ? D3D_OK
                                                                                    : DXGI_ERROR_INVALID_CALL;
}

void ForgetChain(IDXGISwapChain* chain) {
  std::lock_guard<std::mutex> g(PresentLock());
  for (auto& [window, p] : Presents())
    if (p.Chain == chain) p.Chain = nullptr;
}

}  // namespace

void CountPresent(uint64_t TWindowPresentCounters::*field, uint64_t amount) {
  gCounters[CounterIndex(field)] += amount;
}

void InstallSwapChainPresenter(bool install) {
  if (install && !SwapChainPresenter.Take) {
    SwapChainPresenter.Take = &TakeForWindow;
    SwapChainPresenter.Show = &ShowInWindow;
    SwapChainPresenter.Forget = &ForgetChain;
  } else if (!install && SwapChainPresenter.Take == &TakeForWindow) {
    SwapChainPresenter = TSwapChainPresenter{};
    std::map<HWND, TWindowPresent> gone;
    {
      std::lock_guard<std::mutex> g(PresentLock());
      gone.swap(Presents());
    }
    for (auto& [window, p] : gone) ReleaseGL(p);
  }
}

void DropWindowPresenter(HWND window) {
  TWindowPresent gone;
  {
    std::lock_guard<std::mutex> g(PresentLock());
    auto it = Presents().find(window);
    if (it == Presents().end()) return;
    gone = std::move(it->second);
    Presents().erase(it);
  }
  ReleaseGL(gone);
}

bool ReadPresentedBuffer(HWND window, uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  TD3DLockGuard lock;
  std::lock_guard<std::mutex> g(PresentLock());
  auto it = Presents().find(window);
  if (it == Presents().end() || !it->second.GL || !it->second.Chain) return false;
  IDXGISwapChain* chain = it->second.Chain;
  DXGI_SWAP_CHAIN_DESC desc;
  chain->GetDesc(&desc);
  const int32_t w = std::min<int32_t>(width, int32_t(desc.BufferDesc.Width));
  const int32_t h = std::min<int32_t>(height, int32_t(desc.BufferDesc.Height));
  std::fill(pixels, pixels + size_t(width) * height, 0xFF000000u);
  if (w <= 0 || h <= 0) return true;
  D3D11_BOX box;
  box.right = uint32_t(w);
  box.bottom = uint32_t(h);
  box.back = 1;
  // Rows width apart: the read lands in place.
  if (!chain->ReadBuffer(box, pixels, uint32_t(width) * 4)) return false;
  const bool rgba = desc.BufferDesc.Format == DXGI_FORMAT_R8G8B8A8_UNORM;
  for (int32_t y = 0; y < h; ++y)
    for (uint32_t* p = pixels + size_t(y) * width, *end = p + w; p < end; ++p) {
      const uint32_t v = *p;
      *p = 0xFF000000u | (rgba ? ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF) : v);
    }
  return true;
}

}  // namespace qv::platform::native

namespace qv::platform {

TWindowPresentCounters WindowPresentCounters() {
  TWindowPresentCounters c;
  c.GLSwaps = native::gCounters[0];
  c.ReadBacks = native::gCounters[1];
  c.ReadBackBytes = native::gCounters[2];
  c.Uploads = native::gCounters[3];
  c.UploadBytes = native::gCounters[4];
  return c;
}

}  // namespace qv::platform
