// The installed converter in the dark and in the light scheme: a drop-down list (the
// Rotate line's) opened and closed with Escape leaves the window under it as it was,
// in the window's own scheme, however the list itself is drawn. The region under the
// closed list is kept as build/evidence/dropdown-closed-dark.png and
// dropdown-closed-light.png. Controls are found through the layout the program
// publishes on its window (QV_TEST_LAYOUT).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window/ProgramSession.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// Pixels of the rectangle in which the two pictures differ.
int32_t Changed(const TShot& a, const TShot& b, const TRect& r) {
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) n += a.At(x, y) != b.At(x, y);
  return n;
}

// The mean of red, green and blue over the rectangle (0 black, 255 white).
int32_t Brightness(const TShot& shot, const TRect& r) {
  int64_t sum = 0, count = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x, ++count) {
      const uint32_t c = shot.At(x, y);
      sum += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255);
    }
  return count ? static_cast<int32_t>(sum / (3 * count)) : -1;
}

// A window of the program other than its main one (a drop-down list has no title):
// its id, or "" when there is none.
std::string OtherWindowOf(const std::string& main) {
  const long pid = WindowPid(main);
  for (const TXWindow& w : ListXWindows())
    if (w.IdText() != main && w.Pid == pid && !w.Class.empty()) return w.IdText();
  return {};
}

TEST(DropDownSchemeProgramWindow, AClosedDropDownLeavesTheWindowInItsOwnScheme) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  ASSERT_TRUE(MakeSessionClip(dir.Sys("a.mp4"), "testsrc2", 2, "320x180"));
  for (const bool dark : {true, false}) {
    const std::string scheme = dark ? "dark" : "light";
    SCOPED_TRACE(scheme);
    dir.Write("config-" + scheme + "/Quorvane/apr.ini", std::string("[Main]\r\nDarkMode=") + (dark ? "1" : "0") + "\r\n");
    TProgramRun run;
    run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
    ASSERT_TRUE(run.Start({dir.Sys("a.mp4")}, dir.Sys("config-" + scheme), dir.Sys("err-" + scheme + ".txt")));
    struct TKillAtEnd {
      TProgramRun& Run;
      ~TKillAtEnd() { Run.Kill(); }
    } killAtEnd{run};
    TUser user("dropdown-" + scheme);
    const std::string main = user.WaitWindow("^Quorvane$");
    ASSERT_FALSE(main.empty()) << run.Err();
    TLayoutControl rotate;
    ASSERT_TRUE(user.WaitControl(
        main, [](const TLayoutControl& c) { return c.Class == "TStyledButton" && c.Name == "Rotate" && c.Enabled; },
        &rotate))
        << "the clip's Rotate line\n" << run.Err();

    // The pointer rests on the drop-down's button for both pictures.
    RunTool({"xdotool", "windowactivate", "--sync", main});
    user.MoveTo(main, rotate.CentreX(), rotate.CentreY());
    const TShot before = user.Picture(main, "before");
    ASSERT_GT(before.W, 0);
    // A click before the window takes input opens nothing: it is given again.
    std::string list;
    for (int attempt = 0; attempt < 3 && list.empty(); ++attempt) {
      user.Click(main, rotate);
      PollFor([&] { return !(list = OtherWindowOf(main)).empty(); }, 5000);
    }
    ASSERT_FALSE(list.empty()) << "the drop-down list opens\n" << run.Err();
    const TRect at = WindowRect(list), client = WindowRect(main);
    const TRect under{std::max(0, at.left - client.left), std::max(0, at.top - client.top),
                      std::min(before.W, at.right - client.left), std::min(before.H, at.bottom - client.top)};
    ASSERT_GT(under.right - under.left, 50);
    ASSERT_GT(under.bottom - under.top, 50);
    user.Press("Escape");
    ASSERT_TRUE(PollFor([&] { return OtherWindowOf(main).empty(); })) << "Escape closes the list";
    const TShot after = user.Picture(main, "closed");
    ASSERT_EQ(after.W, before.W);
    ASSERT_EQ(after.H, before.H);

    const int32_t area = (under.right - under.left) * (under.bottom - under.top);
    EXPECT_LE(Changed(before, after, under), area / 100)
        << "the window under the closed list is drawn as before it opened";
    const int32_t brightness = Brightness(after, under);
    if (dark)
      EXPECT_LT(brightness, 100) << "the dark window stays dark";
    else
      EXPECT_GT(brightness, 160) << "the light window stays light";
    int status = -1;
    RunTool({"convert", (EvidenceDir() / ("dropdown-" + scheme + "-closed.png")).string(), "-crop",
             std::to_string(under.right - under.left) + "x" + std::to_string(under.bottom - under.top) + "+" +
                 std::to_string(under.left) + "+" + std::to_string(under.top),
             "+repage", (EvidenceDir() / ("dropdown-closed-" + scheme + ".png")).string()},
            &status);
    EXPECT_EQ(status, 0);

    ASSERT_TRUE(CloseWithAltF4(run, main)) << run.Err();
    EXPECT_EQ(run.ExitCode, 0) << run.Err();
    EXPECT_TRUE(WaitWindowGone(main));
  }
}

}  // namespace
}  // namespace qv::test
