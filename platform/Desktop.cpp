/*
 * Answers questions about the desktop through SDL2, and goes straight to the X server for the
 * Xft.dpi setting and the pixels of the screen. EnumDisplays holds SDL's video subsystem just for
 * its query, while SetDisplayRequired holds it from on to off; both work under one lock, which
 * GetCursorPos shares. A display query ends with the X resource DPI laid over SDL's figures, or
 * with the virtual monitor when nothing was found. The X functions are looked up at run time, and
 * each X query opens and closes its own connection.
 */
#include "platform/Desktop.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

// Types and macros only: libX11 is loaded at run time, so the program also runs
// where it is missing.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include "platform/NativeWindowsInternal.h"
#include "platform/XlibLoader.h"

namespace qv::platform {

namespace {
// Not recursive: a function that holds it must not call another one here that takes it.
std::mutex gVideoLock;
bool gDisplayRequired = false;  // under gVideoLock; holds a video subsystem reference

// Callers hold gVideoLock and pair each success with one SDL_QuitSubSystem.
bool StartVideo() {
  // A query must not take over the process's signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return native::InitVideoSubsystem();
}
}  // namespace

int32_t XftDpiOf(const std::string& resources) {
  size_t start = 0;
  while (start < resources.size()) {
    size_t end = resources.find('\n', start);
    if (end == std::string::npos) end = resources.size();
    std::string_view line(resources.data() + start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != "Xft.dpi") continue;
    // strtod needs a terminated string, and the view runs on into the next line.
    const std::string value(line.substr(colon + 1));
    char* rest = nullptr;
    const double dpi = std::strtod(value.c_str(), &rest);
    while (rest && (*rest == ' ' || *rest == '\t' || *rest == '\r')) ++rest;
    // A value the scale rules cannot use counts as none.
    if (rest == value.c_str() || (rest && *rest) || !(dpi >= 24.0 && dpi <= 1920.0)) return 0;
    return static_cast<int32_t>(dpi + 0.5);
  }
  return 0;
}

int32_t XResourceDpi() {
  decltype(&XOpenDisplay) open = nullptr;
  decltype(&XCloseDisplay) close = nullptr;
  decltype(&XResourceManagerString) resources = nullptr;
  if (!LoadXlibSymbol(open, "XOpenDisplay") || !LoadXlibSymbol(close, "XCloseDisplay") ||
      !LoadXlibSymbol(resources, "XResourceManagerString"))
    return 0;
  const char* name = SDL_getenv("DISPLAY");
  if (!name || !*name) return 0;
  // A connection of its own reads the property as it is now (Xlib reads it at the open).
  Display* display = open(name);
  if (!display) return 0;
  // The text belongs to the connection, so it is parsed before the close.
  const char* text = resources(display);
  const int32_t dpi = text ? XftDpiOf(text) : 0;
  close(display);
  return dpi;
}

TDisplayInfo VirtualDisplay() {
  TDisplayInfo d;
  d.Right = d.WorkRight = 1920;
  d.Bottom = d.WorkBottom = 1080;
  d.DpiX = d.DpiY = 96;
  d.RefreshHz = 60;
  d.BitsPerPixel = 32;
  d.Primary = true;
  d.Virtual = true;
  d.Name = "DISPLAY";
  return d;
}

std::vector<TDisplayInfo> EnumDisplays() {
  std::lock_guard<std::mutex> g(gVideoLock);
  std::vector<TDisplayInfo> result;
  if (!StartVideo()) return {VirtualDisplay()};
  // Without a display server SDL falls back to a driver that draws nowhere; its
  // made-up screen counts only when the caller chose that driver.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  const bool headless = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
  // A headless driver nobody asked for counts as no display, so the reference is given back before
  // the early return.
  if (headless && !(wanted && SDL_strcasecmp(wanted, driver) == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return {VirtualDisplay()};
  }
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    TDisplayInfo d;
    d.Left = r.x;
    d.Top = r.y;
    d.Right = r.x + r.w;
    d.Bottom = r.y + r.h;
    SDL_Rect u;
    // A failed or empty usable area falls back to the full bounds.
    if (SDL_GetDisplayUsableBounds(i, &u) == 0 && u.w > 0 && u.h > 0) {
      d.WorkLeft = u.x;
      d.WorkTop = u.y;
      d.WorkRight = u.x + u.w;
      d.WorkBottom = u.y + u.h;
    } else {
      d.WorkLeft = d.Left;
      d.WorkTop = d.Top;
      d.WorkRight = d.Right;
      d.WorkBottom = d.Bottom;
    }
    float hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(i, nullptr, &hdpi, &vdpi) == 0 && hdpi > 0 && vdpi > 0) {
      d.DpiX = static_cast<int32_t>(hdpi + 0.5f);
      d.DpiY = static_cast<int32_t>(vdpi + 0.5f);
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      if (mode.refresh_rate > 0) d.RefreshHz = mode.refresh_rate;
      // Storage size rather than colour depth: a format of 4 bytes per pixel gives 32 even if one
      // byte is unused.
      if (SDL_BYTESPERPIXEL(mode.format) > 0) d.BitsPerPixel = SDL_BYTESPERPIXEL(mode.format) * 8;
    }
    // Goes to the first display that could be read: if display 0 fails its bounds query, display 1
    // becomes primary.
    d.Primary = result.empty();
    if (const char* name = SDL_GetDisplayName(i)) d.Name = name;
    result.push_back(d);
  }
  const bool x11 = driver && SDL_strcmp(driver, "x11") == 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // Xft.dpi is one value for the whole X server, so it replaces the DPI of every display.
  if (const int32_t dpi = x11 ? XResourceDpi() : 0; dpi > 0)
    for (TDisplayInfo& d : result) d.DpiX = d.DpiY = dpi;
  if (result.empty()) result.push_back(VirtualDisplay());
  return result;
}

// A switch, not a count: after two calls with on, a single off releases the display.
bool SetDisplayRequired(bool on) {
  std::lock_guard<std::mutex> g(gVideoLock);
  if (on == gDisplayRequired) return true;
  if (on) {
    if (!StartVideo()) return false;
    SDL_DisableScreenSaver();
  } else {
    // Comes before the quit, while the video subsystem it acts on is still held.
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Set only after success, so a failed start can be tried again.
  gDisplayRequired = on;
  return true;
}

// Flips the same SDL switch as SetDisplayRequired without touching its flag or reference, so the
// later call wins.
void SetScreenSaverEnabled(bool enabled) {
  if (enabled)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

void KeepSDLFromSignals() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }

// Call it before SDL video or EGL starts, since they read these variables when they initialise.
// The final 0 keeps a value that is already set.
void UseOffscreenVideoWithoutDisplay() {
  if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) return;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("EGL_PLATFORM", "surfaceless", 0);
}

bool IsKeyDown(int vk) {
  // While input is handled, the keys held when it happened; SDL's state may already
  // hold later presses and releases.
  uint16_t held = 0;
  const uint16_t mod = native::InputModState(held) ? held : static_cast<uint16_t>(SDL_GetModState());
  switch (vk) {
    // The Shift, Ctrl and Alt masks cover both the left and right keys; the two Win keys are told
    // apart.
    case kVkShift: return (mod & KMOD_SHIFT) != 0;
    case kVkControl: return (mod & KMOD_CTRL) != 0;
    case kVkMenu: return (mod & KMOD_ALT) != 0;
    case kVkLWin: return (mod & KMOD_LGUI) != 0;
    case kVkRWin: return (mod & KMOD_RGUI) != 0;
    default: return false;
  }
}

bool GetCursorPos(int32_t& x, int32_t& y) {
  x = y = 0;
  // Keeps EnumDisplays from stopping video between the check and the query.
  std::lock_guard<std::mutex> g(gVideoLock);
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  int cx = 0, cy = 0;
  SDL_GetGlobalMouseState(&cx, &cy);
  x = cx;
  y = cy;
  return true;
}

namespace {
// The few Xlib entry points the capture needs, resolved once.
struct TXlib {
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XGetImage) GetImage = nullptr;
  bool Ready = false;
};

// A failed lookup is not retried: Ready then stays false for the run.
const TXlib& Xlib() {
  static TXlib x;
  static std::once_flag once;
  std::call_once(once, [] {
    LoadXlibSymbol(x.OpenDisplay, "XOpenDisplay");
    LoadXlibSymbol(x.CloseDisplay, "XCloseDisplay");
    LoadXlibSymbol(x.GetImage, "XGetImage");
    x.Ready = x.OpenDisplay && x.CloseDisplay && x.GetImage;
  });
  return x;
}

// Scales a masked channel of a pixel to 8 bits.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  // Without this test the search for the lowest set bit would never end.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  // With mask 0xF800 the shift is 11 and max is 31, so pixel 0x8000 gives 16 * 255 / 31 = 131, and
  // a full channel gives 255.
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}
}  // namespace

// A rectangle wholly off the screen still succeeds, all black; on failure bgr is left empty.
bool CaptureScreen(int32_t left, int32_t top, int32_t width, int32_t height, std::vector<uint8_t>& bgr) {
  bgr.clear();
  if (width <= 0 || height <= 0) return false;
  const TXlib& x = Xlib();
  if (!x.Ready) return false;
  const char* name = SDL_getenv("DISPLAY");
  if (!name || !*name) return false;
  // A connection of its own: safe from any thread without XInitThreads.
  Display* display = x.OpenDisplay(name);
  if (!display) return false;
  const int screen = DefaultScreen(display);
  const int64_t screenW = DisplayWidth(display, screen);
  const int64_t screenH = DisplayHeight(display, screen);
  // The zero fill is what makes the parts outside the screen black.
  bgr.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
  // Only the part on the screen is read: asking the root window for more is an
  // X protocol error.
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  // Widened before adding, so left + width cannot overflow. For left -100 and width 300, x0 is 0
  // and x1 is 200.
  const int64_t x1 = std::min<int64_t>(int64_t{left} + width, screenW);
  const int64_t y1 = std::min<int64_t>(int64_t{top} + height, screenH);
  bool ok = true;
  if (x0 < x1 && y0 < y1) {
    XImage* image = x.GetImage(display, DefaultRootWindow(display), static_cast<int>(x0), static_cast<int>(y0),
                               static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    // Colour masks are zero on a visual that is not true-colour, and Channel could not split its
    // pixels.
    ok = image && image->red_mask && image->green_mask && image->blue_mask;
    if (ok) {
      for (int64_t y = y0; y < y1; ++y) {
        // Output is placed relative to the requested corner: with left -100, each row starts 300
        // bytes in, after 100 black pixels.
        uint8_t* out = bgr.data() + ((y - top) * width + (x0 - left)) * 3;
        for (int64_t xx = x0; xx < x1; ++xx, out += 3) {
          const unsigned long p = XGetPixel(image, static_cast<int>(xx - x0), static_cast<int>(y - y0));
          out[0] = Channel(p, image->blue_mask);
          out[1] = Channel(p, image->green_mask);
          out[2] = Channel(p, image->red_mask);
        }
      }
    }
    // A macro that calls through the image itself, so it needs no entry in TXlib.
    if (image) XDestroyImage(image);
  }
  x.CloseDisplay(display);
  if (!ok) bgr.clear();
  return ok;
}

}  // namespace qv::platform
