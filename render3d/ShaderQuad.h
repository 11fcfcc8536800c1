// One quad drawn with a named shader over any textures (plane, volume and target
// textures alike): the shader's own sampler state for each, two texture-coordinate sets
// (set 0 in the shader's xy, set 1 in its zw).
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/Screen3D.h"

namespace qv {

class TShaderQuad : public T3DObject {
  QV_CLASS(TShaderQuad, T3DObject)
 public:
  explicit TShaderQuad(T3DScreen* screen) : T3DObject(screen) {}
  void ReleaseDeviceObjects() override { List = nullptr; }

  // Makes the shader current with its parameter slots (four floats each); false when
  // the shader does not compile or the screen is not ready.
  bool Select(TShader* shader, const std::vector<std::vector<float>>& params);
  // The same for a device shader; false when the renderer refuses a parameter.
  bool Select(TDrawOperator* shader, const std::vector<std::vector<float>>& params);
  // Corners top-left, top-right, bottom-left, bottom-right in scene units; texture
  // rectangles in 0..1 coordinates. Draws with the selected shader.
  bool Draw(T3DTexture* const* textures, int32_t count, const T3DPoint* corners, const TFloatRect& tex0,
            const TFloatRect& tex1, TFColorA color);
  // Back to the screen's own shaders.
  void Deselect();

  Ref<T3DVertexList> List;
  TDrawOperator* Selected = nullptr;  // not owned
};

}  // namespace qv
