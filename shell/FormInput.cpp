/*
 * Turns key, mouse and wheel messages into callback calls that carry a shift state. Each Translate
 * function returns false for a message that is not its own, so a caller can try them in turn. Key
 * messages share the caller's TAltCode from call to call: key-downs collect digits typed while Alt
 * is held, and the character message of Alt's release turns them into one character. The same
 * record remembers whether the last key was consumed, which silences the character that follows
 * it. InitFormInput must run before the registered wheel message is recognised.
 */
#include "shell/FormInput.h"

#include <cstdlib>

#include "core/Screen.h"
#include "core/UString.h"
#include "platform/Desktop.h"

namespace qv {

// Wheel movement not yet reported, always short of a full step of 120 between calls and shared by
// all windows.
int32_t WheelRemainder = 0;
uint32_t RollMessage = 0;

namespace {

// Alt codes 0 to 32: nothing, the glyphs of the control codes, and a space.
constexpr char16_t kLowAltChars[33] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020};

inline uint16_t LowWord(uint64_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
inline uint16_t HighWord(uint64_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }

// The digit of a numeric-keypad key (with NumLock off or on), −1 for other keys.
int32_t KeypadDigit(uint16_t vk) {
  switch (vk) {
    case platform::VK_INSERT: return 0;
    case platform::VK_END: return 1;
    case platform::VK_DOWN: return 2;
    case platform::VK_NEXT: return 3;
    case platform::VK_LEFT: return 4;
    case platform::VK_CLEAR: return 5;
    case platform::VK_RIGHT: return 6;
    case platform::VK_HOME: return 7;
    case platform::VK_UP: return 8;
    case platform::VK_PRIOR: return 9;
    default:
      if (vk >= platform::VK_NUMPAD0 && vk <= platform::VK_NUMPAD9) return vk - platform::VK_NUMPAD0;
      return -1;
  }
}

char16_t CharOfByte(uint8_t byte, uint32_t codePage) {
  const char b = static_cast<char>(byte);
  const std::u16string s = MultiByteToUnicode(std::string_view(&b, 1), 0, 1, codePage);
  return s.empty() ? 0 : s[0];
}

// Calls the callback and records the kind and whether the key was consumed; true
// when it was not.
bool SendKey(const MSG& msg, TKeyCallback& callback, TAltCode& alt, uint16_t key, uint8_t kind) {
  const uint8_t shift = KeyShiftState(msg.lParam);
  uint16_t k = key;
  if (callback) callback(shift, k, kind);
  alt.LastKind = kind;
  alt.Consumed = k == 0 ? 1 : 0;
  return k != 0;
}

}  // namespace

uint8_t KeyShiftState(LPARAM lParam) { return ShiftStateFromKeyData(static_cast<int32_t>(lParam)); }
uint8_t MouseShiftState(uint32_t keyFlags) { return ShiftStateFromMouseFlags(keyFlags); }

uint32_t KeyboardCodePage() { return AnsiCodePage(); }

char16_t CharFromAltCode(int32_t code, bool ansi) {
  if (code <= 0 || code > 255) return 0;
  // Codes 1 to 32 give the same glyphs with either code page, so this comes before the ansi
  // choice.
  if (code <= 32) return kLowAltChars[code];
  // With glyph characters the OEM DEL shows as the house sign.
  if (!ansi && code == 0x7F) return 0x2302;
  return CharOfByte(static_cast<uint8_t>(code), ansi ? KeyboardCodePage() : kOemCodePage);
}

bool TranslateKeyMessage(HWND, const MSG& msg, TKeyCallback callback, TAltCode& alt, bool unicode) {
  switch (msg.message) {
    case platform::WM_KEYDOWN:
    case platform::WM_SYSKEYDOWN: {
      const uint16_t vk = LowWord(msg.wParam);
      // A consumed key-down leaves before the Alt state is touched, so it neither adds a digit nor
      // breaks off a composition.
      if (!SendKey(msg, callback, alt, vk, 1)) return true;
      if (KeyShiftState(msg.lParam) != ssAlt) return true;
      const int32_t digit = KeypadDigit(vk);
      if (vk == platform::VK_MENU) {
        alt.State = 1;
        alt.Code = 0;
      } else if (digit >= 0) {
        // The first digit picks the code page: 2 means a leading zero and the ANSI page, 3 the OEM
        // page. Alt with 0233 ends as state 2 and code 233; Alt with 130 as state 3 and code 130.
        if (alt.State == 1) alt.State = digit == 0 ? 2 : 3;
        // Held above 255, so a long run of digits types nothing instead of wrapping
        // into some other character.
        alt.Code = alt.Code > 255 ? 256 : alt.Code * 10 + digit;
      } else {
        // Any other key pressed with Alt breaks off the composition, and later digits cannot
        // revive it until Alt is pressed again.
        alt.State = 0;
      }
      return true;
    }
    case platform::WM_KEYUP:
    case platform::WM_SYSKEYUP:
      SendKey(msg, callback, alt, LowWord(msg.wParam), 0);
      return true;
    case platform::WM_CHAR:
    case platform::WM_SYSCHAR: {
      const uint32_t scanCode = (static_cast<uint64_t>(msg.lParam) >> 16) & 0xFF;
      const bool released = (static_cast<uint64_t>(msg.lParam) >> 31) & 1;
      if (scanCode == 0x38 && released) {
        // The Alt key went up: the end of a composition.
        if (alt.State == 2 || alt.State == 3) {
          const char16_t ch = CharFromAltCode(alt.Code, alt.State == 2);
          // This drops the 0 that CharFromAltCode returns for code 0 or a code above 255.
          if (ch >= 32) SendKey(msg, callback, alt, ch, 2);
        }
        alt.State = 0;
        return true;
      }
      // A low word of 0xFF marks a character carried in the high word; it is delivered even after
      // a consumed key-down.
      const bool wide = unicode && LowWord(msg.wParam) == 0xFF && HighWord(msg.wParam) != 0;
      if (alt.LastKind == 1 && alt.Consumed && !wide) return true;  // the key-down was consumed
      char16_t ch;
      if (wide)
        ch = HighWord(msg.wParam);
      else if (unicode)
        ch = LowWord(msg.wParam);
      else
        ch = CharOfByte(static_cast<uint8_t>(msg.wParam & 0xFF), KeyboardCodePage());
      SendKey(msg, callback, alt, ch, 2);
      return true;
    }
    default:
      return false;
  }
}

bool TranslateMouseMessage(HWND, const MSG& msg, TMouseCallback callback) {
  if (msg.message < platform::WM_MOUSEMOVE || msg.message > platform::WM_MBUTTONDBLCLK) return false;
  // Coordinates are signed 16-bit values: 0xFFFF must become -1, not 65535, when the pointer is
  // left of or above the client area.
  const int32_t x = static_cast<int16_t>(LowWord(static_cast<uint64_t>(msg.lParam)));
  const int32_t y = static_cast<int16_t>(HighWord(static_cast<uint64_t>(msg.lParam)));
  const uint8_t shift = MouseShiftState(LowWord(msg.wParam));
  static constexpr struct {
    int32_t Button;
    uint8_t Kind;
  } kTable[10] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {4, 1}, {4, 2}, {4, 3}, {5, 1}, {5, 2}, {5, 3}};
  // The table follows the message order from WM_MOUSEMOVE on, three rows per button: down, up,
  // double click. The range check above keeps the index within 0 to 9.
  const auto& e = kTable[msg.message - platform::WM_MOUSEMOVE];
  if (!callback) return true;
  // A double click is reported as a plain press first, so a callback that handles only kind 1
  // still sees the second press.
  if (e.Kind == 3) callback(shift, x, y, e.Button, 1);
  callback(shift, x, y, e.Button, e.Kind);
  return true;
}

bool TranslateWheelMessage(HWND window, const MSG& msg, TWheelCallback callback) {
  if (msg.message != platform::WM_MOUSEWHEEL && (RollMessage == 0 || msg.message != RollMessage)) return false;
  platform::POINT p{static_cast<int16_t>(LowWord(static_cast<uint64_t>(msg.lParam))),
                    static_cast<int16_t>(HighWord(static_cast<uint64_t>(msg.lParam)))};
  // Wheel messages carry screen coordinates, unlike the other mouse messages.
  if (window) platform::ScreenToClient(window, p);
  WheelRemainder += static_cast<int16_t>(HighWord(msg.wParam));
  if (std::abs(WheelRemainder) < 120) return true;
  // Division truncates toward zero, so both directions work alike: 150 gives 1 step and leaves 30,
  // -250 gives -2 steps and leaves -10.
  const int32_t steps = WheelRemainder / 120;
  WheelRemainder -= steps * 120;
  if (callback) callback(MouseShiftState(LowWord(msg.wParam)), p.x, p.y, steps);
  return true;
}

void InitFormInput() { RollMessage = platform::RegisterWindowMessage(u"MSWHEEL_ROLLMSG"); }

void FinalizeFormInput() { WheelRemainder = 0; }

}  // namespace qv
