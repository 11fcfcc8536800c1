#include <gtest/gtest.h>

#include <vector>

#include "codecs/LoadCallBack.h"
#include "core/SysUtils.h"

using namespace qv;

namespace {
std::vector<bool> GPriorityCalls;
void RecordPriority(bool high) { GPriorityCalls.push_back(high); }

struct LoadCallBackTest : ::testing::Test {
  TProcessPriorityHook Saved = ProcessPriorityHook;
  void SetUp() override {
    ProcessPriorityHook = &RecordPriority;
    SetLoadCallBackMode(lcmContinue);
    GPriorityCalls.clear();
  }
  void TearDown() override {
    SetLoadCallBackMode(lcmContinue);
    ProcessPriorityHook = Saved;
  }
};
}  // namespace

TEST_F(LoadCallBackTest, ModesAnswerAsDesigned) {
  EXPECT_TRUE(LoadCallBackAllows(this));
  SetLoadCallBackMode(lcmStop);
  EXPECT_FALSE(LoadCallBackAllows(this));
  SetLoadCallBackMode(lcmYield);
  EXPECT_TRUE(LoadCallBackAllows(this));
  // An unknown mode keeps the installed policy.
  SetLoadCallBackMode(lcmStop);
  SetLoadCallBackMode(9);
  EXPECT_EQ(GetLoadCallBackMode(), 9);
  EXPECT_FALSE(LoadCallBackAllows(this));
}

TEST_F(LoadCallBackTest, PriorityChangesOnlyWhenModeTwoStartsOrEnds) {
  struct Step {
    uint8_t mode;
    std::vector<bool> calls;  // priority changes after the step, all so far
  } steps[] = {
      {lcmYieldHigh, {true}},
      {lcmYieldHigh, {true}},
      {lcmContinue, {true, false}},
      {lcmYield, {true, false}},
      {lcmStop, {true, false}},
      {lcmYieldHigh, {true, false, true}},
      {lcmYield, {true, false, true, false}},
  };
  for (const Step& s : steps) {
    SetLoadCallBackMode(s.mode);
    EXPECT_EQ(GPriorityCalls, s.calls) << "after mode " << int(s.mode);
  }
}

// Yielding sleeps at most once per 6 ms: calls in quick succession return at once.
TEST_F(LoadCallBackTest, YieldingPolicyYieldsAtMostEvery6Ms) {
  for (uint8_t mode : {lcmYield, lcmYieldHigh}) {
    SetLoadCallBackMode(mode);  // the mode change counts as a yield
    const int64_t start = GetClockMs();
    int calls = 0;
    while (GetClockMs() - start < 3) {
      ASSERT_TRUE(LoadCallBackAllows(nullptr));
      ++calls;
    }
    EXPECT_GT(calls, 10);
    SleepMs(7);
    EXPECT_TRUE(LoadCallBackAllows(nullptr));
    SetLoadCallBackMode(lcmContinue);
  }
}

// The real hook may be refused the right to raise the priority: nothing fails.
TEST_F(LoadCallBackTest, DefaultPriorityHookNeverFails) {
  ProcessPriorityHook = Saved;
  SetLoadCallBackMode(lcmYieldHigh);
  EXPECT_TRUE(LoadCallBackAllows(nullptr));
  SetLoadCallBackMode(lcmContinue);
}
