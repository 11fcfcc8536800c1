#include "core/TempFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"

namespace qv {

std::u16string TempRootName = u"QUORVANE_TEMP_ROOT1";

namespace {

struct TTempEntry {
  std::u16string Path;
  TStream* Lock = nullptr;
};

std::recursive_mutex gTempLock;
std::u16string gTempRoot;
// Keyed by the case-folded path; the entry keeps the real one (names on disk are
// case-sensitive here).
std::map<std::u16string, TTempEntry>* gTempFolders = nullptr;

// A folder that is ours alone: a real directory (not a link), owned by us, mode 0700.
bool IsPrivateFolder(const std::string& sys, bool fixMode) {
  struct stat st;
  if (lstat(sys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0) {
    if (!fixMode || chmod(sys.c_str(), 0700) != 0) return false;
  }
  return true;
}

std::u16string PrivateFolderBelow(const std::u16string& parent, const std::u16string& name) {
  if (parent.empty()) return std::u16string();
  std::u16string folder = IncludeTrailingBackslash(parent) + name;
  std::string sys = PathToSystem(folder);
  mkdir(sys.c_str(), 0700);
  return IsPrivateFolder(sys, true) ? folder : std::u16string();
}

void TouchLockFile(const std::u16string& lockPath) {
  THandle h = FileAPI->CreateFile(lockPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0);
  if (h != INVALID_HANDLE_VALUE) FileAPI->CloseHandle(h);
}

bool CollectLockFile(void* context, int32_t, const TFileParams& params, bool&) {
  if (!params.IsFolder) static_cast<std::vector<std::u16string>*>(context)->push_back(params.Name);
  return true;
}

// The lock file appears on disk only once it is held: it is opened under another
// name and renamed, so a clean-up running in another process at that moment never
// takes it for a stale one.
TStream* CreateHeldLockFile(const std::u16string& lockPath) {
  std::u16string pending = lockPath + u".new";
  TFileStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(pending, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  } catch (const EFileError&) {
    return nullptr;
  }
  if (!FileAPI->MoveFile(pending, lockPath, MOVEFILE_REPLACE_EXISTING)) {
    TRefObject::Release(stream);
    FileAPI->DeleteFile(pending);
    return nullptr;
  }
  return stream;
}

}  // namespace

std::u16string GetUserTempBase() {
  std::u16string runtime = GetEnvVar(u"XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == u'/' && IsPrivateFolder(PathToSystem(runtime), false))
    return ExcludeTrailingBackslash(runtime);
  std::u16string uid = UTF8ToUnicode(std::to_string(geteuid()));
  std::u16string base = PrivateFolderBelow(GetTempFolder(false), u"quorvane-" + uid);
  if (!base.empty()) return base;
  // Someone else holds that name: keep to the home folder.
  std::u16string cache = GetEnvVar(u"XDG_CACHE_HOME");
  if (cache.empty() || cache[0] != u'/') {
    std::u16string home = GetEnvVar(u"HOME");
    if (!home.empty()) {
      cache = IncludeTrailingBackslash(home) + u".cache";
      ForceDirectories(cache);
    }
  }
  return PrivateFolderBelow(cache, u"quorvane-tmp-" + uid);
}

std::u16string GetTempRoot() {
  std::lock_guard<std::recursive_mutex> g(gTempLock);
  if (!gTempRoot.empty()) return gTempRoot;
  if (!gTempFolders) gTempFolders = new std::map<std::u16string, TTempEntry>();
  std::u16string base = GetUserTempBase();
  if (base.empty()) {
    // The shared temporary folder is no place for the root: another local user could
    // plant its name there as a link to a folder they read.
    DebugOutput(u"Temporary folders: no private folder is usable (XDG_RUNTIME_DIR, " + GetTempFolder(true) +
                u"quorvane-<uid>, the home folder's cache); none are made");
    return std::u16string();
  }
  std::u16string root = IncludeTrailingBackslash(base);
  if (!TempRootName.empty()) {
    root = IncludeTrailingBackslash(root + TempRootName);
    if (!DirectoryExists(root)) ForceDirectories(root);
    // Only our own root: other programs' ".lock" files in the base are not ours to judge.
    CleanStaleTempFolders(root);
  }
  gTempRoot = root;
  return gTempRoot;
}

void CleanStaleTempFolders(const std::u16string& root) {
  std::vector<std::u16string> locks;
  try {
    EnumerateFolder(&locks, root, u"*.lock", CollectLockFile);
  } catch (const std::exception&) {
    return;
  }
  std::u16string dir = IncludeTrailingBackslash(root);
  for (const std::u16string& name : locks) {
    std::u16string lockPath = dir + name;
    THandle held = INVALID_HANDLE_VALUE;
    try {
      // Windows refuses to delete a lock file that is open; here the lock itself
      // is tested: a live owner keeps it, and then the entry is skipped.
      held = FileAPI->CreateFile(lockPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
      if (held == INVALID_HANDLE_VALUE) continue;
      ForceDeleteFile(lockPath);
      std::u16string folder = ChangeFileExt(lockPath, u"");
      if (DirectoryExists(folder) && !DeleteFolder(folder)) TouchLockFile(lockPath);
    } catch (...) {
      // Any failure only skips the entry.
    }
    if (held != INVALID_HANDLE_VALUE) FileAPI->CloseHandle(held);
  }
}

std::u16string CreateTempFolder(bool trailingBackslash, bool squareBrackets) {
  std::lock_guard<std::recursive_mutex> g(gTempLock);
  std::u16string root = GetTempRoot();
  if (root.empty())
    throw EFolderError(u"Cannot create a temporary folder: no folder private to this user is available "
                       u"(set XDG_RUNTIME_DIR or HOME to a folder of your own)");
  std::u16string path;
  for (int attempt = 0;; ++attempt) {
    // A root that refuses new folders would otherwise keep us here forever.
    if (attempt == 100) throw EFolderError(u"Cannot create a temporary folder in " + root);
    TGUID guid;
    CreateGuid(guid);
    std::u16string text = GuidToText(guid);
    if (squareBrackets) {
      text.front() = u'[';
      text.back() = u']';
    }
    std::u16string candidate = root + text;
    if (FileAPI->GetFileAttributes(candidate) == INVALID_FILE_ATTRIBUTES && ForceDirectories(candidate)) {
      path = candidate;
      break;
    }
  }
  TStream* lock = TempRootName.empty() ? nullptr : CreateHeldLockFile(path + u".lock");
  (*gTempFolders)[FoldCase(path)] = TTempEntry{path, lock};
  return trailingBackslash ? IncludeTrailingBackslash(path) : path;
}

bool ReleaseTempFolder(const std::u16string& path, TStream* lockStream) {
  std::u16string folder = ExcludeTrailingBackslash(path);
  if (lockStream) {
    TRefObject::Release(lockStream);
    try {
      ForceDeleteFile(folder + u".lock");
    } catch (...) {
    }
  }
  if (!DirectoryExists(folder)) return false;
  bool ok = DeleteFolder(folder);
  if (!ok && !TempRootName.empty()) TouchLockFile(folder + u".lock");
  return ok;
}

void ReleaseAllTempFolders() {
  std::lock_guard<std::recursive_mutex> g(gTempLock);
  if (!gTempFolders) return;
  for (auto& e : *gTempFolders) ReleaseTempFolder(e.second.Path, e.second.Lock);
  delete gTempFolders;
  gTempFolders = nullptr;
}

void FinalizeTempFolders() {
  ReleaseAllTempFolders();
  std::lock_guard<std::recursive_mutex> g(gTempLock);
  gTempRoot.clear();
}

}  // namespace qv
