/*
 * Scans characters through a sliding window over a reader, using 1-based indexes. FIndex marks the
 * current character; when it passes FCount, Ensure calls Fill to bring in the next block. Token
 * text pushed out by that move is kept in FPending, so EndToken can return a token longer than the
 * buffer.
 */
#include "data/TextScanner.h"

#include <algorithm>

namespace qv {

TTextScanner::TTextScanner(TTextReader* reader, bool ownsReader, int32_t bufferSize)
    : FReader(reader), FOwnsReader(ownsReader), FBuffer(std::max(bufferSize, 1), u'\0') {
  // A scanner that does not own its reader still keeps it alive while scanning.
  if (FReader && !FOwnsReader) TRefObject::AddRef(FReader);
  Reset();
}

void TTextScanner::Destroy() {
  // One release fits both cases: the reference handed over with ownership, or the one added in the
  // constructor.
  if (FReader) TRefObject::Release(FReader);
  FReader = nullptr;
  TRefObject::Destroy();
}

void TTextScanner::Reset() {
  FIndex = 1;
  FCount = 0;
  FBufferBase = 0;
  FAtEnd = false;
  FPending.clear();
  if (FReader) FReader->Reset();
  FTokenStart = 0;
  Fill();
}

void TTextScanner::Fill() {
  if (FAtEnd) return;
  // With a token begun at 6 and FIndex at 9 after 8 characters, positions 6 to 8 are saved before
  // the window is overwritten.
  if (FTokenStart > 0 && FIndex > FTokenStart)
    FPending.append(FBuffer, FTokenStart - 1, std::min(FIndex, FCount + 1) - FTokenStart);
  FBufferBase += FIndex - 1;
  // Unconsumed characters move to the front; the current character stays the first.
  int32_t kept = std::max(FCount - FIndex + 1, 0);
  if (kept > 0) std::copy(FBuffer.begin() + (FIndex - 1), FBuffer.begin() + (FIndex - 1 + kept), FBuffer.begin());
  FIndex = 1;
  if (FTokenStart > 0) FTokenStart = 1;
  int32_t room = static_cast<int32_t>(FBuffer.size()) - kept;
  int32_t got = 0;
  if (FReader && room > 0) got = std::clamp(FReader->ReadChars(FBuffer, kept + 1, room), 0, room);
  FCount = kept + got;
  // By now the token's tail is in FPending, which EndToken then returns alone.
  if (got == 0 && kept == 0) FAtEnd = true;
}

bool TTextScanner::Ensure() {
  if (FAtEnd) return false;
  if (FIndex > FCount) Fill();
  return !FAtEnd && FIndex <= FCount;
}

bool TTextScanner::SkipWhile(const TScanCharSet& set) {
  while (Ensure()) {
    char16_t c = FBuffer[FIndex - 1];
    // Characters above 255 are never looked up in the set: they stop this loop, whereas ScanTo
    // passes over them.
    if (c > 255 || !set.test(c)) return true;
    ++FIndex;
  }
  return false;
}

bool TTextScanner::ScanTo(const TScanCharSet& set) {
  while (Ensure()) {
    char16_t c = FBuffer[FIndex - 1];
    if (c <= 255 && set.test(c)) return true;
    ++FIndex;
  }
  return false;
}

bool TTextScanner::Next() {
  if (FAtEnd) return false;
  ++FIndex;
  return Ensure();
}

char16_t TTextScanner::Current() const {
  if (FAtEnd || FIndex > FCount) return 0;
  return FBuffer[FIndex - 1];
}

void TTextScanner::StartToken() {
  // A second start inside an open token is ignored, so the first one stands.
  if (FTokenStart == 0 && !FAtEnd) FTokenStart = FIndex;
}

std::u16string TTextScanner::EndToken() {
  if (FTokenStart == 0) return std::u16string();
  std::u16string text = std::move(FPending);
  FPending.clear();
  int32_t end = std::min(FIndex, FCount + 1);
  if (!FAtEnd && end > FTokenStart) text.append(FBuffer, FTokenStart - 1, end - FTokenStart);
  FTokenStart = 0;
  return text;
}

}  // namespace qv
