#include "encoding/HeapSettings.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qv {

void KeepLargeBuffersMapped() {
#ifdef __GLIBC__
  // Setting the threshold also ends its adjustment (and that of the trim threshold).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes));
  // The heap keeps some free room at its top: otherwise every packet freed there hands its
  // pages back, and the next one is faulted in again.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptFreeBytes));
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace qv

#ifdef __GLIBC__
// The H.264 encoder reads some of its own buffers before it has written them (its
// macroblock-tree rate control does, with the C library's allocations it makes through
// memalign): whatever such a buffer held before it was handed out then changes the
// encoding a little, and a job run after others in the same process does not always
// write the bytes it writes as the first. memalign here hands its buffers out zeroed, as
// memory fresh from the system is; buffers of kLargeBufferBytes and more are mapped on
// their own (KeepLargeBuffersMapped), fresh and zero already, and are not touched, so
// that no page is brought in that the encoder would not use.
extern "C" void* memalign(size_t alignment, size_t size) noexcept {
  // The C library's memalign takes any alignment and rounds it up to a power of two;
  // posix_memalign wants a power of two of at least a pointer's size.
  if (alignment > (SIZE_MAX >> 1) + 1) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t power = std::bit_ceil(std::max(alignment, sizeof(void*)));
  void* p = nullptr;
  const int failed = posix_memalign(&p, power, size);
  if (failed) {
    errno = failed;
    return nullptr;
  }
  if (size < qv::kLargeBufferBytes) std::memset(p, 0, size);
  return p;
}
#endif
