// Small reads and edits of a project's INI tree that the upgrade steps share.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/SysUtils.h"
#include "data/IniFile.h"

namespace qv::upgrade_tree {

bool TypeIs(const TIniList* obj, const char16_t* type);
std::vector<TIniObject*> ChildObjects(const TIniList* list);
TIniObject* FirstChildOfType(const TIniList* list, const char16_t* type);
void FreeItem(TIniItem* item);
void DeleteKey(TIniList* list, const std::u16string& key);
// The stored bytes, unchanged, into the target's key.
void RawCopy(TIniList* target, const std::u16string& targetKey, const TIniItem* source);
std::u16string NewGuidText();
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator);
int32_t RoundToInt(double v);
// The numbers i from first to last for which the list holds the value prefix + i,
// ascending. Found among the list's own keys, so a huge stored count costs nothing.
std::vector<int32_t> IndexedKeys(const TIniList* list, const std::u16string& prefix, int32_t first, int32_t last);
void MoveInto(TIniList* target, TIniItem* item);

// Slide1, Slide2, ... until the first missing number.
template <class F>
void ForEachSlide(TIniFile* tree, F&& f) {
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    TIniList* slide = tree->FindSection(u"Slide" + IntToText(n));
    if (!slide) return;
    f(slide, n);
  }
}

// Every section by position, on its first object of type "Root".
template <class F>
void ForEachSectionRoot(TIniFile* tree, F&& f) {
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i)
    if (TIniObject* root = FirstChildOfType(sections->GetSection(i), u"Root")) f(root);
}

// Depth first over the child objects; key points are skipped when asked.
template <class F>
void ForEachObject(TIniList* list, bool skipKeyPoints, F&& f, int32_t depth = 0) {
  if (!list || depth > kMaxIniDepth) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (skipKeyPoints && TypeIs(o, u"KeyPoint")) continue;
    f(o);
    ForEachObject(o, skipKeyPoints, f, depth + 1);
  }
}

}  // namespace qv::upgrade_tree
