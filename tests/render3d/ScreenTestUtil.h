// A 3D screen on an offscreen device, for the screen-layer tests.
#pragma once
#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "tests/platform/GLRequired.h"
#include "render3d/Screen3D.h"

namespace qv::test {

struct TScreenRig {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  int W, H;
  TScreenRig(int w, int h) : W(w), H(h) {
    Device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(w, h));
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.Get());
  }
  ~TScreenRig() {
    // Released in reverse order of creation: the screen was given the device, so it goes while the
    // rig still holds that device.
    Screen = nullptr;
    Device = nullptr;
  }
  Ref<TSysBitmap> ReadBack() {
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
    T3DSurface* bb = nullptr;
    Screen->Renderer()->GetBackBuffer(bb);
    EXPECT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    return bmp;
  }
};

// A flat quad in pixels: origin (x, y), one pixel per texel.
inline void DrawAt(T3DScreen* s, TCustomTexture* t, float x, float y, const TRect& texels, float scale = 1) {
  // The scale sits in the two axis vectors, so a 2x2 texel rectangle at scale 8 covers 16x16 scene
  // units.
  s->DrawTexture(t, T3DPoint{x, y, 0}, TFloatPoint{float(texels.left), float(texels.top)},
                 T3DPoint{scale, 0, 0}, T3DPoint{0, scale, 0}, texels);
}

template <class F>
Ref<TSysBitmap> MakeBitmap(int w, int h, F f) {
  auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(w, h, pfA8R8G8B8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  return b;
}

inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
inline int MaxChannelDiff(uint32_t a, uint32_t b) {
  int d = 0;
  // Takes the largest difference over the four bytes, alpha included, so errors do not add up:
  // 0xFF102030 against 0xFF112230 differs by 1 and 2 in two channels and gives 2.
  for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
  return d;
}

}  // namespace qv::test
