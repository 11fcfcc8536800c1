#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"
#include "codecs/PackStreams.h"
#include "codecs/PngImage.h"
#include "codecs/SysBmpLoader.h"
#include "codecs/SysGfxLoader.h"
#include "codecs/SysGifLoader.h"
#include "codecs/SysJpegLoader.h"
#include "codecs/SysPngLoader.h"

namespace qv {

void InitCodecs() {
  InitLoadCallBack();
  InitPackStreams();
  // Loaders are tried in registration order; the container looks at its signature first.
  InitSysGfxLoader();
  InitSysJpegLoader();
  InitSysBmpLoader();
  InitSysPngLoader();
  // The GIF entries come after the audio-file icons and the video thumbnails; their
  // extensions never meet those, so only the order among the three GIF entries matters.
  InitSysGifLoader();
}

void FinalizeCodecs() {
  FinalizePngImage();
  FinalizePackStreams();
}

}  // namespace qv
