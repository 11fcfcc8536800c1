/*
 * Paints borders into a small surface and probes single pixels, then checks how borders and bevels
 * share sizes with the controls around them. A border draws lines inside its panel and copies the
 * panel's size once, or continuously with FitParent. A bevel and its child pass sizes and
 * positions both ways, and a recorder counts the notifications to show that the exchange stops.
 */
#include <gtest/gtest.h>

#include "controls/FrameBorder.h"
#include "controls/FramePanel.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;

TEST(FrameBorder, SunkenLeftAndRightDrawAShadowLineAndALightLine) {
  TFrameTree t(40, 20);
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 40, 20});
  auto* border = Create<TFrameBorder>(panel->CreateChildFrame());
  // Gives up the reference from Create. The control tree keeps the border alive, so the pointer
  // stays usable below.
  TRefObject::Release(border);
  EXPECT_EQ(border->Width, 40) << "takes the parent's size";
  border->SetSides(bsdLeft | bsdRight);
  border->SetStyle(bsSunken);
  // The green backdrop appears in no border colour checked here, so a green pixel means that
  // nothing was drawn there.
  auto s = t.Paint(0xFF00FF00u);
  const TFColor green = MakeFColor(0, 255, 0);
  EXPECT_EQ(PixelOf(s.Get(), 0, 10), Rgb(t.Styles->Shadow3D));
  EXPECT_EQ(PixelOf(s.Get(), 39, 10), Rgb(t.Styles->Light3D));
  EXPECT_EQ(PixelOf(s.Get(), 1, 10), green) << "one pixel wide";
  EXPECT_EQ(PixelOf(s.Get(), 38, 10), green);
  EXPECT_EQ(PixelOf(s.Get(), 20, 0), green) << "no top";
  EXPECT_EQ(PixelOf(s.Get(), 20, 19), green) << "no bottom";
  // The point lies on the drawn shadow line, yet the border does not claim it for the mouse.
  EXPECT_FALSE(border->HitTest(0, 10));

  border->SetStyle(bsRaised);
  auto raised = t.Paint(0xFF00FF00u);
  EXPECT_EQ(PixelOf(raised.Get(), 0, 10), Rgb(t.Styles->Light3D));

  // This sets the line's thickness, not the control's Width. A negative value is stored as 0, and
  // then neither side is drawn.
  border->SetWidth(-3);
  EXPECT_EQ(border->LineWidth, 0);
  auto none = t.Paint(0xFF00FF00u);
  EXPECT_EQ(PixelOf(none.Get(), 0, 10), green);
  EXPECT_EQ(PixelOf(none.Get(), 39, 10), green);
}

TEST(FrameBorder, FollowsItsPanelOnlyWithFitParent) {
  TFrameTree t(200, 100);
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 40, 20});
  auto* border = Create<TFrameBorder>(panel->CreateChildFrame());
  TRefObject::Release(border);
  panel->SetSize(60, 30);
  EXPECT_EQ(border->Width, 40);
  // Switching the flag on catches up at once with the earlier resize to 60, without waiting for
  // the next one.
  border->SetFitParent(true);
  EXPECT_EQ(border->Width, 60);
  panel->SetSize(80, 35);
  EXPECT_EQ(border->Width, 80);
  EXPECT_EQ(border->Height, 35);
}

TEST(FrameBevel, ADefaultBevelAndItsChildResizeEachOtherWithoutALoop) {
  TFrameTree t(200, 100);
  TFrameBevel* bevel = CreateFrameBevel(t.Root->CreateChildFrame(), 3);
  TRefObject::Release(bevel);
  EXPECT_TRUE(bevel->Is<TDefFrameBevel>());
  EXPECT_EQ(bevel->GetKind(), 3);
  bevel->FollowSize = true;
  auto* child = t.Add<TFrameControl>(bevel, TRect{0, 0, 10, 10});
  EXPECT_EQ(bevel->Child, child);
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(bevel, {fnResized});
  rec->Watch(child, {fnResized});

  // The child's new size is passed to the bevel. Passing it back would change nothing, so each
  // side reports exactly one resize.
  child->SetSize(50, 20);
  EXPECT_EQ(bevel->Width, 50);
  EXPECT_EQ(bevel->Height, 20);
  EXPECT_EQ(rec->Count(fnResized, bevel), 1);
  EXPECT_EQ(rec->Count(fnResized, child), 1);

  bevel->SetSize(70, 30);
  EXPECT_EQ(child->Width, 70);
  EXPECT_EQ(child->Height, 30);
  EXPECT_EQ(rec->Count(fnResized, bevel), 2);
  EXPECT_EQ(rec->Count(fnResized, child), 2);
  EXPECT_FALSE(bevel->HitTest(5, 5)) << "mouse-transparent by default";

  bevel->FollowPosition = true;
  // The child sat at offset 0,0 in the bevel. Its move by 7,4 is handed to the bevel and the child
  // returns to 0,0, so on screen it still ends up moved by 7,4.
  child->SetPosition(7, 4);
  EXPECT_EQ(bevel->GetPosition(), (TPoint{7, 4})) << "the bevel moves to keep the child's offset";
  EXPECT_EQ(child->GetPosition(), (TPoint{0, 0}));
}

}  // namespace
}  // namespace qv
