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

// ---- the contexts of a device, one per thread ----

namespace {

// Every device's state, for the lanes of a thread that ends. Never destroyed.
std::vector<TDeviceState*>& States() {
  static auto* v = new std::vector<TDeviceState*>;
  return *v;
}

// The lane the calling thread used last in its hold, and the innermost device scope.
thread_local TDeviceState* tHoldState = nullptr;
thread_local TGLLane* tHoldLane = nullptr;
thread_local int tScopeDepth = 0;

// Per-context state every lane starts from.
void SetUpLane(const TGLFunctions& gl, TGLLane& l, bool clipControl) {
  gl.GenVertexArrays(1, &l.VAO);
  GLuint fbos[3];
  gl.GenFramebuffers(3, fbos);
  l.DrawFBO = fbos[0];
  l.WorkFBO = fbos[1];
  l.ReadFBO = fbos[2];
  if (clipControl) gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  gl.Disable(GL_FRAMEBUFFER_SRGB);
  gl.GetError();
}

}  // namespace

void FlushLane(const TGLFunctions& gl, TGLLane& l) {
  // A fence is deleted once seen signalled: the driver's threads may still be
  // signalling one just passed.
  if (l.Fence) l.Retired.push_back(l.Fence);
  size_t kept = 0;
  for (GLsync f : l.Retired) {
    const GLenum r = gl.ClientWaitSync(f, 0, 0);
    if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED || r == GL_WAIT_FAILED) gl.DeleteSync(f);
    else l.Retired[kept++] = f;
  }
  l.Retired.resize(kept);
  l.Fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.Flush();
  ++gCounters.Flushes;
  l.Pending = false;
  l.FlushAtEnd = false;
}

namespace {

// The calling thread is done with the lane for now (its lane is current). What it ran
// goes to the driver when another thread uses or may soon use the device; a lane that
// has not drawn is handed back.
void LeaveLane(TDeviceState& s, TGLLane& l) {
  const bool handBack = !l.Draws;
  bool others = false;
  for (TGLLane* o : s.Lanes) others |= o != &l && o->Owner != 0;
  if (l.Pending && (l.FlushAtEnd || handBack || others || D3DLockWanted())) FlushLane(l.Context->GL(), l);
  if (handBack) {
    ReleaseCurrentContext();
    l.Owner = 0;
  }
}

void EndHold() {
  TDeviceState* s = tHoldState;
  TGLLane* l = tHoldLane;
  tHoldState = nullptr;
  tHoldLane = nullptr;
  if (s && l && ContextIsCurrent(l->Context)) LeaveLane(*s, *l);
}

void ThreadEnded(uint64_t thread) {
  for (TDeviceState* s : States())
    for (TGLLane* l : s->Lanes)
      if (l->Owner == thread) l->Owner = 0;
}

void InstallHooks() {
  static bool installed = [] {
    SetD3DHoldEndHook(EndHold);
    SetGLThreadEndHook(ThreadEnded);
    return true;
  }();
  (void)installed;
}

}  // namespace

TGLLane* LaneForThread(TDeviceState& s, TGLContext* root) {
  const uint64_t me = GLThreadSerial();
  for (TGLLane* l : s.Lanes)
    if (l->Owner == me) return l;
  // A free lane, the last one used first: its state is what the device last set.
  TGLLane* lane = s.Last && s.Last->Owner == 0 ? s.Last : nullptr;
  for (size_t i = 0; i < s.Lanes.size() && !lane; ++i)
    if (s.Lanes[i]->Owner == 0) lane = s.Lanes[i];
  if (!lane) {
    TGLContext* ctx = TGLContext::Create(root);
    if (!ctx) return nullptr;
    lane = new TGLLane;
    lane->Context = ctx;
    s.Lanes.push_back(lane);
    ++gCounters.ThreadContexts;
    if (!MakeContextCurrent(ctx)) return nullptr;
    SetUpLane(ctx->GL(), *lane, root->HasClipControl());
  }
  lane->Owner = me;
  return lane;
}

void DropLanes(TDeviceState& s) {
  // Sync objects belong to the share group: the calling thread's context deletes them.
  const bool current = s.L && ContextIsCurrent(s.L->Context);
  for (TGLLane* l : s.Lanes) {
    if (l->Fence) l->Retired.push_back(l->Fence);
    if (!current) continue;
    const TGLFunctions& gl = s.L->Context->GL();
    for (GLsync f : l->Retired) {
      gl.ClientWaitSync(f, 0, 1000000000ull);
      gl.DeleteSync(f);
    }
  }
  for (TGLLane* l : s.Lanes) {
    if (l != s.Lanes[0]) delete l->Context;
    delete l;
  }
  s.Lanes.clear();
  s.L = s.Last = nullptr;
  if (tHoldState == &s) {
    tHoldState = nullptr;
    tHoldLane = nullptr;
  }
}

TDeviceScope::TDeviceScope(ID3D11Device* device, TUse use) : FDevice(device) {
  D3DLockAcquire();
  ++tScopeDepth;
  if (!device || !device->FState || (!device->FGL && !device->Waits())) return;
  TDeviceState& s = *device->FState;
  if (tHoldState && tHoldState != &s) {
    if (tScopeDepth > 1) {
      // Inside another device's scope: its context comes back when this one ends.
      FOuter = tHoldLane;
    } else {
      LeaveLane(*tHoldState, *tHoldLane);
    }
    tHoldState = nullptr;
    tHoldLane = nullptr;
  }
  // A deferred device's first call that needs GL makes its context here.
  const bool made = device->Waits();
  if (made && (device->FRemoved || !device->MakeContext())) return;
  TGLLane* l = LaneForThread(s, device->FGL);
  if (!l || !MakeContextCurrent(l->Context)) {
    // The resources it kept could not be made: the device cannot go on.
    if (made) device->FRemoved = DXGI_ERROR_DEVICE_REMOVED;
    return;
  }
  if (s.Last != l) {
    // Another context ran commands last: wait until they are done, then bind afresh.
    if (s.Last && s.Last->Fence) {
      const TGLFunctions& gl = l->Context->GL();
      GLenum r = gl.ClientWaitSync(s.Last->Fence, 0, 2000000000ull);
      if (r == GL_WAIT_FAILED) gl.GetError();
    }
    l->Invalidate();
    s.Last = l;
  }
  s.L = l;
  const bool drew = l->Draws;
  l->Draws |= use != kMake;
  l->FlushAtEnd |= use == kClear ? !drew : use != kDraw;
  l->Pending = true;
  tHoldState = &s;
  tHoldLane = l;
  FCurrent = true;
  if (made && !device->MakeWaitingResources(GL())) {
    Message("The resources kept for a deferred device cannot be made in GL.");
    device->FRemoved = DXGI_ERROR_DEVICE_REMOVED;
  }
}

TDeviceScope::~TDeviceScope() {
  if (FOuter) {
    if (tHoldState && tHoldLane) LeaveLane(*tHoldState, *tHoldLane);
    MakeContextCurrent(FOuter->Context);
    tHoldLane = FOuter;
    for (TDeviceState* s : States())
      for (TGLLane* l : s->Lanes)
        if (l == FOuter) {
          tHoldState = s;
          s->L = l;
        }
  }
  --tScopeDepth;
  D3DLockRelease();
}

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
  // A context is not made only to be deleted.
  FWaits = false;
  {
    TDeviceScope scope(this);
    if (FState) {
      if (scope.Current()) {
        const TGLFunctions& gl = scope.GL();
        for (auto& p : FState->Programs)
          if (p.Name) gl.DeleteProgram(p.Name);
        // Other lanes' vertex arrays and framebuffers go with their contexts.
        TGLLane& l = *FState->L;
        gl.DeleteVertexArrays(1, &l.VAO);
        GLuint fbos[3] = {l.DrawFBO, l.WorkFBO, l.ReadFBO};
        gl.DeleteFramebuffers(3, fbos);
      }
      DropLanes(*FState);
      auto& states = States();
      states.erase(std::remove(states.begin(), states.end(), FState), states.end());
    }
    delete FState;
    FState = nullptr;
  }
  delete FGL;
}

namespace {
const std::string kNoDriver;
}  // namespace

// Empty while a deferred device has no context: asking does not load the driver.
const std::string& ID3D11Device::DriverVendor() const { return FGL ? FGL->Vendor() : kNoDriver; }
const std::string& ID3D11Device::DriverRenderer() const { return FGL ? FGL->Renderer() : kNoDriver; }

bool ID3D11Device::HasGLContext() const {
  TD3DLockGuard lock;
  return FGL != nullptr;
}

void ID3D11Device::Unwait(ID3D11Resource* resource) {
  TD3DLockGuard lock;
  FWaiting.erase(std::remove(FWaiting.begin(), FWaiting.end(), resource), FWaiting.end());
}

bool ID3D11Device::MakeContext() {
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) {
    Message("No GL context can be made for the device.");
    FRemoved = DXGI_ERROR_DEVICE_REMOVED;
    return false;
  }
  InstallHooks();
  FGL = ctx;
  auto* lane = new TGLLane;
  lane->Context = ctx;
  FState->Lanes.push_back(lane);
  States().push_back(FState);
  return true;
}

bool ID3D11Device::MakeWaitingResources(const TGLFunctions& gl) {
  FWaits = false;
  SetUpLane(gl, *FState->Lanes[0], FGL->HasClipControl());
  std::vector<ID3D11Resource*> waiting;
  waiting.swap(FWaiting);
  bool ok = true;
  for (ID3D11Resource* r : waiting) {
    if (r->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
      MakeGLBuffer(gl, static_cast<ID3D11Buffer*>(r));
    } else if (r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
      auto* t = static_cast<ID3D11Texture2D*>(r);
      const uint32_t bytes = DXGIFormatBytes(t->FDesc.Format);
      std::vector<D3D11_SUBRESOURCE_DATA> levels(t->FDesc.MipLevels, D3D11_SUBRESOURCE_DATA{});
      for (uint32_t i = 0; i < t->FDesc.MipLevels && i < t->FKept.size(); ++i)
        if (!t->FKept[i].empty())
          levels[i] = {t->FKept[i].data(), std::max(1u, t->FDesc.Width >> i) * bytes, 0};
      ok &= MakeGLTexture(gl, t, levels.data());
      std::vector<std::vector<uint8_t>>().swap(t->FKept);
    } else if (r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
      auto* t = static_cast<ID3D11Texture3D*>(r);
      const uint32_t row = t->FDesc.Width * DXGIFormatBytes(t->FDesc.Format);
      const D3D11_SUBRESOURCE_DATA data{t->FKept.data(), row, row * t->FDesc.Height};
      ok &= MakeGLTexture(gl, t, t->FKept.empty() ? nullptr : &data);
      std::vector<uint8_t>().swap(t->FKept);
    }
  }
  return ok;
}

void ID3D11Device::InjectDeviceRemoved(D3DResult reason) {
  TD3DLockGuard lock;
  FRemoved = reason ? reason : DXGI_ERROR_DEVICE_REMOVED;
}

D3DResult ID3D11Device::GetDeviceRemovedReason() {
  {
    TD3DLockGuard lock;
    if (Waits()) return FRemoved;
  }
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
  FState->InvalidateCaches();
  // A deleted texture stays alive while a framebuffer not bound holds it: detach lazily
  // by forgetting what is attached, so the next use attaches afresh.
  for (TGLLane* l : FState->Lanes) {
    for (uint64_t& a : l->DrawAttached)
      if (a == id) std::fill(std::begin(l->DrawAttached), std::end(l->DrawAttached), ~0ull);
    if (l->WorkAttached == id) l->WorkAttached = ~0ull;
    if (l->ReadAttached == id) l->ReadAttached = ~0ull;
  }
}

void ID3D11Device::ForgetShader(uint64_t id) {
  if (!FState) return;
  TDeviceScope scope(this);
  FState->InvalidateCaches();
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


D3DResult D3D11CreateDevice(void*, D3D_DRIVER_TYPE driverType, void*, uint32_t flags, const D3D_FEATURE_LEVEL* levels,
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
  auto* dev = new ID3D11Device;
  dev->FFeatureLevel = reached;
  dev->FState = new TDeviceState;
  // Every device starts waiting for its context; a device not deferred makes it now.
  dev->FWaits = true;
  if (!(flags & D3D11_CREATE_DEVICE_DEFERRED_GL)) {
    TDeviceScope scope(dev);
    if (!scope.Ok()) {
      dev->Release();
      return DXGI_ERROR_UNSUPPORTED;
    }
  }
  if (level) *level = reached;
  if (context) dev->GetImmediateContext(context);
  if (device) *device = dev;
  else dev->Release();
  return D3D_OK;
}

// ---- reading a target into caller memory ----

bool ID3D11DeviceContext::ReadTexture2D(ID3D11Texture2D* source, const D3D11_BOX& box, void* dest,
                                        uint32_t rowPitch) {
  if (!source || !dest || !source->FGL || !(source->FDesc.BindFlags & D3D11_BIND_RENDER_TARGET)) return false;
  const D3D11_TEXTURE2D_DESC& d = source->FDesc;
  if (box.right <= box.left || box.bottom <= box.top || box.right > d.Width || box.bottom > d.Height) return false;
  const TGLFormat fmt = GLFormatOf(d.Format);
  const uint32_t w = box.right - box.left, h = box.bottom - box.top;
  if (!fmt.Bytes || rowPitch % fmt.Bytes || rowPitch / fmt.Bytes < w) return false;
  TDeviceScope scope(FDevice, TDeviceScope::kWork);
  if (!scope.Ok()) return false;
  const TGLFunctions& gl = scope.GL();
  scope.CheckErrors();  // earlier errors are not this read's
  TGLLane& l = *FDevice->FState->L;
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, l.ReadFBO);
  if (l.ReadAttached != source->UniqueId()) {
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->FGL, 0);
    l.ReadAttached = source->UniqueId();
  }
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  if (gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  ++gCounters.ReadBacks;
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fmt.Bytes));
  gl.ReadPixels(static_cast<GLint>(box.left), static_cast<GLint>(box.top), static_cast<GLsizei>(w),
                static_cast<GLsizei>(h), fmt.Format, fmt.Type, dest);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  const bool ok = gl.GetError() == GL_NO_ERROR;
  if (!ok) ++gGLErrors;
  return ok;
}

bool D3D11Available() { return GLContextAvailable(); }

}  // namespace qv::platform
