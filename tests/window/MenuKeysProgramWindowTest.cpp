// The installed converter's menu bar from the keyboard on the private display: F10
// selects the bar (build/evidence/menu-keys-f10.png), Down opens File under its entry
// (menu-keys-file.png), Escape closes it; Alt alone selects the bar, Right moves to
// Settings (menu-keys-settings.png) and Down opens it; Alt+F opens File; a menu
// opened with the mouse takes Down and Escape too; File > Convert chosen with the
// arrows and Enter shows the options dialog (menu-keys-options.png), which Escape
// closes; Alt+F, X leaves the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

bool MakeClip(const std::string& path) {
  const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
                          "-c:v libx264 -pix_fmt yuv420p '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// The rows of the menu bar that hold its entries' highlight and the part of its width
// the three entries take.
constexpr TRect kBarStrip{0, 3, 600, 14};

// The box of the bar strip's pixels that differ clearly from the idle picture: the
// selected entry's highlight (empty when none is selected).
TRect Highlight(const TShot& shot, const TShot& idle) {
  TRect box{kBarStrip.right, kBarStrip.bottom, kBarStrip.left, kBarStrip.top};
  if (shot.W < kBarStrip.right || idle.W != shot.W || idle.H != shot.H) return TRect{};
  for (int32_t y = kBarStrip.top; y < kBarStrip.bottom; ++y)
    for (int32_t x = kBarStrip.left; x < kBarStrip.right; ++x) {
      const uint32_t a = shot.At(x, y), b = idle.At(x, y);
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 255) - int((b >> s) & 255));
      if (d <= 60) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y + 1);
    }
  return box.right > box.left ? box : TRect{};
}

bool Empty(const TRect& r) { return r.right <= r.left; }

class MenuKeysProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    ASSERT_TRUE(MakeClip(Dir.Sys("a.mp4")));
    Run.Env = {"DISPLAY=" + gDisplay->Name};
    ASSERT_TRUE(Run.Start({Dir.Sys("a.mp4")}, Dir.Sys(), Dir.Sys("err.txt")));
    ASSERT_TRUE(PollFor([&] { return !(Id = VisibleWindow("^Quorvane$")).empty() || Run.Wait(0); }, 20000))
        << Run.Err();
    ASSERT_FALSE(Id.empty()) << Run.Err();
    // The clip's thumbnail, probe and preview arrive in the background: the picture
    // settles before the bar's idle look is taken.
    Idle = PollSettledCapture(Id, "menu-keys-idle.png", 8000);
    ASSERT_GT(Idle.W, kBarStrip.right);
    Focus(Id);
  }
  void TearDown() override {
    if (!Run.Wait(0)) Run.Kill();
  }

  // Makes the window the one that takes the keyboard.
  void Focus(const std::string& id) {
    RunTool({"xdotool", "windowactivate", "--sync", id});
    EXPECT_TRUE(PollFor([&] { return RunTool({"xdotool", "getactivewindow"}) == id + "\n"; })) << "focus on " << id;
  }
  void Key(const std::string& key) { RunTool({"xdotool", "key", key}); }

  // The highlight once check accepts it; the last one after 5 s.
  TRect HighlightWhen(const std::string& evidence, bool (*check)(const TRect&, const TRect&), const TRect& ref = {}) {
    TRect box{};
    PollFor([&] { return check(box = Highlight(Shot = Capture(Id, evidence), Idle), ref); });
    return box;
  }
  static bool OnFile(const TRect& box, const TRect&) { return !Empty(box) && box.left < 8; }
  static bool RightOf(const TRect& box, const TRect& ref) { return !Empty(box) && box.left >= ref.right - 2; }
  static bool None(const TRect& box, const TRect&) { return Empty(box); }

  // The open popup menu's window, waited for ("" after 5 s).
  std::string OpenMenu() {
    std::string menu;
    PollFor([&] { return !(menu = VisibleWindow("^Menu$")).empty(); });
    return menu;
  }
  bool MenuClosed() {
    return PollFor([] { return VisibleWindow("^Menu$").empty(); });
  }

  TTestDir Dir;
  TProgramRun Run;
  std::string Id;
  TShot Idle;
  TShot Shot;  // the last picture HighlightWhen took
};

// Pixels of the rectangle within a small distance of the colour.
int32_t Near(const TShot& shot, const TRect& r, uint32_t colour) {
  int32_t n = 0;
  for (int32_t y = std::max(0, r.top); y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(shot.W, r.right); ++x) {
      const uint32_t c = shot.At(x, y);
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((c >> s) & 255) - int((colour >> s) & 255));
      n += d <= 30;
    }
  return n;
}

TEST_F(MenuKeysProgramWindow, TheBarAndItsMenusWorkFromTheKeyboard) {
  const TRect client = WindowRect(Id);

  // F10 selects File on the bar; Down opens it under its entry; Escape closes it.
  Key("F10");
  const TRect file = HighlightWhen("menu-keys-f10.png", &OnFile);
  ASSERT_TRUE(OnFile(file, {})) << "F10 selects the bar's first entry\n" << Run.Err();
  const uint32_t highlight = Shot.At(file.left + 2, (file.top + file.bottom) / 2);
  Key("Down");
  std::string menu = OpenMenu();
  ASSERT_FALSE(menu.empty()) << "Down opens File";
  const TRect fileMenu = WindowRect(menu);
  EXPECT_NEAR(fileMenu.left, client.left + file.left, 6);
  EXPECT_GE(fileMenu.top, client.top + file.bottom);
  EXPECT_LE(fileMenu.top, client.top + 40);
  const TShot picture = PollSettledCapture(menu, "menu-keys-file.png");
  ASSERT_GT(picture.W, 60);
  // Opened from the keyboard, the menu shows its first entry selected in the bar's
  // highlight, and the rest of its entries in their own colours.
  EXPECT_GT(Near(picture, TRect{4, 4, picture.W - 4, 14}, highlight), (picture.W - 8) * 10 / 3) << "first entry";
  EXPECT_LT(Near(picture, TRect{4, picture.H - 14, picture.W - 4, picture.H - 4}, highlight), picture.W)
      << "last entry";
  Key("Escape");
  EXPECT_TRUE(MenuClosed()) << "Escape closes the menu";
  EXPECT_TRUE(Empty(HighlightWhen("menu-keys-closed.png", &None))) << "and the bar lets go";

  // Alt pressed and released alone selects the bar; Right moves to Settings; Down
  // opens Settings there.
  Key("alt");
  const TRect altFile = HighlightWhen("menu-keys-alt.png", &OnFile);
  ASSERT_TRUE(OnFile(altFile, {})) << "Alt alone selects the bar";
  Key("Right");
  const TRect settings = HighlightWhen("menu-keys-settings.png", &RightOf, altFile);
  ASSERT_TRUE(RightOf(settings, altFile)) << "Right moves to the next entry";
  Key("Down");
  menu = OpenMenu();
  ASSERT_FALSE(menu.empty()) << "Down opens Settings";
  EXPECT_NEAR(WindowRect(menu).left, client.left + settings.left, 6);
  Key("Escape");
  EXPECT_TRUE(MenuClosed());

  // Alt+F opens File at once.
  Key("alt+f");
  menu = OpenMenu();
  ASSERT_FALSE(menu.empty()) << "Alt+F opens File";
  EXPECT_NEAR(WindowRect(menu).left, client.left + file.left, 6);
  Key("Escape");
  EXPECT_TRUE(MenuClosed());

  // A menu opened with the mouse takes the keyboard as well.
  RunTool({"xdotool", "mousemove", "--window", Id, std::to_string((file.left + file.right) / 2), "9", "click", "1"});
  menu = OpenMenu();
  ASSERT_FALSE(menu.empty()) << "a click on File opens it";
  Key("Down");
  Key("Escape");
  EXPECT_TRUE(MenuClosed()) << "Escape closes a menu opened with the mouse";
  RunTool({"xdotool", "mousemove", "--window", Id, "600", "400"});

  // File > Convert from the keyboard: Up from the first entry wraps to Exit, the next
  // Up skips the separator to Convert, whatever the entries between allow.
  Focus(Id);
  Key("F10");
  ASSERT_TRUE(OnFile(HighlightWhen("menu-keys-f10.png", &OnFile), {}));
  Key("Down");
  menu = OpenMenu();
  ASSERT_FALSE(menu.empty());
  Key("Up");
  Key("Up");
  Key("Return");
  std::string dialog;
  ASSERT_TRUE(PollFor([&] { return !(dialog = NewWindow({Id, menu}, 300)).empty() || Run.Wait(0); }, 15000))
      << "Enter on Convert shows the options dialog\n" << Run.Err();
  ASSERT_FALSE(dialog.empty()) << Run.Err();
  const TShot options = PollSettledCapture(dialog, "menu-keys-options.png");
  EXPECT_GT(options.W, 300);
  Focus(dialog);
  Key("Escape");
  EXPECT_TRUE(PollFor([&] { return std::ranges::count(VisibleWindowIds(), dialog) == 0; }, 10000))
      << "Escape closes the options dialog";
  EXPECT_FALSE(Run.Wait(0)) << "the converter stays";

  // Alt+F, then the marked letter of Exit, ends the program. The window takes keys
  // again only once the dialog's loop has given it back; on a busy machine that can come
  // after the window manager has made it active, and the first Alt+F is then dropped.
  std::string exitMenu;
  for (int attempt = 0; attempt < 3 && exitMenu.empty(); ++attempt) {
    Focus(Id);
    Key("alt+f");
    PollFor([&] { return !(exitMenu = VisibleWindow("^Menu$")).empty(); }, 10000);
  }
  ASSERT_FALSE(exitMenu.empty()) << "Alt+F opens File";
  Key("x");
  EXPECT_TRUE(Run.Wait(30000)) << "File > Exit from the keyboard closes the converter\n" << Run.Err();
}

}  // namespace
}  // namespace qv::test
