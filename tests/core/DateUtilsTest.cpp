/*
 * Checks the date helpers against tables of literal expectations: day numbers, weekdays, leap
 * years, date and time formatting, record comparison and language names. Most tests build a record
 * with the local Date helper and compare the result with a fixed number or string. Two guard
 * classes change state that the whole process shares, the month name table and the locale
 * variables, and put the old values back in their destructors, so that one test does not leak into
 * the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/DateUtils.h"

using namespace qv;

namespace {
// Leaves DayOfWeek at zero and validates nothing: month 13 or 30 February go in as given, which
// the malformed-record and comparison tests rely on.
TSystemTime Date(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TSystemTime t{};
  t.Year = uint16_t(y);
  t.Month = uint16_t(m);
  t.Day = uint16_t(d);
  t.Hour = uint16_t(h);
  t.Minute = uint16_t(mi);
  t.Second = uint16_t(s);
  t.Milliseconds = uint16_t(ms);
  return t;
}

// Swaps in Russian month names for one test and restores the English ones.
class RussianMonths {
 public:
  RussianMonths() {
    // The old names are copied before the first one is replaced, so the destructor can restore the
    // table whatever the test did with it.
    for (int i = 0; i < 12; ++i) FSaved[i] = LongMonthNames[i];
    const char16_t* names[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                                 u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
    for (int i = 0; i < 12; ++i) LongMonthNames[i] = names[i];
  }
  ~RussianMonths() {
    for (int i = 0; i < 12; ++i) LongMonthNames[i] = FSaved[i];
  }

 private:
  std::u16string FSaved[12];
};
}  // namespace

// Day numbers and days of the week as Python's date.toordinal() and
// (weekday() + 1) % 7 give them.
TEST(DateUtils, DayNumberMatchesProlepticGregorianOrdinals) {
  // Ordinals start at 1 for 1 January of year 1, and days of the week at 0 for Sunday. The two
  // columns check each other, as dow is the ordinal modulo 7: 738950 leaves 2, so 5 March 2024 is
  // a Tuesday.
  struct Case {
    int y, m, d, ordinal, dow;
  } cases[] = {
      {1, 1, 1, 1, 1},           {1, 12, 31, 365, 1},        {4, 2, 29, 1155, 0},        {100, 3, 1, 36219, 1},
      {400, 2, 29, 145791, 2},   {1582, 10, 15, 577736, 5},  {1600, 2, 29, 584082, 2},   {1899, 12, 31, 693595, 0},
      {1900, 2, 28, 693654, 3},  {1900, 3, 1, 693655, 4},    {1970, 1, 1, 719163, 4},    {1999, 12, 31, 730119, 5},
      {2000, 1, 1, 730120, 6},   {2000, 2, 29, 730179, 2},   {2000, 3, 1, 730180, 3},    {2023, 12, 31, 738885, 0},
      {2024, 2, 29, 738945, 4},  {2024, 3, 5, 738950, 2},    {2100, 3, 1, 766704, 1},    {2400, 12, 31, 876582, 0},
      {9999, 12, 31, 3652059, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(Date(c.y, c.m, c.d)), c.ordinal) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfWeek(Date(c.y, c.m, c.d)), c.dow) << c.y << "-" << c.m << "-" << c.d;
  }
  // Consecutive days are consecutive numbers across four centuries.
  int32_t expected = DayNumber(Date(1600, 1, 1));
  // The span takes in 1600 and 2000, which are leap years, and 1700, 1800 and 1900, which are not.
  // A wrong month length shifts the count, and ASSERT_EQ stops at the first day that disagrees.
  for (int y = 1600; y < 2001; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInMonth(y, m); ++d) ASSERT_EQ(DayNumber(Date(y, m, d)), expected++);
}

TEST(DateUtils, LeapYears) {
  for (int y : {4, 400, 1600, 2000, 2024, 2400}) EXPECT_TRUE(IsLeapYear(y)) << y;
  for (int y : {1, 100, 200, 1900, 2023, 2100}) EXPECT_FALSE(IsLeapYear(y)) << y;
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  // A month past December has zero days instead of raising an error.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateUtils, FormatDate) {
  const TSystemTime d = Date(2024, 3, 5);
  // An empty format means dd.mm.yyyy. The length of a run of one letter picks the form: for a
  // month, one or two letters give digits, three the short name, four the full name, and longer
  // runs pad the number to their length, so mmmmmm gives 000003. Text in quotes is copied, a
  // doubled single quote gives one quote, and an unclosed quote runs to the end.
  struct Case {
    const char16_t* format;
    const char16_t* text;
  } cases[] = {
      {u"", u"05.03.2024"},
      {u"d.m.yy", u"5.3.24"},
      {u"DDDD", u"Tuesday"},
      {u"ddd, d MMM yyyy", u"Tue, 5 Mar 2024"},
      {u"MMMM d", u"March 5"},
      {u"ddddd/mmmmmm", u"00005/000003"},
      {u"y", u"2024"},
      {u"yyy", u"2024"},
      {u"\"Day\" d", u"Day 5"},
      {u"'dd' dd", u"dd 05"},
      {u"''d", u"'5"},
      {u"d 'open", u"5 open"},
      {u"Mm", u"03"},  // one run, mixed case
      {u"d-x", u"5-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDate(d, c.format), c.text) << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
  EXPECT_EQ(FormatDate(Date(2009, 1, 1), u"yy"), u"09");
}

TEST(DateUtils, FormatDateGenitiveMonthNames) {
  RussianMonths russian;
  // A full month name after the day takes the genitive and a small first letter: Март becomes
  // марта and Май becomes мая.
  EXPECT_EQ(FormatDate(Date(2024, 3, 5), u"d MMMM yyyy"), u"5 марта 2024");
  EXPECT_EQ(FormatDate(Date(2024, 5, 5), u"d MMMM"), u"5 мая");
  EXPECT_EQ(FormatDate(Date(2024, 1, 5), u"d MMMM"), u"5 января");
  EXPECT_EQ(FormatDate(Date(2024, 3, 5), u"MMMM yyyy"), u"Март 2024");  // nominative at the start
}

TEST(DateUtils, MalformedRecordsGiveEmptyNames) {
  // Only the two name fields come out empty; the separators and the plain number stay, hence ||13.
  EXPECT_EQ(FormatDate(Date(2024, 13, 5), u"MMM|MMMM|mm"), u"||13");
  EXPECT_EQ(FormatDate(Date(2024, 0, 5), u"MMM"), u"");
}

TEST(DateUtils, FormatTimeAndDateTime) {
  const TSystemTime t = Date(2024, 3, 5, 7, 5, 9, 42);
  // Colons join the hours, minutes and seconds, and a dot goes before the milliseconds only when
  // another part precedes them: alone they give 042.
  EXPECT_EQ(FormatTime(t, tfHours | tfMinutes | tfSeconds | tfMilliseconds), u"07:05:09.042");
  EXPECT_EQ(FormatTime(t, tfMinutes | tfSeconds), u"05:09");
  EXPECT_EQ(FormatTime(t, tfHours | tfMilliseconds), u"07.042");
  EXPECT_EQ(FormatTime(t, tfMilliseconds), u"042");
  EXPECT_EQ(FormatTime(t, 0), u"");
  EXPECT_EQ(FormatDateTime(t, u"", tfHours | tfMinutes | tfSeconds), u"05.03.2024 07:05:09");
}

TEST(DateUtils, CompareDateTime) {
  TSystemTime a = Date(2024, 3, 5, 7, 5, 9, 42);
  TSystemTime b = a;
  b.DayOfWeek = 3;  // ignored
  EXPECT_EQ(CompareDateTime(a, b), 0);
  b.Milliseconds = 43;
  EXPECT_EQ(CompareDateTime(a, b), -1);
  EXPECT_EQ(CompareDateTime(b, a), 1);
  b = a;
  // 30 February does not exist but still compares as earlier than 5 March.
  b.Month = 2;
  b.Day = 30;
  EXPECT_EQ(CompareDateTime(a, b), 1);
  b = a;
  b.Year = 2025;
  // The later year outweighs the earlier hour.
  b.Hour = 0;
  EXPECT_EQ(CompareDateTime(a, b), -1);
}

TEST(DateUtils, LanguageNames) {
  struct Case {
    int primary, sub;
    const char16_t* name;
  } cases[] = {
      {9, 1, u"English (USA)"},      {9, 2, u"English (UK)"},        {9, 11, u"English (Trinidad)"},
      {9, 12, u"English"},           {7, 1, u"German"},              {7, 2, u"German (Swiss)"},
      {1, 14, u"Arabic (U.A.E)"},    {4, 2, u"Chinese (PR China)"},  {22, 1, u"Portugese (Brazilian)"},
      {22, 2, u"Portugese"},         {26, 1, u"Croatian"},           {26, 3, u"Serbian (Cyrillic)"},
      {25, 1, u"Russian"},           {56, 1, u"Faeroese"},           {12, 3, u"French (Canadian)"},
      {23, 1, u"-"},                 {57, 1, u"-"},                  {0, 0, u"-"},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageNameOf(c.primary, c.sub, u"-"), c.name) << c.primary << "/" << c.sub;
  // The system's language comes from the thread locale: a listed name or the default.
  std::u16string name = LanguageName(u"?");
  EXPECT_FALSE(name.empty());
  EXPECT_FALSE(SystemLanguageName.empty());
}

namespace {
// Sets LC_ALL and LANG for one scope and puts the old values back.
class TLocaleEnv {
 public:
  TLocaleEnv(const char* lcAll, const char* lang) {
    Set("LC_ALL", lcAll, FLcAll);
    Set("LANG", lang, FLang);
  }
  ~TLocaleEnv() {
    Restore("LC_ALL", FLcAll);
    Restore("LANG", FLang);
  }

 private:
  static void Set(const char* name, const char* value, std::optional<std::string>& saved) {
    // The value is copied because a later setenv may invalidate what getenv returned. If the
    // variable was unset, saved stays empty, and Restore then unsets it again.
    if (const char* old = std::getenv(name)) saved = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static void Restore(const char* name, const std::optional<std::string>& saved) {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> FLcAll, FLang;
};
}  // namespace

// The system's language name follows the thread locale through the language id.
TEST(DateUtils, LanguageNameFromTheLocale) {
  // The default 1033 is 1 * 1024 + 9, that is primary 9 and sub 1, listed as English (USA).
  struct Case {
    const char* lcAll;
    const char* lang;
    const char16_t* name;
  } cases[] = {
      {nullptr, "de_CH.UTF-8", u"German (Swiss)"},
      {nullptr, "en_GB.UTF-8", u"English (UK)"},
      {nullptr, "pt_BR", u"Portugese (Brazilian)"},
      {nullptr, "fr_CA.UTF-8", u"French (Canadian)"},
      {nullptr, "ko_KR.UTF-8", u"Korean"},
      {nullptr, "zh_TW.UTF-8", u"Chinese (Taiwan)"},
      {nullptr, "hi_IN.UTF-8", u"-"},  // a language the name table does not list
      {nullptr, "C", u"English (USA)"},  // no language: the default locale 1033
      {nullptr, nullptr, u"English (USA)"},
      {"ru_RU.UTF-8", "de_DE.UTF-8", u"Russian"},  // LC_ALL wins
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so each case starts from the original environment.
    TLocaleEnv env(c.lcAll, c.lang);
    EXPECT_EQ(LanguageName(u"-"), c.name) << (c.lang ? c.lang : "-");
  }
}
