// Turns window messages into the form's input events: key codes and characters
// (with characters typed as Alt plus keypad digits), mouse buttons and click kinds,
// and whole wheel steps, each with the shift state byte.
#pragma once
#include <cstdint>

#include "shell/WndAPI.h"

namespace qv {

// Alt-numpad composition of one form controller.
struct TAltCode {
  int32_t Code = 0;   // the digits typed so far (held at 256 once above 255)
  int32_t State = 0;  // 0 idle, 1 Alt alone, 2 composing after a leading 0, 3 composing
  uint8_t LastKind = 0;
  uint8_t Consumed = 0;
};

using TKeyCallback = TMethod<void(uint8_t shift, uint16_t& key, uint8_t kind)>;
using TMouseCallback = TMethod<void(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind)>;
using TWheelCallback = TMethod<void(uint8_t shift, int32_t x, int32_t y, int32_t steps)>;

// Wheel delta not yet turned into steps, one for all windows.
extern int32_t WheelRemainder;
// "MSWHEEL_ROLLMSG", registered at initialisation.
extern uint32_t RollMessage;

// True for the key and character messages (plain and system).
bool TranslateKeyMessage(HWND window, const MSG& msg, TKeyCallback callback, TAltCode& altCode, bool unicode);
// True for WM_MOUSEMOVE up to WM_MBUTTONDBLCLK; a double click arrives as a down first.
bool TranslateMouseMessage(HWND window, const MSG& msg, TMouseCallback callback);
// True for WM_MOUSEWHEEL and RollMessage; the callback runs once a whole step (120) is due.
bool TranslateWheelMessage(HWND window, const MSG& msg, TWheelCallback callback);

uint8_t KeyShiftState(LPARAM lParam);
uint8_t MouseShiftState(uint32_t keyFlags);
// The "ANSI" code page of the keyboard: the program's setting.
uint32_t KeyboardCodePage();
// The OEM code page of Alt codes typed without a leading 0.
constexpr uint32_t kOemCodePage = 437;
// The character of an Alt code; 0 for 0 and for codes above 255.
char16_t CharFromAltCode(int32_t code, bool ansi);

void InitFormInput();
void FinalizeFormInput();

}  // namespace qv
