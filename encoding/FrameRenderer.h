// The frame renderer of an encoding job: opens the project, works out where its picture
// lands in the output frame, runs the stabilisation first pass of the clips that need
// it, and renders frame after frame on a thread of its own into a pool of up to three
// frames (fewer of a huge frame), from which the job's video callback takes them in order.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/Monitors.h"
#include "core/RefObject.h"
#include "encoding/EncodeJob.h"
#include "media/VideoSource.h"

namespace qv {

class TBitmap;
class TColorProfile;
class TFileAccessor;
class TIniFile;
class TRenderPool;
class TSysBitmap;
struct TPlanarFrame;

// Draws one frame of an opened project at a time into a bitmap. The project renderer
// implements it; tests install their own through FrameTransformFactory.
class TFrameTransform : public TRefObject {
  QV_CLASS(TFrameTransform, TRefObject)
 public:
  // Builds everything for the project (not owned; it must outlive the transform).
  virtual bool Open(TFileAccessor* accessor, TIniFile* project, bool flag, bool panScan, const TSize& renderSize,
                    const TFloatRect& pictureRect) = 0;
  // (Re)creates the drawing device when needed; false when there is none.
  virtual bool EnsureDevice() = 0;
  // t and t2 in ms (t2 the second field of an interlaced frame, else 0).
  virtual bool RenderFrame(double t, double t2, TBitmap* bitmap) = 0;
  // Why the last Open or EnsureDevice failed, for the job's failure message.
  std::u16string LastError;

  // Frames in flight: the render thread starts up to FramesInFlight() frames before it
  // takes the first of them, so that drawing, reading back and encoding overlap.
  // SubmitFrame starts the frame of t (and t2) in a slot (0 .. FramesInFlight() − 1);
  // CollectFrame waits for that slot's frame and puts it into the bitmap, which still
  // holds the frame collected before (a frame where nothing moved leaves it so). Slots
  // are collected in the order they were submitted; DiscardFrames drops those not
  // collected. The defaults render one frame at a time, when it is collected.
  static constexpr int32_t MaxFramesInFlight = 4;
  virtual int32_t FramesInFlight() { return 1; }
  virtual bool SubmitFrame(int32_t slot, double t, double t2);
  virtual bool CollectFrame(int32_t slot, TBitmap* bitmap);
  virtual void DiscardFrames() {}
  // While PlanesAllowed (set before Open), a frame that is nothing but a clip's own
  // picture may come as 4:2:0 planes instead: CollectPicture then fills planes (Valid
  // set) and leaves the bitmap; a frame put into the bitmap clears planes' Valid. A frame
  // where nothing moved changes neither. Without planes it is the bitmap every time.
  // The default collects into the bitmap.
  bool PlanesAllowed = false;
  virtual bool CollectPicture(int32_t slot, TBitmap* bitmap, TPlanarFrame* planes);
  // True when collecting the slot will not touch the bitmap: its frame came as planes,
  // or nothing moved. The caller may then collect without a bitmap.
  virtual bool CollectLeavesBitmap(int32_t slot) { (void)slot; return false; }
  // False when collecting the slot will not leave the frame before it standing: its
  // frame is drawn or taken anew, so the planes collected before are not needed again.
  // True when nothing may have moved in it, or when it is not known yet.
  virtual bool CollectMayRepeat(int32_t slot) { (void)slot; return true; }

  // Width over height of one pixel of the render size, set before Open: the slides are
  // laid out in square display units and squeezed into the pixels.
  double PixelAspect = 1;
  // The colour space the frames are drawn into, set before Open: the show's objects
  // convert their pictures and colours into it. Not counted: a built-in profile.
  TColorProfile* OutputProfile = nullptr;

  // The first file of the show that could not be loaded while frames were made, "" while
  // none: its placeholder must not reach the output. Both are safe from any thread.
  std::u16string LoadFailure();
  void NoteLoadFailure(const std::u16string& file);

 private:
  double FSubmitted[MaxFramesInFlight][2] = {};
  std::mutex FLoadLock;
  std::u16string FLoadFailure;
};

// (interlaced, output flag 2, output flag 3, colour correction, in-process) → a new
// transform (one reference, the caller's).
using TFrameTransformFactory = TFrameTransform* (*)(bool interlaced, bool flag2, bool flag3, bool colorCorrection,
                                                    bool inProcess);
// Installed by the encoding library's initialisation (the project renderer).
extern TFrameTransformFactory FrameTransformFactory;

// How long the render thread retries a frame that fails to render before the job
// fails (ms of consecutive failures on one frame).
extern uint32_t RenderRetryLimitMs;
// At most this many frames in flight between drawing and the encoder (1: one at a
// time, as a baseline for speed figures).
extern int32_t FramesInFlightLimit;

class TRenderMonitor : public TActiveMonitor {
  QV_CLASS(TRenderMonitor, TActiveMonitor)
 public:
  // Whether a frame was drawn into a bitmap (a job of planes only never makes one).
  bool FrameBitmapMade() const { return FFrameBitmap != nullptr; }
  // (clip fraction, overall fraction, preview bitmap in RGB).
  using TFirstPassProgress = TMethod<void(double clip, double overall, TBitmap* bitmap)>;
  // The opened project, on the preparing thread, just before the render thread starts.
  using TProjectReady = TMethod<void(TIniFile* project)>;

  // Opens the project and starts the render thread; false (with LastError) when the
  // project cannot be opened, is newer than the program, or the renderer cannot be made
  // (or a clip cannot be decoded: that message comes first).
  // Takes the job's project file, frame size, duration limit, frame rate, interlaced,
  // output flags, colour correction, pan and scan and test only from settings.
  // The project's clips may still be being checked when it returns true, so that the
  // caller sets up its own side meanwhile: ClipsChecked tells.
  bool Prepare(const TEncodeJobParams& settings, const TSize& forcedAspect);
  // Waits for the clip checks Prepare started; false (with LastError naming the first
  // clip, in the project's order, that cannot be decoded) stops the render thread and
  // lets go of the opened clips. True at once when nothing is being checked.
  bool ClipsChecked();
  // Blocks until that frame is rendered and copies it into the bitmap, or into planes
  // when given and the frame came as planes (see TRenderPool::GetFrame); false when the
  // pool was closed (stop or render failure).
  bool GetFrame(int32_t frameIndex, TBitmap* bitmap, TPlanarFrame* planes = nullptr);
  // Closes the pool (waking both sides) and sets the stop flag.
  void Terminate() override;

  // The render thread gave up on a frame: the job fails with RenderError.
  bool RenderFailed() const { return FRenderFailed.load(); }
  std::u16string RenderError();
  // Frames the render thread will make: trunc(duration × frame rate / 1000).
  int32_t FrameCount() const;
  // Times of frame index as the render thread uses them (ms).
  static double FrameTime(int32_t index, double frameRate, int32_t durationMs);

  TFirstPassProgress OnFirstPass;
  // Where the job reads what it needs of the project: once the render thread runs, the
  // project tree is that thread's alone (drawing a slide may add to it).
  TProjectReady OnProjectReady;
  int32_t Duration = 0;  // ms, after the duration limit
  double FrameRate = 0;
  bool Interlaced = false;
  TRect FrameRect;
  // The output's sample aspect ratio, which its stream is tagged with; 0:0 for square
  // pixels (no tag).
  int32_t SarNum = 0, SarDen = 0;
  TIniFile* Project = nullptr;  // owned; the render thread's while it runs
  TFrameTransform* Transform = nullptr;  // owned
  std::u16string LastError;
  // First-pass bookkeeping (ms).
  double FirstPassTotal = 0;
  double FirstPassDone = 0;
  double ClipWeight = 0;
  std::vector<TVideoParams> ClipParams;
  // Time the render thread spent rendering frames (submitting and collecting them) and
  // waiting for a free slot (ms).
  double RenderMs = 0, PutWaitMs = 0;

 protected:
  void Destroy() override;

 private:
  void Execute();
  void RenderFrames();
  void RunFirstPass();
  static bool ReportFirstPass(void* self, double progress, TBitmap* bitmap);
  void Fail(const std::u16string& text);

  TRenderPool* FWritePool = nullptr;
  TRenderPool* FReadPool = nullptr;
  // The frame drawn into a bitmap, made at the first such frame: a job whose frames all
  // come as planes never needs it.
  TSysBitmap* FrameBitmap();
  TSysBitmap* FFrameBitmap = nullptr;
  TSize FFrameSize{};
  TPlanarFrame* FFramePlanes = nullptr;  // owned; Valid: the current frame is these planes
  // The clip checks Prepare left running (waited for by ClipsChecked, or at the end).
  std::shared_ptr<class TClipChecks> FClipChecks;
  std::atomic<bool> FRenderFailed{false};
  std::u16string FRenderError;
};

// Whether the output's colour correction (the profile's "CorrRGB") writes BT.601: for
// outputs of fewer than 720 stored lines, the matrix an untagged picture of that height
// is read with; from 720 lines on it writes BT.709, as the plain conversion does, so HD
// clips keep their matrix. Portrait frames are stored turned: their width is the
// stored height.
bool ColorCorrectionIsBt601(const TEncodeJobParams& settings);

// The colour space of every output: the encoder tags BT.709 primaries and transfer,
// which the built-in "sRGB" profile describes (pictures of that profile are drawn as
// they are). Not counted.
TColorProfile* OutputColorProfile();

// [Main] key of a show whose pixels are not square: the sample aspect ratio of its
// screen size as "num:den" (a conversion of an anamorphic clip at the clip's size).
extern const char16_t* const kShowSampleAspectKey;
// The show's sample aspect ratio; false (and 1:1) when the key is missing, not a ratio
// of two positive numbers, square, or beyond 1:10 or 10:1.
bool ReadShowSampleAspect(TIniFile* project, int32_t& num, int32_t& den);

// The video files a project's slides show ("Video" objects, or their clip entries in
// [Tracks]); each name once.
std::vector<std::u16string> ProjectVideoFiles(TIniFile* project);
// Opens the clip and decodes its first picture; false with the reason when it cannot.
// With opened, the clip is opened as the job's slides open theirs and the source that
// decoded is handed back there.
bool CheckClipDecodes(const std::u16string& fileName, std::u16string& error, Ref<TVideoSource>* opened = nullptr);

}  // namespace qv
