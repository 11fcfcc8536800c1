/*
 * Gathers the system services and small helpers the program builds on: clocks, pooled mutexes,
 * locale and version facts, number and GUID text, raw buffers, integer ranges and bit sets. Most
 * functions stand alone, but two groups share state. The clock functions work from one start tick
 * and one wrap-extending clock, which InitSysUtils sets up early. The mutex pool, the count of COM
 * users and the shutdown flag are tied together by CloseSystemObjects, which sets the flag, waits
 * for the users to leave and then destroys the pooled mutexes, so no mutex handle may be used
 * after it succeeds.
 */
#include "core/SysUtils.h"

#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/UString.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "core/ByteOrder.h"

namespace qv {

// CreateGuid copies 16 raw bytes over the record and SameGuid compares it bytewise, so padding
// inside it would break both.
static_assert(sizeof(TGUID) == 16, "a GUID is 16 bytes");

namespace {

std::u16string Widen(const char* s) { return Latin1ToUnicode(s); }

}  // namespace

// ---- Time and threads -------------------------------------------------------

void SleepMs(uint32_t ms) {
  // A zero wait gives up the processor once without putting the thread to sleep for a set time.
  if (ms == 0)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ClockSleepMs(uint32_t ms) { SleepMs(ms); }

// The cut to 32 bits makes the value wrap every 2^32 ms, about 49.7 days; TWrapClock undoes that.
uint32_t TickCount32() { return static_cast<uint32_t>(platform::MonotonicMs()); }

// Extends a wrapping 32-bit tick to 64 bits, counting from 0 at the first read. Starting at
// 0xFFFFFF00 the base is -4294967040; a next tick of 0x100 has fallen by more than 2^31, so 2^32
// is added, the base becomes 256 and the result is 512. A smaller fall is not taken for a wrap.
// Reads on either side of a wrap must lie no more than 2^31 ms apart, about 24.8 days, for it to
// be noticed. The caller does the locking.
int64_t TWrapClock::Read(uint32_t raw) {
  if (!FStarted) {
    FStarted = true;
    FBase = -static_cast<int64_t>(raw);
  } else if (raw < FLast && FLast - raw > 0x7FFFFFFFu) {
    FBase += int64_t(1) << 32;
  }
  FLast = raw;
  return static_cast<int64_t>(raw) + FBase;
}

namespace {

// Based on first use; InitSysUtils makes that the start-up.
struct TClockState {
  uint32_t StartTick;
  std::mutex Lock;  // two readers across a wrap must not both carry
  TWrapClock Clock;
  TClockState() : StartTick(TickCount32()) { Clock.Read(StartTick); }
};

TClockState& ClockState() {
  // Never deleted, so the clocks still work while static objects are being destroyed at exit.
  static TClockState* s = new TClockState;
  return *s;
}

}  // namespace

int32_t GetMsSinceStart() {
  // Unsigned subtraction stays right when the tick wraps between the two readings. The signed
  // result turns negative after 2^31 ms, about 24.8 days; GetClockMs has no such limit. StartTick
  // does not change after construction, so no lock is needed.
  return static_cast<int32_t>(TickCount32() - ClockState().StartTick);
}

int64_t GetClockMs() {
  TClockState& s = ClockState();
  std::lock_guard<std::mutex> g(s.Lock);
  // The tick is read under the lock as well; otherwise a thread could pass in an older tick after
  // another thread had stored a newer one.
  return s.Clock.Read(TickCount32());
}

int64_t GetClockMs64() { return GetClockMs(); }

void BeginTimerPeriod(uint32_t) {}
void EndTimerPeriod(uint32_t) {}

void GetLocalDateTime(TSystemTime& out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  // The C library counts years from 1900 and months from 0, while this record holds the full year
  // and months 1 to 12.
  out.Year = static_cast<uint16_t>(t.tm_year + 1900);
  out.Month = static_cast<uint16_t>(t.tm_mon + 1);
  out.DayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out.Day = static_cast<uint16_t>(t.tm_mday);
  out.Hour = static_cast<uint16_t>(t.tm_hour);
  out.Minute = static_cast<uint16_t>(t.tm_min);
  // The C library allows a second of 60 for a leap second; it is reported as 59 to stay in the
  // usual range.
  out.Second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out.Milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

int32_t GetProcessorCount() {
  // Asked once and kept for the life of the process; the result is raised to at least 1, so
  // callers may divide by it.
  static const int32_t count = platform::ProcessorCount();
  return count < 1 ? 1 : count;
}

int32_t GetUsableProcessorCount() {
  // Sets grow until the kernel's mask fits (machines with more than 1024 processors).
  for (int size = 1024; size <= 65536; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    // Worked out before CPU_FREE, which might change errno. Only EINVAL means that a larger set
    // may help; another error ends the loop.
    const bool tooSmall = rc != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (rc == 0) return count < 1 ? 1 : count;
    if (!tooSmall) break;
  }
  // Reached when the set could not be allocated, the call failed for another reason or even the
  // largest set was too small.
  return GetProcessorCount();
}

void* CompareExchangePointer(void** target, void* newValue, void* comparand) {
  __atomic_compare_exchange_n(target, &comparand, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // holds the previous value whether or not it was replaced
}

// ---- Pooled mutexes and COM ---------------------------------------------------

struct TPooledMutex {
  pthread_mutex_t Mutex;
};

namespace {

constexpr int32_t kWaitFailed = -1;  // WAIT_FAILED as a signed value

struct TMutexPool {
  std::mutex Lock;  // mutexes may be created on any thread
  std::vector<TPooledMutex*> Items;
};

TMutexPool& MutexPool() {
  // Never deleted, so code that runs during static destruction can still reach the pool.
  static TMutexPool* p = new TMutexPool;
  return *p;
}

std::atomic<int32_t> gComUsers{0};
std::atomic<bool> gShuttingDown{false};

}  // namespace

// The mutex is recursive, so its owner may lock it again, and robust, so the death of its owner is
// reported to the next locker and does not block it forever. The pool owns the mutex and the
// handle is only a pointer to it, valid until CloseSystemObjects destroys the pool's contents. On
// failure the handle stays null.
void CreatePooledMutex(TMutexHandle& handle) {
  handle = nullptr;
  auto* m = new TPooledMutex;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&m->Mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return;
  }
  TMutexPool& pool = MutexPool();
  std::lock_guard<std::mutex> g(pool.Lock);
  if (pool.Items.size() == pool.Items.capacity())
    pool.Items.reserve(pool.Items.empty() ? 16 : pool.Items.capacity() * 2);
  pool.Items.push_back(m);
  handle = m;
}

// Waits without a time limit and returns 0 once the lock is held, or -1 - 128 = -129 for a null
// handle or a failed lock. As the mutex is recursive, each successful call needs its own
// UnlockMutex.
int32_t LockMutex(TMutexHandle handle) {
  if (!handle) return kWaitFailed - 128;
  int rc = pthread_mutex_lock(&handle->Mutex);
  if (rc == 0) return 0;
  if (rc == EOWNERDEAD) {
    // The owner died holding it: the lock is ours, as an abandoned Windows mutex.
    pthread_mutex_consistent(&handle->Mutex);
    return 0;
  }
  return kWaitFailed - 128;
}

void UnlockMutex(TMutexHandle handle) {
  if (handle) pthread_mutex_unlock(&handle->Mutex);
}

int32_t PooledMutexCount() {
  TMutexPool& pool = MutexPool();
  std::lock_guard<std::mutex> g(pool.Lock);
  return static_cast<int32_t>(pool.Items.size());
}

bool CoInitializeCounted() {
  // Count first, then look at the flag: a shutdown that has set the flag either
  // sees this user in its wait or this call backs out.
  gComUsers.fetch_add(1);
  if (gShuttingDown.load()) {
    gComUsers.fetch_sub(1);
    return false;
  }
  return true;
}

// Call this only after CoInitializeCounted returned true: a refused call has already taken its
// count back, and a second decrement would hide another user from the shutdown wait.
void CoUninitializeCounted() { gComUsers.fetch_sub(1); }

int32_t ComUserCount() { return gComUsers.load(); }

bool IsShuttingDown() { return gShuttingDown.load(); }

// The flag is set before the wait so that no new user can join while the count runs down. On a
// timeout the result is false, the mutexes are kept and the flag stays set, so later
// CoInitializeCounted calls are still refused. No pooled mutex may be held or waited for when this
// reaches the destruction loop.
bool CloseSystemObjects(uint32_t timeoutMs) {
  gShuttingDown.store(true);
  uint64_t deadline = platform::MonotonicMs() + timeoutMs;
  while (gComUsers.load() > 0) {
    if (platform::MonotonicMs() >= deadline) return false;
    sched_yield();
  }
  TMutexPool& pool = MutexPool();
  std::lock_guard<std::mutex> g(pool.Lock);
  for (auto it = pool.Items.rbegin(); it != pool.Items.rend(); ++it) {
    pthread_mutex_destroy(&(*it)->Mutex);
    delete *it;
  }
  pool.Items.clear();
  pool.Items.shrink_to_fit();
  return true;
}

// ---- Windows facts --------------------------------------------------------------

namespace {

TWindowsVersion ReadWindowsVersion() {
  // Linux reports the newest Windows the program knows: 10.0 on NT, with the
  // build number of the last Windows 10 release.
  TWindowsVersion v;
  v.PlatformId = VER_PLATFORM_WIN32_NT;
  v.Major = 10;
  v.Minor = 0;
  v.BuildNumber = 19045;
  if (v.PlatformId == VER_PLATFORM_WIN32_WINDOWS) v.BuildNumber &= 0xFFFF;
  return v;
}

struct TLocaleEntry {
  const char* Name;  // "ll", "ll_CC" or "ll_CC@modifier"
  uint16_t LangId;
};

// POSIX locale names to Windows language ids. A bare language gives the id
// Windows uses for its default country.
const TLocaleEntry kLocaleTable[] = {
    {"af", 0x0436},    {"am", 0x045E},    {"ar", 0x0401},    {"ar_AE", 0x3801}, {"ar_BH", 0x3C01},
    {"ar_DZ", 0x1401}, {"ar_EG", 0x0C01}, {"ar_IQ", 0x0801}, {"ar_JO", 0x2C01}, {"ar_KW", 0x3401},
    {"ar_LB", 0x3001}, {"ar_LY", 0x1001}, {"ar_MA", 0x1801}, {"ar_OM", 0x2001}, {"ar_QA", 0x4001},
    {"ar_SA", 0x0401}, {"ar_SY", 0x2801}, {"ar_TN", 0x1C01}, {"ar_YE", 0x2401}, {"az", 0x042C},
    {"be", 0x0423},    {"bg", 0x0402},    {"bn", 0x0445},    {"bn_BD", 0x0845}, {"bs", 0x141A},
    {"ca", 0x0403},    {"cs", 0x0405},    {"cy", 0x0452},    {"da", 0x0406},    {"de", 0x0407},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_LI", 0x1407}, {"de_LU", 0x1007}, {"el", 0x0408},
    {"en", 0x0409},    {"en_AU", 0x0C09}, {"en_BZ", 0x2809}, {"en_CA", 0x1009}, {"en_GB", 0x0809},
    {"en_IE", 0x1809}, {"en_IN", 0x4009}, {"en_JM", 0x2009}, {"en_MY", 0x4409}, {"en_NZ", 0x1409},
    {"en_PH", 0x3409}, {"en_SG", 0x4809}, {"en_TT", 0x2C09}, {"en_US", 0x0409}, {"en_ZA", 0x1C09},
    {"en_ZW", 0x3009}, {"es", 0x0C0A},    {"es_AR", 0x2C0A}, {"es_BO", 0x400A}, {"es_CL", 0x340A},
    {"es_CO", 0x240A}, {"es_CR", 0x140A}, {"es_DO", 0x1C0A}, {"es_EC", 0x300A}, {"es_GT", 0x100A},
    {"es_HN", 0x480A}, {"es_MX", 0x080A}, {"es_NI", 0x4C0A}, {"es_PA", 0x180A}, {"es_PE", 0x280A},
    {"es_PR", 0x500A}, {"es_PY", 0x3C0A}, {"es_SV", 0x440A}, {"es_US", 0x540A}, {"es_UY", 0x380A},
    {"es_VE", 0x200A}, {"et", 0x0425},    {"eu", 0x042D},    {"fa", 0x0429},    {"fi", 0x040B},
    {"fil", 0x0464},   {"fo", 0x0438},    {"fr", 0x040C},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"fy", 0x0462},    {"ga", 0x083C},
    {"gl", 0x0456},    {"gu", 0x0447},    {"he", 0x040D},    {"hi", 0x0439},    {"hr", 0x041A},
    {"hr_BA", 0x101A}, {"hu", 0x040E},    {"hy", 0x042B},    {"id", 0x0421},    {"is", 0x040F},
    {"it", 0x0410},    {"it_CH", 0x0810}, {"iw", 0x040D},    {"ja", 0x0411},    {"ka", 0x0437},
    {"kk", 0x043F},    {"km", 0x0453},    {"kn", 0x044B},    {"ko", 0x0412},    {"ky", 0x0440},
    {"lo", 0x0454},    {"lt", 0x0427},    {"lv", 0x0426},    {"mk", 0x042F},    {"ml", 0x044C},
    {"mn", 0x0450},    {"mr", 0x044E},    {"ms", 0x043E},    {"ms_BN", 0x083E}, {"mt", 0x043A},
    {"nb", 0x0414},    {"ne", 0x0461},    {"nl", 0x0413},    {"nl_BE", 0x0813}, {"nn", 0x0814},
    {"no", 0x0414},    {"pa", 0x0446},    {"pl", 0x0415},    {"ps", 0x0463},    {"pt", 0x0416},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"rm", 0x0417},    {"ro", 0x0418},    {"ru", 0x0419},
    {"si", 0x045B},    {"sk", 0x041B},    {"sl", 0x0424},    {"sq", 0x041C},    {"sr", 0x0C1A},
    {"sr_ME", 0x301A}, {"sr_ME@latin", 0x2C1A}, {"sr_RS", 0x281A}, {"sr_RS@latin", 0x241A},
    {"sv", 0x041D},    {"sv_FI", 0x081D}, {"sw", 0x0441},    {"ta", 0x0449},    {"te", 0x044A},
    {"tg", 0x0428},    {"th", 0x041E},    {"tk", 0x0442},    {"tl", 0x0464},    {"tr", 0x041F},
    {"tt", 0x0444},    {"uk", 0x0422},    {"ur", 0x0420},    {"uz", 0x0443},    {"vi", 0x042A},
    {"xh", 0x0434},    {"yo", 0x046A},    {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_HK", 0x0C04},
    {"zh_MO", 0x1404}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zu", 0x0435},
};

// The name must match exactly, including case. Zero can mean not found because no table entry uses
// it.
uint16_t LookupLocale(const std::string& name) {
  for (const TLocaleEntry& e : kLocaleTable)
    if (name == e.Name) return e.LangId;
  return 0;
}

}  // namespace

const TWindowsVersion& GetWindowsVersion() {
  static const TWindowsVersion v = ReadWindowsVersion();
  return v;
}

// Tries the most specific name first. "sr_RS.UTF-8@latin" is cut to "sr_RS" plus "@latin" and
// finds 0x241A; "de_BE.UTF-8" has no entry of its own and falls back to "de", 0x0407. Zero means
// that no language is known, which includes the neutral "C" and "POSIX" locales.
uint16_t PosixLocaleToLangId(const std::string& posixLocale) {
  // language[_territory][.codeset][@modifier]
  std::string name = posixLocale;
  std::string modifier;
  // The modifier has to be taken off before the codeset, because the cut at the dot drops
  // everything behind it.
  std::size_t at = name.find('@');
  if (at != std::string::npos) {
    modifier = name.substr(at);
    name.erase(at);
  }
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.empty() || name == "C" || name == "POSIX") return 0;
  if (!modifier.empty())
    if (uint16_t id = LookupLocale(name + modifier)) return id;
  if (uint16_t id = LookupLocale(name)) return id;
  std::size_t us = name.find('_');
  if (us != std::string::npos) return LookupLocale(name.substr(0, us));
  return 0;
}

std::string ThreadLocaleName() {
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(var);
    // LC_ALL overrides LANG, and a variable set to an empty text counts as not set.
    if (v && *v) return v;
  }
  return std::string();
}

// Offers each byte value alone to iconv and marks those it reports as the start of a longer
// sequence. An unknown code page or a missing converter gives an empty set, the same as a
// single-byte code page.
std::bitset<256> CodePageLeadBytes(uint32_t codePage) {
  std::bitset<256> lead;
  // UTF-8 must be answered early: its multi-byte starters would also come back as incomplete and
  // make it look like a double-byte code page.
  if (codePage == CP_UTF8) return lead;
  const char* name = CodePageToIconvName(codePage);
  if (!name) return lead;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return lead;
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Returns the converter to its initial state, so that the previous byte cannot influence this
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A lead byte alone is an incomplete sequence.
    if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) && errno == EINVAL)
      lead.set(b);
  }
  iconv_close(cd);
  return lead;
}

void GetLocaleRecord(TLocaleRecord& out) {
  out = TLocaleRecord();
  if (uint16_t id = PosixLocaleToLangId(ThreadLocaleName())) {
    out.LocaleId = id;  // sort id 0
    // The low 10 bits are the primary language and the 6 above them the sublanguage: 0x0C07 splits
    // into 0x07 and 3.
    out.PrimaryLanguage = id & 0x3FF;
    out.SubLanguage = (id >> 10) & 0x3F;
  }
  const TWindowsVersion& v = GetWindowsVersion();
  out.MiddleEastEnabled = v.PlatformId == VER_PLATFORM_WIN32_NT && v.Major > 4;
  // The system code page is the "ANSI" setting; it is double-byte when iconv
  // reports lead bytes for it.
  out.LeadBytes = CodePageLeadBytes(AnsiCodePage());
  out.DbcsEnabled = out.LeadBytes.any();
}

// ---- Text and numbers ----------------------------------------------------------------

std::u16string IntToText(int32_t value) { return Int64ToText(value); }

std::u16string Int64ToText(int64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  return Widen(buf);
}

std::u16string IntToTextPadded(int32_t value, int32_t width, char16_t pad) {
  std::u16string s = IntToText(value);
  // The width is a minimum: 42 at width 5 with pad '0' becomes "00042", and a longer text is left
  // whole.
  if (width > static_cast<int32_t>(s.size())) s.insert(0, width - s.size(), pad);
  return s;
}

std::u16string IntToHexText(uint64_t value, int32_t digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::u16string s = Widen(buf);
  // Pads with zeros but never cuts: 255 with 4 digits gives "00FF", with 1 digit "FF".
  if (digits > static_cast<int32_t>(s.size())) s.insert(0, digits - s.size(), u'0');
  return s;
}

std::u16string FloatToText(double value, int32_t decimals) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  if (decimals < 0) decimals = 0;
  // The first call only measures, since a large double in fixed notation can run to hundreds of
  // characters.
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<std::size_t>(n), '\0');
  // The string keeps room for the terminator snprintf writes.
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  std::size_t dot = text.find('.');
  // Zeros are trimmed only behind a decimal point; in "100" they are part of the number.
  if (decimals >= 1 && dot != std::string::npos && text.find_first_of("Ee", dot) == std::string::npos) {
    std::size_t end = text.find_last_not_of('0');
    // When only zeros follow the point, the point goes as well: with 3 decimals, 3 passes from
    // "3.000" to "3", while 2.5 passes from "2.500" to "2.5".
    if (end == dot) --end;
    text.erase(end + 1);
  }
  return Widen(text.c_str());
}

// The count is taken as given, without looking for a terminator, so the caller must make sure that
// start + count lies within the buffer. Bad arguments give an empty text.
void SetStringFromChars(std::u16string& out, const char16_t* chars, int32_t start, int32_t count) {
  if (!chars || count <= 0 || start < 0) {
    out.clear();
    return;
  }
  out.assign(chars + start, static_cast<std::size_t>(count));
}

bool SameBytes(const void* a, const void* b, std::size_t count) {
  // With a count of zero memcmp is not called, so the pointers may then be null.
  return count == 0 || std::memcmp(a, b, count) == 0;
}

bool SameGuid(const TGUID& a, const TGUID& b) { return SameBytes(&a, &b, sizeof(TGUID)); }

void CreateGuid(TGUID& out) {
  uint8_t bytes[16];
  // If the platform source fails, the bytes come from the C++ random device instead.
  if (!platform::RandomBytes(bytes, sizeof bytes)) {
    std::random_device rd;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rd());
  }
  std::memcpy(&out, bytes, sizeof out);
  // Version 4 (random), RFC 4122 variant, as CoCreateGuid makes them.
  out.D3 = static_cast<uint16_t>((out.D3 & 0x0FFF) | 0x4000);
  // The top two bits become 10, so the fourth group of the text starts with 8, 9, A or B.
  out.D4[0] = static_cast<uint8_t>((out.D4[0] & 0x3F) | 0x80);
}

std::u16string GuidToText(const TGUID& g) {
  char buf[96];
  // The first three fields print as numbers and the last eight bytes in memory order, giving 38
  // characters with the braces.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return Widen(buf);
}

int32_t MaxInt32(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t EnsureRange(int32_t value, int32_t low, int32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// The product is formed in 64 bits, where it cannot overflow, and the quotient is cut toward zero:
// 7 * 3 / 2 gives 10. Division by zero and a result outside int32_t give -1, which a caller cannot
// tell from a true quotient of -1.
int32_t MulDivInt(int32_t a, int32_t b, int32_t d) {
  if (d == 0) return -1;
  int64_t r = static_cast<int64_t>(a) * b / d;
  if (r < INT32_MIN || r > INT32_MAX) return -1;
  return static_cast<int32_t>(r);
}

// ---- Raw buffers --------------------------------------------------------------------

int32_t ReadInt32LE(const void* buffer, std::size_t offset) {
  return static_cast<int32_t>(ReadLE32(static_cast<const uint8_t*>(buffer) + offset));
}

uint32_t ReadUInt32BE(const void* buffer, std::size_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer) + offset;
  // Put together byte by byte, so neither the host's byte order nor the alignment of the address
  // matters.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

float ReadFloat32LE(const void* buffer, std::size_t offset) {
  uint32_t bits = static_cast<uint32_t>(ReadInt32LE(buffer, offset));
  float f;
  // Copies the bit pattern; a cast would convert the integer's numeric value instead.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void WriteInt32LE(void* buffer, std::size_t offset, int32_t value) {
  auto* p = static_cast<uint8_t*>(buffer) + offset;
  uint32_t v = static_cast<uint32_t>(value);
  // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteFloat32LE(void* buffer, std::size_t offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteInt32LE(buffer, offset, static_cast<int32_t>(bits));
}

// ---- Integer ranges --------------------------------------------------------------------

TIntRange RangeInit(int32_t start, int32_t count) { return TIntRange{start, count}; }

// Both bounds belong to the range: 3 to 7 gives a count of 5, and a last one below first gives an
// empty range.
TIntRange RangeSetBounds(int32_t first, int32_t last) { return TIntRange{first, last - first + 1}; }

int32_t RangeLast(const TIntRange& range) { return range.Start + range.Count - 1; }

void RangeIntersect(TIntRange& range, const TIntRange& other) {
  // Computed before Start changes, because RangeLast depends on it. Start 2, count 5 with start 4,
  // count 10 gives last 6, start 4, count 3. Ranges that do not meet end with a count of zero or
  // less, which RangeInclude treats as empty.
  int32_t last = std::min(RangeLast(range), RangeLast(other));
  range.Start = std::max(range.Start, other.Start);
  range.Count = last - range.Start + 1;
}

// The range stays contiguous, so values in between are taken in too: start 5, count 2 with the
// value 9 becomes start 5, count 5.
void RangeInclude(TIntRange& range, int32_t value) {
  if (range.Count < 1) {
    range = TIntRange{value, 1};
  } else if (value < range.Start) {
    // The count must grow before Start is overwritten, as the difference needs the old start.
    range.Count += range.Start - value;
    range.Start = value;
  } else if (value > RangeLast(range)) {
    range.Count = value - range.Start + 1;
  }
}

// ---- Bits -------------------------------------------------------------------------------

const uint8_t BitCountTable[256] = {
#define QV_B2(n) n, n + 1, n + 1, n + 2
#define QV_B4(n) QV_B2(n), QV_B2(n + 1), QV_B2(n + 1), QV_B2(n + 2)
#define QV_B6(n) QV_B4(n), QV_B4(n + 1), QV_B4(n + 1), QV_B4(n + 2)
    QV_B6(0), QV_B6(1), QV_B6(1), QV_B6(2)
#undef QV_B6
#undef QV_B4
#undef QV_B2
};

uint32_t NextPowerOfTwo(uint32_t value) {
  if (value == 0) return 0;
  // Stepping down first lets an exact power map to itself. The shifts then copy the highest set
  // bit into every lower position: 20 becomes 19, is filled to 31 and ends as 32, while 16 becomes
  // 15 and ends as 16.
  --value;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  return value + 1;  // wraps to 0 above 2^31
}

int32_t BitCount(uint32_t value) {
  // Adds the table's counts for the four bytes.
  return BitCountTable[value & 0xFF] + BitCountTable[(value >> 8) & 0xFF] + BitCountTable[(value >> 16) & 0xFF] +
         BitCountTable[value >> 24];
}

TBitSet::TBitSet(int32_t size) { SetSize(size); }

void TBitSet::SetSize(int32_t size) {
  if (size < 1) {
    FSize = 0;
    FBytes.clear();
    FBytes.shrink_to_fit();
    return;
  }
  if (size < FSize) {
    // Dropped bits are cleared because the bytes are kept; growing again later must show them as
    // false.
    for (int32_t i = size; i < FSize; ++i) FBytes[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
  } else {
    std::size_t need = (static_cast<std::size_t>(size) + 7) / 8;
    if (need > FBytes.size()) FBytes.resize(need, 0);
  }
  FSize = size;
}

// Resets the bits but keeps the size.
void TBitSet::Clear() { std::fill(FBytes.begin(), FBytes.end(), 0); }

bool TBitSet::GetBit(int32_t i) const {
  if (i < 0 || i >= FSize) return false;
  // Eight bits to a byte, lowest first: bit 10 is bit 2 of byte 1.
  return (FBytes[i >> 3] >> (i & 7)) & 1;
}

void TBitSet::SetBit(int32_t i, bool value) {
  if (i < 0 || i >= FSize) return;
  if (value)
    FBytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  else
    FBytes[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

// Returns the first matching index, or the end of the searched span when there is none, so callers
// compare with that end and not with -1. The span is cut to the size of the set.
int32_t TBitSet::FindBit(bool value, int32_t start, int32_t count) const {
  if (start < 0) {
    // The part before bit 0 is taken off the count: start -3 with count 10 searches bits 0 to 6.
    count += start;
    start = 0;
  }
  // Added in 64 bits so that a very large count, meaning up to the end, does not overflow.
  int64_t end64 = static_cast<int64_t>(start) + (count > 0 ? count : 0);
  int32_t end = static_cast<int32_t>(std::min<int64_t>(end64, FSize));
  const uint8_t skip = value ? 0x00 : 0xFF;  // a byte that cannot hold a match
  int32_t i = start;
  while (i < end) {
    // A whole byte is skipped only when it starts on a byte boundary and lies fully inside the
    // span; the edges are tested bit by bit.
    if ((i & 7) == 0 && i + 8 <= end && FBytes[i >> 3] == skip) {
      i += 8;
      continue;
    }
    if (GetBit(i) == value) return i;
    ++i;
  }
  return end;
}

int32_t TBitSet::FindLastBit(bool value) const {
  for (int32_t i = FSize - 1; i >= 0; --i)
    if (GetBit(i) == value) return i;
  // The size, one past the last valid index, stands for no match; for an empty set that is 0.
  return FSize;
}

// ---- Module ------------------------------------------------------------------------------

void InitSysUtils() {
  ClockState();  // bases the clocks
  GetWindowsVersion();
}

// Waits at most five seconds for COM users to leave; if some remain, the pooled mutexes are left
// in place.
void FinalizeSysUtils() { CloseSystemObjects(5000); }

}  // namespace qv
