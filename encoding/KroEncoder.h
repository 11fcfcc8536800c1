// One encoding job: a slideshow project rendered frame by frame and written, with the
// project's soundtrack, into one output video file. The job's worker thread drives the
// FFmpeg encoder, which pulls pictures from the frame renderer and sound from the
// soundtrack through two callbacks. The output is written under a temporary name beside
// the target and takes the target's name only when the job succeeded; a stopped or
// failed job leaves the target as it was.
//
// Use: Encode2 (false: the job failed to start, see FailureMessage), then poll
// GetProgress / GetElapsedMs / IsFinished from any thread; SetPaused and Stop at any
// time. Once IsFinished: Succeeded, or HasFailed with FailureMessage, or WasStopped.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/Monitors.h"
#include "core/RefObject.h"
#include "encoding/EncodeJob.h"

struct AVFrame;

struct AVBufferRef;

namespace qv {

class TAtomicFile;
class TAudioSource;
class TBitmap;
class TFFEncoder;
class TImage;
class TIniFile;
class TKroAudioSource;
class TStream;
class TRenderMonitor;
class TSysBitmap;
struct TPlanarFrame;

class TKroEncoder : public TActiveMonitor {
  QV_CLASS(TKroEncoder, TActiveMonitor)
 public:
  // Sets the job up and, unless settings.TestOnly, starts its worker. False when any
  // step of the set-up fails; FailureMessage then says which.
  bool Encode2(const TEncodeJobParams& settings);

  // Overall progress in percent.
  double GetProgress();
  uint32_t GetElapsedMs();
  bool IsPaused();
  void SetPaused(bool value);
  // The worker waits in a pause: no frame is in flight, nothing changes until resumed.
  bool IsHeld();
  // Every thread of the job has ended (the render thread too) and the output is closed
  // (renamed or removed).
  bool IsFinished();
  // The last frame was delivered, or the job was stopped.
  bool IsDone();
  bool IsFirstPass();
  // Cancels the job: the worker ends soon, and the temporary output is removed.
  void Stop();
  // The newest frame since the last call as an RGB image named "EncoderPreview" (one
  // reference, the caller's), or nil when none came.
  TImage* GetPreviewImage();

  // Outcome, meaningful once IsFinished (or after Encode2 returned false).
  bool HasFailed();
  std::u16string FailureMessage();
  bool WasStopped();
  // Finished, not stopped, not failed: the output file is in place.
  bool Succeeded();

  // Read after Encode2.
  int32_t DurationMs() const { return FDuration; }
  // What the output leaves out of the project without failing (sound files that cannot
  // be played, the part of a clip file after its data ends early), in the program's
  // words; empty when nothing.
  const std::u16string& Notes() const { return FNotes; }
  int32_t FrameCount() const;
  double FrameRate() const { return FFrameRate; }
  bool HasSound() const { return FSoundtrack != nullptr; }
  TRenderMonitor* Renderer() const { return FRenderer; }
  TFFEncoder* Encoder() const { return FEncoder; }
  const std::u16string& OutputName() const { return FOutputName; }
  // Woken on the worker thread once the job has finished.
  Ref<TJobWaker> Waker;

  // Where the worker's time went (ms): waiting for rendered frames, and packing them.
  double FrameWaitMs() const { return FFrameWaitMs; }
  double PackMs() const { return FPackMs; }
  double WorkerMs() const { return FWorkerMs; }

  // The video option text for the encoder from the job's arguments.
  static std::u16string VideoOptionText(const std::u16string& extraOptions, const std::u16string& qualityOption,
                                        int32_t videoRate, bool qualityMode, bool lossless);
  // " " + template, with every "%quality%" replaced by value, or value appended after a
  // blank when there is none.
  static std::u16string ApplyQualityTemplate(const std::u16string& templ, const std::u16string& value);

  // The job's frame bitmaps hold V, U, Y in bytes 0, 1, 2 of each pixel (R8G8B8).
  static void PackYUV420P(TSysBitmap* bitmap, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yStride,
                          int32_t chromaStride);
  static void PackYUV422P(TSysBitmap* bitmap, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yStride,
                          int32_t chromaStride);
  static void PackNV12(TSysBitmap* bitmap, uint8_t* y, uint8_t* uv, int32_t yStride, int32_t uvStride);
  // A new R8G8B8 RGB bitmap of the YUV frame.
  static TSysBitmap* PreviewYUVToRGB(TSysBitmap* yuv);
  // A new bitmap of swapped size: source (x, y) goes to column y of row width − 1 − x.
  static TSysBitmap* RotateBitmap90(TSysBitmap* source);

 protected:
  void Destroy() override;

 private:
  void Execute();
  bool GetVideoFrame(TFFEncoder* sender, AVFrame* frame, int32_t frameNumber);
  int32_t GetAudioSamples(TFFEncoder* sender, uint8_t* buffer, int32_t count);
  void FirstPassProgress(double clip, double overall, TBitmap* bitmap);
  // Inside the lock: sleeps while paused and not stopped.
  void WaitWhilePaused();
  void UpdateElapsed();
  TSysBitmap* TakeBitmap(const TSize& size);
  void GiveBackBitmap(TSysBitmap* bitmap);
  void SetPreview(TSysBitmap* bitmap, bool firstPass);
  // Inside the lock: the delivered planes (a reference of the buffer lent to the codec)
  // become the preview.
  void SetPreviewPlanes(AVBufferRef* planes);
  bool SetupFailed(const std::u16string& message);
  // On the preparing thread, before the render thread starts: what the job needs of
  // the project tree (sound, notes), which it never reads again.
  void ReadProject(TIniFile* project);
  // The notice of clips whose data ends early or whose pictures cannot be read for a
  // stretch; what is known of them comes from the clip checks (which it waits for), so
  // it is asked once they are done.
  static std::u16string ShortClipNotice(const std::vector<std::u16string>& clips);
  void SetFailed(const std::u16string& message);
  // Closes the encoder and puts the output in place, or removes it.
  void FinishOutput();

  TFFEncoder* FEncoder = nullptr;
  TRenderMonitor* FRenderer = nullptr;
  TAudioSource* FSoundtrack = nullptr;
  // What ReadProject found, taken over by Encode2.
  TKroAudioSource* FProjectSound = nullptr;
  bool FHasSound = false;
  bool FProjectRead = false;
  std::vector<std::u16string> FClipFiles;  // the project's clips, for the notes
  TSize FFrameSize;
  TAtomicFile* FOutput = nullptr;
  TStream* FOutputStream = nullptr;
  std::u16string FOutputName;
  TSysBitmap* FPreview = nullptr;
  std::vector<TSysBitmap*> FSpare;
  // Frames of 4:2:0 output that the encoder takes as planes: the one being delivered,
  // and the newest delivered one, which is the preview when FPreviewPlanes is set. A
  // delivered frame is lent to the codec without a copy; it comes back to the store when
  // neither the codec nor the preview reads it any more, and is delivered into again.
  struct TPlaneStore;
  TPlanarFrame* FPlanes = nullptr;
  AVBufferRef* FPreviewFrame = nullptr;
  std::shared_ptr<TPlaneStore> FPlaneStore;
  bool FPreviewPlanes = false;
  bool FTakesPlanes = false;
  bool FPreviewRGB = false;
  double FStepProgress = 0;
  double FProgress = 0;
  double FFirstPassShare = 0;
  int64_t FStartTime = 0;
  bool FStarted = false;
  int64_t FFrozenElapsed = 0;
  int64_t FElapsed = 0;
  int64_t FElapsedAtPause = 0;
  bool FFinished = false;
  bool FPaused = false;
  int32_t FHeld = 0;  // callbacks waiting in a pause
  bool FAtEnd = false;
  bool FInFirstPass = false;
  bool FPortrait = false;
  bool FHardware = false;
  bool FPacked422 = false;
  int32_t FDuration = 0;
  double FFrameRate = 0;
  bool FTestOnly = false;
  bool FStopped = false;
  bool FFailed = false;
  std::u16string FFailure;
  std::u16string FNotes;
  int32_t FFramesDelivered = 0;
  double FFrameWaitMs = 0, FPackMs = 0, FWorkerMs = 0;
};

}  // namespace qv
