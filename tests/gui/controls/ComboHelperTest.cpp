// The combo helper without a window: the arrow picture, stepping through the items with
// keys and the wheel, dividers, texts written into captions and editors, bindings that
// end with their controls, and where the list opens on the monitor.
#include "controls/ComboHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "controls/PopupMenu.h"
#include "controls/UnstyledControls.h"
#include "core/Screen.h"
#include "core/StringList.h"
#include "gui/FakeClock.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Bitmap.h"

using namespace qv;
using namespace qv::test;

namespace {

// Narrows each UTF-16 unit to a single char, which keeps ASCII intact and would garble anything
// above 127. Texts compared through it therefore have to be ASCII.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Builds a key event, a key press without modifiers unless told otherwise. The receiver reports
// back through the event's Handled flag, so a caller that wants the answer has to keep the Ref.
Ref<TKeyboardData> MakeKey(uint16_t code, uint8_t shift = 0, uint8_t kind = kkKeyDown) {
  auto key = MakeRef<TKeyboardData>();
  key->Key = code;
  key->Kind = kind;
  key->Shift = shift;
  return key;
}

// Two buttons side by side in one tree, of which just the first is bound to the combo helper.
// Counting the divider, the rows are One 0, Two 1, divider 2, Three 3, Four 4, Five 5 and Six 6.
// The raw pointers are borrowed, because the tree holds the controls.
struct TComboFixture {
  TFrameTree T{400, 200};
  TFrameButton* Button;
  TFrameButton* Other;
  TComboHelper* Combo;
  TComboFixture() {
    Button = ButtonFactory(T.Root->CreateChildFrame(), u"combo");
    TRefObject::Release(Button);
    Button->SetBounds(TRect{10, 10, 130, 35});
    Other = ButtonFactory(T.Root->CreateChildFrame(), u"other");
    TRefObject::Release(Other);
    Other->SetBounds(TRect{10, 50, 130, 75});
    Combo = GetComboHelper(Button, nullptr, true);
    Combo->AddItems({u"One", u"Two", u"-", u"Three", u"Four", u"Five", u"Six"});
    T.Root->SetFocus();
    Button->SetFocus();
  }
  std::string Value() { return U8(Button->GetCaption()->Text); }
  void SetValue(const std::u16string& text) { Button->GetCaption()->SetText(text); }
  // Sends the key in at the root, so it takes the normal route to the focused control, and returns
  // whether a receiver marked it as handled.
  bool Key(uint16_t code, uint8_t shift = 0) {
    Ref<TKeyboardData> key = MakeKey(code, shift);
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  // Hands the wheel event straight to the given control with no hit test or focus routing. That
  // lets a test turn the wheel over a control that does not have the focus.
  void Wheel(TFrameControl* c, int32_t steps) {
    auto m = MakeRef<TFrameMouseData>();
    m->Kind = mkWheel;
    m->Wheel.StepsY = steps;
    c->MouseEvent(m.Get());
  }
};

}  // namespace

// Row y is inked from x = y to x = Width - y - 1. At 96 dpi the 7 by 4 picture has rows of 7, 5, 3
// and 1 pixels. With an even width the last row is empty: at 120 dpi row 4 would run from 4 to 3,
// so it has to be fully transparent.
TEST(ComboArrow, TriangleRowsShrinkByOnePixelFromEachSideAtEveryScale) {
  struct TCase {
    int32_t Dpi, Width, Height;
  } cases[] = {{96, 7, 4}, {120, 8, 5}, {144, 10, 6}, {192, 14, 8}};
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  for (const TCase& c : cases) {
    auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), c.Dpi, c.Dpi));
    auto device = MakeRef<TRecordingDevice>();
    auto root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(device->CreateRootFrame(), styles.Get()));
    auto arrow = Ref<TBitmap>::Adopt(CreateComboArrowBitmap(root.Get()));
    ASSERT_EQ(arrow->Width(), c.Width) << c.Dpi;
    ASSERT_EQ(arrow->Height(), c.Height) << c.Dpi;
    const TFColor ink = styles->TextFont.Color;
    for (int32_t y = 0; y < c.Height; ++y) {
      std::vector<uint32_t> row(c.Width);
      arrow->ReadRow32(row.data(), 0, 0, y, c.Width);
      for (int32_t x = 0; x < c.Width; ++x) {
        const bool inside = x >= y && x <= c.Width - y - 1;
        const uint32_t p = row[x];
        if (inside) {
          EXPECT_EQ(p >> 24, 255u) << c.Dpi << " dpi at " << x << "," << y;
          EXPECT_EQ((p >> 16) & 255, ink.r);
          EXPECT_EQ(p & 255, ink.b);
        } else {
          EXPECT_EQ(p >> 24, 0u) << c.Dpi << " dpi at " << x << "," << y;
        }
      }
    }
    // The root is dropped while the styles and the device it was built on are still in scope, and
    // the deferred handlers are flushed within the same pass, so one scale leaves nothing behind
    // for the next.
    root = nullptr;
    FreeDeferredHandlers();
  }
}

// The expected values fit a page of four rows with dividers counted. PgDn on One goes from row 0
// to row 4, Four. PgUp on Six goes from row 6 to row 2, the divider, and moves on in the same
// direction to Two. Moves past an end stop at the last value there. The caption is matched without
// regard to case, and a text that matches no item steps to the first one.
TEST(ComboHelper, KeysStepThroughTheItemsSkippingDividersAndStoppingAtTheEnds) {
  enum : uint16_t { PgUp = 33, PgDn = 34, End = 35, Home = 36, Up = 38, Down = 40 };
  struct TCase {
    const char16_t* Start;
    uint16_t Key;
    const char* Expected;
  } cases[] = {
      {u"One", Down, "Two"},    {u"Two", Down, "Three"},  {u"Three", Up, "Two"},   {u"One", Up, "One"},
      {u"Six", Down, "Six"},    {u"One", PgDn, "Four"},   {u"Six", PgUp, "Two"}, {u"Two", PgUp, "One"},
      {u"Four", PgDn, "Six"},   {u"Three", Home, "One"},  {u"One", End, "Six"},    {u"", Down, "One"},
      {u"two", Down, "Three"},  {u"Nothing", Down, "One"},
  };
  for (const TCase& c : cases) {
    // A new fixture for each case keeps one step from becoming the start of the next.
    TComboFixture f;
    f.SetValue(c.Start);
    // The key counts as handled even where the value cannot move, as with Up on One.
    EXPECT_TRUE(f.Key(c.Key)) << U8(c.Start) << " key " << c.Key;
    EXPECT_EQ(f.Value(), c.Expected) << U8(c.Start) << " key " << c.Key;
  }
}

TEST(ComboHelper, ModifiedKeysAndAnUnfocusedWheelLeaveTheValue) {
  TComboFixture f;
  f.SetValue(u"Two");
  f.Key(40, mbShift);
  EXPECT_EQ(f.Value(), "Two");
  f.Other->SetFocus();
  // The wheel event is delivered to Button although Other has the focus, so it is the helper's own
  // focus check that keeps the value.
  f.Wheel(f.Button, 1);
  EXPECT_EQ(f.Value(), "Two") << "the wheel over an unfocused combo";
  f.Button->SetFocus();
  f.Wheel(f.Button, 1);
  EXPECT_EQ(f.Value(), "Three") << "one item per positive wheel event, past the divider";
  // Only the sign of the wheel counts, not the number of steps. Going back three rows from Three
  // would end on One, while the expected single step passes the divider and ends on Two.
  f.Wheel(f.Button, -3);
  EXPECT_EQ(f.Value(), "Two");
}

// The list has dividers at rows 0 and 3. Down from B and End both meet the divider in row 3 and
// have to settle on B. Home meets the one in row 0 and has to search forward to A.
TEST(ComboHelper, ADividerNeverBecomesTheValueEvenAtAnEnd) {
  TComboFixture f;
  // The fixture's own seven rows have to go first, or they would take part in the stepping.
  f.Combo->Items->Clear();
  f.Combo->AddItems({u"-", u"A", u"B", u"-"});
  f.SetValue(u"B");
  f.Key(40);
  EXPECT_EQ(f.Value(), "B");
  f.Key(35);
  EXPECT_EQ(f.Value(), "B");
  f.Key(36);
  EXPECT_EQ(f.Value(), "A");
  f.Key(38);
  EXPECT_EQ(f.Value(), "A");
  f.Combo->Items->Clear();
  f.Combo->AddItems({u"-"});
  f.Key(40);
  EXPECT_EQ(f.Value(), "A") << "a list of dividers only has no value to give";
}

// Without a handler the helper writes the chosen text into the caption itself. Once OnChange is
// set, the text goes to the handler and the caption is left alone.
TEST(ComboHelper, OnChangeReplacesTheCaptionWriteAndAmpersandsStayLiteral) {
  TComboFixture f;
  f.Combo->Items->Clear();
  f.Combo->AddItems({u"R&D", u"Open && save"});
  f.SetValue(u"");
  f.Key(40);
  EXPECT_EQ(f.Value(), "R&D");
  EXPECT_EQ(f.Combo->IndexOfControlValue(f.Button), 0);
  // Other was never bound to this helper and its caption is no item either, so there is no index
  // to report.
  EXPECT_EQ(f.Combo->IndexOfControlValue(f.Other), -1);

  // Collects the texts passed to OnChange, but just those flagged as applied, so that a mere
  // preview would not count as a choice.
  struct TSeen : TRefObject {
    std::vector<std::u16string> Texts;
    void Changed(TComboHelper*, TFrameControl*, const std::u16string& text, bool apply) {
      if (apply) Texts.push_back(text);
    }
  };
  auto seen = MakeRef<TSeen>();
  f.Combo->OnChange = TComboHelper::TChangeEvent::Bind<&TSeen::Changed>(seen.Get());
  // Steps from R&D to the second item. The handler has to receive both ampersands as they were
  // added, neither doubled nor reduced to one.
  f.Key(40);
  EXPECT_EQ(seen->Texts, std::vector<std::u16string>{u"Open && save"});
  EXPECT_EQ(f.Value(), "R&D") << "the callback decides what the control shows";
}

TEST(ComboHelper, OneHelperPerControlAndTheBindingEndsWithItsControl) {
  TFrameTree t(300, 100);
  TFrameButton* button = ButtonFactory(t.Root->CreateChildFrame(), u"b");
  TRefObject::Release(button);  // the parent holds it
  TComboHelper* helper = GetComboHelper(button, nullptr, false);
  ASSERT_NE(helper, nullptr);
  // A second request returns the helper that already exists and ignores the arrow flag, which is
  // why the caption still has no child further down.
  EXPECT_EQ(GetComboHelper(button, nullptr, true), helper);
  EXPECT_EQ(FindComboHelper(button), helper);
  EXPECT_EQ(helper->AddBinding(button, button->GetCaption(), nullptr, nullptr, nullptr, false), nullptr)
      << "bound already";
  EXPECT_EQ(button->GetCaption()->ChildCount(), 0) << "no arrow asked for at creation";
  TFrameControl* panel = t.Add<TFrameControl>(t.Root.Get(), TRect{0, 0, 10, 10});
  EXPECT_EQ(GetComboHelper(panel, nullptr, true), nullptr) << "neither push nor tool button";
  EXPECT_EQ(FindComboHelper(panel), nullptr);

  // The helper outlives the controls here, so each freed control must drop its binding.
  Ref<TComboHelper> keep(helper);
  // One helper may serve several controls: this binding is added to the helper that already serves
  // the first button.
  TFrameButton* second = ButtonFactory(t.Root->CreateChildFrame(), u"b2");
  TRefObject::Release(second);
  ASSERT_NE(helper->AddBinding(second, second->GetCaption(), nullptr, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(helper->Bindings.size(), 2u);
  // DeleteChild hands the removed control to the caller, so it must be released here. The binding
  // is expected to be gone right after that, before any deferred handler runs.
  TRefObject::Release(t.Root->DeleteChild(second->Index));
  EXPECT_EQ(helper->Bindings.size(), 1u);
  TRefObject::Release(t.Root->DeleteChild(button->Index));
  FreeDeferredHandlers();
  // Read through keep, the reference that holds the helper once its last control is gone.
  EXPECT_TRUE(keep->Bindings.empty());
}

// EditComboSetText compares the chosen text with what stands before the caret, ignoring case. If
// the choice begins with it, the rest is selected, so that further typing replaces it.
TEST(ComboHelper, EditComboWritesOnlyAppliedChoicesAndSelectsTheCompletedTail) {
  TFrameTree t(300, 100);
  TFrameEdit* edit = t.Add<TFrameEdit>(t.Root.Get(), TRect{10, 10, 160, 33});
  TComboHelper* helper = GetEditComboHelper(edit, nullptr, true);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(edit->ButtonKind, 1);
  TFrameEditText* editor = edit->Editor;
  editor->SetText(u"ab");
  editor->SetSelection(2, 2);
  EditComboSetText(edit, editor, u"Abc", false);
  EXPECT_EQ(U8(editor->GetText()), "ab") << "a text that is not applied";
  EditComboSetText(edit, editor, u"Abc", true);
  EXPECT_EQ(U8(editor->GetText()), "Abc");
  // The two typed characters stay in front of the caret, and the selection runs back from anchor 3
  // to caret 2 over the added c.
  EXPECT_EQ(editor->Caret, 2);
  EXPECT_EQ(editor->Anchor, 3);
  EXPECT_EQ(U8(editor->GetSelectedText()), "c");
  EditComboSetText(edit, editor, u"Xyz", true);
  EXPECT_EQ(U8(editor->GetText()), "Xyz");
  EXPECT_EQ(editor->GetSelectedText(), u"") << "no tail to select for another word";
  EXPECT_TRUE(EditComboCanOpen(edit));
  edit->SetButtonKind(0);
  EXPECT_FALSE(EditComboCanOpen(edit)) << "only a box showing its drop-down button opens the list";
}

// Each case passes a control and a popup size and checks on which side the popup goes. With the
// control's bottom at 1025, 1025 + 200 passes the lower edge and 1000 - 200 still fits above. With
// its left at 1850, 1850 + 120 passes 1920, so the right edges are aligned. The limit is the
// display's full bottom of 1080, not the work area's 1040: 880 + 200 = 1080 still opens below.
TEST(ComboPlacement, AboveOnlyWithRoomThereAndRightAlignedNearTheRightEdge) {
  TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    platform::TDisplayInfo d;
    d.Right = 1920, d.Bottom = 1080, d.WorkRight = 1920, d.WorkBottom = 1040;
    d.Primary = true;
    return std::vector<platform::TDisplayInfo>{d};
  };
  // The screen object is freed whenever the hook changes, so that displays read earlier are not
  // used with the new hook.
  FreeScreen();
  struct TCase {
    TRect Control;
    TSize Popup;
    bool ForceAbove, ForceRight;
    bool Above, Right;
  } cases[] = {
      {{100, 100, 220, 125}, {120, 200}, false, false, false, false},
      {{100, 1000, 220, 1025}, {120, 200}, false, false, true, false},
      {{100, 300, 220, 325}, {120, 900}, false, false, false, false},  // no room above either
      {{1850, 100, 1900, 125}, {120, 200}, false, false, false, true},
      {{1850, 1000, 1900, 1025}, {120, 200}, false, false, true, true},
      {{100, 100, 220, 125}, {120, 200}, true, true, true, true},  // forced placements stay
      {{100, 855, 220, 880}, {120, 200}, false, false, false, false},  // ends exactly at the bottom
  };
  for (const TCase& c : cases) {
    // Both flags go in and come out: a side that is forced on entry has to be still set on return,
    // even where there is room on the usual side.
    bool above = c.ForceAbove, right = c.ForceRight;
    PlaceComboPopup(c.Control, c.Popup, above, right);
    EXPECT_EQ(above, c.Above) << c.Control.left << "," << c.Control.top;
    EXPECT_EQ(right, c.Right) << c.Control.left << "," << c.Control.top;
  }
  // Puts the real displays back for later tests. The loop uses EXPECT and not ASSERT, so a failed
  // case still gets here.
  DisplayEnumHook = saved;
  FreeScreen();
}

// ---- With the popup list, over offscreen windows ------------------------------------------

namespace {

// Milliseconds of the fake clock. The clock is a plain function pointer that cannot carry state,
// so the value lives outside the fixture and SetUp sets it back for each test.
uint32_t ComboNow = 0;
int32_t FakeComboClock() { return static_cast<int32_t>(ComboNow); }

// Runs the popup over an offscreen main form with a clock the test moves by hand. The rows are
// Small 0, Medium 1, a divider 2 and Large 3, and Medium is the starting value.
class ComboPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and the test body is then skipped, so no test works with
    // the null pointers below.
    ASSERT_TRUE(F.Ready);
    ComboNow = 10000;
    Main = F.Main;
    Button = ButtonFactory(F.Root()->CreateChildFrame(), u"combo");
    TRefObject::Release(Button);
    Button->SetBounds(TRect{10, 10, 130, 35});
    Combo = GetComboHelper(Button, nullptr, true);
    Combo->AddItems({u"Small", u"Medium", u"-", u"Large"});
    Button->GetCaption()->SetText(u"Medium");
    Button->SetFocus();
  }
  void Key(uint16_t key, uint8_t shift = 0) { F.Key(key, shift); }
  bool Open() const { return Combo->IsPopupOpen(); }
  TPopupMenu* Menu() { return Combo->GetPopupMenu(); }
  std::string Value() { return U8(Button->GetCaption()->Text); }
  // A click on the list's row as the user makes it: the press focuses the row.
  void Choose(int32_t row) {
    TFrameListItem* item = Menu()->GetList()->GetItem(row);
    item->SetFocus();
    item->Click();
  }

  // Declared first and so destroyed last: the pointers below borrow from its windows.
  TOffscreenMainForm F;
  TFakeClock FClock{&FakeComboClock};
  TDrawFormServices* Main = nullptr;
  TFrameButton* Button = nullptr;
  TComboHelper* Combo = nullptr;
};

}  // namespace

TEST_F(ComboPopupTest, AClickOpensWithTheValueHighlightedAndAChoiceIsWritten) {
  Button->Click();
  ASSERT_TRUE(Open());
  EXPECT_TRUE(Button->Pushed) << "shown pressed while open";
  EXPECT_EQ(Menu()->GetSelectedIndex(), 1);
  // The divider gets a row of its own, so a row number in the list equals the index in the
  // helper's items.
  EXPECT_EQ(Menu()->GetList()->GetCount(), 4);
  EXPECT_TRUE(Menu()->GetList()->GetItem(2)->Is<TDivItem>());
  EXPECT_GE(Menu()->Width, Button->Width) << "at least as wide as the control";
  Choose(3);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(Button->Pushed);
  EXPECT_EQ(Value(), "Large");
}

// The choice is made at 10000. A click at 10150 is refused and one at 10210 opens, so the pause
// ends between 150 and 210 ms after closing. The refused click does not start the pause again, as
// only 60 ms have passed since then.
TEST_F(ComboPopupTest, AClickSoonAfterClosingDoesNotReopenALaterOneDoes) {
  Button->Click();
  ASSERT_TRUE(Open());
  Choose(0);
  EXPECT_EQ(Value(), "Small");
  ComboNow += 150;
  Button->Click();
  EXPECT_FALSE(Open()) << "150 ms after a choice";
  ComboNow += 60;
  Button->Click();
  ASSERT_TRUE(Open()) << "210 ms after it";
  // A press outside the list (here on the combo itself) closes it as a cancel.
  const TPoint p = Button->GetPosition();
  Main->Form->MouseEvent(0, p.x + 5, p.y + 5, mbtLeft, mkDown);
  EXPECT_FALSE(Open());
  Main->Form->MouseEvent(0, p.x + 5, p.y + 5, mbtLeft, mkUp);
  // The press closed the list at 10210, and this click at 10310 still falls within the pause.
  ComboNow += 100;
  Button->Click();
  EXPECT_FALSE(Open()) << "the click that closed the list does not open it again";
  EXPECT_EQ(Value(), "Small") << "a cancel keeps the value";
}

TEST_F(ComboPopupTest, EscapeRestoresAndAltDownOpensAndClosesWithoutChange) {
  Key(40, mbAlt);
  ASSERT_TRUE(Open()) << "Alt+Down opens";
  Key(40, mbAlt);
  EXPECT_FALSE(Open()) << "Alt+Down again closes";
  EXPECT_EQ(Value(), "Medium");
  ComboNow += 300;
  Key(40, mbAlt);
  ASSERT_TRUE(Open());
  // Moves the highlight to Large and then overwrites the caption, so that Escape can succeed only
  // by restoring the text remembered at opening.
  Menu()->GetList()->GetItem(3)->SetFocus();
  Button->GetCaption()->SetText(u"Changed meanwhile");
  Key(27);
  EXPECT_FALSE(Open());
  EXPECT_EQ(Value(), "Medium") << "Escape puts back the text shown at opening";
}

// A focused divider reports index -1, so closing in that state has no item to write and the
// caption must stay as it was.
TEST_F(ComboPopupTest, ClosingOnADividerWritesNothing) {
  Button->Click();
  ASSERT_TRUE(Open());
  Menu()->GetList()->GetItem(2)->SetFocus();
  EXPECT_EQ(Menu()->GetSelectedIndex(), -1);
  Choose(2);  // a click on a divider chooses nothing
  Combo->ClosePopup();
  EXPECT_EQ(Value(), "Medium");
}

TEST_F(ComboPopupTest, EditComboHighlightsTheCompletionAndSelectsItsTail) {
  TFrameEdit* edit = Create<TFrameEdit>(Main->RootControl->CreateChildFrame());
  TRefObject::Release(edit);
  edit->SetBounds(TRect{10, 60, 160, 83});
  TComboHelper* helper = GetEditComboHelper(edit, nullptr, true);
  helper->AddItems({u"Xyz", u"Abc", u"Abd"});
  edit->Editor->SetFocus();
  edit->Editor->SetText(u"ab");
  edit->Editor->SetSelection(2, 2);
  edit->Click();
  ASSERT_TRUE(helper->IsPopupOpen());
  TPopupMenu* menu = helper->GetPopupMenu();
  // Matched without regard to case: Xyz does not fit, and Abc in row 1 is the first item that
  // begins with ab.
  EXPECT_EQ(menu->GetSelectedIndex(), 1);
  EXPECT_TRUE(edit->Editor->Focused) << "the editor keeps the focus for typing";
  // Typing on moves the highlight to the first item that begins with the text.
  edit->Editor->SetText(u"abd");
  EXPECT_EQ(menu->GetSelectedIndex(), 2);
  edit->Editor->SetText(u"ab");
  EXPECT_EQ(menu->GetSelectedIndex(), 2) << "the highlighted item still begins with the text";
  // The typed text is ab again, so choosing Abc adds just the c, and that is the part left
  // selected.
  menu->GetList()->GetItem(1)->SetFocus();
  menu->GetList()->GetItem(1)->Click();
  EXPECT_FALSE(helper->IsPopupOpen());
  EXPECT_EQ(U8(edit->GetText()), "Abc");
  EXPECT_EQ(U8(edit->Editor->GetSelectedText()), "c");
}

TEST_F(ComboPopupTest, TheListIsAtMostTwoThirdsOfTheWorkAreaHigh) {
  TRect work;
  ASSERT_TRUE(Screen()->GetWorkArea(work));
  Button->Click();
  ASSERT_TRUE(Open());
  // Integer arithmetic: a work area 1040 pixels high gives 1038 * 2 / 3 = 692.
  EXPECT_EQ(Menu()->MaxHeight, (work.bottom - work.top - 2) * 2 / 3);
  Combo->ClosePopup();
  // With the four rows from SetUp this makes 204, enough for the height limit to decide instead of
  // the number of items.
  for (int32_t i = 0; i < 200; ++i) Combo->Items->Add(u"Item " + std::u16string(1, char16_t(u'A' + i % 26)));
  // Passes the pause after closing, in which a click would not open the list.
  ComboNow += 300;
  Button->Click();
  ASSERT_TRUE(Open());
  EXPECT_LE(Menu()->Height - 2, Menu()->MaxHeight);
  // The lower bound keeps a list that is almost empty from passing the check above it.
  EXPECT_GT(Menu()->Height, Menu()->MaxHeight / 2);
  // It scrolls by one row, and by a page less one row.
  TFrameListBox* box = Menu()->ListBox;
  const int32_t row = Menu()->GetList()->GetItem(0)->Height;
  ASSERT_GT(row, 0);
  EXPECT_EQ(box->VertSteps[0], row);
  EXPECT_EQ(box->VertSteps[1], box->Viewport->Height - row);
}

// OnOpen runs once, before the rows are built and the value is looked up, so a handler may replace
// the items there.
TEST_F(ComboPopupTest, OnOpenRefreshesTheItemsAndAToolButtonShowsDownWhileOpen) {
  struct TRefresher : TRefObject {
    TComboHelper* Combo = nullptr;
    int32_t Calls = 0;
    void Opening(TFrameControl*) {
      ++Calls;
      Combo->Items->Clear();
      Combo->AddItems({u"Fresh", u"Medium"});
    }
  };
  auto refresher = MakeRef<TRefresher>();
  refresher->Combo = Combo;
  Combo->OnOpen = TComboHelper::TOpenEvent::Bind<&TRefresher::Opening>(refresher.Get());
  Button->Click();
  ASSERT_TRUE(Open());
  EXPECT_EQ(refresher->Calls, 1);
  EXPECT_EQ(Menu()->GetList()->GetCount(), 2) << "filled after the refresh";
  EXPECT_EQ(Menu()->GetSelectedIndex(), 1);
  Combo->ClosePopup();

  TFrameSpeedButton* tool = SpeedButtonFactory(F.Root()->CreateChildFrame(), u"tool");
  TRefObject::Release(tool);
  tool->SetBounds(TRect{150, 10, 250, 35});
  TComboHelper* toolCombo = GetComboHelper(tool, nullptr, false);
  ASSERT_NE(toolCombo, nullptr);
  toolCombo->AddItems({u"Left", u"Right"});
  // Leaves row 0, Left, out of the search, so Home has to stop at Right.
  toolCombo->SearchStart = 1;
  tool->Click();
  ASSERT_TRUE(toolCombo->IsPopupOpen());
  EXPECT_TRUE(tool->Down);
  toolCombo->ClosePopup();
  EXPECT_FALSE(tool->Down);
  // Stepping never goes above the first searched item.
  tool->SetFocus();
  Key(36);
  EXPECT_EQ(U8(tool->GetCaption()->Text), "Right");
}
