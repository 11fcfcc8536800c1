// Linux stand-ins for the Windows interfaces the program is written against (files,
// threads, windows, Direct3D 11, desktop facts). No program logic here.
#pragma once
#include <cstdint>

namespace qv::platform {

// Milliseconds from CLOCK_MONOTONIC.
uint64_t MonotonicMs();
// Kernel thread id of the caller.
uint32_t CurrentThreadId();

}  // namespace qv::platform
