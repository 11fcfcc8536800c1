// Worker threads and the small lock and signal classes every other module uses.
//
// The end of a thread is read from its running mutex: the thread takes it just
// before Execute and never releases it, so once the thread is gone every wait on
// it reports the mutex abandoned. The Windows mutex and event semantics (recursive
// ownership, abandonment, manual-reset events, timed waits) are built on a
// std::mutex and condition variables; a mutex whose owner thread ended without
// releasing it is handed to the next waiter as abandoned.
//
// A thread is never killed: when it ignores its stop request for 3000 ms its
// object is left to the thread, which frees it when it ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Exceptions.h"
#include "core/RefObject.h"

namespace qv {

// Waits without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

QV_EXCEPTION(EMutexTakeOwnershipError, EThreadError)

namespace detail {
class TWinMutex;
class TWinEvent;
}  // namespace detail

// Drops an object handed over with ownership: one reference of a reference-counted
// object, otherwise the object itself. nil is ignored.
void ReleaseOrFree(TObject* obj);

// Recursive lock of its owner thread.
class TCriticalSection : public TRefObject {
  QV_CLASS(TCriticalSection, TRefObject)
 public:
  TCriticalSection();
  void Enter();
  void Leave();
  bool TryEnter();

 protected:
  void Destroy() override;

 private:
  std::unique_ptr<std::recursive_mutex> FLock;
};

// Holds a lock for a scope: entered on construction, left on destruction, so an
// exception between the two never leaves it held. Works with any class offering
// Enter() and Leave() (critical sections, monitors); a nil lock is not taken.
template <class TLock>
class TLockGuard {
 public:
  explicit TLockGuard(TLock* lock) : FLock(lock) {
    if (FLock) FLock->Enter();
  }
  explicit TLockGuard(const Ref<TLock>& lock) : TLockGuard(lock.Get()) {}
  ~TLockGuard() { Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

  // Leaves before the end of the scope; the destructor then does nothing.
  void Unlock() {
    if (FLock) FLock->Leave();
    FLock = nullptr;
  }

 private:
  TLock* FLock;
};

template <class TLock>
TLockGuard(const Ref<TLock>&) -> TLockGuard<TLock>;

using TCriticalSectionGuard = TLockGuard<TCriticalSection>;

// A lock that survives a holder that ends without leaving: the next Enter counts
// as entered and sets Abandoned.
class TSafeCriticalSection : public TRefObject {
  QV_CLASS(TSafeCriticalSection, TRefObject)
 public:
  TSafeCriticalSection();
  void Enter();
  void Leave();
  bool Abandoned() const { return FAbandoned.load(std::memory_order_relaxed); }

 protected:
  void Destroy() override;

 private:
  std::unique_ptr<detail::TWinMutex> FMutex;
  std::atomic<bool> FAbandoned{false};
};

// A recursive mutex that remembers abandonment: once a wait found it abandoned,
// it is never acquired through this object again.
class TMutex : public TRefObject {
  QV_CLASS(TMutex, TRefObject)
 public:
  TMutex();
  // True only for an ordinary acquisition; abandoned reports the object's flag.
  bool WaitFor(uint32_t ms, bool& abandoned);
  bool Enter();
  bool Release();
  bool Abandoned() const { return FAbandoned.load(std::memory_order_acquire); }
  // The owner gives the mutex up without releasing it, as a thread that ends
  // while holding it (waiters then see it abandoned).
  void AbandonByOwner();

 protected:
  void Destroy() override;

 private:
  std::unique_ptr<detail::TWinMutex> FMutex;
  std::atomic<bool> FAbandoned{false};
};

// Manual-reset event, initially not signalled.
class TEvent : public TRefObject {
  QV_CLASS(TEvent, TRefObject)
 public:
  TEvent();
  bool SetEvent();
  bool ResetEvent();
  // True when signalled within the time (kInfinite waits without limit).
  bool WaitFor(uint32_t ms);
  bool IsSet() const;

 protected:
  void Destroy() override;

 private:
  std::unique_ptr<detail::TWinEvent> FEvent;
};

// A signed 32-bit value that is only ever incremented, atomically.
class TInterlockedCounter : public TRefObject {
  QV_CLASS(TInterlockedCounter, TRefObject)
 public:
  explicit TInterlockedCounter(int32_t initial);
  // Returns the new value.
  int32_t Increment() { return FValue.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t Value() const { return FValue.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> FValue;
};

// A worker thread. Derived classes implement Execute, which polls Terminated().
// Start may be called again after a run has ended; each run gets a fresh running
// mutex and start event.
class TThread : public TRefObject {
  QV_CLASS(TThread, TRefObject)
 public:
  explicit TThread(std::u16string name = std::u16string());

  // False when the thread is running; otherwise starts a new run and answers
  // whether a thread was created.
  bool Start();
  virtual void Execute() = 0;
  // Sets the stop request; neither waits nor signals.
  virtual void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  // True from a successful start until the thread procedure has ended.
  bool IsRunning();
  // True when the thread has finished (or was never started). Each of its two
  // waits (start, then end) may use the whole time.
  bool WaitFor(uint32_t ms);
  void WaitForEnd() { WaitFor(kInfinite); }
  // There is no safe way to force a thread to end on this platform: Kill asks it
  // to stop and waits until it has.
  void Kill();
  const std::u16string& Name() const { return FName; }
  // True on the thread this object runs.
  bool IsCurrentThread() const;

  // Grace period of Destroy before the thread is left running.
  static constexpr uint32_t kDestroyWaitMs = 3000;

 protected:
  // Stops the thread: stop request, up to 3000 ms of grace; a thread still running
  // then keeps this object alive and frees it when it ends (the event is logged).
  // On the thread itself it never waits.
  void Destroy() override;

 private:
  struct TRun;
  static void* ThreadProc(void* arg);
  void CloseRun();

  std::u16string FName;
  std::atomic<bool> FTerminated{false};
  std::shared_ptr<TRun> FRun;
};

// True on the thread that initialised the module (the main thread).
bool IsMainThread();

// Called with (1, name, thread id) when a thread starts and (0, name, id) when it
// ends. The program installs none.
using TThreadNameHook = void (*)(bool started, const std::u16string& name, uint32_t threadId);
extern TThreadNameHook ThreadNameHook;

void InitThreads();
void FinalizeThreads();

}  // namespace qv
