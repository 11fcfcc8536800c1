// What SDL leaves out of its X11 windows: a window that a click must not activate
// tells the window manager it takes no input focus; a modal window names its owner
// itself (WM_TRANSIENT_FOR), flushed at once rather than left in SDL's output buffer;
// a dark window asks for dark decorations (_GTK_THEME_VARIANT); a window asks for
// attention through its urgency hint. Beside them, a process that has no window of its
// own asks the window manager to bring another process's window to the front.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Desktop.h"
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
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XSendEvent) SendEvent = nullptr;
  decltype(&XSync) Sync = nullptr;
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
    sym(x.OpenDisplay, "XOpenDisplay");
    sym(x.CloseDisplay, "XCloseDisplay");
    sym(x.GetWindowProperty, "XGetWindowProperty");
    sym(x.SendEvent, "XSendEvent");
    sym(x.Sync, "XSync");
    x.Ready = x.GetWMHints && x.SetWMHints && x.GetWMProtocols && x.SetWMProtocols && x.InternAtom && x.Free &&
              x.Flush && x.SetTransientForHint && x.DeleteProperty && x.ChangeProperty && x.OpenDisplay &&
              x.CloseDisplay && x.GetWindowProperty && x.SendEvent && x.Sync;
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

// A property's 32-bit items (Xlib hands them over as longs); empty when the window
// has none of that type (or is gone).
std::vector<unsigned long> LongsOf(Display* display, Window window, Atom property, Atom type) {
  const TXlibHints& x = Xlib();
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (x.GetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                          &data) == Success &&
      data && format == 32 && actualType == type) {
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) x.Free(data);
  return out;
}

std::string TextOf(Display* display, Window window, Atom property) {
  const TXlibHints& x = Xlib();
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (x.GetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &actualType, &format, &count,
                          &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) x.Free(data);
  return out;
}

// The topmost managed window of the process on this machine; 0 when it has none.
Window TopWindowOf(Display* display, long pid, bool& listed) {
  const TXlibHints& x = Xlib();
  const Window root = DefaultRootWindow(display);
  std::vector<unsigned long> windows =
      LongsOf(display, root, x.InternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
  if (windows.empty()) windows = LongsOf(display, root, x.InternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
  listed = !windows.empty();
  const Atom wmPid = x.InternAtom(display, "_NET_WM_PID", False);
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  // Stacking order is bottom first.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Window w = *it;
    const std::vector<unsigned long> owner = LongsOf(display, w, wmPid, XA_CARDINAL);
    if (owner.empty() || static_cast<long>(owner[0]) != pid) continue;
    // A process number names this machine's processes only.
    const std::string machine = TextOf(display, w, XA_WM_CLIENT_MACHINE);
    if (!machine.empty() && machine != host) continue;
    return w;
  }
  return 0;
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

namespace qv::platform {

bool ActivateProcessWindow(int32_t pid, int32_t waitMs) {
  const native::TXlibHints& x = native::Xlib();
  if (pid <= 0 || !x.Ready) return false;
  const char* name = getenv("DISPLAY");
  if (!name || !*name) return false;
  // A window that goes while it is looked at is passed over, never the end of the process.
  native::InstallXErrorHandler();
  Display* display = x.OpenDisplay(name);
  if (!display) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  Window window = 0;
  for (;;) {
    bool listed = false;
    window = native::TopWindowOf(display, pid, listed);
    // Without a window manager that lists its windows nothing will ever be found.
    if (window || !listed || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (window) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.InternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a user's request
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    x.SendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x.Sync(display, False);
  }
  x.CloseDisplay(display);
  return window != 0;
}

}  // namespace qv::platform
