// Lowest layer of the Direct3D 11 back end: the global Direct3D lock, the device
// holder, the resource base, buffer layouts, the error check and matrix helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "platform/D3D11.h"
#include "render3d/Dev3DCore.h"

namespace qv {

// The one process-wide lock serialising all Direct3D use. Recursive: nested takes on
// the holding thread are allowed and must be balanced. Whoever holds it gets the
// device's GL context made current by the platform layer.
void DX11Lock();
void DX11Unlock();
class TDX11LockGuard {
 public:
  TDX11LockGuard() { DX11Lock(); }
  ~TDX11LockGuard() { DX11Unlock(); }
  TDX11LockGuard(const TDX11LockGuard&) = delete;
  TDX11LockGuard& operator=(const TDX11LockGuard&) = delete;
};

// The process-wide log of the back end's failures; the installed default discards.
using TDX11LogHook = void (*)(const std::string& line);
extern TDX11LogHook DX11LogHook;
void DX11Log(const std::string& line);
// True (= failed) for any code but 0, after logging "DX11Error code= " and the code.
bool DX11Failed(int32_t code);

// Holds a device and its immediate context.
class TDXDevice : public TRefObject {
  QV_CLASS(TDXDevice, TRefObject)
 public:
  platform::ID3D11Device* Device = nullptr;
  platform::ID3D11DeviceContext* Context = nullptr;
  int32_t FeatureLevel = 0;
};

class TDXDevice2 : public TDXDevice {
  QV_CLASS(TDXDevice2, TDXDevice)
 public:
  // Keeps a reference to both interfaces.
  TDXDevice2(platform::ID3D11Device* device, platform::ID3D11DeviceContext* context, int32_t featureLevel);
  void Destroy() override;
};

class TDXResource : public TRefObject {
  QV_CLASS(TDXResource, TRefObject)
 public:
  explicit TDXResource(TDXDevice* owner) : Owner(owner) {}
  virtual bool Apply() = 0;
  TDXDevice* Owner = nullptr;  // not owned
};

enum TDXParamType : uint8_t { dxpt_Float, dxpt_Vector2, dxpt_Vector3, dxpt_Vector4, dxpt_Matrix, dxpt_Word };
int32_t DXParamSize(TDXParamType type);

// Layout of one buffer element.
struct TDXParamsList {
  std::vector<TDXParamType> Types;
  std::vector<std::u16string> Names;
  std::vector<int32_t> Offsets;  // Count + 1 entries: each field's offset, then the total
  int32_t Count = 0;
  int32_t Size = 0;
};
// Fields packed tightly, in order (vertex layouts).
TDXParamsList MakeParamsList(const std::vector<TDXParamType>& types, const std::vector<std::u16string>& names = {});
// The same fields at std140 offsets, as GLSL uniform blocks read them: a vector of 3
// or 4 and a matrix start on 16 bytes, a vector of 2 on 8; the total is a multiple of 16.
TDXParamsList PackConstantLayout(const TDXParamsList& layout);

struct TVector4 {
  float X = 0, Y = 0, Z = 0, W = 0;
};
TVector4 Vector4(float x, float y, float z, float w);
void Transpose4x4(TMatrix4& out, const TMatrix4& source);
// out[j][i] = Σk a[j][k] × b[k][i], summed in double precision.
void Multiply4x4(TMatrix4& out, const TMatrix4& a, const TMatrix4& b);

// Masks floating-point exceptions while Direct3D runs; the finalisation restores them.
void InitDX11Classes();
void FinalizeDX11Classes();

}  // namespace qv
