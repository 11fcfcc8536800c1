/*
 * Takes paths apart, joins and compares them as plain text, and does the file and folder work
 * through FileAPI. Both separators are accepted on input, and the ones added here are "/".
 * GetPathRootLength decides what counts as rooted, and ExtractRelativePath, ExpandFileName and the
 * macro code build on it. InitPaths fills ExeName and ProgramFolder, which must happen before
 * anything resolves against the program folder. Failures are reported as false or an empty string,
 * except in ForceDeleteFile, which throws.
 */
#include "core/Paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/UString.h"

extern char** environ;

namespace qv {

std::u16string ExeName;
// Keeps its trailing separator when set, so a file name can be appended directly.
std::u16string ProgramFolder;
bool EnvironmentRedecode = false;

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The last separator at or before index last (0-based); npos when none.
size_t LastSeparator(const std::u16string& s, size_t last) {
  if (s.empty()) return std::u16string::npos;
  if (last >= s.size()) last = s.size() - 1;
  // Starting one above and testing with i-- lets the unsigned index reach 0 without wrapping.
  for (size_t i = last + 1; i-- > 0;)
    if (IsPathSeparator(s[i])) return i;
  return std::u16string::npos;
}

// Case-insensitive comparison for Windows roots, exact for "/"-rooted paths;
// separators always alike.
bool SameChar(char16_t a, char16_t b, bool ignoreCase) {
  if (IsPathSeparator(a) && IsPathSeparator(b)) return true;
  if (a == b) return true;
  return ignoreCase && FoldChar(a) == FoldChar(b);
}

std::u16string Redecode(const std::u16string& text) {
  if (!EnvironmentRedecode) return text;
  return UTF8ToUnicode(UnicodeToAnsi(text));
}

// Environment lookup: the exact name first, then ignoring case as Windows does.
bool LookupEnv(const std::u16string& name, std::u16string& value) {
  std::string key = UnicodeToUTF8(name);
  // The name ends at "=" in an environment entry, so a name that contains one cannot be looked up.
  if (key.empty() || key.find('=') != std::string::npos) return false;
  if (const char* v = getenv(key.c_str())) {
    value = UTF8ToUnicode(v);
    return true;
  }
  // The first entry that matches without regard to case wins when several differ only in case.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    std::u16string n = UTF8ToUnicode(std::string(*e, static_cast<size_t>(eq - *e)));
    if (!n.empty() && UnicodeSameText(n, name)) {
      value = UTF8ToUnicode(eq + 1);
      return true;
    }
  }
  return false;
}

bool DeleteTree(const std::u16string& folder, uint32_t attributes) {
  // A folder without write permission here keeps its entries too (Windows only
  // refuses to remove the folder itself): make it writable before emptying it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !FileAPI->SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY))
    return false;
  TWin32FindData data;
  // When the search cannot be opened, the contents are skipped and the final RemoveDirectory
  // decides the result.
  THandle search = FileAPI->FindFirstFile(folder + u"/*.*", data);
  if (search != INVALID_HANDLE_VALUE) {
    bool ok = true;
    do {
      // In a do-while, continue goes to the condition, so the next entry is still fetched.
      if (data.FileName == u"." || data.FileName == u"..") continue;
      std::u16string path = folder + u"/" + data.FileName;
      if (data.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link goes as the link itself; its target is someone else's.
        ok = (data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileAPI->RemoveDirectory(path)
                                                              : FileAPI->DeleteFile(path);
      } else if (data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteTree(path, data.FileAttributes);
      } else {
        if (data.FileAttributes & FILE_ATTRIBUTE_READONLY) FileAPI->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
        ok = FileAPI->DeleteFile(path);
      }
    } while (ok && FileAPI->FindNextFile(search, data));
    // The search is closed before a failure is reported. The first entry that cannot be removed
    // ends the loop, and what went before it stays deleted.
    FileAPI->FindClose(search);
    if (!ok) return false;
  }
  return FileAPI->RemoveDirectory(folder);
}

}  // namespace

void SetProgramFolderForTests(const std::u16string& folder) {
  ProgramFolder = IncludeTrailingBackslash(folder);
  ExeName = ProgramFolder + ExtractFileName(ExeName);
}

// An empty path becomes "/", the root, so callers that need "" to stay empty must test for it
// first.
std::u16string IncludeTrailingBackslash(const std::u16string& path) {
  if (!path.empty() && IsPathSeparator(path.back())) return path;
  return path + u"/";
}

// Takes off a single separator and leaves "/" whole, but "C:\" becomes "C:".
std::u16string ExcludeTrailingBackslash(const std::u16string& path) {
  if (path == u"/") return path;
  if (!path.empty() && IsPathSeparator(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

// Length of the root without a separator after it: 2 for "C:\x", 11 for "\\srv\share\x", 1 for
// "/usr". A single leading "\" gives 0, which ResolveRelativePath relies on to treat such a path
// as relative to its base. An incomplete "//srv" falls through to the "/" case.
int32_t GetPathRootLength(const std::u16string& p) {
  size_t n = p.size();
  if (n >= 2 && p[1] == u':' && IsAsciiLetter(p[0])) return 2;
  if (n > 4 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
    size_t serverEnd = 2;
    while (serverEnd < n && !IsPathSeparator(p[serverEnd])) ++serverEnd;
    if (serverEnd > 2 && serverEnd < n) {
      size_t shareEnd = serverEnd + 1;
      while (shareEnd < n && !IsPathSeparator(p[shareEnd])) ++shareEnd;
      if (shareEnd > serverEnd + 1) return static_cast<int32_t>(shareEnd);
    }
  }
  if (n >= 1 && p[0] == u'/') return 1;
  return 0;
}

std::u16string ExtractPathRoot(const std::u16string& path) {
  return path.substr(0, static_cast<size_t>(GetPathRootLength(path)));
}

std::u16string ExtractFileDir(const std::u16string& path, bool includeTrailingBackslash) {
  if (path.size() < 2) return std::u16string();
  // Starting at the last character but one passes over a trailing separator: "/opt/app/" gives
  // "/opt", or "/opt/" with the separator included.
  size_t i = LastSeparator(path, path.size() - 2);
  if (i == std::u16string::npos) return std::u16string();
  // A folder that is the root comes back as "/" in both modes, since cutting before the separator
  // would leave nothing.
  if (i == 0 && path[0] == u'/') return u"/";
  return path.substr(0, includeTrailingBackslash ? i + 1 : i);
}

std::u16string ExtractFileName(const std::u16string& path) {
  std::u16string p = path;
  // One trailing separator is ignored, so "/opt/app/" gives "app" and "/" gives "".
  if (!p.empty() && IsPathSeparator(p.back())) p.pop_back();
  size_t i = LastSeparator(p, p.size());
  return i == std::u16string::npos ? p : p.substr(i + 1);
}

// 1-based position of the last dot in the final component, or length + 1 when it has none: "a.txt"
// gives 2, and "a.b/c" gives 6 because the search stops at the separator.
int32_t FindExtensionPos(const std::u16string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) break;
    if (path[i] == u'.') return static_cast<int32_t>(i + 1);
  }
  return Length(path) + 1;
}

int32_t GetExtensionLength(const std::u16string& path) {
  int32_t pos = FindExtensionPos(path);
  int32_t len = Length(path);
  if (pos >= len) return 0;  // none, or the dot is the last character
  // Counts the dot as well: for "a.txt" the position is 2 and the length 5, which makes 4.
  return len - pos + 1;
}

std::u16string ExtractFileExt(const std::u16string& path) {
  int32_t n = GetExtensionLength(path);
  return n > 0 ? path.substr(path.size() - static_cast<size_t>(n)) : std::u16string();
}

std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension) {
  // Cuts the old extension with its dot, so an empty new extension leaves the bare name; a missing
  // dot is added below.
  std::u16string out = path.substr(0, static_cast<size_t>(FindExtensionPos(path) - 1));
  if (extension.empty()) return out;
  if (extension[0] != u'.') out += u'.';
  return out + extension;
}

std::u16string CombinePath(const std::u16string& folder, const std::u16string& name) {
  bool nameRooted = !name.empty() && IsPathSeparator(name[0]);
  if (!folder.empty() && !IsPathSeparator(folder.back())) {
    if (name.empty()) return folder;
    if (nameRooted) return folder + name;
    return folder + u"/" + name;
  }
  // Here the folder is empty or ends in a separator, so one of the two meeting separators goes:
  // "/opt/" and "/lib" give "/opt/lib".
  if (nameRooted) return folder.substr(0, folder.empty() ? 0 : folder.size() - 1) + name;
  return folder + name;
}

// Finds the last separator up to which both paths agree, adds "../" for each separator left in the
// base, then appends the rest of the target. From "/opt/app" to "/opt/lib/x" they agree through
// index 4, one base separator is left, and the result is "../lib/x". Without a common root the
// target comes back unchanged.
std::u16string ExtractRelativePath(const std::u16string& baseFolder, const std::u16string& target) {
  std::u16string base = IncludeTrailingBackslash(baseFolder);
  int32_t rootLen = GetPathRootLength(base);
  if (rootLen == 0) return target;
  bool ignoreCase = base[0] != u'/';
  int32_t targetRoot = GetPathRootLength(target);
  if (targetRoot != rootLen) return target;
  for (int32_t i = 0; i < rootLen; ++i)
    if (!SameChar(base[static_cast<size_t>(i)], target[static_cast<size_t>(i)], ignoreCase)) return target;
  // 0-based index of the last agreeing separator; the root's end counts as the start.
  size_t last = static_cast<size_t>(rootLen) - 1;
  size_t i = static_cast<size_t>(rootLen);
  while (i < target.size() && i < base.size() && SameChar(base[i], target[i], ignoreCase)) {
    if (IsPathSeparator(target[i])) last = i;
    ++i;
  }
  // The target may end just where the base has a separator. For "/opt" against "/opt/app/" this
  // moves last to 4 and gives "../"; otherwise the result would be "../../opt".
  if (i == target.size() && i < base.size() && IsPathSeparator(base[i])) last = i;
  std::u16string result;
  for (size_t k = last + 1; k < base.size(); ++k)
    if (IsPathSeparator(base[k])) result += u"../";
  if (last + 1 < target.size()) result += target.substr(last + 1);
  return result;
}

bool SameFileName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameChar(a[i], b[i], false)) return false;
  return true;
}

bool FileExists(const std::u16string& path) {
  if (path.empty()) return false;
  uint32_t a = FileAPI->GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::u16string& path) {
  if (path.empty()) return false;
  uint32_t a = FileAPI->GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::u16string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::u16string p = ExcludeTrailingBackslash(path);
  std::u16string parent = ExtractFileDir(p, false);
  // Creates missing parents first by recursion. A relative name without a separator has an empty
  // parent, so it fails unless the folder already exists.
  if (parent.empty() || !(DirectoryExists(parent) || ForceDirectories(parent))) return false;
  return FileAPI->CreateDirectory(p, nullptr);
}

bool RemoveFolder(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string p = IncludeTrailingBackslash(path);
  uint32_t old = FileAPI->GetFileAttributes(p);
  bool changed = false;
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
    if (!FileAPI->SetFileAttributes(p, FILE_ATTRIBUTE_DIRECTORY)) return false;
    changed = true;
  }
  if (FileAPI->RemoveDirectory(p)) return true;
  // The folder could not be removed, so the attributes it had before the call are put back.
  if (changed) FileAPI->SetFileAttributes(p, old);
  return false;
}

bool DeleteFolder(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string p = ExcludeTrailingBackslash(path);
  uint32_t attributes = FileAPI->GetFileAttributes(p);
  // A link to a folder is removed as the link; the folder it names stays.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return FileAPI->RemoveDirectory(p);
  return DeleteTree(p, attributes);
}

void ForceDeleteFile(const std::u16string& path) {
  // A path that is no existing file, a folder included, counts as done and raises nothing.
  if (FileAPI->DeleteFile(path) || !FileExists(path)) return;
  uint32_t old = FileAPI->GetFileAttributes(path);
  FileAPI->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (FileAPI->DeleteFile(path)) return;
  // Read before the attributes are restored, since that call could replace the error of the failed
  // delete.
  uint32_t code = GetLastFileError();
  FileAPI->SetFileAttributes(path, old);
  throw EFileAccessError(Latin1ToUnicode(std::to_string(code)) + u" " + path);
}

bool RenameFile(const std::u16string& oldPath, const std::u16string& newPath) {
  return FileAPI->MoveFile(oldPath, newPath, MOVEFILE_COPY_ALLOWED);
}

std::u16string GetCurrentFolder(bool includeTrailingBackslash) {
  std::u16string f = FileAPI->GetCurrentDirectory();
  return includeTrailingBackslash ? IncludeTrailingBackslash(f) : ExcludeTrailingBackslash(f);
}

bool SetCurrentFolder(const std::u16string& path) { return FileAPI->SetCurrentDirectory(path); }

std::u16string ExpandFileName(const std::u16string& name, const std::u16string& baseFolder) {
  if (name.empty()) return name;
  std::u16string full;
  if (name[0] == u'/') {
    full = name;
  } else if (GetPathRootLength(name) > 0) {
    // Drive and share roots are not resolved here; such a name is returned untouched.
    return name;
  } else {
    const std::u16string base = baseFolder.empty() ? GetCurrentFolder() : baseFolder;
    if (base.empty() || base[0] != u'/') return name;
    full = IncludeTrailingBackslash(base) + name;
  }
  // Remembered now because the loop below rebuilds the path without its trailing separator.
  const bool trailing = IsPathSeparator(full.back());
  std::u16string out;  // "" stands for the root
  for (size_t i = 0; i < full.size();) {
    while (i < full.size() && IsPathSeparator(full[i])) ++i;
    size_t end = i;
    while (end < full.size() && !IsPathSeparator(full[end])) ++end;
    const std::u16string step = full.substr(i, end - i);
    i = end;
    if (step.empty() || step == u".") continue;
    if (step != u"..") {
      out += u'/';
      out += step;
      continue;
    }
    if (out.empty()) continue;  // above the root is the root
    const std::string sys = PathToSystem(out);
    struct stat st;
    // The parent of a link is the parent of its target, so the link is resolved before the last
    // step is cut. If "/a/link" leads to "/b/c", then "/a/link/../x" becomes "/b/x". When realpath
    // fails, the step is cut from the text as it stands.
    if (lstat(sys.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(sys.c_str(), nullptr)) {
        std::u16string resolved;
        if (PathFromSystem(real, resolved) && !resolved.empty() && resolved[0] == u'/')
          out = resolved == u"/" ? std::u16string() : resolved;
        // realpath allocated this buffer, and the caller has to free it.
        std::free(real);
      }
    }
    out.erase(out.empty() ? 0 : out.rfind(u'/'));
  }
  if (out.empty()) return u"/";
  if (trailing) out += u'/';
  return out;
}

std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    size_t close = text.find(u'%', i + 1);
    std::u16string value;
    // The test close > i + 1 rejects an empty name, so "%%" stays in the text as it is.
    if (close != std::u16string::npos && close > i + 1 && LookupEnv(text.substr(i + 1, close - i - 1), value)) {
      out += value;
      i = close + 1;
    } else {
      // An undefined name stays; its closing sign may open the next one.
      out += u'%';
      ++i;
    }
  }
  return Redecode(out);
}

std::u16string GetEnvVar(const std::u16string& name) {
  if (name.empty() || name == u"%") return std::u16string();
  bool lead = name.front() == u'%';
  bool trail = name.back() == u'%';
  // A sign at just one end is refused; the name must carry both or none.
  if (lead != trail) return std::u16string();
  std::u16string wrapped = lead ? name : u"%" + name + u"%";
  std::u16string value = ExpandEnvironment(wrapped);
  // ExpandEnvironment leaves an undefined name standing, so text that comes back the same,
  // ignoring case, means there is no value.
  if (UnicodeSameText(value, wrapped)) return std::u16string();
  return value;
}

void InitPaths() {
  ExeName = FileAPI->GetModuleFileName(nullptr);
  ProgramFolder = ExtractFileDir(ExeName, true);
  // The re-decoding probe is for Windows hosts under a debugger; never here.
  EnvironmentRedecode = false;
}

void FinalizePaths() {
  ExeName.clear();
  ProgramFolder.clear();
}

}  // namespace qv
