/*
 * Checks the system helpers: clocks, pooled mutexes and counted COM use, Windows and locale facts,
 * text and number conversion, raw buffers, integer ranges and bit sets. Many tests run a table of
 * inputs and expected results through one function. Environment variables, the ANSI code page, the
 * mutex pool and the COM user count belong to the whole process, so tests put them back or measure
 * against a value read at their start. The tests that shut the system objects down do so in a
 * child process and report through its exit code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/SysUtils.h"
#include "core/UString.h"

using namespace qv;

namespace {

std::string U8(const std::u16string& s) { return UnicodeToUTF8(s); }

// Sets or unsets environment variables for one scope.
class TEnvScope {
 public:
  // A null value unsets the variable. The old value is copied into a string before the change,
  // because setenv may invalidate the pointer that getenv returned.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    FSaved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Undone in reverse, so a name set twice gets its first value back: the second save holds the
  // value from the first Set, and the oldest save is applied last.
  ~TEnvScope() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  // An empty optional means the variable did not exist, which is different from existing with
  // empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

}  // namespace

// ---- Clocks ------------------------------------------------------------------

TEST(SysUtils, WrapClockCarriesAcrossTickWrapArounds) {
  // Readings are 32-bit and results count from the first one. From 0xFFFFFF00 to 0x100 the
  // distance modulo 2^32 is 0x200. A drop from 1000 to 999 gives -1, but a drop from 0x90000000 to
  // 0x10 is large enough to count as a wrap and adds 2^32 to the total.
  struct TCase {
    std::vector<uint32_t> Raw;
    std::vector<int64_t> Expected;
  } cases[] = {
      {{5, 10, 1010}, {0, 5, 1005}},
      {{0xFFFFFF00u, 0xFFFFFFFFu, 0x100u}, {0, 0xFF, 0x200}},
      // A small step back is not a wrap.
      {{1000, 999}, {0, -1}},
      // Two wraps.
      {{0x10, 0x90000000u, 0x10, 0x90000000u, 0x10}, {0, 0x8FFFFFF0, 0x100000000LL, 0x18FFFFFF0LL, 0x200000000LL}},
  };
  for (const TCase& c : cases) {
    // The clock remembers earlier readings, so each case needs a new one.
    TWrapClock clock;
    std::vector<int64_t> got;
    for (uint32_t r : c.Raw) got.push_back(clock.Read(r));
    EXPECT_EQ(got, c.Expected);
  }
}

TEST(SysUtils, ClocksCountFromStartUpAndFollowSleep) {
  int64_t a = GetClockMs();
  int32_t s = GetMsSinceStart();
  // Both count from the module's start-up.
  EXPECT_GE(a, 0);
  // The two clocks are read one after the other, hence the tolerance.
  EXPECT_LE(std::llabs(a - s), 50);
  SleepMs(60);
  int64_t b = GetClockMs64();
  // Allows 5 ms for rounding to whole milliseconds. The loose upper bound tolerates a busy
  // machine, yet would catch microseconds, where the sleep would read as 60000.
  EXPECT_GE(b - a, 55);
  EXPECT_LT(b - a, 10000);
  EXPECT_GE(GetMsSinceStart() - s, 55);
  SleepMs(0);
  ClockSleepMs(0);
  EXPECT_GE(GetClockMs(), b);
}

TEST(SysUtils, LocalDateTimeMatchesTheSystemClock) {
  TSystemTime st{};
  GetLocalDateTime(st);
  std::tm t{};
  // std::tm counts years from 1900 and months from 0.
  t.tm_year = st.Year - 1900;
  t.tm_mon = st.Month - 1;
  t.tm_mday = st.Day;
  t.tm_hour = st.Hour;
  t.tm_min = st.Minute;
  t.tm_sec = st.Second;
  // Lets mktime work out whether daylight saving time applies.
  t.tm_isdst = -1;
  // Must run before the weekday check, since mktime also fills in tm_wday.
  std::time_t fromRecord = std::mktime(&t);
  EXPECT_LE(std::llabs(static_cast<long long>(fromRecord - std::time(nullptr))), 5);
  EXPECT_EQ(st.DayOfWeek, t.tm_wday);
  EXPECT_LT(st.Milliseconds, 1000);
}

TEST(SysUtils, ProcessorCountAndCompareExchange) {
  EXPECT_EQ(GetProcessorCount(), static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  int x = 0, y = 0;
  void* target = &x;
  // The arguments are target, new value, comparand. The old value comes back whether or not the
  // exchange took place, so a caller learns of success by comparing the result with its comparand.
  EXPECT_EQ(CompareExchangePointer(&target, &y, &y), &x);  // comparand differs: unchanged
  EXPECT_EQ(target, &x);
  EXPECT_EQ(CompareExchangePointer(&target, &y, &x), &x);
  EXPECT_EQ(target, &y);
}

// ---- Mutex pool and COM ----------------------------------------------------------

TEST(SysUtils, PooledMutexIsRecursiveAndExclusive) {
  TMutexHandle m = nullptr;
  // The pool is shared by the whole process and keeps mutexes of other tests, so only the
  // difference means anything.
  int32_t before = PooledMutexCount();
  CreatePooledMutex2(m);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(PooledMutexCount(), before + 1);
  EXPECT_EQ(LockMutex(m), 0);
  EXPECT_EQ(LockMutex2(m), 0);  // recursive for its owner
  std::atomic<bool> taken{false};
  std::thread other([&] {
    EXPECT_EQ(LockMutex(m), 0);
    taken = true;
    UnlockMutex(m);
  });
  // Gives the other thread time to reach the lock. If it starts late, the check below still
  // passes, so the sleep cannot cause a false failure.
  SleepMs(50);
  EXPECT_FALSE(taken.load());
  UnlockMutex(m);
  SleepMs(20);
  EXPECT_FALSE(taken.load());  // still held once
  // Two locks need two unlocks before another thread gets in, and the two pairs of functions act
  // on the same mutex.
  UnlockMutex2(m);
  other.join();
  EXPECT_TRUE(taken.load());
  EXPECT_LT(LockMutex(nullptr), 0);
}

TEST(SysUtils, MutexLeftByADeadOwnerIsTaken) {
  TMutexHandle m = nullptr;
  CreatePooledMutex(m);
  std::thread([&] { EXPECT_EQ(LockMutex(m), 0); }).join();  // ends holding it
  // The owner is gone and can never unlock, so the lock has to be handed over with a normal 0
  // instead of blocking.
  EXPECT_EQ(LockMutex(m), 0);
  UnlockMutex(m);
  // A second round shows that the mutex was fully recovered. With a POSIX robust mutex, unlocking
  // without first marking it consistent would make this lock fail.
  EXPECT_EQ(LockMutex(m), 0);
  UnlockMutex(m);
}

TEST(SysUtils, MutexPoolTakesCreationsFromManyThreads) {
  int32_t before = PooledMutexCount();
  std::vector<std::thread> threads;
  // Atomic because 8 threads add to it; 8 times 50 gives 400, and an update lost inside the pool
  // would leave its count short.
  std::atomic<int> made{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        TMutexHandle m = nullptr;
        CreatePooledMutex(m);
        if (m) ++made;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 400);
  EXPECT_EQ(PooledMutexCount(), before + 400);
}

TEST(SysUtils, ComUsersAreCounted) {
  int32_t before = ComUserCount();
  EXPECT_TRUE(CoInitializeCounted());
  EXPECT_TRUE(CoInitializeCounted());
  EXPECT_EQ(ComUserCount(), before + 2);
  CoUninitializeCounted();
  CoUninitializeCounted();
  EXPECT_EQ(ComUserCount(), before);
}

// Shutting down is one-way, so these run in a child process.
TEST(SysUtilsDeathTest, CloseSystemObjectsGivesUpWhileACOMUserStays) {
  // The COM user never leaves, so the close gives up after its 100 ms and returns false. The pool
  // survives and its mutex still locks, but shutdown stays in force and new COM users are refused.
  // The limit of 95 leaves room for rounding.
  EXPECT_EXIT(
      {
        TMutexHandle m = nullptr;
        CreatePooledMutex(m);
        int32_t pooled = PooledMutexCount();
        CoInitializeCounted();
        int64_t t0 = GetClockMs();
        bool closed = CloseSystemObjects(100);
        int64_t waited = GetClockMs() - t0;
        bool ok = !closed && waited >= 95 && waited < 5000 && PooledMutexCount() == pooled && IsShuttingDown() &&
                  !CoInitializeCounted() && LockMutex(m) == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SysUtilsDeathTest, CloseSystemObjectsWaitsForCOMUsersThenClosesThePool) {
  // Here the user leaves after about 50 ms, well inside the 5000 allowed, so the close succeeds
  // and empties the pool. The lower limit of 45 proves that it waited and did not close at once.
  EXPECT_EXIT(
      {
        TMutexHandle m = nullptr;
        CreatePooledMutex(m);
        CoInitializeCounted();
        // Timed from before the user starts: a late main thread must not shorten the wait.
        int64_t t0 = GetClockMs();
        std::thread user([] {
          SleepMs(50);
          CoUninitializeCounted();
        });
        bool closed = CloseSystemObjects(5000);
        int64_t waited = GetClockMs() - t0;
        user.join();
        bool ok = closed && waited >= 45 && PooledMutexCount() == 0 && !CoInitializeCounted();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Windows facts ---------------------------------------------------------------

TEST(SysUtils, WindowsVersionIsTen) {
  const TWindowsVersion& v = GetWindowsVersion();
  EXPECT_EQ(v.PlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(v.Major, 10u);
  EXPECT_EQ(v.Minor, 0u);
  EXPECT_LE(v.ServicePack.size(), 127u);
}

TEST(SysUtils, LocaleRecordFromTheEnvironment) {
  // LANG decides unless LC_ALL has text. An unset variable, "C", "POSIX" and an unknown language
  // all end at 1033, which is 0x0409, US English.
  struct TCase {
    const char* LcAll;
    const char* Lang;
    // The id is the sublanguage shifted left by 10 bits plus the primary language: for sr_RS, 10
    // shifted is 0x2800, and adding 0x1A gives 0x281A.
    int32_t LocaleId, Primary, Sub;
  } cases[] = {
      {nullptr, "de_DE.UTF-8", 0x0407, 7, 1},
      {nullptr, "en_GB.UTF-8", 0x0809, 9, 2},
      {nullptr, "en_US", 0x0409, 9, 1},
      {nullptr, "pt_BR.UTF-8", 0x0416, 0x16, 1},
      {nullptr, "pt_PT", 0x0816, 0x16, 2},
      {nullptr, "zh_TW.UTF-8", 0x0404, 4, 1},
      {nullptr, "zh_CN.GB18030", 0x0804, 4, 2},
      {nullptr, "ja_JP.eucJP", 0x0411, 0x11, 1},
      {nullptr, "sr_RS.UTF-8@latin", 0x241A, 0x1A, 9},
      {nullptr, "sr_RS", 0x281A, 0x1A, 10},
      {nullptr, "es_MX.UTF-8", 0x080A, 0x0A, 2},
      {nullptr, "fr_XX.UTF-8", 0x040C, 0x0C, 1},  // unknown country: the language's default
      {nullptr, "nn_NO.UTF-8", 0x0814, 0x14, 2},
      {nullptr, "C", 1033, 9, 1},
      {nullptr, "POSIX", 1033, 9, 1},
      {nullptr, "C.UTF-8", 1033, 9, 1},
      {nullptr, "xx_YY.UTF-8", 1033, 9, 1},
      {nullptr, nullptr, 1033, 9, 1},
      {"ru_RU.UTF-8", "de_DE.UTF-8", 0x0419, 0x19, 1},  // LC_ALL wins
      {"", "it_CH.UTF-8", 0x0810, 0x10, 2},             // an empty LC_ALL does not count
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + " / " + (c.Lang ? c.Lang : "-"));
    // Lives for one pass of the loop, so the environment is restored before the next case.
    TEnvScope env;
    env.Set("LC_ALL", c.LcAll);
    env.Set("LANG", c.Lang);
    TLocaleRecord r;
    // A value no case expects, so a field left unwritten is noticed.
    r.LocaleId = -1;
    GetLocaleRecord(r);
    EXPECT_EQ(r.LocaleId, c.LocaleId);
    EXPECT_EQ(r.PrimaryLanguage, c.Primary);
    EXPECT_EQ(r.SubLanguage, c.Sub);
    EXPECT_TRUE(r.MiddleEastEnabled);  // NT above version 4
  }
}

TEST(SysUtils, DoubleByteFactsFollowTheAnsiCodePage) {
  uint32_t saved = AnsiCodePage();
  TLocaleRecord r;
  ASSERT_TRUE(SetAnsiCodePage(1252));
  GetLocaleRecord(r);
  EXPECT_FALSE(r.DbcsEnabled);
  EXPECT_TRUE(r.LeadBytes.none());

  ASSERT_TRUE(SetAnsiCodePage(932));
  GetLocaleRecord(r);
  // Restored before the checks, which need only the record filled above.
  SetAnsiCodePage(saved);
  EXPECT_TRUE(r.DbcsEnabled);
  // Shift-JIS lead bytes: 81-9F and E0-FC.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(r.LeadBytes.test(b), (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) << b;

  // Takes the code page as an argument, so the setting of the process is not involved. Single-byte
  // pages, UTF-8 and an unknown number give an empty set.
  std::bitset<256> gbk = CodePageLeadBytes(936);
  EXPECT_TRUE(gbk.test(0x81) && gbk.test(0xFE));
  EXPECT_FALSE(gbk.test(0x80) || gbk.test(0x41));
  EXPECT_TRUE(CodePageLeadBytes(1251).none());
  EXPECT_TRUE(CodePageLeadBytes(CP_UTF8).none());
  EXPECT_TRUE(CodePageLeadBytes(4711).none());
}

// ---- Text and numbers --------------------------------------------------------------

TEST(SysUtils, IntegerTexts) {
  EXPECT_EQ(U8(IntToText(0)), "0");
  EXPECT_EQ(U8(IntToText(-5)), "-5");
  // The smallest value has no positive counterpart in its type, so code that negates first and
  // then prints digits would overflow.
  EXPECT_EQ(U8(IntToText(INT32_MIN)), "-2147483648");
  EXPECT_EQ(U8(Int64ToText(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(U8(IntToTextPadded(5, 3, u'0')), "005");
  // The width is a minimum: longer numbers are not cut. Fill characters go in front of the sign,
  // as the next case shows.
  EXPECT_EQ(U8(IntToTextPadded(123, 2, u'0')), "123");
  EXPECT_EQ(U8(IntToTextPadded(-5, 4, u' ')), "  -5");
  struct {
    uint64_t Value;
    // Also a minimum, and zero still yields one digit when none is asked for.
    int32_t Digits;
    const char* Expected;
  } hex[] = {{255, 4, "00FF"},
             {0x12345, 2, "12345"},
             {0, 0, "0"},
             {0, 3, "000"},
             {0xabcdef, 0, "ABCDEF"},
             {UINT64_MAX, 0, "FFFFFFFFFFFFFFFF"}};
  for (const auto& c : hex) EXPECT_EQ(U8(IntToHexText(c.Value, c.Digits)), c.Expected);
}

TEST(SysUtils, FloatTexts) {
  struct {
    double Value;
    // An upper limit, not a fixed count: trailing zeros of the fraction go, and the point with
    // them. 1.999 at 2 rounds to 2.00 and prints "2", while the zeros of 10 and 100 must stay. A
    // negative count leaves no decimals.
    int32_t Decimals;
    const char* Expected;
  } cases[] = {
      {2.5, 2, "2.5"},     {3.0, 2, "3"},         {3.0, 0, "3"},   {10.0, 0, "10"},        {100.0, 2, "100"},
      {0.1, 16, "0.1"},    {-0.25, 16, "-0.25"},  {1.0 / 3, 4, "0.3333"},
      {1.999, 2, "2"},     {1e20, 1, "100000000000000000000"}, {0.0, 3, "0"}, {12.5, -1, "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(FloatToText(c.Value, c.Decimals)), c.Expected) << c.Value;
  EXPECT_EQ(U8(FloatToText(std::numeric_limits<double>::infinity(), 2)), "INF");
  EXPECT_EQ(U8(FloatToText(std::nan(""), 2)), "NAN");
}

TEST(SysUtils, CharsAndBytes) {
  const char16_t chars[] = u"abcdef";
  std::u16string s = u"old";
  // Start 2 and length 3 pick "cde". A length of zero below empties the string and does not keep
  // its old text.
  SetStringFromChars(s, chars, 2, 3);
  EXPECT_EQ(s, u"cde");
  SetStringFromChars(s, chars, 0, 0);
  EXPECT_EQ(s, u"");
  EXPECT_TRUE(SameBytes("abc", "abd", 2));
  EXPECT_FALSE(SameBytes("abc", "abd", 3));
  EXPECT_EQ(MaxInt32(-3, 2), 2);
}

TEST(SysUtils, GuidText) {
  TGUID nil{};
  EXPECT_EQ(U8(GuidToText(nil)), "{00000000-0000-0000-0000-000000000000}");
  TGUID g{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0xA3, 0x04, 0x05, 0x06, 0x07, 0xFF}};
  EXPECT_EQ(U8(GuidToText(g)), "{12345678-9ABC-DEF0-0102-A304050607FF}");
  // 32 hex digits, 4 dashes and 2 braces.
  EXPECT_EQ(GuidToText(g).size(), 38u);
}

TEST(SysUtils, CreatedGuidsAreRandomVersionFour) {
  std::set<std::string> seen;
  TGUID nil{};
  for (int i = 0; i < 200; ++i) {
    TGUID g;
    CreateGuid(g);
    EXPECT_FALSE(SameGuid(g, nil));
    // Version 4 sits in the top four bits of D3, and the variant, binary 10, in the top two bits
    // of D4[0], so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] >> 6, 2);
    seen.insert(U8(GuidToText(g)));
  }
  EXPECT_EQ(seen.size(), 200u);
  TGUID a, b;
  CreateGuid(a);
  b = a;
  EXPECT_TRUE(SameGuid(a, b));
  // Changes the very last byte, so a comparison that stops early would fail here.
  b.D4[7] ^= 1;
  EXPECT_FALSE(SameGuid(a, b));
}

TEST(SysUtils, MulDivAndRangeClamp) {
  struct {
    // The product needs more than 32 bits, as in 100000 * 100000 / 1000. A quotient of 10.5 gives
    // 10 and -10.5 gives -10. A zero divisor or a result that does not fit gives -1, which a
    // caller cannot tell from a real -1.
    int32_t A, B, D, Expected;
  } mul[] = {{7, 3, 2, 10},
             {-7, 3, 2, -10},
             {7, -3, -2, 10},
             {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
             {100000, 100000, 1000, 10000000},
             {1, 1, 0, -1},
             {INT32_MAX, 2, 1, -1}};
  for (const auto& c : mul) EXPECT_EQ(MulDivInt(c.A, c.B, c.D), c.Expected) << c.A << "*" << c.B << "/" << c.D;
  struct {
    // With crossed bounds the low one is tested first: 5 in 8..2 gives 8, but 9 passes the low
    // bound and is then cut to 2.
    int32_t V, Lo, Hi, Expected;
  } clamp[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 8, 2, 8}, {9, 8, 2, 2}};
  for (const auto& c : clamp) EXPECT_EQ(EnsureRange(c.V, c.Lo, c.Hi), c.Expected);
}

TEST(SysUtils, RawBufferReadsAndWrites) {
  // The leading byte pushes the number to offset 1, so the reads must work without alignment.
  uint8_t buf[12] = {0xEE, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadInt32LE(buf, 1), 0x12345678);
  EXPECT_EQ(ReadUInt32BE(buf, 1), 0x78563412u);
  EXPECT_EQ(ReadInt32LE(buf, 5), -1);
  // -2 is FE FF FF FF in memory, filling bytes 3 to 6; the next checks look at both ends.
  WriteInt32LE(buf, 3, -2);
  EXPECT_EQ(buf[3], 0xFE);
  EXPECT_EQ(buf[6], 0xFF);
  WriteFloat32LE(buf, 7, 1.5f);
  EXPECT_EQ(ReadUInt32BE(buf, 7), 0x0000C03Fu);  // 0x3FC00000 little-endian
  EXPECT_EQ(ReadFloat32LE(buf, 7), 1.5f);
}

TEST(SysUtils, IntegerRanges) {
  EXPECT_EQ(RangeInit(3, 4), (TIntRange{3, 4}));
  // RangeInit takes a start and a count, this takes the first and last value: 6 - 3 + 1 = 4.
  EXPECT_EQ(RangeSetBounds(3, 6), (TIntRange{3, 4}));
  EXPECT_EQ(RangeLast(TIntRange{3, 4}), 6);
  struct {
    // The result starts at the larger start and ends at the smaller end. For 0..2 and 10..12 that
    // is start 10 and end 3, count -7, so no overlap shows as a count of zero or less and callers
    // must test for that.
    TIntRange A, B, Expected;
  } intersect[] = {{{0, 10}, {5, 10}, {5, 5}},
                   {{5, 10}, {0, 8}, {5, 3}},
                   {{0, 3}, {3, 3}, {3, 0}},
                   {{0, 3}, {10, 3}, {10, -7}}};
  for (const auto& c : intersect) {
    TIntRange r = c.A;
    RangeIntersect(r, c.B);
    EXPECT_EQ(r, c.Expected);
  }
  struct {
    // A count of zero or less is empty, so its start is dropped: {4, -2} with 7 becomes {7, 1}.
    // Otherwise the range stretches over the gap: 5..7 with 10 becomes 5..10, count 6.
    TIntRange R;
    int32_t V;
    TIntRange Expected;
  } include[] = {{{0, 0}, 7, {7, 1}}, {{4, -2}, 7, {7, 1}}, {{5, 3}, 2, {2, 6}},
                 {{5, 3}, 10, {5, 6}}, {{5, 3}, 6, {5, 3}}};
  for (const auto& c : include) {
    TIntRange r = c.R;
    RangeInclude(r, c.V);
    EXPECT_EQ(r, c.Expected);
  }
}

// ---- Bits -----------------------------------------------------------------------------

TEST(SysUtils, PowersOfTwoAndBitCounts) {
  struct {
    // A power of two maps to itself. Above 0x80000000 the next power does not fit in 32 bits, so
    // the result is 0.
    uint32_t V, Expected;
  } pow2[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {1025, 2048}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (const auto& c : pow2) EXPECT_EQ(NextPowerOfTwo(c.V), c.Expected) << c.V;
  for (int b = 0; b < 256; ++b) EXPECT_EQ(BitCountTable[b], __builtin_popcount(b)) << b;
  EXPECT_EQ(BitCount(0), 0);
  EXPECT_EQ(BitCount(0xFFFFFFFFu), 32);
  EXPECT_EQ(BitCount(0x80010001u), 3);
}

TEST(SysUtils, BitSetResizeClearsDroppedBits) {
  Ref<TBitSet> bits = MakeRef<TBitSet>(10);
  bits->SetBit(9, true);
  bits->SetBit(2, true);
  EXPECT_TRUE(bits->GetBit(9));
  // Drops bit 9, whose byte stays allocated. Growing back to 10 must not bring the old value up
  // again, while bit 2 lies inside both sizes and survives.
  bits->SetSize(5);
  EXPECT_EQ(bits->StorageBytes(), 2u);  // shrinking keeps the storage
  bits->SetSize(10);
  EXPECT_FALSE(bits->GetBit(9));
  EXPECT_TRUE(bits->GetBit(2));
  bits->SetBit(10, true);  // outside: ignored
  bits->SetBit(-1, true);
  EXPECT_FALSE(bits->GetBit(10));
  EXPECT_FALSE(bits->GetBit(-1));
  bits->SetSize(20);
  // A failed search returns the end of the searched range, here 103 cut to the size of 20.
  EXPECT_EQ(bits->FindBit(true, 3, 100), 20);
  bits->Clear();
  EXPECT_EQ(bits->Size(), 20);
  EXPECT_FALSE(bits->GetBit(2));
  // Clear above kept the size and reset the bits; size zero gives up the storage too.
  bits->SetSize(0);
  EXPECT_EQ(bits->Size(), 0);
  EXPECT_EQ(bits->StorageBytes(), 0u);
}

TEST(SysUtils, BitSetSearches) {
  Ref<TBitSet> bits = MakeRef<TBitSet>(100);
  EXPECT_EQ(bits->FindBit(true, 0, 100), 100);
  EXPECT_EQ(bits->FindLastBit(true), 100);
  EXPECT_EQ(bits->FindBit(false, 0, 100), 0);
  EXPECT_EQ(bits->FindLastBit(false), 99);
  bits->SetBit(77, true);
  bits->SetBit(3, true);
  struct {
    bool Value;
    // The range is Start to Start + Count, cut to the set. {-10, 14} ends at 4, so it reaches bit
    // 3 and finds it; {-10, 12} ends at 2, before bit 3, and returns 2 as its miss. A caller must
    // compare the result with that end.
    int32_t Start, Count, Expected;
  } cases[] = {
      {true, 0, 100, 3},   {true, 4, 100, 77},  {true, 4, 74, 77},  {true, 5, 60, 65},
      {true, -10, 14, 3},  {true, -10, 12, 2},  {true, 78, 500, 100}, {false, 3, 5, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bits->FindBit(c.Value, c.Start, c.Count), c.Expected) << c.Start << "+" << c.Count;
  EXPECT_EQ(bits->FindLastBit(true), 77);
  // Sets all bits but 50, so searches for a clear bit from either end have to pass over long runs
  // of set bits to the same place.
  for (int i = 0; i < 100; ++i) bits->SetBit(i, i != 50);
  EXPECT_EQ(bits->FindBit(false, 0, 100), 50);
  EXPECT_EQ(bits->FindLastBit(false), 50);
  EXPECT_EQ(bits->FindBit(false, 51, 49), 100);
}
