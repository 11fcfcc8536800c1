#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/GLRequired.h"
#include "platform/D3D11.h"
#include "platform/GLContext.h"

using namespace qv::platform;

namespace {


// Positions pass straight through as clip coordinates; the pixel shader writes COLOR.
const std::string kVS =
    "#version 330 core\nin vec4 POSITION;\nin vec4 COLOR;\nout vec4 vColor;\n"
    "void main() { gl_Position = POSITION; vColor = COLOR; }\n";
const std::string kPS =
    "#version 330 core\nin vec4 vColor;\nlayout(location = 0) out vec4 SV_Target0;\n"
    "void main() { SV_Target0 = vColor; }\n";

struct TDevice {
  ID3D11Device* Device = nullptr;
  ID3D11DeviceContext* Context = nullptr;
  explicit TDevice(uint32_t flags = 0) {
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION,
                                &Device, nullptr, &Context),
              D3D_OK);
  }
  ~TDevice() {
    SafeRelease(Context);
    SafeRelease(Device);
  }
};

// Draws triangles given as (x, y, z) clip positions into a 4 × 4 target and reads it back.
std::vector<uint32_t> DrawClip(TDevice& d, const std::vector<float>& xyz) {
  D3D11_TEXTURE2D_DESC td;
  td.Width = td.Height = 4;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* target = nullptr;
  EXPECT_EQ(d.Device->CreateTexture2D(&td, nullptr, &target), D3D_OK);
  ID3D11RenderTargetView* rtv = nullptr;
  d.Device->CreateRenderTargetView(target, nullptr, &rtv);
  const float black[4] = {0, 0, 0, 1};
  d.Context->ClearRenderTargetView(rtv, black);
  std::vector<float> verts;
  for (size_t i = 0; i + 2 < xyz.size(); i += 3) verts.insert(verts.end(), {xyz[i], xyz[i + 1], xyz[i + 2], 1, 1, 1, 1, 1});
  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = uint32_t(verts.size() * 4);
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA init{verts.data(), 0, 0};
  ID3D11Buffer* vb = nullptr;
  EXPECT_EQ(d.Device->CreateBuffer(&bd, &init, &vb), D3D_OK);
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  EXPECT_EQ(d.Device->CreateVertexShader(kVS.data(), kVS.size(), nullptr, &vs), D3D_OK);
  EXPECT_EQ(d.Device->CreatePixelShader(kPS.data(), kPS.size(), nullptr, &ps), D3D_OK);
  D3D11_INPUT_ELEMENT_DESC el[2];
  el[0].SemanticName = "POSITION";
  el[0].Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  el[1].SemanticName = "COLOR";
  el[1].Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  el[1].AlignedByteOffset = 16;
  ID3D11InputLayout* il = nullptr;
  EXPECT_EQ(d.Device->CreateInputLayout(el, 2, kVS.data(), kVS.size(), &il), D3D_OK);
  D3D11_RASTERIZER_DESC rd;
  rd.CullMode = D3D11_CULL_NONE;
  ID3D11RasterizerState* rs = nullptr;
  d.Device->CreateRasterizerState(&rd, &rs);
  D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
  uint32_t stride = 32, offset = 0;
  d.Context->OMSetRenderTargets(1, &rtv, nullptr);
  d.Context->RSSetViewports(1, &vp);
  d.Context->RSSetState(rs);
  d.Context->VSSetShader(vs, nullptr, 0);
  d.Context->PSSetShader(ps, nullptr, 0);
  d.Context->IASetInputLayout(il);
  d.Context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->Draw(uint32_t(xyz.size() / 3), 0);
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  EXPECT_EQ(d.Device->CreateTexture2D(&td, nullptr, &staging), D3D_OK);
  d.Context->CopyResource(staging, target);
  D3D11_MAPPED_SUBRESOURCE m;
  std::vector<uint32_t> pixels(16);
  EXPECT_EQ(d.Context->Map(staging, 0, D3D11_MAP_READ, 0, &m), D3D_OK);
  for (int y = 0; y < 4; ++y) std::memcpy(&pixels[y * 4], static_cast<uint8_t*>(m.pData) + y * m.RowPitch, 16);
  d.Context->Unmap(staging, 0);
  d.Context->ClearState();
  for (IUnknown* p : std::initializer_list<IUnknown*>{staging, rs, il, ps, vs, vb, rtv, target}) p->Release();
  return pixels;
}

}  // namespace

class D3D11Depth : public ::testing::TestWithParam<bool> {};

TEST_P(D3D11Depth, TopOfClipSpaceIsRowZeroAndDepthRunsZeroToW) {
  QV_REQUIRE_GL();
  SetGLClipControlIgnored(GetParam());
  TDevice d;
  SetGLClipControlIgnored(false);
  // A rectangle over the upper half (y > 0) at depth 0.5.
  auto px = DrawClip(d, {-1, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0.5f, -1, 0, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f});
  EXPECT_EQ(px[0], 0xFFFFFFFFu);
  EXPECT_EQ(px[7], 0xFFFFFFFFu);
  EXPECT_EQ(px[8], 0xFF000000u);
  EXPECT_EQ(px[15], 0xFF000000u);
  // Direct3D clips below depth 0, where GL would still draw.
  px = DrawClip(d, {-1, -1, -0.5f, 3, -1, -0.5f, -1, 3, -0.5f});
  EXPECT_EQ(px[5], 0xFF000000u);
  // Depth 1 is still inside.
  px = DrawClip(d, {-1, -1, 1.0f, 3, -1, 1.0f, -1, 3, 1.0f});
  EXPECT_EQ(px[5], 0xFFFFFFFFu);
  EXPECT_EQ(D3D11GLErrorCount(), 0u);
}

// With glClipControl and with the vertex-shader mapping that stands in for it.
INSTANTIATE_TEST_SUITE_P(ClipControl, D3D11Depth, ::testing::Values(false, true));

TEST(D3D11StandIn, NoContextNoDevice) {
  SetGLContextCreationBlocked(true);
  EXPECT_FALSE(D3D11Available());
  ID3D11Device* dev = nullptr;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dev,
                              nullptr, nullptr),
            DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(dev, nullptr);
  SetGLContextCreationBlocked(false);
}

// A deferred device makes resources, updates them, flushes and answers for its health
// without a GL context; its first draw makes the context, and every resource made
// before goes to GL with what was written into it.
TEST(D3D11StandIn, ADeferredDeviceMakesItsContextAtItsFirstDrawWithWhatWasWritten) {
  QV_REQUIRE_GL();
  TDevice d(D3D11_CREATE_DEVICE_DEFERRED_GL);
  ASSERT_NE(d.Device, nullptr);
  EXPECT_FALSE(d.Device->HasGLContext());
  EXPECT_EQ(d.Device->DriverRenderer(), "");

  // A 4 × 4 texture made red, its middle then written green.
  D3D11_TEXTURE2D_DESC td;
  td.Width = td.Height = 4;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  const std::vector<uint32_t> red(16, 0xFF0000FFu), green(4, 0xFF00FF00u);
  D3D11_SUBRESOURCE_DATA init{red.data(), 16, 0};
  ID3D11Texture2D* picture = nullptr;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, &init, &picture), D3D_OK);
  const D3D11_BOX middle{1, 1, 0, 3, 3, 1};
  d.Context->UpdateSubresource(picture, 0, &middle, green.data(), 8, 0);
  // One made and let go before the context: nothing of it is left to make.
  ID3D11Texture2D* gone = nullptr;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, nullptr, &gone), D3D_OK);
  gone->Release();
  // A 2 × 1 × 2 volume, one voxel written after it was made.
  D3D11_TEXTURE3D_DESC vd;
  vd.Width = 2, vd.Height = 1, vd.Depth = 2;
  vd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  vd.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  const uint32_t voxels[4] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u}, written = 0xFF0A0B0Cu;
  D3D11_SUBRESOURCE_DATA vinit{voxels, 8, 8};
  ID3D11Texture3D* volume = nullptr;
  ASSERT_EQ(d.Device->CreateTexture3D(&vd, &vinit, &volume), D3D_OK);
  D3D11_BOX voxel{1, 0, 1, 2, 1, 2};
  d.Context->UpdateSubresource(volume, 0, &voxel, &written, 4, 4);
  // A full-frame quad's vertices.
  const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, -1, 1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1};
  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = sizeof quad;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA qinit{quad, 0, 0};
  ID3D11Buffer* vb = nullptr;
  ASSERT_EQ(d.Device->CreateBuffer(&bd, &qinit, &vb), D3D_OK);
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(d.Device->CreateShaderResourceView(volume, nullptr, &srv), D3D_OK);
  td.Width = 4, td.Height = 1;
  ID3D11Texture2D* target = nullptr;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, nullptr, &target), D3D_OK);
  ASSERT_EQ(d.Device->CreateRenderTargetView(target, nullptr, &rtv), D3D_OK);
  d.Context->Flush();
  EXPECT_EQ(d.Device->GetDeviceRemovedReason(), D3D_OK);
  EXPECT_FALSE(d.Device->HasGLContext());

  // The pixel shader is the first call that needs GL. Pixel i shows voxel (i % 2, 0, i / 2).
  const std::string vs = "#version 330 core\nin vec4 POSITION;\nvoid main() { gl_Position = POSITION; }\n";
  const std::string ps =
      "#version 330 core\nuniform sampler3D ps_t0;\nlayout(location = 0) out vec4 SV_Target0;\n"
      "void main() { int i = int(gl_FragCoord.x); SV_Target0 = texelFetch(ps_t0, ivec3(i % 2, 0, i / 2), 0); }\n";
  ID3D11VertexShader* vsh = nullptr;
  ID3D11PixelShader* psh = nullptr;
  ASSERT_EQ(d.Device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vsh), D3D_OK);
  EXPECT_TRUE(d.Device->HasGLContext());
  EXPECT_NE(d.Device->DriverRenderer(), "");
  ASSERT_EQ(d.Device->CreatePixelShader(ps.data(), ps.size(), nullptr, &psh), D3D_OK);
  D3D11_INPUT_ELEMENT_DESC el[1];
  el[0].SemanticName = "POSITION";
  el[0].Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  ID3D11InputLayout* il = nullptr;
  ASSERT_EQ(d.Device->CreateInputLayout(el, 1, vs.data(), vs.size(), &il), D3D_OK);
  D3D11_RASTERIZER_DESC rd;
  rd.CullMode = D3D11_CULL_NONE;
  ID3D11RasterizerState* rs = nullptr;
  ASSERT_EQ(d.Device->CreateRasterizerState(&rd, &rs), D3D_OK);
  D3D11_VIEWPORT vp{0, 0, 4, 1, 0, 1};
  uint32_t stride = 16, offset = 0;
  d.Context->OMSetRenderTargets(1, &rtv, nullptr);
  d.Context->RSSetViewports(1, &vp);
  d.Context->RSSetState(rs);
  d.Context->VSSetShader(vsh, nullptr, 0);
  d.Context->PSSetShader(psh, nullptr, 0);
  d.Context->PSSetShaderResources(0, 1, &srv);
  d.Context->IASetInputLayout(il);
  d.Context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->Draw(6, 0);
  std::vector<uint32_t> drawn(4);
  ASSERT_TRUE(d.Context->ReadTexture2D(target, D3D11_BOX{0, 0, 0, 4, 1, 1}, drawn.data(), 16));
  EXPECT_EQ(drawn, (std::vector<uint32_t>{voxels[0], voxels[1], voxels[2], written}));
  std::vector<uint32_t> kept(16);
  ASSERT_TRUE(d.Context->ReadTexture2D(picture, D3D11_BOX{0, 0, 0, 4, 4, 1}, kept.data(), 16));
  for (int i = 0; i < 16; ++i) {
    const bool middle = i / 4 >= 1 && i / 4 <= 2 && i % 4 >= 1 && i % 4 <= 2;
    EXPECT_EQ(kept[size_t(i)], middle ? green[0] : red[0]) << i;
  }
  EXPECT_EQ(d.Device->GetDeviceRemovedReason(), D3D_OK);
  d.Context->ClearState();
  for (IUnknown* p : std::initializer_list<IUnknown*>{rs, il, psh, vsh, target, rtv, srv, vb, volume, picture}) p->Release();
}

// A deferred device whose context cannot be made when it is first needed behaves as a
// removed device: the call fails, and so does every later one.
TEST(D3D11StandIn, ADeferredDeviceWithoutAContextIsRemoved) {
  QV_REQUIRE_GL();
  TDevice d(D3D11_CREATE_DEVICE_DEFERRED_GL);
  ASSERT_NE(d.Device, nullptr);
  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = 64;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  ID3D11Buffer* vb = nullptr;
  ASSERT_EQ(d.Device->CreateBuffer(&bd, nullptr, &vb), D3D_OK);
  SetGLContextCreationBlocked(true);
  const std::string vs = "#version 330 core\nin vec4 POSITION;\nvoid main() { gl_Position = POSITION; }\n";
  ID3D11VertexShader* vsh = nullptr;
  EXPECT_NE(d.Device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vsh), D3D_OK);
  SetGLContextCreationBlocked(false);
  EXPECT_EQ(vsh, nullptr);
  EXPECT_FALSE(d.Device->HasGLContext());
  EXPECT_EQ(d.Device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  ID3D11Buffer* later = nullptr;
  EXPECT_EQ(d.Device->CreateBuffer(&bd, nullptr, &later), DXGI_ERROR_DEVICE_REMOVED);
  vb->Release();
}

TEST(D3D11StandIn, MapRulesSwapChainAndInjectedRemoval) {
  QV_REQUIRE_GL();
  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = 8;
  sd.BufferDesc.Height = 8;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.OutputWindow = 0x1234;
  IDXGISwapChain* swap = nullptr;
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &sd, &swap, &dev, nullptr, &ctx),
            D3D_OK);
  // The back buffer cannot be resized while someone still holds it.
  ID3D11Texture2D* buffer = nullptr;
  ASSERT_EQ(swap->GetBuffer(0, &buffer), D3D_OK);
  EXPECT_EQ(swap->ResizeBuffers(2, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL);
  buffer->Release();
  EXPECT_EQ(swap->ResizeBuffers(2, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0), D3D_OK);
  EXPECT_EQ(swap->Present(1, 0), D3D_OK);

  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = 64;
  bd.Usage = D3D11_USAGE_DYNAMIC;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* cb = nullptr;
  ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &cb), D3D_OK);
  bd.ByteWidth = 68;  // not whole registers
  ID3D11Buffer* odd = nullptr;
  EXPECT_EQ(dev->CreateBuffer(&bd, nullptr, &odd), D3DERR_INVALIDARG);
  D3D11_MAPPED_SUBRESOURCE m;
  EXPECT_EQ(ctx->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), D3D_OK);
  EXPECT_EQ(ctx->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), DXGI_ERROR_INVALID_CALL);
  ctx->Unmap(cb, 0);

  EXPECT_EQ(dev->GetDeviceRemovedReason(), D3D_OK);
  dev->InjectDeviceRemoved();
  EXPECT_EQ(dev->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(swap->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(ctx->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), DXGI_ERROR_DEVICE_REMOVED);
  D3D11_TEXTURE2D_DESC td;
  td.Width = td.Height = 4;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  ID3D11Texture2D* tex = nullptr;
  EXPECT_EQ(dev->CreateTexture2D(&td, nullptr, &tex), DXGI_ERROR_DEVICE_REMOVED);
  cb->Release();
  swap->Release();
  ctx->Release();
  dev->Release();
}

TEST(D3D11StandIn, GlobalLockIsRecursiveAndExclusive) {
  EXPECT_FALSE(D3DLockHeld());
  D3DLockAcquire();
  D3DLockAcquire();
  EXPECT_TRUE(D3DLockHeld());
  std::atomic<int> stage{0};
  std::thread other([&] {
    stage = 1;
    TD3DLockGuard g;  // waits until the main thread lets go entirely
    stage = 2;
  });
  while (stage.load() == 0) std::this_thread::yield();
  D3DLockRelease();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1);  // still held once
  D3DLockRelease();
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(D3DLockHeld());
}

namespace {

// A 4 × 4 target, the position/colour shaders and a dynamic vertex buffer of 1000
// vertices (x, y, z, w, r, g, b, a), bound and ready to draw.
struct TDynamicScene : TDevice {
  static constexpr uint32_t kStride = 32, kCapacity = 1000;
  ID3D11Texture2D* Target = nullptr;
  ID3D11RenderTargetView* RTV = nullptr;
  ID3D11Buffer* VB = nullptr;
  ID3D11VertexShader* VS = nullptr;
  ID3D11PixelShader* PS = nullptr;
  ID3D11InputLayout* Layout = nullptr;
  ID3D11RasterizerState* Raster = nullptr;
  ID3D11Texture2D* Staging = nullptr;

  TDynamicScene() {
    D3D11_TEXTURE2D_DESC td;
    td.Width = td.Height = 4;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    EXPECT_EQ(Device->CreateTexture2D(&td, nullptr, &Target), D3D_OK);
    Device->CreateRenderTargetView(Target, nullptr, &RTV);
    D3D11_BUFFER_DESC bd;
    bd.ByteWidth = kStride * kCapacity;
    bd.Usage = D3D11_USAGE_DYNAMIC;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    EXPECT_EQ(Device->CreateBuffer(&bd, nullptr, &VB), D3D_OK);
    EXPECT_EQ(Device->CreateVertexShader(kVS.data(), kVS.size(), nullptr, &VS), D3D_OK);
    EXPECT_EQ(Device->CreatePixelShader(kPS.data(), kPS.size(), nullptr, &PS), D3D_OK);
    D3D11_INPUT_ELEMENT_DESC el[2];
    el[0].SemanticName = "POSITION";
    el[0].Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    el[1].SemanticName = "COLOR";
    el[1].Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    el[1].AlignedByteOffset = 16;
    EXPECT_EQ(Device->CreateInputLayout(el, 2, kVS.data(), kVS.size(), &Layout), D3D_OK);
    D3D11_RASTERIZER_DESC rd;
    rd.CullMode = D3D11_CULL_NONE;
    Device->CreateRasterizerState(&rd, &Raster);
    D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
    uint32_t stride = kStride, offset = 0;
    const float black[4] = {0, 0, 0, 1};
    Context->ClearRenderTargetView(RTV, black);
    Context->OMSetRenderTargets(1, &RTV, nullptr);
    Context->RSSetViewports(1, &vp);
    Context->RSSetState(Raster);
    Context->VSSetShader(VS, nullptr, 0);
    Context->PSSetShader(PS, nullptr, 0);
    Context->IASetInputLayout(Layout);
    Context->IASetVertexBuffers(0, 1, &VB, &stride, &offset);
    Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  }
  ~TDynamicScene() {
    Context->ClearState();
    SafeRelease(Staging);
    for (IUnknown* p : std::initializer_list<IUnknown*>{Raster, Layout, PS, VS, VB, RTV, Target}) p->Release();
  }
  // A triangle covering the left (or right) column of the target in one colour, written
  // as vertices first .. first + 2 through a map of the given kind.
  void WriteColumn(D3D11_MAP type, uint32_t first, bool left, const float rgba[4]) {
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(Context->Map(VB, 0, type, 0, &m), D3D_OK);
    // A thin right triangle along the outer edge: on a 4 × 4 target it covers the
    // outer column in every row and nothing else.
    float x0 = left ? -1.0f : 1.0f, dx = left ? 1.0f : -1.0f;
    const float quad[3][2] = {{x0, -1}, {x0, 3}, {x0 + 0.6f * dx, -1}};
    for (int i = 0; i < 3; ++i) {
      float v[8] = {quad[i][0], quad[i][1], 0, 1, rgba[0], rgba[1], rgba[2], rgba[3]};
      std::memcpy(static_cast<uint8_t*>(m.pData) + (first + i) * kStride, v, sizeof v);
    }
    Context->Unmap(VB, 0);
  }
  // Reads the target back through one staging texture kept for the scene's life (a
  // texture made and released here would reset the context's state on its own).
  std::vector<uint32_t> Read() {
    if (!Staging) {
      D3D11_TEXTURE2D_DESC td;
      Target->GetDesc(&td);
      td.Usage = D3D11_USAGE_STAGING;
      td.BindFlags = 0;
      td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      EXPECT_EQ(Device->CreateTexture2D(&td, nullptr, &Staging), D3D_OK);
    }
    ID3D11Texture2D* staging = Staging;
    Context->CopyResource(staging, Target);
    D3D11_MAPPED_SUBRESOURCE m;
    std::vector<uint32_t> pixels(16);
    EXPECT_EQ(Context->Map(staging, 0, D3D11_MAP_READ, 0, &m), D3D_OK);
    for (int y = 0; y < 4; ++y) std::memcpy(&pixels[y * 4], static_cast<uint8_t*>(m.pData) + y * m.RowPitch, 16);
    Context->Unmap(staging, 0);
    return pixels;
  }
};

uint64_t UploadedBytes() { return D3D11Counters().BufferBytesUploaded; }

}  // namespace

// A draw uploads only the written part of a dynamic buffer that it reads, once; a
// no-overwrite map keeps what earlier draws use.
TEST(D3D11StandIn, DynamicBufferUploadsWhatDrawsRead) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, red);
  uint64_t before = UploadedBytes();
  s.Context->Draw(3, 0);
  EXPECT_EQ(UploadedBytes() - before, 3u * TDynamicScene::kStride);  // not the 1000-vertex buffer
  before = UploadedBytes();
  s.Context->Draw(3, 0);
  EXPECT_EQ(UploadedBytes() - before, 0u);  // nothing new was written

  s.WriteColumn(D3D11_MAP_WRITE_NO_OVERWRITE, 3, false, green);
  before = UploadedBytes();
  s.Context->Draw(6, 0);
  EXPECT_LE(UploadedBytes() - before, 6u * TDynamicScene::kStride);
  std::vector<uint32_t> px = s.Read();
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(px[y * 4 + 0], 0xFFFF0000u) << "row " << y;  // the first triangle is still there
    EXPECT_EQ(px[y * 4 + 3], 0xFF00FF00u) << "row " << y;
  }
  EXPECT_EQ(D3D11GLErrorCount(), 0u);
}

// A clear writes every channel; the draw after it still honours its blend state's
// write mask, and a draw with another blend state gets that one's.
TEST(D3D11StandIn, DrawAfterClearKeepsItsWriteMask) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, white);
  D3D11_BLEND_DESC redOnly, all;
  redOnly.RenderTarget[0].RenderTargetWriteMask = 1;
  ID3D11BlendState *masked = nullptr, *plain = nullptr;
  ASSERT_EQ(s.Device->CreateBlendState(&redOnly, &masked), D3D_OK);
  ASSERT_EQ(s.Device->CreateBlendState(&all, &plain), D3D_OK);
  struct TStep {
    ID3D11BlendState* Blend;
    uint32_t Expected;
  };
  for (const TStep& step : {TStep{masked, 0xFFFF0000u}, TStep{masked, 0xFFFF0000u}, TStep{plain, 0xFFFFFFFFu},
                            TStep{masked, 0xFFFF0000u}}) {
    s.Context->ClearRenderTargetView(s.RTV, black);
    s.Context->OMSetBlendState(step.Blend, nullptr, 0xFFFFFFFF);
    s.Context->Draw(3, 0);
    EXPECT_EQ(s.Read()[4], step.Expected);
  }
  masked->Release();
  plain->Release();
}

// A copy to a staging texture holds the frame as it was at the copy, however late it is
// mapped; a CPU update of the staging texture after the copy shows in the mapping.
TEST(D3D11StandIn, StagingCopyKeepsTheFrameOfTheCopy) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  D3D11_TEXTURE2D_DESC td;
  s.Target->GetDesc(&td);
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_EQ(s.Device->CreateTexture2D(&td, nullptr, &staging), D3D_OK);
  s.Context->ClearRenderTargetView(s.RTV, red);
  uint64_t readBacks = D3D11Counters().ReadBacks;
  s.Context->CopyResource(staging, s.Target);
  EXPECT_EQ(D3D11Counters().ReadBacks, readBacks + 1);
  s.Context->ClearRenderTargetView(s.RTV, blue);  // the next frame, before the map
  const uint32_t marker = 0xFF123456u;
  D3D11_BOX box{1, 2, 0, 2, 3, 1};
  s.Context->UpdateSubresource(staging, 0, &box, &marker, 4, 0);
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(s.Context->Map(staging, 0, D3D11_MAP_READ, 0, &m), D3D_OK);
  auto at = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(m.pData) + y * m.RowPitch + x * 4, 4);
    return v;
  };
  EXPECT_EQ(at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(3, 3), 0xFFFF0000u);
  EXPECT_EQ(at(1, 2), marker);
  s.Context->Unmap(staging, 0);
  staging->Release();
  EXPECT_EQ(s.Read()[0], 0xFF0000FFu);
}

// A box of a target read straight into caller rows: every pixel where it belongs, the
// rows top first, the padding of each row untouched, the draw just issued included.
// Reads that cannot be made leave the memory alone and answer false.
TEST(D3D11StandIn, ReadTexture2DFillsCallerRowsDirectly) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  uint32_t pattern[16];
  for (uint32_t i = 0; i < 16; ++i) pattern[i] = 0xFF000000u | (i / 4) << 16 | (i % 4) << 8 | (i * 13);
  s.Context->UpdateSubresource(s.Target, 0, nullptr, pattern, 16, 0);
  const uint32_t pad = 0xDEADBEEFu;
  std::vector<uint32_t> rows(4 * 6, pad);
  ASSERT_TRUE(s.Context->ReadTexture2D(s.Target, D3D11_BOX{0, 0, 0, 4, 4, 1}, rows.data(), 24));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(rows[size_t(y) * 6 + x], x < 4 ? pattern[y * 4 + x] : pad) << x << "," << y;

  std::vector<uint32_t> part(4, pad);
  ASSERT_TRUE(s.Context->ReadTexture2D(s.Target, D3D11_BOX{1, 2, 0, 3, 4, 1}, part.data(), 8));
  EXPECT_EQ(part, (std::vector<uint32_t>{pattern[9], pattern[10], pattern[13], pattern[14]}));

  const float white[4] = {1, 1, 1, 1};
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, white);
  s.Context->Draw(3, 0);
  std::vector<uint32_t> drawn(16, pad);
  ASSERT_TRUE(s.Context->ReadTexture2D(s.Target, D3D11_BOX{0, 0, 0, 4, 4, 1}, drawn.data(), 16));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(drawn[size_t(y) * 4], 0xFFFFFFFFu);
    EXPECT_EQ(drawn[size_t(y) * 4 + 1], pattern[y * 4 + 1]);
  }

  D3D11_TEXTURE2D_DESC td;
  s.Target->GetDesc(&td);
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_EQ(s.Device->CreateTexture2D(&td, nullptr, &staging), D3D_OK);
  struct TBad {
    ID3D11Texture2D* Source;
    D3D11_BOX Box;
    uint32_t Pitch;
    bool NoMemory;
  };
  const TBad bad[] = {{s.Target, {0, 0, 0, 5, 4, 1}, 24, false},  // wider than the texture
                      {s.Target, {0, 1, 0, 4, 5, 1}, 24, false},  // below it
                      {s.Target, {2, 0, 0, 2, 4, 1}, 24, false},  // empty
                      {s.Target, {0, 0, 0, 4, 4, 1}, 12, false},  // pitch shorter than a row
                      {s.Target, {0, 0, 0, 4, 4, 1}, 18, false},  // pitch not whole pixels
                      {s.Target, {0, 0, 0, 4, 4, 1}, 24, true},   // no memory
                      {staging, {0, 0, 0, 4, 4, 1}, 24, false},   // not a target
                      {nullptr, {0, 0, 0, 4, 4, 1}, 24, false}};
  for (const TBad& b : bad) {
    std::vector<uint32_t> untouched(4 * 6, pad);
    EXPECT_FALSE(s.Context->ReadTexture2D(b.Source, b.Box, b.NoMemory ? nullptr : untouched.data(), b.Pitch));
    EXPECT_EQ(untouched, std::vector<uint32_t>(4 * 6, pad));
  }
  staging->Release();
}

namespace {

// A colour every driver stores exactly: k / 255 in red, the rest in blue.
uint32_t TurnColour(int turn, float rgba[4]) {
  const int k = 20 * (turn + 1);
  rgba[0] = float(k) / 255.0f;
  rgba[1] = 0;
  rgba[2] = float(255 - k) / 255.0f;
  rgba[3] = 1;
  return 0xFF000000u | uint32_t(k) << 16 | uint32_t(255 - k);
}

}  // namespace

// A device set up on one thread is drawn on by two others taking the lock in turn:
// each keeps its own context while the other draws, so neither waits for the other to
// give one back, and each sees the other's last draw and the setup's clear.
TEST(D3D11StandIn, ThreadsTakingTheLockInTurnDrawOnOneDevice) {
  QV_REQUIRE_GL();
  TDynamicScene s;  // cleared black here; this thread then only waits
  const uint32_t errors = D3D11GLErrorCount();
  constexpr int kTurns = 10;
  std::atomic<int> turn{0};
  std::vector<uint32_t> left(kTurns), right(kTurns), expectLeft(kTurns), expectRight(kTurns);
  auto worker = [&](int me) {
    for (int t = me; t < kTurns; t += 2) {
      while (turn.load() != t) std::this_thread::yield();
      float c[4];
      const uint32_t mine = TurnColour(t, c);
      float prev[4];
      const uint32_t theirs = t == 0 ? 0xFF000000u : TurnColour(t - 1, prev);
      {
        TD3DLockGuard hold;  // over several calls, as the engine holds it
        s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, me == 0, c);
        s.Context->Draw(3, 0);
      }
      const std::vector<uint32_t> px = s.Read();
      left[t] = px[4];
      right[t] = px[7];
      expectLeft[t] = me == 0 ? mine : theirs;
      expectRight[t] = me == 0 ? theirs : mine;
      turn = t + 1;
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  for (int t = 0; t < kTurns; ++t) {
    EXPECT_EQ(left[t], expectLeft[t]) << "turn " << t;
    EXPECT_EQ(right[t], expectRight[t]) << "turn " << t;
  }
  EXPECT_EQ(D3D11GLErrorCount(), errors);
}

// A thread that has drawn and then waits for another thread that draws on the same
// device does not stall it; each sees the other's flushed frame, and a thread that
// ends leaves its context to the next thread.
TEST(D3D11StandIn, ADrawingThreadWaitingForAnotherDoesNotBlockIt) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  const uint32_t errors = D3D11GLErrorCount();
  float red[4], blue[4];
  const uint32_t redPx = TurnColour(0, red), bluePx = TurnColour(5, blue);
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, red);
  s.Context->Draw(3, 0);  // this thread now keeps a context of the device
  s.Context->Flush();     // the end of its frame, as the renderer's EndScene does
  std::vector<uint32_t> seen;
  std::thread other([&] {
    s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, false, blue);
    s.Context->Draw(3, 0);
    seen = s.Read();
  });
  other.join();  // waits while holding a context: the other thread must not need it
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen[4], redPx);
  EXPECT_EQ(seen[7], bluePx);
  EXPECT_EQ(s.Read()[7], bluePx);  // and its draw is seen back here

  const uint64_t contexts = D3D11Counters().ThreadContexts;
  std::thread next([&] {
    s.Context->Draw(3, 0);
    seen = s.Read();
  });
  next.join();
  EXPECT_EQ(D3D11Counters().ThreadContexts, contexts);  // took up the ended thread's
  EXPECT_EQ(seen[7], bluePx);
  EXPECT_EQ(D3D11GLErrorCount(), errors);
}

// A thread that only makes and fills resources hands its context back at the end of
// each hold: a series of such threads makes no context each, and what they filled is
// drawn by the drawing thread.
TEST(D3D11StandIn, LoaderThreadsShareOneContextAndTheirUploadsAreSeen) {
  QV_REQUIRE_GL();
  TDevice d;
  const uint32_t errors = D3D11GLErrorCount();
  D3D11_TEXTURE2D_DESC td;
  td.Width = td.Height = 4;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* target = nullptr;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, nullptr, &target), D3D_OK);
  ID3D11RenderTargetView* rtv = nullptr;
  d.Device->CreateRenderTargetView(target, nullptr, &rtv);
  const float black[4] = {0, 0, 0, 1};
  d.Context->ClearRenderTargetView(rtv, black);  // this thread draws from now on
  const uint64_t contexts = D3D11Counters().ThreadContexts;
  std::vector<ID3D11Texture2D*> made(4, nullptr);
  for (int i = 0; i < 4; ++i) {
    std::thread loader([&, i] {
      D3D11_TEXTURE2D_DESC ld = td;
      ld.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      EXPECT_EQ(d.Device->CreateTexture2D(&ld, nullptr, &made[i]), D3D_OK);
      std::vector<uint32_t> texels(16, 0xFF000000u | uint32_t(40 * (i + 1)) << 8);
      d.Context->UpdateSubresource(made[i], 0, nullptr, texels.data(), 16, 0);
    });
    loader.join();
  }
  EXPECT_LE(D3D11Counters().ThreadContexts, contexts + 1);
  // Copied here into the target and read back: each loader's texels.
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, nullptr, &staging), D3D_OK);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(made[i], nullptr);
    d.Context->CopyResource(target, made[i]);
    d.Context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(d.Context->Map(staging, 0, D3D11_MAP_READ, 0, &m), D3D_OK);
    uint32_t px;
    std::memcpy(&px, static_cast<uint8_t*>(m.pData) + m.RowPitch + 4, 4);
    d.Context->Unmap(staging, 0);
    EXPECT_EQ(px, 0xFF000000u | uint32_t(40 * (i + 1)) << 8) << "loader " << i;
    made[i]->Release();
  }
  for (IUnknown* p : std::initializer_list<IUnknown*>{staging, rtv, target}) p->Release();
  EXPECT_EQ(D3D11GLErrorCount(), errors);
}

// Draws on one thread send nothing on to the driver until the frame is flushed, even
// when each asks for its (existing) sampler again, as the renderer does; the flush
// then shows them all.
TEST(D3D11StandIn, DrawsOfOneThreadAreNotFlushedOneByOne) {
  QV_REQUIRE_GL();
  TDynamicScene s;
  float c[4];
  const uint32_t px = TurnColour(3, c);
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, c);
  D3D11_SAMPLER_DESC sd;
  ID3D11SamplerState* first = nullptr;
  ASSERT_EQ(s.Device->CreateSamplerState(&sd, &first), D3D_OK);
  s.Context->Draw(3, 0);
  const uint64_t flushes = D3D11Counters().Flushes;
  for (int i = 0; i < 20; ++i) {
    ID3D11SamplerState* again = nullptr;
    ASSERT_EQ(s.Device->CreateSamplerState(&sd, &again), D3D_OK);
    EXPECT_EQ(again, first);
    s.Context->PSSetSamplers(0, 1, &again);
    s.Context->Draw(3, 0);
    again->Release();
  }
  EXPECT_EQ(D3D11Counters().Flushes, flushes);
  s.Context->Flush();
  EXPECT_GT(D3D11Counters().Flushes, flushes);
  EXPECT_EQ(s.Read()[4], px);
  s.Context->PSSetSamplers(0, 0, nullptr);
  first->Release();
}

// A clear by a thread that has drawn starts its next frame: it goes on to the driver
// with that frame, not alone at the end of its hold (a clear flushed alone costs the
// rasteriser a pass over the whole target). A thread's first clear of a device is
// flushed at once, for the threads that draw on the target after it.
TEST(D3D11StandIn, AClearByADrawingThreadGoesWithItsFrame) {
  QV_REQUIRE_GL();
  uint64_t flushes = D3D11Counters().Flushes;
  TDynamicScene s;  // clears black: this thread has not drawn on the device yet
  EXPECT_GT(D3D11Counters().Flushes, flushes);
  float c[4];
  const uint32_t px = TurnColour(3, c);
  s.WriteColumn(D3D11_MAP_WRITE_DISCARD, 0, true, c);
  s.Context->Draw(3, 0);
  s.Context->Flush();
  flushes = D3D11Counters().Flushes;
  const float white[4] = {1, 1, 1, 1};
  s.Context->ClearRenderTargetView(s.RTV, white);
  EXPECT_EQ(D3D11Counters().Flushes, flushes);
  s.Context->Draw(3, 0);
  s.Context->Flush();
  const std::vector<uint32_t> p = s.Read();
  EXPECT_EQ(p[4], px);           // the column, drawn after the clear
  EXPECT_EQ(p[5], 0xFFFFFFFFu);  // the clear
}

namespace {

// What a window layer's presenter was given, and whether the lock was held meanwhile.
struct TPresenterLog {
  std::vector<D3D11_RECT> Taken;
  std::vector<bool> TakeHeld, ShowHeld;
};
TPresenterLog gPresenterLog;

D3DResult LogTake(IDXGISwapChain*, uintptr_t, ID3D11Device*, ID3D11Texture2D*, const D3D11_RECT& dirty) {
  gPresenterLog.Taken.push_back(dirty);
  gPresenterLog.TakeHeld.push_back(D3DLockHeld());
  return D3D_OK;
}
D3DResult LogShow(uintptr_t) {
  gPresenterLog.ShowHeld.push_back(D3DLockHeld());
  return D3D_OK;
}

// A present hands the window layer the union of the dirty rectangles (cut to the
// buffer; none given: the whole buffer; all empty: nothing to show), and shows it once
// the global lock is let go.
TEST(D3D11StandIn, PresentTakesTheDirtyRectangleUnderTheLockAndShowsItAfter) {
  QV_REQUIRE_GL();
  const TSwapChainPresenter saved = SwapChainPresenter;
  SwapChainPresenter = TSwapChainPresenter{&LogTake, &LogShow, nullptr};
  gPresenterLog = {};
  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = 64;
  sd.BufferDesc.Height = 48;
  sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.OutputWindow = 0x4321;
  IDXGISwapChain* swap = nullptr;
  ID3D11Device* dev = nullptr;
  ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                          D3D11_SDK_VERSION, &sd, &swap, &dev, nullptr, nullptr),
            D3D_OK);
  EXPECT_EQ(swap->Present(1, 0), D3D_OK);
  const D3D11_RECT two[2] = {{4, 6, 10, 12}, {20, 2, 30, 8}};
  DXGI_PRESENT_PARAMETERS params;
  params.DirtyRectsCount = 2;
  params.pDirtyRects = two;
  EXPECT_EQ(swap->Present1(1, 0, &params), D3D_OK);
  const D3D11_RECT past{50, 40, 90, 90};
  params.DirtyRectsCount = 1;
  params.pDirtyRects = &past;
  EXPECT_EQ(swap->Present1(1, 0, &params), D3D_OK);
  const D3D11_RECT outside{70, 50, 90, 90};
  params.pDirtyRects = &outside;
  EXPECT_EQ(swap->Present1(1, 0, &params), D3D_OK);
  swap->Release();
  dev->Release();
  SwapChainPresenter = saved;

  auto same = [](const D3D11_RECT& a, const D3D11_RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  ASSERT_EQ(gPresenterLog.Taken.size(), 3u);
  EXPECT_TRUE(same(gPresenterLog.Taken[0], D3D11_RECT{0, 0, 64, 48}));
  EXPECT_TRUE(same(gPresenterLog.Taken[1], D3D11_RECT{4, 2, 30, 12}));
  EXPECT_TRUE(same(gPresenterLog.Taken[2], D3D11_RECT{50, 40, 64, 48}));
  EXPECT_EQ(gPresenterLog.TakeHeld, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(gPresenterLog.ShowHeld, (std::vector<bool>{false, false, false})) << "no blit under the lock";
}

}  // namespace
