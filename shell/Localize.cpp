/*
 * Fetches display texts by section and name, and formats numbers and file sizes for display. A
 * size passes from FileSizeToText, which picks the unit, to FormatNumberWithUnit, which picks the
 * decimals, and on to FloatToLocalText, which puts in the separator. That separator is shared by
 * all threads; LocalizationSetup sets it and creates the date converters, and FinalizeLocalize
 * frees them.
 */
#include "shell/Localize.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <charconv>

#include "core/DateUtils.h"
#include "core/UString.h"

namespace qv {

TDateConverter* ShortDateConverter = nullptr;
TDateConverter* LongDateConverter = nullptr;

namespace {
std::atomic<char16_t> gSeparator{u'.'};
// Passed as the default, so getting it back from Translate means that no text was found.
const std::u16string kNoTranslation = u"-notranslation-";
}  // namespace

void TranslateOrMark(std::u16string& result, const std::u16string& section, const std::u16string& name) {
  Translate(result, section, name, kNoTranslation);
  if (result == kNoTranslation) result = u"?" + name + u"@" + section;
}

void TranslateKey(std::u16string& result, const std::u16string& key) {
  // Splitting at the byte ':' can't cut a character, as every byte of a multi-byte UTF-8 character
  // is 0x80 or above. A colon inside the default makes four parts, and the key comes back whole.
  const std::string utf8 = UnicodeToUTF8(key);
  std::vector<std::string> parts(1);
  for (char c : utf8) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() == 2) {
    TranslateOrMark(result, UTF8ToUnicode(parts[0]), UTF8ToUnicode(parts[1]));
  } else if (parts.size() == 3) {
    Translate(result, UTF8ToUnicode(parts[0]), UTF8ToUnicode(parts[1]), UTF8ToUnicode(parts[2]));
  } else {
    result = key;
  }
}

std::u16string TranslateKey(const std::u16string& key) {
  std::u16string r;
  TranslateKey(r, key);
  return r;
}

void FloatToLocalText(std::u16string& result, double value, int32_t decimals, char16_t separator) {
  if (separator == 0) separator = DecimalSeparator();
  result = FloatToText(value, decimals);
  if (separator != u'.') {
    const auto dot = result.find(u'.');
    if (dot != std::u16string::npos) result[dot] = separator;
  }
}

bool TryTextToFloat(const std::u16string& text, double& value) {
  value = 0;
  std::string s;
  s.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    s += c == u',' ? '.' : static_cast<char>(c);
  }
  // Sign, digits, an optional fraction, an optional exponent: nothing else.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together: ".5" and "5." pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // "1,234.5" became "1.234.5" and is refused here at the second point.
  if (i != s.size()) return false;
  // from_chars takes no leading plus. The checks above are needed too, since it would accept "inf"
  // and "nan".
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  const auto r = std::from_chars(begin, s.data() + s.size(), v);
  // A number too large for a double, such as "1e999", fails here and leaves value at 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  value = v;
  return true;
}

void FormatNumberWithUnit(std::u16string& result, float value, const std::u16string& unit) {
  const int32_t decimals = value < 10.0f ? 2 : value < 100.0f ? 1 : 0;
  FloatToLocalText(result, value, decimals, 0);
  result += u" " + unit;
}

void FileSizeToText(std::u16string& result, int64_t size) {
  const char16_t* key;
  float value;
  // 1536 is 1536 / 1024 = 1.5 and shows as "1.5 KB" with the default texts and separator. A
  // negative size falls into the byte branch.
  if (size < 1024) {
    key = u"Common:Size_Byte:byte";
    value = static_cast<float>(size);
  } else if (size < 1048576) {
    key = u"Common:Size_KB:KB";
    value = static_cast<float>(size) / 1024.0f;
  } else if (size < 1073741824) {
    key = u"Common:Size_MB:MB";
    value = static_cast<float>(size) / 1048576.0f;
  } else {
    key = u"Common:Size_GB:GB";
    value = static_cast<float>(size) / 1073741824.0f;
  }
  FormatNumberWithUnit(result, value, TranslateKey(key));
}

std::u16string FileSizeToText(int64_t size) {
  std::u16string r;
  FileSizeToText(r, size);
  return r;
}

char16_t DecimalSeparator() { return gSeparator.load(); }
// 0 restores the point, so DecimalSeparator never returns 0.
void SetDecimalSeparator(char16_t separator) { gSeparator.store(separator ? separator : u'.'); }

std::u16string TDateConverter::Convert(const TSystemTime& date) { return FormatDate(date, Format); }

void LocalizationSetup() {
  const std::string name = ThreadLocaleName();
  // A separate locale object leaves the locale of the process alone. When it can't be made, or its
  // radix character is not ASCII, the separator stays as it was.
  if (locale_t loc = newlocale(LC_NUMERIC_MASK, name.empty() ? "C" : name.c_str(), static_cast<locale_t>(0))) {
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    if (radix && radix[0] && !(radix[0] & 0x80)) SetDecimalSeparator(static_cast<char16_t>(radix[0]));
    freelocale(loc);
  }
  LocalizationLanguage = SystemLanguageName;
  // Converters that exist already are kept, so a second call doesn't leak them.
  if (!ShortDateConverter) ShortDateConverter = Create<TDateConverter>(u"d/m/y");
  if (!LongDateConverter) LongDateConverter = Create<TDateConverter>(u"dd\" \"mmmm\" \"yyyy");
}

void InitLocalize() {}

void FinalizeLocalize() {
  TRefObject::Free(ShortDateConverter);
  TRefObject::Free(LongDateConverter);
  ShortDateConverter = LongDateConverter = nullptr;
  SetTranslateHook(nullptr, nullptr);
}

}  // namespace qv
