/*
 * Classifies UTF-16 units by direction, turns the classes into embedding levels and the levels
 * into a visual order. BidiClassify copies classes from a table into items, and BidiResolveLevels
 * rewrites those items in place: first the base level, then the explicit codes, then each stretch
 * of equal level through ResolveRun. BidiReorderLevels takes plain byte levels, so a caller copies
 * the resolved levels into such an array in between. IsRightToLeftText and BidiSplitRuns need the
 * classes alone. The table is the one shared state and stays unchanged once built.
 */
#include "controls/BidiText.h"

#include <algorithm>
#include <array>

namespace qv {

namespace {

using TClassTable = std::array<uint8_t, 65536>;

const TClassTable& ClassTable() {
  static const TClassTable table = [] {
    // Zero is bcON, so a unit that no range below covers, surrogate halves included, counts as
    // neutral.
    TClassTable t{};
    const auto fill = [&t](int32_t first, int32_t last, uint8_t cls) {
      for (int32_t c = first; c <= last; ++c) t[size_t(c)] = cls;
    };
    fill(65, 90, bcL);
    fill(97, 122, bcL);
    fill(192, 246, bcL);
    fill(249, 680, bcL);
    fill(1025, 1103, bcL);
    fill(1105, 1116, bcL);
    for (int32_t c : {44, 46, 47, 8239}) t[size_t(c)] = bcCS;
    fill(48, 57, bcEN);
    t[32] = bcWS;
    fill(768, 895, bcNSM);
    fill(1611, 1618, bcNSM);
    fill(1425, 1524, bcR);
    fill(1569, 1610, bcAL);
    fill(1646, 1747, bcAL);
    fill(1632, 1641, bcAN);
    fill(1776, 1785, bcAN);
    t[8234] = bcLRE;
    t[8235] = bcRLE;
    t[8236] = bcPDF;
    t[8237] = bcLRO;
    t[8238] = bcRLO;
    return t;
  }();
  return table;
}

bool IsStrong(uint8_t c) { return c == bcL || c == bcR || c == bcAL; }
bool IsNeutral(uint8_t c) { return c == bcON || c == bcWS || c == bcS || c == bcB; }
// Numbers count as right to left for the neutral rules.
uint8_t NeutralContext(uint8_t c) { return (c == bcEN || c == bcAN) ? uint8_t(bcR) : c; }
uint8_t DirectionOf(int32_t level) { return (level & 1) ? uint8_t(bcR) : uint8_t(bcL); }

// Rules W1-W7, N1-N2 and I1-I2 for one level run (its characters in t, their items
// in at).
void ResolveRun(std::vector<uint8_t>& t, int32_t level, uint8_t sos, uint8_t eos) {
  // The rules share one array and must keep this order, as each reads what the earlier ones wrote.
  // W2, for instance, needs the AL classes that W3 turns into R.
  const int32_t n = int32_t(t.size());
  // W1: a mark takes the type before it.
  for (int32_t i = 0; i < n; ++i)
    if (t[i] == bcNSM) t[i] = i == 0 ? sos : t[i - 1];
  // W2: European numbers after Arabic letters are Arabic numbers.
  uint8_t lastStrong = sos;
  for (int32_t i = 0; i < n; ++i) {
    if (IsStrong(t[i])) lastStrong = t[i];
    else if (t[i] == bcEN && lastStrong == bcAL) t[i] = bcAN;
  }
  // W3
  for (uint8_t& c : t)
    if (c == bcAL) c = bcR;
  // W4: a single separator between two numbers of one kind joins them.
  for (int32_t i = 1; i + 1 < n; ++i) {
    // The left neighbour may itself have just been joined, so in 1,2,3 both commas become EN. In
    // 1,,2 neither comma has numbers on both sides, and W6 makes them neutral.
    const uint8_t before = t[i - 1], after = t[i + 1];
    if (t[i] == bcES && before == bcEN && after == bcEN) t[i] = bcEN;
    else if (t[i] == bcCS && before == bcEN && after == bcEN) t[i] = bcEN;
    else if (t[i] == bcCS && before == bcAN && after == bcAN) t[i] = bcAN;
  }
  // W5: terminators next to European numbers become numbers.
  for (int32_t i = 0; i < n;) {
    if (t[i] != bcET) {
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < n && t[end] == bcET) ++end;
    // The whole stretch of terminators changes at once, so a number on either side reaches those
    // not directly next to it.
    if ((i > 0 && t[i - 1] == bcEN) || (end < n && t[end] == bcEN)) std::fill(t.begin() + i, t.begin() + end, bcEN);
    i = end;
  }
  // W6
  for (uint8_t& c : t)
    if (c == bcES || c == bcET || c == bcCS) c = bcON;
  // W7: European numbers after left-to-right text are left to right.
  lastStrong = sos;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i] == bcL || t[i] == bcR) lastStrong = t[i];
    else if (t[i] == bcEN && lastStrong == bcL) t[i] = bcL;
  }
  // N1, N2: neutrals between equal directions take it, others the embedding's.
  for (int32_t i = 0; i < n;) {
    if (!IsNeutral(t[i])) {
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < n && IsNeutral(t[end])) ++end;
    // At the ends of the run sos and eos stand in for the missing neighbour. With L before and R
    // after at level 1 the sides differ, so the neutrals become R, the direction of an odd level.
    const uint8_t before = i == 0 ? sos : NeutralContext(t[i - 1]);
    const uint8_t after = end == n ? eos : NeutralContext(t[end]);
    std::fill(t.begin() + i, t.begin() + end, before == after ? before : DirectionOf(level));
    i = end;
  }
}

}  // namespace

// A 16-bit unit cannot exceed the table's 65536 entries, so the index needs no check.
uint8_t BidiClassOf(char16_t unit) { return ClassTable()[unit]; }

bool IsRightToLeftText(const std::u16string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  // The sum is made in 64 bits, so a huge count meaning "to the end" cannot overflow. A start past
  // the text leaves the loop empty and gives false.
  const int64_t end = std::min<int64_t>(int64_t(start) - 1 + std::max(count, 0), int64_t(text.size()));
  for (int64_t i = start - 1; i < end; ++i) {
    const uint8_t c = BidiClassOf(text[size_t(i)]);
    if (c == bcL) return false;
    if (c == bcR || c == bcAL) return true;
  }
  return false;
}

int32_t BidiSplitRuns(const std::u16string& text, int32_t count, int32_t start, const TBidiRunCallback& callback) {
  if (start < 0) start = 0;
  const int32_t end = int32_t(std::min<int64_t>(int64_t(start) + std::max(count, 0), int64_t(text.size())));
  int32_t runs = 0;
  int32_t runStart = start;
  uint8_t runClass = 0;
  for (int32_t i = start; i < end; ++i) {
    const uint8_t c = BidiClassOf(text[size_t(i)]);
    // The first unit sets the class even when it is a mark, since no run precedes it. For "ab 12"
    // the runs are L 0..2, WS 2..3 and EN 3..5, and the result is 3.
    if (i == start) {
      runClass = c;
      continue;
    }
    if (c == runClass || c == bcNSM) continue;
    if (callback) callback(runClass, runStart, i);
    ++runs;
    runStart = i;
    runClass = c;
  }
  // The loop reports a run when the next one begins, so the last is still open here. Runs are
  // counted even without a callback.
  if (end > start) {
    if (callback) callback(runClass, runStart, end);
    ++runs;
  }
  return runs;
}

void BidiClassify(const std::u16string& text, std::vector<TBidiItem>& items) {
  // Levels restart at 0 and items left from an earlier text are dropped.
  items.assign(text.size(), TBidiItem());
  for (size_t i = 0; i < text.size(); ++i) items[i].Class = BidiClassOf(text[i]);
}

int32_t BidiResolveLevels(TBidiItem* items, int32_t count, int32_t start, int32_t length, int32_t paragraphMode) {
  if (!items || start < 0 || start >= count || length <= 0) return 0;
  length = std::min(length, count - start);
  TBidiItem* it = items + start;
  const int32_t n = length;

  // P2-P3 and the paragraph modes.
  int32_t base = 0;
  uint8_t baseOverride = bcON;
  switch (paragraphMode) {
    case bpmLeftToRight: base = 2; break;
    case bpmRightToLeft: base = 1; break;
    case bpmLeftOverride: base = 2; baseOverride = bcL; break;
    case bpmRightOverride: base = 1; baseOverride = bcR; break;
    // Only the given range is searched; without a strong class in it the base stays 0.
    default:
      for (int32_t i = 0; i < n; ++i)
        if (IsStrong(it[i].Class)) {
          base = it[i].Class == bcL ? 0 : 1;
          break;
        }
  }

  // X1-X9: explicit embeddings and overrides; the codes themselves drop out as BN.
  struct TLevelEntry {
    int32_t Level;
    uint8_t Override;
  };
  // The bottom entry holds the paragraph's own level and is not popped, so back() is valid even
  // after surplus PDF codes.
  std::vector<TLevelEntry> stack{{base, baseOverride}};
  int32_t overflow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = it[i].Class;
    // A copy, not a reference: push_back may move the stack's storage and pop_back removes the
    // entry, yet top is read after both.
    const TLevelEntry top = stack.back();
    if (c == bcRLE || c == bcLRE || c == bcRLO || c == bcLRO) {
      const bool odd = c == bcRLE || c == bcRLO;
      // The next higher level of the wanted parity: from level 1 a right-to-left code gives 3 and
      // a left-to-right code gives 2.
      const int32_t next = odd ? ((top.Level + 1) | 1) : ((top.Level + 2) & ~1);
      // Once one code has overflowed, later ones are counted too, even if their level would fit;
      // otherwise the PDF codes would pair with the wrong openers.
      if (overflow == 0 && next < kBidiMaxLevel)
        stack.push_back({next, c == bcRLO ? uint8_t(bcR) : c == bcLRO ? uint8_t(bcL) : uint8_t(bcON)});
      else
        ++overflow;  // its PDF must close nothing valid
      it[i] = TBidiItem{uint16_t(top.Level), bcBN};
    } else if (c == bcPDF) {
      if (overflow > 0)
        --overflow;
      else if (stack.size() > 1)
        stack.pop_back();
      it[i] = TBidiItem{uint16_t(top.Level), bcBN};
    } else if (c == bcBN) {
      it[i].Level = uint16_t(top.Level);
    } else {
      it[i].Level = uint16_t(top.Level);
      // An override replaces the class of marks, digits and spaces too, so the implicit rules then
      // see one direction.
      if (top.Override != bcON) it[i].Class = top.Override;
    }
  }

  // The characters that take part in the implicit rules, in order.
  std::vector<int32_t> kept;
  kept.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    if (it[i].Class != bcBN) kept.push_back(i);

  std::vector<uint8_t> types;
  for (size_t r = 0; r < kept.size();) {
    const int32_t level = it[kept[r]].Level;
    size_t end = r;
    while (end < kept.size() && it[kept[end]].Level == level) ++end;
    const int32_t before = r == 0 ? base : it[kept[r - 1]].Level;
    const int32_t after = end == kept.size() ? base : it[kept[end]].Level;
    types.clear();
    for (size_t k = r; k < end; ++k) types.push_back(it[kept[k]].Class);
    // The higher of the two levels at a border gives its direction: a level 0 run followed by
    // level 1 ends with eos R. At the end of the range the base level takes the neighbour's place.
    ResolveRun(types, level, DirectionOf(std::max(level, before)), DirectionOf(std::max(level, after)));
    // I1-I2
    for (size_t k = r; k < end; ++k) {
      TBidiItem& item = it[kept[k]];
      const uint8_t t = types[k - r];
      item.Class = t;
      // In level 1 text R stays at 1 and a number rises to 2, which keeps its digits in reading
      // order. In level 0 text R rises to 1 and a number to 2.
      if ((level & 1) == 0) {
        if (t == bcR) item.Level = uint16_t(level + 1);
        else if (t == bcAN || t == bcEN) item.Level = uint16_t(level + 2);
      } else if (t == bcL || t == bcEN || t == bcAN) {
        item.Level = uint16_t(level + 1);
      }
    }
    r = end;
  }
  // Removed codes sit at the level of what precedes them.
  int32_t previous = base;
  for (int32_t i = 0; i < n; ++i) {
    if (it[i].Class == bcBN) it[i].Level = uint16_t(previous);
    previous = it[i].Level;
  }
  return n;
}

void BidiReorderLevels(const uint8_t* levels, int32_t start, int32_t count, std::vector<int32_t>& map) {
  map.clear();
  if (!levels || count <= 0) return;
  map.resize(size_t(count));
  uint8_t highest = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The map holds absolute indices, so levels is indexed from its own beginning and not from
    // start.
    map[size_t(i)] = start + i;
    highest = std::max(highest, levels[start + i]);
  }
  // Levels 0,1,1,2,2 first give the order 0,1,2,4,3 and then 0,3,4,2,1. Where every level is 2, as
  // in mode 1, the passes for 2 and 1 reverse the whole line twice and so restore it.
  for (int32_t level = highest; level >= 1; --level)
    for (int32_t i = 0; i < count;) {
      // Levels are looked up through the map because earlier passes have already moved the
      // indices.
      if (levels[map[size_t(i)]] < level) {
        ++i;
        continue;
      }
      int32_t end = i;
      while (end < count && levels[map[size_t(end)]] >= level) ++end;
      std::reverse(map.begin() + i, map.begin() + end);
      i = end;
    }
}

int32_t BidiLineMode(const TBidiItem& item) {
  // This test comes first because removed codes carry a level as well.
  if (item.Class == bcBN) return 0;
  return (item.Level & 1) ? 4 : 3;
}

// Builds the table ahead of the first lookup; repeated calls do no more work.
void InitBidiText() { ClassTable(); }

}  // namespace qv
