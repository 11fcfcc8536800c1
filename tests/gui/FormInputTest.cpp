/*
 * Feeds hand-built window messages to the mouse, wheel and key translators and checks what reaches
 * their callbacks. A TRecorder stands behind all three callbacks and stores each delivery as one
 * plain value to compare. Key translation carries its state between messages in a TAltCode the
 * caller owns, so one object has to see a whole key sequence in order. The wheel keeps its
 * leftover movement in the global WheelRemainder, and modifier keys come from SDL's global state,
 * so tests that touch either set it themselves.
 */
#include "shell/FormInput.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Screen.h"
#include "core/UString.h"

using namespace qv;
namespace pf = qv::platform;

namespace {

// One shape for all three callbacks: a key leaves X and Y at 0, and a wheel event puts its step
// count in A with Kind 0. The defaulted comparison then checks a whole delivery at once.
struct TEvent {
  uint8_t Shift;
  int32_t A;  // key, or button
  int32_t X, Y;
  uint8_t Kind;
  bool operator==(const TEvent&) const = default;
};

// Records what the translators deliver; a key-down of ConsumeKey is consumed.
struct TRecorder {
  std::vector<TEvent> Events;
  uint16_t ConsumeKey = 0;
  void Key(uint8_t shift, uint16_t& key, uint8_t kind) {
    // Recorded before the key may be cleared, so a consumed key-down still shows in Events with
    // its code.
    Events.push_back({shift, key, 0, 0, kind});
    // The key comes by reference; setting it to 0 tells the translator that it was consumed.
    if (kind == 1 && key == ConsumeKey) key = 0;
  }
  void Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
    Events.push_back({shift, button, x, y, kind});
  }
  void Wheel(uint8_t shift, int32_t x, int32_t y, int32_t steps) { Events.push_back({shift, steps, x, y, 0}); }
  TKeyCallback KeyCb() { return TKeyCallback::Bind<&TRecorder::Key>(this); }
  TMouseCallback MouseCb() { return TMouseCallback::Bind<&TRecorder::Mouse>(this); }
  TWheelCallback WheelCb() { return TWheelCallback::Bind<&TRecorder::Wheel>(this); }
  std::u16string Typed() const {
    std::u16string s;
    // Kind 2 is a typed character. Key-downs (kind 1) are in the same list and have to be skipped.
    for (const TEvent& e : Events)
      if (e.Kind == 2) s += static_cast<char16_t>(e.A);
    return s;
  }
};

MSG Msg(uint32_t message, WPARAM w, LPARAM l) {
  MSG m;
  m.message = message;
  m.wParam = w;
  m.lParam = l;
  return m;
}

LPARAM Point(int16_t x, int16_t y) {
  // The cast through uint16_t keeps the sign bits of a negative x out of the y half: Point(-3, 40)
  // gives 0x0028FFFD.
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// Bit 29 of a key message's lParam is the context code, which is set while Alt is held.
constexpr LPARAM kAltContext = 1 << 29;
// The character message that ends a composition: the Alt key's scan code, released.
constexpr LPARAM kAltRelease = (0x38 << 16) | (1LL << 31);

// Types Alt, the keypad digits and the Alt release; the characters delivered.
std::u16string AltCompose(const std::string& digits, bool numLockOff = false) {
  TRecorder r;
  TAltCode alt;
  TranslateKeyMessage(0, Msg(pf::WM_SYSKEYDOWN, pf::VK_MENU, kAltContext), r.KeyCb(), alt, true);
  // Indexed by digit: the key each keypad digit sends while NumLock is off, so '0' gives Insert
  // and '5' gives Clear.
  static constexpr uint16_t kNavDigits[10] = {pf::VK_INSERT, pf::VK_END,   pf::VK_DOWN, pf::VK_NEXT, pf::VK_LEFT,
                                              pf::VK_CLEAR,  pf::VK_RIGHT, pf::VK_HOME, pf::VK_UP,   pf::VK_PRIOR};
  for (char c : digits) {
    // An 'x' in the digits stands for a key that is no digit, pressed in the middle of a
    // composition.
    const uint16_t vk = c == 'x' ? 'X' : numLockOff ? kNavDigits[c - '0'] : pf::VK_NUMPAD0 + (c - '0');
    TranslateKeyMessage(0, Msg(pf::WM_SYSKEYDOWN, vk, kAltContext), r.KeyCb(), alt, true);
    TranslateKeyMessage(0, Msg(pf::WM_SYSKEYUP, vk, kAltContext), r.KeyCb(), alt, true);
  }
  // The character code is 0 here, so whatever is typed comes from the digits gathered in alt.
  TranslateKeyMessage(0, Msg(pf::WM_CHAR, 0, kAltRelease), r.KeyCb(), alt, true);
  return r.Typed();
}

}  // namespace

// A double click has to arrive as a press (kind 1) followed by kind 3, so a control that only
// knows presses misses none.
TEST(FormInputTest, MouseMessagesGiveButtonsAndKinds) {
  struct TCase {
    uint32_t Message;
    std::vector<std::pair<int32_t, uint8_t>> Delivered;  // (button, kind)
  } cases[] = {
      {pf::WM_MOUSEMOVE, {{0, 0}}},       {pf::WM_LBUTTONDOWN, {{1, 1}}},
      {pf::WM_LBUTTONUP, {{1, 2}}},       {pf::WM_LBUTTONDBLCLK, {{1, 1}, {1, 3}}},
      {pf::WM_RBUTTONDOWN, {{4, 1}}},     {pf::WM_RBUTTONUP, {{4, 2}}},
      {pf::WM_RBUTTONDBLCLK, {{4, 1}, {4, 3}}}, {pf::WM_MBUTTONDOWN, {{5, 1}}},
      {pf::WM_MBUTTONUP, {{5, 2}}},       {pf::WM_MBUTTONDBLCLK, {{5, 1}, {5, 3}}},
  };
  for (const TCase& c : cases) {
    TRecorder r;
    // The negative x checks that coordinates are sign-extended, and the two MK flags must come out
    // as ssShift and ssRight in every event.
    ASSERT_TRUE(TranslateMouseMessage(0, Msg(c.Message, MK_SHIFT | MK_RBUTTON, Point(-3, 40)), r.MouseCb()));
    ASSERT_EQ(r.Events.size(), c.Delivered.size()) << std::hex << c.Message;
    for (size_t i = 0; i < r.Events.size(); ++i) {
      EXPECT_EQ(r.Events[i], (TEvent{ssShift | ssRight, c.Delivered[i].first, -3, 40, c.Delivered[i].second}))
          << std::hex << c.Message;
    }
  }
  TRecorder r;
  EXPECT_FALSE(TranslateMouseMessage(0, Msg(pf::WM_MOUSEWHEEL, 0, 0), r.MouseCb()));
  EXPECT_FALSE(TranslateMouseMessage(0, Msg(pf::WM_KEYDOWN, 0, 0), r.MouseCb()));
  EXPECT_TRUE(r.Events.empty());
}

TEST(FormInputTest, WheelStepsAreWholeAndTheRemainderKeepsItsSign) {
  // The remainder is global; movement left by an earlier test would shift the counts below.
  WheelRemainder = 0;
  TRecorder r;
  auto wheel = [&](int16_t delta) {
    // The signed delta sits in the high word of wParam and the key flags in the low word.
    const WPARAM w = static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16 | MK_CONTROL;
    return TranslateWheelMessage(0, Msg(pf::WM_MOUSEWHEEL, w, Point(7, -8)), r.WheelCb());
  };
  // A step takes 120, so 60 is accepted as a wheel message but delivers nothing yet.
  EXPECT_TRUE(wheel(60));
  EXPECT_TRUE(r.Events.empty());
  wheel(60);
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_EQ(r.Events[0], (TEvent{ssCtrl, 1, 7, -8, 0}));
  // -130 makes one step of -120 and leaves -10; the next +10 cancels that to 0 without a step.
  wheel(-130);
  ASSERT_EQ(r.Events.size(), 2u);
  EXPECT_EQ(r.Events[1].A, -1);
  EXPECT_EQ(WheelRemainder, -10);
  wheel(10);
  EXPECT_EQ(r.Events.size(), 2u);
  EXPECT_EQ(WheelRemainder, 0);
  wheel(-360);
  EXPECT_EQ(r.Events.back().A, -3);
  // The registered roll message is a wheel message too.
  ASSERT_NE(RollMessage, 0u);
  EXPECT_TRUE(TranslateWheelMessage(0, Msg(RollMessage, static_cast<WPARAM>(120) << 16, 0), r.WheelCb()));
  EXPECT_EQ(r.Events.back().A, 1);
  EXPECT_FALSE(TranslateWheelMessage(0, Msg(pf::WM_MOUSEMOVE, 0, 0), r.WheelCb()));
}

TEST(FormInputTest, AConsumedKeyDownDropsItsCharacter) {
  TRecorder r;
  r.ConsumeKey = 'A';
  TAltCode alt;
  ASSERT_TRUE(TranslateKeyMessage(0, Msg(pf::WM_KEYDOWN, 'A', 0), r.KeyCb(), alt, true));
  // The translator notes the consumed key-down in alt, which is how the WM_CHAR that follows is
  // dropped. The mark does not carry over to 'B', whose character is typed.
  EXPECT_EQ(alt.Consumed, 1);
  TranslateKeyMessage(0, Msg(pf::WM_CHAR, 'a', 0), r.KeyCb(), alt, true);
  EXPECT_EQ(r.Typed(), u"");
  TranslateKeyMessage(0, Msg(pf::WM_KEYDOWN, 'B', 0), r.KeyCb(), alt, true);
  TranslateKeyMessage(0, Msg(pf::WM_CHAR, 'b', 0), r.KeyCb(), alt, true);
  TranslateKeyMessage(0, Msg(pf::WM_CHAR, 0xFF | (0x263Au << 16), 0), r.KeyCb(), alt, true);  // wide form
  EXPECT_EQ(r.Typed(), u"b\u263A");
  EXPECT_FALSE(TranslateKeyMessage(0, Msg(pf::WM_MOUSEMOVE, 0, 0), r.KeyCb(), alt, true));
}

TEST(FormInputTest, AltKeypadCodesCompose) {
  // 4294967361 is 2^32 + 65, so a 32-bit sum that wrapped would type an A. The run of zeros before
  // 65 shows that it is the value that counts, not the number of digits.
  struct TCase {
    std::string Digits;
    std::u16string Typed;
  } cases[] = {
      {"0233", u"\u00E9"},  // leading 0: the ANSI code page (Windows-1252)
      {"130", u"\u00E9"},   // OEM code page 437
      {"1", u"\u263A"},     // the glyph of a control code
      {"32", u" "},
      {"0128", u"\u20AC"},
      {"65", u"A"},
      {"0", u""},
      {"256", u""},
      {"1x3", u""},             // another key ends the composition
      {"4294967361", u""},      // a long run types nothing, never a wrapped code
      {"00000000000065", u"A"},  // leading zeros add nothing
  };
  for (const TCase& c : cases) EXPECT_EQ(AltCompose(c.Digits), c.Typed) << c.Digits;
  EXPECT_EQ(AltCompose("0233", true), u"\u00E9");  // the keypad with NumLock off
}

TEST(FormInputTest, AltWithCtrlOrShiftDoesNotCompose) {
  for (SDL_Keymod mod : {KMOD_LCTRL, KMOD_LSHIFT}) {
    // The translator has to look at SDL's modifier state, as the messages AltCompose sends are the
    // same with and without Ctrl or Shift.
    SDL_SetModState(mod);
    EXPECT_EQ(AltCompose("0233"), u"") << mod;
  }
  // The state belongs to the whole process, so it is cleared here, and the same digits compose
  // again.
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(AltCompose("0233"), u"\u00E9");
}

// The flag picks the table: false is code page 437, true is Windows-1252. Codes outside 1 to 255
// give 0 in either, and 437 maps control codes to glyphs, such as 31 to U+25BC.
TEST(FormInputTest, CharFromAltCodeCoversItsRanges) {
  EXPECT_EQ(CharFromAltCode(0, false), 0);
  EXPECT_EQ(CharFromAltCode(-5, true), 0);
  EXPECT_EQ(CharFromAltCode(31, false), 0x25BC);
  EXPECT_EQ(CharFromAltCode(127, false), 0x2302);
  EXPECT_EQ(CharFromAltCode(255, false), 0x00A0);  // CP437
  EXPECT_EQ(CharFromAltCode(255, true), 0x00FF);   // Windows-1252
  EXPECT_EQ(CharFromAltCode(256, true), 0);
}
