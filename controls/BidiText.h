// Right-to-left support for drawn text: a compact table of bidirectional classes,
// the first-strong rule that captions align by, and a resolver of embedding levels
// with the visual reordering of a line (UAX #9 without isolates or bracket pairs).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

enum TBidiClass : uint8_t {
  bcON = 0, bcL, bcR, bcAN, bcEN, bcAL, bcNSM, bcCS, bcES, bcET, bcBN, bcS, bcWS, bcB,
  bcRLO, bcRLE, bcLRO, bcLRE, bcPDF
};

// Explicit levels are kept below this.
constexpr int32_t kBidiMaxLevel = 63;

struct TBidiItem {
  uint16_t Level = 0;
  uint8_t Class = bcON;
};

uint8_t BidiClassOf(char16_t unit);

// The first character of class L, R or AL among count units from the 1-based start
// decides: true unless it is L; false when there is none.
bool IsRightToLeftText(const std::u16string& text, int32_t start, int32_t count);

// Reports runs of equal class (class, first index, index after the last) among count
// units from the 0-based start; a mark (NSM) continues the run before it. The number
// of runs.
using TBidiRunCallback = TMethod<void(uint8_t cls, int32_t runStart, int32_t runEnd)>;
int32_t BidiSplitRuns(const std::u16string& text, int32_t count, int32_t start, const TBidiRunCallback& callback);

// Fills items with the classes of the text's units.
void BidiClassify(const std::u16string& text, std::vector<TBidiItem>& items);

// Paragraph modes: 1 left to right at level 2, 2 right to left (level 1), 3 and 4 the
// same overridden; others pick the direction of the first strong class.
enum : int32_t { bpmAuto = 0, bpmLeftToRight = 1, bpmRightToLeft = 2, bpmLeftOverride = 3, bpmRightOverride = 4 };

// Resolves the levels of items start .. start+length-1 (of count items) in place;
// classes become the resolved directions. The number of items resolved.
int32_t BidiResolveLevels(TBidiItem* items, int32_t count, int32_t start, int32_t length, int32_t paragraphMode);

// map[i] = the logical index shown at visual position i, for items start ..
// start+count-1 (rule L2).
void BidiReorderLevels(const uint8_t* levels, int32_t start, int32_t count, std::vector<int32_t>& map);

// The text layout's direction for a resolved run: 3 forced left to right for an even
// level, 4 forced right to left for an odd one, 0 (by the text) for a removed code.
int32_t BidiLineMode(const TBidiItem& item);

void InitBidiText();

}  // namespace qv
