// The installed converter on the private display, started with what a user's folders
// may hold in place of its own files: saved window sizes and splitter positions far
// beyond any screen, settings that are FIFOs or links to devices, a FIFO given as a
// clip and an icon theme whose index is a FIFO. The window opens whole on the screen,
// answers, opens its file dialog and closes; nothing that is not a regular file is
// waited on or replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

mode_t TypeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The value of key in the text of an INI file ("" when missing).
std::string IniValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 2;
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

// Ends the program when a test leaves early (a window that never came, a close that
// was not taken).
struct TKillAtEnd {
  TProgramRun& Run;
  ~TKillAtEnd() { Run.Kill(); }
};

// Starts the converter with the user folder of dir; the window's id, or "" when none
// came (the run's errors are then in run.Err()).
std::string StartConverter(TProgramRun& run, const TTestDir& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  run.Env.insert(run.Env.end(), env.begin(), env.end());
  if (!run.Start(args, dir.Sys(), dir.Sys("err.txt"))) return {};
  std::string id;
  PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 30000);
  return id;
}

// Closes the window as its close box would; true when the program then ends with 0.
// A key that reaches the window before it takes input is lost: it is sent again.
bool CloseConverter(TProgramRun& run, const std::string& id) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "key", "--window", id, "alt+F4"});
    if (run.Wait(15000)) return run.ExitCode == 0;
  }
  return false;
}

// The property list as the window lays it out; nil before it is drawn.
const TLayoutControl* PropertyList(const std::vector<TLayoutControl>& layout) {
  for (const TLayoutControl& c : layout)
    if (c.Class == "TFrameOptionsList") return &c;
  return nullptr;
}

constexpr int32_t kFrame = 8;

TEST(HostileInputProgramWindow, SavedSizesBeyondTheScreenOpenTheWholeWindowOnIt) {
  QV_REQUIRE_DISPLAY();
  const char* cases[] = {
      "MainFormSizePos=0,0,99999999,600,0\r\n",
      "MainFormSizePos=0,0,40000,600,0\r\n",
      "MainFormSizePos=0,0,1200,800,0\r\nPreviewWidth=-2147483648\r\nPreviewHeight=-2147483648\r\n",
      "MainFormSizePos=0,0,1200,800,0\r\nPreviewWidth=2147483647\r\nPreviewHeight=2147483647\r\n",
  };
  for (const char* settings : cases) {
    SCOPED_TRACE(settings);
    TTestDir dir;
    dir.Write("Quorvane/MainSettings.ini", std::string("[Main]\r\n") + settings);
    TProgramRun run;
    TKillAtEnd guard{run};
    const std::string id = StartConverter(run, dir, {});
    ASSERT_FALSE(id.empty()) << run.Err();
    // On the screen, give or take the window manager's frame.
    const TRect r = WindowRect(id);
    EXPECT_GE(r.left, -kFrame);
    EXPECT_GE(r.top, -kFrame);
    EXPECT_LE(r.right, 1920 + kFrame);
    EXPECT_LE(r.bottom, 1080 + kFrame);
    EXPECT_GE(r.right - r.left, 800) << "the window's least width";
    // The property list and the preview beside it both keep room.
    std::vector<TLayoutControl> layout;
    ASSERT_TRUE(PollFor([&] { return PropertyList(layout = WindowLayout(id)) != nullptr; }, 15000));
    const TLayoutControl* list = PropertyList(layout);
    EXPECT_GE(list->Rect.right - list->Rect.left, 200);
    EXPECT_LE(list->Rect.right, r.right - r.left - 100);
    EXPECT_GE(list->Rect.bottom - list->Rect.top, 100);
    ASSERT_TRUE(CloseConverter(run, id)) << run.Err();
    // What is saved back is what the window had.
    const std::string saved = dir.Read("Quorvane/MainSettings.ini");
    const std::string placement = IniValue(saved, "MainFormSizePos");
    int dx = 0, dy = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(placement.c_str(), "%d,%d,%d,%d", &dx, &dy, &w, &h), 4) << saved;
    EXPECT_LE(w, 1920);
    EXPECT_LE(h, 1080);
    for (const char* key : {"PreviewWidth", "PreviewHeight"}) {
      const int value = std::atoi(IniValue(saved, key).c_str());
      EXPECT_GT(value, 0) << key << "\n" << saved;
      EXPECT_LT(value, 1920) << key << "\n" << saved;
    }
  }
}

TEST(HostileInputProgramWindow, FilesThatAreNoRegularFileAreNeitherWaitedOnNorReplaced) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.Sys("Quorvane"));
  // Program options as a FIFO; the window settings as a link to a device (to a FIFO
  // where devices cannot be made).
  ASSERT_EQ(mkfifo(dir.Sys("Quorvane/apr.ini").c_str(), 0600), 0);
  const bool device = mknod(dir.Sys("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // root only
  if (!device) {
    ASSERT_EQ(mkfifo(dir.Sys("null").c_str(), 0600), 0);
  }
  const mode_t settingsType = device ? S_IFCHR : S_IFIFO;
  ASSERT_EQ(symlink(dir.Sys("null").c_str(), dir.Sys("Quorvane/MainSettings.ini").c_str()), 0);
  // The icon theme every lookup passes through has a FIFO as its index in the user's
  // data folder, which is searched first.
  fs::create_directories(dir.Sys("data/icons/Adwaita"));
  ASSERT_EQ(mkfifo(dir.Sys("data/icons/Adwaita/index.theme").c_str(), 0600), 0);
  // A FIFO named as a clip, first on the command line, so the window shows it first.
  ASSERT_EQ(mkfifo(dir.Sys("clip.mp4").c_str(), 0600), 0);

  TProgramRun run;
  TKillAtEnd guard{run};
  // Without zenity on the path the File menu opens the program's own dialog.
  const std::string id = StartConverter(run, dir, {dir.Sys("clip.mp4")},
                                        {"XDG_DATA_HOME=" + dir.Sys("data"), "PATH=/nonexistent-qv-path"});
  ASSERT_FALSE(id.empty()) << run.Err();
  std::vector<TLayoutControl> layout;
  ASSERT_TRUE(PollFor([&] { return PropertyList(layout = WindowLayout(id)) != nullptr; }, 15000)) << run.Err();

  // Add File: the drawn dialog with the theme's icons opens and closes again. A click
  // that lands before the window takes input opens nothing: it is tried again, where
  // the button is then (the window manager can resize the window after its first
  // layout).
  std::string dialog;
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    if (attempt > 0) layout = WindowLayout(id);
    const TLayoutControl* add = FindControl(layout, "Add File");
    ASSERT_TRUE(add);
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "mousemove", "--window", id, std::to_string(add->CentreX()), std::to_string(add->CentreY()),
             "click", "1"});
    PollFor([&] { return !(dialog = NewWindow({id}, 200)).empty() || run.Wait(0); }, 10000);
  }
  ASSERT_FALSE(dialog.empty()) << "the file dialog opens\n" << run.Err();
  const TShot drawn = PollSettledCapture(dialog, "hostile-file-dialog.png");
  EXPECT_GT(drawn.W, 200);
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "key", "--window", dialog, "Escape"});
  ASSERT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), dialog) == 0; }, 10000));

  ASSERT_TRUE(CloseConverter(run, id)) << run.Err();
  EXPECT_EQ(TypeOf(dir.Sys("Quorvane/apr.ini")), S_IFIFO);
  EXPECT_EQ(TypeOf(dir.Sys("Quorvane/MainSettings.ini")), S_IFLNK);
  EXPECT_EQ(TypeOf(dir.Sys("null")), settingsType);
  EXPECT_EQ(TypeOf(dir.Sys("data/icons/Adwaita/index.theme")), S_IFIFO);
  EXPECT_EQ(TypeOf(dir.Sys("clip.mp4")), S_IFIFO);
}

}  // namespace
}  // namespace qv::test
