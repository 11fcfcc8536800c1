/*
 * Formats dates and times, does calendar arithmetic and names the system language. FormatDate
 * reads its pattern from left to right, turning runs of D, M and Y into numbers or names from the
 * tables and copying the rest. The weekday is computed from year, month and day through DayNumber.
 * The name tables are shared mutable globals, so a changed entry shows in later output.
 */
#include "core/DateUtils.h"

namespace qv {

std::u16string ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                      u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
std::u16string LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                     u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Sunday is entry 0, matching DayOfWeek.
std::u16string ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
std::u16string LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

std::u16string SystemLanguageName = u"English";

namespace {

const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::u16string Digits(int64_t value) {
  std::u16string s;
  bool negative = value < 0;
  uint64_t v = negative ? uint64_t(-value) : uint64_t(value);
  // Digits come out lowest first and are put in front; the loop runs at least once, so 0 gives
  // "0".
  do {
    s.insert(s.begin(), char16_t(u'0' + v % 10));
    v /= 10;
  } while (v);
  if (negative) s.insert(s.begin(), u'-');
  return s;
}

std::u16string Padded(int64_t value, int32_t width) {
  std::u16string s = Digits(value);
  // The width is a minimum: longer numbers are not cut, and a minus sign counts towards it.
  if (int32_t(s.size()) < width) s.insert(0, size_t(width - int32_t(s.size())), u'0');
  return s;
}

// Table entries are read only for valid indexes: a malformed record gives an empty name.
const std::u16string& NameAt(const std::u16string* table, int32_t count, int32_t index) {
  static const std::u16string empty;
  return index >= 0 && index < count ? table[index] : empty;
}

// The genitive form of a month name (affects Cyrillic names only).
std::u16string Genitive(std::u16string name) {
  if (name.empty()) return name;
  // "Май" becomes "мая", "Январь" becomes "января" and "Март" becomes "марта". Other endings stay,
  // but a leading Cyrillic capital is still lowered by adding 0x20, its distance to the small
  // letter.
  char16_t& last = name.back();
  if (last == u'й' || last == u'ь')
    last = u'я';
  else if (last == u'т')
    name += u'а';
  if (name[0] >= u'А' && name[0] <= u'Я') name[0] = char16_t(name[0] + 0x20);
  return name;
}

// The run length picks the form: day 5 gives "5", "05", the short name, the long name, and from
// five letters on zero-padded digits such as "00005".
std::u16string NumberOrName(int32_t value, int32_t run, const std::u16string& shortName,
                            const std::u16string& longName) {
  switch (run) {
    case 1:
      return Digits(value);
    case 2:
      return Padded(value, 2);
    case 3:
      return shortName;
    case 4:
      return longName;
    default:
      return Padded(value, run);
  }
}

inline char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

}  // namespace

std::u16string FormatDate(const TSystemTime& dt, const std::u16string& format) {
  // With the default format, 5 March 2024 gives "05.03.2024".
  const std::u16string& f = format.empty() ? std::u16string(u"DD.MM.YYYY") : format;
  std::u16string out;
  size_t i = 0;
  const size_t n = f.size();
  while (i < n) {
    char16_t c = f[i];
    // Quoted text is copied literally, so it can hold letters such as D or M. An unclosed quote
    // runs to the end of the format.
    if (c == u'"' || c == u'\'') {
      ++i;
      if (i < n && f[i] == c) {  // doubled quote: one literal quote
        out += c;
        ++i;
        continue;
      }
      while (i < n && f[i] != c) out += f[i++];
      if (i < n) ++i;  // closing quote
      continue;
    }
    char16_t u = Upper(c);
    if (u == u'D' || u == u'M' || u == u'Y') {
      size_t start = i;
      while (i < n && Upper(f[i]) == u) ++i;
      int32_t run = int32_t(i - start);
      if (u == u'D') {
        int32_t dow = DayOfWeek(dt);
        out += NumberOrName(dt.Day, run, NameAt(ShortDayNames, 7, dow), NameAt(LongDayNames, 7, dow));
      } else if (u == u'M') {
        int32_t m = int32_t(dt.Month) - 1;
        std::u16string longName = NameAt(LongMonthNames, 12, m);
        // A full month name after other text, as in "D MMMM", takes the genitive; at the very
        // start of the format it keeps the plain form.
        if (run == 4 && start > 0) longName = Genitive(longName);
        out += NumberOrName(dt.Month, run, NameAt(ShortMonthNames, 12, m), longName);
      } else {
        // Two letters give the last two digits, 2005 as "05"; every other run length gives the
        // full year without padding.
        out += run == 2 ? Padded(dt.Year % 100, 2) : Digits(dt.Year);
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::u16string FormatTime(const TSystemTime& dt, uint32_t flags) {
  std::u16string out;
  auto part = [&](uint32_t flag, int32_t value, int32_t width, char16_t sep) {
    if (!(flags & flag)) return;
    // The separator is written only after an earlier part, so minutes and milliseconds alone give
    // a text like "07.045".
    if (!out.empty()) out += sep;
    out += Padded(value, width);
  };
  part(tfHours, dt.Hour, 2, u':');
  part(tfMinutes, dt.Minute, 2, u':');
  part(tfSeconds, dt.Second, 2, u':');
  part(tfMilliseconds, dt.Milliseconds, 3, u'.');
  return out;
}

std::u16string FormatDateTime(const TSystemTime& dt, const std::u16string& dateFormat, uint32_t timeFlags) {
  return FormatDate(dt, dateFormat) + u" " + FormatTime(dt, timeFlags);
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

int32_t DayNumber(const TSystemTime& dt) {
  // Counts days with 1 January of year 1 as day 1. The whole years before this one contribute 365
  // days each plus their leap days; for 1 January 2000 the sum is 729635 + 499 - 19 + 4 + 1 =
  // 730120. An out-of-range month is clamped to 1..12, but the day is added as it stands.
  int32_t y = int32_t(dt.Year) - 1;
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  int32_t month = dt.Month < 1 ? 1 : dt.Month > 12 ? 12 : dt.Month;
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(dt.Year, m);
  return days + dt.Day;
}

int32_t DayOfWeek(const TSystemTime& dt) {
  // Day 1 is a Monday, so the remainder is 0 for Sunday: 730120 % 7 = 6, a Saturday. Year 0 can
  // give a negative number, whose remainder is not positive in C++ and has to be moved into 0..6.
  int32_t d = DayNumber(dt) % 7;
  return d < 0 ? d + 7 : d;
}

int32_t CompareDateTime(const TSystemTime& a, const TSystemTime& b) {
  const uint16_t pa[7] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Milliseconds};
  const uint16_t pb[7] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Milliseconds};
  for (int i = 0; i < 7; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

namespace {

// Sub-language 0 holds the plain name, which every unlisted sub-language takes.
struct TLanguageName {
  int32_t Primary;
  int32_t Sub;
  const char16_t* Name;
};

const TLanguageName kLanguageNames[] = {
    {1, 0, u"Arabic"},
    {1, 1, u"Arabic (Saudi Arabia)"},
    {1, 2, u"Arabic (Iraq)"},
    {1, 3, u"Arabic (Egypt)"},
    {1, 4, u"Arabic (Libya)"},
    {1, 5, u"Arabic (Algeria)"},
    {1, 6, u"Arabic (Morocco)"},
    {1, 7, u"Arabic (Tunisia)"},
    {1, 8, u"Arabic (Oman)"},
    {1, 9, u"Arabic (Yemen)"},
    {1, 10, u"Arabic (Syria)"},
    {1, 11, u"Arabic (Jordan)"},
    {1, 12, u"Arabic (Lebanon)"},
    {1, 13, u"Arabic (Kuwait)"},
    {1, 14, u"Arabic (U.A.E)"},
    {1, 15, u"Arabic (Bahrain)"},
    {1, 16, u"Arabic (Qatar)"},
    {2, 0, u"Bulgarian"},
    {3, 0, u"Catalan"},
    {4, 0, u"Chinese"},
    {4, 1, u"Chinese (Taiwan)"},
    {4, 2, u"Chinese (PR China)"},
    {4, 3, u"Chinese (Hong Kong)"},
    {4, 4, u"Chinese (Singapore)"},
    {5, 0, u"Czech"},
    {6, 0, u"Danish"},
    {7, 0, u"German"},
    {7, 2, u"German (Swiss)"},
    {7, 3, u"German (Austrian)"},
    {7, 4, u"German (Luxembourg)"},
    {7, 5, u"German (Liechtenstein)"},
    {8, 0, u"Greek"},
    {9, 0, u"English"},
    {9, 1, u"English (USA)"},
    {9, 2, u"English (UK)"},
    {9, 3, u"English (Australian)"},
    {9, 4, u"English (Canadian)"},
    {9, 5, u"English (New Zealand)"},
    {9, 6, u"English (Irish)"},
    {9, 7, u"English (South Africa)"},
    {9, 8, u"English (Jamaica)"},
    {9, 9, u"English (Caribbean)"},
    {9, 10, u"English (Belize)"},
    {9, 11, u"English (Trinidad)"},
    {10, 0, u"Spanish"},
    {11, 0, u"Finnish"},
    {12, 0, u"French"},
    {12, 2, u"French (Belgian)"},
    {12, 3, u"French (Canadian)"},
    {12, 4, u"French (Swiss)"},
    {12, 5, u"French (Luxembourg)"},
    {13, 0, u"Hebrew"},
    {14, 0, u"Hungarian"},
    {15, 0, u"Icelandic"},
    {16, 0, u"Italian"},
    {16, 2, u"Italian (Swiss)"},
    {17, 0, u"Japanese"},
    {18, 0, u"Korean"},
    {19, 0, u"Dutch"},
    {19, 2, u"Dutch (Belgian)"},
    {20, 0, u"Norwegian"},
    {21, 0, u"Polish"},
    {22, 0, u"Portugese"},
    {22, 1, u"Portugese (Brazilian)"},
    {24, 0, u"Romanian"},
    {25, 0, u"Russian"},
    {26, 0, u"Croatian"},
    {26, 2, u"Serbian (Latin)"},
    {26, 3, u"Serbian (Cyrillic)"},
    {27, 0, u"Slovak"},
    {28, 0, u"Albanian"},
    {29, 0, u"Swedish"},
    {30, 0, u"Thai"},
    {31, 0, u"Turkish"},
    {33, 0, u"Indonesian"},
    {34, 0, u"Ukrainian"},
    {35, 0, u"Belarusian"},
    {36, 0, u"Slovenian"},
    {37, 0, u"Estonian"},
    {38, 0, u"Latvian"},
    {39, 0, u"Lithuanian"},
    {41, 0, u"Farsi"},
    {42, 0, u"Vietnamese"},
    {45, 0, u"Basque"},
    {54, 0, u"Afrikaans"},
    {56, 0, u"Faeroese"},
};

}  // namespace

std::u16string LanguageNameOf(int32_t primary, int32_t sub, const std::u16string& def) {
  // An exact sub-language match returns at once; otherwise the plain name is kept until the scan
  // ends. Thus (7, 3) gives "German (Austrian)", (7, 1) gives "German", and the unlisted primary
  // 23 gives def.
  const char16_t* plain = nullptr;
  for (const TLanguageName& l : kLanguageNames) {
    if (l.Primary != primary) continue;
    if (l.Sub == 0) plain = l.Name;
    if (sub != 0 && l.Sub == sub) return l.Name;
  }
  return plain ? std::u16string(plain) : def;
}

std::u16string LanguageName(const std::u16string& def) {
  TLocaleRecord locale;
  GetLocaleRecord(locale);
  return LanguageNameOf(locale.PrimaryLanguage, locale.SubLanguage, def);
}

// The current value is passed as the default, so an unlisted language leaves it as it was.
void InitDateUtils() { SystemLanguageName = LanguageName(SystemLanguageName); }

void FinalizeDateUtils() {}

}  // namespace qv
