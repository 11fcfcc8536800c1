// The previews of the installed program as a user meets them on the private display:
// the converter's preview shows the length of the clip just selected (never the one
// before it), its buttons show what a click on them does (each button's picture on
// the screen is its cell of the built-in strip), and a portrait clip converted through
// the task list shows upright in the task panel's preview. The program runs with
// QV_TEST_LAYOUT, so the tests find its controls from the layout it publishes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "controls/MediaControls.h"
#include "core/FileTestDir.h"
#include "gui/controls/MediaGlyph.h"
#include "imaging/Bitmap.h"
#include "window/WindowTestUtil.h"

namespace qv {
void RegisterControlsResources();  // the controls' built-in pictures
}

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// A clip made by ffmpeg from a lavfi source (its size and length in the source).
bool MakeClip(const std::string& path, const std::string& source) {
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p",
           path},
          &status);
  return status == 0;
}

// The first control of the class in the layout, or nil.
const TLayoutControl* FindClass(const std::vector<TLayoutControl>& layout, const std::string& cls) {
  for (const TLayoutControl& c : layout)
    if (c.Class == cls) return &c;
  return nullptr;
}

void Click(const std::string& window, int32_t x, int32_t y) {
  RunTool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

// The window's picture once two captures in a row agree.
TShot SettledShot(const std::string& window, const std::string& evidence) {
  return PollSettledCapture(window, evidence, 4000);
}

// A media strip as the program has it built in: straight-alpha ARGB, top row first.
struct TStrip {
  int32_t W = 0, H = 0, Cells = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int32_t x, int32_t y) const { return Px.at(size_t(y) * W + x); }
};

TStrip BuiltInStrip(const char16_t* name, int32_t cells) {
  RegisterControlsResources();
  TStrip s;
  TDirectBitmap* bitmap = LoadMediaPicture(name);
  if (!bitmap) return s;
  s.W = bitmap->Width();
  s.H = bitmap->Height();
  s.Cells = cells;
  for (int32_t y = 0; y < s.H; ++y) {
    const uint32_t* row = bitmap->Row32(y);
    s.Px.insert(s.Px.end(), row, row + s.W);
  }
  TRefObject::Free(bitmap);
  return s;
}

int32_t ColourDistance(uint32_t a, uint32_t b) {
  int32_t d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int32_t((a >> s) & 255) - int32_t((b >> s) & 255)));
  return d;
}

// Whether the button on the shot is the strip's icon cell drawn over its background
// cell, up to the colour scheme's recolouring (a dark scheme maps each colour of the
// strip to another): every colour of the composed cell shows as one colour on the
// screen, and different colours as clearly different ones. "" when it is, else what
// differs.
std::string CellMismatch(const TShot& shot, const TRect& r, const TStrip& strip, int32_t iconCell) {
  const int32_t cw = strip.W / strip.Cells;
  if (r.right - r.left != cw || r.bottom - r.top != strip.H || r.right > shot.W || r.bottom > shot.H)
    return "the button is not one cell of the strip";
  std::map<uint32_t, uint32_t> shown;  // strip colour -> screen colour
  for (int32_t y = 0; y < strip.H; ++y)
    for (int32_t x = 0; x < cw; ++x) {
      // The topmost opaque pixel; where both cells are clear the bar shows through.
      uint32_t source = 0;
      bool opaque = false;
      for (int32_t cell : {iconCell, 0}) {
        const uint32_t p = strip.At(cell * cw + x, y);
        if ((p >> 24) == 255) {
          source = p & 0xFFFFFF;
          opaque = true;
          break;
        }
      }
      if (!opaque) continue;
      const uint32_t screen = shot.At(r.left + x, r.top + y);
      const auto [it, added] = shown.emplace(source, screen);
      if (!added && ColourDistance(it->second, screen) > 6) {
        char text[160];
        std::snprintf(text, sizeof text, "strip colour %06x shows as %06x and as %06x (at %d,%d)", source, it->second,
                      screen, x, y);
        return text;
      }
    }
  for (auto a = shown.begin(); a != shown.end(); ++a)
    for (auto b = std::next(a); b != shown.end(); ++b)
      if (ColourDistance(a->second, b->second) < 30) return "two colours of the strip look alike on the screen";
  return "";
}

std::string ShotGlyph(const TShot& shot, const TRect& r) {
  return ReadMediaGlyph([&](int32_t x, int32_t y) { return shot.At(x, y); }, r);
}


// Ends the program when a test stops early, so that no window of it stays open.
struct TEndAtExit {
  TProgramRun& Run;
  ~TEndAtExit() { Run.Kill(); }
};

// Closes the window as its close box would and waits for its process.
bool CloseWindow(TProgramRun& run, const std::string& window) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    RunTool({"xdotool", "windowactivate", "--sync", window});
    RunTool({"xdotool", "key", "--window", window, "alt+F4"});
    if (run.Wait(20000)) return true;
  }
  return false;
}

TEST(PreviewProgramWindow, TheConvertersPreviewShowsTheSelectedClipsLengthAndButtonsThatSayWhatTheyDo) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  ASSERT_TRUE(MakeClip(dir.Sys("long.mp4"), "testsrc2=size=640x360:rate=25:duration=40"));
  ASSERT_TRUE(MakeClip(dir.Sys("five.mp4"), "smptebars=size=640x360:rate=25:duration=5"));
  TProgramRun run;
  TEndAtExit end{run};
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  ASSERT_TRUE(run.Start({dir.Sys("long.mp4"), dir.Sys("five.mp4")}, dir.Sys(), dir.Sys("err.txt")));
  std::string id;
  ASSERT_TRUE(PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 20000))
      << run.Err();
  ASSERT_FALSE(id.empty()) << run.Err();

  // The text of a caption of the preview's bar; "" while the bar is disabled.
  auto caption = [&](const char* name) {
    const std::vector<TLayoutControl> layout = WindowLayout(id);
    const TLayoutControl* c = FindControl(layout, name);
    return c && c->Enabled ? c->Text : std::string();
  };
  // Selects the clip by a click on its thumbnail: the duration shown is the old clip's
  // until the new clip's shows, never another, and the position is the new clip's start.
  auto select = [&](const std::string& clip, const std::string& before, const std::string& own) {
    SCOPED_TRACE(clip);
    const std::vector<TLayoutControl> layout = WindowLayout(id);
    const TLayoutControl* item = FindControl(layout, dir.Sys(clip));
    ASSERT_NE(item, nullptr) << "the thumbnail of " << clip;
    RunTool({"xdotool", "windowactivate", "--sync", id});
    Click(id, item->CentreX(), item->CentreY());
    std::set<std::string> seen;
    const bool shown = PollFor(
        [&] {
          const std::string text = caption("DurationCaption");
          seen.insert(text);
          return text == own;
        },
        30000);
    EXPECT_TRUE(shown) << "the duration reads " << caption("DurationCaption") << ", not " << own << "\n" << run.Err();
    for (const std::string& text : seen)
      EXPECT_TRUE(text == before || text == own || text.empty()) << "shown on the way: " << text;
    EXPECT_EQ(caption("PositionCaption"), "00:00.000");
  };
  // The first clip is focused at the start.
  std::string first;
  ASSERT_TRUE(PollFor([&] { return !(first = caption("DurationCaption")).empty(); }, 30000)) << run.Err();
  PollFor([&] { return (first = caption("DurationCaption")) == "00:40"; }, 10000);
  EXPECT_EQ(first, "00:40") << "the first clip's own length";
  ASSERT_NO_FATAL_FAILURE(select("five.mp4", "00:40", "00:05"));
  ASSERT_NO_FATAL_FAILURE(select("long.mp4", "00:05", "00:40"));

  // The buttons on the screen are their cells of the small strip: the background, then
  // the icon of image index i in cell i + 2 (back 0, play 1, pause 2), recoloured by
  // the scheme (dark by default).
  const TStrip strip = BuiltInStrip(u"mediastrip1", 5);
  ASSERT_EQ(strip.W, 114);
  const std::vector<TLayoutControl> layout = WindowLayout(id);
  const TLayoutControl* play = FindControl(layout, "BtnPlayPause");
  const TLayoutControl* back = FindControl(layout, "BtnBack");
  ASSERT_TRUE(play && back);
  const TRect playRect = play->Rect, backRect = back->Rect;
  auto checkButtons = [&](const std::string& evidence, int32_t playCell, const char* playGlyph) {
    SCOPED_TRACE(evidence);
    const TShot shot = SettledShot(id, evidence);
    ASSERT_GT(shot.W, 0);
    EXPECT_EQ(CellMismatch(shot, playRect, strip, playCell), "") << "play/pause button";
    EXPECT_EQ(CellMismatch(shot, backRect, strip, 2), "") << "back button";
    EXPECT_EQ(ShotGlyph(shot, playRect), playGlyph);
    EXPECT_EQ(ShotGlyph(shot, backRect), "back");
  };
  ASSERT_NO_FATAL_FAILURE(checkButtons("preview-buttons-paused.png", 3, "play"));
  // A click on play plays: the button shows pause while the time runs (the pointer
  // moved off it, so it is neither pressed nor hot).
  Click(id, play->CentreX(), play->CentreY());
  ASSERT_TRUE(PollFor([&] { return caption("PositionCaption") > "00:00.300"; }, 20000)) << "the clip plays";
  RunTool({"xdotool", "mousemove", "--window", id, "5", "5"});
  TShot shot;
  EXPECT_TRUE(PollFor([&] { return ShotGlyph(shot = Capture(id, "preview-buttons-playing.png"), playRect) == "pause"; },
                      10000));
  ASSERT_GT(shot.W, 0);
  EXPECT_EQ(CellMismatch(shot, playRect, strip, 4), "") << "the pause cell while playing";
  // A click on back returns to where the clip was opened and pauses there. (A clip that
  // plays to its end pauses there, and its end becomes the back position: the clip is
  // long enough that a slow machine still clicks before that.)
  const std::string before = caption("PositionCaption");
  ASSERT_LT(before, "00:40.000") << "the clip ended before back was clicked";
  Click(id, back->CentreX(), back->CentreY());
  EXPECT_TRUE(PollFor([&] { return caption("PositionCaption") == "00:00.000"; }, 10000))
      << "back rewinds: " << caption("PositionCaption");
  RunTool({"xdotool", "mousemove", "--window", id, "5", "5"});
  ASSERT_NO_FATAL_FAILURE(checkButtons("preview-buttons-back.png", 3, "play"));
  EXPECT_TRUE(CloseWindow(run, id));
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
}

// The task list the converter starts when it ends: adopted by this test process as the
// child subreaper while the guard lives, so it can be waited for, and killed when the
// test ends early.
struct TAdoptedProcess {
  pid_t Pid = -1;
  int ExitCode = -1;
  TAdoptedProcess() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~TAdoptedProcess() {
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
  bool Close(const std::string& window) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      RunTool({"xdotool", "windowactivate", "--sync", window});
      RunTool({"xdotool", "key", "--window", window, "alt+F4"});
      if (Wait(20000)) return true;
    }
    return false;
  }
};

bool Red(uint32_t c) { return ((c >> 16) & 255) > 150 && ((c >> 8) & 255) < 100 && (c & 255) < 100; }

// Whether the clip's first frame, turned upright by ffmpeg, has its red half on the left;
// -1 when its halves are not left and right.
int RedLeftWhenUpright(const std::string& clip) {
  const std::string rgb = RunTool({"ffmpeg", "-loglevel", "error", "-i", clip, "-frames:v", "1", "-vf",
                                   "scale=4:4:flags=area", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
  if (rgb.size() != 48) return -1;
  auto at = [&](size_t i) {
    return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
  };
  // The second row's first and last pixels.
  if (Red(at(12)) == Red(at(21))) return -1;
  return Red(at(12)) ? 1 : 0;
}

// A portrait clip, stored 1280 x 720 on its side with its turn in the display matrix,
// converted through the options dialog and the task list; the finished task's output,
// which keeps the turn, shows upright in the task panel's preview: as tall as the
// preview lets it be, narrower than high, its red half where ffmpeg's turned frame
// has it.
TEST(PreviewProgramWindow, APortraitClipConvertedThroughTheTaskListShowsUprightInItsPreview) {
  QV_REQUIRE_DISPLAY();
  TAdoptedProcess taskList;
  TTestDir dir;
  // Stored landscape: the top half red, the bottom half blue; then turned by the tag.
  ASSERT_TRUE(MakeClip(dir.Sys("stored.mp4"), "color=red:size=1280x360:rate=25:duration=2,pad=1280:720:0:0:blue"));
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-i", dir.Sys("stored.mp4"), "-c", "copy", "-metadata:s:v:0",
           "rotate=90", dir.Sys("portrait.mp4")},
          &status);
  ASSERT_EQ(status, 0);
  const int redLeft = RedLeftWhenUpright(dir.Sys("portrait.mp4"));
  ASSERT_NE(redLeft, -1) << "ffmpeg turns the clip upright";

  TProgramRun run;
  TEndAtExit end{run};
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  ASSERT_TRUE(run.Start({dir.Sys("portrait.mp4")}, dir.Sys(), dir.Sys("err.txt")));
  std::string id;
  ASSERT_TRUE(PollFor([&] { return !(id = VisibleWindow("^Quorvane$")).empty() || run.Wait(0); }, 20000))
      << run.Err();
  ASSERT_FALSE(id.empty()) << run.Err();
  // Convert, once the preview shows the clip, then OK in the options dialog. A click
  // that lands before the window takes input opens nothing: it is tried again, where
  // the button is then (the window manager can resize the window after its first
  // layout, which moves the button).
  TLayoutControl convert;
  const auto ready = [&] {
    const std::vector<TLayoutControl> layout = WindowLayout(id);
    const TLayoutControl* button = FindControl(layout, "BtnConvert");
    const TLayoutControl* duration = FindControl(layout, "DurationCaption");
    if (!button || !button->Enabled || !duration || !duration->Enabled) return false;
    convert = *button;
    return true;
  };
  ASSERT_TRUE(PollFor(ready, 30000)) << run.Err();
  std::string dialog;
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    if (attempt > 0) PollFor(ready, 5000);
    RunTool({"xdotool", "windowactivate", "--sync", id});
    Click(id, convert.CentreX(), convert.CentreY());
    PollFor([&] { return !(dialog = NewWindow({id}, 300)).empty(); }, 10000);
  }
  ASSERT_FALSE(dialog.empty()) << "the options dialog\n" << run.Err();
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  std::string list;
  ASSERT_TRUE(PollFor([&] { return !(list = VisibleWindow("^Quorvane: Task List$")).empty(); }, 60000));
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  // The output keeps the turn: upright it is the clip's picture.
  const std::string output = dir.Sys("portrait.converted.mp4");
  ASSERT_TRUE(PollFor(
      [&] {
        const std::string facts = RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                           "default=nw=1:nk=1", output});
        return std::atof(facts.c_str()) > 1.9;
      },
      120000))
      << "the output is written";
  const std::string stream = RunTool({"ffprobe", "-v", "error", "-show_streams", output});
  EXPECT_NE(stream.find("width=1280"), std::string::npos) << stream;
  EXPECT_NE(stream.find("rotation="), std::string::npos) << "stored on its side with the turn\n" << stream;
  EXPECT_EQ(RedLeftWhenUpright(output), redLeft) << "the output turned upright is the clip's picture";

  // The finished task's row, clicked, shows the output in the panel's preview.
  std::vector<TLayoutControl> layout;
  const TLayoutControl* row = nullptr;
  ASSERT_TRUE(PollFor([&] {
    layout = WindowLayout(list);
    row = FindControl(layout, "portrait.mp4");
    const TLayoutControl* viewer = FindClass(layout, "TFrameShowViewer");
    return row && viewer;
  }, 60000)) << "the finished row and the preview";
  RunTool({"xdotool", "windowactivate", "--sync", list});
  Click(list, row->CentreX(), row->CentreY());
  TRect viewer{};
  TRect box{};
  TShot shot;
  // The clip's picture: its coloured pixels (the show around it is black, the viewer's
  // border grey).
  auto pictureBox = [&] {
    TRect b{viewer.right, viewer.bottom, viewer.left, viewer.top};
    for (int32_t y = viewer.top; y < viewer.bottom; ++y)
      for (int32_t x = viewer.left; x < viewer.right; ++x) {
        const uint32_t c = shot.At(x, y);
        const int r = (c >> 16) & 255, g = (c >> 8) & 255, bl = c & 255;
        if (std::max({r, g, bl}) - std::min({r, g, bl}) < 100) continue;
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
    return b;
  };
  ASSERT_TRUE(PollFor([&] {
    layout = WindowLayout(list);
    const TLayoutControl* v = FindClass(layout, "TFrameShowViewer");
    if (!v) return false;
    viewer = v->Rect;
    shot = SettledShot(list, "task-panel-portrait.png");
    if (shot.W < viewer.right || shot.H < viewer.bottom) return false;
    box = pictureBox();
    return box.right - box.left > 50 && box.bottom - box.top > 50;
  }, 60000)) << "the preview shows the output";
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  std::printf("task panel preview %dx%d in a viewer of %dx%d\n", w, h, viewer.right - viewer.left,
              viewer.bottom - viewer.top);
  EXPECT_NEAR(double(h) / w, 16.0 / 9.0, 0.1) << "upright: " << w << " x " << h;
  const int32_t y = (box.top + box.bottom) / 2;
  EXPECT_EQ(Red(shot.At(box.left + w / 4, y)), redLeft == 1) << "the red half's side";
  EXPECT_EQ(Red(shot.At(box.right - 1 - w / 4, y)), redLeft == 0) << "the red half's side";
  EXPECT_TRUE(taskList.Close(list));
  EXPECT_EQ(taskList.ExitCode, 0);
}

}  // namespace
}  // namespace qv::test
