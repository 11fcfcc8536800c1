// The Direct3D 11 back end of the 3D engine: the engine (adapters, monitors, offscreen
// devices), the offscreen draw device and the renderer (life cycle and drawing). Its
// vertex lists are in DX11VertexList.h, its shader objects in DX11Shader.h.
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/DX11Buffers.h"
#include "render3d/DX11Shader.h"
#include "render3d/DX11ShaderWrappers.h"
#include "render3d/DX11Textures.h"
#include "render3d/DX11VertexList.h"
#include "render3d/Dev3DCore.h"
#include "render3d/DumbWindow.h"

namespace qv {

class TDX11Engine : public T3DEngine {
  QV_CLASS(TDX11Engine, T3DEngine)
 public:
  void Destroy() override;
  TRendererDevice* CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t GetMonitorForRect(const TRect& rect) override;
  int32_t GetAdapterInt(const std::string& name, int32_t adapter) override;
  void GetAdapterString(std::u16string& text, const std::string& name, int32_t adapter) override;
  bool GetMonitorInfo(TDisplayInfo& info, int32_t monitor) override;
  T3DRenderer* CreateRenderer(TDrawDevice* device, const TDisplayInfo& info) override;
  int32_t GetCapabilityLevel(int32_t) override { return 2; }
  bool SupportsYUVPlanes(int32_t) override { return true; }

  platform::IDXGIFactory* Factory = nullptr;

 private:
  platform::IDXGIAdapter* Adapter(int32_t index);
};

// Monitor rectangles on the desktop, in order. By default those of core's screen,
// which has one virtual 1920 × 1080 monitor when there is no display; tests replace it.
using TMonitorListHook = std::vector<TRect> (*)();
extern TMonitorListHook MonitorListHook;

class TWinOffscreenDevice : public TRendererDevice {
  QV_CLASS(TWinOffscreenDevice, TRendererDevice)
 public:
  TWinOffscreenDevice();
  void Destroy() override;
  void SetSize(int32_t width, int32_t height) override;
  TDumbWindow* Window = nullptr;  // owned
};

class TDX11Renderer : public T3DRenderer {
  QV_CLASS(TDX11Renderer, T3DRenderer)
 public:
  explicit TDX11Renderer(TDrawDevice* device);
  void Destroy() override;
  bool IsReady() const { return Ready; }

  void ResizeBackBuffer() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* rect, void* reserved1, void* reserved2) override;
  bool Clear(const TRect* rects, int32_t count, const TClearParams& params) override;
  bool ReservedQuery() override { return false; }
  bool SetTargetSurface(T3DSurface* surface, bool flag) override;
  bool SetTargetSurfaces(T3DSurface* const* surfaces, int32_t count) override;
  T3DSurface* GetTargetSurface() override { return CurrentTarget.Get(); }
  bool ProjectPoint(const T3DPoint& point, TFloatPoint& pixel) override;
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override;
  bool DrawVertexList(T3DTexture* const* textures, int32_t count, T3DVertexList* list, TDrawOperator* shader) override;
  bool SetTexture(int32_t stage, T3DTexture* texture) override;
  T3DTexture* CreateTexture(int32_t kind, const TSize& imageSize, const TSize& textureSize, bool mipChain) override;
  T3DTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  T3DVertexList* CreateVertexList(int32_t a, int32_t b, int32_t c) override;
  bool ReservedArrays(const void*, const void*) override { return false; }
  bool SetTransform(int32_t kind, const TMatrix4& matrix) override;
  bool SetRasterState(bool noCulling) override;
  TFloatPair GetPixelOffset() override { return TFloatPair{0, 0}; }
  TDrawOperator* CreateShader(const std::string& code, uint8_t blendMode, int32_t paramCount) override;
  bool SetShader(TDrawOperator* shader) override;
  bool SetShaderParams(int32_t index, const std::vector<float>& values) override;

  // Result codes: 0 on success.
  int32_t CreateDevice(TWindowHandle handle, int32_t width, int32_t height);
  int32_t ReleaseDeviceObjects();
  // A texture of any kind, the internal read-back kinds included.
  T3DTexture* CreateTextureOfKind(int32_t kind, const TSize& size);
  // Asks the device whether it was lost; when so, reports it (log, State 1,
  // OnDeviceLost) once and answers true.
  bool CheckDeviceLost();

  bool Ready = false;
  bool Offscreen = false;
  TRect ViewportRect;
  TDXConstantBuffer* ViewportConstants = nullptr;
  Ref<T3DSurface> CurrentTarget;
  Ref<T3DSurface> SecondTarget;
  T3DSurfaceRT* BackBufferSurface = nullptr;
  TMatrix4 Matrices[3];
  float Viewport[6] = {};
  TDXConstantBuffer* MatrixBuffer = nullptr;
  platform::IDXGISwapChain* SwapChain = nullptr;
  TDX11Texture* OffscreenTexture = nullptr;
  TDX11Texture* ReadBackTexture = nullptr;
  TDX11Texture* SurfaceReadTexture = nullptr;
  platform::ID3D11RenderTargetView* BackBufferView = nullptr;
  platform::ID3D11RasterizerState* RasterState = nullptr;
  TDXDevice2* DXDevice = nullptr;
  TDX11VertexList* ClearVertexList = nullptr;
  TDX11Shader* ClearShader = nullptr;
  std::vector<TDX11Texture*> Textures;  // not owned; changed under the global lock
  TDX11Shader* SelectedShader = nullptr;  // not owned
  std::vector<platform::ID3D11RenderTargetView*> TargetViews;
  // Reused by every draw (under the global lock), so drawing does not allocate once it
  // has grown.
  std::vector<TShaderTextureParam> TextureParamScratch;
  // Textures set for stages beyond those a draw brings (a selected shader's lookups):
  // not counted, cleared by the caller after its draws.
  T3DTexture* StageTextures[16] = {};
  // The blend state, samplers and views of the last draw, kept for the draws that follow
  // with the same ones (a run of quads on one texture makes them once).
  TDXPixelShaderParams* LastDrawParams = nullptr;
  uint8_t LastDrawBlend = 0;
  std::vector<TShaderTextureParam> LastDrawTextures;

 private:
  bool MakeRasterState(bool noCulling);
  void BindTargetView(platform::ID3D11RenderTargetView* view);
};

// Module set-up: the upload memory pool and the engine's hooks (Direct3D is
// available when a device can be made).
void InitDX11Wrapper();
void FinalizeDX11Wrapper();

}  // namespace qv
