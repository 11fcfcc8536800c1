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
  FJob->Waker = Waker;
  return FJob->Encode2(p);
}

TEncodeJob* CreateKroEncodeJob() { return Create<TKroEncodeJob>(); }

}  // namespace qv
