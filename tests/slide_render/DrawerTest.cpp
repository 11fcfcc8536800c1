#include <gtest/gtest.h>

#include "slide_render/DrawerTestUtil.h"

using namespace qv;
using namespace qv::test;

TEST(Drawer, FitsAndAlphaScaling) {
  const struct {
    TSize size, bounds, into, cover, inside;
  } cases[] = {{{1920, 1080}, {1280, 1024}, {1280, 720}, {1820, 1024}, {1280, 720}},
               {{640, 480}, {1920, 1080}, {1440, 1080}, {1920, 1440}, {640, 480}},
               {{100, 100}, {50, 80}, {50, 50}, {80, 80}, {50, 50}}};
  for (auto c : cases) {
    EXPECT_EQ(FitSizeInto(c.size, c.bounds), c.into);
    EXPECT_EQ(FitSizeCover(c.size, c.bounds), c.cover);
    EXPECT_EQ(FitSizeInside(c.size, c.bounds), c.inside);
  }
  EXPECT_EQ(ScaleAlpha(0x80123456, 50) >> 24, 64u);
  EXPECT_EQ(ScaleAlpha(0x80123456, 100), 0x80123456u);
  EXPECT_EQ(ScaleAlpha(0xFF123456, 99.9f) >> 24, 254u);
  EXPECT_EQ(ScaleAlpha(0xFF123456, 0) >> 24, 0u);
}

// The nine gradient kinds drawn at 64 × 64: each corner pixel shows its corner colour.
TEST(Drawer, BoxGradientKinds) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(64, 64);
  const TFColorA c1 = 0xFFF00000, c2 = 0xFF0000F0, m = 0xFF780078;
  const TFColorA corners[9][4] = {{c1, m, m, c2},   {m, c1, c2, m},   {c2, m, m, c1},
                                  {m, c2, c1, m},   {c2, c2, c1, c1}, {c1, c1, c2, c2},
                                  {c1, c2, c1, c2}, {c2, c1, c2, c1}, {c1, c1, c1, c1}};
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    TFColorA got[4];
    BoxCornerColors(kind, c1, c2, got);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], corners[kind][i]);
    auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      TBoxDrawParams b;
      b.Kind = kind;
      b.Color1 = c1;
      b.Color2 = c2;
      b.Width = b.Height = 64;
      d->DrawBox(TPlacement{}, b);
    });
    ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    const int at[4][2] = {{0, 0}, {63, 0}, {0, 63}, {63, 63}};
    for (int i = 0; i < 4; ++i)
      EXPECT_LE(MaxChannelDiff(out->Row32(at[i][1])[at[i][0]], corners[kind][i]), 8) << i;
  }
}

// A translucent item goes through a layer: at 99.9 % it is drawn with alpha 254, at 50 %
// with 127; a fully opaque one is drawn directly. The layer goes back to its pool.
TEST(Drawer, LayerOpacity) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(32, 32);
  const struct {
    float opacity;
    int value;
  } cases[] = {{99.9f, 254}, {50, 127}, {100, 255}};
  for (auto c : cases) {
    auto white = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      TBoxDrawParams b;
      b.Color1 = 0xFFFFFFFF;
      b.Width = b.Height = 32;
      d->DrawBox(TPlacement{}, b);
    });
    white->Opacity = c.opacity;
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      d->DrawItemTree(white.Get());
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_EQ(Channel(out->Row32(16)[16], 8), c.value) << c.opacity;
    if (c.opacity < 100) {
      EXPECT_EQ(rig.Drawer->LayerPool->FreeCount(), 1);
    }
  }
}

// The strips outside the scene rectangle, and only those, take the border colour.
TEST(Drawer, FillBordersAroundTheScene) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(64, 48);
  TScreenView v = rig.FrameView();
  v.SourceRect = TFloatRect{8, 4, 56, 40};
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFFFFFFFF, false);
    d->FillBorders(0x00102030);
  });
  ASSERT_TRUE(rig.Drawer->Draw(item.Get(), v));
  auto out = rig.ReadBack();
  const struct {
    int x, y;
    bool border;
  } probes[] = {{0, 0, true}, {30, 3, true}, {7, 20, true}, {56, 20, true}, {30, 40, true}, {63, 47, true},
                {8, 4, false}, {55, 39, false}, {30, 20, false}};
  for (auto p : probes)
    EXPECT_EQ(out->Row32(p.y)[p.x], p.border ? 0xFF102030u : 0xFFFFFFFFu) << p.x << "," << p.y;
}

// A frame border: four strips inside the framed size, the middle left alone.
TEST(Drawer, FrameBorderStrips) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(40, 30);
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    TPlacement p;
    p.Origin = T3DPoint{5, 5, 0};
    d->DrawFrameBorder(p, TFloatPoint{3, 2}, TFloatPoint{30, 20}, 0xFF00FF00, 100, false);
  });
  ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  const struct {
    int x, y;
    bool green;
  } probes[] = {{5, 15, true}, {7, 15, true}, {8, 15, false}, {34, 15, true}, {31, 15, false}, {20, 5, true},
                {20, 6, true}, {20, 7, false}, {20, 24, true}, {20, 22, false}, {4, 15, false}, {35, 15, false}};
  for (auto p : probes) EXPECT_EQ(Channel(out->Row32(p.y)[p.x], 8), p.green ? 255 : 0) << p.x << "," << p.y;
}

namespace {
void Fill(T3DDrawer* d, TFColorA color, float w, float h) {
  TBoxDrawParams b;
  b.Color1 = color;
  b.Width = w;
  b.Height = h;
  d->DrawBox(TPlacement{}, b);
}
}  // namespace

// n sub-frames with weight 1/d and scale d/n on the last give their mean.
TEST(Drawer, MotionBlurIsTheMeanOfTheSubFrames) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(32, 16);
  const struct {
    std::vector<int> levels;
    int mean;
  } cases[] = {{{30, 90, 180}, 100}, {{200, 100}, 150}, {{77}, 77}};
  for (const auto& c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFFFFFFFF, false);
      const int n = int(c.levels.size());
      const float dd = float(n);
      d->BeginMotionFrame();
      for (int i = 0; i < n; ++i) {
        const TFColorA v = TFColorA(c.levels[i]);
        Fill(d, 0xFF000000 | v << 16 | v << 8 | v, 32, 16);
        d->AddMotionFrame(1 / dd, i == n - 1 ? dd / float(n) : 1);
      }
      d->EndMotionBlur();
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_NEAR(Channel(out->Row32(8)[8], 8), c.mean, 1) << c.levels.size();
    EXPECT_EQ(rig.Drawer->MotionFrame, nullptr);
  }
}

// Mask mode 3: at opacity 0 nothing of the content shows, at 100 all of it, whatever
// the mask's brightness; mode 0 shows the content as bright as the mask.
TEST(Drawer, MaskedContent) {
  REQUIRE_SCREEN_GL();
  TDrawerRig rig(32, 16);
  auto content = MakeRef<TFuncItem>([&](T3DDrawer* d) { Fill(d, 0xFFFF0000, 32, 16); });
  // Left half black, right half grey 128.
  auto mask = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TPlacement right;
    right.Origin = T3DPoint{16, 0, 0};
    TBoxDrawParams b;
    b.Color1 = 0xFF808080;
    b.Width = 16;
    b.Height = 16;
    d->DrawBox(right, b);
  });
  const struct {
    int mode;
    float opacity;
    int left, right;  // red over a black background
  } cases[] = {{3, 0, 0, 0}, {3, 100, 255, 255}, {0, 100, 0, 128}};
  for (auto c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      d->DrawMasked(mask.Get(), content.Get(), c.opacity, c.mode, TFloatPoint{20, 0});
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_NEAR(Channel(out->Row32(8)[4], 16), c.left, 1) << c.mode << " " << c.opacity;
    EXPECT_NEAR(Channel(out->Row32(8)[24], 16), c.right, 1) << c.mode << " " << c.opacity;
  }
}
