/*
 * Drives a converter over a stream and keeps the positions of reader, converter and stream in
 * step. ReadChars decodes, and when the bytes do not fit, it moves back to the first undecodable
 * one, detects a converter there and tries once more. Open attaches no converter, so
 * AttachConverter must follow before characters can be read. Byte offsets are relative to where
 * the stream stood at Open.
 */
#include "data/TextReader.h"

#include <algorithm>
#include <vector>

namespace qv {

// ---------------------------------------------------------------- TCustomReader

void TCustomReader::Destroy() {
  Close();
  TRefObject::Destroy();
}

void TCustomReader::Close() {
  // Reset also clears the ReadProc bound to this reader, so a converter still referenced elsewhere
  // cannot call back into it.
  if (FConverter) FConverter->Reset();
  FConverter = nullptr;
  TakePosition(TTextPosition());
}

void TCustomReader::ConnectConverter() {
  if (FConverter) FConverter->ReadProc = TReadBytesProc::Bind<&TCustomReader::ReadBytes>(this);
}

bool TCustomReader::AttachConverter(Ref<TCustomConverter> converter, const TTextPosition& position) {
  if (FConverter) FConverter->Reset();
  FConverter = std::move(converter);
  if (!FConverter) return false;
  FConverter->Reset();
  ConnectConverter();
  // Comes last because Reset has zeroed the converter's position; it also moves the stream to the
  // byte to be read next.
  SetPosition(position);
  return true;
}

bool TCustomReader::ReadChars(char16_t* buffer, int32_t lastIndex, int32_t& count, int32_t max) {
  if (!FConverter || !buffer) return false;
  bool ok = FConverter->Decode(buffer, lastIndex, count, max);
  if (!ok) {
    // Detect again where the undecodable bytes begin, without the failing class.
    TClassConverter failed = FConverter->ConverterClass();
    // The stream has run ahead by the buffered bytes. This drops them and seeks back, so that
    // detection samples the failing bytes; characters already delivered stay, and the next
    // converter appends after them.
    SetPosition(FConverter->GetPosition());
    TTextPosition here = GetPosition();
    if (AttachConverter(DetectConverter(failed), here)) ok = FConverter->Decode(buffer, lastIndex, count, max);
  }
  if (FConverter) TakePosition(FConverter->GetPosition());
  return ok;
}

// ---------------------------------------------------------------- TStreamReader

void TStreamReader::Open(TStream* stream) {
  Close();
  FStream = stream;
  FTextStart = stream ? std::max<int64_t>(stream->GetPosition(), 0) : 0;
}

void TStreamReader::Close() {
  TCustomReader::Close();
  FStream = nullptr;
  FTextStart = 0;
}

void TStreamReader::SetPosition(const TTextPosition& position) {
  TakePosition(position);
  if (FConverter) {
    FConverter->DiscardBuffer();
    FConverter->SetPosition(position);
  }
  if (FStream) FStream->SetPosition(FTextStart + position.ByteOffset);
}

bool TStreamReader::SeekChar(int64_t charIndex) {
  if (!FConverter) return false;
  TTextPosition held = GetPosition();
  FConverter->Reset();
  ConnectConverter();
  // Character sizes vary, so a place further back is reached by decoding from the start, while one
  // ahead continues from the held position.
  if (charIndex < held.CharIndex)
    SetPosition(TTextPosition());
  else
    SetPosition(held);
  constexpr int32_t kBlock = 65536;
  std::vector<char16_t> scratch(kBlock);
  while (CharPos < charIndex) {
    // Going 100000 characters ahead takes a block of 65536 and then one of 34464.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(charIndex - CharPos, kBlock));
    int32_t got = 0;
    bool ok = FConverter->Decode(scratch.data(), kBlock - 1, got, want);
    TakePosition(FConverter->GetPosition());
    if (!ok || got == 0) break;
  }
  if (CharPos == charIndex) return true;
  SetPosition(held);
  return false;
}

int32_t TStreamReader::ReadBytes(uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) {
  if (!FStream) return 0;
  int32_t got = FStream->Read(buffer, lastIndex, start, count);
  if (OnProgress) OnProgress(FStream, FStream->GetPosition(), FStream->GetSize());
  return got;
}

Ref<TCustomConverter> TStreamReader::DetectConverter(TClassConverter excluded) {
  if (!FStream) return nullptr;
  int64_t noted = FStream->GetPosition();
  uint8_t sample[kDetectBytes];
  int32_t n = std::max(FStream->Read(sample, kDetectBytes - 1, 0, kDetectBytes), 0);
  FStream->SetPosition(noted);
  return DetectConverterFor(sample, kDetectBytes - 1, 0, n, excluded);
}

}  // namespace qv
