// Video pictures whose planes live in textures of a 3D screen: a decoder thread locks a
// plane, writes its rows and unlocks it (which uploads it); the slide drawer samples the
// plane textures with its video shaders.
//
// Planes take 4:2:0 pictures only, 8 bits a sample or 16 bits with the value in the high
// bits (10-bit video shifted up); other layouts are converted by the frame conversion
// before they get here.
#pragma once
#include <cstdint>
#include <vector>

#include "media/VideoSource.h"
#include "render3d/PlanarFrame.h"
#include "render3d/Screen3D.h"

namespace qv {

class T3DYUV;

// A plane texture: filled by its owner's decoder, never painted from a bitmap.
class TYUVLockTexture : public TCustomTexture {
  QV_CLASS(TYUVLockTexture, TCustomTexture)
 public:
  TYUVLockTexture(T3DScreen* screen, T3DYUV* owner, uint8_t kind, int32_t width, int32_t height);
  void ReleaseDeviceObjects() override;
  void FillLevels() override { Filled = true; }
  void Paint(TBitmap*) override {}

  T3DYUV* Owner = nullptr;  // not owned
};

// Y, U or V plane, 8 bits.
class TVideoTexture : public TYUVLockTexture {
  QV_CLASS(TVideoTexture, TYUVLockTexture)
 public:
  TVideoTexture(T3DScreen* screen, T3DYUV* owner, int32_t width, int32_t height)
      : TYUVLockTexture(screen, owner, 4, width, height) {}
};

// Y, U or V plane, 16 bits.
class T16BitTexture : public TYUVLockTexture {
  QV_CLASS(T16BitTexture, TYUVLockTexture)
 public:
  T16BitTexture(T3DScreen* screen, T3DYUV* owner, int32_t width, int32_t height)
      : TYUVLockTexture(screen, owner, 9, width, height) {}
};

// U and V of an 8-bit picture side by side (R8G8), written with the planes: one fetch
// reads both.
class TChromaTexture : public TYUVLockTexture {
  QV_CLASS(TChromaTexture, TYUVLockTexture)
 public:
  TChromaTexture(T3DScreen* screen, T3DYUV* owner, int32_t width, int32_t height)
      : TYUVLockTexture(screen, owner, 11, width, height) {}
};

// The whole picture as BGRA.
class TRGBATexture : public TYUVLockTexture {
  QV_CLASS(TRGBATexture, TYUVLockTexture)
 public:
  TRGBATexture(T3DScreen* screen, T3DYUV* owner, int32_t width, int32_t height)
      : TYUVLockTexture(screen, owner, 0, width, height) {}
};

// The whole picture in one 16-bit texture (devices without separate planes).
class TGrayScaleTexture : public TYUVLockTexture {
  QV_CLASS(TGrayScaleTexture, TYUVLockTexture)
 public:
  TGrayScaleTexture(T3DScreen* screen, T3DYUV* owner, int32_t width, int32_t height)
      : TYUVLockTexture(screen, owner, 5, width, height) {}
};

// Plane numbers: 0 Y, 1 U, 2 V, 3 the one-texture texture, 4 the RGBA texture.
class T3DYUV : public TYUVImage {
  QV_CLASS(T3DYUV, TYUVImage)
 public:
  // With deferDevice the plane textures are made when the picture first goes to the
  // device (a frame that is only ever handed on as planes never needs them).
  T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgbaMode, bool sixteenBit, bool deferDevice = false);
  void EnsureDeviceTextures();
  void Destroy() override;

  // The plane's bitmap of padded size (half for U and V), or nil when the textures are
  // lost or the plane does not exist.
  TBitmap* LockPlane(int32_t plane) override;
  // Pads the picture out to the padded size and uploads the plane.
  bool UnlockPlane(int32_t plane, TBitmap* bitmap) override;
  // Y, U and V go to their textures straight from the caller's rows, padded as the
  // unlock pads them.
  bool WritePlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                  int32_t bytesPerSample) override;
  void Commit() override {}
  bool SharesPlanes() const override { return KeepHostPlanes && !SixteenBit; }
  // With KeepHostPlanes, an 8-bit picture of even size is kept in Host as the planes
  // given, shared, like planes written one by one (below).
  bool SharePlanes(const uint8_t* const planes[3], const int32_t pitches[3],
                   const std::shared_ptr<const void>& keeper) override;
  // Makes every device texture now.
  void PreparePlanes();

  TYUVLockTexture* Plane(int32_t plane) const;
  // min(size + 8, next power of two of size).
  static int32_t PaddedExtent(int32_t size);

  TYUVLockTexture* Y = nullptr;
  TYUVLockTexture* U = nullptr;
  TYUVLockTexture* V = nullptr;
  TYUVLockTexture* RGBA = nullptr;
  TYUVLockTexture* OneTexture = nullptr;
  // U and V together, holding the planes' content while UVCurrent: both were last
  // written through WritePlane (a lock of either leaves it behind).
  TYUVLockTexture* UV = nullptr;
  uint8_t UVCurrent = 0;
  int32_t LockCount = 0;
  int32_t PaddedWidth = 0, PaddedHeight = 0;
  uint8_t SixteenBit = 0;
  TMethod<void(T3DYUV*)> OnDestroy;
  // With KeepHostPlanes, an 8-bit picture of even size written plane by plane through
  // WritePlane is kept in Host, and reaches the textures only through Upload: a frame
  // that is nothing but this picture can be handed on without drawing it, and then
  // needs no upload at all. HostComplete: Y, U and V of the same picture are there (a
  // lock of a plane, or a new Y, ends it).
  uint8_t KeepHostPlanes = 0;
  TPlanarFrame Host;
  bool HostComplete() const { return FHostPlanes == 7; }
  // Writes the planes kept in memory and not yet in the textures into them; every
  // drawer path that samples the textures calls it first. False when a write failed.
  bool Upload();

 private:
  friend class TYUVLockTexture;
  // Locked bitmaps by plane, so that Destroy can give back what is still locked.
  TBitmap* FLocked[5] = {};
  // U's padded rows kept until V comes, and whether they are this picture's.
  std::vector<uint8_t> FChromaU;
  uint8_t FHaveU = 0;
  uint8_t FHostPlanes = 0;  // bit per plane written into Host since the last Y
  uint8_t FPending = 0;     // bit per plane in Host and not yet in its texture
  uint8_t FDeviceDeferred = 0;
  // Inside the lock: rows into the plane's texture, padded, U and V also into the pair.
  // throughLock: the texture takes no rows directly (the caller writes through the lock).
  bool WriteDevicePlane(int32_t plane, const uint8_t* data, int32_t pitch, bool& throughLock);
  void KeepHostPlane(int32_t plane, const uint8_t* data, int32_t pitch, int32_t width, int32_t height);
  // Inside the lock: the plane may wait in memory for its texture (not locked, content
  // not lost, a texture or a device still to come).
  bool CanKeepInHost(int32_t plane) const;
  void WriteChromaPair(const uint8_t* v, int32_t pitch, int32_t pw, int32_t ph, int32_t full, int32_t fullH);
};

// Pads rows right of width with the row's last pixel and rows below height with the
// picture part of the last row, up to the bitmap's size (1 or 2 bytes a pixel).
void PadPlane(TBitmap* plane, int32_t width, int32_t height);

}  // namespace qv
