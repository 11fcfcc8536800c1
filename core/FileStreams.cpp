/*
 * Puts checked file access under the stream classes in layers. The handle functions call FileAPI
 * and throw kinds of EFileError on failure; TFileStream's position, size and transfer methods run
 * them through AsStreamError, so users of a stream see stream errors, while Open and Close let
 * file errors through. Resources are found in tables registered beforehand and copied into memory
 * streams. InitFileStreams installs the by-name functions, which answer nil instead of raising
 * when a file cannot be opened.
 */
#include "core/FileStreams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Paths.h"
#include "core/UString.h"

namespace qv {

EFileError::EFileError(const std::u16string& message, int32_t errorCode)
    : FMessage(UnicodeToUTF8(message)), FErrorCode(errorCode) {}

// ---------------------------------------------------------------- handle level

THandle FileOpenHandle(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition,
                       const void* security) {
  THandle h = INVALID_HANDLE_VALUE;
  try {
    h = FileAPI->CreateFile(name, access, shareMode, security, disposition, FILE_ATTRIBUTE_NORMAL, -1);
  } catch (...) {
    h = INVALID_HANDLE_VALUE;
  }
  if (h == 0 || h == INVALID_HANDLE_VALUE) throw EFileOpenError(name, static_cast<int32_t>(GetLastFileError()));
  return h;
}

int64_t FileSeekHandle(THandle handle, int64_t offset, uint32_t origin) {
  int64_t r = FileAPI->SeekFile(handle, offset, origin);
  if (r < 0) throw EFileError::CreateFromLastError<EFileSeekError>();
  return r;
}

int64_t FileGetSizeHandle(THandle handle) {
  int64_t r = FileAPI->GetFileSize(handle);
  if (r < 0) throw EFileError::CreateFromLastError<EFileError>();
  return r;
}

void FileSetSizeHandle(THandle handle, int64_t size) {
  // SetEndOfFile cuts or extends at the current position, so the position is saved, moved to size
  // and then put back. With position 80 and size 50 the file ends at 50 and the position is 80
  // again. The || chain stops at the first step that fails.
  int64_t saved = FileAPI->SeekFile(handle, 0, 1);
  if (saved < 0 || FileAPI->SeekFile(handle, size, 0) < 0 || !FileAPI->SetEndOfFile(handle) ||
      FileAPI->SeekFile(handle, saved, 0) < 0)
    throw EFileError::CreateFromLastError<EFileAccessError>();
}

void FileTruncate(THandle handle, int64_t end, int64_t newPosition) {
  if (FileAPI->SeekFile(handle, end, 0) < 0 || !FileAPI->SetEndOfFile(handle) ||
      FileAPI->SeekFile(handle, newPosition, 0) < 0)
    throw EFileError::CreateFromLastError<EFileAccessError>();
}

int32_t FileReadHandle(THandle handle, void* buffer, int32_t offset, int32_t count) {
  // A negative count must not reach the cast to uint32_t, where -1 would become 4294967295.
  if (count <= 0) return 0;
  uint32_t done = 0;
  if (!FileAPI->ReadFile(handle, static_cast<uint8_t*>(buffer) + offset, static_cast<uint32_t>(count), done))
    throw EFileError::CreateFromLastError<EFileReadError>();
  return static_cast<int32_t>(done);
}

int32_t FileWriteHandle(THandle handle, const void* buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  uint32_t done = 0;
  if (!FileAPI->WriteFile(handle, static_cast<const uint8_t*>(buffer) + offset, static_cast<uint32_t>(count), done))
    throw EFileError::CreateFromLastError<EFileWriteError>();
  return static_cast<int32_t>(done);
}

void FileCloseHandle(THandle handle) {
  if (!FileAPI->CloseHandle(handle)) throw EFileError::CreateFromLastError<EFileAccessError>();
}

// ---------------------------------------------------------------- TFileStream

namespace {

// Runs a file operation, turning its failures into the stream exception E: a file
// error keeps its message, anything else gives E's default message.
template <class E, class F>
auto AsStreamError(F&& f) -> decltype(f()) {
  // EFileError derives from std::exception, so its handler must come before the general one or its
  // message would be lost. The error code is not carried over. A stream error thrown inside passes
  // on with its own type.
  try {
    return f();
  } catch (const EFileError& e) {
    throw E(e.Message());
  } catch (const TCommonException& e) {
    if (e.InheritsFrom(EStreamError::StaticClassInfo())) throw;
    throw E();
  } catch (const std::exception&) {
    throw E();
  }
}

}  // namespace

TFileStream* TFileStream::CreateAndOpen(const std::u16string& name, uint32_t access, uint32_t shareMode,
                                        uint32_t disposition) {
  // Ref holds the creation reference while Open may throw, so a failed open releases the stream;
  // Detach then hands that reference to the caller.
  Ref<TFileStream> s = MakeRef<TFileStream>();
  s->Open(name, access, shareMode, disposition);
  return s.Detach();
}

TFileStream* TFileStream::CreateReadWrite(const std::u16string& name) {
  return CreateAndOpen(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
}

void TFileStream::Destroy() {
  try {
    Close();
  } catch (...) {
    // Release must not throw; callers that care about the close call Close first.
  }
  TStream::Destroy();
}

void TFileStream::Open(const std::u16string& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  // The old file is closed before the new one is tried, so a failed open leaves the stream closed
  // with an empty file name.
  Close();
  FHandle = FileOpenHandle(name, access, shareMode, disposition);
  FFileName = name;
  FAccess = access;
  FShareMode = static_cast<uint8_t>(shareMode);
}

void TFileStream::Close() {
  if (FHandle == INVALID_HANDLE_VALUE) return;
  // The fields are reset before the system call: if closing throws, the stream already counts as
  // closed, and Destroy's later Close does not close the handle twice.
  THandle h = FHandle;
  FHandle = INVALID_HANDLE_VALUE;
  FFileName.clear();
  FileCloseHandle(h);
}

int64_t TFileStream::GetPosition() {
  return AsStreamError<EStreamError>([&] { return FileSeekHandle(FHandle, 0, 1); });
}

void TFileStream::SetPosition(int64_t position) {
  AsStreamError<EStreamSeekError>([&] { return FileSeekHandle(FHandle, position, 0); });
}

int64_t TFileStream::GetSize() {
  return AsStreamError<EStreamError>([&] { return FileGetSizeHandle(FHandle); });
}

void TFileStream::SetSize(int64_t size) {
  AsStreamError<EStreamError>([&] { FileSetSizeHandle(FHandle, size); });
}

void TFileStream::Clear() {
  if (FHandle == INVALID_HANDLE_VALUE) return;
  AsStreamError<EStreamError>([&] { FileTruncate(FHandle, 0, 0); });
}

int32_t TFileStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  // n is the count after clipping to the buffer, whose last index is high; the handle functions
  // make no such check themselves.
  int32_t n = ClipToBuffer(high, offset, count);
  if (n <= 0) return 0;
  return AsStreamError<EStreamReadError>([&] { return FileReadHandle(FHandle, buffer, offset, n); });
}

int32_t TFileStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t n = ClipToBuffer(high, offset, count);
  if (n <= 0) return 0;
  return AsStreamError<EStreamWriteError>([&] { return FileWriteHandle(FHandle, buffer, offset, n); });
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  if (FHandle == INVALID_HANDLE_VALUE) return 0;
  int64_t sourceSize = source->GetSize();
  // The estimate only picks the buffer; count and the source's end limit the copy. A negative
  // source size gives 1048577, just over the limit below, so the heap buffer is taken.
  int64_t estimate = sourceSize < 0 ? 1048577 : std::min(count, sourceSize - source->GetPosition());
  std::vector<uint8_t> heap;
  uint8_t small[32768];
  uint8_t* buffer = small;
  int32_t bufferSize = sizeof(small);
  FLastCopyBuffer = 0;
  if (estimate > 1048576) {
    // Larger copies move up to 8 MiB at a time: for 20 MiB, a source that fills each request is
    // read as 8, 8 and 4 MiB.
    bufferSize = static_cast<int32_t>(std::min<int64_t>(estimate, 8388608));
    heap.resize(static_cast<size_t>(bufferSize));
    buffer = heap.data();
    FLastCopyBuffer = bufferSize;
  }
  int64_t total = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, bufferSize));
    int32_t got = source->Read(buffer, bufferSize - 1, 0, want);
    if (got <= 0) break;
    Write(buffer, bufferSize - 1, 0, got);
    count -= got;
    total += got;
  }
  return total;
}

// ---------------------------------------------------------------- resources

namespace {

std::mutex gResourceLock;
// Only pointers are kept, so a table must stay in place for as long as resources are looked up.
std::vector<std::pair<const TResourceBlob*, std::size_t>> gResourceTables;

}  // namespace

void RegisterResourceTable(const TResourceBlob* blobs, std::size_t count) {
  std::lock_guard<std::mutex> g(gResourceLock);
  for (auto& t : gResourceTables)
    if (t.first == blobs) return;
  gResourceTables.emplace_back(blobs, count);
}

TResourceStream* LoadResourceStream(const std::u16string& resourceName, uint32_t resourceType) {
  if (resourceType != RT_RCDATA || resourceName.empty()) return nullptr;
  // The first match in registration order wins. The pointer goes into the table itself, not into
  // gResourceTables, so it stays valid after the lock is released even if a new registration makes
  // the vector move.
  const TResourceBlob* found = nullptr;
  {
    std::lock_guard<std::mutex> g(gResourceLock);
    for (auto& t : gResourceTables)
      for (std::size_t i = 0; i < t.second && !found; ++i)
        if (UnicodeSameText(UTF8ToUnicode(t.first[i].Name), resourceName)) found = &t.first[i];
  }
  if (!found || found->Size == 0) return nullptr;
  TResourceStream* s = Create<TResourceStream>();
  s->SetSize(static_cast<int64_t>(found->Size));
  std::memcpy(s->Memory(), found->Data, found->Size);
  s->SetPosition(0);
  return s;
}

// ---------------------------------------------------------------- hooks

TFileStream* OpenFileForReading(const std::u16string& name) {
  if (!FileExists(name)) return nullptr;
  // The file can vanish or be locked after the check, so a failed open is also answered with nil.
  try {
    return TFileStream::CreateAndOpen(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const EFileError&) {
    return nullptr;
  }
}

TFileStream* CreateFileForWriting(const std::u16string& name, bool truncate) {
  try {
    return TFileStream::CreateAndOpen(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      truncate ? CREATE_ALWAYS : OPEN_ALWAYS);
  } catch (const EFileError&) {
    return nullptr;
  }
}

TStream* OpenReadStreamByName(const std::u16string& name) {
  if (name.size() >= 4 && UnicodeSameText(name.substr(0, 4), u"RES:")) {
    // The matched prefix holds no dot, so dot is at least 4 and dot - 4 cannot wrap. In
    // "RES:LOGO.PNG" the dot is at 8, which gives the 4 characters "LOGO"; without a dot the whole
    // rest is the name.
    size_t dot = name.find(u'.');
    std::u16string resource = name.substr(4, dot == std::u16string::npos ? std::u16string::npos : dot - 4);
    return LoadResourceStream(resource, RT_RCDATA);
  }
  return OpenFileForReading(name);
}

TStream* CreateWriteStreamByName(const std::u16string& name, bool truncate) {
  return CreateFileForWriting(name, truncate);
}

void InitFileStreams() {
  OpenReadStreamHook = OpenReadStreamByName;
  CreateWriteStreamHook = CreateWriteStreamByName;
}

}  // namespace qv
