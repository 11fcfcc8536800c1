// The lock files that tell processes apart: "task.run" in the user data folder (the
// one running task list) and "TaskEdit" in a task folder (a task being edited). The
// file is held with an exclusive lock, written only once the lock is ours, and
// removed only while it is still held, so a second process never takes over a name
// that is being removed. A symbolic link at the name is never followed: it is no
// lock, so it is removed (what it points to stays untouched) and the file made in its
// place; anything else that is not a regular file makes the lock fail.
#pragma once
#include <string>

#include "core/FileAPI.h"

namespace qv {

class TLockFile {
 public:
  TLockFile() = default;
  ~TLockFile() { Release(); }
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  // False when another process holds the file (or it cannot be made).
  bool Acquire(const std::u16string& path);
  // Removes the file, then gives the lock up.
  void Release();
  bool Held() const { return FHandle != INVALID_HANDLE_VALUE; }
  const std::u16string& Path() const { return FPath; }

 private:
  THandle FHandle = INVALID_HANDLE_VALUE;
  std::u16string FPath;
};

}  // namespace qv
