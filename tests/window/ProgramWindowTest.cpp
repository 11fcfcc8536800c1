// The installed program started on the private display: the converter window and
// its task lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"
#include "window/XWindows.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

TProgramRun OnDisplay() {
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name};
  return run;
}

// Waits for the program's converter window; its id or "".
std::string ConverterWindowId(TProgramRun& run) {
  std::string id;
  PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 20000);
  return id;
}

// Asks the window to close as its close box would; true once the program ended.
bool CloseThrough(TProgramRun& run, const std::string& id) {
  RunTool({"xdotool", "windowactivate", "--sync", id});
  RunTool({"xdotool", "key", "alt+F4"});
  return run.Wait(20000);
}

// A window still listed after its program ended is not taken for the window of the
// program a test starts next: its owner counts as ended once it is a zombie or gone.
TEST(ProgramWindow, AWindowsOwnerCountsAsEndedFromItsZombieOn) {
  const auto ownedBy = [](pid_t pid) {
    TXWindow w;
    w.Pid = pid;
    return w;
  };
  EXPECT_FALSE(TXWindow{}.OwnerEnded()) << "a window that names no process";
  EXPECT_FALSE(ownedBy(getpid()).OwnerEnded());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  const TXWindow w = ownedBy(child);
  EXPECT_TRUE(PollFor([&] { return w.OwnerEnded(); }, 10000)) << "a zombie";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(w.OwnerEnded()) << "reaped";
}

TEST(ProgramWindow, TheConverterWindowOpensAndClosingItEndsTheProgramWithZero) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  TProgramRun run = OnDisplay();
  ASSERT_TRUE(run.Start({dir.Sys("a.mp4"), dir.Sys("b.txt"), dir.Sys("c.MKV")}, dir.Sys(), dir.Sys("err.txt")));
  const std::string id = ConverterWindowId(run);
  ASSERT_FALSE(id.empty()) << run.Err();
  ASSERT_TRUE(CloseThrough(run, id)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  EXPECT_TRUE(dir.Exists("Quorvane/MainSettings.ini")) << "the window writes its settings when it goes";
  // The server takes in an ended program's going in its own time.
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Quorvane$").empty(); }, 10000)) << "no window is left behind";
}

TEST(ProgramWindow, TaskEditHoldsTheTaskWhileItsWindowIsOpenAndAMissingTaskOpensWithoutOne) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  const std::string task = "Quorvane/TaksList/{0F3C4D2A-1B2C-4D5E-8F90-A1B2C3D4E5F6}/";
  // Its file exists, so the window opens without a message about removed files.
  dir.Write("clip.mp4", "x");
  dir.Write(task + "TaskData", "PresetName=Main\r\nPresetMode=1\r\nitem1=" + dir.Sys("clip.mp4") + "\r\n");
  {
    TProgramRun run = OnDisplay();
    ASSERT_TRUE(run.Start({"-TaskEdit", "{0F3C4D2A-1B2C-4D5E-8F90-A1B2C3D4E5F6}"}, dir.Sys(), dir.Sys("err.txt")));
    const std::string id = ConverterWindowId(run);
    ASSERT_FALSE(id.empty()) << run.Err();
    EXPECT_TRUE(dir.Exists(task + "TaskEdit")) << "locked while the window is open";
    ASSERT_TRUE(CloseThrough(run, id)) << run.Err();
    EXPECT_EQ(run.ExitCode, 0) << run.Err();
    EXPECT_FALSE(dir.Exists(task + "TaskEdit"));
    EXPECT_TRUE(dir.Exists(task + "TaskData"));
  }
  {
    TProgramRun run = OnDisplay();
    ASSERT_TRUE(run.Start({"-TaskEdit", "{missing}"}, dir.Sys(), dir.Sys("err.txt")));
    const std::string id = ConverterWindowId(run);
    ASSERT_FALSE(id.empty()) << run.Err();
    EXPECT_FALSE(dir.Exists("Quorvane/TaksList/{missing}"));
    ASSERT_TRUE(CloseThrough(run, id)) << run.Err();
    EXPECT_EQ(run.ExitCode, 0) << run.Err();
  }
}

}  // namespace
}  // namespace qv::test
