/*
 * Tests a splitter bar that draws a one-pixel line at one of its edges and owns a helper that
 * moves it between two panes. The drawing is checked by pixels from an offscreen paint, the grab
 * area first by direct hit tests and then by a drag through the mouse device. The last test covers
 * the small centring function by itself.
 */
#include <gtest/gtest.h>

#include "controls/FramePanel.h"
#include "controls/SplitterPanel.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;

TEST(SplitterPanel, TheLineSitsAtTheEdgeTheOrientationAndFlagChoose) {
  struct TCase {
    uint8_t Orientation;
    bool AtStart;
    TRect Line;
  };
  // A 6 × 40 bar for the vertical line, 40 × 6 for the horizontal one.
  for (const TCase& c : {TCase{0, true, {0, 0, 1, 40}}, TCase{0, false, {5, 0, 6, 40}},
                         TCase{1, true, {0, 0, 40, 1}}, TCase{1, false, {0, 5, 40, 6}}}) {
    // A new tree for each case, so that no fill colour or size carries over.
    TFrameTree t(100, 100);
    auto* bar = t.Add<TSplitterPanel>(t.Root.Get(), TRect{10, 10, 20, 20}, c.Orientation);
    bar->SetLineAtStart(c.AtStart);
    // The size is set after the flag, so the line has to follow a later resize: at the far edge of
    // a 6-pixel bar it moves to 5.
    bar->SetSize(c.Orientation == 0 ? 6 : 40, c.Orientation == 0 ? 40 : 6);
    SCOPED_TRACE(testing::Message() << int(c.Orientation) << " " << c.AtStart);
    EXPECT_EQ(bar->Line->GetBoundsRect(), c.Line);
    EXPECT_EQ(bar->Helper->Orientation, c.Orientation == 0 ? soVertical : soHorizontal);
    // The line is painted in the separator colour; the fill is clear after construction.
    auto s = t.Paint(0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(s.Get(), 10 + c.Line.left, 10 + c.Line.top), Rgb(t.Styles->Separator));
    // A point in the outermost column or row opposite the line, where only the fill can show.
    const TPoint off = c.Orientation == 0 ? TPoint{c.AtStart ? 5 : 0, 20} : TPoint{20, c.AtStart ? 5 : 0};
    EXPECT_EQ(PixelOf(s.Get(), 10 + off.x, 10 + off.y), Rgb(0xFFFFFFFFu));
    bar->SetFillColor(0xFF204080u);
    s = t.Paint(0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(s.Get(), 10 + off.x, 10 + off.y), Rgb(0xFF204080u));
    const TPoint past = c.Orientation == 0 ? TPoint{6, 20} : TPoint{20, 6};
    EXPECT_EQ(PixelOf(s.Get(), 10 + past.x, 10 + past.y), Rgb(0xFFFFFFFFu)) << "the fill stays on the bar";
  }
}

// The margins are added to the edges of the bar, so a negative left or top and a positive right or
// bottom widen the area. For the 4 × 100 bar, −3 and 3 take x from −3 to 6. With 1, 2, −1, −2 only
// x 1 to 2 and y 2 to 97 remain.
TEST(SplitterPanel, TheGrabAreaFollowsTheSignedMargins) {
  TFrameTree t(100, 100);
  // The bar comes after the panes: it is hit first where the wide grab area covers them.
  auto* left = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 10, 10});
  auto* right = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 10, 10});
  auto* bar = t.Add<TSplitterPanel>(t.Root.Get(), TRect{40, 0, 44, 100}, uint8_t(0));
  struct TCase {
    int32_t L, T, R, B;
    int32_t X, Y;
    bool Hit;
  };
  for (const TCase& c : {TCase{0, 0, 0, 0, 0, 0, true}, TCase{0, 0, 0, 0, 3, 99, true},
                         TCase{0, 0, 0, 0, -1, 50, false}, TCase{0, 0, 0, 0, 4, 50, false},
                         // Wider by 3 on each side.
                         TCase{-3, 0, 3, 0, -3, 50, true}, TCase{-3, 0, 3, 0, 6, 50, true},
                         TCase{-3, 0, 3, 0, -4, 50, false}, TCase{-3, 0, 3, 0, 7, 50, false},
                         // Narrowed: the first and last column no longer take the mouse.
                         TCase{1, 2, -1, -2, 0, 50, false}, TCase{1, 2, -1, -2, 1, 50, true},
                         TCase{1, 2, -1, -2, 3, 50, false}, TCase{1, 2, -1, -2, 2, 1, false},
                         TCase{1, 2, -1, -2, 2, 98, false}, TCase{1, 2, -1, -2, 2, 97, true}}) {
    bar->SetGrabMargins(c.L, c.T, c.R, c.B);
    EXPECT_EQ(bar->HitTest(c.X, c.Y), c.Hit) << c.L << "," << c.T << "," << c.R << "," << c.B << " at " << c.X
                                             << "," << c.Y;
  }
  // Through the device: a press left of the bar inside the wide grab area drags it.
  bar->Helper->SetPanes(left, right);
  bar->Helper->SetMinSizes(20, 30);
  EXPECT_EQ(left->GetBoundsRect(), (TRect{0, 0, 40, 100}));
  EXPECT_EQ(right->GetBoundsRect(), (TRect{44, 0, 100, 100}));
  bar->SetGrabMargins(-3, 0, 3, 0);
  t.Update();
  // 38 lies 2 px left of the bar, over the left pane. The bar keeps that distance to the pointer,
  // so a move of 10 px to the left takes it from 40 to 30.
  t.Mouse(38, 50, mbLeft, mkDown, mbtLeft);
  t.Mouse(28, 50, mbLeft, mkMove);
  EXPECT_EQ(bar->GetPosition().x, 30);
  EXPECT_EQ(left->Width, 30);
  t.Mouse(0, 50, mbLeft, mkMove);
  EXPECT_EQ(bar->GetPosition().x, 20) << "the left pane keeps its minimum";
  t.Mouse(99, 50, mbLeft, mkMove);
  EXPECT_EQ(bar->GetPosition().x, 66) << "100 - 30 - 4";
  t.Mouse(99, 50, 0, mkUp, mbtLeft);
}

// Half the free space, rounded down: 23 − 20 leaves 3 and gives 1. Where the inner size is larger,
// as with 10 and 20, the offset is 0 and not −5.
TEST(SplitterPanel, CentringNeverGoesNegative) {
  struct TCase {
    int32_t Outer, Inner, Want;
  };
  for (const TCase& c : {TCase{100, 20, 40}, TCase{21, 20, 0}, TCase{23, 20, 1}, TCase{20, 20, 0}, TCase{10, 20, 0},
                         TCase{0, 0, 0}, TCase{-5, 3, 0}})
    EXPECT_EQ(CenterOffset(c.Outer, c.Inner), c.Want) << c.Outer << " " << c.Inner;
}

}  // namespace
}  // namespace qv
