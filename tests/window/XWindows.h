// The tests' view of the private X server's windows, read through Xlib with an error
// handler of its own: a window that vanishes while it is being looked at (a popup
// closing, a dialog ending) is skipped instead of ending the test program, as an
// X error inside a tool such as xdotool would end that tool's search.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"

namespace qv::test {

struct TXWindow {
  unsigned long Id = 0;
  std::string Name;
  std::string Class;  // WM_CLASS: instance and class, a space between
  TRect Rect{};       // on the screen
  bool Viewable = false;
  long Pid = -1;  // _NET_WM_PID, -1 when the window does not say
  std::string IdText() const { return std::to_string(Id); }
  // Whether the process that owns the window has ended (or is a zombie): the server
  // drops such a window soon, but for a moment it is still listed, and a test that
  // took it for the window of a program it started next would click a dead window.
  bool OwnerEnded() const;
};

// Every window of the server with a name or a class (the window manager's frames have
// neither), in
// stacking order, bottom first; onlyViewable keeps the mapped ones whose parents are
// mapped too.
std::vector<TXWindow> ListXWindows(bool onlyViewable = true);

// The first viewable window whose name matches the regular expression (ECMAScript), as
// its decimal id; "" when none does. Windows of ended processes are passed over here,
// in VisibleWindowOfClass and in NewWindow.
std::string VisibleWindow(const std::string& pattern);

// The first viewable window whose class (instance or class name) matches.
std::string VisibleWindowOfClass(const std::string& pattern);

// The ids of every viewable named window.
std::vector<std::string> VisibleWindowIds();

// A viewable named window of a program (one with a class, so never the window
// manager's own) other than those given, at least minWidth wide: the last such window
// listed, or "".
std::string NewWindow(const std::vector<std::string>& known, int32_t minWidth = 0);

// The process that owns the window (_NET_WM_PID), or -1.
long WindowPid(const std::string& id);

// A text property of the window ("" when missing).
std::string WindowTextProperty(const std::string& id, const char* name);

// A control as the program describes it on its window (QV_TEST_LAYOUT): where it is in
// the window's client area.
struct TLayoutControl {
  int32_t Depth = 0;
  std::string Class, Name, Text;
  TRect Rect{};
  bool Enabled = false, Focused = false;
  int32_t CentreX() const { return (Rect.left + Rect.right) / 2; }
  int32_t CentreY() const { return (Rect.top + Rect.bottom) / 2; }
};

std::vector<TLayoutControl> WindowLayout(const std::string& id);

// The first control whose text (a caption's, an edit's) or name is the one given; nil
// when none is.
const TLayoutControl* FindControl(const std::vector<TLayoutControl>& layout, const std::string& textOrName);

}  // namespace qv::test
