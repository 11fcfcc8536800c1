// Bringing another process's window to the front through the window manager, over a
// connection of its own to the X server (a process that never opened a window of its
// own can ask, too).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Types and macros only: libX11 is loaded at run time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/Desktop.h"
#include "platform/NativeWindowsInternal.h"
#include "platform/XlibLoader.h"

namespace qv::platform {

namespace {

struct TXlibActivation {
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XSendEvent) SendEvent = nullptr;
  decltype(&XSync) Sync = nullptr;
  decltype(&XFree) Free = nullptr;
  bool Ready = false;
};

const TXlibActivation& Xlib() {
  static TXlibActivation x;
  static std::once_flag once;
  std::call_once(once, [] {
    LoadXlibSymbol(x.OpenDisplay, "XOpenDisplay");
    LoadXlibSymbol(x.CloseDisplay, "XCloseDisplay");
    LoadXlibSymbol(x.InternAtom, "XInternAtom");
    LoadXlibSymbol(x.GetWindowProperty, "XGetWindowProperty");
    LoadXlibSymbol(x.SendEvent, "XSendEvent");
    LoadXlibSymbol(x.Sync, "XSync");
    LoadXlibSymbol(x.Free, "XFree");
    x.Ready = x.OpenDisplay && x.CloseDisplay && x.InternAtom && x.GetWindowProperty && x.SendEvent && x.Sync &&
              x.Free;
  });
  return x;
}

// A property's 32-bit items (Xlib hands them over as longs); empty when the window
// has none of that type (or is gone).
std::vector<unsigned long> LongsOf(Display* display, Window window, Atom property, Atom type) {
  const TXlibActivation& x = Xlib();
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
  const TXlibActivation& x = Xlib();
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
  const TXlibActivation& x = Xlib();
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

bool ActivateProcessWindow(int32_t pid, int32_t waitMs) {
  const TXlibActivation& x = Xlib();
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
    window = TopWindowOf(display, pid, listed);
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
