// Direct3D 11 stand-in: the swap chain, the DXGI factory and adapter, and making a
// device with a swap chain.
#include <cctype>
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

// The hooks that bring a finished buffer to a window. Each is tested before it is called, so
// without a presenter Present1 still succeeds and shows nothing.
TSwapChainPresenter SwapChainPresenter;

// ---- swap chain, factory, creation ----

IDXGISwapChain::~IDXGISwapChain() {
  TD3DLockGuard lock;
  // The presenter lets go of this chain first, while the buffer and device still exist. The device
  // goes last because the buffer was made by it.
  if (SwapChainPresenter.Forget) SwapChainPresenter.Forget(this);
  SafeRelease(FBuffer);
  SafeRelease(FDevice);
}

// Creates the back buffer from the size and format in FDesc, so these must be set first. It
// overwrites FBuffer without releasing it: ResizeBuffers drops the old buffer beforehand, and a
// new chain has none.
D3DResult IDXGISwapChain::MakeBuffer() {
  D3D11_TEXTURE2D_DESC d;
  d.Width = FDesc.BufferDesc.Width;
  d.Height = FDesc.BufferDesc.Height;
  d.Format = FDesc.BufferDesc.Format;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  return FDevice->CreateTexture2D(&d, nullptr, &FBuffer);
}

D3DResult IDXGISwapChain::GetBuffer(uint32_t index, ID3D11Texture2D** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = nullptr;
  // There is one buffer, number 0. It can be missing after a failed resize.
  if (index != 0 || !FBuffer) return DXGI_ERROR_INVALID_CALL;
  // The caller owns this reference and must release it before ResizeBuffers can succeed.
  FBuffer->AddRef();
  *out = FBuffer;
  return D3D_OK;
}

D3DResult IDXGISwapChain::ResizeBuffers(uint32_t, uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t) {
  TD3DLockGuard lock;
  if (FDevice->FRemoved) return FDevice->FRemoved;
  if (width < 1 || height < 1) return D3DERR_INVALIDARG;
  // As in DXGI, every outside reference to the old buffer must be gone.
  if (FBuffer) {
    // Release returns the count that is left, so this pair reads it without changing it. With only
    // the chain's reference it goes 1, 2, 1 and the buffer is free to go; with one outside holder
    // it goes 2, 3, 2 and the resize is refused.
    FBuffer->AddRef();
    bool shared = FBuffer->Release() > 1;
    if (shared) return DXGI_ERROR_INVALID_CALL;
  }
  // The old buffer goes before the new one is made, so both never exist together. If MakeBuffer
  // fails, the chain is left without a buffer, which GetBuffer, Present1 and ReadBuffer check for.
  SafeRelease(FBuffer);
  FDesc.BufferDesc.Width = width;
  FDesc.BufferDesc.Height = height;
  // DXGI_FORMAT_UNKNOWN keeps the present format.
  if (format != DXGI_FORMAT_UNKNOWN) FDesc.BufferDesc.Format = format;
  return MakeBuffer();
}

D3DResult IDXGISwapChain::Present(uint32_t syncInterval, uint32_t flags) {
  return Present1(syncInterval, flags, nullptr);
}

// Works in two steps: Take receives the buffer under the lock, then Show puts it on the window
// without it. The sync interval and flags have no effect here.
D3DResult IDXGISwapChain::Present1(uint32_t, uint32_t, const DXGI_PRESENT_PARAMETERS* params) {
  D3DResult result = D3D_OK;
  {
    TD3DLockGuard lock;
    D3DResult removed = FDevice->GetDeviceRemovedReason();
    if (removed) return removed;
    if (!SwapChainPresenter.Take || !FBuffer) return D3D_OK;
    const D3D11_RECT whole{0, 0, int32_t(FDesc.BufferDesc.Width), int32_t(FDesc.BufferDesc.Height)};
    D3D11_RECT dirty = whole;
    if (params && params->DirtyRectsCount > 0 && params->pDirtyRects) {
      dirty = params->pDirtyRects[0];
      // All dirty rectangles are merged into the one box around them: (10, 10, 50, 50) and (40, 0,
      // 90, 20) become (10, 0, 90, 50). The box may cover pixels that none of them named.
      for (uint32_t i = 1; i < params->DirtyRectsCount; ++i) {
        const D3D11_RECT& r = params->pDirtyRects[i];
        dirty = {std::min(dirty.left, r.left), std::min(dirty.top, r.top), std::max(dirty.right, r.right),
                 std::max(dirty.bottom, r.bottom)};
      }
      // The box is cut to the buffer, so the presenter never gets coordinates outside it.
      dirty = {std::max(dirty.left, 0), std::max(dirty.top, 0), std::min(dirty.right, whole.right),
               std::min(dirty.bottom, whole.bottom)};
      // Nothing visible changed, so the call succeeds without Take or Show.
      if (dirty.right <= dirty.left || dirty.bottom <= dirty.top) return D3D_OK;
    }
    TDeviceScope scope(FDevice, TDeviceScope::kWork);
    result = SwapChainPresenter.Take(this, FDesc.OutputWindow, FDevice, FBuffer, dirty);
    // The presenter may have used the device's GL context: the next draw sets every state.
    if (FDevice->FState) FDevice->FState->InvalidateCaches();
  }
  // Showing copies pixels to the window system: nobody waits for the lock meanwhile.
  if (result == D3D_OK && SwapChainPresenter.Show) result = SwapChainPresenter.Show(FDesc.OutputWindow);
  return result;
}

// Reads pixels back through the immediate context. Returns false if there is no buffer or context,
// the device is removed, or the read itself fails.
bool IDXGISwapChain::ReadBuffer(const D3D11_BOX& box, void* dest, uint32_t rowPitch) {
  TD3DLockGuard lock;
  if (!FBuffer || !FDevice || FDevice->FRemoved) return false;
  ID3D11DeviceContext* context = nullptr;
  FDevice->GetImmediateContext(&context);
  if (!context) return false;
  const bool ok = context->ReadTexture2D(FBuffer, box, dest, rowPitch);
  // GetImmediateContext handed out a reference, which is given back whether or not the read
  // worked.
  context->Release();
  return ok;
}

D3DResult IDXGIFactory::EnumAdapters(uint32_t index, IDXGIAdapter** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = nullptr;
  // One adapter is reported, so a caller counting upwards stops at index 1.
  if (index != 0) return DXGI_ERROR_NOT_FOUND;
  // The adapter is described by GL's own strings, which need a context; this one lives only for
  // this call.
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) return DXGI_ERROR_NOT_FOUND;
  auto* a = new IDXGIAdapter;
  std::string vendor = ctx->Vendor(), renderer = ctx->Renderer();
  std::string lower = vendor + " " + renderer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The order matters: Mesa's hardware drivers can name both Mesa and the vendor, so "mesa" is
  // tried last. The space in "ati " keeps the word "corporation" from matching.
  if (lower.find("nvidia") != std::string::npos) a->FDesc.VendorId = 0x10DE;
  else if (lower.find("amd") != std::string::npos || lower.find("ati ") != std::string::npos ||
           lower.find("radeon") != std::string::npos)
    a->FDesc.VendorId = 0x1002;
  else if (lower.find("intel") != std::string::npos) a->FDesc.VendorId = 0x8086;
  else if (lower.find("mesa") != std::string::npos) a->FDesc.VendorId = 0x10005;  // Mesa's software rasterisers
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9 and not 0xFFE9.
  for (char c : renderer) a->FDesc.Description.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  delete ctx;
  *out = a;
  return D3D_OK;
}

D3DResult CreateDXGIFactory(IDXGIFactory** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = new IDXGIFactory;
  return D3D_OK;
}


D3DResult D3D11CreateDeviceAndSwapChain(void* adapter, D3D_DRIVER_TYPE driverType, void* software, uint32_t flags,
                                        const D3D_FEATURE_LEVEL* levels, uint32_t levelCount, uint32_t sdkVersion,
                                        const DXGI_SWAP_CHAIN_DESC* swapDesc, IDXGISwapChain** swapChain,
                                        ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                        ID3D11DeviceContext** context) {
  // Outputs are cleared before anything can fail. The device and context pointers are optional,
  // the swap chain pointer is not.
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (!swapDesc || !swapChain || !swapDesc->OutputWindow || swapDesc->BufferDesc.Width < 1 ||
      swapDesc->BufferDesc.Height < 1 || !DXGIFormatBytes(swapDesc->BufferDesc.Format))
    return DXGI_ERROR_INVALID_CALL;
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  D3DResult hr = D3D11CreateDevice(adapter, driverType, software, flags, levels, levelCount, sdkVersion, &dev, level,
                                   &ctx);
  if (hr) return hr;
  auto* sc = new IDXGISwapChain;
  sc->FDesc = *swapDesc;
  sc->FDevice = dev;
  // The chain holds its own device reference, which its destructor releases, apart from the one
  // returned to the caller.
  dev->AddRef();
  hr = sc->MakeBuffer();
  if (hr) {
    // Releasing the chain gives back its device reference; the two references from
    // D3D11CreateDevice are still held here and go separately.
    sc->Release();
    ctx->Release();
    dev->Release();
    return hr;
  }
  *swapChain = sc;
  // The creation references pass to the caller if asked for and are dropped otherwise. The device
  // then lives on through the chain's reference.
  if (device) *device = dev;
  else dev->Release();
  if (context) *context = ctx;
  else ctx->Release();
  return D3D_OK;
}


}  // namespace qv::platform
