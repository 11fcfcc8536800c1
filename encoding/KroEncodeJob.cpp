#include "encoding/KroEncodeJob.h"

#include <utility>

namespace qv {

TKroEncodeJob::TKroEncodeJob() : FJob(Create<TKroEncoder>()) {}

void TKroEncodeJob::Destroy() {
  // A job still running keeps itself alive until its worker has closed the output.
  TRefObject::Free(std::exchange(FJob, nullptr));
  TEncodeJob::Destroy();
}

bool TKroEncodeJob::Encode2(const TEncodeJobParams& p) {
  return FJob->Encode2(p.Project, p.Output, p.VideoEncoder, p.AudioEncoder, p.ExtraOptions, p.QualityOption,
                       TSize{p.Width, p.Height}, p.VideoRate, p.FpsNum, p.FpsDen, p.AudioBitrate, p.SampleRate,
                       p.DurationLimit, p.QualityMode, p.Lossless, p.Interlaced, p.OutputFlag3, p.OutputFlag2,
                       p.PanScan, p.CorrRGB, p.TestOnly);
}

TEncodeJob* CreateKroEncodeJob() { return Create<TKroEncodeJob>(); }

}  // namespace qv
