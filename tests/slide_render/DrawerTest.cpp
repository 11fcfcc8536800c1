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
