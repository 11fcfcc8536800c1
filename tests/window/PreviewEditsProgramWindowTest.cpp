// The converter's preview follows the property list as a user edits it, in the
// installed program on the private display: after each of two trims in a row its first
// and last frames are the clip's frames at the trim's start and end (the clip carries
// its frame number as a row of bright and dark cells, read off the screen and off
// ffmpeg's own frame), every change of size or rotation shows a picture of the new
// shape, and the back button explains itself when the pointer rests on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "window/ProgramSession.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

constexpr int kFps = 30;

// A 1920 x 1080 clip at 30 frames a second whose frame n shows n in binary: nine
// columns across the top half, bit 0 on the left, white for 1 and dark grey for 0; the
// bottom half is mid grey. A key frame every second, as cameras write them.
bool MakeNumberedClip(const std::string& path, int seconds) {
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "color=c=gray:s=180x108:r=" + std::to_string(kFps) + ":d=" + std::to_string(seconds) +
               ",format=gray,geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,floor(X*9/W))),2),235,90),128)'"
               ",scale=1920:1080:flags=neighbor",
           "-c:v", "libx264", "-preset", "veryfast", "-g", std::to_string(kFps), "-pix_fmt", "yuv420p", path},
          &status);
  return status == 0;
}

int32_t Luma(uint32_t c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

// The frame number ffmpeg decodes at the time (its own seek), or -1.
int32_t ReferenceFrame(const std::string& clip, double seconds) {
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  // 18 x 10 grey pixels: two columns per cell, the third row lies in the cells.
  const std::string grey = RunTool({"ffmpeg", "-loglevel", "error", "-ss", at, "-i", clip, "-frames:v", "1", "-vf",
                                    "scale=18:10:flags=area", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
  if (grey.size() != 180) return -1;
  int32_t n = 0;
  for (int bit = 0; bit < 9; ++bit)
    if (uint8_t(grey[2 * 18 + 2 * bit + 1]) > 170) n |= 1 << bit;
  return n;
}

// Where the clip's picture lies inside the viewer: the pixels clearly brighter than the
// viewer's background (its top-left pixel, always outside the picture here).
TRect PictureBox(const TShot& shot, const TRect& viewer) {
  TRect box{viewer.right, viewer.bottom, viewer.left, viewer.top};
  if (shot.W < viewer.right || shot.H < viewer.bottom) return TRect{};
  const int32_t background = Luma(shot.At(viewer.left + 1, viewer.top + 1));
  for (int32_t y = viewer.top; y < viewer.bottom; ++y)
    for (int32_t x = viewer.left; x < viewer.right; ++x)
      if (Luma(shot.At(x, y)) > background + 25) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box.right > box.left ? box : TRect{};
}

// The frame number the preview shows, read from its picture; -1 when the picture is not
// the numbered clip's upright one.
int32_t ShownFrame(const TShot& shot, const TRect& viewer) {
  const TRect box = PictureBox(shot, viewer);
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 90 || h < 40) return -1;
  if (std::abs(Luma(shot.At(box.left + w / 2, box.top + 3 * h / 4)) - 128) > 40) return -1;  // the grey half
  int32_t n = 0;
  for (int bit = 0; bit < 9; ++bit)
    if (Luma(shot.At(box.left + (2 * bit + 1) * w / 18, box.top + h / 4)) > 170) n |= 1 << bit;
  return n;
}

// The size the clip's picture has in the viewer when the show's screen is sw x sh and
// the clip, as it stands on the screen, cw x ch: the screen fitted into the viewer, the
// clip fitted into the screen.
TSize ExpectedPicture(const TRect& viewer, double sw, double sh, double cw, double ch) {
  const double s = std::min((viewer.right - viewer.left) / sw, (viewer.bottom - viewer.top) / sh);
  const double c = std::min(sw / cw, sh / ch);
  return TSize{int32_t(std::lround(cw * c * s)), int32_t(std::lround(ch * c * s))};
}

std::string Describe(const TRect& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " at " + std::to_string(r.left) +
         "," + std::to_string(r.top);
}

// The first control of the class that follows the options line of that name.
const TLayoutControl* InLine(const std::vector<TLayoutControl>& layout, const std::string& line, const std::string& cls,
                             int32_t skip = 0) {
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].Class != "TOptionsLine" || layout[i].Name != line) continue;
    for (size_t j = i + 1; j < layout.size() && layout[j].Depth > layout[i].Depth; ++j)
      if (layout[j].Class == cls && skip-- == 0) return &layout[j];
  }
  return nullptr;
}

// The converter on one clip, its preview showing the clip; closed as the close box
// would at the end, killed when the test stops early.
struct TConverterSession {
  TTestDir Dir;
  TProgramRun Run;
  TUser User{"preview"};
  std::string Main;

  ~TConverterSession() {
    if (!Main.empty() && Run.ExitCode == -1)
      for (int attempt = 0; attempt < 3 && !Run.Wait(0); ++attempt) {
        User.Activate(Main);
        RunTool({"xdotool", "key", "--window", Main, "alt+F4"});
        Run.Wait(20000);
      }
    Run.Kill();
  }
  std::string Clip() const { return Dir.Sys("clip.mp4"); }
  // Makes the numbered clip of that length and starts the program on it; "" when it came
  // up, else what went wrong.
  std::string Start(int seconds) {
    if (!MakeNumberedClip(Clip(), seconds)) return "ffmpeg makes no clip";
    Run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
    if (!Run.Start({Clip()}, Dir.Sys(), Dir.Sys("err.txt"))) return "the program does not start";
    Main = User.WaitWindow("^Quorvane$");
    if (Main.empty()) return "no converter window\n" + Run.Err();
    if (!User.WaitControl(Main, [](const TLayoutControl& c) { return c.Name == "DurationCaption" && c.Enabled; },
                          nullptr, 30000))
      return "the preview never shows the clip\n" + Run.Err();
    // The window shows maximized, but its first layout is made for its default size: the
    // controls are where they stay once the layout is the window's own size.
    const bool settled = PollFor([&] {
      const std::vector<TLayoutControl> layout = WindowLayout(Main);
      const TRect window = WindowRect(Main);
      return !layout.empty() && layout[0].Rect.right - layout[0].Rect.left == window.right - window.left &&
             layout[0].Rect.bottom - layout[0].Rect.top == window.bottom - window.top;
    }, 20000);
    if (!settled) return "the window's layout does not take the window's size";
    User.Activate(Main);
    return "";
  }
  bool Closed() {
    User.Activate(Main);
    RunTool({"xdotool", "key", "--window", Main, "alt+F4"});
    return Run.Wait(20000) && Run.ExitCode == 0;
  }
  // The window's picture as build/evidence/preview-<name>.png: one capture, as the polls
  // that take it wait on what it shows.
  TShot Picture(const std::string& name) { return Capture(Main, "preview-" + name + ".png"); }
  // Where the preview's viewer is now (the window manager can resize the window after
  // its first layout, which moves the controls).
  TRect Viewer() {
    for (const TLayoutControl& c : WindowLayout(Main))
      if (c.Class == "TFrameShowViewer") return c.Rect;
    return TRect{};
  }
  TLayoutControl Control(const std::string& name) {
    TLayoutControl c;
    User.Find(Main, name, c);
    return c;
  }
  // Types the time (seconds) into the time editor of the property line and leaves it.
  bool TypeTime(const std::string& line, const std::string& seconds) {
    const std::vector<TLayoutControl> layout = WindowLayout(Main);
    const TLayoutControl* edit = InLine(layout, line, "TFrameTimeEdit");
    if (!edit) return false;
    User.Click(Main, *edit);
    User.Press("ctrl+a");
    User.TypeText(seconds);
    User.Press("Tab");
    return PollFor([&] { return User.TextOf(Main, line) == seconds + ".0"; }, 10000);
  }
  // The property line's caption (its word, at the caption's left) clicked.
  void ClickCaption(const std::string& line) {
    const std::vector<TLayoutControl> layout = WindowLayout(Main);
    const TLayoutControl* caption = InLine(layout, line, "TFrameCaption");
    if (caption) User.ClickAt(Main, std::min(caption->Rect.left + 8, caption->CentreX()), caption->CentreY());
  }
  // The tracker pressed at its left end and dragged to x (client coordinates).
  void DragTracker(int32_t x) {
    const TLayoutControl tracker = Control("PositionTracker");
    User.Drag(Main, TPoint{tracker.Rect.left + 3, tracker.CentreY()}, TPoint{x, tracker.CentreY()});
  }
  // Whether the preview comes to show the frame (within one of it: the end lies on the
  // boundary between the last frame written and the next) with the position caption
  // reading position ("" for any); the picture is build/evidence/preview-<evidence>.png.
  bool Shows(const std::string& evidence, int32_t frame, const std::string& position) {
    int32_t shown = -1;
    std::string at;
    const bool ok = PollFor([&] {
      at = User.TextOf(Main, "PositionCaption");
      shown = ShownFrame(Picture(evidence), Viewer());
      return (position.empty() || at == position) && std::abs(shown - frame) <= 1;
    }, 20000);
    EXPECT_TRUE(ok) << "at " << at << " the preview shows frame " << shown << ", the clip's is " << frame;
    return ok;
  }
  // Types over the edit and leaves it with Tab.
  void TypeInto(const TLayoutControl& edit, const std::string& text) {
    User.Click(Main, edit);
    User.Press("ctrl+a");
    User.TypeText(text);
    User.Press("Tab");
  }
  // Opens the drop-down of the button and picks the item with that caption. A click
  // that lands before the window takes input opens nothing: it is tried again.
  bool Choose(const std::function<TLayoutControl()>& button, const std::string& item) {
    // The list is a window without a title: the one of this program that shows the item.
    const long pid = WindowPid(Main);
    std::string list;
    const auto opened = [&] {
      for (const TXWindow& w : ListXWindows())
        if (w.IdText() != Main && w.Pid == pid && FindControl(WindowLayout(w.IdText()), item)) {
          list = w.IdText();
          return true;
        }
      return false;
    };
    for (int attempt = 0; attempt < 3 && list.empty(); ++attempt) {
      User.Click(Main, button());
      PollFor(opened, 5000);
    }
    return !list.empty() && User.ClickControl(list, item) && User.WaitGone(list);
  }
};

// Two trims typed in a row, as the session had them; after each, the preview's
// start and end (the position caption clicked, the tracker dragged to its right end)
// show the clip's frames at the trim's start and end, as ffmpeg finds them there.
TEST(PreviewEditsProgramWindow, AfterEachOfTwoTrimsThePreviewStartsAndEndsOnTheTrimsFrames) {
  QV_REQUIRE_DISPLAY();
  TConverterSession s;
  ASSERT_EQ(s.Start(12), "");
  const std::string clip = s.Clip();
  ASSERT_EQ(ReferenceFrame(clip, 2.0), 60) << "the clip numbers its frames";
  ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "Trim:TrimLength") == "12.0"; }, 20000))
      << "the trim lines know the clip: " << s.User.TextOf(s.Main, "Trim:TrimLength");

  struct TTrim {
    const char* Start;
    const char* Length;
    double From, To;
    const char* Caption;  // the preview's length
  };
  const TTrim trims[] = {{"3", "6", 3.0, 9.0, "00:06"}, {"2", "6", 2.0, 8.0, "00:06"}};
  int32_t number = 0;
  for (const TTrim& t : trims) {
    SCOPED_TRACE(std::string("trim from ") + t.Start + " s for " + t.Length + " s");
    ++number;
    ASSERT_TRUE(s.TypeTime("Trim:TrimStart", t.Start)) << s.User.TextOf(s.Main, "Trim:TrimStart");
    ASSERT_TRUE(s.TypeTime("Trim:TrimLength", t.Length)) << s.User.TextOf(s.Main, "Trim:TrimLength");
    ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "DurationCaption") == t.Caption; }, 20000))
        << "the preview's length: " << s.User.TextOf(s.Main, "DurationCaption");
    const int32_t first = ReferenceFrame(clip, t.From), last = ReferenceFrame(clip, t.To);
    ASSERT_GE(first, 0);
    ASSERT_GE(last, 0);
    // The start: a click on the position caption.
    s.User.Click(s.Main, s.Control("PositionCaption"));
    const std::string n = std::to_string(number);
    ASSERT_TRUE(s.Shows("trim-" + n + "-start", first, "00:00.000"));
    // The end: the tracker's thumb dragged past the tracker's right end.
    s.DragTracker(s.Control("PositionTracker").Rect.right + 40);
    ASSERT_TRUE(s.Shows("trim-" + n + "-end", last, std::string(t.Caption) + ".000"));
  }
  EXPECT_TRUE(s.Closed()) << s.Run.Err();
}

// Milliseconds of a time as the window writes it: "00:03.012" or "5.012", "10.0".
int32_t Ms(const std::string& text) {
  int32_t minutes = 0;
  double seconds = 0;
  if (std::sscanf(text.c_str(), "%d:%lf", &minutes, &seconds) == 2) return int32_t(std::lround(minutes * 60000 + seconds * 1000));
  return std::sscanf(text.c_str(), "%lf", &seconds) == 1 ? int32_t(std::lround(seconds * 1000)) : -1;
}

// The trim's end taken where the preview is (the "End" caption clicked) is the clip's
// own time there, and an end typed key by key ("1" on the way to "10") keeps the start:
// after each, the preview starts and ends on the clip's frames at the trim's start and end.
TEST(PreviewEditsProgramWindow, AnEndTakenFromThePreviewOrTypedKeyByKeyKeepsTheTrimsStart) {
  QV_REQUIRE_DISPLAY();
  TConverterSession s;
  ASSERT_EQ(s.Start(12), "");
  const std::string clip = s.Clip();
  ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "Trim:TrimLength") == "12.0"; }, 20000));
  ASSERT_TRUE(s.TypeTime("Trim:TrimStart", "2")) << s.User.TextOf(s.Main, "Trim:TrimStart");
  ASSERT_TRUE(s.TypeTime("Trim:TrimLength", "6")) << s.User.TextOf(s.Main, "Trim:TrimLength");
  ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "DurationCaption") == "00:06"; }, 20000))
      << "the preview's length: " << s.User.TextOf(s.Main, "DurationCaption");
  const auto trim = [&] {
    return s.User.TextOf(s.Main, "Trim:TrimStart") + " / " + s.User.TextOf(s.Main, "Trim:TrimLength") + " / " +
           s.User.TextOf(s.Main, "Trim:TrimEnd");
  };

  // The preview half way through, then the "End" caption: the end is the clip's time there.
  s.DragTracker(s.Control("PositionTracker").CentreX());
  int32_t at = -1;
  ASSERT_TRUE(PollFor([&] {
    at = Ms(s.User.TextOf(s.Main, "PositionCaption"));
    const int32_t frame = (2000 + at) * kFps / 1000;
    return at > 1000 && at < 5000 && std::abs(ShownFrame(s.Picture("trim-mid"), s.Viewer()) - frame) <= 1;
  }, 20000)) << "the preview halfway shows " << s.User.TextOf(s.Main, "PositionCaption");
  s.ClickCaption("Trim:TrimEnd");
  ASSERT_TRUE(PollFor([&] {
    return Ms(s.User.TextOf(s.Main, "Trim:TrimEnd")) == 2000 + at && s.User.TextOf(s.Main, "Trim:TrimStart") == "2.0" &&
           Ms(s.User.TextOf(s.Main, "Trim:TrimLength")) == at;
  }, 10000)) << "at " << at << " ms into the preview the trim reads " << trim();
  char length[16];
  std::snprintf(length, sizeof length, "%02d:%02d", at / 60000, at / 1000 % 60);
  ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "DurationCaption") == length; }, 20000))
      << "the preview's length: " << s.User.TextOf(s.Main, "DurationCaption");
  s.DragTracker(s.Control("PositionTracker").Rect.right + 40);
  EXPECT_TRUE(s.Shows("trim-end-caption", ReferenceFrame(clip, (2000 + at) / 1000.0), ""));

  // The end typed key by key, left with Tab.
  ASSERT_TRUE(s.TypeTime("Trim:TrimEnd", "10")) << trim();
  ASSERT_TRUE(PollFor([&] { return trim() == "2.0 / 8.0 / 10.0"; }, 10000)) << trim();
  ASSERT_TRUE(PollFor([&] { return s.User.TextOf(s.Main, "DurationCaption") == "00:08"; }, 20000))
      << "the preview's length: " << s.User.TextOf(s.Main, "DurationCaption");
  s.User.Click(s.Main, s.Control("PositionCaption"));
  EXPECT_TRUE(s.Shows("trim-typed-end-start", ReferenceFrame(clip, 2.0), "00:00.000"));
  s.DragTracker(s.Control("PositionTracker").Rect.right + 40);
  EXPECT_TRUE(s.Shows("trim-typed-end-end", ReferenceFrame(clip, 10.0), "00:08.000"));
  EXPECT_TRUE(s.Closed()) << s.Run.Err();
}

// Each change of rotation or size, in the property list and in the window's own size
// edits, gives the preview the new shape: the clip's picture in the viewer is the size
// the new output screen, fitted into the viewer, gives it.
TEST(PreviewEditsProgramWindow, EachChangeOfSizeOrRotationGivesAPreviewOfTheNewSize) {
  QV_REQUIRE_DISPLAY();
  TConverterSession s;
  ASSERT_EQ(s.Start(2), "");
  // A control of a property line: the size line's edits, the rotation's drop-down.
  auto inLine = [&](const std::string& line, const std::string& cls, int32_t which = 0) {
    const std::vector<TLayoutControl> layout = WindowLayout(s.Main);
    const TLayoutControl* c = InLine(layout, line, cls, which);
    return c ? *c : TLayoutControl{};
  };
  auto lineEdit = [&](int32_t which) { return inLine("Resolution", "TFrameEdit", which); };
  const std::function<TLayoutControl()> rotation = [&] { return inLine("Rotate", "TStyledButton"); };
  struct TStep {
    std::string Name;
    std::function<void()> Act;
    double ScreenW, ScreenH, ClipW, ClipH;
  };
  const std::vector<TStep> steps = {
      {"rotated", [&] { ASSERT_TRUE(s.Choose(rotation, "90°")); }, 1080, 1920, 1080, 1920},
      {"upright", [&] { ASSERT_TRUE(s.Choose(rotation, "0°")); }, 1920, 1080, 1920, 1080},
      {"width-1280", [&] { s.TypeInto(lineEdit(0), "1280"); }, 1280, 1080, 1920, 1080},
      // A click on the line's caption (its word, at the left of the caption's cell) puts
      // its default ("Auto": the clip's own size) back.
      {"size-reset",
       [&] {
         const TLayoutControl caption = inLine("Resolution", "TFrameCaption");
         s.User.ClickAt(s.Main, caption.Rect.left + 15, caption.CentreY());
         ASSERT_TRUE(PollFor([&] { return lineEdit(0).Text == "1920"; }, 10000)) << lineEdit(0).Text;
       },
       1920, 1080, 1920, 1080},
      {"custom", [&] { ASSERT_TRUE(s.Choose([&] { return s.Control("GlobalAspect"); }, "Custom")); }, 1920, 1080,
       1920, 1080},
      {"custom-1280x1080", [&] { s.TypeInto(s.Control("GlobalWidth"), "1280"); }, 1280, 1080, 1920, 1080},
      {"custom-1280x720", [&] { s.TypeInto(s.Control("GlobalHeight"), "720"); }, 1280, 720, 1920, 1080},
  };
  int32_t number = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    ASSERT_NO_FATAL_FAILURE(step.Act());
    TSize want{};
    TRect box{};
    const std::string evidence = "size-" + std::to_string(++number) + "-" + step.Name;
    const bool shaped = PollFor([&] {
      const TShot shot = s.Picture(evidence);
      const TRect viewer = s.Viewer();
      want = ExpectedPicture(viewer, step.ScreenW, step.ScreenH, step.ClipW, step.ClipH);
      box = PictureBox(shot, viewer);
      return std::abs(box.right - box.left - want.cx) <= 4 && std::abs(box.bottom - box.top - want.cy) <= 4;
    }, 20000);
    ASSERT_TRUE(shaped) << "the picture is " << Describe(box) << ", a " << step.ScreenW << "x" << step.ScreenH
                        << " output shows it " << want.cx << "x" << want.cy;
  }
  // The window's edits keep the size as typed.
  EXPECT_EQ(s.Control("GlobalWidth").Text, "1280");
  EXPECT_EQ(s.Control("GlobalHeight").Text, "720");
  EXPECT_TRUE(s.Closed()) << s.Run.Err();
}

// The back button, rested on, says what it does in a small window below the pointer;
// the hint goes when the pointer leaves, and a press on the button ends it too.
TEST(PreviewEditsProgramWindow, TheBackButtonsHintSaysWhereItReturnsTo) {
  QV_REQUIRE_DISPLAY();
  TConverterSession s;
  ASSERT_EQ(s.Start(2), "");
  // Onto the button from the viewer, so that the program sees the pointer arrive, until
  // the hint shows (a window that does not take input yet sees no move: the user moves
  // again).
  TPoint pointer{};
  std::string hint;
  auto rest = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const TLayoutControl back = s.Control("BtnBack");
      const TRect viewer = s.Viewer();
      const TRect client = WindowRect(s.Main);
      s.User.MoveTo(s.Main, viewer.left + 20, viewer.top + 20);
      s.User.MoveTo(s.Main, back.CentreX(), back.CentreY());
      pointer = TPoint{client.left + back.CentreX(), client.top + back.CentreY()};
      if (PollFor([&] { return !(hint = VisibleWindow("^Hint$")).empty(); }, 5000)) return true;
    }
    return false;
  };
  ASSERT_TRUE(rest()) << "no hint shows";
  TLayoutControl text;
  ASSERT_TRUE(s.User.WaitControl(hint, [](const TLayoutControl& c) { return c.Name == "HintText"; }, &text));
  EXPECT_EQ(text.Text, "Back to where playback was last paused, or to the start");
  // Below the pointer, from its x, clear of the cursor.
  const TRect at = WindowRect(hint);
  EXPECT_EQ(at.left, pointer.x) << Describe(at);
  EXPECT_GT(at.top, pointer.y + 8) << Describe(at);
  EXPECT_LT(at.top, pointer.y + 40) << Describe(at);
  // The picture: a frame line round a light fill with dark text on it.
  const TShot shot = PollSettledCapture(hint, "preview-back-hint.png", 4000);
  ASSERT_GT(shot.W, 20);
  const uint32_t line = shot.At(0, shot.H / 2), fill = shot.At(2, 2);
  EXPECT_GT(Luma(fill), 180) << std::hex << fill;
  EXPECT_GT(std::abs(Luma(line) - Luma(fill)), 30) << "the frame line shows round the fill";
  int32_t ink = 0;
  for (int32_t y = 2; y < shot.H - 2; ++y)
    for (int32_t x = 2; x < shot.W - 2; ++x) ink += Luma(shot.At(x, y)) < 110;
  EXPECT_GT(ink, 150) << "the text is written on the fill";
  // Leaving the button ends the hint; resting on it again brings it back; a press ends it.
  const TRect viewer = s.Viewer();
  s.User.MoveTo(s.Main, viewer.left + 20, viewer.top + 20);
  EXPECT_TRUE(PollFor([&] { return VisibleWindow("^Hint$").empty(); }, 10000)) << "the hint stays after leaving";
  ASSERT_TRUE(rest()) << "no hint on the second rest";
  RunTool({"xdotool", "click", "1"});
  EXPECT_TRUE(PollFor([&] { return VisibleWindow("^Hint$").empty(); }, 10000)) << "the hint stays after a press";
  EXPECT_TRUE(s.Closed()) << s.Run.Err();
}

}  // namespace
}  // namespace qv::test
