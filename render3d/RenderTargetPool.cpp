/*
 * Recycles offscreen targets: Acquire takes one from the free list or makes one, and dropping the
 * last reference puts it back. Pool is set only while a target is out, which is how Destroy tells
 * a returning target from one to be freed. Two helpers handle 3 x 3 matrices for row vectors.
 */
#include "render3d/RenderTargetPool.h"

#include "core/SysUtils.h"

namespace qv {

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied,
                                           bool highPrecision, bool third)
    : TCustomTexture(screen) {
  // High precision wins over premultiplied, and third counts only together with premultiplied.
  Kind = highPrecision ? 6 : premultiplied ? (third ? 3 : 2) : 1;
  Premultiplied = premultiplied;
  SetSize(size.cx, size.cy);
  Filled = true;
}

void TRenderTargetTexture::UseExactExtent() {
  if (TextureSize == Size) return;
  // The device texture was made for the old extent and cannot be kept.
  ReleaseDeviceObjects();
  TextureSize = Size;
  InvTextureWidth = Size.cx >= 1 ? 1.0 / Size.cx : 0;
  InvTextureHeight = Size.cy >= 1 ? 1.0 / Size.cy : 0;
}

void TRenderTargetTexture::Destroy() {
  if (TRenderTargetManager* pool = Pool) {
    // Back to the free list: the pool's reference keeps the texture alive.
    TRefObject::AddRef(this);
    pool->Release(this);
    return;
  }
  TCustomTexture::Destroy();
}

void TRenderTargetManager::Destroy() {
  for (TRenderTargetTexture* t : FreeList) TRefObject::Release(t);
  FreeList.clear();
  TRefObject::Destroy();
}

void TRenderTargetManager::SetSize(const TSize& size) {
  // Sizes are compared after rounding, so going from 1000 x 600 to 900 x 700 stays at 1024 x 1024
  // and keeps the waiting targets.
  const TSize r = ExactSize ? TSize{std::max(size.cx, 1), std::max(size.cy, 1)}
                            : TSize{int32_t(NextPowerOfTwo(uint32_t(std::max(size.cx, 1)))),
                                    int32_t(NextPowerOfTwo(uint32_t(std::max(size.cy, 1))))};
  if (r == Size) return;
  for (TRenderTargetTexture* t : FreeList) TRefObject::Release(t);
  FreeList.clear();
  Size = r;
}

TRenderTargetTexture* TRenderTargetManager::Acquire(T3DScreen* screen) {
  TRenderTargetTexture* t;
  if (!FreeList.empty()) {
    t = FreeList.back();
    FreeList.pop_back();
  } else {
    t = Create<TRenderTargetTexture>(screen, Size, Premultiplied, HighPrecision, Third);
    if (ExactSize) t->UseExactExtent();
  }
  t->Pool = this;
  t->Filled = true;
  t->GetDeviceTexture();
  return t;
}

void TRenderTargetManager::Release(TRenderTargetTexture* texture) {
  if (!texture) return;
  // Cleared so that a later release from the free list really destroys the texture instead of
  // returning it here.
  texture->Pool = nullptr;
  FreeList.push_back(texture);
}

TMatrix3 Matrix3Multiply(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

void Matrix3Transform(const float* v, const TMatrix3& m, float* out) {
  // The vector is a row on the left of the matrix. out must not be v, whose components are read
  // again for each result.
  for (int j = 0; j < 3; ++j) out[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j];
}

}  // namespace qv
