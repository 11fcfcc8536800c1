/*
 * Builds text lines from values and passes them to a log's Output method, and keeps the
 * process-wide log in an atomic pointer. The typed helpers make one string and end in the virtual
 * Log, so a class whose Log discards text silences them as well. InitLog sets the time base and
 * the thread id function before it installs a log; a line logged earlier gets no thread prefix and
 * shows the raw clock value as its time.
 */
#include "core/Log.h"

#include <atomic>

#include "core/UString.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace qv {

TThreadIdFunc LogThreadIdFunc = nullptr;
TDebugOutputHook DebugOutputHook = nullptr;

namespace {
int64_t gLogStartMs = 0;
std::atomic<TLog*> gGlobalLog{nullptr};
}  // namespace

int64_t LogStartMs() { return gLogStartMs; }

TLog::TLog() { Output = TOutput::Bind<&TLog::WriteLine>(this); }

void TLog::Log(const std::u16string& text) {
  std::u16string line = LinePrefix;
  if (ThreadPrefix && LogThreadIdFunc) {
    line += u'#';
    line += IntToHexText(LogThreadIdFunc(), 4);
    line += u' ';
  }
  // The parts keep a fixed order: LinePrefix, thread, time, text. With a start of 5000 and a clock
  // of 5250 this adds "[250] ".
  if (TimePrefix) {
    line += u'[';
    line += Int64ToText(GetClockMs() - gLogStartMs);
    line += u"] ";
  }
  line += text;
  if (Output) Output(line);
}

void TLog::LogInt(const std::u16string& prefix, int64_t value, const std::u16string& suffix) {
  Log(prefix + Int64ToText(value) + suffix);
}

void TLog::LogFloat(const std::u16string& prefix, double value, const std::u16string& suffix) {
  Log(prefix + FloatToText(value, 16) + suffix);
}

void TLog::LogFloats(const std::u16string& prefix, const std::vector<double>& values,
                     const std::u16string& suffix) {
  std::u16string s = prefix;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += u", ";
    s += FloatToText(values[i], 16);
  }
  Log(s + suffix);
}

void TLog::LogBool(const std::u16string& prefix, bool value, const std::u16string& suffix) {
  Log(prefix + (value ? u"True" : u"False") + suffix);
}

void TLog::LogInts(const std::u16string& prefix, const std::vector<intptr_t>& values,
                   const std::u16string& suffix) {
  std::u16string s = prefix;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += u", ";
    s += IntToText(static_cast<int32_t>(static_cast<uint32_t>(values[i])));
  }
  Log(s + suffix);
}

void TLog::LogPoint(const std::u16string& prefix, const TPoint& point, const std::u16string& suffix) {
  LogInts(prefix, {point.x, point.y}, suffix);
}

void TLog::StartTimer(int64_t& start) { start = GetClockMs(); }

void TLog::LogElapsed(const std::u16string& prefix, int64_t start, const std::u16string& suffix) {
  Log(prefix + Int64ToText(GetClockMs() - start) + suffix);
}

TLog* GetGlobalLog() {
  TLog* log = gGlobalLog.load();
  if (log) return log;
  // Asked for before start-up: install the discarding log now.
  TLog* fresh = Create<TDumpLog>();
  // If another thread installed a log first, the exchange fails and stores that log's pointer in
  // log; the fresh one is dropped and both threads get the same log. No reference is added for the
  // caller.
  if (gGlobalLog.compare_exchange_strong(log, fresh)) return fresh;
  fresh->Free();
  return log;
}

void SetGlobalLog(TLog* log) {
  // Without this test the exchange would hand back the very log being installed, and it would be
  // freed while still current.
  if (log && log == gGlobalLog.load()) return;
  if (!log) log = Create<TDumpLog>();
  TLog* old = gGlobalLog.exchange(log);
  TRefObject::Free(old);
}

void DebugOutput(const std::u16string& text, int32_t number, const std::u16string& suffix) {
  std::u16string s = text;
  // INT32_MIN itself can't be printed, since it counts as no number.
  if (number != kNoNumber)
    s += IntToText(number) + suffix;
  else if (!suffix.empty())
    s += suffix;
  if (DebugOutputHook)
    DebugOutputHook(s);
  else
    platform::OutputDebugText(UnicodeToUTF8(s));
}

void InitLog() {
  gLogStartMs = GetClockMs();
  LogThreadIdFunc = &platform::CurrentThreadId;
  SetGlobalLog(nullptr);
}

void FinalizeLog() { TRefObject::Free(gGlobalLog.exchange(nullptr)); }

}  // namespace qv
