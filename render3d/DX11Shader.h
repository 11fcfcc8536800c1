// The renderer's shader object: what TDX11Renderer::CreateShader returns, with the
// constants set through SetShaderParams and the drawing state made at its first draw.
// The Direct3D shader wrappers it is built from are in DX11ShaderWrappers.h.
#pragma once
#include <vector>

#include "render3d/DX11ShaderWrappers.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class TDX11Shader : public TDrawOperator {
  QV_CLASS(TDX11Shader, TDrawOperator)
 public:
  using TDrawOperator::TDrawOperator;
  void Destroy() override;

  std::vector<TConstBufferItem*> Constants;  // owned
  bool HasConstants = false;                 // the list was made
  TDXParamsList VertexLayout;
  TDXParamsList MatrixLayout;
  TDXConstantBuffer* PixelConstants = nullptr;  // owned
  TShadersCode ShaderCode;
  TDXDrawingState* DrawingState = nullptr;  // owned
};

}  // namespace qv
