// Audio through FFmpeg: one audio stream of a media file decoded and resampled into a
// fixed packed output format, presented as an audio source; any audio source converted
// to another format with swresample; and the translation between our audio format
// description and FFmpeg's sample formats and channel masks.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/RefObject.h"
#include "media/AudioSource.h"
#include "media/FFAVStream.h"

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

namespace qv {

struct TAudioStreamInfo {
  std::u16string Language;
  std::u16string CodecName;
  int64_t StartTime = -1;  // stream time base
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;  // stream time base
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;
};

struct TSampleKind {
  int32_t Bits = 0;
  uint8_t Flags = 0;
};

// (bits, flags) to an AVSampleFormat, -1 when FFmpeg has none.
int32_t SampleFormatToAV(int32_t bits, uint8_t flags);
TSampleKind SampleFormatFromAV(int32_t format);
bool IsPlanarFormat(const TAudioFormat& format);
// Our channel positions (25 bits) to FFmpeg's AV_CH_* mask and back.
uint64_t ChannelsToAVLayout(uint32_t channelMask);
uint32_t ChannelsFromAVLayout(uint64_t layout, int32_t* channels = nullptr);

class TFFMpegAudio : public TRefObject {
  QV_CLASS(TFFMpegAudio, TRefObject)
 public:
  TFFMpegAudio();
  void Destroy() override;

  // The stream is not owned and must outlive the open state. With keepNative the
  // output keeps the stream's rate and a mono stream stays mono.
  bool Open(TStream* stream, const std::u16string& fileName, bool keepNative);
  void Close();
  TAudioStreamInfo GetAudioStreamInfo(int32_t index);
  int32_t SelectAudioStream(int32_t index);
  TFileStreamInfo GetFileStreamInfo() const { return Input->GetFileStreamInfo(); }
  // Decodes the next packet (all its frames) into the current block.
  bool DecodeAudio();
  // Decodes up to the block at the time (microseconds).
  bool SeekAudio(int64_t time);

  Ref<TFFAVStream> Input;
  int32_t StreamCount = -1;
  int64_t DurationUs = 0;
  int32_t AudioStreamCount = -1;
  int32_t FirstAudioStream = -1;
  int32_t SelectedStream = -1;
  int32_t SeekStreamIndex = -1;
  TAudioStreamInfo AudioInfo;
  AVCodecContext* CodecContext = nullptr;
  AVFrame* Frame = nullptr;
  int64_t DecodedCount = 0;

  // Output format: always packed.
  int32_t OutChannels = 2;
  int32_t OutRate = 44100;
  int32_t OutFormat = 1;  // AV_SAMPLE_FMT_S16
  uint64_t OutLayout = 0;
  int32_t BytesPerSample = 0;
  int64_t BytesPerSecond = 0;

  // Current block.
  uint8_t* BlockData = nullptr;
  int32_t BlockSize = 0;
  int64_t BlockTimeUs = INT64_MIN;
  int64_t PacketDts = INT64_MIN;
  int64_t PacketPts = INT64_MIN;
  int32_t PacketStreamIndex = -1;
  int64_t BlockDurationUs = 0;
  bool BlockValid = false;

  // Two failed packet reads in a row that were no end of input (a broken source).
  bool ReadStuck() const { return FReadFailures >= 2; }
  bool HasNoDecoder() const { return Input->Slot.Initialised && !Input->Slot.CodecContext; }

 private:
  struct TResampleState {
    int32_t SampleRate = -1;
    int32_t Channels = -1;
    uint64_t Layout = 0;
    int32_t Format = -1;
    SwrContext* Context = nullptr;
  };

  void FillStreamInfo();
  bool EnsureDecoder();
  AVCodecContext* OpenAudioDecoder(int32_t streamIndex);
  void ResetOutputState();
  void FreeResampler();
  void SetBlockTime();
  int32_t ConvertFrame(int32_t offset, AVFrame* frame);

  TResampleState FResample;
  uint8_t* FOutBuffer = nullptr;
  size_t FOutCapacity = 0;
  uint8_t* FConvBuffer = nullptr;
  unsigned int FConvSize = 0;
  int32_t FLastConverted = 0;
  int32_t FReadFailures = 0;
};

TAudioFormat MakeAudioFormat(const TFFMpegAudio& audio);

class TFFMpegAudioSource : public TBlockAudioSource {
  QV_CLASS(TFFMpegAudioSource, TBlockAudioSource)
 public:
  // Takes over one reference to audio and one to stream.
  TFFMpegAudioSource(TFFMpegAudio* audio, TStream* stream, double startMs);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;
  TFFMpegAudio* Audio() const { return FAudio; }

 private:
  TFFMpegAudio* FAudio = nullptr;
  TStream* FStream = nullptr;
  // The block the start seek stopped on is the first one delivered.
  bool FSeekBlockPending = false;
  bool FFirstBlockSeen = false;
  // Where reading started on the clip's timeline, and the silence still to deliver
  // before the next block.
  int64_t FStartUs = 0;
  int64_t FSilenceLeft = 0;
  // The timeline the blocks are laid on: bytes delivered since the anchor time. A block
  // whose time is further from its place than the tolerance is moved there.
  static constexpr int64_t kSyncToleranceUs = 10000;
  static constexpr int64_t kMaxOverlapUs = 1000000;
  bool FTimelineSet = false;
  int64_t FAnchorUs = 0;
  int64_t FDelivered = 0;
  std::vector<uint8_t> FSilence;
};

// The resampler is primed with one block of silence, so its output runs late by the
// resampler's delay: 16 frames with swresample's default filter (48 to 44.1 kHz),
// which stay as silence at the start. A short last block is padded with silence and
// gives its share of frames, rounded up.
class TFFMpegAudioConverter : public TBlockAudioSource {
  QV_CLASS(TFFMpegAudioConverter, TBlockAudioSource)
 public:
  // Takes over the reference to source.
  TFFMpegAudioConverter(TAudioSource* source, const TAudioFormat& wanted);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;
  int64_t SourceRate() const { return FRateIn; }
  int64_t TargetRate() const { return FRateOut; }
  // False when swresample cannot convert between the two formats.
  bool Ready() const { return FSwr != nullptr; }
  // Gives the wrapped source back to the caller (one reference) and keeps none.
  TAudioSource* DetachSource() { return std::exchange(FSource, nullptr); }

 private:
  TAudioSource* FSource = nullptr;
  int64_t FRateIn = 0;
  int64_t FRateOut = 0;
  int32_t FInBlock = 0;
  int32_t FOutBlock = 0;
  uint8_t* FInBuffer = nullptr;
  uint8_t* FOutBuffer = nullptr;
  SwrContext* FSwr = nullptr;
  uint8_t FSilence = 0;
};

TAudioSource* FFmpegAudioOpener(TStream* stream, const std::u16string& name, bool handOver, double startMs);
TAudioSource* FFmpegAudioConverterHook(TAudioSource* source, const TAudioFormat& wanted);

// Installs the opener (in front of the previous one) and the converter.
void InitFFMpegAudio();
void FinalizeFFMpegAudio();

}  // namespace qv
