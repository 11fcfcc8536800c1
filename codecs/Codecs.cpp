#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"
#include "codecs/MusIcoLoader.h"
#include "codecs/PackStreams.h"
#include "codecs/PngImage.h"
#include "codecs/SysBmpLoader.h"
#include "codecs/SysGfxLoader.h"
#include "codecs/SysGifLoader.h"
#include "codecs/SysJpegLoader.h"
#include "codecs/SysPngLoader.h"
#include "codecs/Thumbnails.h"

namespace qv {

void InitCodecs() {
  InitLoadCallBack();
  InitPackStreams();
  // Loaders are tried in registration order; the container looks at its signature first.
  InitSysGfxLoader();
  InitSysJpegLoader();
  InitSysBmpLoader();
  InitSysPngLoader();
  InitMusIcoLoader();
  // The GIF entries come after the audio-file icons and the video thumbnails; their
  // extensions never meet those, so only the order among the three GIF entries matters.
  InitSysGifLoader();
  // The folder pictures are PNGs: loaded once the PNG loader is there.
  InitThumbnails();
}

void FinalizeCodecs() {
  FinalizeThumbnails();
  FinalizeMusIcoLoader();
  FinalizePngImage();
  FinalizePackStreams();
}

}  // namespace qv
