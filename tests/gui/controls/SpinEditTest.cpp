// The spin edit: number formats, validity, stepping by buttons, keys and wheel, the
// repeat of a held button, normalising on leaving and a read-only edit (offscreen).
#include <gtest/gtest.h>

#include "controls/SpinEdit.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"

using namespace qv;
using namespace qv::test;

namespace {

// Time in milliseconds as the fake clock reports it. It is shared by the tests in this file, so
// the fixture sets it back to 1000 and the tick times are counted from there.
uint32_t SpinNow = 0;
int32_t FakeSpinClock() { return static_cast<int32_t>(SpinNow); }

// Narrows unit by unit, which is right only for ASCII; the texts in these tests stay within it.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// An edit box with a spin helper, plus a second edit that can take the focus away from it. A press
// at construction time happens at clock 1000, so TickAt(300) means 300 ms after that press.
struct TSpinFixture {
  TFrameTree T{400, 100};
  TFrameEdit* Box;
  TFrameEditText* Other;
  TSpinEditHelper* Spin;
  TFakeClock Clock{&FakeSpinClock};
  explicit TSpinFixture(const std::u16string& text = u"5") {
    SpinNow = 1000;
    Box = T.Add<TFrameEdit>(T.Root.Get(), TRect{10, 10, 160, 33});
    Box->SetText(text);
    Other = T.Add<TFrameEditText>(T.Root.Get(), TRect{10, 50, 100, 70});
    Spin = GetSpinEditHelper(Box);
    // The box starts without the focus; tests of keys or of leaving the box focus its editor
    // themselves.
    T.Root->SetFocus();
  }
  // Part 0 is the text, part 1 steps down and part 2 steps up.
  void PressButton(int32_t part, uint8_t kind = mkDown) { EditButtonMouse(Box, part, kind); }
  // The pointer moved onto a part with the left button still down.
  void MoveHeld(int32_t part) {
    const TRect r = Box->Parts.Parts[part].Rect;
    auto m = MakeRef<TFrameMouseData>();
    m->X = r.left + 2;
    m->Y = r.top + 2;
    m->Kind = mkMove;
    m->Bits = mbLeft;
    // Goes straight to the box, in the coordinates of its parts and without the device's hit test.
    Box->MouseEvent(m.Get());
  }
  // Moves the clock to ms after the press and runs the box's tick.
  void TickAt(uint32_t ms) {
    SpinNow = 1000 + ms;
    Box->Tick();
  }
  // Sends the key in at the root, so the editor must have the focus to receive it. Returns whether
  // it was handled.
  bool Key(uint16_t code) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Kind = kkKeyDown;
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  // Delivered to the editor directly, so it does not depend on where the pointer is. Positive
  // steps count up.
  void Wheel(int32_t steps) {
    auto m = MakeRef<TFrameMouseData>();
    m->Kind = mkWheel;
    m->Wheel.StepsY = steps;
    Box->Editor->MouseEvent(m.Get());
  }
  std::string Text() const { return U8(Box->GetText()); }
};

}  // namespace

// Decimals is no plain cut. 1.5 is padded to 1.50, yet 1.23456 keeps three places at 2 decimals
// and 0.25 keeps both of its places at 1. With 0 decimals the fraction is dropped towards zero, so
// −1.75 gives −1 and not −2.
TEST(SpinEditFormat, NormalisedTextsFollowTheDecimals) {
  struct TCase {
    const char16_t* Text;
    int32_t Decimals;
    char16_t Separator;
    const char* Expected;
  } cases[] = {
      {u"1.5", 2, u'.', "1.50"},     {u"1.23456", 2, u'.', "1.235"}, {u"1.23456", 0, u'.', "1"},
      {u"-1.75", 0, u'.', "-1"},     {u"7", 2, u'.', "7.00"},        {u"2.5", 2, u',', "2,50"},
      {u",5", 2, u'.', "0.50"},      {u"1.123456789", 5, u'.', "1.12346"}, {u"0.25", 1, u'.', "0.25"},
  };
  for (const TCase& c : cases) {
    TSpinFixture f(c.Text);
    // Set as a field, because SetValueKind would rewrite the text before Normalize sees it.
    f.Spin->ValueKind = svkFloat;
    f.Spin->Decimals = c.Decimals;
    f.Spin->Separator = c.Separator;
    f.Spin->Normalize(false, true);
    EXPECT_EQ(f.Text(), c.Expected) << U8(c.Text) << " decimals " << c.Decimals;
  }
}

// The rejected float texts include inf, nan, 0x10 and a trailing space, so a general number parser
// that takes such forms is not enough. For integers the limits are those of 32 bits: −2147483648
// passes and 2147483648 does not.
TEST(SpinEditFormat, ValidityAndReading) {
  TSpinFixture f;
  f.Spin->ValueKind = svkFloat;
  for (const char16_t* ok : {u",5", u".5", u"", u"-2.25", u"3,75", u"1e3"}) EXPECT_TRUE(f.Spin->IsValid(ok)) << U8(ok);
  for (const char16_t* bad : {u"abc", u"1.2.3", u"inf", u"nan", u"0x10", u"5 ", u"-"})
    EXPECT_FALSE(f.Spin->IsValid(bad)) << U8(bad);
  f.Box->SetText(u",5");
  EXPECT_DOUBLE_EQ(f.Spin->FloatValue(), 0.5);
  f.Spin->ValueKind = svkInteger;
  for (const char16_t* ok : {u"12", u"-2147483648", u""}) EXPECT_TRUE(f.Spin->IsValid(ok)) << U8(ok);
  for (const char16_t* bad : {u"1.5", u"2147483648", u"12a"}) EXPECT_FALSE(f.Spin->IsValid(bad)) << U8(bad);

  // Changing the kind rewrites the text; an invalid text is cleared.
  f.Box->SetText(u"2.5");
  // The kind was integer until here, and 2.5 is no valid integer. The text is judged by the new
  // kind, so it survives.
  f.Spin->SetValueKind(svkFloat);
  EXPECT_EQ(f.Text(), "2.5");
  f.Box->SetText(u"42");
  f.Spin->SetValueKind(svkInteger);
  EXPECT_EQ(f.Text(), "42");
  EXPECT_EQ(f.Spin->Decimals, 0);
  f.Box->SetText(u"4x");
  // The kind does not change here, but the text is checked all the same and 4x is removed.
  f.Spin->SetValueKind(svkInteger);
  EXPECT_EQ(f.Text(), "");
}

// For an integer a step of 2.7 takes 5 to 7, and a step of 0 counts as 1. A result past the range
// stops at its limit: 9.8 + 0.5 gives 10.00. An invalid text such as abc is left as it is.
TEST(SpinEditStep, ButtonsKeysAndWheelStepWithinTheRange) {
  struct TCase {
    uint8_t Kind;
    double Step;
    const char16_t* Start;
    int32_t Direction;
    const char* Expected;
  } cases[] = {
      {svkInteger, 2.7, u"5", sdUp, "7"},     {svkInteger, 0, u"5", sdUp, "6"},
      {svkInteger, 0, u"5", sdDown, "4"},     {svkInteger, 2.7, u"9", sdUp, "10"},
      {svkInteger, 1, u"-10", sdDown, "-10"}, {svkFloat, 0.25, u"1.5", sdUp, "1.75"},
      {svkFloat, 0.5, u"9.8", sdUp, "10.00"}, {svkFloat, 1, u"abc", sdUp, "abc"},
  };
  for (const TCase& c : cases) {
    TSpinFixture f(c.Start);
    f.Spin->ValueKind = c.Kind;
    f.Spin->Step = c.Step;
    f.Spin->SetRange(-10, 10);
    f.PressButton(c.Direction == sdUp ? 2 : 1);
    // The release ends the repeat, so the text shows the single step made by the press.
    f.PressButton(c.Direction == sdUp ? 2 : 1, mkUp);
    EXPECT_EQ(f.Text(), c.Expected) << U8(c.Start) << " step " << c.Step;
  }

  TSpinFixture f(u"3");
  f.Box->Editor->SetFocus();
  EXPECT_TRUE(f.Key(0x26));
  EXPECT_EQ(f.Text(), "4");
  EXPECT_TRUE(f.Key(0x28));
  EXPECT_TRUE(f.Key(0x28));
  EXPECT_EQ(f.Text(), "2");
  f.Wheel(1);
  EXPECT_EQ(f.Text(), "3");
  // Two wheel steps in one event still change the value by one: 3 becomes 2.
  f.Wheel(-2);
  EXPECT_EQ(f.Text(), "2");
  f.PressButton(0);
  EXPECT_EQ(f.Text(), "2") << "a press on the text part steps nothing";
}

// The press steps at once, the first repeat is due at 300 ms and later ones at 350, 400 and 450.
// Ticks in between, such as 299 or 320, must change nothing.
TEST(SpinEditStep, AHeldButtonStepsAtThePressAfter300MsThenEvery50Ms) {
  TSpinFixture f(u"0");
  f.PressButton(2);
  EXPECT_EQ(f.Text(), "1");
  // The press also moves the focus into the editor and selects the new number.
  EXPECT_TRUE(f.Box->Editor->Focused);
  EXPECT_EQ(f.Box->Editor->GetSelectedText(), u"1");
  struct TTick {
    uint32_t At;
    const char* Text;
  } ticks[] = {{100, "1"}, {299, "1"}, {300, "2"}, {320, "2"}, {350, "3"}, {400, "4"}, {449, "4"}, {450, "5"}};
  for (const TTick& t : ticks) {
    SpinNow = 1000 + t.At;
    f.Box->Tick();
    EXPECT_EQ(f.Text(), t.Text) << t.At;
  }
  f.PressButton(2, mkUp);
  // Half a second would be enough for several repeats if the release had not ended them.
  SpinNow += 500;
  f.Box->Tick();
  EXPECT_EQ(f.Text(), "5");
}

TEST(SpinEditStep, ALateTickKeepsTheStepsOnTheirGrid) {
  TSpinFixture f(u"0");
  f.PressButton(2);
  // A tick held up past one interval steps once and the next step keeps its due
  // time; held up past two, the count starts again from that tick.
  struct TTick {
    uint32_t At;
    const char* Text;
  } ticks[] = {{300, "2"}, {380, "3"}, {399, "3"}, {400, "4"}, {530, "5"}, {560, "5"}, {580, "6"}};
  // The tick at 380 serves the step due at 350, and the next stays due at 400. The tick at 530 has
  // missed both 450 and 500: it steps once and the count restarts there, so 560 is too early and
  // 580 is due.
  for (const TTick& t : ticks) {
    f.TickAt(t.At);
    EXPECT_EQ(f.Text(), t.Text) << t.At;
  }
}

TEST(SpinEditStep, AHeldButtonPausesOffTheButtonAndGoesOnOnceBack) {
  TSpinFixture f(u"0");
  f.PressButton(2);
  f.TickAt(300);
  f.TickAt(350);
  ASSERT_EQ(f.Text(), "3");
  f.MoveHeld(0);
  EXPECT_EQ(f.Box->PressedPart(), 2) << "still pressed off the button";
  // These ticks pass several due times off the button, and the missed steps must not be made up
  // later.
  for (uint32_t at : {400u, 450u, 700u, 900u}) {
    f.TickAt(at);
    EXPECT_EQ(f.Text(), "3") << "no step off the button at " << at;
  }
  // Coming back does not wait out a new delay: the tick at 910 steps at once and the next is due
  // 50 ms later, at 960.
  f.MoveHeld(2);
  f.TickAt(910);
  EXPECT_EQ(f.Text(), "4") << "a step as soon as the pointer is back";
  f.TickAt(959);
  EXPECT_EQ(f.Text(), "4");
  f.TickAt(960);
  EXPECT_EQ(f.Text(), "5") << "then one every interval from there";
  f.PressButton(2, mkUp);
  f.TickAt(2000);
  EXPECT_EQ(f.Text(), "5") << "released, no more steps";
}

// The range and the number format are applied when the focus moves to the other edit. While the
// box keeps the focus, an invalid text may stand, and the buttons do not replace it.
TEST(SpinEditFocus, LeavingReplacesAnInvalidTextByTheNormalisedFallback) {
  TSpinFixture f(u"2.5");
  f.Spin->ValueKind = svkFloat;
  f.Box->Editor->SetFocus();
  f.Box->SetText(u"oops");
  f.PressButton(2);
  EXPECT_EQ(f.Text(), "oops") << "the buttons leave an invalid text alone";
  f.Other->SetFocus();
  EXPECT_EQ(f.Text(), "2.50");

  // Out of range is clamped on leaving.
  f.Box->Editor->SetFocus();
  f.Spin->SetRange(0, 2);
  f.Box->SetText(u"7");
  f.Other->SetFocus();
  EXPECT_EQ(f.Text(), "2.00");

  // Live: every change while focused is normalised at once.
  f.Spin->Live = true;
  f.Box->Editor->SetFocus();
  // Selects the four characters of 2.00, so the inserted 1 replaces them. The result turns into
  // 1.00 while the editor still has the focus.
  f.Box->Editor->SetSelection(4, 0);
  f.Box->Editor->InsertText(u"1");
  EXPECT_EQ(f.Text(), "1.00");
}

TEST(SpinEditState, AReadOnlyEditIgnoresButtonsKeysAndWheel) {
  TSpinFixture f(u"5");
  f.Box->Editor->SetFocus();
  f.Box->SetEnabled(false);
  f.PressButton(2);
  EXPECT_EQ(f.Text(), "5");
  // Enabled again first, so that the second half tests the read-only state alone.
  f.Box->SetEnabled(true);
  f.Box->Editor->SetReadOnly(true);
  f.PressButton(2);
  f.Key(0x26);
  f.Wheel(1);
  EXPECT_EQ(f.Text(), "5");
}
