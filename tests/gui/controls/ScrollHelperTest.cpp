// The slider helper of numeric edit boxes without a window: number formats whatever
// the decimal separator, the normal form of the text, reading, stepping at the limits,
// an empty range, and the number checker that restores the last valid text.
#include "controls/ScrollHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/EditBox.h"
#include "controls/EditNumChecker.h"
#include "controls/FrameEditText.h"
#include "controls/MediaControls.h"
#include "controls/PopupForm.h"
#include "controls/UnstyledControls.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Image.h"

using namespace qv;
using namespace qv::test;

namespace {

// Narrows unit by unit, which is right for ASCII text such as the numbers used here.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct TSliderFixture {
  TFrameTree T{400, 100};
  TFrameEdit* Box;
  TFrameEditText* Other;
  TScrollHelper* Slider;
  // The decimal character is set explicitly so that results do not depend on the machine's locale.
  // Focus goes to the root, away from the box's editor, because text is normalised at once just
  // while the editor is not being typed in.
  explicit TSliderFixture(const std::u16string& text = u"5", int32_t decimals = 0) {
    Box = T.Add<TFrameEdit>(T.Root.Get(), TRect{10, 10, 160, 33});
    Box->SetText(text);
    Other = T.Add<TFrameEditText>(T.Root.Get(), TRect{10, 50, 100, 70});
    Slider = GetScrollHelper(Box, nullptr);
    Slider->DecimalChar = u'.';
    Slider->SetDecimals(decimals);
    T.Root->SetFocus();
  }
  // Sends the key to the root, which passes it to the focused control, and answers whether
  // somebody took it.
  bool Key(uint16_t code, uint8_t kind = kkKeyDown, uint8_t shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Kind = kind;
    key->Shift = shift;
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  std::string Text() const { return U8(Box->GetText()); }
};

}  // namespace

TEST(SliderPopupFormat, DecimalsAreKeptWithAPointWhateverTheSeparator) {
  struct TCase {
    double Value;
    int32_t Decimals;
    const char* Expected;
  } cases[] = {
      {2, 2, "2.00"},   {1.5, 2, "1.50"},  {12.345, 1, "12.3"}, {10, 2, "10.00"}, {0, 2, "0.00"},
      {-1.5, 2, "-1.50"}, {2.25, 2, "2.25"}, {7, 0, "7"},         {0.05, 1, "0.1"}, {100, 3, "100.000"},
  };
  for (char16_t separator : {u'.', u','}) {
    for (const TCase& c : cases) {
      TSliderFixture f;
      // The range is widened before the value is set; the default 0 to 100 would clamp -1.5 to 0.
      f.Slider->MinValue = -1000;
      f.Slider->MaxValue = 1000;
      f.Slider->DecimalChar = separator;
      f.Slider->SetDecimals(c.Decimals);
      f.Slider->SetValue(c.Value);
      // FormatValue rounds, so 0.05 with one decimal gives "0.1", and it writes a point even when
      // the separator is a comma.
      EXPECT_EQ(U8(f.Slider->FormatValue()), c.Expected)
          << c.Value << " with " << c.Decimals << " decimals, separator " << char(separator);
    }
  }
}

// Unlike FormatValue, the normal form cuts digits off: "3.9" without decimals becomes "3", not
// "4". Empty text becomes zero, and a missing digit before the separator is filled in.
TEST(SliderPopupFormat, NormalFormPadsCutsAndUsesTheSeparator) {
  struct TCase {
    const char16_t* Text;
    int32_t Decimals;
    char16_t Separator;
    const char* Expected;
  } cases[] = {
      {u"", 0, u'.', "0"},          {u"", 2, u'.', "0.00"},       {u"", 2, u',', "0,00"},
      {u"12.345", 1, u'.', "12.3"}, {u"7", 2, u'.', "7.00"},      {u".5", 2, u'.', "0.50"},
      {u"3.9", 0, u'.', "3"},       {u".5", 0, u'.', "0"},        {u"2,5", 2, u',', "2,50"},
      {u"2.50", 2, u',', "2,50"},   {u"1.25", 2, u'.', "1.25"},   {u"42", 0, u'.', "42"},
  };
  for (const TCase& c : cases) {
    TSliderFixture f;
    f.Slider->DecimalChar = c.Separator;
    f.Slider->SetDecimals(c.Decimals);
    std::u16string text = c.Text;
    // The text is rewritten in place, and the result tells whether it was in normal form already:
    // true for "1.25" with two decimals, false for "2.50" when the separator is a comma.
    const bool normal = f.Slider->NormalizeText(text);
    EXPECT_EQ(U8(text), c.Expected) << U8(c.Text) << " with " << c.Decimals;
    EXPECT_EQ(normal, U8(c.Text) == c.Expected) << U8(c.Text);
  }
}

// The fixture leaves the focus on the root, so a SetText on the box counts as a change from
// outside and is corrected straight away. The range is the default 0 to 100 until it is set to 3
// to 3.
TEST(SliderPopup, ATextChangedFromOutsideIsBroughtToNormalFormUnlessTheRangeIsEmpty) {
  TSliderFixture f(u"5", 2);
  f.Box->SetText(u"");
  EXPECT_EQ(f.Text(), "0.00");
  f.Slider->SetDecimals(1);
  f.Box->SetText(u"12.345");
  EXPECT_EQ(f.Text(), "12.3");
  f.Box->SetText(u"250");
  EXPECT_EQ(f.Text(), "100.0") << "a value above the range reads as the maximum";
  f.Slider->DecimalChar = u',';
  f.Box->SetText(u"");
  EXPECT_EQ(f.Text(), "0,0") << "written back with the display separator";

  f.Slider->SetRange(3, 3);
  f.Box->SetText(u"12.345");
  EXPECT_EQ(f.Text(), "12.345") << "an empty range never normalises";
  f.Slider->SetRange(0, 100);
  // With the range valid again, this flag alone keeps "1.23456" as it is.
  f.Slider->NormalizeOnChange = false;
  f.Box->SetText(u"1.23456");
  EXPECT_EQ(f.Text(), "1.23456");
}

TEST(SliderPopup, WhileTypingTheCheckWaitsForTheFocusToLeave) {
  TSliderFixture f(u"5", 2);
  // Focus in the editor makes the next SetText count as typing, so "1.5" stays until the focus
  // moves to the other edit.
  f.Box->Editor->SetFocus();
  f.Box->Editor->SetText(u"1.5");
  EXPECT_EQ(f.Text(), "1.5");
  f.Other->SetFocus();
  EXPECT_EQ(f.Text(), "1.50");
}

TEST(SliderPopup, LettersThenLeavingRestoreTheLastValidNumber) {
  TSliderFixture f(u"5", 0);
  f.Box->Editor->SetFocus();
  f.Box->Editor->SetText(u"17");
  // "17" was the last text that read as a number; "abc" does not replace it as the text to go back
  // to.
  f.Box->Editor->SetText(u"abc");
  f.Other->SetFocus();
  EXPECT_EQ(f.Text(), "17");
  f.Box->Editor->SetFocus();
  f.Box->Editor->SetText(u"");
  f.Other->SetFocus();
  EXPECT_EQ(f.Text(), "17") << "an emptied box is no number either";

  TFrameTree t(200, 50);
  TFrameEdit* box = t.Add<TFrameEdit>(t.Root.Get(), TRect{0, 0, 100, 23});
  box->SetText(u"none");
  TEditNumChecker* checker = nullptr;
  GetScrollHelper(box, nullptr);
  // The checker is attached to the box as a tag by GetScrollHelper, so it is found by its type
  // among the tags.
  for (TRefObject* tag : box->GetTags())
    if (auto* c = dynamic_cast<TEditNumChecker*>(tag)) checker = c;
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(U8(checker->LastValidText), "0") << "a box that starts without a number";
}

// The result of a step is clamped to 0 to 10: "9.5" goes up to 10.5 and ends at 10. Text that is
// no number counts as 0 first, so one step up gives 1.
TEST(SliderPopup, UpAndDownStepWithinTheRangeAndBothKeyKindsAreTaken) {
  struct TCase {
    const char16_t* Start;
    uint16_t Key;
    const char* Expected;
  } cases[] = {
      {u"5", 38, "6"}, {u"5", 40, "4"}, {u"10", 38, "10"}, {u"0", 40, "0"}, {u"9.5", 38, "10"},
      {u"x", 38, "1"},  // no number reads as the minimum
  };
  for (const TCase& c : cases) {
    TSliderFixture f(c.Start);
    f.Slider->SetRange(0, 10);
    f.Box->Editor->SetFocus();
    // Set again with the editor focused, so that the start text is in the editor exactly as the
    // case gives it when the key arrives.
    f.Box->Editor->SetText(c.Start);
    EXPECT_TRUE(f.Key(c.Key));
    EXPECT_EQ(f.Text(), c.Expected) << U8(c.Start) << " key " << c.Key;
    EXPECT_TRUE(f.Key(c.Key, kkKeyUp)) << "the key-up is taken too";
    EXPECT_EQ(f.Text(), c.Expected);
  }
  TSliderFixture f(u"2.5", 2);
  f.Slider->SetRange(0, 10);
  f.Slider->Step = 0.25;
  f.Box->Editor->SetFocus();
  // 2.5 + 0.25 = 2.75, and the step down below returns to 2.5, now written with a comma.
  f.Key(38);
  EXPECT_EQ(f.Text(), "2.75");
  f.Slider->DecimalChar = u',';
  f.Key(40);
  EXPECT_EQ(f.Text(), "2,5") << "trailing zeros dropped, the display separator used";
  f.Key(40, kkKeyDown, mbAlt);
  f.Key(38, kkKeyDown, mbShift);
  EXPECT_EQ(f.Text(), "2,50") << "modified keys do not step (the focus moved on, so the text is normalised)";
  EXPECT_FALSE(f.Slider->IsPopupOpen()) << "Alt+Down does not open this popup";
}

TEST(SliderPopup, ReadingClampsFallsBackToTheMinimumAndRoundsWhenAsked) {
  struct TCase {
    const char16_t* Text;
    bool Round;
    double Expected;
  } cases[] = {
      {u"50", false, 50},   {u"-3", false, 0},     {u"300", false, 100}, {u"abc", false, 0},
      {u"1.26", false, 1.26}, {u"1.26", true, 1.3}, {u"1,26", false, 1.26},
  };
  for (const TCase& c : cases) {
    TSliderFixture f;
    // Normalising is switched off so the reading itself is tested; otherwise "300" would already
    // have been rewritten to the maximum before it was read.
    f.Slider->NormalizeOnChange = false;
    f.Slider->SetDecimals(1);
    f.Slider->RoundOnRead = c.Round;
    f.Slider->DecimalChar = u',';
    f.Box->SetText(c.Text);
    // Both "1.26" and "1,26" read as the same number although the separator is a comma. The
    // decimals setting affects the result just when RoundOnRead is on, giving 1.3.
    EXPECT_DOUBLE_EQ(f.Slider->GetBindingValue(), c.Expected) << U8(c.Text);
  }
}

// ---- With the popup, over an offscreen window ----------------------------------------------

namespace {

// A numeric box at 25 in the default range of 0 to 100, on an offscreen form. The tests open the
// popup by clicking the box and then work on the slider control directly.
class SliderPopupOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(F.Ready);
    Box = Create<TFrameEdit>(F.Root()->CreateChildFrame());
    TRefObject::Release(Box);
    Box->SetBounds(TRect{40, 20, 190, 43});
    // The text is set before the helper is attached and so stays "25", without the decimal that
    // the helper's own writes show.
    Box->SetText(u"25");
    Slider = GetScrollHelper(Box, nullptr);
    Slider->DecimalChar = u'.';
    Slider->SetDecimals(1);
    F.Root()->SetFocus();
  }
  // Null when the slider is of another kind, which is how a test can tell a tracker from a scroll
  // bar.
  TFrameMediaTracker* Tracker() { return dynamic_cast<TFrameMediaTracker*>(Slider->GetSlider()); }
  // Drags the thumb's centre to x in the tracker, each move a step of the user's drag.
  std::vector<std::string> Drag(std::initializer_list<int32_t> xs) {
    std::vector<std::string> texts;
    TFrameMediaTracker* t = Tracker();
    bool first = true;
    for (int32_t x : xs) {
      auto m = MakeRef<TFrameMouseData>();
      m->X = x;
      m->Y = t->Height / 2;
      // The first point is the press, not yet captured; later points are moves with the mouse
      // captured by the left button, as in a real drag.
      m->Kind = first ? mkDown : mkMove;
      m->Button = first ? mbtLeft : 0;
      m->Bits = mbLeft;
      m->Captured = !first;
      m->CapturedButton = first ? 0 : mbtLeft;
      // The message goes straight to the tracker, so x and y are in its own coordinates and no hit
      // test takes part.
      t->MouseEvent(m.Get());
      texts.push_back(U8(Box->GetText()));
      first = false;
    }
    auto up = MakeRef<TFrameMouseData>();
    up->X = xs.end()[-1];
    up->Kind = mkUp;
    up->Button = mbtLeft;
    up->Captured = true;
    up->CapturedButton = mbtLeft;
    t->MouseEvent(up.Get());
    return texts;
  }

  TOffscreenMainForm F;
  TFrameEdit* Box = nullptr;
  TScrollHelper* Slider = nullptr;
};

}  // namespace

TEST_F(SliderPopupOpen, TheButtonOpensATrackerBelowTheBoxRightAlignedAtTheValue) {
  Box->Click();
  ASSERT_TRUE(Slider->IsOpen);
  ASSERT_TRUE(Slider->IsPopupOpen());
  TFrameMediaTracker* t = Tracker();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Width, 125) << "trunc(125 x scale) at 96 dpi";
  EXPECT_EQ(t->GetPosition(), (TPoint{5, 5}));
  // 125 px of tracker and a 5 px margin on both sides make 135.
  EXPECT_EQ(Slider->Popup->Width, 135);
  EXPECT_EQ(Slider->Popup->Height, t->Height + 10);
  // 25 in a range of 0 to 100 is a quarter of the way.
  EXPECT_FLOAT_EQ(t->Position, 0.25f) << "the slider starts at the box's value";
  EXPECT_TRUE(Box->Editor->Focused);
  TRect popup, owner;
  Slider->Popup->OwnServices->GetBounds(popup);
  F.Main->GetBounds(owner);
  const TPoint box = Box->ClientToScreen();
  EXPECT_EQ(popup.top, box.y + Box->Height) << "below the box";
  EXPECT_EQ(popup.right, box.x + Box->Width) << "aligned to its right edge";
  Box->Click();
  EXPECT_FALSE(Slider->IsPopupOpen()) << "a second click closes";
  EXPECT_FALSE(Slider->IsOpen);
}

TEST_F(SliderPopupOpen, DraggingRewritesTheBoxAtEveryStepOnlyWithLiveUpdate) {
  Box->Click();
  ASSERT_TRUE(Slider->IsPopupOpen());
  TFrameMediaTracker* t = Tracker();
  // The thumb's centre can travel from half a thumb to the width less half a thumb, so these two
  // points stand for the minimum and the maximum.
  const int32_t half = t->Thumb ? t->Thumb->Width() / 2 : 0;
  const int32_t travel = t->Width - 2 * half;
  std::vector<std::string> seen = Drag({half, half + travel / 2, t->Width - half});
  EXPECT_EQ(seen, (std::vector<std::string>{"25", "25", "25"})) << "nothing written without live update";
  Slider->ClosePopup();
  EXPECT_EQ(U8(Box->GetText()), "25") << "closing writes nothing either";

  Slider->LiveUpdate = true;
  Box->Click();
  ASSERT_TRUE(Slider->IsPopupOpen());
  // Two fifths of the travel must be a whole number of pixels for the middle point to give exactly
  // 40.0.
  ASSERT_EQ(travel % 5, 0) << "a thumb that leaves a travel of whole fifths";
  seen = Drag({half, half + travel * 2 / 5, t->Width - half});
  EXPECT_EQ(seen, (std::vector<std::string>{"0.0", "40.0", "100.0"}));
}

TEST_F(SliderPopupOpen, AnEmptyRangeNeverMovesTheSlider) {
  // The range has no width, so neither a value nor a slider position can be turned into the other;
  // the box must keep its text even with live update on.
  Slider->SetRange(40, 40);
  Slider->LiveUpdate = true;
  Box->Click();
  ASSERT_TRUE(Slider->IsPopupOpen());
  TFrameMediaTracker* t = Tracker();
  const float before = t->Position;
  Slider->SetValue(40);
  EXPECT_FLOAT_EQ(t->Position, before);
  std::vector<std::string> seen = Drag({t->Width - 1});
  EXPECT_EQ(seen, std::vector<std::string>{"25"}) << "no value from a slider over an empty range";
}

TEST_F(SliderPopupOpen, AScrollBarSliderReplacesTheTrackerAndIsNotMovedByTheValue) {
  Box->Click();
  ASSERT_NE(Tracker(), nullptr);
  // The popup is closed before the kind is changed; the next click then builds the scroll bar in
  // place of the tracker.
  Slider->ClosePopup();
  Slider->SliderKind = skScrollBar;
  Box->Click();
  ASSERT_TRUE(Slider->IsPopupOpen());
  auto* bar = dynamic_cast<TFrameScrollBar*>(Slider->GetSlider());
  ASSERT_NE(bar, nullptr) << "the tracker was replaced";
  EXPECT_TRUE(bar->IsVertical());
  // The bar stands upright, so the 125 px are now its height, and the popup is 125 + 2 x 5 = 135
  // px high.
  EXPECT_EQ(bar->Height, 125);
  EXPECT_EQ(bar->GetPosition(), (TPoint{5, 5}));
  EXPECT_EQ(Slider->Popup->Height, 135);
  const float before = bar->Position;
  Slider->SetValue(90);
  EXPECT_FLOAT_EQ(bar->Position, before);
  EXPECT_EQ(Slider->Popup->ChildCount(), 1) << "one slider at a time";
}
