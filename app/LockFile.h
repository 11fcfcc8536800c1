// The lock files that tell processes apart: "task.run" in the user data folder (the
// one running task list) and "TaskEdit" in a task folder (a task being edited). The
// file is held with an exclusive lock, written only once the lock is ours, and
// removed only while it is still held, so a second process never takes over a name
// that is being removed. A symbolic link at the name is never followed: it is no
// lock, so it is removed (what it points to stays untouched) and the file made in its
// place; anything else that is not a regular file makes the lock fail.
#pragma once
#include <cstdint>
#include <string>

#include "core/FileAPI.h"

namespace qv {

class TLockFile {
 public:
  TLockFile() = default;
  ~TLockFile() { Release(); }
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  // False when another process holds the file, or when it cannot be made (Error()
  // then says why).
  bool Acquire(const std::u16string& path);
  // Why the last Acquire failed although no other process holds the file (the name is
  // a pipe or a folder, the folder cannot be written); "" after a success and when
  // another process holds it.
  const std::u16string& Error() const { return FError; }
  // Removes the file, then gives the lock up.
  void Release();
  bool Held() const { return FHandle != INVALID_HANDLE_VALUE; }
  const std::u16string& Path() const { return FPath; }

  // The process holding the lock on the file at path, from the kernel's table of file
  // locks (/proc/locks); 0 when none holds one or it cannot be told.
  static int32_t HolderProcess(const std::u16string& path);

 private:
  THandle FHandle = INVALID_HANDLE_VALUE;
  std::u16string FPath, FError;
};

}  // namespace qv
