// A clock the test moves, installed into the timer module's hook for one scope.
// Timers and every time-based control (fades, caret blinking, held-button repeats,
// the combo box's reopen guard, delayed visibility) read that one clock, so a test
// drives them all together and puts the previous clock back when it ends.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Timers.h"

namespace qv::test {

class TFakeClock {
 public:
  // Installs this helper's own counter, starting at start.
  explicit TFakeClock(int32_t start = 1000) : FSaved(TimerClockHook.exchange(&Read)) { Value = start; }
  // Installs a clock function the test keeps itself.
  explicit TFakeClock(TTimerClock clock) : FSaved(TimerClockHook.exchange(clock)) {}
  ~TFakeClock() { TimerClockHook = FSaved; }
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;

  // Timer threads read the clock too: the counter is atomic.
  static int32_t Now() { return Value.load(); }
  static void Set(int32_t ms) { Value.store(ms); }
  static void Advance(int32_t ms) { Value.fetch_add(ms); }

 private:
  static int32_t Read() { return Value.load(); }
  static inline std::atomic<int32_t> Value{0};
  TTimerClock FSaved;
};

}  // namespace qv::test
