// Colour-grading lookup volumes: identity cubes and ramps, colour-managed cubes cached
// per profile, and the texture that holds a cube (or a 256-entry ramp) on a screen.
//
// A cube of edge N is a bitmap N wide and N × N high: row i × N + j, column k holds
// f(i), f(j), f(k) in its first three bytes, f(x) = x·256/N + (x·256/N)/N, which runs
// from 0 to 255. Uploaded as a B8G8R8A8 volume, the texel at (k, j, i) is (R f(k),
// G f(j), B f(i)): sampling at (r, g, b) gives the colour back.
#pragma once
#include <cstdint>

#include "imaging/ColorProfile.h"
#include "render3d/Screen3D.h"

namespace qv {

class TSysBitmap;

// Edge of the lookup volume: the program-wide size (64 at run time).
int32_t ColorGradeVolumeSize();
void SetColorGradeVolumeSize(int32_t size);
// Cube channel value of entry x for edge n.
int32_t ColorCubeValue(int32_t x, int32_t n);
// The texture coordinate scale and offset that put colour 0 and 1 on the centres of
// the first and last entries of an n-entry lookup: c · scale + offset.
void LookupCoordinates(int32_t n, float& scale, float& offset);

// 24-bit (3 bytes a pixel) or 32-bit (alpha 255) cube; false for a bitmap that is
// not N × N·N in one of those formats.
bool FillIdentityColorCube(TBitmap* bitmap);
// A new 32-bit cube (one reference, the caller's).
TSysBitmap* FillIdentityColorCube();
// Adds the identity to a 24-bit cube of differences, byte by byte (bytes wrap).
bool AddIdentityColorCube(TBitmap* bitmap);
// 256 × 16, every row (i, i, i, 255) for i = 0..255.
bool FillIdentityRamp(TBitmap* bitmap);

// The source profiles of the colour-managed cubes (variant 0 / flag, variant 1); not
// owned, built-in profiles by default.
extern TColorProfile* ColorCubeSourceProfiles[2];
// A cached colour-managed cube for (flag, variant 0 or 1) and the target profile (nil:
// the working profile). The cache keeps its reference; the caller gets one more.
TSysBitmap* GetColorCube(bool flag, int32_t variant, TColorProfile* target);

// The colour filters that rewrite a grading lookup before it is uploaded: the scene
// library installs its filter chains' operation here at initialisation. chain is the
// head of a key frame's filter chain; pixels and rows are the part to rewrite. Nil until
// installed: the lookup stays as filled.
using TColorGradeChainProc = void (*)(TRefObject* chain, TSysBitmap* lookup, int32_t pixels, int32_t rows);
extern TColorGradeChainProc ColorGradeChainHook;

// Kind 1: an N³ volume; any other kind: a 256 × 16 ramp.
class TCustomColorGradeTexture : public TCustomColoringTexture {
  QV_CLASS(TCustomColorGradeTexture, TCustomColoringTexture)
 public:
  TCustomColorGradeTexture(T3DScreen* screen, uint8_t kind);
  void Destroy() override;
  T3DTexture* GetDeviceTexture() override;
  // Keeps the transform (one more reference) and makes the content again.
  void SetTransform(TColorTransform* transform);
  // Replaces the source; an owned source is freed with the texture.
  void SetSource(bool owns, TBitmap* bitmap);
  // Keeps the filter chain (one more reference; nil for none) and makes the content
  // again when it changes.
  void SetChain(TRefObject* chain);
  // Writes the lookup into a level of the texture's size: the source (or the identity),
  // rewritten by the filter chain, then by the transform. False for a bitmap the chain
  // or the transform cannot work on.
  bool FillLookup(TBitmap* level);
  // An identity volume: no source, no filter chain and no transform.
  bool IsIdentity() const { return Kind == 1 && !Source && !Chain && !Transform; }

  bool OwnsSource = false;
  TBitmap* Source = nullptr;
  uint8_t Kind = 1;
  Ref<TColorTransform> Transform;
  Ref<TRefObject> Chain;
};

void InitColorGradeGenerator();
void FinalizeColorGradeGenerator();

}  // namespace qv
