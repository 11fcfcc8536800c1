/*
 * Checks the monitor classes with real threads and sleeps: nested entry, waiting, a monitor that
 * runs one task on a worker thread, and a box that takes ownership of posted items. Atomic flags
 * show when another thread got in or a task ran, and reference counts show who owns an item. Lower
 * time limits lie a little below the nominal sleep and upper limits far above the expected time,
 * so that timer inaccuracy and a busy machine do not fail a test.
 */
#include "core/Monitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qv;

namespace {

using TClock = std::chrono::steady_clock;
int64_t ElapsedMs(TClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count();
}

// A task whose behaviour is chosen by plain fields, which must be set before Run because the
// worker reads them without a lock. Ran and StateSeen are atomic because the worker writes them
// while the test may be reading.
class TJob : public TActiveMonitor {
  QV_CLASS(TJob, TActiveMonitor)
 public:
  int SleepMs = 0;
  bool Throw = false;
  bool UntilStopped = false;
  std::atomic<bool> Ran{false};
  std::atomic<uint8_t> StateSeen{0};
  void Work() {
    StateSeen = State();
    // Set before the throw, so a task that failed can be told from one that never started.
    Ran = true;
    if (Throw) throw std::runtime_error("task failed");
    // Nothing but a stop request ends this loop, so a test that sets UntilStopped has to call
    // Terminate.
    if (UntilStopped)
      while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs));
  }
  TTask Task() { return TTask::Bind<&TJob::Work>(this); }
};

// Counts ClearHandler calls; DoPost accepts while Accept is set and keeps items.
class TTestBox : public TPostBox {
  QV_CLASS(TTestBox, TPostBox)
 public:
  bool Accept = true;
  int Cleared = 0;
  std::vector<TObject*> Taken;
  // Returning true keeps the item together with its reference. After false the box keeps nothing,
  // and Post releases the item.
  bool DoPost(int32_t, TObject* item) override {
    if (Accept) Taken.push_back(item);
    return Accept;
  }
  bool DoSend(int32_t, TObject*) override { return false; }
  void ClearHandler() override { ++Cleared; }

 protected:
  void Destroy() override {
    // Accepted items are held until the box itself is destroyed; closing it does not release them.
    for (TObject* o : Taken) ReleaseOrFree(o);
    TPostBox::Destroy();
  }
};

class TItem : public TRefObject {
  QV_CLASS(TItem, TRefObject)
};

}  // namespace

TEST(MonitorsTest, NestedEnterReleasesOnlyAtTheLastLeave) {
  auto m = MakeRef<TMonitor>();
  m->Enter();
  m->Enter();
  m->Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    m->Enter();
    entered = true;
    m->Leave();
  });
  // Three enters need three leaves. The pause after each of the first two gives the other thread
  // time to get in if the monitor were freed too early.
  for (int i = 0; i < 2; ++i) {
    m->Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "after leave " << i + 1;
  }
  m->Leave();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(MonitorsTest, WaitReleasesTheMonitorAndWakesOnEntry) {
  auto m = MakeRef<TMonitor>();
  bool flag = false;  // guarded by the monitor
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m->Enter();
    flag = true;
    m->Leave();
  });
  // Either thread may get in first. If the setter was faster, flag is already true and the loop
  // never waits, so a wake-up cannot be missed.
  m->Enter();
  m->Enter();  // depth 2 survives the wait
  while (!flag) m->Wait();
  m->Leave();
  m->Leave();
  setter.join();
  // Free again: another thread can enter.
  std::atomic<bool> entered{false};
  // This has to be a new thread: the owner of a monitor can enter it again, so trying from here
  // would not prove that it is free.
  std::thread([&] {
    m->Enter();
    entered = true;
    m->Leave();
  }).join();
  EXPECT_TRUE(entered);
}

TEST(MonitorsTest, WaitTimeoutSleepsTheWholeTimeWithTheMonitorFree) {
  auto m = MakeRef<TMonitor>();
  std::atomic<bool> entered{false};
  m->Enter();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m->Enter();
    entered = true;
    m->Leave();
  });
  const auto start = TClock::now();
  // The other thread enters after about 10 ms. That must neither be blocked by the wait nor cut it
  // short.
  m->WaitTimeout(120);
  EXPECT_GE(ElapsedMs(start), 110);
  EXPECT_TRUE(entered);  // entered while we slept
  m->Leave();
  other.join();
}

TEST(MonitorsTest, WaitForDoneOnANeverRunMonitorReturnsAtOnce) {
  auto job = MakeRef<TJob>();
  job->WaitForDone();
  EXPECT_TRUE(job->WaitForDoneTimeout(0));
  EXPECT_EQ(job->State(), TActiveMonitor::asIdle);
}

TEST(MonitorsTest, WaitForDoneTimeoutOnShortTask) {
  auto job = MakeRef<TJob>();
  job->SleepMs = 100;
  ASSERT_TRUE(job->Run(job->Task()));
  EXPECT_FALSE(job->WaitForDoneTimeout(0));  // still running
  const auto start = TClock::now();
  EXPECT_TRUE(job->WaitForDoneTimeout(500));
  EXPECT_GE(ElapsedMs(start), 450);  // the whole time is slept at once
  EXPECT_TRUE(job->WaitForDoneTimeout(0));
  EXPECT_EQ(job->State(), TActiveMonitor::asDone);
  EXPECT_FALSE(job->Run(job->Task()));  // one task per life
}

TEST(MonitorsTest, TaskThatThrowsStillEnds) {
  auto job = MakeRef<TJob>();
  job->Throw = true;
  ASSERT_TRUE(job->Run(job->Task()));
  // This returns only if the exception is stopped on the worker and the end of the task is still
  // signalled.
  job->WaitForDone();
  EXPECT_TRUE(job->Ran);
  EXPECT_EQ(job->State(), TActiveMonitor::asDone);
}

TEST(MonitorsTest, FailedRunLeavesNoWaiterHanging) {
  auto job = MakeRef<TJob>();
  // An unbound task is refused and the state stays asIdle, so Run may be called again. After a
  // finished task it may not.
  EXPECT_FALSE(job->Run(TActiveMonitor::TTask()));  // no code
  const auto start = TClock::now();
  job->WaitForDone();
  EXPECT_TRUE(job->WaitForDoneTimeout(kInfinite));
  EXPECT_LT(ElapsedMs(start), 2000);  // no wait at all; only a hang must fail
  EXPECT_EQ(job->State(), TActiveMonitor::asIdle);
  ASSERT_TRUE(job->Run(job->Task()));  // a later run still works
  job->WaitForDone();
  EXPECT_TRUE(job->Ran);
}

TEST(MonitorsTest, TerminateStopsAPollingTask) {
  auto job = MakeRef<TJob>();
  job->UntilStopped = true;
  ASSERT_TRUE(job->Run(job->Task()));
  EXPECT_FALSE(job->WaitForDoneTimeout(30));
  job->Terminate();
  job->WaitForDone();
  EXPECT_EQ(job->State(), TActiveMonitor::asDone);
}

TEST(MonitorsTest, WaitStartRunsTheTaskInsideTheMonitor) {
  auto job = MakeRef<TJob>();
  job->SleepMs = 50;
  // With true as the second argument the worker holds the monitor while the task runs, so the
  // Enter below succeeds only after Work has ended.
  ASSERT_TRUE(job->Run(job->Task(), true));
  job->Enter();  // waits until the worker has taken the monitor, then until it leaves
  EXPECT_TRUE(job->Ran);
  EXPECT_EQ(job->StateSeen, TActiveMonitor::asRunning);
  EXPECT_EQ(job->State(), TActiveMonitor::asDone);
  job->Leave();
}

TEST(MonitorsTest, OwnerDroppingTheMonitorLeavesItToTheWorker) {
  // Workers of earlier cases may still be dropping their monitors.
  const int32_t before = WaitForActiveThreads(5000);
  // Taken once the thread count has settled, since objects freed late by earlier workers would
  // distort the comparison at the end.
  const std::size_t liveBefore = TRefObject::LiveObjectCount();
  {
    auto job = MakeRef<TJob>();
    // Keeps the worker alive long enough to be counted below.
    job->SleepMs = 50;
    ASSERT_TRUE(job->Run(job->Task()));
    EXPECT_EQ(ActiveThreadCount(), before + 1);
  }  // the worker holds the last reference and frees the monitor on its own thread
  EXPECT_EQ(WaitForActiveThreads(5000), before);
  const auto start = TClock::now();
  // Polled for up to 5 s instead of read once, so the test does not depend on the monitor being
  // freed before the thread count drops.
  while (TRefObject::LiveObjectCount() > liveBefore && ElapsedMs(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(TRefObject::LiveObjectCount(), liveBefore);
}

TEST(MonitorsTest, PostBoxOwnsItemsAndRefusesAfterClose) {
  auto box = MakeRef<TTestBox>();
  auto item = MakeRef<TItem>();
  // Post uses up one reference whether it accepts or refuses, so one is added before each call.
  // The count of 2 is the test's own reference plus the one for the item accepted here.
  TRefObject::AddRef(item.Get());  // the box's reference
  EXPECT_TRUE(box->Post(1, item.Get()));
  EXPECT_EQ(item->RefCount(), 2);
  box->Accept = false;
  TRefObject::AddRef(item.Get());
  EXPECT_FALSE(box->Post(2, item.Get()));  // refused: released
  EXPECT_EQ(item->RefCount(), 2);
  box->Accept = true;
  box->Close();
  box->Close();
  EXPECT_EQ(box->Cleared, 1);
  EXPECT_TRUE(box->IsClosed());
  TRefObject::AddRef(item.Get());
  EXPECT_FALSE(box->Post(3, item.Get()));  // closed: released
  EXPECT_EQ(item->RefCount(), 2);
  EXPECT_EQ(box->Taken.size(), 1u);
}

TEST(MonitorsTest, GlobalLockIsAvailableAfterInitialisation) {
  ASSERT_TRUE(EnterGlobalLock());
  LeaveGlobalLock();
}
