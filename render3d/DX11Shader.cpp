/*
 * Tears down a shader object under the Direct3D lock, freeing its owned constants and drawing
 * state.
 */
#include "render3d/DX11Shader.h"

namespace qv {

void TDX11Shader::Destroy() {
  TDX11LockGuard lock;
  TRefObject::Free(PixelConstants);
  PixelConstants = nullptr;
  for (TConstBufferItem* item : Constants) item->Free();
  Constants.clear();
  TRefObject::Free(DrawingState);
  DrawingState = nullptr;
  TDrawOperator::Destroy();
}

}  // namespace qv
