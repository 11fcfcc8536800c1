#include <gtest/gtest.h>

#include <cmath>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "slide_render/MaskGenerator.h"

using namespace qv;

namespace {
struct TMask {
  Ref<TImage> Image;
  TSysBitmap* Bitmap = nullptr;
  TFColor At(int x, int y) const { return Bitmap->Row24(y)[x]; }
  int Grey(int x, int y) const { return At(x, y).r; }
};

TMask Make(TPresetMaskParams p) {
  Ref<TMaskGenerator> g = MakeRef<TMaskGenerator>();
  TMask m;
  m.Image = Ref<TImage>::Adopt(g->Generate(p));
  if (m.Image)
    m.Bitmap = dynamic_cast<TSysBitmap*>(m.Image->Store()->GetBitmap(0, pfR8G8B8, TSysBitmap::StaticClassInfo()));
  return m;
}

TPresetMaskParams Params(uint8_t kind, int w, int h, float softness = 0, float amount = 0) {
  TPresetMaskParams p;
  p.Kind = kind;
  p.Width = w;
  p.Height = h;
  p.Softness = softness;
  p.Amount = amount;
  return p;
}

const TFColor kFlat = MakeFColor(128, 128, 255);
}  // namespace

TEST(MaskKey, BuildAndParse) {
  TPresetMaskParams p = Params(3, 100, 50, 12.5f, 2);
  p.Phase = 0.3f;
  p.ZeroStart = true;
  p.Direction = 1;
  const std::u16string key = BuildMaskKey(p);
  EXPECT_EQ(key.rfind(u"PresetedMask:100:50:3:12.5:2:0.", 0), 0u);
  TPresetMaskParams q;
  ParseMaskKey(q, key);
  EXPECT_EQ(BuildMaskKey(q), key);

  TPresetMaskParams bad = Params(9, 1, 1);
  EXPECT_EQ(BuildMaskKey(bad).rfind(u"PresetedMask:1:1:0:", 0), 0u);  // unknown kinds write 0
}

TEST(MaskKey, PartialAndBadFields) {
  TPresetMaskParams p = Params(0, 7, 7, 33, 44);
  p.Direction = 3;
  ParseMaskKey(p, u"PresetedMask:100:50:1");
  EXPECT_EQ(p.Width, 100);
  EXPECT_EQ(p.Height, 50);
  EXPECT_EQ(p.Kind, 1);
  EXPECT_EQ(p.Softness, 33);  // fields not given keep their values
  EXPECT_EQ(p.Direction, 3);

  ParseMaskKey(p, u"PresetedMask:wide: 60:7:abc:1.5:0:0:yes:2");
  EXPECT_EQ(p.Width, 512);
  EXPECT_EQ(p.Height, 60);  // leading blanks are skipped
  EXPECT_EQ(p.Kind, 0);
  EXPECT_EQ(p.Softness, 0);
  EXPECT_EQ(p.Amount, 1.5f);
  EXPECT_FALSE(p.ZeroStart);
  EXPECT_EQ(p.Direction, 2);
}

TEST(MaskGenerator, SizesOutsideTheLimitsAreRefused) {
  for (auto [w, h] : {std::pair{0, 10}, {10, -3}, {kMaxMaskSide + 1, 10}, {100000, 100000}})
    EXPECT_FALSE(Make(Params(0, w, h)).Image) << w << "x" << h;
  TMask m = Make(Params(1, 3, 2));
  ASSERT_TRUE(m.Image);
  EXPECT_EQ(m.Image->PixelFormat(), pfR8G8B8);
  EXPECT_EQ(m.Image->Params().Name, BuildMaskKey(Params(1, 3, 2)));
}

TEST(MaskGenerator, RoundedRectangle) {
  // No corner radius: everything white.
  TMask flat = Make(Params(0, 20, 10, 50, 0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(flat.At(x, y), MakeFColor(255, 255, 255));

  // Full radius on a square: a soft-edged circle.
  TMask circle = Make(Params(0, 40, 40, 20, 100));
  EXPECT_EQ(circle.Grey(20, 20), 255);
  EXPECT_EQ(circle.Grey(0, 0), 0);
  EXPECT_EQ(circle.Grey(39, 39), 0);
  EXPECT_EQ(circle.Grey(20, 1), circle.Grey(1, 20));  // symmetric
  const int edge = circle.Grey(20, 1);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);

  // A radius above 100 % is held at the full radius instead of running off the image.
  TMask over = Make(Params(0, 40, 40, 20, 250));
  ASSERT_TRUE(over.Image);
  EXPECT_EQ(over.Grey(20, 20), 255);
  EXPECT_EQ(over.Grey(0, 0), 0);
}

TEST(MaskGenerator, EllipseAndItsHardEdge) {
  TMask m = Make(Params(1, 41, 41, 10));
  EXPECT_EQ(m.Grey(20, 20), 255);
  EXPECT_EQ(m.Grey(0, 0), 0);
  EXPECT_EQ(m.Grey(20, 0), m.Grey(0, 20));  // a circle of radius cx
  // Softness 0: a hard edge, no NaN: the pixel at exactly the radius is clear.
  TMask hard = Make(Params(1, 41, 41, 0));
  EXPECT_EQ(hard.Grey(20, 0), 0);
  EXPECT_EQ(hard.Grey(20, 1), 255);
  EXPECT_EQ(MaskPixel(5, 5, 0), 0);
  EXPECT_EQ(MaskPixel(4.9, 5, 0), 255);
}

TEST(MaskGenerator, DomeIsFlatOutsideItsCircle) {
  TMask m = Make(Params(2, 40, 40, 50));
  EXPECT_EQ(m.At(0, 0), kFlat);
  EXPECT_EQ(m.At(39, 0), kFlat);
  // Left of the centre the normal leans right (red above 128), below it leans up.
  EXPECT_GT(m.At(10, 20).r, 140);
  EXPECT_GT(m.At(20, 10).g, 140);
  EXPECT_LT(m.At(30, 20).r, 116);
}

TEST(MaskGenerator, WaveRunsAmountWavesAcrossTheWidth) {
  TPresetMaskParams p = Params(3, 64, 4, 0, 2);
  p.ZeroStart = true;
  TMask m = Make(p);
  EXPECT_EQ(m.At(0, 0), kFlat);   // t = 0 at the start line
  EXPECT_EQ(m.At(32, 0), kFlat);  // one full wave later
  EXPECT_EQ(m.At(0, 3), kFlat);   // along x the rows are equal
  EXPECT_NE(m.At(8, 0), kFlat);
  EXPECT_EQ(m.At(8, 0), m.At(40, 0));
  // Running along y instead: columns are equal.
  p.Direction = 1;
  p.Width = 4;
  p.Height = 64;
  TMask v = Make(p);
  EXPECT_EQ(v.At(0, 8), v.At(3, 8));
  EXPECT_NE(v.At(0, 8), kFlat);
}

TEST(MaskGenerator, RippleIsFlatAtTheCentreAndOutside) {
  TMask m = Make(Params(4, 40, 40, 0, 3));
  EXPECT_EQ(m.At(20, 20), kFlat);
  EXPECT_EQ(m.At(0, 0), kFlat);
  bool tilted = false;
  for (int x = 21; x < 39; ++x) tilted |= !(m.At(x, 20) == kFlat);
  EXPECT_TRUE(tilted);
}

TEST(MaskGenerator, AStopEndsTheLoopButTheImageIsStillMade) {
  Ref<TMaskGenerator> g = MakeRef<TMaskGenerator>();
  g->Progress = TGenProgress::FromCode([](void*, void*, bool& stop) { stop = true; }, nullptr);
  Ref<TImage> img = Ref<TImage>::Adopt(g->Generate(Params(1, 10, 10, 10)));
  ASSERT_TRUE(img);
  auto* b = dynamic_cast<TSysBitmap*>(img->Store()->GetBitmap(0, pfR8G8B8, TSysBitmap::StaticClassInfo()));
  EXPECT_EQ(b->Row24(0)[5].r, 0);
  EXPECT_EQ(b->Row24(5)[5].r, 0);  // rows after the stop were never drawn
}
