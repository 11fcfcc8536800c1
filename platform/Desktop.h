// Linux stand-ins for the desktop facts Windows gives: display monitors, the
// display-required switch, modifier-key state and the cursor position, over SDL2.
// With no display there is one virtual 1920x1080 monitor at 96 DPI and 60 Hz.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

struct TDisplayInfo {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;              // bounds
  int32_t WorkLeft = 0, WorkTop = 0, WorkRight = 0, WorkBottom = 0;  // usable area
  int32_t DpiX = 96, DpiY = 96;
  int32_t RefreshHz = 60;
  int32_t BitsPerPixel = 32;
  bool Primary = false;
  bool Virtual = false;  // no display: the stand-in monitor
  std::string Name;
};

// The dots per inch that X resources text (the root window's RESOURCE_MANAGER) gives
// in "Xft.dpi"; 0 when it names none or a value that is not a usable number. The
// desktop's own scale setting: where it is set it wins over the screen's size.
int32_t XftDpiOf(const std::string& resources);
// Xft.dpi of the X server that DISPLAY names; 0 without one, or without the setting.
int32_t XResourceDpi();

// The monitor that stands in when no video driver starts.
TDisplayInfo VirtualDisplay();
// The display monitors in SDL's order (the first is primary). SDL's video
// subsystem is started for the query (SDL_VIDEODRIVER chooses the driver) and
// stopped again; when it cannot start or reports no display, the virtual monitor.
// Their DPI: Xft.dpi on X11, else what SDL works out from the screen, else 96.
std::vector<TDisplayInfo> EnumDisplays();

// Keeps the display from blanking while on (SDL's screen-saver switch, holding the
// video subsystem). False when there is no video driver to ask.
bool SetDisplayRequired(bool on);
// SDL's screen-saver switch alone: off keeps the screen from blanking while SDL video
// runs (a window mode); without SDL video it changes nothing.
void SetScreenSaverEnabled(bool enabled);
// SDL installs no signal handlers of its own in the subsystems started after this:
// the program takes SIGTERM and SIGINT itself.
void KeepSDLFromSignals();
// Without DISPLAY or WAYLAND_DISPLAY, SDL's video runs on its offscreen driver and EGL
// on its surfaceless platform (a driver already chosen in the environment stays).
void UseOffscreenVideoWithoutDisplay();

// Windows virtual-key codes of the modifier keys.
constexpr int kVkShift = 16, kVkControl = 17, kVkMenu = 18, kVkLWin = 91, kVkRWin = 92;
// Whether a modifier key is down, from SDL's keyboard state (up for other keys).
bool IsKeyDown(int vk);

// The cursor in desktop coordinates; false (0, 0) when video is not running.
bool GetCursorPos(int32_t& x, int32_t& y);

// Reads the desktop's pixels inside (left, top, width, height) from the X server's
// root window: rows of B, G, R bytes, the top row first, width * 3 bytes each;
// what lies outside the screen is black. False when there is no screen to read:
// no X display (headless, SDL's offscreen driver, or a Wayland session without
// XWayland), libX11 missing, or a screen that is not true-colour. Under XWayland
// the windows of Wayland clients read as black.
bool CaptureScreen(int32_t left, int32_t top, int32_t width, int32_t height, std::vector<uint8_t>& bgr);

// Asks the window manager of the X display that DISPLAY names to activate a window of
// the process (_NET_ACTIVE_WINDOW, as a request on the user's behalf): the topmost of
// the managed windows whose _NET_WM_PID names it (on this machine), waiting up to
// waitMs for one to appear. False when no such window came, and at once without an X
// display, libX11 or a window manager that lists its windows (_NET_CLIENT_LIST).
bool ActivateProcessWindow(int32_t pid, int32_t waitMs);

}  // namespace qv::platform
