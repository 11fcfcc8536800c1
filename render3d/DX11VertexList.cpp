#include "render3d/DX11VertexList.h"

#include <algorithm>

#include "render3d/DX11Wrapper.h"

namespace qv {

const TDXParamsList& TDX11VertexList::GPULayout() {
  static const TDXParamsList layout =
      MakeParamsList({dxpt_Vector4, dxpt_Vector4, dxpt_Vector4}, {u"POSITION", u"TEXCOORD", u"COLOR"});
  return layout;
}

void TDX11VertexList::Destroy() {
  TRefObject::Free(VertexBuffer);
  TRefObject::Free(IndexBuffer);
  VertexBuffer = nullptr;
  IndexBuffer = nullptr;
  T3DVertexList::Destroy();
}

bool TDX11VertexList::SetTriangles(int32_t firstIndex, int32_t triangleCount) {
  TDX11LockGuard lock;
  if (!Renderer || !Renderer->IsReady() || triangleCount < 0) return false;
  FirstIndex = firstIndex;
  IndexCount = triangleCount * 3;
  if (IndexBuffer && IndexBuffer->Capacity >= IndexCount) return true;
  TRefObject::Free(IndexBuffer);
  IndexBuffer = Create<TDXIndexList>(Renderer->DXDevice, IndexCount);
  bool ok = false;
  if (IndexBuffer->Map()) {
    std::vector<uint16_t> indices(static_cast<size_t>(std::max(IndexCount, 1)));
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
    IndexBuffer->WriteIndices(0, indices.data(), static_cast<int32_t>(indices.size()) - 1, IndexCount);
    ok = IndexBuffer->Unmap();
  }
  if (!ok) {
    TRefObject::Free(IndexBuffer);
    IndexBuffer = nullptr;
    IndexCount = 0;
  }
  return ok;
}

bool TDX11VertexList::SetVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t first,
                                  int32_t count) {
  TDX11LockGuard lock;
  if (!Renderer || !Renderer->IsReady()) return false;
  // Never read past the caller's array.
  if (first < 0) first = 0;
  count = std::max(0, std::min<int32_t>(count, static_cast<int32_t>(vertices.size()) - first));
  // The renderer's scratch arrays: no allocation once they have grown to the largest list.
  std::vector<TVector4>& pos = Renderer->ScratchPositions;
  std::vector<TVector4>& tex = Renderer->ScratchTexCoords;
  std::vector<TVector4>& col = Renderer->ScratchColors;
  pos.resize(size_t(count));
  tex.resize(size_t(count));
  col.resize(size_t(count));
  for (int32_t k = 0; k < count; ++k) {
    const TVertexParams& v = vertices[first + k];
    pos[k] = TVector4{v.X, v.Y, v.Z, 1.0f};
    tex[k] = TVector4{v.Tex[0].U, v.Tex[0].V, v.Tex[1].U, v.Tex[1].V};
    col[k] = TVector4{float((v.Color >> 16) & 0xFF) / 255.0f, float((v.Color >> 8) & 0xFF) / 255.0f,
                      float(v.Color & 0xFF) / 255.0f, float(v.Color >> 24) / 255.0f};
  }
  if (!VertexBuffer || VertexBuffer->Capacity < count) {
    TRefObject::Free(VertexBuffer);
    VertexBuffer = Create<TDXVertexList>(Renderer->DXDevice, GPULayout(), count);
  }
  if (!VertexBuffer->Map()) return false;
  if (count > 0) {
    VertexBuffer->WriteVector4s(destIndex, 0, pos.data(), count - 1, 0x7FFFFFFF);
    VertexBuffer->WriteVector4s(destIndex, 1, tex.data(), count - 1, 0x7FFFFFFF);
    VertexBuffer->WriteVector4s(destIndex, 2, col.data(), count - 1, 0x7FFFFFFF);
  }
  VertexBuffer->Unmap();
  return true;
}

}  // namespace qv
