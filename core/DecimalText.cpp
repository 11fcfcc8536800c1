/*
 * Accumulates in 64 bits and checks after each digit, so a long text fails before the sum can
 * overflow.
 */
#include "core/DecimalText.h"

namespace qv {

bool DecimalToInt32(const std::u16string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // 2147483648 must pass here for "-2147483648"; without a minus it fails below.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

}  // namespace qv
