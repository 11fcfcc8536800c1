#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "encoding/HeapSettings.h"

using namespace qv;

#ifdef __GLIBC__
namespace {
// Whether a new buffer of that size is mapped on its own (the heap counts its mappings).
bool MappedOnItsOwn(size_t bytes) {
  const size_t before = mallinfo2().hblks;
  // Volatile: the compiler may not drop an allocation nobody reads.
  void* volatile p = std::malloc(bytes);
  const bool mapped = mallinfo2().hblks == before + 1;
  std::free(p);
  return mapped;
}
}  // namespace

// After one job's large buffers are freed, the next job's still go back to the system:
// freeing a mapped buffer must not lift the threshold so that buffers below its size land
// in the heap, where they stay once freed.
TEST(HeapSettings, FreedLargeBuffersLeaveTheThresholdWhereItIs) {
#if defined(QV_SANITIZE)
  GTEST_SKIP() << "a sanitizer's allocator replaces the C library's heap";
#endif
  KeepLargeBuffersMapped();
  void* volatile big = std::malloc(8 << 20);
  std::free(big);
  for (size_t bytes : {kLargeBufferBytes, size_t(1) << 20, size_t(6) << 20})
    EXPECT_TRUE(MappedOnItsOwn(bytes)) << bytes;
  EXPECT_FALSE(MappedOnItsOwn(kLargeBufferBytes / 4));
}

// A buffer below the threshold freed at the top of the heap stays there for the next
// one (handing its pages back would have the next one faulted in again), until the
// encoder's close hands the heap's free memory back.
TEST(HeapSettings, TheHeapKeepsFreedRoomAtItsTopUntilItIsHandedBack) {
#if defined(QV_SANITIZE)
  GTEST_SKIP() << "a sanitizer's allocator replaces the C library's heap";
#endif
  KeepLargeBuffersMapped();
  ReturnFreedMemory();
  const size_t bytes = kLargeBufferBytes / 2;
  // Free room left inside the heap by what ran before takes a request first: the buffer
  // that counts is the one the heap grows for, at its top (the trim left the top smaller).
  std::vector<void*> inside;
  void* p = nullptr;
  while (inside.size() < 64) {
    const size_t before = mallinfo2().arena;
    p = std::malloc(bytes);
    if (mallinfo2().arena > before) break;
    inside.push_back(p);
  }
  ASSERT_LT(inside.size(), 64u) << "the heap never grew for a buffer";
  std::free(p);
  EXPECT_GE(mallinfo2().keepcost, bytes);
  for (void* q : inside) std::free(q);
  ReturnFreedMemory();
  EXPECT_LT(mallinfo2().keepcost, bytes);
}
#endif

