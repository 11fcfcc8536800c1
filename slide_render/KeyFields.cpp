/*
 * Writes numbers as locale-independent key text, reads them back and cuts keys into fields. A key
 * goes through SplitKeyFields first and its fields then through ParseKeyInt or ParseKeyFloat,
 * which accept a field only as a whole. Nothing is shared between calls.
 */
#include "slide_render/KeyFields.h"

#include <charconv>
#include <cmath>

#include "core/SysUtils.h"

namespace qv {

bool GenProgressGoesOn(const TGenProgress& progress, void* sender) {
  if (!progress) return true;
  bool stop = false;
  progress(sender, stop);
  return !stop;
}

std::u16string KeyFloatText(double value, int32_t decimals) {
  if (!std::isfinite(value)) return FloatToText(value, decimals);
  // to_chars ignores the C locale, so the point stays "." whatever the user's settings.
  char buffer[400];
  // The largest double has 309 digits before the point; with sign, point and 16 decimals it takes
  // 327 of the 400 characters.
  auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  std::string text(buffer, r.ptr);
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) {
    // "2.50" becomes "2.5"; for "3.00" the search stops at the point itself, so one step back
    // leaves "3".
    std::size_t end = text.find_last_not_of('0');
    if (end == dot) --end;
    text.erase(end + 1);
  }
  // Small negatives round to this: -0.001 with two decimals.
  if (text == "-0") text = "0";
  return std::u16string(text.begin(), text.end());
}

namespace {
// ASCII only: anything else cannot be a number.
bool Narrow(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7E) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}
}  // namespace

bool ParseKeyFloat(const std::u16string& text, double& value) {
  std::string s;
  if (!Narrow(text, s) || s.empty()) return false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') i = 1;
  bool digits = false, dot = false;
  // The characters are checked first because from_chars would also take "inf" and "nan".
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] >= '0' && s[k] <= '9') {
      digits = true;
    } else if (s[k] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  // from_chars accepts a minus but no plus sign.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  auto r = std::from_chars(first, s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseKeyInt(const std::u16string& text, int32_t& value) {
  std::string s;
  if (!Narrow(text, s) || s.empty()) return false;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  int32_t v = 0;
  auto r = std::from_chars(first, s.data() + s.size(), v);
  // Overflow such as 2147483648 sets ec and leaves value as it was.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  value = v;
  return true;
}

std::vector<std::u16string> SplitKeyFields(const std::u16string& text, int32_t start, char16_t separator,
                                           int32_t maxFields) {
  std::vector<std::u16string> fields;
  std::u16string s = text;
  // With a separator at the end the find below cannot fail, and an empty text read from start 1
  // still gives one empty field.
  s.push_back(separator);
  std::size_t pos = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  while (pos < s.size() && static_cast<int32_t>(fields.size()) < maxFields) {
    // "1:2:3" with maxFields 2 gives "1" and "2:3".
    if (static_cast<int32_t>(fields.size()) == maxFields - 1) {
      // The last field: the rest, without the appended separator.
      fields.push_back(s.substr(pos, s.size() - 1 - pos));
      break;
    }
    std::size_t next = s.find(separator, pos);
    fields.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
  return fields;
}

}  // namespace qv
