// What the encoding progress logic needs of one encoding job: set it up from the
// values of a parameter line, then poll, pause and stop it. The encoding job installs
// its factory at initialisation; tests install a double.
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TImage;
struct TParamLineFields;

// Everything one encoding job is set up with, filled once from the parameter line and
// handed unchanged to the job, its encoder set-up and its frame renderer.
struct TEncodeJobParams {
  std::u16string ProjectFile, OutputFile;
  std::u16string VideoEncoder, AudioEncoder;
  std::u16string ExtraOptions;   // switches for the video encoder
  std::u16string QualityOption;  // the switch that carries the quality in quality mode
  TSize FrameSize;
  int32_t VideoRate = 0;  // kbit/s, or the quality in tenths in quality mode
  std::u16string VideoRateText;  // the value as given when it is beyond 32 bits
  int32_t FrameRateNum = 0, FrameRateDen = 0;
  int32_t AudioBitRate = 0;     // kbit/s
  int32_t AudioSampleRate = 0;  // Hz
  int32_t DurationLimit = 0;    // seconds; 0 or less: the whole project
  bool QualityMode = false, Lossless = false, Interlaced = false;
  bool OutputFlag3 = false, OutputFlag2 = false, PanScan = false, ColorCorrection = false;
  bool TestOnly = false;  // set up everything, start no worker

  // numerator / denominator, or 0 when either is not positive.
  double FrameRate() const;
};

// Limits of the numbers a job takes from its parameter line.
constexpr int32_t kMinFrameSide = 2, kMaxFrameSide = 16384;
constexpr int32_t kMaxFrameRateTerm = 1000000;  // numerator and denominator each
constexpr double kMaxFrameRate = 1000;
constexpr int32_t kMaxBitRateKbit = 2000000;    // video and audio: bit/s stay within 32 bits
constexpr int32_t kMaxQualityTenths = 1000;     // quality mode: -100.0 to 100.0
constexpr int32_t kMaxSampleRate = 768000;

// Why the bit rates, the quality or the sample rate of the settings cannot be used;
// "" when they can. The frame size and rate are checked by FrameSizeError and
// FrameRateError, after the project's clips (a clip that cannot be read leaves the
// line without them).
std::u16string EncodeNumbersError(const TEncodeJobParams& settings);
std::u16string FrameSizeError(const TSize& size);
std::u16string FrameRateError(int32_t num, int32_t den);

// The set-up values of a parsed line for one project and output (flags bits 6..0).
TEncodeJobParams MakeEncodeJobParams(const TParamLineFields& fields, const std::u16string& project,
                                     const std::u16string& output);

// Told on the job's own threads when its last frame went out (IsDone turned true; the
// encoder drains) and the moment the job has finished (IsFinished turned true), so that
// its host acts at once rather than at its next poll. Wake may be called from any
// thread, at any time, any number of times.
class TJobWaker : public TRefObject {
  QV_CLASS(TJobWaker, TRefObject)
 public:
  virtual void Wake() = 0;
};

// With the environment variable QV_JOB_TIMES set, writes "job time <s> <what>" to
// standard error (seconds on the monotonic clock), for measuring the time between
// jobs; otherwise nothing.
void NoteJobTime(const char* what);

class TEncodeJob : public TRefObject {
  QV_CLASS(TEncodeJob, TRefObject)
 public:
  // Woken when the job's last frame went out and when it has finished; set before
  // Encode2.
  Ref<TJobWaker> Waker;
  // Starts the job's worker; false (and ErrorText set when known) when it cannot.
  virtual bool Encode2(const TEncodeJobParams& params) = 0;
  // Percent of the whole job, below 100 until the last frame went out.
  virtual double GetProgress() = 0;
  virtual uint32_t GetElapsedMs() = 0;
  virtual bool IsPaused() = 0;
  virtual void SetPaused(bool paused) = 0;
  // The worker has ended and the output is closed.
  virtual bool IsFinished() = 0;
  // The last frame was delivered (also after a stop).
  virtual bool IsDone() = 0;
  virtual bool IsFirstPass() = 0;
  // Freezes the elapsed time and asks the worker to end.
  virtual void Stop() = 0;
  // The project's length in ms as rendered (after the duration limit).
  virtual int32_t GetDurationMs() = 0;
  // Finished with its output in place (the default: the last frame went out).
  virtual bool Succeeded() { return IsDone(); }
  // Why the job failed, in the program's words; empty when nothing is known.
  virtual std::u16string GetErrorText() { return std::u16string(); }
  // What the output leaves out without failing, in the program's words; empty when
  // nothing.
  virtual std::u16string GetNotes() { return std::u16string(); }
  // The newest frame since the last call (one reference, the caller's), or nil when
  // none came.
  virtual TImage* GetPreviewImage() { return nullptr; }
};

using TEncodeJobFactory = TEncodeJob* (*)();
// nil until the encoding job is installed: a run then fails to start.
extern TEncodeJobFactory EncodeJobFactory;
// A new job (creation reference) or nil.
TEncodeJob* CreateEncodeJob();

}  // namespace qv
