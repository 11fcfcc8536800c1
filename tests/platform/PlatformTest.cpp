/*
 * Checks that the platform clock moves forward across a sleep and that a second thread gets its
 * own id.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Platform.h"

TEST(Platform, MonotonicClockAdvances) {
  uint64_t a = qv::platform::MonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t b = qv::platform::MonotonicMs();
  EXPECT_GE(b - a, 19u);
  // The difference is unsigned, so a clock that went back would wrap to a huge value and fail
  // here.
  EXPECT_LT(b - a, 2000u);
}

TEST(Platform, ThreadIdsDiffer) {
  uint32_t main = qv::platform::CurrentThreadId();
  uint32_t other = 0;
  std::thread t([&] { other = qv::platform::CurrentThreadId(); });
  t.join();
  EXPECT_NE(main, other);
  EXPECT_NE(main, 0u);
}
