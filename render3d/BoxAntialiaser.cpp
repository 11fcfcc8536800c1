/*
 * Draws a box with soft edges by stretching a plain white texture over it, so that the corner
 * colours alone decide what is seen. The texture is made once in the constructor and shared by all
 * DrawBox calls.
 */
#include "render3d/BoxAntialiaser.h"

#include "imaging/SysBitmap.h"

namespace qv {

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) : Screen(screen) {
  auto* w = CreateSysBitmap(WhiteSize, WhiteSize, pfA8R8G8B8);
  for (int32_t y = 0; y < WhiteSize; ++y)
    for (int32_t x = 0; x < WhiteSize; ++x) w->Row32(y)[x] = 0xFFFFFFFFu;
  White = Ref<TBitmap>::Adopt(w);
  Texture = Create<TBitmapTexture>(screen, w, false);
  Texture->GetDeviceTexture();
}

void TBoxAntialiaser::Destroy() {
  TRefObject::Free(Texture);
  Texture = nullptr;
  White = nullptr;
  TRefObject::Destroy();
}

void TBoxAntialiaser::DrawBox(const T3DPoint& origin, const T3DPoint& eye, const T3DPoint& u, const T3DPoint& v,
                              const TFColorA* colors, uint8_t edgeMask) {
  // One unit of the frame is one texel: a side of length 512 gives steps of 512 / 256 = 2, and the
  // 256 by 256 rectangle below then covers the whole box.
  const T3DPoint su = Vector3FScale(u, 1.0f / WhiteSize), sv = Vector3FScale(v, 1.0f / WhiteSize);
  TBasis3F frame;
  SetupBasis3F(frame, origin, su, sv, CrossProduct3F(su, sv));
  TAntialiasGrid grid;
  Screen->CalcAntialiasGrid(grid, frame, TFloatPoint{0, 0}, eye, TFloatRect{0, 0, float(WhiteSize), float(WhiteSize)},
                            edgeMask);
  TCustomTexture* t = Texture;
  // All four edges soft; a degenerate projection has already cleared the mask's normals.
  Screen->DrawAntialiasedQuad(&t, 1, grid, colors, 15);
}

}  // namespace qv
