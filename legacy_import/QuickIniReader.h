// Reads one value of an INI text straight from a stream, without building a tree:
// the converter chain needs [main] MinorVersion before it decides how to parse the
// rest. Bytes are taken as characters one by one (no code page), which serves the
// ASCII section and key names that are looked up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Streams.h"
#include "data/TextScanner.h"

namespace qv {

// Each byte of the stream becomes one character of the same value.
class TAsciiTextReader : public TTextReader {
  QV_CLASS(TAsciiTextReader, TTextReader)
 public:
  // The text starts at the stream's current position. An owned stream is released
  // with the reader; otherwise the caller keeps it alive.
  TAsciiTextReader(TStream* stream, bool ownsStream, int32_t bufferSize);
  void Destroy() override;

  bool Reset() override;
  int32_t ReadChars(std::u16string& buffer, int32_t start, int32_t count) override;
  int32_t SkipChars(int32_t count) override;
  // Stream position of the next character.
  int64_t GetPosition() override;
  bool SeekTo(int64_t position) override;
  int64_t TextOffset(int64_t position) override { return position - FStart; }

 private:
  bool Refill();
  void UpdateEnd();

  TStream* FStream;
  bool FOwnsStream;
  int64_t FStart;
  std::vector<uint8_t> FBuffer;
  int32_t FCount = 0;
  int32_t FIndex = 0;
};

// A scanner over the stream from its current position, past a UTF-8 mark when one
// stands there. Raises EStreamReadError when the stream ends inside the first three
// bytes while they still look like the mark (an empty stream included).
Ref<TTextScanner> OpenAsciiScanner(TStream* stream);

// The value of key in [section] (names compared by SameTextAscii), or def when the
// input ends or the next section begins first. Leading blanks and trailing
// characters below 33 are not part of the value.
void ReadIniValueFromStream(std::u16string& result, TStream* stream, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def);

// Equal length and equal after folding A..Z only.
bool SameTextAscii(const std::u16string& a, const std::u16string& b);

}  // namespace qv
