/*
 * Weighs the evidence for UTF-16 in one pass over the buffer, reading each byte pair as a
 * little-endian unit. The pass counts suspicious units and sums how much the low and the high
 * bytes change from one unit to the next. The totals become flags, from which a single byte
 * order's group is kept. Nothing is remembered between calls.
 */
#include "data/UTF16Detect.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

uint16_t DetectUTF16Encoding(const uint8_t* bytes, int32_t start, int32_t count, uint16_t mask) {
  if (!bytes || count < 2 || start < 0) return 0;
  if (count == 2 && bytes[start] != 0 && bytes[start + 1] == 0) return 0;

  int64_t end = int64_t(start) + count;
  // A trailing zero unit is most likely a terminator, not text.
  if (count > 2 && count % 2 == 0 && bytes[end - 1] == 0) end -= 2;

  int32_t zeros = 0, controls = 0, revControls = 0, illegal = 0, splitBreaks = 0;
  int64_t lowVariation = 0, highVariation = 0;
  int prevLo = 0, prevHi = 0;
  int lastLo = 0, lastHi = 0;
  bool any = false;
  for (int64_t i = start; i + 1 < end; i += 2) {
    int lo = bytes[i], hi = bytes[i + 1];
    uint16_t u = uint16_t(lo | (hi << 8));
    switch (u) {
      case 0x0000: ++zeros; break;
      case 0x0009: case 0x000A: case 0x000D: case 0x0020: case 0x3000: ++controls; break;
      case 0x0900: case 0x0A00: case 0x0D00: case 0x2000: ++revControls; break;
      case 0x0A0D: case 0xFFFF: ++illegal; break;
      default: break;
    }
    // CR and LF bytes that touch across two units, in either order, hint at single-byte text.
    if ((lo == 0x0D && prevHi == 0x0A) || (lo == 0x0A && prevHi == 0x0D)) ++splitBreaks;
    if (lo == 0) ++zeros;
    if (hi == 0) ++zeros;
    lowVariation += std::abs(lo - prevLo);
    highVariation += std::abs(hi - prevHi);
    prevLo = lo;
    prevHi = hi;
    lastLo = lo;
    lastHi = hi;
    any = true;
  }
  if (any) {
    if ((lastLo == 0x0D && lastHi == 0x0A) || (lastLo == 0x0A && lastHi == 0x0D)) ++splitBreaks;
    if (lastHi == 0 && zeros > 0) --zeros;
    if (lastHi == 0x1A) ++splitBreaks;
  }

  uint16_t flags = 0;
  if (lowVariation < 127 && highVariation == 0) flags |= UTF16_ASCII;
  if (highVariation < 127 && lowVariation == 0) flags |= UTF16_REVERSE_ASCII;
  // The bytes that vary more are taken as the low ones. For 31 04 3F 04 32 04 the low sum is 49 +
  // 14 + 13 = 76 and the high sum 4; 12 < 76 sets the flag.
  if (3 * highVariation < lowVariation) flags |= UTF16_STATISTICS;
  if (3 * lowVariation < highVariation) flags |= UTF16_REVERSE_STATISTICS;
  if (controls > 0) flags |= UTF16_CONTROLS;
  if (revControls > 0) flags |= UTF16_REVERSE_CONTROLS;
  // With start 0, 400 bytes tolerate 9 split breaks and the tenth condemns them; below 40 bytes
  // the limit is 0 and one is enough.
  int64_t splitLimit = (int64_t(start) + std::min<int64_t>(end - start, 512)) / 40;
  if (zeros > 0 || illegal > 0 || (splitBreaks > 0 && splitBreaks >= splitLimit)) flags |= UTF16_ILLEGAL_CHARS;
  if (end % 2 != 0) flags |= UTF16_ODD_LENGTH;
  if (zeros > 0) flags |= UTF16_NULL_BYTES;
  uint16_t first = uint16_t(bytes[start] | (bytes[start + 1] << 8));
  if (first == 0xFEFF)
    flags |= UTF16_SIGNATURE;
  else if (first == 0xFFFE)
    flags |= UTF16_REVERSE_SIGNATURE;

  // A signature decides first, even over illegal characters or an odd length. Without one, either
  // of those gives 0, and little-endian evidence wins over big-endian when both exist.
  uint16_t result;
  if (flags & UTF16_SIGNATURE)
    result = flags & 0x000F;
  else if (flags & UTF16_REVERSE_SIGNATURE)
    result = flags & 0x00F0;
  else if (!(flags & 0x0F00) && (flags & 0xF00F))
    result = flags & 0x000F;
  else if (!(flags & 0x0F00) && (flags & 0xF0F0))
    result = flags & 0x00F0;
  else
    result = 0;
  if (mask & 0x00FF) result &= mask;
  return result;
}

}  // namespace qv
