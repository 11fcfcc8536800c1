// Values addressed inside nested object blocks by a path of object names ("Slide
// object:KeyPoint1:Position"), slide start times by number, and "##" placeholders.
#pragma once
#include <cstdint>
#include <string>

namespace qv {

class TIniItem;
class TIniList;

// The value item the path names below the list. Several objects may share a name;
// each is tried in order. With create, a missing value is added to the deepest list
// reached, keyed by what remains of the path. An empty path gives the list itself.
TIniItem* FindObjectPathValue(TIniList* list, const std::u16string& path, bool create);
// Not empty, not beginning with "\" and holding no ":".
bool IsBareName(const std::u16string& text);
// "opt_synchpos" + n, 0 when missing or not a number.
int32_t ReadSynchPos(const TIniList* section, int32_t n);
// How many of "opt_synchpos1", "opt_synchpos2", ... exist without a gap.
int32_t CountSynchPos(const TIniList* section);
// Start n less start n-1, never negative.
int32_t ReadSynchPosDelta(const TIniList* section, int32_t n);
// The first run of exactly two "#" replaced; any other text unchanged.
std::u16string ReplaceDoubleHash(const std::u16string& text, const std::u16string& replacement);

}  // namespace qv
