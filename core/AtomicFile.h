// Saving a file so that its name always holds either the old content or the complete
// new one: the new content goes to a pending file in the same folder, is flushed, and
// replaces the target by a rename, after which the folder is flushed too. Every save
// of the program goes through here.
//
// Where the file system allows it the pending file has no name until it is complete
// (O_TMPFILE), so a killed writer leaves nothing behind. Otherwise it is named
// ".<target name>.qvtmp-<random>" and held locked by its writer; such names whose
// lock nobody holds any more are removed by the next save of the same target that
// needs a named pending file.
#pragma once
#include <cstdint>
#include <string>

#include "core/FileAPI.h"

namespace qv {

class TStream;

// false makes every pending file named, as on file systems without O_TMPFILE (tests).
extern bool AtomicFileUnnamedPending;

class TAtomicFile {
 public:
  TAtomicFile() = default;
  // Drops an uncommitted pending file.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Starts a save of target (the name itself: a symbolic link there is replaced, not
  // followed). An existing target keeps its mode and, where the system lets us, its
  // owner. A new one gets newMode (-1: 0666) less the umask. The pending file is
  // created with no more permission bits than the final file and limitMode allow.
  // False with the last file error set: a folder in the way (5), a missing folder (3).
  bool Open(const std::u16string& target, int32_t newMode = -1, int32_t limitMode = 07777);
  // Set before Open: an existing target keeps its mode and owner only when it belongs
  // to the user saving; another user's file is replaced by one made as a new file.
  // For outputs written into shared folders, where a stranger's file may stand.
  bool KeepOwnFileAttributesOnly = false;
  bool IsOpen() const { return FFile >= 0; }
  // The pending file's descriptor, for writing only.
  THandle Handle() const { return FFile; }
  // A stream over the pending file, owned by this object (nil before Open).
  TStream* Stream();
  // Whole buffer or false (the last file error set; a full disk is 112).
  bool Write(const void* buffer, int32_t count);

  // Flushes the content, gives it its final mode and puts it in the target's place.
  // A target another process holds exclusively is left alone: false with the sharing
  // violation (32). On any failure the target stays as it was and the pending file goes.
  bool Commit();
  // Drops the pending file; the target stays as it was.
  void Abort();

  const std::u16string& Target() const { return FTarget; }

 private:
  void Close();

  std::u16string FTarget;
  std::string FFolder;   // system form
  std::string FName;     // the target's name in its folder
  std::string FPending;  // the pending file's name once it has one
  int FDir = -1;
  int FFile = -1;
  bool FExisted = false;
  uint32_t FFinalMode = 0;
  uint32_t FOwner = 0, FGroup = 0;
  TStream* FStream = nullptr;
  static constexpr int64_t kWriteBackStep = 8 << 20;
  int64_t FUnflushed = 0;
  int64_t FWriteBackFrom = 0;
};

// The pending names a save of target uses begin with this.
std::u16string AtomicPendingPrefix(const std::u16string& targetName);
// Removes pending files of target (a name in folder) whose writer is gone; the count.
int32_t RemoveStalePendingFiles(const std::u16string& target);

}  // namespace qv
