// Pack and unpack method streams chosen by name: "Store" and "Deflate" pass written
// bytes on to a destination (as they are, or raw-deflated); "ReStore" and "Inflate"
// deliver the bytes of a source (as they are, or inflated). Compressed data here is
// raw deflate (no zlib header or trailer).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ZLibErrors.h"
#include "core/Exceptions.h"
#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

QV_EXCEPTION(EPackError, TCommonException)
QV_EXCEPTION(EUnpackError, TCommonException)

using TStreamProgress = TMethod<void(TStream*)>;

class TPackStream : public TStream {
  QV_CLASS(TPackStream, TStream)
 public:
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  virtual void DoProgress();

  TStreamProgress OnProgress;
};

// The class references the registries hold: each makes a new stream (one reference).
using TPackStreamClass = TPackStream* (*)(TStream* dest, int8_t level);

class TStoreStream : public TPackStream {
  QV_CLASS(TStoreStream, TPackStream)
 public:
  static TPackStream* Create(TStream* dest, int8_t level);
  explicit TStoreStream(TStream* dest);

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = position; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t size) override { Size = size; }
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  TStream* Dest;
  int64_t Position = 0;
  int64_t Start = 0;
  int64_t Size = 0;
};

class TDeflateStream : public TPackStream {
  QV_CLASS(TDeflateStream, TPackStream)
 public:
  static constexpr int32_t BufferSize = 1048576;
  // Level indexes -1..5 (zlib levels -1, 0, 1, 3, 5, 7, 9); others raise EPackError.
  static TPackStream* Create(TStream* dest, int8_t level);
  TDeflateStream(TStream* dest, int8_t level);
  ~TDeflateStream() override;

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = position; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t size) override { Size = size; }
  void LoadFromStream(TStream* source) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;
  // Ends the deflate stream and writes what is left. Freeing does it too, but can
  // only drop a failure; call it first to see one. Later writes raise EPackError.
  void Finish();
  void Destroy() override;

  TStream* Dest;
  int64_t Position = 0;
  int64_t WritePos = 0;
  int64_t Size = 0;

 private:
  void FlushBuffer(int32_t count);
  struct TZState;
  std::unique_ptr<TZState> FZ;
};

class TUnpackStream : public TStream {
  QV_CLASS(TUnpackStream, TStream)
 public:
  explicit TUnpackStream(int64_t size) : Size(size) {}
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;
  virtual void DoProgress();

  int64_t Size;
  TStreamProgress OnProgress;
};

using TUnpackStreamClass = TUnpackStream* (*)(TStream* source, int64_t size);

class TRestoreStream : public TUnpackStream {
  QV_CLASS(TRestoreStream, TUnpackStream)
 public:
  static TUnpackStream* Create(TStream* source, int64_t size);
  TRestoreStream(TStream* source, int64_t size);

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = position; }
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;

  TStream* Source;
  int64_t Position = 0;
  int64_t Start = 0;
};

class TInflateStream : public TUnpackStream {
  QV_CLASS(TInflateStream, TUnpackStream)
 public:
  static constexpr int32_t BufferSize = 1048576;
  static TUnpackStream* Create(TStream* source, int64_t size);
  TInflateStream(TStream* source, int64_t size);
  ~TInflateStream() override;

  int64_t GetPosition() override { return Position; }
  // Backwards starts again from the beginning; forwards reads and drops bytes,
  // stopping at the end of the deflate data.
  void SetPosition(int64_t position) override;
  // Fewer bytes than asked only at the end of the deflate data. Compressed data that
  // ends early raises EZDecompressionError "buffer error".
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;

  TStream* Source;
  int64_t Position = 0;
  int64_t Start = 0;

 private:
  struct TZState;
  std::unique_ptr<TZState> FZ;
};

// Registries; names compare case-insensitively. Unknown names give nil.
void RegisterPackMethod(const std::u16string& name, TPackStreamClass cls);
void RegisterUnpackMethod(const std::u16string& name, TUnpackStreamClass cls);
TPackStreamClass FindPackMethod(const std::u16string& name);
TUnpackStreamClass FindUnpackMethod(const std::u16string& name);
std::vector<std::u16string> PackMethodNames();
std::vector<std::u16string> UnpackMethodNames();

// Fills the registries: "Store", "Deflate", then "ReStore", "Inflate".
void InitPackStreams();
void FinalizePackStreams();

}  // namespace qv
