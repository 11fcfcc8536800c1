/*
 * Drives a horizontal strip of tiles with mouse, keyboard and wheel records and checks selection,
 * focus, dragging, the rubber band, scrolling and the animated arrange. TStrip sends the records
 * and reads back the selected indexes; two helper classes, one moving a control and one moving
 * scroll bars, are also tested on their own. Time comes from a fake clock shared by all
 * animations, and nothing moves until the device runs its ticks, so a test advances the clock
 * first and ticks afterwards. Positions follow from the numbers: a tile is 120 px wide and the
 * content adds 36 px to the sum of the tiles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/DragDropManager.h"
#include "controls/ListView.h"
#include "controls/ListViewHelpers.h"
#include "controls/SelectionFrames.h"
#include "controls/UnstyledControls.h"
#include "gui/FakeClock.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/ListTestUtil.h"

namespace qv {
namespace {

using test::KeyRecord;
using test::TFakeClock;
using test::TFrameTree;
using test::WheelRecord;

// A strip of n tiles of 120 × 80 at factor 1, each holding a control that takes the mouse.
struct TStrip {
  // Declared before the tree, so the clock is in place when the tree is built and is still there
  // while it is taken down.
  TFakeClock Clock{1000};
  TFrameTree T{1400, 300};
  TFrameListView* View = nullptr;

  explicit TStrip(int32_t n = 10, int32_t width = 1300, int32_t height = 100) {
    View = CreateFrameListView(T.Root.Get());
    View->SetBounds(TRect{0, 0, width, height});
    View->SetMultiSelect(true);
    for (int32_t i = 0; i < n; ++i) {
      // The control is created in the frame InsertItem returns, handed to the item as its inner
      // control, and then the creating reference is dropped, so the strip owns nothing itself.
      TDrawFrame* f = View->InsertItem(i);
      auto* inner = Create<TFrameControl>(f);
      inner->SetSize(120, 80);
      View->GetItem(i)->SetInner(inner);
      TRefObject::Release(inner);
    }
  }
  // The drag manager is not part of the tree, so a drag left open by a failed test would reach
  // into the next one. This body runs before the members are destroyed, while the tree still
  // exists.
  ~TStrip() {
    if (GetDragDropManager()->IsDragging()) GetDragDropManager()->EndDrag(nullptr, true);
  }
  TPoint Centre(int32_t i) {
    const TRect r = View->GetItemRect(i);
    return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void Mouse(TPoint p, uint8_t bits, uint8_t kind, int32_t button = 0) { T.Mouse(p.x, p.y, bits, kind, button); }
  // The bits tell which buttons are held during the event: a press includes the left button, a
  // release no longer does.
  void Down(TPoint p, uint8_t mods = 0) { Mouse(p, mods | mbLeft, mkDown, mbtLeft); }
  void Up(TPoint p, uint8_t mods = 0) { Mouse(p, mods, mkUp, mbtLeft); }
  void Click(int32_t i, uint8_t mods = 0) {
    Down(Centre(i), mods);
    Up(Centre(i), mods);
  }
  // Goes straight to the view, so the tests need not give it the keyboard focus first.
  void Key(uint16_t code, uint8_t shift = 0) {
    auto key = KeyRecord(kkKeyDown, code, shift);
    View->KeyEventBubble(key.Get());
  }
  std::vector<int32_t> Selected() { return View->SelectedIndexes(); }
  // The clock moves first because the animations work out their position from it when the tick
  // runs.
  void Tick(int32_t ms) {
    TFakeClock::Advance(ms);
    T.Device->RunTicks();
  }
};

using TIdx = std::vector<int32_t>;

TEST(ListView, TenTilesStandInOneRowAndTheContentCountsTheSpacing) {
  TStrip s;
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(s.View->GetItem(i)->GetPosition().x, 120 * i) << i;
  // Ten tiles of 120 px make 1200, and the spacing adds 36.
  EXPECT_EQ(s.View->GetContentSize().cx, 1236);
  EXPECT_EQ(s.View->HorzBar == nullptr || !s.View->HorzBar->GetVisible(), true) << "1236 fits in 1300";
  TStrip narrow(10, 600);
  ASSERT_NE(narrow.View->HorzBar, nullptr);
  EXPECT_TRUE(narrow.View->HorzBar->GetVisible());
  EXPECT_EQ(narrow.View->Viewport->Height, 90) << "the bar takes 10 px";
  // The page is the visible share of the content, about 0.485 here.
  EXPECT_NEAR(narrow.View->HorzBar->PageSize, 600.0f / 1236.0f, 1e-5);
}

TEST(ListView, ClicksFollowTheSelectionTable) {
  TStrip s;
  s.Click(2);
  EXPECT_EQ(s.Selected(), (TIdx{2}));
  s.Click(4, mbShift);
  EXPECT_EQ(s.Selected(), (TIdx{2, 3, 4})) << "Shift selects from the range anchor";
  s.Click(6, mbCtrl);
  EXPECT_EQ(s.Selected(), (TIdx{2, 3, 4, 6})) << "Ctrl toggles one";
  s.Click(3, mbCtrl);
  EXPECT_EQ(s.Selected(), (TIdx{2, 4, 6}));
  // The Ctrl click unselected tile 3 and still moved the focus to it, which the next step builds
  // on.
  EXPECT_EQ(s.View->GetItemIndex(), 3);
  // Shift+Ctrl extends from the anchor (3) with the focused item's state (unselected).
  s.Click(5, mbShift | mbCtrl);
  // The range 3 to 5 takes the unselected state of tile 3, so 4 drops out, while 2 and 6 lie
  // outside the range and stay.
  EXPECT_EQ(s.Selected(), (TIdx{2, 6}));

  // A plain press on one of several selected keeps them until the release.
  s.Click(2);
  s.Click(3, mbShift);
  ASSERT_EQ(s.Selected(), (TIdx{2, 3}));
  // The press cannot reduce the selection yet, since it may be the start of a drag of both tiles;
  // the release without a drag settles it.
  s.Down(s.Centre(3));
  EXPECT_EQ(s.Selected(), (TIdx{2, 3}));
  s.Up(s.Centre(3));
  EXPECT_EQ(s.Selected(), (TIdx{3}));

  // A right press on an unselected tile without modifiers makes it the only one.
  s.Mouse(s.Centre(7), mbRight, mkDown, mbtRight);
  s.Mouse(s.Centre(7), 0, mkUp, mbtRight);
  EXPECT_EQ(s.Selected(), (TIdx{7}));
  EXPECT_EQ(s.View->GetItemIndex(), 7);
  // ...but on a selected one it keeps the selection.
  s.Click(8, mbCtrl);
  s.Mouse(s.Centre(8), mbRight, mkDown, mbtRight);
  s.Mouse(s.Centre(8), 0, mkUp, mbtRight);
  EXPECT_EQ(s.Selected(), (TIdx{7, 8}));
}

TEST(ListView, ADragFromASelectedTileDragsTheWholeSelectionAndSmallMovesStartNothing) {
  TStrip s;
  s.Click(1);
  s.Click(3, mbShift);
  const TPoint p = s.Centre(2);
  s.Down(p);
  // 4 px on both axes is more than 5 px along the diagonal and still starts nothing: the distance
  // counts per axis, and the next move reaches 5 on x alone.
  s.Mouse(TPoint{p.x + 4, p.y + 4}, mbLeft, mkMove);
  EXPECT_EQ(s.View->MouseState, lvmPressed) << "under 5 px nothing starts";
  EXPECT_FALSE(GetDragDropManager()->IsDragging());
  s.Mouse(TPoint{p.x + 5, p.y}, mbLeft, mkMove);
  EXPECT_EQ(s.View->MouseState, lvmDragging);
  EXPECT_TRUE(GetDragDropManager()->IsDragging());
  EXPECT_EQ(s.Selected(), (TIdx{1, 2, 3}));
  s.Up(TPoint{p.x + 5, p.y});
  EXPECT_FALSE(GetDragDropManager()->IsDragging());
  EXPECT_EQ(s.Selected(), (TIdx{1, 2, 3})) << "a drag is no click";

  // A double click drops a pending press: its release selects nothing.
  s.Down(s.Centre(2));
  s.Mouse(s.Centre(2), mbLeft, mkDoubleClick, mbtLeft);
  EXPECT_EQ(s.View->MouseState, lvmIdle);
  s.Up(s.Centre(2));
  EXPECT_EQ(s.Selected(), (TIdx{1, 2, 3}));
}

TEST(ListView, ARubberBandWithCtrlInvertsWhatItCoversAndEscOrALeaveRestores) {
  TStrip s;
  s.Click(1);
  s.Click(2, mbCtrl);
  s.Click(8, mbCtrl);
  ASSERT_EQ(s.Selected(), (TIdx{1, 2, 8}));
  // From the empty end of the strip to the middle of tile 1, with Ctrl.
  const TPoint start{1250, 50};
  // The last tile ends at 1200, so x = 1250 is empty strip and the press can begin a band instead
  // of a drag.
  s.Down(start, mbCtrl);
  s.Mouse(TPoint{start.x - 3, 50}, mbLeft | mbCtrl, mkMove);
  EXPECT_EQ(s.View->Band, nullptr);
  s.Mouse(TPoint{250, 50}, mbLeft | mbCtrl, mkMove);
  ASSERT_NE(s.View->Band, nullptr);
  EXPECT_EQ(s.View->Band->GetName(), u"MouseSelection");
  // A left edge at x = 250 falls in tile 2, which spans 240 to 360. Tiles 2 and 8 were selected
  // and are switched off, the others from 3 to 9 are switched on, and tile 1 is outside the band
  // and keeps its state.
  EXPECT_EQ(s.Selected(), (TIdx{1, 3, 4, 5, 6, 7, 9})) << "2 to 9 inverted";
  s.Key(0x1B);
  EXPECT_EQ(s.Selected(), (TIdx{1, 2, 8}));
  EXPECT_EQ(s.View->Band, nullptr);
  // The button is still down after the band was cancelled; releasing it here lets the next press
  // start afresh.
  s.Up(TPoint{250, 50});

  s.Down(start);
  s.Mouse(TPoint{250, 50}, mbLeft, mkMove);
  EXPECT_EQ(s.Selected(), (TIdx{2, 3, 4, 5, 6, 7, 8, 9})) << "a plain band selects what it covers";
  s.View->MouseLeave(nullptr);
  // Leaving the view in mid-band brings back the selection from before the press, even though the
  // plain band had replaced it.
  EXPECT_EQ(s.Selected(), (TIdx{1, 2, 8}));
  s.Up(TPoint{250, 50});

  s.Down(start);
  s.Mouse(TPoint{250, 50}, mbLeft, mkMove);
  s.Up(TPoint{250, 50});
  EXPECT_EQ(s.Selected(), (TIdx{2, 3, 4, 5, 6, 7, 8, 9})) << "a release keeps the band's choice";
}

TEST(ListView, DownIsPageDownAndAWheelWithCtrlDoesNotScroll) {
  TStrip s(10, 600);
  s.Key(0x24);
  EXPECT_EQ(s.View->GetItemIndex(), 0);
  s.Key(0x22);
  const int32_t pageDown = s.View->GetItemIndex();
  // A viewport of 600 px holds five tiles of 120, so the focus goes from 0 to 5.
  EXPECT_EQ(pageDown, 5);
  s.Key(0x24);
  s.Key(0x28);
  EXPECT_EQ(s.View->GetItemIndex(), pageDown);
  s.Key(0x26);
  EXPECT_EQ(s.View->GetItemIndex(), 0) << "Up is Page Up";
  s.Key(0x23);
  EXPECT_EQ(s.View->GetItemIndex(), 9);
  // The last tile's right edge meets the viewport's (the content counts 36 px of spacing).
  EXPECT_NEAR(s.View->ScrollPosition(), 600.0f / 636.0f, 1e-4) << "the focused tile scrolls into view";

  s.View->SetScrollPosition(0.5f);
  auto wheel = WheelRecord(1);
  wheel->Bits = mbCtrl;
  s.View->MouseEvent(wheel.Get());
  EXPECT_FLOAT_EQ(s.View->ScrollPosition(), 0.5f);
  wheel->Bits = 0;
  s.View->MouseEvent(wheel.Get());
  EXPECT_LT(s.View->ScrollPosition(), 0.5f);
  // The position is a share of the scrollable range, 1236 - 600 = 636 px, and the container is
  // shifted left by that share, rounded to whole pixels.
  EXPECT_EQ(s.View->Container->GetPosition().x, -int32_t(std::nearbyint(636 * s.View->ScrollPosition())));
}

TEST(ListView, AutoscrollPagesFasterNearerTheEdge) {
  struct TCase {
    int32_t D;
    int32_t Time;
  };
  // Within 30 px of either edge a page takes the base time of 300, tripled from 10 px on and
  // tripled again from 20 px on. Further inside the answer is 0, meaning no scrolling. The right
  // side mirrors the left: 585 is 15 px from 600 and gives 900.
  for (const TCase& c : {TCase{0, 300}, TCase{9, 300}, TCase{10, 900}, TCase{19, 900}, TCase{20, 2700},
                         TCase{30, 2700}, TCase{31, 0}, TCase{569, 0}, TCase{570, 2700}, TCase{585, 900},
                         TCase{595, 300}})
    EXPECT_EQ(AutoscrollPageTime(c.D, 600, 300), c.Time) << c.D;

  TStrip s(10, 600);
  // A band from the gap under the tiles to 5 px before the right edge.
  s.Down(TPoint{300, 87});
  s.Mouse(TPoint{595, 87}, mbLeft, mkMove);
  ASSERT_EQ(s.View->MouseState, lvmBand);
  ASSERT_NE(s.View->ScrollAnim, nullptr);
  const float page = s.View->HorzBar->PageSize;
  // The page time is stretched to the whole range: 300 / (600 / 1236) = 618 ms, and half of that
  // brings the bar to 0.5.
  EXPECT_EQ(s.View->ScrollAnim->Duration, uint32_t(std::nearbyint(300 / page)));
  s.Tick(int32_t(s.View->ScrollAnim->Duration / 2));
  EXPECT_NEAR(s.View->ScrollPosition(), 0.5f, 0.01f);
  // Together with the first half this runs well past the end, and the position must stop at 1.
  s.Tick(int32_t(s.View->ScrollAnim->Duration));
  EXPECT_FLOAT_EQ(s.View->ScrollPosition(), 1.0f);
  s.Mouse(TPoint{300, 87}, mbLeft, mkMove);
  EXPECT_EQ(s.View->ScrollAnim, nullptr) << "inside the border autoscroll stops";
  s.Up(TPoint{300, 87});
}

TEST(ListView, EndUpdateGlidesForItsTimeAndZeroJumps) {
  TStrip s(3);
  s.View->BeginUpdate();
  // Inside the update the tile changes its index but not its place; EndUpdate arranges, and the
  // 200 ms glide from 0 to slot 2 at x = 240 passes 120 halfway.
  s.View->GetItem(0)->SetIndex(2);
  s.View->EndUpdate(200);
  TListViewItem* moved = s.View->GetItem(2);
  EXPECT_EQ(moved->GetPosition().x, 0) << "it starts where it stood";
  s.Tick(100);
  EXPECT_EQ(moved->GetPosition().x, 120);
  s.Tick(100);
  EXPECT_EQ(moved->GetPosition().x, 240);

  s.View->BeginUpdate();
  moved->SetIndex(0);
  s.View->EndUpdate(0);
  EXPECT_EQ(moved->GetPosition().x, 0);
  // A jump leaves no move helper behind on the tile.
  EXPECT_EQ(TMoveHelper::Find(moved), nullptr);
}

// ---- Helpers ----------------------------------------------------------------------------

TEST(ListViewHelpers, AMoveStandsHalfwayAtHalfTimeAndEndsAtItsTime) {
  TFakeClock clock(1000);
  TFrameTree t(400, 300);
  auto* c = t.AddProbe(t.Root.Get(), TRect{0, 0, 10, 10}, "c");
  TMoveHelper* helper = TMoveHelper::Get(c);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(TMoveHelper::Get(c), helper);
  helper->MoveTo(TPoint{100, 50}, 200);
  // The helper holds one lock while a move runs and gives it back at the end, so a count that
  // stays above 0 means a move was not finished properly.
  EXPECT_EQ(helper->LockCount, 1);
  TFakeClock::Advance(100);
  t.Device->RunTicks();
  EXPECT_EQ(c->GetPosition(), (TPoint{50, 25}));
  TFakeClock::Advance(100);
  t.Device->RunTicks();
  EXPECT_EQ(c->GetPosition(), (TPoint{100, 50}));
  EXPECT_EQ(helper->LockCount, 0);

  // To where it stands: done at once, no lock left.
  helper->MoveTo(TPoint{100, 50}, 200);
  EXPECT_EQ(helper->LockCount, 0);
  // A move of 0 ms ticked in the same millisecond ends at the target.
  helper->MoveTo(TPoint{7, 8}, 0);
  t.Device->RunTicks();
  EXPECT_EQ(c->GetPosition(), (TPoint{7, 8}));
  EXPECT_EQ(helper->LockCount, 0);
  TMoveHelper::Drop(c);
  EXPECT_EQ(TMoveHelper::Find(c), nullptr);
}

TEST(ListViewHelpers, AScrollAnimationLeavesAHiddenBarAndEndsConsistentlyWhenFreed) {
  TFakeClock clock(1000);
  TFrameTree t(400, 300);
  TFrameScrollBar* shown = CreateHorzScrollBar(t.Root->CreateChildFrame(), u"h");
  TFrameScrollBar* hidden = CreateVertScrollBar(t.Root->CreateChildFrame(), u"v");
  ASSERT_TRUE(shown && hidden);
  shown->SetPosition(0, 0.5f, false);
  hidden->SetPosition(0, 1.0f, false);
  auto* anim = Create<TListViewScrollHelper>(t.Root->CreateChildFrame());
  anim->Setup(shown, hidden, 1.0f, 1.0f, 400);
  TFakeClock::Advance(100);
  t.Device->RunTicks();
  // The bar started at 0, and 100 of 400 ms take it a quarter of the way to 1.
  EXPECT_FLOAT_EQ(shown->Position, 0.25f);
  EXPECT_FLOAT_EQ(hidden->Position, 0.0f) << "a hidden bar is not scrolled";
  TFakeClock::Advance(100);
  // Freed mid-run: one last step puts the bar where the time says.
  TFrameControl* parent = anim->Parent;
  TRefObject::Release(anim);
  // The child frame still holds the animation after the release above, so its index can be read
  // here; freeing the removed child then ends it. The parent had to be fetched beforehand for the
  // same reason.
  TRefObject::Free(parent->DeleteChild(anim->Index));
  // No tick ran since the clock reached 200 of 400 ms, so the 0.5 comes from the freeing itself.
  EXPECT_FLOAT_EQ(shown->Position, 0.5f);
  TFakeClock::Advance(200);
  t.Device->RunTicks();
  EXPECT_FLOAT_EQ(shown->Position, 0.5f) << "no tick after it went";
  TRefObject::Release(shown);
  TRefObject::Release(hidden);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Thousands of items added in one update, as a drop of files adds them: the animated
// arrange glides every one to its slot, and each item's move helper is rewired by
// looking at its own few subscriptions, not at the view's whole chain across every
// item; clearing takes every item away.
TEST(ListView, ThousandsOfItemsInOneUpdateGlideToTheirSlots) {
  constexpr int32_t kItems = 4000;
  TFakeClock clock{1000};
  TFrameTree t{1400, 300};
  TFrameListView* view = CreateFrameListView(t.Root.Get());
  view->SetBounds(TRect{0, 0, 1300, 100});
  view->BeginUpdate();
  for (int32_t i = 0; i < kItems; ++i) view->InsertItem(i);
  // Read after the insertions, so that the difference covers the arrange in EndUpdate alone.
  const uint64_t before = TEvents::RecordsVisited();
  view->EndUpdate(300);
  // The limit is 64,000 records; walking a chain across all items once for each item would visit
  // millions.
  EXPECT_LE(TEvents::RecordsVisited() - before, uint64_t(16) * kItems) << "a few records per item";
  TFakeClock::Advance(300);
  t.Device->RunTicks();
  const int32_t tile = view->GetTileSize().cx;
  for (int32_t i = 0; i < kItems; i += 97) EXPECT_EQ(view->GetItem(i)->GetPosition().x, i * tile) << i;
  // The sampled loop stops at item 3977, so the last one is checked by itself.
  EXPECT_EQ(view->GetItem(kItems - 1)->GetPosition().x, (kItems - 1) * tile);
  view->Clear();
  EXPECT_EQ(view->GetCount(), 0);
  EXPECT_EQ(view->Container->ChildCount(), 0);
}

}  // namespace
}  // namespace qv
