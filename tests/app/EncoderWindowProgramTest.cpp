// The installed program's "-encoder" mode on a private display: the progress window
// runs the encode, ends with its ready mark, and its Close button ends the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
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

}  // namespace
}  // namespace qv::test
