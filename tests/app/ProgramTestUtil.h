// Starting the installed tree's executable from a test: its own user data folder
// (XDG_CONFIG_HOME), standard error caught in a file, a time limit.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/UString.h"
#include "encoding/ProgramData.h"

extern char** environ;

namespace qvtest {

inline const std::string kQuorvane = QV_DIST_DIR "/KroX/Main/quorvane";

// Program data of a scratch user folder (XDG_CONFIG_HOME) and the installed tree's program
// folder, for tasks prepared in the test process; both are put back afterwards.
struct TScratchProgram {
  std::string SavedConfig;
  bool HadConfig;
  std::u16string SavedFolder = qv::ProgramFolder;
  // programFolder: another installed tree's program folder (with its trailing slash).
  explicit TScratchProgram(const std::string& config, const std::string& programFolder = QV_DIST_DIR "/KroX/Main/") {
    const char* old = getenv("XDG_CONFIG_HOME");
    HadConfig = old != nullptr;
    if (old) SavedConfig = old;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    qv::SetProgramFolderForTests(qv::UTF8ToUnicode(programFolder));
    qv::ReleaseProgramData();
  }
  ~TScratchProgram() {
    qv::ReleaseProgramData();
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", SavedConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    qv::SetProgramFolderForTests(SavedFolder);
  }
};

// How long the converter may take to end once it has handed a task to the task list: it
// closes its preview and waits for its workers, which under a sanitizer on a busy
// machine takes tens of seconds (about 2 s in a release build under load).
inline constexpr int kConverterEndMs = 90000;

struct TProgramRun {
  std::string Program = kQuorvane;  // or the executable of a copied tree
  pid_t Pid = -1;
  std::string ErrFile;
  int ExitCode = -1;  // 128 + signal when a signal ended it; -2 while running
  long PeakRssKb = 0;  // the ended program's peak resident size
  // Entries added to the environment (the program starts without DISPLAY and
  // WAYLAND_DISPLAY unless they are named here).
  std::vector<std::string> Env;
  // The working folder it starts in (the test's own when empty).
  std::string WorkDir;

  // Starts the program; configHome becomes XDG_CONFIG_HOME.
  bool Start(const std::vector<std::string>& args, const std::string& configHome, const std::string& errFile) {
    ErrFile = errFile;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("XDG_CONFIG_HOME=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0)
        continue;
      bool overridden = false;  // an entry of Env replaces the inherited one
      for (const std::string& e : Env) overridden |= e.substr(0, e.find('=') + 1) == s.substr(0, s.find('=') + 1);
      if (overridden) continue;
      env.push_back(s);
    }
    env.push_back("XDG_CONFIG_HOME=" + configHome);
    env.insert(env.end(), Env.begin(), Env.end());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{Program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, WorkDir.c_str());
    int rc = posix_spawn(&Pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  // Waits up to ms; false when it still runs.
  bool Wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      rusage usage{};
      pid_t r = wait4(Pid, &status, WNOHANG, &usage);
      if (r == Pid) {
        PeakRssKb = usage.ru_maxrss;
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void Kill() {
    if (Pid > 0 && ExitCode == -1) {
      kill(Pid, SIGKILL);
      Wait(5000);
    }
  }
  std::string Err() const {
    std::ifstream in(ErrFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs to the end (at most ms); the exit code, or -2 when it did not end.
  int Run(const std::vector<std::string>& args, const std::string& configHome, const std::string& errFile,
          int ms = 60000) {
    if (!Start(args, configHome, errFile)) return -3;
    if (!Wait(ms)) {
      Kill();
      return -2;
    }
    return ExitCode;
  }
};

}  // namespace qvtest
