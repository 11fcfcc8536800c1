#include "platform/Desktop.h"

#include <SDL.h>

#include <mutex>

namespace qv::platform {

namespace {
std::mutex gVideoLock;
bool gDisplayRequired = false;  // under gVideoLock; holds a video subsystem reference

bool StartVideo() {
  // A query must not take over the process's signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}
}  // namespace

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
      if (SDL_BYTESPERPIXEL(mode.format) > 0) d.BitsPerPixel = SDL_BYTESPERPIXEL(mode.format) * 8;
    }
    d.Primary = result.empty();
    if (const char* name = SDL_GetDisplayName(i)) d.Name = name;
    result.push_back(d);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (result.empty()) result.push_back(VirtualDisplay());
  return result;
}

bool SetDisplayRequired(bool on) {
  std::lock_guard<std::mutex> g(gVideoLock);
  if (on == gDisplayRequired) return true;
  if (on) {
    if (!StartVideo()) return false;
    SDL_DisableScreenSaver();
  } else {
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  gDisplayRequired = on;
  return true;
}

bool IsKeyDown(int vk) {
  const SDL_Keymod mod = SDL_GetModState();
  switch (vk) {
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
  std::lock_guard<std::mutex> g(gVideoLock);
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  int cx = 0, cy = 0;
  SDL_GetGlobalMouseState(&cx, &cy);
  x = cx;
  y = cy;
  return true;
}

}  // namespace qv::platform
