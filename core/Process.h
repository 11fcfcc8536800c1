// Starting another program from a complete command line. The line is split into
// arguments by the Windows rules and the program is started directly with
// posix_spawn, never through a shell, so no character of an argument is
// interpreted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Splits a command line as the Windows C runtime does: the program name runs to
// the first blank outside quotes (quotes only group); in the arguments, 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1 give n
// backslashes and a literal quote, a doubled quote inside a quoted part gives one
// quote, and other backslashes are literal.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);
// Quotes one argument (not the program name) so that SplitCommandLine gives it
// back unchanged.
std::u16string QuoteCommandArg(const std::u16string& arg);

// The executable a program name without "/" names: the first regular, executable
// file of that name in the folders of path (a PATH value; nil: "/bin:/usr/bin").
// Empty entries, which would stand for the current folder, are skipped. "" when none.
std::string FindProgramInPath(const std::string& name, const char* path);

// Show modes (SW_HIDE, SW_MAXIMIZE, SW_MINIMIZE); a Linux program chooses its own
// window state, so they change nothing here.
constexpr uint8_t kShowHidden = 1, kShowMaximized = 2, kShowMinimized = 3;

// Starts the program of the command line (a name without "/" is looked up in
// PATH by FindProgramInPath) with the parent's environment and current folder and no inherited file
// handles beyond standard input, output and error. True when the process was
// created; with wait, returns after it ended. A line longer than 32768 characters
// is refused.
bool RunProgram(const std::u16string& commandLine, bool wait, uint8_t showMode);
// The same from the arguments themselves (args[0] the program): with wait the
// program's exit code (128 + the signal when a signal ended it), otherwise 0 once
// started; -1 when it could not be started.
int32_t RunProgramArgs(const std::vector<std::u16string>& args, bool wait);

}  // namespace qv
