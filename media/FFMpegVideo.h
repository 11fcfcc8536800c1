// The video of a media file through FFmpeg: its video streams described, one picked,
// its decoder opened (threaded in software or on the shared hardware device), every
// decoded frame optionally run through a filter graph given as text, and frames
// delivered one by one or from a seek position with their times in microseconds.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "media/FFAVStream.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFrame;
struct AVStream;

namespace qv {

struct TRational32 {
  int32_t Num = 0;
  int32_t Den = 1;
};

struct TVideoStreamInfo {
  std::u16string Language;
  int32_t CodecID = 0;
  std::u16string CodecName;
  int64_t StartTime = -1;  // stream time base
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;  // stream time base
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspect = -1.0f;
  float DisplayAspect = -1.0f;
  TRational32 SampleAspectRatio;
  TRational32 DisplayAspectRatio;
  int32_t PixelFormat = -1;
  int32_t BitDepth = 0;
  int32_t ColorSpace = 0;
  int32_t ColorPrimaries = 1;
  int32_t ColorTransfer = 2;
  int32_t ColorRange = 0;  // AVColorRange of the stream: 1 limited, 2 full, 0 not said
  int32_t ChromaLocation = 0;  // AVChromaLocation of the stream, 0 not said
  TRational32 FrameRate;
  bool HasAlpha = false;
  int32_t Rotation = 0;
};

// Decoder openings and seeks of every video decoder since the start, for the checks
// that a clip played forward is decoded without seeking.
struct TVideoDecodeCounts {
  std::atomic<int64_t> Opens{0};
  std::atomic<int64_t> Seeks{0};
};
TVideoDecodeCounts& VideoDecodeCounts();

class TFFMpegVideo : public TRefObject {
  QV_CLASS(TFFMpegVideo, TRefObject)
 public:
  TFFMpegVideo();
  void Destroy() override;

  // Closes, opens the input over the stream (not owned) and describes its streams.
  bool Open(TStream* stream, const std::u16string& fileName);
  void Close();
  // The stream decoded from now on (-1: the selected one, else the first video
  // stream); -1 when there is none.
  int32_t SelectVideoStream(int32_t index);
  // Decodes the next frame. A frame earlier than minimumTime is passed over: true
  // without an output picture.
  bool DecodeFrame(int64_t minimumTime);
  // Decodes up to the frame at the time (about half a frame before it at the earliest).
  bool SeekTo(int64_t time);
  // Only positions the input at the key frame at or before the time; the next
  // DecodeFrame delivers that key frame's picture.
  bool SeekToKeyFrame(int64_t time);
  // The position in the container's index of the key frame a seek to the time would
  // start from; -1 when the index does not tell.
  int32_t KeyFrameEntry(int64_t time) const;
  TVideoStreamInfo GetVideoStreamInfo(int32_t index);
  TFileStreamInfo GetFileStreamInfo() const { return Input->GetFileStreamInfo(); }
  // Frames of the video's rate in a length (to the nearest frame).
  int64_t FramesOfDuration(int64_t durationUs) const;
  // H.264, VP9 or HEVC above 30,000,000 pixels a second.
  bool NeedsHardwareDecoding() const;
  bool CodecSupportsHardware() const;
  bool IsEndOfInput() const { return Input->EndOfInput; }
  // The decoder's name as shown to the user ("H.264", "MPEG2", upper case).
  static std::u16string GetCodecDisplayName(const AVCodecParameters* parameters);
  const std::u16string& ErrorText() const { return Input->ErrorText; }

  // ---- File
  Ref<TFFAVStream> Input;
  int32_t StreamCount = -1;
  int64_t DurationUs = 0;
  // Frames of the clip's timeline: from the earliest start of its sound and picture to
  // the latest end.
  int64_t FrameCount = 0;
  int32_t VideoStreamCount = -1;
  int32_t FirstVideoStream = -1;
  TVideoStreamInfo VideoInfo;

  // ---- Decoder
  int32_t SelectedStream = -1;
  int32_t SeekStreamIndex = -1;
  TRational32 FrameRate;
  AVCodecContext* CodecContext = nullptr;
  bool HardwareRequested = false;
  int32_t ThreadsRequested = 1;
  bool UseHardware = false;
  int32_t ThreadCount = 1;
  bool Started = false;

  // ---- Filtering
  std::u16string FilterText;
  AVFilterGraph* FilterGraph = nullptr;
  AVFilterContext* BufferSourceContext = nullptr;
  AVFilterContext* BufferSinkContext = nullptr;
  std::string SourceArgs;
  std::string FilterTextUtf8;
  AVFilterInOut* FilterOutputs = nullptr;
  AVFilterInOut* FilterInputs = nullptr;
  // The filter text did not build and the fixed fallback graph stands in for it.
  bool FilterFallback = false;

  // ---- Frames
  AVFrame* DecodedFrame = nullptr;
  AVFrame* TransferFrame = nullptr;
  AVFrame* FilteredFrame = nullptr;
  AVFrame* CurrentFrame = nullptr;
  AVFrame* OutputFrame = nullptr;
  // The HDR side data of the last frame (mastering display, content light level).
  std::vector<uint8_t> MasteringDisplay;
  std::vector<uint8_t> ContentLightLevel;
  bool HasMasteringDisplay = false;
  bool HasContentLightLevel = false;

  // ---- Current frame
  int32_t FrameFormat = -1;
  int32_t FrameWidth = -1;
  int32_t FrameHeight = -1;
  bool KeyFrame = false;
  bool FrameInterlaced = false;
  bool FrameTopFieldFirst = false;
  int32_t PictureType = 0;
  int64_t FrameTimeUs = INT64_MIN;
  int64_t PacketDts = INT64_MIN;
  int64_t PacketPts = INT64_MIN;
  int32_t PacketStreamIndex = -1;
  int64_t PacketPos = -1;
  bool FrameInfoValid = false;

  bool EndReached = false;

 private:
  void FillStreamInfo();
  bool EnsureDecoder();
  AVCodecContext* OpenVideoDecoder(int32_t streamIndex);
  bool BuildFilterGraph(AVCodecContext* context, AVStream* stream, const std::u16string& description);
  void FreeFilterGraph();
  void ComputeFrameTime(AVFrame* frame, AVPacket* packet);
  void FillFrameInfo();
  void ResetFrameState();
  void TakeHardwareChoice();
};

}  // namespace qv
