// The frame source for every video file FFmpeg can read: GPU or software decoding
// (at most ten GPU sources in the process, falling back to software after repeated
// failures), the optional denoise, stabilisation and zoom filters from
// "videofilters.ini", the clip's parameters, and frames served by index with cheap
// forward stepping and seeking for jumps. Also the stabilisation analysis pass that
// writes a clip's camera-motion transforms into a ".trf" file.
#pragma once
#include <cstdint>
#include <string>

#include "media/FrameConvert.h"
#include "media/VideoSource.h"

struct AVFrame;

struct SwsContext;

namespace qv {

class TFFMpegVideo;
class TIniFile;
class TStream;

class TVideoSource2 : public TFrameSource {
  QV_CLASS(TVideoSource2, TFrameSource)
 public:
  TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& fileName, const TVideoOpenOptions& options);
  void Destroy() override;

  bool CopyToImage(TYUVImage* image) override;
  bool CopyToBitmap(TBitmap* bitmap) override;
  std::u16string GetPixelFormatName() override;
  bool IsHardwareDecoding() override { return UseHardware; }
  bool DecodeFrame(int32_t index) override;

  // Opens Video over the stream with the filters and fills Params.
  bool Open(TStream* stream, const std::u16string& fileName);

  std::u16string Name;
  int64_t StartPosition = 0;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  TIniFile* Filters = nullptr;
  bool UseHardware = false;
  bool Opened = false;
  bool Stabilize = false;
  bool Denoise = false;
  int32_t StabilizationLevel = 0;
  int32_t DenoiseLevel = 0;
  int32_t Zoom = 0;
  bool MultiThreaded = false;
  int32_t HwErrors = 0;
  Ref<TFFMpegVideo> Video;
  double FrameDurationUs = 0;
  double FramesPerUs = 0;
  int32_t DecodedIndex = -1;
  int32_t LastIndex = 0;
  Ref<TFFVideoFormatConvertor> YuvConverterSlot;
  Ref<TFFVideoFormatConvertor> BitmapConverterSlot;
  Ref<TFFVideoFormatConvertor> RgbConverterSlot;
  // The picture of DecodedIndex: a reference to the frame the decoder delivered, kept
  // while the decoder runs one frame ahead. ShownIndex is that frame's own index (its
  // time in frames), PendingIndex that of the decoded frame waiting in Video (-1: none).
  AVFrame* Shown = nullptr;
  int32_t ShownFormat = -1;
  int32_t ShownIndex = -1;
  int32_t PendingIndex = -1;

 private:
  // A picture of another size than the clip's (a stream whose size changes midway) is
  // scaled to the clip's size, as the ffmpeg tool scales it for its output.
  bool ScaleShownFrame();
  SwsContext* Scaler = nullptr;
  bool SeekToIndex(int32_t index);
  // Both frames follow the same key frame of the container's index.
  bool SameKeyFrame(int32_t a, int32_t b) const;
  bool StepTo(int32_t index);
  bool HasPicture() const;
  // The index a frame time falls on (to the nearest frame); unknown when there is no time.
  int32_t IndexOfTime(int64_t timeUs, int32_t unknown) const;
  void TakeShownFrame();
  void DropShownFrame();
  const AVFrame* ShownFrame() const;
};

// The decoder threads of a software decoder for that many usable processors: one more
// than them (at most 16) while the rest of the work is not known. Given the clip's
// pixels and the encoder's work on a frame (SetEncoderFrameWork), the decoder gets three
// times the processors its share of the two needs, and one to keep a frame in flight,
// at least two: a slow encoder leaves the decoder little to do, and every frame thread
// holds a decoder context and pictures of its own.
int32_t DecoderThreadCount(int32_t processors, int64_t clipPixels = 0, double encoderFrameWork = 0);

// The processor time the running job's encoder spends on a frame, counted in the clip
// pixels a decoder decodes in that time; 0 (the default) for no encoder or one whose
// cost is not known. Clips opened with the decoder's own threads follow it.
void SetEncoderFrameWork(double clipPixels);
double EncoderFrameWork();

// Installed into VideoSourceFactoryHook at initialisation. Nil for no stream or when
// the file does not open; the stream then stays with the caller.
TVideoSource* VideoSource2Factory(TStream* stream, bool ownsStream, const std::u16string& fileName,
                                  const TVideoOpenOptions& options);

// The ".trf" file of a video file for this process (the file exists once a first pass
// wrote it). Keyed by the full file name.
std::u16string GetTransformFileName(const std::u16string& videoFileName);

// (context, progress 0..1, preview bitmap) → false stops the pass.
using TStabilizationProgress = bool (*)(void* context, double progress, TBitmap* preview);
// Decodes the clip through the first-pass filter (its text ends with "result=", the
// transform file is appended) so that the filter writes the transforms.
bool RunStabilizationFirstPass(const std::u16string& fileName, const std::u16string& transformFileName,
                               const std::u16string& firstPassText, int32_t width, int32_t height,
                               int32_t startFrame, int32_t endFrame, TStabilizationProgress progress,
                               void* context);
// A path escaped as a filter option value inside a filter-graph description.
std::u16string EscapeFilterPath(const std::u16string& path);

bool TryAcquireHwSlot();
void ReleaseHwSlot();
int32_t HwSlotsInUse();

// The settings file of the filter texts, next to the executable.
std::u16string VideoFiltersFileName();

void InitFFMpegFrameSource();
void FinalizeFFMpegFrameSource();

}  // namespace qv
