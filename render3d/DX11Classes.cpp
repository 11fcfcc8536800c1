/*
 * Serialises Direct3D use through one lock, reports failed calls and computes the buffer layouts
 * and matrices the back end shares. A layout starts in MakeParamsList, which packs the fields
 * tightly; PackConstantLayout takes such a layout and moves its fields to uniform-block offsets.
 * Failure codes pass through DX11Failed to DX11Log and on to the installed hook.
 */
#include "render3d/DX11Classes.h"

#include <cfenv>

#include "platform/GLContext.h"

namespace qv {

namespace {
void DiscardLog(const std::string&) {}
int gSavedExceptions = 0;
}  // namespace

TDX11LogHook DX11LogHook = DiscardLog;

void DX11Lock() { platform::D3DLockAcquire(); }
void DX11Unlock() { platform::D3DLockRelease(); }

void DX11Log(const std::string& line) {
  if (DX11LogHook) DX11LogHook(line);
}

// The top bit is taken off before logging, so 0x80004005 appears as 16389.
bool DX11Failed(int32_t code) {
  if (code == 0) return false;
  int32_t shown = static_cast<int32_t>(static_cast<uint32_t>(code) - 0x80000000u);
  DX11Log("DX11Error code= " + std::to_string(shown));
  return true;
}

TDXDevice2::TDXDevice2(platform::ID3D11Device* device, platform::ID3D11DeviceContext* context, int32_t featureLevel) {
  Device = device;
  Context = context;
  FeatureLevel = featureLevel;
  // The holder counts references of its own; the caller still has to release the ones it came
  // with.
  if (Device) Device->AddRef();
  if (Context) Context->AddRef();
}

void TDXDevice2::Destroy() {
  {
    TDX11LockGuard lock;
    platform::SafeRelease(Context);
    platform::SafeRelease(Device);
  }
  TDXDevice::Destroy();
}

int32_t DXParamSize(TDXParamType type) {
  switch (type) {
    case dxpt_Float: return 4;
    case dxpt_Vector2: return 8;
    case dxpt_Vector3: return 12;
    case dxpt_Vector4: return 16;
    case dxpt_Matrix: return 64;
    case dxpt_Word: return 2;
  }
  return 0;
}

// Vector3, Vector4, Float gives offsets 0, 12, 28 and the total 32. Names missing at the end stay
// empty and surplus ones are ignored.
TDXParamsList MakeParamsList(const std::vector<TDXParamType>& types, const std::vector<std::u16string>& names) {
  TDXParamsList l;
  l.Count = static_cast<int32_t>(types.size());
  l.Types = types;
  l.Names.resize(types.size());
  for (size_t i = 0; i < types.size() && i < names.size(); ++i) l.Names[i] = names[i];
  int32_t offset = 0;
  for (TDXParamType t : types) {
    l.Offsets.push_back(offset);
    offset += DXParamSize(t);
  }
  l.Offsets.push_back(offset);
  l.Size = offset;
  return l;
}

TDXParamsList PackConstantLayout(const TDXParamsList& layout) {
  TDXParamsList l = layout;
  l.Offsets.clear();
  int32_t offset = 0;
  for (TDXParamType t : l.Types) {
    int32_t align = t == dxpt_Vector3 || t == dxpt_Vector4 || t == dxpt_Matrix ? 16 : t == dxpt_Vector2 ? 8 : 4;
    if (t == dxpt_Word) align = 2;
    // Rounds up to the alignment: Float, Vector3, Float land at 0, 16 and 28, the last one filling
    // the gap behind the Vector3, and the total is 32.
    offset = (offset + align - 1) / align * align;
    l.Offsets.push_back(offset);
    offset += DXParamSize(t);
  }
  offset = (offset + 15) / 16 * 16;
  l.Offsets.push_back(offset);
  l.Size = offset;
  return l;
}

TVector4 Vector4(float x, float y, float z, float w) { return TVector4{x, y, z, w}; }

void Transpose4x4(TMatrix4& out, const TMatrix4& source) {
  TMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[j][i] = source.m[i][j];
  // Built in r first, so out may be the source itself.
  out = r;
}

void Multiply4x4(TMatrix4& out, const TMatrix4& a, const TMatrix4& b) {
  TMatrix4 r;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(a.m[j][k]) * double(b.m[k][i]);
      r.m[j][i] = static_cast<float>(sum);
    }
  out = r;
}

void InitDX11Classes() {
  // Drivers run with floating-point exceptions masked (the Linux default, kept explicit).
  gSavedExceptions = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
}

void FinalizeDX11Classes() {
  // The mask belongs to the calling thread.
  if (gSavedExceptions) feenableexcept(gSavedExceptions);
}

}  // namespace qv
