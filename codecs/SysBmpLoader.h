// The BMP image loader: decodes the whole file at once and wraps the bitmap in a store.
#pragma once
#include <string>

#include "imaging/SysImage.h"

namespace qv {

class TStream;

// Nil, with the stream where it was, when the data is not a BMP the decoder accepts. A
// 32-bit image whose alpha bytes are all 0 loads opaque.
TBitmapStore* LoadBmpStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser);

void InitSysBmpLoader();

}  // namespace qv
