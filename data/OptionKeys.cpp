/*
 * Cuts option-key texts into their fields. One private routine scans for colons and decides what a
 * valid key is; the full split and the default lookup both go through it, so they accept the same
 * keys. A separate splitter handles "name=match" texts and edits its first argument in place.
 */
#include "data/OptionKeys.h"

#include <vector>

namespace qv {

namespace {

// Fields of a valid key (3 or 4 fields, the first empty); false otherwise.
bool OptionKeyFields(const std::u16string& text, std::vector<std::u16string>& fields) {
  if (text.empty()) return false;
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(u':', start);
    fields.push_back(text.substr(start, colon == std::u16string::npos ? std::u16string::npos : colon - start));
    if (colon == std::u16string::npos) break;
    // Four fields are stored and one more colon was found, so ":a:b:c:d" is refused; a default can
    // therefore hold no colon.
    if (fields.size() == 4) return false;  // a fifth field follows
    start = colon + 1;
  }
  return (fields.size() == 3 || fields.size() == 4) && fields[0].empty();
}

}  // namespace

bool SplitOptionKey(const std::u16string& text, std::u16string& section, std::u16string& key,
                    std::u16string& defaultValue) {
  std::vector<std::u16string> fields;
  if (!OptionKeyFields(text, fields)) return false;
  section = fields[1];
  key = fields[2];
  defaultValue = fields.size() == 4 ? fields[3] : std::u16string();
  return true;
}

bool SplitAtEquals(std::u16string& text, std::u16string& value) {
  std::size_t eq = text.find(u'=');
  if (eq == std::u16string::npos) return false;
  std::size_t first = eq + 1;
  while (first < text.size() && text[first] < 33) ++first;
  // The value is copied out first, because the resize below cuts it off the text.
  value = text.substr(first);
  std::size_t end = eq;
  while (end > 0 && text[end - 1] < 33) --end;
  text.resize(end);
  return true;
}

std::u16string ExtractOptionDefault(const std::u16string& key) {
  std::vector<std::u16string> fields;
  if (!OptionKeyFields(key, fields) || fields.size() < 4) return std::u16string();
  return fields[3];
}

}  // namespace qv
