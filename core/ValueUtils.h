// Small value helpers: image-animation parameters of slide objects, tile rectangles,
// key:value lookups in comma-separated lists and an integer shuffle.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ByteString.h"
#include "core/Geometry.h"

namespace qv {

// Animation of an image made of frames laid out in a grid.
struct TImageAnimationParams {
  bool AnimEnable = false;
  int32_t AnimColumns = 1;
  int32_t AnimRows = 1;
  int32_t AnimCount = 1;                // number of frames
  std::vector<int32_t> AnimIntervals;  // per frame, in percent of the base interval
  int32_t AnimRepCount = 0;             // loops; 0 or less: endless
  double AnimOffset = 0;                // ms of object time before frame 0 starts
};

// Sizes AnimIntervals to AnimCount entries (none for a count below 1) from a
// comma-separated list: entry i takes field i as an integer (0 when not a number),
// entries past the last field repeat its value; an empty text gives 100 everywhere.
void ParsePercentList(const TByteString& text, TImageAnimationParams& params);
bool SameIntArrays(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
// All fields equal; a NaN offset is never equal.
bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b);

// Cell (column, row) of a width x height area divided into columns x rows, computed
// in double and stored as floats.
TFloatRect TileRect(double width, double height, int32_t columns, int32_t rows, int32_t column, int32_t row);

// The value of the first "key:value" field of a comma-separated list whose key equals
// key case-insensitively; empty when none.
TByteString LookupPairValue(const TByteString& list, const TByteString& key);

// Shuffles values[0 .. count-1] uniformly (Fisher-Yates), seeding the run-time
// generator from the clock first.
void ShuffleIntegers(int32_t* values, int32_t count);

}  // namespace qv
