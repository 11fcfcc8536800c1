#include "encoding/HeapSettings.h"

#include <malloc.h>

namespace qv {

void KeepLargeBuffersMapped() {
#ifdef __GLIBC__
  // Setting the threshold also ends its adjustment (and that of the trim threshold).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes));
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace qv
