// Typed reads of a key of an INI tree list, with the value used when the key is missing
// or does not read as that type. Shared by the older-project conversion steps.
#pragma once

#include <string>

#include "data/IniFile.h"

namespace qv::tree_values {

inline int32_t ReadInt(const TIniList* list, const std::u16string& key, int32_t def) {
  return TIniItem::GetInteger(TIniList::FindValue(list, key), def);
}
inline double ReadFloat(const TIniList* list, const std::u16string& key, double def) {
  return TIniItem::GetFloat(TIniList::FindValue(list, key), def);
}
inline bool ReadBool(const TIniList* list, const std::u16string& key, bool def) {
  return TIniItem::GetBool(TIniList::FindValue(list, key), def);
}

}  // namespace qv::tree_values
