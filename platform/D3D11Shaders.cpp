// Direct3D 11 stand-in: vertex and pixel shaders, input layouts, and the blend,
// sampler and rasterizer states.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

// The device's sampler cache holds plain pointers without a reference, so the dying sampler must
// take itself out, or CreateSamplerState would later hand out a dead object.
ID3D11SamplerState::~ID3D11SamplerState() {
  TDeviceScope scope(FDevice);
  auto& cache = FDevice->FSamplerStates;
  cache.erase(std::remove(cache.begin(), cache.end(), this), cache.end());
  // The GL sampler can only be deleted while the context is current; the cache entry above goes
  // either way.
  if (scope.Current() && FGL) scope.GL().DeleteSamplers(1, &FGL);
  // GL may give a deleted name out again, so remembered bindings are dropped before a new sampler
  // can be mistaken for this one.
  if (FDevice->FState) FDevice->FState->InvalidateCaches();
}

// A blend state has no GL object to delete, so the lock is enough and no GL scope is opened.
// Leaving the cache keeps CreateBlendState from finding a dead pointer.
ID3D11BlendState::~ID3D11BlendState() {
  TD3DLockGuard lock;
  auto& cache = FDevice->FBlendStates;
  cache.erase(std::remove(cache.begin(), cache.end(), this), cache.end());
}

namespace {
// Compares field by field, so padding bytes cannot make equal descriptions differ. All eight
// targets count even when IndependentBlendEnable is off: a difference in target 3 alone gives a
// separate state.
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
// The numbers are compared by value but BorderColor by its bytes, so 0.0 and -0.0 match as a LOD
// bias and differ as a border component. A NaN in a LOD field matches nothing and leads to a new
// sampler each time.
bool SameSampler(const D3D11_SAMPLER_DESC& a, const D3D11_SAMPLER_DESC& b) {
  return a.Filter == b.Filter && a.AddressU == b.AddressU && a.AddressV == b.AddressV && a.AddressW == b.AddressW &&
         a.MipLODBias == b.MipLODBias && a.MaxAnisotropy == b.MaxAnisotropy && a.ComparisonFunc == b.ComparisonFunc &&
         std::memcmp(a.BorderColor, b.BorderColor, sizeof a.BorderColor) == 0 && a.MinLOD == b.MinLOD &&
         a.MaxLOD == b.MaxLOD;
}
}  // namespace

ID3D11VertexShader::~ID3D11VertexShader() {
  TDeviceScope scope(FDevice);
  if (scope.Current() && FGL) scope.GL().DeleteShader(FGL);
  // FId comes from a counter and not from GL, so it stays distinct even when GL reuses the shader
  // name. The device is told even if the GL delete was skipped.
  FDevice->ForgetShader(FId);
}

ID3D11PixelShader::~ID3D11PixelShader() {
  TDeviceScope scope(FDevice);
  if (scope.Current() && FGL) scope.GL().DeleteShader(FGL);
  FDevice->ForgetShader(FId);
}


namespace {

// Returns the compiled shader, or 0 after logging the compiler's message. GL never uses 0 as a
// shader name, so callers can test the result directly. On success the caller owns the shader.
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
  // At least one byte is allocated even if GL reports no log. The zero fill means c_str() below
  // ends at the text GL wrote.
  std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
  gl.GetShaderInfoLog(s, logLength, nullptr, log.data());
  Message(std::string(stage == GL_VERTEX_SHADER ? "vertex" : "pixel") + " shader: " + log.c_str());
  gl.DeleteShader(s);
  return 0;
}

// Code must begin with a "#version" line; anything else is not shader code.
bool SplitVersion(const void* code, size_t length, std::string& version, std::string& body) {
  // Nine bytes are "#version" and at least one more, the shortest input worth looking at.
  if (!code || length < 9) return false;
  std::string text(static_cast<const char*>(code), length);
  // The length may count a terminating NUL or bytes after it; the source ends at the first one.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (text.compare(0, 8, "#version") != 0) return false;
  // The version line keeps its newline, so text can be put straight after it. "#version 330\nvoid
  // main() {}" splits into "#version 330\n" and "void main() {}".
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  version = text.substr(0, eol + 1);
  body = text.substr(eol + 1);
  return true;
}

}  // namespace

D3DResult ID3D11Device::CreateVertexShader(const void* code, size_t length, void*, ID3D11VertexShader** out) {
  if (out) *out = nullptr;
  std::string version, body;
  // The output is cleared before this test, so a caller finds null after every failure from here
  // on.
  if (!out || !SplitVersion(code, length, version, body)) return D3DERR_INVALIDARG;
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  // The engine writes Direct3D clip coordinates; the epilogue turns them into GL's:
  // y flipped so that row 0 of every target is the top, depth 0..w kept by
  // glClipControl or mapped to -w..w here.
  std::string epilogue = "\n#undef main\nvoid main() {\n  qv_vs_main();\n  gl_Position.y = -gl_Position.y;\n";
  // With w = 1, depth 0 becomes -1, 0.5 becomes 0 and 1 stays 1.
  if (!FGL->HasClipControl()) epilogue += "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
  epilogue += "}\n";
  std::string source = version + "#define main qv_vs_main\n#line 2\n" + body + epilogue;
  GLuint s = CompileStage(scope.GL(), GL_VERTEX_SHADER, source);
  if (!s) return D3DERR_INVALIDARG;
  auto* vs = new ID3D11VertexShader(this);
  vs->FGL = s;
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
  // Pixel shaders need no epilogue, so only the line numbering is put back; the body keeps its own
  // main.
  GLuint s = CompileStage(scope.GL(), GL_FRAGMENT_SHADER, version + "#line 2\n" + body);
  if (!s) return D3DERR_INVALIDARG;
  auto* ps = new ID3D11PixelShader(this);
  ps->FGL = s;
  ps->FId = gNextId++;
  *out = ps;
  return D3D_OK;
}

// Turns the element descriptions into names, component counts and offsets. The shader code
// arguments are not used, so nothing is checked against a vertex shader here.
D3DResult ID3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, uint32_t count, const void*,
                                          size_t, ID3D11InputLayout** out) {
  if (out) *out = nullptr;
  if (!out || (count && !elements)) return D3DERR_INVALIDARG;
  std::vector<ID3D11InputLayout::TElement> list;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& e = elements[i];
    uint32_t comps = 0;
    // Only vectors of one to four 32-bit floats are accepted; one element in another format fails
    // the whole layout.
    switch (e.Format) {
      case DXGI_FORMAT_R32_FLOAT: comps = 1; break;
      case DXGI_FORMAT_R32G32_FLOAT: comps = 2; break;
      case DXGI_FORMAT_R32G32B32_FLOAT: comps = 3; break;
      case DXGI_FORMAT_R32G32B32A32_FLOAT: comps = 4; break;
      default: return D3DERR_INVALIDARG;
    }
    if (!e.SemanticName || !*e.SemanticName || e.InputSlot != 0) return D3DERR_INVALIDARG;
    std::string name = e.SemanticName;
    // Index 0 adds no suffix: TEXCOORD with index 0 stays "TEXCOORD", with index 1 it becomes
    // "TEXCOORD1".
    if (e.SemanticIndex > 0) name += std::to_string(e.SemanticIndex);
    list.push_back({name, comps, e.AlignedByteOffset});
  }
  // The list is complete by now, so a bad element has returned before the lock is taken or a
  // layout allocated.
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
  // Equal descriptions share one object. Each caller gets its own reference, while the cache holds
  // none and relies on the destructor to remove the entry.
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

// Unlike blend and sampler states, rasterizer states are not shared: each successful call makes a
// new object. The fill and cull modes are checked here, before the description is stored.
D3DResult ID3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  if (out) *out = nullptr;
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
  // A draw asks for its sampler each time: finding it needs no GL.
  TD3DLockGuard lock;
  if (FRemoved) return FRemoved;
  for (ID3D11SamplerState* cached : FSamplerStates)
    if (SameSampler(cached->FDesc, *desc)) {
      cached->AddRef();
      *out = cached;
      return D3D_OK;
    }
  // Only a miss gets this far. The lock from the search is still held, so no other thread can add
  // the same description before this one is listed.
  TDeviceScope scope(this);
  if (!scope.Ok()) return FRemoved ? FRemoved : DXGI_ERROR_DEVICE_REMOVED;
  const TGLFunctions& gl = scope.GL();
  auto* s = new ID3D11SamplerState(this, *desc);
  FSamplerStates.push_back(s);
  gl.GenSamplers(1, &s->FGL);
  // The filter is read as bits: 0x01 linear between mips, 0x04 linear magnification, 0x10 linear
  // minification, 0x40 anisotropic, which implies the other three. So 0x14 gives
  // GL_LINEAR_MIPMAP_NEAREST with GL_LINEAR, and 0x15 gives GL_LINEAR_MIPMAP_LINEAR.
  uint32_t f = desc->Filter;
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
  // Callers may pass huge values to mean no limit; they are cut to -1000 and 1000, which are GL's
  // own defaults.
  gl.SamplerParameterf(s->FGL, GL_TEXTURE_MIN_LOD, std::max(desc->MinLOD, -1000.0f));
  gl.SamplerParameterf(s->FGL, GL_TEXTURE_MAX_LOD, std::min(desc->MaxLOD, 1000.0f));
  gl.SamplerParameterfv(s->FGL, GL_TEXTURE_BORDER_COLOR, desc->BorderColor);
  // Without the extension an anisotropic filter stays plain trilinear. GL refuses values below 1,
  // so a MaxAnisotropy of 0 is raised to 1.
  if (aniso && FGL->HasAnisotropy())
    gl.SamplerParameterf(s->FGL, GL_TEXTURE_MAX_ANISOTROPY,
                         static_cast<float>(std::clamp<uint32_t>(desc->MaxAnisotropy, 1, 16)));
  *out = s;
  return D3D_OK;
}


}  // namespace qv::platform
