#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
  // This thread's heap is the one that moves the program break; the heap statistics add
  // the heaps of other threads (the desktop libraries' own), which grow when they will.
  std::vector<void*> inside;
  void* p = nullptr;
  while (inside.size() < 64) {
    const void* before = sbrk(0);
    p = std::malloc(bytes);
    if (sbrk(0) != before) break;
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

#ifdef __GLIBC__
// memalign is the program's own: its buffers come zeroed, also where the heap hands out
// memory it had before, at the alignment asked for rounded up to a power of two (as the
// C library's does); an alignment no power of two can hold is refused.
TEST(HeapSettings, MemalignHandsOutZeroedAlignedBuffers) {
  struct TCase {
    size_t Alignment, Bytes, Expected;
  };
  for (const TCase& c : std::vector<TCase>{{1, 1000, sizeof(void*)},
                                           {3, 1000, sizeof(void*)},
                                           {16, 24, 16},
                                           {48, 5000, 64},
                                           {64, 200000, 64},
                                           {4096, 100, 4096}}) {
    // Volatile: the compiler may not drop the writes to a buffer freed right after.
    auto* used = static_cast<volatile unsigned char*>(std::malloc(c.Bytes));
    for (size_t i = 0; i < c.Bytes; ++i) used[i] = 0xfe;
    std::free(const_cast<unsigned char*>(used));
    auto* p = static_cast<unsigned char*>(memalign(c.Alignment, c.Bytes));
    ASSERT_NE(p, nullptr) << c.Alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.Expected, 0u) << c.Alignment;
    size_t nonzero = 0;
    for (size_t i = 0; i < c.Bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << c.Alignment << " " << c.Bytes;
    std::free(p);
  }
  errno = 0;
  EXPECT_EQ(memalign(SIZE_MAX, 16), nullptr);
  EXPECT_EQ(errno, EINVAL);
}
#endif
