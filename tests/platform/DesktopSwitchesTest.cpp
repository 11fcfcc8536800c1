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
