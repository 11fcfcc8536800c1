/*
 * Independent helpers that share no state. The two text parsers both split their input at commas
 * with a local TCommaList, and the shuffle draws from the run-time random generator, which it
 * reseeds on each call that has at least two values.
 */
#include "core/ValueUtils.h"

#include <algorithm>

#include "core/Random.h"

namespace qv {

void ParsePercentList(const TByteString& text, TImageAnimationParams& params) {
  std::vector<int32_t>& list = params.AnimIntervals;
  list.assign(size_t(std::max<int32_t>(params.AnimCount, 0)), 100);
  TCommaList fields;
  fields.Split(text, ',');
  int32_t n = fields.Count();
  if (n == 0) return;
  int32_t last = 100;
  for (int32_t i = 0; i < int32_t(list.size()); ++i) {
    // Once the fields run out, last keeps its value: four frames with "50,200" get 50, 200, 200,
    // 200.
    if (i < n) last = fields.GetInt(i, 0);
    list[size_t(i)] = last;
  }
}

bool SameIntArrays(const std::vector<int32_t>& a, const std::vector<int32_t>& b) { return a == b; }

bool SameImageAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.AnimEnable == b.AnimEnable && a.AnimColumns == b.AnimColumns && a.AnimRows == b.AnimRows &&
         a.AnimCount == b.AnimCount && SameIntArrays(a.AnimIntervals, b.AnimIntervals) &&
         a.AnimRepCount == b.AnimRepCount && a.AnimOffset == b.AnimOffset;
}

TFloatRect TileRect(double width, double height, int32_t columns, int32_t rows, int32_t column, int32_t row) {
  double cw = width / columns, rh = height / rows;
  // The right edge uses the same expression as the next column's left edge, so neighbouring tiles
  // meet without a gap from rounding.
  return {float(column * cw), float(row * rh), float((column + 1) * cw), float((row + 1) * rh)};
}

TByteString LookupPairValue(const TByteString& list, const TByteString& key) {
  TCommaList fields;
  fields.Split(list, ',');
  for (int32_t i = 0; i < fields.Count(); ++i) {
    int32_t start, length;
    fields.GetRange(i, start, length);
    int32_t colon = -1;
    for (int32_t p = start; p < start + length; ++p)
      if (list.ByteAt(p) == ':') {
        colon = p;
        break;
      }
    // A field without a colon is all key; if it matches, the result is empty and the search still
    // ends there.
    int32_t keyLength = colon < 0 ? length : colon - start;
    TByteString fieldKey;
    list.Copy(fieldKey, start, keyLength, true);
    if (fieldKey.CompareText(key) != 0) continue;
    TByteString value;
    // For "ab:cd" at start 0 the colon is at 2, so the value starts at 3 and has 0 + 5 - 2 - 1 = 2
    // bytes.
    if (colon >= 0) list.Copy(value, colon + 1, start + length - colon - 1, true);
    return value;
  }
  return TByteString();
}

void ShuffleIntegers(int32_t* values, int32_t count) {
  if (!values || count < 2) return;
  RuntimeRandomize();
  for (int32_t i = 0; i < count - 1; ++i) {
    // Draws from the positions not yet settled, i included, so a value may stay where it is.
    int32_t j = i + RuntimeRandom(count - i);
    if (j != i) std::swap(values[i], values[j]);
  }
}

}  // namespace qv
