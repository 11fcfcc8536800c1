// Shader wrappers of the Direct3D 11 back end (TDX*Shader, TDXDrawingState): the vertex
// shader with its input layout, the pixel shader, the per-draw blend and sampler state,
// the pair of both, and compiling from source files (a developer facility). The
// renderer's shader object, TDX11Shader, is in DX11Shader.h.
//
// A shader-table entry is an 8-bit string. Entries beginning with "#version" are
// complete shader code (GLSL, built into the program); any other entry names a source
// file in the shader source folder, read when a shader is made from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "render3d/DX11Buffers.h"

namespace qv {

// Whether an entry is shader code rather than a file name.
bool IsShaderCode(const std::string& entry);

struct TShadersCode {
  bool Compiled = false;
  std::string VertexCode;
  std::string PixelCode;
};

struct TDXInputLayoutDesc {
  std::vector<std::string> SemanticNames;
  std::vector<platform::D3D11_INPUT_ELEMENT_DESC> Elements;  // names point into SemanticNames
  TDXParamsList Params;
};
TDXInputLayoutDesc MakeInputLayoutDesc(const TDXParamsList& params);

struct TShaderTextureParam {
  platform::ID3D11ShaderResourceView* View = nullptr;  // not counted here
  bool Filtered = false;
  uint8_t AddressU = 0, AddressV = 0;
  float MipLODBias = 0;
  bool Anisotropic = false;
};

class TDXShaderParams : public TDXResource {
  QV_CLASS(TDXShaderParams, TDXResource)
 public:
  TDXShaderParams(TDXDevice* owner, const std::vector<TDXConstantBuffer*>& buffers);
  void Destroy() override;
  bool Apply() override { return Valid; }

  bool Valid = false;
  int32_t BufferCount = 0;
  std::vector<TDXConstantBuffer*> Buffers;                   // not owned
  std::vector<platform::ID3D11Buffer*> BufferInterfaces;     // each holds a reference
};

class TDXPixelShaderParams : public TRefObject {
  QV_CLASS(TDXPixelShaderParams, TRefObject)
 public:
  TDXPixelShaderParams(TDXDevice* owner, uint8_t blendMode, const std::vector<TShaderTextureParam>& textures);
  void Destroy() override;

  std::vector<platform::ID3D11ShaderResourceView*> Views;  // each holds a reference
  platform::ID3D11BlendState* BlendState = nullptr;
  std::vector<platform::ID3D11SamplerState*> Samplers;
};

class TDXPixelShader : public TDXShaderParams {
  QV_CLASS(TDXPixelShader, TDXShaderParams)
 public:
  TDXPixelShader(TDXDevice* owner, const std::string& code, const std::vector<TDXConstantBuffer*>& buffers);
  void Destroy() override;
  bool Apply() override;

  platform::ID3D11PixelShader* Shader = nullptr;
  TDXPixelShaderParams* TextureParams = nullptr;  // of the next draw; not owned
};

class TDXVertexShader : public TDXShaderParams {
  QV_CLASS(TDXVertexShader, TDXShaderParams)
 public:
  TDXVertexShader(TDXDevice* owner, const TDXParamsList& layout, const std::string& code,
                  const std::vector<TDXConstantBuffer*>& buffers);
  void Destroy() override;
  bool Apply() override;

  platform::ID3D11VertexShader* Shader = nullptr;
  TDXInputLayoutDesc Layout;
  platform::ID3D11InputLayout* InputLayout = nullptr;
};

class TDXDrawingState : public TRefObject {
  QV_CLASS(TDXDrawingState, TRefObject)
 public:
  TDXDrawingState(TDXVertexShader* vertexShader, TDXPixelShader* pixelShader);
  void Destroy() override;
  bool Apply(TDXPixelShaderParams* params);

  bool Valid = false;
  TDXPixelShader* PixelShader = nullptr;    // owned
  TDXVertexShader* VertexShader = nullptr;  // owned
};

// Nil when the code is not compiled or either shader is refused.
TDXDrawingState* CreateDrawingState(TDXDevice* owner, const TShadersCode& code, const TDXParamsList& vertexLayout,
                                    const std::vector<TDXConstantBuffer*>& vertexBuffers,
                                    const std::vector<TDXConstantBuffer*>& pixelBuffers);

class TConstBufferItem : public TRefObject {
  QV_CLASS(TConstBufferItem, TRefObject)
 public:
  std::vector<float> Values;
};

// Reads both stages from source files; the pixel file defaults to the vertex file.
// The entry names become preprocessor symbols ("#define VS"), so one file may hold
// both stages.
void CompileShaderSources(TShadersCode& out, const std::string& vertexFile, const std::string& pixelFile,
                          const std::string& vertexEntry, const std::string& pixelEntry);
int32_t CompileFromFile(const std::string& file, const std::string& entry, const std::string& profile,
                        std::string& code);

}  // namespace qv
