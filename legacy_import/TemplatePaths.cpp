/*
 * Resolves paths of object names inside nested lists and reads the numbered slide start times.
 * FindObjectPathValue starts FindPathAt at depth 0, which takes one name off the path per level.
 * The start time readers share the "opt_synchpos" keys, whose numbering is counted from 1.
 */
#include "legacy_import/TemplatePaths.h"

#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"

namespace qv {

namespace {
// Bounds the recursion of a path made of many names.
constexpr int32_t kMaxPathDepth = kMaxIniDepth + 1;

TIniItem* FindPathAt(TIniList* list, const std::u16string& path, bool create, int32_t depth) {
  if (!list) return nullptr;
  if (path.empty()) return list;
  size_t colon = path.find(u':');
  // At the depth limit the remaining path, colons included, is used as a single key.
  if (colon != std::u16string::npos && depth < kMaxPathDepth) {
    std::u16string head = path.substr(0, colon);
    std::u16string rest = path.substr(colon + 1);
    // A branch without the value gives null and the next object of the same name is tried.
    for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj))
      if (UnicodeSameText(obj->GetName(), head))
        if (TIniItem* found = FindPathAt(obj, rest, create, depth + 1)) return found;
  }
  return create ? list->GetValue(path) : list->FindValue(path);
}
}  // namespace

TIniItem* FindObjectPathValue(TIniList* list, const std::u16string& path, bool create) {
  return FindPathAt(list, path, create, 0);
}

bool IsBareName(const std::u16string& text) {
  return !text.empty() && text[0] != u'\\' && text.find(u':') == std::u16string::npos;
}

int32_t ReadSynchPos(const TIniList* section, int32_t n) {
  return TIniItem::GetInteger(TIniList::FindIndexedValue(section, u"opt_synchpos", n), 0);
}

int32_t CountSynchPos(const TIniList* section) {
  int32_t n = 0;
  while (n < INT32_MAX && TIniList::FindIndexedValue(section, u"opt_synchpos", n + 1)) ++n;
  return n;
}

int32_t ReadSynchPosDelta(const TIniList* section, int32_t n) {
  // Widened to 64 bits because the difference of two int32 values may not fit. Starts 5000 and
  // 8000 give 3000; the reverse gives 0.
  int64_t d = static_cast<int64_t>(ReadSynchPos(section, n)) - ReadSynchPos(section, n - 1);
  return d < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
}

std::u16string ReplaceDoubleHash(const std::u16string& text, const std::u16string& replacement) {
  size_t first = text.find(u'#');
  if (first == std::u16string::npos) return text;
  size_t end = first;
  while (end < text.size() && text[end] == u'#') ++end;
  // Only the first run counts: "a##b" is filled in, but "a###b##" comes back unchanged.
  if (end - first != 2) return text;
  return text.substr(0, first) + replacement + text.substr(end);
}

}  // namespace qv
