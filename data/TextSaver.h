// Text savers: a byte buffer that text is written into, flushed to a stream or
// collected in memory, and the writer interface of anything that can save itself
// into one (the INI nodes among others).
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

class TTextSaver;

// Anything that can write itself into a text saver.
class TTextWriter : public TRefObject {
  QV_CLASS(TTextWriter, TRefObject)
 public:
  virtual void SaveTo(TTextSaver* saver) = 0;
};

// Text written as UTF-8 bytes into a buffer; a derived class says what happens when
// the buffer is full.
class TTextSaver : public TRefObject {
  QV_CLASS(TTextSaver, TRefObject)
 public:
  // Finishes (errors are swallowed here: call Finish first to see them).
  void Destroy() override;

  virtual void Overflow() = 0;
  // End of writing; empty in the base.
  virtual void Finish() {}
  virtual void Save(TTextWriter* item);
  virtual void WriteBOM();
  // That many spaces, in runs of at most 96.
  virtual void WriteIndent(int32_t count);
  // Part of a UTF-16 text (1-based start, clipped) as UTF-8.
  virtual void WriteText(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount);
  virtual void WriteLine(const std::u16string& text);
  // CR LF.
  virtual void NewLine();
  // Bytes as they are; start and count are clipped to the size.
  virtual void WriteBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count);

  void WriteByteString(const TByteString& bytes) { WriteBytes(bytes.Data(), bytes.Length(), 0, bytes.Length()); }
  void WriteAscii(std::string_view text) {
    WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 0,
               static_cast<int32_t>(text.size()));
  }
  int32_t Used() const { return FUsed; }
  int32_t Capacity() const { return FCapacity; }

 protected:
  TBytes FBuffer;
  int32_t FUsed = 0;
  int32_t FCapacity = 0;
};

// Writes through to a stream, 32768 bytes at a time. A stream that takes fewer bytes
// than it is given raises EStreamWriteError.
class TStreamTextSaver : public TTextSaver {
  QV_CLASS(TStreamTextSaver, TTextSaver)
 public:
  static constexpr int32_t kBufferSize = 32768;
  // ownsStream: the saver frees the stream when it finishes.
  TStreamTextSaver(TStream* stream, bool ownsStream);

  void Overflow() override;
  // Flushes, frees the stream when owned, and forgets it.
  void Finish() override;
  TStream* Stream() const { return FStream; }

 private:
  void Flush();
  TStream* FStream = nullptr;
  bool FOwnsStream = false;
};

// Collects the text in memory: 4096 bytes at first, doubling.
class TBytesTextSaver : public TTextSaver {
  QV_CLASS(TBytesTextSaver, TTextSaver)
 public:
  void Overflow() override { Grow(); }
  virtual void Grow();
  // Cuts the buffer to the bytes written; afterwards Bytes() is the result.
  void Finish() override;
  const TBytes& Bytes() const { return FBuffer; }
  // The text written so far (finishes first).
  TByteString TakeByteString();
};

}  // namespace qv
