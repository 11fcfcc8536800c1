// Direct3D 11 stand-in: the immediate context's bound state, clears and draws.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

// ---- immediate context ----

ID3D11DeviceContext::~ID3D11DeviceContext() {
  TD3DLockGuard lock;
  if (FDevice->FState) FDevice->FState->ReleaseBindings();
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
  for (int i = 0; i < 4; ++i) s.BlendFactor[i] = factor ? factor[i] : 1.0f;
}

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) {
  TDeviceScope scope(FDevice);
  if (!scope.Ok() || !view) return;
  auto* tex = static_cast<ID3D11Texture2D*>(view->Resource());
  TDeviceState& s = *FDevice->FState;
  const TGLFunctions& gl = scope.GL();
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.WorkFBO);
  if (s.WorkAttached != tex->UniqueId()) {
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex->FGL, 0);
    s.WorkAttached = tex->UniqueId();
  }
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &buffer);
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearBufferfv(GL_COLOR, 0, color);
  scope.CheckErrors();
}

void ID3D11DeviceContext::RSSetViewports(uint32_t count, const D3D11_VIEWPORT* viewports) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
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
    if (s.DrawAttached[i] != id) {
      gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, tex ? tex->FGL : 0, 0);
      s.DrawAttached[i] = id;
    }
    buffers[i] = tex ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    if (tex) targetCount = i + 1;
  }
  if (!targetCount) return false;
  gl.DrawBuffers(static_cast<GLsizei>(targetCount), buffers);
  // Viewport: Direct3D's top-left origin is GL's row 0 once y is flipped.
  if (s.HasViewport) {
    gl.Viewport(static_cast<GLint>(s.Viewport.TopLeftX), static_cast<GLint>(s.Viewport.TopLeftY),
                static_cast<GLsizei>(s.Viewport.Width), static_cast<GLsizei>(s.Viewport.Height));
    gl.DepthRange(s.Viewport.MinDepth, s.Viewport.MaxDepth);
  } else {
    gl.Viewport(0, 0, 0, 0);
  }
  // Rasterizer.
  D3D11_RASTERIZER_DESC rd;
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
  if (rd.DepthClipEnable) gl.Disable(GL_DEPTH_CLAMP);
  else gl.Enable(GL_DEPTH_CLAMP);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_DEPTH_TEST);
  // Output merger.
  D3D11_BLEND_DESC bd;
  if (s.Blend) bd = s.Blend->FDesc;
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
  gl.ColorMask(rt.RenderTargetWriteMask & 1, (rt.RenderTargetWriteMask >> 1) & 1, (rt.RenderTargetWriteMask >> 2) & 1,
               (rt.RenderTargetWriteMask >> 3) & 1);
  // Program of the shader pair.
  TDeviceState::TProgram* prog = nullptr;
  for (auto& p : s.Programs)
    if (p.VS == s.VS->FId && p.PS == s.PS->FId) prog = &p;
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
        if (std::sscanf(name, "%cs_b%u", &stage, &slot) == 2 && slot < kCBSlots && (stage == 'v' || stage == 'p'))
          gl.UniformBlockBinding(p.Name, static_cast<GLuint>(b), (stage == 'v' ? kVSBindingBase : kPSBindingBase) + slot);
        else
          Message(std::string("uniform block without a register name: ") + name);
      }
      gl.UseProgram(p.Name);
      for (uint32_t i = 0; i < kSlots; ++i) {
        GLint loc = gl.GetUniformLocation(p.Name, ("ps_t" + std::to_string(i)).c_str());
        if (loc >= 0) gl.Uniform1i(loc, static_cast<GLint>(i));
      }
    }
    s.Programs.push_back(std::move(p));
    prog = &s.Programs.back();
  }
  if (!prog->Linked) return false;
  gl.UseProgram(prog->Name);
  // Constant buffers.
  for (uint32_t i = 0; i < kCBSlots; ++i) {
    gl.BindBufferBase(GL_UNIFORM_BUFFER, kVSBindingBase + i, s.VSCB[i] ? s.VSCB[i]->FGL : 0);
    gl.BindBufferBase(GL_UNIFORM_BUFFER, kPSBindingBase + i, s.PSCB[i] ? s.PSCB[i]->FGL : 0);
  }
  // Shader resources and samplers.
  for (uint32_t i = 0; i < kSlots; ++i) {
    gl.ActiveTexture(GL_TEXTURE0 + i);
    ID3D11Resource* r = s.SRV[i] ? s.SRV[i]->Resource() : nullptr;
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
  gl.BindBuffer(GL_ARRAY_BUFFER, s.VB ? s.VB->FGL : 0);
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
      if (loc < 0 || loc >= 32) continue;
      gl.VertexAttribPointer(static_cast<GLuint>(loc), static_cast<GLint>(e.Components), GL_FLOAT, GL_FALSE,
                             static_cast<GLsizei>(s.VBStride),
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(s.VBOffset + e.Offset)));
      enabled |= 1u << loc;
    }
  }
  for (uint32_t i = 0; i < 32; ++i) {
    bool want = (enabled >> i) & 1, had = (s.EnabledAttributes >> i) & 1;
    if (want && !had) gl.EnableVertexAttribArray(i);
    if (!want && had) gl.DisableVertexAttribArray(i);
  }
  s.EnabledAttributes = enabled;
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.IB ? s.IB->FGL : 0);
  return true;
}

namespace {
GLenum TopologyMode(D3D11_PRIMITIVE_TOPOLOGY t) {
  return t == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}
}  // namespace

void ID3D11DeviceContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
  TDeviceScope scope(FDevice);
  TDeviceState& s = *FDevice->FState;
  if (!scope.Ok() || !indexCount || !s.IB || s.Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  uint32_t size = s.IBFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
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


}  // namespace qv::platform
