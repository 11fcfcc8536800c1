// Render benchmark: 1,000 textured quads into a 1920 × 1080 offscreen target, then the
// frame read back into a bitmap, as the encoder path does. Prints frames per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Core.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"
#include "render3d/DX11EngineShaders.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/Render3D.h"

using namespace qv;

namespace {

constexpr int W = 1920, H = 1080, Quads = 1000;

TMatrix4 PixelProjection() {
  TMatrix4 m;
  m.m[0][0] = 2.0f / W;
  m.m[1][1] = -2.0f / H;
  m.m[2][2] = 1;
  m.m[3][0] = -1;
  m.m[3][1] = 1;
  m.m[3][3] = 1;
  return m;
}

void AddQuad(std::vector<TVertexParams>& v, float x, float y, float w, float h, uint32_t color) {
  auto vtx = [&](float px, float py, float u, float t) {
    TVertexParams p;
    p.X = px;
    p.Y = py;
    p.Tex[0].U = u;
    p.Tex[0].V = t;
    p.Color = color;
    v.push_back(p);
  };
  vtx(x, y, 0, 0), vtx(x + w, y, 1, 0), vtx(x + w, y + h, 1, 1);
  vtx(x, y, 0, 0), vtx(x + w, y + h, 1, 1), vtx(x, y + h, 0, 1);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  InitCore();
  InitImaging();
  InitRender3D();
  if (!Direct3DAvailable()) {
    std::printf("Direct3D (OpenGL 3.3) is not available here\n");
    return 1;
  }
  int rc = 0;
  {
    auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
    auto device = Ref<TRendererDevice>::Adopt(engine->CreateOffscreenDevice(W, H));
    auto renderer = Ref<T3DRenderer>::Adopt(engine->CreateRenderer(device.Get(), TDisplayInfo{}));
    auto texture = Ref<T3DTexture>::Adopt(renderer->CreateTexture(0, TSize{256, 256}, TSize{256, 256}, false));
    TBitmap* b = texture->GetSurface(0)->LockRect(TRect{0, 0, 256, 256}, 0);
    auto* s = static_cast<TSysBitmap*>(b);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) s->Row32(y)[x] = 0xFF000000u | (x << 16) | (y << 8) | ((x ^ y) & 0xFF);
    texture->GetSurface(0)->UnlockRect(b);
    texture->SetFiltering(true);
    auto shader = Ref<TDrawOperator>::Adopt(renderer->CreateShader(EngineShader(esPremulTint), 1, 0));
    auto list = Ref<T3DVertexList>::Adopt(renderer->CreateVertexList(0, 0, 0));
    std::vector<TVertexParams> verts;
    std::srand(7);
    for (int i = 0; i < Quads; ++i)
      AddQuad(verts, float(std::rand() % (W - 192)), float(std::rand() % (H - 108)), 192, 108,
              0xC0FFFFFFu);
    auto frame = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8r8g8b8));
    T3DSurface* backBuffer = nullptr;
    renderer->GetBackBuffer(backBuffer);
    T3DTexture* textures[1] = {texture.Get()};
    TRect all{0, 0, W, H};
    TClearParams clear;
    clear.Color = 0xFF000000;

    auto run = [&](bool batched) {
      auto start = std::chrono::steady_clock::now();
      for (int f = 0; f < frames; ++f) {
        renderer->BeginScene();
        renderer->SetViewport(all, 0, 1);
        renderer->SetTransform(0, PixelProjection());
        renderer->SetTransform(1, TMatrix4::Identity());
        renderer->SetTransform(2, TMatrix4::Identity());
        renderer->Clear(&all, 1, clear);
        if (batched) {
          list->SetTriangles(0, Quads * 2);
          list->SetVertices(0, verts, 0, int32_t(verts.size()));
          renderer->DrawVertexList(textures, 1, list.Get(), shader.Get());
        } else {
          for (int q = 0; q < Quads; ++q) {
            list->SetTriangles(0, 2);
            list->SetVertices(0, verts, q * 6, 6);
            renderer->DrawVertexList(textures, 1, list.Get(), shader.Get());
          }
        }
        renderer->EndScene();
        if (!backBuffer->CopyToBitmap(frame.Get())) rc = 2;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return frames / seconds;
    };
    run(true);  // warm-up: shader links, first allocations
    double batched = run(true);
    double single = run(false);
    auto* ctx = static_cast<TDX11Renderer*>(renderer.Get())->DXDevice->Device;
    std::printf("renderer: %s\n", ctx->DriverRenderer().c_str());
    std::printf("1000 textured quads, 1920x1080, read back: %.1f frames per second (one batch)\n", batched);
    std::printf("1000 textured quads, 1920x1080, read back: %.1f frames per second (one draw per quad)\n", single);
  }
  FinalizeRender3D();
  FinalizeImaging();
  FinalizeCore();
  return rc;
}
