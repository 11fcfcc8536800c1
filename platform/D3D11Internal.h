// Internals shared by the Direct3D 11 stand-in's sources: the GL formats and enums of
// Direct3D values, the per-device GL state, and the scope every call runs in.
#pragma once
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/D3D11.h"
#include "platform/GLContext.h"

namespace qv::platform {

namespace d3d11 {

extern std::atomic<uint64_t> gNextId;
extern std::atomic<uint32_t> gGLErrors;
extern TD3D11Counters gCounters;  // changed under the global lock

inline constexpr uint32_t kVSBindingBase = 0;
inline constexpr uint32_t kPSBindingBase = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
inline constexpr uint32_t kSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
inline constexpr uint32_t kCBSlots = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
inline constexpr uint32_t kRTSlots = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
// Uploads and read-backs bind their texture here, away from the units draws use.
inline constexpr GLenum kWorkUnit = GL_TEXTURE0 + 40;

inline void Message(const std::string& text) {
  if (D3D11MessageHook) D3D11MessageHook(text);
}

struct TGLFormat {
  GLenum Internal = 0, Format = 0, Type = 0;
  uint32_t Bytes = 0;
};

inline TGLFormat GLFormatOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case DXGI_FORMAT_R8G8B8A8_UNORM: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case DXGI_FORMAT_R8_UNORM: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    case DXGI_FORMAT_R8G8_UNORM: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2};
    // Red in the high bits, as GL_UNSIGNED_SHORT_5_6_5 packs GL_RGB. RGB565 storage is
    // GL 4.1; RGB8 holds the same values exactly.
    case DXGI_FORMAT_B5G6R5_UNORM: return {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
    case DXGI_FORMAT_R16G16B16A16_UNORM: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8};
    case DXGI_FORMAT_R16_UNORM: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
    default: return {};
  }
}

inline GLenum BlendFactor(D3D11_BLEND b) {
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

inline GLenum BlendOp(D3D11_BLEND_OP op) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN: return GL_MIN;
    case D3D11_BLEND_OP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

inline GLenum AddressMode(D3D11_TEXTURE_ADDRESS_MODE m) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_CLAMP_TO_EDGE;
  }
}

template <class T>
inline void Assign(T*& slot, T* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

inline uint32_t FullMipCount(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  for (uint32_t s = std::max(w, h); s > 1; s >>= 1) ++n;
  return n;
}

}  // namespace d3d11

using namespace d3d11;

// What the device's GL context has set, so that a draw sends only what changed. The
// defaults match nothing real: an invalid cache sends everything.
struct TGLCache {
  struct TBlend {
    uint32_t Enabled;
    GLenum Func[4];
    GLenum Op[2];
    float Color[4];
    uint32_t Mask;
  };
  bool Valid = false;
  GLuint DrawFBO = ~0u;
  uint32_t DrawBufferCount = ~0u;
  GLint Viewport[4] = {-1, -1, -1, -1};
  float DepthRange[2] = {-1, -1};
  int Cull = -1, FrontCCW = -1, Wireframe = -1, DepthClamp = -1;
  bool HasBlend = false;
  TBlend Blend{};
  GLuint Program = ~0u;
  GLuint UniformBuffer[2 * kCBSlots];
  GLuint Texture2D[kSlots], Texture3D[kSlots], Sampler[kSlots];
  GLuint VertexBuffer = ~0u, IndexBuffer = ~0u;
  uint32_t VertexStride = ~0u, VertexOffset = ~0u;
  const ID3D11InputLayout* VertexLayout = nullptr;
  GLuint VertexProgram = ~0u;
  TGLCache() {
    std::fill(std::begin(UniformBuffer), std::end(UniformBuffer), ~0u);
    std::fill(std::begin(Texture2D), std::end(Texture2D), ~0u);
    std::fill(std::begin(Texture3D), std::end(Texture3D), ~0u);
    std::fill(std::begin(Sampler), std::end(Sampler), ~0u);
  }
};

// One GL context of a device, kept current on the one thread that uses it. The
// device's contexts share textures, buffers, shaders, programs and samplers; each has
// its own vertex array, framebuffers and state. A thread that only makes and fills
// resources (a loader) hands its context back at the end of each hold, for any thread
// to take up; a thread that draws keeps it.
struct TGLLane {
  TGLContext* Context = nullptr;  // the device's own context for the first lane
  uint64_t Owner = 0;             // the thread using it (GLThreadSerial); 0 when free
  bool Draws = false;             // its thread has drawn: it keeps the context
  bool Pending = false;           // commands not flushed yet
  bool FlushAtEnd = false;        // flushed at the end of the hold
  GLsync Fence = nullptr;         // set at its last flush for another lane
  std::vector<GLsync> Retired;    // earlier fences, deleted once signalled
  GLuint VAO = 0;
  GLuint DrawFBO = 0, WorkFBO = 0, ReadFBO = 0;
  uint64_t DrawAttached[kRTSlots] = {};
  uint64_t WorkAttached = 0, ReadAttached = 0;
  uint32_t EnabledAttributes = 0;
  TGLCache Cache;

  // Next use sets every state and attaches every target again, so that what another
  // context changed is seen.
  void Invalidate() {
    Cache.Valid = false;
    std::fill(std::begin(DrawAttached), std::end(DrawAttached), ~0ull);
    WorkAttached = ReadAttached = ~0ull;
  }
};

// What the immediate context has bound, and the GL objects of one device.
struct TDeviceState {
  struct TProgram {
    uint64_t VS = 0, PS = 0;
    GLuint Name = 0;
    bool Linked = false;
    std::vector<std::pair<std::string, GLint>> Attributes;  // looked up on first use
    GLint AttributeLocation(const TGLFunctions& gl, const std::string& name) {
      for (const auto& a : Attributes)
        if (a.first == name) return a.second;
      GLint loc = gl.GetAttribLocation(Name, name.c_str());
      Attributes.emplace_back(name, loc);
      return loc;
    }
  };
  std::vector<TProgram> Programs;
  std::vector<TGLLane*> Lanes;  // owned; Lanes[0] holds the device's own context
  TGLLane* L = nullptr;         // the lane of the thread in the device scope
  TGLLane* Last = nullptr;      // the lane that last ran commands
  TGLCache& Cache() { return L->Cache; }
  void InvalidateCaches() {
    for (TGLLane* l : Lanes) l->Cache.Valid = false;
  }

  TProgram* ProgramFor(const TGLFunctions& gl);
  // Sends bytes [lo, hi) of a buffer's CPU copy to GL where they were written since
  // the last upload.
  void Upload(const TGLFunctions& gl, ID3D11Buffer* b, uint64_t lo, uint64_t hi);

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
  // Slots below these were ever given something (constant buffers of either stage;
  // views or samplers): a draw need not look at the others, which were never bound.
  uint32_t CBSlotsUsed = 0, SlotsUsed = 0;
  ID3D11InputLayout* Layout = nullptr;
  ID3D11Buffer* VB = nullptr;
  uint32_t VBStride = 0, VBOffset = 0;
  ID3D11Buffer* IB = nullptr;
  DXGI_FORMAT IBFormat = DXGI_FORMAT_R16_UINT;
  uint32_t IBOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;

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

// The global lock, the calling thread's context of the device made current, and the
// device's health.
class TDeviceScope {
 public:
  // What the call does on the GPU. A thread that has drawn keeps its context for the
  // calls that follow. Commands of draws stay in the context until something else
  // flushes them (draws are many, and each flush costs a pass of the rasteriser);
  // anything else is flushed at the end of the hold, so that a thread that takes up
  // the device later sees it.
  enum TUse {
    kMake,   // makes, fills or frees resources
    kWork,   // copies, reads back, flushes, presents
    kDraw,   // draws
    kClear,  // clears: kept like a draw by a thread that has drawn (a frame's first
             // command), flushed at the end of the hold otherwise (a target set up for
             // other threads)
  };
  explicit TDeviceScope(ID3D11Device* device, TUse use = kMake);
  ~TDeviceScope();
  TDeviceScope(const TDeviceScope&) = delete;
  TDeviceScope& operator=(const TDeviceScope&) = delete;
  // The context is current (GL objects may be released).
  bool Current() const { return FCurrent; }
  // The context is current and the device was not lost.
  bool Ok() const { return FCurrent && FDevice->FRemoved == D3D_OK; }
  const TGLFunctions& GL() const { return FDevice->FGL->GL(); }
  void CheckErrors() const {
    const TGLFunctions& gl = GL();
    for (int i = 0; i < 8; ++i) {
      GLenum e = gl.GetError();
      if (e == GL_NO_ERROR) break;
      ++gGLErrors;
      Message("GL error " + std::to_string(e));
    }
  }

 private:
  ID3D11Device* FDevice;
  TGLLane* FOuter = nullptr;  // the lane of an enclosing scope of another device
  bool FCurrent = false;
};

// The device's context on the calling thread, found, taken up or made (sharing with
// root); null when no context can be made. Called under the lock.
TGLLane* LaneForThread(TDeviceState& s, TGLContext* root);
// Deletes a device's lanes and their contexts (not Lanes[0]'s).
void DropLanes(TDeviceState& s);
// Sends a lane's commands to the driver (its context current), leaving a fence that
// another lane waits for before it runs its own.
void FlushLane(const TGLFunctions& gl, TGLLane& l);

}  // namespace qv::platform
