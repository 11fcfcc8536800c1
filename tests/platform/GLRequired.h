// Render tests need an OpenGL 3.3 context. On a developer's machine without one they are
// skipped, saying so; in CI (CI=true) a missing context fails them, so that a green run
// always means the render code ran.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qv::test {

inline bool RunningInCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace qv::test

// For a test body: ends the test when `available` is false.
#define QV_REQUIRE_GL(available)                                                               \
  do {                                                                                         \
    if (!(available)) {                                                                        \
      if (::qv::test::RunningInCI()) FAIL() << "no OpenGL 3.3 context, and CI must run the render tests"; \
      GTEST_SKIP() << "skipped: no OpenGL 3.3 context on this machine (in CI this fails)";   \
    }                                                                                          \
  } while (0)
