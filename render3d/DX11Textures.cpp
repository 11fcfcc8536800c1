/*
 * Moves pixels between system bitmaps and Direct3D textures. A caller locks a rectangle, gets a
 * bitmap over a pooled memory block, fills it, and the unlock uploads the block to the place it
 * was locked from; WriteRect uploads straight from the caller's memory, and CopyToBitmap reads
 * back, for render targets through a staging texture. Each texture is listed with its renderer,
 * and Restore makes whatever device objects are missing, so uploads can call it when the texture
 * is absent. Device work runs under the Direct3D lock, which also guards the shared pool and the
 * renderer's texture list.
 */
#include "render3d/DX11Textures.h"

#include <algorithm>
#include <cstring>

#include "render3d/DX11Classes.h"
#include "render3d/DX11Wrapper.h"

namespace qv {

using namespace platform;

// Surfaces cannot be locked while this is null.
TSurfMemoryPool* SurfMemoryPool = nullptr;

// These kinds get a target view in Restore and are read back through a staging copy in
// CopyToBitmap.
bool IsRenderTargetKind(int32_t kind) {
  return kind == tkTarget || kind == tkTarget2 || kind == tkTarget3 || kind == tkTarget16;
}

// The system-side partner of KindFormat. Both must give the same bytes per pixel for a kind,
// because uploads pass the rows on without converting their size.
TPixelFormat* TextureKindFormat(int32_t kind) {
  switch (kind) {
    case tkAlpha: return pfA8;
    case tkRGB565: return pfB5G6R5;
    case tkTarget16:
    case tkStaging16: return pfA16R16G16B16;
    case tkLuma16:
    case tkChroma: return pfY16;  // two bytes a pixel
    default: return pfA8R8G8B8;
  }
}

namespace {

DXGI_FORMAT KindFormat(int32_t kind) {
  switch (kind) {
    case tkAlpha: return DXGI_FORMAT_R8_UNORM;
    case tkRGB565: return DXGI_FORMAT_B5G6R5_UNORM;
    case tkTarget16:
    case tkStaging16: return DXGI_FORMAT_R16G16B16A16_UNORM;
    case tkLuma16: return DXGI_FORMAT_R16_UNORM;
    case tkChroma: return DXGI_FORMAT_R8G8_UNORM;
    default: return DXGI_FORMAT_B8G8R8A8_UNORM;
  }
}

// The system's 16-bit formats name the last channel in the lowest bits; Direct3D's
// name the first. Swap red and blue when crossing, so colours are not exchanged.
void SwapRGB565(uint8_t* data, size_t pixels) {
  auto* p = reinterpret_cast<uint16_t*>(data);
  for (size_t i = 0; i < pixels; ++i) {
    uint16_t v = p[i];
    // The outer five-bit fields change places and green stays: 0x001F becomes 0xF800, and a second
    // pass brings 0x001F back.
    p[i] = static_cast<uint16_t>(((v & 0x1F) << 11) | (v & 0x07E0) | (v >> 11));
  }
}
// Exchanges the first and third 16-bit channel, so 1, 2, 3, 4 becomes 3, 2, 1, 4. Being its own
// inverse, it serves both upload and read-back.
void SwapRGBA16(uint8_t* data, size_t pixels) {
  auto* p = reinterpret_cast<uint16_t*>(data);
  for (size_t i = 0; i < pixels; ++i) std::swap(p[i * 4], p[i * 4 + 2]);
}
// Works in place; kinds not named here already have the device's order.
void ToDeviceOrder(int32_t kind, uint8_t* data, size_t pixels) {
  if (kind == tkRGB565) SwapRGB565(data, pixels);
  if (kind == tkTarget16) SwapRGBA16(data, pixels);
}

}  // namespace

// ---- memory pool ----

void TSurfMemoryPool::Destroy() {
  // Frees the blocks at rest only; a block on loan belongs to the bitmap that was made over it.
  for (TPoolItem* i : Items) i->Free();
  Items.clear();
  TRefObject::Destroy();
}

// Hands out the block returned last, or a new one when none is at rest. The resize does not clear
// bytes left from earlier use. The pool takes no lock itself: LockRect and UnlockRect call it
// while holding the Direct3D lock.
TPoolItem* TSurfMemoryPool::Acquire(size_t size) {
  TPoolItem* item;
  if (!Items.empty()) {
    item = Items.back();
    Items.pop_back();
  } else {
    item = Create<TPoolItem>();
  }
  item->Data.resize(size);
  return item;
}

// The caller's reference passes to the pool with the item.
void TSurfMemoryPool::Release(TPoolItem* item) {
  if (item) Items.push_back(item);
}

// ---- textures ----

TDX11Texture::TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, int32_t kind,
                           bool mipChain)
    : Kind(kind), Renderer(renderer), Width(width), Height(height), Depth(depth), MipChain(mipChain) {
  // Depth slices are stacked downwards: a 16 × 16 × 4 volume has the size 16 × 64.
  Size = TSize{width, height * depth};
  // Makes nothing while the renderer is not ready; the texture is registered all the same, and a
  // later Restore can complete it.
  Restore();
  if (Renderer) {
    TDX11LockGuard lock;  // loader threads make textures while others draw
    Renderer->Textures.push_back(this);
  }
}

void TDX11Texture::Destroy() {
  ReleaseDeviceObjects();
  {
    TDX11LockGuard lock;
    if (Renderer) {
      auto& list = Renderer->Textures;
      // The list holds plain pointers without a reference, so the texture has to take itself out
      // before it goes.
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Renderer = nullptr;
    }
  }
  for (T3DSurface* s : Surfaces) {
    // Someone else may still hold a surface after the texture is gone. With the link cleared, its
    // lock and write methods return nil or false instead of reaching into a freed texture.
    if (s->Is<TDX11Surface>()) static_cast<TDX11Surface*>(s)->Texture = nullptr;
    if (s->Is<TDX11VolumeSurface>()) static_cast<TDX11VolumeSurface*>(s)->Texture = nullptr;
    s->Free();
  }
  Surfaces.clear();
  T3DTexture::Destroy();
}

// Surfaces are made on demand and strictly in order: with only level 0 present, level 1 is created
// but level 2 gives nil. The texture keeps them and frees them in Destroy.
T3DSurface* TDX11Texture::GetSurface(int32_t level) {
  if (level < 0) return nullptr;
  if (level < static_cast<int32_t>(Surfaces.size())) return Surfaces[level];
  if (level != static_cast<int32_t>(Surfaces.size())) return nullptr;
  T3DSurface* s;
  if (Kind == tkVolume)
    s = Create<TDX11VolumeSurface>(this);
  else
    s = Create<TDX11Surface>(this, level);
  Surfaces.push_back(s);
  return s;
}

// Creates only what is missing, so repeated calls are harmless and a call after
// ReleaseDeviceObjects rebuilds the objects, though not their pixels.
void TDX11Texture::Restore() {
  TDX11LockGuard lock;
  if (!Renderer || !Renderer->IsReady() || !Renderer->DXDevice) return;
  ID3D11Device* device = Renderer->DXDevice->Device;
  if (Kind == tkVolume) {
    if (!Texture3D) {
      D3D11_TEXTURE3D_DESC d;
      d.Width = static_cast<uint32_t>(Width);
      d.Height = static_cast<uint32_t>(Height);
      d.Depth = static_cast<uint32_t>(Depth);
      d.MipLevels = 1;
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.Usage = D3D11_USAGE_DEFAULT;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      if (DX11Failed(device->CreateTexture3D(&d, nullptr, &Texture3D))) return;
    }
    return;
  }
  if (!Texture2D) {
    D3D11_TEXTURE2D_DESC d;
    d.Width = static_cast<uint32_t>(Width);
    d.Height = static_cast<uint32_t>(Height);
    // Zero asks Direct3D for the whole chain down to 1 × 1, which is 9 levels for a 256 × 64
    // image.
    d.MipLevels = Kind == tkImage && MipChain ? 0 : 1;
    d.Format = KindFormat(Kind);
    if (Kind == tkStaging || Kind == tkStaging16) {
      // Direct3D accepts no bind flags on a staging texture; it serves only as a copy target the
      // CPU can read.
      d.Usage = D3D11_USAGE_STAGING;
      d.BindFlags = 0;
      d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    } else {
      d.Usage = D3D11_USAGE_DEFAULT;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE | (IsRenderTargetKind(Kind) ? uint32_t(D3D11_BIND_RENDER_TARGET) : 0u);
    }
    if (DX11Failed(device->CreateTexture2D(&d, nullptr, &Texture2D))) return;
  }
  // Only targets get their shader view here, since drawing fills them. The other two-dimensional
  // kinds get theirs with the first upload.
  if (IsRenderTargetKind(Kind)) {
    if (!TargetView && DX11Failed(device->CreateRenderTargetView(Texture2D, nullptr, &TargetView))) return;
    if (!ShaderView) DX11Failed(device->CreateShaderResourceView(Texture2D, nullptr, &ShaderView));
  }
}

void TDX11Texture::ReleaseDeviceObjects() {
  TDX11LockGuard lock;
  SafeRelease(TargetView);
  SafeRelease(ShaderView);
  SafeRelease(Texture2D);
  SafeRelease(Texture3D);
}

// Asks the device object because a full chain is requested as 0 levels and only the description
// tells the real number. Without a device object the answer is 0.
int32_t TDX11Texture::GetLevelCount() {
  TDX11LockGuard lock;
  if (Texture2D) {
    D3D11_TEXTURE2D_DESC d;
    Texture2D->GetDesc(&d);
    return static_cast<int32_t>(d.MipLevels);
  }
  if (Texture3D) {
    D3D11_TEXTURE3D_DESC d;
    Texture3D->GetDesc(&d);
    return static_cast<int32_t>(d.MipLevels);
  }
  return 0;
}

// ---- surfaces ----

TSize TDX11Surface::GetSize() { return Texture ? Texture->Size : TSize{}; }

// A surface without a texture reports the format of tkTarget.
TPixelFormat* TDX11Surface::GetPixelFormat() { return TextureKindFormat(Texture ? Texture->Kind : tkTarget); }

// The bitmap does not show the texture's present pixels: the block comes unfilled from the pool,
// and UnlockRect uploads all of it, so the caller must write every pixel of the rectangle. Nil
// means an empty or outlying rectangle, or no ready renderer or pool.
TBitmap* TDX11Surface::LockRect(const TRect& rect, int32_t) {
  TDX11LockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->IsReady() || !SurfMemoryPool) return nullptr;
  int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return nullptr;
  // The pixels go back to this rectangle, so it must lie inside the level.
  const int32_t levelW = std::max(Texture->Width >> Level, 1), levelH = std::max(Texture->Height >> Level, 1);
  // The level size is clamped to one pixel: level 3 of a 256 wide texture is 32 wide, and level 9
  // is 1 rather than 256 >> 9 = 0.
  if (rect.left < 0 || rect.top < 0 || rect.right > levelW || rect.bottom > levelH) return nullptr;
  TPixelFormat* format = GetPixelFormat();
  size_t rowBytes = size_t(w) * format->BytesPerPixel;
  TPoolItem* block = SurfMemoryPool->Acquire(rowBytes * h);
  // The bitmap knows only its size, so the block carries the position to the unlock.
  block->Left = rect.left;
  block->Top = rect.top;
  TScanLines rows(h);
  for (int32_t i = 0; i < h; ++i) rows[i] = block->Data.data() + i * rowBytes;
  // The bitmap owns the block until the unlock takes it back, so a bitmap freed
  // without an unlock loses nothing.
  return Create<TRefBitmap>(TSize{w, h}, format, std::move(rows), static_cast<int32_t>(rowBytes), block, true);
}

// On success the bitmap is freed and the caller's pointer cleared. A false from the checks leaves
// the bitmap with the caller; a false from creating the view comes after the upload, when the
// bitmap is already gone.
bool TDX11Surface::UnlockRect(TBitmap*& bitmap) {
  TDX11LockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->IsReady() || !bitmap || !bitmap->Is<TRefBitmap>())
    return false;
  auto* ref = static_cast<TRefBitmap*>(bitmap);
  // Accepts only bitmaps of the sort LockRect makes, which own a pool block as their source.
  if (!ref->Source() || !ref->Source()->Is<TPoolItem>() || !ref->OwnsSource()) return false;
  if (!Texture->Texture2D) Texture->Restore();
  if (!Texture->Texture2D) return false;
  auto* block = static_cast<TPoolItem*>(ref->Source());
  int32_t w = bitmap->Width(), h = bitmap->Height();
  uint32_t bpp = static_cast<uint32_t>(bitmap->Format()->BytesPerPixel);
  // This reorders the block itself, so it comes after the last check that can refuse the unlock;
  // otherwise a second attempt would swap the channels back.
  ToDeviceOrder(Texture->Kind, block->Data.data(), size_t(w) * h);
  // Back where it was locked.
  const uint32_t left = static_cast<uint32_t>(block->Left), top = static_cast<uint32_t>(block->Top);
  D3D11_BOX box{left, top, 0, left + static_cast<uint32_t>(w), top + static_cast<uint32_t>(h), 1};
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture2D, static_cast<uint32_t>(Level), &box,
                                                         block->Data.data(), w * bpp, 0);
  // Freeing the bitmap drops its reference to the block. This extra one keeps the block alive and
  // is the reference the pool then takes over.
  TRefObject::AddRef(block);
  bitmap->Free();
  bitmap = nullptr;
  SurfMemoryPool->Release(block);
  // The view shows the texture's new content as it is: draws that bind it keep their
  // sampler state instead of building it anew for every upload.
  if (Texture->ShaderView) return true;
  return !DX11Failed(Texture->Renderer->DXDevice->Device->CreateShaderResourceView(Texture->Texture2D, nullptr,
                                                                                  &Texture->ShaderView));
}

// Uploads without a pooled block or a copy in between. The data starts at the rectangle's own top
// left pixel, and Direct3D has taken the pixels by the time the call returns, so the caller may
// reuse the memory.
bool TDX11Surface::WriteRect(const TRect& rect, const void* data, int32_t pitch) {
  TDX11LockGuard lock;
  if (!data || Is<T3DSurfaceRT>() || !Texture || !Texture->Renderer || !Texture->Renderer->IsReady()) return false;
  // Layouts that differ from the device's are reordered in place by the unlock: not here.
  if (Texture->Kind == tkRGB565 || Texture->Kind == tkTarget16) return false;
  const TSize size = GetSize();
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0 || rect.left < 0 || rect.top < 0 || rect.right > size.cx || rect.bottom > size.cy) return false;
  // A row of 100 four-byte pixels needs a pitch of at least 400; a negative pitch, as of bottom-up
  // rows, is refused as well.
  if (pitch < w * GetPixelFormat()->BytesPerPixel) return false;
  if (!Texture->Texture2D) Texture->Restore();
  if (!Texture->Texture2D) return false;
  D3D11_BOX box{uint32_t(rect.left), uint32_t(rect.top), 0, uint32_t(rect.right), uint32_t(rect.bottom), 1};
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture2D, static_cast<uint32_t>(Level), &box, data,
                                                         static_cast<uint32_t>(pitch), 0);
  if (Texture->ShaderView) return true;
  return !DX11Failed(Texture->Renderer->DXDevice->Device->CreateShaderResourceView(Texture->Texture2D, nullptr,
                                                                                  &Texture->ShaderView));
}

// Copies the whole surface. The back buffer is first tried with one direct read; otherwise it goes
// through a staging texture, as other render targets do. The mapped rows are then wrapped in a
// temporary bitmap, and CopyRect carries them into the caller's.
bool TDX11Surface::CopyToBitmap(TBitmap* bitmap) {
  TDX11LockGuard lock;
  bool backBuffer = Is<T3DSurfaceRT>();
  TDX11Renderer* renderer = backBuffer ? static_cast<T3DSurfaceRT*>(this)->Renderer : (Texture ? Texture->Renderer : nullptr);
  if (!renderer || !renderer->IsReady() || !bitmap) return false;
  ID3D11DeviceContext* context = renderer->DXDevice->Context;
  TRect rect;
  TDX11Texture* source;
  int32_t kind;
  if (backBuffer) {
    if (!renderer->OffscreenTexture || !renderer->Device) return false;
    rect = renderer->Device->Bounds;
    // A bitmap of the back buffer's own format and size, rows in one block top first,
    // takes the pixels in one read, without the staging copy.
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (bitmap->Is<TSysBitmap>() && bitmap->Format() == pfA8r8g8b8 && bitmap->Width() == w &&
        bitmap->Height() == h && w > 0 && h > 0 && renderer->OffscreenTexture->Texture2D) {
      auto* b = static_cast<TSysBitmap*>(bitmap);
      // The rows themselves decide (a view may state a pitch its rows do not keep).
      const std::ptrdiff_t pitch = h > 1 ? b->ScanLine(1) - b->ScanLine(0) : std::ptrdiff_t(w) * 4;
      // The row distance must hold a full row, be whole pixels and fit 32 bits. At width 100 a
      // distance of 400 or 512 passes, while bottom-up rows give a negative one and take the
      // staging path.
      bool block = pitch >= std::ptrdiff_t(w) * 4 && pitch % 4 == 0 && pitch <= std::ptrdiff_t(UINT32_MAX);
      // The first two rows alone prove nothing about the rest, and a single read writes at a
      // constant distance, so each further row must lie exactly where that distance puts it.
      for (int32_t y = 2; y < h && block; ++y) block = b->ScanLine(y) == b->ScanLine(0) + std::ptrdiff_t(y) * pitch;
      if (block) {
        const D3D11_BOX box{0, 0, 0, uint32_t(w), uint32_t(h), 1};
        // A failed read is not final; the staging path below still gets its turn.
        if (context->ReadTexture2D(renderer->OffscreenTexture->Texture2D, box, b->ScanLine(0), uint32_t(pitch)))
          return true;
      }
    }
    TDX11Texture*& staging = renderer->ReadBackTexture;
    // The staging texture is kept for the next read-back and replaced only when the size changes.
    if (staging && staging->Size != TSize{w, h}) {
      staging->Free();
      staging = nullptr;
    }
    if (!staging) staging = static_cast<TDX11Texture*>(renderer->CreateTextureOfKind(tkStaging, TSize{w, h}));
    if (!staging || !staging->Texture2D) return false;
    context->CopyResource(renderer->ReadBackTexture->Texture2D, renderer->OffscreenTexture->Texture2D);
    source = renderer->ReadBackTexture;
    kind = tkTarget2;  // the back buffer reads as premultiplied
  } else {
    kind = Texture->Kind;
    rect = TRect{0, 0, Texture->Width, Texture->Height * Texture->Depth};
    if (IsRenderTargetKind(kind)) {
      Texture->Restore();
      // The read-back texture takes the source's format: Direct3D copies only between equal formats.
      int32_t readKind = kind == tkTarget16 ? tkStaging16 : tkStaging;
      TDX11Texture*& srt = renderer->SurfaceReadTexture;
      // One read-back texture serves all targets of the renderer, so it may be left over from
      // another with a different size or format, and the copy needs both to match.
      if (srt && (srt->Size != Texture->Size || srt->Kind != readKind)) {
        srt->Free();
        srt = nullptr;
      }
      if (!srt) srt = static_cast<TDX11Texture*>(renderer->CreateTextureOfKind(readKind, Texture->Size));
      if (!srt) return false;
      context->CopyResource(srt->Texture2D, Texture->Texture2D);
      source = srt;
    } else {
      source = Texture;
    }
  }
  if (!source->Texture2D) return false;
  if (DX11Failed(context->Map(source->Texture2D, 0, D3D11_MAP_READ, 0, &MappedData))) {
    // A failed map can be the first sign of a lost device, so the renderer is told to check.
    renderer->CheckDeviceLost();
    return false;
  }
  int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  TPixelFormat* format = kind == tkTarget ? pfA8R8G8B8 : kind == tkTarget16 ? pfA16R16G16B16 : pfA8r8g8b8;
  bool ok = false;
  D3D11_TEXTURE2D_DESC sd;
  source->Texture2D->GetDesc(&sd);
  // The rows are addressed by this rectangle, so one larger than the mapped texture would run past
  // the mapping.
  if (w > 0 && h > 0 && uint32_t(w) <= sd.Width && uint32_t(h) <= sd.Height) {
    auto* data = static_cast<uint8_t*>(MappedData.pData);
    TScanLines rows(h);
    // RowPitch may include padding: rows of 400 bytes can lie 512 apart, so the pointers follow
    // the pitch and not the width.
    for (int32_t i = 0; i < h; ++i) rows[i] = data + size_t(i) * MappedData.RowPitch;
    if (kind == tkTarget16)
      for (int32_t i = 0; i < h; ++i) SwapRGBA16(rows[i], size_t(w));
    // Its rows point into mapped memory it does not own, so it has to be copied from and freed
    // before the unmap.
    auto* temp = Create<TRefBitmap>(TSize{w, h}, format, std::move(rows), static_cast<int32_t>(MappedData.RowPitch),
                                    nullptr, false);
    ok = bitmap->CopyRect(TRect{0, 0, w, h}, temp, TPoint{0, 0});
    temp->Free();
  }
  context->Unmap(source->Texture2D, 0);
  MappedData = {};
  return ok;
}

TPixelFormat* TDX11VolumeSurface::GetPixelFormat() { return pfA8R8G8B8; }

// The bitmap's rows point into Data, so a volume surface serves one lock at a time: another
// LockBox resizes Data under the first bitmap. Slices are stacked, so with a box 16 high, row 3 of
// slice 2 is bitmap row 2 × 16 + 3 = 35.
TBitmap* TDX11VolumeSurface::LockBox(int32_t, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                                     int32_t back) {
  TDX11LockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->IsReady()) return nullptr;
  if (right <= left || bottom <= top || back <= front) return nullptr;
  Width = right - left;
  Height = bottom - top;
  Depth = back - front;
  size_t rowBytes = size_t(Width) * 4;
  Data.resize(rowBytes * Height * Depth);
  TScanLines rows(size_t(Height) * Depth);
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = Data.data() + r * rowBytes;
  return Create<TRefBitmap>(TSize{Width, Height * Depth}, pfA8R8G8B8, std::move(rows), static_cast<int32_t>(rowBytes),
                            nullptr, false);
}

// Uploads from Data, which the bitmap only looks into, and refuses when no box was ever locked. On
// success the bitmap is freed and the caller's pointer cleared.
bool TDX11VolumeSurface::UnlockBox(int32_t, TBitmap*& bitmap) {
  TDX11LockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->IsReady()) return false;
  if (!Texture->Texture3D) Texture->Restore();
  if (!Texture->Texture3D || Data.empty()) return false;
  D3D11_BOX box{0, 0, 0, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), static_cast<uint32_t>(Depth)};
  // The last two arguments are the bytes per row and per slice: 64 and 1024 for slices of 16 × 16.
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture3D, 0, &box, Data.data(),
                                                         static_cast<uint32_t>(Width) * 4,
                                                         static_cast<uint32_t>(Width * Height) * 4);
  TRefObject::Free(bitmap);
  bitmap = nullptr;
  // Creating the view overwrites the pointer, so the old view must be released first or its
  // reference would be lost.
  SafeRelease(Texture->ShaderView);
  return !DX11Failed(Texture->Renderer->DXDevice->Device->CreateShaderResourceView(Texture->Texture3D, nullptr,
                                                                                  &Texture->ShaderView));
}

}  // namespace qv
