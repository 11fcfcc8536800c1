// Combo lists on real windows: where the list opens near the screen's edges (xwininfo
// of the popup), a press on the combo that closes its list not opening it again, rows
// chosen and lists opened, closed and cancelled with the keys, and an edit combo
// completing what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ComboHelper.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/PopupForm.h"
#include "controls/PopupMenu.h"
#include "controls/UnstyledControls.h"
#include "core/StringList.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

class ComboWindowTest : public FormWindowFixture {
 protected:
  // A form at the bounds holding a combo button at the control rectangle.
  TFrameButton* MakeCombo(const std::u16string& caption, TRect bounds, TRect button) {
    TDrawFormServices* s = Make(0, caption, bounds);
    TFrameButton* b = ButtonFactory(s->RootControl->CreateChildFrame(), u"combo");
    TRefObject::Release(b);
    b->SetBounds(button);
    TComboHelper* combo = GetComboHelper(b, nullptr, true);
    combo->AddItems({u"First", u"Second", u"-", u"Third", u"Fourth", u"Fifth", u"Sixth"});
    b->GetCaption()->SetText(u"Second");
    if (ShowActive(s).empty()) return nullptr;
    return b;
  }
  static TRect ScreenRect(TFrameControl* c) {
    const TPoint p = c->ClientToScreen();
    return TRect{p.x, p.y, p.x + c->Width, p.y + c->Height};
  }
  static TPoint Centre(const TRect& r) { return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // Opens the combo's list with a click and answers the popup's window rectangle.
  TRect OpenList(TFrameButton* b, const std::u16string& caption) {
    ClickAt(Centre(ScreenRect(b)));
    TComboHelper* combo = FindComboHelper(b);
    if (!WaitUntil([&] { return combo->IsPopupOpen(); })) return TRect{};
    combo->Popup->OwnServices->SetCaption(caption);
    const std::string id = WaitForWindow(caption);
    return id.empty() ? TRect{} : WindowRect(id);
  }
};

}  // namespace

TEST_F(ComboWindowTest, TheListOpensBelowAboveOrRightAlignedAsTheScreenLeavesRoom) {
  // Room below: under the button, at least as wide, from its left edge.
  TFrameButton* b = MakeCombo(u"Quorvane combo top", TRect{200, 150, 600, 350}, TRect{20, 20, 220, 45});
  ASSERT_NE(b, nullptr);
  TRect button = ScreenRect(b);
  TRect list = OpenList(b, u"Quorvane combo list 1");
  ASSERT_FALSE(RectIsEmpty(list));
  EXPECT_EQ(list.top, button.bottom);
  EXPECT_EQ(list.left, button.left);
  EXPECT_GE(list.right - list.left, button.right - button.left);
  FindComboHelper(b)->ClosePopup();

  // Near the bottom of the screen: above, ending at the button's top.
  b = MakeCombo(u"Quorvane combo bottom", TRect{200, 900, 600, 1060}, TRect{20, 100, 220, 125});
  ASSERT_NE(b, nullptr);
  button = ScreenRect(b);
  ASSERT_GT(button.bottom + 150, 1080) << "a list of seven rows would not fit below";
  list = OpenList(b, u"Quorvane combo list 2");
  ASSERT_FALSE(RectIsEmpty(list));
  EXPECT_EQ(list.bottom, button.top);
  EXPECT_LE(list.bottom, 1080);
  FindComboHelper(b)->ClosePopup();

  // Near the right edge with a narrow button: aligned to the button's right edge.
  b = MakeCombo(u"Quorvane combo right", TRect{1600, 150, 1915, 350}, TRect{150, 20, 180, 45});
  ASSERT_NE(b, nullptr);
  // A row wider than the button makes the list wider too.
  FindComboHelper(b)->Items->Add(u"A considerably longer row than the others");
  // Wherever the window manager put the form, the button ends 5 px before the screen's edge.
  b->SetPosition(1915 - b->Parent->ClientToScreen().x - b->Width, 20);
  button = ScreenRect(b);
  ASSERT_EQ(button.right, 1915);
  list = OpenList(b, u"Quorvane combo list 3");
  ASSERT_FALSE(RectIsEmpty(list));
  ASSERT_GT(button.left + (list.right - list.left), 1920) << "the list is wider than the room to the right";
  EXPECT_EQ(list.right, button.right);
  EXPECT_EQ(list.top, button.bottom);
}

TEST_F(ComboWindowTest, APressOnTheComboClosesItsListWithoutReopeningIt) {
  TFrameButton* b = MakeCombo(u"Quorvane combo reopen", TRect{300, 200, 700, 400}, TRect{20, 20, 220, 45});
  ASSERT_NE(b, nullptr);
  TComboHelper* combo = FindComboHelper(b);
  ASSERT_FALSE(RectIsEmpty(OpenList(b, u"Quorvane combo list 4")));
  // Each click a few pixels apart: a synchronous move to where the pointer is waits.
  const TPoint centre = Centre(ScreenRect(b));
  ClickAt(TPoint{centre.x + 3, centre.y});
  EXPECT_FALSE(combo->IsPopupOpen()) << "the press closed the list and its click came within 200 ms";
  EXPECT_EQ(b->GetCaption()->Text, u"Second");
  // A click of its own comes past the double-click time, well past the reopen delay.
  static_assert(kDoubleClickMs > kComboReopenDelay);
  ClickAt(TPoint{centre.x + 6, centre.y});
  EXPECT_TRUE(WaitUntil([&] { return combo->IsPopupOpen(); })) << "a later click opens it";
  // Choosing a row with the mouse writes it and closes the list.
  TRect list = WindowRect(WaitForWindow(u"Quorvane combo list 4"));
  ASSERT_FALSE(RectIsEmpty(list));
  RunTool({"xdotool", "key", "Down", "Down"});
  InputHandled();
  RunTool({"xdotool", "key", "Return"});
  EXPECT_TRUE(WaitUntil([&] { return !combo->IsPopupOpen(); }));
  EXPECT_EQ(b->GetCaption()->Text, u"Fourth") << "two rows down from Second, past the divider";
}

TEST_F(ComboWindowTest, KeysOpenCloseAndCancelTheListAndAnEditComboCompletesTyping) {
  TFrameButton* b = MakeCombo(u"Quorvane combo keys", TRect{300, 200, 700, 400}, TRect{20, 20, 220, 45});
  ASSERT_NE(b, nullptr);
  TComboHelper* combo = FindComboHelper(b);
  TFrameEdit* edit = Create<TFrameEdit>(b->Parent->CreateChildFrame());
  TRefObject::Release(edit);
  edit->SetBounds(TRect{20, 70, 220, 93});
  TComboHelper* editCombo = GetEditComboHelper(edit, nullptr, true);
  editCombo->AddItems({u"Xyz", u"Abc", u"Abd"});
  b->SetFocus();
  const auto key = [&](const char* k) {
    RunTool({"xdotool", "key", k});
    InputHandled();
  };
  key("alt+Down");
  ASSERT_TRUE(combo->IsPopupOpen()) << "Alt+Down opens";
  key("alt+Down");
  EXPECT_FALSE(combo->IsPopupOpen()) << "Alt+Down again closes";
  EXPECT_EQ(b->GetCaption()->Text, u"Second");
  // Opened again once the reopen delay since the close has passed.
  const TStopwatch closed;
  WaitUntil([&] { return closed.Past(kComboReopenDelay + 20); });
  key("alt+Down");
  ASSERT_TRUE(combo->IsPopupOpen());
  key("Down");
  key("Escape");
  EXPECT_FALSE(combo->IsPopupOpen());
  EXPECT_EQ(b->GetCaption()->Text, u"Second") << "Escape keeps the text shown at opening";
  key("Down");
  EXPECT_EQ(b->GetCaption()->Text, u"Third") << "with the list closed Down steps past the divider";

  edit->Editor->SetFocus();
  RunTool({"xdotool", "type", "--delay", "50", "ab"});
  ASSERT_TRUE(WaitUntil([&] { return edit->GetText() == u"ab"; }));
  const TPoint origin = edit->ClientToScreen();
  const TRect drop = edit->Parts.Parts[1].Rect;
  ClickAt(TPoint{origin.x + (drop.left + drop.right) / 2, origin.y + (drop.top + drop.bottom) / 2});
  ASSERT_TRUE(WaitUntil([&] { return editCombo->IsPopupOpen(); }));
  EXPECT_EQ(editCombo->GetPopupMenu()->GetSelectedIndex(), 1) << "Abc, the first item that begins with ab";
  key("Return");
  EXPECT_FALSE(editCombo->IsPopupOpen());
  EXPECT_EQ(edit->GetText(), u"Abc");
  EXPECT_EQ(edit->Editor->GetSelectedText(), u"c") << "the completed tail is selected";
}
