// Direct3D 11 stand-in: the device, its lifetime and health, and device creation.
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

namespace d3d11 {
std::atomic<uint64_t> gNextId{1};
std::atomic<uint32_t> gGLErrors{0};
TD3D11Counters gCounters;
}  // namespace d3d11

TD3D11MessageHook D3D11MessageHook = nullptr;

uint32_t DXGIFormatBytes(DXGI_FORMAT f) { return GLFormatOf(f).Bytes; }

uint32_t IUnknown::Release() {
  uint32_t n = --FRefs;
  if (n == 0) delete this;
  return n;
}

uint32_t D3D11GLErrorCount() { return gGLErrors.load(); }

TD3D11Counters D3D11Counters() {
  TD3DLockGuard lock;
  return gCounters;
}

ID3D11DeviceChild::ID3D11DeviceChild(ID3D11Device* device) : FDevice(device) {
  if (FDevice) FDevice->AddRef();
}
ID3D11DeviceChild::~ID3D11DeviceChild() {
  if (FDevice) FDevice->Release();
}

ID3D11Resource::ID3D11Resource(ID3D11Device* device) : ID3D11DeviceChild(device), FId(gNextId++) {}

// ---- device ----

ID3D11Device::~ID3D11Device() {
  {
    TDeviceScope scope(this);
    if (scope.Current() && FState) {
      const TGLFunctions& gl = scope.GL();
      for (auto& p : FState->Programs)
        if (p.Name) gl.DeleteProgram(p.Name);
      if (FState->VAO) gl.DeleteVertexArrays(1, &FState->VAO);
      GLuint fbos[3] = {FState->DrawFBO, FState->WorkFBO, FState->ReadFBO};
      gl.DeleteFramebuffers(3, fbos);
    }
    delete FState;
    FState = nullptr;
  }
  delete FGL;
}

const std::string& ID3D11Device::DriverVendor() const { return FGL->Vendor(); }
const std::string& ID3D11Device::DriverRenderer() const { return FGL->Renderer(); }

void ID3D11Device::InjectDeviceRemoved(D3DResult reason) {
  TD3DLockGuard lock;
  FRemoved = reason ? reason : DXGI_ERROR_DEVICE_REMOVED;
}

D3DResult ID3D11Device::GetDeviceRemovedReason() {
  TDeviceScope scope(this);
  if (FRemoved == D3D_OK && scope.Current() && FGL->IsRobust()) {
    GLenum status = scope.GL().GetGraphicsResetStatus();
    if (status == GL_GUILTY_CONTEXT_RESET) FRemoved = DXGI_ERROR_DEVICE_RESET;
    else if (status != GL_NO_ERROR) FRemoved = DXGI_ERROR_DEVICE_REMOVED;
  }
  if (FRemoved == D3D_OK && !scope.Current()) FRemoved = DXGI_ERROR_DEVICE_REMOVED;
  return FRemoved;
}

void ID3D11Device::ForgetTexture(uint64_t id) {
  if (!FState) return;
  // GL unbinds a deleted name and may hand it out again: send every binding afresh.
  FState->Cache.Valid = false;
  // A deleted texture stays alive while a framebuffer not bound holds it: detach lazily
  // by forgetting what is attached, so the next use attaches afresh.
  for (uint64_t& a : FState->DrawAttached)
    if (a == id) std::fill(std::begin(FState->DrawAttached), std::end(FState->DrawAttached), ~0ull);
  if (FState->WorkAttached == id) FState->WorkAttached = ~0ull;
  if (FState->ReadAttached == id) FState->ReadAttached = ~0ull;
}

void ID3D11Device::ForgetShader(uint64_t id) {
  if (!FState) return;
  TDeviceScope scope(this);
  FState->Cache.Valid = false;
  auto& progs = FState->Programs;
  for (size_t i = progs.size(); i-- > 0;) {
    if (progs[i].VS != id && progs[i].PS != id) continue;
    if (scope.Current() && progs[i].Name) scope.GL().DeleteProgram(progs[i].Name);
    progs.erase(progs.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ID3D11Device::GetImmediateContext(ID3D11DeviceContext** out) {
  TD3DLockGuard lock;
  if (!FContext) {
    FContext = new ID3D11DeviceContext(this);
    AddRef();
  } else {
    FContext->AddRef();
  }
  *out = FContext;
}


D3DResult D3D11CreateDevice(void*, D3D_DRIVER_TYPE driverType, void*, uint32_t, const D3D_FEATURE_LEVEL* levels,
                            uint32_t levelCount, uint32_t, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                            ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (driverType != D3D_DRIVER_TYPE_HARDWARE) return D3DERR_INVALIDARG;
  // A GL 3.3 core context gives what feature levels 10.0 and 11.0 need of this engine.
  D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL_11_0;
  if (levels && levelCount) {
    bool found = false;
    for (uint32_t i = 0; i < levelCount && !found; ++i)
      if (levels[i] == D3D_FEATURE_LEVEL_10_0 || levels[i] == D3D_FEATURE_LEVEL_11_0) {
        reached = levels[i];
        found = true;
      }
    if (!found) return DXGI_ERROR_UNSUPPORTED;
  }
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) return DXGI_ERROR_UNSUPPORTED;
  auto* dev = new ID3D11Device;
  dev->FGL = ctx;
  dev->FFeatureLevel = reached;
  dev->FState = new TDeviceState;
  {
    TDeviceScope scope(dev);
    if (!scope.Ok()) {
      dev->Release();
      return DXGI_ERROR_UNSUPPORTED;
    }
    const TGLFunctions& gl = scope.GL();
    gl.GenVertexArrays(1, &dev->FState->VAO);
    GLuint fbos[3];
    gl.GenFramebuffers(3, fbos);
    dev->FState->DrawFBO = fbos[0];
    dev->FState->WorkFBO = fbos[1];
    dev->FState->ReadFBO = fbos[2];
    if (ctx->HasClipControl()) gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    gl.GetError();
  }
  if (level) *level = reached;
  if (context) dev->GetImmediateContext(context);
  if (device) *device = dev;
  else dev->Release();
  return D3D_OK;
}


bool D3D11Available() { return GLContextAvailable(); }

}  // namespace qv::platform
