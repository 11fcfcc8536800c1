// Converters that decode bytes of a stream into UTF-16 characters block by block
// (UTF-16 little-endian, UTF-16 big-endian, UTF-8), the registry of converter
// classes that take part in encoding detection, and the detection itself.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// A place in a decoded text: the character index, the byte offset, and whether a
// surrogate pair has been delivered only in part (its high half).
struct TTextPosition {
  int64_t CharIndex = 0;
  int64_t ByteOffset = 0;
  int32_t Split = 0;
  bool operator==(const TTextPosition&) const = default;
};

// The byte source of a converter: fills buffer[start .. start + count - 1]
// (buffer holds lastIndex + 1 bytes) and returns how many bytes came.
using TReadBytesProc = TMethod<int32_t(uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count)>;

class TCustomConverter;

// A converter class as a value: its metaclass, its detector and its factory.
// Detect answers 0 (no), 1 (possible) or 2 (certain) for a sample of bytes.
struct TConverterClass {
  const TClassInfo* Info;
  int (*Detect)(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count);
  TCustomConverter* (*Create)();
};
using TClassConverter = const TConverterClass*;

class TCommonConverter : public TRefObject {
  QV_CLASS(TCommonConverter, TRefObject)
 public:
  int64_t CharPos = 0;
  int64_t BytePos = 0;
  int32_t SplitPending = 0;
  TReadBytesProc ReadProc;

  // Forgets buffered bytes, the position and the byte source.
  virtual void Reset();
  // Has no effect; returns the count.
  virtual int32_t Prime(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count);
  // Decodes into buffer[count ..] (buffer holds lastIndex + 1 units) until count
  // reaches max or the bytes run out; count is advanced. False on bytes it cannot
  // decode: the position then stands where they begin.
  virtual bool Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) = 0;
  virtual TClassConverter ConverterClass() const = 0;

  TTextPosition GetPosition() const { return {CharPos, BytePos, SplitPending}; }
  void SetPosition(const TTextPosition& p) {
    CharPos = p.CharIndex;
    BytePos = p.ByteOffset;
    SplitPending = p.Split;
  }
};

// A converter reading its bytes through a 32768-byte buffer.
class TCustomConverter : public TCommonConverter {
  QV_CLASS(TCustomConverter, TCommonConverter)
 public:
  static constexpr int32_t kBufferSize = 32768;
  TCustomConverter() : Buffer(kBufferSize) {}
  void Reset() override;
  // Drops the buffered bytes (the byte source moved elsewhere).
  void DiscardBuffer() { BufIndex = BufCount = 0; }

 protected:
  // Moves the unread bytes to the front and asks the byte source for more after
  // them; returns how many came (0 without a byte source).
  int32_t Refill();
  int32_t Available() const { return BufCount - BufIndex; }

  std::vector<uint8_t> Buffer;
  int32_t BufIndex = 0;
  int32_t BufCount = 0;
};

// UTF-16 little-endian: whole code units, always succeeds.
class TUnicodeConverter : public TCustomConverter {
  QV_CLASS(TUnicodeConverter, TCustomConverter)
 public:
  static TClassConverter Class();
  static int Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count);
  bool Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) override;
  TClassConverter ConverterClass() const override { return Class(); }

 protected:
  bool DecodeUnits(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max, bool bigEndian);
};

// UTF-16 big-endian.
class TBEConverter : public TUnicodeConverter {
  QV_CLASS(TBEConverter, TUnicodeConverter)
 public:
  static TClassConverter Class();
  static int Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count);
  bool Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) override;
  TClassConverter ConverterClass() const override { return Class(); }
};

// UTF-8, including the six-byte surrogate form of older files.
class TUTF8Converter : public TCustomConverter {
  QV_CLASS(TUTF8Converter, TCustomConverter)
 public:
  static TClassConverter Class();
  static int Detect(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count);
  bool Decode(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) override;
  TClassConverter ConverterClass() const override { return Class(); }
};

// The converter classes that take part in detection, in registration order.
class TRegisterConverter : public TRefObject {
  QV_CLASS(TRegisterConverter, TRefObject)
 public:
  // Marks a class as left out of detection; its index, or -1.
  int32_t Disable(TClassConverter cls);
  void Enable(TClassConverter cls);
  void EnableAll();
  // Appends a class unless it is registered already.
  void Add(TClassConverter cls);
  int32_t Count() const;
  // The enabled classes, in order (a snapshot).
  std::vector<TClassConverter> EnabledClasses() const;

 private:
  mutable std::mutex FLock;
  std::vector<TClassConverter> FClasses;
  std::vector<bool> FDisabled;
};

// The one registry, made on first use.
TRegisterConverter* ConverterRegistry();
void RegisterConverter(TClassConverter cls);

// Picks a converter for a sample of bytes: UTF-16 evidence first, then the enabled
// registered classes (the first certain one, else the first possible one). Every
// call makes a new converter owned by the caller, so readers on different threads
// never share one. The excluded class (the one that just failed) is skipped.
// nil when nothing fits.
Ref<TCustomConverter> DetectConverterFor(const uint8_t* bytes, int32_t lastIndex, int32_t start, int32_t count,
                                         TClassConverter excluded = nullptr);

// Module start-up (registers UTF-8) and exit (frees the registry).
void InitTextConverters();
void FinalizeTextConverters();

}  // namespace qv
