// A user's hands on the installed program under the tests' X server: windows found by
// their titles, controls found by what the program itself says of its layout
// (QV_TEST_LAYOUT, the _QV_LAYOUT property), clicks, drags and keys through xdotool,
// and every wait a wait on a condition.
#pragma once
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "window/WindowTestUtil.h"
#include "window/XWindows.h"

namespace qv::test {

// A process the program started and left behind (the task list): this test process
// adopts it as the child subreaper while the guard lives, so it can be waited for and
// is killed when the test ends early.
struct TAdoptedProcess {
  pid_t Pid = -1;
  int ExitCode = -1;
  TAdoptedProcess() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~TAdoptedProcess() {
    if (Pid > 0 && ExitCode == -1) {
      kill(Pid, SIGKILL);
      Wait(5000);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  bool AdoptOwnerOf(const std::string& window) {
    Pid = static_cast<pid_t>(WindowPid(window));
    return Pid > 0;
  }
  bool Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(Pid, &status, WNOHANG);
      if (r == Pid) {
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (r < 0 || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// A PATH for the program: the folder `first` (test tools standing in for the
// desktop's, e.g. a recording xdg-open) ahead of this process's PATH, with every
// folder that holds one of `hidden` replaced by a folder of links to the rest of it.
inline std::string SessionPath(const qvtest::TTestDir& dir, const std::string& first,
                               const std::vector<std::string>& hidden) {
  namespace fs = std::filesystem;
  const char* path = getenv("PATH");
  std::stringstream in(path ? path : "/usr/bin:/bin");
  std::string folder, out = first;
  int shadows = 0;
  while (std::getline(in, folder, ':')) {
    std::error_code ec;
    bool holds = false;
    for (const std::string& h : hidden) holds |= !folder.empty() && fs::exists(fs::path(folder) / h, ec);
    if (holds) {
      const fs::path shadow = dir.Sys("pathshadow" + std::to_string(shadows++));
      fs::create_directories(shadow);
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        bool skip = false;
        for (const std::string& h : hidden) skip |= entry.path().filename() == h;
        if (!skip) fs::create_symlink(entry.path(), shadow / entry.path().filename(), ec);
      }
      folder = shadow.string();
    }
    out += (out.empty() ? "" : ":") + folder;
  }
  return out;
}

// A stand-in for the desktop's opener that writes what it was asked to open, one line
// per call, to `log`.
inline void WriteRecordingOpener(const std::string& folder, const std::string& log) {
  std::filesystem::create_directories(folder);
  const std::string script = folder + "/xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  chmod(script.c_str(), 0755);
}

// Closes the program's window as Alt+F4 does, again when the key was lost, and waits
// for the program to end; true when it ended.
inline bool CloseWithAltF4(qvtest::TProgramRun& run, const std::string& window) {
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    RunTool({"xdotool", "windowactivate", "--sync", window});
    RunTool({"xdotool", "key", "--window", window, "alt+F4"});
    ended = run.Wait(20000);
  }
  return ended;
}

// The user at the keyboard and mouse.
class TUser {
 public:
  explicit TUser(std::string evidencePrefix) : FPrefix(std::move(evidencePrefix)) {}

  // Waits for a window whose title matches; "" when none came.
  std::string WaitWindow(const std::string& titlePattern, int ms = 30000) {
    std::string id;
    PollFor([&] { return !(id = VisibleWindow(titlePattern)).empty(); }, ms);
    return id;
  }
  bool WaitGone(const std::string& id, int ms = 15000) { return WaitWindowGone(id, ms); }

  // Waits until the window's layout has a control that satisfies the test.
  bool WaitControl(const std::string& window, const std::function<bool(const TLayoutControl&)>& test,
                   TLayoutControl* found = nullptr, int ms = 20000) {
    return PollFor([&] {
      for (const TLayoutControl& c : WindowLayout(window))
        if (test(c)) {
          if (found) *found = c;
          return true;
        }
      return false;
    }, ms);
  }
  // The control with this caption text or name, once it shows enabled.
  bool Find(const std::string& window, const std::string& textOrName, TLayoutControl& found, int ms = 20000) {
    return WaitControl(
        window, [&](const TLayoutControl& c) { return (c.Text == textOrName || c.Name == textOrName) && c.Enabled; },
        &found, ms);
  }
  // The text of the first control named so that shows one (an options line and its
  // edit share a name); "" when none does.
  std::string TextOf(const std::string& window, const std::string& name) {
    for (const TLayoutControl& c : WindowLayout(window))
      if (c.Name == name && !c.Text.empty()) return c.Text;
    return {};
  }

  void MoveTo(const std::string& window, int32_t x, int32_t y) {
    RunTool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
  }
  // A click at the centre of the control, a new click of its own (not part of a double click).
  void Click(const std::string& window, const TLayoutControl& c) { ClickAt(window, c.CentreX(), c.CentreY()); }
  void ClickAt(const std::string& window, int32_t x, int32_t y) {
    PollFor([&] { return FClicks.Past(); }, 2000);
    MoveTo(window, x, y);
    RunTool({"xdotool", "click", "1"});
    FClicks.Clicked();
  }
  // Finds the control by caption or name and clicks it; false when it never showed.
  bool ClickControl(const std::string& window, const std::string& textOrName) {
    TLayoutControl c;
    if (!Find(window, textOrName, c)) return false;
    Click(window, c);
    return true;
  }
  // Presses at from, moves in steps and lets go at to (client coordinates).
  void Drag(const std::string& window, TPoint from, TPoint to) {
    PollFor([&] { return FClicks.Past(); }, 2000);
    MoveTo(window, from.x, from.y);
    RunTool({"xdotool", "mousedown", "1"});
    for (int i = 1; i <= 8; ++i)
      MoveTo(window, from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
    RunTool({"xdotool", "mouseup", "1"});
    FClicks.Clicked();
  }
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) RunTool({"xdotool", "key", "--window", window, k});
  }
  void Type(const std::string& window, const std::string& text) {
    RunTool({"xdotool", "type", "--window", window, "--delay", "15", text});
  }
  // Clicks into the edit, selects what it holds and types the text over it; true once
  // the edit shows all of it. Keys reach the program through the input method, so on a
  // busy machine a click that follows at once can be handled before the last keys:
  // the next step waits for this.
  bool TypeOver(const std::string& window, const TLayoutControl& edit, const std::string& text) {
    Click(window, edit);
    Press("ctrl+a");
    TypeText(text);
    return WaitControl(window, [&](const TLayoutControl& c) { return c.Class == "TFrameEdit" && c.Text == text; });
  }
  void Activate(const std::string& window) { RunTool({"xdotool", "windowactivate", "--sync", window}); }
  // Keys and text to the window that has the keyboard focus (through XTEST, as a real
  // keyboard types).
  void Press(const std::string& keys) { RunTool({"xdotool", "key", "--delay", "30", keys}); }
  void TypeText(const std::string& text) { RunTool({"xdotool", "type", "--delay", "20", text}); }
  // Tabs until the focused control satisfies the test; false after a round of tries.
  bool TabTo(const std::string& window, const std::function<bool(const std::vector<TLayoutControl>&, size_t)>& test,
             int tries = 30) {
    for (int i = 0; i < tries; ++i) {
      const std::vector<TLayoutControl> layout = WindowLayout(window);
      const size_t focused = FocusedIndex(layout);
      if (focused < layout.size() && test(layout, focused)) return true;
      const std::string before = FocusSignature(layout);
      Press("Tab");
      // The next Tab goes only once this one has moved the focus: the layout's texts
      // change on their own while a job runs, and a Tab pressed before the program took
      // the last one would carry the focus past the control looked for.
      PollFor([&] { return FocusSignature(WindowLayout(window)) != before; }, 10000);
    }
    return false;
  }
  // Which control has the focus: its place, class and name ("" when none has).
  static std::string FocusSignature(const std::vector<TLayoutControl>& layout) {
    const size_t at = FocusedIndex(layout);
    if (at >= layout.size()) return {};
    return std::to_string(at) + " " + layout[at].Class + " " + layout[at].Name;
  }
  // The deepest focused control of the layout (layout.size() when none is).
  static size_t FocusedIndex(const std::vector<TLayoutControl>& layout) {
    size_t found = layout.size();
    for (size_t i = 0; i < layout.size(); ++i)
      if (layout[i].Focused && (found == layout.size() || layout[i].Depth > layout[found].Depth)) found = i;
    return found;
  }

  // The window's settled picture as build/evidence/<prefix>-<step>.png.
  TShot Picture(const std::string& window, const std::string& step) {
    return PollSettledCapture(window, FPrefix + "-" + step + ".png", 4000);
  }

 private:
  std::string FPrefix;
  TClickClock FClicks;
};

// Tests for TUser::TabTo: the focused control (or one of the controls it sits in) is
// named so; the focused button shows that caption.
inline bool FocusIsIn(const std::vector<TLayoutControl>& layout, size_t at, const std::string& name) {
  int32_t depth = layout[at].Depth + 1;
  for (size_t i = at + 1; i-- > 0;)
    if (layout[i].Depth < depth) {
      if (layout[i].Name == name) return true;
      depth = layout[i].Depth;
    }
  return false;
}
inline bool FocusShows(const std::vector<TLayoutControl>& layout, size_t at, const std::string& caption) {
  for (size_t i = at + 1; i < layout.size() && layout[i].Depth > layout[at].Depth; ++i)
    if (layout[i].Text == caption) return true;
  return false;
}

// The first control of the layout whose class is cls and whose name ends with suffix.
inline const TLayoutControl* ControlOf(const std::vector<TLayoutControl>& layout, const std::string& cls,
                                       const std::string& nameSuffix = {}) {
  for (const TLayoutControl& c : layout)
    if (c.Class == cls && c.Name.size() >= nameSuffix.size() &&
        c.Name.compare(c.Name.size() - nameSuffix.size(), nameSuffix.size(), nameSuffix) == 0)
      return &c;
  return nullptr;
}

inline int32_t CountOf(const std::vector<TLayoutControl>& layout, const std::string& cls) {
  int32_t n = 0;
  for (const TLayoutControl& c : layout) n += c.Class == cls;
  return n;
}

// ffprobe's facts of a file: its streams' codecs and the container's duration.
struct TProbe {
  bool Video = false, Audio = false;
  double Duration = 0;
};

inline TProbe ProbeFile(const std::string& file) {
  TProbe p;
  if (!std::filesystem::exists(file)) return p;
  const std::string out = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                                   "default=nw=1", file});
  p.Video = out.find("codec_type=video") != std::string::npos;
  p.Audio = out.find("codec_type=audio") != std::string::npos;
  const size_t at = out.find("duration=");
  if (at != std::string::npos) p.Duration = std::atof(out.c_str() + at + 9);
  return p;
}

// Every regular file under the folder, relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), folder, ec).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A clip with sound made by ffmpeg from one of its test patterns.
inline bool MakeSessionClip(const std::string& path, const char* pattern, int seconds, const char* size = "640x360") {
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           std::string(pattern) + "=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
           "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast",
           "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path},
          &status);
  return status == 0 && std::filesystem::exists(path);
}

}  // namespace qv::test
