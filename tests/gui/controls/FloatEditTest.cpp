// The numeric drag edit: dragging over the caption, the range stop, resets, the value
// menu, keys and the clamp on focus changes (offscreen, mouse through the frame tree).
#include <gtest/gtest.h>

#include "controls/FloatEdit.h"
#include "gui/controls/FrameTestUtil.h"
#include "shell/Menus.h"

using namespace qv;
using namespace qv::test;

namespace {

// Narrows each unit to one char, which is right only for the ASCII texts used here.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A caption at (10, 10)–(90, 30) with its drag area inset by 2, and the field beside it.
struct TFloatFixture {
  TFrameTree T{400, 100};
  TFrameControl* Caption;
  TFrameEdit* Box;
  TFloatEditHelper* Helper;
  // The last argument of the attach call allows a new helper to be made; with false, a field that
  // has none gets null. The 2-px insets leave x from 12 to 88 as the drag area.
  explicit TFloatFixture(const std::u16string& text = u"10") {
    Caption = T.Add<TFrameControl>(T.Root.Get(), TRect{10, 10, 90, 30});
    Box = T.Add<TFrameEdit>(T.Root.Get(), TRect{100, 10, 250, 33});
    Box->SetText(text);
    Helper = AttachFloatEditHelper(Box, Caption, 2, 2, true);
  }
  void Press(int32_t x, uint8_t button = mbLeft, int32_t code = mbtLeft) { T.Mouse(x, 20, button, mkDown, code); }
  void MoveTo(int32_t x) { T.Mouse(x, 20, mbLeft, mkMove); }
  void Release(int32_t x, int32_t code = mbtLeft) { T.Mouse(x, 20, 0, mkUp, code); }
  // Focuses the editor first, so that the key sent to the root reaches it, and returns whether it
  // was handled.
  bool Key(uint16_t code) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Kind = kkKeyDown;
    Box->Editor->SetFocus();
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  double Value() const { return Helper->GetValue(); }
  std::string Text() const { return U8(Box->GetText()); }
};

std::vector<std::string> Captions(TMenuDesc* menu) {
  std::vector<std::string> out;
  for (const TMenuItemDesc& item : menu->Items) out.push_back(U8(item.Caption));
  return out;
}

}  // namespace

TEST(FloatEditDrag, OnePixelIsOneUnitAndReleaseEndsTheDrag) {
  // The field starts at 10 and the press is at x 20, so x 40 gives 10 + 20 = 30 and x 57 gives 10
  // + 37 = 47.
  TFloatFixture f;
  f.Press(20);
  f.MoveTo(40);
  EXPECT_EQ(f.Value(), 30);
  f.MoveTo(57);
  EXPECT_EQ(f.Text(), "47") << "37 px right from 10";
  f.MoveTo(50);
  EXPECT_EQ(f.Value(), 40) << "moving left lowers it";
  f.Release(50);
  f.MoveTo(80);
  EXPECT_EQ(f.Value(), 40) << "no drag after the release";
}

TEST(FloatEditDrag, ActiveRangeHoldsTheBoundAndMovingBackLowersAtOnce) {
  TFloatFixture f(u"250");
  f.Helper->SetRange(0, 255, feRangeActive | feClamp);
  f.Press(20);
  // 250 + 60 would be 310, but the value stops at 255 and the excess is forgotten: moving back
  // from 80 to 75 gives 250 at once. From there x 12 is 63 lower, 187, and x 13 gives 188.
  f.MoveTo(80);
  EXPECT_EQ(f.Value(), 255);
  f.MoveTo(75);
  EXPECT_EQ(f.Value(), 250) << "five pixels back from the stop";
  f.MoveTo(12);
  f.MoveTo(13);
  EXPECT_EQ(f.Value(), 188);
  f.Release(13);

  // Without the range the drag goes past the bounds.
  TFloatFixture g(u"250");
  g.Helper->SetRange(0, 255, 0);
  g.Press(20);
  g.MoveTo(80);
  EXPECT_EQ(g.Value(), 310);
}

TEST(FloatEditDrag, OnlyTheHookAreaInsideTheInsetsStartsADrag) {
  TFloatFixture f;
  f.Press(11);  // inside the caption, but within the 2-px inset
  f.MoveTo(40);
  f.Release(40);
  EXPECT_EQ(f.Value(), 10);

  f.Box->SetEnabled(false);
  f.Press(20);
  f.MoveTo(60);
  f.Release(60);
  EXPECT_EQ(f.Value(), 10) << "a disabled field ignores the drag area";
}

TEST(FloatEditDrag, DoubleAndMiddleClickResetToTheDefault) {
  // mkDown stands for the middle click here; a left press would start a drag instead.
  for (uint8_t kind : {mkDoubleClick, mkDown}) {
    TFloatFixture f(u"42");
    f.Helper->DefaultValue = 7;
    if (kind == mkDoubleClick)
      f.T.Mouse(20, 20, mbLeft, mkDoubleClick, mbtLeft);
    else
      f.Press(20, mbMiddle, mbtMiddle);
    EXPECT_EQ(f.Text(), "7") << int(kind);
  }
}

TEST(FloatEditMenu, ListsRoundedBoundsAscendingWithoutRepeats) {
  struct TCase {
    double Min, Default, Max;
    std::vector<std::string> Expected;
  } cases[] = {
      {0, 0, 255, {"0", "255"}},
      {-10, 5, 10, {"-10", "5", "10"}},
      {0.4, 1.6, 99.5, {"0", "2", "100"}},
      {-2147483647.0, 3, 2147483647.0, {"3"}},
      {50, 10, 100, {"50", "100"}},
  };
  // Values are rounded before they are compared and sorted, so 0.4, 1.6 and 99.5 list as 0, 2 and
  // 100, and a default equal to a bound appears once. Bounds of 2147483647 either way are left
  // out, as is a default outside the range, such as 10 for 50 to 100.
  for (const TCase& c : cases) {
    TFloatFixture f;
    f.Helper->SetRange(c.Min, c.Max, 3);
    f.Helper->DefaultValue = c.Default;
    Ref<TMenuDesc> menu = Ref<TMenuDesc>::Adopt(f.Helper->BuildValueMenu());
    EXPECT_EQ(Captions(menu.Get()), c.Expected) << c.Min << " " << c.Default << " " << c.Max;
  }
}

TEST(FloatEditMenu, ChoosingAnItemSetsTheValue) {
  TFloatFixture f;
  f.Helper->SetRange(0, 255, 3);
  Ref<TMenuDesc> menu = Ref<TMenuDesc>::Adopt(f.Helper->BuildValueMenu());
  // Goes through the menu's own command, so the choice has to reach the text of the field.
  menu->RunCommand(1);
  EXPECT_EQ(f.Text(), "255");
}

TEST(FloatEditText, FocusChangesNormaliseAndClamp) {
  struct TCase {
    const char16_t* Typed;
    uint8_t Flags;
    const char* Shown;
  } cases[] = {
      {u"300", 3, "255"}, {u"300", 1, "300"}, {u"-4", 3, "0"}, {u"  12,5 ", 3, "12.5"}, {u"abc", 3, "0"},
      {u"1.23456", 3, "1.235"},
  };
  // Flags 1 leaves 300 as typed, while 3 cuts it to 255. Spaces are trimmed, a comma is read as
  // the decimal point, text that is no number becomes 0, and three decimals remain, so 1.23456
  // shows as 1.235.
  for (const TCase& c : cases) {
    TFloatFixture f;
    f.Helper->SetRange(0, 255, c.Flags);
    // The focus must be in the editor before the text is set, because it is leaving the field that
    // normalises the text.
    f.Box->Editor->SetFocus();
    f.Box->SetText(c.Typed);
    f.Caption->SetFocus();
    EXPECT_EQ(f.Text(), c.Shown) << U8(c.Typed);
  }
}

// The minimum must lie below the maximum. An equal or reversed pair clears the flags, so neither
// the drag stop nor the clamp applies.
TEST(FloatEditText, SetRangeKeepsFlagsOnlyForAProperRange) {
  TFloatFixture f;
  f.Helper->SetRange(5, 5, 3);
  EXPECT_EQ(f.Helper->Flags, 0);
  f.Helper->SetRange(10, 0, 3);
  EXPECT_EQ(f.Helper->Flags, 0);
  f.Helper->SetRange(0, 10, 3);
  EXPECT_EQ(f.Helper->Flags, 3);
}

TEST(FloatEditKeys, PageKeysStepTenArrowKeysOneWithinTheRange) {
  TFloatFixture f(u"100");
  f.Helper->SetRange(0, 255, 3);
  struct TStep {
    uint16_t Key;
    double Expected;
  } steps[] = {{0x21, 110}, {0x22, 100}, {0x26, 101}, {0x28, 100}};
  // Each step starts from the value the last one left: 100, 110, 100, 101 and 100 again. Their
  // order therefore matters.
  for (const TStep& s : steps) {
    EXPECT_TRUE(f.Key(s.Key));
    EXPECT_EQ(f.Value(), s.Expected) << s.Key;
  }
  // A page step would reach 260.
  f.Helper->SetValue(250);
  f.Key(0x21);
  EXPECT_EQ(f.Value(), 255) << "clamped at the maximum";
  EXPECT_FALSE(f.Key(0x41)) << "other keys are left to others";
}

TEST(FloatEditLife, AttachReusesTheHelperAndSurvivesItsPartsGoing) {
  TFloatFixture f;
  // A field has one helper, so attaching again returns the same one, even with no drag area given.
  EXPECT_EQ(AttachFloatEditHelper(f.Box, nullptr, 0, 0, false), f.Helper);
  TFrameEdit* bare = f.T.Add<TFrameEdit>(f.T.Root.Get(), TRect{100, 50, 250, 73});
  EXPECT_EQ(AttachFloatEditHelper(bare, f.Caption, 0, 0, false), nullptr);

  // A new drag area replaces the old one.
  TFrameControl* other = f.T.Add<TFrameControl>(f.T.Root.Get(), TRect{300, 10, 390, 30});
  // The helper has to let go of the caption here, or both areas would change the value.
  AttachFloatEditHelper(f.Box, other, 0, 0, true);
  f.Press(20);
  f.MoveTo(40);
  f.Release(40);
  EXPECT_EQ(f.Value(), 10) << "the old area no longer drives the field";
  f.Press(310);
  f.MoveTo(315);
  f.Release(315);
  EXPECT_EQ(f.Value(), 15);

  // The drag area going first, then the field: nothing is touched afterwards.
  other->Free();
  // Both parts go while the tree and the fixture still exist, so links left between helper, field
  // and area would be followed during the teardown.
  f.Box->Free();
}
