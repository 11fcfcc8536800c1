#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"
#include "codecs/PngImage.h"
#include "codecs/SysBmpLoader.h"
#include "codecs/SysJpegLoader.h"
#include "codecs/SysPngLoader.h"

namespace qv {

void InitCodecs() {
  InitLoadCallBack();
  // Loaders are tried in registration order.
  InitSysJpegLoader();
  InitSysBmpLoader();
  InitSysPngLoader();
}

void FinalizeCodecs() { FinalizePngImage(); }

}  // namespace qv
