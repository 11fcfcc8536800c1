/*
 * Helpers the upgrade steps share for finding, copying, moving and deleting items of the project
 * tree. Deleting and moving both rely on Detach, whose result decides whether the item may be
 * released or added elsewhere.
 */
#include "legacy_import/UpgradeTreeUtils.h"

#include <algorithm>
#include <cmath>

#include "core/UString.h"

namespace qv::upgrade_tree {

bool TypeIs(const TIniList* obj, const char16_t* type) {
  return obj && obj->Is<TIniObject>() && UnicodeSameText(obj->GetString(), type);
}

// The pointers are gathered first, so a caller can move or delete objects while going through
// them.
std::vector<TIniObject*> ChildObjects(const TIniList* list) {
  std::vector<TIniObject*> objects;
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o)) objects.push_back(o);
  return objects;
}

TIniObject* FirstChildOfType(const TIniList* list, const char16_t* type) {
  for (TIniObject* o = TIniList::GetFirstObject(list); o; o = list->GetNextObject(o))
    if (TypeIs(o, type)) return o;
  return nullptr;
}

void FreeItem(TIniItem* item) {
  if (item && item->Detach()) TRefObject::Release(item);
}

void DeleteKey(TIniList* list, const std::u16string& key) {
  if (list) FreeItem(list->FindValue(key));
}

void RawCopy(TIniList* target, const std::u16string& targetKey, const TIniItem* source) {
  target->GetValue(targetKey)->SetValue(TIniItem::GetValue(source));
}

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> fields(1);
  for (char16_t c : text)
    if (c == separator)
      fields.emplace_back();
    else
      fields.back() += c;
  return fields;
}

// The value is clamped before the cast, which would be undefined out of range; NaN ends up as
// 2147483647. In the default rounding mode halves go to the even number, so 2.5 gives 2.
int32_t RoundToInt(double v) {
  return static_cast<int32_t>(std::nearbyint(std::fmax(-2147483648.0, std::fmin(2147483647.0, v))));
}

std::vector<int32_t> IndexedKeys(const TIniList* list, const std::u16string& prefix, int32_t first, int32_t last) {
  std::vector<int32_t> indices;
  if (!list) return indices;
  for (int32_t k = 0; k < list->Count(); ++k) {
    TIniItem* item = list->Item(k);
    if (!item->IsValue() || item->Is<TIniList>()) continue;
    std::u16string name = item->GetName();
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
        !UnicodeSameText(name.substr(0, prefix.size()), prefix))
      continue;
    std::u16string digits = name.substr(prefix.size());
    if (digits.size() > 1 && digits[0] == u'0') continue;  // "custom01" is not the key of 1
    bool allDigits = true;
    for (char16_t c : digits) allDigits = allDigits && c >= u'0' && c <= u'9';
    int32_t i = allDigits ? TextToIntDef(digits, -1) : -1;
    // With duplicate names only the item that a lookup by name returns is counted.
    if (i >= first && i <= last && list->FindValue(prefix + IntToText(i)) == item) indices.push_back(i);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// An item that cannot be detached stays where it is.
void MoveInto(TIniList* target, TIniItem* item) {
  if (item->Detach()) target->Add(item);
}

}  // namespace qv::upgrade_tree
