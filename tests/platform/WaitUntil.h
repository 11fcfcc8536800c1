// Tests that wait for another thread to reach a state poll for that state, with a limit
// far beyond what any machine needs (a busy CI machine is slow, never 30 s slow), instead
// of sleeping a fixed time and hoping the state was reached.
#pragma once
#include <chrono>
#include <thread>

namespace qv::test {

// True as soon as cond() holds; false when it still does not after limitMs.
template <class F>
bool WaitUntil(F&& cond, int limitMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qv::test
