// Small helpers of the codec modules: colour bleeding into transparent pixels with
// the alpha-aware halving it uses, the program name of a command line, and two
// growable list records. (The UTF-16 text detector lives in data/UTF16Detect.h.)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TSysBitmap;

// On an A8R8G8B8 bitmap (the caller guarantees the format): every pixel with
// alpha 0 takes the blue, green and red of the first visible pixel found at the
// same place in the half, quarter and eighth-size images, keeping alpha 0.
// Bitmaps narrower or lower than 2 pixels are left alone.
void BleedTransparentColours(TSysBitmap* bitmap);
// A new A8R8G8B8 bitmap of max(ceil(w / 2), 4) x max(ceil(h / 2), 4) pixels
// averaging only visible source pixels. Successive calls alternate the sampling
// phase (1, 0, 1, ... process-wide). The caller owns the result.
TSysBitmap* HalveAlphaAware(TSysBitmap* bitmap);
// Resets the sampling phase so that the next call uses phase 1 (tests).
void ResetHalvingPhase();

// The bare lower-case name of the program a command line starts (no folder, no
// extension); ">" for any line containing ">".
std::u16string CommandProgramName(const std::u16string& commandLine);

struct TObjList {
  std::vector<TObject*> Items;
  int32_t Count = 0;
  // Raises the count by n, growing the array; the index of the first new slot.
  int32_t AddSlots(int32_t n, int32_t minCapacity);
};

struct TIntList {
  std::vector<int32_t> Items;
  int32_t Count = 0;
  // Raises the count by n, growing the array; the index of the last new slot.
  int32_t AddSlots(int32_t n, int32_t minCapacity);
  // The new value's index.
  int32_t Add(int32_t value, int32_t minCapacity);
};

}  // namespace qv
