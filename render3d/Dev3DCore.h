// The abstract 3D engine: draw devices, renderers, textures, surfaces, vertex lists,
// shader objects, the engine itself and the process-wide hooks through which the back
// end installs itself. Callers above never see the back end.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "imaging/Bitmap.h"

namespace qv {

class T3DRenderer;
class T3DSurface;
class T3DTexture;
class T3DVertexList;
class TDrawOperator;

using TWindowHandle = uintptr_t;

// A 4 × 4 single matrix, row-major: m[row][column].
struct TMatrix4 {
  float m[4][4] = {};
  static TMatrix4 Identity() {
    TMatrix4 r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
};

struct TFloatPair {
  float X = 0, Y = 0;
};

// Something a renderer draws onto: a window or an offscreen target.
class TDrawDevice : public TRefObject {
  QV_CLASS(TDrawDevice, TRefObject)
 public:
  explicit TDrawDevice(uint32_t handle = 0) : Handle(handle) {}
  void Destroy() override;

  // Stores the bounds and resizes every renderer when anything changed.
  virtual void SetBounds(const TRect& rect, const TPoint& origin, bool flag);
  virtual bool IsValid() { return true; }
  // (Origin, Origin + size of Bounds).
  TRect GetScreenRect() const;

  std::vector<T3DRenderer*> Renderers;  // not owned; each renderer joins and leaves itself
  bool Flag = false;
  TRect Bounds;
  TPoint Origin;
  TWindowHandle Handle = 0;
  std::vector<TRefObject*> Listeners;  // owned: freed with the device
};

// A device whose size its owner sets.
class TRendererDevice : public TDrawDevice {
  QV_CLASS(TRendererDevice, TDrawDevice)
 public:
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(int32_t width, int32_t height) = 0;
  // Set before a renderer is made for it: the renderer's GPU context is made only when
  // something is first drawn, read or copied (an offscreen device that may never draw).
  bool DeferContext = false;
};

// Clear parameters: only the colour (0xAARRGGBB) is used by the Direct3D 11 back end.
struct TClearParams {
  uint32_t Color = 0;
  float Depth = 0;
  uint8_t Flags = 0;
};

// One vertex as the 3D screen batches it.
struct TVertexParams {
  float X = 0, Y = 0, Z = 0;
  struct {
    float U = 0, V = 0;
  } Tex[8];
  uint32_t Color = 0xFFFFFFFF;  // ARGB
};

class T3DRenderer : public TRefObject {
  QV_CLASS(T3DRenderer, TRefObject)
 public:
  explicit T3DRenderer(TDrawDevice* device);
  void Destroy() override;

  virtual bool IsSupported() { return true; }
  virtual void ResizeBackBuffer() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const TRect* rect, void* reserved1, void* reserved2) = 0;
  virtual bool Clear(const TRect* rects, int32_t count, const TClearParams& params) = 0;
  virtual bool ReservedQuery() = 0;
  virtual bool SetTargetSurface(T3DSurface* surface, bool flag) = 0;
  virtual bool SetTargetSurfaces(T3DSurface* const* surfaces, int32_t count) = 0;
  virtual T3DSurface* GetTargetSurface() = 0;
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const TRect& rect, float minDepth, float maxDepth) = 0;
  virtual bool DrawVertexList(T3DTexture* const* textures, int32_t count, T3DVertexList* list,
                              TDrawOperator* shader) = 0;
  virtual bool SetTexture(int32_t stage, T3DTexture* texture) = 0;
  // The Create operations hand the caller the creation reference (nil on failure).
  virtual T3DTexture* CreateTexture(int32_t kind, const TSize& imageSize, const TSize& textureSize, bool mipChain) = 0;
  virtual T3DTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  virtual T3DVertexList* CreateVertexList(int32_t a, int32_t b, int32_t c) = 0;
  virtual bool ReservedArrays(const void* a, const void* b) = 0;
  virtual bool SetTransform(int32_t kind, const TMatrix4& matrix) = 0;
  virtual bool SetRasterState(bool noCulling) = 0;
  virtual TFloatPair GetPixelOffset() = 0;
  virtual TDrawOperator* CreateShader(const std::string& code, uint8_t blendMode, int32_t paramCount) = 0;
  virtual bool SetShader(TDrawOperator* shader) = 0;
  virtual bool SetShaderParams(int32_t index, const std::vector<float>& values) = 0;
  // A scene point through the current transforms and viewport, in pixels of the current
  // target; false when the renderer cannot tell or the point lies at or behind the eye.
  virtual bool ProjectPoint(const T3DPoint&, TFloatPoint&) { return false; }

  TDrawDevice* Device = nullptr;  // not owned; nil once the device is gone
  int32_t State = 0;              // 1: the device was lost
  TMethod<void(T3DRenderer*)> OnDeviceLost;
};

struct TDisplayInfo {
  TRect Bounds;
  int32_t RefreshRate = 0;
  int32_t BitsPerPixel = 0;
  int32_t MonitorIndex = 0;
};

class T3DEngine : public TRefObject {
  QV_CLASS(T3DEngine, TRefObject)
 public:
  virtual TRendererDevice* CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  virtual int32_t GetMonitorForRect(const TRect& rect) = 0;
  virtual int32_t GetAdapterInt(const std::string& name, int32_t adapter) = 0;
  virtual void GetAdapterString(std::u16string& text, const std::string& name, int32_t adapter) = 0;
  virtual bool GetMonitorInfo(TDisplayInfo& info, int32_t monitor) = 0;
  virtual T3DRenderer* CreateRenderer(TDrawDevice* device, const TDisplayInfo& info) = 0;
  virtual bool IsAvailable() { return true; }
  virtual int32_t GetCapabilityLevel(int32_t monitor) = 0;
  virtual bool SupportsYUVPlanes(int32_t monitor) = 0;
};

// Address modes of textures.
enum : uint8_t { amRepeat = 0, amClamp = 1, amMirror = 2 };

class T3DTexture : public TRefObject {
  QV_CLASS(T3DTexture, TRefObject)
 public:
  // The surface of a level; owned by the texture.
  virtual T3DSurface* GetSurface(int32_t level) = 0;
  virtual void Restore() = 0;
  virtual int32_t GetLevelCount() = 0;
  virtual void SetAddressMode(uint8_t u, uint8_t v) = 0;
  virtual void GetAddressMode(uint8_t& u, uint8_t& v) = 0;
  virtual void SetFiltering(bool filtered) = 0;
  virtual bool GetFiltering(bool& filtered) = 0;
  virtual void SetAnisotropic(bool anisotropic) = 0;
  virtual void SetMipLODBias(float bias) = 0;
  // The content's colours are premultiplied by alpha; picks the mix shader.
  bool Premultiplied = false;
};

class T3DSurface : public TRefObject {
  QV_CLASS(T3DSurface, TRefObject)
 public:
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;
  virtual TSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  // A bitmap to fill; UnlockRect uploads it and frees it (the variable becomes nil).
  virtual TBitmap* LockRect(const TRect& rect, int32_t flag) = 0;
  virtual bool UnlockRect(TBitmap*& bitmap) = 0;
  // Writes rows of the caller's memory (pitch bytes apart, in the surface's own pixel
  // layout) into the rectangle without a copy of them first; false when the surface
  // cannot, with nothing written.
  virtual bool WriteRect(const TRect&, const void*, int32_t) { return false; }
  // Counts the draws and clears the renderer has sent to this surface.
  uint32_t DrawSerial = 0;
};

class TVolumeSurface : public T3DSurface {
  QV_CLASS(TVolumeSurface, T3DSurface)
 public:
  virtual TBitmap* LockBox(int32_t flag, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                           int32_t back) = 0;
  virtual bool UnlockBox(int32_t flag, TBitmap*& bitmap) = 0;
};

class T3DVertexList : public TRefObject {
  QV_CLASS(T3DVertexList, TRefObject)
 public:
  virtual bool SetTriangles(int32_t firstIndex, int32_t triangleCount) = 0;
  // Vertices first .. first + count − 1 of the array, written from destIndex on.
  virtual bool SetVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t first,
                           int32_t count) = 0;
};

// Blend modes of shader objects.
enum : uint8_t { bmStraightAlpha = 0, bmPremultiplied = 1, bmCopy = 2 };

// Base of shader objects.
class TDrawOperator : public TRefObject {
  QV_CLASS(TDrawOperator, TRefObject)
 public:
  TDrawOperator(uint8_t blendMode, std::string code, int32_t paramCount)
      : BlendMode(blendMode), Code(std::move(code)), ParamCount(paramCount) {}
  uint8_t BlendMode = 0;
  uint8_t MixMode = 0;
  std::string Code;
  int32_t ParamCount = 0;
  uint8_t Created = 0;
};

// Process-wide hooks.
using TDirect3DAvailableHook = bool (*)();
using TEngineFactoryHook = T3DEngine* (*)();
using TCompileShaderSourceHook = bool (*)(const std::string& source, std::string& code);
extern TDirect3DAvailableHook Direct3DAvailable;
extern TEngineFactoryHook EngineFactory;
extern TCompileShaderSourceHook CompileShaderSource;

void InitDev3DCore();

}  // namespace qv
