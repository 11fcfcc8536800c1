// The encoding job as the encoding progress logic and the task runner use it: the
// job's set-up values from a parameter line, its polling, pause and stop.
#pragma once
#include "encoding/EncodeJob.h"
#include "encoding/KroEncoder.h"

namespace qv {

class TKroEncodeJob : public TEncodeJob {
  QV_CLASS(TKroEncodeJob, TEncodeJob)
 public:
  TKroEncodeJob();
  void Destroy() override;
  bool Encode2(const TEncodeJobParams& params) override;
  double GetProgress() override { return FJob->GetProgress(); }
  uint32_t GetElapsedMs() override { return FJob->GetElapsedMs(); }
  bool IsPaused() override { return FJob->IsPaused(); }
  void SetPaused(bool paused) override { FJob->SetPaused(paused); }
  bool IsFinished() override { return FJob->IsFinished(); }
  // Done means the last frame went out and the job did not fail: a failed job's output
  // is never taken for a result, even where an older file of that name exists.
  bool IsDone() override { return FJob->IsDone() && !FJob->HasFailed(); }
  bool IsFirstPass() override { return FJob->IsFirstPass(); }
  void Stop() override { FJob->Stop(); }
  int32_t GetDurationMs() override { return FJob->DurationMs(); }
  std::u16string GetErrorText() override { return FJob->FailureMessage(); }
  std::u16string GetNotes() override { return FJob->Notes(); }
  TImage* GetPreviewImage() override { return FJob->GetPreviewImage(); }

  TKroEncoder* Job() const { return FJob; }

 private:
  TKroEncoder* FJob = nullptr;
};

TEncodeJob* CreateKroEncodeJob();

}  // namespace qv
