// The time editor: parsing and its failure positions, the normal form under display
// parts and trimming, typing that is undone, Enter and focus changes, stepping by the
// caret's part through keys, wheel and buttons, the range, and the options-list
// property (offscreen).
#include <gtest/gtest.h>

#include "controls/TimeEdit.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"

using namespace qv;
using namespace qv::test;

namespace {

// Narrows each UTF-16 unit to one char, which is faithful only for ASCII; the texts compared here
// stay within it.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

enum : uint16_t { kReturn = 0x0D, kUp = 0x26, kDown = 0x28 };

// Members are built in declaration order, so the fake clock is there before the tree and its
// controls and goes after them. Edit and Other are plain pointers that the fixture never releases.
struct TTimeFixture {
  TFakeClock Clock;
  TFrameTree T{400, 100};
  TFrameTimeEdit* Edit;
  TFrameEditText* Other;
  Ref<TRecorder> Rec = MakeRef<TRecorder>();
  TTimeFixture() {
    Edit = T.Add<TFrameTimeEdit>(T.Root.Get(), TRect{10, 10, 200, 33});
    Other = T.Add<TFrameEditText>(T.Root.Get(), TRect{10, 50, 100, 70});
    Rec->Watch(Edit, {fnContentChanged});
  }
  void Focus() { Edit->Editor->SetFocus(); }
  void Blur() { Other->SetFocus(); }
  // What typing leaves: the whole text replaced, the caret at its end.
  void Type(const std::u16string& text) { Edit->Editor->ReplaceRange(0, Edit->Editor->Length(), text, nullptr); }
  bool Key(uint16_t code) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Kind = kkKeyDown;
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  // Goes straight to the inner editor and past the root, so a wheel step refused after Blur is
  // refused by the control itself and not by the routing of the event.
  void Wheel(int32_t steps) {
    auto m = MakeRef<TFrameMouseData>();
    m->Kind = mkWheel;
    m->Wheel.StepsY = steps;
    Edit->Editor->MouseEvent(m.Get());
  }
  void PressButton(int32_t part) { PressEditButton(Edit, part); }
  std::string Text() const { return U8(Edit->GetText()); }
  std::string Selected() const { return U8(Edit->Editor->GetSelectedText()); }
};

}  // namespace

TEST(TimeEditParse, ValidTextsAndFailurePositions) {
  struct TCase {
    const char16_t* Text;
    // 0 for a valid text, otherwise a 1-based position: the letter in "1a" gives 2, the point in
    // "-1.2345" gives 3 because four decimals are one too many, and a number that is too large
    // gives its first digit, as 3 in "1:99999".
    int32_t Result;
    int64_t Ms;  // signed value when valid
  } cases[] = {
      {u"1:2:3", 0, 3723000},   {u"1.5", 0, 1500},        {u"90", 0, 90000},         {u"75:00", 0, 4500000},
      {u"", 0, 0},              {u"-", 0, 0},             {u"-1.25", 0, -1250},      {u":5", 0, 5000},
      {u"1:2:3:4", 2, 0},       {u"1.2345", 2, 0},        {u"-1.2345", 3, 0},        {u"1a", 2, 0},
      {u"1.5x", 4, 0},          {u"1:2:3.", 0, 3723000},  {u"65535:59:59.999", 0, 235929599999},
      // Hours, minutes and seconds are 16-bit: a run or a carry that does not fit fails.
      {u"100000", 1, 0},        {u"99999:00", 1, 0},      {u"65535:3600", 1, 0},     {u"65535:60:00", 1, 0},
      {u"1:99999", 3, 0},
  };
  for (const TCase& c : cases) {
    TTimeRecord t;
    bool negative = false;
    EXPECT_EQ(ParseTimeText(c.Text, t, negative), c.Result) << U8(c.Text);
    // The parser returns the magnitude in the record and the sign apart, so "-1.25" is 1250 with
    // negative set. A failing text has its position checked and nothing else. At the top end 65535
    // * 3600000 + 59 * 60000 + 59999 gives 235929599999.
    if (c.Result == 0) EXPECT_EQ(negative ? -TimeRecordToMs(t) : TimeRecordToMs(t), c.Ms) << U8(c.Text);
  }
}

TEST(TimeEditFormat, DisplayPartsTrimmingAndRange) {
  struct TCase {
    // A part outside the mask still shows when the value needs it: with 4, 5000 reads "5" but 7
    // reads "0.007"; with 12, 65250 gains its minute as "1:05.25".
    uint8_t Parts;
    bool Trim;
    // Two zeros mean no range, and then 3723000 passes untouched. With 0 to 60000, 90000 is cut to
    // 60000.
    int64_t Min, Max;
    // Unlike the parser, which fails on hours beyond 16 bits, SetTime saturates: 70000 hours
    // become 65535:59:59.999. The int64_t in that row keeps the product, 252000000000, from
    // overflowing an int.
    int64_t Set;
    const char* Text;
    int64_t Value;
  } cases[] = {
      {14, false, 0, 0, 3723000, "1:02:03.000", 3723000},
      {14, false, 0, 0, -5000, "0:00.000", 0},  // without a range nothing negative shows
      {12, true, 0, 0, 0, "0.0", 0},
      {12, true, 0, 0, 65250, "1:05.25", 65250},
      {12, true, 0, 0, 2500, "2.5", 2500},
      {12, true, 0, 0, 2000, "2.0", 2000},
      {4, false, 0, 0, 5000, "5", 5000},
      {4, false, 0, 0, 7, "0.007", 7},
      {12, true, 0, 60000, 90000, "1:00.0", 60000},
      {12, true, 1000, 60000, 500, "1.0", 1000},
      {12, true, 0, 0, int64_t(70000) * 3600000, "65535:59:59.999", 235929599999},
  };
  for (const TCase& c : cases) {
    TTimeFixture f;
    f.Edit->DisplayParts = c.Parts;
    f.Edit->TrimMilliseconds = c.Trim;
    f.Edit->SetRange(c.Min, c.Max);
    f.Edit->SetTime(c.Set);
    EXPECT_EQ(f.Text(), c.Text) << c.Set;
    EXPECT_EQ(f.Edit->GetTime(), c.Value) << c.Set;
    EXPECT_EQ(f.Rec->Count(fnContentChanged), 0) << "an owner's write is not a user change";
  }
}

TEST(TimeEditTyping, AcceptedAsTypedUntilEnterOrFocusChange) {
  struct TCase {
    uint8_t Parts;
    bool Trim;
    const char16_t* Typed;
    int32_t Finish;  // 0 none, 1 Enter, 2 focus leaves
    const char* Text;
    int64_t Value;
  } cases[] = {
      {14, false, u"1:2:3", 0, "1:2:3", 3723000},       {14, false, u"1:2:3", 1, "1:02:03.000", 3723000},
      {14, false, u"1:2:3", 2, "1:02:03.000", 3723000}, {14, false, u"1.5", 1, "0:01.500", 1500},
      {14, false, u"90", 1, "1:30.000", 90000},         {14, false, u"75:00", 2, "1:15:00.000", 4500000},
      {12, true, u"1:5.25", 1, "1:05.25", 65250},
  };
  for (const TCase& c : cases) {
    TTimeFixture f;
    f.Edit->DisplayParts = c.Parts;
    f.Edit->TrimMilliseconds = c.Trim;
    f.Edit->SetTime(0);
    f.Focus();
    f.Type(c.Typed);
    EXPECT_EQ(f.Rec->Count(fnContentChanged), 1) << U8(c.Typed);
    EXPECT_TRUE(f.Edit->IsTyping()) << U8(c.Typed);
    // Enter puts the text into its normal form but leaves the key unhandled, unlike the arrow keys
    // in the stepping tests.
    if (c.Finish == 1) EXPECT_FALSE(f.Key(kReturn));
    if (c.Finish == 2) f.Blur();
    EXPECT_EQ(f.Text(), c.Text) << U8(c.Typed) << " finish " << c.Finish;
    EXPECT_EQ(f.Edit->GetTime(), c.Value) << U8(c.Typed);
    // The end of the typing is told once more, even for the value told already.
    EXPECT_EQ(f.Edit->IsTyping(), c.Finish == 0) << U8(c.Typed);
    EXPECT_EQ(f.Rec->Count(fnContentChanged), c.Finish == 0 ? 1 : 2) << U8(c.Typed) << " finish " << c.Finish;
  }
}

TEST(TimeEditTyping, AFailingTextIsUndoneWithItsCaret) {
  for (const char16_t* bad : {u"1:2:3:4", u"1.2345", u"100000", u"99999:00", u"1x"}) {
    TTimeFixture f;
    f.Edit->SetTime(65250);  // "1:05.250"
    f.Focus();
    f.Edit->Editor->SetSelection(3, 3);
    f.Type(u"2:00");  // accepted: caret at 4
    ASSERT_EQ(f.Edit->GetTime(), 120000);
    // The caret is moved away from 4 before the bad text, so the check below can tell the caret
    // stored with the last accepted change from the one just before the failing edit.
    f.Edit->Editor->SetSelection(1, 1);
    f.Type(bad);
    EXPECT_EQ(f.Text(), "2:00") << U8(bad);
    EXPECT_EQ(f.Edit->GetTime(), 120000) << U8(bad);
    EXPECT_EQ(f.Edit->Editor->Caret, 4) << "the caret of the last accepted change returns";
    EXPECT_EQ(f.Rec->Count(fnContentChanged), 1) << U8(bad);
  }
}

TEST(TimeEditTyping, ANegativeTextKeepsItsFormUntilEnterThenTheMinimum) {
  TTimeFixture f;
  f.Edit->DisplayParts = tpSeconds | tpMilliseconds;
  f.Edit->TrimMilliseconds = true;
  f.Edit->SetRange(0, 60000);
  f.Edit->SetTime(0);
  f.Focus();
  // A value below the range is no parsing failure, so the text is not undone; the range is applied
  // when Enter ends the typing, and -5000 becomes 0.
  f.Type(u"-5");
  EXPECT_EQ(f.Text(), "-5");
  EXPECT_EQ(f.Edit->GetTime(), -5000) << "typed values are taken unclamped";
  f.Key(kReturn);
  EXPECT_EQ(f.Text(), "0.0");
  EXPECT_EQ(f.Edit->GetTime(), 0);
}

TEST(TimeEditStep, TheCaretChoosesThePartAndTheStepSelectsIt) {
  struct TCase {
    int64_t Start;
    // Passed to SetSelection in this order; equal values mean a bare caret. In "2.5" a bare caret
    // at 2 lies in the milliseconds, while caret 2 with anchor 0 selects "2." and so steps the
    // seconds.
    int32_t Caret, Anchor;
    uint16_t Key;
    const char* Text;
    int64_t Value;
    // The stepped part is selected in the new text, wherever it has moved: 59:30.0 plus a minute
    // carries into "1:00:30.0", and the selection is the "00" of the minutes.
    const char* Selected;
  } cases[] = {
      {3570000, 1, 1, kUp, "1:00:30.0", 3630000, "00"},  // minutes at 59:30
      {2500, 3, 3, kUp, "2.6", 2600, "6"},                // after ".": milliseconds by 100
      {2500, 2, 0, kUp, "3.5", 3500, "3"},                // selection ending just after ".": seconds
      {2500, 2, 2, kUp, "2.6", 2600, "6"},                // no selection just after ".": milliseconds
      {65250, 0, 0, kDown, "0:05.25", 5250, "0"},         // minutes
      {65250, 3, 3, kDown, "1:04.25", 64250, "04"},       // seconds
      {3723000, 0, 0, kUp, "2:02:03.0", 7323000, "2"},    // hours
  };
  for (const TCase& c : cases) {
    TTimeFixture f;
    f.Edit->DisplayParts = tpSeconds | tpMilliseconds;
    f.Edit->TrimMilliseconds = true;
    f.Edit->SetTime(c.Start);
    f.Focus();
    f.Edit->Editor->SetSelection(c.Caret, c.Anchor);
    EXPECT_TRUE(f.Key(c.Key)) << "the arrow key is handled";
    EXPECT_EQ(f.Text(), c.Text) << c.Start << " caret " << c.Caret;
    EXPECT_EQ(f.Edit->GetTime(), c.Value) << c.Start;
    EXPECT_EQ(f.Selected(), c.Selected) << c.Start;
    EXPECT_EQ(f.Edit->Editor->Caret, std::max(f.Edit->Editor->Caret, f.Edit->Editor->Anchor)) << "caret at its end";
    EXPECT_EQ(f.Rec->Count(fnContentChanged), 1);
    // Minutes are not in the mask, yet 65250 less a minute reads "0:05.25": the stepped part is
    // shown so that it can be selected, and DisplayParts itself stays as it was.
    EXPECT_EQ(f.Edit->DisplayParts, tpSeconds | tpMilliseconds) << "the forced part is for one formatting";
  }
}

TEST(TimeEditStep, ButtonsWheelRangeAndReadOnly) {
  TTimeFixture f;
  f.Edit->DisplayParts = tpSeconds | tpMilliseconds;
  f.Edit->TrimMilliseconds = true;
  f.Edit->SetRange(0, 60000);
  f.Edit->SetTime(1000);
  // The buttons step 500 ms and give the editor the focus.
  f.Edit->Editor->SetSelection(3, 3);
  f.PressButton(2);
  EXPECT_TRUE(f.Edit->Editor->Focused);
  EXPECT_EQ(f.Edit->GetTime(), 1500);
  // A step leaves its own selection behind, so the caret is put back after the point each time to
  // step the milliseconds again. Part 2 adds 500 and part 1 takes it away: 1000, 1500, 1000, 500.
  f.Edit->Editor->SetSelection(3, 3);
  f.PressButton(1);
  f.Edit->Editor->SetSelection(3, 3);
  f.PressButton(1);
  EXPECT_EQ(f.Edit->GetTime(), 500);
  // Below the minimum shows the minimum.
  f.Edit->Editor->SetSelection(3, 3);
  f.PressButton(1);
  EXPECT_EQ(f.Text(), "0.0");
  EXPECT_EQ(f.Edit->GetTime(), 0);
  // One wheel step: 100 ms, only while the editor has the focus.
  f.Edit->Editor->SetSelection(3, 3);
  f.Wheel(1);
  EXPECT_EQ(f.Edit->GetTime(), 100);
  f.Edit->Editor->SetSelection(3, 3);
  f.Wheel(-1);
  EXPECT_EQ(f.Edit->GetTime(), 0);
  f.Blur();
  f.Wheel(1);
  EXPECT_EQ(f.Edit->GetTime(), 0);
  // Read-only: nothing steps.
  f.Focus();
  // The focus is back, so the read-only state alone must stop the steps. All three go upward,
  // since a step down from 0 would end at the minimum and show nothing.
  f.Edit->Editor->SetReadOnly(true);
  f.Key(kUp);
  f.Wheel(1);
  f.PressButton(2);
  EXPECT_EQ(f.Edit->GetTime(), 0);
}

TEST(TimeEditStep, AHeldButtonRepeatsAfter500ThenEvery100Ms) {
  TTimeFixture f;
  f.Edit->DisplayParts = tpSeconds | tpMilliseconds;
  f.Edit->SetTime(0);
  // A press without a release keeps the button held. The press steps at once, and the repeats
  // happen inside Tick as the fake clock is moved on by Advance.
  EditButtonMouse(f.Edit, 2, mkDown);
  EXPECT_EQ(f.Edit->GetTime(), 500);
  TFakeClock::Advance(499);
  f.Edit->Tick();
  EXPECT_EQ(f.Edit->GetTime(), 500);
  TFakeClock::Advance(1);
  f.Edit->Tick();
  EXPECT_EQ(f.Edit->GetTime(), 1000);
  TFakeClock::Advance(100);
  f.Edit->Tick();
  EXPECT_EQ(f.Edit->GetTime(), 1500);
}

TEST(TimeEditProp, ValueTextReadsMillisecondsAndWritesParsedTexts) {
  TFrameTree t(400, 100);
  Ref<TOptionsProp> owner = Ref<TOptionsProp>::Adopt(NewTimeEditProp(t.Root->CreateChildFrame()));
  auto* prop = static_cast<TTimeEditOptionsProp*>(owner.Get());
  ASSERT_NE(prop->TimeEdit, nullptr);
  EXPECT_EQ(prop->Editor, prop->TimeEdit);
  EXPECT_TRUE(prop->HasValue());
  EXPECT_EQ(U8(prop->TimeEdit->GetText()), "0.0");
  // Digits alone are milliseconds here, whereas the same kind of text typed into the editor counts
  // seconds, as "90" giving 90000 does.
  prop->SetValue(u"65250");
  EXPECT_EQ(U8(prop->TimeEdit->GetText()), "1:05.25");
  EXPECT_EQ(U8(prop->GetValue()), "65250");
  prop->SetValue(u"12abc");  // ignored
  // An empty text is ignored like a malformed one; WriteNil is what empties the editor.
  prop->SetValue(u"");
  EXPECT_EQ(U8(prop->GetValue()), "65250");
  prop->WriteNil();
  EXPECT_EQ(U8(prop->TimeEdit->GetText()), "");
  EXPECT_EQ(U8(prop->GetValue()), "") << "an empty text reads as empty";
  prop->SetValue(u"65250");  // the same value shows again after an empty text
  EXPECT_EQ(U8(prop->TimeEdit->GetText()), "1:05.25");
}
