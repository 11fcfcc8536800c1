// The GIF image loader: the first frame as a still picture, or for animations loaded
// under "name.gif|framesatlas" an atlas of every composed frame, cells left to right,
// described by a TTilesTag on the store.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/SysImage.h"

namespace qv {

class TFPReaderGif;
class TStream;

// The atlas never holds more pixels than this; longer animations are cut.
constexpr int64_t kMaxGifAtlasPixels = 52428800;

// The current graphic control delay in milliseconds; a delay of 0 counts as 50 ms.
int32_t GifFrameDelay(const TFPReaderGif* reader);
// Nil with the position kept for data that is not a GIF; nil with the position where
// reading stopped for a GIF whose first frame gives no bitmap.
TBitmapStore* LoadGifStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser,
                           bool atlas);

void InitSysGifLoader();

}  // namespace qv
