// Dates and times from format strings with month and day names, Gregorian day
// numbers, date-time comparison and the English names of Windows languages.
#pragma once
#include <cstdint>
#include <string>

#include "core/SysUtils.h"

namespace qv {

// Name tables (Sunday first). English at load; replaced at start-up with the
// platform's localised names where it has them.
extern std::u16string ShortMonthNames[12];
extern std::u16string LongMonthNames[12];
extern std::u16string ShortDayNames[7];
extern std::u16string LongDayNames[7];

// The process-wide language name, "English" until InitDateUtils resolves it.
extern std::u16string SystemLanguageName;

// Formats a date: runs of D/d (day: 1 or 2 digits; 2 digits; short name; long name;
// else padded to the run length), M/m (the same for the month, a long name not at
// the start in its genitive form), Y/y (2: last two digits, else the full year);
// text in double quotes or apostrophes is copied. An empty format means "DD.MM.YYYY".
std::u16string FormatDate(const TSystemTime& dt, const std::u16string& format);

enum : uint32_t { tfHours = 1, tfMinutes = 2, tfSeconds = 4, tfMilliseconds = 8 };
// The chosen parts, zero-padded (2 digits, milliseconds 3), joined by ":" and ".".
std::u16string FormatTime(const TSystemTime& dt, uint32_t flags);
// FormatDate, a blank, FormatTime.
std::u16string FormatDateTime(const TSystemTime& dt, const std::u16string& dateFormat, uint32_t timeFlags);

bool IsLeapYear(int32_t year);
// Days from 1 January of year 1 (day 1), Gregorian rules throughout.
int32_t DayNumber(const TSystemTime& dt);
// 0 Sunday, 1 Monday … 6 Saturday.
int32_t DayOfWeek(const TSystemTime& dt);
// -1, 0 or 1 by year, month, day, hour, minute, second, milliseconds.
int32_t CompareDateTime(const TSystemTime& a, const TSystemTime& b);
int32_t DaysInMonth(int32_t year, int32_t month);

// The English name of a Windows language by its primary and sub-language ids;
// def when not listed.
std::u16string LanguageNameOf(int32_t primary, int32_t sub, const std::u16string& def);
// The English name of the system's language (from the thread locale); def when not listed.
std::u16string LanguageName(const std::u16string& def);

// Resolves SystemLanguageName; the name tables keep their English names on Linux.
void InitDateUtils();
void FinalizeDateUtils();

}  // namespace qv
