#include "encoding/HeapSettings.h"

#include <malloc.h>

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
