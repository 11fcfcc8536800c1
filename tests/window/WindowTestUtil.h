// Helpers of the tests on a private X server: tools run without a shell, the
// Xvfb (1920 x 1080 x 24, 96 DPI) with openbox that the first test starts (and the
// gate every test passes through first), window pictures read back as pixels, the
// evidence folder under build/, and the double-click time the tests' main sets.
#pragma once
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/EvidenceFolder.h"
#include "core/Geometry.h"
#include "platform/Win32Messages.h"
#include "tests/platform/GLRequired.h"
#include "window/XWindows.h"

namespace qv::test {

// SDL's double-click time as the tests' main sets it. Clicks further apart than this
// start a new run, for SDL and for the memo's own click counting (500 ms) alike.
inline constexpr int kDoubleClickMs = 500;

// The argument vector of args for exec, pointing into args.
inline std::vector<char*> ArgVector(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A command's standard output; the arguments are passed without a shell. The tool is
// started with posix_spawn: the tests run threads (the renderer's, the sound's), and a
// child forked from such a process must not allocate before exec, as a lock another
// thread held at the fork stays taken in the child for ever.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
  if (status) *status = -1;
  if (args.empty()) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv = ArgVector(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) {
    if (status) *status = 127;  // as a shell says of a command it cannot run
    return out;
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Starts a program in the background with its errors discarded; it gets SIGTERM when
// the test program ends. The death signal needs a fork (posix_spawn cannot set it), so
// everything the child uses is made before the fork and the child only makes calls
// that are safe there.
inline pid_t Spawn(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<char*> argv = ArgVector(args);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test program that crashes takes its window manager with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (null >= 0) dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (null >= 0) close(null);
  return pid;
}

inline void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  pid = -1;
}

// The X server and window manager of the whole program.
struct TDisplay {
  pid_t Xvfb = -1, WindowManager = -1;
  std::string Name;
  std::string Error;

  // Under load a fresh server can take a while to answer, and a window manager
  // started too early gives up; both are started again a few times before the
  // display counts as missing.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Error.clear();
      if (StartServer() && StartWindowManager()) return true;
      Stop(WindowManager);
      Stop(Xvfb);
    }
    return false;
  }
  bool StartServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail("no pipe");
    // The write end is the one descriptor the server keeps (it writes its display
    // number there); as in Spawn, the child only makes calls that are safe after a fork.
    const int keep = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    if (keep < 0) {
      close(fds[0]);
      return Fail("no pipe");
    }
    const std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(keep), "-screen", "0",
                                           "1920x1080x24", "-dpi", "96", "-nolisten", "tcp"};
    std::vector<char*> argv = ArgVector(args);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    Xvfb = fork();
    if (Xvfb == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (null >= 0) dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (null >= 0) close(null);
    close(keep);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return Fail("Xvfb did not start");
    Name = ":" + number;
    setenv("DISPLAY", Name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    for (int i = 0; i < 200; ++i) {
      int st = -1;
      RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &st);
      if (st == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail("Xvfb does not answer on " + Name);
  }
  bool StartWindowManager() {
    WindowManager = Spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 400; ++i) {
      int st = 0;
      if (RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &st).find("window id") != std::string::npos &&
          st == 0) {
        // The manager announces itself before it is through its start-up; the work area
        // comes once it has laid out its screen.
        for (int j = 0; j < 100; ++j) {
          if (RunTool({"xprop", "-root", "_NET_WORKAREA"}).find(" = ") != std::string::npos) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
      }
      if (waitpid(WindowManager, &st, WNOHANG) == WindowManager) {
        WindowManager = -1;
        return Fail("openbox did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail("openbox did not start");
  }
  bool Fail(const std::string& why) {
    Error = why;
    return false;
  }
  ~TDisplay() {
    Stop(WindowManager);
    Stop(Xvfb);
  }
};

inline TDisplay* gDisplay = nullptr;

// Starts the display for the first test that asks; answers why it is missing ("" once
// it runs).
inline std::string DisplayMissing() {
  if (!gDisplay) {
    gDisplay = new TDisplay;
    gDisplay->Start();
  }
  return gDisplay->Error;
}

inline std::filesystem::path EvidenceDir() { return EvidenceFolder(); }

// A picture as 0xRRGGBB, row by row; W is 0 when it could not be read.
struct TShot {
  int32_t W = 0, H = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int32_t x, int32_t y) const { return Px.at(static_cast<size_t>(y) * W + x); }
  // Pixels of the rectangle that differ from the colour.
  int32_t Differing(const TRect& r, uint32_t colour) const {
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) n += At(x, y) != colour;
    return n;
  }
};

// A window's picture through import ("root": the whole screen), saved as the evidence
// picture of that name and read back.
inline TShot Capture(const std::string& window, const std::string& evidence) {
  TShot shot;
  const std::string png = (EvidenceDir() / evidence).string();
  // import can stay waiting on the server when the window changes under it: a capture
  // that takes this long is stopped and taken again.
  for (int attempt = 0, status = 0; attempt < 3; ++attempt) {
    RunTool({"timeout", "-k", "2", "10", "import", "-window", window, png}, &status);
    if (status != 124 && status != 137) break;
  }
  const std::string ppm = RunTool({"convert", png, "-depth", "8", "ppm:-"});
  int w = 0, h = 0, maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3) return shot;
  const auto* p = reinterpret_cast<const unsigned char*>(ppm.data()) + consumed + 1;
  if (ppm.size() < static_cast<size_t>(consumed + 1) + static_cast<size_t>(w) * h * 3) return shot;
  shot.W = w;
  shot.H = h;
  shot.Px.reserve(static_cast<size_t>(w) * h);
  for (int32_t i = 0; i < w * h; ++i, p += 3) shot.Px.push_back((p[0] << 16) | (p[1] << 8) | p[2]);
  return shot;
}

// Waits without a loop to pump (a user thread beside a modal loop): true once done()
// holds, false after ms.
template <class F>
bool PollFor(F&& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits until the window is no longer listed. A program's process can end before the
// X server has taken in its going: its window stays listed meanwhile, and a program
// started after it could be mistaken for it.
inline bool WaitWindowGone(const std::string& id, int ms = 15000) {
  return PollFor([&] {
    for (const std::string& w : VisibleWindowIds())
      if (w == id) return false;
    return true;
  }, ms);
}

// The window's picture once two in a row agree (whatever it was drawing is drawn), for
// a thread that has no loop to pump; the last picture taken after ms.
inline TShot PollSettledCapture(const std::string& window, const std::string& evidence, int ms = 5000) {
  TShot last = Capture(window, evidence), shot;
  PollFor([&] { return (shot = Capture(window, evidence)).Px == std::exchange(last, shot).Px && shot.W > 0; }, ms);
  return shot;
}

// The window's top-left on the screen and its size, as xwininfo tells them.
inline TRect WindowRect(const std::string& id) {
  const std::string info = RunTool({"xwininfo", "-id", id});
  int x = 0, y = 0, w = 0, h = 0;
  const auto field = [&](const char* name, int& v) {
    const size_t at = info.find(name);
    if (at != std::string::npos) v = std::atoi(info.c_str() + at + std::string(name).size());
  };
  field("Absolute upper-left X:", x);
  field("Absolute upper-left Y:", y);
  field("Width:", w);
  field("Height:", h);
  return TRect{x, y, x + w, y + h};
}

// True when no key or mouse message waits in this thread's queue. Asking reads what
// the X server has sent into the queue first, so pumping until this holds after
// xdotool returned (the server has taken its events by then) handles that input.
inline bool NoInputWaiting() {
  namespace pf = qv::platform;
  pf::MSG m;
  return !pf::PeekMessage(m, 0, pf::WM_KEYDOWN, pf::WM_KEYDOWN + 9, pf::PM_NOREMOVE) &&
         !pf::PeekMessage(m, 0, pf::WM_MOUSEFIRST, pf::WM_MOUSELEAVE, pf::PM_NOREMOVE);
}

// Time since it was made or restarted, for waits on a delay the code under test keeps
// (a reopen guard, a repeat interval) rather than on a guess.
struct TStopwatch {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  void Restart() { Start = std::chrono::steady_clock::now(); }
  bool Past(int ms) const { return std::chrono::steady_clock::now() - Start >= std::chrono::milliseconds(ms); }
};

// When the last click went, so that the next one waits only as long as it must to
// count as a click of its own.
struct TClickClock {
  std::chrono::steady_clock::time_point Last{};
  void Clicked() { Last = std::chrono::steady_clock::now(); }
  bool Past() const {
    return std::chrono::steady_clock::now() - Last > std::chrono::milliseconds(kDoubleClickMs + 50);
  }
};

}  // namespace qv::test

// For a fixture's SetUp or a test body: ends the test when the private display cannot
// be started (skipped on a developer's machine, failed in CI).
#define QV_REQUIRE_DISPLAY()                                                                   \
  do {                                                                                         \
    if (const std::string why = ::qv::test::DisplayMissing(); !why.empty()) {                  \
      if (::qv::test::RunningInCI()) FAIL() << "window tests need their display: " << why;     \
      GTEST_SKIP() << why;                                                                     \
    }                                                                                          \
  } while (0)
