#include "media/Media.h"

#include "media/AudioPlayer.h"
#include "media/FFLoader.h"
#include "media/FFMpegAudio.h"
#include "media/MP3Decoder.h"
#include "media/OpenedClips.h"
#include "media/Mpg123AudioSource.h"
#include "media/VideoPreview.h"
#include "media/VideoSource.h"
#include "media/WaveOut.h"
#include "media/SpeedVideoSource.h"
#include "media/FFMpegFrameSource.h"
#include "media/GifVideoSource.h"

namespace qv {

void InitMedia() {
  InitFFLoader();
  InitVideoSource();
  InitFFMpegFrameSource();
  // Asked before the FFmpeg source, after the speed names.
  InitGifVideoSource();
  // The FFmpeg audio opener goes in before the MP3 one, which is asked first.
  InitFFMpegAudio();
  InitSpeedVideoSource();
  InitMP3Decoder();
  // Asked before the openers installed earlier.
  InitMpg123AudioSource();
  InitWaveOut();
  InitAudioPlayer();
  InitVideoPreview();
}

void FinalizeMedia() {
  FinalizeOpenedClips();
  FinalizeVideoPreview();
  FinalizeAudioPlayer();
  FinalizeWaveOut();
  FinalizeSpeedVideoSource();
  FinalizeGifVideoSource();
  FinalizeMpg123AudioSource();
  FinalizeMP3Decoder();
  FinalizeFFMpegAudio();
  FinalizeFFMpegFrameSource();
  FinalizeVideoSource();
  FinalizeFFLoader();
}

}  // namespace qv
