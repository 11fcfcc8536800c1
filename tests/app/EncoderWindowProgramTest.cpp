// The installed program's "-encoder" mode on a private display: the progress window
// runs the encode, ends with its ready mark, and its Close button ends the process; a
// job that cannot start is told in an error box.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "window/ProgramSession.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// Pixels of the ready mark's green in the middle of the preview.
int32_t ReadyPixels(const TShot& shot) {
  if (shot.W < 200 || shot.H < 200) return 0;
  int32_t n = 0;
  const int32_t cx = shot.W / 2, cy = (shot.H - 180) / 2;
  for (int32_t y = cy - 30; y < cy + 30; ++y)
    for (int32_t x = cx - 30; x < cx + 30; ++x) {
      const uint32_t p = shot.At(x, y);
      const int r = p >> 16, g = (p >> 8) & 255, b = p & 255;
      n += g > 140 && r < 80 && b < 100;
    }
  return n;
}

TEST(EncoderProgramWindow, TheEncodeEndsWithTheReadyMarkAndCloseEndsTheProcessWithZero) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  const std::string clip = dir.Sys("clip.mp4");
  dir.Write("out/.keep", "");
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=3", "-f",
           "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-c:a", "aac", "-shortest", clip},
          &status);
  ASSERT_EQ(status, 0);
  std::u16string line;
  qvtest::EncoderLineForClip(dir, clip, line);
  ASSERT_FALSE(HasFatalFailure());
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name};
  ASSERT_TRUE(run.Start({"-encoder", UnicodeToUTF8(line)}, dir.Sys(), dir.Sys("err.txt")));
  std::string window;
  EXPECT_TRUE(PollFor([&] { return !(window = VisibleWindow("^Converting")).empty(); }, 30000)) << run.Err();
  TShot shot;
  if (!window.empty()) {
    EXPECT_TRUE(PollFor([&] { return ReadyPixels(shot = Capture(window, "progress-window.png")) > 1000; }, 90000))
        << run.Err();
    EXPECT_TRUE(dir.Exists("out/clip.converted.mp4"));
    EXPECT_GE(shot.W, 400);
    // Close sits at the bottom right.
    RunTool({"xdotool", "mousemove", "--window", window, std::to_string(shot.W - 58), std::to_string(shot.H - 20),
             "click", "1"});
  }
  const bool ended = run.Wait(15000);
  if (!ended) run.Kill();
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  // The server takes in an ended program's going in its own time.
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Converting").empty(); }, 10000)) << "no window is left behind";
}

// An output in a folder that does not exist: the job cannot start, and the window says
// so in an error box that names the output and the missing folder
// (build/evidence/encoder-cant-create.png). Terminate closes the box; the window stays
// with its end display, and its Close ends the process with 1, the code of a run
// without success.
TEST(EncoderProgramWindow, AnOutputInAMissingFolderIsToldInAnErrorBox) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  const std::string clip = dir.Sys("clip.mp4");
  dir.Write("out/.keep", "");
  ASSERT_TRUE(MakeSessionClip(clip, "testsrc", 1));
  std::u16string line;
  qvtest::EncoderLineForClip(dir, clip, line);
  ASSERT_FALSE(HasFatalFailure());
  TParamLineFields fields;
  ReadParamLine(line, fields);
  const std::string folder = dir.Sys("missing/deeper"), output = folder + "/clip.mp4";
  fields.Output = EncodeParamLineName(UTF8ToUnicode(output));
  line = FormatParamLine(fields);

  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  ASSERT_TRUE(run.Start({"-encoder", UnicodeToUTF8(line)}, dir.Sys(), dir.Sys("err.txt")));
  TUser user("encoder");
  const std::string box = user.WaitWindow("^Error$");
  if (box.empty()) run.Kill();
  ASSERT_FALSE(box.empty()) << "no error box\n" << run.Err();
  // The lines of the box as the program lays them out (a long one wraps between words).
  std::string text;
  TRect lines{1 << 30, 1 << 30, 0, 0};
  TLayoutControl terminate;
  ASSERT_TRUE(user.Find(box, "Terminate", terminate)) << WindowTextProperty(box, "_QV_LAYOUT");
  for (const TLayoutControl& c : WindowLayout(box)) {
    if (c.Class != "TFrameCaption" || c.Text.empty() || c.Text == "Terminate") continue;
    text += c.Text + " ";
    lines = TRect{std::min(lines.left, c.Rect.left), std::min(lines.top, c.Rect.top),
                  std::max(lines.right, c.Rect.right), std::max(lines.bottom, c.Rect.bottom)};
  }
  EXPECT_NE(text.find("Cannot create file: " + output), std::string::npos) << text;
  EXPECT_NE(text.find("The folder does not exist: " + folder), std::string::npos) << text;
  EXPECT_LT(text.find(output), text.find("The folder")) << "what, then why: " << text;
  // The picture shows the text and the button where the layout puts them.
  const TShot shot = PollSettledCapture(box, "encoder-cant-create.png", 5000);
  ASSERT_GT(shot.W, 0);
  ASSERT_TRUE(lines.right <= shot.W && lines.bottom <= shot.H && terminate.Rect.right <= shot.W &&
              terminate.Rect.bottom <= shot.H);
  EXPECT_GT(shot.Differing(lines, shot.At(lines.left, lines.top)), 300) << "the message is drawn";
  // Inside the button's frame: its caption on its face.
  const TRect face{terminate.Rect.left + 3, terminate.Rect.top + 3, terminate.Rect.right - 3, terminate.Rect.bottom - 3};
  EXPECT_GT(shot.Differing(face, shot.At(face.left, face.top)), 30) << "the button's caption is drawn";

  user.Click(box, terminate);
  EXPECT_TRUE(user.WaitGone(box)) << "Terminate closes the box";
  const std::string window = VisibleWindow("^Converting");
  ASSERT_FALSE(window.empty()) << "the window stays\n" << run.Err();
  EXPECT_FALSE(run.Wait(0)) << "the process waits for the window";
  ASSERT_TRUE(user.ClickControl(window, "Close")) << WindowTextProperty(window, "_QV_LAYOUT");
  const bool ended = run.Wait(15000);
  if (!ended) run.Kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.ExitCode, 1) << run.Err();
  EXPECT_FALSE(dir.Exists("missing")) << "nothing is made on the way";
  EXPECT_TRUE(PollFor([] { return VisibleWindow("^Converting").empty(); }, 10000)) << "no window is left behind";
}

}  // namespace
}  // namespace qv::test
