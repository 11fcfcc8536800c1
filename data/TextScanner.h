// A buffered, forward-only scanner over a source of UTF-16 characters: skip
// characters of a set, run to the next character of a set, step one character, and
// capture the text between two points as a token even across buffer refills.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

// A set of the characters 0..255; a character above 255 never belongs to one.
using TScanCharSet = std::bitset<256>;

// A source of characters. Positions in the source are whatever the reader uses
// (byte offsets, typically).
class TTextReader : public TRefObject {
  QV_CLASS(TTextReader, TRefObject)
 public:
  // No more characters can be read.
  bool AtEnd = false;
  // Characters delivered before the reader's current buffer.
  int64_t CharsRead = 0;

  // Back to the first character; true when characters follow.
  virtual bool Reset() = 0;
  // Stores up to count characters at buffer[start] (1-based) and on; returns how
  // many it stored, 0 at the end.
  virtual int32_t ReadChars(std::u16string& buffer, int32_t start, int32_t count) = 0;
  virtual int32_t SkipChars(int32_t count) = 0;
  // The source position of the next character.
  virtual int64_t GetPosition() = 0;
  // Continues from a source position; true when characters follow.
  virtual bool SeekTo(int64_t position) = 0;
  // The character offset a source position stands for.
  virtual int64_t TextOffset(int64_t position) = 0;
};

class TTextScanner : public TRefObject {
  QV_CLASS(TTextScanner, TRefObject)
 public:
  // The scanner takes its own reference to the reader; with ownsReader it also
  // takes over the caller's reference and frees the reader with itself.
  TTextScanner(TTextReader* reader, bool ownsReader, int32_t bufferSize);
  void Destroy() override;

  void Reset();
  // Advances while the current character is in the set: true at a character
  // outside it (or above 255), false when the data ends first.
  bool SkipWhile(const TScanCharSet& set);
  // Advances until the current character is in the set: true there, false when the
  // data ends first. Characters above 255 are passed over.
  bool ScanTo(const TScanCharSet& set);
  // One character on; false at the end of the data.
  bool Next();
  // The current character; 0 once the data has ended.
  char16_t Current() const;
  // Opens a token at the current character unless one is open or the data ended.
  void StartToken();
  // The text from the token's start up to (not including) the current character;
  // closes the token. Empty when none was open.
  std::u16string EndToken();

  bool AtEnd() const { return FAtEnd; }
  // Characters consumed before the current one.
  int64_t Position() const { return FBufferBase + FIndex - 1; }
  TTextReader* Reader() const { return FReader; }

 private:
  void Fill();
  // Makes sure the current index is inside the buffer; false at the end of data.
  bool Ensure();

  TTextReader* FReader;
  bool FOwnsReader;
  bool FAtEnd = false;
  std::u16string FBuffer;
  int64_t FBufferBase = 0;
  int32_t FIndex = 1;
  int32_t FCount = 0;
  std::u16string FPending;
  int32_t FTokenStart = 0;
};

}  // namespace qv
