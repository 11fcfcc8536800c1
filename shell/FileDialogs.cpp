/*
 * Shows open, save and folder dialogs by running zenity as a child process, and falls back to an
 * installed drawn dialog when zenity gives no answer. Execute picks the kind and enters
 * RunFileDialog, which empties Files, lets an engine fill it and then copies the first name to
 * FileName. RunZenityDialog builds the arguments, spawns the program, drains its pipes while paint
 * messages are still served, and turns exit code and output into 1, 0 or -1. A cancel is 0 and
 * ends the matter; -1 leads on to the drawn dialog.
 */
#include "shell/FileDialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/FileMask.h"
#include "core/Paths.h"
#include "core/Process.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "shell/Application.h"
#include "shell/Localize.h"

extern char** environ;

namespace qv {

TFileDialogEngine FileDialogEngineHook = nullptr;
TFileDialogEngine DrawnFileDialogHook = nullptr;
const char* const ZenitySeparator = "//";

TSaveDialog::TSaveDialog(HWND ownerWindow) : TCommonDialog(ownerWindow), Files(Create<TStringList>()) {
  Options = doHideReadOnly | doEnableSizing;
}

void TSaveDialog::Destroy() {
  TRefObject::Free(Files);
  Files = nullptr;
  TCommonDialog::Destroy();
}

bool TSaveDialog::Execute() { return RunFileDialog(*this, TFileDialogKind::Save); }

bool TOpenDialog::Execute() {
  // PickFolders wins over the open kind, so a folder dialog gets neither filters nor multiple
  // selection.
  return RunFileDialog(*this, PickFolders ? TFileDialogKind::Folder : TFileDialogKind::Open);
}

std::vector<TFileFilterPair> SplitDialogFilter(const std::u16string& filter) {
  std::vector<TFileFilterPair> pairs;
  if (filter.empty()) return pairs;
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = filter.find(u'|', start);
    parts.push_back(filter.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  // Parts are taken two at a time: "Text|*.txt|All" gives the pairs ("Text", "*.txt") and ("All",
  // "").
  for (std::size_t i = 0; i < parts.size(); i += 2)
    pairs.push_back({parts[i], i + 1 < parts.size() ? parts[i + 1] : std::u16string()});
  return pairs;
}

void DialogStartPlace(const std::u16string& initialDir, const std::u16string& fileName, std::u16string& folder,
                      std::u16string& name) {
  folder = initialDir.empty() ? ExtractFileDir(fileName) : initialDir;
  name = ExtractFileName(fileName);
}

bool NameMatchesMasks(const std::u16string& name, const std::u16string& masks) {
  if (masks.empty()) return false;
  // SetMask may throw on a malformed list, so the mask object is freed after the try block, on
  // both paths.
  TCompoundFileMask* mask = Create<TCompoundFileMask>();
  bool result = false;
  try {
    mask->SetMask(masks);
    result = mask->Matches(name);
  } catch (const std::exception&) {
    result = false;  // a malformed mask shows nothing rather than everything
  }
  TRefObject::Free(mask);
  return result;
}

std::u16string FileDialogTitle(TFileDialogKind kind) {
  return TranslateKey(kind == TFileDialogKind::Save     ? u"Messages:FileDialogSave:Save As"
                      : kind == TFileDialogKind::Folder ? u"Messages:FileDialogFolder:Choose a Folder"
                                                        : u"Messages:FileDialogOpen:Open");
}

bool RunFileDialog(TSaveDialog& dialog, TFileDialogKind kind) {
  dialog.Files->Clear();
  bool chosen = false;
  // When this hook is set its answer is final: a false from it does not fall through to zenity or
  // the drawn dialog.
  if (FileDialogEngineHook) {
    chosen = FileDialogEngineHook(dialog, kind);
  } else {
    // zenity shows no picture preview: an open dialog that wants one is the drawn one.
    auto* open = kind == TFileDialogKind::Open ? dynamic_cast<TOpenDialog*>(&dialog) : nullptr;
    const bool drawnFirst = open && open->ShowPreview && DrawnFileDialogHook;
    const int32_t answer = drawnFirst ? -1 : RunZenityDialog(dialog, kind);
    // With no drawn dialog installed, an engine that could not run ends up the same as a cancel.
    if (answer < 0)
      chosen = DrawnFileDialogHook && DrawnFileDialogHook(dialog, kind);
    else
      chosen = answer == 1;
  }
  // An engine that reports success but leaves Files empty counts as cancelled. FileName is not
  // touched on this path, so the caller's proposed name survives.
  if (!chosen || dialog.Files->GetCount() == 0) {
    dialog.Files->Clear();
    return false;
  }
  if (kind == TFileDialogKind::Save && !dialog.DefaultExt.empty()) {
    const std::u16string first = dialog.Files->GetString(0);
    if (ExtractFileExt(first).empty()) {
      std::u16string ext = dialog.DefaultExt;
      // DefaultExt may be given with or without its dot: "txt" and ".txt" both turn "notes" into
      // "notes.txt", while "notes.md" stays as it is.
      if (ext.front() != u'.') ext.insert(ext.begin(), u'.');
      dialog.Files->SetString(0, first + ext);
    }
  }
  dialog.FileName = dialog.Files->GetString(0);
  return true;
}

namespace {

// zenity's file filter: "caption | *.a *.b"; a caption without masks lists nothing.
std::u16string ZenityFilter(const TFileFilterPair& pair) {
  // Masks are parted by spaces here, so "*.png;*.jpg" becomes "*.png *.jpg".
  std::u16string masks = pair.Masks;
  for (char16_t& c : masks)
    if (c == u';') c = u' ';
  return pair.Caption + u" | " + masks;
}

std::vector<std::u16string> ZenityArguments(const TSaveDialog& dialog, TFileDialogKind kind) {
  // Without a title of its own zenity shows its program name.
  std::vector<std::u16string> args{u"zenity", u"--file-selection", u"--title=" + FileDialogTitle(kind)};
  if (kind == TFileDialogKind::Folder) {
    args.push_back(u"--directory");
  } else if (kind == TFileDialogKind::Save) {
    args.push_back(u"--save");
    if (dialog.Options & doOverwritePrompt) args.push_back(u"--confirm-overwrite");
  } else if (dialog.Options & doAllowMultiSelect) {
    args.push_back(u"--multiple");
    args.push_back(u"--separator=" + UTF8ToUnicode(ZenitySeparator));
  }
  std::u16string folder, name;
  // A folder dialog passes an empty file name, so only InitialDir can decide where it starts.
  DialogStartPlace(dialog.InitialDir, kind == TFileDialogKind::Folder ? std::u16string() : dialog.FileName, folder,
                   name);
  if (!folder.empty() || !name.empty()) {
    // With an empty name the path ends in a separator, which marks it as a folder to open; "/tmp"
    // with "a.txt" gives "/tmp/a.txt".
    std::u16string start = folder.empty() ? name : IncludeTrailingBackslash(folder) + name;
    for (char16_t& c : start)
      if (c == u'\\') c = u'/';
    args.push_back(u"--filename=" + start);
  }
  if (kind != TFileDialogKind::Folder) {
    const std::vector<TFileFilterPair> pairs = SplitDialogFilter(dialog.Filter);
    // zenity selects its first filter, so the chosen one leads.
    const int32_t chosen = dialog.FilterIndex - 1;
    if (chosen >= 0 && chosen < static_cast<int32_t>(pairs.size()))
      args.push_back(u"--file-filter=" + ZenityFilter(pairs[chosen]));
    for (int32_t i = 0; i < static_cast<int32_t>(pairs.size()); ++i)
      if (i != chosen) args.push_back(u"--file-filter=" + ZenityFilter(pairs[i]));
  }
  return args;
}

// Starts the program with its output and error output on pipes; the pid, or -1.
pid_t SpawnWithOutput(const std::string& program, const std::vector<std::u16string>& args, int& readFd,
                      int& errorFd) {
  std::vector<std::string> utf8;
  for (const std::u16string& a : args) {
    std::string s = UnicodeToUTF8(a);
    if (const std::size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    utf8.push_back(std::move(s));
  }
  std::vector<char*> argv;
  // argv points into the strings of utf8, so that vector must be complete before this loop and
  // must outlive the spawn call.
  for (std::string& s : utf8) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2], errors[2];
  // Close-on-exec keeps these descriptors out of other programs the process may start; the dup2
  // actions below give the child copies on 1 and 2 without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked signal mask and ignored signals would be inherited by the new program, so it starts
  // with nothing blocked and default handling.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the read ends would never report end of file and the
  // caller's drain loop would not finish.
  close(fds[1]);
  close(errors[1]);
  if (rc != 0) {
    close(fds[0]);
    close(errors[0]);
    return -1;
  }
  // From here on the caller owns both read ends and must also wait for the pid.
  readFd = fds[0];
  errorFd = errors[0];
  return pid;
}

}  // namespace

// Files is filled only after a zero exit code, so a -1 hands the next engine a list that is still
// empty.
int32_t RunZenityDialog(TSaveDialog& dialog, TFileDialogKind kind) {
  const char* path = getenv("PATH");
  const std::string program = FindProgramInPath("zenity", path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (program.empty()) return -1;
  // Without a display zenity could only fail, and its failure looks like a cancel.
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return -1;
  int fd = -1, errorFd = -1;
  const pid_t pid = SpawnWithOutput(program, ZenityArguments(dialog, kind), fd, errorFd);
  if (pid < 0) return -1;

  // Both pipes are drained until the program closes them, so a chatty error output
  // cannot block it.
  std::string output, errors;
  char buffer[4096];
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll skips a negative descriptor and leaves its revents at 0, so a pipe that has ended is no
    // longer read while the other is drained.
    pollfd p[2] = {{outOpen ? fd : -1, POLLIN, 0}, {errOpen ? errorFd : -1, POLLIN, 0}};
    // The 50 ms limit sets how often waiting paint messages are served while zenity is silent.
    const int ready = poll(p, 2, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Our own windows keep painting while the dialog is open.
      if (Application) Application->ProcessMessages(platform::WM_PAINT, platform::WM_PAINT);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file and a read error both end this pipe; a hang-up without data arrives here as a
      // read of 0.
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else if (i == 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (errors.size() < 65536) {
        errors.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  close(errorFd);
  int status = 0;
  // The child is reaped on every path that leaves the loop, so it does not stay behind as a
  // zombie; an interrupted wait is repeated.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A zenity ended by a signal has no exit code and gets -1, which brings up the drawn dialog
  // instead of passing for a cancel.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // zenity that could not show itself also ends with 1: the drawn dialog takes over.
  if (code == 1) return errors.find("cannot open display") != std::string::npos ? -1 : 0;
  if (code != 0) return -1;

  // Only the one newline that closes the output is removed; any other belongs to a file name.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return 0;
  const bool several = kind == TFileDialogKind::Open && (dialog.Options & doAllowMultiSelect);
  const std::string separator = ZenitySeparator;
  std::size_t start = 0;
  for (;;) {
    // The leftmost match keeps the next name's own slash: in "/a/x///b/y" the separator is found
    // at 4, the next name starts at 6, and the names are "/a/x" and "/b/y". Without multiple
    // selection the output is one name, uncut.
    const std::size_t at = several ? output.find(separator, start) : std::string::npos;
    const std::string name = output.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!name.empty()) dialog.Files->Add(UTF8ToUnicode(name));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return dialog.Files->GetCount() > 0 ? 1 : 0;
}

}  // namespace qv
