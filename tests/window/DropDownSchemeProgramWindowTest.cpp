// The installed converter in the dark and in the light scheme: a drop-down list (the
// Rotate line's) opened and closed with Escape leaves the window under it as it was,
// in the window's own scheme, however the list itself is drawn. The region under the
// closed list is kept as build/evidence/dropdown-closed-dark.png and
// dropdown-closed-light.png. Controls are found through the layout the program
// publishes on its window (QV_TEST_LAYOUT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// The program's window that lies under the button (a drop-down list has no title, and
// a hint may show beside it): its id, or "" when there is none.
std::string ListUnder(const std::string& main, const TRect& button) {
  const long pid = WindowPid(main);
  for (const TXWindow& w : ListXWindows())
    if (w.IdText() != main && w.Pid == pid && std::abs(w.Rect.left - button.left) <= 2 &&
        std::abs(w.Rect.top - button.bottom) <= 2)
      return w.IdText();
  return {};
}

// The converter on a clip in the scheme: its Rotate line's list opened and closed.
// Each scheme is a test of its own, so that no input meant for a program ended just
// before can reach this one's window.
void ExpectDropDownLeavesTheScheme(bool dark) {
  TTestDir dir;
  ASSERT_TRUE(MakeSessionClip(dir.Sys("a.mp4"), "testsrc2", 2, "320x180"));
  const std::string scheme = dark ? "dark" : "light";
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
  // The window is ready once the clip is probed (its size is in the status bar) and
  // what it shows and where has stayed the same for a second (the window manager
  // maximises it after its first layout, the property lines are built again).
  ASSERT_TRUE(PollFor([&] {
    for (const TLayoutControl& c : WindowLayout(main))
      if (c.Name == "Status_Resolution") return c.Text == "320x180";
    return false;
  })) << run.Err();
  std::string seen;
  TStopwatch still;
  ASSERT_TRUE(PollFor([&] {
    const TRect r = WindowRect(main);
    const std::string now = WindowTextProperty(main, "_QV_LAYOUT") + std::to_string(r.right - r.left);
    if (now != std::exchange(seen, now)) still.Restart();
    return still.Past(1000);
  })) << run.Err();
  // The Rotate line's drop-down button, where it is now.
  const auto rotate = [&] {
    for (const TLayoutControl& c : WindowLayout(main))
      if (c.Class == "TStyledButton" && c.Name == "Rotate" && c.Enabled) return c;
    return TLayoutControl{};
  };
  ASSERT_FALSE(rotate().Class.empty()) << "the clip's Rotate line\n" << run.Err();

  // Both pictures are taken with the pointer away from any control, where no hint or
  // hover shows.
  const TLayoutControl button = rotate();
  const TPoint away{button.Rect.right + 150, button.Rect.bottom + 300};
  RunTool({"xdotool", "windowactivate", "--sync", main});
  user.MoveTo(main, away.x, away.y);
  const TShot before = user.Picture(main, "before");
  ASSERT_GT(before.W, 0);
  const TRect client = WindowRect(main);
  const TRect onScreen{client.left + button.Rect.left, client.top + button.Rect.top, client.left + button.Rect.right,
                       client.top + button.Rect.bottom};
  // A click before the window takes input opens nothing: it is given again.
  std::string list;
  for (int attempt = 0; attempt < 3 && list.empty(); ++attempt) {
    user.Click(main, button);
    PollFor([&] { return !(list = ListUnder(main, onScreen)).empty(); }, 5000);
  }
  ASSERT_FALSE(list.empty()) << "the drop-down list opens under its button\n" << run.Err();
  const TRect at = WindowRect(list);
  const TRect under{std::max(0, at.left - client.left), std::max(0, at.top - client.top),
                    std::min(before.W, at.right - client.left), std::min(before.H, at.bottom - client.top)};
  ASSERT_GT(under.right - under.left, 50);
  ASSERT_GT(under.bottom - under.top, 50);
  // Escape to the window, whose keys go to its open list; a key the list gets before
  // it takes input is lost: it is pressed again.
  const auto closed = [&] { return ListUnder(main, onScreen).empty(); };
  for (int attempt = 0; attempt < 3 && !closed(); ++attempt) {
    user.Keys(main, {"Escape"});
    PollFor(closed, 5000);
  }
  ASSERT_TRUE(closed()) << "Escape closes the list\n" << run.Err();
  user.MoveTo(main, away.x, away.y);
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

TEST(DropDownSchemeProgramWindow, AClosedDropDownLeavesADarkWindowDark) {
  QV_REQUIRE_DISPLAY();
  ExpectDropDownLeavesTheScheme(true);
}

TEST(DropDownSchemeProgramWindow, AClosedDropDownLeavesALightWindowLight) {
  QV_REQUIRE_DISPLAY();
  ExpectDropDownLeavesTheScheme(false);
}

}  // namespace
}  // namespace qv::test
