#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"
#include "codecs/PngImage.h"

namespace qv {

void InitCodecs() {
  InitLoadCallBack();
  InitPngImage();
}

void FinalizeCodecs() { FinalizePngImage(); }

}  // namespace qv
