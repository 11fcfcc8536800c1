// Textures and surfaces of the Direct3D 11 back end: 2D and volume textures by kind,
// the surfaces that upload and read back their pixels, the back-buffer surface, and
// the process-wide pool of upload memory.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "platform/D3D11.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class TDX11Renderer;

// Texture kinds.
enum : int32_t {
  tkImage = 0,          // B8G8R8A8, shader resource (mip chain on request)
  tkTarget = 1,         // B8G8R8A8 render target
  tkTarget2 = 2,
  tkTarget3 = 3,
  tkAlpha = 4,          // R8
  tkRGB565 = 5,         // B5G6R5
  tkTarget16 = 6,       // R16G16B16A16 render target
  tkVolume = 7,         // B8G8R8A8 volume
  tkStaging = 8,        // B8G8R8A8 staging (CPU read)
  tkLuma16 = 9,         // R16
  tkStaging16 = 10,     // R16G16B16A16 staging: read-back of kind 6 (internal)
  tkChroma = 11,        // R8G8: two 8-bit planes side by side (written, never locked)
};
bool IsRenderTargetKind(int32_t kind);
// The pixel format of a kind's surfaces.
TPixelFormat* TextureKindFormat(int32_t kind);

class TDX11Texture : public T3DTexture {
  QV_CLASS(TDX11Texture, T3DTexture)
 public:
  TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, int32_t kind, bool mipChain);
  void Destroy() override;

  T3DSurface* GetSurface(int32_t level) override;
  void Restore() override;
  int32_t GetLevelCount() override;
  void SetAddressMode(uint8_t u, uint8_t v) override {
    AddressU = u;
    AddressV = v;
  }
  void GetAddressMode(uint8_t& u, uint8_t& v) override {
    u = AddressU;
    v = AddressV;
  }
  void SetFiltering(bool filtered) override { Filtered = filtered; }
  bool GetFiltering(bool& filtered) override {
    filtered = Filtered;
    return filtered;
  }
  void SetAnisotropic(bool anisotropic) override { Anisotropic = anisotropic; }
  void SetMipLODBias(float bias) override { MipLODBias = bias; }
  void ReleaseDeviceObjects();

  int32_t Kind = 0;
  std::vector<T3DSurface*> Surfaces;  // by level, owned
  TDX11Renderer* Renderer = nullptr;  // not owned; nil once the renderer is gone
  TSize Size;                         // (width, height × depth)
  int32_t Width = 0, Height = 0, Depth = 1;
  platform::ID3D11Texture2D* Texture2D = nullptr;
  platform::ID3D11Texture3D* Texture3D = nullptr;
  platform::ID3D11ShaderResourceView* ShaderView = nullptr;
  platform::ID3D11RenderTargetView* TargetView = nullptr;
  uint8_t AddressU = amRepeat, AddressV = amRepeat;
  bool Filtered = false;
  bool MipChain = false;
  bool Anisotropic = false;
  float MipLODBias = 0;
};

class TDX11Surface : public T3DSurface {
  QV_CLASS(TDX11Surface, T3DSurface)
 public:
  TDX11Surface(TDX11Texture* texture, int32_t level) : Level(level), Texture(texture) {}
  bool CopyToBitmap(TBitmap* bitmap) override;
  TSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TBitmap* LockRect(const TRect& rect, int32_t flag) override;
  bool UnlockRect(TBitmap*& bitmap) override;
  bool WriteRect(const TRect& rect, const void* data, int32_t pitch) override;

  int32_t Level = 0;
  TDX11Texture* Texture = nullptr;  // not owned; nil once the texture is gone
  platform::D3D11_MAPPED_SUBRESOURCE MappedData;
};

// The renderer's back buffer: no texture of its own.
class T3DSurfaceRT : public TDX11Surface {
  QV_CLASS(T3DSurfaceRT, TDX11Surface)
 public:
  explicit T3DSurfaceRT(TDX11Renderer* renderer) : TDX11Surface(nullptr, 0), Renderer(renderer) {}
  TDX11Renderer* Renderer = nullptr;  // not owned; cleared when the renderer lets go
};

class TDX11VolumeSurface : public TVolumeSurface {
  QV_CLASS(TDX11VolumeSurface, TVolumeSurface)
 public:
  explicit TDX11VolumeSurface(TDX11Texture* texture) : Texture(texture) {}
  bool CopyToBitmap(TBitmap*) override { return false; }
  TSize GetSize() override { return TSize{}; }
  TPixelFormat* GetPixelFormat() override;
  TBitmap* LockRect(const TRect&, int32_t) override { return nullptr; }
  bool UnlockRect(TBitmap*&) override { return false; }
  // The box as one bitmap of width × (height × depth), slices stacked top to bottom.
  TBitmap* LockBox(int32_t flag, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                   int32_t back) override;
  bool UnlockBox(int32_t flag, TBitmap*& bitmap) override;

  TDX11Texture* Texture = nullptr;
  std::vector<uint8_t> Data;
  int32_t Width = 0, Height = 0, Depth = 0;
};

class TPoolItem : public TRefObject {
  QV_CLASS(TPoolItem, TRefObject)
 public:
  std::vector<uint8_t> Data;
  int32_t Left = 0, Top = 0;  // where the locked rectangle lies in its level
};

// Upload memory, reused last-in first-out. Used only under the global Direct3D lock.
class TSurfMemoryPool : public TRefObject {
  QV_CLASS(TSurfMemoryPool, TRefObject)
 public:
  void Destroy() override;
  TPoolItem* Acquire(size_t size);
  void Release(TPoolItem* item);
  std::vector<TPoolItem*> Items;
};
extern TSurfMemoryPool* SurfMemoryPool;

}  // namespace qv
