#include "core/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"

namespace qv {

bool AtomicFileUnnamedPending = true;

namespace {

constexpr const char* kPendingMark = ".qvtmp-";

std::string PendingPrefixOf(const std::string& name) { return "." + name + kPendingMark; }

std::string RandomSuffix() {
  TGUID g;
  CreateGuid(g);
  uint64_t bits = (uint64_t(g.D1) << 32) | (uint64_t(g.D2) << 16) | g.D3;
  return UnicodeToUTF8(IntToHexText(bits, 16));
}

// The current umask. The kernel reports it; changing it to read it would briefly
// affect files other threads create.
mode_t CurrentUmask() {
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "Umask: %o", &value) == 1;
    fclose(f);
    if (found) return static_cast<mode_t>(value);
  }
  mode_t m = umask(022);
  umask(m);
  return m;
}

bool ProcFdUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Splits a target into its folder and name (system form); false for a name ending
// in a separator or an empty one.
bool SplitTarget(const std::u16string& target, std::string& folder, std::string& name) {
  std::string sys = PathToSystem(target);
  if (sys.empty() || sys.back() == '/') return false;
  size_t slash = sys.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = sys;
  } else {
    folder = slash == 0 ? std::string("/") : sys.substr(0, slash);
    name = sys.substr(slash + 1);
  }
  return name != "." && name != "..";
}

// Removes the pending files of name in the open folder whose writer no longer holds them.
int32_t RemoveStaleIn(int dir, const std::string& name) {
  const std::string prefix = PendingPrefixOf(name);
  int listFd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* d = fdopendir(listFd);
  if (!d) {
    close(listFd);
    return 0;
  }
  int32_t removed = 0;
  while (struct dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() == prefix.size()) continue;
    int fd = openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A writer holds its pending file locked until it is renamed or dropped.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlinkat(dir, entry.c_str(), 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

// A write-only stream over the pending file.
class TPendingStream : public TStream {
  QV_CLASS(TPendingStream, TStream)
 public:
  explicit TPendingStream(TAtomicFile* owner) : FOwner(owner) {}
  int64_t GetPosition() override {
    off_t p = lseek(static_cast<int>(FOwner->Handle()), 0, SEEK_CUR);
    if (p < 0) throw EStreamSeekError("Cannot tell the position of the file being saved");
    return p;
  }
  void SetPosition(int64_t position) override {
    if (lseek(static_cast<int>(FOwner->Handle()), static_cast<off_t>(position), SEEK_SET) < 0)
      throw EStreamSeekError("Cannot seek in the file being saved");
  }
  int64_t GetSize() override {
    struct stat st;
    if (fstat(static_cast<int>(FOwner->Handle()), &st) != 0) return -1;
    return st.st_size;
  }
  void SetSize(int64_t size) override {
    if (ftruncate(static_cast<int>(FOwner->Handle()), static_cast<off_t>(size)) != 0)
      throw EStreamWriteError("Cannot set the size of the file being saved");
  }
  int32_t Read(void*, int32_t, int32_t, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override {
    count = ClipToBuffer(high, offset, count);
    if (count <= 0) return 0;
    if (!FOwner->Write(static_cast<const uint8_t*>(buffer) + offset, count))
      throw EStreamWriteError(UnicodeToUTF8(FileErrorMessage(GetLastFileError())));
    return count;
  }

 private:
  TAtomicFile* FOwner;
};

}  // namespace

std::u16string AtomicPendingPrefix(const std::u16string& targetName) {
  return u"." + targetName + UTF8ToUnicode(kPendingMark);
}

int32_t RemoveStalePendingFiles(const std::u16string& target) {
  std::string folder, name;
  if (!SplitTarget(target, folder, name)) return 0;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int32_t n = RemoveStaleIn(dir, name);
  close(dir);
  return n;
}

TAtomicFile::~TAtomicFile() { Abort(); }

bool TAtomicFile::Open(const std::u16string& target, int32_t newMode, int32_t limitMode) {
  Abort();
  FTarget = target;
  if (!SplitTarget(target, FFolder, FName)) return SetLastFileErrorFromErrno(EINVAL);
  FDir = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FDir < 0) {
    int e = errno;
    Close();
    return SetLastFileErrorFromErrno(e == ENOENT ? ENOTDIR : e);
  }
  struct stat st;
  FExisted = false;
  if (fstatat(FDir, FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      Close();
      return SetLastFileErrorFromErrno(EISDIR);
    }
    if (S_ISREG(st.st_mode) && !(KeepOwnFileAttributesOnly && st.st_uid != geteuid())) {
      FExisted = true;
      FFinalMode = st.st_mode & 07777;
      FOwner = st.st_uid;
      FGroup = st.st_gid;
    }
  }
  if (!FExisted) FFinalMode = static_cast<uint32_t>(newMode < 0 ? 0666 : newMode) & 07777 & ~CurrentUmask();

  const mode_t createMode = FFinalMode & static_cast<uint32_t>(limitMode) & 0777;
  if (AtomicFileUnnamedPending && ProcFdUsable()) {
    FFile = openat(FDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
    if (FFile >= 0) {
      // Held until the file is renamed: it gets a pending name just before that.
      flock(FFile, LOCK_EX | LOCK_NB);
      return true;
    }
  }
  // Here pending files need names: writers gone without cleaning up leave theirs to us.
  RemoveStaleIn(FDir, FName);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pending = PendingPrefixOf(FName) + RandomSuffix();
    int fd = openat(FDir, pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      int e = errno;
      Close();
      return SetLastFileErrorFromErrno(e, FFolder + "/" + pending);
    }
    // Another save's clean-up may take the name between its creation and our lock:
    // the name must still be there once the lock is ours.
    struct stat mine;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &mine) != 0 || mine.st_nlink == 0) {
      close(fd);
      continue;
    }
    FFile = fd;
    FPending = pending;
    return true;
  }
  Close();
  return SetLastFileErrorFromErrno(EEXIST);
}

TStream* TAtomicFile::Stream() {
  if (FFile < 0) return nullptr;
  if (!FStream) FStream = Create<TPendingStream>(this);
  return FStream;
}

bool TAtomicFile::Write(const void* buffer, int32_t count) {
  uint32_t written = 0;
  if (FFile < 0) return SetLastFileErrorFromErrno(EBADF);
  if (count <= 0) return true;
  if (!FileAPI->WriteFile(FFile, buffer, static_cast<uint32_t>(count), written) ||
      written != static_cast<uint32_t>(count))
    return false;
  // The content goes to the disk while it is written, a few megabytes at a time, so
  // that the flush of Commit has only the last of it left to wait for. Only a start:
  // the flush still waits for everything.
  FUnflushed += count;
  if (FUnflushed >= kWriteBackStep) {
    FUnflushed = 0;
    const off_t end = lseek(FFile, 0, SEEK_CUR);
    if (end > FWriteBackFrom) {
      (void)sync_file_range(FFile, FWriteBackFrom, end - FWriteBackFrom, SYNC_FILE_RANGE_WRITE);
      FWriteBackFrom = end;
    }
  }
  return true;
}

bool TAtomicFile::Commit() {
  if (FFile < 0) return SetLastFileErrorFromErrno(EBADF);
  auto fail = [this](int e) {
    Abort();
    return SetLastFileErrorFromErrno(e);
  };
  if (fsync(FFile) != 0) return fail(errno);
  if (FExisted && (FOwner != geteuid() || FGroup != getegid())) {
    // Only root, or an owner moving the file to one of its groups, may do this.
    if (fchown(FFile, FOwner, FGroup) != 0) (void)fchown(FFile, static_cast<uid_t>(-1), FGroup);
  }
  if (fchmod(FFile, FFinalMode) != 0) return fail(errno);

  // A target held exclusively (share mode 0) by another process is not replaced; the
  // shared lock taken here keeps it from being taken until the rename is done.
  int held = openat(FDir, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held >= 0 && flock(held, LOCK_SH | LOCK_NB) != 0) {
    close(held);
    Abort();
    SetLastFileError(ERROR_SHARING_VIOLATION);
    return false;
  }
  auto release = [&held] {
    if (held >= 0) close(held);
    held = -1;
  };
  if (FPending.empty()) {
    std::string pending = PendingPrefixOf(FName) + RandomSuffix();
    std::string self = "/proc/self/fd/" + std::to_string(FFile);
    if (linkat(AT_FDCWD, self.c_str(), FDir, pending.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int e = errno;
      release();
      return fail(e);
    }
    FPending = pending;
  }
  if (renameat(FDir, FPending.c_str(), FDir, FName.c_str()) != 0) {
    int e = errno;
    release();
    return fail(e);
  }
  FPending.clear();
  release();
  fsync(FDir);
  Close();
  SetLastFileError(ERROR_SUCCESS);
  return true;
}

void TAtomicFile::Abort() {
  if (!FPending.empty() && FDir >= 0) unlinkat(FDir, FPending.c_str(), 0);
  FPending.clear();
  Close();
}

void TAtomicFile::Close() {
  if (FStream) {
    TRefObject::Free(FStream);
    FStream = nullptr;
  }
  if (FFile >= 0) close(FFile);
  if (FDir >= 0) close(FDir);
  FFile = -1;
  FDir = -1;
  FUnflushed = FWriteBackFrom = 0;
}

}  // namespace qv
