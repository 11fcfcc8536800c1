// Solid boxes placed in 3D drawn with soft edges: an antialiased quad over a white
// texture, coloured by the box's corner colours.
#pragma once
#include "render3d/Screen3D.h"

namespace qv {

class TBoxAntialiaser : public TRefObject {
  QV_CLASS(TBoxAntialiaser, TRefObject)
 public:
  static constexpr int32_t WhiteSize = 256;
  explicit TBoxAntialiaser(T3DScreen* screen);
  void Destroy() override;
  // u and v span the whole box; colours top-left, top-right, bottom-left, bottom-right.
  void DrawBox(const T3DPoint& origin, const T3DPoint& eye, const T3DPoint& u, const T3DPoint& v,
               const TFColorA* colors, uint8_t edgeMask);

  T3DScreen* Screen;
  Ref<TBitmap> White;
  TBitmapTexture* Texture = nullptr;
};

}  // namespace qv
