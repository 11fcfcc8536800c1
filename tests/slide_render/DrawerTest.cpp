/*
 * Draws small scenes through the drawer and compares the pixels read back with colours worked out
 * by hand or on the CPU. Most tests follow one path: a callback item issues the draw calls, Draw
 * runs it with a view, and ReadBack returns the target for probing. The callbacks capture locals
 * by reference, so those locals must outlive the Draw call. Tests that loop over cases reuse one
 * rig, so state left by a case is still there for the next. The first test is plain arithmetic and
 * needs no GL.
 */
#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "slide_render/DrawerTestUtil.h"
#include "slide_render/ShadowGenerator.h"

using namespace qv;
using namespace qv::test;

// The three fits keep the aspect ratio and differ in the scale they pick. For 640 × 480 in 1920 ×
// 1080 the side ratios are 3 and 2.25: fitting into takes the smaller (1440 × 1080), covering the
// larger (1920 × 1440), and fitting inside does not enlarge, so the size stays 640 × 480.
TEST(Drawer, FitsAndAlphaScaling) {
  const struct {
    // Fractions matter here: covering 1280 × 1024 with 1920 × 1080 scales by 1024 / 1080, which
    // makes the width 1820.4 and the expected value 1820.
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
  // 255 × 0.999 is 254.7, so this expects the fraction to be cut off; rounding to nearest would
  // give 255 and make the item opaque.
  EXPECT_EQ(ScaleAlpha(0xFF123456, 99.9f) >> 24, 254u);
  EXPECT_EQ(ScaleAlpha(0xFF123456, 0) >> 24, 0u);
}

// The nine gradient kinds drawn at 64 × 64: each corner pixel shows its corner colour.
TEST(Drawer, BoxGradientKinds) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 64);
  // The mixed colour is the midpoint of the two ends: half of 0xF0 is 0x78 in both red and blue.
  const TFColorA c1 = 0xFFF00000, c2 = 0xFF0000F0, m = 0xFF780078;
  // Each row lists top left, top right, bottom left, bottom right, the order of the probe
  // positions below. Kinds 0 to 3 run along a diagonal with the midpoint on the other two corners,
  // 4 and 5 run vertically, 6 and 7 horizontally, and 8 is a single colour.
  const TFColorA corners[9][4] = {{c1, m, m, c2},   {m, c1, c2, m},   {c2, m, m, c1},
                                  {m, c2, c1, m},   {c2, c2, c1, c1}, {c1, c1, c2, c2},
                                  {c1, c2, c1, c2}, {c2, c1, c2, c1}, {c1, c1, c1, c1}};
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    TFColorA got[4];
    // The corner colours are checked exactly before drawing, so a wrong table entry can be told
    // apart from a rendering difference.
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
    // A pixel is sampled at its centre, half a pixel inside the box. A ramp of 240 levels over 64
    // pixels has moved about 2 levels there, so the drawn corners are compared with a tolerance.
    for (int i = 0; i < 4; ++i)
      EXPECT_LE(MaxChannelDiff(out->Row32(at[i][1])[at[i][0]], corners[kind][i]), 8) << i;
  }
}

// A translucent item goes through a layer: at 99.9 % it is drawn with alpha 254, at 50 %
// with 127; a fully opaque one is drawn directly, one faded out (0 %) not at all. The
// layer goes back to its pool.
TEST(Drawer, LayerOpacity) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 32);
  const struct {
    float opacity;
    int value;
  } cases[] = {{99.9f, 254}, {50, 127}, {100, 255}, {0, 0}, {-5, 0}};
  for (auto c : cases) {
    // White over the black clear makes the channel read back equal to the alpha in use: 255 × 50 %
    // is 127.5, expected as 127.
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
    // These are the opacities that need a layer. The pool is shared by all cases, so a count of 1
    // after the second translucent case also shows that it reused the first one's target: a lost
    // layer would give 0, an extra one 2.
    if (c.opacity < 100 && c.opacity > 0) {
      EXPECT_EQ(rig.Drawer->FramePool->FreeCount(), 1);
    }
  }
}

// A layer drawn into a view placed inside the target lands on that view texel for
// texel: its first row and column on the view's first, its edges where they were drawn.
TEST(Drawer, LayerLandsOnItsViewport) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 48);
  auto halves = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TBoxDrawParams b;
    b.Width = 16;
    b.Height = 24;
    b.Color1 = 0xFFFF0000;
    d->DrawBox(TPlacement{}, b);
    TPlacement right;
    right.Origin = T3DPoint{16, 0, 0};
    b.Color1 = 0xFF0000FF;
    d->DrawBox(right, b);
  });
  halves->Opacity = 50;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) { d->DrawItemTree(halves.Get()); });
  // Viewport, source rectangle and scale size are all 32 × 24, so one item unit covers one target
  // pixel. The seam at item x = 16 therefore lands at target x = 16 + 16 = 32.
  TScreenView v;
  v.Viewport = TRect{16, 8, 48, 32};
  v.SourceRect = TFloatRect{0, 0, 32, 24};
  v.ScaleSize = TFloatPoint{32, 24};
  v.Origin = TFloatPoint{16, 8};
  // The root item does not clear, so the black expected around the viewport comes from this call.
  rig.Screen->Clear(0xFF000000, false);
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), v));
  auto out = rig.ReadBack();
  auto at = [&](int x, int y) { return out->Row32(y)[x] & 0xFFFFFF; };
  const uint32_t red = 127u << 16, blue = 127u, black = 0;
  // The viewport's right and bottom edges are exclusive, so 47 and 31 are the last column and row
  // inside. Probes sit directly on both sides of the edges and of the colour seam, where a shift
  // of one texel or any smoothing changes the value.
  struct {
    int x, y;
    uint32_t want;
  } probes[] = {{16, 8, red},   {31, 8, red},   {32, 8, blue},  {47, 31, blue}, {16, 31, red},
                {15, 8, black}, {16, 7, black}, {48, 20, black}, {30, 32, black}};
  for (auto p : probes) EXPECT_EQ(at(p.x, p.y), p.want) << p.x << "," << p.y;
}

// The strips outside the scene rectangle, and only those, take the border colour.
TEST(Drawer, FillBordersAroundTheScene) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 48);
  TScreenView v = rig.FrameView();
  // In the 64 × 48 frame this leaves strips of 8 pixels at the left, right and bottom and 4 at the
  // top.
  v.SourceRect = TFloatRect{8, 4, 56, 40};
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFFFFFFFF, false);
    // The colour is passed with a zero alpha byte, yet the strips are expected to read back
    // opaque.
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
  QV_REQUIRE_GL();
  TDrawerRig rig(40, 30);
  auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    TPlacement p;
    p.Origin = T3DPoint{5, 5, 0};
    d->DrawFrameBorder(p, TFloatPoint{3, 2}, TFloatPoint{30, 20}, 0xFF00FF00, 100, false);
  });
  ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  // The frame covers x 5 to 34 and y 5 to 24. With thickness 3 across and 2 down, the strips are x
  // 5 to 7 and 32 to 34, y 5 to 6 and 23 to 24; the probes check pixels just inside and just
  // outside these limits.
  const struct {
    int x, y;
    bool green;
  } probes[] = {{5, 15, true}, {7, 15, true}, {8, 15, false}, {34, 15, true}, {31, 15, false}, {20, 5, true},
                {20, 6, true}, {20, 7, false}, {20, 24, true}, {20, 22, false}, {4, 15, false}, {35, 15, false}};
  for (auto p : probes) EXPECT_EQ(Channel(out->Row32(p.y)[p.x], 8), p.green ? 255 : 0) << p.x << "," << p.y;
}

// n sub-frames with weight 1/d and scale d/n on the last give their mean.
TEST(Drawer, MotionBlurIsTheMeanOfTheSubFrames) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  const struct {
    std::vector<int> levels;
    int mean;
  } cases[] = {{{30, 90, 180}, 100}, {{200, 100}, 150}, {{77}, 77}};
  for (const auto& c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      // White, so that any of this clear left in the result would lift it above the expected mean.
      rig.Screen->Clear(0xFFFFFFFF, false);
      const int n = int(c.levels.size());
      const float dd = float(n);
      d->BeginMotionFrame();
      for (int i = 0; i < n; ++i) {
        const TFColorA v = TFColorA(c.levels[i]);
        Solid(d, 0xFF000000 | v << 16 | v << 8 | v, 0, 0, 32, 16);
        // Here d equals n, so the scale on the last sub-frame is 1 too. Levels 30, 90 and 180 with
        // weight 1/3 add up as 10 + 30 + 60 = 100.
        d->AddMotionFrame(1 / dd, i == n - 1 ? dd / float(n) : 1);
      }
      d->EndMotionBlur();
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_NEAR(Channel(out->Row32(8)[8], 8), c.mean, 1) << c.levels.size();
    // The pointer must be null again after the end, as the next case starts a new motion blur on
    // the same drawer.
    EXPECT_EQ(rig.Drawer->MotionFrame, nullptr);
  }
}

// Mask mode 3: at opacity 0 nothing of the content shows, at 100 all of it, whatever
// the mask's brightness; mode 0 shows the content as bright as the mask.
TEST(Drawer, MaskedContent) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  auto content = MakeRef<TFuncItem>([&](T3DDrawer* d) { Solid(d, 0xFFFF0000, 0, 0, 32, 16); });
  // Left half black, right half grey 128.
  auto mask = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    // Nothing draws the left half; the mode 0 case relies on the undrawn part of the mask counting
    // as black.
    TPlacement right;
    right.Origin = T3DPoint{16, 0, 0};
    TBoxDrawParams b;
    b.Color1 = 0xFF808080;
    b.Width = 16;
    b.Height = 16;
    d->DrawBox(right, b);
  });
  // In mode 0 the content's red 255 is scaled by the mask's 128 / 255, which gives 128. In mode 3
  // the black and the grey half must agree at both ends of the opacity range.
  const struct {
    int mode;
    float opacity;
    int left, right;  // red over a black background
  } cases[] = {{3, 0, 0, 0}, {3, 100, 255, 255}, {0, 100, 0, 128}};
  for (auto c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      d->DrawMasked(mask.Get(), content.Get(), nullptr, c.opacity, c.mode, TFloatPoint{20, 0});
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_NEAR(Channel(out->Row32(8)[4], 16), c.left, 1) << c.mode << " " << c.opacity;
    EXPECT_NEAR(Channel(out->Row32(8)[24], 16), c.right, 1) << c.mode << " " << c.opacity;
  }
}

// An item with a blur amount is drawn blurred (its edges spread), one with a negative
// amount sharpened (an edge overshoots on both sides).
TEST(Drawer, BlurAndSharpenPasses) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  // The two boxes fill the frame and meet at x = 32. Their levels 0x40 and 0xC0 stay clear of 0
  // and 255, which leaves room for sharpening to overshoot without being clamped.
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) {
    TPlacement p;
    p.Origin = T3DPoint{32, 0, 0};
    TBoxDrawParams b;
    b.Color1 = 0xFFC0C0C0;
    b.Width = 32;
    b.Height = 32;
    d->DrawBox(p, b);
    p.Origin = T3DPoint{0, 0, 0};
    b.Color1 = 0xFF404040;
    d->DrawBox(p, b);
  });
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  // The left and right values are compared for amount 0 alone; the other rows hold zeros there and
  // are checked by inequalities.
  const struct {
    float amount;
    int left, right;  // at x = 30 and 33 (the step is at 32)
    bool sharpened;
  } cases[] = {{0, 0x40, 0xC0, false}, {20000, 0, 0, false}, {-20000, 0, 0, true}};
  for (auto c : cases) {
    item->Amount = c.amount;
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    const int a = Channel(out->Row32(16)[30], 8), b = Channel(out->Row32(16)[33], 8);
    if (c.amount == 0) {
      EXPECT_EQ(a, c.left);
      EXPECT_EQ(b, c.right);
    } else if (!c.sharpened) {
      // The limits lie 4 levels inside the flat values 0x40 and 0xC0, so a rounding difference
      // does not pass as a blur.
      EXPECT_GT(a, 0x44) << "blurred edge";
      EXPECT_LT(b, 0xBC) << "blurred edge";
    } else {
      // Overshoot is looked for in the two pixels that touch the step: the dark side must fall
      // below its flat level and the bright side rise above its own.
      EXPECT_LT(Channel(out->Row32(16)[31], 8), 0x40) << "overshoot";
      EXPECT_GT(Channel(out->Row32(16)[32], 8), 0xC0) << "overshoot";
    }
    // Checked for each amount, including 0, because a pass flag or sharpen target left behind
    // would carry over into the next case.
    EXPECT_EQ(rig.Drawer->InPass, 0);
    EXPECT_EQ(rig.Drawer->SharpenTarget, nullptr);
  }
}

// A tree of an image, a gradient box and a video frame, each a child item, drawn at
// 320 × 180, equals the same picture composed on the CPU.
TEST(Drawer, ItemTreeEqualsTheComposite) {
  QV_REQUIRE_GL();
  const int W = 320, H = 180;
  TDrawerRig rig(W, H);
  // Each channel follows a different function of x and y, so a flip, an offset or swapped channels
  // would show. The largest values are 198, 236 and 158, so none overflows its byte.
  auto pixels = MakeBitmap(100, 60, [](int x, int y) {
    return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) & 0xFF);
  });
  // The image is given a reference of its own, as the bitmap is read again below for the expected
  // colours.
  auto image = Ref<TImage>::Adopt(ImageFromBitmap(Ref<TSysBitmap>(pixels).Detach(), true, u"pattern"));
  auto frame = Ref<T3DYUV>::Adopt(rig.Drawer->CreateYUV(64, 48, false, false));
  const uint8_t yuv[3] = {150, 90, 170};
  for (int p = 0; p < 3; ++p) {
    auto* b = static_cast<TSysBitmap*>(frame->LockPlane(p));
    ASSERT_TRUE(b);
    // Filled row by row with the plane's own width and height, so the loop does not depend on the
    // chroma planes having the luma plane's size.
    for (int y = 0; y < b->Height(); ++y) std::fill_n(b->ScanLine(y), b->Width(), yuv[p]);
    ASSERT_TRUE(frame->UnlockPlane(p, b));
  }
  auto imageItem = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TPlacement p;
    p.Origin = T3DPoint{20, 20, 0};
    d->DrawImage(image.Get(), p, TImageDrawParams{});
  });
  auto boxItem = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TPlacement p;
    p.Origin = T3DPoint{150, 10, 0};
    TBoxDrawParams b;
    // Kind 5 has the first colour on both top corners and the second on both bottom ones, hence
    // the purely vertical ramp in the comparison below.
    b.Kind = 5;
    b.Color1 = 0xFF0020F0;
    b.Color2 = 0xFFF02000;
    b.Width = 120;
    b.Height = 80;
    d->DrawBox(p, b);
  });
  auto videoItem = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    TPlacement p;
    p.Origin = T3DPoint{200, 110, 0};
    TVideoDrawParams v;
    v.ColorGrade = rig.IdentityGrade();
    d->DrawYUVFrame(frame.Get(), p, v);
  });
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    for (TDrawItem* child : {static_cast<TDrawItem*>(imageItem.Get()), static_cast<TDrawItem*>(boxItem.Get()),
                             static_cast<TDrawItem*>(videoItem.Get())})
      d->DrawItemTree(child);
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  // The video's colour from the limited-range BT.709 formulas.
  const double Y = 1.16438 * (150 / 255.0 - 0.0625), U = 90 / 255.0 - 0.50196, V = 170 / 255.0 - 0.50196;
  // In the order blue, green, red, like the channels compared below. The planes' 150, 90 and 170
  // give about 76, 142 and 231, so the clamps do not take effect.
  const double video[3] = {std::clamp(Y + U * 2.1124017, 0.0, 1.0) * 255,
                           std::clamp(Y - V * 0.53290904 - U * 0.2132483, 0.0, 1.0) * 255,
                           std::clamp(Y + V * 1.7927411, 0.0, 1.0) * 255};
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Starts as the black clear. The three areas do not overlap, so the result does not depend
      // on the order in which the children are drawn.
      double want[3] = {0, 0, 0};  // B, G, R
      if (x >= 20 && x < 120 && y >= 20 && y < 80) {
        const uint32_t c = pixels->Row32(y - 20)[x - 20];
        for (int i = 0; i < 3; ++i) want[i] = (c >> (8 * i)) & 0xFF;
      }
      if (x >= 150 && x < 270 && y >= 10 && y < 90) {
        // Taken at the pixel's centre: the box's first row has t = 0.5 / 80, so its blue is 238.5
        // rather than the full 240.
        const double t = (y - 10 + 0.5) / 80;
        want[0] = 0xF0 + (0x00 - 0xF0) * t;
        want[1] = 0x20;
        want[2] = 0x00 + (0xF0 - 0x00) * t;
      }
      if (x >= 200 && x < 264 && y >= 110 && y < 158)
        for (int i = 0; i < 3; ++i) want[i] = video[i];
      for (int i = 0; i < 3; ++i) {
        const int d = int(std::lround(std::abs(((out->Row32(y)[x] >> (8 * i)) & 0xFF) - want[i])));
        // Keeping just the largest difference and its place gives one message instead of one for
        // each bad pixel.
        if (d > worst) {
          worst = d;
          wx = x;
          wy = y;
        }
      }
    }
  EXPECT_LE(worst, 2) << "at " << wx << "," << wy;
}

// Shadows reach the drawer through the hook the library installs: the white shadow image
// is drawn tinted with its colour at its place, and can be uploaded ahead of the draw.
TEST(Drawer, ShadowImagesAreDrawnTintedThroughTheInstalledHook) {
  QV_REQUIRE_GL();
  ASSERT_TRUE(ShadowDrawImageHook);
  ASSERT_TRUE(ShadowPreloadHook);
  const int W = 64, H = 48;
  TDrawerRig rig(W, H);
  auto white = MakeBitmap(20, 10, [](int, int) { return 0xFFFFFFFFu; });
  auto image = Ref<TImage>::Adopt(ImageFromBitmap(Ref<TSysBitmap>(white).Detach(), true, u"shadow"));
  EXPECT_FALSE(rig.Drawer->PreloadImage(nullptr));
  // Called before Draw, so the upload has to work outside a running frame.
  ShadowPreloadHook(rig.Drawer.Get(), image.Get());
  // Unit axes leave the 20 × 10 image upright and at its own size, so it covers x 30 to 49 and y
  // 20 to 29. White multiplied by the tint gives the tint itself.
  TShadowDrawRequest r;
  r.Image = image.Get();
  r.Origin = T3DPoint{30, 20, 0};
  r.AxisX = T3DPoint{1, 0, 0};
  r.AxisY = T3DPoint{0, 1, 0};
  r.Opacity = 100;
  r.Color = TFColor{0x20, 0x40, 0xC0};  // B, G, R
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    ShadowDrawImageHook(d, r);
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  auto channel = [&](int x, int y, int i) { return int((out->Row32(y)[x] >> (8 * i)) & 0xFF); };
  // The probes stay at least one pixel inside the image, and those of the next loop at least one
  // pixel clear of it, so the exact shape of the edge does not matter.
  for (auto [x, y] : {std::pair{31, 21}, std::pair{40, 25}, std::pair{48, 28}}) {
    EXPECT_NEAR(channel(x, y, 0), 0x20, 2) << x << "," << y;
    EXPECT_NEAR(channel(x, y, 1), 0x40, 2) << x << "," << y;
    EXPECT_NEAR(channel(x, y, 2), 0xC0, 2) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{28, 21}, std::pair{40, 18}, std::pair{52, 25}, std::pair{40, 31}})
    EXPECT_EQ(out->Row32(y)[x] & 0xFFFFFF, 0u) << x << "," << y;
}

// The centred view draws item units one to one onto the viewport's pixels whether or not
// the source rectangle is narrower than the viewport (a letterboxed picture).
TEST(Drawer, CenteredViewMapsUnitsOntoViewportPixels) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 48);
  auto white = MakeBitmap(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  auto wt = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(rig.Screen.Get(), white.Get(), false));
  // The full frame, a smaller rectangle centred in it, and one of the smaller size in the top left
  // corner; the square must land on the same pixels for all three.
  const TFloatRect sources[] = {{0, 0, 64, 48}, {8, 6, 56, 42}, {0, 0, 48, 36}};
  for (const TFloatRect& source : sources) {
    TScreenView v = rig.FrameView();
    v.SourceRect = source;
    // Twice the frame's size, yet after MakeCenteredView the square must still be 4 pixels wide.
    v.ScaleSize = TFloatPoint{128, 96};
    auto item = MakeRef<TFuncItem>([&](T3DDrawer*) {
      rig.Screen->Clear(0xFF000000, false);
      DrawAt(rig.Screen.Get(), wt.Get(), 20, 10, TRect{0, 0, 4, 4});
    });
    ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.Drawer->MakeCenteredView(v)));
    auto out = rig.ReadBack();
    // The window leaves a margin of 2 pixels around the square. The comparison is exact, so an
    // error of one pixel in place or size, or any filtering at the edge, fails.
    for (int y = 8; y < 16; ++y)
      for (int x = 18; x < 26; ++x) {
        const bool inside = x >= 20 && x < 24 && y >= 10 && y < 14;
        EXPECT_EQ(out->Row32(y)[x], inside ? 0xFFFFFFFFu : 0xFF000000u) << source.left << ": " << x << "," << y;
      }
  }
}
