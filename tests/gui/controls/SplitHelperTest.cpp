/*
 * Drags a divider between two panels with simulated mouse events and checks where the divider and
 * its neighbours end up. The helper attached to the divider sizes both panels, holds the minimum
 * sizes and remembers the place the user chose. A change of the parent's size may move the divider
 * but not that remembered place. Mouse positions are root coordinates, which equal the parent's
 * because it sits at the origin.
 */
#include <gtest/gtest.h>

#include "controls/FramePanel.h"
#include "controls/SplitHelper.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// A 400 × 600 parent split by a 4-px horizontal divider at y 300, minimum sizes 100
// (top) and 150 (bottom).
struct TSplitTree {
  TFrameTree T{800, 800};
  TFramePanel* Parent;
  TFramePanel* Top;
  TFramePanel* Bottom;
  TFramePanel* Divider;
  TSplitHelper_* Helper;
  TSplitTree() {
    Parent = T.Add<TFramePanel>(T.Root.Get(), TRect{0, 0, 400, 600});
    Top = T.Add<TFramePanel>(Parent, TRect{0, 0, 10, 10});
    Bottom = T.Add<TFramePanel>(Parent, TRect{0, 0, 10, 10});
    // Placed before the helper is attached, which starts from this position; the 10 × 10 panels
    // get their real bounds from the helper.
    Divider = T.Add<TFramePanel>(Parent, TRect{0, 300, 400, 304});
    Helper = AttachHorizontalSplitter(Divider, Top, Bottom);
    Helper->SetMinSizes(100, 150);
  }
  int32_t At() const { return Divider->GetPosition().y; }
  // Mouse in the root's coordinates (the parent sits at the origin).
  void Mouse(int32_t y, uint8_t bits, uint8_t kind, int32_t button = 0) { T.Mouse(200, y, bits, kind, button); }
};

TEST(Splitter, DraggingResizesTheNeighboursWithinTheMinimumSizes) {
  TSplitTree k;
  EXPECT_EQ(AttachHorizontalSplitter(k.Divider, k.Top, k.Bottom), k.Helper) << "one helper per orientation";
  EXPECT_EQ(k.Top->GetBoundsRect(), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(k.Bottom->GetBoundsRect(), (TRect{0, 304, 400, 600}));
  // The press lands 2 px inside the divider and that offset is kept during the drag, so the
  // pointer at 352 puts it at 350.
  k.Mouse(302, mbLeft, mkDown, mbtLeft);
  k.Mouse(352, mbLeft, mkMove);
  EXPECT_EQ(k.At(), 350);
  EXPECT_EQ(k.Top->Height, 350);
  EXPECT_EQ(k.Bottom->GetBoundsRect(), (TRect{0, 354, 400, 600}));
  k.Mouse(790, mbLeft, mkMove);
  EXPECT_EQ(k.At(), 446) << "600 - 150 - 4";
  k.Mouse(-50, mbLeft, mkMove);
  EXPECT_EQ(k.At(), 100);
  // The offset outlasts the two limits: 202 gives 200 again.
  k.Mouse(202, mbLeft, mkMove);
  k.Mouse(202, 0, mkUp, mbtLeft);
  EXPECT_EQ(k.At(), 200);
  EXPECT_EQ(k.Helper->Remembered.y, 200);
  k.Mouse(300, 0, mkMove);
  EXPECT_EQ(k.At(), 200) << "no drag after the release";
}

// The press itself comes from the left button, but the held right button is in the bits as well,
// and that must prevent the drag.
TEST(Splitter, ALeftPressWhileTheRightButtonIsHeldStartsNoDrag) {
  TSplitTree k;
  k.Mouse(302, mbLeft | mbRight, mkDown, mbtLeft);
  EXPECT_FALSE(k.Helper->Dragging);
  k.Mouse(352, mbLeft | mbRight, mkMove);
  EXPECT_EQ(k.At(), 300);
}

TEST(Splitter, TheDividerReturnsToItsPlaceWhenTheParentGrowsAgain) {
  TSplitTree k;
  // 200 − 150 − 4 leaves 46, below the first minimum of 100. Both minima cannot be met, and the
  // first one wins.
  k.Parent->SetSize(400, 200);
  EXPECT_EQ(k.At(), 100) << "squeezed to the first minimum";
  EXPECT_EQ(k.Helper->Remembered.y, 300) << "a squeeze is not the user's choice";
  k.Parent->SetSize(400, 420);
  EXPECT_EQ(k.At(), 266) << "as close to its place as the minima allow: 420 - 150 - 4";
  k.Parent->SetSize(400, 700);
  EXPECT_EQ(k.At(), 300);
  EXPECT_EQ(k.Bottom->GetBoundsRect(), (TRect{0, 304, 400, 700}));
}

TEST(Splitter, ADestroyedNeighbourIsForgotten) {
  TSplitTree k;
  // DeleteChild hands the panel back, and the test frees it.
  TFrameControl* bottom = k.Parent->DeleteChild(k.Bottom->Index);
  TRefObject::Free(bottom);
  EXPECT_EQ(k.Helper->Second, nullptr);
  k.Mouse(302, mbLeft, mkDown, mbtLeft);
  k.Mouse(322, mbLeft, mkMove);
  // The remaining neighbour still follows the drag: 322 less the offset of 2.
  EXPECT_EQ(k.Top->Height, 320);
  k.Mouse(322, 0, mkUp, mbtLeft);
}

}  // namespace
}  // namespace qv
