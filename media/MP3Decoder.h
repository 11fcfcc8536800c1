// MP3 decoding through libmpg123: the library reads one of our streams through
// reader callbacks, and the decoder drives it block by block. Every library
// failure is logged and answered with false; nothing raises.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <mpg123.h>

#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

// The I/O handle libmpg123 reads through. During the scan a read cache stands in
// front of the stream, so the whole file is read once in large pieces.
class TMP3Source : public TRefObject {
  QV_CLASS(TMP3Source, TRefObject)
 public:
  // Takes a reference to the stream (nil reads nothing).
  explicit TMP3Source(TStream* stream);
  void Destroy() override;

  // Puts a cache of cacheSize bytes in front of the stream / removes it again.
  void BeginCache(int32_t cacheSize);
  void EndCache();

  // The reader callbacks handed to mpg123_replace_reader_handle.
  static mpg123_ssize_t ReadCallback(void* handle, void* buffer, size_t count);
  static off_t SeekCallback(void* handle, off_t offset, int whence);

  TStream* Stream() const { return FStream; }
  TStream* Cache() const { return FCache; }
  int64_t Position() const { return FPosition; }

 private:
  TStream* FStream = nullptr;
  TStream* FCache = nullptr;
  int64_t FPosition = 0;
};

class TMP3Decoder : public TRefObject {
  QV_CLASS(TMP3Decoder, TRefObject)
 public:
  TMP3Decoder();
  void Destroy() override;

  bool Open(TStream* stream, const std::u16string& fileName);
  void Close();
  bool ReadFormat();
  bool AllocBlock();
  bool Decode();
  bool SeekSample(int64_t sample);
  bool SeekMs(double ms);

  bool IsOpen() const { return FHandle != nullptr; }
  double Duration() const { return FDuration; }
  int64_t Samples() const { return FSamples; }
  int32_t Channels() const { return FChannels; }
  int32_t Rate() const { return FRate; }
  int32_t Bitrate() const { return FBitrate; }
  int32_t BytesPerSample() const { return FBytesPerSample; }
  int32_t Encoding() const { return FEncoding; }
  int64_t BlockSize() const { return FBlockSize; }
  uint8_t* Block() { return reinterpret_cast<uint8_t*>(FBlock.data()); }
  int64_t BytesDecoded() const { return FBytesDecoded; }
  bool EndReached() const { return FEndReached; }
  int64_t SamplePosition() const { return FSamplePosition; }
  TMP3Source* Reader() const { return FReader; }

 private:
  TMP3Source* FReader = nullptr;
  mpg123_handle* FHandle = nullptr;
  bool FLibraryFailed;
  double FDuration = 0;
  int64_t FSamples = 0;
  int32_t FChannels = 0;
  int32_t FRate = 0;
  int32_t FBitrate = 0;
  int32_t FBytesPerSample = 2;
  int32_t FEncoding = 0;
  mpg123_frameinfo FFrameInfo{};
  int64_t FBlockSize = 0;
  int32_t FBlockWords = 0;
  std::vector<uint32_t> FBlock;
  int64_t FBytesDecoded = 0;
  bool FEndReached = false;
  int64_t FSamplePosition = 0;
};

// True when mpg123_init failed at start-up: no MP3 is decoded by libmpg123 then.
bool Mpg123LibraryFailed();
// For tests: pretend the library failed (or not) from now on.
void SetMpg123LibraryFailed(bool failed);

void InitMP3Decoder();
void FinalizeMP3Decoder();

}  // namespace qv
