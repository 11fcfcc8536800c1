/*
 * Drives the look-less buttons, check boxes, radio buttons, scroll bars and speed buttons and
 * checks their state, focus and notices. Each test builds a small frame tree, adds controls to its
 * root or to a panel, and works on them by direct calls or by keys that go through the root's
 * DispatchKey. Recorders subscribed to a control count the events it raises, so a test can tell a
 * change that was announced from one that was silent. The trees own their controls; the pointers
 * held by the tests are borrowed and end with the tree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/UnstyledControls.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;
using test::TRecorder;

// The look-less controls need a caption of some kind; a plain one will do.
class TPlainCheckBox : public TFrameCheckBox {
  QV_CLASS(TPlainCheckBox, TFrameCheckBox)
 public:
  using TFrameCheckBox::TFrameCheckBox;
  // The caption is made on the first call, on a child frame of the box, and later calls return the
  // same one.
  TFrameCaption* GetCaption() override {
    if (!Caption) {
      Caption = Create<TFrameCaption>(CreateChildFrame());
      // The filter has to be in place before the first SetText, since callers expect Text to come
      // back without its ampersand marks.
      Caption->TextFilter = CaptionTextFilter;
      // Gives up the creation reference. From here on the frame keeps the caption alive, and
      // Caption is a plain pointer that must not be released again.
      TRefObject::Release(Caption);
    }
    return Caption;
  }
  TFrameCaption* Caption = nullptr;
};

class TPlainRadio : public TFrameRadioButton {
  QV_CLASS(TPlainRadio, TFrameRadioButton)
 public:
  using TFrameRadioButton::TFrameRadioButton;
  // Null stands for a radio without a caption; checking, focus and GetFont have to work without
  // one.
  TFrameCaption* GetCaption() override { return nullptr; }
};

class TPlainSpeedButton : public TFrameSpeedButton {
  QV_CLASS(TPlainSpeedButton, TFrameSpeedButton)
 public:
  using TFrameSpeedButton::TFrameSpeedButton;
  TFrameCaption* GetCaption() override { return nullptr; }
};

// A focusable control that is not a button, as an edit box is.
class TFocusable : public TFrameControl {
  QV_CLASS(TFocusable, TFrameControl)
 public:
  explicit TFocusable(TDrawFrame* frame) : TFrameControl(frame) { TabStop = true; }
};

// The defaults describe a plain key-down with no shift key held, so a test names only what
// differs.
Ref<TKeyboardData> Key(uint16_t code, uint8_t kind = kkKeyDown, uint8_t shift = 0) {
  auto key = MakeRef<TKeyboardData>();
  key->Key = code;
  key->Kind = kind;
  key->Shift = shift;
  return key;
}

// Sends the key to the focused control as the form does; answers whether it was handled.
bool Press(TFrameTree& t, uint16_t code, uint8_t kind = kkKeyDown, uint8_t shift = 0) {
  // The Ref holds the record past DispatchKey, so that Handled can still be read when the dispatch
  // is over.
  Ref<TKeyboardData> key = Key(code, kind, shift);
  t.Root->DispatchKey(key.Get());
  return key->Handled;
}

// A dialog: default OK, Cancel, a third button and an edit-like control.
struct TDialog {
  // Declared before Clicks, so the tree is built first and destroyed last. The control pointers
  // below are valid only while it lives.
  TFrameTree T{400, 200};
  TFrameButton *Ok, *Cancel, *Third;
  TFocusable* Edit;
  Ref<TRecorder> Clicks = MakeRef<TRecorder>();
  TDialog() {
    Ok = T.Add<TFrameButton>(T.Root.Get(), TRect{10, 10, 90, 40});
    Cancel = T.Add<TFrameButton>(T.Root.Get(), TRect{100, 10, 180, 40});
    Third = T.Add<TFrameButton>(T.Root.Get(), TRect{190, 10, 270, 40});
    Edit = T.Add<TFocusable>(T.Root.Get(), TRect{10, 60, 200, 80});
    Ok->SetDefault(true);
    Cancel->SetCancel(true);
    // Edit is not watched: it is no button, and no case expects a click from it.
    for (TFrameControl* c : {static_cast<TFrameControl*>(Ok), static_cast<TFrameControl*>(Cancel),
                             static_cast<TFrameControl*>(Third)})
      Clicks->Watch(c, {fnClick});
    // Gives the tree the focus before a test picks a control. In this state Ok is the active
    // default.
    T.Root->SetFocus();
  }
};

TEST(ButtonRoles, EnterAndEscapeGoToTheRightButton) {
  // The first four values index the controls array below. kNone is 4, which the click loop over 0
  // to 2 does not reach, so it demands zero clicks from all three buttons.
  enum { kOk, kCancel, kThird, kEdit, kNone };
  struct TCase {
    const char* What;
    int Focus;
    uint16_t Key;
    bool DisableDefault;
    int Clicked;
    bool Handled;
  } const cases[] = {
      {"Enter on a third focused button presses it", kThird, 13, false, kThird, true},
      {"Enter on the cancel button presses the focused one", kCancel, 13, false, kCancel, true},
      {"Enter on a non-button presses the default", kEdit, 13, false, kOk, true},
      {"Escape presses cancel and the form still sees it", kEdit, 27, false, kCancel, false},
      {"Escape with the focus on the default still presses cancel", kOk, 27, false, kCancel, false},
      {"a disabled default does nothing and leaves Enter unhandled", kEdit, 13, true, kNone, false},
      {"a key-up of Enter presses nothing", kEdit, 0x100 | 13, false, kNone, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new dialog for each case, so that neither click counts nor a disabled default carry over.
    TDialog d;
    TFrameControl* controls[] = {d.Ok, d.Cancel, d.Third, d.Edit};
    controls[c.Focus]->SetFocus();
    if (c.DisableDefault) d.Ok->SetEnabled(false);
    // Bit 8 of the table's key marks a key-up: 0x100 | 13 is the release of Enter, and the mask
    // 0xFF gives back 13.
    const bool up = c.Key & 0x100;
    // Handled is compared apart from the click, because the two can differ: Escape clicks Cancel
    // and still comes back unhandled.
    EXPECT_EQ(Press(d.T, c.Key & 0xFF, up ? kkKeyUp : kkKeyDown), c.Handled);
    // Looks at all three buttons, so a click on the wrong one fails too. For Escape with the focus
    // on Ok, Cancel must count 1 and the others 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Clicks->Count(fnClick, controls[i]), i == c.Clicked ? 1 : 0) << i;
  }
}

// IsDefault is the stored role, while IsActiveDefault also follows the focus: a focused button
// borrows the look, and the holder of the role gets it back when the focus moves to something that
// is not a button.
TEST(ButtonRoles, TheDefaultLooksDefaultOnlyWhileNoOtherButtonHasTheFocus) {
  TDialog d;
  EXPECT_TRUE(d.Ok->IsActiveDefault());
  d.Third->SetFocus();
  EXPECT_FALSE(d.Ok->IsActiveDefault());
  EXPECT_TRUE(d.Third->IsActiveDefault());
  d.Edit->SetFocus();
  EXPECT_TRUE(d.Ok->IsActiveDefault()) << "the focus left the buttons";
  EXPECT_FALSE(d.Third->IsActiveDefault());
  // Giving the role to one button takes it from the button that had it.
  d.Cancel->SetDefault(true);
  EXPECT_FALSE(d.Ok->IsDefault());
  d.Ok->SetDefault(false);
  EXPECT_TRUE(d.Cancel->IsDefault()) << "clearing a role it does not hold changes nothing";
}

// Third first takes both roles away from Ok and Cancel, so its removal leaves the dialog with
// neither; the earlier holders do not get them back.
TEST(ButtonRoles, AButtonThatGoesTakesItsRolesWithIt) {
  TDialog d;
  d.Third->SetFocus();
  d.Third->SetDefault(true);
  d.Third->SetCancel(true);
  // The button goes while it has the focus and both roles, so a pointer to it kept for any of
  // these would be followed by the key presses below. DeleteChild hands the child's reference to
  // the caller, who releases it.
  TRefObject::Release(d.T.Root->DeleteChild(d.Third->Index));
  FreeDeferredHandlers();
  EXPECT_FALSE(Press(d.T, 13)) << "no default, no focused button: Enter stays unhandled";
  EXPECT_FALSE(Press(d.T, 27));
  // Escape comes back unhandled even when a cancel button was clicked, so it is this count that
  // shows nothing was pressed.
  EXPECT_EQ(d.Clicks->Count(fnClick), 0);
}

TEST(ButtonRoles, ButtonsAndBoxesFilterTheirCaptionsAmpersands) {
  // Marks are read from left to right: a pair gives one ampersand and a single mark is dropped. In
  // "&&&x" the first two give "&" and the third vanishes before x. A single mark at the end is
  // dropped as well.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"&File", u"File"}, {u"a&&b", u"a&b"}, {u"Save &as", u"Save as"}, {u"end&", u"end"}, {u"&&&x", u"&x"}, {u"", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(StripAccelMarks(in), out);
  TDialog d;
  d.Ok->GetCaption()->SetText(u"&OK");
  EXPECT_EQ(d.Ok->GetCaption()->Text, u"OK");
  EXPECT_EQ(d.Ok->GetCaption()->Alignment, caCenter);
  auto* box = d.T.Add<TPlainCheckBox>(d.T.Root.Get(), TRect{10, 100, 100, 120});
  box->GetCaption()->SetText(u"Fish && &chips");
  EXPECT_EQ(box->GetCaption()->Text, u"Fish & chips");
}

TEST(ButtonRoles, ACaptionChangeAndTheSizingFlagsTellAContentChange) {
  TDialog d;
  auto seen = MakeRef<TRecorder>();
  // The recorder listens to the button, not to its caption, so a count of 1 shows that the
  // caption's change is passed on.
  seen->Watch(d.Ok, {fnContentChanged});
  d.Ok->GetCaption()->SetText(u"Go");
  EXPECT_EQ(seen->Count(fnContentChanged), 1);
  d.Ok->SetWidthFlags(4);
  d.Ok->SetWidthFlags(4);
  d.Ok->SetHeightFlags(1);
  // The three flag calls add only two notices, because setting the width flags to 4 again changes
  // nothing.
  EXPECT_EQ(seen->Count(fnContentChanged), 3);
}

TEST(ScrollBarPosition, ValuesAreClampedAndARepeatTellsNothing) {
  TFrameTree t(200, 100);
  auto* bar = t.Add<TFrameScrollBar>(t.Root.Get(), TRect{0, 0, 16, 100}, uint8_t(2));
  EXPECT_FALSE(bar->WheelHit);
  EXPECT_FALSE(bar->GetTabStop());
  EXPECT_TRUE(bar->IsVertical());
  auto seen = MakeRef<TRecorder>();
  seen->Watch(bar, {fnContentChanged});
  // 1.5 is cut to 1 and -0.2 is raised to 0 before they are stored.
  bar->SetPosition(1.5f, -0.2f, true);
  EXPECT_EQ(bar->Position, 1.0f);
  EXPECT_EQ(bar->PageSize, 0.0f);
  EXPECT_EQ(seen->Count(fnContentChanged), 1);
  // The comparison with the old values must use the clamped ones: 1.5 differs from the stored 1.0,
  // and comparing it raw would bring a second notice.
  bar->SetPosition(1.5f, -0.2f, true);
  EXPECT_EQ(seen->Count(fnContentChanged), 1);
  // The last argument decides only whether listeners are told; the values are stored either way.
  bar->SetPosition(0.25f, 0.5f, false);
  EXPECT_EQ(seen->Count(fnContentChanged), 1) << "stored without telling";
  EXPECT_EQ(bar->Position, 0.25f);
  // Comparisons with NaN are false, so a clamp that asks only "below 0?" and "above 1?" would let
  // it through. The clamp has to be written so that a failed comparison ends at 0.
  bar->SetPosition(std::nanf(""), 0.5f, true);
  EXPECT_EQ(bar->Position, 0.0f) << "not a number counts as below the range";
}

// Three radios on one panel and a fourth on another. No group number is set anywhere: sharing a
// parent is what makes a group.
struct TRadioTree {
  TFrameTree T{400, 300};
  TFramePanel *Group, *Other;
  TPlainRadio* R[3];
  TPlainRadio* Outside;
  TRadioTree() {
    Group = T.Add<TFramePanel>(T.Root.Get(), TRect{10, 10, 200, 120});
    Other = T.Add<TFramePanel>(T.Root.Get(), TRect{210, 10, 390, 120});
    // Tops at 5, 35 and 65 and bottoms at 25, 55 and 85, which fit the panel's height of 110.
    for (int i = 0; i < 3; ++i) R[i] = T.Add<TPlainRadio>(Group, TRect{5, 5 + 30 * i, 150, 25 + 30 * i});
    Outside = T.Add<TPlainRadio>(Other, TRect{5, 5, 150, 25});
  }
};

TEST(RadioGroup, CheckingOneUnchecksOnlyItsSiblings) {
  TRadioTree k;
  k.Outside->SetChecked(true);
  k.R[0]->SetChecked(true);
  // Watching starts after the first two checks, so the counts begin with R[0] checked and its
  // siblings clear.
  auto seen = MakeRef<TRecorder>();
  for (TPlainRadio* r : k.R) seen->Watch(r, {fnContentChanged});
  k.R[1]->SetChecked(true);
  EXPECT_FALSE(k.R[0]->Checked);
  EXPECT_TRUE(k.R[1]->Checked);
  EXPECT_FALSE(k.R[2]->Checked);
  EXPECT_TRUE(k.Outside->Checked) << "another parent is another group";
  EXPECT_EQ(seen->Count(fnContentChanged, k.R[0]), 1);
  EXPECT_EQ(seen->Count(fnContentChanged, k.R[2]), 0) << "an unchecked sibling stays quiet";
  // The total of 2 is R[0] losing its check and R[1] gaining it; checking R[1] again adds nothing.
  k.R[1]->SetChecked(true);
  EXPECT_EQ(seen->Count(fnContentChanged), 2) << "no change, no notice";
}

// Tab (9) is sent as a character, the arrows Down (40) and Up (38) as key-downs. Within the group
// the arrows move focus and check together, while Tab treats the whole group as one stop.
TEST(RadioGroup, TabEntersAtTheCheckedButtonAndArrowsMoveTheCheck) {
  TFrameTree t(400, 300);
  auto* before = t.Add<TFrameButton>(t.Root.Get(), TRect{10, 10, 90, 40});
  // The group stands between the two buttons both in creation order and in position, so Tab has to
  // pass it in either direction.
  auto* group = t.Add<TFramePanel>(t.Root.Get(), TRect{10, 50, 200, 160});
  TPlainRadio* r[3];
  for (int i = 0; i < 3; ++i) r[i] = t.Add<TPlainRadio>(group, TRect{5, 5 + 30 * i, 150, 25 + 30 * i});
  auto* after = t.Add<TFrameButton>(t.Root.Get(), TRect{10, 170, 90, 200});
  r[1]->SetChecked(true);
  t.Root->SetFocus();
  before->SetFocus();
  EXPECT_TRUE(Press(t, 9, kkChar));
  EXPECT_TRUE(r[1]->Focused) << "Tab enters at the checked button";
  EXPECT_TRUE(Press(t, 40));
  EXPECT_TRUE(r[2]->Focused);
  EXPECT_TRUE(r[2]->Checked) << "the arrow moved the check";
  EXPECT_FALSE(r[1]->Checked);
  // Two steps up lead from r[2] through r[1] to r[0].
  Press(t, 38);
  Press(t, 38);
  EXPECT_TRUE(r[0]->Focused && r[0]->Checked);
  EXPECT_FALSE(r[2]->Checked);
  Press(t, 9, kkChar);
  EXPECT_TRUE(after->Focused) << "Tab leaves the group";
  Press(t, 9, kkChar, mbShift);
  EXPECT_TRUE(r[0]->Focused) << "and comes back at its checked button";
  after->SetFocus();
  // Clearing the check does not hand it to a sibling, so no radio is left for Tab to enter at and
  // the focus goes from after straight to before.
  r[0]->SetChecked(false);
  Press(t, 9, kkChar, mbShift);
  EXPECT_TRUE(before->Focused) << "a group with nothing checked takes no Tab";
}

TEST(CheckBoxToggle, TheCycleFollowsAllowGreyAndGreyFirst) {
  // Next[from] is the state after one Toggle. With both flags the cycle is 0, 1, 2, 0; without
  // GreyFirst it is 0, 2, 1, 0. Without AllowGrey, state 1 is not entered, and a box already in it
  // goes to 2 or 0 depending on GreyFirst.
  struct TCase {
    bool AllowGrey, GreyFirst;
    uint8_t Next[3];
  } const cases[] = {
      {true, true, {1, 2, 0}}, {true, false, {2, 0, 1}}, {false, true, {2, 2, 0}}, {false, false, {2, 0, 0}}};
  TFrameTree t(200, 100);
  auto* box = t.Add<TPlainCheckBox>(t.Root.Get(), TRect{10, 10, 100, 30});
  auto seen = MakeRef<TRecorder>();
  seen->Watch(box, {fnClick});
  int32_t clicks = 0;
  for (const TCase& c : cases)
    for (uint8_t from = 0; from < 3; ++from) {
      box->AllowGrey = c.AllowGrey;
      box->GreyFirst = c.GreyFirst;
      // State 1 must be accepted even while AllowGrey is off. Were it ignored, the box would still
      // be at 2 from the step before and toggle to 0, not to the 2 that the {2, 2, 0} row expects.
      box->SetState(from);
      box->Toggle();
      EXPECT_EQ(box->State, c.Next[from]) << c.AllowGrey << c.GreyFirst << " from " << int(from);
      // Only Toggle raises fnClick, SetState does not, so the count grows by one a step and ends
      // at 12.
      EXPECT_EQ(seen->Count(fnClick), ++clicks);
    }
  box->SetState(0);
  box->AllowGrey = box->GreyFirst = true;
  std::vector<int> cycle;
  for (int i = 0; i < 3; ++i) {
    box->Toggle();
    cycle.push_back(box->State);
  }
  EXPECT_EQ(cycle, (std::vector<int>{1, 2, 0}));
  box->SetState(7);
  EXPECT_EQ(box->State, 0) << "a state out of range is ignored";
}

TEST(CheckBoxToggle, WithoutAutoToggleAClickKeepsTheStateButIsTold) {
  TFrameTree t(200, 100);
  auto* box = t.Add<TPlainCheckBox>(t.Root.Get(), TRect{10, 10, 100, 30});
  auto seen = MakeRef<TRecorder>();
  seen->Watch(box, {fnClick, fnContentChanged});
  // Toggle now raises fnClick without touching the state; SetChecked still works.
  box->AutoToggle = false;
  box->SetChecked(true);
  box->Toggle();
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(seen->Count(fnClick), 1);
  EXPECT_EQ(seen->Count(fnContentChanged), 1) << "only SetChecked changed the state";
}

TEST(CheckBoxToggle, SpaceTogglesOnlyAnEnabledBox) {
  TFrameTree t(200, 100);
  auto* box = t.Add<TPlainCheckBox>(t.Root.Get(), TRect{10, 10, 100, 30});
  t.Root->SetFocus();
  box->SetFocus();
  // Space (32) acts on the key-down. If the key-up toggled as well, one press would leave the box
  // as it was.
  EXPECT_TRUE(Press(t, 32));
  EXPECT_TRUE(box->IsChecked());
  EXPECT_FALSE(Press(t, 32, kkKeyUp)) << "the key-up is not the box's";
  box->SetEnabled(false);
  EXPECT_FALSE(Press(t, 32));
  EXPECT_TRUE(box->IsChecked()) << "a disabled box ignores Space";
}

TEST(CheckBoxToggle, ADisabledBoxGreysItsCaption) {
  TFrameTree t(200, 100);
  auto* box = t.Add<TPlainCheckBox>(t.Root.Get(), TRect{10, 10, 100, 30});
  TFrameCaption* caption = box->GetCaption();
  caption->SetText(u"Option");
  // Read before disabling, so the last check can ask for the caption's own colour back and not for
  // some fixed default.
  const TFColor normal = caption->Font.Color;
  const TFColor grey = test::Rgb(t.Styles->Shadow3D);
  // If the two colours were equal, the checks below would pass even with nothing done.
  ASSERT_NE(normal, grey);
  box->SetEnabled(false);
  EXPECT_EQ(caption->Font.Color, grey);
  box->SetEnabled(true);
  EXPECT_EQ(caption->Font.Color, normal);
  // This radio has no caption to look at, so the grey is read from the font that GetFont fills in.
  auto* radio = t.Add<TPlainRadio>(t.Root.Get(), TRect{10, 40, 100, 60});
  TFontParams font;
  radio->SetEnabled(false);
  radio->GetFont(font);
  EXPECT_EQ(font.Color, grey);
}

// Reads which part was clicked while the click is being told.
class TPartReader : public TEventHandler {
  QV_CLASS(TPartReader, TEventHandler)
 public:
  std::vector<int32_t> Parts;
  // ClickedPart must be read during the event, as it is 0 again once the click is over. The cast
  // relies on the reader being subscribed to speed buttons only.
  void HandleEvent(TObject* sender, int32_t, int64_t) override {
    Parts.push_back(static_cast<TFrameSpeedButton*>(sender)->ClickedPart);
  }
};

TEST(SpeedButtonClicks, ListenersTellTheTwoPartsApart) {
  TFrameTree t(200, 100);
  auto* tool = t.Add<TPlainSpeedButton>(t.Root.Get(), TRect{10, 10, 40, 40});
  EXPECT_TRUE(tool->Flat);
  EXPECT_FALSE(tool->GetTabStop());
  auto reader = MakeRef<TPartReader>();
  tool->GetEvents()->Subscribe(fnClick, reader.Get());
  tool->Toggle = true;
  tool->MainClick();
  EXPECT_TRUE(tool->Down);
  tool->DropDownClick();
  EXPECT_TRUE(tool->Down) << "the drop-down part does not toggle";
  // With Toggle alone the next MainClick would flip Down back to false; the drop-down part
  // prevents that.
  tool->DropDown = true;
  tool->MainClick();
  EXPECT_TRUE(tool->Down) << "a toggle with a drop-down part does not flip";
  // Part 1 is the main part and 2 the drop-down. Each click is told, also those that leave Down
  // alone.
  EXPECT_EQ(reader->Parts, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(tool->ClickedPart, 0);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Callers make controls through the factory hooks without testing them: once the
// toolkit has started (the test program's main runs InitControls) each one makes its
// control, named, on a parent, and nothing without a parent.
TEST(FactoryHooks, EachMakesItsNamedControlOnceTheToolkitHasStarted) {
  TFrameTree t(200, 100);
  EXPECT_NE(CaptionTextFilter, nullptr);
  EXPECT_NE(FocusHelperHook, nullptr);
  // An assert, because this hook is called on the next line; the two above are only looked at.
  ASSERT_NE(StyleButtonDrawerHook, nullptr);
  Ref<TStyleDrawer> drawer = Ref<TStyleDrawer>::Adopt(StyleButtonDrawerHook(t.Styles.Get()));
  EXPECT_NE(drawer.Get(), nullptr);

  using TMake = TFrameControl* (*)(TDrawFrame* parent);
  // The factories differ in their arguments, so each is wrapped in a lambda without captures,
  // which converts to the one pointer type TMake. The lambda reads the hook when it is called, not
  // when the table is built.
  struct TCase {
    const char* Hook;
    bool Installed;
    TMake Make;
    const TClassInfo* Base;
  };
  const TCase cases[] = {
      {"ButtonFactory", ButtonFactory != nullptr,
       [](TDrawFrame* p) -> TFrameControl* { return ButtonFactory(p, u"made"); }, TFrameButton::StaticClassInfo()},
      {"CheckBoxFactory", CheckBoxFactory != nullptr,
       [](TDrawFrame* p) -> TFrameControl* { return CheckBoxFactory(p, u"made"); }, TFrameCheckBox::StaticClassInfo()},
      {"RadioButtonFactory", RadioButtonFactory != nullptr,
       [](TDrawFrame* p) -> TFrameControl* { return RadioButtonFactory(p, u"made"); },
       TFrameRadioButton::StaticClassInfo()},
      {"ScrollBarFactory", ScrollBarFactory != nullptr,
       [](TDrawFrame* p) -> TFrameControl* { return ScrollBarFactory(p, 2, u"made"); },
       TFrameScrollBar::StaticClassInfo()},
      {"SpeedButtonFactory", SpeedButtonFactory != nullptr,
       [](TDrawFrame* p) -> TFrameControl* { return SpeedButtonFactory(p, u"made"); },
       TFrameSpeedButton::StaticClassInfo()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hook);
    // Ends the test before Make would call through a null hook.
    ASSERT_TRUE(c.Installed);
    // Adopt takes over the reference that the factory returns, so the control is released at the
    // end of each round.
    Ref<TFrameControl> control = Ref<TFrameControl>::Adopt(c.Make(t.Root->CreateChildFrame()));
    ASSERT_NE(control.Get(), nullptr);
    // Asks for the base class and not for an exact one, which leaves a hook free to make a
    // subclass.
    EXPECT_TRUE(control->InheritsFrom(c.Base)) << "made a " << control->ClassName();
    EXPECT_EQ(control->GetName(), u"made");
    // The factory gets a child frame, and the control's Parent is the root on which that frame was
    // made.
    EXPECT_EQ(control->Parent, t.Root.Get());
    EXPECT_EQ(c.Make(nullptr), nullptr);
  }
}

}  // namespace
}  // namespace qv
