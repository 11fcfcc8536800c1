// The renderer's vertex list: turns the engine's vertex records into GPU vertices in a
// TDXVertexList (the Direct3D vertex buffer of DX11Buffers.h) with an identity index
// list, for TDX11Renderer::DrawVertexList.
#pragma once
#include <cstdint>
#include <span>

#include "render3d/DX11Buffers.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class TDX11Renderer;

class TDX11VertexList : public T3DVertexList {
  QV_CLASS(TDX11VertexList, T3DVertexList)
 public:
  explicit TDX11VertexList(TDX11Renderer* renderer) : Renderer(renderer) {}
  void Destroy() override;
  bool SetTriangles(int32_t firstIndex, int32_t triangleCount) override;
  bool SetVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t first, int32_t count) override;
  // The GPU layout: POSITION, TEXCOORD, COLOR, four singles each, 48 bytes.
  static const TDXParamsList& GPULayout();

  int32_t FirstIndex = 0;
  TDX11Renderer* Renderer = nullptr;  // not owned
  TDXVertexList* VertexBuffer = nullptr;
  TDXIndexList* IndexBuffer = nullptr;
  int32_t IndexCount = 0;
};

}  // namespace qv
