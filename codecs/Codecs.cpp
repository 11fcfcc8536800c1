#include "codecs/Codecs.h"

#include "codecs/LoadCallBack.h"

namespace qv {

void InitCodecs() { InitLoadCallBack(); }

void FinalizeCodecs() {}

}  // namespace qv
