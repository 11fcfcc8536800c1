// The desktop's "open with" choices for a set of files in one folder: the applications
// the desktop associates with the files' type (mimeapps.list and the .desktop files of
// the XDG data folders, read through GIO), then "Open containing folder". Choosing one
// starts the application with the files as its arguments through the program's own
// launcher, never through a shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TShellMenu : public TRefObject {
  QV_CLASS(TShellMenu, TRefObject)
 public:
  struct TEntry {
    std::u16string Caption;
    std::string DesktopId;  // "" for "Open containing folder"
    std::string Exec;       // the entry's Exec line
    std::string DesktopFile;
    std::string IconName;
  };

  // nil when the folder does not exist or none of the names is a file or folder in it.
  static TShellMenu* CreateFor(const std::u16string& folder, const std::vector<std::u16string>& names);

  std::string Folder;               // UTF-8, without a trailing "/"
  std::vector<std::string> Children;  // full UTF-8 paths of the names that resolved
  std::vector<TEntry> Entries;        // filled by QueryContextMenu
  int32_t QueryCount = 0;

  // Asks the desktop for the applications; answers the number of entries.
  int32_t QueryContextMenu();
  // Runs the entry at offset (1-based: offset 0 names no command); false when there is
  // no such entry or the program could not be started.
  bool InvokeCommand(int32_t offset);
};

// The argument vector of a desktop entry's Exec line for the files: field codes %f, %F,
// %u, %U, %c, %k and %% expanded, the deprecated ones dropped. With %f or %u and several
// files, one vector per file; empty when the line cannot be parsed.
std::vector<std::vector<std::string>> ExpandDesktopExec(const std::string& exec, const std::vector<std::string>& files,
                                                         const std::string& name, const std::string& desktopFile);

// Shows the files in the desktop's file manager (its ShowItems call), else opens their
// folder; the program's own launcher starts either.
bool RevealInFileManager(const std::string& folder, const std::vector<std::string>& files);

// The program starter the shell menu uses (tests may replace it); answers whether the
// program started.
using TShellLaunchHook = bool (*)(const std::vector<std::string>& argv);
extern TShellLaunchHook ShellLaunchHook;

}  // namespace qv
