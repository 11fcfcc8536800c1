/*
 * Turns shader code into Direct3D objects and binds them for a draw. Source files pass through
 * CompileShaderSources into a TShadersCode, from which CreateDrawingState builds a vertex and a
 * pixel shader and hands both to one TDXDrawingState. Applying that state binds the vertex stage
 * first, then the pixel stage together with the blend state, samplers and textures of the current
 * draw. Creation failures are logged and leave Valid false, which the Apply methods test before
 * they touch the context.
 */
#include "render3d/DX11ShaderWrappers.h"

#include "render3d/ShaderSources.h"

namespace qv {

using namespace platform;

bool IsShaderCode(const std::string& entry) { return entry.compare(0, 8, "#version") == 0; }

// Names are collected in a first pass because the elements keep raw pointers to their characters:
// adding a name while elements already exist could reallocate the list and leave those pointers
// dangling. For the same reason a copied description still points into the original's names.
TDXInputLayoutDesc MakeInputLayoutDesc(const TDXParamsList& params) {
  TDXInputLayoutDesc d;
  d.Params = params;
  for (int32_t i = 0; i < params.Count; ++i) {
    std::string name;
    // Only the low byte of each character is kept, so semantic names have to be plain ASCII.
    if (i < static_cast<int32_t>(params.Names.size()))
      for (char16_t c : params.Names[i]) name.push_back(static_cast<char>(c & 0xFF));
    d.SemanticNames.push_back(name);
  }
  for (int32_t i = 0; i < params.Count; ++i) {
    D3D11_INPUT_ELEMENT_DESC e;
    e.SemanticName = d.SemanticNames[i].c_str();
    switch (params.Types[i]) {
      case dxpt_Float: e.Format = DXGI_FORMAT_R32_FLOAT; break;
      case dxpt_Vector2: e.Format = DXGI_FORMAT_R32G32_FLOAT; break;
      case dxpt_Vector3: e.Format = DXGI_FORMAT_R32G32B32_FLOAT; break;
      case dxpt_Vector4: e.Format = DXGI_FORMAT_R32G32B32A32_FLOAT; break;
      // A dxpt_Word or dxpt_Matrix field has no vertex format here and ends up as unknown.
      default: e.Format = DXGI_FORMAT_UNKNOWN; break;
    }
    e.AlignedByteOffset = static_cast<uint32_t>(params.Offsets[i]);
    d.Elements.push_back(e);
  }
  return d;
}

TDXShaderParams::TDXShaderParams(TDXDevice* owner, const std::vector<TDXConstantBuffer*>& buffers)
    : TDXResource(owner), BufferCount(static_cast<int32_t>(buffers.size())), Buffers(buffers) {
  for (TDXConstantBuffer* b : buffers) {
    // The interface is taken once, at construction, so the buffer must have been created by then.
    // A null buffer still adds an entry, which keeps the later buffers at their own slot numbers.
    ID3D11Buffer* i = b ? b->Buffer : nullptr;
    if (i) i->AddRef();
    BufferInterfaces.push_back(i);
  }
}

void TDXShaderParams::Destroy() {
  for (auto*& i : BufferInterfaces) SafeRelease(i);
  BufferInterfaces.clear();
  Buffers.clear();
  BufferCount = 0;
  TDXResource::Destroy();
}

namespace {
D3D11_TEXTURE_ADDRESS_MODE AddressOf(uint8_t mode) {
  switch (mode) {
    case amClamp: return D3D11_TEXTURE_ADDRESS_CLAMP;
    case amMirror: return D3D11_TEXTURE_ADDRESS_MIRROR;
    default: return D3D11_TEXTURE_ADDRESS_WRAP;
  }
}
}  // namespace

TDXPixelShaderParams::TDXPixelShaderParams(TDXDevice* owner, uint8_t blendMode,
                                           const std::vector<TShaderTextureParam>& textures) {
  for (const auto& t : textures) {
    // The views are counted here because the texture may drop or replace its own view while these
    // parameters are still in use.
    if (t.View) t.View->AddRef();
    Views.push_back(t.View);
  }
  if (!owner || !owner->Device) return;
  D3D11_BLEND_DESC bd;
  auto& rt = bd.RenderTarget[0];
  rt.BlendEnable = 1;
  rt.BlendOp = rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = 15;
  switch (blendMode) {
    case bmPremultiplied:
      // Colour is already multiplied by alpha, so it is added as it is: 0.5 with alpha 0.5 over a
      // white 1.0 gives 0.5 + 1.0 × 0.5 = 1.0.
      rt.SrcBlend = D3D11_BLEND_ONE;
      rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      break;
    case bmCopy:
      // Every pixel written as computed: no blending at all.
      rt.BlendEnable = 0;
      rt.SrcBlend = D3D11_BLEND_ONE;
      rt.DestBlend = D3D11_BLEND_ZERO;
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_ZERO;
      break;
    default:
      // Straight colour is multiplied by alpha here: 1.0 with alpha 0.5 over black gives 0.5.
      rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
      rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
      // Alpha itself takes the factor one; with source alpha it would be squared, and 0.5 over an
      // empty target would store 0.25 instead of 0.5.
      rt.SrcBlendAlpha = D3D11_BLEND_ONE;
      rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
      break;
  }
  DX11Failed(owner->Device->CreateBlendState(&bd, &BlendState));
  for (const auto& t : textures) {
    D3D11_SAMPLER_DESC sd;
    // Filtered decides first: an unfiltered texture is point sampled even when Anisotropic is set.
    sd.Filter = !t.Filtered ? D3D11_FILTER_MIN_MAG_MIP_POINT
                            : (t.Anisotropic ? D3D11_FILTER_ANISOTROPIC : D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    sd.AddressU = AddressOf(t.AddressU);
    sd.AddressV = AddressOf(t.AddressV);
    sd.AddressW = sd.AddressV;
    sd.MipLODBias = t.MipLODBias;
    sd.MaxAnisotropy = t.Anisotropic ? 4 : 1;
    sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sd.MinLOD = -999.0f;
    sd.MaxLOD = 999.0f;
    ID3D11SamplerState* s = nullptr;
    DX11Failed(owner->Device->CreateSamplerState(&sd, &s));
    // A refused sampler still takes its place in the list, so that index i stays the sampler of
    // view i.
    Samplers.push_back(s);
  }
}

void TDXPixelShaderParams::Destroy() {
  SafeRelease(BlendState);
  for (auto*& s : Samplers) SafeRelease(s);
  for (auto*& v : Views) SafeRelease(v);
  Samplers.clear();
  Views.clear();
  TRefObject::Destroy();
}

TDXPixelShader::TDXPixelShader(TDXDevice* owner, const std::string& code,
                               const std::vector<TDXConstantBuffer*>& buffers)
    : TDXShaderParams(owner, buffers) {
  if (owner && owner->Device)
    Valid = !DX11Failed(owner->Device->CreatePixelShader(code.data(), code.size(), nullptr, &Shader));
}

void TDXPixelShader::Destroy() {
  SafeRelease(Shader);
  TDXShaderParams::Destroy();
}

// Constant buffers and textures are bound from slot 0 in list order. Without TextureParams the
// blend state, samplers and textures bound earlier stay in force.
bool TDXPixelShader::Apply() {
  if (!Valid || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  ID3D11DeviceContext* c = Owner->Context;
  if (!BufferInterfaces.empty())
    c->PSSetConstantBuffers(0, static_cast<uint32_t>(BufferInterfaces.size()), BufferInterfaces.data());
  c->PSSetShader(Shader, nullptr, 0);
  if (TextureParams) {
    const float factor[4] = {0, 0, 0, 0};
    c->OMSetBlendState(TextureParams->BlendState, factor, 0xFFFFFFFF);
    uint32_t n = static_cast<uint32_t>(TextureParams->Views.size());
    if (n) {
      c->PSSetSamplers(0, n, TextureParams->Samplers.data());
      c->PSSetShaderResources(0, n, TextureParams->Views.data());
    }
  }
  return Valid;
}

TDXVertexShader::TDXVertexShader(TDXDevice* owner, const TDXParamsList& layout, const std::string& code,
                                 const std::vector<TDXConstantBuffer*>& buffers)
    : TDXShaderParams(owner, buffers), Layout(MakeInputLayoutDesc(layout)) {
  if (!owner || !owner->Device) return;
  if (DX11Failed(owner->Device->CreateVertexShader(code.data(), code.size(), nullptr, &Shader))) return;
  // The shader code is passed along because Direct3D checks the elements against the inputs the
  // shader declares.
  if (!Layout.Elements.empty())
    DX11Failed(owner->Device->CreateInputLayout(Layout.Elements.data(), static_cast<uint32_t>(Layout.Elements.size()),
                                                code.data(), code.size(), &InputLayout));
  // An empty layout makes no input layout, so such a shader counts as invalid and is released at
  // once.
  Valid = InputLayout != nullptr;
  if (!Valid) SafeRelease(Shader);
}

void TDXVertexShader::Destroy() {
  SafeRelease(Shader);
  SafeRelease(InputLayout);
  TDXShaderParams::Destroy();
}

bool TDXVertexShader::Apply() {
  if (!Valid || !Owner || !Owner->Context) return false;
  TDX11LockGuard lock;
  ID3D11DeviceContext* c = Owner->Context;
  if (!BufferInterfaces.empty())
    c->VSSetConstantBuffers(0, static_cast<uint32_t>(BufferInterfaces.size()), BufferInterfaces.data());
  c->IASetInputLayout(InputLayout);
  c->VSSetShader(Shader, nullptr, 0);
  return Valid;
}

// Takes over both shaders, valid or not; Destroy frees them.
TDXDrawingState::TDXDrawingState(TDXVertexShader* vertexShader, TDXPixelShader* pixelShader)
    : PixelShader(pixelShader), VertexShader(vertexShader) {
  Valid = VertexShader && PixelShader && VertexShader->Valid && PixelShader->Valid;
}

void TDXDrawingState::Destroy() {
  TRefObject::Free(VertexShader);
  TRefObject::Free(PixelShader);
  VertexShader = nullptr;
  PixelShader = nullptr;
  TRefObject::Destroy();
}

bool TDXDrawingState::Apply(TDXPixelShaderParams* params) {
  if (!Valid || !VertexShader->Apply()) return false;
  // The parameters are lent for this one call and taken back afterwards, so the shader keeps no
  // pointer to an object the caller may free after the draw.
  PixelShader->TextureParams = params;
  bool ok = PixelShader->Apply();
  PixelShader->TextureParams = nullptr;
  return ok;
}

TDXDrawingState* CreateDrawingState(TDXDevice* owner, const TShadersCode& code, const TDXParamsList& vertexLayout,
                                    const std::vector<TDXConstantBuffer*>& vertexBuffers,
                                    const std::vector<TDXConstantBuffer*>& pixelBuffers) {
  if (!code.Compiled) return nullptr;
  auto* vs = Create<TDXVertexShader>(owner, vertexLayout, code.VertexCode, vertexBuffers);
  auto* ps = Create<TDXPixelShader>(owner, code.PixelCode, pixelBuffers);
  // Both are created before the test, so a failure of either one has to free the pair; on success
  // the drawing state becomes their owner.
  if (!vs->Valid || !ps->Valid) {
    vs->Free();
    ps->Free();
    return nullptr;
  }
  return Create<TDXDrawingState>(vs, ps);
}

// Returns 0, or 0x80004005 with code left empty after logging the reason.
int32_t CompileFromFile(const std::string& file, const std::string& entry, const std::string& profile,
                        std::string& code) {
  code.clear();
  std::string text;
  std::string error;
  if (ReadShaderSource(file, text, error) && (!IsShaderCode(text) || text.find('\n') == std::string::npos))
    error = file + ": the source does not begin with a #version line";
  if (!error.empty()) {
    DX11Log("Shader compiled Error: " + error);
    return static_cast<int32_t>(0x80004005u);
  }
  // The entry point and profile become symbols the source can test.
  size_t eol = text.find('\n') + 1;
  // GLSL wants #version first, so the symbols go in behind that line: entry "VS" with profile
  // "vs_4_0" adds "#define VS 1" and "#define PROFILE_vs_4_0 1". The #line directive keeps the
  // added lines from shifting the line numbers in compiler messages.
  code = text.substr(0, eol) + "#define " + entry + " 1\n#define PROFILE_" + profile + " 1\n#line 2\n" +
         text.substr(eol);
  return 0;
}

void CompileShaderSources(TShadersCode& out, const std::string& vertexFile, const std::string& pixelFile,
                          const std::string& vertexEntry, const std::string& pixelEntry) {
  out.VertexCode.clear();
  out.PixelCode.clear();
  const std::string& pf = pixelFile.empty() ? vertexFile : pixelFile;
  // The pixel stage is not read once the vertex stage has failed, and a failure of either clears
  // both, so out holds two complete stages or none.
  bool ok = CompileFromFile(vertexFile, vertexEntry, "vs_4_0", out.VertexCode) == 0 &&
            CompileFromFile(pf, pixelEntry, "ps_4_0", out.PixelCode) == 0;
  out.Compiled = ok;
  if (!ok) {
    out.VertexCode.clear();
    out.PixelCode.clear();
  }
}

}  // namespace qv
