/*
 * Thin calls into the kernel and SDL, keeping no state here.
 */
#include "platform/Platform.h"

#include <SDL2/SDL_thread.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qv::platform {

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Part milliseconds are cut off, not rounded: 2 s and 1999999 ns give 2001.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void EndThreadLocals() { SDL_TLSCleanup(); }

}  // namespace qv::platform
