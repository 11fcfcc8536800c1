// Readers that turn a byte stream of undeclared encoding into UTF-16 characters:
// they detect the encoding from the first bytes, decode through a converter block
// by block, report progress, and detect again (without the failing converter) when
// the bytes stop fitting the one in use.
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "core/Streams.h"
#include "data/TextConverter.h"

namespace qv {

// Called after every block of bytes read: the stream, its position, its size.
using TReadProgressEvent = TMethod<void(TStream* stream, int64_t position, int64_t size)>;

class TCustomReader : public TRefObject {
  QV_CLASS(TCustomReader, TRefObject)
 public:
  int64_t CharPos = 0;
  int64_t BytePos = 0;
  int32_t SplitPending = 0;
  TReadProgressEvent OnProgress;

  void Destroy() override;
  virtual void SetPosition(const TTextPosition& position) = 0;
  // Forgets the converter and zeroes the position.
  virtual void Close();
  // Moves to a character index; false (position unchanged) when it cannot be reached.
  virtual bool SeekChar(int64_t charIndex) = 0;
  // Decodes into buffer[count ..] (buffer holds lastIndex + 1 units) up to max
  // units; count is advanced. False when the text has bytes no converter can read
  // (the characters before them are still delivered).
  virtual bool ReadChars(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max);
  // The byte source of the converters.
  virtual int32_t ReadBytes(uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) = 0;
  // A converter for the bytes at the current position, nil when none fits.
  virtual Ref<TCustomConverter> DetectConverter(TClassConverter excluded = nullptr) = 0;

  // Takes the converter (false for nil, which also drops the current one),
  // connects it to ReadBytes and sets the position.
  bool AttachConverter(Ref<TCustomConverter> converter, const TTextPosition& position);
  TCustomConverter* Converter() const { return FConverter.Get(); }
  TTextPosition GetPosition() const { return {CharPos, BytePos, SplitPending}; }

 protected:
  void TakePosition(const TTextPosition& p) {
    CharPos = p.CharIndex;
    BytePos = p.ByteOffset;
    SplitPending = p.Split;
  }
  void ConnectConverter();

  Ref<TCustomConverter> FConverter;
};

class TStreamReader : public TCustomReader {
  QV_CLASS(TStreamReader, TCustomReader)
 public:
  // Closes, then reads from the stream (not owned). The text starts at the stream's
  // current position.
  void Open(TStream* stream);
  void Close() override;
  void SetPosition(const TTextPosition& position) override;
  bool SeekChar(int64_t charIndex) override;
  int32_t ReadBytes(uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) override;
  // Looks at up to 512 bytes from the current stream position and returns there.
  Ref<TCustomConverter> DetectConverter(TClassConverter excluded = nullptr) override;

  TStream* Stream() const { return FStream; }

  static constexpr int32_t kDetectBytes = 512;

 private:
  TStream* FStream = nullptr;
  // Stream position of the text's first byte.
  int64_t FTextStart = 0;
};

}  // namespace qv
