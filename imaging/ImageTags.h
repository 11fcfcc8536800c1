// Tags that image loaders attach to a store: the frames atlas of an animated picture
// tells its cell grid, frame count and timing.
#pragma once
#include <cstdint>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

class TBitmapStore;
class TImage;

// The cells of a frames atlas, one frame each, left to right.
class TTilesTag : public TRefObject {
  QV_CLASS(TTilesTag, TRefObject)
 public:
  // Attached to the store when one is given (the store then owns the tag).
  explicit TTilesTag(TBitmapStore* store = nullptr);

  int32_t Count = 0;
  int32_t Columns = 0;
  int32_t Rows = 0;
  int32_t TileWidth = 0, TileHeight = 0;
  int64_t TotalDuration = 0;    // milliseconds
  int32_t AverageInterval = 0;  // TotalDuration div Count
  TByteString Intervals;        // "100,100,50": each frame's delay in milliseconds
  int32_t RepeatCount = 0;      // 0 endless
};

// The atlas tag of the image's store, or nil.
TTilesTag* FindTilesTag(TImage* image);

}  // namespace qv
