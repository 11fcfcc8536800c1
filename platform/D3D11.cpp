/*
 * Carries out a subset of Direct3D 11 and DXGI calls on an OpenGL context. The device turns
 * descriptions into GL textures, buffers, samplers and shaders; the context's setters merely
 * record bindings in TDeviceState, and a draw turns that record into GL state through
 * ApplyDrawState just before it is issued. Code that calls GL runs inside a TDeviceScope, which
 * holds the global lock and makes the device's context current; code that merely touches bindings
 * takes the lock alone. Device children keep a reference on their device, so their GL names can
 * still be deleted when they go. A swap chain's back buffer is an ordinary texture that Present
 * hands to SwapChainPresenter.
 */
#include "platform/D3D11.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/GLContext.h"

namespace qv::platform {

// Called by Present with the output window, the device and the back buffer, while the global lock
// is held. With none installed, Present reports success and shows nothing.
TSwapChainPresenter SwapChainPresenter = nullptr;
// Receives shader compile and link logs, complaints about uniform block names and GL error codes;
// without a hook these texts are dropped.
TD3D11MessageHook D3D11MessageHook = nullptr;

namespace {

// Source of the ids of resources and shaders. GL names and addresses can be used again after a
// deletion, but these ids are not, so the attachment and program caches cannot take a new object
// for a deleted one. Counting starts at 1 because 0 means "nothing attached".
std::atomic<uint64_t> gNextId{1};
// Atomic because D3D11GLErrorCount reads it without taking the lock.
std::atomic<uint32_t> gGLErrors{0};

constexpr uint32_t kVSBindingBase = 0;
// Direct3D numbers constant buffers per stage, while GL has one set of uniform binding points for
// the whole program. Pixel registers therefore start right after the vertex ones, so b0 of both
// stages can be bound at once.
constexpr uint32_t kPSBindingBase = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
constexpr uint32_t kSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
constexpr uint32_t kCBSlots = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
constexpr uint32_t kRTSlots = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
// Uploads and read-backs bind their texture here, away from the units draws use.
constexpr GLenum kWorkUnit = GL_TEXTURE0 + 40;

void Message(const std::string& text) {
  if (D3D11MessageHook) D3D11MessageHook(text);
}

// How one pixel format is stored (Internal) and how its client memory is laid out (Format, Type).
// Bytes is the size of one client pixel; 0 marks a format that is not supported, which is what the
// create functions test.
struct TGLFormat {
  GLenum Internal = 0, Format = 0, Type = 0;
  uint32_t Bytes = 0;
};

TGLFormat GLFormatOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case DXGI_FORMAT_R8G8B8A8_UNORM: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case DXGI_FORMAT_R8_UNORM: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    // Red in the high bits, as GL_UNSIGNED_SHORT_5_6_5 packs GL_RGB. RGB565 storage is
    // GL 4.1; RGB8 holds the same values exactly.
    case DXGI_FORMAT_B5G6R5_UNORM: return {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
    case DXGI_FORMAT_R16G16B16A16_UNORM: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8};
    case DXGI_FORMAT_R16_UNORM: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
    default: return {};
  }
}

// A value outside the list becomes GL_ONE. The constant colour names serve for alpha factors as
// well, since GL uses the alpha of the blend colour there.
GLenum BlendFactor(D3D11_BLEND b) {
  switch (b) {
    case D3D11_BLEND_ZERO: return GL_ZERO;
    case D3D11_BLEND_ONE: return GL_ONE;
    case D3D11_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA: return GL_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return GL_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3D11_BLEND_SRC_ALPHA_SAT: return GL_SRC_ALPHA_SATURATE;
    case D3D11_BLEND_BLEND_FACTOR: return GL_CONSTANT_COLOR;
    case D3D11_BLEND_INV_BLEND_FACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

// Both APIs take subtract as source minus destination and reverse subtract as destination minus
// source, so the names carry over directly. Addition is covered by the default.
GLenum BlendOp(D3D11_BLEND_OP op) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN: return GL_MIN;
    case D3D11_BLEND_OP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// Modes not listed, plain clamping among them, become clamp to edge.
GLenum AddressMode(D3D11_TEXTURE_ADDRESS_MODE m) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_CLAMP_TO_EDGE;
  }
}

// Puts value into a binding slot that owns one reference. The new object is referenced before the
// old one is released, and the slot is rewritten before Release, because that call may run a
// destructor which must not find the slot still pointing at a dying object.
template <class T>
void Assign(T*& slot, T* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

// Levels down to 1x1, counted by halving the larger side: 256x64 gives 9 (256, 128, 64, 32, 16, 8,
// 4, 2, 1) and 1x1 gives 1.
uint32_t FullMipCount(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  for (uint32_t s = std::max(w, h); s > 1; s >>= 1) ++n;
  return n;
}

}  // namespace

// 0 for an unsupported format; the creation of a swap chain uses that as its test.
uint32_t DXGIFormatBytes(DXGI_FORMAT f) { return GLFormatOf(f).Bytes; }

// The returned count is taken from the decrement itself, as the object may be gone by then.
// ResizeBuffers relies on this value to detect outside references.
uint32_t IUnknown::Release() {
  uint32_t n = --FRefs;
  if (n == 0) delete this;
  return n;
}

// What the immediate context has bound, and the GL objects of one device.
struct TDeviceState {
  // A linked vertex and pixel shader pair, found by the two shader ids. Attributes remembers the
  // location of each input element name once it has been looked up, including -1 for a name the
  // program does not use.
  struct TProgram {
    uint64_t VS = 0, PS = 0;
    GLuint Name = 0;
    bool Linked = false;
    std::map<std::string, GLint> Attributes;
  };
  GLuint VAO = 0;
  // Three framebuffers with separate jobs: draws, clears (WorkFBO) and the source side of texture
  // copies (ReadFBO). A clear or a copy thus leaves the attachments of the draw framebuffer alone.
  GLuint DrawFBO = 0, WorkFBO = 0, ReadFBO = 0;
  // Ids of the textures attached to the framebuffers, kept so that an unchanged attachment costs
  // no GL call. 0 means nothing is attached; ~0 means unknown, which matches no id and forces a
  // fresh attach.
  uint64_t DrawAttached[kRTSlots] = {};
  uint64_t WorkAttached = 0, ReadAttached = 0;
  std::vector<TProgram> Programs;
  // One bit per attribute array currently enabled in the VAO. It mirrors GL state rather than a
  // Direct3D binding, so ReleaseBindings must leave it alone.
  uint32_t EnabledAttributes = 0;

  ID3D11RenderTargetView* RTV[kRTSlots] = {};
  ID3D11BlendState* Blend = nullptr;
  float BlendFactor[4] = {1, 1, 1, 1};
  ID3D11RasterizerState* Raster = nullptr;
  D3D11_VIEWPORT Viewport;
  bool HasViewport = false;
  ID3D11VertexShader* VS = nullptr;
  ID3D11PixelShader* PS = nullptr;
  ID3D11Buffer* VSCB[kCBSlots] = {};
  ID3D11Buffer* PSCB[kCBSlots] = {};
  ID3D11ShaderResourceView* SRV[kSlots] = {};
  ID3D11SamplerState* Sampler[kSlots] = {};
  ID3D11InputLayout* Layout = nullptr;
  ID3D11Buffer* VB = nullptr;
  uint32_t VBStride = 0, VBOffset = 0;
  ID3D11Buffer* IB = nullptr;
  DXGI_FORMAT IBFormat = DXGI_FORMAT_R16_UINT;
  uint32_t IBOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;

  // Drops the references held by the binding slots and puts blend factor, viewport and topology
  // back to their unbound values. The attachment ids stay, since they describe what the
  // framebuffers hold; a texture that dies here corrects them itself through ForgetTexture.
  void ReleaseBindings() {
    for (auto& v : RTV) SafeRelease(v);
    SafeRelease(Blend);
    SafeRelease(Raster);
    SafeRelease(VS);
    SafeRelease(PS);
    for (auto& b : VSCB) SafeRelease(b);
    for (auto& b : PSCB) SafeRelease(b);
    for (auto& v : SRV) SafeRelease(v);
    for (auto& s : Sampler) SafeRelease(s);
    SafeRelease(Layout);
    SafeRelease(VB);
    SafeRelease(IB);
    for (float& f : BlendFactor) f = 1;
    HasViewport = false;
    Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  }
};

// The global lock, the device's context made current, and the device's health.
class TDeviceScope {
 public:
  // The lock comes first, so that no other thread holding it can switch contexts between making
  // this one current and using it. Scopes nest, for instance when a shader's destructor calls
  // ForgetShader, so the lock must be one that its owner can take again.
  explicit TDeviceScope(ID3D11Device* device) : FDevice(device) {
    D3DLockAcquire();
    FCurrent = device && device->FGL && MakeContextCurrent(device->FGL);
  }
  // Touches the lock but not the device, so the device may be deleted while a scope on it is still
  // open, as happens when D3D11CreateDevice fails.
  ~TDeviceScope() { D3DLockRelease(); }
  TDeviceScope(const TDeviceScope&) = delete;
  TDeviceScope& operator=(const TDeviceScope&) = delete;
  // The context is current (GL objects may be released).
  bool Current() const { return FCurrent; }
  // The context is current and the device was not lost.
  bool Ok() const { return FCurrent && FDevice->FRemoved == D3D_OK; }
  // Requires Current(): there is no check for a nil device or context here.
  const TGLFunctions& GL() const { return FDevice->FGL->GL(); }
  void CheckErrors() const {
    const TGLFunctions& gl = GL();
    // GL can have several error flags pending, so they are read until none is left. The bound of
    // eight keeps a context that goes on reporting errors from holding the caller in the loop.
    for (int i = 0; i < 8; ++i) {
      GLenum e = gl.GetError();
      if (e == GL_NO_ERROR) break;
      ++gGLErrors;
      Message("GL error " + std::to_string(e));
    }
  }

 private:
  ID3D11Device* FDevice;
  bool FCurrent = false;
};

uint32_t D3D11GLErrorCount() { return gGLErrors.load(); }

// ---- device children ----

ID3D11DeviceChild::ID3D11DeviceChild(ID3D11Device* device) : FDevice(device) {
  // This reference keeps the device, and with it the GL context, alive until the child's own
  // destructor has deleted its GL object; the base destructor then gives it back.
  if (FDevice) FDevice->AddRef();
}
ID3D11DeviceChild::~ID3D11DeviceChild() {
  if (FDevice) FDevice->Release();
}

// The id is fixed for the life of the resource and is what the framebuffer caches compare.
ID3D11Resource::ID3D11Resource(ID3D11Device* device) : ID3D11DeviceChild(device), FId(gNextId++) {}

ID3D11Texture2D::~ID3D11Texture2D() {
  // Staging textures live in CPU memory and have no GL name, so there is nothing to delete or
  // forget for them.
  if (!FGL) return;
  TDeviceScope scope(FDevice);
  // Tests Current rather than Ok: after a device loss the GL name is still deleted as long as the
  // context can be made current.
  if (scope.Current()) scope.GL().DeleteTextures(1, &FGL);
  // Done even when the context could not be made current, since the cached id would otherwise go
  // on standing for a texture that no longer exists.
  FDevice->ForgetTexture(FId);
}

ID3D11Texture3D::~ID3D11Texture3D() {
  if (!FGL) return;
  TDeviceScope scope(FDevice);
  if (scope.Current()) scope.GL().DeleteTextures(1, &FGL);
}

ID3D11Buffer::~ID3D11Buffer() {
  if (!FGL) return;
  TDeviceScope scope(FDevice);
  if (scope.Current()) scope.GL().DeleteBuffers(1, &FGL);
}

ID3D11View::ID3D11View(ID3D11Device* device, ID3D11Resource* resource)
    : ID3D11DeviceChild(device), FResource(resource) {
  // A view owns a reference on its resource. A view that is merely bound therefore keeps its
  // texture alive, which also counts as an outside reference in ResizeBuffers.
  FResource->AddRef();
}
ID3D11View::~ID3D11View() { FResource->Release(); }

ID3D11SamplerState::~ID3D11SamplerState() {
  // No early return for a missing GL name here: the state has to leave the device's cache in
  // either case.
  TDeviceScope scope(FDevice);
  auto& cache = FDevice->FSamplerStates;
  cache.erase(std::remove(cache.begin(), cache.end(), this), cache.end());
  if (scope.Current() && FGL) scope.GL().DeleteSamplers(1, &FGL);
}

ID3D11BlendState::~ID3D11BlendState() {
  TD3DLockGuard lock;
  // The cache holds plain pointers without references, so a state must remove itself before its
  // memory goes, or CreateBlendState would compare against a dead object.
  auto& cache = FDevice->FBlendStates;
  cache.erase(std::remove(cache.begin(), cache.end(), this), cache.end());
}

namespace {
// Compares field by field over all eight targets, which leaves padding bytes out of the result.
// Two descriptions that differ in a target draws do not read still get separate states.
bool SameBlend(const D3D11_BLEND_DESC& a, const D3D11_BLEND_DESC& b) {
  if (a.AlphaToCoverageEnable != b.AlphaToCoverageEnable || a.IndependentBlendEnable != b.IndependentBlendEnable)
    return false;
  for (int i = 0; i < 8; ++i) {
    const auto &x = a.RenderTarget[i], &y = b.RenderTarget[i];
    if (x.BlendEnable != y.BlendEnable || x.SrcBlend != y.SrcBlend || x.DestBlend != y.DestBlend ||
        x.BlendOp != y.BlendOp || x.SrcBlendAlpha != y.SrcBlendAlpha || x.DestBlendAlpha != y.DestBlendAlpha ||
        x.BlendOpAlpha != y.BlendOpAlpha || x.RenderTargetWriteMask != y.RenderTargetWriteMask)
      return false;
  }
  return true;
}
bool SameSampler(const D3D11_SAMPLER_DESC& a, const D3D11_SAMPLER_DESC& b) {
  return a.Filter == b.Filter && a.AddressU == b.AddressU && a.AddressV == b.AddressV && a.AddressW == b.AddressW &&
         a.MipLODBias == b.MipLODBias && a.MaxAnisotropy == b.MaxAnisotropy && a.ComparisonFunc == b.ComparisonFunc &&
         std::memcmp(a.BorderColor, b.BorderColor, sizeof a.BorderColor) == 0 && a.MinLOD == b.MinLOD &&
         a.MaxLOD == b.MaxLOD;
}
}  // namespace

ID3D11VertexShader::~ID3D11VertexShader() {
  TDeviceScope scope(FDevice);
  // GL merely marks a shader that is still attached to a program and frees it with that program;
  // ForgetShader deletes those programs right after.
  if (scope.Current() && FGL) scope.GL().DeleteShader(FGL);
  FDevice->ForgetShader(FId);
}

ID3D11PixelShader::~ID3D11PixelShader() {
  TDeviceScope scope(FDevice);
  if (scope.Current() && FGL) scope.GL().DeleteShader(FGL);
  FDevice->ForgetShader(FId);
}

// ---- device ----

ID3D11Device::~ID3D11Device() {
  {
    // Device children and the immediate context hold references on the device, so they are gone
    // when this runs and the bindings have been released with the context. What is left are the
    // programs, the VAO and the framebuffers.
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
  // The context goes last, after the scope that needed it current has been closed.
  delete FGL;
}

const std::string& ID3D11Device::DriverVendor() const { return FGL->Vendor(); }
const std::string& ID3D11Device::DriverRenderer() const { return FGL->Renderer(); }

void ID3D11Device::InjectDeviceRemoved(D3DResult reason) {
  TD3DLockGuard lock;
  // A zero reason would read as "not removed", so it is replaced by DXGI_ERROR_DEVICE_REMOVED.
  FRemoved = reason ? reason : DXGI_ERROR_DEVICE_REMOVED;
}

// The first loss found is stored in FRemoved and stays there: later calls return it without asking
// GL again. The reset status is queried on robust contexts alone; a guilty reset becomes
// DEVICE_RESET, other resets DEVICE_REMOVED.
D3DResult ID3D11Device::GetDeviceRemovedReason() {
  TDeviceScope scope(this);
  if (FRemoved == D3D_OK && scope.Current() && FGL->IsRobust()) {
    GLenum status = scope.GL().GetGraphicsResetStatus();
    if (status == GL_GUILTY_CONTEXT_RESET) FRemoved = DXGI_ERROR_DEVICE_RESET;
    else if (status != GL_NO_ERROR) FRemoved = DXGI_ERROR_DEVICE_REMOVED;
  }
  // A context that cannot be made current counts as a lost device too.
  if (FRemoved == D3D_OK && !scope.Current()) FRemoved = DXGI_ERROR_DEVICE_REMOVED;
  return FRemoved;
}

void ID3D11Device::ForgetTexture(uint64_t id) {
  if (!FState) return;
  // A deleted texture stays alive while a framebuffer not bound holds it: detach lazily
  // by forgetting what is attached, so the next use attaches afresh.
  for (uint64_t& a : FState->DrawAttached)
    if (a == id) std::fill(std::begin(FState->DrawAttached), std::end(FState->DrawAttached), ~0ull);
  if (FState->WorkAttached == id) FState->WorkAttached = ~0ull;
  if (FState->ReadAttached == id) FState->ReadAttached = ~0ull;
}

// Deletes the cached programs that contain the shader in either stage, so that the cache does not
// grow with pairs that can no longer be drawn.
void ID3D11Device::ForgetShader(uint64_t id) {
  if (!FState) return;
  TDeviceScope scope(this);
  auto& progs = FState->Programs;
  // Runs from the end because erase shifts the later entries down; going forward with the same
  // index would skip the one after each erased program.
  for (size_t i = progs.size(); i-- > 0;) {
    if (progs[i].VS != id && progs[i].PS != id) continue;
    if (scope.Current() && progs[i].Name) scope.GL().DeleteProgram(progs[i].Name);
    progs.erase(progs.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// One context per device, made on first request. It holds a reference on the device, taken by
// AddRef here and returned in its destructor, while the device keeps a plain pointer; owning
// references both ways would keep the pair alive for ever.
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

D3DResult ID3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                        ID3D11Texture2D** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  TGLFormat fmt = GLFormatOf(desc->Format);
  // Single textures without multisampling, 1 to 16384 pixels a side. These checks come before the
  // scope, so bad arguments are refused without touching GL.
  if (!fmt.Bytes || desc->Width < 1 || desc->Height < 1 || desc->Width > 16384 || desc->Height > 16384 ||
      desc->ArraySize != 1 || desc->SampleDesc.Count != 1)
    return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  D3D11_TEXTURE2D_DESC d = *desc;
  uint32_t full = FullMipCount(d.Width, d.Height);
  // Zero asks for the full chain, and a count beyond it is cut to it: 256x64 with 0 or 12 levels
  // gets 9. With initial data, the array must then have an entry for each of these resulting
  // levels, as the upload loop indexes it by level.
  if (d.MipLevels == 0 || d.MipLevels > full) d.MipLevels = full;
  auto* tex = new ID3D11Texture2D(this, d);
  // A staging texture is a tightly packed block of CPU memory without a GL name. CopyResource
  // moves data between it and GL, and Map hands out the block directly, so it can have neither
  // bind flags nor more than one level.
  if (d.Usage == D3D11_USAGE_STAGING) {
    if (d.BindFlags != 0 || d.MipLevels != 1) {
      tex->Release();
      return D3DERR_INVALIDARG;
    }
    tex->FStaging.assign(size_t(d.Width) * d.Height * fmt.Bytes, 0);
    if (initial && initial->pSysMem)
      for (uint32_t y = 0; y < d.Height; ++y)
        std::memcpy(&tex->FStaging[size_t(y) * d.Width * fmt.Bytes],
                    static_cast<const uint8_t*>(initial->pSysMem) + size_t(y) * initial->SysMemPitch,
                    size_t(d.Width) * fmt.Bytes);
    *out = tex;
    return D3D_OK;
  }
  const TGLFunctions& gl = scope.GL();
  // Drops an error left from earlier work, so that the check after the upload does not blame this
  // texture for it.
  gl.GetError();
  gl.GenTextures(1, &tex->FGL);
  gl.ActiveTexture(kWorkUnit);
  gl.BindTexture(GL_TEXTURE_2D, tex->FGL);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // GL treats a texture whose level range reaches past the levels supplied as incomplete and
  // samples it as black. The limit also lets the mipmapped filters of CreateSamplerState work on a
  // texture with a single level.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(d.MipLevels - 1));
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Level sizes are halved and rounded down but not below 1. A level without data is still
  // allocated, with undefined contents.
  for (uint32_t level = 0; level < d.MipLevels; ++level) {
    uint32_t w = std::max(1u, d.Width >> level), h = std::max(1u, d.Height >> level);
    const void* data = nullptr;
    if (initial && initial[level].pSysMem) {
      data = initial[level].pSysMem;
      // GL counts the row length in pixels: a pitch of 1100 bytes at 4 bytes a pixel becomes 275.
      // It is put back to 0 after each level, so that the next one or a later upload does not
      // inherit it.
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(initial[level].SysMemPitch / fmt.Bytes));
    }
    gl.TexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(fmt.Internal), static_cast<GLsizei>(w),
                  static_cast<GLsizei>(h), 0, fmt.Format, fmt.Type, data);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  // Allocation failures show up as GL errors and not as return values. Release then deletes the
  // name through the destructor; the nested scope this opens is on the same thread.
  if (gl.GetError() != GL_NO_ERROR) {
    tex->Release();
    return D3DERR_OUTOFMEMORY;
  }
  *out = tex;
  return D3D_OK;
}

D3DResult ID3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                        ID3D11Texture3D** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  TGLFormat fmt = GLFormatOf(desc->Format);
  // Volumes have one level, at most 2048 a side, and no staging form. A level count of 0 is
  // accepted and becomes 1 below.
  if (!fmt.Bytes || desc->Width < 1 || desc->Height < 1 || desc->Depth < 1 || desc->Width > 2048 ||
      desc->Height > 2048 || desc->Depth > 2048 || desc->MipLevels > 1 || desc->Usage == D3D11_USAGE_STAGING)
    return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  D3D11_TEXTURE3D_DESC d = *desc;
  d.MipLevels = 1;
  auto* tex = new ID3D11Texture3D(this, d);
  const TGLFunctions& gl = scope.GL();
  gl.GetError();
  gl.GenTextures(1, &tex->FGL);
  gl.ActiveTexture(kWorkUnit);
  gl.BindTexture(GL_TEXTURE_3D, tex->FGL);
  gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
  gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const void* data = initial ? initial->pSysMem : nullptr;
  if (data) {
    // GL wants the row length in pixels and the slice height in rows. With 4-byte pixels, a row
    // pitch of 64 and a slice pitch of 1024 give 16 pixels and 16 rows. The pitch is tested before
    // it divides, and 0 tells GL that slices are packed.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(initial->SysMemPitch / fmt.Bytes));
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT,
                   initial->SysMemPitch ? static_cast<GLint>(initial->SysMemSlicePitch / initial->SysMemPitch) : 0);
  }
  gl.TexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(fmt.Internal), static_cast<GLsizei>(d.Width),
                static_cast<GLsizei>(d.Height), static_cast<GLsizei>(d.Depth), 0, fmt.Format, fmt.Type, data);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  gl.BindTexture(GL_TEXTURE_3D, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    tex->Release();
    return D3DERR_OUTOFMEMORY;
  }
  *out = tex;
  return D3D_OK;
}

D3DResult ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Buffer** out) {
  if (out) *out = nullptr;
  if (!desc || !out || desc->ByteWidth == 0) return D3DERR_INVALIDARG;
  // Constant buffers come in whole 16-byte registers.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc->ByteWidth % 16) != 0) return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  auto* buf = new ID3D11Buffer(this, *desc);
  // A full CPU copy of the contents, zeroed where no data is given. Map hands out this memory and
  // partial updates are merged into it, so uploads can send the whole buffer each time.
  buf->FShadow.assign(desc->ByteWidth, 0);
  if (initial && initial->pSysMem) std::memcpy(buf->FShadow.data(), initial->pSysMem, desc->ByteWidth);
  const TGLFunctions& gl = scope.GL();
  gl.GenBuffers(1, &buf->FGL);
  // The copy target is used for uploads because it is no part of the vertex array state; binding
  // an index buffer to its own target here would change the VAO that happens to be bound.
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, buf->FGL);
  gl.BufferData(GL_COPY_WRITE_BUFFER, desc->ByteWidth, buf->FShadow.data(),
                desc->Usage == D3D11_USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  *out = buf;
  return D3D_OK;
}

D3DResult ID3D11Device::CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                               ID3D11RenderTargetView** out) {
  if (out) *out = nullptr;
  // Views cover the whole resource: a view description is refused, and so is a resource of another
  // device, whose GL names mean nothing in this context.
  if (!resource || !out || desc || resource->GetDevice() != this ||
      resource->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return D3DERR_INVALIDARG;
  D3D11_TEXTURE2D_DESC td;
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&td);
  if (!(td.BindFlags & D3D11_BIND_RENDER_TARGET)) return D3DERR_INVALIDARG;
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  *out = new ID3D11RenderTargetView(this, resource);
  return D3D_OK;
}

D3DResult ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource, const void* desc,
                                                 ID3D11ShaderResourceView** out) {
  if (out) *out = nullptr;
  if (!resource || !out || desc || resource->GetDevice() != this) return D3DERR_INVALIDARG;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    D3D11_TEXTURE2D_DESC td;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&td);
    if (!(td.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return D3DERR_INVALIDARG;
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    D3D11_TEXTURE3D_DESC td;
    static_cast<ID3D11Texture3D*>(resource)->GetDesc(&td);
    if (!(td.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return D3DERR_INVALIDARG;
  } else {
    return D3DERR_INVALIDARG;
  }
  // Making a view calls no GL, so the lock suffices and the context need not be current.
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  *out = new ID3D11ShaderResourceView(this, resource);
  return D3D_OK;
}

namespace {

// Answers the GL shader name, or 0 after sending the compiler's log to the message hook. A failed
// shader is deleted here, so the caller has nothing to clean up.
GLuint CompileStage(const TGLFunctions& gl, GLenum stage, const std::string& source) {
  GLuint s = gl.CreateShader(stage);
  const char* text = source.c_str();
  GLint length = static_cast<GLint>(source.size());
  gl.ShaderSource(s, 1, &text, &length);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok) return s;
  GLint logLength = 0;
  gl.GetShaderiv(s, GL_INFO_LOG_LENGTH, &logLength);
  // At least one byte is reserved, so an empty log still leaves a valid string. It is appended
  // through c_str below, which stops at the terminator GL wrote instead of copying it along.
  std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
  gl.GetShaderInfoLog(s, logLength, nullptr, log.data());
  Message(std::string(stage == GL_VERTEX_SHADER ? "vertex" : "pixel") + " shader: " + log.c_str());
  gl.DeleteShader(s);
  return 0;
}

// Code must begin with a "#version" line; anything else is not shader code.
bool SplitVersion(const void* code, size_t length, std::string& version, std::string& body) {
  // Nine bytes are the least that can pass: "#version" has eight and the line break is one more.
  if (!code || length < 9) return false;
  std::string text(static_cast<const char*>(code), length);
  // The length may count a terminating NUL or padding after it; the text is cut there, since the
  // compiler is given an explicit length and would see those bytes.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (text.compare(0, 8, "#version") != 0) return false;
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  // The version keeps its line break, so text can be put straight behind it: "#version 330
  // core\nvoid main..." splits after the first line.
  version = text.substr(0, eol + 1);
  body = text.substr(eol + 1);
  return true;
}

}  // namespace

D3DResult ID3D11Device::CreateVertexShader(const void* code, size_t length, void*, ID3D11VertexShader** out) {
  if (out) *out = nullptr;
  std::string version, body;
  if (!out || !SplitVersion(code, length, version, body)) return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  // The engine writes Direct3D clip coordinates; the epilogue turns them into GL's:
  // y flipped so that row 0 of every target is the top, depth 0..w kept by
  // glClipControl or mapped to -w..w here.
  std::string epilogue = "\n#undef main\nvoid main() {\n  qv_vs_main();\n  gl_Position.y = -gl_Position.y;\n";
  // Maps depth 0..w to -w..w for contexts without glClipControl. For w = 2, z values of 0, 1 and 2
  // become -2, 0 and 2. D3D11CreateDevice sets the clip control in the other case, and the two
  // must stay in step or depth would be converted twice or not at all.
  if (!FGL->HasClipControl()) epilogue += "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
  epilogue += "}\n";
  std::string source = version + "#define main qv_vs_main\n#line 2\n" + body + epilogue;
  GLuint s = CompileStage(scope.GL(), GL_VERTEX_SHADER, source);
  if (!s) return D3DERR_INVALIDARG;
  auto* vs = new ID3D11VertexShader(this);
  vs->FGL = s;
  // Draws look up linked programs by this id, so it must be set before the shader is bound.
  vs->FId = gNextId++;
  *out = vs;
  return D3D_OK;
}

D3DResult ID3D11Device::CreatePixelShader(const void* code, size_t length, void*, ID3D11PixelShader** out) {
  if (out) *out = nullptr;
  std::string version, body;
  if (!out || !SplitVersion(code, length, version, body)) return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  // Pixel shaders need no epilogue; the line directive keeps the log's numbers right after the
  // version line has been split off.
  GLuint s = CompileStage(scope.GL(), GL_FRAGMENT_SHADER, version + "#line 2\n" + body);
  if (!s) return D3DERR_INVALIDARG;
  auto* ps = new ID3D11PixelShader(this);
  ps->FGL = s;
  ps->FId = gNextId++;
  *out = ps;
  return D3D_OK;
}

D3DResult ID3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, uint32_t count, const void*,
                                          size_t, ID3D11InputLayout** out) {
  if (out) *out = nullptr;
  if (!out || (count && !elements)) return D3DERR_INVALIDARG;
  std::vector<ID3D11InputLayout::TElement> list;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& e = elements[i];
    // Number of floats in the element. Only 32-bit float formats are taken, which is why
    // ApplyDrawState can pass GL_FLOAT for every element.
    uint32_t comps = 0;
    switch (e.Format) {
      case DXGI_FORMAT_R32_FLOAT: comps = 1; break;
      case DXGI_FORMAT_R32G32_FLOAT: comps = 2; break;
      case DXGI_FORMAT_R32G32B32_FLOAT: comps = 3; break;
      case DXGI_FORMAT_R32G32B32A32_FLOAT: comps = 4; break;
      default: return D3DERR_INVALIDARG;
    }
    if (!e.SemanticName || !*e.SemanticName || e.InputSlot != 0) return D3DERR_INVALIDARG;
    std::string name = e.SemanticName;
    // Builds the attribute name the vertex shader must declare: TEXCOORD with index 0 stays
    // TEXCOORD, with index 1 it becomes TEXCOORD1.
    if (e.SemanticIndex > 0) name += std::to_string(e.SemanticIndex);
    list.push_back({name, comps, e.AlignedByteOffset});
  }
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  auto* layout = new ID3D11InputLayout(this);
  layout->FElements = std::move(list);
  *out = layout;
  return D3D_OK;
}

D3DResult ID3D11Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  // An equal description answers the existing state with one more reference, so two calls may
  // return the same pointer. Each caller releases its own reference.
  for (ID3D11BlendState* b : FBlendStates)
    if (SameBlend(b->FDesc, *desc)) {
      b->AddRef();
      *out = b;
      return D3D_OK;
    }
  *out = new ID3D11BlendState(this, *desc);
  FBlendStates.push_back(*out);
  return D3D_OK;
}

D3DResult ID3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  if (out) *out = nullptr;
  // Unlike blend and sampler states, rasterizer states are not shared: each call makes a new one.
  if (!desc || !out || (desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
      desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)
    return D3DERR_INVALIDARG;
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  *out = new ID3D11RasterizerState(this, *desc);
  return D3D_OK;
}

D3DResult ID3D11Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
  if (out) *out = nullptr;
  if (!desc || !out) return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  // Sharing equal samplers also saves the GL sampler object, which is made just for descriptions
  // not seen among the live ones.
  for (ID3D11SamplerState* cached : FSamplerStates)
    if (SameSampler(cached->FDesc, *desc)) {
      cached->AddRef();
      *out = cached;
      return D3D_OK;
    }
  const TGLFunctions& gl = scope.GL();
  auto* s = new ID3D11SamplerState(this, *desc);
  FSamplerStates.push_back(s);
  gl.GenSamplers(1, &s->FGL);
  uint32_t f = desc->Filter;
  // The filter value is a set of bits: 0x10 linear minification, 0x04 linear magnification, 0x01
  // linear between mip levels, 0x40 anisotropic, which turns on the other three. For example 0x14
  // gives GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR.
  bool aniso = (f & 0x40) != 0;
  bool minLinear = aniso || (f & 0x10), magLinear = aniso || (f & 0x04), mipLinear = aniso || (f & 0x01);
  GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  gl.SamplerParameteri(s->FGL, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  gl.SamplerParameteri(s->FGL, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  gl.SamplerParameteri(s->FGL, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(desc->AddressU)));
  gl.SamplerParameteri(s->FGL, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(desc->AddressV)));
  gl.SamplerParameteri(s->FGL, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(desc->AddressW)));
  gl.SamplerParameterf(s->FGL, GL_TEXTURE_LOD_BIAS, desc->MipLODBias);
  // Direct3D callers often pass the largest float for "no limit". The bounds are cut to -1000 and
  // 1000, the values GL itself starts with.
  gl.SamplerParameterf(s->FGL, GL_TEXTURE_MIN_LOD, std::max(desc->MinLOD, -1000.0f));
  gl.SamplerParameterf(s->FGL, GL_TEXTURE_MAX_LOD, std::min(desc->MaxLOD, 1000.0f));
  gl.SamplerParameterfv(s->FGL, GL_TEXTURE_BORDER_COLOR, desc->BorderColor);
  // Without the extension the sampler stays trilinear, as the anisotropic bit has already chosen
  // linear filtering everywhere.
  if (aniso && FGL->HasAnisotropy())
    gl.SamplerParameterf(s->FGL, GL_TEXTURE_MAX_ANISOTROPY,
                         static_cast<float>(std::clamp<uint32_t>(desc->MaxAnisotropy, 1, 16)));
  *out = s;
  return D3D_OK;
}

// ---- immediate context ----

ID3D11DeviceContext::~ID3D11DeviceContext() {
  // Bindings belong to the context, so they are released with it; objects that were kept alive by
  // a binding alone are destroyed here.
  TD3DLockGuard lock;
  if (FDevice->FState) FDevice->FState->ReleaseBindings();
  // Cleared before the release, so that a later GetImmediateContext makes a new context. Release
  // comes last because it may delete the device; the lock is global and outlives it.
  FDevice->FContext = nullptr;
  FDevice->Release();
}

void ID3D11DeviceContext::ClearState() {
  TD3DLockGuard lock;
  FDevice->FState->ReleaseBindings();
}

void ID3D11DeviceContext::Flush() {
  TDeviceScope scope(FDevice);
  if (scope.Ok()) scope.GL().Flush();
}

void ID3D11DeviceContext::OMSetRenderTargets(uint32_t count, ID3D11RenderTargetView* const* views, void*) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  // Slots from count upward are cleared, so a call with fewer targets does not leave old ones
  // bound. The depth view argument is not used.
  for (uint32_t i = 0; i < kRTSlots; ++i) Assign(s.RTV[i], i < count && views ? views[i] : nullptr);
  // Direct3D unbinds shader inputs that are now render targets.
  for (auto& srv : s.SRV)
    for (auto* rtv : s.RTV)
      if (srv && rtv && srv->Resource() == rtv->Resource()) SafeRelease(srv);
}

void ID3D11DeviceContext::OMSetBlendState(ID3D11BlendState* state, const float factor[4], uint32_t) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  Assign(s.Blend, state);
  // A nil factor means 1 in all four channels, as in Direct3D.
  for (int i = 0; i < 4; ++i) s.BlendFactor[i] = factor ? factor[i] : 1.0f;
}

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) {
  TDeviceScope scope(FDevice);
  if (!scope.Ok() || !view) return;
  auto* tex = static_cast<ID3D11Texture2D*>(view->Resource());
  TDeviceState& s = *FDevice->FState;
  const TGLFunctions& gl = scope.GL();
  // Clearing through the work framebuffer leaves the draw framebuffer's attachments as cached. The
  // next draw binds its own framebuffer again.
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.WorkFBO);
  if (s.WorkAttached != tex->UniqueId()) {
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex->FGL, 0);
    s.WorkAttached = tex->UniqueId();
  }
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &buffer);
  // GL clears obey the scissor test and the colour mask, Direct3D clears do not, so both are
  // opened first. Nothing needs restoring, because ApplyDrawState sets both again for each draw.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearBufferfv(GL_COLOR, 0, color);
  scope.CheckErrors();
}

void ID3D11DeviceContext::RSSetViewports(uint32_t count, const D3D11_VIEWPORT* viewports) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  // The first viewport is the one kept. A count of 0 or a nil array removes it, after which draws
  // get an empty GL viewport and put out nothing.
  s.HasViewport = count > 0 && viewports;
  if (s.HasViewport) s.Viewport = viewports[0];
}

void ID3D11DeviceContext::RSSetState(ID3D11RasterizerState* state) {
  TD3DLockGuard lock;
  Assign(FDevice->FState->Raster, state);
}

void ID3D11DeviceContext::VSSetShader(ID3D11VertexShader* shader, void*, uint32_t) {
  TD3DLockGuard lock;
  Assign(FDevice->FState->VS, shader);
}

void ID3D11DeviceContext::PSSetShader(ID3D11PixelShader* shader, void*, uint32_t) {
  TD3DLockGuard lock;
  Assign(FDevice->FState->PS, shader);
}

void ID3D11DeviceContext::VSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) {
  TD3DLockGuard lock;
  // Entries that would pass the last slot are ignored, and a nil array clears the range. The
  // buffers are bound to GL at the next draw.
  for (uint32_t i = 0; i < count && start + i < kCBSlots; ++i)
    Assign(FDevice->FState->VSCB[start + i], buffers ? buffers[i] : nullptr);
}

void ID3D11DeviceContext::PSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kCBSlots; ++i)
    Assign(FDevice->FState->PSCB[start + i], buffers ? buffers[i] : nullptr);
}

void ID3D11DeviceContext::PSSetShaderResources(uint32_t start, uint32_t count,
                                               ID3D11ShaderResourceView* const* views) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kSlots; ++i)
    Assign(FDevice->FState->SRV[start + i], views ? views[i] : nullptr);
}

void ID3D11DeviceContext::PSSetSamplers(uint32_t start, uint32_t count, ID3D11SamplerState* const* samplers) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kSlots; ++i)
    Assign(FDevice->FState->Sampler[start + i], samplers ? samplers[i] : nullptr);
}

void ID3D11DeviceContext::IASetInputLayout(ID3D11InputLayout* layout) {
  TD3DLockGuard lock;
  Assign(FDevice->FState->Layout, layout);
}

void ID3D11DeviceContext::IASetVertexBuffers(uint32_t slot, uint32_t count, ID3D11Buffer* const* buffers,
                                             const uint32_t* strides, const uint32_t* offsets) {
  if (slot != 0 || count < 1) return;  // the engine feeds one vertex stream
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  Assign(s.VB, buffers ? buffers[0] : nullptr);
  s.VBStride = strides ? strides[0] : 0;
  s.VBOffset = offsets ? offsets[0] : 0;
}

void ID3D11DeviceContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, uint32_t offset) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  Assign(s.IB, buffer);
  s.IBFormat = format;
  s.IBOffset = offset;
}

void ID3D11DeviceContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  TD3DLockGuard lock;
  FDevice->FState->Topology = topology;
}

// Sets every piece of GL state a draw depends on from the bound Direct3D state.
// Called with the device scope held.
bool ID3D11DeviceContext::ApplyDrawState() {
  // Shader changes, releases and uploads may have altered GL state since the last draw, so most of
  // it is set again here instead of being tracked. False means there is nothing that can be drawn.
  TDeviceState& s = *FDevice->FState;
  const TGLFunctions& gl = FDevice->FGL->GL();
  if (!s.VS || !s.PS || !s.Layout) return false;
  // Render targets.
  GLenum buffers[kRTSlots];
  uint32_t targetCount = 0;
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.DrawFBO);
  for (uint32_t i = 0; i < kRTSlots; ++i) {
    auto* tex = s.RTV[i] ? static_cast<ID3D11Texture2D*>(s.RTV[i]->Resource()) : nullptr;
    uint64_t id = tex ? tex->UniqueId() : 0;
    // An empty slot has id 0, which equals the initial cache value, so unused slots cost nothing.
    // After ForgetTexture has put ~0 into the slots, each one differs and is attached or detached
    // afresh.
    if (s.DrawAttached[i] != id) {
      gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, tex ? tex->FGL : 0, 0);
      s.DrawAttached[i] = id;
    }
    // Shader output N goes to entry N of this list, so gaps must be kept: with slot 0 empty and
    // slot 1 bound the list is GL_NONE, attachment 1 and the count is 2.
    buffers[i] = tex ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    if (tex) targetCount = i + 1;
  }
  // Without a target the framebuffer would be incomplete, so the draw is dropped.
  if (!targetCount) return false;
  gl.DrawBuffers(static_cast<GLsizei>(targetCount), buffers);
  // Viewport: Direct3D's top-left origin is GL's row 0 once y is flipped.
  if (s.HasViewport) {
    gl.Viewport(static_cast<GLint>(s.Viewport.TopLeftX), static_cast<GLint>(s.Viewport.TopLeftY),
                static_cast<GLsizei>(s.Viewport.Width), static_cast<GLsizei>(s.Viewport.Height));
    gl.DepthRange(s.Viewport.MinDepth, s.Viewport.MaxDepth);
  } else {
    // A zero-sized viewport makes the draw put out nothing, matching a context without a viewport.
    gl.Viewport(0, 0, 0, 0);
  }
  // Rasterizer.
  D3D11_RASTERIZER_DESC rd;
  // Without a bound state the description's default values apply; the same holds for the blend
  // description below.
  if (s.Raster) rd = s.Raster->FDesc;
  if (rd.CullMode == D3D11_CULL_NONE) {
    gl.Disable(GL_CULL_FACE);
  } else {
    gl.Enable(GL_CULL_FACE);
    gl.CullFace(rd.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
  }
  // With y flipped, a triangle clockwise on a Direct3D target is counter-clockwise to GL.
  gl.FrontFace(rd.FrontCounterClockwise ? GL_CW : GL_CCW);
  gl.PolygonMode(GL_FRONT_AND_BACK, rd.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
  // The two switches are opposites: clamping depth in GL is what replaces clipping against the
  // near and far planes, so it is on exactly when depth clipping is off.
  if (rd.DepthClipEnable) gl.Disable(GL_DEPTH_CLAMP);
  else gl.Enable(GL_DEPTH_CLAMP);
  gl.Disable(GL_SCISSOR_TEST);
  // The depth view passed to OMSetRenderTargets is not recorded and the draw framebuffer gets no
  // depth attachment, so there is nothing to test against.
  gl.Disable(GL_DEPTH_TEST);
  // Output merger.
  D3D11_BLEND_DESC bd;
  if (s.Blend) bd = s.Blend->FDesc;
  // The blend settings and write mask of target 0 apply to all targets, since the GL calls below
  // are not the per-buffer ones.
  const auto& rt = bd.RenderTarget[0];
  if (rt.BlendEnable) {
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(BlendFactor(rt.SrcBlend), BlendFactor(rt.DestBlend), BlendFactor(rt.SrcBlendAlpha),
                         BlendFactor(rt.DestBlendAlpha));
    gl.BlendEquationSeparate(BlendOp(rt.BlendOp), BlendOp(rt.BlendOpAlpha));
    gl.BlendColor(s.BlendFactor[0], s.BlendFactor[1], s.BlendFactor[2], s.BlendFactor[3]);
  } else {
    gl.Disable(GL_BLEND);
  }
  // Mask bits 0 to 3 are red, green, blue and alpha: 7 writes the colour and leaves alpha as it
  // is.
  gl.ColorMask(rt.RenderTargetWriteMask & 1, (rt.RenderTargetWriteMask >> 1) & 1, (rt.RenderTargetWriteMask >> 2) & 1,
               (rt.RenderTargetWriteMask >> 3) & 1);
  // Program of the shader pair.
  TDeviceState::TProgram* prog = nullptr;
  for (auto& p : s.Programs)
    if (p.VS == s.VS->FId && p.PS == s.PS->FId) prog = &p;
  // A pair is linked the first time it is drawn with, not when its shaders are made, so link
  // errors surface here.
  if (!prog) {
    TDeviceState::TProgram p;
    p.VS = s.VS->FId;
    p.PS = s.PS->FId;
    p.Name = gl.CreateProgram();
    gl.AttachShader(p.Name, s.VS->FGL);
    gl.AttachShader(p.Name, s.PS->FGL);
    gl.LinkProgram(p.Name);
    GLint ok = 0;
    gl.GetProgramiv(p.Name, GL_LINK_STATUS, &ok);
    p.Linked = ok != 0;
    if (!p.Linked) {
      char log[1024] = {};
      gl.GetProgramInfoLog(p.Name, sizeof log - 1, nullptr, log);
      Message(std::string("shader link: ") + log);
    } else {
      // Registers bN of each stage on their own binding points; t/s slot N on unit N.
      GLint blocks = 0;
      gl.GetProgramiv(p.Name, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
      for (GLint b = 0; b < blocks; ++b) {
        char name[64] = {};
        gl.GetActiveUniformBlockName(p.Name, static_cast<GLuint>(b), sizeof name - 1, nullptr, name);
        unsigned slot = 0;
        char stage = 0;
        // Block names carry the register: "vs_b0" gives stage v and slot 0, bound at
        // kVSBindingBase, and "ps_b2" gives kPSBindingBase + 2. A block with another name is
        // reported and keeps GL's default binding point.
        if (std::sscanf(name, "%cs_b%u", &stage, &slot) == 2 && slot < kCBSlots && (stage == 'v' || stage == 'p'))
          gl.UniformBlockBinding(p.Name, static_cast<GLuint>(b), (stage == 'v' ? kVSBindingBase : kPSBindingBase) + slot);
        else
          Message(std::string("uniform block without a register name: ") + name);
      }
      // Uniform values can be set just for the program in use. They stay with the program, so the
      // sampler units need setting once: "ps_t3" reads unit 3, where the loop further down binds
      // slot 3.
      gl.UseProgram(p.Name);
      for (uint32_t i = 0; i < kSlots; ++i) {
        GLint loc = gl.GetUniformLocation(p.Name, ("ps_t" + std::to_string(i)).c_str());
        if (loc >= 0) gl.Uniform1i(loc, static_cast<GLint>(i));
      }
    }
    // Failed links are stored as well, so the log is sent once and later draws with the pair
    // return early instead of linking again.
    s.Programs.push_back(std::move(p));
    // Points into the vector, so it holds until the next program is added or forgotten; it must
    // not be kept beyond this call.
    prog = &s.Programs.back();
  }
  if (!prog->Linked) return false;
  gl.UseProgram(prog->Name);
  // Constant buffers.
  for (uint32_t i = 0; i < kCBSlots; ++i) {
    // Empty slots are bound to 0, so a buffer from an earlier draw does not stay visible to the
    // shader.
    gl.BindBufferBase(GL_UNIFORM_BUFFER, kVSBindingBase + i, s.VSCB[i] ? s.VSCB[i]->FGL : 0);
    gl.BindBufferBase(GL_UNIFORM_BUFFER, kPSBindingBase + i, s.PSCB[i] ? s.PSCB[i]->FGL : 0);
  }
  // Shader resources and samplers.
  for (uint32_t i = 0; i < kSlots; ++i) {
    gl.ActiveTexture(GL_TEXTURE0 + i);
    ID3D11Resource* r = s.SRV[i] ? s.SRV[i]->Resource() : nullptr;
    // A GL unit has separate 2D and 3D bindings. Both are set, one of them to 0, so that a slot
    // which changed its kind does not keep the former texture.
    GLuint name2D = 0, name3D = 0;
    if (r && r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) name2D = static_cast<ID3D11Texture2D*>(r)->FGL;
    if (r && r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) name3D = static_cast<ID3D11Texture3D*>(r)->FGL;
    gl.BindTexture(GL_TEXTURE_2D, name2D);
    gl.BindTexture(GL_TEXTURE_3D, name3D);
    gl.BindSampler(i, s.Sampler[i] ? s.Sampler[i]->FGL : 0);
  }
  // Input assembly.
  gl.BindVertexArray(s.VAO);
  uint32_t enabled = 0;
  // Must come before glVertexAttribPointer, which takes its buffer from this binding at the time
  // of the call.
  gl.BindBuffer(GL_ARRAY_BUFFER, s.VB ? s.VB->FGL : 0);
  // Without a vertex buffer no attribute is enabled, and the draw still goes ahead for shaders
  // that make their vertices from the vertex number.
  if (s.VB) {
    for (const auto& e : s.Layout->FElements) {
      auto it = prog->Attributes.find(e.Name);
      GLint loc;
      if (it == prog->Attributes.end()) {
        loc = gl.GetAttribLocation(prog->Name, e.Name.c_str());
        prog->Attributes[e.Name] = loc;
      } else {
        loc = it->second;
      }
      // -1 means the program does not use the element, which is no error. Locations from 32 up do
      // not fit the enabled mask.
      if (loc < 0 || loc >= 32) continue;
      // The pointer argument is a byte offset into the bound buffer: a vertex offset of 64 and an
      // element offset of 12 start reading at byte 76.
      gl.VertexAttribPointer(static_cast<GLuint>(loc), static_cast<GLint>(e.Components), GL_FLOAT, GL_FALSE,
                             static_cast<GLsizei>(s.VBStride),
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(s.VBOffset + e.Offset)));
      enabled |= 1u << loc;
    }
  }
  // Switches just the arrays that changed since the last draw. After a draw with locations 0 and 2
  // (mask 5), one with 0 and 1 (mask 3) enables 1 and disables 2.
  for (uint32_t i = 0; i < 32; ++i) {
    bool want = (enabled >> i) & 1, had = (s.EnabledAttributes >> i) & 1;
    if (want && !had) gl.EnableVertexAttribArray(i);
    if (!want && had) gl.DisableVertexAttribArray(i);
  }
  s.EnabledAttributes = enabled;
  // The index buffer binding is part of the VAO, so the VAO has to be bound before this line.
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.IB ? s.IB->FGL : 0);
  return true;
}

namespace {
// Everything but strips is drawn as a triangle list; undefined topology has been refused by the
// draw calls before.
GLenum TopologyMode(D3D11_PRIMITIVE_TOPOLOGY t) {
  return t == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}
}  // namespace

void ID3D11DeviceContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
  TDeviceScope scope(FDevice);
  TDeviceState& s = *FDevice->FState;
  if (!scope.Ok() || !indexCount || !s.IB || s.Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  uint32_t size = s.IBFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
  // Refuses a draw that would read indices beyond the buffer. The sum is done in 64 bits so that
  // large values cannot wrap: start 6, count 6 and 2-byte indices need 24 bytes after the offset.
  if (uint64_t(s.IBOffset) + (uint64_t(startIndex) + indexCount) * size > s.IB->FDesc.ByteWidth) return;
  if (!ApplyDrawState()) return;
  scope.GL().DrawElementsBaseVertex(
      TopologyMode(s.Topology), static_cast<GLsizei>(indexCount), size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
      reinterpret_cast<const void*>(static_cast<uintptr_t>(s.IBOffset + startIndex * size)), baseVertex);
  scope.CheckErrors();
}

void ID3D11DeviceContext::Draw(uint32_t vertexCount, uint32_t startVertex) {
  TDeviceScope scope(FDevice);
  TDeviceState& s = *FDevice->FState;
  if (!scope.Ok() || !vertexCount || s.Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  if (!ApplyDrawState()) return;
  scope.GL().DrawArrays(TopologyMode(s.Topology), static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
  scope.CheckErrors();
}

D3DResult ID3D11DeviceContext::Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type, uint32_t,
                                   D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (mapped) *mapped = {};
  if (!resource || !mapped || subresource != 0) return D3DERR_INVALIDARG;
  // Map hands out CPU memory and calls no GL, so the lock is enough.
  TD3DLockGuard lock;
  if (FDevice->FRemoved) return FDevice->FRemoved;
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
    auto* b = static_cast<ID3D11Buffer*>(resource);
    // Both write modes give the same shadow memory, which still holds the earlier contents.
    // Buffers cannot be mapped for reading.
    if (b->FDesc.Usage != D3D11_USAGE_DYNAMIC || (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE_NO_OVERWRITE))
      return D3DERR_INVALIDARG;
    // A second Map without an Unmap in between is refused, for buffers and textures alike.
    if (b->FMapped) return DXGI_ERROR_INVALID_CALL;
    b->FMapped = true;
    mapped->pData = b->FShadow.data();
    mapped->RowPitch = mapped->DepthPitch = b->FDesc.ByteWidth;
    return D3D_OK;
  }
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    // Textures are read or written through a staging copy: CopyResource fills its memory, Map
    // exposes it. The GL read-back has finished when CopyResource returns, so Map has nothing to
    // wait for.
    if (t->FDesc.Usage != D3D11_USAGE_STAGING) return D3DERR_INVALIDARG;
    if ((type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) && !(t->FDesc.CPUAccessFlags & D3D11_CPU_ACCESS_READ))
      return D3DERR_INVALIDARG;
    if (t->FMapped) return DXGI_ERROR_INVALID_CALL;
    t->FMapped = true;
    mapped->pData = t->FStaging.data();
    // Staging rows are packed without gaps, so 100 pixels of 4 bytes give a pitch of 400.
    mapped->RowPitch = t->FDesc.Width * DXGIFormatBytes(t->FDesc.Format);
    mapped->DepthPitch = mapped->RowPitch * t->FDesc.Height;
    return D3D_OK;
  }
  return D3DERR_INVALIDARG;
}

void ID3D11DeviceContext::Unmap(ID3D11Resource* resource, uint32_t) {
  if (!resource) return;
  TDeviceScope scope(FDevice);
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_BUFFER) {
    auto* b = static_cast<ID3D11Buffer*>(resource);
    if (!b->FMapped) return;
    // Cleared before the health check, so a buffer does not stay mapped when the device has been
    // lost; its new contents then remain in the shadow alone.
    b->FMapped = false;
    if (!scope.Ok()) return;
    const TGLFunctions& gl = scope.GL();
    // Re-specifying the whole store orphans the old one: no wait for draws in flight.
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, b->FGL);
    gl.BufferData(GL_COPY_WRITE_BUFFER, b->FDesc.ByteWidth, b->FShadow.data(), GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    // No upload here: what was written into a staging texture reaches GL when CopyResource uses it
    // as the source.
    static_cast<ID3D11Texture2D*>(resource)->FMapped = false;
  }
}

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* resource, uint32_t subresource, const D3D11_BOX* box,
                                            const void* data, uint32_t rowPitch, uint32_t depthPitch) {
  if (!resource || !data) return;
  TDeviceScope scope(FDevice);
  if (!scope.Ok()) return;
  const TGLFunctions& gl = scope.GL();
  if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    auto* t = static_cast<ID3D11Texture2D*>(resource);
    const D3D11_TEXTURE2D_DESC& d = t->FDesc;
    if (subresource >= d.MipLevels) return;
    // Size of the addressed level: level 5 of a 100x30 texture is 3x1, as 30 >> 5 is 0 and is
    // raised to 1. The box must lie inside this size and must not be empty.
    uint32_t lw = std::max(1u, d.Width >> subresource), lh = std::max(1u, d.Height >> subresource);
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, lw, lh, 1};
    if (b.right > lw || b.bottom > lh || b.left >= b.right || b.top >= b.bottom) return;
    TGLFormat fmt = GLFormatOf(d.Format);
    uint32_t w = b.right - b.left, h = b.bottom - b.top;
    // A pitch of 0 means packed rows. A pitch smaller than a row is refused, as rows would
    // overlap.
    if (rowPitch == 0) rowPitch = w * fmt.Bytes;
    if (rowPitch < w * fmt.Bytes) return;
    if (d.Usage == D3D11_USAGE_STAGING) {
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&t->FStaging[(size_t(b.top + y) * d.Width + b.left) * fmt.Bytes],
                    static_cast<const uint8_t*>(data) + size_t(y) * rowPitch, size_t(w) * fmt.Bytes);
      return;
    }
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, t->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL can express the pitch in whole pixels alone. With 4-byte pixels a pitch of 40 is sent as
    // 10 in one call, while 42 has no such form and the rows are sent one by one.
    if (rowPitch % fmt.Bytes == 0) {
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fmt.Bytes));
      gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left),
                       static_cast<GLint>(b.top), static_cast<GLsizei>(w), static_cast<GLsizei>(h), fmt.Format,
                       fmt.Type, data);
    } else {
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      for (uint32_t y = 0; y < h; ++y)
        gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left),
                         static_cast<GLint>(b.top + y), static_cast<GLsizei>(w), 1, fmt.Format, fmt.Type,
                         static_cast<const uint8_t*>(data) + size_t(y) * rowPitch);
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
  } else if (resource->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    auto* t = static_cast<ID3D11Texture3D*>(resource);
    const D3D11_TEXTURE3D_DESC& d = t->FDesc;
    if (subresource != 0) return;
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, d.Width, d.Height, d.Depth};
    if (b.right > d.Width || b.bottom > d.Height || b.back > d.Depth || b.left >= b.right || b.top >= b.bottom ||
        b.front >= b.back)
      return;
    TGLFormat fmt = GLFormatOf(d.Format);
    uint32_t w = b.right - b.left, h = b.bottom - b.top;
    if (rowPitch == 0) rowPitch = w * fmt.Bytes;
    if (depthPitch == 0) depthPitch = rowPitch * h;
    // There is no row-by-row path for volumes, so both pitches must divide evenly: a row pitch of
    // 32 and a depth pitch of 128 become an image height of 4 rows.
    if (rowPitch % fmt.Bytes || depthPitch % rowPitch || rowPitch < w * fmt.Bytes || depthPitch < rowPitch * h) return;
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_3D, t->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fmt.Bytes));
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(depthPitch / rowPitch));
    gl.TexSubImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                     static_cast<GLint>(b.front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                     static_cast<GLsizei>(b.back - b.front), fmt.Format, fmt.Type, data);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    gl.BindTexture(GL_TEXTURE_3D, 0);
  } else {
    auto* buf = static_cast<ID3D11Buffer*>(resource);
    // For buffers the box counts bytes, from left up to but not including right, and its other
    // sides are ignored.
    uint32_t left = box ? box->left : 0, right = box ? box->right : buf->FDesc.ByteWidth;
    if (right > buf->FDesc.ByteWidth || left >= right) return;
    std::memcpy(buf->FShadow.data() + left, data, right - left);
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, buf->FGL);
    // The changed range is merged into the shadow first and then the whole buffer is sent, which
    // keeps the shadow and the GL store equal.
    gl.BufferData(GL_COPY_WRITE_BUFFER, buf->FDesc.ByteWidth, buf->FShadow.data(), GL_DYNAMIC_DRAW);
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
  }
  scope.CheckErrors();
}

void ID3D11DeviceContext::CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
  if (!dest || !source || dest == source || dest->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D ||
      source->GetType() != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return;
  auto* d = static_cast<ID3D11Texture2D*>(dest);
  auto* s = static_cast<ID3D11Texture2D*>(source);
  // Direct3D copies only between resources of the same size and format.
  if (d->FDesc.Width != s->FDesc.Width || d->FDesc.Height != s->FDesc.Height || d->FDesc.Format != s->FDesc.Format)
    return;
  TDeviceScope scope(FDevice);
  if (!scope.Ok()) return;
  const TGLFunctions& gl = scope.GL();
  TGLFormat fmt = GLFormatOf(s->FDesc.Format);
  GLsizei w = static_cast<GLsizei>(s->FDesc.Width), h = static_cast<GLsizei>(s->FDesc.Height);
  bool dStaging = d->FDesc.Usage == D3D11_USAGE_STAGING, sStaging = s->FDesc.Usage == D3D11_USAGE_STAGING;
  if (dStaging && sStaging) {
    // Sizes and formats were found equal, so the packed blocks have the same length.
    d->FStaging = s->FStaging;
  } else if (dStaging) {
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, s->FGL);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Waits for GL to finish the draws into the source and writes level 0 into the staging memory.
    // The packing set above matches its gapless rows; other settings would write past them.
    gl.GetTexImage(GL_TEXTURE_2D, 0, fmt.Format, fmt.Type, d->FStaging.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
  } else if (sStaging) {
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, d->FGL);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, fmt.Format, fmt.Type, s->FStaging.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
  } else {
    TDeviceState& st = *FDevice->FState;
    // Copies from GPU to GPU by reading the source through the read framebuffer into the
    // destination texture. Rows keep their order, as the vertex epilogue makes row 0 the top of
    // each target.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, st.ReadFBO);
    if (st.ReadAttached != s->UniqueId()) {
      gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->FGL, 0);
      st.ReadAttached = s->UniqueId();
    }
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.ActiveTexture(kWorkUnit);
    gl.BindTexture(GL_TEXTURE_2D, d->FGL);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
  }
  scope.CheckErrors();
}

// ---- swap chain, factory, creation ----

IDXGISwapChain::~IDXGISwapChain() {
  SafeRelease(FBuffer);
  SafeRelease(FDevice);
}

D3DResult IDXGISwapChain::MakeBuffer() {
  // Fields not set here keep the description's defaults. Both bind flags are given, so the back
  // buffer can be drawn to and also sampled.
  D3D11_TEXTURE2D_DESC d;
  d.Width = FDesc.BufferDesc.Width;
  d.Height = FDesc.BufferDesc.Height;
  d.Format = FDesc.BufferDesc.Format;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  return FDevice->CreateTexture2D(&d, nullptr, &FBuffer);
}

D3DResult IDXGISwapChain::GetBuffer(uint32_t index, ID3D11Texture2D** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = nullptr;
  if (index != 0 || !FBuffer) return DXGI_ERROR_INVALID_CALL;
  // The reference belongs to the caller and has to be released before ResizeBuffers will succeed.
  FBuffer->AddRef();
  *out = FBuffer;
  return D3D_OK;
}

D3DResult IDXGISwapChain::ResizeBuffers(uint32_t, uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t) {
  TD3DLockGuard lock;
  if (FDevice->FRemoved) return FDevice->FRemoved;
  if (width < 1 || height < 1) return D3DERR_INVALIDARG;
  // As in DXGI, every outside reference to the old buffer must be gone.
  if (FBuffer) {
    // AddRef followed by Release reads the count: with the swap chain as sole owner it goes 1, 2,
    // 1 and the resize proceeds; one outside reference gives 2, 3, 2 and it is refused. A bound
    // render target view counts too, so it must be unbound first.
    FBuffer->AddRef();
    bool shared = FBuffer->Release() > 1;
    if (shared) return DXGI_ERROR_INVALID_CALL;
  }
  // The old buffer is gone before the new one is made. If MakeBuffer fails, the swap chain has no
  // buffer, GetBuffer fails and a later ResizeBuffers may try again.
  SafeRelease(FBuffer);
  FDesc.BufferDesc.Width = width;
  FDesc.BufferDesc.Height = height;
  if (format != DXGI_FORMAT_UNKNOWN) FDesc.BufferDesc.Format = format;
  return MakeBuffer();
}

D3DResult IDXGISwapChain::Present(uint32_t, uint32_t) {
  TD3DLockGuard lock;
  // Asked on each Present, which makes this the regular point where a GL reset is noticed and
  // reported to the caller.
  D3DResult removed = FDevice->GetDeviceRemovedReason();
  if (removed) return removed;
  if (SwapChainPresenter && FBuffer) return SwapChainPresenter(FDesc.OutputWindow, FDevice, FBuffer);
  return D3D_OK;
}

D3DResult IDXGIFactory::EnumAdapters(uint32_t index, IDXGIAdapter** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = nullptr;
  // There is one adapter, so a loop that enumerates until NOT_FOUND ends after index 0.
  if (index != 0) return DXGI_ERROR_NOT_FOUND;
  // GL tells vendor and renderer just through a live context, so one is made for the purpose and
  // deleted before returning.
  TGLContext* ctx = TGLContext::Create();
  if (!ctx) return DXGI_ERROR_NOT_FOUND;
  auto* a = new IDXGIAdapter;
  std::string vendor = ctx->Vendor(), renderer = ctx->Renderer();
  std::string lower = vendor + " " + renderer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first match wins. Hardware names are tried before "mesa", because hardware drivers may
  // carry that word as well. The space in "ati " keeps it from matching inside "corporation".
  // Without a match VendorId keeps its default.
  if (lower.find("nvidia") != std::string::npos) a->FDesc.VendorId = 0x10DE;
  else if (lower.find("amd") != std::string::npos || lower.find("ati ") != std::string::npos ||
           lower.find("radeon") != std::string::npos)
    a->FDesc.VendorId = 0x1002;
  else if (lower.find("intel") != std::string::npos) a->FDesc.VendorId = 0x8086;
  else if (lower.find("mesa") != std::string::npos) a->FDesc.VendorId = 0x10005;  // Mesa's software rasterisers
  // Widens byte by byte; the cast through unsigned char keeps bytes from 0x80 up from turning into
  // 0xFFxx code units.
  for (char c : renderer) a->FDesc.Description.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  delete ctx;
  *out = a;
  return D3D_OK;
}

D3DResult CreateDXGIFactory(IDXGIFactory** out) {
  if (!out) return D3DERR_INVALIDARG;
  *out = new IDXGIFactory;
  return D3D_OK;
}

D3DResult D3D11CreateDevice(void*, D3D_DRIVER_TYPE driverType, void*, uint32_t, const D3D_FEATURE_LEVEL* levels,
                            uint32_t levelCount, uint32_t, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                            ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (driverType != D3D_DRIVER_TYPE_HARDWARE) return D3DERR_INVALIDARG;
  // A GL 3.3 core context gives what feature levels 10.0 and 11.0 need of this engine.
  D3D_FEATURE_LEVEL reached = D3D_FEATURE_LEVEL_11_0;
  // The first supported level in the caller's order is reported, not the highest: a list of 10.0
  // then 11.0 gives 10.0. Without a list it is 11.0.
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
  // The device owns the context from here on and deletes it in its destructor, so the failure path
  // below needs just one Release.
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
    // Keeps depth in 0..w as Direct3D does. CreateVertexShader relies on this and leaves z alone
    // when HasClipControl is true.
    if (ctx->HasClipControl()) gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Colours are written as the shader puts them out, without conversion to sRGB.
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    gl.GetError();
  }
  if (level) *level = reached;
  // Must come before the release below: the context takes its own reference on the device, so a
  // caller who asked for the context alone still gets a living device behind it.
  if (context) dev->GetImmediateContext(context);
  if (device) *device = dev;
  else dev->Release();
  return D3D_OK;
}

D3DResult D3D11CreateDeviceAndSwapChain(void* adapter, D3D_DRIVER_TYPE driverType, void* software, uint32_t flags,
                                        const D3D_FEATURE_LEVEL* levels, uint32_t levelCount, uint32_t sdkVersion,
                                        const DXGI_SWAP_CHAIN_DESC* swapDesc, IDXGISwapChain** swapChain,
                                        ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                        ID3D11DeviceContext** context) {
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  // Checked before any GL context is made, as creating one is the expensive part.
  if (!swapDesc || !swapChain || !swapDesc->OutputWindow || swapDesc->BufferDesc.Width < 1 ||
      swapDesc->BufferDesc.Height < 1 || !DXGIFormatBytes(swapDesc->BufferDesc.Format))
    return DXGI_ERROR_INVALID_CALL;
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  D3DResult hr = D3D11CreateDevice(adapter, driverType, software, flags, levels, levelCount, sdkVersion, &dev, level,
                                   &ctx);
  if (hr) return hr;
  auto* sc = new IDXGISwapChain;
  sc->FDesc = *swapDesc;
  sc->FDevice = dev;
  // The swap chain's own reference, given back in its destructor; the one from D3D11CreateDevice
  // is still held in dev.
  dev->AddRef();
  hr = sc->MakeBuffer();
  if (hr) {
    // Releases the three owners of the new device, and the last of them destroys it. The out
    // parameters are still nil at this point.
    sc->Release();
    ctx->Release();
    dev->Release();
    return hr;
  }
  *swapChain = sc;
  // Each object goes to the caller with its reference or is released when not asked for. The
  // device lives on in that case through the reference the swap chain holds.
  if (device) *device = dev;
  else dev->Release();
  if (context) *context = ctx;
  else ctx->Release();
  return D3D_OK;
}

bool D3D11Available() { return GLContextAvailable(); }

}  // namespace qv::platform
