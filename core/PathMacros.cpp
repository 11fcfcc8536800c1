/*
 * Replaces %NAME% macros in text and turns the result into a path under a base folder. ExpandMacro
 * asks the built-ins first, then the registered table, then the environment, so a registered macro
 * cannot replace a built-in but does hide an environment variable. ExpandPath runs the text
 * expansion and then resolves against ProgramFolder, which must be set by then. The table is
 * shared between threads under one lock that is not recursive, so no function here may call
 * another that takes it while holding it.
 */
#include "core/PathMacros.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/FileInfo.h"
#include "core/Paths.h"
#include "core/UString.h"

namespace qv {

namespace {

std::mutex gMacroLock;
// Pairs of wrapped name and value. Entries are only appended until FinalizePathMacros clears the
// table, so an index stays good in between.
std::vector<std::pair<std::u16string, std::u16string>> gMacros;

std::u16string Wrapped(const std::u16string& name) {
  std::u16string n = name;
  if (n.empty() || n.front() != u'%') n.insert(n.begin(), u'%');
  // The size test turns a lone "%" into "%%" instead of taking one sign for both ends.
  if (n.size() < 2 || n.back() != u'%') n += u'%';
  return n;
}

int32_t IndexOfLocked(const std::u16string& wrapped) {
  for (size_t i = 0; i < gMacros.size(); ++i)
    if (UnicodeSameText(gMacros[i].first, wrapped)) return static_cast<int32_t>(i);
  return -1;
}

std::u16string FileNameWithoutExt(const std::u16string& path) {
  std::u16string name = ExtractFileName(path);
  // FindExtensionPos is 1-based and answers length + 1 when there is no dot, so "app.exe" and
  // "app" both give 4 and keep three characters.
  return name.substr(0, static_cast<size_t>(FindExtensionPos(name) - 1));
}

bool BuiltIn(const std::u16string& name, std::u16string& value) {
  static const char16_t* const names[] = {u"%TEMP%",    u"%TARGETOS%",     u"%APPNAME%",
                                          u"%APPPATH%", u"%EXENAME%",      u"%APPDATA%",
                                          u"%LOCALAPPDATA%", u"%PROGRAMDATA%", u"%SYSTEMROOT%"};
  int which = -1;
  for (int i = 0; i < 9 && which < 0; ++i)
    if (UnicodeSameText(name, names[i])) which = i;
  // The case numbers are positions in names, so the two must keep the same order, and the loop
  // bound above must match the table's length.
  switch (which) {
    case 0: value = GetTempFolder(false); break;
    case 1: value = u"Linux64"; break;
    case 2: value = FileNameWithoutExt(ExeName); break;
    case 3: value = ExtractFileDir(ExeName, false); break;
    case 4: value = ExeName; break;
    case 5: value = GetAppDataFolder(2, false); break;
    case 6: value = GetAppDataFolder(1, false); break;
    case 7: value = GetAppDataFolder(0, false); break;
    case 8: value = u"/"; break;
    default: return false;
  }
  return true;
}

// Climbs one folder per group: "/opt/app/" becomes "/opt" after one and "/" after two, where it
// stays. A relative base that runs out of separators gives "".
std::u16string DropComponents(std::u16string base, int32_t groups) {
  bool linuxRooted = !base.empty() && base[0] == u'/';
  for (int32_t g = 0; g < groups; ++g) {
    while (base.size() > 1 && IsPathSeparator(base.back())) base.pop_back();
    if (base == u"/") break;  // nothing above the root
    size_t sep = base.find_last_of(u"\\/");
    if (sep == std::u16string::npos) return std::u16string();
    base = base.substr(0, sep);
    if (base.empty() && linuxRooted) base = u"/";
  }
  return base;
}

std::u16string WithSeparator(std::u16string s, char16_t separator) {
  char16_t other = separator == u'/' ? u'\\' : u'/';
  for (auto& c : s)
    if (c == other) c = separator;
  return s;
}

}  // namespace

std::u16string ExpandMacro(const std::u16string& name, bool trailingBackslash) {
  if (name.empty() || name == u"%") return std::u16string();
  std::u16string n = name;
  // A name with just one sign is left alone here, so it matches no built-in; Wrapped completes it
  // for the later lookups.
  if (n.front() != u'%' && n.back() != u'%') n = u"%" + n + u"%";
  std::u16string value;
  if (!BuiltIn(n, value)) {
    std::u16string wrapped = Wrapped(n);
    bool found = false;
    {
      std::lock_guard<std::mutex> g(gMacroLock);
      int32_t i = IndexOfLocked(wrapped);
      if (i >= 0) {
        value = gMacros[static_cast<size_t>(i)].second;
        found = true;
      }
    }
    // The test is on found and not on the value, so a macro registered as "" does not fall through
    // to the environment.
    if (!found) value = GetEnvVar(wrapped);
    // The folder above the program folder, unless set otherwise.
    if (!found && value.empty() && UnicodeSameText(wrapped, u"%ZKROOT%"))
      value = ExtractFileDir(ExcludeTrailingBackslash(ProgramFolder), false);
  }
  // An empty value is left out because IncludeTrailingBackslash would make it "/".
  if (!value.empty()) value = trailingBackslash ? IncludeTrailingBackslash(value) : ExcludeTrailingBackslash(value);
  return value;
}

int32_t FindNextMacro(const std::u16string& text, int32_t start, bool leadingOnly) {
  if (leadingOnly) return (start <= 1 && !text.empty() && text[0] == u'%') ? 1 : 0;
  if (start < 1) start = 1;
  size_t p = text.find(u'%', static_cast<size_t>(start - 1));
  // A "%" in the last place has nothing after it and cannot open a macro.
  if (p == std::u16string::npos || p + 1 >= text.size()) return 0;
  return static_cast<int32_t>(p) + 1;
}

bool ExpandMacrosInText(std::u16string& text, bool leadingOnly) {
  bool changed = false;
  int32_t pos = 1;
  for (;;) {
    int32_t open = FindNextMacro(text, pos, leadingOnly);
    if (open == 0) break;
    // The 1-based position of the opening sign is also the 0-based index just after it, so the
    // search starts past that sign.
    size_t close = text.find(u'%', static_cast<size_t>(open));
    if (close == std::u16string::npos) break;
    size_t start = static_cast<size_t>(open - 1);
    std::u16string value = ExpandMacro(text.substr(start, close - start + 1), false);
    if (!value.empty()) {
      text.replace(start, close - start + 1, value);
      // Goes on behind the inserted value, which is therefore not expanded again. In "%A%/x" with
      // the value "/opt", open is 1 and pos becomes 5, the slash before "x".
      pos = open + Length(value);
      changed = true;
    } else {
      // Skips the undefined macro with both its signs; the 0-based close plus 2 is the 1-based
      // position after it.
      pos = static_cast<int32_t>(close) + 2;
    }
    if (leadingOnly) break;
  }
  return changed;
}

void ExpandPath(std::u16string& path) {
  ExpandMacrosInText(path, false);
  path = ResolveRelativePath(ProgramFolder, path, u'/');
}

std::u16string ExpandPathMacros(const std::u16string& path) {
  std::u16string p = path;
  ExpandPath(p);
  return p;
}

int32_t FindPathMacro(const std::u16string& name, bool add) {
  std::u16string wrapped = Wrapped(name);
  std::lock_guard<std::mutex> g(gMacroLock);
  int32_t i = IndexOfLocked(wrapped);
  if (i < 0 && add) {
    gMacros.emplace_back(wrapped, std::u16string());
    i = static_cast<int32_t>(gMacros.size()) - 1;
  }
  return i;
}

std::u16string PathMacroValue(int32_t index) {
  std::lock_guard<std::mutex> g(gMacroLock);
  if (index < 0 || index >= static_cast<int32_t>(gMacros.size())) return std::u16string();
  return gMacros[static_cast<size_t>(index)].second;
}

bool SetPathMacro(const std::u16string& name, const std::u16string& value, bool onlyIfFolderExists) {
  if (name.empty() || name == u"%" || name == u"%%") return false;
  std::u16string stored = value;
  if (onlyIfFolderExists) {
    // The expansion takes gMacroLock itself, so it has to be finished before the lock below; the
    // same goes for FindPathMacro.
    stored = ExcludeTrailingBackslash(ExpandPathMacros(value));
    if (!DirectoryExists(stored)) return false;
  }
  int32_t i = FindPathMacro(name, true);
  std::lock_guard<std::mutex> g(gMacroLock);
  gMacros[static_cast<size_t>(i)].second = stored;
  return true;
}

std::u16string ResolveRelativePath(const std::u16string& baseFolder, const std::u16string& path,
                                   char16_t separator) {
  if (GetPathRootLength(path) > 0) return WithSeparator(path, separator);
  size_t i = 0;
  int32_t groups = 0;
  // Against "/opt/app/", "..\..\lib" counts two groups, leaves "lib" and gives "/lib". A group
  // needs its separator, so a final bare ".." is not counted.
  while (path.size() >= i + 3 && path[i] == u'.' && path[i + 1] == u'.' && IsPathSeparator(path[i + 2])) {
    ++groups;
    i += 3;
  }
  // A single leading separator means "from the base", not from the root.
  if (i < path.size() && IsPathSeparator(path[i])) ++i;
  std::u16string base = DropComponents(baseFolder, groups);
  std::u16string rest = path.substr(i);
  std::u16string result = rest.empty() ? ExcludeTrailingBackslash(base) : CombinePath(base, rest);
  return WithSeparator(result, separator);
}

std::u16string ResolveAgainstProgramFolder(const std::u16string& path, char16_t separator) {
  return ResolveRelativePath(ProgramFolder, path, separator);
}

std::u16string ResolveAgainstFolder(const std::u16string& path, bool useProgramFolder, char16_t separator) {
  return ResolveRelativePath(useProgramFolder ? ProgramFolder : GetCurrentFolder(true), path, separator);
}

char16_t PathSeparatorOf(const std::u16string& path) { return (!path.empty() && path[0] == u'/') ? u'/' : u'\\'; }

bool IsRootPath(const std::u16string& path) {
  int32_t root = GetPathRootLength(path);
  int32_t len = Length(path);
  // The second case allows one separator after the root: "C:\" has root 2 and length 3, while
  // "C:x" fails on its last character.
  return root > 0 && (root == len || (root == len - 1 && IsPathSeparator(path.back())));
}

// Needs ProgramFolder, from which %ZKROOT% is derived when it is not set otherwise. Without that
// folder on disk the macro stays unregistered.
void InitPathMacros() { SetPathMacro(u"%LIBPATH%", u"%ZKROOT%\\KroX\\Common", true); }

void FinalizePathMacros() {
  std::lock_guard<std::mutex> g(gMacroLock);
  gMacros.clear();
}

}  // namespace qv
