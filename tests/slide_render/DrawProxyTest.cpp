#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "imaging/SysBitmap.h"
#include "platform/D3D11.h"
#include "render3d/DrawerShaders.h"
#include "render3d/ScreenTestUtil.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/DrawerTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// Draws a frame from the clock: the function gets the drawer and the clock.
class TTestRoot : public TDrawRoot {
 public:
  bool SelectSlides(TRefObject* const*, int32_t, TDrawItem*) override { return Selectable; }
  void DrawTo(T3DDrawer* d) override {
    if (Paint) Paint(d, Clock);
  }
  double Clock = 0;
  bool Selectable = true;
  std::function<void(T3DDrawer*, double)> Paint;
};

TTestRoot* gNextRoot = nullptr;
TDrawRoot* MakeTestRoot() {
  TTestRoot* r = gNextRoot ? gNextRoot : Create<TTestRoot>();
  gNextRoot = nullptr;
  return r;
}


struct TProxyRig {
  Ref<TDrawProxy> Proxy;
  TTestRoot* Root = nullptr;
  int W, H;
  TProxyRig(int w, int h, bool interlaced, bool smooth, bool bff, bool yuv, bool tv) : W(w), H(h) {
    RootItemFactory = MakeTestRoot;
    Root = gNextRoot = Create<TTestRoot>();
    Proxy = Ref<TDrawProxy>::Adopt(DrawProxyFactory ? DrawProxyFactory() : nullptr);
    RootItemFactory = nullptr;
    TScreenView v;
    v.Viewport = TRect{0, 0, w, h};
    v.SourceRect = TFloatRect{0, 0, float(w), float(h)};
    v.ScaleSize = TFloatPoint{float(w), float(h)};
    const TRect rect{0, 0, w, h};
    if (!Proxy || !Proxy->NeedsReset(rect)) return;
    if (Proxy->Setup(rect, v)) Proxy->Wrapper->SetOutput(TSize{w, h}, interlaced, smooth, bff, yuv, tv);
    Proxy->Wrapper->Drawer->Offscreen = 1;
  }
  // One output frame as the frame renderer draws it.
  Ref<TSysBitmap> Frame(double clock, bool* ok = nullptr, TPixelFormat* format = pfA8R8G8B8) {
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, format));
    TDeviceWrapper* w = Proxy->Wrapper.Get();
    w->OutputBitmap = bmp.Get();
    bool done;
    if (w->Interlaced) {
      w->Pass = 1;
      Root->Clock = clock;
      done = Proxy->DrawFrame(nullptr, 0, nullptr);
      w->Pass = 2;
      Root->Clock = clock + 1;
      done = done && Proxy->DrawFrame(nullptr, 0, nullptr);
    } else {
      w->Pass = 0;
      Root->Clock = clock;
      done = Proxy->DrawFrame(nullptr, 0, nullptr);
    }
    w->OutputBitmap = nullptr;
    if (ok) *ok = done;
    return bmp;
  }
};

int Byte(TSysBitmap* b, int x, int y, int i) { return b->ScanLine(y)[4 * x + i]; }

}  // namespace

TEST(DrawProxy, FactoryAndReset) {
  QV_REQUIRE_GL();
  ASSERT_EQ(DrawProxyFactory, &CreateDrawProxy);
  // Without the root factory the proxy has nothing to draw.
  auto bare = Ref<TDrawProxy>::Adopt(CreateDrawProxy());
  EXPECT_FALSE(bare->Root);
  EXPECT_FALSE(bare->DrawFrame(nullptr, 0, nullptr));
  TProxyRig rig(64, 32, false, false, false, false, false);
  EXPECT_FALSE(rig.Proxy->NeedsReset(TRect{0, 0, 64, 32}));
  EXPECT_TRUE(rig.Proxy->NeedsReset(TRect{0, 0, 64, 33}));
  EXPECT_TRUE(bare->NeedsReset(TRect{}));  // not ready
  // A root that selects nothing makes no frame.
  rig.Root->Selectable = false;
  bool ok = true;
  rig.Frame(0, &ok);
  EXPECT_FALSE(ok);
}

// Progressive RGB output equals the picture drawn: a vertical gradient and a box.
TEST(DrawProxy, RGBOutputEqualsTheComposite) {
  QV_REQUIRE_GL();
  const int W = 320, H = 180;
  TProxyRig rig(W, H, false, false, false, false, false);
  rig.Root->Paint = [&](T3DDrawer* d, double) {
    Solid(d, 0xFF204080, 0, 0, float(W), float(H), 5, 0xFFE0C010);  // kind 5: Color1 on top, Color2 below
    Solid(d, 0x80FF0000, 100, 50, 60, 40);
  };
  bool ok = false;
  auto out = rig.Frame(0, &ok);
  ASSERT_TRUE(ok);
  int worst = 0;
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W; x += 7) {
      const double t = (y + 0.5) / H;
      double c[3] = {0x80 + (0x10 - 0x80) * t, 0x40 + (0xC0 - 0x40) * t, 0x20 + (0xE0 - 0x20) * t};  // B, G, R
      if (x >= 100 && x < 160 && y >= 50 && y < 90) {
        const double a = 128.0 / 255;
        c[0] *= 1 - a;
        c[1] *= 1 - a;
        c[2] = c[2] * (1 - a) + 255 * a;
      }
      for (int i = 0; i < 3; ++i) worst = std::max(worst, int(std::abs(Byte(out.Get(), x, y, i) - c[i]) + 0.5));
    }
  EXPECT_LE(worst, 2);
}

// Solid colours converted to packed YUV: V, U, Y in bytes 0, 1, 2, as the formulas give.
TEST(DrawProxy, YUVOutputOfSolidColours) {
  QV_REQUIRE_GL();
  const uint32_t colours[] = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080, 0xFF3070C0};
  struct TMode {
    bool tv;
    const char* name;
  };
  for (TMode m : {TMode{false, "709"}, TMode{true, "601 from TV range"}}) {
    SCOPED_TRACE(m.name);
    TProxyRig rig(32, 16, false, false, false, true, m.tv);
    for (uint32_t c : colours) {
      rig.Root->Paint = [&](T3DDrawer* d, double) { Solid(d, c, 0, 0, 32, 16); };
      bool ok = false;
      // A straight-alpha bitmap gets the bytes unchanged.
      auto out = rig.Frame(0, &ok, pfA8R8G8B8);
      ASSERT_TRUE(ok);
      double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
      double Y, U, V;
      if (!m.tv) {
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        Y = 0.0627 + 0.8588 * y;
        U = 0.50196 + 0.473369747 * (b - y);
        V = 0.50196 + 0.557784021 * (r - y);
      } else {
        // Standard limited-range BT.601: the colour differences are scaled once.
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        Y = 0.0625 + 0.8588 * y;
        U = 0.5 + 0.4955 * (b - y);
        V = 0.5 + 0.6266 * (r - y);
      }
      EXPECT_NEAR(Byte(out.Get(), 5, 5, 0), V * 255, 1.01) << std::hex << c;
      EXPECT_NEAR(Byte(out.Get(), 5, 5, 1), U * 255, 1.01) << std::hex << c;
      EXPECT_NEAR(Byte(out.Get(), 5, 5, 2), Y * 255, 1.01) << std::hex << c;
      EXPECT_EQ(Byte(out.Get(), 5, 5, 3), 255);
    }
  }
}

// Interlaced output: two clocks, woven line by line in the documented field order.
TEST(DrawProxy, InterlacedRowsComeFromTwoClocks) {
  QV_REQUIRE_GL();
  for (bool bff : {false, true}) {
    SCOPED_TRACE(bff);
    TProxyRig rig(32, 16, true, false, bff, false, false);
    rig.Root->Paint = [&](T3DDrawer* d, double clock) {
      Solid(d, clock < 0.5 ? 0xFFFF0000 : 0xFF0000FF, 0, 0, 32, 16);
    };
    bool ok = false;
    auto out = rig.Frame(0, &ok);
    ASSERT_TRUE(ok);
    // Field order: the first field drawn (clock 0, red) on the even rows unless bottom first.
    const int firstRow = bff ? 1 : 0;
    for (int y : {0, 1, 2, 7}) {
      const bool fromFirst = (y % 2) == firstRow;
      EXPECT_EQ(Byte(out.Get(), 4, y, 2), fromFirst ? 255 : 0) << y;
      EXPECT_EQ(Byte(out.Get(), 4, y, 0), fromFirst ? 0 : 255) << y;
    }
  }
}

TEST(DrawProxy, FirstFieldReadsNothingBack) {
  QV_REQUIRE_GL();
  TProxyRig rig(32, 16, true, false, false, false, false);
  rig.Root->Paint = [&](T3DDrawer* d, double) { Solid(d, 0xFFFFFFFF, 0, 0, 32, 16); };
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(32, 16, pfA8R8G8B8));
  bmp->Row32(3)[3] = 0x12345678;
  rig.Proxy->Wrapper->OutputBitmap = bmp.Get();
  rig.Proxy->Wrapper->Pass = 1;
  EXPECT_TRUE(rig.Proxy->DrawFrame(nullptr, 0, nullptr));
  EXPECT_EQ(bmp->Row32(3)[3], 0x12345678u);
}

// Smoothing: every row the mean of itself and the row below; the last row pairs with
// itself.
TEST(DrawProxy, SmoothingAveragesWithTheRowBelow) {
  QV_REQUIRE_GL();
  TProxyRig rig(16, 8, false, true, false, false, false);
  rig.Root->Paint = [&](T3DDrawer* d, double) {
    Solid(d, 0xFF000000, 0, 0, 16, 8);
    Solid(d, 0xFFC8C8C8, 0, 4, 16, 4);  // rows 4..7 grey 200
  };
  bool ok = false;
  auto out = rig.Frame(0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(Byte(out.Get(), 3, 2, 1), 0, 1);
  EXPECT_NEAR(Byte(out.Get(), 3, 3, 1), 100, 1);
  EXPECT_NEAR(Byte(out.Get(), 3, 5, 1), 200, 1);
  EXPECT_NEAR(Byte(out.Get(), 3, 7, 1), 200, 1);
}

TEST(DrawProxy, ConversionThatDoesNotCompileFailsTheFrame) {
  QV_REQUIRE_GL();
  SetDrawerShaderEntry(stConversion, 5, "#version 330 core\nnot a shader\n");
  TProxyRig rig(16, 8, false, false, false, true, false);
  InitDrawerShaders();
  rig.Root->Paint = [&](T3DDrawer* d, double) { Solid(d, 0xFFFFFFFF, 0, 0, 16, 8); };
  bool ok = true;
  rig.Frame(0, &ok);
  EXPECT_FALSE(ok);
}

// The finished frame read into bitmaps of every row layout gives the same bytes: rows in
// one block with padding after each (the padding left alone), bottom-up rows, rows apart.
// A bitmap of straight colour is not the back buffer's format: it gets converted colour.
TEST(DrawProxy, ReadBackFillsEveryRowLayoutAlike) {
  QV_REQUIRE_GL();
  const int W = 48, H = 20;
  TProxyRig rig(W, H, false, false, false, false, false);
  rig.Root->Paint = [&](T3DDrawer* d, double) {
    d->ClearRect(0, TRect{0, 0, W, H});
    Solid(d, 0xFF204080, 0, 0, 24, float(H), 5, 0xFFE0C010);
    Solid(d, 0x80FF0000, 30, 5, 10, 10);
  };
  bool ok = false;
  auto raw = rig.Frame(0, &ok, pfA8r8g8b8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(raw->Row32(8)[32], 0x80800000u);  // premultiplied, as drawn
  EXPECT_EQ(raw->Row32(8)[44], 0u);           // cleared
  T3DDrawer* drawer = rig.Proxy->Wrapper->Drawer.Get();

  const int pitch = W + 3;  // pixels
  std::vector<uint32_t> block(size_t(pitch) * H, 0xDEADBEEFu), apart(size_t(W) * H * 2, 0);
  TScanLines padded, bottomUp, separate;
  for (int y = 0; y < H; ++y) {
    padded.push_back(reinterpret_cast<uint8_t*>(&block[size_t(y) * pitch]));
    separate.push_back(reinterpret_cast<uint8_t*>(&apart[size_t(y) * W * 2]));
  }
  std::vector<uint32_t> reversed(size_t(W) * H, 0);
  for (int y = 0; y < H; ++y) bottomUp.push_back(reinterpret_cast<uint8_t*>(&reversed[size_t(H - 1 - y) * W]));
  struct TLayout {
    const char* Name;
    TScanLines Rows;
    int32_t Pitch;
  };
  for (TLayout& l : std::vector<TLayout>{{"padded", padded, pitch * 4}, {"bottom-up", bottomUp, -W * 4},
                                         {"apart", separate, 0}}) {
    auto view = Ref<TRefBitmap>::Adopt(Create<TRefBitmap>(TSize{W, H}, pfA8r8g8b8, l.Rows, l.Pitch, nullptr, false));
    ASSERT_TRUE(drawer->ReadBack(view.Get())) << l.Name;
    for (int y = 0; y < H; ++y)
      ASSERT_EQ(std::memcmp(view->ScanLine(y), raw->ScanLine(y), size_t(W) * 4), 0) << l.Name << " row " << y;
  }
  for (int y = 0; y < H; ++y)
    for (int x = W; x < pitch; ++x) EXPECT_EQ(block[size_t(y) * pitch + x], 0xDEADBEEFu);

  auto straight = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
  ASSERT_TRUE(drawer->ReadBack(straight.Get()));
  EXPECT_EQ(straight->Row32(8)[32] >> 24, 0x80u);
  EXPECT_NEAR(int((straight->Row32(8)[32] >> 16) & 0xFF), 255, 1);
}

namespace {

// Limited-range Y, U and V (0..255) of an RGB colour (0..1) with the matrix's Kr and Kb.
void ToYUV(double r, double g, double b, double kr, double kb, double* out) {
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  out[0] = 16 + 219 * y;
  out[1] = 128 + 112 * (b - y) / (1 - kb);
  out[2] = 128 + 112 * (r - y) / (1 - kr);
}

// The U and V that the 2x2 block of pixel (x, y) carries: the mean of the colours as
// drawn about the block's chroma site, on its first column and between its rows (left
// siting): [1 2 1] / 4 across, [1 1] / 2 down. Edges repeat.
void SitedUV(TSysBitmap* drawn, int x, int y, double kr, double kb, double* uv) {
  const int bx = x & ~1, by = y & ~1;
  const std::vector<std::pair<int, double>> tx{{-1, 0.25}, {0, 0.5}, {1, 0.25}}, ty{{0, 0.5}, {1, 0.5}};
  uv[0] = uv[1] = 0;
  for (auto [dy, wy] : ty)
    for (auto [dx, wx] : tx) {
      const int px = std::clamp(bx + dx, 0, drawn->Width() - 1), py = std::clamp(by + dy, 0, drawn->Height() - 1);
      double c[3];
      ToYUV(Byte(drawn, px, py, 2) / 255.0, Byte(drawn, px, py, 1) / 255.0, Byte(drawn, px, py, 0) / 255.0, kr, kb, c);
      uv[0] += wx * wy * c[1];
      uv[1] += wx * wy * c[2];
    }
}

}  // namespace

// Progressive RGB output keeps the colours as drawn: the frame is drawn onto the back
// buffer itself, one draw fewer than an output that is converted. The converting outputs
// hold the same picture: TV range each pixel in its place, the YUV outputs each pixel's
// Y and its 4:2:0 block's U and V, left sited in the frame drawn whether the encoder
// stores it upright or turned.
TEST(DrawProxy, OutputAsDrawnNeedsNoConversionPassAndConversionsKeepEveryPixel) {
  QV_REQUIRE_GL();
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "portrait" : "landscape");
    const int W = turned ? 24 : 40, H = turned ? 40 : 24;
    auto paint = [&](T3DDrawer* d, double) {
      Solid(d, 0xFF204080, 0, 0, float(W), float(H), 5, 0xFFE0C010);
      Solid(d, 0x80FF0000, 9, 7, 11, 9);
      Solid(d, 0xFF10F020, 3, 3, 1, 2);
    };
    struct TRun {
      uint64_t Draws;
      Ref<TSysBitmap> Out;
    };
    auto run = [&](bool smooth, bool yuv, bool tv) {
      TProxyRig rig(W, H, false, smooth, false, yuv, tv);
      rig.Root->Paint = paint;
      rig.Frame(0);  // made once
      const uint64_t before = platform::D3D11Counters().Draws;
      bool ok = false;
      auto out = rig.Frame(0, &ok);
      EXPECT_TRUE(ok);
      return TRun{platform::D3D11Counters().Draws - before, out};
    };
    const TRun asDrawn = run(false, false, false), tv = run(false, false, true), yuv = run(false, true, false),
               yuvTV = run(false, true, true);
    EXPECT_EQ(asDrawn.Draws + 1, tv.Draws);
    EXPECT_EQ(tv.Draws, yuv.Draws);
    // TV range maps every channel by c × 0.8588 + 0.0625; the YUV outputs pack V, U, Y.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(Byte(tv.Out.Get(), x, y, i), Byte(asDrawn.Out.Get(), x, y, i) * 0.8588 + 16, 1.0);
        const double r = Byte(asDrawn.Out.Get(), x, y, 2) / 255.0, g = Byte(asDrawn.Out.Get(), x, y, 1) / 255.0,
                     b = Byte(asDrawn.Out.Get(), x, y, 0) / 255.0;
        for (const auto& [out, kr, kb] : {std::tuple{yuv.Out.Get(), 0.2126, 0.0722}, std::tuple{yuvTV.Out.Get(), 0.299, 0.114}}) {
          double c[3], uv[2];
          ToYUV(r, g, b, kr, kb, c);
          SitedUV(asDrawn.Out.Get(), x, y, kr, kb, uv);
          EXPECT_NEAR(Byte(out, x, y, 2), c[0], 0.51);
          EXPECT_NEAR(Byte(out, x, y, 1), uv[0], 0.51);
          EXPECT_NEAR(Byte(out, x, y, 0), uv[1], 0.51);
        }
      }
  }
}

namespace {

// A test clip frame: luma and chroma gradients running different ways, written through
// the planes' locks or from rows (which also fills the frame's U-and-V texture). Smooth:
// ramps without steps that stay inside the RGB cube, so that a picture drawn first and
// then converted to 4:2:0 holds the planes' values too.
Ref<T3DYUV> GradientFrame(T3DDrawer* d, int w, int h, bool fromRows = false, bool smooth = false) {
  auto f = Ref<T3DYUV>::Adopt(d->CreateYUV(w, h, false, false));
  auto sample = [smooth](int p, int x, int y) {
    if (smooth) return uint8_t(p == 0 ? 80 + x + y : p == 1 ? 108 + x : 108 + y * 3 / 2);
    return uint8_t(p == 0 ? 16 + (x * 7 + y * 3) % 220 : p == 1 ? 40 + (x * 11) % 180 : 60 + (y * 13) % 150);
  };
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    if (fromRows) {
      std::vector<uint8_t> rows(size_t(pw) * ph);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) rows[size_t(y) * pw + x] = sample(p, x, y);
      if (!f->WritePlane(p, rows.data(), pw, pw, ph, 1)) return nullptr;
      continue;
    }
    auto* b = static_cast<TSysBitmap*>(f->LockPlane(p));
    if (!b) return nullptr;
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) b->ScanLine(y)[x] = sample(p, std::min(x, pw - 1), std::min(y, ph - 1));
    f->UnlockPlane(p, b);
  }
  return f;
}

// Over every byte; with an edge given, U and V (bytes 1 and 0 of YUV output) are left out
// within two pixels of the edge's lines.
int LargestDifference(TSysBitmap* a, TSysBitmap* b, const TRect& edge = TRect{-9, -9, -9, -9}) {
  auto nearEdge = [&](int x, int y) {
    auto near = [](int v, int line) { return std::abs(v - line) <= 2; };
    return near(x, edge.left) || near(x, edge.right) || near(y, edge.top) || near(y, edge.bottom);
  };
  int worst = 0;
  for (int y = 0; y < a->Height(); ++y)
    for (int i = 0; i < a->Width() * 4; ++i)
      if (i % 4 >= 2 || !nearEdge(i / 4, y))
        worst = std::max(worst, std::abs(a->ScanLine(y)[i] - b->ScanLine(y)[i]));
  return worst;
}

}  // namespace

// The output pass folds a frame's fill, video and last layer into itself: every scene
// gives the picture of the unfolded path (frame drawn, then converted) within a level,
// for each per-pixel conversion, and the scenes meant to fold do.
TEST(DrawProxy, FoldedFramesMatchTheUnfoldedPath) {
  QV_REQUIRE_GL();
  const int W = 64, H = 36;
  struct TOutput {
    bool yuv, tv;
    const char* name;
  };
  struct TScene {
    const char* name;
    bool folds;
    std::function<void(T3DDrawer*, T3DYUV*, TFuncItem*)> paint;
  };
  TVideoDrawParams plain;
  auto video = [&](T3DDrawer* d, T3DYUV* f, float x, float y, float scale, TFloatRect crop = {}) {
    TPlacement p;
    p.Origin = T3DPoint{x, y, 0};
    p.AxisX = T3DPoint{scale, 0, 0};
    p.AxisY = T3DPoint{0, scale, 0};
    TVideoDrawParams v = plain;
    v.Crop = crop;
    d->DrawYUVFrame(f, p, v);
  };
  const TScene scenes[] = {
      {"video texel for texel", true, [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) { video(d, f, 0, 0, 1); }},
      {"cropped video texel for texel", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) { video(d, f, 0, 0, 1, TFloatRect{4, 6, 4 + W, 6 + H}); }},
      {"video enlarged", true, [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) { video(d, f, -3, -2, 1.5f); }},
      {"video half a pixel off", true, [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) { video(d, f, -0.5f, 0, 1); }},
      {"letterboxed video over a fill", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) {
         Solid(d, 0xFF203040, -2, -2, W + 4, H + 4);
         video(d, f, 8, 4, 0.5f);
       }},
      {"video under a layer", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem* item) {
         video(d, f, 0, 0, 1);
         d->DrawItemTree(item);
       }},
      {"fill under a layer", true,
       [&](T3DDrawer* d, T3DYUV*, TFuncItem* item) {
         Solid(d, 0xFF806040, 0, 0, W, H);
         d->DrawItemTree(item);
       }},
      {"letterboxed video under a layer", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem* item) {
         Solid(d, 0xFF000000, 0, 0, W, H);
         video(d, f, 8, 4, 0.5f);
         d->DrawItemTree(item);
       }},
      {"gradient under a layer", true,
       [&](T3DDrawer* d, T3DYUV*, TFuncItem* item) {
         Solid(d, 0xFF204080, 0, 0, W, H, 6, 0xFFE0C010);
         d->DrawItemTree(item);
       }},
      {"video under two layers", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem* item) {
         video(d, f, 0, 0, 1);
         d->DrawItemTree(item);
         d->DrawItemTree(item);
       }},
      {"layer drawn at an offset", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem* item) {
         video(d, f, 0, 0, 1);
         TScreenView v;
         v.Viewport = TRect{10, 6, W + 10, H + 6};
         v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
         v.ScaleSize = TFloatPoint{float(W), float(H)};
         d->Draw(item, v);
       }},
      {"video, then the bars of a scene that fills the frame", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) {
         video(d, f, 0, 0, 1);
         d->FillBorders(0xFF000000);
       }},
      {"layer within a layer", true,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem* item) {
         video(d, f, 0, 0, 1);
         auto outer = MakeRef<TFuncItem>([&](T3DDrawer* o) {
           Solid(o, 0xFF3050F0, 0, 0, W, H);
           o->DrawItemTree(item);
           Solid(o, 0xFFF0F0F0, 2, 2, 6, 6);
         });
         outer->Opacity = 70;
         d->DrawItemTree(outer.Get());
       }},
      {"fill alone", false, [&](T3DDrawer* d, T3DYUV*, TFuncItem*) { Solid(d, 0xFF3070C0, 0, 0, W, H); }},
      {"video under a translucent box", false,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) {
         video(d, f, 0, 0, 1);
         Solid(d, 0x80FF0000, 10, 10, 20, 12);
       }},
      {"video over a gradient", false,
       [&](T3DDrawer* d, T3DYUV* f, TFuncItem*) {
         Solid(d, 0xFF204080, 0, 0, W, H, 6, 0xFFE0C010);
         video(d, f, 8, 4, 0.5f);
       }},
  };
  for (TOutput o : {TOutput{true, false, "YUV 709"}, TOutput{true, true, "YUV from TV range"},
                    TOutput{false, true, "TV-range RGB"}}) {
    SCOPED_TRACE(o.name);
    TProxyRig rig(W, H, false, false, false, o.yuv, o.tv);
    auto* wrapper = static_cast<T3DWrapper*>(rig.Proxy->Wrapper.Get());
    T3DDrawer* drawer = wrapper->Drawer.Get();
    // YUV output takes its chroma about each block's site: straight from the planes when
    // folded, from the picture drawn when not, which agree for smooth planes.
    auto locked = GradientFrame(drawer, W + 8, H + 12, false, o.yuv),
         written = GradientFrame(drawer, W + 8, H + 12, true, o.yuv);
    ASSERT_TRUE(locked && written);
    EXPECT_EQ(locked->UVCurrent, 0);
    EXPECT_EQ(written->UVCurrent, 1);
    auto lut = MakeRef<TCustomColorGradeTexture>(drawer->Screen, 1);
    plain.ColorGrade.Kind = 1;
    plain.ColorGrade.LutA = plain.ColorGrade.LutB = lut.Get();
    auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      Solid(d, 0xFFC02060, 4, 3, W - 20, H - 10, 5, 0xFF20E0A0);
      Solid(d, 0x8000FF00, 30, 8, 20, 20);
    });
    item->Opacity = 40;
    for (int f = 0; f < 2; ++f) {
      for (const TScene& s : scenes) {
        SCOPED_TRACE(std::string(s.name) + (f ? ", planes written from rows" : ""));
        T3DYUV* frame = f ? written.Get() : locked.Get();
        rig.Root->Paint = [&](T3DDrawer* d, double) { s.paint(d, frame, item.Get()); };
        wrapper->FoldingOff = 1;
        bool ok = false;
        auto unfolded = rig.Frame(0, &ok);
        ASSERT_TRUE(ok);
        wrapper->FoldingOff = 0;
        const int before = wrapper->FoldedFrames;
        auto folded = rig.Frame(0, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(wrapper->FoldedFrames - before, s.folds ? 1 : 0);
        if (o.yuv && std::string(s.name).find("letterboxed") != std::string::npos) {
          // The blocks along the edge of a video that leaves the fill showing take their
          // chroma from the video alone when folded, from both when drawn first.
          EXPECT_LE(LargestDifference(folded.Get(), unfolded.Get(), TRect{8, 4, 44, 28}), 1);
        } else {
          EXPECT_LE(LargestDifference(folded.Get(), unfolded.Get()), 1);
        }
        EXPECT_EQ(wrapper->FoldMisses, 0);
        EXPECT_TRUE(drawer->Held.Empty());
      }
    }
  }
}

// Something drawn on the frame past the drawer after a held draw would land under the
// held part: the frame is drawn again unfolded (the right picture), and folding stays off.
TEST(DrawProxy, FrameDrawnPastTheDrawerIsDrawnAgainUnfolded) {
  QV_REQUIRE_GL();
  const int W = 48, H = 24;
  TProxyRig rig(W, H, false, false, false, true, false);
  auto* wrapper = static_cast<T3DWrapper*>(rig.Proxy->Wrapper.Get());
  auto frame = GradientFrame(wrapper->Drawer.Get(), W, H);
  ASSERT_TRUE(frame);
  auto lut = MakeRef<TCustomColorGradeTexture>(wrapper->Drawer->Screen, 1);
  TVideoDrawParams plain;
  plain.ColorGrade.Kind = 1;
  plain.ColorGrade.LutA = plain.ColorGrade.LutB = lut.Get();
  int paints = 0;
  rig.Root->Paint = [&](T3DDrawer* d, double) {
    ++paints;
    d->DrawYUVFrame(frame.Get(), TPlacement{}, plain);
    d->Screen->ClearRect(0xFFFFFFFF, TRect{4, 4, 12, 10});  // past the drawer
  };
  bool ok = false;
  auto out = rig.Frame(0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(paints, 2);
  EXPECT_EQ(wrapper->FoldMisses, 1);
  EXPECT_EQ(wrapper->FoldingOff, 1);
  EXPECT_NEAR(Byte(out.Get(), 6, 6, 2), 235, 1);  // white's Y over the video
  wrapper->FoldingOff = 1;
  auto again = rig.Frame(0, &ok);
  EXPECT_EQ(LargestDifference(out.Get(), again.Get()), 0);
}

// A layer's clear waits for its first draw: an opaque box over the whole layer makes it
// needless (one draw reaches the layer, not two); any other first draw clears first, so
// what an earlier frame left in the pooled layer never shows.
TEST(DrawProxy, LayerClearIsSkippedOnlyUnderACoveringBox) {
  QV_REQUIRE_GL();
  const int W = 40, H = 24;
  TProxyRig rig(W, H, false, false, false, true, false);
  auto* wrapper = static_cast<T3DWrapper*>(rig.Proxy->Wrapper.Get());
  T3DDrawer* drawer = wrapper->Drawer.Get();
  float inset = 0;
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    Solid(d, inset > 0 ? 0xFF00C000 : 0xFFC00000, inset, inset, W - 2 * inset, H - 2 * inset);
  });
  item->Opacity = 50;
  rig.Root->Paint = [&](T3DDrawer* d, double) {
    Solid(d, 0xFF202020, 0, 0, W, H);
    d->DrawItemTree(item.Get());
  };
  auto layerDraws = [&](auto&& frame) {
    TRenderTargetTexture* t = drawer->FramePool->Acquire(drawer->Screen);
    T3DSurface* s = t && t->GetDeviceTexture() ? t->GetDeviceTexture()->GetSurface(0) : nullptr;
    const uint32_t before = s ? s->DrawSerial : 0;
    drawer->FramePool->Release(t);
    frame();
    return s ? s->DrawSerial - before : 0u;
  };
  bool ok = false;
  Ref<TSysBitmap> folded[2], unfolded[2];
  for (int off = 1; off >= 0; --off) {
    wrapper->FoldingOff = uint8_t(off);
    inset = 0;
    const uint32_t covering = layerDraws([&] { (off ? unfolded : folded)[0] = rig.Frame(0, &ok); });
    ASSERT_TRUE(ok);
    inset = 2;
    const uint32_t inside = layerDraws([&] { (off ? unfolded : folded)[1] = rig.Frame(0, &ok); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(covering, off ? 2u : 1u);
    EXPECT_EQ(inside, 2u);
  }
  EXPECT_LE(LargestDifference(folded[0].Get(), unfolded[0].Get()), 1);
  EXPECT_LE(LargestDifference(folded[1].Get(), unfolded[1].Get()), 1);
  // The border shows the dark fill, not the red an earlier frame left in the layer.
  EXPECT_NEAR(Byte(folded[1].Get(), 0, 0, 2), Byte(unfolded[1].Get(), 0, 0, 2), 1);
}
