/*
 * Turns a command line into arguments and starts the program it names as a child process.
 * RunProgram splits the line with SplitCommandLine and passes the list to RunProgramArgs, which
 * converts it to UTF-8, finds a name without a slash through FindProgramInPath and spawns the
 * child. A started child is waited for either in the call or on a detached thread. QuoteCommandArg
 * mirrors the splitter's argument rules, so a change to one needs the matching change in the
 * other.
 */
#include "core/Process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <thread>

#include "core/UString.h"

extern char** environ;

namespace qv {

namespace {
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
}  // namespace

std::string FindProgramInPath(const std::string& name, const char* path) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  // The search list the C library uses when PATH is unset.
  std::string list = path ? path : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry would mean the current folder, where anyone who can write there
    // could place a program of that name: it is skipped.
    if (end > start) {
      std::string candidate = list.substr(start, end - start);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st;
      // Folders usually carry the execute bit too, so access alone would accept one. stat follows
      // links, so a link to a program counts.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i >= n) return args;
  // The program name: quotes group, backslashes are plain.
  {
    std::u16string name;
    bool quoted = false;
    for (; i < n; ++i) {
      const char16_t c = line[i];
      if (c == u'"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      name += c;
    }
    args.push_back(std::move(name));
  }
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = line[i];
      if (c == u'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // Five backslashes before a quote give two and, the count being odd, a literal quote;
          // four give two and the quote then groups.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
          // An even count leaves the quote to the next round.
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // The quoted part stays open after a doubled quote: "a""b c" is the single argument a"b c.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      arg += c;
      ++i;
    }
    // Pushed even when empty, so "" on the line is an argument of its own.
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string QuoteCommandArg(const std::u16string& arg) {
  // An empty argument needs quotes or the splitter would skip it. Backslashes alone need none,
  // since they are literal unless a quote follows.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  std::size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      // One backslash and a quote become three backslashes and a quote, which the splitter reads
      // back as the original two characters.
      out.append(slashes * 2 + 1, u'\\');
      out += u'"';
    } else {
      out.append(slashes, u'\\');
      out += c;
    }
    slashes = 0;
  }
  out.append(slashes * 2, u'\\');  // before the closing quote
  out += u'"';
  return out;
}

bool RunProgram(const std::u16string& commandLine, bool wait, [[maybe_unused]] uint8_t showMode) {
  if (commandLine.size() > 32768) return false;
  const std::vector<std::u16string> args = SplitCommandLine(commandLine);
  // A non-zero exit code still gives true; only -1 counts as failure.
  return RunProgramArgs(args, wait) >= 0;
}

int32_t RunProgramArgs(const std::vector<std::u16string>& args, bool wait) {
  if (args.empty() || args.front().empty()) return -1;
  std::vector<std::string> utf8;
  utf8.reserve(args.size());
  for (const std::u16string& a : args) {
    std::string s = UnicodeToUTF8(a);
    // An argument cannot carry a NUL byte; cut it there rather than misplace it.
    if (const std::size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    utf8.push_back(std::move(s));
  }
  // The pointers borrow the buffers of utf8, which must stay unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& s : utf8) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard handles are passed on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Without these two sets the child would inherit this thread's blocked signals and the process's
  // ignored ones.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const bool hasPath = utf8.front().find('/') != std::string::npos;
  // argv[0] stays the name as given; the search only decides which file is started.
  const std::string program = hasPath ? utf8.front() : FindProgramInPath(utf8.front(), getenv("PATH"));
  const int rc = program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;

  // pid is captured by value because the detached thread can outlive this call.
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return static_cast<int>(WEXITSTATUS(status));
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  };
  if (wait) return reap();
  std::thread([reap] { reap(); }).detach();  // the child must not linger as a zombie
  return 0;
}

}  // namespace qv
