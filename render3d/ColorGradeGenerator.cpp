/*
 * Builds colour lookup tables and puts them on a screen as textures. Cubes start as the identity;
 * GetColorCube passes them through a colour transform and caches them under a lock that
 * InitColorGradeGenerator has to create first. The texture class fills its lookup from a source
 * bitmap or the identity, then applies the filter chain and the transform, in that order. Its
 * device texture is built on demand, and a change of source, chain or transform discards it.
 */
#include "render3d/ColorGradeGenerator.h"

#include <cstring>
#include <mutex>

#include "imaging/SysBitmap.h"

namespace qv {

TColorGradeChainProc ColorGradeChainHook = nullptr;

int32_t ColorGradeVolumeSize() { return ColorLookupVolumeSize; }
void SetColorGradeVolumeSize(int32_t size) {
  // A size outside 2 to 256 is ignored and the old one stays.
  if (size >= 2 && size <= 256) ColorLookupVolumeSize = size;
}

int32_t ColorCubeValue(int32_t x, int32_t n) {
  // Adding a / n stretches the steps to the full range. For n = 64, entry 63 gives 252 + 252 / 64
  // = 255, and entry 32 gives 128 + 2 = 130.
  const int32_t a = x * 256 / n;
  return std::min(a + a / n, 255);
}

void LookupCoordinates(int32_t n, float& scale, float& offset) {
  // Derived from the edge: constants for one size would shift every colour at another.
  scale = float(n - 1) / float(n);
  // For n = 64 the offset is 0.0078125 and the scale 0.984375, so colour 1 lands on 0.9921875,
  // which is 63.5 / 64, the centre of the last entry.
  offset = 0.5f / float(n);
}

namespace {

// The type test is also what makes the callers' static_cast to TSysBitmap valid.
bool IsCube(TBitmap* b, int32_t n, int32_t& bytes) {
  if (!b || !b->Is<TSysBitmap>() || b->Width() != n || b->Height() != n * n) return false;
  bytes = b->Format()->BytesPerPixel;
  return bytes == 3 || bytes == 4;
}

}  // namespace

bool FillIdentityColorCube(TBitmap* bitmap) {
  const int32_t n = ColorGradeVolumeSize();
  int32_t bytes = 0;
  if (!IsCube(bitmap, n, bytes)) return false;
  auto* s = static_cast<TSysBitmap*>(bitmap);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      // With n = 64, i = 2 and j = 5 this is row 133; its last pixel holds 8, 20 and 255.
      uint8_t* p = s->ScanLine(i * n + j);
      for (int32_t k = 0; k < n; ++k, p += bytes) {
        p[0] = uint8_t(ColorCubeValue(i, n));
        p[1] = uint8_t(ColorCubeValue(j, n));
        p[2] = uint8_t(ColorCubeValue(k, n));
        if (bytes == 4) p[3] = 255;
      }
    }
  return true;
}

TSysBitmap* FillIdentityColorCube() {
  const int32_t n = ColorGradeVolumeSize();
  TSysBitmap* b = CreateSysBitmap(n, n * n, pfA8R8G8B8);
  if (b) FillIdentityColorCube(b);
  return b;
}

bool AddIdentityColorCube(TBitmap* bitmap) {
  const int32_t n = ColorGradeVolumeSize();
  int32_t bytes = 0;
  if (!IsCube(bitmap, n, bytes) || bytes != 3) return false;
  auto* s = static_cast<TSysBitmap*>(bitmap);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      uint8_t* p = s->ScanLine(i * n + j);
      for (int32_t k = 0; k < n; ++k, p += 3) {
        // Wrapping lets a byte stand for a negative difference: 250 added to an identity value of
        // 10 gives 260, stored as 4, the same as 10 - 6.
        p[0] = uint8_t(p[0] + ColorCubeValue(i, n));
        p[1] = uint8_t(p[1] + ColorCubeValue(j, n));
        p[2] = uint8_t(p[2] + ColorCubeValue(k, n));
      }
    }
  return true;
}

bool FillIdentityRamp(TBitmap* bitmap) {
  // Only a width below 256 is refused. In a wider bitmap the pixels past the first 256 keep their
  // values, and the height is free.
  if (!bitmap || !bitmap->Is<TSysBitmap>() || bitmap->Width() < 256 || bitmap->Format()->BytesPerPixel != 4)
    return false;
  auto* s = static_cast<TSysBitmap*>(bitmap);
  for (int32_t y = 0; y < s->Height(); ++y) {
    uint32_t* row = s->Row32(y);
    for (uint32_t i = 0; i < 256; ++i) row[i] = 0xFF000000u | i << 16 | i << 8 | i;
  }
  return true;
}

// ---- cube cache ----

TColorProfile* ColorCubeSourceProfiles[2] = {};

namespace {

struct TCubeEntry {
  Ref<TSysBitmap> Cube;
  bool HasProfile = false;
  std::u16string ProfileName;
  // The transform factory the cube was made with: one made while none was installed
  // stayed the identity and must not be reused once one is.
  TColorTransformFactory Factory = nullptr;
};

std::mutex* gCubeLock = nullptr;
TCubeEntry* gCubes = nullptr;  // [flag × 2 + variant]

}  // namespace

TSysBitmap* GetColorCube(bool flag, int32_t variant, TColorProfile* target) {
  if (!gCubeLock) return nullptr;
  std::lock_guard<std::mutex> g(*gCubeLock);
  // Any variant other than 1 counts as 0, which keeps the index within the four entries; flag with
  // variant 1 gives entry 3.
  variant = variant == 1 ? 1 : 0;
  const bool managed = !ColorManagementOff.load();
  if (managed && !target) target = GetWorkingColorProfile();
  if (!managed) target = nullptr;
  TCubeEntry& e = gCubes[(flag ? 2 : 0) + variant];
  const bool hasTarget = target != nullptr;
  if (e.Cube && e.HasProfile == hasTarget && (!hasTarget || e.ProfileName == target->Name) &&
      e.Factory == ColorTransformFactoryHook) {
    TRefObject::AddRef(e.Cube.Get());
    return e.Cube.Get();
  }
  // Each pair of flag and variant has one entry, so a request for another target replaces its
  // cube. Callers that hold the old cube keep it alive through their own reference.
  e = TCubeEntry{};
  e.Factory = ColorTransformFactoryHook;
  e.Cube = Ref<TSysBitmap>::Adopt(FillIdentityColorCube());
  if (!e.Cube) return nullptr;
  // With colour management off, variant 0 stays the identity, while variant 1 still goes through a
  // transform, with a null target. The second source profile is used only for variant 1 without
  // flag.
  if (managed || variant != 0) {
    const int32_t which = flag || variant == 0 ? 0 : 1;
    TColorProfile* source = ColorCubeSourceProfiles[which];
    if (!source) source = GetBuiltinColorProfile(which == 0 ? u"YUVsRGB" : u"BT2020");
    auto transform = Ref<TColorTransform>::Adopt(CreateColorTransform(source, target));
    if (transform) transform->Apply(e.Cube.Get());
    e.HasProfile = hasTarget;
    if (hasTarget) e.ProfileName = target->Name;
  }
  TRefObject::AddRef(e.Cube.Get());
  return e.Cube.Get();
}

// ---- texture ----

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, uint8_t kind)
    : TCustomColoringTexture(screen), Kind(kind) {}

void TCustomColorGradeTexture::Destroy() {
  SetSource(false, nullptr);
  Transform = nullptr;
  Chain = nullptr;
  TCustomColoringTexture::Destroy();
}

void TCustomColorGradeTexture::SetTransform(TColorTransform* transform) {
  Transform = Ref<TColorTransform>(transform);
  // The content is made again at once here, whereas SetSource and SetChain leave it to the next
  // GetDeviceTexture.
  ReleaseDeviceObjects();
  GetDeviceTexture();
}

void TCustomColorGradeTexture::SetSource(bool owns, TBitmap* bitmap) {
  // For the same bitmap only the ownership changes. Going on would free an owned source and then
  // store the dead pointer again.
  if (Source == bitmap) {
    OwnsSource = owns;
    return;
  }
  if (OwnsSource && Source) TRefObject::Free(Source);
  Source = bitmap;
  OwnsSource = owns;
  ReleaseDeviceObjects();
}

void TCustomColorGradeTexture::SetChain(TRefObject* chain) {
  if (Chain.Get() == chain) return;
  Chain = Ref<TRefObject>(chain);
  ReleaseDeviceObjects();
}

bool TCustomColorGradeTexture::FillLookup(TBitmap* level) {
  if (!level) return false;
  // A source of another size or format is converted by the copy; the identity fills
  // the rest.
  if (Source)
    level->CopyFrom(Source);
  else if (Kind == 1)
    FillIdentityColorCube(level);
  else
    FillIdentityRamp(level);
  // The four-byte format is needed only for rewriting, so a plain fill ends here and may have
  // another format.
  if (!Chain && !Transform) return true;
  auto* s = dynamic_cast<TSysBitmap*>(level);
  if (!s || s->Format()->BytesPerPixel != 4) return false;
  // The cube's every row, or the ramp's first, copied down afterwards.
  const int32_t rows = Kind == 1 ? s->Height() : 1;
  if (Chain && ColorGradeChainHook) ColorGradeChainHook(Chain.Get(), s, s->Width(), rows);
  if (Transform)
    for (int32_t y = 0; y < rows; ++y) Transform->ApplyRow(s->ScanLine(y), s->Format(), s->Width());
  if (Kind != 1)
    for (int32_t y = 1; y < s->Height(); ++y) std::memcpy(s->ScanLine(y), s->ScanLine(0), size_t(s->Width()) * 4);
  return true;
}

T3DTexture* TCustomColorGradeTexture::GetDeviceTexture() {
  if (DeviceTexture) return DeviceTexture.Get();
  if (!Screen || !Screen->IsReady()) return nullptr;
  T3DRenderer* r = Screen->Renderer();
  const int32_t n = ColorGradeVolumeSize();
  if (Kind == 1)
    DeviceTexture = Ref<T3DTexture>::Adopt(r->CreateVolumeTexture(n, n, n));
  else
    DeviceTexture = Ref<T3DTexture>::Adopt(r->CreateTexture(0, TSize{256, 16}, TSize{256, 16}, false));
  if (!DeviceTexture) return nullptr;
  T3DSurface* surface = DeviceTexture->GetSurface(0);
  TBitmap* level = nullptr;
  if (Kind == 1 && surface && surface->Is<TVolumeSurface>())
    level = static_cast<TVolumeSurface*>(surface)->LockBox(0, 0, 0, 0, n, n, n);
  else if (Kind != 1 && surface)
    level = surface->LockRect(TRect{0, 0, 256, 16}, 0);
  // Failures from here on clear DeviceTexture, so the next call tries again instead of returning a
  // texture that was never filled.
  if (!level) {
    DeviceTexture = nullptr;
    return nullptr;
  }
  FillLookup(level);
  const bool ok = Kind == 1 ? static_cast<TVolumeSurface*>(surface)->UnlockBox(0, level) : surface->UnlockRect(level);
  if (!ok) {
    if (level) TRefObject::Free(level);
    DeviceTexture = nullptr;
    return nullptr;
  }
  DeviceTexture->SetFiltering(true);
  // Clamping keeps the filter from blending the first and last entries at the edges.
  DeviceTexture->SetAddressMode(amClamp, amClamp);
  return DeviceTexture.Get();
}

void InitColorGradeGenerator() {
  if (!gCubeLock) gCubeLock = new std::mutex;
  if (!gCubes) gCubes = new TCubeEntry[4];
}

// No other thread may be in GetColorCube at this point, since the lock itself is deleted.
void FinalizeColorGradeGenerator() {
  delete[] gCubes;
  gCubes = nullptr;
  delete gCubeLock;
  gCubeLock = nullptr;
}

}  // namespace qv
