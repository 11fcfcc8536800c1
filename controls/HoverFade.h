// A small time-based fade that controls use to blend a highlight in and out
// (hover, press) over the fade times of the style sheet. Fades run on the timer
// module's clock (TimerNow), the one a test sets for timers and controls alike.
#pragma once
#include <cstdint>

namespace qv {

// Kept by value in the control.
struct TFadeState {
  uint8_t Active = 0;
  uint8_t Target = 0;  // 0 off, 1 on
  int32_t StartTime = 0;
  float Rate = 0;  // per millisecond; negative towards 0
};

// Starts a fade towards target (0 or 1) over duration ms, continuing from the current
// value; true when a fade was running or the target differs.
bool FadeStateStart(TFadeState& fade, uint8_t target, int32_t duration);
// The current value in 0..1; a finished fade becomes inactive and answers its target.
float FadeStateValue(TFadeState& fade);

}  // namespace qv
