// The desktop switches the program sets through the platform layer: the screen saver
// and the video drivers chosen when there is no display.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Desktop.h"

namespace qv::platform {
namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class TEnvVar {
 public:
  TEnvVar(const char* name, const char* value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~TEnvVar() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "(unset)";
}

TEST(DesktopSwitches, TheScreenSaverSwitchReachesSDLWhileVideoRuns) {
  TEnvVar driver("SDL_VIDEODRIVER", "offscreen");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SetScreenSaverEnabled(false);
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  SetScreenSaverEnabled(true);
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(DesktopSwitches, OffscreenDriversOnlyWithoutADisplayAndNeverOverAChosenOne) {
  struct TCase {
    const char* Display;
    const char* Wayland;
    const char* Driver;
    const char* WantDriver;
    const char* WantEgl;
  };
  const TCase cases[] = {
      {nullptr, nullptr, nullptr, "offscreen", "surfaceless"},
      {nullptr, nullptr, "x11", "x11", "surfaceless"},
      {":99", nullptr, nullptr, "(unset)", "(unset)"},
      {nullptr, "wayland-9", nullptr, "(unset)", "(unset)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("DISPLAY ") + (c.Display ? c.Display : "-") + ", WAYLAND_DISPLAY " +
                 (c.Wayland ? c.Wayland : "-") + ", SDL_VIDEODRIVER " + (c.Driver ? c.Driver : "-"));
    TEnvVar display("DISPLAY", c.Display), wayland("WAYLAND_DISPLAY", c.Wayland);
    TEnvVar driver("SDL_VIDEODRIVER", c.Driver), egl("EGL_PLATFORM", nullptr);
    UseOffscreenVideoWithoutDisplay();
    EXPECT_EQ(Env("SDL_VIDEODRIVER"), c.WantDriver);
    EXPECT_EQ(Env("EGL_PLATFORM"), c.WantEgl);
  }
}

}  // namespace
}  // namespace qv::platform

namespace qv::platform {
namespace {

// The desktop's scale setting as X resources carry it: only "Xft.dpi" counts, with a
// number the scale rules can use; anything else leaves the choice to the screen.
TEST(XftDpiTest, ResourcesTextGivesTheDpiOrNone) {
  struct TCase {
    const char* Text;
    int32_t Dpi;
  };
  const TCase cases[] = {
      {"Xft.dpi:\t144\n", 144},
      {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
      {"Xft.dpi: 96.6", 97},  // no line end at the end, rounded
      {"  Xft.dpi :\t192\r\n", 192},
      {"", 0},
      {"Xcursor.size:\t24\n", 0},
      {"Xft.dpix:\t144\n*dpi:\t144\n", 0},  // other names
      {"Xft.dpi:\tlarge\n", 0},
      {"Xft.dpi:\t144px\n", 0},
      {"Xft.dpi:\t0\n", 0},
      {"Xft.dpi:\t-96\n", 0},
      {"Xft.dpi:\t1e9\n", 0},
      {"Xft.dpi:\n", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(XftDpiOf(c.Text), c.Dpi) << '"' << c.Text << '"';
}

}  // namespace
}  // namespace qv::platform
