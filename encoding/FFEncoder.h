// Writes one output file through the FFmpeg libraries: the container follows the file
// name's extension, one video and/or one audio stream is opened by encoder name with
// option texts applied, and each step pulls a picture or a frame of samples from the
// owner through a callback. Every byte goes through a custom I/O context into one of
// our streams.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/Exceptions.h"
#include "core/RefObject.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVBufferRef;
struct AVFrame;
struct AVIOContext;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace qv {

class TStream;
class TCommandLine;

QV_EXCEPTION(EFFEncoderError, TCommonException)

// Converts the owner's samples into the audio encoder's sample format and layout.
class TFFAudioResampler : public TRefObject {
  QV_CLASS(TFFAudioResampler, TRefObject)
 public:
  void Destroy() override;
  // Makes the context once, when an output frame is set; unset values take defaults.
  bool Init();
  // Converts one output frame's worth of samples from Input; bytes produced, 0 on failure.
  int32_t Resample();

  SwrContext* Context = nullptr;
  const uint8_t* Input = nullptr;
  int64_t InputLayout = 3;
  int32_t InputRate = 44100;
  int32_t InputChannels = 2;
  int32_t InputFormat = 1;  // AV_SAMPLE_FMT_S16
  int64_t OutputLayout = 3;
  int32_t OutputRate = 44100;
  int32_t OutputChannels = 2;
  int32_t OutputFormat = 8;  // AV_SAMPLE_FMT_FLTP
  AVFrame* OutputFrame = nullptr;  // not owned
};

class TFFEncoder : public TRefObject {
  QV_CLASS(TFFEncoder, TRefObject)
 public:
  enum : uint8_t { scVideo = 0, scAudio = 1, scBoth = 2 };

  // (sender, the frame to fill, its number counted from 0) → true when filled.
  using TVideoCallback = TMethod<bool(TFFEncoder*, AVFrame*, int32_t)>;
  // (sender, buffer, bytes wanted) → bytes delivered, negative on failure.
  using TAudioCallback = TMethod<int32_t(TFFEncoder*, uint8_t*, int32_t)>;

  TFFEncoder();
  void Destroy() override;

  // The first switch of an option text that makes the encoder write or read a file of
  // its own ("-stats PATH", "-x264-params dump-yuv=PATH", "-flags +pass1"), as the text
  // names it; "" when there is none. Such files would bypass the output's protections.
  static std::u16string FileOption(const std::u16string& options);
  // The message for a refused option.
  static std::u16string FileOptionMessage(const std::u16string& option);

  // Closes what is open (with trailer), then opens the output. The stream is not
  // owned and must outlive the open state. False, with the reason logged and in
  // LastError, when anything fails; a failed open is cleaned up by the next close.
  bool Open(TStream* stream, const std::u16string& fileName, const std::u16string& videoOptions,
            const std::u16string& audioOptions, uint8_t streamChoice, bool writeHeader);
  // One step: a picture or an audio frame, whichever stream is behind (with a writer
  // thread always a picture). False when a callback fails or the writer thread did.
  bool Encode();
  // Flushes, writes the trailer when asked (and both encoders opened), frees every
  // FFmpeg object. Harmless when nothing is open.
  void CloseFile(bool writeTrailer);
  // From the video callback, in place of filling the frame: the frame shows planes it
  // does not own, without a copy. buffer is a reference the call takes over (released
  // on failure); data and linesize give the three planes in the frame's own format.
  // The codec only reads them, and holds its own reference for as long as it does; the
  // frame's own buffers come back at the next step. False for another frame than the
  // one the callback was given.
  bool LendVideoPlanes(AVFrame* frame, AVBufferRef* buffer, uint8_t* const data[3], const int32_t linesize[3]);
  // One frame, or a flush with nil.
  bool EncodeVideoEx(AVFrame* frame);
  bool EncodeAudioEx(AVFrame* frame);

  // Settings, filled before Open.
  std::u16string VideoEncoderName;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t VideoBitRate = 0;
  int32_t PixelFormat = 0;  // AV_PIX_FMT_YUV420P, or 23 NV12
  int32_t MaxBFrames = 0;
  int32_t FrameRateNum = 25;
  int32_t FrameRateDen = 1;
  double Rotation = 0;
  // Sample aspect ratio the stream is tagged with; 0 for none (square samples).
  int32_t SarNum = 0;
  int32_t SarDen = 0;
  // The frames carry BT.601 YUV (the encoder read-back's TV-range, woven and smoothed
  // conversions) rather than BT.709: the stream's matrix tag says so.
  bool Matrix601 = false;
  // Where the frames' 4:2:0 chroma samples sit (AVChromaLocation): left, or bottom for a
  // picture stored turned a quarter.
  int32_t ChromaLocation = 1;
  std::u16string AudioEncoderName;
  int32_t AudioBitRate = 128000;
  int32_t AudioSampleRate = 44100;
  int32_t OutputChannelLayout = 3;
  int64_t SourceChannelLayout = 3;
  int32_t SourceSampleRate = 44100;
  int32_t SourceChannels = 2;
  int32_t SourceSampleFormat = 1;  // AV_SAMPLE_FMT_S16
  TVideoCallback VideoCallback;
  TAudioCallback AudioCallback;
  // The audio stream's length in samples at AudioSampleRate; -1: as long as audio comes
  // while the video goes on. With a length the stream ends exactly there (its last
  // frame a short one), also when the video ends earlier.
  int64_t AudioSampleLimit = -1;
  // Packets are written, and the sound fetched, resampled and encoded, on a writer thread
  // of the encoder's own, so that the thread calling Encode only feeds the video codec.
  // The audio callback is then called on the writer thread. Set before Open.
  bool WriterThread = false;

  bool IsOpen() const { return FOpen; }
  const std::u16string& LastError() const { return FLastError; }
  AVFormatContext* FormatContext() const { return FFormat; }
  AVCodecContext* VideoContext() const { return FVideoCtx; }
  AVCodecContext* AudioContext() const { return FAudioCtx; }
  AVStream* VideoStream() const { return FVideoStream; }
  AVStream* AudioStream() const { return FAudioStream; }
  int32_t VideoFramesSent() const { return FVideoFramesSent; }
  int32_t VideoPackets() const { return FVideoPackets; }
  int32_t AudioFramesSent() const { return FAudioFramesSent; }
  int64_t AudioSamplesSent() const { return FAudioSamplesSent; }
  // A packet could not be written, or the writer thread could not go on (LastError then
  // says why, once closed): the output is broken. Safe from any thread.
  bool WriteFailed() const { return FWriteFailed.load(); }
  // Where the encoding thread's time went (ms): the video codec, the sound (fetching,
  // resampling and encoding it) and writing packets into the file. With a writer thread
  // the last two are the writer's, and WriterWaitMs its time waiting for video packets.
  double VideoCodecMs = 0, AudioMs = 0, MuxMs = 0, WriterWaitMs = 0;

 private:
  bool CreateOutput();
  bool AddVideoStream();
  bool AddAudioStream();
  bool AllocVideoFrame();
  bool AllocAudioFrame();
  bool WriteHeader();
  void ApplyOptions(AVCodecContext* ctx, TCommandLine* switches);
  bool EncodeVideo();
  bool EncodeAudio();
  bool FillAudioFrame();
  bool VideoStep();
  bool AudioStep();
  // The frame's own buffers back in place of lent planes.
  void TakeBackVideoFrame();
  bool AudioComplete() const { return AudioSampleLimit >= 0 && FAudioSamplesSent >= AudioSampleLimit; }
  bool Fail(const std::u16string& text);
  bool WriteOut(AVPacket* packet, const char16_t* kind, int32_t number);
  // The writer thread: starts after the header, hands video packets on, ends at close.
  struct TWriter;
  void StartWriter();
  bool QueueVideoPacket(AVPacket* packet);
  void StopWriter();
  void RunWriter();
  // Sound up to the video's time; with a length, to the end of it when the video ended.
  void FollowVideo(bool videoEnded);
  void LogText(const std::u16string& text);

  TStream* FStream = nullptr;
  bool FOpen = false;
  std::u16string FFileName;
  AVFormatContext* FFormat = nullptr;
  bool FOwnIOBuffer = false;
  bool FHeaderWritten = false;
  bool FReady = false;  // the last Open succeeded
  uint8_t* FIOBuffer = nullptr;
  AVIOContext* FIO = nullptr;
  uint8_t FStreamChoice = scVideo;
  const AVOutputFormat* FOutputFormat = nullptr;

  AVStream* FVideoStream = nullptr;
  AVCodecContext* FVideoCtx = nullptr;
  const AVCodec* FVideoCodec = nullptr;
  AVCodecParameters* FVideoParams = nullptr;
  bool FVideoOpenFailed = false;
  AVFrame* FVideoFrame = nullptr;
  // The frame's own buffers while it shows lent planes.
  static constexpr int32_t FrameBufferCount = 8;
  AVBufferRef* FOwnVideoBuffers[FrameBufferCount] = {};
  uint8_t* FOwnVideoData[FrameBufferCount] = {};
  int32_t FOwnVideoLinesize[FrameBufferCount] = {};
  bool FVideoLent = false;
  AVPacket* FVideoPacket = nullptr;
  int64_t FVideoTime = 0;
  int32_t FVideoFramesSent = 0;
  int32_t FVideoPackets = 0;
  bool FVideoPending = false;
  TCommandLine* FVideoSwitches = nullptr;

  AVStream* FAudioStream = nullptr;
  AVCodecContext* FAudioCtx = nullptr;
  AVCodecParameters* FAudioParams = nullptr;
  const AVCodec* FAudioCodec = nullptr;
  bool FAudioOpenFailed = false;
  AVFrame* FAudioFrame = nullptr;
  AVPacket* FAudioPacket = nullptr;
  int32_t FAudioFrameBytes = 0;
  int64_t FAudioTime = 0;
  int32_t FAudioFramesSent = 0;
  int64_t FAudioSamplesSent = 0;
  int32_t FAudioFrameSamples = 0;  // of a full frame
  TFFAudioResampler* FAudioResampler = nullptr;
  uint8_t* FSourceBuffer = nullptr;
  int32_t FSourceBufferSize = 0;
  bool FAudioPending = false;
  TCommandLine* FAudioSwitches = nullptr;

  std::u16string FLastError;
  TWriter* FWriter = nullptr;
  std::atomic<bool> FWriteFailed{false};
  std::atomic<bool> FPicturesEnded{false};  // the video callback said there are no more
};

// The processor time x264 spends on a frame of that size with the options' preset
// (the encoder's own "slow" when they name none), counted in the clip pixels an H.264
// decoder decodes in that time, as SetEncoderFrameWork takes it; 0 for other encoders
// and presets not known.
double EstimateEncoderFrameWork(const std::u16string& encoderName, const std::u16string& videoOptions,
                                int32_t width, int32_t height);

// The memory the video encoder holds at its peak for frames of that size (bytes): for
// x264, its input frames waiting in the lookahead and in its threads, the threads'
// frames and the reference frames, from the options' preset (the encoder's own "slow"
// when they name none), their -refs, -bf, -rc-lookahead, -g and -threads, and the
// usable processors; frameCount (0: not known) caps the input frames. Other encoders
// are taken to hold a few frames.
int64_t EstimateEncoderMemory(const std::u16string& encoderName, const std::u16string& videoOptions, int32_t width,
                              int32_t height, int32_t frameCount);

}  // namespace qv
