/*
 * Keeps the process-wide callback that tells loading code whether to go on, and swaps it according
 * to a mode: continue, yield briefly, yield at raised priority, or stop. The yielding policies
 * share one timestamp, so their sleeps are spaced across all callers together.
 */
#include "codecs/LoadCallBack.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include "core/SysUtils.h"

namespace qv {

namespace {

std::atomic<uint8_t> GMode{0};
// Written by any caller of a yielding policy; a race only moves the next yield.
std::atomic<uint32_t> GLastYield{0};
int GNormalNice = 0;
bool GNiceKnown = false;

uint32_t ClockNow() { return uint32_t(GetClockMs()); }

// The unsigned difference survives clock wraparound: from 0xFFFFFFFE to 3 counts as 5 ms, so no
// sleep yet. The stamp is taken after sleeping, so the sleep itself does not count towards the
// next 6 ms.
bool YieldEvery6Ms(uint32_t sleepMs) {
  if (ClockNow() - GLastYield.load(std::memory_order_relaxed) < 6) return true;
  SleepMs(sleepMs);
  GLastYield.store(ClockNow(), std::memory_order_relaxed);
  return true;
}

struct TDefCallBack {
  static bool ContinueAlways(void*, void*) { return true; }
  static bool YieldSleep0(void*, void*) { return YieldEvery6Ms(0); }
  static bool YieldSleep1(void*, void*) { return YieldEvery6Ms(1); }
  static bool StopAlways(void*, void*) { return false; }
};

void SetPriorityNice(bool high) {
  if (!GNiceKnown) {
    // getpriority can rightly return -1, so only errno tells failure. The normal value is kept
    // once, before the first change; otherwise a raised value could later pass for normal.
    errno = 0;
    int n = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
      GNormalNice = n;
      GNiceKnown = true;
    }
  }
  // Raising needs the right to lower the nice value; a refusal leaves it as it was.
  setpriority(PRIO_PROCESS, 0, high ? GNormalNice - 5 : GNormalNice);
}

}  // namespace

TLoadCallBack LoadCallBack;
TProcessPriorityHook ProcessPriorityHook = &SetPriorityNice;

bool LoadCallBackAllows(void* sender) { return !LoadCallBack || LoadCallBack(sender); }

uint8_t GetLoadCallBackMode() { return GMode.load(std::memory_order_relaxed); }

void SetLoadCallBackMode(uint8_t mode) {
  const uint8_t old = GMode.load(std::memory_order_relaxed);
  // Setting the current mode again leaves a callback assigned directly to LoadCallBack in place.
  if (mode == old) return;
  GMode.store(mode, std::memory_order_relaxed);
  GLastYield.store(ClockNow(), std::memory_order_relaxed);
  switch (mode) {
    case lcmContinue: LoadCallBack = TLoadCallBack::FromCode(&TDefCallBack::ContinueAlways, nullptr); break;
    case lcmYield: LoadCallBack = TLoadCallBack::FromCode(&TDefCallBack::YieldSleep0, nullptr); break;
    case lcmYieldHigh: LoadCallBack = TLoadCallBack::FromCode(&TDefCallBack::YieldSleep1, nullptr); break;
    case lcmStop: LoadCallBack = TLoadCallBack::FromCode(&TDefCallBack::StopAlways, nullptr); break;
    default: break;
  }
  // Called only on entering or leaving lcmYieldHigh; moves between other modes leave the priority
  // alone.
  if ((old == lcmYieldHigh) != (mode == lcmYieldHigh) && ProcessPriorityHook)
    ProcessPriorityHook(mode == lcmYieldHigh);
}

void InitLoadCallBack() {
  GMode.store(0, std::memory_order_relaxed);
  LoadCallBack = TLoadCallBack::FromCode(&TDefCallBack::ContinueAlways, nullptr);
}

}  // namespace qv
