#include "core/Threads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "platform/Platform.h"

namespace qv {

TThreadNameHook ThreadNameHook = nullptr;

namespace {
std::atomic<pthread_t> gMainThread{};
std::atomic<bool> gMainThreadSet{false};

using TClock = std::chrono::steady_clock;

// How often a waiter looks whether the owner of a mutex has ended silently (a
// thread that exits while holding a mutex cannot wake anybody).
constexpr auto kOwnerPollSlice = std::chrono::milliseconds(20);
}  // namespace

void ReleaseOrFree(TObject* obj) {
  if (!obj) return;
  if (auto* r = dynamic_cast<TRefObject*>(obj))
    TRefObject::Release(r);
  else
    delete obj;
}

namespace detail {

// One per thread; marked when the thread ends so that mutexes it still holds are
// seen as abandoned.
struct TThreadToken {
  std::atomic<bool> Exited{false};
};

namespace {
struct TTokenHolder {
  std::shared_ptr<TThreadToken> Token = std::make_shared<TThreadToken>();
  ~TTokenHolder() { Token->Exited.store(true, std::memory_order_release); }
};

const std::shared_ptr<TThreadToken>& CurrentToken() {
  thread_local TTokenHolder holder;
  return holder.Token;
}
}  // namespace

// The Windows mutex: recursive ownership by a thread, timed waits, and
// abandonment when the owner ends holding it. A sticky mutex stays abandoned once
// it was (the running mutex of a thread); otherwise the waiter that finds it
// abandoned becomes its owner, as on Windows.
class TWinMutex {
 public:
  enum TResult { wrAcquired, wrAbandoned, wrTimeout };

  explicit TWinMutex(bool sticky) : FSticky(sticky) {}

  TResult Wait(uint32_t ms) {
    const std::shared_ptr<TThreadToken>& me = CurrentToken();
    std::unique_lock<std::mutex> g(FLock);
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (FAbandoned) return wrAbandoned;
      if (!FOwner) {
        FOwner = me;
        FDepth = 1;
        if (FAbandonPending) {
          FAbandonPending = false;
          return wrAbandoned;
        }
        return wrAcquired;
      }
      if (FOwner == me) {
        ++FDepth;
        return wrAcquired;
      }
      if (FOwner->Exited.load(std::memory_order_acquire)) {
        FOwner.reset();
        FDepth = 0;
        if (FSticky) {
          FAbandoned = true;
          return wrAbandoned;
        }
        FOwner = me;
        FDepth = 1;
        return wrAbandoned;
      }
      const TClock::time_point now = TClock::now();
      if (ms != kInfinite && now >= deadline) return wrTimeout;
      TClock::time_point until = now + kOwnerPollSlice;
      if (ms != kInfinite && deadline < until) until = deadline;
      FCond.wait_until(g, until);
    }
  }

  bool Release() {
    std::lock_guard<std::mutex> g(FLock);
    if (!FOwner || FOwner != CurrentToken()) return false;
    if (--FDepth == 0) {
      FOwner.reset();
      FCond.notify_all();
    }
    return true;
  }

  // Ends the current ownership as if the owner had ended holding the mutex.
  void Abandon() {
    std::lock_guard<std::mutex> g(FLock);
    FOwner.reset();
    FDepth = 0;
    if (FSticky)
      FAbandoned = true;
    else
      FAbandonPending = true;
    FCond.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::shared_ptr<TThreadToken> FOwner;
  uint32_t FDepth = 0;
  bool FSticky;
  bool FAbandoned = false;
  bool FAbandonPending = false;
};

class TWinEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(FLock);
    FSignalled = true;
    FCond.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(FLock);
    FSignalled = false;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(FLock);
    return FSignalled;
  }
  bool Wait(uint32_t ms) {
    std::unique_lock<std::mutex> g(FLock);
    if (ms == kInfinite) {
      FCond.wait(g, [this] { return FSignalled; });
      return true;
    }
    return FCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return FSignalled; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;
};

}  // namespace detail

// ---- TCriticalSection --------------------------------------------------------------

TCriticalSection::TCriticalSection() : FLock(std::make_unique<std::recursive_mutex>()) {}
void TCriticalSection::Enter() { FLock->lock(); }
void TCriticalSection::Leave() { FLock->unlock(); }
bool TCriticalSection::TryEnter() { return FLock->try_lock(); }
void TCriticalSection::Destroy() {
  FLock.reset();
  TRefObject::Destroy();
}

// ---- TSafeCriticalSection ----------------------------------------------------------

TSafeCriticalSection::TSafeCriticalSection() : FMutex(std::make_unique<detail::TWinMutex>(false)) {}

void TSafeCriticalSection::Enter() {
  if (FMutex->Wait(kInfinite) == detail::TWinMutex::wrAbandoned)
    FAbandoned.store(true, std::memory_order_relaxed);
}

void TSafeCriticalSection::Leave() { FMutex->Release(); }

void TSafeCriticalSection::Destroy() {
  FMutex.reset();
  TRefObject::Destroy();
}

// ---- TMutex ------------------------------------------------------------------------

TMutex::TMutex() : FMutex(std::make_unique<detail::TWinMutex>(true)) {}

bool TMutex::WaitFor(uint32_t ms, bool& abandoned) {
  if (FAbandoned.load(std::memory_order_acquire)) {
    abandoned = true;
    return false;
  }
  const auto r = FMutex->Wait(ms);
  if (r == detail::TWinMutex::wrAbandoned) FAbandoned.store(true, std::memory_order_release);
  // A sticky mutex hands no ownership over with an abandoned wait, so there is
  // nothing to release here.
  abandoned = FAbandoned.load(std::memory_order_acquire);
  return r == detail::TWinMutex::wrAcquired && !abandoned;
}

bool TMutex::Enter() {
  bool abandoned = false;
  return WaitFor(kInfinite, abandoned);
}

bool TMutex::Release() { return FMutex->Release(); }

void TMutex::AbandonByOwner() { FMutex->Abandon(); }

void TMutex::Destroy() {
  FMutex.reset();
  TRefObject::Destroy();
}

// ---- TEvent --------------------------------------------------------------------------

TEvent::TEvent() : FEvent(std::make_unique<detail::TWinEvent>()) {}
bool TEvent::SetEvent() {
  FEvent->Set();
  return true;
}
bool TEvent::ResetEvent() {
  FEvent->Reset();
  return true;
}
bool TEvent::WaitFor(uint32_t ms) { return FEvent->Wait(ms); }
bool TEvent::IsSet() const { return FEvent->IsSet(); }
void TEvent::Destroy() {
  FEvent.reset();
  TRefObject::Destroy();
}

TInterlockedCounter::TInterlockedCounter(int32_t initial) : FValue(initial) {}

// ---- TThread -----------------------------------------------------------------------------

// The state of one run, shared by the thread object and its thread procedure, so
// that a thread left running after its object was destroyed still has it.
struct TThread::TRun {
  Ref<TMutex> RunningMutex = MakeRef<TMutex>();
  Ref<TEvent> StartEvent = MakeRef<TEvent>();
  TThread* Thread = nullptr;
  std::u16string Name;
  // Owner side only.
  pthread_t Handle{};
  bool HasHandle = false;
  // Set by the thread procedure itself.
  std::atomic<pthread_t> Id{};
  std::atomic<bool> IdSet{false};
  std::mutex Lock;
  bool Finished = false;  // under Lock
  bool Orphaned = false;  // under Lock: the object was destroyed while running

  bool IsSelf() const {
    return IdSet.load(std::memory_order_acquire) && pthread_equal(Id.load(std::memory_order_acquire), pthread_self());
  }

  // The end of the run: from now on every wait on the running mutex reports it
  // abandoned. Answers whether the object was left to the thread.
  bool Finish() {
    bool orphaned;
    {
      std::lock_guard<std::mutex> g(Lock);
      Finished = true;
      orphaned = Orphaned;
    }
    RunningMutex->AbandonByOwner();
    StartEvent->SetEvent();  // a run that never started counts as finished
    return orphaned;
  }
};

TThread::TThread(std::u16string name) : FName(std::move(name)) {}

namespace {
// An exception that escaped Execute goes to the process's exception display.
void ReportThreadException() {
  ShowExceptionMessage(CurrentException(), CurrentExceptionAddress());
}

void SetSystemThreadName(const std::u16string& name) {
  std::string n = UnicodeToUTF8(name);
  if (n.size() > 15) {
    n.resize(15);
    // Do not cut a UTF-8 sequence in two.
    while (!n.empty() && (static_cast<uint8_t>(n.back()) & 0xC0) == 0x80) n.pop_back();
    if (!n.empty() && (static_cast<uint8_t>(n.back()) & 0x80)) n.pop_back();
  }
  pthread_setname_np(pthread_self(), n.c_str());
}
}  // namespace

void* TThread::ThreadProc(void* arg) {
  std::shared_ptr<TRun> run = std::move(*static_cast<std::shared_ptr<TRun>*>(arg));
  delete static_cast<std::shared_ptr<TRun>*>(arg);
  run->Id.store(pthread_self(), std::memory_order_release);
  run->IdSet.store(true, std::memory_order_release);
  TThread* self = run->Thread;

  if (!CoInitializeCounted()) {
    // The process is shutting down: the run counts as finished at once.
    if (run->Finish()) delete static_cast<TObject*>(self);
    return nullptr;
  }
  const std::u16string& name = run->Name;
  const uint32_t tid = platform::CurrentThreadId();
  SetSystemThreadName(name);
  if (ThreadNameHook) ThreadNameHook(true, name, tid);
  try {
    if (!run->RunningMutex->Enter()) throw EMutexTakeOwnershipError();
    run->StartEvent->SetEvent();
    // The object may be freed during Execute (by the thread itself): it is not
    // touched after Execute returns.
    self->Execute();
  } catch (...) {
    ReportThreadException();
  }
  if (ThreadNameHook) ThreadNameHook(false, name, tid);
  CoUninitializeCounted();
  platform::EndThreadLocals();
  if (run->Finish()) delete static_cast<TObject*>(self);
  return nullptr;
}

bool TThread::Start() {
  if (IsRunning()) return false;
  CloseRun();
  auto run = std::make_shared<TRun>();
  run->Thread = this;
  run->Name = FName.empty() ? u"Obj: " + Latin1ToUnicode(ClassName()) : FName;
  FTerminated.store(false, std::memory_order_relaxed);
  FRun = run;
  auto* arg = new std::shared_ptr<TRun>(run);
  pthread_t handle;
  if (pthread_create(&handle, nullptr, &TThread::ThreadProc, arg) != 0) {
    delete arg;
    run->Finish();
    return false;
  }
  run->Handle = handle;
  run->HasHandle = true;
  return true;
}

// Returns the system resources of a finished run.
void TThread::CloseRun() {
  if (!FRun) return;
  if (FRun->IsSelf()) {
    // A thread cannot join itself; it is reaped when it ends.
    pthread_detach(pthread_self());
  } else if (FRun->HasHandle) {
    pthread_join(FRun->Handle, nullptr);
    FRun->HasHandle = false;
  }
}

void TThread::Terminate() { FTerminated.store(true, std::memory_order_relaxed); }

bool TThread::IsRunning() {
  if (!FRun) return false;
  bool abandoned = false;
  if (FRun->RunningMutex->WaitFor(0, abandoned)) {
    // The thread has not taken it yet, or the caller is the thread itself.
    FRun->RunningMutex->Release();
    return true;
  }
  return !abandoned;
}

bool TThread::WaitFor(uint32_t ms) {
  if (!FRun) return true;
  if (!FRun->StartEvent->WaitFor(ms)) return false;
  bool abandoned = false;
  const bool acquired = FRun->RunningMutex->WaitFor(ms, abandoned);
  return acquired || abandoned;
}

void TThread::Kill() {
  if (!IsRunning()) return;
  Terminate();
  WaitForEnd();
}

bool TThread::IsCurrentThread() const { return FRun && FRun->IsSelf(); }

void TThread::Destroy() {
  Terminate();
  if (FRun) {
    if (!WaitFor(kDestroyWaitMs)) {
      std::unique_lock<std::mutex> g(FRun->Lock);
      if (!FRun->Finished) {
        // No safe way to end it: leave the thread running with this object, which
        // it frees when it ends. Everything happens before the run's lock is
        // released: the thread may free the object at once after that, so Destroy
        // only returns from there.
        FRun->Orphaned = true;
        std::string line = "Thread \"" + UnicodeToUTF8(FRun->Name) + "\" did not stop within " +
                           std::to_string(kDestroyWaitMs) + " ms; left running";
        GetGlobalLog()->Log(UTF8ToUnicode(line));
        if (FRun->HasHandle) {
          pthread_detach(FRun->Handle);
          FRun->HasHandle = false;
        }
        const std::shared_ptr<TRun> run = FRun;  // keeps the lock alive past this object
        TRefObject::AddRef(this);                 // the thread's reference
        TRefObject::Destroy();
        HandOverFromDestroy();
        g.unlock();
        return;
      }
      g.unlock();
    }
    CloseRun();
    FRun.reset();
  }
  TRefObject::Destroy();
}

bool IsMainThread() {
  return gMainThreadSet.load(std::memory_order_acquire) &&
         pthread_equal(gMainThread.load(std::memory_order_acquire), pthread_self());
}

void InitThreads() {
  gMainThread.store(pthread_self(), std::memory_order_release);
  gMainThreadSet.store(true, std::memory_order_release);
}

void FinalizeThreads() {}

}  // namespace qv
