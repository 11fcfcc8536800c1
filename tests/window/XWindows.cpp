#include "window/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/XlibLoader.h"

namespace qv::test {

namespace {

struct TXlib {
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&XQueryTree) QueryTree = nullptr;
  decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&XTranslateCoordinates) TranslateCoordinates = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XFetchName) FetchName = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XSync) Sync = nullptr;
  bool Ready = false;
};

const TXlib& Xlib() {
  static TXlib x;
  static std::once_flag once;
  std::call_once(once, [] {
    using platform::LoadXlibSymbol;
    x.Ready = LoadXlibSymbol(x.OpenDisplay, "XOpenDisplay") && LoadXlibSymbol(x.CloseDisplay, "XCloseDisplay") &&
              LoadXlibSymbol(x.SetErrorHandler, "XSetErrorHandler") && LoadXlibSymbol(x.QueryTree, "XQueryTree") &&
              LoadXlibSymbol(x.GetWindowAttributes, "XGetWindowAttributes") &&
              LoadXlibSymbol(x.TranslateCoordinates, "XTranslateCoordinates") &&
              LoadXlibSymbol(x.GetWindowProperty, "XGetWindowProperty") &&
              LoadXlibSymbol(x.InternAtom, "XInternAtom") && LoadXlibSymbol(x.FetchName, "XFetchName") &&
              LoadXlibSymbol(x.Free, "XFree") && LoadXlibSymbol(x.Sync, "XSync");
  });
  return x;
}

// A connection of its own for one look at the server; errors about windows that went
// away in the meantime are ignored while it is open.
class TXConnection {
 public:
  TXConnection() {
    const TXlib& x = Xlib();
    if (!x.Ready) return;
    std::lock_guard<std::mutex> g(Lock());
    if (Users()++ == 0) Previous() = x.SetErrorHandler(&Ignore);
    FDisplay = x.OpenDisplay(nullptr);
  }
  ~TXConnection() {
    const TXlib& x = Xlib();
    if (!x.Ready) return;
    if (FDisplay) {
      x.Sync(FDisplay, False);
      x.CloseDisplay(FDisplay);
    }
    std::lock_guard<std::mutex> g(Lock());
    if (--Users() == 0) x.SetErrorHandler(Previous());
  }
  TXConnection(const TXConnection&) = delete;
  TXConnection& operator=(const TXConnection&) = delete;
  Display* Get() const { return FDisplay; }

  // A property's bytes (8-bit formats), "" when it is missing or the window is gone.
  std::string Property(Window w, const char* name) const {
    const TXlib& x = Xlib();
    if (!FDisplay) return {};
    const Atom property = x.InternAtom(FDisplay, name, False);
    std::string out;
    long offset = 0;
    for (;;) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (x.GetWindowProperty(FDisplay, w, property, offset, 1 << 16, False, AnyPropertyType, &type, &format, &count,
                              &after, &data) != Success) {
        return out;
      }
      if (data && format == 8) out.append(reinterpret_cast<const char*>(data), count);
      if (data) x.Free(data);
      if (format != 8 || after == 0) return out;
      offset += static_cast<long>(count / 4);
    }
  }
  // A 32-bit cardinal property (the first value), or -1.
  long Cardinal(Window w, const char* name) const {
    const TXlib& x = Xlib();
    if (!FDisplay) return -1;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (x.GetWindowProperty(FDisplay, w, x.InternAtom(FDisplay, name, False), 0, 1, False, AnyPropertyType, &type,
                            &format, &count, &after, &data) == Success &&
        data && format == 32 && count > 0)
      value = *reinterpret_cast<long*>(data);
    if (data) x.Free(data);
    return value;
  }

 private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static int& Users() {
    static int n = 0;
    return n;
  }
  static XErrorHandler& Previous() {
    static XErrorHandler h = nullptr;
    return h;
  }
  Display* FDisplay = nullptr;
};

}  // namespace

// Every window of the server with a name (the window manager's frames have none), in
// stacking order, bottom first; onlyViewable keeps the mapped ones whose parents are
// mapped too.
std::vector<TXWindow> ListXWindows(bool onlyViewable) {
  std::vector<TXWindow> out;
  const TXlib& x = Xlib();
  TXConnection c;
  Display* d = c.Get();
  if (!d) return out;
  const Window root = DefaultRootWindow(d);
  std::vector<Window> pending{root};
  while (!pending.empty()) {
    const Window w = pending.front();
    pending.erase(pending.begin());
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!x.QueryTree(d, w, &r, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) {
      const Window child = children[i];
      XWindowAttributes a{};
      if (!x.GetWindowAttributes(d, child, &a)) continue;  // gone
      if (onlyViewable && a.map_state != IsViewable) continue;
      pending.push_back(child);
      std::string name = c.Property(child, "_NET_WM_NAME");
      if (name.empty()) {
        char* legacy = nullptr;
        if (x.FetchName(d, child, &legacy) && legacy) {
          name = legacy;
          x.Free(legacy);
        }
      }
      std::string cls = c.Property(child, "WM_CLASS");  // "instance\0class\0"
      for (char& ch : cls)
        if (ch == '\0') ch = ' ';
      if (name.empty() && cls.empty()) continue;
      int sx = 0, sy = 0;
      Window ignored = 0;
      if (!x.TranslateCoordinates(d, child, root, 0, 0, &sx, &sy, &ignored)) continue;
      out.push_back(TXWindow{child, name, cls, TRect{sx, sy, sx + a.width, sy + a.height}, a.map_state == IsViewable,
                             c.Cardinal(child, "_NET_WM_PID")});
    }
    if (children) x.Free(children);
  }
  return out;
}

bool TXWindow::OwnerEnded() const {
  if (Pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "pid (command) state ...": the command may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// The first viewable window whose name matches the regular expression (ECMAScript), as
// its decimal id; "" when none does.
std::string VisibleWindow(const std::string& pattern) {
  const std::regex re(pattern);
  for (const TXWindow& w : ListXWindows())
    if (!w.Name.empty() && std::regex_search(w.Name, re) && !w.OwnerEnded()) return w.IdText();
  return {};
}

// The first viewable window whose class (WM_CLASS, instance or class name) matches.
std::string VisibleWindowOfClass(const std::string& pattern) {
  const std::regex re(pattern);
  for (const TXWindow& w : ListXWindows())
    if (!w.Class.empty() && std::regex_search(w.Class, re) && !w.OwnerEnded()) return w.IdText();
  return {};
}

// The ids of every viewable named window.
std::vector<std::string> VisibleWindowIds() {
  std::vector<std::string> ids;
  for (const TXWindow& w : ListXWindows())
    if (!w.Name.empty()) ids.push_back(w.IdText());
  return ids;
}

// A viewable named window other than those given, at least minWidth wide: the newest
// (topmost) such window, or "".
std::string NewWindow(const std::vector<std::string>& known, int32_t minWidth) {
  std::string found;
  for (const TXWindow& w : ListXWindows()) {
    // The window manager's own windows (openbox maps one named "Openbox") carry no class.
    if (w.Name.empty() || w.Class.empty() || w.OwnerEnded()) continue;
    bool old = false;
    for (const std::string& k : known) old |= k == w.IdText();
    if (!old && w.Rect.right - w.Rect.left >= minWidth) found = w.IdText();
  }
  return found;
}

// The process that owns the window (_NET_WM_PID), or -1.
long WindowPid(const std::string& id) {
  TXConnection c;
  return c.Get() ? c.Cardinal(std::strtoul(id.c_str(), nullptr, 10), "_NET_WM_PID") : -1;
}

// A text property of the window ("" when missing).
std::string WindowTextProperty(const std::string& id, const char* name) {
  TXConnection c;
  return c.Get() ? c.Property(std::strtoul(id.c_str(), nullptr, 10), name) : std::string();
}

std::vector<TLayoutControl> WindowLayout(const std::string& id) {
  std::vector<TLayoutControl> out;
  std::stringstream in(WindowTextProperty(id, "_QV_LAYOUT"));
  for (std::string line; std::getline(in, line);) {
    TLayoutControl c;
    size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    c.Depth = static_cast<int32_t>(at);
    std::vector<std::string> f;
    std::stringstream fields(line.substr(at));
    for (std::string s; std::getline(fields, s, '|');) f.push_back(s);
    if (f.size() < 6) continue;
    c.Class = f[0];
    c.Name = f[1];
    c.Text = f[2];
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(f[3].c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) continue;
    c.Rect = TRect{x, y, x + w, y + h};
    c.Enabled = f[4] == "1";
    c.Focused = f[5] == "1";
    out.push_back(c);
  }
  return out;
}

// The first control whose text (a caption's, an edit's) or name is the one given; nil
// when none is.
const TLayoutControl* FindControl(const std::vector<TLayoutControl>& layout, const std::string& textOrName) {
  for (const TLayoutControl& c : layout)
    if (c.Text == textOrName || c.Name == textOrName) return &c;
  return nullptr;
}

}  // namespace qv::test
