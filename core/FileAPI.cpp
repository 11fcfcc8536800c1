/*
 * Provides Windows-style file calls on top of Linux system calls. A path is turned into a UTF-8
 * system path by PathToSystem, the call is made, and a failing errno is translated into a Windows
 * code kept per thread for GetLastFileError. Several calls leave that code alone on success, so it
 * has meaning after a failure. File handles are plain descriptors, while search handles are
 * numbers into a locked table of listings read in advance, so the two kinds must be closed by
 * their own functions. InitFileAPI has to run before the global FileAPI object is used.
 */
#include "core/FileAPI.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/UString.h"

namespace qv {

// Null before InitFileAPI and again after FinalizeFileAPI.
TFileAPI* FileAPI = nullptr;

namespace {

// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local uint32_t tLastFileError = 0;

// Returns false so that a caller can record the code and leave in one statement.
bool Fail(uint32_t code) {
  tLastFileError = code;
  return false;
}

bool IsDirectory(const std::string& sysPath) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(sysPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& sysPath) {
  // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". A bare name gives "." and
  // "/a" gives "/".
  std::string p = sysPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// errno to the Windows code callers test. A missing entry is "file not found" when
// its folder exists and "path not found" otherwise, as on Windows.
uint32_t WinErrorFromErrno(int e, const std::string& sysPath = std::string()) {
  switch (e) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      // Without a path the folder cannot be checked, and the answer is "path not found".
      return (!sysPath.empty() && IsDirectory(ParentOf(sysPath))) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_CALL_NOT_IMPLEMENTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Has to be called before anything else can change errno. The value is passed on as a copy, so the
// stat made while translating does not disturb it.
bool FailErrno(const std::string& sysPath = std::string()) { return Fail(WinErrorFromErrno(errno, sysPath)); }

TFileTime FileTimeOf(const struct timespec& ts) {
  // File times count units of 100 nanoseconds, 10,000,000 to the second; the remainder below one
  // unit is dropped.
  return kUnixEpochAsFileTime + static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

struct timespec TimespecOf(TFileTime ft) {
  int64_t t = ft - kUnixEpochAsFileTime;
  int64_t sec = t / 10000000LL;
  int64_t rest = t % 10000000LL;
  // Division rounds towards zero, but tv_nsec must not be negative. One unit before the Unix epoch
  // gives sec 0 and rest -1, which becomes sec -1 and rest 9999999.
  if (rest < 0) {
    rest += 10000000LL;
    --sec;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

// Fills the find data of one path. A symbolic link reports its target's kind, size
// and times with the reparse bit added; a dangling one is a file of size 0.
bool FillFindData(const std::string& sysPath, std::u16string name, TWin32FindData& data) {
  struct statx lx;
  if (statx(AT_FDCWD, sysPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &lx) != 0)
    return FailErrno(sysPath);
  uint32_t attributes = 0;
  // x starts as the entry itself and is replaced by the target only if the second statx succeeds.
  // A dangling link thus stays a link in x, which linkOnly tests further down.
  struct statx x = lx;
  if (S_ISLNK(lx.stx_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct statx tx;
    if (statx(AT_FDCWD, sysPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &tx) == 0) x = tx;
  }
  bool isDir = S_ISDIR(x.stx_mode);
  if (isDir)
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  // Read-only means that nobody, neither owner, group nor others, has a write bit. Dangling links
  // are left out because their own mode bits say nothing about a file.
  if ((x.stx_mode & 0222) == 0 && !S_ISLNK(x.stx_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  auto ts = [](const struct statx_timestamp& t) {
    struct timespec s;
    s.tv_sec = static_cast<time_t>(t.tv_sec);
    s.tv_nsec = t.tv_nsec;
    return s;
  };
  data.FileAttributes = attributes;
  data.LastAccessTime = FileTimeOf(ts(x.stx_atime));
  data.LastWriteTime = FileTimeOf(ts(x.stx_mtime));
  // File systems without a birth time give the modification time.
  data.CreationTime = (x.stx_mask & STATX_BTIME) ? FileTimeOf(ts(x.stx_btime)) : data.LastWriteTime;
  bool linkOnly = S_ISLNK(x.stx_mode);
  data.FileSize = (isDir || linkOnly) ? 0 : static_cast<int64_t>(x.stx_size);
  // stx_blocks counts units of 512 bytes whatever the block size of the file system.
  data.AllocationSize = (isDir || linkOnly) ? 0 : static_cast<int64_t>(x.stx_blocks) * 512;
  data.FileName = std::move(name);
  data.AlternateFileName = data.FileName;
  return true;
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

bool GlobMatch(const std::u16string& n, const std::u16string& p) {
  size_t ni = 0, pi = 0, starP = std::u16string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
      ++ni;
      ++pi;
    } else if (pi < p.size() && p[pi] == u'*') {
      // Remembers the latest star and first lets it match nothing. On a later mismatch the scan
      // returns here and lets the star take one character more. For "abxbc" against "a*bc", the
      // star tries "", "b" and then "bx", after which "bc" fits. Earlier stars need no second try.
      starP = pi++;
      starN = ni;
    } else if (starP != std::u16string::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

// A listing taken in full by FindFirstFile and the index of the entry FindNextFile returns next.
// Changes in the folder after that do not show up in it.
struct TSearch {
  std::vector<TWin32FindData> Entries;
  size_t Next = 0;
};

// Guards gSearches and gNextSearch, which all threads share.
std::mutex gSearchLock;
std::map<THandle, std::unique_ptr<TSearch>> gSearches;
THandle gNextSearch = 1;

bool SortsBefore(const TWin32FindData& a, const TWin32FindData& b) {
  int32_t c = UnicodeCompareText(a.FileName, b.FileName);
  // Names equal in the first comparison get a second one, so that the order does not depend on how
  // the folder happened to be read.
  if (c == 0) c = CompareStrings(a.FileName, b.FileName, false);
  return c < 0;
}

// Windows command-line quoting of one argument.
std::u16string QuoteArgument(const std::u16string& arg) {
  // An argument without blanks, tabs or quotes is passed through; an empty one must become "" or
  // it would disappear from the line.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote. There they are doubled and one more
    // escapes the quote; elsewhere they stay as they are.
    if (c == u'"') out.append(backslashes * 2 + 1, u'\\');
    else out.append(backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

bool CopyFileContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(from);
  struct stat st;
  fstat(in, &st);
  // O_TRUNC empties an existing target, so a caller that must not replace has to check before
  // calling. The new file takes the source's permission bits, reduced by the umask.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return FailErrno(to);
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than offered, so the rest of the buffer is offered again from
    // done.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The errno of a failed read or write is kept here, since the closes and the unlink can change
  // it.
  int e = errno;
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) {
    // A partly written copy is not left behind.
    unlink(to.c_str());
    errno = e;
    return FailErrno(to);
  }
  return true;
}

}  // namespace

uint32_t GetLastFileError() { return tLastFileError; }
void SetLastFileError(uint32_t code) { tLastFileError = code; }
bool SetLastFileErrorFromErrno(int error, const std::string& sysPath) {
  // The result is always false, which lets a caller return it directly.
  return Fail(WinErrorFromErrno(error, sysPath));
}

std::u16string FileErrorMessage(uint32_t code) {
  static const std::map<uint32_t, const char*> texts = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, "Incorrect function."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
      {ERROR_NO_MORE_FILES, "There are no more files."},
      {ERROR_WRITE_PROTECT, "The media is write protected."},
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
      {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {ERROR_DIRECTORY, "The directory name is invalid."},
      {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
      {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
  };
  // A code outside the table still gets a text with its number, such as "System error 9999."
  auto it = texts.find(code);
  if (it != texts.end()) return Latin1ToUnicode(it->second);
  return Latin1ToUnicode("System error " + std::to_string(code) + ".");
}

std::string PathToSystem(const std::u16string& path) {
  std::u16string p = path;
  std::replace(p.begin(), p.end(), u'\\', u'/');
  return UnicodeToUTF8(p);
}

bool PathFromSystem(const std::string& name, std::u16string& out) {
  out.clear();
  // An empty name counts as success with empty output; otherwise the result is false when the
  // bytes cannot be decoded.
  if (name.empty()) return true;
  return TryUtf8ToUnicode(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int32_t>(name.size()), 0,
                          static_cast<int32_t>(name.size()), out);
}

bool MatchesWildcard(const std::u16string& name, const std::u16string& pattern) {
  // As on Windows, "*.*" also takes names without a dot, which GlobMatch alone would refuse.
  if (pattern == u"*" || pattern == u"*.*") return true;
  // Both sides are folded, so matching ignores case although the file system may tell such names
  // apart.
  std::u16string n = FoldCase(name);
  std::u16string p = FoldCase(pattern);
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0) {
    // "name.*" also matches "name".
    if (GlobMatch(n, p)) return true;
    // Dropping the ".*" lets "readme.*" find "README" as well as "readme.txt".
    return GlobMatch(n, p.substr(0, p.size() - 2));
  }
  // So "*." finds "Makefile" but not "a.txt".
  if (!p.empty() && p.back() == u'.') {
    // A trailing dot asks for names without an extension.
    return n.find(u'.') == std::u16string::npos && GlobMatch(n, p.substr(0, p.size() - 1));
  }
  return GlobMatch(n, p);
}

std::u16string AddLongPathPrefix(const std::u16string& path) {
  if (path.size() < 248) return path;
  if (path.size() > 4 && path.compare(0, 4, u"\\\\?\\") == 0) return path;
  // One of the two leading backslashes is kept: \\server\share becomes \\?\UNC\server\share. A
  // path that already has the prefix was returned above, so it is not added twice.
  if (path.compare(0, 2, u"\\\\") == 0) return u"\\\\?\\UNC" + path.substr(1);
  return u"\\\\?\\" + path;
}

std::u16string StripLongPathPrefix(const std::u16string& text, int32_t length) {
  if (length < 0) return std::u16string();
  // length may exceed the text and is then cut to it; a negative one has already given an empty
  // result.
  std::u16string t = text.substr(0, std::min<size_t>(static_cast<size_t>(length), text.size()));
  if (t.size() > 4 && t.compare(0, 4, u"\\\\?\\") == 0) {
    if (t.size() > 8 && (t[4] == u'U' || t[4] == u'u') && (t[5] == u'N' || t[5] == u'n') &&
        (t[6] == u'C' || t[6] == u'c') && t[7] == u'\\')
      return u"\\" + t.substr(7);
    return t.substr(4);
  }
  return t;
}

// ---------------------------------------------------------------- TFileAPI

std::u16string TFileAPI::GetModuleFileName(const void* module) {
  std::string path;
  if (module) {
    Dl_info info;
    // module may be any address inside a loaded module; dladdr finds the file it came from. If
    // realpath fails, the name from dladdr is used as it is.
    if (dladdr(module, &info) && info.dli_fname) {
      path = info.dli_fname;
      char real[PATH_MAX];
      if (realpath(path.c_str(), real)) path = real;
    }
  } else {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminating zero, so the length has to come from n. On failure path stays
    // empty and so does the result.
    if (n > 0) path.assign(buf.data(), static_cast<size_t>(n));
  }
  std::u16string out;
  PathFromSystem(path, out);
  return out;
}

std::vector<std::u16string> SplitCmdlineArguments(const std::string& bytes) {
  std::vector<std::u16string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(UTF8ToUnicode(bytes.substr(start, end - start)));
    // Steps over the zero that ends each argument. Two zeros in a row give an empty argument,
    // while the zero at the very end adds none: "a", 0, 0, "b", 0 gives "a", "" and "b".
    start = end + 1;
  }
  return arguments;
}

std::vector<std::u16string> TFileAPI::GetCommandArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return SplitCmdlineArguments(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::u16string TFileAPI::GetCommandLine() {
  std::u16string line;
  for (const std::u16string& arg : GetCommandArguments()) {
    // Testing for an empty line is enough to find the first argument, because QuoteArgument never
    // returns empty text.
    if (!line.empty()) line += u' ';
    line += QuoteArgument(arg);
  }
  return line;
}

std::u16string TFileAPI::GetCurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  while (!getcwd(buf.data(), buf.size())) {
    // ERANGE means the buffer was too small and is worth another try at twice the size; other
    // errors end the call with an empty result.
    if (errno != ERANGE) {
      FailErrno();
      return std::u16string();
    }
    buf.resize(buf.size() * 2);
  }
  std::u16string out;
  PathFromSystem(buf.data(), out);
  return out;
}

bool TFileAPI::SetCurrentDirectory(const std::u16string& path) {
  std::string sys = PathToSystem(path);
  if (chdir(sys.c_str()) != 0) return FailErrno(sys);
  return true;
}

THandle TFileAPI::FindFirstFile(const std::u16string& pattern, TWin32FindData& data) {
  std::u16string p = pattern;
  size_t slash = p.find_last_of(u"\\/");
  // The pattern is split at the last separator of either kind: docs\*.txt gives the folder "docs"
  // and the mask "*.txt". Without a separator the folder is ".", and a separator at the very start
  // means the root.
  std::u16string folder = slash == std::u16string::npos ? u"." : (slash == 0 ? u"/" : p.substr(0, slash));
  std::u16string mask = slash == std::u16string::npos ? p : p.substr(slash + 1);
  std::string sysFolder = PathToSystem(folder);
  auto search = std::make_unique<TSearch>();
  // These masks name a folder itself, not an entry in one, so there is nothing to list.
  if (mask.empty() || mask == u"." || mask == u"..") {
    Fail(IsDirectory(sysFolder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!HasWildcard(mask)) {
    TWin32FindData one;
    // Without wildcards the path is looked up directly, with no folder listing, so the file system
    // decides about upper and lower case here.
    if (!FillFindData(PathToSystem(p), mask, one)) return INVALID_HANDLE_VALUE;
    search->Entries.push_back(std::move(one));
  } else {
    DIR* dir = opendir(sysFolder.c_str());
    if (!dir) {
      Fail(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::string base = sysFolder == "/" ? std::string("/") : sysFolder + "/";
    while (struct dirent* e = readdir(dir)) {
      std::string sysName = e->d_name;
      if (sysName == "." || sysName == "..") continue;
      std::u16string name;
      // A name that is not UTF-8 cannot be addressed by the program.
      if (!PathFromSystem(sysName, name) || !MatchesWildcard(name, mask)) continue;
      TWin32FindData entry;
      // An entry that disappears between readdir and statx is left out instead of failing the
      // search.
      if (FillFindData(base + sysName, std::move(name), entry)) search->Entries.push_back(std::move(entry));
    }
    closedir(dir);
    if (search->Entries.empty()) {
      Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::sort(search->Entries.begin(), search->Entries.end(), SortsBefore);
  }
  data = search->Entries[0];
  search->Next = 1;
  // The lock is taken only now, so a slow folder does not hold up the searches of other threads.
  std::lock_guard<std::mutex> g(gSearchLock);
  THandle h = gNextSearch++;
  gSearches[h] = std::move(search);
  // Clears codes that skipped entries may have left behind.
  tLastFileError = ERROR_SUCCESS;
  return h;
}

bool TFileAPI::FindNextFile(THandle search, TWin32FindData& data) {
  // Held until the entry is copied, so that a FindClose on another thread cannot free the listing
  // meanwhile.
  std::lock_guard<std::mutex> g(gSearchLock);
  auto it = gSearches.find(search);
  if (it == gSearches.end()) return Fail(ERROR_INVALID_HANDLE);
  TSearch& s = *it->second;
  if (s.Next >= s.Entries.size()) return Fail(ERROR_NO_MORE_FILES);
  data = s.Entries[s.Next++];
  return true;
}

bool TFileAPI::FindClose(THandle search) {
  std::lock_guard<std::mutex> g(gSearchLock);
  if (gSearches.erase(search) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

uint32_t TFileAPI::GetFileAttributes(const std::u16string& path) {
  TWin32FindData data;
  std::string sys = PathToSystem(path);
  if (sys.empty()) {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!FillFindData(sys, std::u16string(), data)) return INVALID_FILE_ATTRIBUTES;
  return data.FileAttributes;
}

bool TFileAPI::SetFileAttributes(const std::u16string& path, uint32_t attributes) {
  std::string sys = PathToSystem(path);
  struct stat st;
  if (stat(sys.c_str(), &st) != 0) return FailErrno(sys);
  // Of all the attributes only read-only has an effect. Setting it turns 0644 into 0444; clearing
  // it gives the owner the write bit, and does so only when no write bit is set, so a mode such as
  // 0664 is not touched.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(0222);
  else if ((mode & 0222) == 0)
    mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && chmod(sys.c_str(), mode) != 0) return FailErrno(sys);
  return true;
}

bool TFileAPI::CreateDirectory(const std::u16string& path, const void*) {
  std::string sys = PathToSystem(path);
  if (sys.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  // Creates one level only; a missing parent gives "path not found". The umask reduces the mode.
  if (mkdir(sys.c_str(), 0777) != 0) return FailErrno(sys);
  return true;
}

bool TFileAPI::RemoveDirectory(const std::u16string& path) {
  std::string sys = PathToSystem(path);
  while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
  struct stat st;
  if (lstat(sys.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to a folder is removed as the link itself, never what it points to.
    if (!IsDirectory(sys)) return Fail(ERROR_DIRECTORY);
    if (unlink(sys.c_str()) != 0) return FailErrno(sys);
    return true;
  }
  if (rmdir(sys.c_str()) != 0) {
    // ENOTDIR has two causes. If the path itself exists it is a file and not a folder; otherwise a
    // parent in the path is a file, and the usual translation applies.
    if (errno == ENOTDIR && lstat(sys.c_str(), &st) == 0) return Fail(ERROR_DIRECTORY);
    return FailErrno(sys);
  }
  return true;
}

THandle TFileAPI::CreateFile(const std::u16string& path, uint32_t access, uint32_t shareMode, const void*,
                             uint32_t disposition, uint32_t flagsAndAttributes, THandle) {
  // Opens in a fixed order: flags, a look at the name, the open, checks on the descriptor, the
  // lock and last the truncation. A failure after the open closes the descriptor before it
  // returns, so no handle leaks.
  std::string sys = PathToSystem(path);
  if (sys.empty()) {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool wantRead = access & GENERIC_READ;
  bool wantWrite = access & GENERIC_WRITE;
  int flags = O_CLOEXEC | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  // CREATE_ALWAYS and TRUNCATE_EXISTING set this in place of O_TRUNC, which would empty the file
  // during the open, before the lock is tested.
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;
      truncate = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      truncate = true;
      break;
    default:
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Folders are opened only for callers that pass this flag; for others they are refused with
  // "access denied".
  bool backup = flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  // The link itself cannot be opened here: a link at the name is refused, never followed.
  const bool noFollow = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  if (noFollow) flags |= O_NOFOLLOW;
  // An open for reading takes regular files (and folders) only: a FIFO would hold the
  // open or the reads for ever and a device may never end, so both read as missing.
  // The open never waits, in case the name changed since it was looked at.
  const bool readOnly = !wantWrite;
  auto readable = [](mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); };
  if (readOnly) {
    struct stat pre;
    if ((noFollow ? lstat(sys.c_str(), &pre) : stat(sys.c_str(), &pre)) == 0 && !S_ISLNK(pre.st_mode) &&
        !readable(pre.st_mode)) {
      Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    flags |= O_NONBLOCK;
  }
  // Truncation waits until the lock is ours, so a refused open never changes a file.
  int fd = open(sys.c_str(), flags, 0666);
  // A folder cannot be opened for writing and answers EISDIR, so a caller that allows folders gets
  // it read-only.
  if (fd < 0 && errno == EISDIR && backup) fd = open(sys.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) {
    uint32_t code = WinErrorFromErrno(errno, sys);
    // A failed CREATE_NEW reports "file exists", where the general translation of EEXIST would
    // give "already exists".
    if (errno == EEXIST) code = ERROR_FILE_EXISTS;
    if (errno == ELOOP && noFollow) code = ERROR_ACCESS_DENIED;
    Fail(code);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && !backup)) {
    close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (readOnly) {
    // Repeats the test on the opened descriptor, because the name may have come to mean something
    // else since the first look.
    if (!readable(st.st_mode)) {
      close(fd);
      Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // Waiting was switched off only for the open; later reads should block in the normal way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Maps sharing to flock: sharing nothing takes an exclusive lock, and writing while sharing only
  // reads takes a shared one. These stay until the descriptor is closed. Other combinations keep
  // none and only probe.
  int lock = 0;
  if (shareMode == 0)
    lock = LOCK_EX;
  else if (wantWrite && (shareMode & FILE_SHARE_READ) && !(shareMode & FILE_SHARE_WRITE))
    lock = LOCK_SH;
  // Opens that keep no lock still fail while another holder has the file exclusively.
  int probe = lock ? lock : LOCK_SH;
  // LOCK_NB makes a conflict fail at once, as a sharing violation, instead of waiting for the
  // other holder.
  if (flock(fd, probe | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    Fail(e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(e, sys));
    return INVALID_HANDLE_VALUE;
  }
  if (!lock) flock(fd, LOCK_UN);
  if (truncate && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A descriptor opened for reading cannot be truncated, so that case goes by path.
    int rc = wantWrite ? ftruncate(fd, 0) : ::truncate(sys.c_str(), 0);
    if (rc != 0) {
      int e = errno;
      close(fd);
      Fail(WinErrorFromErrno(e, sys));
      return INVALID_HANDLE_VALUE;
    }
  }
  tLastFileError = ERROR_SUCCESS;
  // The descriptor itself is the handle, so 0 is valid and negative values are not; the other
  // handle functions test for that.
  return fd;
}

int64_t TFileAPI::GetFileSize(THandle handle) {
  tLastFileError = ERROR_SUCCESS;
  struct stat st;
  if (handle < 0 || fstat(static_cast<int>(handle), &st) != 0) {
    FailErrno();
    // No system call ran for a negative handle, so errno has nothing to do with this failure and
    // the code is set directly.
    if (handle < 0) tLastFileError = ERROR_INVALID_HANDLE;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool TFileAPI::CloseHandle(THandle handle) {
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  // On Linux the descriptor is already released when close reports EINTR. Closing again could hit
  // a file another thread has just opened, so it counts as done.
  if (close(static_cast<int>(handle)) != 0 && errno != EINTR) return FailErrno();
  return true;
}

bool TFileAPI::MoveFile(const std::u16string& oldPath, const std::u16string& newPath, uint32_t flags) {
  std::string from = PathToSystem(oldPath);
  std::string to = PathToSystem(newPath);
  struct stat st;
  // lstat, because a link is moved as a link. The kind found here later decides whether a copy is
  // allowed.
  if (lstat(from.c_str(), &st) != 0) return FailErrno(from);
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
    // Refuses an existing target in the same step as the rename, so no other process can create
    // one in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
      // rename cannot cross file systems. With the caller's permission a regular file is copied
      // and the source removed afterwards, so a failed copy leaves the source in place.
      if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
        struct stat existing;
        if (lstat(to.c_str(), &existing) == 0) return Fail(ERROR_ALREADY_EXISTS);
        if (!CopyFileContents(from, to)) return false;
        unlink(from.c_str());
        return true;
      }
      return FailErrno(to);
    }
    // The file system cannot refuse to replace: test first.
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) return Fail(ERROR_ALREADY_EXISTS);
  } else {
    struct stat existing;
    // Replacing is for files: an existing folder at the target, or a link to one, is refused.
    if (stat(to.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
    if (!CopyFileContents(from, to)) return false;
    unlink(from.c_str());
    return true;
  }
  return FailErrno(to);
}

bool TFileAPI::DeleteFile(const std::u16string& path) {
  std::string sys = PathToSystem(path);
  if (sys.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  // unlink removes a link itself and not its target.
  if (unlink(sys.c_str()) != 0) return FailErrno(sys);
  return true;
}

int32_t TFileAPI::GetFileVersion(const std::u16string&) {
  // Always fails with "resource name not found"; no file is looked at.
  tLastFileError = ERROR_RESOURCE_NAME_NOT_FOUND;
  return -1;
}

bool TFileAPI::GetShortPathAnsi(const std::u16string& path, std::string& result) {
  // The system path serves as the short path. It is stored before the checks, so result is filled
  // even when the call returns false.
  result = PathToSystem(path);
  if (path.empty() || path.size() > 260) return Fail(ERROR_FILENAME_EXCED_RANGE);
  struct stat st;
  if (stat(result.c_str(), &st) != 0) return FailErrno(result);
  return true;
}

int64_t TFileAPI::SeekFile(THandle handle, int64_t offset, uint32_t origin) {
  // Origins 0, 1 and 2 mean start, current position and end; others become -1 and are refused as a
  // wrong parameter.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0 || handle < 0) {
    Fail(handle < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  off_t r = lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (r < 0) {
    // With whence already checked, EINVAL from lseek is taken as a position before the start of
    // the file.
    Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : WinErrorFromErrno(errno));
    return -1;
  }
  return static_cast<int64_t>(r);
}

bool TFileAPI::SetEndOfFile(THandle handle) {
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  // The current position becomes the new size: a longer file is cut there, and a shorter one grows
  // with zero bytes.
  off_t pos = lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(static_cast<int>(handle), pos) != 0) return FailErrno();
  return true;
}

bool TFileAPI::ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& bytesRead) {
  bytesRead = 0;
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  // Goes on after short reads, so success with fewer bytes than asked for means the end of the
  // file was reached. On an error bytesRead still tells how much arrived before it.
  while (bytesRead < count) {
    ssize_t n = read(static_cast<int>(handle), static_cast<char*>(buffer) + bytesRead, count - bytesRead);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (n == 0) break;
    bytesRead += static_cast<uint32_t>(n);
  }
  return true;
}

bool TFileAPI::WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& bytesWritten) {
  bytesWritten = 0;
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  while (bytesWritten < count) {
    ssize_t n = write(static_cast<int>(handle), static_cast<const char*>(buffer) + bytesWritten,
                      count - bytesWritten);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    // Without this a write that accepts nothing would keep the loop running for ever.
    if (n == 0) return Fail(ERROR_DISK_FULL);
    bytesWritten += static_cast<uint32_t>(n);
  }
  return true;
}

bool TFileAPI::SetFileTime(THandle handle, const TFileTime*, const TFileTime* lastAccess,
                           const TFileTime* lastWrite) {
  if (handle < 0) return Fail(ERROR_INVALID_HANDLE);
  struct timespec times[2];
  // UTIME_OMIT leaves a time as it is, so a null pointer means no change. The creation time that
  // is passed in is not used.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (lastAccess) times[0] = TimespecOf(*lastAccess);
  if (lastWrite) times[1] = TimespecOf(*lastWrite);
  if (futimens(static_cast<int>(handle), times) != 0) return FailErrno();
  return true;
}

void InitFileAPI() {
  // A second call keeps the existing object.
  if (!FileAPI) FileAPI = Create<TFileAPI>();
}

void FinalizeFileAPI() {
  TFileAPI* api = FileAPI;
  // The global is cleared before the object is freed, so code that runs during the freeing does
  // not find a dying object through it.
  FileAPI = nullptr;
  TRefObject::Free(api);
}

}  // namespace qv
