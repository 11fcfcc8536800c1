// Linux stand-ins for the Windows interfaces the program is written against (files,
// threads, windows, Direct3D 11, desktop facts). No program logic here.
#pragma once
#include <cstdint>

namespace qv::platform {

// Milliseconds from CLOCK_MONOTONIC.
uint64_t MonotonicMs();
// Kernel thread id of the caller.
uint32_t CurrentThreadId();
// Lets go of what the system libraries keep per thread for the calling thread, whose
// run ends (SDL keeps an error text for each thread that met an error and frees it by
// itself only for threads it started).
void EndThreadLocals();

}  // namespace qv::platform
