/*
 * Checks the timer classes in two ways. The multi-timer tests replace the timer factory and the
 * clock, so time moves only when a test sets gFakeNow and events run only when it calls DoTimer;
 * TTickLog then shows what the handler was given. The thread-timer tests use real time: a worker
 * posts ticks to an owner loop and the handler runs when the test pumps that loop, so they check
 * time bounds with some slack. The last tests use the shared multi-timer and free it before and
 * after, so that neither inherits it from other code.
 */
#include "core/Timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/OwnerLoop.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;

namespace {

using TClock = std::chrono::steady_clock;
int64_t ElapsedMs(TClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count();
}

// A timer that only records what the multi-timer asks of it; the test fires it.
class TFakeTimer : public TCustomTimer {
  QV_CLASS(TFakeTimer, TCustomTimer)
 public:
  int Updates = 0;
  // Schedules nothing, so no tick comes until the test itself calls DoTimer.
  void Update() override { ++Updates; }
};

// Milliseconds returned by the clock hook; signed 32 bits, so a test can carry it past the wrap.
int32_t gFakeNow = 0;
TFakeTimer* gLastFake = nullptr;

// Installs the fake timer factory and clock for a test.
struct TFakeTimeScope {
  // Field initialisers run before the constructor body, so these hold the hooks as they were
  // before the fakes go in.
  TTimerFactory SavedFactory = MultiTimerFactoryHook;
  TTimerClock SavedClock = TimerClockHook;
  TFakeTimeScope() {
    gFakeNow = 1000;
    MultiTimerFactoryHook = [] {
      gLastFake = Create<TFakeTimer>();
      return static_cast<TCustomTimer*>(gLastFake);
    };
    TimerClockHook = [] { return gFakeNow; };
  }
  // Tests declare the scope first, so it is destroyed last: the multi-timer goes while the fakes
  // are in place, and only then do the saved hooks return.
  ~TFakeTimeScope() {
    MultiTimerFactoryHook = SavedFactory;
    TimerClockHook = SavedClock;
    gLastFake = nullptr;
  }
};

struct TTickLog {
  struct TCall {
    int32_t TickCount, Skipped, DueTime, Tag;
  };
  std::vector<TCall> Calls;
  TMultiTimer* Owner = nullptr;
  TMultiTimerEvent** ReleaseOnCall = nullptr;
  void OnTimer(TTimerEvent* sender) {
    auto* e = static_cast<TMultiTimerEvent*>(sender);
    // The values are copied before the release below, because the event may be gone after it.
    Calls.push_back({e->TickCount, e->Skipped, e->DueTime, e->Tag});
    if (ReleaseOnCall) Owner->ReleaseEvent(*ReleaseOnCall);
  }
  // Binds to this object, so the log must stay in place as long as an event can call it; the tests
  // release their events before the log goes out of scope.
  TTimerEvent::TOnTimer Method() { return TTimerEvent::TOnTimer::Bind<&TTickLog::OnTimer>(this); }
};

}  // namespace

TEST(TimersTest, AddEventRefusesZeroIntervalAndMissingHandler) {
  TFakeTimeScope scope;
  auto mt = MakeRef<TMultiTimer>();
  TTickLog log;
  EXPECT_EQ(mt->AddEvent(log.Method(), 0, 0), nullptr);
  EXPECT_EQ(mt->AddEvent(TTimerEvent::TOnTimer(), 100, 0), nullptr);
  EXPECT_EQ(mt->EventCount(), 0);
  // The timer exists even without an event, but stays off.
  EXPECT_FALSE(gLastFake->Enabled());
}

TEST(TimersTest, LateTickCountsSkippedPeriodsAndStaysOnTheGrid) {
  TFakeTimeScope scope;
  auto mt = MakeRef<TMultiTimer>();
  TTickLog log;
  TMultiTimerEvent* ev = mt->AddEvent(log.Method(), 100, 7);
  ASSERT_NE(ev, nullptr);
  TFakeTimer* timer = gLastFake;
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 100);
  gFakeNow = 1050;  // not due yet
  timer->DoTimer();
  EXPECT_TRUE(log.Calls.empty());
  gFakeNow = 1350;  // 350 ms after the start
  timer->DoTimer();
  ASSERT_EQ(log.Calls.size(), 1u);
  // The 350 ms hold three whole periods. One call stands for them, so 2 are skipped and the count
  // becomes 3.
  EXPECT_EQ(log.Calls[0].Skipped, 2);
  EXPECT_EQ(log.Calls[0].TickCount, 3);
  EXPECT_EQ(log.Calls[0].DueTime, 1400);  // next due on the 100 ms grid
  EXPECT_EQ(log.Calls[0].Tag, 7);
  gFakeNow = 1401;
  timer->DoTimer();
  ASSERT_EQ(log.Calls.size(), 2u);
  EXPECT_EQ(log.Calls[1].Skipped, 0);
  EXPECT_EQ(log.Calls[1].TickCount, 4);
  // Due again at 1500, not 1501: the 1 ms of lateness does not shift the schedule.
  EXPECT_EQ(log.Calls[1].DueTime, 1500);
  // ReleaseEvent takes the pointer by reference and clears it; with the last event gone the timer
  // is switched off.
  mt->ReleaseEvent(ev);
  EXPECT_EQ(ev, nullptr);
  EXPECT_FALSE(timer->Enabled());
}

TEST(TimersTest, DueTimesSurviveClockWrapAround) {
  TFakeTimeScope scope;
  gFakeNow = 0x7FFFFFF0;
  auto mt = MakeRef<TMultiTimer>();
  TTickLog log;
  TMultiTimerEvent* ev = mt->AddEvent(log.Method(), 100, 0);
  // Added as unsigned, because signed overflow is undefined. The result is 0x800000EA, and the
  // first due time, 0x80000054, has wrapped too, so elapsed time has to come from a wrapping
  // difference: 250 ms hold two periods, one of them skipped.
  gFakeNow = static_cast<int32_t>(0x7FFFFFF0u + 250u);  // wrapped negative
  gLastFake->DoTimer();
  ASSERT_EQ(log.Calls.size(), 1u);
  EXPECT_EQ(log.Calls[0].Skipped, 1);
  EXPECT_EQ(log.Calls[0].TickCount, 2);
  mt->ReleaseEvent(ev);
}

TEST(TimersTest, HandlerReleasingItsOwnEventStopsItAndIdlesTheTimer) {
  TFakeTimeScope scope;
  auto mt = MakeRef<TMultiTimer>();
  TTickLog log;
  TMultiTimerEvent* ev = mt->AddEvent(log.Method(), 50, 0);
  log.Owner = mt.Get();
  // The handler gets the address of ev, so a release from inside the callback clears the variable
  // checked below.
  log.ReleaseOnCall = &ev;
  gFakeNow += 60;
  gLastFake->DoTimer();
  EXPECT_EQ(log.Calls.size(), 1u);
  EXPECT_EQ(ev, nullptr);
  EXPECT_EQ(mt->EventCount(), 0);
  EXPECT_FALSE(gLastFake->Enabled());
  gFakeNow += 200;
  gLastFake->DoTimer();  // disabled: nothing more
  EXPECT_EQ(log.Calls.size(), 1u);
}

TEST(TimersTest, SharedTimerIntervalIsLoweredToTheNearestDueTime) {
  TFakeTimeScope scope;
  auto mt = MakeRef<TMultiTimer>();
  TTickLog slow, fast;
  // Due at 2000; b, added at 1100, is due at 1130.
  TMultiTimerEvent* a = mt->AddEvent(slow.Method(), 1000, 0);
  gFakeNow += 100;
  TMultiTimerEvent* b = mt->AddEvent(fast.Method(), 30, 0);  // due earlier: takes over the schedule
  EXPECT_EQ(gLastFake->Interval(), 30);
  gFakeNow += 40;  // b runs (due +30), a is due in 860
  gLastFake->DoTimer();
  EXPECT_EQ(fast.Calls.size(), 1u);
  EXPECT_TRUE(slow.Calls.empty());
  // At 1140 b has run for 1130 and is due next at 1160, 20 ms away, against 860 ms for a.
  EXPECT_EQ(gLastFake->Interval(), 20);  // b's next due
  mt->ReleaseEvent(a);
  mt->ReleaseEvent(b);
}

// ---- Thread timer on a posted-event list ------------------------------------------------

namespace {
struct TTickCounter {
  int Ticks = 0;
  bool OnMain = true;
  TClock::time_point First{};
  void OnTimer(TCustomTimer*) {
    // Only the first tick sets the time; OnMain stays false once a tick has run on another thread.
    if (Ticks++ == 0) First = TClock::now();
    OnMain = OnMain && IsMainThread();
  }
  TCustomTimer::TOnTimer Method() { return TCustomTimer::TOnTimer::Bind<&TTickCounter::OnTimer>(this); }
};
}  // namespace

TEST(TimersTest, ThreadTimerTicksOnTheOwnerThread) {
  auto loop = MakeRef<TOwnerLoop>();
  auto timer = MakeRef<TThreadTimer>(loop.Get(), 0, -1);
  TTickCounter counter;
  timer->SetOnTimer(counter.Method());
  // Setting an interval alone starts no worker; enabling does.
  timer->SetInterval(20);
  EXPECT_FALSE(timer->HasWorker());
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->HasWorker());
  EXPECT_TRUE(loop->RunUntil([&] { return counter.Ticks >= 3; }, 5000));
  EXPECT_TRUE(counter.OnMain);
  timer->SetEnabled(false);
  loop->RunUntil([] { return false; }, 60);  // let a tick already posted run
  // A predicate that stays false pumps the loop for the full time. After the first 60 ms the count
  // must hold for 100 ms more, which is five intervals.
  const int ticks = counter.Ticks;
  loop->RunUntil([] { return false; }, 100);
  EXPECT_EQ(counter.Ticks, ticks);  // disabled: no more ticks
}

TEST(TimersTest, ThreadTimerCoalescesTicksWhileTheOwnerIsBusy) {
  auto loop = MakeRef<TOwnerLoop>();
  auto timer = MakeRef<TThreadTimer>(loop.Get(), 0, -1);
  TTickCounter counter;
  timer->SetOnTimer(counter.Method());
  const auto start = TClock::now();
  timer->SetInterval(20);
  timer->SetEnabled(true);
  // The owner stays busy (its loop never runs) until the second tick is queued: one
  // tick, then a new one only after it had waited more than 1000 ms, however late the
  // timer's thread runs.
  ASSERT_TRUE(WaitUntil([&] { return loop->QueuedCount() >= 2; }));
  // The count is read before the time, so a delay between the two can only loosen the upper bound
  // below.
  const int32_t queued = loop->QueuedCount();
  const int64_t waited = ElapsedMs(start);
  EXPECT_GE(waited, 1000);
  // With 1020 ms waited the limit is 1 + 1 = 2 ticks, where one per 20 ms interval would make
  // about 51.
  EXPECT_LE(queued, 1 + waited / 1000);  // at most one more per second of waiting
  // Turned off before the queue is emptied, while counter, which the handler is bound to, still
  // exists.
  timer->SetEnabled(false);
  loop->ProcessMessages();
}

TEST(TimersTest, ReenablingRestartsTheInterval) {
  auto loop = MakeRef<TOwnerLoop>();
  auto timer = MakeRef<TThreadTimer>(loop.Get(), 0, -1);
  TTickCounter counter;
  timer->SetOnTimer(counter.Method());
  timer->SetInterval(300);
  timer->SetEnabled(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken before the restart. If the old interval went on, the tick would come about 100 ms after
  // this point; a new one needs about 300, and the limit of 280 leaves some room for inexact
  // timing.
  const auto changed = TClock::now();
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  EXPECT_TRUE(loop->RunUntil([&] { return counter.Ticks >= 1; }, 5000));
  // Counted from the change, not from the first enabling.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(counter.First - changed).count(), 280);
}

TEST(TimersTest, LoopEndDetachesTheTimer) {
  auto loop = MakeRef<TOwnerLoop>();
  auto timer = MakeRef<TThreadTimer>(loop.Get(), 0, -1);
  TTickCounter counter;
  timer->SetOnTimer(counter.Method());
  timer->SetInterval(10);
  timer->SetEnabled(true);
  loop->Shutdown();  // notifies event 0
  EXPECT_FALSE(timer->HasWorker());
  EXPECT_EQ(timer->EventList(), nullptr);
  // Time for five 10 ms periods, in which a worker still running would queue something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(loop->QueuedCount(), 0);
  EXPECT_EQ(counter.Ticks, 0);
}

TEST(TimersTest, ReleasingTheTimerWithATickQueuedIsSafe) {
  auto loop = MakeRef<TOwnerLoop>();
  auto* timer = Create<TThreadTimer>(loop.Get(), -1, -1);
  TTickCounter counter;
  timer->SetOnTimer(counter.Method());
  timer->SetInterval(5);
  timer->SetEnabled(true);
  const auto start = TClock::now();
  while (loop->QueuedCount() == 0 && ElapsedMs(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Disabled first, so that the tick still queued finds the timer off and does not call counter.
  timer->SetEnabled(false);
  TRefObject::Free(timer);  // the queued tick still holds it
  loop->DispatchAll();        // runs nothing (disabled), then drops the last reference
  EXPECT_EQ(counter.Ticks, 0);
}

// ---- Timer records on the default owner loop -----------------------------------------------

namespace {
struct TRecTarget {
  int Calls = 0;
  void OnTimer(TTimerEvent*) { ++Calls; }
};
}  // namespace

TEST(TimersTest, TimerRecordsStartOnlyWithHandlerAndInterval) {
  // Drops a shared multi-timer that may exist already, so the one used here is made anew by the
  // default factory.
  FreeSharedMultiTimer();
  TRecTarget target;
  TTimerRec rec;
  InitTimerRec(rec);
  SetTimerEnabled(rec, true);
  EXPECT_FALSE(IsTimerEnabled(rec));  // no handler
  rec.OnTimer = TTimerEvent::TOnTimer::Bind<&TRecTarget::OnTimer>(&target);
  SetTimerEnabled(rec, true);
  EXPECT_FALSE(IsTimerEnabled(rec));  // interval 0
  SetTimerInterval(rec, 15);
  EXPECT_FALSE(IsTimerEnabled(rec));  // changing the interval does not start it
  SetTimerEnabled(rec, true);
  ASSERT_TRUE(IsTimerEnabled(rec));
  // The default factory makes a thread timer on the application list.
  auto* tt = dynamic_cast<TThreadTimer*>(SharedMultiTimer()->Timer());
  ASSERT_NE(tt, nullptr);
  EXPECT_EQ(tt->EventList(), AppEventList());
  EXPECT_EQ(tt->StopId(), 0);
  EXPECT_TRUE(DefaultOwnerLoop()->RunUntil([&] { return target.Calls >= 2; }, 5000));
  SetTimerInterval(rec, 25);  // restarts it
  EXPECT_TRUE(IsTimerEnabled(rec));
  StopTimer(rec);
  EXPECT_FALSE(IsTimerEnabled(rec));
  EXPECT_FALSE(SharedMultiTimer()->Timer()->Enabled());
  FreeSharedMultiTimer();
  // Pumps for 30 ms so that ticks still posted are dealt with before the test ends.
  DefaultOwnerLoop()->RunUntil([] { return false; }, 30);
}

TEST(TimersTest, SharedMultiTimerIsMadeOnceWhenThreadsAskTogether) {
  FreeSharedMultiTimer();
  constexpr int kThreads = 4;
  // Holds the threads back until they have been created, so that their calls overlap as much as
  // possible.
  std::atomic<bool> go{false};
  TMultiTimer* seen[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // One slot per thread, so no lock is needed; the joins come before the reads.
      seen[i] = SharedMultiTimer();
    });
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  EXPECT_EQ(SharedMultiTimer(), seen[0]);
  FreeSharedMultiTimer();
}
