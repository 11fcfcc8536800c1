// The installed program started from a clip's folder with names as a shell gives them:
// a relative clip name is proposed an output beside the clip, which the task list then
// writes there (never in the task's own folder under the configuration folder); a
// folder typed as the output gets the proposed file name in it, and a folder that does
// not exist is refused with an error box that says so while the dialog stays, as is the
// clip itself, and an output a waiting task also writes is asked about; names holding
// quotes, blanks, bars and line breaks are listed one entry each. Controls are found
// through the layout the program publishes on its windows (QV_TEST_LAYOUT).
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/ProgramSession.h"
#include "window/WindowTestUtil.h"
#include "window/XWindows.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// A clip of seconds length with sound.
bool MakeClip(const std::string& path, int seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string d = std::to_string(seconds);
  const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=" + d +
                          " -f lavfi -i sine=frequency=440:duration=" + d +
                          " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

double Duration(const std::string& file) {
  const std::string facts =
      RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1", file});
  const size_t at = facts.find("duration=");
  return at == std::string::npos ? 0.0 : std::atof(facts.c_str() + at + 9);
}

// A process the program started and left behind (the task list), adopted while the
// guard lives so that it can be waited for, and killed when the test ends early.
struct TAdopted {
  pid_t Pid = -1;
  int ExitCode = -1;
  TAdopted() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~TAdopted() {
    if (Pid > 0 && ExitCode == -1) {
      kill(Pid, SIGKILL);
      Wait(5000);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  bool AdoptOwnerOf(const std::string& window) {
    Pid = static_cast<pid_t>(WindowPid(window));
    return Pid > 0;
  }
  bool Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(Pid, &status, WNOHANG);
      if (r == Pid) {
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (r < 0 || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// The installed converter on the private display, started in a folder of its own with
// the arguments given, publishing its controls.
struct TConverterRun {
  TProgramRun Run;
  std::string Main;  // the converter window
  bool Start(const TTestDir& dir, const std::string& workDir, const std::vector<std::string>& args) {
    Run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
    Run.WorkDir = workDir;
    if (!Run.Start(args, dir.Sys("config"), dir.Sys("err.txt"))) return false;
    PollFor([&] { return !(Main = VisibleWindow("^Quorvane$")).empty() || Run.Wait(0); }, 20000);
    return !Main.empty();
  }
  ~TConverterRun() { Run.Kill(); }
};

// Waits until the window publishes a control of that text or name; its copy, or one
// with an empty class when none came.
TLayoutControl WaitForControl(const std::string& window, const std::string& textOrName, int ms = 20000) {
  TLayoutControl found;
  PollFor(
      [&] {
        const std::vector<TLayoutControl> layout = WindowLayout(window);
        const TLayoutControl* c = FindControl(layout, textOrName);
        if (!c || !c->Enabled) return false;
        found = *c;
        return true;
      },
      ms);
  return found;
}

// The first control whose text starts with the prefix.
TLayoutControl WaitForTextStarting(const std::string& window, const std::string& prefix, int ms = 30000) {
  TLayoutControl found;
  PollFor(
      [&] {
        for (const TLayoutControl& c : WindowLayout(window))
          if (!c.Text.empty() && c.Text.rfind(prefix, 0) == 0) {
            found = c;
            return true;
          }
        return false;
      },
      ms);
  return found;
}

void Click(const std::string& window, const TLayoutControl& c) {
  RunTool({"xdotool", "windowactivate", "--sync", window});
  RunTool({"xdotool", "mousemove", "--window", window, std::to_string(c.CentreX()), std::to_string(c.CentreY()),
           "click", "1"});
}

// Convert in the converter window; the options dialog that opens.
std::string OpenOptions(TConverterRun& converter) {
  std::string dialog;
  // A click before the window takes input opens nothing: it is tried again, where the
  // button is then (the window manager can resize the window after its first layout).
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    const TLayoutControl convert = WaitForControl(converter.Main, "Convert");
    if (convert.Class.empty()) return std::string();
    Click(converter.Main, convert);
    PollFor([&] { return !(dialog = NewWindow({converter.Main}, 300)).empty(); }, 15000);
  }
  return dialog;
}

// The converter started in the clips folder on clip.mp4 with its options dialog open:
// the dialog, and its output box in output; "" (the test failed) when either did not
// come.
std::string OpenOptionsOnClip(TConverterRun& converter, const TTestDir& dir, TLayoutControl& output) {
  if (!converter.Start(dir, dir.Sys("clips"), {"clip.mp4"})) {
    ADD_FAILURE() << "no converter window: " << converter.Run.Err();
    return std::string();
  }
  const std::string dialog = OpenOptions(converter);
  if (dialog.empty()) {
    ADD_FAILURE() << "no options dialog: " << converter.Run.Err();
    return std::string();
  }
  output = WaitForTextStarting(dialog, dir.Sys("clips/"));
  if (output.Class.empty()) {
    ADD_FAILURE() << "no output box";
    return std::string();
  }
  return dialog;
}

// Replaces the text of the edit showing it by another, as a user types it, and waits
// until the edit shows all of it.
void TypeInto(const std::string& window, const TLayoutControl& edit, const std::string& text) {
  RunTool({"xdotool", "windowactivate", "--sync", window});
  EXPECT_TRUE(TUser("names").TypeOver(window, edit, text)) << "the edit shows the typed text";
}

// The task list the converter hands its task to: adopted, the output waited for, then
// closed as its close box would close it.
void ExpectConvertedByTheTaskList(TAdopted& taskList, const std::string& output, double seconds) {
  std::string list;
  ASSERT_TRUE(PollFor([&] { return !(list = VisibleWindow("^Quorvane: Task List$")).empty(); }, 60000));
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  PollFor([&] { return std::filesystem::exists(output) && Duration(output) > seconds - 0.1; }, 120000);
  EXPECT_NEAR(Duration(output), seconds, 0.1) << output;
  RunTool({"xdotool", "windowactivate", "--sync", list});
  RunTool({"xdotool", "key", "--window", list, "alt+F4"});
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);
}

// Every file below the folder whose name ends with the extension.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& ext) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ext) found.push_back(it->path());
  return found;
}

TEST(NamesProgramWindow, ARelativeClipNameIsConvertedBesideTheClip) {
  QV_REQUIRE_DISPLAY();
  TAdopted taskList;
  TTestDir dir;
  ASSERT_TRUE(MakeClip(dir.Sys("clips/clip.mp4"), 2));
  TConverterRun converter;
  ASSERT_TRUE(converter.Start(dir, dir.Sys("clips"), {"clip.mp4"})) << converter.Run.Err();
  const std::string dialog = OpenOptions(converter);
  ASSERT_FALSE(dialog.empty()) << converter.Run.Err();
  // The output box proposes the clip's folder.
  const TLayoutControl output = WaitForTextStarting(dialog, dir.Sys("clips/"));
  EXPECT_EQ(output.Text, dir.Sys("clips/clip.converted.mp4"));
  PollSettledCapture(dialog, "names-relative-clip-options.png");
  const TLayoutControl ok = WaitForControl(dialog, "OK");
  ASSERT_FALSE(ok.Class.empty());
  Click(dialog, ok);
  ASSERT_TRUE(converter.Run.Wait(30000)) << converter.Run.Err();
  EXPECT_EQ(converter.Run.ExitCode, 0) << converter.Run.Err();
  ExpectConvertedByTheTaskList(taskList, dir.Sys("clips/clip.converted.mp4"), 2);
  EXPECT_TRUE(FilesEndingIn(dir.Sys("config"), ".mp4").empty()) << FilesEndingIn(dir.Sys("config"), ".mp4")[0];
}

TEST(NamesProgramWindow, AFolderTypedAsTheOutputGetsTheProposedNameAndAMissingOneIsRefused) {
  QV_REQUIRE_DISPLAY();
  TAdopted taskList;
  TTestDir dir;
  ASSERT_TRUE(MakeClip(dir.Sys("clips/clip.mp4"), 2));
  std::filesystem::create_directories(dir.Sys("x/out"));
  TConverterRun converter;
  TLayoutControl output;
  const std::string dialog = OpenOptionsOnClip(converter, dir, output);
  ASSERT_FALSE(dialog.empty());

  // A folder that does not exist: an error box, and the dialog stays.
  TypeInto(dialog, output, dir.Sys("x/missing/"));
  TLayoutControl ok = WaitForControl(dialog, "OK");
  ASSERT_FALSE(ok.Class.empty());
  Click(dialog, ok);
  std::string box;
  ASSERT_TRUE(PollFor([&] { return !(box = NewWindow({converter.Main, dialog})).empty(); }, 30000))
      << converter.Run.Err();
  EXPECT_FALSE(WaitForTextStarting(box, "The output folder cannot be written to").Class.empty())
      << "the box shows: " << WindowTextProperty(box, "_QV_LAYOUT") << "\nthe dialog: "
      << WindowTextProperty(dialog, "_QV_LAYOUT");
  // The next line names the cause (the box shows each line, wrapped, in captions of its own).
  std::string lines;
  for (const TLayoutControl& c : WindowLayout(box))
    if (c.Class == "TFrameCaption") lines += c.Text;
  EXPECT_NE(lines.find("folder.The folder " + dir.Sys("x/missing") + " does not exist."), std::string::npos)
      << lines;
  PollSettledCapture(box, "names-missing-output-folder.png");
  const TLayoutControl boxOk = WaitForControl(box, "OK");
  ASSERT_FALSE(boxOk.Class.empty());
  Click(box, boxOk);
  ASSERT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), box) == 0; }, 30000));
  EXPECT_EQ(std::ranges::count(VisibleWindowIds(), dialog), 1) << "the options dialog stays";
  EXPECT_FALSE(converter.Run.Wait(0));
  EXPECT_FALSE(std::filesystem::exists(dir.Sys("x/missing")));

  // An existing folder: the proposed file name in it.
  output = WaitForTextStarting(dialog, dir.Sys("x/missing/"));
  ASSERT_FALSE(output.Class.empty());
  TypeInto(dialog, output, dir.Sys("x/out/"));
  Click(dialog, ok);
  ASSERT_TRUE(converter.Run.Wait(30000)) << converter.Run.Err();
  EXPECT_EQ(converter.Run.ExitCode, 0) << converter.Run.Err();
  ExpectConvertedByTheTaskList(taskList, dir.Sys("x/out/clip.converted.mp4"), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.Sys("x/out/.mp4")));
  EXPECT_FALSE(std::filesystem::exists(dir.Sys("clips/clip.converted.mp4")));
}

// The box a click on OK opened: its text is shown (drawn, and published starting with
// the prefix) and its picture saved; then the button named is clicked and the box goes,
// while the options dialog stays.
void ExpectBoxThenAnswer(const TConverterRun& converter, const std::string& dialog, const std::string& prefix,
                         const std::string& picture, const std::string& button) {
  std::string box;
  ASSERT_TRUE(PollFor([&] { return !(box = NewWindow({converter.Main, dialog})).empty(); }, 30000))
      << converter.Run.Err();
  const TLayoutControl text = WaitForTextStarting(box, prefix);
  ASSERT_FALSE(text.Class.empty()) << "the box shows: " << WindowTextProperty(box, "_QV_LAYOUT");
  const TShot shot = PollSettledCapture(box, picture);
  ASSERT_GT(shot.W, text.Rect.right);
  ASSERT_GT(shot.H, text.Rect.bottom);
  EXPECT_GT(shot.Differing(text.Rect, shot.At(text.Rect.left, text.Rect.top)), 100) << "the text is drawn";
  const TLayoutControl answer = WaitForControl(box, button);
  ASSERT_FALSE(answer.Class.empty());
  Click(box, answer);
  ASSERT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), box) == 0; }, 30000));
  EXPECT_EQ(std::ranges::count(VisibleWindowIds(), dialog), 1) << "the options dialog stays";
}

TEST(NamesProgramWindow, TheClipItselfIsRefusedAsTheOutputAndOneAWaitingTaskWritesIsAskedAbout) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  ASSERT_TRUE(MakeClip(dir.Sys("clips/clip.mp4"), 1));
  const std::string clip = dir.Read("clips/clip.mp4");
  std::filesystem::create_directories(dir.Sys("out"));
  // A task waiting in the task list that will write out/theirs.mp4.
  dir.Write("config/Quorvane/TaksList/{W}/TaskData",
            "PresetMode=1\r\nPresetName=Main\r\nParams=/x/src.kro|0|" + dir.Sys("out/theirs.mp4") +
                "|854|480|||||320|180|aac|libx264|230|25|1|192|44100|0|65|-crf||[320x180]\r\noutput1=" +
                dir.Sys("out/theirs.mp4") + "\r\nitem1=" + dir.Sys("clips/other.mp4") + "\r\n[file1]\r\ntime=1000\r\n");
  TConverterRun converter;
  TLayoutControl output;
  const std::string dialog = OpenOptionsOnClip(converter, dir, output);
  ASSERT_FALSE(dialog.empty());
  const TLayoutControl ok = WaitForControl(dialog, "OK");
  ASSERT_FALSE(ok.Class.empty());

  TypeInto(dialog, output, dir.Sys("clips/clip.mp4"));
  Click(dialog, ok);
  ExpectBoxThenAnswer(converter, dialog, "The output would replace one of the task's source files:",
                      "names-output-is-the-clip.png", "OK");
  ASSERT_FALSE(HasFatalFailure());

  output = WaitForTextStarting(dialog, dir.Sys("clips/clip.mp4"));
  ASSERT_FALSE(output.Class.empty());
  TypeInto(dialog, output, dir.Sys("out/theirs.mp4"));
  Click(dialog, ok);
  ExpectBoxThenAnswer(converter, dialog, "Output video file already exists", "names-output-of-a-waiting-task.png",
                      "Cancel");
  ASSERT_FALSE(HasFatalFailure());

  // Cancelled: nothing written, the converter closes as it was.
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "key", "--window", dialog, "Escape"});
  ASSERT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), dialog) == 0; }, 30000));
  RunTool({"xdotool", "windowactivate", "--sync", converter.Main});
  RunTool({"xdotool", "key", "--window", converter.Main, "alt+F4"});
  ASSERT_TRUE(converter.Run.Wait(qvtest::kConverterEndMs)) << converter.Run.Err();
  EXPECT_EQ(converter.Run.ExitCode, 0) << converter.Run.Err();
  EXPECT_TRUE(dir.Read("clips/clip.mp4") == clip);
  EXPECT_FALSE(std::filesystem::exists(dir.Sys("out/theirs.mp4")));
  std::vector<std::string> tasks;
  for (auto& e : std::filesystem::directory_iterator(dir.Sys("config/Quorvane/TaksList")))
    tasks.push_back(e.path().filename());
  EXPECT_EQ(tasks, std::vector<std::string>{"{W}"}) << "no task was written";
}

TEST(NamesProgramWindow, NamesWithQuotesBlanksBarsAndLineBreaksAreListedOneEach) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  const std::vector<std::string> names = {"q\"t.mp4", "sp ace.mp4", "a|b.mp4", "new\nline.mp4"};
  for (const std::string& name : names) ASSERT_TRUE(MakeClip(dir.Sys("clips/" + name), 1)) << name;
  TConverterRun converter;
  ASSERT_TRUE(converter.Start(dir, dir.Sys("clips"), names)) << converter.Run.Err();
  // The status bar counts four files and names the focused first one.
  const TLayoutControl count = WaitForTextStarting(converter.Main, "File 1 of ");
  EXPECT_EQ(count.Text, "File 1 of 4") << converter.Run.Err();
  EXPECT_FALSE(WaitForControl(converter.Main, "q\"t.mp4").Class.empty()) << converter.Run.Err();
  PollSettledCapture(converter.Main, "names-odd-characters.png");
  RunTool({"xdotool", "windowactivate", "--sync", converter.Main});
  RunTool({"xdotool", "key", "--window", converter.Main, "alt+F4"});
  ASSERT_TRUE(converter.Run.Wait(30000)) << converter.Run.Err();
  EXPECT_EQ(converter.Run.ExitCode, 0) << converter.Run.Err();
}

}  // namespace
}  // namespace qv::test
