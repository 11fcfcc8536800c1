// System basics: clocks and sleeping, the pool of unnamed mutexes, counted COM
// initialisation, processor count, Windows version and locale facts, number
// texts, GUIDs, integer ranges, raw buffer reads and the growable bit set.
#pragma once
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// ---- Time and threads -------------------------------------------------------

// Suspends the calling thread; 0 gives up the rest of the time slice.
void SleepMs(uint32_t ms);
void ClockSleepMs(uint32_t ms);

// The system's 32-bit millisecond tick (timeGetTime): CLOCK_MONOTONIC, wrapping.
uint32_t TickCount32();

// Milliseconds since start-up as a 32-bit value that wraps after about 49.7 days.
int32_t GetMsSinceStart();

// Builds a 64-bit millisecond count from 32-bit tick readings: the first reading
// is 0, and a reading below the previous one by more than 0x7FFFFFFF carries 2^32.
class TWrapClock {
 public:
  int64_t Read(uint32_t raw);

 private:
  bool FStarted = false;
  uint32_t FLast = 0;
  int64_t FBase = 0;
};

// Milliseconds since the clock was based at start-up; keeps counting across a
// wrap of the 32-bit tick.
int64_t GetClockMs();
int64_t GetClockMs64();

// The timer resolution is fixed on Linux: both calls do nothing.
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);

// The Windows SYSTEMTIME layout.
struct TSystemTime {
  uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};
// The local date and time (day of week 0 = Sunday).
void GetLocalDateTime(TSystemTime& out);

// Processors online, read once; at least 1.
int32_t GetProcessorCount();
// The processors this process may run on (its CPU affinity, which container limits and
// taskset narrow), asked afresh on every call; at least 1.
int32_t GetUsableProcessorCount();

// Atomic compare-and-exchange of a pointer; returns the previous value.
void* CompareExchangePointer(void** target, void* newValue, void* comparand);

// ---- Pooled mutexes and COM ---------------------------------------------------

// An unnamed, recursive mutex that survives its owner's death (the next locker
// takes it over). Handles live in a process-wide pool closed at exit.
struct TPooledMutex;
using TMutexHandle = TPooledMutex*;

// Creates a mutex, not owned, and adds it to the pool.
void CreatePooledMutex(TMutexHandle& handle);
// Waits without a time-out. 0 when taken (also when the previous owner died
// holding it); otherwise a negative code (the failed wait's result minus 128).
int32_t LockMutex(TMutexHandle handle);
void UnlockMutex(TMutexHandle handle);
inline void CreatePooledMutex2(TMutexHandle& handle) { CreatePooledMutex(handle); }
inline int32_t LockMutex2(TMutexHandle handle) { return LockMutex(handle); }
inline void UnlockMutex2(TMutexHandle handle) { UnlockMutex(handle); }
// Mutexes currently in the pool.
int32_t PooledMutexCount();

// COM does nothing on Linux; the count of COM users is kept so that shutdown can
// wait for them. False once the process is shutting down.
bool CoInitializeCounted();
void CoUninitializeCounted();
int32_t ComUserCount();
bool IsShuttingDown();

// Sets the shutting-down flag and waits until no COM user is left; after the
// time-out it gives up (false) and closes nothing. Otherwise closes every pooled
// mutex, last first, empties the pool and returns true.
bool CloseSystemObjects(uint32_t timeoutMs);

// ---- Windows facts --------------------------------------------------------------

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

struct TWindowsVersion {
  uint32_t PlatformId = 0;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t BuildNumber = 0;
  std::string ServicePack;  // at most 127 characters
};
// The version read at start-up (Windows 10.0 on Linux).
const TWindowsVersion& GetWindowsVersion();

struct TLocaleRecord {
  int32_t LocaleId = 1033;
  int32_t PrimaryLanguage = 9;
  int32_t SubLanguage = 1;
  bool DbcsEnabled = false;
  bool MiddleEastEnabled = false;
  std::bitset<256> LeadBytes;
};

// Windows language id of a POSIX locale name ("de_DE.UTF-8", "pt_BR", "sr_RS@latin",
// "ja"); 0 when the language is unknown or the name is "C"/"POSIX"/empty.
uint16_t PosixLocaleToLangId(const std::string& posixLocale);
// The Windows "ANSI" code page of a language id (1252 for most Western ones; the
// double-byte code pages for Chinese, Japanese and Korean).
uint32_t LangIdToAnsiCodePage(uint16_t langId);
// The thread locale's name from the environment: LC_ALL, else LANG.
std::string ThreadLocaleName();
// Fills the record from the thread locale, starting from the defaults.
void GetLocaleRecord(TLocaleRecord& out);
// Lead bytes of a double-byte code page, asked of iconv: the bytes that begin an
// incomplete sequence. Empty for single-byte and unknown code pages.
std::bitset<256> CodePageLeadBytes(uint32_t codePage);

// ---- Text and numbers (UTF-16 results) ---------------------------------------------

std::u16string IntToText(int32_t value);
std::u16string Int64ToText(int64_t value);
std::u16string IntToTextPadded(int32_t value, int32_t width, char16_t pad);
// Upper-case hexadecimal, zero-padded to digits, longer when needed.
std::u16string IntToHexText(uint64_t value, int32_t digits);
// Fixed notation with decimals; with decimals >= 1 trailing zeros go, and the '.'
// when nothing remains after it. An exponent form keeps its zeros.
std::u16string FloatToText(double value, int32_t decimals);
void SetStringFromChars(std::u16string& out, const char16_t* chars, int32_t start, int32_t count);
bool SameBytes(const void* a, const void* b, std::size_t count);
bool SameGuid(const TGUID& a, const TGUID& b);
// A random (version 4) GUID from the system's random source; never fails.
void CreateGuid(TGUID& out);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.
std::u16string GuidToText(const TGUID& guid);
int32_t MaxInt32(int32_t a, int32_t b);
// value clamped to low..high; low wins when value < low.
int32_t EnsureRange(int32_t value, int32_t low, int32_t high);
// a * b / d with a 64-bit product, truncated toward zero. -1 when d is 0 or the
// result does not fit 32 bits (as Windows MulDiv reports it).
int32_t MulDivInt(int32_t a, int32_t b, int32_t d);

// ---- Raw buffers (byte offsets, no alignment needed) -----------------------------

int32_t ReadInt32LE(const void* buffer, std::size_t offset);
uint32_t ReadUInt32BE(const void* buffer, std::size_t offset);
float ReadFloat32LE(const void* buffer, std::size_t offset);
void WriteInt32LE(void* buffer, std::size_t offset, int32_t value);
void WriteFloat32LE(void* buffer, std::size_t offset, float value);

// ---- Integer ranges ----------------------------------------------------------------

struct TIntRange {
  int32_t Start = 0;
  int32_t Count = 0;
  bool operator==(const TIntRange&) const = default;
};
TIntRange RangeInit(int32_t start, int32_t count);
TIntRange RangeSetBounds(int32_t first, int32_t last);
int32_t RangeLast(const TIntRange& range);
// Start := larger start; count := smaller last - start + 1 (may be 0 or negative).
void RangeIntersect(TIntRange& range, const TIntRange& other);
// An empty range becomes the one value; else the range grows to include it.
void RangeInclude(TIntRange& range, int32_t value);

// ---- Bits ----------------------------------------------------------------------------

// Set bits of each byte value.
extern const uint8_t BitCountTable[256];
// Smallest power of two >= value; 0 for 0 and for values above 2^31.
uint32_t NextPowerOfTwo(uint32_t value);
int32_t BitCount(uint32_t value);

// A growable set of bits; bit i is in byte i / 8 at position i % 8 (least
// significant first). Bits beyond the size are always 0.
class TBitSet : public TRefObject {
  QV_CLASS(TBitSet, TRefObject)
 public:
  explicit TBitSet(int32_t size = 0);
  // Growing adds zero bits; shrinking clears the bits beyond the new size and keeps
  // the storage; a size below 1 empties the set.
  void SetSize(int32_t size);
  int32_t Size() const { return FSize; }
  // Sets every bit to 0 (the size stays).
  void Clear();
  bool GetBit(int32_t i) const;
  void SetBit(int32_t i, bool value);
  // First index in start..start+count-1 (cut to the size; a negative start
  // shortens the count) whose bit equals value; the end of the range when none.
  int32_t FindBit(bool value, int32_t start, int32_t count) const;
  // Last index whose bit equals value; the size when none.
  int32_t FindLastBit(bool value) const;
  std::size_t StorageBytes() const { return FBytes.size(); }

 private:
  int32_t FSize = 0;
  std::vector<uint8_t> FBytes;
};

// Start-up and exit of the module: the clocks are based and the Windows version is
// read; at exit the system objects are closed (5000 ms) and the pool released.
void InitSysUtils();
void FinalizeSysUtils();

}  // namespace qv
