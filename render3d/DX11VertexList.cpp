/*
 * Copies vertex records into a mapped GPU buffer and keeps a matching list of running indices 0,
 * 1, 2 and so on. SetTriangles fixes how many vertices a draw covers and SetVertices supplies
 * them; DrawVertexList in DX11Wrapper.cpp skips the draw unless both buffers exist. Each buffer is
 * created on first need and reused while it is large enough. Both setters work under the Direct3D
 * lock and refuse when the renderer is missing or not ready.
 */
#include "render3d/DX11VertexList.h"

#include <algorithm>
#include <cstring>

#include "render3d/DX11Wrapper.h"

namespace qv {

const TDXParamsList& TDX11VertexList::GPULayout() {
  // Built once, on the first call, and then shared. SetVertices writes by these offsets, and the
  // renderer builds its drawing states from the same list.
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
  // A larger buffer serves a smaller draw as it is, because its indices are just their own
  // positions. IndexCount is already updated: 2 triangles make it 6.
  if (IndexBuffer && IndexBuffer->Capacity >= IndexCount) return true;
  TRefObject::Free(IndexBuffer);
  IndexBuffer = Create<TDXIndexList>(Renderer->DXDevice, IndexCount);
  bool ok = false;
  if (IndexBuffer->Map()) {
    // At least one element, so that zero triangles still give a highest index of 0 rather than -1.
    std::vector<uint16_t> indices(static_cast<size_t>(std::max(IndexCount, 1)));
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
    IndexBuffer->WriteIndices(0, indices.data(), static_cast<int32_t>(indices.size()) - 1, IndexCount);
    ok = IndexBuffer->Unmap();
  }
  // After a failed upload no half-made index buffer stays behind, and its absence makes
  // DrawVertexList skip this list.
  if (!ok) {
    TRefObject::Free(IndexBuffer);
    IndexBuffer = nullptr;
    IndexCount = 0;
  }
  return ok;
}

namespace {
// A colour byte as a single in 0..1 (byte / 255, exactly as dividing gives it).
struct TUnitTable {
  float V[256];
  TUnitTable() {
    for (int i = 0; i < 256; ++i) V[i] = float(i) / 255.0f;
  }
};
const TUnitTable kUnitTable;
const float* const kUnit = kUnitTable.V;
}  // namespace

bool TDX11VertexList::SetVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t first,
                                  int32_t count) {
  TDX11LockGuard lock;
  if (!Renderer || !Renderer->IsReady()) return false;
  // Never read past the caller's array.
  if (first < 0) first = 0;
  // With 10 vertices, first 8 and count 6 this gives min(6, 2) = 2. A start beyond the end gives a
  // negative difference, which becomes 0.
  count = std::max(0, std::min<int32_t>(count, static_cast<int32_t>(vertices.size()) - first));
  // A batch larger than the buffer replaces it, and vertices written by earlier calls go with the
  // old one.
  if (!VertexBuffer || VertexBuffer->Capacity < count) {
    TRefObject::Free(VertexBuffer);
    VertexBuffer = Create<TDXVertexList>(Renderer->DXDevice, GPULayout(), count);
  }
  if (!VertexBuffer->Map()) return false;
  // Straight into the mapped records (position, texture pairs 0 and 1, colour as four
  // singles), never past the buffer's end.
  const TDXParamsList& layout = VertexBuffer->Layout;
  // With capacity 6, destIndex 4 and count 6, min(6, 2) = 2 records are written. A negative index
  // writes none.
  const int32_t n = destIndex < 0 ? 0 : std::min(count, VertexBuffer->Capacity - destIndex);
  // The three copies below take 16 bytes each, so a record must have three elements and at least
  // 48 bytes.
  if (n > 0 && layout.Count == 3 && layout.Size >= 48) {
    uint8_t* out = VertexBuffer->Mapped + size_t(destIndex) * size_t(layout.Size);
    const int32_t po = layout.Offsets[0], to = layout.Offsets[1], co = layout.Offsets[2];
    for (int32_t k = 0; k < n; ++k, out += layout.Size) {
      const TVertexParams& v = vertices[size_t(first + k)];
      const float pos[4] = {v.X, v.Y, v.Z, 1.0f};
      const float tex[4] = {v.Tex[0].U, v.Tex[0].V, v.Tex[1].U, v.Tex[1].V};
      // The colour is packed as ARGB and goes out as red, green, blue, alpha: 0xFF800000 becomes
      // about 0.502, 0, 0, 1.
      const float col[4] = {kUnit[(v.Color >> 16) & 0xFF], kUnit[(v.Color >> 8) & 0xFF], kUnit[v.Color & 0xFF],
                            kUnit[v.Color >> 24]};
      std::memcpy(out + po, pos, sizeof pos);
      std::memcpy(out + to, tex, sizeof tex);
      std::memcpy(out + co, col, sizeof col);
    }
  }
  VertexBuffer->Unmap();
  return true;
}

}  // namespace qv
