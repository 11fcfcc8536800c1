// The process-wide load-progress policy: long-running image work (decoders, resamplers,
// texture uploads) calls LoadCallBack now and then to ask whether to go on. Playback
// switches the policy between going on, yielding now and then, and stopping.
#pragma once
#include <cstdint>

#include "core/RefObject.h"

namespace qv {

// Callers pass themselves; the installed policies ignore the argument. False: stop.
using TLoadCallBack = TMethod<bool(void* sender)>;
extern TLoadCallBack LoadCallBack;

// Asks the installed policy; true when none is installed.
bool LoadCallBackAllows(void* sender = nullptr);

enum : uint8_t { lcmContinue = 0, lcmYield = 1, lcmYieldHigh = 2, lcmStop = 3 };

// 0 go on, 1 yield (sleep 0) every 6 ms, 2 the same sleeping 1 ms with the process at
// high priority, 3 stop. Other values keep the installed policy.
void SetLoadCallBackMode(uint8_t mode);
uint8_t GetLoadCallBackMode();

// Raises (true) or restores (false) the process priority. The default lowers the nice
// value; without the right to do so nothing changes and nothing fails.
using TProcessPriorityHook = void (*)(bool high);
extern TProcessPriorityHook ProcessPriorityHook;

void InitLoadCallBack();

}  // namespace qv
