// The installed task list in its window on the private display, over a session as a
// user meets it: a task of three clips whose second is a text file stops at that job,
// and its panel says why and names the clip (build/evidence/task-list-skipped.png),
// also after Start runs it again; Hide Finished and Show Finished leave a clicked
// row's panel live; deleting the tasks leaves nothing to start; the window closed and
// opened again stands where it stood. Controls are found through the layout the
// program publishes on its window (QV_TEST_LAYOUT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/ProgramSession.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

constexpr const char* kTitle = "^Quorvane: Task List$";
// The build's task tool, which prepares a task as the converter window does.
const std::string kMakeTask = QV_DIST_DIR "/../app/qv_make_task";

// A clip with sound, 1 s long unless told.
bool MakeClip(const std::string& path, const char* size, int seconds = 1) {
  int status = -1;
  const std::string duration = ":duration=" + std::to_string(seconds);
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           std::string("testsrc2=size=") + size + ":rate=25" + duration, "-f", "lavfi", "-i",
           "sine=frequency=440" + duration, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
           "aac", "-shortest", path},
          &status);
  return status == 0 && std::filesystem::exists(path);
}

// A task of the clips under the user folder dir/config, its outputs in dir/out (or
// the folder given); the task's folder, "" when the tool failed.
std::string MakeTask(const TTestDir& dir, const std::vector<std::string>& clips, const std::string& out = "out") {
  // The tool's errors come with its output, for the test's message.
  std::vector<std::string> args{"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "XDG_CONFIG_HOME=" + dir.Sys("config"),
                                kMakeTask, "--program-folder", QV_DIST_DIR "/KroX/Main", "--output-folder",
                                dir.Sys(out), "--"};
  args.insert(args.end(), clips.begin(), clips.end());
  int status = -1;
  const std::string printed = RunTool(args, &status);
  EXPECT_EQ(status, 0) << printed;
  if (status != 0) return std::string();
  return printed.substr(0, printed.find('\n'));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state of job n as the task's "TaskData" records it (0 when none is written).
int JobState(const std::string& task, int n) {
  const std::string text = ReadFile(task + "/TaskData");
  const size_t section = text.find("[file" + std::to_string(n) + "]");
  if (section == std::string::npos) return -1;
  const size_t next = text.find("\n[", section + 1);
  const size_t state = text.find("\nState=", section);
  if (state == std::string::npos || state > next) return 0;
  return std::atoi(text.c_str() + state + 7);
}

// Marks every job of the task finished, as a finished run leaves it.
void MarkFinished(const std::string& task, int jobs) {
  std::string text = ReadFile(task + "/TaskData");
  for (int n = 1; n <= jobs; ++n) {
    const std::string section = "[file" + std::to_string(n) + "]\r\n";
    const size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + section.size(), "State=1\r\n");
  }
  std::ofstream(task + "/TaskData", std::ios::binary | std::ios::trunc) << text;
}

// Lines of the program's standard error that contain the text.
int CountLines(const std::string& err, const std::string& text) {
  std::istringstream in(err);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

// Pixels of the rectangle that differ clearly from the colour at its top-left corner.
int32_t Marks(const TShot& shot, const TRect& r) {
  if (shot.W <= 0) return 0;
  const uint32_t bg = shot.At(std::max(0, r.left), std::max(0, r.top));
  int32_t n = 0;
  for (int32_t y = std::max(0, r.top); y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(shot.W, r.right); ++x) {
      const uint32_t c = shot.At(x, y);
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((c >> s) & 255) - int((bg >> s) & 255));
      n += d > 90;
    }
  return n;
}

class TaskListSessionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    ASSERT_TRUE(std::filesystem::exists(kMakeTask)) << kMakeTask << " is built with the program";
    Dir.Write("out/.keep", "");
  }
  void TearDown() override { Run.Kill(); }

  // Starts the task list on the display; its window, "" when none came. A wrapper
  // (a program and its arguments) runs the program's path with "-TaskListMode".
  std::string Open(const std::string& err, std::vector<std::string> wrapper = {}) {
    Run = TProgramRun();
    Run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
    std::vector<std::string> args{"-TaskListMode"};
    if (!wrapper.empty()) {
      Run.Program = wrapper.front();
      args.assign(wrapper.begin() + 1, wrapper.end());
      args.push_back(qvtest::kQuorvane);
      args.push_back("-TaskListMode");
    }
    if (!Run.Start(args, Dir.Sys("config"), Dir.Sys(err))) return std::string();
    std::string window;
    PollFor([&] { return !(window = VisibleWindow(kTitle)).empty() || Run.Wait(0); }, 60000);
    // Laid out and drawn once: the layout names the panel.
    if (!window.empty()) PollFor([&] { return Find(window, "TFrameTaskPanel").has_value(); }, 20000);
    return window;
  }
  // Closes the window as its close box would, and waits for the process and for its
  // window to leave the server (the next program's window is found by its title).
  bool Close(const std::string& window) {
    // A key that reaches the window before it is active is lost: it is pressed again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      RunTool({"xdotool", "windowactivate", "--sync", window});
      RunTool({"xdotool", "key", "--window", window, "alt+F4"});
      if (Run.Wait(20000)) return WaitWindowGone(window);
    }
    return false;
  }
  static std::optional<TLayoutControl> Find(const std::string& window, const std::string& textOrName) {
    const std::vector<TLayoutControl> layout = WindowLayout(window);
    const TLayoutControl* c = FindControl(layout, textOrName);
    return c ? std::optional<TLayoutControl>(*c) : std::nullopt;
  }
  // Waits for the control, then clicks its middle.
  bool ClickControl(const std::string& window, const std::string& textOrName) {
    std::optional<TLayoutControl> c;
    if (!PollFor([&] { return (c = Find(window, textOrName)).has_value(); }, 10000)) return false;
    RunTool({"xdotool", "mousemove", "--window", window, std::to_string(c->CentreX()), std::to_string(c->CentreY()),
             "click", "1"});
    return true;
  }
  // Waits until the control is there and check holds for it.
  template <class F>
  bool WaitFor(const std::string& window, const std::string& textOrName, F&& check, int ms = 20000) {
    return PollFor(
        [&] {
          const std::optional<TLayoutControl> c = Find(window, textOrName);
          return c && check(*c);
        },
        ms);
  }

  TTestDir Dir;
  TProgramRun Run;
};

TEST_F(TaskListSessionWindow, ATaskStopsAtItsClipThatIsNoVideoAndItsPanelSaysWhyAlsoAfterStart) {
  ASSERT_TRUE(MakeClip(Dir.Sys("a.mp4"), "320x240"));
  ASSERT_TRUE(MakeClip(Dir.Sys("c.mp4"), "320x240"));
  Dir.Write("b.mp4", "This is a text file, not a video.\n");
  const std::string task = MakeTask(Dir, {Dir.Sys("a.mp4"), Dir.Sys("b.mp4"), Dir.Sys("c.mp4")});
  ASSERT_FALSE(task.empty());

  const std::string window = Open("err.txt");
  ASSERT_FALSE(window.empty()) << Run.Err();
  ASSERT_TRUE(PollFor([&] { return JobState(task, 2) == 2; }, 120000)) << Run.Err();
  EXPECT_EQ(JobState(task, 1), 1);
  EXPECT_EQ(JobState(task, 3), 0) << "the task stops at the skipped job";
  EXPECT_TRUE(Dir.Exists("out/a.converted.mp4"));
  EXPECT_FALSE(Dir.Exists("out/c.converted.mp4"));

  // The panel: which job stopped the task, its clip, and why.
  const auto saysWhy = [&](const TLayoutControl& c) { return c.Text.find("not a video file") != std::string::npos; };
  ASSERT_TRUE(WaitFor(window, "failuretext", saysWhy)) << "the panel says why\n" << Run.Err();
  const std::optional<TLayoutControl> why = Find(window, "failuretext");
  ASSERT_TRUE(why);
  EXPECT_NE(why->Text.find(Dir.Sys("b.mp4")), std::string::npos) << why->Text;
  const std::optional<TLayoutControl> clip = Find(window, "failureclip");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->Text, Dir.Sys("b.mp4"));
  const std::optional<TLayoutControl> heading = Find(window, "failure");
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->Text, "Skipped: 2 / 3");
  // The picture shows the text where the layout puts it.
  const TShot shot = PollSettledCapture(window, "task-list-skipped.png", 10000);
  ASSERT_GT(shot.W, 0);
  EXPECT_GT(Marks(shot, TRect{why->Rect.left + 4, why->Rect.top + 2, why->Rect.right - 4, why->Rect.top + 40}), 60)
      << "the reason is drawn";
  EXPECT_GT(Marks(shot, clip->Rect), 30) << "the clip is drawn";
  // Standard error tells the same.
  EXPECT_EQ(CountLines(Run.Err(), "job 2/3 failed"), 1) << Run.Err();
  EXPECT_GE(CountLines(Run.Err(), "not a video file"), 1) << Run.Err();

  // Start runs the task again; it stops at the same job and says so again, on the
  // panel and on standard error.
  ASSERT_TRUE(ClickControl(window, "Start"));
  ASSERT_TRUE(PollFor([&] { return CountLines(Run.Err(), "job 2/3 failed") == 2; }, 120000)) << Run.Err();
  ASSERT_TRUE(WaitFor(window, "failuretext", saysWhy)) << Run.Err();
  EXPECT_EQ(JobState(task, 2), 2);
  EXPECT_EQ(JobState(task, 3), 0);

  EXPECT_TRUE(Close(window));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
  EXPECT_TRUE(VisibleWindow(kTitle).empty()) << "no window is left behind";
}

TEST_F(TaskListSessionWindow, FinishedRowsHiddenAndShownStayLiveDeletedOnesLeaveNothingAndTheWindowReopensInPlace) {
  Dir.Write("x.mp4", "x");
  Dir.Write("y.mp4", "y");
  const std::string first = MakeTask(Dir, {Dir.Sys("x.mp4")});
  const std::string second = MakeTask(Dir, {Dir.Sys("y.mp4")});
  ASSERT_FALSE(first.empty() || second.empty());
  ASSERT_NO_FATAL_FAILURE(MarkFinished(first, 1));
  ASSERT_NO_FATAL_FAILURE(MarkFinished(second, 1));

  std::string window = Open("err.txt");
  ASSERT_FALSE(window.empty()) << Run.Err();
  const auto enabled = [](const TLayoutControl& c) { return c.Enabled; };
  const auto disabled = [](const TLayoutControl& c) { return !c.Enabled; };
  ASSERT_TRUE(ClickControl(window, "y.mp4"));
  ASSERT_TRUE(WaitFor(window, "TFrameTaskPanel", enabled));
  ASSERT_TRUE(WaitFor(window, "Play", enabled)) << "a finished task offers its output";

  // Hide Finished hides both rows, and the panel of the hidden row's task is grey.
  ASSERT_TRUE(ClickControl(window, "Hide Finished"));
  EXPECT_TRUE(WaitFor(window, "TFrameTaskPanel", disabled));
  EXPECT_TRUE(PollFor([&] { return !Find(window, "y.mp4"); }));
  // Show Finished and a click on a row: the panel lives again, on that row's task.
  ASSERT_TRUE(ClickControl(window, "Show Finished"));
  ASSERT_TRUE(ClickControl(window, "x.mp4"));
  EXPECT_TRUE(WaitFor(window, "TFrameTaskPanel", enabled)) << "the panel stays grey";
  EXPECT_TRUE(WaitFor(window, "Start", enabled));
  EXPECT_TRUE(WaitFor(window, "Play", enabled));
  PollSettledCapture(window, "task-list-shown-again.png", 5000);

  // Deleting both tasks (each row's delete button) leaves no task to start: no Start
  // to press, no Pause or Stop over nothing.
  // A click that lands before the window takes input is lost: it is given again once
  // the row has clearly stayed.
  const auto gone = [&](const std::string& task) { return !std::filesystem::exists(task); };
  for (const std::string& task : {first, second}) {
    for (int attempt = 0; attempt < 3 && !gone(task); ++attempt) {
      ASSERT_TRUE(ClickControl(window, "delete"));
      PollFor([&] { return gone(task); }, 10000);
    }
    ASSERT_TRUE(gone(task)) << task;
  }
  // The rows go from the window without any further input.
  ASSERT_TRUE(PollFor([&] { return !Find(window, "x.mp4") && !Find(window, "y.mp4"); }, 10000))
      << WindowTextProperty(window, "_QV_LAYOUT");
  EXPECT_TRUE(Find(window, "Show Finished")) << "the toggle follows the list";
  EXPECT_TRUE(WaitFor(window, "Start", disabled)) << "Start offered over nothing";
  EXPECT_FALSE(Find(window, "Play"));
  ASSERT_TRUE(ClickControl(window, "Start"));
  EXPECT_FALSE(PollFor([&] { return Find(window, "Pause") || Find(window, "Stop"); }, 2000))
      << "Pause or Stop over nothing";
  PollSettledCapture(window, "task-list-deleted.png", 5000);

  // Moved away from the middle, then closed and opened again, twice: the window
  // stands where it stood.
  const TRect centred = WindowRect(window);
  RunTool({"xdotool", "windowmove", window, "300", "200"});
  ASSERT_TRUE(PollFor([&] { return WindowRect(window).left != centred.left; }, 10000)) << "the window moved";
  TRect where = WindowRect(window);
  // The program hears of the move before the window closes.
  PollFor([&] { return std::exchange(where, WindowRect(window)) == where; }, 2000);
  ASSERT_GT(where.right - where.left, 0);
  for (int again = 0; again < 2; ++again) {
    ASSERT_TRUE(Close(window));
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
    window = Open("err" + std::to_string(again) + ".txt");
    ASSERT_FALSE(window.empty()) << Run.Err();
    const TRect now = WindowRect(window);
    EXPECT_EQ(now, where) << "opened again (" << again + 1 << ") at " << now.left << "," << now.top << " "
                          << now.right - now.left << "x" << now.bottom - now.top << ", closed at " << where.left
                          << "," << where.top << " " << where.right - where.left << "x" << where.bottom - where.top << "\n"
                          << ReadFile(Dir.Sys("config/Quorvane/TaskSettings.ini"));
  }
  EXPECT_TRUE(Close(window));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
  EXPECT_TRUE(VisibleWindow(kTitle).empty()) << "no window is left behind";
}

// The window closed while a job runs (paused, so it still runs then): the job is
// stopped and stays waiting, and its line on standard error says so with the task's
// name, not as a cancel.
TEST_F(TaskListSessionWindow, ClosingTheWindowMidJobSaysTheJobStoppedAndRunsAgain) {
  // Long enough to be still running when the pause is clicked.
  ASSERT_TRUE(MakeClip(Dir.Sys("a.mp4"), "320x240", 60));
  const std::string task = MakeTask(Dir, {Dir.Sys("a.mp4")});
  ASSERT_FALSE(task.empty());
  const std::string name = std::filesystem::path(task).filename().string();

  const std::string window = Open("err.txt");
  ASSERT_FALSE(window.empty()) << Run.Err();
  ASSERT_TRUE(PollFor([&] { return CountLines(Run.Err(), "job 1/1 started") == 1; }, 60000)) << Run.Err();
  ASSERT_TRUE(ClickControl(window, "Pause"));
  ASSERT_TRUE(PollFor([&] { return Find(window, "Resume").has_value(); }, 10000))
      << WindowTextProperty(window, "_QV_LAYOUT");
  EXPECT_TRUE(Close(window));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
  const std::string err = Run.Err();
  EXPECT_EQ(CountLines(err, "task " + name +
                                " job 1/1 stopped as the task list closed; it runs again when the task list next starts"),
            1)
      << err;
  EXPECT_EQ(CountLines(err, "cancelled"), 0) << err;
  EXPECT_EQ(CountLines(err, "task ?"), 0) << err;
  EXPECT_EQ(JobState(task, 1), 0) << "the job still waits";
  EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
}

// Play and Show in Folder of a finished task when the desktop's opener fails (a
// stand-in xdg-open that exits with 1, and a file manager that does not answer) and
// when there is none: each says so in a message that names the output and the opener
// (build/evidence/task-list-opener-{failing,missing}-{play,show}.png).
TEST_F(TaskListSessionWindow, PlayAndShowInFolderSayWhenTheOpenerFailsOrIsMissing) {
  Dir.Write("x.mp4", "x");
  const std::string task = MakeTask(Dir, {Dir.Sys("x.mp4")});
  ASSERT_FALSE(task.empty());
  ASSERT_NO_FATAL_FAILURE(MarkFinished(task, 1));
  const std::string data = ReadFile(task + "/TaskData");
  const size_t at = data.find("output1=");
  ASSERT_NE(at, std::string::npos) << data;
  const std::string output = data.substr(at + 8, data.find_first_of("\r\n", at) - at - 8);
  Dir.Write(output.substr(Dir.Sys().size() + 1), "a finished output");

  const auto tool = [&](const std::string& folder, const std::string& name) {
    Dir.Write(folder + "/" + name, "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(Dir.Sys(folder + "/" + name), std::filesystem::perms::owner_all);
  };
  tool("failing", "xdg-open");
  tool("failing", "gdbus");
  tool("missing", "gdbus");
  struct TCase {
    const char* Tools;
    std::string Play, Show;
  } cases[] = {
      {"failing", "The file \"" + output + "\" cannot be opened: \"xdg-open\" ended with error code 1.",
       "The folder of \"" + output + "\" cannot be shown: \"xdg-open\" ended with error code 1."},
      {"missing", "The file \"" + output + "\" cannot be opened: the program \"xdg-open\" that opens it was not found.",
       "The folder of \"" + output + "\" cannot be shown: the program \"xdg-open\" that shows it was not found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tools);
    const std::string window =
        Open(std::string("err-") + c.Tools + ".txt",
             {"/usr/bin/env", "PATH=" + SessionPath(Dir, Dir.Sys(c.Tools), {"xdg-open", "gdbus"})});
    ASSERT_FALSE(window.empty()) << Run.Err();
    ASSERT_TRUE(ClickControl(window, "x.mp4"));
    for (const auto& [button, text] :
         {std::pair<std::string, std::string>{"Play", c.Play}, {"Show in Folder", c.Show}}) {
      SCOPED_TRACE(button);
      ASSERT_TRUE(WaitFor(window, button, [](const TLayoutControl& b) { return b.Enabled; }));
      // A click before the window takes input is lost: it is given again until a box came.
      std::string box;
      for (int attempt = 0; attempt < 3 && box.empty(); ++attempt) {
        ASSERT_TRUE(ClickControl(window, button));
        PollFor([&] { return !(box = NewWindow({window})).empty(); }, 10000);
      }
      ASSERT_FALSE(box.empty()) << "a message box\n" << Run.Err();
      // The box wraps the message over several captions, above its buttons.
      const auto shown = [&] {
        std::string all;
        for (const TLayoutControl& part : WindowLayout(box)) {
          if (part.Class.find("Button") != std::string::npos) break;
          if (part.Class == "TFrameCaption") all += part.Text;
        }
        return all;
      };
      ASSERT_TRUE(PollFor([&] { return shown() == text; })) << shown();
      const std::string picture =
          std::string("task-list-opener-") + c.Tools + (button == "Play" ? "-play.png" : "-show.png");
      const TShot shot = PollSettledCapture(box, picture, 5000);
      EXPECT_GT(Marks(shot, TRect{0, 0, shot.W, shot.H}), 200) << "the message is drawn";
      ASSERT_TRUE(ClickControl(box, "OK"));
      ASSERT_TRUE(WaitWindowGone(box)) << "OK closes the box";
    }
    EXPECT_TRUE(Close(window));
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
  }
}

// A disk that fills up while the job writes and one that is mounted read-only: each
// job is skipped, and why shows on its task's panel and on standard error. The folders
// are small file systems of a private mount namespace the program runs in.
TEST_F(TaskListSessionWindow, AFullOrReadOnlyOutputFolderIsToldOnThePanelAndOnStandardError) {
  Dir.Write("full/.keep", "");
  Dir.Write("readonly/.keep", "");
  Dir.Write("probe/.keep", "");
  int status = -1;
  RunTool({"unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", Dir.Sys("probe")}, &status);
  if (status != 0) GTEST_SKIP() << "this machine gives no private mount namespace (unshare -rm)";
  ASSERT_TRUE(MakeClip(Dir.Sys("a.mp4"), "640x360"));
  ASSERT_TRUE(MakeClip(Dir.Sys("b.mp4"), "640x360"));
  const std::string full = MakeTask(Dir, {Dir.Sys("a.mp4")}, "full");
  ASSERT_FALSE(full.empty());
  // Made second: its "TaskData" is the newer, so it runs second.
  const std::string readOnly = MakeTask(Dir, {Dir.Sys("b.mp4")}, "readonly");
  ASSERT_FALSE(readOnly.empty());

  const std::string script =
      "mount -t tmpfs -o size=16k tmpfs \"$0\" && mount -t tmpfs -o ro,size=16k tmpfs \"$1\" && shift && exec \"$@\"";
  const std::string window =
      Open("err.txt", {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, Dir.Sys("full"), Dir.Sys("readonly")});
  ASSERT_FALSE(window.empty()) << Run.Err();
  ASSERT_TRUE(PollFor([&] { return JobState(full, 1) == 2 && JobState(readOnly, 1) == 2; }, 120000)) << Run.Err();
  // The file layer's words for ENOSPC and EROFS.
  const std::string noSpace = "There is not enough space on the disk", readOnlyMedia = "The media is write protected";
  EXPECT_TRUE(PollFor([&] { return CountLines(Run.Err(), "job 1/1 failed") == 2; }, 10000)) << Run.Err();
  const std::string err = Run.Err();
  EXPECT_EQ(CountLines(err, noSpace), 1) << err;
  EXPECT_EQ(CountLines(err, readOnlyMedia), 1) << err;

  for (const auto& [clip, reason] :
       {std::pair<std::string, std::string>{"a.mp4", noSpace}, {"b.mp4", readOnlyMedia}}) {
    SCOPED_TRACE(clip);
    ASSERT_TRUE(ClickControl(window, clip));
    EXPECT_TRUE(WaitFor(window, "failuretext", [&](const TLayoutControl& c) {
      return c.Text.find(reason) != std::string::npos;
    })) << (Find(window, "failuretext") ? Find(window, "failuretext")->Text : std::string("no failure text"));
    EXPECT_TRUE(WaitFor(window, "failureclip", [&](const TLayoutControl& c) { return c.Text == Dir.Sys(clip); }));
  }
  PollSettledCapture(window, "task-list-disk-full.png", 5000);
  EXPECT_TRUE(Close(window));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err();
  EXPECT_TRUE(VisibleWindow(kTitle).empty()) << "no window is left behind";
}

}  // namespace
}  // namespace qv::test
