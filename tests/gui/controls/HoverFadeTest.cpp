#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "controls/HoverFade.h"
#include "core/Timers.h"
#include "gui/FakeClock.h"

namespace qv {
namespace {

int32_t gNow = 0;
int32_t TestClock() { return gNow; }

// The fades read the timer clock, which the test moves.
class HoverFade : public ::testing::Test {
 protected:
  void SetUp() override { gNow = 1000; }
  test::TFakeClock Clock{&TestClock};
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

// A timer the test fires by hand; what is due is read from the clock.
class THandTimer : public TCustomTimer {
  QV_CLASS(THandTimer, TCustomTimer)
};

THandTimer* gHandTimer = nullptr;

// Records the fade's value each time the timer fires.
struct TFadeSampler {
  TFadeState* Fade = nullptr;
  std::vector<float> Seen;
  void OnTimer(TTimerEvent*) { Seen.push_back(FadeStateValue(*Fade)); }
};

TEST(OneClock, DrivesATimerRecordAndAHoverFadeTogether) {
  test::TFakeClock clock(5000);
  const TTimerFactory savedFactory = std::exchange(MultiTimerFactoryHook, [] {
    gHandTimer = Create<THandTimer>();
    return static_cast<TCustomTimer*>(gHandTimer);
  });
  {
    auto timers = MakeRef<TMultiTimer>();
    TFadeState fade;
    TFadeSampler sampler;
    sampler.Fade = &fade;
    TMultiTimerEvent* event =
        timers->AddEvent(TTimerEvent::TOnTimer::Bind<&TFadeSampler::OnTimer>(&sampler), 100, 0);
    ASSERT_NE(event, nullptr);
    FadeStateStart(fade, 1, 400);
    for (int32_t step = 0; step < 5; ++step) {
      clock.Advance(50);
      gHandTimer->DoTimer();
      clock.Advance(50);
      gHandTimer->DoTimer();
    }
    // Due every 100 ms of the one clock, each firing sees the fade a quarter further.
    const float want[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    ASSERT_EQ(sampler.Seen.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) EXPECT_FLOAT_EQ(sampler.Seen[i], want[i]) << i;
    EXPECT_FALSE(fade.Active);
    timers->ReleaseEvent(event);
  }
  MultiTimerFactoryHook = savedFactory;
  gHandTimer = nullptr;
}

}  // namespace
}  // namespace qv
