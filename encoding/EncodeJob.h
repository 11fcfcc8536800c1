// What the encoding progress logic needs of one encoding job: set it up from the
// values of a parameter line, then poll, pause and stop it. The encoding job installs
// its factory at initialisation; tests install a double.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

struct TParamLineFields;

// The set-up values, in the order the job takes them.
struct TEncodeJobParams {
  std::u16string Project, Output;
  std::u16string VideoEncoder, AudioEncoder, ExtraOptions, QualityOption;
  int32_t Width = 0, Height = 0;
  int32_t VideoRate = 0;  // kbit/s, or the quality in tenths in quality mode
  int32_t FpsNum = 0, FpsDen = 0;
  int32_t AudioBitrate = 0, SampleRate = 0;
  int32_t DurationLimit = 0;  // seconds; 0: the whole project
  bool QualityMode = false, Lossless = false, Interlaced = false;
  bool OutputFlag3 = false, OutputFlag2 = false, PanScan = false, CorrRGB = false;
  bool TestOnly = false;
};

// The set-up values of a parsed line for one project and output (flags bits 6..0).
TEncodeJobParams MakeEncodeJobParams(const TParamLineFields& fields, const std::u16string& project,
                                     const std::u16string& output);

class TEncodeJob : public TRefObject {
  QV_CLASS(TEncodeJob, TRefObject)
 public:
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
};

using TEncodeJobFactory = TEncodeJob* (*)();
// nil until the encoding job is installed: a run then fails to start.
extern TEncodeJobFactory EncodeJobFactory;
// A new job (creation reference) or nil.
TEncodeJob* CreateEncodeJob();

}  // namespace qv
