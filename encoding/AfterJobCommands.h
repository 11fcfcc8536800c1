// Opening a finished file (or a web address) with its default program and showing
// a file in its folder. Every launch is an argument vector handed to the process
// launcher: nothing is split at commas, nothing passes through a shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// Starts args[0] with the arguments; with wait answers the exit code, otherwise 0
// once started; -1 when it could not be started. Tests install a recorder.
using TLaunchHook = int32_t (*)(const std::vector<std::u16string>& args, bool wait);
extern TLaunchHook LaunchHook;
int32_t LaunchProgram(const std::vector<std::u16string>& args, bool wait);

// Where a message that would wait for an answer goes when there is no window to
// show it: its caption and text. The default writes both to standard error.
using TMessageOutHook = void (*)(const std::u16string& caption, const std::u16string& text);
extern TMessageOutHook MessageOutHook;
void ShowMessageOut(const std::u16string& caption, const std::u16string& text);

// The 37 command words that are never run, in their stored order.
extern const char16_t* const ProhibitedCommandWords[37];
// False when the command's program word (CommandProgramName) is prohibited.
bool IsAllowedCommand(const std::u16string& command);

// Opens one file name or web address (surrounding double quotes and blanks are
// dropped) with the desktop's default program. Nothing is run as a command line, so
// the command words do not apply: every name opens whole, whatever words it holds. A
// text with a control character is refused with a message and nothing runs. The
// folder and the window are kept for the callers' sake; a file name is never looked
// for elsewhere. True when the opener was started.
bool RunCommandLines(const std::u16string& text, const std::u16string& folder, uintptr_t window = 0);
bool RunShellCommand(const std::u16string& text);
// A folder opens itself; a file opens its folder with the file selected (the file
// manager's ShowItems call), else its folder.
bool RevealInExplorer(const std::u16string& path);
class TPostBox;

// A name the desktop's opener did not open: the opener could not be started
// (ExitCode -1) or ended with that exit code.
class TOpenerFailure : public TRefObject {
  QV_CLASS(TOpenerFailure, TRefObject)
 public:
  TOpenerFailure(std::u16string target, std::u16string opener, int32_t exitCode)
      : Target(std::move(target)), Opener(std::move(opener)), ExitCode(exitCode) {}
  std::u16string Target;  // the name it was asked to open or show
  std::u16string Opener;  // the program that was to do it
  int32_t ExitCode;
};

// RunShellCommand and RevealInExplorer that tell of a failure: when the opener cannot
// be started or ends with an exit code other than 0, a TOpenerFailure goes to the box
// as msgId. The opener can run as long as the program it starts (xdg-open without a
// desktop of its own waits for it), so it is waited for on a thread of its own and the
// failure is posted from there. A launcher installed in place of the program's own
// (tests) only tells whether it started. False when nothing was handed on.
bool OpenReporting(const std::u16string& text, TPostBox* box, int32_t msgId);
bool RevealReporting(const std::u16string& path, TPostBox* box, int32_t msgId);

// "file://" + the absolute path, percent-encoded outside unreserved characters and "/".
std::u16string FileUri(const std::u16string& path);

}  // namespace qv
