// Swap chains of the message-queue layer's windows: the back buffer is read from the
// device's context (a surfaceless one, which no window can show) and shown in the
// window as its other pictures are.
#include <algorithm>
#include <vector>

#include "platform/D3D11.h"
#include "platform/NativeWindows.h"
#include "platform/NativeWindowsInternal.h"

namespace qv::platform::native {

namespace {

D3DResult PresentToWindow(uintptr_t window, ID3D11Device* device, ID3D11Texture2D* backBuffer) {
  if (!IsWindow(window) || !device || !backBuffer) return D3D_OK;
  RECT client{};
  GetClientRect(window, client);
  D3D11_TEXTURE2D_DESC desc;
  backBuffer->GetDesc(&desc);
  const int32_t w = std::min<int32_t>(int32_t(desc.Width), client.right);
  const int32_t h = std::min<int32_t>(int32_t(desc.Height), client.bottom);
  if (w <= 0 || h <= 0) return D3D_OK;
  if (desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM && desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM)
    return DXGI_ERROR_INVALID_CALL;
  std::vector<uint32_t> pixels(size_t(w) * h);
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  if (!context) return DXGI_ERROR_INVALID_CALL;
  D3D11_BOX box;
  box.right = uint32_t(w);
  box.bottom = uint32_t(h);
  box.back = 1;
  const bool read = context->ReadTexture2D(backBuffer, box, pixels.data(), uint32_t(w) * 4);
  context->Release();
  if (!read) return DXGI_ERROR_INVALID_CALL;
  if (desc.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    for (uint32_t& p : pixels)  // bytes R, G, B, A in memory
      p = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  return PresentPixels(window, pixels.data(), w, RECT{0, 0, w, h}) ? D3D_OK : DXGI_ERROR_INVALID_CALL;
}

}  // namespace

void InstallSwapChainPresenter(bool install) {
  if (install && !SwapChainPresenter)
    SwapChainPresenter = &PresentToWindow;
  else if (!install && SwapChainPresenter == &PresentToWindow)
    SwapChainPresenter = nullptr;
}

}  // namespace qv::platform::native
