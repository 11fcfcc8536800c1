// Building blocks of background work: the recursive monitor, the active object
// that runs one task on a worker thread of its own, and the post box.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/RefObject.h"
#include "core/Threads.h"

namespace qv {

// A recursive lock with one wake-up condition: somebody entered the monitor.
// Wait sleeps with the lock released until another thread enters; callers loop
// on their own condition, since any entry wakes them.
class TMonitor : public TRefObject {
  QV_CLASS(TMonitor, TRefObject)
 public:
  TMonitor() = default;
  virtual void Enter();
  void Leave();
  // Inside the monitor: releases it completely, sleeps until another thread
  // enters it, and re-enters with the old depth.
  void Wait();
  // Inside the monitor: releases it completely, sleeps the whole time and
  // re-enters with the old depth.
  void WaitTimeout(uint32_t ms);

 private:
  void SetWake();
  void ResetWake();
  void WaitWake();

  // WakeEvent: auto-reset, set by every entry.
  std::mutex FWakeLock;
  std::condition_variable FWakeCond;
  bool FWakeSet = false;
  // The owner holds Lock exactly once, whatever its depth (Count).
  std::recursive_mutex FLock;
  // One waiter at a time waits on the wake event.
  std::mutex FWaitGate;
  int32_t FCount = 0;
};

class TActiveThread;

// An active object: a monitor that runs one task on a worker thread of its own.
// The task polls StopRequested().
class TActiveMonitor : public TMonitor {
  QV_CLASS(TActiveMonitor, TMonitor)
 public:
  using TTask = TMethod<void()>;
  enum : uint8_t { asIdle = 0, asStarting = 1, asRunning = 2, asDone = 3 };

  // Starts the task on a new worker; false when this monitor already has a worker
  // (a monitor runs one task in its life) or no thread could be started. With
  // waitStart the task runs inside the monitor.
  bool Run(TTask task, bool waitStart = false);
  // Enters and waits while the worker has not yet taken the monitor.
  void Enter() override;
  // Inside the monitor: sets the stop request; does not wait.
  virtual void Terminate();
  // Returns when the task has ended (at once when it never ran).
  void WaitForDone();
  // True when the task is no longer running; kInfinite waits without limit. The
  // wait sleeps the whole remaining time at once.
  bool WaitForDoneTimeout(uint32_t ms);

  bool StopRequested() const { return FStopRequested.load(std::memory_order_relaxed); }
  uint8_t State() const { return FState.load(std::memory_order_acquire); }
  // True on this monitor's worker thread.
  bool IsWorkerThread() const;
  // The active monitor whose task runs on the calling thread; nil on other threads.
  static TActiveMonitor* Running();

 protected:
  void Destroy() override;

 private:
  friend class TActiveThread;
  friend bool WaitUnlessStopped(TMonitor* monitor);
  TActiveThread* FWorker = nullptr;
  std::atomic<uint8_t> FState{asIdle};
  std::atomic<bool> FStopRequested{false};
  // Another monitor the task waits on (WaitUnlessStopped), woken by Terminate.
  std::mutex FWaitLock;
  TMonitor* FWaitingOn = nullptr;
};

// Inside monitor: waits as monitor->Wait() does, but a stop requested of the task that
// runs on the calling thread (its Terminate) wakes the wait as well. False when that
// task is asked to stop (at once, without waiting, when it was already).
bool WaitUnlessStopped(TMonitor* monitor);

// The worker of an active monitor; holds a counted reference on the monitor from
// Attach until the task has ended.
class TActiveThread : public TThread {
  QV_CLASS(TActiveThread, TThread)
 public:
  explicit TActiveThread(std::u16string name) : TThread(std::move(name)) {}
  // Fails when the task has no code or the thread cannot be started.
  bool Attach(TActiveMonitor* monitor);
  void Execute() override;

  TActiveMonitor::TTask Task;

 private:
  TActiveMonitor* FMonitor = nullptr;
};

// A monitor that accepts (message id, item) pairs for delivery elsewhere and can
// be closed. The box owns every item handed to it.
class TPostBox : public TMonitor {
  QV_CLASS(TPostBox, TMonitor)
 public:
  // Hands the pair to DoPost unless the box is closed; a refused item is released
  // (reference-counted) or freed, so the caller never disposes of it.
  bool Post(int32_t msgId, TObject* item);
  // Closes the box for good (once) and calls ClearHandler.
  void Close();
  bool IsClosed();

  // Accepts the pair for delivery; false refuses it (the item stays the caller's).
  virtual bool DoPost(int32_t msgId, TObject* item) = 0;
  // Called once by Close: a subclass drops its receiver here.
  virtual void ClearHandler() {}
  // Delivers the pair synchronously and answers the receiver's result.
  virtual bool DoSend(int32_t msgId, TObject* item) = 0;

 private:
  bool FClosed = false;
};

// Waits until no active-object worker is left or the time has passed (polling
// every 10 ms); returns how many are left.
int32_t WaitForActiveThreads(uint32_t ms);
int32_t ActiveThreadCount();
// The process-wide lock under which global active objects are stopped at exit;
// false (nothing entered) when the module is not initialised.
bool EnterGlobalLock();
void LeaveGlobalLock();

void InitMonitors();
// Waits up to 10000 ms for the workers.
void FinalizeMonitors();

}  // namespace qv
