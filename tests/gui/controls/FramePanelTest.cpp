/*
 * Checks how panels and images in a frame tree paint, take mouse hits and compute their geometry.
 * A test builds a TFrameTree, adds a control and then reads its fields, sends mouse events or
 * paints into a bitmap and samples pixels. Painting runs an update pass first, so property changes
 * are laid out before a pixel is read.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "controls/FramePanel.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;
using Log = std::vector<std::string>;

TDirectBitmap* SolidBitmap(int32_t w, int32_t h, uint32_t argb) {
  auto* b = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  b->FillRect(TRect{0, 0, w, h}, argb);
  return b;
}

TEST(FramePanel, AClearColourDrawsNothingAndTheHitModeDecidesWhoGetsTheClick) {
  TFrameTree t(100, 60);
  // A probe replaces the tree's default root, so any event the panel lets through ends up in
  // t.Log.
  auto* root = Create<test::TProbe>(t.Device->CreateRootFrame(), &t.Log, "root");
  root->SetSize(100, 60);
  t.Root = Ref<TFrameControl>::Adopt(root);
  auto* panel = t.Add<TFramePanel>(root, TRect{10, 10, 50, 50});
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(panel, {fnMouse, fnClick});

  panel->SetColor(0x00FF0000u);
  auto clear = t.Paint(0xFF00FF00u);
  EXPECT_EQ(PixelOf(clear.Get(), 20, 20), MakeFColor(0, 255, 0)) << "alpha 0 draws nothing";
  // The press has mbLeft in its bits; the release has 0 because the button is no longer held, and
  // names it in the last argument.
  t.Mouse(20, 20, mbLeft, mkDown, 1);
  t.Mouse(20, 20, 0, mkUp, 1);
  EXPECT_EQ(rec->Count(fnMouse), 2) << "mode 1 takes the clicks";
  EXPECT_EQ(rec->Count(fnClick), 0) << "but only mode 2 clicks";
  EXPECT_TRUE(t.Log.empty());

  panel->HitTestMode = phClick;
  t.Mouse(20, 20, mbLeft, mkDown, 1);
  t.Mouse(20, 20, 0, mkUp, 1);
  // The recorder is never cleared, so a total of 1 also confirms that the clicks in mode 1 added
  // none.
  EXPECT_EQ(rec->Count(fnClick), 1);

  panel->HitTestMode = phTransparent;
  t.Mouse(21, 20, mbLeft, mkDown, 1);
  EXPECT_EQ(t.Log, (Log{"root:down1"})) << "mode 0 lets it through";

  // Alpha 0x80 is 128 of 255: red gives 255 × 128/255 = 128 and the green behind keeps 127. The
  // tolerance of 2 leaves room for rounding.
  panel->SetColor(0x80FF0000u);
  auto half = t.Paint(0xFF00FF00u);
  const TFColor p = PixelOf(half.Get(), 20, 20);
  EXPECT_NEAR(p.r, 128, 2);
  EXPECT_NEAR(p.g, 127, 2);
  EXPECT_EQ(PixelOf(half.Get(), 5, 5), MakeFColor(0, 255, 0));
}

TEST(FramePanel, ABackgroundImageIsTiledFromTheCornerAndReplacesTheColour) {
  TFrameTree t(20, 20);
  // The panel is 7 × 5, a multiple of the 2 × 2 tile in neither direction, so the last column and
  // row of tiles are cut.
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{2, 2, 9, 7});
  TDirectBitmap* tile = SolidBitmap(2, 2, 0xFF0000FFu);
  tile->Row32(0)[0] = 0xFFFF0000u;  // a red corner per tile
  panel->SetImage(ImageFromBitmap(tile, true, u"tile"), true);
  panel->SetColor(0xFF00FF00u);
  EXPECT_EQ(panel->Color, 0u) << "the image wins";
  auto s = t.Paint();
  // A pixel is red when its offsets from (2, 2) are both even: (8, 6) has offsets 6 and 4, while
  // (7, 6) has 5 and 4 and is blue.
  for (const auto& [x, y, red] : std::vector<std::tuple<int, int, bool>>{
           {2, 2, true}, {3, 2, false}, {4, 4, true}, {8, 6, true}, {7, 6, false}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const TFColor p = PixelOf(s.Get(), x, y);
    EXPECT_EQ(p.r > 250, red);
    EXPECT_EQ(p.b > 250, !red);
  }
  EXPECT_EQ(PixelOf(s.Get(), 9, 6), MakeFColor(255, 255, 255)) << "nothing beyond the panel";
}

TEST(FramePanel, ADisabledPanelDrawsItsTextInTheShadowColour) {
  TFrameTree t(200, 60);
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 200, 60});
  panel->SetText(u"Quiet");
  ASSERT_NE(panel->TextLayout, nullptr);
  const TFColor shadow = Rgb(t.Styles->Shadow3D);
  // Without this check the later match with the shadow colour could hold before anything was
  // disabled.
  EXPECT_NE(panel->TextLayout->Font().Color, shadow);
  panel->SetEnabled(false);
  ASSERT_NE(panel->TextLayout, nullptr);
  EXPECT_EQ(panel->TextLayout->Font().Color, shadow);
  panel->SetEnabled(true);
  EXPECT_NE(panel->TextLayout->Font().Color, shadow);
  EXPECT_GT(panel->TextX, 0) << "centred";
  EXPECT_GT(panel->Baseline, panel->TextY);
}

TEST(FrameImage, ZoomAboutTheCentreKeepsTheImageCentreAtTheControlCentre) {
  TFrameTree t(100, 100);
  auto* image = t.Add<TFrameImage>(t.Root.Get(), TRect{});
  image->SetBitmap(SolidBitmap(40, 20, 0xFF0000FFu), true, 0);
  EXPECT_EQ(image->Width, 40);
  EXPECT_EQ(image->Height, 20);
  // At zoom 2 the 40 × 20 image measures 80 × 40. Centred on (20, 10) it runs from 20 - 40 = -20
  // to 60 across and from 10 - 20 = -10 to 30 down.
  image->SetZoom(2, 0.5f, 0.5f);
  const TFloatPoint centre = image->ControlToImage(20, 10);
  EXPECT_FLOAT_EQ(centre.x, 20);
  EXPECT_FLOAT_EQ(centre.y, 10);
  EXPECT_EQ(image->GetImageRect(), (TRect{-20, -10, 60, 30}));
  image->SetBitmap(image->Bitmap, true, 1);
  EXPECT_EQ(image->GetImageRect(), (TRect{0, 0, 40, 20})) << "size mode 1 resets the transform";
}

TEST(FrameImage, HitsFollowAlphaTimesOpacityAgainstTheThreshold) {
  TFrameTree t(100, 100);
  auto* image = t.Add<TFrameImage>(t.Root.Get(), TRect{});
  // The three pixels end up with alpha 255, 254 and 0, the first two lying on either side of the
  // threshold once halved.
  TDirectBitmap* b = SolidBitmap(3, 1, 0xFF000000u);
  b->Row32(0)[1] = 0xFE000000u;
  b->Row32(0)[2] = 0x00000000u;
  image->SetBitmap(b, true, 0);
  EXPECT_FALSE(image->HitTest(0, 0)) << "the threshold starts above 255";
  image->HitThreshold = 128;
  image->Opacity = 0.5f;
  EXPECT_TRUE(image->HitTest(0, 0)) << "round(127.5) = 128";
  EXPECT_FALSE(image->HitTest(1, 0)) << "254 × 0.5 = 127";
  EXPECT_FALSE(image->HitTest(2, 0));
  // Opacity is still 0.5, so the background's alpha of 128 must count unscaled; halved to 64 it
  // would miss the threshold.
  image->SetBackgroundColor(0x80FFFFFFu);
  EXPECT_TRUE(image->HitTest(2, 0)) << "a background of enough alpha hits";
  image->HitThreshold = 0;
  image->SetBackgroundColor(0);
  EXPECT_TRUE(image->HitTest(2, 0)) << "below 1 the rectangle hits";
  // x = 3 is just past the three pixel width, so even threshold 0 gives no hit.
  EXPECT_FALSE(image->HitTest(3, 0));
  auto* opaque = Create<TDirectBitmap>(1, 1, pfR8G8B8);
  EXPECT_EQ(BitmapAlphaAt(opaque, 0, 0), 255) << "no alpha counts as opaque";
  EXPECT_EQ(BitmapAlphaAt(opaque, 1, 0), 0);
  TRefObject::Release(opaque);
}

TEST(FrameImage, ADisabledImageShowsTheFadedCopyOfItsCurrentBitmap) {
  TFrameTree t(20, 20);
  auto* image = t.Add<TFrameImage>(t.Root.Get(), TRect{});
  image->SetBitmap(SolidBitmap(10, 10, 0xFFFF0000u), true, 0);
  // PixelOf returns the colour by value, so it outlives the temporary surface, which is gone after
  // this statement.
  const TFColor plain = PixelOf(t.Paint().Get(), 5, 5);
  EXPECT_EQ(plain.r, 255);
  EXPECT_LE(plain.g, 1);
  image->SetEnabled(false);
  const TFColor faded = PixelOf(t.Paint().Get(), 5, 5);
  EXPECT_EQ(faded.r, 255);
  EXPECT_NEAR(faded.g, 128, 2) << "half the alpha over white";
  // The image is still disabled here. A stale red copy would leave blue near 128 instead of 255.
  image->SetBitmap(SolidBitmap(10, 10, 0xFF0000FFu), true, 2);
  const TFColor next = PixelOf(t.Paint().Get(), 5, 5);
  EXPECT_EQ(next.b, 255);
  EXPECT_NEAR(next.r, 128, 2) << "the new bitmap's faded copy, not the old one";
  // With look 1 the disabled image shows at full strength: red falls from about 128 to at most 1.
  image->DisabledLook = 1;
  image->Invalidate();
  const TFColor look1 = PixelOf(t.Paint().Get(), 5, 5);
  EXPECT_EQ(look1.b, 255);
  EXPECT_LE(look1.r, 1);
}

}  // namespace
}  // namespace qv
