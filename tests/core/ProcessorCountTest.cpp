#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "core/SysUtils.h"

namespace qv {
namespace {

// The count follows the calling thread's CPU affinity, not the machine's processors.
TEST(ProcessorCount, UsableCountFollowsAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(GetUsableProcessorCount(), CPU_COUNT(&allowed));
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int32_t pinned = 0;
  // A thread of its own, so the test program's affinity stays as it was.
  std::thread worker([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = GetUsableProcessorCount();
  });
  worker.join();
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace qv
