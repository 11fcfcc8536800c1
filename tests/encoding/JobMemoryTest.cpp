#include "encoding/JobMemory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "core/UString.h"
#include "encoding/EncodeJob.h"
#include "encoding/FFEncoder.h"

using namespace qv;

namespace {

// Runs check with the program's memory figure QV_MEMORY_AVAILABLE_MB set to value
// (unset for nil), and unsets it again: tests otherwise run without it.
void WithMemoryFigure(const char* value, const std::function<void()>& check) {
  if (value)
    setenv("QV_MEMORY_AVAILABLE_MB", value, 1);
  else
    unsetenv("QV_MEMORY_AVAILABLE_MB");
  check();
  unsetenv("QV_MEMORY_AVAILABLE_MB");
}

TEncodeJobParams Job(int32_t width, int32_t height, const char16_t* options) {
  TEncodeJobParams p;
  p.VideoEncoder = u"libx264";
  p.ExtraOptions = options;
  p.FrameSize = TSize{width, height};
  return p;
}

}  // namespace

// Frames of ordinary sizes keep as many frames ready as ever; a huge frame gets fewer.
TEST(JobMemory, FramesHeldReadyAreCountedInBytes) {
  struct {
    TSize size;
    int32_t slots, inFlight, kept;
  } cases[] = {
      {{1920, 1080}, 3, 2, 4}, {{1080, 1920}, 3, 2, 4},  {{3840, 2160}, 3, 2, 4},     {{4096, 2160}, 3, 2, 4},
      {{4096, 4096}, 1, 1, 3}, {{8192, 8192}, 1, 1, 1},  {{16384, 16384}, 1, 1, 1}, {{0, 0}, 3, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.cx) + "x" + std::to_string(c.size.cy));
    EXPECT_EQ(RenderPoolSlots(c.size), c.slots);
    EXPECT_EQ(RenderFramesInFlight(c.size, 2), c.inFlight);
    EXPECT_EQ(KeptPlaneFrames(c.size, 4), c.kept);
  }
}

TEST(JobMemory, TheMemoryAvailableComesFromTheSystemUnlessTheEnvironmentGivesIt) {
  WithMemoryFigure("512", [] { EXPECT_EQ(AvailableMemoryBytes(), int64_t(512) << 20); });
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "lots", "-5", "12x"})
    WithMemoryFigure(unusable, [&] {
      EXPECT_GT(AvailableMemoryBytes(), 0) << (unusable ? unusable : "(unset)") << ": MemAvailable of /proc/meminfo";
    });
}

// An ordinary job fits in the memory of a small machine on any number of processors;
// the encoder's lookahead and reference frames make the difference between presets; a
// huge frame is refused by name with both figures.
TEST(JobMemory, TheEstimateFollowsTheFrameAndTheEncodersFrames) {
  const int64_t fullHd = EstimateJobMemory(Job(1920, 1080, u"-preset slow"), 0);
  EXPECT_LT(fullHd, int64_t(3) << 30);
  EXPECT_GT(fullHd, int64_t(100) << 20);
  EXPECT_LT(EstimateJobMemory(Job(1920, 1080, u"-preset veryfast"), 0), fullHd);
  EXPECT_LT(EstimateJobMemory(Job(1920, 1080, u"-preset slow -rc-lookahead 10 -refs 1"), 0), fullHd);
  // A short show holds no more input frames than it has.
  EXPECT_LT(EstimateJobMemory(Job(1920, 1080, u"-preset slow"), 5), fullHd);
  // A portrait frame costs what the same landscape one does.
  EXPECT_EQ(EstimateJobMemory(Job(1080, 1920, u"-preset slow"), 0), fullHd);

  WithMemoryFigure("16384", [] {
    EXPECT_EQ(JobMemoryError(Job(1920, 1080, u"-preset slow"), 0), u"");
    const std::string error = UnicodeToUTF8(JobMemoryError(Job(16384, 16384, u"-preset slow"), 60));
    EXPECT_EQ(error.rfind("The frame size 16384x16384 needs about ", 0), 0u) << error;
    EXPECT_NE(error.find(" GB of memory to convert, more than the 16 GB available."), std::string::npos) << error;
  });
}
