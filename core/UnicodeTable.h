// The Unicode character table: one record per code point of the Basic
// Multilingual Plane with its simple upper- and lower-case mappings and its
// category group. Built once (InitUnicodeTable, or on first use), never changed.
// Combining classes and one-level canonical decompositions come with it.
//
// Category groups from the Unicode general category:
//   0 other or unassigned  Cn, Co (private use)
//   1 letter               Lu, Ll, Lt, Lm, Lo
//   2 combining mark       Mn, Mc, Me
//   3 number               Nd, Nl, No
//   4 space separator      Zs, Zl, Zp, and U+200B (zero width space, Cf)
//   5 control or format    Cc, Cf, Cs (surrogates)
//   6 punctuation          Pc, Pd, Ps, Pe, Pi, Pf, Po
//   7 symbol               Sm, Sc, Sk, So
// Case mappings are UnicodeData's simple mappings within the BMP, except that
// the Georgian capitals U+10A0..U+10C5 have no lower-case form (nor their small
// letters U+2D00..U+2D25 an upper-case one), and combining marks that take
// part in a precomposed character map to themselves (U+0345).
//
// The case-insensitive comparisons of UString use the separate case-folding
// pages, not this table.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum TUnicodeCategory : uint8_t {
  ucOther = 0,
  ucLetter = 1,
  ucMark = 2,
  ucNumber = 3,
  ucSpace = 4,
  ucControl = 5,
  ucPunctuation = 6,
  ucSymbol = 7,
};

struct TUnicodeCharRecord {
  uint16_t Upper;
  uint16_t Lower;
  uint8_t Category;
};

// The 65,536 records, in code-point order.
const TUnicodeCharRecord* UnicodeCharTable();

inline const TUnicodeCharRecord& UnicodeChar(char16_t c) { return UnicodeCharTable()[c]; }
inline char16_t UnicodeUpper(char16_t c) { return UnicodeCharTable()[c].Upper; }
inline char16_t UnicodeLower(char16_t c) { return UnicodeCharTable()[c].Lower; }
inline uint8_t UnicodeCategory(char16_t c) { return UnicodeCharTable()[c].Category; }

// Canonical combining class (0 for starters).
uint8_t UnicodeCombiningClass(char16_t c);
// One-level canonical decomposition into a base and a combining mark; false
// when c has none.
bool UnicodeDecompose(char16_t c, char16_t& base, char16_t& mark);
// The (base, precomposed) pairs a combining mark takes part in.
struct TComposition {
  char16_t Base;
  char16_t Precomposed;
};
std::vector<TComposition> UnicodeCompositionsOf(char16_t mark);

// Lower-cases a part of a text (1-based start, clipped count) through the
// table; surrogate pairs are kept whole (the table has no case outside the BMP).
std::u16string FoldTextCase(const std::u16string& text, int32_t start = 1, int32_t count = INT32_MAX);
void FoldTextCase(std::u16string& out, const std::u16string& text, int32_t start, int32_t count);

// The Unicode version the tables were generated from.
const char* UnicodeDataVersion();

// Builds the table (otherwise built on first use).
void InitUnicodeTable();

// Packed source data, generated into UnicodeTableData.cpp by
// scripts/gen_unicode_table.py.
namespace unicode_data {
// Case-folding runs: a running code point starts at 0; each record repeats
// |Count| times: add Step, then map the code point to itself + Delta (- Delta
// when Count is negative).
struct TFoldRun {
  uint16_t Step;
  uint16_t Delta;
  int8_t Count;
};
// Code points Start .. Start + Count - 1 have the value.
struct TCategoryRun {
  uint16_t Start;
  uint16_t Count;
  uint8_t Value;
};
// Code points First + k * Step (k < Count) map to themselves plus the deltas
// (16-bit wrap-around).
struct TCaseRun {
  uint16_t First;
  uint16_t Count;
  uint8_t Step;
  uint16_t UpperDelta;
  uint16_t LowerDelta;
};
struct TDecomposition {
  uint16_t Precomposed;
  uint16_t Base;
  uint16_t Mark;
};
extern const char* const UcdVersion;
extern const TFoldRun FoldRunsC[];
extern const int32_t FoldRunsCCount;
extern const TFoldRun FoldRunsS[];
extern const int32_t FoldRunsSCount;
extern const TCategoryRun CategoryRuns[];
extern const int32_t CategoryRunsCount;
extern const TCaseRun CaseRuns[];
extern const int32_t CaseRunsCount;
extern const TCategoryRun CombiningClassRuns[];
extern const int32_t CombiningClassRunsCount;
extern const TDecomposition Decompositions[];
extern const int32_t DecompositionsCount;
}  // namespace unicode_data

}  // namespace qv
