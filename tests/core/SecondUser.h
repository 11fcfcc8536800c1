// Acting as a second local user: commands run under the unprivileged uid and gid
// 65534 through setpriv, which needs root (CI runs the tests as root).
#pragma once
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qvtest {

constexpr unsigned kSecondUid = 65534;
constexpr unsigned kSecondGid = 65534;

// The exit status of a shell command run as the second user (-1 when it did not end
// normally). Paths in it must not hold single quotes.
inline int RunAsSecondUser(const std::string& command) {
  std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c '" + command + "' >/dev/null 2>&1";
  int rc = system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace qvtest

#define QV_SKIP_UNLESS_ROOT()                                                                  \
  do {                                                                                       \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second local user (setpriv)"; \
  } while (0)
