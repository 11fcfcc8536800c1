#include <gtest/gtest.h>

#include "controls/HoverFade.h"

namespace qv {
namespace {

int32_t gNow = 0;
int32_t TestClock() { return gNow; }

// The fades read a clock the test moves.
class HoverFade : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = FadeClockHook;
    FadeClockHook = &TestClock;
    gNow = 1000;
  }
  void TearDown() override { FadeClockHook = Saved; }
  TFadeClock Saved = nullptr;
};

TEST_F(HoverFade, FadesInLinearlyAndEndsAtTheTarget) {
  TFadeState fade;
  EXPECT_TRUE(FadeStateStart(fade, 1, 500));
  EXPECT_EQ(FadeStateValue(fade), 0.0f);
  gNow += 250;
  EXPECT_FLOAT_EQ(FadeStateValue(fade), 0.5f);
  EXPECT_TRUE(fade.Active);
  gNow += 250;
  EXPECT_EQ(FadeStateValue(fade), 1.0f);
  EXPECT_FALSE(fade.Active);
  gNow += 10000;
  EXPECT_EQ(FadeStateValue(fade), 1.0f);
  EXPECT_FALSE(FadeStateStart(fade, 1, 500)) << "already there";
}

TEST_F(HoverFade, ReversingContinuesFromTheCurrentValue) {
  TFadeState fade;
  FadeStateStart(fade, 1, 500);
  gNow += 250;
  EXPECT_TRUE(FadeStateStart(fade, 0, 300));
  EXPECT_FLOAT_EQ(FadeStateValue(fade), 0.5f);
  gNow += 75;
  EXPECT_FLOAT_EQ(FadeStateValue(fade), 0.25f);
  gNow += 75;
  EXPECT_EQ(FadeStateValue(fade), 0.0f);
  EXPECT_FALSE(fade.Active);
}

TEST_F(HoverFade, NoDurationOrNoDistanceSwitchesAtOnce) {
  for (int32_t duration : {0, -300}) {
    TFadeState fade;
    EXPECT_TRUE(FadeStateStart(fade, 1, duration)) << duration;
    EXPECT_EQ(FadeStateValue(fade), 1.0f) << duration;
    EXPECT_FALSE(fade.Active) << duration;
  }
  // Across the wrap of the 32-bit clock the fade keeps running.
  gNow = 0x7FFFFF00;
  TFadeState fade;
  FadeStateStart(fade, 1, 512);
  gNow = int32_t(uint32_t(gNow) + 256u);
  EXPECT_FLOAT_EQ(FadeStateValue(fade), 0.5f);
}

}  // namespace
}  // namespace qv
