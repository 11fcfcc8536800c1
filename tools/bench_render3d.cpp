// Render benchmark: 1,000 textured quads into a 1920 × 1080 offscreen target, then the
// frame read back into a bitmap, as the encoder path does; once as one batch and once
// with one draw per quad. The same scene drawn with plain OpenGL is the reference: runs
// alternate and each figure is the fastest frame of all its rounds, so that other work
// on a busy machine disturbs the comparison as little as possible. Prints frames per second and, last, ratio= plain GL time / engine time of the
// one-draw-per-quad run. A third figure shows the per-quad run with the caller holding
// the Direct3D lock over its quads, which makes the GL context current once per frame.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Core.h"
#include "imaging/Imaging.h"
#include "imaging/SysBitmap.h"
#include "render3d/DX11EngineShaders.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/Render3D.h"
#include "tools/bench_render3d_gl.h"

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

// llvmpipe starts one rasteriser thread per CPU of the machine; the process may run
// on fewer (taskset, containers).
int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

uint32_t Texel(int x, int y) { return 0xFF000000u | (x << 16) | (y << 8) | ((x ^ y) & 0xFF); }

bench::TQuadVertex GPUVertex(const TVertexParams& v) {
  return bench::TQuadVertex{{v.X, v.Y, v.Z, 1.0f},
                            {v.Tex[0].U, v.Tex[0].V, v.Tex[1].U, v.Tex[1].V},
                            {float((v.Color >> 16) & 0xFF) / 255.0f, float((v.Color >> 8) & 0xFF) / 255.0f,
                             float(v.Color & 0xFF) / 255.0f, float(v.Color >> 24) / 255.0f}};
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (frames < 1 || rounds < 1) {
    std::printf("usage: bench_render3d [frames per run] [rounds]\n");
    return 1;
  }
  int cpus = UsableCPUs();
  if (cpus > 0) setenv("LP_NUM_THREADS", std::to_string(cpus).c_str(), 0);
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
      for (int x = 0; x < 256; ++x) s->Row32(y)[x] = Texel(x, y);
    texture->GetSurface(0)->UnlockRect(b);
    texture->SetFiltering(true);
    auto shader = Ref<TDrawOperator>::Adopt(renderer->CreateShader(EngineShader(esPremulTint), 1, 0));
    // The batch list holds every quad; the per-quad run has a list of its own sized
    // for one quad, as a caller drawing quads one by one would keep.
    auto batchList = Ref<T3DVertexList>::Adopt(renderer->CreateVertexList(0, 0, 0));
    auto quadList = Ref<T3DVertexList>::Adopt(renderer->CreateVertexList(0, 0, 0));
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

    bench::TPlainGLScene scene;
    scene.Width = W;
    scene.Height = H;
    for (const TVertexParams& v : verts) scene.Vertices.push_back(GPUVertex(v));
    scene.TextureSize = 256;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) scene.Texture.push_back(Texel(x, y));
    TMatrix4 projection = PixelProjection();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) scene.Projection[r * 4 + c] = projection.m[r][c];

    auto run = [&](bool batched, bool holdLock = false, double* submitCPU = nullptr) {
      double best = 1e9, bestSubmit = 1e9;
      for (int f = 0; f < frames; ++f) {
        auto start = std::chrono::steady_clock::now();
        double cpu = bench::ThreadCPUSeconds();
        renderer->BeginScene();
        renderer->SetViewport(all, 0, 1);
        renderer->SetTransform(0, PixelProjection());
        renderer->SetTransform(1, TMatrix4::Identity());
        renderer->SetTransform(2, TMatrix4::Identity());
        renderer->Clear(&all, 1, clear);
        if (batched) {
          batchList->SetTriangles(0, Quads * 2);
          batchList->SetVertices(0, verts, 0, int32_t(verts.size()));
          renderer->DrawVertexList(textures, 1, batchList.Get(), shader.Get());
        } else {
          // Each draw is an outermost call: it makes the device's GL context current and
          // gives it back. A caller that holds the lock over its quads pays that once.
          if (holdLock) DX11Lock();
          for (int q = 0; q < Quads; ++q) {
            quadList->SetTriangles(0, 2);
            quadList->SetVertices(0, verts, q * 6, 6);
            renderer->DrawVertexList(textures, 1, quadList.Get(), shader.Get());
          }
          if (holdLock) DX11Unlock();
        }
        bestSubmit = std::min(bestSubmit, bench::ThreadCPUSeconds() - cpu);
        renderer->EndScene();
        if (!backBuffer->CopyToBitmap(frame.Get())) rc = 2;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      if (submitCPU) *submitCPU = std::min(*submitCPU, bestSubmit);
      return 1 / best;
    };
    // Warm-up: shader links, first allocations, llvmpipe's shader variants.
    run(true);
    run(false);
    // Both draw the same picture: compare one frame of each.
    std::vector<uint8_t> reference;
    bench::RunPlainGL(scene, 2, true, &reference);
    int maxDifference = 0;
    size_t drawn = 0;
    for (int y = 0; y < H && reference.size() == size_t(W) * H * 4; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 4; ++c) {
          int ours = (frame->Row32(y)[x] >> (8 * c)) & 0xFF, theirs = reference[(size_t(y) * W + x) * 4 + size_t(c)];
          maxDifference = std::max(maxDifference, std::abs(ours - theirs));
          if (c == 0 && (frame->Row32(y)[x] & 0xFFFFFF)) ++drawn;
        }
    double batched = 0, single = 0, held = 0, glBatched = 0, glSingle = 0;
    double submit = 1e9, heldSubmit = 1e9, glSubmit = 1e9;
    for (int r = 0; r < rounds; ++r) {
      batched = std::max(batched, run(true));
      glBatched = std::max(glBatched, bench::RunPlainGL(scene, frames, false));
      single = std::max(single, run(false, false, &submit));
      held = std::max(held, run(false, true, &heldSubmit));
      double glCPU = 1e9;
      glSingle = std::max(glSingle, bench::RunPlainGL(scene, frames, true, nullptr, &glCPU));
      glSubmit = std::min(glSubmit, glCPU);
    }
    auto* ctx = static_cast<TDX11Renderer*>(renderer.Get())->DXDevice->Device;
    std::printf("renderer: %s, LP_NUM_THREADS=%s (%d usable CPUs)\n", ctx->DriverRenderer().c_str(),
                std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "-", cpus);
    std::printf("largest difference between the engine's frame and plain GL's: %d of 255 (%zu pixels drawn)\n",
                maxDifference, drawn);
    if (maxDifference > 2 || drawn == 0) rc = 4;
    std::printf("1000 textured quads, 1920x1080, read back, fastest frame of %d rounds of %d frames:\n", rounds, frames);
    std::printf("  one batch:          engine %.1f fps, plain GL %.1f fps, ratio %.2f\n", batched, glBatched,
                glBatched > 0 ? batched / glBatched : 0.0);
    std::printf("  one draw per quad:  engine %.1f fps, plain GL %.1f fps\n", single, glSingle);
    std::printf("  one draw per quad, the caller holding the Direct3D lock over the quads: engine %.1f fps, ratio %.2f\n",
                held, glSingle > 0 ? held / glSingle : 0.0);
    if (glSingle <= 0) rc = 3;
    std::printf("  CPU time issuing the 1000 per-quad draws of a frame: engine %.2f ms (%.2f ms holding the lock), "
                "plain GL %.2f ms\n",
                submit * 1e3, heldSubmit * 1e3, glSubmit * 1e3);
    std::printf("ratio=%.2f\n", glSingle > 0 ? single / glSingle : 0.0);
  }
  FinalizeRender3D();
  FinalizeImaging();
  FinalizeCore();
  return rc;
}
