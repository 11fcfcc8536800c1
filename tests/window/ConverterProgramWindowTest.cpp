// The installed program on the private display, from the command line to the outputs:
// `quorvane a.mp4 b.txt c.MKV` lists the two clips with their thumbnails, the property
// list, the preview and the status bar (build/evidence/converter.png); Convert shows
// the encoder options dialog (build/evidence/encoder-options-converter.png); OK hands
// the task to the task list the launcher starts, which writes both outputs and keeps
// its window open until the test closes it. A second run, without zenity, starts empty
// and gets its clips through the drawn file dialog and a drop from another program.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"
#include "window/XdndSource.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// A 3 s clip with sound, tagged BT.709.
bool MakeClip(const std::string& path, const char* pattern) {
  const std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i ") + pattern +
                          "=size=640x360:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                          "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                          "-c:a aac -shortest '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

bool Colourful(uint32_t rgb) {
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  return std::max({r, g, b}) - std::min({r, g, b}) > 80;
}

int32_t CountIn(const TShot& shot, const TRect& r, bool (*test)(uint32_t)) {
  int32_t n = 0;
  for (int32_t y = std::max(0, r.top); y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(shot.W, r.right); ++x) n += test(shot.At(x, y));
  return n;
}

// Pixels of the rectangle that differ clearly from the colour at its top-left corner.
int32_t Marks(const TShot& shot, const TRect& r) {
  const uint32_t bg = shot.At(r.left, r.top);
  int32_t n = 0;
  for (int32_t y = r.top; y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = r.left; x < std::min(shot.W, r.right); ++x) {
      const uint32_t c = shot.At(x, y);
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((c >> s) & 255) - int((bg >> s) & 255));
      n += d > 90;
    }
  return n;
}

// The bounding box of the pixels in r that differ from its top-left colour.
TRect PictureBox(const TShot& shot, const TRect& r) {
  const uint32_t bg = shot.At(r.left, r.top);
  TRect box{r.right, r.bottom, r.left, r.top};
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t c = shot.At(x, y);
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((c >> s) & 255) - int((bg >> s) & 255));
      if (d <= 60) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  return box;
}

// PSNR in dB of the shot's box against the clip's first frame as the viewer shows it:
// scaled to cover the box, centred.
double FirstFramePsnr(const TShot& shot, const TRect& box, const std::string& clip) {
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 16 || h < 16) return 0;
  const std::string ppm = RunTool({"ffmpeg", "-loglevel", "error", "-i", clip, "-frames:v", "1", "-vf",
                                   "scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                       ":force_original_aspect_ratio=increase,crop=" + std::to_string(w) + ":" +
                                       std::to_string(h),
                                   "-f", "image2pipe",
                                   "-vcodec", "ppm", "-"});
  int pw = 0, ph = 0, maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &consumed) != 3 || pw != w || ph != h) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(ppm.data()) + consumed + 1;
  double sum = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x, p += 3) {
      const uint32_t c = shot.At(box.left + x, box.top + y);
      for (int k = 0; k < 3; ++k) {
        const double d = double((c >> (16 - 8 * k)) & 255) - double(p[k]);
        sum += d * d;
      }
    }
  const double mse = sum / (double(w) * h * 3);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A process the program started and left behind (the task list): this test process
// adopts it as the child subreaper while the guard lives, so it can be waited for and
// is killed when the test ends early.
struct TAdoptedProcesses {
  pid_t Pid = -1;
  int ExitCode = -1;
  TAdoptedProcesses() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~TAdoptedProcesses() {
    if (Pid > 0 && ExitCode == -1) {
      kill(Pid, SIGKILL);
      Wait(5000);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // The process that owns the window, from its _NET_WM_PID.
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

constexpr const char* kTaskListTitle = "^Quorvane: Task List$";

std::string Probe(const std::string& file) {
  return RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                  "default=nw=1", file});
}

// Waits until each output is complete, then checks it is h264 with aac and 3 s long.
void ExpectConverted(const TTestDir& dir, const std::vector<std::string>& outputs) {
  auto duration = [](const std::string& facts) {
    const size_t at = facts.find("duration=");
    return at == std::string::npos ? 0.0 : std::atof(facts.c_str() + at + 9);
  };
  PollFor(
      [&] {
        for (const std::string& out : outputs)
          if (!dir.Exists(out) || duration(Probe(dir.Sys(out))) < 2.9) return false;
        return true;
      },
      120000);
  for (const std::string& out : outputs) {
    ASSERT_TRUE(dir.Exists(out)) << out;
    const std::string facts = Probe(dir.Sys(out));
    EXPECT_NE(facts.find("codec_name=h264"), std::string::npos) << out << "\n" << facts;
    EXPECT_NE(facts.find("codec_name=aac"), std::string::npos) << out << "\n" << facts;
    EXPECT_NEAR(duration(facts), 3.0, 0.1) << out << "\n" << facts;
  }
}

TEST(ConverterProgramWindow, ClipsFromTheCommandLineAreConvertedThroughTheOptionsDialogAndTheTaskList) {
  QV_REQUIRE_DISPLAY();
  TAdoptedProcesses taskList;
  TTestDir dir;
  ASSERT_TRUE(MakeClip(dir.Sys("a.mp4"), "testsrc2"));
  ASSERT_TRUE(MakeClip(dir.Sys("c.MKV"), "smptebars"));
  dir.Write("b.txt", "not a clip");
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name};
  ASSERT_TRUE(run.Start({dir.Sys("a.mp4"), dir.Sys("b.txt"), dir.Sys("c.MKV")}, dir.Sys(), dir.Sys("err.txt")));
  std::string id;
  ASSERT_TRUE(PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 20000))
      << run.Err();
  ASSERT_FALSE(id.empty()) << run.Err();
  // Maximised without settings: the whole screen less the window manager's frame.
  const TRect frame = WindowRect(id);
  EXPECT_GE(frame.right - frame.left, 1800);
  const std::string state = RunTool({"xprop", "-id", id, "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
  // Thumbnails, probe and preview arrive in the background: the picture settles.
  TShot shot;
  TRect preview{};
  double psnr = 0;
  // Right of the property list, which takes half the width.
  auto previewArea = [](const TShot& s) { return TRect{s.W / 2 + 8, 70, s.W - 2, s.H - 240 - 40}; };
  // The paused preview shows the focused clip's first frame (on a busy machine the
  // preview's box can be laid out before its frame is drawn in it).
  PollFor(
      [&] {
        shot = PollSettledCapture(id, "converter.png", 4000);
        if (shot.W <= 0) return false;
        preview = PictureBox(shot, previewArea(shot));
        if (CountIn(shot, TRect{0, shot.H - 234, 700, shot.H - 67}, &Colourful) <= 20000 ||
            preview.right - preview.left <= 200)
          return false;
        psnr = FirstFramePsnr(shot, preview, dir.Sys("a.mp4"));
        return psnr >= 25.0;
      },
      60000);
  ASSERT_GT(shot.W, 0);
  const int32_t W = shot.W, H = shot.H;
  // The strip: two thumbnails, nothing in the third slot.
  const int32_t stripTop = H - 234, stripBottom = H - 67;
  EXPECT_GT(CountIn(shot, TRect{0, stripTop, 330, stripBottom}, &Colourful), 10000) << "first thumbnail";
  EXPECT_GT(CountIn(shot, TRect{330, stripTop, 660, stripBottom}, &Colourful), 3000) << "second thumbnail";
  EXPECT_LT(CountIn(shot, TRect{700, stripTop, 1100, stripBottom}, &Colourful), 200) << "no third";
  // The property list's captions and values, and the status bar's texts.
  EXPECT_GT(Marks(shot, TRect{5, 90, W / 2 - 10, 300}), 400) << "property list";
  EXPECT_GT(Marks(shot, TRect{2, H - 22, 600, H - 2}), 150) << "status bar";
  std::printf("converter preview %dx%d at (%d,%d): PSNR %.1f dB against a.mp4's first frame\n",
              preview.right - preview.left, preview.bottom - preview.top, preview.left, preview.top, psnr);
  EXPECT_GE(psnr, 25.0);

  // Convert, then OK in the options dialog.
  RunTool({"xdotool", "windowactivate", "--sync", id});
  RunTool({"xdotool", "mousemove", "--window", id, "170", std::to_string(H - 24 - 21)});
  RunTool({"xdotool", "click", "1"});
  std::string dialog;
  ASSERT_TRUE(PollFor([&] { return !(dialog = NewWindow({id}, 300)).empty(); }, 15000))
      << run.Err();
  const TShot options = PollSettledCapture(dialog, "encoder-options-converter.png");
  EXPECT_GT(options.W, 300);
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "key", "Return"});
  // The converter ends; the launcher starts the task list, whose window converts both
  // clips and stays open until it is closed.
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  std::string list;
  ASSERT_TRUE(PollFor([&] { return !(list = VisibleWindow(kTaskListTitle)).empty(); }, 60000));
  EXPECT_NE(RunTool({"xprop", "-id", list, "_NET_WM_NAME"}).find("\"Quorvane: Task List\""), std::string::npos);
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  ExpectConverted(dir, {"a.converted.mp4", "c.converted.mp4"});
  // Closed as its close box would close it, the task list ends with 0.
  RunTool({"xdotool", "windowactivate", "--sync", list});
  RunTool({"xdotool", "key", "--window", list, "alt+F4"});
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);
}

// The PATH of this process with zenity taken out: each folder that holds it is replaced
// by a folder of links to everything else in it.
std::string PathWithoutZenity(const TTestDir& dir) {
  namespace fs = std::filesystem;
  const char* path = getenv("PATH");
  std::stringstream in(path ? path : "/usr/bin:/bin");
  std::string folder, out;
  int shadows = 0;
  while (std::getline(in, folder, ':')) {
    std::error_code ec;
    if (!folder.empty() && fs::exists(fs::path(folder) / "zenity", ec)) {
      const fs::path shadow = dir.Sys("bin" + std::to_string(shadows++));
      fs::create_directories(shadow);
      for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != "zenity") fs::create_symlink(entry.path(), shadow / entry.path().filename(), ec);
      folder = shadow.string();
    }
    out += (out.empty() ? "" : ":") + folder;
  }
  return out;
}

// Started with no clip: one is added through the File menu and the drawn dialog, the
// other dropped onto the strip from another program (a name that needs percent-encoding
// in its URI), and both are converted.
TEST(ConverterProgramWindow, WithoutZenityClipsAddedThroughTheDrawnDialogAndByADropAreConverted) {
  QV_REQUIRE_DISPLAY();
  TAdoptedProcesses taskList;
  TTestDir dir;
  const std::string dropped = "c d\xc3\xa9.MKV";
  ASSERT_TRUE(MakeClip(dir.Sys("a.mp4"), "testsrc2"));
  ASSERT_TRUE(MakeClip(dir.Sys(dropped), "smptebars"));
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "PATH=" + PathWithoutZenity(dir)};
  ASSERT_TRUE(run.Start({}, dir.Sys(), dir.Sys("err.txt")));
  std::string id;
  ASSERT_TRUE(PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 20000))
      << run.Err();
  ASSERT_FALSE(id.empty()) << run.Err();
  TShot shot;
  PollFor([&] { return (shot = PollSettledCapture(id, "converter-no-zenity.png", 4000)).W > 0; }, 20000);
  ASSERT_GT(shot.W, 0);
  // File > Add Files opens the program's own dialog: the name typed, Enter.
  // A click that lands before a window takes input opens nothing, so the bar entry and
  // then the menu's entry are each tried again until what they open is there.
  std::string dialog;
  bool menuOpen = false;
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    if (!NewWindow({id}, 200).empty()) break;  // a slow dialog from the last attempt
    RunTool({"xdotool", "windowactivate", "--sync", id});
    RunTool({"xdotool", "mousemove", "--window", id, "17", "10", "click", "1"});
    menuOpen = PollFor(
        [&] { return Marks(Capture("root", "converter-file-menu.png"), TRect{20, 50, 150, 70}) > 50; }, 5000);
    if (!menuOpen) continue;
    RunTool({"xdotool", "mousemove", "--sync", "58", "59"});
    RunTool({"xdotool", "click", "1"});
    PollFor([&] { return !(dialog = NewWindow({id}, 200)).empty() || run.Wait(0); }, 8000);
  }
  ASSERT_TRUE(menuOpen) << "the File menu opens under its bar entry\n" << run.Err();
  if (dialog.empty()) PollFor([&] { return !(dialog = NewWindow({id}, 200)).empty() || run.Wait(0); }, 10000);
  ASSERT_FALSE(dialog.empty()) << run.Err();
  const TShot drawn = PollSettledCapture(dialog, "drawn-file-dialog-converter.png");
  ASSERT_GT(drawn.W, 200);
  EXPECT_GT(Marks(drawn, TRect{0, 0, drawn.W, drawn.H}), 500) << "the dialog is not blank";
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "mousemove", "--window", dialog, "200", std::to_string(drawn.H - 78), "click", "1"});
  RunTool({"xdotool", "type", "--delay", "20", dir.Sys("a.mp4")});
  RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), dialog) == 0; }, 10000));
  PollFor([&] { return CountIn(shot = PollSettledCapture(id, "converter-no-zenity.png", 4000), TRect{0, shot.H - 234, 330, shot.H - 67}, &Colourful) > 3000; }, 30000);
  EXPECT_GT(CountIn(shot, TRect{0, shot.H - 234, 330, shot.H - 67}, &Colourful), 3000) << "the added clip";
  // The other clip dropped onto the strip right of the first thumbnail.
  const TRect client = WindowRect(id);
  const TXdndDropResult drop = XdndDropFiles(gDisplay->Name, std::stoul(id), client.left + 800,
                                             client.top + shot.H - 150, {dir.Sys(dropped)});
  EXPECT_TRUE(drop.Accepted) << drop.Error;
  EXPECT_TRUE(drop.DataRequested) << drop.Error;
  ASSERT_TRUE(drop.Finished && drop.FinishedOk) << drop.Error << "\n" << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountIn(shot = PollSettledCapture(id, "converter-dropped.png", 4000), TRect{330, shot.H - 234, 660, shot.H - 67}, &Colourful) > 3000; }, 30000))
      << "the dropped clip's thumbnail\n" << run.Err();
  EXPECT_GT(CountIn(shot, TRect{0, shot.H - 234, 330, shot.H - 67}, &Colourful), 3000) << "the added clip stays first";
  // Convert, then OK in the options dialog.
  RunTool({"xdotool", "windowactivate", "--sync", id});
  RunTool({"xdotool", "mousemove", "--window", id, "170", std::to_string(shot.H - 24 - 21)});
  RunTool({"xdotool", "click", "1"});
  std::string options;
  ASSERT_TRUE(PollFor([&] { return !(options = NewWindow({id}, 300)).empty(); }, 15000))
      << run.Err();
  RunTool({"xdotool", "windowactivate", "--sync", options});
  RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  std::string list;
  ASSERT_TRUE(PollFor([&] { return !(list = VisibleWindow(kTaskListTitle)).empty(); }, 60000));
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  ExpectConverted(dir, {"a.converted.mp4", "c d\xc3\xa9.converted.mp4"});
  RunTool({"xdotool", "windowactivate", "--sync", list});
  RunTool({"xdotool", "key", "--window", list, "alt+F4"});
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);
}

}  // namespace
}  // namespace qv::test
