#include "media/Media.h"

#include "media/FFLoader.h"
#include "media/MP3Decoder.h"
#include "media/VideoSource.h"
#include "media/SpeedVideoSource.h"
#include "media/VideoSource2.h"

namespace qv {

void InitMedia() {
  InitFFLoader();
  InitVideoSource();
  InitVideoSource2();
  InitSpeedVideoSource();
  InitMP3Decoder();
}

void FinalizeMedia() {
  FinalizeSpeedVideoSource();
  FinalizeMP3Decoder();
  FinalizeVideoSource2();
  FinalizeVideoSource();
  FinalizeFFLoader();
}

}  // namespace qv
