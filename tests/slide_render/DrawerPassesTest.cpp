// Dirty-rectangle tracking, the blur's clip and region, text blur, the mask's tile image
// and the back-buffer capture.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/List.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "slide_render/DrawerTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

const TRect kNothing{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

}  // namespace

// Projected quads grow the dirty rectangle while a pass runs: by their bounds on the
// frame's plane, to the frame's edge on a side where a corner lies behind the eye, and
// towards every edge as a corner comes nearer the eye.
TEST(DrawerPasses, ProjectedQuadsGrowTheDirtyRectangle) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  rig.Screen->SetView(rig.FrameView());
  rig.Drawer->SetupRenderTargets();
  rig.Drawer->CurrentView = rig.FrameView();
  rig.Drawer->Eye = T3DPoint{32, 16, -32};
  const struct {
    const char* what;
    T3DPoint c[4];
    TRect want;
  } cases[] = {
      {"flat", {{10, 5, 0}, {30, 5, 0}, {10, 15, 0}, {30, 15, 0}}, {10, 5, 30, 15}},
      {"fractional and outside", {{-10, 4.5f, 0}, {20.2f, 4.5f, 0}, {-10, 9.1f, 0}, {20.2f, 9.1f, 0}}, {0, 4, 21, 10}},
      // Half way to the eye: projected larger (at the screen's depth factor 0.5, to
      // 26.7, 13.3, 37.3, 18.7), then each side moves half way to the frame's edge.
      {"nearer", {{28, 14, -16}, {36, 14, -16}, {28, 18, -16}, {36, 18, -16}}, {13, 7, 51, 26}},
      {"behind the eye", {{40, 20, -80}, {50, 20, 0}, {40, 25, 0}, {50, 25, 0}}, {0, 0, 64, 32}},
  };
  for (const auto& c : cases) {
    rig.Drawer->DirtyRect = kNothing;
    rig.Drawer->InPass = 1;
    rig.Drawer->ProjectQuad(c.c);
    const TRect& d = rig.Drawer->DirtyRect;
    EXPECT_EQ(d.left, c.want.left) << c.what;
    EXPECT_EQ(d.top, c.want.top) << c.what;
    EXPECT_EQ(d.right, c.want.right) << c.what;
    EXPECT_EQ(d.bottom, c.want.bottom) << c.what;
  }
  // Outside a pass nothing is tracked.
  rig.Drawer->InPass = 0;
  rig.Drawer->DirtyRect = kNothing;
  rig.Drawer->ProjectQuad(cases[0].c);
  EXPECT_EQ(rig.Drawer->DirtyRect.left, kNothing.left);
  rig.Drawer->CurrentView = TScreenView{};
}

// An item's blur pass hands the filter what its boxes covered; keeping to that (blur
// kind 1) or processing the whole scene (kind 0) gives the same picture, and a scene
// rectangle inside the frame confines the result to it unless the item uses the frame size.
TEST(DrawerPasses, BlurClipAndRegion) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) { Solid(d, 0xFFFFFFFF, 20, 12, 4, 4); });
  item->Amount = 4000;  // 4 pixels of radius at scale 1
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  auto render = [&](const TScreenView& v) {
    EXPECT_TRUE(rig.Drawer->Draw(root.Get(), v));
    return rig.ReadBack();
  };
  item->Kind = 0;
  auto whole = render(rig.FrameView());
  item->Kind = 1;
  auto kept = render(rig.FrameView());
  const TRect& clip = rig.Drawer->BlurFilter->ClipRect;
  EXPECT_EQ(clip.left, 20);
  EXPECT_EQ(clip.top, 12);
  EXPECT_EQ(clip.right, 24);
  EXPECT_EQ(clip.bottom, 16);
  int worst = 0, spread = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      worst = std::max(worst, MaxChannelDiff(whole->Row32(y)[x], kept->Row32(y)[x]));
      if ((x < 20 || x >= 24) && Channel(kept->Row32(y)[x], 8) > 8) ++spread;
    }
  EXPECT_LE(worst, 1);
  EXPECT_GT(spread, 8) << "blurred beyond the box";
  // The filter over a region of the left 22 pixels stops at its edge, unless it uses
  // the frame size.
  for (bool frameSize : {false, true}) {
    auto direct = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      TRenderTargetTexture* t = d->BeginLayer();
      Solid(d, 0xFFFFFFFF, 20, 12, 4, 4);
      d->EndLayer();
      ASSERT_NE(t, nullptr);
      TScreenView v;
      rig.Screen->GetView(v);
      d->BlurFilter->SetParams(8, TRect{20, 12, 24, 16}, TFloatRect{0, 0, 22, 32}, true, false, frameSize);
      d->BlurFilter->Apply(t, v);
      d->LayerPool->Release(t);
    });
    ASSERT_TRUE(rig.Drawer->Draw(direct.Get(), rig.FrameView()));
    auto cut = rig.ReadBack();
    EXPECT_GT(Channel(cut->Row32(14)[21], 8), 8) << frameSize;
    EXPECT_EQ(Channel(cut->Row32(14)[23], 8) > 8, frameSize);
    EXPECT_EQ(Channel(cut->Row32(14)[50], 8), 0) << "beyond the blur's reach";
  }
}

// A text blur spreads what is drawn between its ends; a second begin while one runs is
// ignored; it leaves no pass running, and inside an item's pass that pass goes on.
TEST(DrawerPasses, TextBlur) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  uint8_t passDuring = 0, passAfter = 1;
  TRenderTargetTexture* first = nullptr;
  bool secondIgnored = false;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->BeginTextBlur();
    first = d->TextBlurTarget;
    d->BeginTextBlur();
    secondIgnored = d->TextBlurTarget == first && first;
    passDuring = d->InPass;
    Solid(d, 0xFFFFFFFF, 30, 14, 4, 4);
    d->EndTextBlur(8, false);
    passAfter = d->InPass;
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  EXPECT_TRUE(secondIgnored);
  EXPECT_EQ(passDuring, 1);
  EXPECT_EQ(passAfter, 0);
  EXPECT_EQ(rig.Drawer->TextBlurTarget, nullptr);
  EXPECT_GT(Channel(out->Row32(16)[27], 8), 4) << "spread to the left";
  EXPECT_LT(Channel(out->Row32(16)[32], 8), 250) << "softened inside";
  // Inside an item's blur pass the text blur restores the pass flag.
  rig.Drawer->InPass = 1;
  rig.Drawer->DirtyRect = kNothing;
  uint8_t outer = 0;
  auto inner = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    d->BeginTextBlur();
    Solid(d, 0xFFFFFFFF, 30, 14, 4, 4);
    d->EndTextBlur(8, true);
    outer = d->InPass;
  });
  ASSERT_TRUE(rig.Drawer->Draw(inner.Get(), rig.FrameView()));
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(rig.Drawer->DirtyRect.right, 64) << "the text's spread counts as drawn";
  rig.Drawer->InPass = 0;
}

// The mask's tile image fills the content target under the content.
TEST(DrawerPasses, MaskTileUnderTheContent) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  auto tileBitmap = MakeBitmap(5, 3, [](int x, int) { return x == 0 ? 0xFF0000FFu : 0xFF00FF00u; });
  auto tile = Ref<TImage>::Adopt(ImageFromBitmapHook(tileBitmap.Get(), false, u"tile"));
  ASSERT_NE(tile, nullptr);
  auto content = MakeRef<TFuncItem>([&](T3DDrawer* d) { Solid(d, 0xFFFF0000, 0, 0, 8, 16); });
  auto mask = MakeRef<TFuncItem>([&](T3DDrawer* d) { Solid(d, 0xFFFFFFFF, 0, 0, 32, 16); });
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawMasked(mask.Get(), content.Get(), tile.Get(), 100, 0, TFloatPoint{0, 0});
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  EXPECT_LE(MaxChannelDiff(out->Row32(8)[4], 0xFFFF0000), 2) << "content over the tile";
  EXPECT_LE(MaxChannelDiff(out->Row32(8)[10], 0xFF0000FF), 2) << "the tile's first column repeats every 5 pixels";
  EXPECT_LE(MaxChannelDiff(out->Row32(14)[27], 0xFF00FF00), 2);
  EXPECT_LE(MaxChannelDiff(out->Row32(14)[30], 0xFF0000FF), 2);
}

// The back buffer as an image; nothing without the image hook.
TEST(DrawerPasses, CaptureImage) {
  QV_REQUIRE_GL();
  TDrawerRig rig(24, 12);
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    Solid(d, 0xFF20C040, 12, 0, 12, 12);
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto image = Ref<TImage>::Adopt(rig.Drawer->CaptureImage());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 24);
  EXPECT_EQ(image->Height(), 12);
  TBitmap* b = image->GetBitmap();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->Is<TSysBitmap>());
  auto* s = static_cast<TSysBitmap*>(b);
  EXPECT_LE(MaxChannelDiff(s->Row32(6)[18], 0xFF20C040), 1);
  EXPECT_LE(MaxChannelDiff(s->Row32(6)[4], 0xFF000000), 1);
  const TImageFromBitmapFunc saved = ImageFromBitmapHook;
  ImageFromBitmapHook = nullptr;
  EXPECT_EQ(rig.Drawer->CaptureImage(), nullptr);
  ImageFromBitmapHook = saved;
}

namespace {

// A lookup cube that inverts every channel.
Ref<TCustomColorGradeTexture> InvertingCube(T3DScreen* screen) {
  TSysBitmap* cube = FillIdentityColorCube();
  for (int y = 0; y < cube->Height(); ++y)
    for (int x = 0; x < cube->Width(); ++x) cube->Row32(y)[x] ^= 0x00FFFFFF;
  auto t = MakeRef<TCustomColorGradeTexture>(screen, 1);
  t->SetSource(true, cube);
  return t;
}

}  // namespace

// Graded images (from the texture store, premultiplied or not, and an image that is a
// texture itself) and graded boxes take their colours through the lookups; a grading
// without lookups draws the colours as they are.
TEST(DrawerPasses, ColourGradedImagesAndBoxes) {
  QV_REQUIRE_GL();
  TDrawerRig rig(48, 16);
  auto invert = InvertingCube(rig.Screen.Get());
  auto pixels = MakeBitmap(8, 8, [](int, int) { return 0xFFC04010u; });
  auto image = Ref<TImage>::Adopt(ImageFromBitmap(Ref<TSysBitmap>(pixels).Detach(), true, u"graded"));
  auto texturePixels = MakeBitmap(4, 4, [](int, int) { return 0xFF2080E0u; });
  auto textureImage = Ref<TImage>::Adopt(ImageFromBitmap(Ref<TSysBitmap>(texturePixels).Detach(), true, u"texture"));
  auto texture = MakeRef<TBitmapTexture>(rig.Screen.Get(), texturePixels.Get(), false);
  textureImage->GetTags()->Add(texture.Get());
  const struct {
    const char* what;
    bool lookups, premultiplied;
    uint32_t image, box, texture;
  } cases[] = {{"graded", true, false, 0xFF3FBFEF, 0xFFBFBFBF, 0xFFDF7F1F},
               {"premultiplied source", true, true, 0xFF3FBFEF, 0xFFBFBFBF, 0xFFDF7F1F},
               {"no lookups", false, false, 0xFFC04010, 0xFF404040, 0xFF2080E0}};
  for (const auto& c : cases) {
    TColorGradeParams g;
    g.Kind = 1;
    g.Intensity = 0.5f;
    if (c.lookups) g.LutA = g.LutB = invert.Get();
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      TImageDrawParams ip;
      ip.ColorGrade = g;
      ip.Premultiplied = c.premultiplied;
      d->DrawImage(image.Get(), TPlacement{}, ip);
      TPlacement tp;
      tp.Origin = T3DPoint{32, 0, 0};
      ip.Premultiplied = false;
      d->DrawImage(textureImage.Get(), tp, ip);
      TPlacement bp;
      bp.Origin = T3DPoint{16, 0, 0};
      TBoxDrawParams b;
      b.Color1 = 0xFF404040;
      b.Width = 8;
      b.Height = 8;
      b.ColorGrade = g;
      d->DrawBox(bp, b);
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_LE(MaxChannelDiff(out->Row32(4)[4], c.image), 3) << c.what << std::hex << " " << out->Row32(4)[4];
    EXPECT_LE(MaxChannelDiff(out->Row32(4)[20], c.box), 3) << c.what << std::hex << " " << out->Row32(4)[20];
    EXPECT_LE(MaxChannelDiff(out->Row32(2)[34], c.texture), 3) << c.what << std::hex << " " << out->Row32(2)[34];
    EXPECT_EQ(out->Row32(12)[12], 0xFF000000u) << "nothing outside";
  }
  // An image that is a texture is drawn at the running transition's image scale.
  rig.Drawer->ScaleX = rig.Drawer->ScaleY = 2;
  auto scaled = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawImage(textureImage.Get(), TPlacement{}, TImageDrawParams{});
  });
  ASSERT_TRUE(rig.Drawer->Draw(scaled.Get(), rig.FrameView()));
  auto out = rig.ReadBack();
  EXPECT_LE(MaxChannelDiff(out->Row32(6)[6], 0xFF2080E0), 2) << "twice the size";
  EXPECT_EQ(out->Row32(9)[9], 0xFF000000u);
  rig.Drawer->ScaleX = rig.Drawer->ScaleY = 1;
  textureImage->GetTags()->Remove(texture.Get());
}

// Displacement masks: a flat map (the cleared mask) leaves the content in place; a map
// pointing right by half its range moves the picture by strength / 2 pixels (mode 1), or
// only the channels the shifts name (mode 2); the opacity scales the alpha.
TEST(DrawerPasses, DisplacementMasks) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  // Red left of x = 16, blue right of it.
  auto content = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    Solid(d, 0xFFFF0000, 0, 0, 16, 16);
    Solid(d, 0xFF0000FF, 16, 0, 16, 16);
  });
  auto flat = MakeRef<TFuncItem>([](T3DDrawer*) {});
  auto right = MakeRef<TFuncItem>([&](T3DDrawer* d) { Solid(d, 0xFFFF80FF, 0, 0, 32, 16); });
  const struct {
    const char* what;
    TDrawItem* mask;
    int mode;
    float opacity;
    T3DPoint shifts;
    uint32_t at13;  // over black
  } cases[] = {{"flat", flat.Get(), 1, 100, {}, 0xFFFF0000},
               {"moved", right.Get(), 1, 100, {}, 0xFF0000FF},
               {"half opacity", right.Get(), 1, 50, {}, 0xFF000080},
               {"red shifted only", right.Get(), 2, 100, {1, 0, 0}, 0xFF000000},
               {"blue shifted only", right.Get(), 2, 100, {0, 0, 1}, 0xFFFF00FF}};
  for (const auto& c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      rig.Screen->Clear(0xFF000000, false);
      d->DrawMasked(c.mask, content.Get(), nullptr, c.opacity, c.mode, TFloatPoint{8, 8}, c.shifts);
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    auto out = rig.ReadBack();
    EXPECT_LE(MaxChannelDiff(out->Row32(8)[13], c.at13), 3) << c.what << std::hex << " " << out->Row32(8)[13];
    EXPECT_LE(MaxChannelDiff(out->Row32(8)[24], c.opacity < 100 ? 0xFF000080 : c.mode == 2 ? 0xFF0000FF : 0xFF0000FF), 3)
        << c.what;
  }
}

// The spread of a normal-map target: strips on every side the region does not exceed by
// half the amount, and corners where two meet.
TEST(DrawerPasses, NormalMapEnlargeStrips) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  TNormalMapEnlargeFilter* f = rig.Drawer->NormalMapEnlargeFilter.Get();
  ASSERT_NE(f, nullptr);
  const struct {
    TFloatRect region;
    int strips;
  } cases[] = {{{0, 0, 32, 16}, 8}, {{-10, -10, 42, 26}, 0}, {{-10, 0, 42, 16}, 2 + 0}, {{0, -10, 32, 26}, 2}};
  for (const auto& c : cases) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      TRenderTargetTexture* t = d->BeginLayer();
      Solid(d, 0xFFFFFFFF, 0, 0, 32, 16);
      d->EndLayer();
      ASSERT_NE(t, nullptr);
      TScreenView v;
      rig.Screen->GetView(v);
      f->SetParams(8, TRect{0, 0, 32, 16}, c.region);
      f->Apply(t, v);
      d->LayerPool->Release(t);
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    EXPECT_EQ(f->LastStrips, c.strips) << c.region.left << "," << c.region.top;
  }
}

// Directional blurs: the motion blur's passes (two single passes up to a radius of 20, a
// cascade beyond), the fixed-direction kinds ignore the angle, a motion blur along the
// horizontal spreads a dot sideways only, and the glow kind blurs too.
TEST(DrawerPasses, DirectionalBlurs) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) { Solid(d, 0xFFFFFFFF, 30, 14, 4, 4); });
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  TDirectionBlurFilter* f = rig.Drawer->DirectionBlurFilter.Get();
  ASSERT_NE(f, nullptr);
  auto render = [&](int kind, float amount, double angle) {
    item->Kind = kind;
    item->Amount = amount;
    item->ParamB = angle;
    EXPECT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    return rig.ReadBack();
  };
  // Kind 3 is the motion blur: R = amount / 2, the item's amount in thousandths.
  render(3, 40000, 0);
  ASSERT_EQ(f->LastPasses.size(), 2u);
  EXPECT_DOUBLE_EQ(f->LastPasses[0].Taps, 20);
  EXPECT_DOUBLE_EQ(f->LastPasses[1].Angle, 3.14159265358979323846);
  render(3, 42000, 0);
  ASSERT_EQ(f->LastPasses.size(), 4u);
  EXPECT_DOUBLE_EQ(f->LastPasses[0].Taps, 20);
  EXPECT_DOUBLE_EQ(f->LastPasses[0].Step, 1);
  EXPECT_NEAR(f->LastPasses[1].Taps, 1.1, 1e-9);
  EXPECT_DOUBLE_EQ(f->LastPasses[1].Step, 20);
  // Along the horizontal: the dot spreads sideways, not up or down.
  auto motion = render(3, 12000, 0);
  EXPECT_GT(Channel(motion->Row32(16)[27], 8), 8);
  EXPECT_EQ(Channel(motion->Row32(10)[31], 8), 0);
  // Kinds 4 and 5 ignore the angle.
  for (int kind : {4, 5}) {
    auto a = render(kind, 12000, 0), b = render(kind, 12000, 1.3);
    EXPECT_EQ(f->LastPasses.size(), kind == 4 ? 3u : 6u);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) worst = std::max(worst, MaxChannelDiff(a->Row32(y)[x], b->Row32(y)[x]));
    EXPECT_EQ(worst, 0) << kind;
    EXPECT_GT(Channel(a->Row32(11)[32], 8), 4) << "spread upwards " << kind;
  }
  // The glow kind works at half size and spreads the dot as well.
  auto glow = render(2, 16000, 0);
  EXPECT_GT(f->LastPasses.size(), 1u);
  EXPECT_GT(Channel(glow->Row32(16)[27], 8) + Channel(glow->Row32(11)[32], 8), 8);
  EXPECT_GT(Channel(glow->Row32(16)[31], 8), 40) << "the dot itself stays";
}

// A layer drawn with DrawLayer goes back to the layer pool once, and only when the
// drawer lent it: the effecter's own layers stay the effecter's until it gives them
// back itself, so no target is ever listed twice as free (and handed to two users).
TEST(DrawerPasses, DrawLayerGivesBackOnlyWhatTheDrawerLent) {
  QV_REQUIRE_GL();
  TDrawerRig rig(64, 32);
  auto distinct = [](const TRenderTargetManager* pool) {
    std::vector<TRenderTargetTexture*> l = pool->FreeList;
    std::sort(l.begin(), l.end());
    return std::adjacent_find(l.begin(), l.end()) == l.end();
  };
  bool ran = false;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    TScreenView v;
    rig.Screen->GetView(v);
    ASSERT_TRUE(d->Effecter && d->LayerPool);
    TRenderTargetManager* pool = d->LayerPool.Get();
    d->Effecter->AcquireLayers(true);
    ASSERT_NE(d->Effecter->Layer2, nullptr);
    const int32_t held = pool->FreeCount();
    d->DrawLayer(d->Effecter->Layer1, 255, v);
    d->DrawLayer(d->Effecter->Layer2, 128, v);
    EXPECT_EQ(pool->FreeCount(), held);  // still the effecter's
    d->Effecter->ReleaseLayers();
    EXPECT_EQ(pool->FreeCount(), held + 2);
    EXPECT_TRUE(distinct(pool));

    TRenderTargetTexture* lent = d->BeginLayer();
    d->EndLayer();
    ASSERT_NE(lent, nullptr);
    const int32_t out = pool->FreeCount();
    d->DrawLayer(lent, 255, v);
    EXPECT_EQ(pool->FreeCount(), out + 1);
    d->DrawLayer(lent, 255, v);  // already back
    EXPECT_EQ(pool->FreeCount(), out + 1);
    EXPECT_TRUE(distinct(pool));
    ran = true;
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  EXPECT_TRUE(ran);
}
