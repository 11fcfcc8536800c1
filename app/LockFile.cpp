#include "app/LockFile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qv {

bool TLockFile::Acquire(const std::u16string& path) {
  Release();
  FError.clear();
  const std::string sys = PathToSystem(path);
  const std::u16string named = u"\"" + path + u"\"";
  // The name may be removed between our open and our lock by the holder that is
  // leaving: then the locked file is no longer the one the name shows, and we try
  // again on the new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    THandle handle = FileAPI->CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
      const uint32_t code = GetLastFileError();
      if (code == ERROR_SHARING_VIOLATION) return false;  // another process holds it
      struct stat st;
      const bool exists = lstat(sys.c_str(), &st) == 0;
      if (exists && S_ISLNK(st.st_mode) && unlink(sys.c_str()) == 0) continue;
      FError = exists && !S_ISREG(st.st_mode) ? named + u" is not a regular file"
                                              : named + u" cannot be created: " + FileErrorMessage(code);
      return false;
    }
    struct stat held {}, atName {};
    const bool regular = fstat(static_cast<int>(handle), &held) == 0 && S_ISREG(held.st_mode);
    const bool same = regular && lstat(sys.c_str(), &atName) == 0 && held.st_dev == atName.st_dev &&
                      held.st_ino == atName.st_ino;
    if (!same) {
      FileAPI->CloseHandle(handle);
      if (!regular) {
        FError = named + u" is not a regular file";
        return false;
      }
      continue;
    }
    // The lock counts even when the marker cannot be written (a full disk).
    uint32_t written = 0;
    FileAPI->WriteFile(handle, "test", 4, written);
    FHandle = handle;
    FPath = path;
    return true;
  }
  return false;
}

void TLockFile::Release() {
  if (FHandle == INVALID_HANDLE_VALUE) return;
  unlink(PathToSystem(FPath).c_str());
  FileAPI->CloseHandle(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
}

int32_t TLockFile::HolderProcess(const std::u16string& path) {
  struct stat st;
  if (stat(PathToSystem(path).c_str(), &st) != 0) return 0;
  // Lines as "1: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF": the holder's process and
  // the file as device major:minor (hexadecimal) and inode; a process waiting for the
  // lock has "->" before the kind.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file) || pid <= 0 || pid > INT32_MAX) continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3) continue;
    if (inode == st.st_ino && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev))
      return static_cast<int32_t>(pid);
  }
  return 0;
}

}  // namespace qv
