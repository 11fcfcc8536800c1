// Linux stand-ins for the Windows interfaces the design uses. No program logic here.
#pragma once
#include <cstdint>

namespace qv::platform {

// Milliseconds from CLOCK_MONOTONIC.
uint64_t MonotonicMs();
// Kernel thread id of the caller.
uint32_t CurrentThreadId();

}  // namespace qv::platform
