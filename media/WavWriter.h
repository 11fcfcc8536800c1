// Writes PCM audio as a RIFF/WAVE file into a stream: the 44-byte header, the sample
// bytes, and on finishing the two length fields filled in.
#pragma once
#include <array>
#include <cstdint>

#include "core/RefObject.h"

namespace qv {

class TStream;

class TWavWriter : public TRefObject {
  QV_CLASS(TWavWriter, TRefObject)
 public:
  static constexpr int32_t HeaderSize = 44;

  // Keeps the stream (adding a reference unless the caller hands its own over); the
  // header goes where the stream stands now.
  TWavWriter(TStream* stream, bool handOver);
  void Destroy() override;

  void WriteHeader(int32_t sampleRate, int32_t bitsPerSample, int32_t channels);
  // Ignored once finished. Raises EStreamWriteError, writing nothing, when the file
  // would pass the 4 GiB the header's size fields can describe.
  void WriteSamples(const void* buffer, int32_t count);
  // Cuts the stream at its position and fills in the sizes; runs once. The stream is
  // left at the first sample byte.
  void Finish();

  int64_t DataSize() const { return FDataSize; }
  int64_t HeaderStart() const { return FHeaderStart; }
  int64_t DataStart() const { return FDataStart; }
  bool Finished() const { return FFinished; }

 private:
  void FillHeader();

  TStream* FStream = nullptr;
  std::array<uint8_t, HeaderSize> FHeader{};
  int32_t FSampleRate = 0;
  int32_t FBitsPerSample = 0;
  int32_t FBlockAlign = 0;
  int32_t FChannels = 0;
  int64_t FHeaderStart = 0;
  int64_t FDataStart = 0;
  bool FFinished = false;
  int64_t FDataSize = 0;
  uint32_t FRiffSize = 0;
  uint32_t FDataChunkSize = 0;
};

}  // namespace qv
