/*
 * Wraps dynamic Direct3D 11 buffers for constants, vertices and 16-bit indices, with fields placed
 * by a parameter layout. Data goes in between Map and Unmap; the setters and writers do nothing
 * while the buffer is not mapped. Each Map discards the earlier contents, so whatever a draw needs
 * has to be written again. Valid records whether the device buffer was made, and mapping and
 * binding depend on it.
 */
#include "render3d/DX11Buffers.h"

#include <algorithm>
#include <cstring>

namespace qv {

using namespace platform;

TDXBuffer::TDXBuffer(TDXDevice* owner, const TDXParamsList& layout, int32_t bindKind, int32_t capacity)
    : TDXResource(owner), Layout(layout), BindKind(bindKind), Capacity(capacity < 2 ? 1 : capacity) {
  // The packed layout has to be in place before CreateBuffer, which takes the record size from it.
  if (BindKind == bkConstant) Layout = PackConstantLayout(layout);
  CreateBuffer();
}

void TDXBuffer::CreateBuffer() {
  if (!Owner) return;
  int32_t result;
  // The product is formed in 64 bits so that the range test can catch it: 24 bytes times
  // 100,000,000 records would not fit in a signed 32-bit value.
  int64_t size = int64_t(Layout.Size) * Capacity;
  if (!Owner->Device || size <= 0 || size > 0x7FFFFFFF) {
    result = 1;
  } else {
    D3D11_BUFFER_DESC d;
    d.ByteWidth = static_cast<uint32_t>(size);
    // Rounds up to a multiple of 64, so 80 becomes 128. Direct3D 11 asks for constant buffer sizes
    // in multiples of 16, which this meets.
    if (BindKind == bkConstant) d.ByteWidth = (d.ByteWidth + 63) / 64 * 64;
    d.Usage = D3D11_USAGE_DYNAMIC;
    d.BindFlags = static_cast<uint32_t>(BindKind);
    d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    d.StructureByteStride = 24;
    result = Owner->Device->CreateBuffer(&d, nullptr, &Buffer);
  }
  Valid = !DX11Failed(result);
}

void TDXBuffer::Destroy() {
  Valid = false;
  if (Mapped) Unmap();
  SafeRelease(Buffer);
  TDXResource::Destroy();
}

uint32_t TDXBuffer::ByteWidth() const {
  if (!Buffer) return 0;
  D3D11_BUFFER_DESC d;
  Buffer->GetDesc(&d);
  return d.ByteWidth;
}

bool TDXBuffer::Map() {
  if (!Valid || Mapped || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  D3D11_MAPPED_SUBRESOURCE m;
  if (DX11Failed(Owner->Context->Map(Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
  Mapped = static_cast<uint8_t*>(m.pData);
  return true;
}

bool TDXBuffer::Unmap() {
  if (!Valid || !Mapped || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  Owner->Context->Unmap(Buffer, 0);
  Mapped = nullptr;
  return true;
}

int32_t TDXBuffer::GetParamPtr(int32_t index, uint8_t*& pointer) {
  pointer = nullptr;
  if (!Mapped || index < 0 || index >= Layout.Count) return 0;
  pointer = Mapped + Layout.Offsets[index];
  // A field's size is the distance to the next offset, so Offsets needs one entry more than Count,
  // holding the end of the last field.
  return Layout.Offsets[index + 1] - Layout.Offsets[index];
}

// The type has to match exactly: SetVector3 on a Vector4 field writes nothing. The pointer lies in
// the first record, so the setters do not reach later ones.
bool TDXBuffer::FieldIs(int32_t index, TDXParamType type, uint8_t*& pointer) {
  return GetParamPtr(index, pointer) > 0 && Layout.Types[index] == type;
}

void TDXBuffer::SetFloat(int32_t index, float value) {
  uint8_t* p;
  if (FieldIs(index, dxpt_Float, p)) std::memcpy(p, &value, 4);
}

void TDXBuffer::SetVector2(int32_t index, float x, float y) {
  uint8_t* p;
  float v[2] = {x, y};
  if (FieldIs(index, dxpt_Vector2, p)) std::memcpy(p, v, 8);
}

void TDXBuffer::SetVector3(int32_t index, float x, float y, float z) {
  uint8_t* p;
  float v[3] = {x, y, z};
  if (FieldIs(index, dxpt_Vector3, p)) std::memcpy(p, v, 12);
}

void TDXBuffer::SetVector4(int32_t index, const TVector4& v) {
  uint8_t* p;
  if (FieldIs(index, dxpt_Vector4, p)) std::memcpy(p, &v, 16);
}

void TDXBuffer::SetMatrix(int32_t index, const TMatrix4& m, bool transpose) {
  uint8_t* p;
  if (!FieldIs(index, dxpt_Matrix, p)) return;
  TMatrix4 w = m;
  if (transpose) Transpose4x4(w, m);
  std::memcpy(p, w.m, 64);
}

TDXConstantBuffer::TDXConstantBuffer(TDXDevice* owner, const TDXParamsList& layout)
    : TDXBuffer(owner, layout, bkConstant, 1) {}

int32_t TDXVertexList::WriteVector4s(int32_t first, int32_t field, const TVector4* records, int32_t highIndex,
                                     int32_t maxCount) {
  if (!Mapped || first < 0 || field < 0 || field >= Layout.Count || Layout.Types[field] != dxpt_Vector4 || !records)
    return 0;
  // highIndex is the last index of the source, hence the + 1. With maxCount 3, highIndex 4,
  // Capacity 10 and first 8, the result is min(3, 5, 2) = 2. Each record is then written at its
  // own stride, leaving its other fields alone.
  int32_t n = std::min({maxCount, highIndex + 1, Capacity - first});
  for (int32_t k = 0; k < n; ++k)
    std::memcpy(Mapped + Layout.Offsets[field] + size_t(first + k) * Layout.Size, &records[k], 16);
  return std::max(n, 0);
}

bool TDXVertexList::Apply() {
  if (!Valid || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  uint32_t stride = static_cast<uint32_t>(Layout.Size), offset = 0;
  Owner->Context->IASetVertexBuffers(0, 1, &Buffer, &stride, &offset);
  return true;
}

TDXIndexList::TDXIndexList(TDXDevice* owner, int32_t capacity)
    : TDXBuffer(owner, MakeParamsList({dxpt_Word}), bkIndex, capacity) {}

int32_t TDXIndexList::WriteIndices(int32_t first, const uint16_t* indices, int32_t highIndex, int32_t maxCount) {
  if (!Valid || !Mapped || first < 0 || !indices) return 0;
  int32_t n = std::min({maxCount, highIndex + 1, Capacity - first});
  if (n <= 0) return 0;
  std::memcpy(Mapped + size_t(first) * 2, indices, size_t(n) * 2);
  return n;
}

bool TDXIndexList::Apply() {
  if (!Valid || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  Owner->Context->IASetIndexBuffer(Buffer, DXGI_FORMAT_R16_UINT, 0);
  // Binding the indices also sets the topology, so a draw that needs anything but a triangle list
  // has to set its own after this call.
  Owner->Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return true;
}

}  // namespace qv
