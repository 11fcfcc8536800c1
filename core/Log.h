// The process-wide diagnostic log and the debugger output.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "core/SysUtils.h"

namespace qv {

// Formats a line, optionally prefixed with the calling thread and the time since
// start, and hands it to the output method (by default the log's own WriteLine).
// There is no lock: an output that writes somewhere serialises itself.
class TLog : public TRefObject {
  QV_CLASS(TLog, TRefObject)
 public:
  using TOutput = TMethod<void(const std::u16string&)>;

  TLog();

  virtual void WriteLine([[maybe_unused]] const std::u16string& text) {}
  virtual void Log(const std::u16string& text);

  void LogInt(const std::u16string& prefix, int64_t value, const std::u16string& suffix);
  // 16 decimals, trailing zeros removed.
  void LogFloat(const std::u16string& prefix, double value, const std::u16string& suffix);
  void LogFloats(const std::u16string& prefix, const std::vector<double>& values, const std::u16string& suffix);
  void LogBool(const std::u16string& prefix, bool value, const std::u16string& suffix);
  // Each value shown as its low 32 bits, signed, in decimal.
  void LogInts(const std::u16string& prefix, const std::vector<intptr_t>& values, const std::u16string& suffix);
  void LogPoint(const std::u16string& prefix, const TPoint& point, const std::u16string& suffix);
  void StartTimer(int64_t& start);
  void LogElapsed(const std::u16string& prefix, int64_t start, const std::u16string& suffix);

  TOutput Output;
  std::u16string LinePrefix;
  // "#" + the thread id (at least 4 upper-case hex digits) + " ".
  bool ThreadPrefix = false;
  // "[" + milliseconds since the log module started + "] ".
  bool TimePrefix = false;
};

// The log installed at start-up: discards every line.
class TDumpLog : public TLog {
  QV_CLASS(TDumpLog, TLog)
 public:
  void Log(const std::u16string&) override {}
};

// The global log; never nil.
TLog* GetGlobalLog();
// Installs a log, taking over the caller's reference; the old one is freed. nil
// installs a new discarding log. Installing the current log does nothing.
void SetGlobalLog(TLog* log);

// Yields the calling thread's identifier for the thread prefix; installed by the
// log module's start-up.
using TThreadIdFunc = uint32_t (*)();
extern TThreadIdFunc LogThreadIdFunc;
// Clock value (GetClockMs) taken when the log module started.
int64_t LogStartMs();

// Stands for "no number" in DebugOutput.
constexpr int32_t kNoNumber = INT32_MIN;
// Sends text + number + suffix (the number only when given; the suffix only when
// not empty) to the debugger output.
void DebugOutput(const std::u16string& text, int32_t number = kNoNumber, const std::u16string& suffix = u"");
// Receives what DebugOutput sends in place of the debugger (nullptr: the debugger).
using TDebugOutputHook = void (*)(const std::u16string& text);
extern TDebugOutputHook DebugOutputHook;

void InitLog();
void FinalizeLog();

}  // namespace qv
