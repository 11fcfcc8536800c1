// Direct3D 11 buffers: constant, vertex and 16-bit index buffers, dynamic and
// rewritten with write-discard mapping.
#pragma once
#include <cstdint>

#include "render3d/DX11Classes.h"

namespace qv {

enum : int32_t { bkVertex = 1, bkIndex = 2, bkConstant = 4 };

class TDXBuffer : public TDXResource {
  QV_CLASS(TDXBuffer, TDXResource)
 public:
  TDXBuffer(TDXDevice* owner, const TDXParamsList& layout, int32_t bindKind, int32_t capacity);
  void Destroy() override;
  bool Apply() override { return Valid; }

  bool Map();
  bool Unmap();
  // Address and byte size of field index of the mapped element 0; nil and 0 otherwise.
  int32_t GetParamPtr(int32_t index, uint8_t*& pointer);
  void SetFloat(int32_t index, float value);
  void SetVector2(int32_t index, float x, float y);
  void SetVector3(int32_t index, float x, float y, float z);
  void SetVector4(int32_t index, const TVector4& v);
  void SetMatrix(int32_t index, const TMatrix4& m, bool transpose);
  // The byte width the buffer was created with (0 without a buffer).
  uint32_t ByteWidth() const;

  bool Valid = false;
  TDXParamsList Layout;
  int32_t BindKind = 0;
  int32_t Capacity = 1;
  platform::ID3D11Buffer* Buffer = nullptr;
  uint8_t* Mapped = nullptr;

 protected:
  void CreateBuffer();
  bool FieldIs(int32_t index, TDXParamType type, uint8_t*& pointer);
};

class TDXConstantBuffer : public TDXBuffer {
  QV_CLASS(TDXConstantBuffer, TDXBuffer)
 public:
  // The layout's fields are placed at std140 offsets.
  TDXConstantBuffer(TDXDevice* owner, const TDXParamsList& layout);
};

// The Direct3D vertex buffer of a layout; the renderer's vertex list built on it is
// TDX11VertexList (DX11VertexList.h).
class TDXVertexList : public TDXBuffer {
  QV_CLASS(TDXVertexList, TDXBuffer)
 public:
  TDXVertexList(TDXDevice* owner, const TDXParamsList& layout, int32_t capacity)
      : TDXBuffer(owner, layout, bkVertex, capacity) {}
  // Writes up to maxCount records (and no more than the array and the buffer hold) into
  // field `field` of vertices first, first + 1, …; the number written.
  int32_t WriteVector4s(int32_t first, int32_t field, const TVector4* records, int32_t highIndex, int32_t maxCount);
  bool Apply() override;
};

class TDXIndexList : public TDXBuffer {
  QV_CLASS(TDXIndexList, TDXBuffer)
 public:
  TDXIndexList(TDXDevice* owner, int32_t capacity);
  int32_t WriteIndices(int32_t first, const uint16_t* indices, int32_t highIndex, int32_t maxCount);
  bool Apply() override;
};

}  // namespace qv
