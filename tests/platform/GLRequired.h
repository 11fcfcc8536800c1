// Drawing tests need an OpenGL 3.3 context. On a developer's machine without one they are
// skipped, saying so; in CI (CI=true) a missing context fails them, so that a green run
// always means the drawing code ran. Every test that needs GL starts with QV_REQUIRE_GL().
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/D3D11.h"

namespace qv::test {

// CI is read one way by every test: set to "true", as .ci/run sets it.
inline bool RunningInCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace qv::test

// For a test body or a fixture's SetUp: ends the test when no GL context can be made.
#define QV_REQUIRE_GL()                                                                        \
  do {                                                                                         \
    if (!::qv::platform::D3D11Available()) {                                                   \
      if (::qv::test::RunningInCI()) FAIL() << "no OpenGL 3.3 context, and CI must run the drawing tests"; \
      GTEST_SKIP() << "skipped: no OpenGL 3.3 context on this machine (in CI this fails)";   \
    }                                                                                          \
  } while (0)
