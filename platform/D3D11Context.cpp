// Direct3D 11 stand-in: the immediate context's bound state, clears and draws.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/D3D11Internal.h"

namespace qv::platform {

// ---- immediate context ----

ID3D11DeviceContext::~ID3D11DeviceContext() {
  // The guard is held to the end because Release may drop the last reference, and the device
  // destructor then opens a scope that takes the same lock again on this thread, so the lock must
  // be re-entrant.
  TD3DLockGuard lock;
  // Bindings go while the device is still referenced, since the state that holds them belongs to
  // it.
  if (FDevice->FState) FDevice->FState->ReleaseBindings();
  // The device keeps a plain pointer to its context, and GetImmediateContext makes a new one when
  // it is null. It must be cleared before Release, after which the device may no longer exist.
  FDevice->FContext = nullptr;
  FDevice->Release();
}

void ID3D11DeviceContext::ClearState() {
  TD3DLockGuard lock;
  FDevice->FState->ReleaseBindings();
}

void ID3D11DeviceContext::Flush() {
  {
    // Nothing was sent to a GL context not made yet.
    TD3DLockGuard lock;
    // Opening a device scope on a waiting device would create its context, so this test comes
    // first, in a block of its own that gives the lock back before the scope takes it.
    if (FDevice->Waits()) return;
  }
  // The scope marks the lane as pending and due for a flush at the end. FlushLane clears both
  // marks, so leaving the lane does not flush a second time.
  TDeviceScope scope(FDevice, TDeviceScope::kWork);
  if (scope.Ok()) FlushLane(scope.GL(), *FDevice->FState->L);
}

void ID3D11DeviceContext::OMSetRenderTargets(uint32_t count, ID3D11RenderTargetView* const* views, void*) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  // Slots at or past count, or all of them when views is null, are emptied, so each call replaces
  // the whole set of targets.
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
  // A null factor stands for 1 in all four channels.
  for (int i = 0; i < 4; ++i) s.BlendFactor[i] = factor ? factor[i] : 1.0f;
}

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) {
  // A clear forces a flush at the end of the hold only if the lane had not drawn before. On a lane
  // already drawing it stays queued with the draws around it.
  TDeviceScope scope(FDevice, TDeviceScope::kClear);
  if (!scope.Ok() || !view) return;
  auto* tex = static_cast<ID3D11Texture2D*>(view->Resource());
  TDeviceState& s = *FDevice->FState;
  const TGLFunctions& gl = scope.GL();
  TGLLane& l = *s.L;
  // Clears go through a framebuffer of their own, so the attachments set up for drawing stay as
  // they are. The cache must record the switch, or the next ApplyDrawState would take its own
  // framebuffer for bound and draw into this one.
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, l.WorkFBO);
  l.Cache.DrawFBO = l.WorkFBO;
  // No target count equals ~0u, so the next draw sends its draw buffer list again.
  l.Cache.DrawBufferCount = ~0u;
  l.Cache.HasBlend = false;  // the colour mask changes below
  // The test uses the resource's unique id and not its GL name, because GL may give a deleted name
  // to a new texture.
  if (l.WorkAttached != tex->UniqueId()) {
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex->FGL, 0);
    l.WorkAttached = tex->UniqueId();
  }
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &buffer);
  // GL applies the scissor and the colour mask to buffer clears, while a Direct3D clear covers the
  // whole view. With a mask left at RGB only, the old alpha would survive.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearBufferfv(GL_COLOR, 0, color);
  scope.CheckErrors();
}

void ID3D11DeviceContext::RSSetViewports(uint32_t count, const D3D11_VIEWPORT* viewports) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  // Only the first viewport is kept. With none, ApplyDrawState uses an empty 0 by 0 rectangle
  // rather than the previous one.
  s.HasViewport = count > 0 && viewports;
  if (s.HasViewport) s.Viewport = viewports[0];
}

void ID3D11DeviceContext::RSSetState(ID3D11RasterizerState* state) {
  TD3DLockGuard lock;
  // Null is allowed: ApplyDrawState then works from a default-constructed description.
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
  // Slots past kCBSlots are dropped without an error; those before it are still set.
  for (uint32_t i = 0; i < count && start + i < kCBSlots; ++i) {
    Assign(FDevice->FState->VSCB[start + i], buffers ? buffers[i] : nullptr);
    // CBSlotsUsed is one past the highest slot filled so far, for both stages together: a buffer
    // put in slot 3 raises it to 4. Unbinding does not lower it here, so the next draw still
    // visits the emptied slot and unbinds it in GL.
    if (buffers && buffers[i]) FDevice->FState->CBSlotsUsed = std::max(FDevice->FState->CBSlotsUsed, start + i + 1);
  }
}

void ID3D11DeviceContext::PSSetConstantBuffers(uint32_t start, uint32_t count, ID3D11Buffer* const* buffers) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kCBSlots; ++i) {
    Assign(FDevice->FState->PSCB[start + i], buffers ? buffers[i] : nullptr);
    // The vertex stage shares this mark, so ApplyDrawState walks both stages up to the higher of
    // the two.
    if (buffers && buffers[i]) FDevice->FState->CBSlotsUsed = std::max(FDevice->FState->CBSlotsUsed, start + i + 1);
  }
}

void ID3D11DeviceContext::PSSetShaderResources(uint32_t start, uint32_t count,
                                               ID3D11ShaderResourceView* const* views) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kSlots; ++i) {
    Assign(FDevice->FState->SRV[start + i], views ? views[i] : nullptr);
    // Textures and samplers share SlotsUsed, as slot N of either goes to texture unit N. Two views
    // set from slot 2 raise it to 4.
    if (views && views[i]) FDevice->FState->SlotsUsed = std::max(FDevice->FState->SlotsUsed, start + i + 1);
  }
}

void ID3D11DeviceContext::PSSetSamplers(uint32_t start, uint32_t count, ID3D11SamplerState* const* samplers) {
  TD3DLockGuard lock;
  for (uint32_t i = 0; i < count && start + i < kSlots; ++i) {
    Assign(FDevice->FState->Sampler[start + i], samplers ? samplers[i] : nullptr);
    if (samplers && samplers[i]) FDevice->FState->SlotsUsed = std::max(FDevice->FState->SlotsUsed, start + i + 1);
  }
}

void ID3D11DeviceContext::IASetInputLayout(ID3D11InputLayout* layout) {
  TD3DLockGuard lock;
  Assign(FDevice->FState->Layout, layout);
}

void ID3D11DeviceContext::IASetVertexBuffers(uint32_t slot, uint32_t count, ID3D11Buffer* const* buffers,
                                             const uint32_t* strides, const uint32_t* offsets) {
  // A call that does not start at slot 0 leaves the bound stream untouched.
  if (slot != 0 || count < 1) return;  // the engine feeds one vertex stream
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  Assign(s.VB, buffers ? buffers[0] : nullptr);
  // A missing stride becomes 0, which makes ApplyDrawState skip the vertex upload.
  s.VBStride = strides ? strides[0] : 0;
  s.VBOffset = offsets ? offsets[0] : 0;
}

void ID3D11DeviceContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, uint32_t offset) {
  TD3DLockGuard lock;
  TDeviceState& s = *FDevice->FState;
  Assign(s.IB, buffer);
  // DrawIndexed reads R16_UINT as two-byte indices and any other format as four-byte ones.
  s.IBFormat = format;
  s.IBOffset = offset;
}

void ID3D11DeviceContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  TD3DLockGuard lock;
  FDevice->FState->Topology = topology;
}


namespace {

GLenum TopologyMode(D3D11_PRIMITIVE_TOPOLOGY t) {
  // Everything but a strip is drawn as a triangle list; both draw calls turn away the undefined
  // topology before they get here.
  return t == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}

bool SameBlendTarget(const TGLCache::TBlend& a, const TGLCache::TBlend& b) {
  // Compares bytes, so fields a disabled blend does not use must be left zero by the caller. A
  // difference in bytes alone, such as 0 against -0, costs only a repeated send.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Links the program of the bound shader pair on first use; null when it cannot link.
TDeviceState::TProgram* TDeviceState::ProgramFor(const TGLFunctions& gl) {
  // Both shaders must be bound. A pair that failed to link is kept too, so it is reported once and
  // later draws get null without linking again. The pointer returned is into the vector and holds
  // only until Programs next grows or shrinks.
  for (auto& p : Programs)
    if (p.VS == VS->FId && p.PS == PS->FId) return p.Linked ? &p : nullptr;
  TProgram p;
  p.VS = VS->FId;
  p.PS = PS->FId;
  p.Name = gl.CreateProgram();
  gl.AttachShader(p.Name, VS->FGL);
  gl.AttachShader(p.Name, PS->FGL);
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
      // A block named vs_b2 gives stage 'v' and slot 2, and so binding point kVSBindingBase + 2,
      // the same sum ApplyDrawState uses when it binds the buffer.
      if (std::sscanf(name, "%cs_b%u", &stage, &slot) == 2 && slot < kCBSlots && (stage == 'v' || stage == 'p'))
        gl.UniformBlockBinding(p.Name, static_cast<GLuint>(b), (stage == 'v' ? kVSBindingBase : kPSBindingBase) + slot);
      else
        Message(std::string("uniform block without a register name: ") + name);
    }
    // Uniform1i writes to the program in use, so this one must be made current first. The cache is
    // told, or a later draw could skip a switch it needs.
    gl.UseProgram(p.Name);
    Cache().Program = p.Name;
    for (uint32_t i = 0; i < kSlots; ++i) {
      GLint loc = gl.GetUniformLocation(p.Name, ("ps_t" + std::to_string(i)).c_str());
      // A sampler the linked program does not use has location -1 and is passed over. ps_t3 is set
      // to unit 3.
      if (loc >= 0) gl.Uniform1i(loc, static_cast<GLint>(i));
    }
  }
  Programs.push_back(std::move(p));
  return Programs.back().Linked ? &Programs.back() : nullptr;
}

// Sets the GL state a draw depends on from the bound Direct3D state, sending only what
// differs from what the context already has, and uploads the parts of dynamic buffers
// the draw reads that were written since their last upload. vertexFirst/vertexEnd:
// the vertices the draw reads. Called with the device scope held.
bool ID3D11DeviceContext::ApplyDrawState(uint64_t vertexFirst, uint64_t vertexEnd) {
  TDeviceState& s = *FDevice->FState;
  TGLLane& l = *s.L;
  TGLCache& c = l.Cache;
  const TGLFunctions& gl = FDevice->FGL->GL();
  // False tells the caller to skip the draw.
  if (!s.VS || !s.PS || !s.Layout) return false;
  // The cache is invalid after another lane ran commands or a texture or shader was forgotten. The
  // vertex array is bound before anything else because attribute pointers and the index buffer
  // binding are stored in it.
  if (!c.Valid) {
    c = TGLCache{};
    c.Valid = true;
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_TEST);
    gl.BindVertexArray(l.VAO);
  }
  // Render targets.
  GLenum buffers[kRTSlots];
  uint32_t targetCount = 0;
  if (c.DrawFBO != l.DrawFBO) {
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, l.DrawFBO);
    c.DrawFBO = l.DrawFBO;
  }
  bool attachmentsChanged = false;
  for (uint32_t i = 0; i < kRTSlots; ++i) {
    auto* tex = s.RTV[i] ? static_cast<ID3D11Texture2D*>(s.RTV[i]->Resource()) : nullptr;
    // Resource ids start at 1, so 0 can mean an empty slot. Attachments are remembered in the lane
    // and not in the cache, because they belong to the framebuffer object and outlast a cache
    // reset.
    uint64_t id = tex ? tex->UniqueId() : 0;
    if (l.DrawAttached[i] != id) {
      gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, tex ? tex->FGL : 0, 0);
      l.DrawAttached[i] = id;
      attachmentsChanged = true;
    }
    buffers[i] = tex ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    // This is the highest bound slot plus one, not the number of targets. With slot 0 empty and
    // slot 1 bound it is 2, and the list is GL_NONE followed by attachment 1.
    if (tex) targetCount = i + 1;
  }
  if (!targetCount) return false;
  // The count alone would miss a gap that moved, but such a move also changes an attachment.
  if (attachmentsChanged || c.DrawBufferCount != targetCount) {
    gl.DrawBuffers(static_cast<GLsizei>(targetCount), buffers);
    c.DrawBufferCount = targetCount;
  }
  // Viewport: Direct3D's top-left origin is GL's row 0 once y is flipped.
  GLint vp[4] = {0, 0, 0, 0};
  float depth[2] = {0, 1};
  if (s.HasViewport) {
    // Fractions are cut off, so a left edge of 10.7 becomes 10.
    vp[0] = static_cast<GLint>(s.Viewport.TopLeftX);
    vp[1] = static_cast<GLint>(s.Viewport.TopLeftY);
    vp[2] = static_cast<GLint>(s.Viewport.Width);
    vp[3] = static_cast<GLint>(s.Viewport.Height);
    depth[0] = s.Viewport.MinDepth;
    depth[1] = s.Viewport.MaxDepth;
  }
  if (std::memcmp(vp, c.Viewport, sizeof vp) != 0) {
    gl.Viewport(vp[0], vp[1], vp[2], vp[3]);
    std::memcpy(c.Viewport, vp, sizeof vp);
  }
  if (std::memcmp(depth, c.DepthRange, sizeof depth) != 0) {
    gl.DepthRange(depth[0], depth[1]);
    std::memcpy(c.DepthRange, depth, sizeof depth);
  }
  // Rasterizer.
  D3D11_RASTERIZER_DESC rd;
  if (s.Raster) rd = s.Raster->FDesc;
  // 0 is no culling, 1 front and 2 back; any other mode counts as back.
  int cull = rd.CullMode == D3D11_CULL_NONE ? 0 : rd.CullMode == D3D11_CULL_FRONT ? 1 : 2;
  if (cull != c.Cull) {
    if (cull == 0) {
      gl.Disable(GL_CULL_FACE);
    } else {
      gl.Enable(GL_CULL_FACE);
      gl.CullFace(cull == 1 ? GL_FRONT : GL_BACK);
    }
    c.Cull = cull;
  }
  // With y flipped, a triangle clockwise on a Direct3D target is counter-clockwise to GL.
  int front = rd.FrontCounterClockwise ? 1 : 0;
  if (front != c.FrontCCW) {
    // The cache holds the Direct3D flag, not the GL winding, which is its opposite here.
    gl.FrontFace(front ? GL_CW : GL_CCW);
    c.FrontCCW = front;
  }
  int fill = rd.FillMode == D3D11_FILL_WIREFRAME ? 1 : 0;
  if (fill != c.Wireframe) {
    gl.PolygonMode(GL_FRONT_AND_BACK, fill ? GL_LINE : GL_FILL);
    c.Wireframe = fill;
  }
  // GL's depth clamp is the reverse of Direct3D's depth clip: turning clipping off turns clamping
  // on.
  int clamp = rd.DepthClipEnable ? 0 : 1;
  if (clamp != c.DepthClamp) {
    if (clamp) gl.Enable(GL_DEPTH_CLAMP);
    else gl.Disable(GL_DEPTH_CLAMP);
    c.DepthClamp = clamp;
  }
  // Output merger.
  D3D11_BLEND_DESC bd;
  if (s.Blend) bd = s.Blend->FDesc;
  // Only the first target's description is read, and the GL calls below apply it to all targets.
  const auto& rt = bd.RenderTarget[0];
  TGLCache::TBlend blend{};
  blend.Enabled = rt.BlendEnable ? 1 : 0;
  // Factors are filled in only while blending is on, so with it off a change of blend factor sends
  // nothing.
  if (blend.Enabled) {
    blend.Func[0] = BlendFactor(rt.SrcBlend);
    blend.Func[1] = BlendFactor(rt.DestBlend);
    blend.Func[2] = BlendFactor(rt.SrcBlendAlpha);
    blend.Func[3] = BlendFactor(rt.DestBlendAlpha);
    blend.Op[0] = BlendOp(rt.BlendOp);
    blend.Op[1] = BlendOp(rt.BlendOpAlpha);
    std::memcpy(blend.Color, s.BlendFactor, sizeof blend.Color);
  }
  blend.Mask = rt.RenderTargetWriteMask;
  if (!c.HasBlend || !SameBlendTarget(blend, c.Blend)) {
    if (blend.Enabled) {
      gl.Enable(GL_BLEND);
      gl.BlendFuncSeparate(blend.Func[0], blend.Func[1], blend.Func[2], blend.Func[3]);
      gl.BlendEquationSeparate(blend.Op[0], blend.Op[1]);
      gl.BlendColor(blend.Color[0], blend.Color[1], blend.Color[2], blend.Color[3]);
    } else {
      gl.Disable(GL_BLEND);
    }
    // Bits 0 to 3 are red, green, blue and alpha: a mask of 7 writes colour and keeps the target's
    // alpha.
    gl.ColorMask(blend.Mask & 1, (blend.Mask >> 1) & 1, (blend.Mask >> 2) & 1, (blend.Mask >> 3) & 1);
    c.Blend = blend;
    c.HasBlend = true;
  }
  // Program of the shader pair.
  TDeviceState::TProgram* prog = s.ProgramFor(gl);
  // What was sent up to here is already recorded in the cache, so giving up now leaves the cache
  // true for the next draw.
  if (!prog) return false;
  if (c.Program != prog->Name) {
    gl.UseProgram(prog->Name);
    c.Program = prog->Name;
  }
  // Constant buffers: what was written since the last upload goes up first.
  for (uint32_t i = 0; i < s.CBSlotsUsed; ++i) {
    for (int stage = 0; stage < 2; ++stage) {
      ID3D11Buffer* b = stage == 0 ? s.VSCB[i] : s.PSCB[i];
      uint32_t point = (stage == 0 ? kVSBindingBase : kPSBindingBase) + i;
      // The whole buffer is offered for upload, since the part the shader reads is not known here.
      if (b) s.Upload(gl, b, 0, b->FDesc.ByteWidth);
      GLuint name = b ? b->FGL : 0;
      if (c.UniformBuffer[point] != name) {
        gl.BindBufferBase(GL_UNIFORM_BUFFER, point, name);
        c.UniformBuffer[point] = name;
      }
    }
  }
  // Shader resources and samplers.
  for (uint32_t i = 0; i < s.SlotsUsed; ++i) {
    ID3D11Resource* r = s.SRV[i] ? s.SRV[i]->Resource() : nullptr;
    GLuint name2D = 0, name3D = 0;
    // A texture unit has separate 2D and 3D bindings. The one not in use gets name 0, so nothing
    // from an earlier draw stays bound there.
    if (r && r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE2D) name2D = static_cast<ID3D11Texture2D*>(r)->FGL;
    if (r && r->GetType() == D3D11_RESOURCE_DIMENSION_TEXTURE3D) name3D = static_cast<ID3D11Texture3D*>(r)->FGL;
    GLuint sampler = s.Sampler[i] ? s.Sampler[i]->FGL : 0;
    if (c.Texture2D[i] != name2D || c.Texture3D[i] != name3D) {
      gl.ActiveTexture(GL_TEXTURE0 + i);
      if (c.Texture2D[i] != name2D) gl.BindTexture(GL_TEXTURE_2D, name2D);
      if (c.Texture3D[i] != name3D) gl.BindTexture(GL_TEXTURE_3D, name3D);
      c.Texture2D[i] = name2D;
      c.Texture3D[i] = name3D;
    }
    if (c.Sampler[i] != sampler) {
      gl.BindSampler(i, sampler);
      c.Sampler[i] = sampler;
    }
  }
  // Input assembly.
  if (s.VB && vertexEnd > vertexFirst && s.VBStride) {
    // Turns the vertex range into bytes: with offset 0 and stride 20, vertices 4 up to 10 are
    // bytes 80 to 200. The end is then cut to the buffer's size.
    uint64_t lo = s.VBOffset + vertexFirst * s.VBStride, hi = s.VBOffset + vertexEnd * s.VBStride;
    s.Upload(gl, s.VB, lo, std::min<uint64_t>(hi, s.VB->FDesc.ByteWidth));
  }
  GLuint vbName = s.VB ? s.VB->FGL : 0;
  // Attribute pointers depend on all five of these; the program counts because attribute locations
  // are its own.
  if (c.VertexBuffer != vbName || c.VertexStride != s.VBStride || c.VertexOffset != s.VBOffset ||
      c.VertexLayout != s.Layout || c.VertexProgram != prog->Name) {
    // VertexAttribPointer records the array buffer bound at the time of the call, so this comes
    // before the loop.
    gl.BindBuffer(GL_ARRAY_BUFFER, vbName);
    uint32_t enabled = 0;
    if (s.VB) {
      for (const auto& e : s.Layout->FElements) {
        GLint loc = prog->AttributeLocation(gl, e.Name);
        // An element the program does not read has location -1, and the 32-bit mask has no room
        // for locations from 32 up.
        if (loc < 0 || loc >= 32) continue;
        gl.VertexAttribPointer(static_cast<GLuint>(loc), static_cast<GLint>(e.Components), GL_FLOAT, GL_FALSE,
                               static_cast<GLsizei>(s.VBStride),
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(s.VBOffset + e.Offset)));
        enabled |= 1u << loc;
      }
    }
    for (uint32_t i = 0; i < 32; ++i) {
      // Compared with the lane and not the cache, as the enabled arrays are part of the lane's
      // vertex array. Without a vertex buffer the mask is 0 and all arrays go off.
      bool want = (enabled >> i) & 1, had = (l.EnabledAttributes >> i) & 1;
      if (want && !had) gl.EnableVertexAttribArray(i);
      if (!want && had) gl.DisableVertexAttribArray(i);
    }
    l.EnabledAttributes = enabled;
    c.VertexBuffer = vbName;
    c.VertexStride = s.VBStride;
    c.VertexOffset = s.VBOffset;
    c.VertexLayout = s.Layout;
    c.VertexProgram = prog->Name;
  }
  GLuint ibName = s.IB ? s.IB->FGL : 0;
  if (c.IndexBuffer != ibName) {
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibName);
    c.IndexBuffer = ibName;
  }
  return true;
}

void ID3D11DeviceContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
  TDeviceScope scope(FDevice, TDeviceScope::kDraw);
  TDeviceState& s = *FDevice->FState;
  if (!scope.Ok() || !indexCount || !s.IB || s.Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  uint32_t size = s.IBFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
  // Byte range of the indices, in 64 bits so that large arguments cannot wrap past the check
  // below. Offset 100, start 6, count 3 and two-byte indices give 112 to 118.
  uint64_t first = uint64_t(s.IBOffset) + uint64_t(startIndex) * size, end = first + uint64_t(indexCount) * size;
  if (end > s.IB->FDesc.ByteWidth) return;
  // The vertices the draw may read: the range the indices span.
  uint32_t lowest = 0, highest = 0;
  s.IB->IndexRange(first, indexCount, size, lowest, highest);
  // The base may be negative, hence the signed 64-bit sums, and the end is exclusive. Indices 4 to
  // 9 with base -2 read vertices 2 up to 8.
  int64_t vFirst = int64_t(lowest) + baseVertex, vEnd = int64_t(highest) + 1 + baseVertex;
  const TGLFunctions& gl = scope.GL();
  s.Upload(gl, s.IB, first, end);
  // Negative bounds are raised to 0 first, as the cast would turn them into huge vertex numbers.
  if (!ApplyDrawState(uint64_t(std::max<int64_t>(vFirst, 0)), uint64_t(std::max<int64_t>(vEnd, 0)))) return;
  // With an index buffer bound, the pointer argument is a byte offset into it. The base vertex
  // goes along because the indices themselves are unchanged.
  gl.DrawElementsBaseVertex(TopologyMode(s.Topology), static_cast<GLsizei>(indexCount),
                            size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(first)), baseVertex);
  ++gCounters.Draws;
  scope.CheckErrors();
}

void ID3D11DeviceContext::Draw(uint32_t vertexCount, uint32_t startVertex) {
  TDeviceScope scope(FDevice, TDeviceScope::kDraw);
  TDeviceState& s = *FDevice->FState;
  if (!scope.Ok() || !vertexCount || s.Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  // The sum is made in 64 bits, so a high start vertex cannot wrap the end below the start.
  if (!ApplyDrawState(startVertex, uint64_t(startVertex) + vertexCount)) return;
  scope.GL().DrawArrays(TopologyMode(s.Topology), static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
  // Only draws that reached GL are counted, under the lock the scope holds.
  ++gCounters.Draws;
  scope.CheckErrors();
}

}  // namespace qv::platform
