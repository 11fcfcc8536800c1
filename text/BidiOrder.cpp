/*
 * Takes a slice of UTF-16 text and works out where each unit lands on screen and at which
 * embedding level. The slice is first decoded to whole code points, because FriBidi works on
 * those. Levels are then resolved or forced by the mode and drive the line reordering, whose
 * visual-to-logical map is finally inverted and widened back to units.
 */
#include "text/BidiOrder.h"

#include <fribidi.h>

#include <algorithm>
#include <numeric>

namespace qv {

TBidiOrder GetBidiOrder(const std::u16string& text, int32_t start, int32_t count, int32_t bidiMode) {
  TBidiOrder out;
  // A start outside the text or a count below 1 gives empty vectors, so a caller must check their
  // size before indexing.
  if (start < 1 || count <= 0 || start > int32_t(text.size())) return out;
  // Trims a count that runs past the end: 5 units with start 4 and count 10 leave 2.
  count = std::min<int32_t>(count, int32_t(text.size()) - start + 1);
  // Code points and the unit each begins at.
  std::vector<FriBidiChar> cps;
  std::vector<int32_t> unitOf;
  for (int32_t i = start - 1; i < start - 1 + count;) {
    char32_t c = text[size_t(i)];
    int32_t n = 1;
    // Half a pair, whether alone or cut off by the end of the slice, goes through as a one-unit
    // code point.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < start - 1 + count && text[size_t(i + 1)] >= 0xDC00 &&
        text[size_t(i + 1)] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[size_t(i + 1)] - 0xDC00);
      n = 2;
    }
    cps.push_back(c);
    unitOf.push_back(i - (start - 1));
    i += n;
  }
  const FriBidiStrIndex len = FriBidiStrIndex(cps.size());
  std::vector<FriBidiCharType> types(cps.size());
  std::vector<FriBidiBracketType> brackets(cps.size());
  std::vector<FriBidiLevel> levels(cps.size());
  fribidi_get_bidi_types(cps.data(), len, types.data());
  fribidi_get_bracket_types(cps.data(), len, types.data(), brackets.data());
  FriBidiParType dir = (bidiMode == 2 || bidiMode == 4) ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (bidiMode == 3 || bidiMode == 4) {
    // An override lays every character out in the one direction.
    std::fill(levels.begin(), levels.end(), FriBidiLevel(bidiMode == 4 ? 1 : 0));
  } else if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &dir, levels.data()) == 0) {
    std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
  }
  std::vector<FriBidiStrIndex> map(cps.size());
  std::iota(map.begin(), map.end(), 0);
  // The reordering may rewrite the levels of trailing white space, so it gets a copy and Levels
  // reports the resolved ones.
  std::vector<FriBidiLevel> lineLevels = levels;
  const FriBidiLevel maxLevel = fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), len, 0, dir, lineLevels.data(), nullptr, map.data());
  if (maxLevel == 0) std::iota(map.begin(), map.end(), 0);  // failed: keep the logical order
  // map: visual position -> logical code point. Turned into units.
  // Visual unit positions: code points in visual order, each taking its unit count.
  std::vector<int32_t> unitPos(cps.size());
  int32_t pos = 0;
  // A code point's width is the distance to the next one's first unit. For begins 0, 1, 3 in 4
  // units, fully reversed, the positions become 3, 1, 2, 0: the pair in the middle keeps its high
  // half first.
  for (size_t v = 0; v < map.size(); ++v) {
    const size_t cp = size_t(map[v]);
    unitPos[cp] = pos;
    pos += (cp + 1 < cps.size() ? unitOf[cp + 1] : count) - unitOf[cp];
  }
  out.Visual.assign(size_t(count), 0);
  out.Levels.assign(size_t(count), 0);
  for (size_t cp = 0; cp < cps.size(); ++cp) {
    const int32_t end = cp + 1 < cps.size() ? unitOf[cp + 1] : count;
    for (int32_t u = unitOf[cp]; u < end; ++u) {
      out.Visual[size_t(u)] = unitPos[cp] + (u - unitOf[cp]);
      out.Levels[size_t(u)] = levels[cp];
    }
  }
  return out;
}

}  // namespace qv
