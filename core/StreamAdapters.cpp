/*
 * Wraps an existing stream in three ways: as blocks cached in memory, as a window, and as a
 * std::streambuf. The cache fetches blocks into the inherited memory stream on demand, then lets
 * the inherited read serve them. The window and the streambuf derive their position from the
 * wrapped stream, so moving that stream directly moves them too. The streambuf reads ahead into a
 * small buffer, so writes, resizes and syncs first wind the stream back to the logical position.
 */
#include "core/StreamAdapters.h"

#include <algorithm>
#include <cstring>

namespace qv {

// ---------------------------------------------------------------- TCachedReadStream

TCachedReadStream::TCachedReadStream(TStream* source, bool ownsSource, int32_t blockSize)
    : FSource(source), FOwnsSource(ownsSource), FBlockSize(blockSize < 65 ? 64 : blockSize) {}

void TCachedReadStream::Destroy() {
  if (FOwnsSource && FSource) TRefObject::Release(FSource);
  FSource = nullptr;
  TMemoryStream::Clear();
  TMemoryStream::Destroy();
}

void TCachedReadStream::Clear() {
  // The block counts describe the memory: both go together, or a later read would
  // fill blocks of memory that no longer exists.
  TMemoryStream::Clear();
  FCacheCapacity = 0;
  FBlockFill.clear();
}

bool TCachedReadStream::GrowCache(int64_t needed) {
  if (FCacheCapacity >= needed) return true;
  // Doubling starts at the current capacity, or at one block when the cache is empty: with 64-byte
  // blocks, a need of 150 gives 64, 128, 256, which is four blocks.
  int64_t capacity = FCacheCapacity > 0 ? FCacheCapacity : FBlockSize;
  while (capacity < needed) capacity *= 2;
  if (capacity >= MaxGrowth) return false;
  try {
    // The base size becomes the whole capacity, not the bytes fetched, so the inherited limits do
    // not cut off cached data; FBlockFill tells how much of each block was fetched. The call is
    // qualified because this class's own SetSize resizes the source.
    TMemoryStream::SetSize(capacity);
    FBlockFill.resize(static_cast<size_t>((capacity + FBlockSize - 1) / FBlockSize), 0);
  } catch (...) {
    return false;
  }
  FCacheCapacity = static_cast<int32_t>(capacity);
  return true;
}

void TCachedReadStream::SetPosition(int64_t position) {
  int64_t size = FSource->GetSize();
  if (position > size) position = size;
  // The memory has to reach the new position first, since the inherited SetPosition clamps to the
  // memory's size. Nothing is fetched until Read.
  GrowCache(position);
  TMemoryStream::SetPosition(position);
}

int32_t TCachedReadStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  if (count < 1) return 0;
  int64_t position = FPosition;
  int64_t end = position + count;
  int64_t sourceSize = FSource->GetSize();
  if (sourceSize < end) {
    end = sourceSize;
    count = static_cast<int32_t>(end - position);
    if (count < 1) return 0;
  }
  if (!GrowCache(end)) return 0;
  // With 64-byte blocks, a read of 50 bytes at 100 ends at 150 and visits blocks 1 and 2, needing
  // 64 bytes from the first and 22 from the second.
  for (int64_t block = position / FBlockSize; block * FBlockSize < end; ++block) {
    int64_t blockStart = block * FBlockSize;
    int32_t needFromBlock = static_cast<int32_t>(std::min<int64_t>(end, blockStart + FBlockSize) - blockStart);
    int32_t& fill = FBlockFill[static_cast<size_t>(block)];
    if (fill < needFromBlock && fill < FBlockSize) {
      // Fetching resumes after the bytes the block already holds and asks for its whole remainder,
      // so later reads nearby find it in memory.
      FSource->SetPosition(blockStart + fill);
      int32_t want = FBlockSize - fill;
      int32_t got = FSource->Read(FMemory.data() + blockStart + fill, want - 1, 0, want);
      if (got <= 0) break;
      fill += got;
    }
  }
  return TMemoryStream::Read(buffer, high, offset, count);
}

// ---------------------------------------------------------------- TPartialStream

TPartialStream::TPartialStream(TStream* source, int64_t offset, int64_t windowSize, bool ownsSource)
    : FSource(source), FOffset(offset), FWindowSize(windowSize) {
  if (source->GetSize() < offset + windowSize) throw EStreamError("Insufficient Source Size");
  // Ownership is taken after the size check, so a constructor that throws there leaves the
  // reference with the caller.
  FOwnsSource = ownsSource;
  // Installs the do-nothing handler and allocates the chunk buffer, so the transfer loops can call
  // FChunkHandler without a test.
  SetReader(TChunkHandler(), 0);
  SetPosition(0);
}

void TPartialStream::Destroy() {
  if (FOwnsSource && FSource) TRefObject::Release(FSource);
  FSource = nullptr;
  TStream::Destroy();
}

void TPartialStream::SetReader(TChunkHandler handler, int32_t chunkSize) {
  if (handler.Assigned()) {
    FChunkHandler = handler;
    FChunkSize = std::clamp(chunkSize, 256, 1048576);
  } else {
    FChunkHandler = TChunkHandler::FromCode(&NoChunkHandler, nullptr);
    FChunkSize = 32768;
  }
  FChunkBuffer.assign(static_cast<size_t>(FChunkSize), 0);
}

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > FWindowSize) throw EStreamError("Incorrect Position");
  FSource->SetPosition(FOffset + position);
}

void TPartialStream::SetSize(int64_t) { throw EStreamError("Stream Cannot be resized"); }

int32_t TPartialStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t left = ClipToBuffer(high, offset, count);
  // In a window of 100, a request for 50 bytes at position 90 is cut to 10. A source moved beyond
  // the window makes windowLeft negative, which the clamp below turns into a transfer of nothing.
  int64_t windowLeft = FWindowSize - std::max<int64_t>(GetPosition(), 0);
  left = static_cast<int32_t>(std::min<int64_t>(left, std::max<int64_t>(windowLeft, 0)));
  int32_t done = 0;
  while (left > 0) {
    int32_t chunk = std::min(left, FChunkSize);
    int32_t got = FSource->Read(buffer, high, offset + done, chunk);
    // A short chunk does not end the transfer; only a result of zero or less does.
    if (got <= 0) break;
    done += got;
    left -= got;
    FChunkHandler(this);
  }
  return done;
}

int32_t TPartialStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t left = ClipToBuffer(high, offset, count);
  int64_t windowLeft = FWindowSize - std::max<int64_t>(GetPosition(), 0);
  left = static_cast<int32_t>(std::min<int64_t>(left, std::max<int64_t>(windowLeft, 0)));
  int32_t done = 0;
  while (left > 0) {
    int32_t chunk = std::min(left, FChunkSize);
    int32_t put = FSource->Write(buffer, high, offset + done, chunk);
    if (put <= 0) break;
    done += put;
    left -= put;
    FChunkHandler(this);
  }
  return done;
}

int64_t TPartialStream::CopyFrom(TStream* source, int64_t count) {
  int64_t total = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, FChunkSize));
    int32_t got = source->Read(FChunkBuffer.data(), FChunkSize - 1, 0, want);
    if (got <= 0) break;
    // The handler runs twice per round here: after the read and again after the write.
    FChunkHandler(this);
    int32_t put = FSource->Write(FChunkBuffer.data(), FChunkSize - 1, 0, got);
    if (put != got) throw EStreamWriteError();
    FChunkHandler(this);
    total += put;
    count -= got;
  }
  return total;
}

// ---------------------------------------------------------------- TRtlStreamAdapter

TRtlStreamAdapter::TRtlStreamAdapter(TStream* stream) : FStream(stream) { setg(FGet, FGet, FGet); }

TRtlStreamAdapter::~TRtlStreamAdapter() {
  if (FStream) TRefObject::Release(FStream);
}

void TRtlStreamAdapter::DropReadAhead() {
  // With 4096 bytes read and 100 consumed, ahead is 3996 and the stream goes back by that much. It
  // must be taken before setg empties the buffer.
  std::ptrdiff_t ahead = egptr() - gptr();
  if (ahead > 0) FStream->SetPosition(FStream->GetPosition() - ahead);
  setg(FGet, FGet, FGet);
}

int64_t TRtlStreamAdapter::GetPosition() { return FStream->GetPosition() - (egptr() - gptr()); }

void TRtlStreamAdapter::SetPosition(int64_t position) {
  // Read-ahead belongs to the old position and needs no winding back, as the target is absolute.
  setg(FGet, FGet, FGet);
  FStream->SetPosition(position);
}

int64_t TRtlStreamAdapter::GetSize() { return FStream->GetSize(); }

void TRtlStreamAdapter::SetSize(int64_t size) {
  DropReadAhead();
  FStream->SetSize(size);
}

TRtlStreamAdapter::int_type TRtlStreamAdapter::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  int32_t got = FStream->ReadBuf(FGet, sizeof(FGet));
  if (got <= 0) {
    setg(FGet, FGet, FGet);
    return traits_type::eof();
  }
  setg(FGet, FGet, FGet + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize TRtlStreamAdapter::xsgetn(char_type* s, std::streamsize n) {
  std::streamsize done = 0;
  // Buffered bytes come first in stream order. The rest goes straight into the caller's memory;
  // the buffer is empty by then, so the stream's position is the logical one.
  std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
  if (buffered > 0) {
    std::memcpy(s, gptr(), static_cast<size_t>(buffered));
    gbump(static_cast<int>(buffered));
    done = buffered;
  }
  while (done < n) {
    int32_t want = static_cast<int32_t>(std::min<std::streamsize>(n - done, 1 << 30));
    int32_t got = FStream->ReadBuf(s + done, want);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

std::streamsize TRtlStreamAdapter::showmanyc() {
  int64_t size = FStream->GetSize();
  // Zero means the amount is unknown, as for a forward-only stream; -1 below means that no more
  // bytes will come.
  if (size < 0) return 0;
  int64_t left = size - FStream->GetPosition();
  return left > 0 ? static_cast<std::streamsize>(left) : -1;
}

TRtlStreamAdapter::int_type TRtlStreamAdapter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  // There is no put area: each character is written at once and has to land at the logical
  // position, not after the read-ahead.
  DropReadAhead();
  char b = traits_type::to_char_type(c);
  return FStream->WriteBuf(&b, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TRtlStreamAdapter::xsputn(const char_type* s, std::streamsize n) {
  DropReadAhead();
  std::streamsize done = 0;
  while (done < n) {
    int32_t want = static_cast<int32_t>(std::min<std::streamsize>(n - done, 1 << 30));
    int32_t put = FStream->WriteBuf(s + done, want);
    if (put <= 0) break;
    done += put;
  }
  return done;
}

TRtlStreamAdapter::pos_type TRtlStreamAdapter::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode) {
  // A relative seek of 10 with the stream at 4096 and 3996 bytes unread targets 110. The result is
  // read back from the stream, because a stream may clamp the target, as the memory streams do.
  int64_t target;
  if (dir == std::ios_base::beg)
    target = off;
  else if (dir == std::ios_base::cur)
    target = GetPosition() + off;
  else if (dir == std::ios_base::end)
    target = FStream->GetSize() + off;
  else
    return pos_type(off_type(GetPosition()));
  SetPosition(target);
  return pos_type(off_type(FStream->GetPosition()));
}

TRtlStreamAdapter::pos_type TRtlStreamAdapter::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

int TRtlStreamAdapter::sync() {
  // Writes are not held back here, so only the read-ahead has to be settled.
  DropReadAhead();
  return 0;
}

}  // namespace qv
