// Helpers of the tests on a private X server: tools run without a shell, the
// Xvfb (1920 x 1080 x 24, 96 DPI) with openbox that the first test starts, and the
// evidence folder under build/.
#pragma once
#include <signal.h>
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

namespace qv::test {

// A command's standard output; the arguments are passed without a shell.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A test program that crashes takes its window manager with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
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
    if (pipe(fds) != 0) return Fail("no pipe");
    Xvfb = fork();
    if (Xvfb == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-dpi", "96", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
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
        // The manager announces itself before it is through its start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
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

inline std::filesystem::path EvidenceDir() {
  auto dir = std::filesystem::path(QV_DIST_DIR).parent_path() / "evidence";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qv::test
