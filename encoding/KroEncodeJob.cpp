#include "encoding/KroEncodeJob.h"

#include "core/Geometry.h"
#include "encoding/KroEncoder.h"

namespace qv {

TKroEncodeJob::TKroEncodeJob() : FEncoder(Create<TKroEncoder>()) {}

void TKroEncodeJob::Destroy() {
  if (FEncoder) {
    FEncoder->Stop();
    TRefObject::Release(FEncoder);
    FEncoder = nullptr;
  }
  TEncodeJob::Destroy();
}

bool TKroEncodeJob::Encode2(const TEncodeJobParams& p) {
  return FEncoder->Encode2(p.Project, p.Output, p.VideoEncoder, p.AudioEncoder, p.ExtraOptions, p.QualityOption,
                           TSize{p.Width, p.Height}, p.VideoRate, p.FpsNum, p.FpsDen, p.AudioBitrate, p.SampleRate,
                           p.DurationLimit, p.QualityMode, p.Lossless, p.Interlaced, p.OutputFlag3, p.OutputFlag2,
                           p.PanScan, p.CorrRGB, p.TestOnly);
}

double TKroEncodeJob::GetProgress() { return FEncoder->GetProgress(); }
uint32_t TKroEncodeJob::GetElapsedMs() { return FEncoder->GetElapsedMs(); }
bool TKroEncodeJob::IsPaused() { return FEncoder->IsPaused(); }
void TKroEncodeJob::SetPaused(bool paused) { FEncoder->SetPaused(paused); }
bool TKroEncodeJob::IsFinished() { return FEncoder->IsFinished(); }
bool TKroEncodeJob::IsDone() { return FEncoder->IsDone(); }
bool TKroEncodeJob::IsFirstPass() { return FEncoder->IsFirstPass(); }
void TKroEncodeJob::Stop() { FEncoder->Stop(); }
int32_t TKroEncodeJob::GetDurationMs() { return FEncoder->DurationMs(); }
std::u16string TKroEncodeJob::GetErrorText() { return FEncoder->FailureMessage(); }
bool TKroEncodeJob::Succeeded() { return FEncoder->Succeeded(); }

namespace {
TEncodeJob* CreateKroEncodeJob() { return Create<TKroEncodeJob>(); }
}  // namespace

void InstallKroEncodeJob() { EncodeJobFactory = &CreateKroEncodeJob; }

}  // namespace qv
