/*
 * Runs real worker threads and judges them by what they leave behind: step counts, delivered
 * message ids, release counters and captured debug lines. TestLoop is the loop under test, with
 * switches that make a step throw, stall or drain its queue. Token and Job report their own
 * destruction to a counter that belongs to the test, so that counter has to outlive them. The
 * threads run at their own pace, so the tests poll with WaitUntil for what must happen and sleep
 * for a fixed time before checking that something has not happened.
 */
#include "playback/KroThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"

using namespace qv;

namespace {

// Looks at the condition before the clock, so one that already holds succeeds even with ms at 0.
// After that it polls about every 2 ms.
bool WaitUntil(const std::function<bool()>& pred, int ms = 3000) {
  const int64_t end = GetClockMs() + ms;
  while (!pred()) {
    if (GetClockMs() > end) return false;
    SleepMs(2);
  }
  return true;
}

// Counts its releases.
class Token : public TRefObject {
  QV_CLASS(Token, TRefObject)
 public:
  explicit Token(std::atomic<int>* freed) : FFreed(freed) {}
  // FFreed is used before the inherited Destroy, because the object's members cannot be relied on
  // afterwards.
  void Destroy() override {
    ++*FFreed;
    TRefObject::Destroy();
  }

 private:
  std::atomic<int>* FFreed;
};

// Global rather than a member, because it is read after the loop object itself is gone.
std::atomic<int> gLoopThreadsDeleted{0};

class TestLoop : public TKroThread {
  QV_CLASS(TestLoop, TKroThread)
 public:
  ~TestLoop() override { ++gLoopThreadsDeleted; }
  // Delivered has no lock. The loop's thread appends to it while draining, so a test may read it
  // once StopAndWait has returned.
  void HandleMessage(TObject*, int32_t msgId, int64_t, bool& handled) override {
    Delivered.push_back(msgId);
    handled = true;
  }
  void Started() override { ++StartedCount; }
  void Finished() override {
    FinishedCalled = true;
    TKroThread::Finished();
  }
  // The count goes up first, so ThrowAt = 3 throws inside the third step and leaves Steps at 3.
  // The exchange reads the stall time and clears it in one operation, so one setting stalls one
  // step.
  void Step() override {
    ++Steps;
    if (ThrowAt && Steps == ThrowAt) throw std::runtime_error("step");
    if (uint32_t ms = StallMs.exchange(0)) SleepMs(ms);
    if (Drain) Messages()->ProcessMessages();
    SleepMs(1);
  }

  std::atomic<int> StartedCount{0}, Steps{0};
  std::atomic<bool> FinishedCalled{false}, Drain{false};
  // Not atomic, so it must be set before Start. 0 means no step throws.
  int ThrowAt = 0;
  std::atomic<uint32_t> StallMs{0};
  std::vector<int32_t> Delivered;
};

std::mutex gDebugLock;
std::vector<std::u16string> gDebugLines;
void CaptureDebug(const std::u16string& text) {
  std::lock_guard<std::mutex> g(gDebugLock);
  gDebugLines.push_back(text);
}

// The hook and the line buffer are global, so two captures must not overlap. Lines left by an
// earlier test are cleared before the hook is set, and the lock is needed because worker threads
// write lines while the test searches them.
struct DebugCapture {
  DebugCapture() {
    std::lock_guard<std::mutex> g(gDebugLock);
    gDebugLines.clear();
    DebugOutputHook = &CaptureDebug;
  }
  ~DebugCapture() { DebugOutputHook = nullptr; }
  bool Has(const std::u16string& line) {
    std::lock_guard<std::mutex> g(gDebugLock);
    for (auto& l : gDebugLines)
      if (l == line) return true;
    return false;
  }
};

// An active object whose task runs until released (or for a fixed time), and which
// notes the thread it is freed on.
class Job : public TActiveMonitor {
  QV_CLASS(Job, TActiveMonitor)
 public:
  // The task can begin before this constructor returns. FRunMs and Release are already initialised
  // by then, and Work reads nothing else of the object.
  Job(int32_t runMs, std::atomic<int>* freed) : FRunMs(runMs), FFreed(freed) {
    Run(TTask::Bind<&Job::Work>(this));
  }
  // Notes the current thread while the object is still whole. Without a Killer the answer is
  // false.
  void Destroy() override {
    FreedOnKiller = Killer && Killer->IsWorkerThread();
    ++*FFreed;
    TActiveMonitor::Destroy();
  }
  // A negative FRunMs runs until Release is set. With zero or more the clock alone ends the task
  // and Release has no effect.
  void Work() {
    const int64_t end = GetClockMs() + FRunMs;
    while ((FRunMs < 0 && !Release.load()) || (FRunMs >= 0 && GetClockMs() < end)) SleepMs(2);
  }
  std::atomic<bool> Release{false};
  static inline TKillThread* Killer = nullptr;
  static inline std::atomic<bool> FreedOnKiller{false};

 private:
  int32_t FRunMs;
  std::atomic<int>* FFreed;
};

}  // namespace

TEST(KroThread, LoopRunsItsStepsAndAnExceptionSkipsFinished) {
  {
    auto t = MakeRef<TestLoop>();
    EXPECT_FALSE(t->Running());
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->Running());
    ASSERT_TRUE(WaitUntil([&] { return t->Steps.load() > 3; }));
    t->StopAndWait();
    EXPECT_EQ(t->StartedCount.load(), 1);
    EXPECT_TRUE(t->FinishedCalled.load());
    EXPECT_FALSE(t->Running());
  }
  {
    auto t = MakeRef<TestLoop>();
    t->ThrowAt = 3;
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(t->WaitFor(3000)) << "the thread ends at the exception";
    EXPECT_EQ(t->Steps.load(), 3);
    EXPECT_FALSE(t->FinishedCalled.load());
    EXPECT_TRUE(t->Running()) << "the running flag stays set";
  }
}

TEST(KroThread, TerminateReleasesQueuedMessagesAndDropsLaterOnes) {
  std::atomic<int> freed{0};
  auto t = MakeRef<TestLoop>();
  ASSERT_TRUE(t->Start());
  t->Messages()->PostEvent(7, Create<Token>(&freed));
  t->Drain = true;
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 1; })) << "released after dispatch";
  t->Drain = false;
  // Gives a step that still saw Drain set time to finish, so that it cannot dispatch message 8.
  SleepMs(5);
  t->Messages()->PostEvent(8, Create<Token>(&freed));
  SleepMs(20);
  EXPECT_EQ(freed.load(), 1) << "queued, not yet dispatched";
  t->Terminate();
  EXPECT_EQ(freed.load(), 2) << "Terminate releases what was queued";
  t->Messages()->PostEvent(9, Create<Token>(&freed));
  EXPECT_EQ(freed.load(), 3) << "a post after Terminate is released at once";
  // Draining again during the last steps would bring message 8 or 9 into Delivered if either were
  // still queued.
  t->Drain = true;
  t->StopAndWait();
  EXPECT_EQ(t->Delivered, std::vector<int32_t>{7});
}

TEST(KroThread, ThreadThatDoesNotStopIsLeftRunningAndFreesItselfLater) {
  gLoopThreadsDeleted = 0;
  auto* t = Create<TestLoop>();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(WaitUntil([&] { return t->Steps.load() > 0; }));
  // Longer than the 3000 ms the drop waits, so the drop gives up while the step is still asleep.
  t->StallMs = 3600;
  SleepMs(20);  // the next step stalls
  const int64_t t0 = GetClockMs();
  // From here on t may be deleted by its own thread at any moment, so the test looks at the global
  // counter and no longer at t.
  TRefObject::Free(t);
  const int64_t waited = GetClockMs() - t0;
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 3500) << "the drop waits 3000 ms, not for the thread";
  EXPECT_EQ(gLoopThreadsDeleted.load(), 0) << "the object stays with its thread";
  EXPECT_TRUE(WaitUntil([&] { return gLoopThreadsDeleted.load() == 1; }, 3000)) << "freed when the thread ended";
}

TEST(KillThread, PairListGrowsToEightThenDoubles) {
  TPairList list;
  EXPECT_EQ(list.Capacity(), 0);
  std::vector<TObject*> objs;
  // The addresses 16, 32 and so on up to 144 are mere markers with no object behind them, so they
  // may be compared but not followed. Flags alternate from true, so after Delete(0) the first
  // entry is 32 with false.
  for (int i = 0; i < 9; ++i) list.Append(reinterpret_cast<TObject*>(uintptr_t(16 * (i + 1))), i % 2 == 0);
  EXPECT_EQ(list.Count(), 9);
  EXPECT_EQ(list.Capacity(), 16);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 8);
  EXPECT_EQ(list.Get(0).Object, reinterpret_cast<TObject*>(uintptr_t(32)));
  EXPECT_FALSE(list.Get(0).Flag);
  list.Delete(8);  // out of range: nothing
  EXPECT_EQ(list.Count(), 8);
}

TEST(KillThread, MonitorsAreFreedOnTheWorkerOnceStopped) {
  DebugCapture debug;
  std::atomic<int> freed{0};
  // The first job runs 50 ms and ends within these 150 ms, while the job with -1 outlasts them.
  auto killer = MakeRef<TKillThread>(150);
  Job::Killer = killer.Get();

  // Ends within the time-out: freed on the worker.
  killer->KillLater(Create<Job>(50, &freed));
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 1; }));
  EXPECT_TRUE(Job::FreedOnKiller.load());

  // Runs longer: goes to the wait list, freed at the first wake-up after it ended.
  auto* slow = Create<Job>(-1, &freed);
  killer->KillLater(slow);
  ASSERT_TRUE(WaitUntil([&] { return killer->PendingCount() == 0; }));
  // Twice the time-out, so the worker has given up waiting for the slow job by now.
  SleepMs(300);
  EXPECT_EQ(freed.load(), 1);
  slow->Release = true;
  SleepMs(100);
  EXPECT_EQ(freed.load(), 1) << "the wait list is swept only when the worker wakes";
  std::atomic<int> tokens{0};
  killer->FreeLater(Create<Token>(&tokens));
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 2 && tokens.load() == 1; }));
  EXPECT_TRUE(debug.Has(u"WaitList.Count 0"));

  killer->Terminate();
  killer->WaitForDone();
  // Killer is static and would otherwise keep pointing at a freed thread.
  Job::Killer = nullptr;
}

TEST(KillThread, StopHandlesEveryQueuedEntryAndCountsWhatStillWaits) {
  DebugCapture debug;
  std::atomic<int> freed{0}, tokens{0};
  auto* stuck = Create<Job>(-1, &freed);
  {
    auto killer = MakeRef<TKillThread>(20);
    {
      // Held, so the worker takes nothing before the stop request.
      TLockGuard guard(killer.Get());
      killer->FreeLater(Create<Token>(&tokens));
      killer->KillLater(Create<Token>(&tokens));
      killer->KillLater(stuck);
      killer->Terminate();
    }
    // Waits after the guard's scope has closed, since the worker needs that lock to take the
    // entries.
    killer->WaitForDone();
    EXPECT_EQ(tokens.load(), 2);
    // Both tokens could be freed, but the stuck job never ended within its 20 ms, so one entry
    // remains. The debug line below ends in the same 1.
    EXPECT_EQ(killer->WaitListCount(), 1);
  }
  // The worker holds its own reference until its thread has ended: the last one may go
  // just after the wait.
  EXPECT_TRUE(WaitUntil([&] { return debug.Has(u"????????????? Kill Thread Free 1"); }));
  EXPECT_EQ(freed.load(), 0) << "still allocated";
  // The killer left the job allocated, so the test has to end its task, wait for it and free it
  // while freed still exists.
  stuck->Release = true;
  stuck->WaitForDone();
  TRefObject::Free(stuck);
}
