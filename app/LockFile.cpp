#include "app/LockFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

bool TLockFile::Acquire(const std::u16string& path) {
  Release();
  const std::string sys = PathToSystem(path);
  // The name may be removed between our open and our lock by the holder that is
  // leaving: then the locked file is no longer the one the name shows, and we try
  // again on the new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    THandle handle = FileAPI->CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
      struct stat st;
      if (GetLastFileError() != ERROR_SHARING_VIOLATION && lstat(sys.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
          unlink(sys.c_str()) == 0)
        continue;
      return false;
    }
    struct stat held {}, named {};
    const bool regular = fstat(static_cast<int>(handle), &held) == 0 && S_ISREG(held.st_mode);
    const bool same = regular && lstat(sys.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                      held.st_ino == named.st_ino;
    if (!same) {
      FileAPI->CloseHandle(handle);
      if (!regular) return false;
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

}  // namespace qv
