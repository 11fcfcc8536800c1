// The one object through which the core library reaches the file system, with the
// Windows behaviour its callers expect (share modes, find-first listings, attributes,
// error codes), implemented on POSIX. Paths are UTF-16 and may use "\" or "/";
// they reach the system as UTF-8 with "/".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

using THandle = int64_t;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Access, share modes, dispositions and flags (the Win32 values).
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_SHARE_DELETE = 4;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
// A symbolic link at the name is not followed: the open fails with 5 (lock files).
constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED = 2;

// Attributes. Read-only comes from the write bits; symbolic links are reparse points.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 2;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 16;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 32;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 128;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 1024;
constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 2048;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Windows error codes, where callers test them.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The calling thread's last file-system error (a Windows code), as GetLastError.
uint32_t GetLastFileError();
void SetLastFileError(uint32_t code);
// Sets the last file error from a system errno (sysPath, when given, tells a missing
// file, 2, from a missing folder, 3); returns false for use in failure paths.
bool SetLastFileErrorFromErrno(int error, const std::string& sysPath = std::string());
// The system's text for a code set by this layer (without a final line break).
std::u16string FileErrorMessage(uint32_t code);

// File times: 100-nanosecond intervals since 1601-01-01 UTC.
using TFileTime = int64_t;
constexpr TFileTime kUnixEpochAsFileTime = 116444736000000000LL;

// One directory entry as FindFirstFile reports it.
struct TWin32FindData {
  uint32_t FileAttributes = 0;
  TFileTime CreationTime = 0;
  TFileTime LastAccessTime = 0;
  TFileTime LastWriteTime = 0;
  int64_t FileSize = 0;
  // Bytes the file occupies on disk (st_blocks x 512).
  int64_t AllocationSize = 0;
  std::u16string FileName;
  // The 8.3 name: the long name on Linux.
  std::u16string AlternateFileName;
};

// The arguments of a /proc/<pid>/cmdline text: each ends with a NUL byte; the last
// NUL may be missing. Every argument is read as UTF-8 as it stands.
std::vector<std::u16string> SplitCmdlineArguments(const std::string& bytes);

// UTF-16 path to the system's form: "\" becomes "/", encoded as UTF-8.
std::string PathToSystem(const std::u16string& path);
// A name from the system (UTF-8) to UTF-16; false when the bytes are not UTF-8.
bool PathFromSystem(const std::string& name, std::u16string& out);

// Windows wildcard match ("*", "?", "*.*" and a trailing ".*" also match names
// without a dot, a trailing "." matches names without one), ignoring case.
bool MatchesWildcard(const std::u16string& name, const std::u16string& pattern);

// String forms of the long-path prefix; the file layer itself never needs them.
std::u16string AddLongPathPrefix(const std::u16string& path);
std::u16string StripLongPathPrefix(const std::u16string& text, int32_t length);

// Stateless file-system access. Operations set the last file error on failure.
class TFileAPI : public TRefObject {
  QV_CLASS(TFileAPI, TRefObject)
 public:
  // nil: the executable; otherwise the library the address lies in.
  virtual std::u16string GetModuleFileName(const void* module);
  // The process's arguments joined into one line, each quoted by Windows rules where
  // it needs it: a text to show, not to split again.
  virtual std::u16string GetCommandLine();
  // The process's arguments as it was given them (entry 0: the executable as started).
  virtual std::vector<std::u16string> GetCommandArguments();
  virtual std::u16string GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const std::u16string& path);
  // Entries of the pattern's folder matching its last component, sorted
  // case-insensitively; "." and ".." are not listed. -1 on failure (2: no match,
  // 3: no such folder, 5: access denied).
  virtual THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data);
  virtual bool FindNextFile(THandle search, TWin32FindData& data);
  virtual bool FindClose(THandle search);
  virtual uint32_t GetFileAttributes(const std::u16string& path);
  // Only the read-only bit has an effect (it clears or restores the write bits).
  virtual bool SetFileAttributes(const std::u16string& path, uint32_t attributes);
  virtual bool CreateDirectory(const std::u16string& path, const void* security = nullptr);
  virtual bool RemoveDirectory(const std::u16string& path);
  // Share 0 takes an exclusive flock, a writer sharing reading a shared one; every
  // open fails with the sharing violation (32) while another holder's lock forbids it.
  // An open for reading only takes a regular file or a folder and never waits: a FIFO,
  // a device or a socket is refused as missing (2).
  virtual THandle CreateFile(const std::u16string& path, uint32_t access, uint32_t shareMode, const void* security,
                             uint32_t disposition, uint32_t flagsAndAttributes, THandle templateFile = -1);
  virtual int64_t GetFileSize(THandle handle);
  virtual bool CloseHandle(THandle handle);
  virtual bool MoveFile(const std::u16string& oldPath, const std::u16string& newPath, uint32_t flags);
  virtual bool DeleteFile(const std::u16string& path);
  // No version resources on Linux: always -1.
  virtual int32_t GetFileVersion(const std::u16string& path);
  // The short name is the long name: the path as UTF-8 (file names' 8-bit form
  // here); true when the file exists and the path has 1 to 260 characters.
  virtual bool GetShortPathAnsi(const std::u16string& path, std::string& result);

  // origin 0 begin, 1 current, 2 end; the new position or -1.
  int64_t SeekFile(THandle handle, int64_t offset, uint32_t origin);
  bool SetEndOfFile(THandle handle);
  bool ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& bytesRead);
  bool WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& bytesWritten);
  // Sets the times given (nil leaves one unchanged). There is no creation time to
  // set on Linux: it is accepted and ignored.
  bool SetFileTime(THandle handle, const TFileTime* created, const TFileTime* lastAccess,
                   const TFileTime* lastWrite);
};

// The installed file-system object.
extern TFileAPI* FileAPI;

void InitFileAPI();
void FinalizeFileAPI();

}  // namespace qv
