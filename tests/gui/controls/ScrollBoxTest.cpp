/*
 * Lays out a scroll box inside a frame tree and compares the bar mask, the rectangles and the
 * content position with sums done by hand. Resizing the content is enough to make the box choose
 * its bars again; Layout is called by hand just where the top panel changes size.
 */
#include <gtest/gtest.h>

#include "controls/ScrollBox.h"
#include "controls/StyledScrollBar.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// A box of the given size at the root's origin, its content panel sized as asked
// (bars 16 px thick at 96 dpi).
struct TBoxTree {
  TFrameTree T{400, 400};
  TFrameScrollBox* Box = nullptr;
  TBoxTree(int32_t w, int32_t h) {
    Box = CreateFrameScrollBox(T.Root->CreateChildFrame(), u"box");
    // Gives up the reference from Create; the frame tree keeps the box alive as long as T.
    TRefObject::Release(Box);
    Box->SetSize(w, h);
  }
  void Content(int32_t w, int32_t h) { Box->Content->SetSize(w, h); }
  uint32_t Mask() const { return Box->ScrollBars; }
};

TEST(ScrollBox, BarsAppearAsTheContentNeedsThem) {
  // The box is 200 x 150, and a 16 px bar leaves 184 x 134 for the content. One bar can therefore
  // bring in the other: 140 fits in 150 but not in 134, and 190 fits in 200 but not in 184.
  struct TCase {
    int32_t ContentW, ContentH;
    uint32_t Mask;
  } const cases[] = {
      {200, 150, 0},                            // fits exactly
      {201, 100, sbmHorizontal},                // 1 px wider; the bar leaves 134 px, enough
      {201, 140, sbmHorizontal | sbmVertical},  // the bar's height makes it too tall
      {150, 151, sbmVertical},
      {190, 151, sbmHorizontal | sbmVertical},  // the vertical bar makes it too wide
  };
  for (const TCase& c : cases) {
    TBoxTree k(200, 150);
    k.Content(c.ContentW, c.ContentH);
    EXPECT_EQ(k.Mask(), c.Mask) << c.ContentW << "x" << c.ContentH;
    EXPECT_EQ(k.Box->HorzBar != nullptr, (c.Mask & sbmHorizontal) != 0);
    EXPECT_EQ(k.Box->VertBar != nullptr, (c.Mask & sbmVertical) != 0);
  }
  TBoxTree k(200, 150);
  k.Content(201, 140);
  // Each bar stops where the other begins, leaving the 16 x 16 corner at the bottom right free.
  EXPECT_EQ(k.Box->VertBar->GetBoundsRect(), (TRect{184, 0, 200, 134}));
  EXPECT_EQ(k.Box->HorzBar->GetBoundsRect(), (TRect{0, 134, 184, 150}));
  EXPECT_EQ(k.Box->Viewport->GetBoundsRect(), (TRect{0, 0, 184, 134}));
  k.Content(100, 100);
  EXPECT_EQ(k.Mask(), 0u) << "bars go when no longer needed";
  EXPECT_EQ(k.Box->HorzBar, nullptr);
  EXPECT_EQ(k.Box->Viewport->GetBoundsRect(), (TRect{0, 0, 200, 150}));
}

// Beside the other bar just 30 - 16 = 14 px are left, yet the bars keep the minimum and reach
// beyond the box.
TEST(ScrollBox, BarsStayAtLeast48PxLongInATinyBox) {
  TBoxTree k(30, 30);
  k.Content(100, 100);
  ASSERT_EQ(k.Mask(), sbmHorizontal | sbmVertical);
  EXPECT_EQ(k.Box->VertBar->Height, 48);
  EXPECT_EQ(k.Box->HorzBar->Width, 48);
}

TEST(ScrollBox, TheVerticalBarMovesTheContentAndShrinkingPullsTheOffsetBack) {
  TBoxTree k(200, 150);
  k.Content(150, 600);
  ASSERT_NE(k.Box->VertBar, nullptr);
  // 150 of 600 px are visible. The scroll range is 600 - 150 = 450 px, so position 0.5 puts the
  // content at -225 and 1.0 at -450.
  EXPECT_FLOAT_EQ(k.Box->VertBar->PageSize, 0.25f);
  k.Box->VertBar->SetPosition(0.5f, k.Box->VertBar->PageSize, true);
  EXPECT_EQ(k.Box->Content->GetPosition().y, -225);
  k.Box->VertBar->SetPosition(1.0f, k.Box->VertBar->PageSize, true);
  EXPECT_EQ(k.Box->Content->GetPosition().y, -450);
  k.Content(150, 300);
  EXPECT_EQ(k.Box->Content->GetPosition().y, -150) << "the offset comes back to the end of the range";
  EXPECT_FLOAT_EQ(k.Box->VertBar->Position, 1.0f);
  // Steps are fractions of the range, now 300 - 150 = 150 px: 8 px by default, then 15 / 150 = 0.1
  // and 75 / 150 = 0.5.
  EXPECT_FLOAT_EQ(k.Box->VertBar->SmallStep, 8.0f / 150.0f);
  k.Box->SetScrollSteps(15, 75);
  EXPECT_FLOAT_EQ(k.Box->VertBar->SmallStep, 0.1f);
  EXPECT_FLOAT_EQ(k.Box->VertBar->LargeStep, 0.5f);
}

TEST(ScrollBox, ChildrenGoOnTheContentAndOwnerSetBarsNeedManualMode) {
  TBoxTree k(200, 150);
  auto* child = Create<TFramePanel>(k.Box->CreateChildFrame());
  TRefObject::Release(child);
  // The frame was asked of the box, but the child ends up on the content panel and so scrolls with
  // it.
  EXPECT_EQ(child->Parent, k.Box->Content);
  EXPECT_FALSE(k.Box->HitTest(5, 5));
  k.Box->SetScrollBars(sbmVertical);
  EXPECT_EQ(k.Mask(), 0u) << "automatic mode keeps its own choice";
  // From here on the owner's mask is taken, even though the empty content needs no bar.
  k.Box->SetAutoScrollBars(false);
  k.Box->SetScrollBars(sbmVertical);
  EXPECT_EQ(k.Mask(), sbmVertical);
  ASSERT_NE(k.Box->VertBar, nullptr);
  EXPECT_FALSE(k.Box->VertBar->IsEnabled()) << "nothing to scroll";
  TTopPanel* top = k.Box->GetTopPanel();
  ASSERT_NE(top, nullptr);
  top->SetSize(10, 30);
  k.Box->Layout();
  EXPECT_EQ(top->GetBoundsRect(), (TRect{0, 0, 184, 30})) << "the top panel is as wide as the viewport";
  // The 30 px of the top panel come off the viewport from above, and the vertical bar takes 16 px
  // of its width.
  EXPECT_EQ(k.Box->Viewport->GetBoundsRect(), (TRect{0, 30, 184, 150}));
}

}  // namespace
}  // namespace qv
