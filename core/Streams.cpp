/*
 * Builds typed and bulk transfers on a stream's own Read and Write: the number readers and writers
 * go through ReadExact and WriteExact, and those through ReadBuf and WriteBuf. The lower layers
 * return short counts, which the exact ones turn into exceptions. The two in-memory streams share
 * one scheme: a container whose length is the capacity, with FPosition <= FSize <= capacity, so
 * bytes past FSize are spare.
 */
#include "core/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/ByteOrder.h"

namespace qv {

namespace {

// These placeholders keep both hooks callable without a null test; a caller still has to test the
// returned stream.
TStream* NoReadStream(const std::u16string&) { return nullptr; }
TStream* NoWriteStream(const std::u16string&, bool) { return nullptr; }

// The capacity growth shared by the memory and string streams.
int64_t GrownCapacity(int64_t capacity, int64_t needed) {
  // Grows by 16 up to 32, by 64 up to 256, then doubles. From 0 with 100 needed, the steps are 16,
  // 32, 48, 112.
  while (capacity < needed) {
    if (capacity > 256)
      capacity *= 2;
    else if (capacity > 32)
      capacity += 64;
    else
      capacity += 16;
  }
  return capacity;
}

constexpr int32_t kCopyChunk = 32768;
constexpr int32_t kAnsiChunk = 2048;
// Counts bytes in ReadUnicodeChars but characters in WriteUnicodeChars, whose buffer is therefore
// twice as large.
constexpr int32_t kUnicodeChunk = 1024;

}  // namespace

TOpenReadStreamHook OpenReadStreamHook = NoReadStream;
TCreateWriteStreamHook CreateWriteStreamHook = NoWriteStream;

// Calling this after other hooks have been installed drops them, so it has to come first.
void InitStreams() {
  OpenReadStreamHook = NoReadStream;
  CreateWriteStreamHook = NoWriteStream;
}

// offset is a reference, so raising a negative one also corrects the caller's later pointer
// arithmetic. With high 9, offset 6 and count 10 the result is 4, the bytes 6 to 9. An empty
// buffer has high -1, so every offset lies beyond it.
int32_t ClipToBuffer(int32_t high, int32_t& offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (count <= 0 || offset > high) return 0;
  return std::min(count, high - offset + 1);
}

// ---------------------------------------------------------------- TStream

int64_t TStream::BytesLeft() { return GetSize() - GetPosition(); }

void TStream::Clear() {
  // Going to the start first keeps the position from lying beyond the new size.
  SetPosition(0);
  SetSize(0);
}

int32_t TStream::WriteBuf(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return Write(buffer, count - 1, 0, count);
}

int32_t TStream::ReadBuf(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return Read(buffer, count - 1, 0, count);
}

// count is an upper limit: a source that ends early just ends the loop, and the caller compares
// the total. A short write raises instead, when the source has already moved past the whole chunk.
int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  std::vector<uint8_t> buffer(kCopyChunk);
  int64_t total = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, kCopyChunk));
    int32_t got = source->Read(buffer.data(), kCopyChunk - 1, 0, want);
    if (got <= 0) break;
    int32_t written = Write(buffer.data(), kCopyChunk - 1, 0, got);
    total += written;
    if (written != got) throw EStreamWriteError();
    count -= got;
  }
  return total;
}

void TStream::LoadFromStream(TStream* source) {
  // Clearing comes before anything is read, so the source has to be a different stream. Its
  // position is put back whether the copy succeeds or raises, and this stream ends at 0 either
  // way.
  Clear();
  int64_t saved = source->GetPosition();
  try {
    source->SetPosition(0);
    int64_t size = source->GetSize();
    if (size == -1) {
      CopyFrom(source, std::numeric_limits<int64_t>::max());
    } else {
      // The full size is set before copying, so a target that refuses it fails before any byte is
      // copied.
      SetSize(size);
      if (CopyFrom(source, size) < size) throw EStreamError();
    }
  } catch (...) {
    source->SetPosition(saved);
    SetPosition(0);
    throw;
  }
  source->SetPosition(saved);
  SetPosition(0);
}

void TStream::ReadExact(void* buffer, int32_t count) {
  // On a short read, the bytes that did arrive are already consumed when the exception is raised.
  if (ReadBuf(buffer, count) != count) throw EStreamReadError();
}

void TStream::WriteExact(const void* buffer, int32_t count) {
  if (WriteBuf(buffer, count) != count) throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
  uint8_t b;
  ReadExact(&b, 1);
  return b;
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(b, 2);
  // The bytes 34 12 (hex) give 0x1234; ReadWordBE turns the same bytes into 0x3412.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadUInt32() {
  uint8_t b[4];
  ReadExact(b, 4);
  return ReadLE32(b);
}

int32_t TStream::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t TStream::ReadUInt32BE() {
  uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened to unsigned first, as shifting a promoted int by 24 would run into the
  // sign bit for bytes of 0x80 and up.
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

float TStream::ReadSingle() {
  uint32_t bits = ReadUInt32();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void TStream::WriteByte(uint8_t value) { WriteExact(&value, 1); }

void TStream::WriteWord(uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteExact(b, 2);
}

void TStream::WriteInt32(int32_t value) {
  // The shifts work on the unsigned form, low byte first: -2 is written as FE FF FF FF.
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteSingle(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  WriteInt32(static_cast<int32_t>(bits));
}

int32_t TStream::ReadAnsiChars(std::string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  // In a text of 10 with start 4 there is room for 7, so a count of 20 becomes 7; a start beyond
  // the text leaves nothing to read.
  int64_t room = static_cast<int64_t>(text.size()) - (start - 1);
  int32_t left = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(room, 0)));
  int32_t stored = 0;
  while (left > 0) {
    int32_t want = std::min(left, kAnsiChunk);
    int32_t got = ReadBuf(&text[start - 1 + stored], want);
    if (got <= 0) break;
    stored += got;
    left -= got;
    // A short read is taken as the end, so a source that delivers in pieces is not asked again.
    if (got < want) break;
  }
  return stored;
}

int32_t TStream::ReadUnicodeChars(std::u16string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  int64_t room = static_cast<int64_t>(text.size()) - (start - 1);
  int64_t chars = std::min<int64_t>(count, std::max<int64_t>(room, 0));
  int64_t leftBytes = chars * 2;
  uint8_t buffer[kUnicodeChunk];
  int64_t bytesRead = 0;
  size_t at = static_cast<size_t>(start - 1);
  while (leftBytes > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(leftBytes, kUnicodeChunk));
    int32_t got = ReadBuf(buffer, want);
    if (got <= 0) break;
    // Full reads are even, so only a short one can end in half a character. That byte is consumed
    // but neither stored nor counted: 5 bytes give 2 characters.
    for (int32_t i = 0; i + 1 < got; i += 2) text[at++] = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    bytesRead += got;
    leftBytes -= got;
    if (got < want) break;
  }
  return static_cast<int32_t>(bytesRead / 2);
}

void TStream::WriteAnsiChars(const std::string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  int64_t room = static_cast<int64_t>(text.size()) - (start - 1);
  int32_t left = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(room, 0)));
  const char* p = text.data() + (start - 1);
  while (left > 0) {
    int32_t n = std::min(left, kAnsiChunk);
    // Chunks written before a failure stay in the stream.
    if (WriteBuf(p, n) != n) throw EStreamWriteError();
    p += n;
    left -= n;
  }
}

void TStream::WriteAnsiString(const std::string& text) {
  WriteAnsiChars(text, 1, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

void TStream::WriteUnicodeChars(const std::u16string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  int64_t room = static_cast<int64_t>(text.size()) - (start - 1);
  int32_t left = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(room, 0)));
  size_t at = static_cast<size_t>(start - 1);
  uint8_t buffer[kUnicodeChunk * 2];
  while (left > 0) {
    int32_t n = std::min(left, kUnicodeChunk);
    for (int32_t i = 0; i < n; ++i) {
      char16_t c = text[at + i];
      // Low byte first, whatever the byte order of the machine.
      buffer[2 * i] = static_cast<uint8_t>(c);
      buffer[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    if (WriteBuf(buffer, 2 * n) != 2 * n) throw EStreamWriteError();
    at += n;
    left -= n;
  }
}

void TStream::WriteUnicodeString(const std::u16string& text) {
  WriteUnicodeChars(text, 1, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

// ---------------------------------------------------------------- TMemoryStream

void TMemoryStream::SetPosition(int64_t position) {
  // Positions out of range are clamped to 0..FSize instead of raising, so a seek cannot pass the
  // end.
  FPosition = position > 0 ? static_cast<int32_t>(std::min<int64_t>(position, FSize)) : 0;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size >= MaxGrowth) throw EStreamError("Out of memory while setting the stream size");
  // Only growth touches the memory, and then to the exact size. Shrinking just lowers FSize, so
  // growing again within the capacity brings the old bytes back into view.
  if (Capacity() < size) {
    try {
      FMemory.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      throw EStreamError("Out of memory while setting the stream size");
    }
  }
  FSize = static_cast<int32_t>(size);
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(FMemory);
  FSize = 0;
  FPosition = 0;
}

bool TMemoryStream::Grow(int64_t needed) {
  if (needed >= MaxGrowth) return false;
  if (Capacity() < needed) {
    try {
      FMemory.resize(static_cast<size_t>(GrownCapacity(Capacity(), needed)));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // FSize rises at once, before any bytes are written, so the caller has to fill the range up to
  // needed.
  if (FSize < needed) FSize = static_cast<int32_t>(needed);
  return true;
}

int32_t TMemoryStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t n = ClipToBuffer(high, offset, count);
  n = std::min(n, FSize - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, FMemory.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  // Never read past the caller's buffer, whatever count says.
  int32_t n = ClipToBuffer(high, offset, count);
  if (n <= 0) return 0;
  int64_t end = static_cast<int64_t>(FPosition) + n;
  // Overwriting inside the current size needs no growth. A refused growth writes nothing at all
  // rather than a part.
  if (end > FSize && !Grow(end)) return 0;
  std::memcpy(FMemory.data() + FPosition, static_cast<const uint8_t*>(buffer) + offset, static_cast<size_t>(n));
  FPosition += n;
  if (FSize < FPosition) FSize = FPosition;
  return n;
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
  int64_t sourceSize = source->GetSize();
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  count = std::min(count, sourceSize - source->GetPosition());
  if (count <= 0) return 0;
  // Growing has to come before data() is taken, since a resize may move the memory. The bytes then
  // arrive in one read without an extra buffer.
  if (!Grow(FPosition + count)) throw EStreamWriteError();
  int32_t n = static_cast<int32_t>(count);
  int32_t got = source->Read(FMemory.data() + FPosition, n - 1, 0, n);
  if (got != n) throw EStreamReadError();
  FPosition += got;
  return got;
}

// ---------------------------------------------------------------- TStringStream

TStringStream::TStringStream(std::string data) : FData(std::move(data)) {
  // The initial data counts as content with the position at its start, so a first write overwrites
  // it from the front.
  FSize = static_cast<int32_t>(std::min<size_t>(FData.size(), INT32_MAX));
}

void TStringStream::SetPosition(int64_t position) {
  FPosition = position > 0 ? static_cast<int32_t>(std::min<int64_t>(position, FSize)) : 0;
}

void TStringStream::SetSize(int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size >= TMemoryStream::MaxGrowth) throw EStreamError("Out of memory while setting the stream size");
  if (static_cast<int64_t>(FData.size()) < size) {
    try {
      FData.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      throw EStreamError("Out of memory while setting the stream size");
    }
  }
  FSize = static_cast<int32_t>(size);
  if (FPosition > FSize) FPosition = FSize;
}

void TStringStream::Clear() {
  std::string().swap(FData);
  FSize = 0;
  FPosition = 0;
}

bool TStringStream::Grow(int64_t needed) {
  if (needed >= TMemoryStream::MaxGrowth) return false;
  int64_t capacity = static_cast<int64_t>(FData.size());
  if (capacity < needed) {
    try {
      // The spare capacity is real string length filled with zero characters, so FData.size() may
      // exceed FSize.
      FData.resize(static_cast<size_t>(GrownCapacity(capacity, needed)));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (FSize < needed) FSize = static_cast<int32_t>(needed);
  return true;
}

int32_t TStringStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t n = ClipToBuffer(high, offset, count);
  n = std::min(n, FSize - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  int32_t n = ClipToBuffer(high, offset, count);
  if (n <= 0) return 0;
  int64_t end = static_cast<int64_t>(FPosition) + n;
  if (end > FSize && !Grow(end)) return 0;
  std::memcpy(FData.data() + FPosition, static_cast<const uint8_t*>(buffer) + offset, static_cast<size_t>(n));
  FPosition += n;
  if (FSize < FPosition) FSize = FPosition;
  return n;
}

int64_t TStringStream::CopyFrom(TStream* source, int64_t count) {
  int64_t sourceSize = source->GetSize();
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  count = std::min(count, sourceSize - source->GetPosition());
  if (count <= 0) return 0;
  if (!Grow(FPosition + count)) throw EStreamWriteError();
  // ReadAnsiChars counts from 1 and does not lengthen the string, hence the + 1 and the earlier
  // Grow. With FPosition 10 and a count of 5 it fills indexes 10 to 14.
  int32_t got = source->ReadAnsiChars(FData, FPosition + 1, static_cast<int32_t>(count));
  if (got != count) throw EStreamReadError();
  FPosition += got;
  return got;
}

}  // namespace qv
