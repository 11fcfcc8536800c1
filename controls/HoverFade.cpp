/*
 * Works out a fade's value from the clock whenever it is asked for, so no timer drives it.
 * Starting a fade stores a start time and a rate, and reading it past the end switches it off.
 */
#include "controls/HoverFade.h"

#include <cmath>

#include "core/Timers.h"

namespace qv {

float FadeStateValue(TFadeState& fade) {
  if (fade.Active) {
    // Wrapping subtraction: the clock is a 32-bit count.
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(TimerNow()) -
                                                 static_cast<uint32_t>(fade.StartTime));
    const float v = static_cast<float>(elapsed) * fade.Rate;
    if (fade.Target ? v < 1.0f : v > 0.0f) return fade.Target ? (v < 0 ? 0.0f : v) : (v > 1 ? 1.0f : v);
    fade.Active = 0;
  }
  return fade.Target ? 1.0f : 0.0f;
}

bool FadeStateStart(TFadeState& fade, uint8_t target, int32_t duration) {
  target = target ? 1 : 0;
  const bool changed = fade.Active || target != fade.Target;
  if (changed && duration != 0) {
    const float c = FadeStateValue(fade);
    const float d = static_cast<float>(duration);
    const float direction = target ? 1.0f : -1.0f;
    const float remaining = std::nearbyint(target ? d * (1.0f - c) : d * c);
    if (remaining < 1.0f) {
      fade.Active = 0;
    } else {
      fade.Active = 1;
      // The start is shifted so that the new line passes through the current value. At 0.25 with
      // 200 ms, fading in starts 50 ms ago; fading out starts 50 ms ahead, so elapsed runs from
      // -50 up to 0.
      fade.StartTime = static_cast<int32_t>(static_cast<uint32_t>(TimerNow()) -
                                            static_cast<uint32_t>(std::lround(d * direction * c)));
      fade.Rate = direction / d;
    }
  } else {
    fade.Active = 0;
  }
  fade.Target = target;
  return changed;
}

}  // namespace qv
