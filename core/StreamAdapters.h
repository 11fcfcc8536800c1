// Streams that put another face on an existing stream: a block cache in front of a
// slow source, a window of another stream, and a std::streambuf over a stream.
#pragma once
#include <cstdint>
#include <streambuf>
#include <vector>

#include "core/Streams.h"

namespace qv {

// Keeps the source's bytes at their own offsets in the memory, fetched a block at a
// time, so decoders that seek back and forth read each block of the source once.
// Writes change only the cached copy.
class TCachedReadStream : public TMemoryStream {
  QV_CLASS(TCachedReadStream, TMemoryStream)
 public:
  // A block size below 65 becomes 64. With ownsSource the caller's reference passes
  // to this stream, released with it.
  TCachedReadStream(TStream* source, bool ownsSource, int32_t blockSize);
  void Destroy() override;

  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return FSource->GetSize(); }
  void SetSize(int64_t size) override { FSource->SetSize(size); }
  void Clear() override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;

  TStream* Source() const { return FSource; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  const std::vector<int32_t>& BlockFill() const { return FBlockFill; }

 private:
  bool GrowCache(int64_t needed);

  TStream* FSource;
  bool FOwnsSource;
  int32_t FBlockSize;
  int32_t FCacheCapacity = 0;
  std::vector<int32_t> FBlockFill;
};

// A window (offset, size) of another stream, transferred in chunks with a
// notification after each.
class TPartialStream : public TStream {
  QV_CLASS(TPartialStream, TStream)
 public:
  using TChunkHandler = TMethod<void(TPartialStream*)>;

  // Raises EStreamError "Insufficient Source Size" when the source is shorter than
  // offset + windowSize; the source then stays the caller's. Otherwise, with
  // ownsSource, the caller's reference passes to this stream.
  TPartialStream(TStream* source, int64_t offset, int64_t windowSize, bool ownsSource);
  void Destroy() override;

  // With a handler: chunk size clamped to 256..1048576. Without: a handler that does
  // nothing and 32768.
  void SetReader(TChunkHandler handler, int32_t chunkSize);

  int64_t GetPosition() override { return FSource->GetPosition() - FOffset; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return FWindowSize; }
  void SetSize(int64_t size) override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  TStream* Source() const { return FSource; }
  int64_t Offset() const { return FOffset; }
  int32_t ChunkSize() const { return FChunkSize; }
  const TChunkHandler& Reader() const { return FChunkHandler; }

 private:
  static void NoChunkHandler(void*, TPartialStream*) {}

  TStream* FSource;
  bool FOwnsSource = false;
  int64_t FOffset;
  int64_t FWindowSize;
  TChunkHandler FChunkHandler;
  int32_t FChunkSize = 0;
  std::vector<uint8_t> FChunkBuffer;
};

// Presents a stream through std::streambuf, for code that reads through the standard
// stream interface. Takes over the caller's reference to the stream.
class TRtlStreamAdapter : public std::streambuf {
 public:
  explicit TRtlStreamAdapter(TStream* stream);
  ~TRtlStreamAdapter() override;
  TRtlStreamAdapter(const TRtlStreamAdapter&) = delete;
  TRtlStreamAdapter& operator=(const TRtlStreamAdapter&) = delete;

  int64_t GetPosition();
  void SetPosition(int64_t position);
  int64_t GetSize();
  void SetSize(int64_t size);
  TStream* Stream() const { return FStream; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  std::streamsize showmanyc() override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override;

 private:
  // Puts the wrapped stream at the reader's logical position and drops read-ahead.
  void DropReadAhead();

  TStream* FStream;
  char FGet[4096];
};

}  // namespace qv
