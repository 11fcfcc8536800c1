// Offscreen renderer fixture and drawing helpers of the render3d tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/SysBitmap.h"
#include "render3d/DX11EngineShaders.h"
#include "render3d/DX11Wrapper.h"

namespace qv::test {

// Maps pixel coordinates (x right, y down, origin at the top-left) to clip space.
inline TMatrix4 PixelProjection(int w, int h) {
  TMatrix4 m;
  m.m[0][0] = 2.0f / float(w);
  m.m[1][1] = -2.0f / float(h);
  m.m[2][2] = 1;
  m.m[3][0] = -1;
  m.m[3][1] = 1;
  m.m[3][3] = 1;
  return m;
}

struct TOffscreen {
  Ref<T3DEngine> Engine;
  Ref<TRendererDevice> Device;
  Ref<TDX11Renderer> Renderer;
  int W = 0, H = 0;

  TOffscreen(int w, int h) : W(w), H(h) {
    Engine = Ref<T3DEngine>::Adopt(EngineFactory());
    Device = Ref<TRendererDevice>::Adopt(Engine->CreateOffscreenDevice(w, h));
    TDisplayInfo info;
    Renderer = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(Engine->CreateRenderer(Device.Get(), info)));
  }
  ~TOffscreen() {
    Renderer = nullptr;
    Device = nullptr;
    Engine = nullptr;
  }
  // Begins a frame on the back buffer with a pixel projection over the whole target.
  void Begin() {
    ASSERT_TRUE(Renderer->BeginScene());
    Renderer->SetViewport(TRect{0, 0, W, H}, 0, 1);
    Renderer->SetTransform(0, PixelProjection(W, H));
    Renderer->SetTransform(1, TMatrix4::Identity());
    Renderer->SetTransform(2, TMatrix4::Identity());
  }
  void ClearAll(uint32_t argb) {
    TRect r{0, 0, W, H};
    TClearParams p;
    p.Color = argb;
    ASSERT_TRUE(Renderer->Clear(&r, 1, p));
  }
  // The back buffer as premultiplied B, G, R, A bytes.
  Ref<TSysBitmap> ReadBack() {
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8r8g8b8));
    T3DSurface* bb = nullptr;
    Renderer->GetBackBuffer(bb);
    EXPECT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    return bmp;
  }
};

// Two triangles covering (x0, y0)-(x1, y1) with texture coordinates (u0, v0)-(u1, v1).
inline std::vector<TVertexParams> Quad(float x0, float y0, float x1, float y1, uint32_t color, float u0 = 0,
                                       float v0 = 0, float u1 = 1, float v1 = 1) {
  auto vtx = [&](float x, float y, float u, float v) {
    TVertexParams p;
    p.X = x;
    p.Y = y;
    p.Tex[0].U = u;
    p.Tex[0].V = v;
    p.Color = color;
    return p;
  };
  return {vtx(x0, y0, u0, v0), vtx(x1, y0, u1, v0), vtx(x1, y1, u1, v1),
          vtx(x0, y0, u0, v0), vtx(x1, y1, u1, v1), vtx(x0, y1, u0, v1)};
}

inline bool DrawQuads(TDX11Renderer* r, const std::vector<TVertexParams>& verts, TDrawOperator* shader,
                      T3DTexture* texture = nullptr) {
  auto list = Ref<T3DVertexList>::Adopt(r->CreateVertexList(0, 0, 0));
  if (!list || !list->SetTriangles(0, int32_t(verts.size() / 3)) ||
      !list->SetVertices(0, verts, 0, int32_t(verts.size())))
    return false;
  T3DTexture* textures[1] = {texture};
  return r->DrawVertexList(textures, texture ? 1 : 0, list.Get(), shader);
}

inline uint32_t Pixel(TSysBitmap* b, int x, int y) { return b->Row32(y)[x]; }

// Fills a locked bitmap's rows from a function of (x, y) per the bitmap's pixel size.
template <class F>
void FillRows(TBitmap* b, F f) {
  auto* s = static_cast<TSysBitmap*>(b);
  for (int y = 0; y < s->Height(); ++y)
    for (int x = 0; x < s->Width(); ++x) f(s, x, y);
}

}  // namespace qv::test
