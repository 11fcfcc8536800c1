#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"
#include "codecs/PngImage.h"
#include "codecs/SysPngLoader.h"

namespace qv {

void InitCodecs() {
  InitLoadCallBack();
  InitSysPngLoader();
}

void FinalizeCodecs() { FinalizePngImage(); }

}  // namespace qv
