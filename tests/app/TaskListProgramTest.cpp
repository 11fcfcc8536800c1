// The installed program's "-TaskListMode" on a private display: its window converts
// the tasks of its folder with the running job's progress and preview, pauses and
// resumes, keeps its pause over a restart, and deletes a task's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/MediaTestUtil.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

constexpr const char* kTitle = "^Quorvane: Task List$";

void MakeClip(const std::string& path, int seconds, const std::string& size) {
  const std::string d = std::to_string(seconds);
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d, "-f", "lavfi",
                               "-i", "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                               "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac", "-shortest", path}),
            0);
}

// A task for the clip, its "TaskData" dated so that the tasks run in the order made.
std::string MakeTask(const TTestDir& dir, const std::string& clip, time_t when) {
  TScratchProgram program(dir.Sys("config"));
  const std::string task = UnicodeToUTF8(qvtest::PrepareTask(dir, {clip}));
  struct utimbuf t{when, when};
  utime((task + "/TaskData").c_str(), &t);
  return task;
}

int JobState(const std::string& task) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromFile(UTF8ToUnicode(task + "/TaskData"));
  return ini->ReadInteger(u"file1", u"State", 0);
}

std::string Value(std::map<std::string, std::string>& probe, const std::string& key) {
  std::string v = probe[key];
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The window's parts at the default 1080 × 650 (96 DPI): the list on the left, the
// panel right of the 5 px splitter, its buttons in the bottom 48 px.
struct TLayout {
  int32_t W = 0, H = 0;
  int32_t PanelX() const { return 245; }
  int32_t ButtonY() const { return H - 24; }
  TPoint Start() const { return TPoint{PanelX() + 20 + 62, ButtonY()}; }
  TPoint Pause() const { return TPoint{W - 20 - 125 - 10 - 62, ButtonY()}; }
  // The embedded progress window's bar: under the output and progress labels, below
  // the preview, over the panel's content area (the window's height less the buttons).
  int32_t BarY() const { return H - 48 - 120 + 4 + 40 + 7; }
  // The first row, under the list's 40 px header.
  TPoint FirstRow() const { return TPoint{30, 40 + 28}; }
};

void Click(const std::string& window, TPoint at) {
  RunTool({"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

// The spread of the pixels' brightness in the rectangle (0 for a uniform area).
double Spread(const TShot& shot, const TRect& r) {
  double sum = 0, sum2 = 0;
  int32_t n = 0;
  for (int32_t y = std::max(0, r.top); y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(shot.W, r.right); ++x) {
      const uint32_t p = shot.At(x, y);
      const double v = ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
      sum += v;
      sum2 += v * v;
      ++n;
    }
  if (n == 0) return 0;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// Whether the colour at the left end of the row differs from that at its right end
// (a bar filled partway), and how far the left colour reaches.
int32_t FilledRun(const TShot& shot, int32_t y, int32_t left, int32_t right) {
  if (y < 0 || y >= shot.H) return 0;
  const uint32_t fill = shot.At(left, y);
  int32_t x = left;
  while (x < right && shot.At(x, y) == fill) ++x;
  return x - left;
}

// The picture inside the area: from the area's middle lines, the run of pixels that
// differ from the background colour of the area's top-left corner.
TRect Picture(const TShot& shot, const TRect& area) {
  const uint32_t back = shot.At(area.left + 1, area.top + 1);
  const auto differs = [&](int32_t x, int32_t y) {
    const uint32_t p = shot.At(x, y);
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(int((p >> s) & 255) - int((back >> s) & 255));
    return d > 30;
  };
  const int32_t cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
  TRect box{cx, cy, cx, cy};
  while (box.top > area.top && differs(cx, box.top - 1)) --box.top;
  while (box.bottom < area.bottom && differs(cx, box.bottom)) ++box.bottom;
  while (box.left > area.left && differs(box.left - 1, cy)) --box.left;
  while (box.right < area.right && differs(box.right, cy)) ++box.right;
  return box;
}

std::string Crop(const TShot& shot, const TRect& r) {
  std::string rgb;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t p = shot.At(x, y);
      rgb += char((p >> 16) & 255);
      rgb += char((p >> 8) & 255);
      rgb += char(p & 255);
    }
  return rgb;
}

class TaskListProgram : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_DISPLAY(); }
  void TearDown() override {
    for (TProgramRun* run : {&First, &Second}) run->Kill();
  }
  std::string OpenWindow(TProgramRun& run, const TTestDir& dir, const std::string& err) {
    run.Env = {"DISPLAY=" + gDisplay->Name};
    if (!run.Start({"-TaskListMode"}, dir.Sys("config"), dir.Sys(err))) return "";
    std::string window;
    PollFor([&] { return !(window = VisibleWindow(kTitle)).empty(); }, 60000);
    if (!window.empty()) {
      const TRect r = WindowRect(window);
      Layout.W = r.right - r.left;
      Layout.H = r.bottom - r.top;
    }
    return window;
  }
  // Closes the window as its close box would, and waits for the process and for its
  // window to leave the server (the next program's window is found by its title).
  bool CloseWindow(TProgramRun& run, const std::string& window) {
    // On a busy machine the key can reach the window before it is active: it is
    // pressed again while the window is still there.
    for (int attempt = 0; attempt < 3; ++attempt) {
      RunTool({"xdotool", "windowactivate", "--sync", window});
      RunTool({"xdotool", "key", "--window", window, "alt+F4"});
      if (run.Wait(20000)) return WaitWindowGone(window);
    }
    return false;
  }
  TProgramRun First, Second;
  TLayout Layout;
};

TEST_F(TaskListProgram, TheWindowConvertsItsTasksWithProgressAndPreviewAndShowsTheFinishedOne) {
  TTestDir dir;
  dir.Write("out/.keep", "");
  ASSERT_NO_FATAL_FAILURE(MakeClip(dir.Sys("long.mp4"), 20, "1280x720"));
  ASSERT_NO_FATAL_FAILURE(MakeClip(dir.Sys("short.mp4"), 3, "640x360"));
  const std::string longTask = MakeTask(dir, dir.Sys("long.mp4"), 1900000000);
  const std::string shortTask = MakeTask(dir, dir.Sys("short.mp4"), 1900000100);
  ASSERT_FALSE(longTask.empty() || shortTask.empty());
  // Finished rows stay listed.
  dir.Write("config/Quorvane/TaskSettings.ini", "[Main]\r\nShowTasks=1\r\n");

  const std::string window = OpenWindow(First, dir, "err.txt");
  ASSERT_FALSE(window.empty()) << First.Err();
  EXPECT_NE(RunTool({"xprop", "-id", window, "_NET_WM_NAME"}).find("\"Quorvane: Task List\""), std::string::npos);
  ASSERT_EQ(Layout.W, 1080);
  ASSERT_EQ(Layout.H, 650);

  // A second task list makes no window and leaves the tasks to the first.
  Second.Env = {"DISPLAY=" + gDisplay->Name};
  EXPECT_EQ(Second.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err2.txt"), 30000), 0) << Second.Err();
  {
    const std::regex title(kTitle);
    int32_t windows = 0;
    for (const TXWindow& w : ListXWindows(false)) windows += std::regex_search(w.Name, title);
    EXPECT_EQ(windows, 1) << "one window";
  }

  // The first preview image: the panel's preview area is no longer uniform.
  const TRect preview{Layout.PanelX() + 10, 10, Layout.W - 10, Layout.H - 48 - 130};
  TShot shot;
  ASSERT_TRUE(PollFor([&] { return Spread(shot = Capture(window, "task-list-running.png"), preview) > 10; }, 120000))
      << First.Err();
  Click(window, Layout.Pause());
  // Paused: the picture settles; the job's bar is filled partway.
  shot = PollSettledCapture(window, "task-list-running.png", 10000);
  EXPECT_GT(Spread(shot, preview), 10) << "the preview shows the job's picture";
  const int32_t barLeft = Layout.PanelX() + 9, barRight = Layout.W - 9;
  const int32_t filled = FilledRun(shot, Layout.BarY(), barLeft, barRight);
  EXPECT_GT(filled, 0);
  EXPECT_LT(filled, barRight - barLeft) << "the bar is filled partway";
  EXPECT_EQ(JobState(longTask), 0);
  Click(window, Layout.Pause());  // Resume

  ASSERT_TRUE(PollFor([&] { return JobState(longTask) == 1 && JobState(shortTask) == 1; }, 300000)) << First.Err();
  const auto green = [&](int32_t x, int32_t y) {
    const uint32_t p = shot.At(x, y);
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return g > r + 40 && g > b + 40;
  };
  // The job writes its state before the window has taken in the last finish (which
  // shows the focused row's task): both rows' bars are filled to their right end first.
  const auto filledRowBars = [&] {
    int32_t rows = 0;
    for (int32_t y = 45; y < 190; ++y)
      if (green(12, y) && !green(12, y - 1) && green(Layout.PanelX() - 20, y + 2)) ++rows;
    return rows;
  };
  ASSERT_TRUE(PollFor([&] { return (shot = Capture(window, "task-list-finished.png"), filledRowBars() == 2); }, 30000))
      << "both rows show their finish";
  // The finished rows: the first is the long clip's (it finished first).
  Click(window, Layout.FirstRow());
  // The preview over its control bar, output caption and status bar; the output's first
  // frame can take a while to come in a slow (sanitizer) build.
  const TRect viewer{Layout.PanelX(), 0, Layout.W, Layout.H - 48 - 110};
  ASSERT_TRUE(PollFor([&] {
    shot = Capture(window, "task-list-finished.png");
    const TRect p = Picture(shot, viewer);
    return Spread(shot, viewer) > 10 && p.right - p.left > 400;
  }, 30000));
  // Settled, with the picture in it: a refresh of the list as the task's folder changes
  // may load the preview again, and a slow build shows it blank meanwhile.
  ASSERT_TRUE(PollFor([&] {
    shot = PollSettledCapture(window, "task-list-finished.png", 10000);
    const TRect p = Picture(shot, viewer);
    return p.right - p.left > 400;
  }, 60000));
  // The first row's bar is filled across its width: from its left end the fill runs
  // up to the bar's border, with no empty part after it.
  int32_t barTop = -1;
  for (int32_t y = 45; y < 120 && barTop < 0; ++y)
    if (green(12, y)) barTop = y;
  ASSERT_GE(barTop, 0) << "no filled bar in the first row";
  int32_t x = 12;
  while (x < Layout.PanelX() && green(x, barTop + 2)) ++x;
  EXPECT_GT(x - 12, 40);
  const uint32_t after = shot.At(x + 1, barTop + 2);
  EXPECT_FALSE(((after >> 16) & 255) > 200 && ((after >> 8) & 255) > 200 && (after & 255) > 200)
      << "an empty part follows the fill";
  // The panel's preview shows the output's first frame.
  const TRect picture = Picture(shot, viewer);
  const int32_t w = picture.right - picture.left, h = picture.bottom - picture.top;
  ASSERT_GT(w, 400);
  EXPECT_NEAR(double(w) / h, 1280.0 / 720, 0.02);
  std::string expected;
  qvtest::RunFFmpeg({"-i", dir.Sys("out/long.converted.mp4"), "-frames:v", "1", "-vf",
                     "scale=" + std::to_string(w) + ":" + std::to_string(h), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                    &expected);
  const double psnr = qvtest::Psnr(Crop(shot, picture), expected);
  RecordProperty("preview_psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 25.0);

  for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{{"out/long.converted.mp4", 20.0},
                                                                                {"out/short.converted.mp4", 3.0}}) {
    SCOPED_TRACE(name);
    auto probe = qvtest::Probe(dir.Sys(name));
    EXPECT_EQ(Value(probe, "streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(Value(probe, "streams.stream.1.codec_name"), "aac");
    EXPECT_NEAR(atof(Value(probe, "format.duration").c_str()), seconds, 0.1);
  }

  EXPECT_TRUE(CloseWindow(First, window));
  EXPECT_EQ(First.ExitCode, 0) << First.Err();
  EXPECT_TRUE(VisibleWindow(kTitle).empty()) << "no window is left behind";
}

TEST_F(TaskListProgram, PausedAtCloseStaysPausedAfterARestartUntilStartAndDeleteRemovesTheFolder) {
  TTestDir dir;
  dir.Write("out/.keep", "");
  ASSERT_NO_FATAL_FAILURE(MakeClip(dir.Sys("clip.mp4"), 3, "640x360"));
  const std::string task = MakeTask(dir, dir.Sys("clip.mp4"), 1900000000);
  ASSERT_FALSE(task.empty());
  dir.Write("config/Quorvane/TaskSettings.ini", "[Main]\r\nShowTasks=1\r\n");

  std::string window = OpenWindow(First, dir, "err.txt");
  ASSERT_FALSE(window.empty()) << First.Err();
  Click(window, Layout.Pause());
  ASSERT_TRUE(CloseWindow(First, window));
  EXPECT_EQ(First.ExitCode, 0) << First.Err();
  EXPECT_NE(dir.Read("config/Quorvane/TaskSettings.ini").find("Paused=1"), std::string::npos);
  EXPECT_EQ(JobState(task), 0) << "the stopped job stays waiting";
  EXPECT_FALSE(dir.Exists("out/clip.converted.mp4"));

  window = OpenWindow(Second, dir, "err2.txt");
  ASSERT_FALSE(window.empty()) << Second.Err();
  EXPECT_FALSE(PollFor([&] { return dir.Exists("out/clip.converted.mp4"); }, 3000)) << "still paused";
  Click(window, Layout.Start());
  ASSERT_TRUE(PollFor([&] { return JobState(task) == 1; }, 120000)) << Second.Err();
  EXPECT_TRUE(dir.Exists("out/clip.converted.mp4"));
  // The delete button is the rightmost light grey icon at the first row's top.
  const TShot shot = PollSettledCapture(window, "task-list-deleting.png", 10000);
  TPoint button{-1, -1};
  for (int32_t y = 42; y < 70 && y < shot.H; ++y)
    for (int32_t x = 0; x < 240 && x < shot.W; ++x) {
      const uint32_t p = shot.At(x, y);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (r > 160 && std::abs(r - g) < 12 && std::abs(r - b) < 12 && x > button.x) button = {x, y};
    }
  ASSERT_GT(button.x, 20) << "no delete button in the first row";
  Click(window, TPoint{button.x - 4, button.y});
  EXPECT_TRUE(PollFor([&] { return !std::filesystem::exists(task); }, 10000));
  EXPECT_TRUE(CloseWindow(Second, window));
  EXPECT_EQ(Second.ExitCode, 0) << Second.Err();
  EXPECT_TRUE(VisibleWindow(kTitle).empty()) << "no window is left behind";
}

// A job whose clip starts before its time (a trim start of -5000 ms in its task) runs,
// and closing the window during it ends the process at once, not by the watchdog.
TEST_F(TaskListProgram, ClosingTheWindowDuringAJobWhoseTrimStartsBeforeTheClipEndsAtOnce) {
  TTestDir dir;
  dir.Write("out/.keep", "");
  ASSERT_NO_FATAL_FAILURE(MakeClip(dir.Sys("clip.mp4"), 30, "640x360"));
  const std::string task = MakeTask(dir, dir.Sys("clip.mp4"), 1900000000);
  ASSERT_FALSE(task.empty());
  ASSERT_NO_FATAL_FAILURE(qvtest::SetTrimStart(UTF8ToUnicode(task), 1, u"-5000"));
  const std::string window = OpenWindow(First, dir, "err.txt");
  ASSERT_FALSE(window.empty()) << First.Err();
  ASSERT_TRUE(PollFor([&] { return First.Err().find("job 1/1 started") != std::string::npos; }, 60000)) << First.Err();
  // On a busy machine the key can reach the window before it is active: it is pressed
  // again while the process runs.
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    RunTool({"xdotool", "windowactivate", "--sync", window});
    RunTool({"xdotool", "key", "--window", window, "alt+F4"});
    ended = First.Wait(4000);
  }
  // A process that hangs is ended by the watchdog 15 s after its window closed, and says so.
  ASSERT_TRUE(ended || First.Wait(20000)) << First.Err();
  EXPECT_EQ(First.Err().find("did not end in time"), std::string::npos) << First.Err();
  EXPECT_TRUE(WaitWindowGone(window));
  EXPECT_EQ(JobState(task), 0) << "the stopped job stays waiting";
}

}  // namespace
}  // namespace qv::test
