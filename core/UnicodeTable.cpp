/*
 * Expands the packed runs of unicode_data into one flat array of 65,536 records, so that a case or
 * category lookup is a single read indexed by the UTF-16 unit. The array is built by the first
 * call that needs it and is then shared read-only. Combining classes and decompositions stay
 * packed and are binary-searched, so those two lists must be sorted by Start and by Precomposed.
 */
#include "core/UnicodeTable.h"

#include <algorithm>

#include "core/UString.h"

namespace qv {

namespace {

struct TUnicodeTable {
  TUnicodeCharRecord Records[0x10000];
  TUnicodeTable() {
    using namespace unicode_data;
    // Code points that no run covers keep these defaults: they map to themselves and have category
    // 0.
    for (uint32_t c = 0; c < 0x10000; ++c) Records[c] = {static_cast<uint16_t>(c), static_cast<uint16_t>(c), 0};
    for (int32_t r = 0; r < CaseRunsCount; ++r) {
      const TCaseRun& run = CaseRuns[r];
      for (uint32_t k = 0, c = run.First; k < run.Count; ++k, c += run.Step) {
        // The cast makes the deltas wrap: with an UpperDelta of 0xFFE0, 0x61 gives 0x10041, which
        // is cut to 0x41.
        Records[c].Upper = static_cast<uint16_t>(c + run.UpperDelta);
        Records[c].Lower = static_cast<uint16_t>(c + run.LowerDelta);
      }
    }
    for (int32_t r = 0; r < CategoryRunsCount; ++r) {
      const TCategoryRun& run = CategoryRuns[r];
      // Counted in 32 bits, because a run that reaches U+FFFF ends at 0x10000.
      for (uint32_t c = run.Start; c < uint32_t(run.Start) + run.Count; ++c) Records[c].Category = run.Value;
    }
  }
};

const TUnicodeTable& Table() {
  static const TUnicodeTable* table = new TUnicodeTable;  // lives until exit; never changed
  return *table;
}

}  // namespace

const TUnicodeCharRecord* UnicodeCharTable() { return Table().Records; }

uint8_t UnicodeCombiningClass(char16_t c) {
  using namespace unicode_data;
  const TCategoryRun* end = CombiningClassRuns + CombiningClassRunsCount;
  const TCategoryRun* it =
      std::upper_bound(CombiningClassRuns, end, c, [](char16_t v, const TCategoryRun& r) { return v < r.Start; });
  // The search finds the first run that starts after c, so only the run before it can contain c.
  if (it == CombiningClassRuns) return 0;
  --it;
  return c < uint32_t(it->Start) + it->Count ? it->Value : 0;
}

bool UnicodeDecompose(char16_t c, char16_t& base, char16_t& mark) {
  using namespace unicode_data;
  const TDecomposition* end = Decompositions + DecompositionsCount;
  const TDecomposition* it = std::lower_bound(Decompositions, end, c,
                                              [](const TDecomposition& d, char16_t v) { return d.Precomposed < v; });
  if (it == end || it->Precomposed != c) return false;
  base = it->Base;
  mark = it->Mark;
  return true;
}

std::vector<TComposition> UnicodeCompositionsOf(char16_t mark) {
  using namespace unicode_data;
  std::vector<TComposition> r;
  // The list is ordered by precomposed character, not by mark, so it has to be scanned whole.
  for (int32_t i = 0; i < DecompositionsCount; ++i)
    if (Decompositions[i].Mark == mark) r.push_back({Decompositions[i].Base, Decompositions[i].Precomposed});
  return r;
}

void FoldTextCase(std::u16string& out, const std::u16string& text, int32_t start, int32_t count) {
  // Copy returns a new string, so out may be the same object as text.
  out = Copy(text, start, count);
  const TUnicodeCharRecord* table = UnicodeCharTable();
  // Surrogates map to themselves, so pairs stay whole.
  for (char16_t& c : out) c = table[c].Lower;
}

std::u16string FoldTextCase(const std::u16string& text, int32_t start, int32_t count) {
  std::u16string r;
  FoldTextCase(r, text, start, count);
  return r;
}

const char* UnicodeDataVersion() { return unicode_data::UcdVersion; }

void InitUnicodeTable() { Table(); }

}  // namespace qv
