#include "core/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/Log.h"
#include "core/UString.h"

using namespace qv;

namespace {

using TClock = std::chrono::steady_clock;

int64_t ElapsedMs(TClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count();
}

// Runs a step function; counts its runs.
class TStepThread : public TThread {
  QV_CLASS(TStepThread, TThread)
 public:
  std::atomic<int> Runs{0};
  std::atomic<bool> Release{false};
  std::atomic<bool> HonourStop{true};
  std::atomic<bool> Throw{false};
  void Execute() override {
    ++Runs;
    if (Throw) throw EThreadError("step failed");
    while (!Release && !(HonourStop && Terminated())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// Drops the last reference to itself from inside Execute.
class TSelfFreeingThread : public TThread {
  QV_CLASS(TSelfFreeingThread, TThread)
 public:
  std::atomic<bool>* Done = nullptr;
  void Execute() override {
    std::atomic<bool>* done = Done;
    Free();  // the object is gone after this
    done->store(true);
  }
};

class TCaptureLog : public TLog {
  QV_CLASS(TCaptureLog, TLog)
 public:
  std::mutex Lock;
  std::vector<std::u16string> Lines;
  void Log(const std::u16string& text) override {
    std::lock_guard<std::mutex> g(Lock);
    Lines.push_back(text);
  }
};

}  // namespace

TEST(ThreadsTest, NeverStartedThreadIsFinished) {
  auto t = MakeRef<TStepThread>();
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitFor(0));
  const auto start = TClock::now();
  t = nullptr;  // Destroy returns at once, without the 3000 ms stop wait
  EXPECT_LT(ElapsedMs(start), 2500);
}

TEST(ThreadsTest, FinishedThreadReportsEndRepeatedlyAndRestarts) {
  auto t = MakeRef<TStepThread>();
  t->Release = true;
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(5000));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(t->IsRunning());
    EXPECT_TRUE(t->WaitFor(0));
  }
  EXPECT_EQ(t->Runs, 1);
  ASSERT_TRUE(t->Start());  // a new run after the end
  t->WaitForEnd();
  EXPECT_EQ(t->Runs, 2);
}

TEST(ThreadsTest, SecondStartWhileRunningIsRefused) {
  auto t = MakeRef<TStepThread>();
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->IsRunning());
  EXPECT_FALSE(t->WaitFor(30));
  EXPECT_FALSE(t->Start());
  t->Terminate();
  EXPECT_TRUE(t->WaitFor(5000));
  EXPECT_EQ(t->Runs, 1);
}

TEST(ThreadsTest, ExceptionInExecuteIsShownAndEndsTheThreadNormally) {
  static std::atomic<int> shown;
  static std::string text;
  shown = 0;
  SetShowExceptionHandler([](const std::exception* e, const void*) {
    text = e ? e->what() : "";
    ++shown;
  });
  auto t = MakeRef<TStepThread>();
  t->Throw = true;
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(5000));
  EXPECT_FALSE(t->IsRunning());
  SetShowExceptionHandler(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(text, "step failed");
}

TEST(ThreadsTest, ThreadFreeingItselfDoesNotJoinItself) {
  std::atomic<bool> done{false};
  auto* t = Create<TSelfFreeingThread>();
  t->Done = &done;
  ASSERT_TRUE(t->Start());  // the thread now owns the only reference
  const auto start = TClock::now();
  while (!done && ElapsedMs(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(done);
  EXPECT_LT(ElapsedMs(start), 2900);  // no 3000 ms wait on itself
}

// A thread that ignores its stop request: Destroy gives up after about 3000 ms,
// leaves the thread running with its object, and logs it; the thread frees the
// object when it finally ends.
TEST(ThreadsTest, DestroyLeavesStubbornThreadRunningAndLogsIt) {
  auto* log = Create<TCaptureLog>();
  TRefObject::AddRef(log);
  SetGlobalLog(log);
  const std::size_t liveBefore = TRefObject::LiveObjectCount();
  auto* t = Create<TStepThread>();
  t->HonourStop = false;
  ASSERT_TRUE(t->Start());
  std::atomic<bool>& release = t->Release;
  const auto start = TClock::now();
  TRefObject::Free(t);
  const int64_t took = ElapsedMs(start);
  EXPECT_GE(took, 2900);
  EXPECT_LT(took, 10000);  // gives up instead of waiting for the thread
  {
    std::lock_guard<std::mutex> g(log->Lock);
    ASSERT_EQ(log->Lines.size(), 1u);
    EXPECT_NE(UnicodeToUTF8(log->Lines[0]).find("left running"), std::string::npos);
  }
  // Still alive: the running thread keeps its object (and its state).
  EXPECT_GT(TRefObject::LiveObjectCount(), liveBefore);
  release = true;
  const auto wait = TClock::now();
  while (TRefObject::LiveObjectCount() > liveBefore && ElapsedMs(wait) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(TRefObject::LiveObjectCount(), liveBefore);
  SetGlobalLog(nullptr);
  TRefObject::Release(log);
}

namespace {
// Tells when the thread has freed its object.
class TFlaggedStepThread : public TStepThread {
  QV_CLASS(TFlaggedStepThread, TStepThread)
 public:
  explicit TFlaggedStepThread(std::atomic<bool>* freed) : Freed(freed) {}
  ~TFlaggedStepThread() override { Freed->store(true); }
  std::atomic<bool>* Freed;
};

// Lets the stubborn thread end while Destroy logs: the thread may free its object
// only once Destroy is done with it.
class TReleasingLog : public TLog {
  QV_CLASS(TReleasingLog, TLog)
 public:
  std::atomic<bool>* Release = nullptr;
  std::atomic<bool>* Freed = nullptr;
  std::atomic<bool> FreedDuringLog{false};
  void Log(const std::u16string&) override {
    if (!Release) return;
    Release->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ample time for the thread to end
    FreedDuringLog = Freed->load();
  }
};
}  // namespace

TEST(ThreadsTest, StubbornThreadFreesItsObjectOnlyAfterDestroyHandedItOver) {
  auto* log = Create<TReleasingLog>();
  TRefObject::AddRef(log);
  SetGlobalLog(log);
  std::atomic<bool> freed{false};
  auto* t = Create<TFlaggedStepThread>(&freed);
  t->HonourStop = false;
  ASSERT_TRUE(t->Start());
  log->Freed = &freed;
  log->Release = &t->Release;  // lives in the object, which stays until Release is set
  TRefObject::Free(t);
  EXPECT_FALSE(log->FreedDuringLog);
  const auto start = TClock::now();
  while (!freed && ElapsedMs(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(freed);
  SetGlobalLog(nullptr);
  TRefObject::Release(log);
}

TEST(ThreadsTest, MutexReportsAbandonmentForEver) {
  auto m = MakeRef<TMutex>();
  std::thread owner([&] {
    bool ab = false;
    EXPECT_TRUE(m->WaitFor(0, ab));
    // ends holding it
  });
  owner.join();
  bool abandoned = false;
  EXPECT_FALSE(m->WaitFor(1000, abandoned));
  EXPECT_TRUE(abandoned);
  const auto start = TClock::now();
  abandoned = false;
  EXPECT_FALSE(m->WaitFor(1000, abandoned));  // no wait the second time
  EXPECT_TRUE(abandoned);
  EXPECT_LT(ElapsedMs(start), 900);
}

TEST(ThreadsTest, MutexIsRecursiveAndTimesOutForOthers) {
  auto m = MakeRef<TMutex>();
  ASSERT_TRUE(m->Enter());
  ASSERT_TRUE(m->Enter());
  std::atomic<int> result{-1};
  std::thread other([&] {
    bool ab = false;
    result = m->WaitFor(50, ab) ? 1 : 0;
  });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(m->Release());
  std::thread other2([&] {
    bool ab = false;
    result = m->WaitFor(50, ab) ? 1 : 0;
  });
  other2.join();
  EXPECT_EQ(result, 0);  // still held once
  EXPECT_TRUE(m->Release());
  EXPECT_FALSE(m->Release());  // not the owner any more
  bool ab = false;
  std::thread other3([&] {
    result = m->WaitFor(50, ab) ? 1 : 0;
    m->Release();
  });
  other3.join();
  EXPECT_EQ(result, 1);
}

TEST(ThreadsTest, SafeCriticalSectionEnteredAfterHolderEnded) {
  auto cs = MakeRef<TSafeCriticalSection>();
  std::thread holder([&] { cs->Enter(); });
  holder.join();
  cs->Enter();
  EXPECT_TRUE(cs->Abandoned());
  cs->Leave();
  // Usable as an ordinary lock afterwards.
  std::atomic<bool> entered{false};
  std::thread next([&] {
    cs->Enter();
    entered = true;
    cs->Leave();
  });
  next.join();
  EXPECT_TRUE(entered);
}

TEST(ThreadsTest, LockGuardLeavesOnExceptionAndExactlyOnce) {
  auto cs = MakeRef<TCriticalSection>();
  auto otherCanEnter = [&] {
    bool ok = false;
    std::thread t([&] {
      ok = cs->TryEnter();
      if (ok) cs->Leave();
    });
    t.join();
    return ok;
  };
  try {
    TCriticalSectionGuard guard(cs);
    EXPECT_FALSE(otherCanEnter());
    throw std::runtime_error("failed inside the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(otherCanEnter());
  // An early Unlock leaves once; the end of the scope must not leave again.
  cs->Enter();
  {
    TLockGuard guard(cs);
    guard.Unlock();
  }
  EXPECT_FALSE(otherCanEnter());
  cs->Leave();
  EXPECT_TRUE(otherCanEnter());
  TLockGuard<TCriticalSection> none(static_cast<TCriticalSection*>(nullptr));
}

TEST(ThreadsTest, EventIsManualReset) {
  auto e = MakeRef<TEvent>();
  EXPECT_FALSE(e->WaitFor(0));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e->SetEvent();
  });
  EXPECT_TRUE(e->WaitFor(5000));
  setter.join();
  EXPECT_TRUE(e->WaitFor(0));  // stays set
  e->ResetEvent();
  EXPECT_FALSE(e->WaitFor(10));
}

TEST(ThreadsTest, InterlockedCounterAndMainThread) {
  auto c = MakeRef<TInterlockedCounter>(1);
  EXPECT_EQ(c->Increment(), 2);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) c->Increment();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(c->Value(), 4002);
  EXPECT_TRUE(IsMainThread());
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(ThreadsTest, NameHookSeesStartAndEnd) {
  static std::atomic<int> starts, ends;
  static std::u16string seen;
  starts = ends = 0;
  ThreadNameHook = [](bool started, const std::u16string& name, uint32_t) {
    if (started) {
      seen = name;
      ++starts;
    } else {
      ++ends;
    }
  };
  auto t = MakeRef<TStepThread>();
  t->Release = true;
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(5000));
  ThreadNameHook = nullptr;
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(seen, u"Obj: TStepThread");
}
