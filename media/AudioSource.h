// Audio sources: the format record, the pull-model source and its block-wise form,
// the built-in RIFF/WAVE reader, the opener and converter hooks, the built-in
// mono-to-stereo and linear 16-bit rate converters, the reversed source and the
// filter marker of mix items.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TStream;

// Sample flags of TAudioFormat.
constexpr uint8_t asfSigned = 1;
constexpr uint8_t asfFloat = 2;
constexpr uint8_t asfPlanar = 4;

// Channel masks: bits 0..17 in WAVE order, 18..24 further positions.
constexpr uint32_t ChannelMaskMono = 4;
constexpr uint32_t ChannelMaskStereo = 3;
constexpr int32_t ChannelPositionCount = 25;

struct TAudioFormat {
  int32_t SampleRate = 0;
  int32_t BitsPerSample = 0;
  uint8_t SampleFlags = 0;
  int32_t Channels = 0;
  uint32_t ChannelMask = 0;
};

struct TWavInfo {
  TAudioFormat Format;
  int64_t DataOffset = 0;
  int64_t DataSize = 0;
};

// (channels, mask) from a mask alone: one channel per set position bit.
void SetChannelsFromMask(TAudioFormat& format, uint32_t mask);
void SetMono(TAudioFormat& format);
void SetStereo(TAudioFormat& format);
// 44100 Hz, 16-bit signed, stereo.
TAudioFormat StandardAudioFormat();
int32_t GetBlockAlign(const TAudioFormat& format);
// Rate, bits, flags and mask; the channel count follows from the mask.
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b);
double FormatBytesToMs(const TAudioFormat& format, int64_t bytes);
int64_t FormatMsToBytes(const TAudioFormat& format, double ms);

class TAudioSource : public TRefObject {
  QV_CLASS(TAudioSource, TRefObject)
 public:
  TAudioSource(const TAudioFormat& format, double durationMs, double startMs);

  // Bytes delivered into buffer (0 at the end); does not move the position.
  virtual int32_t ReadData(void* buffer, int32_t count) = 0;
  // ReadData, then the position moves by what was delivered.
  int32_t Read(void* buffer, int32_t count);

  int64_t MsToBytes(double ms) const { return FormatMsToBytes(FFormat, ms); }
  double BytesToMs(int64_t bytes) const { return FormatBytesToMs(FFormat, bytes); }
  double GetPositionMs() const { return BytesToMs(FPosition); }
  void SetDuration(double ms);

  const TAudioFormat& Format() const { return FFormat; }
  double Duration() const { return FDuration; }
  int32_t BlockAlign() const { return FBlockAlign; }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }
  int64_t Length() const { return FLength; }

 protected:
  TAudioFormat FFormat;
  double FDuration = 0;
  int32_t FBlockAlign = 0;
  int64_t FPosition = 0;
  int64_t FLength = 0;
};

// A source that produces its bytes a block at a time.
class TBlockAudioSource : public TAudioSource {
  QV_CLASS(TBlockAudioSource, TAudioSource)
 public:
  using TAudioSource::TAudioSource;
  int32_t ReadData(void* buffer, int32_t count) override;
  // Byte count of the next block (0 or less at the end); block stays valid until
  // the next call. The position holds the byte time of the block asked for.
  virtual int32_t FillBlock(const uint8_t*& block) = 0;

 protected:
  const uint8_t* FBlock = nullptr;
  int32_t FBlockLeft = 0;
};

class TWavAudioSource : public TBlockAudioSource {
  QV_CLASS(TWavAudioSource, TBlockAudioSource)
 public:
  // Takes over the caller's reference to stream.
  TWavAudioSource(TStream* stream, const TWavInfo& info, double startMs);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;

 private:
  TStream* FStream = nullptr;
  int64_t FDataEnd = 0;
  std::vector<uint8_t> FBuffer;
};

class TMono2StereoResampler : public TBlockAudioSource {
  QV_CLASS(TMono2StereoResampler, TBlockAudioSource)
 public:
  static constexpr int32_t FramesPerBlock = 4096;
  // Takes over the reference to source.
  explicit TMono2StereoResampler(TAudioSource* source);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;

 private:
  TAudioSource* FSource = nullptr;
  int32_t FInFrameBytes = 0;
  std::vector<uint8_t> FInput;
  std::vector<uint8_t> FOutput;
};

// Linear interpolation of 16-bit signed interleaved samples, any channel count.
class TAudioResampler : public TBlockAudioSource {
  QV_CLASS(TAudioResampler, TBlockAudioSource)
 public:
  // Takes over the reference to source.
  TAudioResampler(TAudioSource* source, int32_t targetRate);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;
  int32_t InputFrames() const { return FInFrames; }
  int32_t OutputFrames() const { return FOutFrames; }

 private:
  TAudioSource* FSource = nullptr;
  int32_t FInFrames = 0;
  int32_t FOutFrames = 0;
  std::vector<uint8_t> FInput;
  std::vector<uint8_t> FOutput;
};

class TReverseAudioSource : public TBlockAudioSource {
  QV_CLASS(TReverseAudioSource, TBlockAudioSource)
 public:
  static constexpr int32_t FramesPerBlock = 4096;
  // Takes over the reference to source; plays the first durationMs backwards.
  TReverseAudioSource(TAudioSource* source, double durationMs);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;

 protected:
  virtual void CreateBuffer();
  virtual void ReleaseBuffer();

 private:
  TAudioSource* FSource = nullptr;
  bool FDecoded = false;
  std::vector<uint8_t> FDecodedAudio;
  std::vector<uint8_t> FBlockBuffer;
  int64_t FReadBack = 0;
};

// A link of an item's filter chain; kind 0 marks a reversed mix item.
class TAudioFilter : public TRefObject {
  QV_CLASS(TAudioFilter, TRefObject)
 public:
  // Takes over previous.
  TAudioFilter(TAudioFilter* previous, uint8_t kind, const std::u16string& name);
  void Destroy() override;
  virtual double Process(double value) { return value; }
  TAudioFilter* Previous() const { return FPrevious; }
  uint8_t Kind() const { return FKind; }
  const std::u16string& Name() const { return FName; }

 private:
  TAudioFilter* FPrevious = nullptr;
  uint8_t FKind = 0;
  std::u16string FName;
};

// Opening and converting. Sources are returned with one reference for the caller.
using TAudioOpenerFunc = TAudioSource* (*)(TStream* stream, const std::u16string& name, bool handOver,
                                           double startMs);
using TAudioConverterFunc = TAudioSource* (*)(TAudioSource* source, const TAudioFormat& wanted);
extern TAudioOpenerFunc AudioOpenerHook;
extern TAudioConverterFunc AudioConverterHook;

// The WAVE format tag, or 0 (stream position unchanged) when no usable WAVE file.
// On success the stream stands at the first sample byte.
int32_t ReadWavHeader(TStream* stream, TWavInfo& info);
// With handOver the stream's reference passes on; it is released when nothing opens.
TAudioSource* OpenAudioSource(TStream* stream, const std::u16string& name, bool handOver, double startMs);
TAudioSource* OpenAudioFile(const std::u16string& name, double startMs);
// Consumes source: returns it, a wrapper owning it, or nil after releasing it.
TAudioSource* ConvertAudioSource(TAudioSource* source, const TAudioFormat& wanted);
bool GetAudioStreamDuration(TStream* stream, const std::u16string& name, double& ms);
bool GetAudioFileDuration(const std::u16string& name, double& ms);

// Sample-buffer helpers.
int64_t GreatestCommonDivisor(int64_t a, int64_t b);
std::pair<int64_t, int64_t> ReduceFraction(int64_t numerator, int64_t denominator);
void ReverseFrames(uint8_t* buffer, int32_t high, int32_t byteCount, int32_t frameSize);
void Reverse16(uint8_t* buffer, int32_t count);
void Reverse32(uint8_t* buffer, int32_t count);
void SwapBytes(uint8_t* a, uint8_t* b, int32_t count);
// Stretches n frames of signed 16-bit samples to m frames with 1/256-frame positions.
void ResampleStereo16(const int16_t* input, int16_t* output, int32_t n, int32_t m);
void ResampleInterleaved16(const int16_t* input, int16_t* output, int32_t n, int32_t m, int32_t channels);

}  // namespace qv
