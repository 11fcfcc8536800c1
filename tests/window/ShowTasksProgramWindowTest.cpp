// Show Tasks in the installed converter while a task list runs: the task list it starts
// finds the running one's lock and ends without a window, leaving "task.run" as it was,
// and the running task list's window becomes the active one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/ProgramSession.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

constexpr const char* kTaskListTitle = "^Quorvane: Task List$";

std::string ActiveWindow() {
  std::string id = RunTool({"xdotool", "getactivewindow"});
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// The children of the process that run the program as a task list (the one Show Tasks
// starts), zombies included.
std::vector<pid_t> TaskListChildren(pid_t parent) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ppid ...: the name may hold blanks, so read after its ')'.
    const size_t close = line.rfind(')');
    char state = 0;
    long ppid = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 ||
        ppid != parent)
      continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(std::string(1, '\0') + "-TaskListMode") != std::string::npos || state == 'Z')
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// What the lock is: its file and its content.
struct TLockState {
  ino_t Inode = 0;
  std::string Content;
  bool operator==(const TLockState&) const = default;
};
TLockState LockState(const std::string& path) {
  TLockState s;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) s.Inode = st.st_ino;
  std::ifstream in(path, std::ios::binary);
  s.Content.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

TEST(ShowTasksProgramWindow, ShowTasksBringsTheRunningTaskListToTheFront) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  const std::string config = dir.Sys("config");
  const std::vector<std::string> env{"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  TUser user("show-tasks");
  TProgramRun list;
  list.Env = env;
  ASSERT_TRUE(list.Start({"-TaskListMode"}, config, dir.Sys("list-err.txt")));
  const std::string listWindow = user.WaitWindow(kTaskListTitle, 60000);
  if (listWindow.empty()) list.Kill();
  ASSERT_FALSE(listWindow.empty()) << list.Err();
  const std::string lock = config + "/Quorvane/task.run";
  const TLockState held = LockState(lock);
  ASSERT_EQ(held.Content, "test");

  TProgramRun converter;
  converter.Env = env;
  ASSERT_TRUE(converter.Start({}, config, dir.Sys("converter-err.txt")));
  const std::string converterWindow = user.WaitWindow("^Quorvane$");
  if (converterWindow.empty()) converter.Kill();
  ASSERT_FALSE(converterWindow.empty()) << converter.Err();
  const auto makeConverterActive = [&] {
    user.Activate(converterWindow);
    return PollFor([&] { return ActiveWindow() == converterWindow; }, 10000);
  };
  std::vector<std::string> windows = VisibleWindowIds();
  std::sort(windows.begin(), windows.end());
  const auto noNewWindow = [&] {
    std::vector<std::string> now = VisibleWindowIds();
    std::sort(now.begin(), now.end());
    return now == windows;
  };

  // The button: the second task list ends, and the running one is in front. A click
  // that reaches the window before it takes input is lost: it is given again when no
  // task list was started for it.
  bool inFront = false;
  for (int attempt = 0; attempt < 3 && !inFront; ++attempt) {
    ASSERT_TRUE(makeConverterActive()) << ActiveWindow();
    TLayoutControl button;
    ASSERT_TRUE(user.Find(converterWindow, "Show Tasks", button)) << WindowTextProperty(converterWindow, "_QV_LAYOUT");
    std::vector<pid_t> started;
    user.Click(converterWindow, button);
    PollFor([&] { return !(started = TaskListChildren(converter.Pid)).empty() || ActiveWindow() == listWindow; }, 5000);
    inFront = PollFor([&] { return ActiveWindow() == listWindow; }, 20000);
    if (!inFront && !started.empty()) break;  // started, and still not in front
  }
  EXPECT_TRUE(inFront) << "active: " << ActiveWindow() << ", task list: " << listWindow
                       << ", converter: " << converterWindow << "\n"
                       << converter.Err();
  EXPECT_TRUE(PollFor([&] { return TaskListChildren(converter.Pid).empty(); }, 20000)) << "the second task list ended";
  EXPECT_TRUE(noNewWindow());
  EXPECT_EQ(LockState(lock), held) << "task.run is the running task list's, untouched";

  // The same second task list started by hand: it ends with 0, and the task list is
  // brought to the front again.
  ASSERT_TRUE(makeConverterActive()) << ActiveWindow();
  TProgramRun second;
  second.Env = env;
  EXPECT_EQ(second.Run({"-TaskListMode"}, config, dir.Sys("second-err.txt"), 30000), 0) << second.Err();
  EXPECT_TRUE(PollFor([&] { return ActiveWindow() == listWindow; }, 10000)) << ActiveWindow();
  EXPECT_TRUE(noNewWindow());
  EXPECT_EQ(LockState(lock), held);

  // Both close as their close boxes would close them, each ending with 0.
  for (auto [window, run] : {std::pair{converterWindow, &converter}, std::pair{listWindow, &list}}) {
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
      user.Activate(window);
      RunTool({"xdotool", "key", "--window", window, "alt+F4"});
      ended = run->Wait(attempt < 2 ? 20000 : qvtest::kConverterEndMs);
    }
    if (!ended) run->Kill();
    EXPECT_TRUE(ended) << window;
    EXPECT_EQ(run->ExitCode, 0) << run->Err();
    EXPECT_TRUE(WaitWindowGone(window)) << "no window is left behind";
  }
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace qv::test
