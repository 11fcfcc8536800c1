// Pools of offscreen render targets of one power-of-two size and format; a target
// whose last user lets go returns to its pool's free list.
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/Screen3D.h"

namespace qv {

class TRenderTargetManager;

class TRenderTargetTexture : public TCustomTexture {
  QV_CLASS(TRenderTargetTexture, TCustomTexture)
 public:
  TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied, bool highPrecision, bool third);
  // While the texture belongs to a pool, the last reference gives it back instead.
  void Destroy() override;
  void Paint(TBitmap*) override {}
  void FillLevels() override {}
  // The device texture made of the size itself, not rounded up to a power of two.
  void UseExactExtent();

  TRenderTargetManager* Pool = nullptr;
};

class TRenderTargetManager : public TRefObject {
  QV_CLASS(TRenderTargetManager, TRefObject)
 public:
  TRenderTargetManager(bool premultiplied, bool highPrecision, bool third)
      : Premultiplied(premultiplied), HighPrecision(highPrecision), Third(third) {}
  void Destroy() override;
  // Each side rounded up to a power of two (kept as it is with ExactSize); a new size
  // drops the waiting targets.
  void SetSize(const TSize& size);
  // The caller holds one reference.
  TRenderTargetTexture* Acquire(T3DScreen* screen);
  // Gives the caller's reference back to the free list.
  void Release(TRenderTargetTexture* texture);
  int32_t FreeCount() const { return int32_t(FreeList.size()); }

  std::vector<TRenderTargetTexture*> FreeList;  // counted
  TSize Size;
  bool Premultiplied, HighPrecision, Third;
  // Targets of the size given, for passes that only ever cover the frame.
  bool ExactSize = false;
};

// 3 × 3 float matrices, row by row.
struct TMatrix3 {
  float m[3][3] = {};
};
TMatrix3 Matrix3Multiply(const TMatrix3& a, const TMatrix3& b);
void Matrix3Transform(const float* vector, const TMatrix3& matrix, float* out);

}  // namespace qv
