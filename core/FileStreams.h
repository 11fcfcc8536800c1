// Streams over files and over the program's compiled-in resources, the file
// exceptions, and the handle-level file operations that raise them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/FileAPI.h"
#include "core/Streams.h"

namespace qv {

// File-level failures: the system error code (0 when raised with a text only) and
// a message. Not a TCommonException: a file stream turns these into stream errors.
class EFileError : public std::exception {
 public:
  EFileError() = default;
  explicit EFileError(const std::u16string& message, int32_t errorCode = 0);
  virtual const char* ClassName() const { return "EFileError"; }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // UTF-8 message.
  const std::string& Message() const { return FMessage; }
  int32_t ErrorCode() const { return FErrorCode; }

  // The thread's last file error: its code and the system's text for it.
  template <class E>
  static E CreateFromLastError() {
    uint32_t code = GetLastFileError();
    return E(FileErrorMessage(code), static_cast<int32_t>(code));
  }

 private:
  std::string FMessage;
  int32_t FErrorCode = 0;
};

#define QV_FILE_EXCEPTION(Cls, ParentCls)                                                     \
  class Cls : public ParentCls {                                                             \
   public:                                                                                   \
    Cls() = default;                                                                         \
    explicit Cls(const std::u16string& message, int32_t errorCode = 0) : ParentCls(message, errorCode) {} \
    const char* ClassName() const override { return #Cls; }                                  \
  };

QV_FILE_EXCEPTION(EFileOpenError, EFileError)
QV_FILE_EXCEPTION(EFileSeekError, EFileError)
QV_FILE_EXCEPTION(EFileReadError, EFileError)
QV_FILE_EXCEPTION(EFileWriteError, EFileError)
QV_FILE_EXCEPTION(EFileAccessError, EFileError)

// Handle-level operations; each raises the exception named when the system fails.
// EFileOpenError carries the file name as its message (and the error code).
THandle FileOpenHandle(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                       const void* security = nullptr);
int64_t FileSeekHandle(THandle handle, int64_t offset, uint32_t origin);  // EFileSeekError
int64_t FileGetSizeHandle(THandle handle);                               // EFileError
void FileSetSizeHandle(THandle handle, int64_t size);                    // EFileAccessError
void FileTruncate(THandle handle, int64_t end, int64_t newPosition);     // EFileAccessError
// Raw transfers at buffer + offset; 0 at the end of the file.
int32_t FileReadHandle(THandle handle, void* buffer, int32_t offset, int32_t count);         // EFileReadError
int32_t FileWriteHandle(THandle handle, const void* buffer, int32_t offset, int32_t count);  // EFileWriteError
void FileCloseHandle(THandle handle);                                                        // EFileAccessError

// A stream over an open file (or none). Share modes and dispositions are the Win32
// values: share 0 exclusive, 1 FILE_SHARE_READ; 2 CREATE_ALWAYS, 3 OPEN_EXISTING,
// 4 OPEN_ALWAYS.
class TFileStream : public TStream {
  QV_CLASS(TFileStream, TStream)
 public:
  TFileStream() = default;
  // A new stream with the file open; on failure nothing is left and the
  // EFileOpenError passes to the caller. The caller owns the creation reference.
  static TFileStream* CreateAndOpen(const std::u16string& name, uint32_t access, uint32_t shareMode,
                                    uint32_t disposition);
  // Read and write, sharing reading, opening or creating.
  static TFileStream* CreateReadWrite(const std::u16string& name);

  // Closing errors are not raised from here (use Close to see them).
  void Destroy() override;

  void Open(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition);
  void Close();

  int64_t GetPosition() override;
  // A position past the end of the file is allowed.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // The position stays where it was, also past the new end.
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  THandle Handle() const { return FHandle; }
  uint32_t Access() const { return FAccess; }
  uint8_t ShareMode() const { return FShareMode; }
  const std::u16string& FileName() const { return FFileName; }
  // Size of the heap buffer the last CopyFrom used (0 for the small fixed one).
  int32_t LastCopyBufferSize() const { return FLastCopyBuffer; }

 private:
  THandle FHandle = INVALID_HANDLE_VALUE;
  uint32_t FAccess = 0;
  uint8_t FShareMode = 0;
  std::u16string FFileName;
  int32_t FLastCopyBuffer = 0;
};

// A memory stream holding a copy of a resource's bytes.
class TResourceStream : public TMemoryStream {
  QV_CLASS(TResourceStream, TMemoryStream)
};

// The compiled-in resources: tables of named blobs generated at build time
// (qv_embed_resources in cmake/Quorvane.cmake), registered at initialisation.
constexpr uint32_t RT_RCDATA = 10;
struct TResourceBlob {
  const char* Name;  // UTF-8, matched ignoring case
  const uint8_t* Data;
  std::size_t Size;
};
// Registering the same table again does nothing.
void RegisterResourceTable(const TResourceBlob* blobs, std::size_t count);

// Stream hooks installed by InitFileStreams.
// "RES:" + name (up to the first "."): a resource; anything else: a file for reading.
TStream* OpenReadStreamByName(const std::u16string& name);
TStream* CreateWriteStreamByName(const std::u16string& name, bool truncate);
// nil when the file is missing or cannot be opened.
TFileStream* OpenFileForReading(const std::u16string& name);
// Without truncation an existing file is opened at position 0 as it is.
TFileStream* CreateFileForWriting(const std::u16string& name, bool truncate);
// nil when there is no such resource or it is empty. Only RT_RCDATA resources exist.
TResourceStream* LoadResourceStream(const std::u16string& resourceName, uint32_t resourceType = RT_RCDATA);

void InitFileStreams();

}  // namespace qv
