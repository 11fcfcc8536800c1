#include "media/Media.h"

#include "media/FFLoader.h"
#include "media/VideoSource.h"
#include "media/VideoSource2.h"

namespace qv {

void InitMedia() {
  InitFFLoader();
  InitVideoSource();
  InitVideoSource2();
}

void FinalizeMedia() {
  FinalizeVideoSource2();
  FinalizeVideoSource();
  FinalizeFFLoader();
}

}  // namespace qv
