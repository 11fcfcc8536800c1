#include <gtest/gtest.h>

#include "controls/ListTheme.h"
#include "gui/controls/ListTestUtil.h"
#include "platform/Win32Messages.h"

namespace qv {
namespace {

using namespace platform;
using test::AddFixedRow;
using test::KeyRecord;
using test::TFrameTree;
using test::WheelRecord;

// A list box of 150 × 100 (a viewport of 100 px height while no horizontal bar shows).
struct TBoxTree {
  TFrameTree T{400, 400};
  TFrameListBox* Box = nullptr;
  TFrameList* List = nullptr;
  explicit TBoxTree(int32_t w = 150, int32_t h = 100) {
    Box = CreateListBox(T.Root->CreateChildFrame(), u"box");
    TRefObject::Release(Box);
    Box->SetBounds(TRect{0, 0, w, h});
    List = Box->List;
  }
  void Rows(int32_t n, int32_t w = 60, int32_t h = 20) {
    List->BeginUpdate();
    for (int32_t i = 0; i < n; ++i) AddFixedRow(List, w, h);
    List->EndUpdate();
  }
  int32_t Offset() const { return Box->GetScrollOffset(); }
  int32_t Key(uint16_t code, uint8_t shift = 0) {
    auto key = KeyRecord(kkKeyDown, code, shift);
    T.Root->DispatchKey(key.Get());
    EXPECT_TRUE(key->Handled);
    return List->GetItemIndex();
  }
  void Wheel(int32_t steps, float delta = 0) {
    auto m = WheelRecord(steps, delta);
    List->GetItem(0)->MouseEvent(m.Get());
  }
};

TEST(ListBox, TheListLivesOnTheContentPanelNamedList) {
  TBoxTree k;
  ASSERT_NE(k.List, nullptr);
  EXPECT_EQ(k.List->GetName(), u"list");
  EXPECT_EQ(k.Box->FindByName(u"list", true), k.List);
  EXPECT_EQ(k.List->Parent, k.Box->Content);
  EXPECT_EQ(AlphaOf(k.List->Color), 0u);
  EXPECT_EQ(k.Box->Viewport->Color, k.T.Styles->TextFill);
  EXPECT_FALSE(k.Box->HitTest(10, 10));
}

TEST(ListBox, AShortListSitsAtTheTopAndDoesNotWheel) {
  TBoxTree k;
  k.Rows(3);
  EXPECT_EQ(k.Box->VertBar, nullptr);
  EXPECT_EQ(k.Box->Content->GetBoundsRect(), (TRect{0, 0, 150, 60}));
  k.Box->Content->SetPosition(0, -30);
  k.Box->ArrangeList();
  EXPECT_EQ(k.Offset(), 0);
  auto m = WheelRecord(-2);
  k.List->GetItem(0)->MouseEvent(m.Get());
  EXPECT_EQ(k.Offset(), 0);
  EXPECT_EQ(m->Wheel.Owner, nullptr) << "the wheel is left to the owner";
}

TEST(ListBox, TheFocusedRowIsRevealedAfterEveryFocusChange) {
  TBoxTree k;
  k.Rows(20);
  ASSERT_NE(k.Box->VertBar, nullptr);
  ASSERT_EQ(k.Box->Viewport->Height, 100);
  struct TCase {
    int32_t Focus;
    int32_t Offset;
  } const cases[] = {
      {4, 0},     // already in view
      {9, 100},   // its bottom meets the viewport's bottom
      {7, 100},   // in view: nothing moves
      {2, 40},    // its top meets the viewport's top
      {19, 300},  // the last row: the end of the range
  };
  for (const TCase& c : cases) {
    k.List->SetFocusedChild(k.List->GetItem(c.Focus));
    EXPECT_EQ(k.Offset(), c.Offset) << "row " << c.Focus;
  }
  k.List->SetFocus();
  EXPECT_EQ(k.Key(VK_HOME), 0);
  EXPECT_EQ(k.Offset(), 0);
  EXPECT_EQ(k.Key(VK_END), 19);
  EXPECT_EQ(k.Offset(), 300);
}

TEST(ListBox, PageDownAndUpMoveAPageFromTheLastFullyVisibleRow) {
  TBoxTree k;
  k.Rows(20);
  k.List->GetItem(0)->SetFocus();
  struct TCase {
    uint16_t Key;
    int32_t Focus;
    int32_t Offset;
  } const cases[] = {
      {VK_NEXT, 4, 0},    // the last fully visible row
      {VK_NEXT, 8, 80},   // one page further
      {VK_PRIOR, 4, 80},  // the top row of the page
      {VK_PRIOR, 0, 0},   // one page further up
      {VK_PRIOR, 0, 0},   // nothing above
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(k.Key(c.Key), c.Focus) << c.Key;
    EXPECT_EQ(k.Offset(), c.Offset);
  }
  // A disabled row at the page's edge is passed over for the last usable one.
  k.List->GetItem(8)->SetEnabled(false);
  k.List->GetItem(4)->SetFocus();
  k.Box->SetScrollOffset(0);
  EXPECT_EQ(k.Key(VK_NEXT), 7);
  // Ctrl+Page Down is not the box's.
  auto key = KeyRecord(kkKeyDown, VK_NEXT, mbCtrl);
  k.T.Root->DispatchKey(key.Get());
  EXPECT_EQ(k.List->GetItemIndex(), 7);
  // Without a focused row the first selectable row takes the focus.
  k.List->SetFocusedChild(nullptr);
  k.List->GetItem(0)->SetEnabled(false);
  EXPECT_EQ(k.Key(VK_NEXT), 1);
}

TEST(ListBox, WheelStepsScrollByARowOrByTheLineStep) {
  TBoxTree k;
  k.Rows(20);
  const int32_t rowHeight = k.List->Theme->GetRowHeight(k.List);
  ASSERT_GT(rowHeight, 10);
  k.Wheel(-1);
  EXPECT_EQ(k.Offset(), rowHeight);
  k.Wheel(1);
  EXPECT_EQ(k.Offset(), 0);
  k.Wheel(3);
  EXPECT_EQ(k.Offset(), 0) << "kept within the range";
  k.Box->SetOption(lboFixedWheelStep, true);
  k.Wheel(-2);
  EXPECT_EQ(k.Offset(), 2 * k.Box->VertSteps[0]);
  k.Wheel(0, -0.5f);
  EXPECT_EQ(k.Offset(), 2 * k.Box->VertSteps[0] + 20) << "a fraction of a step by the wheel factor";
  k.Wheel(-100);
  EXPECT_EQ(k.Offset(), 300);
}

TEST(ListBox, TheContentFollowsTheListOrTheViewportWidth) {
  struct TCase {
    int32_t RowWidth;
    bool Fit, Fills;
    int32_t ContentW, ListW;
    bool HorzBar;
  } const cases[] = {
      {60, false, false, 150, 60, false},   // narrow: the content takes the viewport's width
      {60, false, true, 150, 150, false},   // and the list fills it when asked
      {300, false, false, 300, 300, true},  // wide: scrolls sideways
      {300, true, false, 150, 150, false},  // fitted to the width
  };
  for (const TCase& c : cases) {
    TBoxTree k;
    k.Box->FitListToWidth = c.Fit;
    k.Box->ListFillsContent = c.Fills;
    k.Rows(3, c.RowWidth);
    EXPECT_EQ(k.Box->Content->Width, c.ContentW) << c.RowWidth << c.Fit << c.Fills;
    EXPECT_EQ(k.List->Width, c.ListW);
    EXPECT_EQ(k.List->Height, 60);
    EXPECT_EQ(k.Box->HorzBar != nullptr, c.HorzBar);
  }
  // Rows enough for a vertical bar: the fitted content takes the narrower viewport.
  TBoxTree k;
  k.Box->FitListToWidth = true;
  k.Box->ListFillsContent = true;
  k.Rows(20, 300);
  ASSERT_NE(k.Box->VertBar, nullptr);
  EXPECT_EQ(k.Box->HorzBar, nullptr);
  EXPECT_EQ(k.Box->Content->Width, k.Box->Viewport->Width);
  EXPECT_EQ(k.List->Width, k.Box->Viewport->Width);
  EXPECT_EQ(k.Box->GetPreferredWidth(), 300 + (150 - k.Box->Viewport->Width));
}

}  // namespace
}  // namespace qv
