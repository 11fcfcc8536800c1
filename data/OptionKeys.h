// Text helpers behind option keys: ":section:name[:default]" (an empty first field,
// then three or four fields in all) and "name=match" texts.
#pragma once
#include <string>

namespace qv {

// Splits at every ":". True only with 3 or 4 fields and an empty first field: then
// section, key and default (empty with 3 fields) are set. False (results unchanged)
// otherwise, and for an empty text.
bool SplitOptionKey(const std::u16string& text, std::u16string& section, std::u16string& key,
                    std::u16string& defaultValue);
// False, nothing changed, when the text has no "=". Otherwise value = the text
// after the first "=" without its leading characters below code 33, and text = the
// part before it without its trailing characters below code 33.
bool SplitAtEquals(std::u16string& text, std::u16string& value);
// The default field of a valid key; empty for a key with 3 fields or an invalid key.
std::u16string ExtractOptionDefault(const std::u16string& key);

}  // namespace qv
