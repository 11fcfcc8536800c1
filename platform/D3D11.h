// A Direct3D 11-shaped subset over OpenGL 3.3 core, with the names, values and
// semantics of Direct3D 11 where the engine relies on them.
//
// What it offers:
// - device: 2D textures (mip chains; staging textures for CPU read and write), 3D
//   textures, dynamic/default/immutable buffers (vertex, 16- or 32-bit index,
//   constant), render-target and shader-resource views of level 0, vertex and pixel
//   shaders, input layouts of 1-4 floats in slot 0, blend, sampler and rasterizer
//   states (equal blend and sampler descriptions give the same object);
// - immediate context: one render-target set (no depth-stencil), one viewport, one
//   vertex stream, 14 constant buffers and 16 texture/sampler slots per stage,
//   triangle lists and strips, Draw and DrawIndexed, clears, Map/Unmap (dynamic
//   buffers with write-discard and write-no-overwrite; staging textures),
//   UpdateSubresource, CopyResource of level 0;
// - DXGI: one adapter (the GL driver), a swap chain of one buffer presented by the
//   window layer, device-removed reasons from GL robustness.
// Anything else (deferred contexts, queries, depth buffers, geometry stages, arrays,
// multisampling) is absent and refused with E_INVALIDARG where a description asks.
//
// Rules:
// - Memory row 0 is the top of an image everywhere: uploads, render targets, read-back.
//   Vertex shaders get an epilogue that flips y (and maps depth 0..w when the driver
//   lacks glClipControl), so the engine's Direct3D coordinates hold unchanged.
// - Every call, creation included, runs under the one global Direct3D lock
//   (GLContext.h). Each thread that calls a device gets a GL context of its own in the
//   device's share group and keeps it current across holds, so no thread ever waits
//   for another to give a context back. A thread that only makes and fills resources
//   hands its context back at the end of each hold, for the next such thread; one that
//   has drawn keeps it until it ends.
// - The calls of one thread reach the GPU in order; another thread sees them once they
//   are flushed: everything but draws at the end of the hold, draws (and clears by a
//   thread that has drawn before: they start its next frame) at the end of a hold
//   while another thread has drawn on the device or waits for the lock, and at Flush,
//   a read-back or Present. A thread taking up a device after another waits
//   for that one's flushed work and binds everything afresh.
// - Shader "code" is GLSL text ("#version 330 core" first). Uniform blocks named
//   "vs_b<N>" / "ps_b<N>" stand for registers bN of each stage and are bound to
//   distinct GL binding points; sampler uniforms "ps_t<N>" stand for texture and
//   sampler slot N. Vertex inputs are named by semantic ("POSITION", "TEXCOORD1").
// - Constant buffers use std140 packing (a vec3 or vec4 never straddles a 16-byte
//   register, a matrix is four registers); vertex buffers stay tightly packed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

class TGLContext;

using D3DResult = int32_t;
constexpr D3DResult D3D_OK = 0;
constexpr D3DResult D3DERR_FAIL = static_cast<int32_t>(0x80004005u);         // E_FAIL
constexpr D3DResult D3DERR_INVALIDARG = static_cast<int32_t>(0x80070057u);   // E_INVALIDARG
constexpr D3DResult D3DERR_NOTIMPL = static_cast<int32_t>(0x80004001u);      // E_NOTIMPL
constexpr D3DResult D3DERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
constexpr D3DResult DXGI_ERROR_NOT_FOUND = static_cast<int32_t>(0x887A0002u);
constexpr D3DResult DXGI_ERROR_UNSUPPORTED = static_cast<int32_t>(0x887A0004u);
constexpr D3DResult DXGI_ERROR_DEVICE_REMOVED = static_cast<int32_t>(0x887A0005u);
constexpr D3DResult DXGI_ERROR_DEVICE_RESET = static_cast<int32_t>(0x887A0007u);
constexpr D3DResult DXGI_ERROR_INVALID_CALL = static_cast<int32_t>(0x887A0001u);

enum DXGI_FORMAT : uint32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};
// Bytes per pixel of a texture format; 0 for formats textures cannot have.
uint32_t DXGIFormatBytes(DXGI_FORMAT f);

enum D3D11_USAGE : uint32_t { D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_IMMUTABLE = 1, D3D11_USAGE_DYNAMIC = 2, D3D11_USAGE_STAGING = 3 };
enum : uint32_t {
  D3D11_BIND_VERTEX_BUFFER = 1,
  D3D11_BIND_INDEX_BUFFER = 2,
  D3D11_BIND_CONSTANT_BUFFER = 4,
  D3D11_BIND_SHADER_RESOURCE = 8,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};
enum D3D11_MAP : uint32_t {
  D3D11_MAP_READ = 1, D3D11_MAP_WRITE = 2, D3D11_MAP_READ_WRITE = 3, D3D11_MAP_WRITE_DISCARD = 4, D3D11_MAP_WRITE_NO_OVERWRITE = 5
};
enum D3D11_BLEND : uint32_t {
  D3D11_BLEND_ZERO = 1, D3D11_BLEND_ONE = 2, D3D11_BLEND_SRC_COLOR = 3, D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5, D3D11_BLEND_INV_SRC_ALPHA = 6, D3D11_BLEND_DEST_ALPHA = 7, D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9, D3D11_BLEND_INV_DEST_COLOR = 10, D3D11_BLEND_SRC_ALPHA_SAT = 11,
  D3D11_BLEND_BLEND_FACTOR = 14, D3D11_BLEND_INV_BLEND_FACTOR = 15
};
enum D3D11_BLEND_OP : uint32_t {
  D3D11_BLEND_OP_ADD = 1, D3D11_BLEND_OP_SUBTRACT = 2, D3D11_BLEND_OP_REV_SUBTRACT = 3, D3D11_BLEND_OP_MIN = 4, D3D11_BLEND_OP_MAX = 5
};
enum D3D11_FILTER : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0, D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15, D3D11_FILTER_ANISOTROPIC = 0x55
};
enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1, D3D11_TEXTURE_ADDRESS_MIRROR = 2, D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5
};
enum D3D11_COMPARISON_FUNC : uint32_t { D3D11_COMPARISON_NEVER = 1, D3D11_COMPARISON_ALWAYS = 8 };
enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5
};
enum D3D11_INPUT_CLASSIFICATION : uint32_t { D3D11_INPUT_PER_VERTEX_DATA = 0 };
enum D3D_FEATURE_LEVEL : uint32_t { D3D_FEATURE_LEVEL_10_0 = 0xA000, D3D_FEATURE_LEVEL_11_0 = 0xB000 };
enum D3D_DRIVER_TYPE : uint32_t { D3D_DRIVER_TYPE_HARDWARE = 1 };
constexpr uint32_t D3D11_SDK_VERSION = 7;
// Not in Direct3D: a device flag. The device makes its GL context only when a call
// first needs it (a draw, a clear, a copy, a read, a shader); until then textures and
// buffers are kept in memory with what was written into them, and go to GL then.
// A device that never draws never loads the GL driver.
constexpr uint32_t D3D11_CREATE_DEVICE_DEFERRED_GL = 0x80000000u;
constexpr uint32_t D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
constexpr uint32_t D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 16;
constexpr uint32_t D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;

struct DXGI_SAMPLE_DESC { uint32_t Count = 1, Quality = 0; };
struct DXGI_RATIONAL { uint32_t Numerator = 0, Denominator = 1; };
struct DXGI_MODE_DESC {
  uint32_t Width = 0, Height = 0;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  uint32_t ScanlineOrdering = 0, Scaling = 0;
};
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  uint32_t BufferUsage = 0x20;
  uint32_t BufferCount = 2;
  uintptr_t OutputWindow = 0;  // the window handle
  int32_t Windowed = 1;
  uint32_t SwapEffect = 1;
  uint32_t Flags = 0;
};
struct D3D11_TEXTURE2D_DESC {
  uint32_t Width = 0, Height = 0, MipLevels = 1, ArraySize = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  uint32_t BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0;
};
struct D3D11_TEXTURE3D_DESC {
  uint32_t Width = 0, Height = 0, Depth = 0, MipLevels = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  uint32_t BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0;
};
struct D3D11_BUFFER_DESC {
  uint32_t ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  uint32_t BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0, StructureByteStride = 0;
};
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem = nullptr;
  uint32_t SysMemPitch = 0, SysMemSlicePitch = 0;
};
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  uint32_t RowPitch = 0, DepthPitch = 0;
};
struct D3D11_BOX { uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0; };
struct D3D11_RECT { int32_t left = 0, top = 0, right = 0, bottom = 0; };
// What Present1 shows: the rectangles that changed since the last present (none: all).
struct DXGI_PRESENT_PARAMETERS {
  uint32_t DirtyRectsCount = 0;
  const D3D11_RECT* pDirtyRects = nullptr;
};
struct D3D11_VIEWPORT { float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1; };
struct D3D11_RENDER_TARGET_BLEND_DESC {
  int32_t BlendEnable = 0;
  D3D11_BLEND SrcBlend = D3D11_BLEND_ONE, DestBlend = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOp = D3D11_BLEND_OP_ADD;
  D3D11_BLEND SrcBlendAlpha = D3D11_BLEND_ONE, DestBlendAlpha = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOpAlpha = D3D11_BLEND_OP_ADD;
  uint8_t RenderTargetWriteMask = 15;
};
struct D3D11_BLEND_DESC {
  int32_t AlphaToCoverageEnable = 0;
  int32_t IndependentBlendEnable = 0;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP, AddressV = D3D11_TEXTURE_ADDRESS_CLAMP,
                             AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  float MipLODBias = 0;
  uint32_t MaxAnisotropy = 1;
  D3D11_COMPARISON_FUNC ComparisonFunc = D3D11_COMPARISON_NEVER;
  float BorderColor[4] = {0, 0, 0, 0};
  float MinLOD = -3.402823466e+38f, MaxLOD = 3.402823466e+38f;
};
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode = D3D11_FILL_SOLID;
  D3D11_CULL_MODE CullMode = D3D11_CULL_BACK;
  int32_t FrontCounterClockwise = 0;
  int32_t DepthBias = 0;
  float DepthBiasClamp = 0, SlopeScaledDepthBias = 0;
  int32_t DepthClipEnable = 1, ScissorEnable = 0, MultisampleEnable = 0, AntialiasedLineEnable = 0;
};
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName = nullptr;
  uint32_t SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  uint32_t InputSlot = 0, AlignedByteOffset = 0;
  D3D11_INPUT_CLASSIFICATION InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  uint32_t InstanceDataStepRate = 0;
};

class TGLContext;
class ID3D11Device;

// Reference counting as COM does it: created with one reference.
class IUnknown {
 public:
  uint32_t AddRef() { return ++FRefs; }
  uint32_t Release();
  IUnknown(const IUnknown&) = delete;
  IUnknown& operator=(const IUnknown&) = delete;

 protected:
  IUnknown() = default;
  virtual ~IUnknown() = default;

 private:
  std::atomic<uint32_t> FRefs{1};
};

// Releases and clears an interface pointer.
template <class T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

class ID3D11DeviceChild : public IUnknown {
 public:
  ID3D11Device* GetDevice() const { return FDevice; }

 protected:
  explicit ID3D11DeviceChild(ID3D11Device* device);
  ~ID3D11DeviceChild() override;
  ID3D11Device* FDevice;  // holds a reference
};

enum D3D11_RESOURCE_DIMENSION : uint32_t {
  D3D11_RESOURCE_DIMENSION_BUFFER = 1, D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3, D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4
};

class ID3D11Resource : public ID3D11DeviceChild {
 public:
  virtual D3D11_RESOURCE_DIMENSION GetType() const = 0;
  uint64_t UniqueId() const { return FId; }

 protected:
  explicit ID3D11Resource(ID3D11Device* device);
  uint64_t FId;
};

class ID3D11Texture2D : public ID3D11Resource {
 public:
  D3D11_RESOURCE_DIMENSION GetType() const override { return D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) const { *desc = FDesc; }
  // Not in Direct3D: the GL texture (0 for staging textures).
  uint32_t GLName() const { return FGL; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  friend class IDXGISwapChain;
  ID3D11Texture2D(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) : ID3D11Resource(device), FDesc(desc) {}
  ~ID3D11Texture2D() override;
  D3D11_TEXTURE2D_DESC FDesc;
  uint32_t FGL = 0;                      // texture name; 0 for staging textures
  // Made while the device has no GL context yet: each level's contents (empty where
  // nothing was written), given to GL when the context is made.
  std::vector<std::vector<uint8_t>> FKept;
  std::vector<uint8_t> FStaging;         // staging textures live in CPU memory (level 0)
  bool FMapped = false;
  // A copy from the GPU lands in a pixel-buffer object without waiting; Map waits for
  // it and hands out the buffer's memory, so the frame is copied once, by the caller.
  uint32_t FPBO = 0;
  void* FFence = nullptr;  // GLsync of the pending copy
  bool FInPBO = false;     // the PBO, not FStaging, holds the contents
  bool FPBOMapped = false;
  // Brings the contents back from the PBO into FStaging (for CPU-side updates).
  void PBOToStaging(const struct TGLFunctions& gl);
  size_t StagingBytes() const;
};

class ID3D11Texture3D : public ID3D11Resource {
 public:
  D3D11_RESOURCE_DIMENSION GetType() const override { return D3D11_RESOURCE_DIMENSION_TEXTURE3D; }
  void GetDesc(D3D11_TEXTURE3D_DESC* desc) const { *desc = FDesc; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  ID3D11Texture3D(ID3D11Device* device, const D3D11_TEXTURE3D_DESC& desc) : ID3D11Resource(device), FDesc(desc) {}
  ~ID3D11Texture3D() override;
  D3D11_TEXTURE3D_DESC FDesc;
  uint32_t FGL = 0;
  std::vector<uint8_t> FKept;  // as a 2D texture's, while the device waits for GL
};

class ID3D11Buffer : public ID3D11Resource {
 public:
  D3D11_RESOURCE_DIMENSION GetType() const override { return D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(D3D11_BUFFER_DESC* desc) const { *desc = FDesc; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  ID3D11Buffer(ID3D11Device* device, const D3D11_BUFFER_DESC& desc) : ID3D11Resource(device), FDesc(desc) {}
  ~ID3D11Buffer() override;
  friend struct TDeviceState;
  D3D11_BUFFER_DESC FDesc;
  uint32_t FGL = 0;
  // Map hands out this CPU copy; a draw uploads the part it reads that was written
  // since the last upload ([FDirtyLo, FDirtyHi)), so mapping needs no GL call.
  std::vector<uint8_t> FShadow;
  uint64_t FDirtyLo = 0, FDirtyHi = 0;
  bool FDiscarded = false;  // mapped for write-discard since the last upload
  bool FMapped = false;
  uint64_t FVersion = 0;    // counts writes, for the index-range cache
  struct {
    uint64_t Version = ~0ull, First = 0, Count = 0;
    uint32_t Size = 0, Lowest = 0, Highest = 0;
  } FIndexRange;
  // Lowest and highest index among count indices of size bytes from byte first.
  void IndexRange(uint64_t first, uint64_t count, uint32_t size, uint32_t& lowest, uint32_t& highest);
  void MarkWritten(uint64_t lo, uint64_t hi);
};

class ID3D11View : public ID3D11DeviceChild {
 public:
  ID3D11Resource* Resource() const { return FResource; }

 protected:
  ID3D11View(ID3D11Device* device, ID3D11Resource* resource);
  ~ID3D11View() override;
  ID3D11Resource* FResource;  // holds a reference
};

class ID3D11RenderTargetView : public ID3D11View {
 private:
  friend class ID3D11Device;
  using ID3D11View::ID3D11View;
};

class ID3D11ShaderResourceView : public ID3D11View {
 private:
  friend class ID3D11Device;
  using ID3D11View::ID3D11View;
};

class ID3D11BlendState : public ID3D11DeviceChild {
 public:
  void GetDesc(D3D11_BLEND_DESC* d) const { *d = FDesc; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  ID3D11BlendState(ID3D11Device* device, const D3D11_BLEND_DESC& d) : ID3D11DeviceChild(device), FDesc(d) {}
  ~ID3D11BlendState() override;
  D3D11_BLEND_DESC FDesc;
};

class ID3D11SamplerState : public ID3D11DeviceChild {
 public:
  void GetDesc(D3D11_SAMPLER_DESC* d) const { *d = FDesc; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  ID3D11SamplerState(ID3D11Device* device, const D3D11_SAMPLER_DESC& d) : ID3D11DeviceChild(device), FDesc(d) {}
  ~ID3D11SamplerState() override;
  D3D11_SAMPLER_DESC FDesc;
  uint32_t FGL = 0;
};

class ID3D11RasterizerState : public ID3D11DeviceChild {
 public:
  void GetDesc(D3D11_RASTERIZER_DESC* d) const { *d = FDesc; }

 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  ID3D11RasterizerState(ID3D11Device* device, const D3D11_RASTERIZER_DESC& d) : ID3D11DeviceChild(device), FDesc(d) {}
  D3D11_RASTERIZER_DESC FDesc;
};

class ID3D11VertexShader : public ID3D11DeviceChild {
 private:
  friend struct TDeviceState;
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  explicit ID3D11VertexShader(ID3D11Device* device) : ID3D11DeviceChild(device) {}
  ~ID3D11VertexShader() override;
  uint32_t FGL = 0;
  uint64_t FId = 0;
};

class ID3D11PixelShader : public ID3D11DeviceChild {
 private:
  friend struct TDeviceState;
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  explicit ID3D11PixelShader(ID3D11Device* device) : ID3D11DeviceChild(device) {}
  ~ID3D11PixelShader() override;
  uint32_t FGL = 0;
  uint64_t FId = 0;
};

class ID3D11InputLayout : public ID3D11DeviceChild {
 private:
  friend class ID3D11Device;
  friend class ID3D11DeviceContext;
  explicit ID3D11InputLayout(ID3D11Device* device) : ID3D11DeviceChild(device) {}
  struct TElement {
    std::string Name;  // semantic name, with the index appended when above 0
    uint32_t Components;
    uint32_t Offset;
  };
  std::vector<TElement> FElements;
};

class ID3D11DeviceContext;
struct TDeviceState;

class ID3D11Device : public IUnknown {
 public:
  // Not in Direct3D: the device's own GL context, whose objects a window's context
  // may share.
  TGLContext* SharedGLContext() const { return FGL; }
  D3DResult CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** out);
  D3DResult CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture3D** out);
  D3DResult CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial, ID3D11Buffer** out);
  // Views of level 0 of the whole resource; the description must be null.
  D3DResult CreateRenderTargetView(ID3D11Resource* resource, const void* desc, ID3D11RenderTargetView** out);
  D3DResult CreateShaderResourceView(ID3D11Resource* resource, const void* desc, ID3D11ShaderResourceView** out);
  // code: GLSL text of the stage. A refused compile answers E_INVALIDARG and sends
  // the compiler's log to the message hook.
  D3DResult CreateVertexShader(const void* code, size_t length, void* linkage, ID3D11VertexShader** out);
  D3DResult CreatePixelShader(const void* code, size_t length, void* linkage, ID3D11PixelShader** out);
  D3DResult CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, uint32_t count, const void* vsCode,
                              size_t vsLength, ID3D11InputLayout** out);
  D3DResult CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out);
  D3DResult CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out);
  D3DResult CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out);
  void GetImmediateContext(ID3D11DeviceContext** out);
  D3D_FEATURE_LEVEL GetFeatureLevel() const { return FFeatureLevel; }
  // S_OK while the device works; DXGI_ERROR_DEVICE_REMOVED / _RESET once it was lost.
  D3DResult GetDeviceRemovedReason();

  // Facts of the GL driver behind the device.
  const std::string& DriverVendor() const;
  const std::string& DriverRenderer() const;

  // Test hook: the device behaves as removed from now on (every later call fails).
  void InjectDeviceRemoved(D3DResult reason = DXGI_ERROR_DEVICE_REMOVED);
  // Not in Direct3D: the device has its GL context (always, unless it was made with
  // D3D11_CREATE_DEVICE_DEFERRED_GL and nothing has needed it yet).
  bool HasGLContext() const;

 private:
  friend class ID3D11DeviceChild;
  friend class ID3D11DeviceContext;
  friend class ID3D11Texture2D;
  friend class ID3D11Texture3D;
  friend class ID3D11Buffer;
  friend class ID3D11SamplerState;
  friend class ID3D11BlendState;
  friend class ID3D11VertexShader;
  friend class ID3D11PixelShader;
  friend class IDXGISwapChain;
  friend class TDeviceScope;
  friend D3DResult D3D11CreateDevice(void*, D3D_DRIVER_TYPE, void*, uint32_t, const D3D_FEATURE_LEVEL*, uint32_t,
                                     uint32_t, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  ID3D11Device() = default;
  ~ID3D11Device() override;
  void ForgetTexture(uint64_t id);
  void ForgetShader(uint64_t id);
  // A device made with D3D11_CREATE_DEVICE_DEFERRED_GL and no context yet: resources
  // are made without GL. All under the global lock.
  bool Waits() const { return FWaits && !FGL; }
  void Unwait(ID3D11Resource* resource);
  // Makes the GL context and its first lane (the device's scope then makes it current).
  bool MakeContext();
  // With the new context current: the first lane's state, and the GL objects of the
  // resources made while the device waited, with their kept contents.
  bool MakeWaitingResources(const struct TGLFunctions& gl);
  // The GL objects of one resource; initial as CreateTexture2D's (per level).
  bool MakeGLTexture(const struct TGLFunctions& gl, ID3D11Texture2D* tex, const D3D11_SUBRESOURCE_DATA* initial);
  bool MakeGLTexture(const struct TGLFunctions& gl, ID3D11Texture3D* tex, const D3D11_SUBRESOURCE_DATA* initial);
  void MakeGLBuffer(const struct TGLFunctions& gl, ID3D11Buffer* buf);
  bool FWaits = false;
  std::vector<ID3D11Resource*> FWaiting;  // made while waiting; not counted references
  // Equal descriptions give the same state object, as in Direct3D (not counted here).
  std::vector<ID3D11BlendState*> FBlendStates;
  std::vector<ID3D11SamplerState*> FSamplerStates;
  TGLContext* FGL = nullptr;
  TDeviceState* FState = nullptr;
  ID3D11DeviceContext* FContext = nullptr;  // not a counted reference
  D3D_FEATURE_LEVEL FFeatureLevel = D3D_FEATURE_LEVEL_10_0;
  D3DResult FRemoved = D3D_OK;
};

class ID3D11DeviceContext : public IUnknown {
 public:
  void ClearState();
  void Flush();
  void OMSetRenderTargets(uint32_t count, ID3D11RenderTargetView* const* views, void* depthStencil);
  void OMSetBlendState(ID3D11BlendState* state, const float factor[4], uint32_t sampleMask);
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]);
  void RSSetViewports(uint32_t count, const D3D11_VIEWPORT* viewports);
  void RSSetState(ID3D11RasterizerState* state);
  void VSSetShader(ID3D11VertexShader* shader, void* classInstances, uint32_t count);
  void PSSetShader(ID3D11PixelShader* shader, void* classInstances, uint32_t count);
  void VSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers);
  void PSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers);
  void PSSetShaderResources(uint32_t start, uint32_t count, ID3D11ShaderResourceView* const* views);
  void PSSetSamplers(uint32_t start, uint32_t count, ID3D11SamplerState* const* samplers);
  void IASetInputLayout(ID3D11InputLayout* layout);
  void IASetVertexBuffers(uint32_t slot, uint32_t count, ID3D11Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets);
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, uint32_t offset);
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
  void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
  void Draw(uint32_t vertexCount, uint32_t startVertex);
  // Dynamic buffers (write-discard, write-no-overwrite) map their CPU copy without a GL
  // call; a draw then uploads what it reads of what was written. Staging textures map
  // their CPU memory, or after a copy from the GPU wait for it and map its PBO.
  D3DResult Map(ID3D11Resource* resource, uint32_t subresource, D3D11_MAP type, uint32_t flags,
                D3D11_MAPPED_SUBRESOURCE* mapped);
  void Unmap(ID3D11Resource* resource, uint32_t subresource);
  void UpdateSubresource(ID3D11Resource* resource, uint32_t subresource, const D3D11_BOX* box, const void* data,
                         uint32_t rowPitch, uint32_t depthPitch);
  // Copies level 0 between resources of the same size and format.
  void CopyResource(ID3D11Resource* dest, ID3D11Resource* source);
  // Not in Direct3D: reads the box (front and back ignored) of a render-target texture
  // straight into caller memory, rows top first and rowPitch bytes apart, in the
  // texture's own format, after the drawing before it is done. One read, no staging
  // copy. False, with dest untouched, for a texture that cannot be rendered to, a box
  // that is empty or not inside it, a pitch shorter than a row or not a whole number of
  // pixels, or a failed read.
  bool ReadTexture2D(ID3D11Texture2D* source, const D3D11_BOX& box, void* dest, uint32_t rowPitch);

 private:
  friend class ID3D11Device;
  friend D3DResult D3D11CreateDevice(void*, D3D_DRIVER_TYPE, void*, uint32_t, const D3D_FEATURE_LEVEL*, uint32_t,
                                     uint32_t, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  explicit ID3D11DeviceContext(ID3D11Device* device) : FDevice(device) {}
  ~ID3D11DeviceContext() override;
  bool ApplyDrawState(uint64_t vertexFirst, uint64_t vertexEnd);
  // UpdateSubresource of a texture while the device waits for its GL context.
  void KeepUpdate(ID3D11Resource* resource, uint32_t subresource, const D3D11_BOX* box, const void* data,
                  uint32_t rowPitch, uint32_t depthPitch);
  ID3D11Device* FDevice;  // holds a reference
};

class IDXGISwapChain;

// Presents back buffers into windows: installed by the window layer. Without it (and
// for handles nobody presents) a present shows nothing.
struct TSwapChainPresenter {
  // Under the global lock, with the device's GL context current: takes from the back
  // buffer what the window needs of the dirty rectangle (buffer pixels, cut to the
  // buffer). May change any GL state: draws after it set all of theirs again.
  D3DResult (*Take)(IDXGISwapChain* chain, uintptr_t window, ID3D11Device* device, ID3D11Texture2D* backBuffer,
                    const D3D11_RECT& dirty) = nullptr;
  // Once the lock is let go (when the caller held none): shows what Take took.
  D3DResult (*Show)(uintptr_t window) = nullptr;
  // The chain is going (under the lock): whatever refers to it is forgotten.
  void (*Forget)(IDXGISwapChain* chain) = nullptr;
};
extern TSwapChainPresenter SwapChainPresenter;

class IDXGISwapChain : public IUnknown {
 public:
  D3DResult GetBuffer(uint32_t index, ID3D11Texture2D** out);
  D3DResult ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t flags);
  D3DResult Present(uint32_t syncInterval, uint32_t flags);
  // Shows the dirty rectangles' union (the whole buffer without any).
  D3DResult Present1(uint32_t syncInterval, uint32_t flags, const DXGI_PRESENT_PARAMETERS* params);
  void GetDesc(DXGI_SWAP_CHAIN_DESC* d) const { *d = FDesc; }
  // Not in DXGI: reads the box of the back buffer as ReadTexture2D does (what the
  // window shows once presented), for a window layer asked for its picture.
  bool ReadBuffer(const D3D11_BOX& box, void* dest, uint32_t rowPitch);

 private:
  friend D3DResult D3D11CreateDeviceAndSwapChain(void*, D3D_DRIVER_TYPE, void*, uint32_t, const D3D_FEATURE_LEVEL*,
                                                 uint32_t, uint32_t, const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                                 ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  IDXGISwapChain() = default;
  ~IDXGISwapChain() override;
  D3DResult MakeBuffer();
  DXGI_SWAP_CHAIN_DESC FDesc;
  ID3D11Device* FDevice = nullptr;
  ID3D11Texture2D* FBuffer = nullptr;
};

struct DXGI_ADAPTER_DESC {
  std::u16string Description;
  uint32_t VendorId = 0, DeviceId = 0;
};

class IDXGIAdapter : public IUnknown {
 public:
  D3DResult GetDesc(DXGI_ADAPTER_DESC* desc) const {
    *desc = FDesc;
    return D3D_OK;
  }

 private:
  friend class IDXGIFactory;
  IDXGIAdapter() = default;
  DXGI_ADAPTER_DESC FDesc;
};

class IDXGIFactory : public IUnknown {
 public:
  // Adapter 0 is the GL driver; there is no other. DXGI_ERROR_NOT_FOUND past it.
  D3DResult EnumAdapters(uint32_t index, IDXGIAdapter** out);

 private:
  friend D3DResult CreateDXGIFactory(IDXGIFactory** out);
  IDXGIFactory() = default;
};

D3DResult CreateDXGIFactory(IDXGIFactory** out);

// Makes a device on its own GL context. Fails (DXGI_ERROR_UNSUPPORTED) when no GL 3.3
// core context can be made.
D3DResult D3D11CreateDevice(void* adapter, D3D_DRIVER_TYPE driverType, void* software, uint32_t flags,
                            const D3D_FEATURE_LEVEL* levels, uint32_t levelCount, uint32_t sdkVersion,
                            ID3D11Device** device, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);
D3DResult D3D11CreateDeviceAndSwapChain(void* adapter, D3D_DRIVER_TYPE driverType, void* software, uint32_t flags,
                                        const D3D_FEATURE_LEVEL* levels, uint32_t levelCount, uint32_t sdkVersion,
                                        const DXGI_SWAP_CHAIN_DESC* swapDesc, IDXGISwapChain** swapChain,
                                        ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                        ID3D11DeviceContext** context);

// Whether devices can be made here at all.
bool D3D11Available();

// Receives shader compiler logs and other diagnostics of the stand-in.
using TD3D11MessageHook = void (*)(const std::string& text);
extern TD3D11MessageHook D3D11MessageHook;

// Test hook: counts GL errors seen after draws and uploads (0 is the healthy state).
uint32_t D3D11GLErrorCount();

// Work the stand-in has done since the process started, for tests and benchmarks.
struct TD3D11Counters {
  uint64_t Draws = 0;
  uint64_t BufferUploads = 0, BufferBytesUploaded = 0;  // dynamic-buffer data sent to GL
  uint64_t ReadBacks = 0;                               // GPU-to-staging copies
  uint64_t ThreadContexts = 0;                          // GL contexts made for a thread's use of a device
  uint64_t Flushes = 0;                                 // command streams sent on to the driver
};
TD3D11Counters D3D11Counters();

}  // namespace qv::platform
