// The abstract byte stream, its typed readers and writers, the two in-memory streams,
// the stream exceptions and the global hooks that open streams by name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/RefObject.h"

namespace qv {

QV_EXCEPTION(EStreamError, TCommonException)
QV_EXCEPTION(EStreamReadError, EStreamError)
QV_EXCEPTION(EStreamWriteError, EStreamError)
QV_EXCEPTION(EStreamSeekError, EStreamError)

// Bytes a transfer may touch in a caller's buffer given its highest valid index:
// the smaller of count and the bytes from offset on (0 for an offset beyond the buffer).
// A negative offset counts as 0.
int32_t ClipToBuffer(int32_t high, int32_t& offset, int32_t count);

// Base of the stream family. Integers are little-endian unless a name says BE.
// Buffers are given as a pointer plus their highest valid index (length - 1).
class TStream : public TRefObject {
  QV_CLASS(TStream, TRefObject)
 public:
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  // -1 when the stream can only be read forward.
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t BytesLeft();
  virtual void LoadFromStream(TStream* source);
  virtual void Clear();
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  virtual int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteBuf(const void* buffer, int32_t count);

  // Short counts are returned, not raised.
  int32_t ReadBuf(void* buffer, int32_t count);

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  uint32_t ReadUInt32BE();
  float ReadSingle();

  void WriteByte(uint8_t value);
  void WriteShortInt(int8_t value) { WriteByte(static_cast<uint8_t>(value)); }
  void WriteWord(uint16_t value);
  void WriteInt32(int32_t value);
  void WriteUInt32(uint32_t value) { WriteInt32(static_cast<int32_t>(value)); }
  void WriteSingle(float value);

  // Fill an existing string in place from the 1-based start; never grows it.
  int32_t ReadAnsiChars(std::string& text, int32_t start, int32_t count);
  int32_t ReadUnicodeChars(std::u16string& text, int32_t start, int32_t count);
  // No length prefix, no terminator.
  void WriteAnsiChars(const std::string& text, int32_t start, int32_t count);
  void WriteAnsiString(const std::string& text);
  void WriteUnicodeChars(const std::u16string& text, int32_t start, int32_t count);
  void WriteUnicodeString(const std::u16string& text);

  // Property-style access.
  int64_t Position() { return GetPosition(); }
  int64_t Size() { return GetSize(); }

 private:
  void ReadExact(void* buffer, int32_t count);
  void WriteExact(const void* buffer, int32_t count);
};

// Bytes in a dynamic array whose length is the capacity.
class TMemoryStream : public TStream {
  QV_CLASS(TMemoryStream, TStream)
 public:
  // Growth refuses this many bytes or more.
  static constexpr int32_t MaxGrowth = 536870911;

  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  uint8_t* Memory() { return FMemory.data(); }
  int32_t Capacity() const { return static_cast<int32_t>(FMemory.size()); }

 protected:
  // Makes room for needed bytes; false when the limit or the allocation refuses.
  bool Grow(int64_t needed);

  std::vector<uint8_t> FMemory;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

// Bytes in an 8-bit string whose length is the capacity.
class TStringStream : public TStream {
  QV_CLASS(TStringStream, TStream)
 public:
  explicit TStringStream(std::string data = std::string());

  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  // The whole string: its length is the capacity, the valid bytes are the first Size.
  const std::string& DataString() const { return FData; }

 private:
  bool Grow(int64_t needed);

  std::string FData;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

// Opening streams by name. The caller owns the returned stream (one reference).
using TOpenReadStreamHook = TStream* (*)(const std::u16string& name);
using TCreateWriteStreamHook = TStream* (*)(const std::u16string& name, bool truncate);
extern TOpenReadStreamHook OpenReadStreamHook;
extern TCreateWriteStreamHook CreateWriteStreamHook;

// Installs the hooks that answer no stream; the file module replaces them.
void InitStreams();

}  // namespace qv
