// The encoding job behind the encode run's job interface.
#pragma once
#include "encoding/EncodeJob.h"

namespace qv {

class TKroEncoder;

class TKroEncodeJob : public TEncodeJob {
  QV_CLASS(TKroEncodeJob, TEncodeJob)
 public:
  TKroEncodeJob();
  bool Encode2(const TEncodeJobParams& params) override;
  double GetProgress() override;
  uint32_t GetElapsedMs() override;
  bool IsPaused() override;
  void SetPaused(bool paused) override;
  bool IsFinished() override;
  bool IsDone() override;
  bool IsFirstPass() override;
  void Stop() override;
  int32_t GetDurationMs() override;
  std::u16string GetErrorText() override;
  bool Succeeded() override;
  TKroEncoder* Encoder() const { return FEncoder; }

 protected:
  void Destroy() override;

 private:
  TKroEncoder* FEncoder = nullptr;
};

// Installs TKroEncodeJob as the encode runs' job.
void InstallKroEncodeJob();

}  // namespace qv
