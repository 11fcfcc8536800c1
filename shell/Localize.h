// Localised texts: every visible text is looked up by section and name through a
// hook the program installs (its language files), with fallbacks when no hook is
// installed or a text is missing; numbers and file sizes formatted for display
// with the system's decimal separator; the interface language and the date
// converters.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "core/SysUtils.h"
#include "data/Translate.h"

namespace qv {

// A missing text shows as "?" + name + "@" + section.
void TranslateOrMark(std::u16string& result, const std::u16string& section, const std::u16string& name);
// "Section:Name" as TranslateOrMark, "Section:Name:Default" as Translate; any other
// key comes back unchanged.
void TranslateKey(std::u16string& result, const std::u16string& key);
std::u16string TranslateKey(const std::u16string& key);

// At most decimals decimals, trailing zeros and a bare point removed; the point
// replaced by separator (0: the display separator).
void FloatToLocalText(std::u16string& result, double value, int32_t decimals, char16_t separator);
// Accepts "," as the decimal point; the whole text must be a decimal number (sign,
// digits, fraction, exponent). value is 0 when it is not.
bool TryTextToFloat(const std::u16string& text, double& value);
// 2 decimals below 10, 1 below 100, else none; a blank and the unit.
void FormatNumberWithUnit(std::u16string& result, float value, const std::u16string& unit);
// Bytes, KB, MB or GB by powers of 1024, units through the language file.
void FileSizeToText(std::u16string& result, int64_t size);
std::u16string FileSizeToText(int64_t size);

// The display decimal separator, "." until the locale set-up.
char16_t DecimalSeparator();
void SetDecimalSeparator(char16_t separator);

// Turns a date into text with a fixed format.
class TDateConverter : public TRefObject {
  QV_CLASS(TDateConverter, TRefObject)
 public:
  explicit TDateConverter(std::u16string format) : Format(std::move(format)) {}
  virtual std::u16string Convert(const TSystemTime& date);
  std::u16string Format;
};

// Made by the locale set-up; nil before it.
extern TDateConverter* ShortDateConverter;
extern TDateConverter* LongDateConverter;

// Takes the decimal separator from the thread locale (LC_ALL / LANG), the
// interface language from the system language name, and creates the date
// converters ("d/m/y" and "dd" "mmmm" "yyyy").
void LocalizationSetup();

void InitLocalize();
void FinalizeLocalize();

}  // namespace qv
