/*
 * Hands files, folders and web addresses to the desktop's opener, and sends messages to a
 * replaceable output. Text to open goes through OpenerTarget, which yields one cleaned name or
 * nothing, then through OpenTarget to StartOpener. Reveal first asks the file manager to select
 * the file and falls back to opening its folder. The plain and the reporting entry points share
 * these paths and differ only in the TFailureReport they pass, whose box decides whether a failure
 * is posted. LaunchHook and MessageOutHook are global and are read at each call.
 */
#include "encoding/AfterJobCommands.h"

#include <cstdio>
#include <thread>

#include "codecs/CodecHelpers.h"
#include "core/Exceptions.h"
#include "core/Monitors.h"
#include "core/Paths.h"
#include "core/Process.h"
#include "core/UString.h"

namespace qv {

namespace {

int32_t DefaultLaunch(const std::vector<std::u16string>& args, bool wait) { return RunProgramArgs(args, wait); }

void DefaultMessageOut(const std::u16string& caption, const std::u16string& text) {
  std::string line = UnicodeToUTF8(caption.empty() ? text : caption + u": " + text);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

bool IsWebAddress(const std::u16string& text) {
  for (const char16_t* scheme : {u"http://", u"https://", u"mailto:", u"ftp://"}) {
    std::u16string s(scheme);
    if (text.size() > s.size() && LowerCase(text.substr(0, s.size())) == s) return true;
  }
  return false;
}

std::u16string AbsolutePath(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return path;
  return CombinePath(GetCurrentFolder(true), path);
}

}  // namespace

TLaunchHook LaunchHook = &DefaultLaunch;
TMessageOutHook MessageOutHook = &DefaultMessageOut;

int32_t LaunchProgram(const std::vector<std::u16string>& args, bool wait) {
  // A null hook counts as a program that could not be started, so callers need no check of their
  // own.
  return LaunchHook ? LaunchHook(args, wait) : -1;
}

void ShowMessageOut(const std::u16string& caption, const std::u16string& text) {
  if (MessageOutHook) MessageOutHook(caption, text);
}

const char16_t* const ProhibitedCommandWords[37] = {
    u">",      u"at",      u"attrib",  u"call",    u"cmd",     u"command", u"copy",     u"del",
    u"deltree", u"erase",  u"for",     u"format",  u"fdisk",   u"runonce", u"move",     u"net",
    u"runas",  u"net1",    u"ren",     u"rename",  u"replace", u"rmdir",   u"rd",       u"recover",
    u"regedit", u"rundll", u"qstart",  u"start",   u"sys",     u"type",    u"xcopy",    u"regsrv",
    u"regedt32", u"regsvr32", u"rcp",  u"ftp",     u"tftp"};

// Compares the whole program word, not a prefix: a word "net" is refused while "network" passes.
bool IsAllowedCommand(const std::u16string& command) {
  std::u16string word = CommandProgramName(command);
  for (const char16_t* w : ProhibitedCommandWords)
    if (word == w) return false;
  return true;
}

namespace {

// Where an opener's failure is told: nowhere without a box.
struct TFailureReport {
  TPostBox* Box = nullptr;
  int32_t MsgId = 0;
  std::u16string Target;
};

bool StartOpener(const std::vector<std::u16string>& args, const TFailureReport& report) {
  // Without a box the opener is not waited for, so only a failure to start shows in the result;
  // its exit code is lost.
  if (!report.Box) return LaunchProgram(args, false) >= 0;
  // This reference is copied into the thread below and keeps the box alive until the opener ends,
  // which can be long after this call has returned.
  Ref<TPostBox> box(report.Box);
  // An installed hook is called on the caller's thread without waiting. A null hook also comes
  // this way and is posted as -1.
  if (LaunchHook != &DefaultLaunch) {
    if (LaunchProgram(args, false) >= 0) return true;
    box->Post(report.MsgId, Create<TOpenerFailure>(report.Target, args.front(), -1));
    return false;
  }
  // The thread is detached, so it captures copies of the arguments and the target rather than
  // references to the caller's. True is returned before the outcome is known; a failed start then
  // arrives only as a post.
  std::thread([args, box, msgId = report.MsgId, target = report.Target] {
    const int32_t code = RunProgramArgs(args, true);
    if (code != 0) box->Post(msgId, Create<TOpenerFailure>(target, args.front(), code));
  }).detach();
  return true;
}

// The name a command text opens, "" when there is none; a text with a control
// character is refused with a message.
std::u16string OpenerTarget(const std::u16string& text) {
  std::u16string target = TrimBlanks(text);
  if (target.empty()) return target;
  // The text is opened as one name and never run as a command line, so the command
  // words say nothing about it: "start.mp4" or "Copy of x.mp4" open like any name.
  bool refused = false;
  for (char16_t c : target)
    if (c < 32) refused = true;
  if (refused) {
    ShowMessageOut(std::u16string(), u"Command line contains prohibited command and will not be performed.");
    return std::u16string();
  }
  // The length test keeps a lone double quote from being taken as both the opening and the closing
  // one.
  if (target.size() >= 2 && target.front() == u'"' && target.back() == u'"')
    target = TrimBlanks(target.substr(1, target.size() - 2));
  if (target.empty()) return target;
  // A name that starts with "-" must not read as an option of the opener.
  if (!IsWebAddress(target) && target[0] == u'-') target = u"./" + target;
  return target;
}

bool OpenTarget(const std::u16string& text, const TFailureReport& report) {
  const std::u16string target = OpenerTarget(text);
  if (target.empty()) return false;
  TFailureReport named = report;
  // OpenReporting leaves the target empty, so the failure names the cleaned text, for example
  // "./-x.mp4" for "-x.mp4".
  if (named.Target.empty()) named.Target = target;
  return StartOpener({u"xdg-open", target}, named);
}

}  // namespace

bool RunCommandLines(const std::u16string& text, const std::u16string& /*folder*/, uintptr_t /*window*/) {
  return OpenTarget(text, TFailureReport());
}

bool RunShellCommand(const std::u16string& text) { return RunCommandLines(text, std::u16string(), 0); }

bool OpenReporting(const std::u16string& text, TPostBox* box, int32_t msgId) {
  return OpenTarget(text, TFailureReport{box, msgId, std::u16string()});
}

std::u16string FileUri(const std::u16string& path) {
  std::string bytes = UnicodeToUTF8(AbsolutePath(path));
  std::u16string uri = u"file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char16_t>(c);
    } else {
      uri += u'%';
      uri += static_cast<char16_t>(hex[c >> 4]);
      uri += static_cast<char16_t>(hex[c & 15]);
    }
  }
  return uri;
}

namespace {

bool Reveal(const std::u16string& path, const TFailureReport& report) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return StartOpener({u"xdg-open", AbsolutePath(path)}, report);
  // The URI holds no quote or blank (all encoded), so it is safe inside the array text.
  int32_t rc = LaunchProgram({u"gdbus", u"call", u"--session", u"--dest", u"org.freedesktop.FileManager1",
                              u"--object-path", u"/org/freedesktop/FileManager1", u"--method",
                              u"org.freedesktop.FileManager1.ShowItems", u"['" + FileUri(path) + u"']", u""},
                             true);
  if (rc == 0) return true;
  // Made absolute first, so that a bare file name still has a folder to open.
  std::u16string folder = ExtractFileDir(AbsolutePath(path));
  if (folder.empty()) return false;
  return StartOpener({u"xdg-open", folder}, report);
}

}  // namespace

bool RevealInExplorer(const std::u16string& path) { return Reveal(path, TFailureReport()); }

bool RevealReporting(const std::u16string& path, TPostBox* box, int32_t msgId) {
  return Reveal(path, TFailureReport{box, msgId, path});
}

}  // namespace qv
