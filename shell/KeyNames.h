// Names of the virtual keys and the text form of shortcuts, as menus show them and
// the shortcut settings store them ("Shift+Ctrl+S", "Alt+F4", "#E5").
#pragma once
#include <cstdint>
#include <string>

namespace qv {

struct TShortCut {
  uint16_t Key = 0;   // virtual key; 0 = no shortcut
  uint8_t Shift = 0;  // modifier bits: 1 Cmd, 2 Shift, 4 Alt, 8 Ctrl
  uint8_t Mask = 0;   // which modifier bits must match
  bool operator==(const TShortCut&) const = default;
};

// The short name when preferShort and one exists, else the long name; keys without
// a name (and 0) as "#" and at least two upper-case hex digits.
std::u16string KeyName(uint16_t key, bool preferShort);
// 0 for an empty or unknown text; "#" takes a hex number (0 when not a key code).
uint16_t KeyCodeFromName(const std::u16string& text);
std::u16string ShortcutToText(const TShortCut& shortcut);
// True when the text names a key; every part before it must be a modifier name.
bool TextToShortcut(const std::u16string& text, TShortCut& shortcut);
TShortCut MakeShortcut(uint16_t key, uint8_t shift, uint8_t mask);
bool ShortcutMatches(const TShortCut& shortcut, uint16_t key, uint8_t shift);
inline uint8_t ShiftModifiers(uint8_t shift) { return shift & 0x0F; }
inline uint8_t ShiftButtons(uint8_t shift) { return shift & 0x70; }

}  // namespace qv
