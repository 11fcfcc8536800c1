/*
 * Exercises a list control with simulated keys and mouse events and checks row order, focus,
 * selection, layout, update batching and painting. TListTree, used by all tests but one, builds
 * the list in a frame tree, adds rows and sends input; the tests then read indexes, flags, bounds
 * and pixels. The focused row is the state the parts share: keys, clicks, hovering and removals
 * move it, and the selection follows it except where Ctrl+Space toggles it alone. Event recorders
 * are declared before the tree, because the controls unhook them while they are destroyed.
 */
#include <gtest/gtest.h>

#include "controls/FrameCaption.h"
#include "controls/ListTheme.h"
#include "gui/controls/ListTestUtil.h"
#include "platform/Win32Messages.h"

namespace qv {
namespace {

using namespace platform;
using test::AddFixedRow;
using test::KeyRecord;
using test::TFrameTree;
using test::TRecorder;

// A list of 200 × 300 at the root's origin.
struct TListTree {
  // Another form's colours (see UseStyles), declared first so they outlive the tree.
  Ref<TStylesStore> Store;
  // Null until UseStyles is called. The painting test then falls back on the tree's own styles.
  Ref<TControlStyles> Styles;
  TFrameTree T{300, 400};
  TFrameList* List = nullptr;
  TListTree() {
    List = CreateFrameList(T.Root->CreateChildFrame(), u"list");
    // The creating call hands over a reference that is dropped here; the parent frame keeps the
    // list alive, so List is a plain pointer into the tree.
    TRefObject::Release(List);
    List->SetBounds(TRect{0, 0, 200, 300});
  }
  // Rebuilds the list under a form of another scheme or dpi.
  void UseStyles(int32_t scheme, int32_t dpi) {
    Store = test::BuiltInStore(scheme);
    Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(Store.Get(), dpi, dpi));
    // The new styles go in before the list is rebuilt, so it is created under them. The cast is
    // unchecked, so the root must really be a TStyledRoot.
    static_cast<test::TStyledRoot*>(T.Root.Get())->Styles = Styles.Get();
    // This drops the old list with all its rows, so UseStyles has to come before rows are added or
    // pointers to them are taken.
    T.Root->RemoveAllChildren();
    List = CreateFrameList(T.Root->CreateChildFrame(), u"list");
    TRefObject::Release(List);
    List->SetBounds(TRect{0, 0, 200, 300});
  }
  // Rows of 20 px named by their first position.
  void FixedRows(int32_t n) {
    // The name holds one digit counted up from '0', so it works for at most ten rows.
    for (int32_t i = 0; i < n; ++i) AddFixedRow(List, 50, 20)->SetName(u"r" + std::u16string(1, u'0' + i));
  }
  // Gives the names in list order and checks on the way that each row's ItemIndex matches its
  // place, so every order check tests the numbering as well.
  std::string Order() const {
    std::string s;
    for (int32_t i = 0; i < List->GetCount(); ++i) {
      TFrameListItem* row = List->GetItem(i);
      EXPECT_EQ(row->ItemIndex, i);
      s += UnicodeToUTF8(row->GetName()) + " ";
    }
    return s;
  }
  // Sends the key through the root, so it takes the same way to the focused control as real input.
  // Returns the focused row's index afterwards, -1 if there is none.
  int32_t Key(uint8_t kind, uint16_t code, uint8_t shift = 0, bool* handled = nullptr) {
    auto key = KeyRecord(kind, code, shift);
    T.Root->DispatchKey(key.Get());
    if (handled) *handled = key->Handled;
    return List->GetItemIndex();
  }
  // Exactly the focused row is selected.
  void ExpectOnlyFocusedSelected() const {
    for (int32_t i = 0; i < List->GetCount(); ++i)
      EXPECT_EQ(List->GetItem(i)->Selected, i == List->GetItemIndex()) << "row " << i;
  }
  // Works in the list's coordinates, which are also the root's because the list sits at the
  // origin.
  TPoint Middle(int32_t index) const {
    const TRect b = List->GetItem(index)->GetBoundsRect();
    return TPoint{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  }
  void Press(int32_t index, uint8_t shift = 0) {
    const TPoint p = Middle(index);
    T.Mouse(p.x, p.y, mbLeft | shift, mkDown, mbtLeft);
  }
  // The left button is no longer in the state bits when the release is sent; only the modifier
  // keys are.
  void Release(int32_t index, uint8_t shift = 0) {
    const TPoint p = Middle(index);
    T.Mouse(p.x, p.y, shift, mkUp, mbtLeft);
  }
};

TEST(FrameList, InsertingOutsideZeroToCountGivesNilAndAddsNothing) {
  TListTree k;
  k.List->AddItem(u"a");
  k.List->AddItem(u"b");
  struct TCase {
    int32_t Index;
    // Valid places run from 0 to the count, so with two rows 3 and -1 are refused. 2 then appends,
    // and 0 goes in front, leaving x, a, b, x.
    bool Made;
  } const cases[] = {{3, false}, {-1, false}, {2, true}, {0, true}};
  for (const TCase& c : cases) {
    const int32_t before = k.List->GetCount();
    TFrameListItem* row = k.List->InsertItem(c.Index, u"x");
    EXPECT_EQ(row != nullptr, c.Made) << c.Index;
    EXPECT_EQ(k.List->GetCount(), before + (c.Made ? 1 : 0));
    if (row) {
      EXPECT_EQ(row->ItemIndex, c.Index);
      EXPECT_EQ(row->GetCaption(false)->Text, u"x");
    }
    // Always past the valid places: after a successful insert the count is before + 1, so before +
    // 2 is one too far. Dividers follow the same limit as text rows.
    EXPECT_EQ(k.List->InsertDivider(before + 2, -1), nullptr);
  }
  EXPECT_EQ(k.List->GetItem(0)->GetCaption(false)->Text, u"x");
  EXPECT_EQ(k.List->GetItem(1)->GetCaption(false)->Text, u"a");
  EXPECT_EQ(k.List->GetItem(3)->GetCaption(false)->Text, u"x");
  EXPECT_EQ(k.List->GetItem(4), nullptr);
  EXPECT_EQ(k.List->GetItem(-1), nullptr);
  // Rows stack from the top in list order, each as wide as the list.
  int32_t y = 0;
  // Carries the expected top along: each row has to begin where the last one ended, without gap or
  // overlap, and the final value is the total height.
  for (int32_t i = 0; i < k.List->GetCount(); ++i) {
    const TRect b = k.List->GetItem(i)->GetBoundsRect();
    EXPECT_EQ(b.top, y);
    EXPECT_EQ(b.right - b.left, 200);
    EXPECT_GT(b.bottom, b.top);
    y = b.bottom;
  }
  EXPECT_EQ(k.List->TotalHeight, y);
}

TEST(FrameList, MovingARowRenumbersAndRestacks) {
  TListTree k;
  k.FixedRows(5);
  TFrameListItem* r0 = k.List->GetItem(0);
  // The index is the place the row has after the move, not a gap in the old order: r0 ends up at 3
  // with r1, r2 and r3 before it. Three rows of 20 put its top at 60.
  r0->SetIndex(3);
  EXPECT_EQ(k.Order(), "r1 r2 r3 r0 r4 ");
  EXPECT_EQ(r0->GetBoundsRect().top, 60);
  EXPECT_EQ(k.List->GetItem(0)->GetBoundsRect().top, 0);
  r0->SetIndex(0);
  EXPECT_EQ(k.Order(), "r0 r1 r2 r3 r4 ");
  r0->SetIndex(99);
  EXPECT_EQ(k.Order(), "r1 r2 r3 r4 r0 ") << "past the end: the last place";
  // A negative index takes the row out of the list but leaves it a child frame of it, which is why
  // a later SetIndex can put it back.
  r0->SetIndex(-1);
  EXPECT_EQ(k.Order(), "r1 r2 r3 r4 ");
  EXPECT_EQ(r0->List, nullptr);
  EXPECT_EQ(r0->ItemIndex, -1);
  r0->SetIndex(1);
  EXPECT_EQ(k.Order(), "r1 r0 r2 r3 r4 ") << "a child of the list comes back in";
}

TEST(FrameList, RemovingTheFocusedRowPassesTheFocusOn) {
  TListTree k;
  k.FixedRows(5);
  k.List->GetItem(2)->SetEnabled(false);
  k.List->InsertDivider(4, 10);  // r0 r1 r2(off) r3 div r4
  TFrameListItem* last = k.List->GetItem(5);
  last->SetFocus();
  ASSERT_EQ(k.List->GetItemIndex(), 5);
  // The removed row was last, at index 5, so the search goes backwards: 4 is the divider, and 3 is
  // r3, which can take the focus.
  k.List->RemoveItem(last);
  EXPECT_EQ(k.List->GetCount(), 5);
  EXPECT_EQ(k.List->GetItemIndex(), 3) << "the new last selectable row, past the divider";
  EXPECT_TRUE(k.List->GetItem(3)->Selected);
  // In the middle the next row takes it, skipping a disabled one.
  k.List->GetItem(1)->SetFocus();
  // Takes out r1. The next row, r2, is disabled, so r3 gets the focus.
  k.List->RemoveItem(k.List->GetItem(1));
  EXPECT_EQ(UnicodeToUTF8(k.List->GetFocusedItem()->GetName()), "r3");
  k.ExpectOnlyFocusedSelected();
  // Freeing a row takes it out of the list as well.
  TFrameListItem* r0 = k.List->GetItem(0);
  // The extra reference keeps the row alive after the list lets go of it, so that its Parent can
  // still be read.
  Ref<TFrameListItem> held(r0);
  k.List->RemoveItem(r0);
  EXPECT_EQ(r0->Parent, nullptr);
  // Left are the disabled r2, r3 and the divider.
  EXPECT_EQ(k.List->GetCount(), 3);
  k.List->Clear();
  EXPECT_EQ(k.List->GetCount(), 0);
  EXPECT_EQ(k.List->GetItemIndex(), -1);
  EXPECT_EQ(k.List->ChildCount(), 0);
}

TEST(FrameList, KeysSkipDisabledRowsAndDividers) {
  TListTree k;
  k.FixedRows(6);  // r0 r1(off) div r3 r4(hidden) r5 after the changes below
  k.List->GetItem(1)->SetEnabled(false);
  // Replaces r2 by a divider at the same index, so the other rows keep their numbers.
  k.List->RemoveItem(k.List->GetItem(2));
  k.List->InsertDivider(2, -1);
  k.List->GetItem(4)->SetVisible(false);
  struct TCase {
    int32_t From;
    uint16_t Key;
    uint8_t Shift;
    int32_t To;
  } const cases[] = {
      {0, VK_DOWN, 0, 3},  {3, VK_UP, 0, 0},    {0, VK_UP, 0, 0},        {5, VK_DOWN, 0, 5},
      {3, VK_DOWN, 0, 5},  {5, VK_HOME, 0, 0},  {0, VK_END, 0, 5},       {0, VK_DOWN, mbShift, 3},
      {3, VK_LEFT, 0, 3},  {3, VK_RIGHT, 0, 3}, {5, VK_UP, mbShift, 3},
  };
  for (const TCase& c : cases) {
    k.List->GetItem(c.From)->SetFocus();
    bool handled = false;
    EXPECT_EQ(k.Key(kkKeyDown, c.Key, c.Shift, &handled), c.To) << "from " << c.From << " key " << c.Key;
    EXPECT_TRUE(handled);
    k.ExpectOnlyFocusedSelected();
  }
  // Set to true beforehand so that the check shows the list leaving the key unhandled.
  bool handled = true;
  k.Key(kkKeyDown, 'A', 0, &handled);
  EXPECT_FALSE(handled) << "other keys pass on";
}

TEST(FrameList, CtrlSpaceTogglesTheFocusedRowAndTravelsOn) {
  TRecorder rec;  // before the controls: their event lists unhook it as they go
  TListTree k;
  k.FixedRows(3);
  rec.Watch(k.List, {fnKeyBubble});
  k.List->GetItem(1)->SetFocus();
  bool handled = true;
  // Takes the selection off the focused row without moving the focus, so focus and selection come
  // apart here. The key stays unhandled and goes on to other handlers.
  k.Key(kkKeyDown, VK_SPACE, mbCtrl, &handled);
  EXPECT_FALSE(k.List->GetItem(1)->Selected);
  EXPECT_FALSE(handled);
  EXPECT_EQ(rec.Count(fnKeyBubble), 1) << "the key goes on to the list's owner";
  EXPECT_EQ(k.List->GetItemIndex(), 1) << "the focus stays";
  k.Key(kkKeyDown, VK_SPACE, mbCtrl);
  EXPECT_TRUE(k.List->GetItem(1)->Selected);
  k.Key(kkKeyDown, VK_SPACE, mbCtrl | mbShift);
  k.Key(kkKeyDown, VK_SPACE, 0);
  EXPECT_TRUE(k.List->GetItem(1)->Selected) << "only Ctrl alone toggles";
}

TEST(FrameList, EnterClicksTheFocusedRow) {
  TRecorder rec;  // before the controls: their event lists unhook it as they go
  TListTree k;
  k.FixedRows(3);
  for (int32_t i = 0; i < 3; ++i) rec.Watch(k.List->GetItem(i), {fnClick});
  // Focuses the list itself, with no row focused yet, to see that Enter is used up but clicks
  // nothing.
  k.List->SetFocus();
  bool handled = false;
  k.Key(kkChar, 13, 0, &handled);
  EXPECT_TRUE(handled) << "handled also without a focused row";
  EXPECT_EQ(rec.Count(fnClick), 0);
  k.List->GetItem(2)->SetFocus();
  // Enter is taken as character 13, not as a key press. The two counts together show that row 2
  // was clicked and no other row was.
  k.Key(kkChar, 13);
  EXPECT_EQ(rec.Count(fnClick, k.List->GetItem(2)), 1);
  EXPECT_EQ(rec.Count(fnClick), 1);
}

TEST(FrameList, APlainOrCtrlClickFocusesTheRowAndSelectsOnlyIt) {
  TRecorder rec;  // before the controls: their event lists unhook it as they go
  TListTree k;
  k.FixedRows(4);
  k.List->InsertDivider(4, -1);
  rec.Watch(k.List->GetItem(2), {fnClick});
  struct TCase {
    int32_t Row;
    uint8_t Shift;
    int32_t Focus;
  } const cases[] = {{2, 0, 2}, {3, mbCtrl, 3}, {0, mbShift, 0}, {4, 0, 0}};
  for (const TCase& c : cases) {
    k.Press(c.Row, c.Shift);
    k.Release(c.Row, c.Shift);
    EXPECT_EQ(k.List->GetItemIndex(), c.Focus) << "row " << c.Row;
    k.ExpectOnlyFocusedSelected();
    EXPECT_TRUE(k.List->Focused);
  }
  EXPECT_EQ(rec.Count(fnClick), 1) << "the release that ends the press clicks the row";
  k.List->GetItem(1)->SetEnabled(false);
  k.Press(1);
  k.Release(1);
  // Index 0 is still focused from the table above, so neither the press nor the release on the
  // disabled row had an effect.
  EXPECT_EQ(k.List->GetItemIndex(), 0) << "a disabled row takes no click";
}

TEST(FrameList, APressOnTheSelectedRowOfAnUnfocusedListSelectsOnRelease) {
  TListTree k;
  k.FixedRows(4);
  // A control outside the list that can take the focus, so the list can be unfocused while it
  // keeps a focused row.
  test::TProbe* other = k.T.AddProbe(k.T.Root.Get(), TRect{250, 0, 280, 30}, "other");
  other->TabStop = true;
  other->SetFocus();
  // Chooses row 1 inside the list without giving the list itself the focus. That is the starting
  // state the deferred click needs: a selected row in an unfocused list.
  k.List->SetFocusedChild(k.List->GetItem(1));
  ASSERT_FALSE(k.List->Focused);
  ASSERT_TRUE(k.List->GetItem(1)->Selected);
  // Pressed on the selected row, released over another: the release decides.
  k.Press(1);
  EXPECT_TRUE(k.List->Focused) << "the press gives the list the focus";
  // The press on the selected row is only remembered here; the release below settles it and clears
  // the flag.
  EXPECT_TRUE(k.List->GetItem(1)->DeferredClick());
  k.Release(3);
  EXPECT_EQ(k.List->GetItemIndex(), 3);
  EXPECT_FALSE(k.List->GetItem(1)->DeferredClick());
  // In a focused list the press selects at once and the release changes nothing.
  k.Press(1);
  EXPECT_EQ(k.List->GetItemIndex(), 1);
  k.Release(3);
  EXPECT_EQ(k.List->GetItemIndex(), 1);
  // Unfocused again, a press on an unselected row selects at once.
  other->SetFocus();
  // The selected row is 1, so this press falls on another row and nothing is deferred, even though
  // the list has no focus.
  k.Press(2);
  EXPECT_EQ(k.List->GetItemIndex(), 2);
  k.Release(2);
}

TEST(FrameList, HotTrackFocusesTheRowUnderTheMouse) {
  TListTree k;
  k.FixedRows(3);
  k.List->InsertDivider(1, -1);  // r0 div r1 r2
  bool sawHover = false;
  // HoverFocusing is true only while the change is reported, so it has to be read inside the
  // event; after the mouse move it is already false.
  struct TWatch : TEventHandler {
    TFrameList* List;
    bool* Saw;
    void HandleEvent(TObject*, int32_t v, int64_t) override {
      if (v == fnFocusedChildChanged && List->HoverFocusing) *Saw = true;
    }
  };
  auto watch = MakeRef<TWatch>();
  watch->List = k.List;
  watch->Saw = &sawHover;
  k.List->GetEvents()->Subscribe(fnFocusedChildChanged, watch.Get());

  TPoint p = k.Middle(2);
  k.T.Mouse(p.x, p.y, 0, mkMove);
  EXPECT_EQ(k.List->GetItemIndex(), -1) << "no tracking while HotTrack is off";
  k.List->HotTrack = true;
  // Index 3 is r2, since the divider at 1 moved the later rows down by one.
  p = k.Middle(3);
  k.T.Mouse(p.x, p.y, 0, mkMove);
  EXPECT_EQ(k.List->GetItemIndex(), 3);
  EXPECT_TRUE(sawHover);
  EXPECT_FALSE(k.List->HoverFocusing) << "only during the change";
  p = k.Middle(1);
  k.T.Mouse(p.x, p.y, 0, mkMove);
  EXPECT_EQ(k.List->GetItemIndex(), -1) << "leaving the focused row for a divider clears the focus";
  p = k.Middle(0);
  k.T.Mouse(p.x, p.y, 0, mkMove);
  EXPECT_EQ(k.List->GetItemIndex(), 0);
  // Right of and below the 200 × 300 list: leaving it clears the focus just as moving onto the
  // divider does.
  k.T.Mouse(250, 350, 0, mkMove);
  EXPECT_EQ(k.List->GetItemIndex(), -1);
  // The handler writes through a pointer to a local variable, so it has to be off the list before
  // these locals go.
  k.List->GetEvents()->Unsubscribe(fnFocusedChildChanged, watch.Get());
}

TEST(FrameList, DividersTakeTheirFixedHeightOrTheMarginsAndTwoLines) {
  TListTree k;
  k.List->SetColor(0);
  TListTheme* theme = k.List->Theme;
  ASSERT_NE(theme, nullptr);
  theme->Padding = TRect{6, 4, 6, 4};
  TFrameListItem* fixed = k.List->InsertDivider(0, 10);
  // Height -1 means the theme decides: a margin of 4, two lines of one pixel and a margin of 4
  // make 10.
  TFrameListItem* lines = k.List->InsertDivider(1, -1);
  EXPECT_EQ(fixed->GetBoundsRect(), (TRect{0, 0, 200, 10}));
  EXPECT_EQ(lines->GetBoundsRect(), (TRect{0, 10, 200, 20}));
  EXPECT_FALSE(lines->GetSelectable());
  lines->SetSelected(true);
  EXPECT_FALSE(lines->Selected);

  auto surface = k.T.Paint();
  const TFColor white = MakeFColor(255, 255, 255);
  TStylesStore* store = k.T.Store.Get();
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(test::PixelOf(surface.Get(), 100, y), white) << "fixed: no lines, y=" << y;
  // The second divider starts at 10, so after its top margin of 4 the two lines fall on 14 and 15.
  // Side margins of 6 let them run from x = 6 to 193.
  EXPECT_EQ(test::PixelOf(surface.Get(), 100, 14), test::Rgb(store->RampColor(0.4f)));
  EXPECT_EQ(test::PixelOf(surface.Get(), 100, 15), test::Rgb(store->RampColor(-0.1f)));
  EXPECT_EQ(test::PixelOf(surface.Get(), 6, 14), test::Rgb(store->RampColor(0.4f)));
  EXPECT_EQ(test::PixelOf(surface.Get(), 5, 14), white) << "the lines keep the side margins";
  EXPECT_EQ(test::PixelOf(surface.Get(), 194, 14), white);
  EXPECT_EQ(test::PixelOf(surface.Get(), 100, 13), white);
  EXPECT_EQ(test::PixelOf(surface.Get(), 100, 16), white);
  EXPECT_EQ(test::PixelOf(surface.Get(), 100, 100), white) << "a clear background paints nothing";
}

TEST(FrameList, PreferredHeightSkipsHiddenRowsButWidthCountsThem) {
  TListTree k;
  test::TFixedRow* wide = AddFixedRow(k.List, 120, 20);
  AddFixedRow(k.List, 40, 24);
  EXPECT_EQ(k.List->GetPreferredHeight(200), 44);
  wide->SetVisible(false);
  EXPECT_EQ(k.List->GetPreferredHeight(200), 24);
  // The hidden row still sets the width at 120, while the height has fallen from 44 to the 24 of
  // the visible row.
  EXPECT_EQ(k.List->GetPreferredWidth(), 120);
  EXPECT_EQ(k.List->GetItem(1)->GetBoundsRect().top, 0) << "a hidden row takes no room";
  // A text row: the margins around its caption.
  TFrameListItem* text = k.List->AddItem(u"Some text");
  TFrameCaption* caption = text->GetCaption(false);
  const TRect m = k.List->GetItemMargins();
  EXPECT_EQ(m, (TRect{6, 3, 6, 3}));
  EXPECT_EQ(text->GetPreferredWidth(), 6 + caption->GetPreferredWidth() + 6);
  // The caption's height is asked for at the width left between the margins, 200 - 12 = 188,
  // because wrapped text would grow taller in less room.
  EXPECT_EQ(text->Height, 3 + caption->GetPreferredHeight(200 - 12) + 3);
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{6, 3, 194, text->Height - 3}));
  const int32_t before = text->GetPreferredWidth();
  caption->SetText(u"Some longer text than before");
  EXPECT_GT(text->GetPreferredWidth(), before) << "a caption change drops the cached width";
}

TEST(FrameList, ItemMarginsFollowTheFormScaleRoundedToEven) {
  struct TCase {
    int32_t Dpi;
    TRect Margins;
    int32_t DividerHeight;
  } const cases[] = {{96, {6, 3, 6, 3}, 8}, {144, {9, 4, 9, 4}, 10}, {192, {12, 6, 12, 6}, 14}};
  for (const TCase& c : cases) {
    TListTree k;
    k.UseStyles(ssLightScheme, c.Dpi);
    EXPECT_EQ(k.List->GetItemMargins(), c.Margins) << c.Dpi;
    EXPECT_EQ(k.List->InsertDivider(0, -1)->Height, c.DividerHeight) << c.Dpi;
  }
}

TEST(FrameList, UpdatesReportOneContentChange) {
  TRecorder rec;  // before the controls: their event lists unhook it as they go
  TListTree k;
  rec.Watch(k.List, {fnContentChanged});
  k.List->BeginUpdate();
  k.List->BeginUpdate();
  for (int32_t i = 0; i < 5; ++i) k.List->AddItem(u"row");
  k.List->EndUpdate();
  EXPECT_EQ(rec.Count(fnContentChanged), 0) << "nested: still open";
  // Only the end of the outermost update lays out the rows and reports, once for all five.
  // Positions and TotalHeight can be relied on from here.
  k.List->EndUpdate();
  EXPECT_EQ(rec.Count(fnContentChanged), 1);
  EXPECT_GT(k.List->TotalHeight, 0);
  EXPECT_EQ(k.List->GetItem(4)->GetBoundsRect().bottom, k.List->TotalHeight);
  k.List->AddItem(u"one more");
  EXPECT_EQ(rec.Count(fnContentChanged), 2) << "one change for one row outside an update";
  // A resize inside an update that keeps the height reports nothing.
  k.List->BeginUpdate();
  // The rows take the new width, but their heights and so the total stay the same, which is why no
  // second report follows.
  k.List->SetSize(180, 300);
  k.List->EndUpdate();
  EXPECT_EQ(rec.Count(fnContentChanged), 2);
  EXPECT_EQ(k.List->GetItem(0)->Width, 180);
}

TEST(FrameList, TheFocusedRowCarriesTheTabStop) {
  TListTree k;
  k.FixedRows(2);
  // The list is a tab stop only while no row has the focus; after that the focused row takes the
  // role. Exactly one of them holds it in each state checked here.
  EXPECT_TRUE(k.List->GetTabStop());
  k.List->GetItem(1)->SetFocus();
  EXPECT_FALSE(k.List->GetTabStop());
  EXPECT_TRUE(k.List->GetItem(1)->GetTabStop());
  EXPECT_FALSE(k.List->GetItem(0)->GetTabStop());
  k.List->GetItem(0)->SetFocus();
  EXPECT_FALSE(k.List->GetItem(1)->GetTabStop());
  EXPECT_TRUE(k.List->GetItem(0)->GetTabStop());
}

// The rows of a list as a person sees them, in both schemes; saved for review.
TEST(FrameList, RowsPaintThroughTheThemeOfTheScheme) {
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    TListTree k;
    // The dark list has to be set up before the rows are added, because UseStyles throws the old
    // list away.
    if (scheme == ssDarkScheme) k.UseStyles(ssDarkScheme, 96);
    TStylesStore* store = k.Store ? k.Store.Get() : k.T.Store.Get();
    TControlStyles* styles = k.Styles ? k.Styles.Get() : k.T.Styles.Get();
    k.List->AddItem(u"First row");
    k.List->AddItem(u"Second row");
    k.List->AddItem(u"Third row, off")->SetEnabled(false);
    k.List->InsertDivider(3, -1);
    k.List->AddItem(u"Fourth row");
    k.List->GetItem(1)->SetFocus();
    auto surface = k.T.Paint();
    EXPECT_TRUE(test::SaveEvidencePng(surface.Get(), scheme == ssDarkScheme ? "list-rows-dark.png" : "list-rows-light.png"));

    const TRect r0 = k.List->GetItem(0)->GetBoundsRect(), r1 = k.List->GetItem(1)->GetBoundsRect();
    const int32_t mid1 = (r1.top + r1.bottom) / 2, mid0 = (r0.top + r0.bottom) / 2;
    // x = 190 lies right of the short caption, so the pixel shows the row's background and not its
    // text.
    EXPECT_EQ(test::PixelOf(surface.Get(), 190, mid0), test::Rgb(styles->TextFill)) << "plain rows on the list colour";
    int32_t ink = 0;
    for (int32_t y = r0.top; y < r0.bottom; ++y)
      for (int32_t x = 0; x < 100; ++x)
        if (test::PixelOf(surface.Get(), x, y) != test::Rgb(styles->TextFill)) ++ink;
    EXPECT_GT(ink, 20) << "the caption's text shows";
    const int32_t divTop = k.List->GetItem(3)->GetBoundsRect().top;
    const bool dark = scheme == ssDarkScheme;
    // The top margin is 3, so the divider's lines lie 3 and 4 pixels below its top. Both schemes
    // draw two lines and differ only in the ramp values.
    EXPECT_EQ(test::PixelOf(surface.Get(), 100, divTop + 3), test::Rgb(store->RampColor(dark ? -0.2f : 0.4f)));
    EXPECT_EQ(test::PixelOf(surface.Get(), 100, divTop + 4), test::Rgb(store->RampColor(dark ? 0.5f : -0.1f)));
    TFrameCaption* off = k.List->GetItem(2)->GetCaption(false);
    if (scheme == ssLightScheme) {
      EXPECT_TRUE(k.List->Theme->Is<TMyListTheme>());
      EXPECT_EQ(test::PixelOf(surface.Get(), 100, r1.top), MakeFColor(125, 162, 206));
      const TFColor inside = test::PixelOf(surface.Get(), 190, mid1);
      EXPECT_NEAR(inside.b, 252, 1);
      EXPECT_LT(inside.r, 215) << "the gradient, not the list colour";
      int32_t boxed = 0;
      // Stays two pixels inside the row so that the border is left out. The colour looked for is
      // the default font's background, which would show if the caption filled a box behind its
      // text.
      for (int32_t y = r1.top + 2; y < r1.bottom - 2; ++y)
        for (int32_t x = 2; x < 120; ++x)
          if (test::PixelOf(surface.Get(), x, y) == styles->DefaultFont.Color2) ++boxed;
      EXPECT_EQ(boxed, 0) << "the text shows the gradient behind it";
      EXPECT_EQ(off->Font.Color, test::Rgb(styles->Shadow3D)) << "a disabled row's text";
    } else {
      EXPECT_FALSE(k.List->Theme->Is<TMyListTheme>());
      // Without the light scheme's own theme the focused row is one flat colour, so a single pixel
      // beside the text is enough.
      EXPECT_EQ(test::PixelOf(surface.Get(), 190, mid1), styles->SelectionFont.Color2);
      EXPECT_EQ(off->Font.Color, test::Rgb(styles->Light3D));
    }
  }
}

TEST(FrameList, AListOutsideAnyFormWorksWithTheLightTheme) {
  // The last argument leaves out the form's styles, so the list has to find some by itself.
  TFrameTree t(300, 300, false);
  TFrameListBox* box = CreateListBox(t.Root->CreateChildFrame(), u"box");
  TRefObject::Release(box);
  // Only 50 high for rows of 20, so the content overflows and both Page Down and the wheel have
  // somewhere to go.
  box->SetBounds(TRect{0, 0, 100, 50});
  TFrameList* list = box->List;
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->Theme, nullptr);
  EXPECT_EQ(list->Theme->Styles, DefaultControlStyles()) << "the light styles stand in for a form's";
  for (int32_t i = 0; i < 6; ++i) AddFixedRow(list, 40, 20);
  list->AddItem(u"text");
  list->InsertDivider(1, -1);
  list->GetItem(0)->SetFocus();
  auto key = KeyRecord(kkKeyDown, VK_NEXT);
  t.Root->DispatchKey(key.Get());
  EXPECT_GT(list->GetItemIndex(), 0);
  auto m = test::WheelRecord(-1);
  list->GetItem(0)->MouseEvent(m.Get());
  EXPECT_GT(box->GetScrollOffset(), 0) << "the line step stands in for the row height";
  t.Paint();
  // A row of another list is not taken over.
  TFrameList* other = CreateFrameList(t.Root->CreateChildFrame(), u"other");
  TRefObject::Release(other);
  // A row belongs to one list at a time. The call is refused without an error: the other list
  // stays empty and the row keeps its owner.
  other->PlaceItem(list->GetItem(0), 0);
  EXPECT_EQ(other->GetCount(), 0);
  EXPECT_EQ(list->GetItem(0)->List, list);
}

TEST(FrameList, RowsHeldElsewhereOutliveTheListAndAnEmptyListTakesKeys) {
  Ref<TFrameListItem> held;
  {
    TListTree k;
    k.FixedRows(3);
    // Keeps this row alive through Clear, which drops the list's hold on it, so that its List
    // field can be checked afterwards.
    held = Ref<TFrameListItem>(k.List->GetItem(1));
    k.List->GetItem(1)->SetFocus();
    k.List->Clear();
    bool handled = true;
    EXPECT_EQ(k.Key(kkKeyDown, VK_END, 0, &handled), -1);
    EXPECT_FALSE(handled) << "Home and End need rows";
    EXPECT_EQ(k.Key(kkKeyDown, VK_DOWN, 0, &handled), -1);
    EXPECT_EQ(held->List, nullptr);
    k.FixedRows(2);
    k.List->GetItem(0)->SetFocus();
    // Lets go of the first row and holds one that is still in the list. The tree goes at the end
    // of this block while the row lives on.
    held = Ref<TFrameListItem>(k.List->GetItem(0));
  }
  // The list no longer exists here, so a pointer left in the row would dangle. Both List and
  // ItemIndex have to be reset when the list is destroyed.
  EXPECT_EQ(held->List, nullptr) << "the list let go of its rows when it went";
  EXPECT_EQ(held->ItemIndex, -1);
  // Drops the last reference first, so the row is already gone when the deferred handlers are
  // freed.
  held = nullptr;
  FreeDeferredHandlers();
}

}  // namespace
}  // namespace qv
