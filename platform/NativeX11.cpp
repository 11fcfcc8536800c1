// What SDL leaves out of its X11 windows: a window that a click must not activate
// tells the window manager it takes no input focus; a modal window names its owner
// itself (WM_TRANSIENT_FOR), flushed at once rather than left in SDL's output buffer;
// a dark window asks for dark decorations (_GTK_THEME_VARIANT); a window asks for
// attention through its urgency hint.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/NativeWindowsInternal.h"
#include "platform/XlibLoader.h"

namespace qv::platform::native {

namespace {

struct TXlibHints {
  decltype(&XGetWMHints) GetWMHints = nullptr;
  decltype(&XSetWMHints) SetWMHints = nullptr;
  decltype(&XGetWMProtocols) GetWMProtocols = nullptr;
  decltype(&XSetWMProtocols) SetWMProtocols = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XFlush) Flush = nullptr;
  decltype(&XSetTransientForHint) SetTransientForHint = nullptr;
  decltype(&XDeleteProperty) DeleteProperty = nullptr;
  decltype(&XChangeProperty) ChangeProperty = nullptr;
  bool Ready = false;
};

const TXlibHints& Xlib() {
  static TXlibHints x;
  static std::once_flag once;
  std::call_once(once, [] {
    auto sym = [](auto& fn, const char* name) { LoadXlibSymbol(fn, name); };
    sym(x.GetWMHints, "XGetWMHints");
    sym(x.SetWMHints, "XSetWMHints");
    sym(x.GetWMProtocols, "XGetWMProtocols");
    sym(x.SetWMProtocols, "XSetWMProtocols");
    sym(x.InternAtom, "XInternAtom");
    sym(x.Free, "XFree");
    sym(x.Flush, "XFlush");
    sym(x.SetTransientForHint, "XSetTransientForHint");
    sym(x.DeleteProperty, "XDeleteProperty");
    sym(x.ChangeProperty, "XChangeProperty");
    x.Ready = x.GetWMHints && x.SetWMHints && x.GetWMProtocols && x.SetWMProtocols && x.InternAtom && x.Free &&
              x.Flush && x.SetTransientForHint && x.DeleteProperty && x.ChangeProperty;
  });
  return x;
}

bool X11Of(SDL_Window* window, Display*& display, Window& w) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  w = info.info.x11.window;
  return display && w;
}

}  // namespace

namespace {

using TXErrorHandler = int (*)(Display*, XErrorEvent*);
TXErrorHandler gPreviousXError = nullptr;

// A window destroyed while events for it still wait in the queue is asked about once
// more when they are handled; Xlib's default answer to that ends the process.
int IgnoreGoneWindows(Display* display, XErrorEvent* error) {
  if (error && error->error_code == BadWindow) return 0;
  return gPreviousXError ? gPreviousXError(display, error) : 0;
}

}  // namespace

void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    decltype(&XSetErrorHandler) set = nullptr;
    if (LoadXlibSymbol(set, "XSetErrorHandler")) gPreviousXError = set(IgnoreGoneWindows);
  });
}

bool InitVideoSubsystem() {
  const char* driver = SDL_getenv("SDL_VIDEODRIVER");
  const char* display = SDL_getenv("DISPLAY");
  if (display && *display && (!driver || !*driver || std::strcmp(driver, "x11") == 0)) InstallXErrorHandler();
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

bool SetWindowTransientFor(SDL_Window* window, SDL_Window* owner) {
  const TXlibHints& x = Xlib();
  Display* display = nullptr;
  Window w = 0;
  if (!x.Ready || !X11Of(window, display, w)) return false;
  if (owner) {
    Display* ownerDisplay = nullptr;
    Window o = 0;
    if (!X11Of(owner, ownerDisplay, o) || ownerDisplay != display || o == w) return false;
    x.SetTransientForHint(display, w, o);
  } else {
    x.DeleteProperty(display, w, x.InternAtom(display, "WM_TRANSIENT_FOR", False));
  }
  x.Flush(display);
  return true;
}

bool SetWindowUtf8Property(SDL_Window* window, const char* name, const std::string& value) {
  const TXlibHints& x = Xlib();
  Display* display = nullptr;
  Window w = 0;
  if (!name || !x.Ready || !X11Of(window, display, w)) return false;
  const Atom property = x.InternAtom(display, name, False);
  const Atom utf8 = x.InternAtom(display, "UTF8_STRING", False);
  x.ChangeProperty(display, w, property, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                   static_cast<int>(value.size()));
  x.Flush(display);
  return true;
}

bool SetWindowUrgency(SDL_Window* window, bool urgent) {
  const TXlibHints& x = Xlib();
  Display* display = nullptr;
  Window w = 0;
  if (!x.Ready || !X11Of(window, display, w)) return false;
  XWMHints own{};
  XWMHints* hints = x.GetWMHints(display, w);
  XWMHints* h = hints ? hints : &own;
  if (urgent)
    h->flags |= XUrgencyHint;
  else
    h->flags &= ~XUrgencyHint;
  x.SetWMHints(display, w, h);
  if (hints) x.Free(hints);
  x.Flush(display);
  return true;
}

bool SetWindowThemeVariant(SDL_Window* window, const char* variant) {
  return variant && SetWindowUtf8Property(window, "_GTK_THEME_VARIANT", variant);
}

bool SetWindowTakesFocus(SDL_Window* window, bool takes) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  const TXlibHints& x = Xlib();
  if (!x.Ready) return false;
  Display* display = info.info.x11.display;
  const Window w = info.info.x11.window;
  // The "no input" model: no input hint and no WM_TAKE_FOCUS, so a click is not a
  // reason for the window manager to focus the window.
  XWMHints own{};
  XWMHints* hints = x.GetWMHints(display, w);
  XWMHints* h = hints ? hints : &own;
  h->flags |= InputHint;
  h->input = takes ? True : False;
  x.SetWMHints(display, w, h);
  if (hints) x.Free(hints);
  const Atom takeFocus = x.InternAtom(display, "WM_TAKE_FOCUS", False);
  std::vector<Atom> protocols;
  Atom* list = nullptr;
  int count = 0;
  if (x.GetWMProtocols(display, w, &list, &count) && list) {
    for (int i = 0; i < count; ++i)
      if (list[i] != takeFocus) protocols.push_back(list[i]);
    x.Free(list);
  }
  if (takes) protocols.push_back(takeFocus);
  x.SetWMProtocols(display, w, protocols.data(), static_cast<int>(protocols.size()));
  x.Flush(display);
  return true;
}

}  // namespace qv::platform::native
