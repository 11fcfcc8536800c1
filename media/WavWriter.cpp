#include "media/WavWriter.h"

#include <cstring>
#include <limits>
#include <utility>

#include "core/Streams.h"

namespace qv {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// The RIFF size field counts everything after its first 8 bytes and is 32 bits wide.
constexpr int64_t MaxRiffSize = std::numeric_limits<uint32_t>::max();

// Sizes are checked before anything is written; this only guards the header fields.
uint32_t SizeField(int64_t size) {
  if (size < 0) return 0;
  if (size > MaxRiffSize) return static_cast<uint32_t>(MaxRiffSize);
  return static_cast<uint32_t>(size);
}

}  // namespace

TWavWriter::TWavWriter(TStream* stream, bool handOver) : FStream(stream) {
  if (!handOver) TRefObject::AddRef(FStream);
  FHeaderStart = FStream->GetPosition();
}

void TWavWriter::Destroy() {
  if (FStream) Finish();
  TRefObject::Free(std::exchange(FStream, nullptr));
  TRefObject::Destroy();
}

void TWavWriter::FillHeader() {
  uint8_t* h = FHeader.data();
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, FRiffSize);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, static_cast<uint16_t>(FChannels));
  Put32(h + 24, static_cast<uint32_t>(FSampleRate));
  Put32(h + 28, static_cast<uint32_t>(static_cast<int64_t>(FSampleRate) * FBlockAlign));
  Put16(h + 32, static_cast<uint16_t>(FBlockAlign));
  Put16(h + 34, static_cast<uint16_t>(FBitsPerSample));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, FDataChunkSize);
}

void TWavWriter::WriteHeader(int32_t sampleRate, int32_t bitsPerSample, int32_t channels) {
  FSampleRate = sampleRate;
  FBitsPerSample = bitsPerSample;
  FChannels = channels;
  FBlockAlign = channels * bitsPerSample / 8;
  FillHeader();
  FStream->WriteBuf(FHeader.data(), HeaderSize);
  FDataStart = FStream->GetPosition();
}

void TWavWriter::WriteSamples(const void* buffer, int32_t count) {
  if (FFinished || count <= 0) return;
  // Wrapping the 32-bit sizes would leave a file that claims a few bytes of sound;
  // refuse the write instead, so what is there stays a valid WAVE file.
  if (FStream->GetPosition() + count - FHeaderStart - 8 > MaxRiffSize)
    throw EStreamWriteError("WAV file would exceed 4 GiB");
  FStream->WriteBuf(buffer, count);
}

void TWavWriter::Finish() {
  if (FFinished) return;
  FFinished = true;
  int64_t end = FStream->GetPosition();
  FStream->SetSize(end);
  int64_t base = FHeaderStart;
  if (FDataStart > 0) {
    FRiffSize = SizeField(end - FHeaderStart - 8);
    FDataChunkSize = SizeField(end - FHeaderStart - HeaderSize);
    FillHeader();
    FStream->SetPosition(FHeaderStart);
    FStream->WriteBuf(FHeader.data(), HeaderSize);
    base = FDataStart;
  }
  FStream->SetPosition(base);
  FDataSize = end - base;
}

}  // namespace qv
