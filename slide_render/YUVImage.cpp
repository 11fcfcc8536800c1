/*
 * Carries the planes of a video picture into textures by two routes. A lock hands out a bitmap
 * that the unlock pads and uploads; a plane write sends the caller's rows straight to the texture
 * or, with KeepHostPlanes, parks them in Host until Upload. FHostPlanes tells which planes of one
 * picture Host holds and FPending which planes still wait for their texture, so code that changes
 * a plane has to keep both in step. The plane methods change this state between Enter and Leave.
 */
#include "slide_render/YUVImage.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/SysUtils.h"
#include "imaging/SysBitmap.h"

namespace qv {

TYUVLockTexture::TYUVLockTexture(T3DScreen* screen, T3DYUV* owner, uint8_t kind, int32_t width, int32_t height)
    : TCustomTexture(screen) {
  SetKind(kind);
  SetSize(width, height);
  Filled = true;
  // Set last: the set-up above releases (empty) device objects.
  Owner = owner;
}

void TYUVLockTexture::ReleaseDeviceObjects() {
  TCustomTexture::ReleaseDeviceObjects();
  Filled = true;
  // The decoder's content went with the device texture: no more writes into it.
  if (Owner) Owner->ContentLost = 1;
}

// The power of two caps the 8 spare texels: 1920 gives min(1928, 2048) = 1928, while 1020 gives
// min(1028, 1024) = 1024. Sizes below 1 count as 1 when the power is taken.
int32_t T3DYUV::PaddedExtent(int32_t size) {
  return std::min<int32_t>(size + 8, int32_t(NextPowerOfTwo(uint32_t(std::max(size, 1)))));
}

// Picks one of three layouts: a single RGBA texture, a single texture when the engine reports no
// separate planes, or Y, U and V, with the pair texture added for 8-bit pictures. Negative sizes
// become 0, and an empty picture returns with no textures and FDeviceDeferred still 0, so there is
// nothing to make later.
T3DYUV::T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgbaMode, bool sixteenBit, bool deferDevice)
    : TYUVImage(std::max(width, 0), std::max(height, 0)) {
  Rgba = rgbaMode ? 1 : 0;
  SixteenBit = sixteenBit ? 1 : 0;
  PaddedWidth = PaddedExtent(Width);
  PaddedHeight = PaddedExtent(Height);
  if (Width < 1 || Height < 1) return;
  if (Rgba) {
    RGBA = Create<TRGBATexture>(screen, this, Width, Height);
  } else if (GetEngine3D() && !GetEngine3D()->SupportsYUVPlanes(0)) {
    SinglePlane = 1;
    OneTexture = Create<TGrayScaleTexture>(screen, this, Width, Height);
  } else {
    auto make = [&](int32_t w, int32_t h) -> TYUVLockTexture* {
      if (SixteenBit) return Create<T16BitTexture>(screen, this, w, h);
      return Create<TVideoTexture>(screen, this, w, h);
    };
    Y = make(Width, Height);
    U = make(std::max(Width / 2, 1), std::max(Height / 2, 1));
    V = make(std::max(Width / 2, 1), std::max(Height / 2, 1));
    if (!SixteenBit) UV = Create<TChromaTexture>(screen, this, std::max(Width / 2, 1), std::max(Height / 2, 1));
  }
  FDeviceDeferred = 1;
  if (!deferDevice) EnsureDeviceTextures();
}

void T3DYUV::EnsureDeviceTextures() {
  Enter();
  // The exchange clears the flag first, so the textures are requested once and later calls change
  // nothing. LockPlane and Upload already hold the lock when they get here, so Enter has to allow
  // nesting.
  if (std::exchange(FDeviceDeferred, uint8_t(0))) {
    for (int32_t p = 0; p < 5; ++p)
      if (TYUVLockTexture* t = Plane(p)) t->GetDeviceTexture();
    if (UV) UV->GetDeviceTexture();
  }
  Leave();
}

// An unknown number gives null, and LockPlane and UnlockPlane test for that before they index
// FLocked, whose five entries match the cases here. UV has no number and cannot be locked this
// way.
TYUVLockTexture* T3DYUV::Plane(int32_t plane) const {
  switch (plane) {
    case 0: return Y;
    case 1: return U;
    case 2: return V;
    case 3: return OneTexture;
    case 4: return RGBA;
    default: return nullptr;
  }
}

TBitmap* T3DYUV::LockPlane(int32_t plane) {
  Enter();
  EnsureDeviceTextures();
  TBitmap* result = nullptr;
  TYUVLockTexture* t = Plane(plane);
  if (!ContentLost && t && t->DeviceTexture && !FLocked[plane]) {
    const bool chroma = plane == 1 || plane == 2;
    const int32_t w = chroma ? PaddedWidth / 2 : PaddedWidth, h = chroma ? PaddedHeight / 2 : PaddedHeight;
    // An odd picture size can pad a chroma plane past its texture: the lock stays inside.
    result = t->LockLevel(TRect{0, 0, w, h}, 0);
    if (result) {
      FLocked[plane] = result;
      ++LockCount;
      // Written through the lock from now on: what memory held for the plane is gone.
      FHostPlanes = 0;
      // Rows still waiting in Host for this plane are older than what the caller is about to
      // write; with the bit left set, the next Upload would put them over the new content. Other
      // planes keep their bits.
      FPending &= uint8_t(~(1 << plane));
      if (chroma) UVCurrent = FHaveU = 0;
    }
  }
  Leave();
  return result;
}

void PadPlane(TBitmap* plane, int32_t width, int32_t height) {
  if (!plane || !plane->Is<TSysBitmap>()) return;
  auto* b = static_cast<TSysBitmap*>(plane);
  const int32_t bpp = b->Format()->BytesPerPixel;
  if (bpp != 1 && bpp != 2) return;
  width = std::min(width, b->Width());
  height = std::min(height, b->Height());
  if (width < 1 || height < 1) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b->ScanLine(y);
    const uint8_t* last = row + size_t(width - 1) * bpp;
    for (int32_t x = width; x < b->Width(); ++x) std::memcpy(row + size_t(x) * bpp, last, size_t(bpp));
  }
  // The whole padded row, corner included: a filtered sample at the bottom-right corner
  // reads it too.
  for (int32_t y = height; y < b->Height(); ++y)
    std::memcpy(b->ScanLine(y), b->ScanLine(height - 1), size_t(b->Width()) * bpp);
}

// Accepts only the bitmap that LockPlane handed out for this plane; anything else returns false
// with nothing freed or counted. An accepted bitmap is used up whatever the result, also when the
// content was lost or the upload failed.
bool T3DYUV::UnlockPlane(int32_t plane, TBitmap* bitmap) {
  Enter();
  bool ok = false;
  TYUVLockTexture* t = Plane(plane);
  if (t && bitmap && FLocked[plane] == bitmap) {
    FLocked[plane] = nullptr;
    if (ContentLost) {
      TRefObject::Free(bitmap);
      --LockCount;
    } else {
      // Bilinear sampling at the picture's edges reads one texel further: 8-bit and
      // 16-bit planes are padded alike.
      if (plane <= 2) {
        const bool chroma = plane != 0;
        PadPlane(bitmap, chroma ? Width / 2 : Width, chroma ? Height / 2 : Height);
      }
      T3DSurface* s = t->DeviceTexture ? t->DeviceTexture->GetSurface(0) : nullptr;
      TBitmap* b = bitmap;
      ok = s && s->UnlockRect(b);
      if (b) TRefObject::Free(b);
      --LockCount;
    }
  }
  Leave();
  return ok;
}

bool T3DYUV::WritePlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                        int32_t bytesPerSample) {
  if (plane < 0 || plane > 2) return TYUVImage::WritePlane(plane, data, pitch, width, height, bytesPerSample);
  const bool chroma = plane != 0;
  // The picture part the unlock keeps, and the padding it adds up to the texture.
  const int32_t pw = chroma ? Width / 2 : Width, ph = chroma ? Height / 2 : Height;
  const int32_t bps = SixteenBit ? 2 : 1;
  // Larger input is cut to the picture and smaller input is refused: U of a 1920x1080 picture
  // needs at least 960x540 samples. A side of 1 halves to 0, so such a picture takes no chroma
  // here.
  if (!data || bytesPerSample != bps || pw < 1 || ph < 1 || width < pw || height < ph || pitch < width * bps)
    return false;
  Enter();
  if (KeepHostPlanes && bps == 1 && CanKeepInHost(plane)) {
    // Kept in memory only: the textures get the planes when a draw needs them (Upload),
    // and a frame that is handed on as planes never does.
    KeepHostPlane(plane, data, pitch, width, height);
    if ((FHostPlanes >> plane) & 1) {
      // A new Y drops whatever the picture before left waiting, so Upload cannot mix two pictures.
      // Y, U and V written in order then make FPending 1, 3 and 7.
      if (plane == 0) FPending = 0;
      FPending |= uint8_t(1 << plane);
      if (chroma) UVCurrent = FHaveU = 0;
      Leave();
      return true;
    }
  }
  // A direct write outdates the waiting copy of this plane, and Host no longer holds the whole
  // picture, so HostComplete has to turn false. The bits of other planes stay, as their textures
  // still lack those rows.
  FPending &= uint8_t(~(1 << plane));
  FHostPlanes = 0;
  EnsureDeviceTextures();
  bool throughLock = false;
  const bool ok = WriteDevicePlane(plane, data, pitch, throughLock);
  Leave();
  // A texture that cannot take rows directly takes them through the lock.
  return ok || (throughLock && TYUVImage::WritePlane(plane, data, pitch, width, height, bytesPerSample));
}

bool T3DYUV::CanKeepInHost(int32_t plane) const {
  TYUVLockTexture* t = Plane(plane);
  return !FLocked[plane] && !ContentLost && t && (t->DeviceTexture || FDeviceDeferred);
}

bool T3DYUV::SharePlanes(const uint8_t* const planes[3], const int32_t pitches[3],
                         const std::shared_ptr<const void>& keeper) {
  if (!KeepHostPlanes || SixteenBit || Width % 2 || Height % 2) return false;
  Enter();
  // As WritePlane keeps them: only where every plane could be kept in memory.
  const bool ok = CanKeepInHost(0) && CanKeepInHost(1) && CanKeepInHost(2) &&
                  Host.Share(Width, Height, planes, pitches, keeper);
  if (ok) {
    FHostPlanes = FPending = 7;
    UVCurrent = FHaveU = 0;
  }
  Leave();
  return ok;
}

bool T3DYUV::Upload() {
  Enter();
  EnsureDeviceTextures();
  const uint8_t pending = std::exchange(FPending, uint8_t(0));
  bool ok = true;
  // U has to come before V, because WriteDevicePlane fills the pair texture when V arrives and
  // needs U's rows by then. A failed plane does not stop the ones after it, but makes the result
  // false.
  for (int32_t plane = 0; plane < 3; ++plane) {
    if (!((pending >> plane) & 1)) continue;
    const uint8_t* data = std::as_const(Host).Plane(plane);
    bool throughLock = false;
    const bool written = data && WriteDevicePlane(plane, data, Host.Pitch(plane), throughLock);
    if (!written && throughLock) {
      Leave();
      ok = TYUVImage::WritePlane(plane, data, Host.Pitch(plane), Host.PlaneWidth(plane), Host.PlaneHeight(plane), 1) &&
           ok;
      Enter();
    } else {
      ok = written && ok;
    }
  }
  Leave();
  return ok;
}

bool T3DYUV::WriteDevicePlane(int32_t plane, const uint8_t* data, int32_t pitch, bool& throughLock) {
  const bool chroma = plane != 0;
  const int32_t pw = chroma ? Width / 2 : Width, ph = chroma ? Height / 2 : Height;
  const int32_t bps = SixteenBit ? 2 : 1;
  bool ok = false, tried = false;
  TYUVLockTexture* t = Plane(plane);
  T3DSurface* s = !ContentLost && t && t->DeviceTexture && !FLocked[plane] ? t->DeviceTexture->GetSurface(0) : nullptr;
  if (s) {
    const TSize size = s->GetSize();
    // For Y of a 1920x1080 picture the padded size is 1928x1088. On a surface that large, one
    // write covers the picture, a second the 8x1080 strip on its right and a third the 1928x8
    // strip below; the caller's rows are only read.
    const int32_t full = std::min(chroma ? PaddedWidth / 2 : PaddedWidth, size.cx);
    const int32_t fullH = std::min(chroma ? PaddedHeight / 2 : PaddedHeight, size.cy);
    // Only this first write decides on the fallback: if it is refused, throughLock sends the
    // caller to the lock. If a padding strip fails later, the result is false and no second
    // attempt follows.
    tried = ok = s->WriteRect(TRect{0, 0, pw, ph}, data, pitch);
    std::vector<uint8_t> pad;
    if (ok && full > pw) {
      // Each row's last sample repeated to the right.
      const size_t n = size_t(full - pw) * bps;
      pad.resize(n * size_t(ph));
      for (int32_t y = 0; y < ph; ++y)
        for (size_t i = 0; i < n; i += size_t(bps))
          std::memcpy(&pad[size_t(y) * n + i], data + ptrdiff_t(y) * pitch + ptrdiff_t(pw - 1) * bps, size_t(bps));
      ok = s->WriteRect(TRect{pw, 0, full, ph}, pad.data(), int32_t(n));
    }
    if (ok && fullH > ph) {
      // The last row, padded as above, repeated below (the corner included).
      const size_t n = size_t(full) * bps;
      pad.assign(n * size_t(fullH - ph), 0);
      const uint8_t* last = data + ptrdiff_t(ph - 1) * pitch;
      for (int32_t y = 0; y < fullH - ph; ++y) {
        uint8_t* row = &pad[size_t(y) * n];
        std::memcpy(row, last, size_t(pw) * bps);
        for (int32_t x = pw; x < full; ++x) std::memcpy(row + size_t(x) * bps, last + size_t(pw - 1) * bps, size_t(bps));
      }
      ok = s->WriteRect(TRect{0, ph, full, fullH}, pad.data(), int32_t(n));
    }
  }
  if (chroma && ok && UV && bps == 1) {
    const TSize size = s->GetSize();
    const int32_t full = std::min(PaddedWidth / 2, size.cx), fullH = std::min(PaddedHeight / 2, size.cy);
    if (plane == 1) {
      // U's rows, padded, wait for V's.
      FChromaU.resize(size_t(full) * size_t(fullH));
      for (int32_t y = 0; y < fullH; ++y) {
        const uint8_t* row = data + ptrdiff_t(std::min(y, ph - 1)) * pitch;
        uint8_t* out = &FChromaU[size_t(y) * full];
        std::memcpy(out, row, size_t(pw));
        std::memset(out + pw, row[pw - 1], size_t(full - pw));
      }
      FHaveU = 1;
      UVCurrent = 0;
    } else {
      // The pair counts as current only once WriteChromaPair succeeds. FHaveU is used up by this
      // V, so another V without a new U is not paired with the old one.
      UVCurrent = 0;
      if (FHaveU) WriteChromaPair(data, pitch, pw, ph, full, fullH);
      FHaveU = 0;
    }
  } else if (chroma) {
    UVCurrent = FHaveU = 0;
  }
  throughLock = s && !tried;
  return ok;
}

void T3DYUV::KeepHostPlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height) {
  // A new picture starts with its Y; planes of different pictures never mix.
  if (plane == 0) FHostPlanes = 0;
  // A shared picture is not written into: a plane of its own alone goes to the textures
  // (the shared planes still wait there for their upload).
  if (plane != 0 && Host.IsShared()) {
    FHostPlanes = 0;
    return;
  }
  // A shared Host goes through SetSize even when its size matches, since its planes must not be
  // written into. Only a Y gets this far while Host is shared.
  const bool fits = Width % 2 == 0 && Height % 2 == 0 &&
                    ((!Host.IsShared() && Host.Width == Width && Host.Height == Height) ||
                     Host.SetSize(Width, Height)) &&
                    Host.CopyPlane(plane, data, pitch, width, height);
  if (fits && (plane == 0 || (FHostPlanes & 1)))
    FHostPlanes |= uint8_t(1 << plane);
  else
    FHostPlanes = 0;
}

void T3DYUV::WriteChromaPair(const uint8_t* v, int32_t pitch, int32_t pw, int32_t ph, int32_t full, int32_t fullH) {
  T3DSurface* s = UV && UV->DeviceTexture ? UV->DeviceTexture->GetSurface(0) : nullptr;
  // Returning early leaves UVCurrent at 0, as the caller set it: U rows stored for another padded
  // size, or a pair texture that is too small, must not pass as current.
  if (!s || FChromaU.size() != size_t(full) * size_t(fullH)) return;
  const TSize size = s->GetSize();
  if (size.cx < full || size.cy < fullH) return;
  std::vector<uint8_t> pair(size_t(full) * size_t(fullH) * 2);
  for (int32_t y = 0; y < fullH; ++y) {
    const uint8_t* u = &FChromaU[size_t(y) * full];
    const uint8_t* row = v + ptrdiff_t(std::min(y, ph - 1)) * pitch;
    uint8_t* out = &pair[size_t(y) * full * 2];
    for (int32_t x = 0; x < pw; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = row[x];
    }
    for (int32_t x = pw; x < full; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = row[pw - 1];
    }
  }
  UVCurrent = s->WriteRect(TRect{0, 0, full, fullH}, pair.data(), full * 2) ? 1 : 0;
}

void T3DYUV::PreparePlanes() {
  Enter();
  EnsureDeviceTextures();
  if (!ContentLost)
    for (int32_t p = 0; p < 5; ++p)
      if (TYUVLockTexture* t = Plane(p)) t->IsValid();
  Leave();
}

void T3DYUV::Destroy() {
  if (OnDestroy) OnDestroy(this);
  Enter();
  // A shared picture goes back to its decoder with the picture.
  Host.Unshare();
  // Locked bitmaps go back while the textures still exist, because UnlockRect is called on the
  // surface of the plane's texture.
  for (int32_t p = 0; p < 5; ++p)
    if (FLocked[p]) {
      TBitmap* b = FLocked[p];
      FLocked[p] = nullptr;
      T3DSurface* s = Plane(p) && Plane(p)->DeviceTexture ? Plane(p)->DeviceTexture->GetSurface(0) : nullptr;
      if (s) s->UnlockRect(b);
      if (b) TRefObject::Free(b);
      --LockCount;
    }
  for (TYUVLockTexture** t : {&Y, &U, &V, &RGBA, &OneTexture, &UV})
    if (*t) {
      (*t)->Owner = nullptr;
      // Owner is cleared first, so a texture that releases its device objects while being freed no
      // longer reaches into this picture.
      TRefObject::Free(*t);
      *t = nullptr;
    }
  OnDestroy = {};
  Leave();
  TYUVImage::Destroy();
}

}  // namespace qv
