/*
 * Builds blocking waits out of a recursive lock and a wake flag, and runs a monitor's one task on
 * a thread of its own. Run creates the worker, Attach links it to the monitor and starts it, and
 * Execute runs the task and stores asDone inside the monitor; that entry raises the flag, so
 * waiters recheck the state. InitMonitors has to come before the global lock can be entered.
 */
#include "core/Monitors.h"

#include <thread>

#include "core/SysUtils.h"
#include "core/UString.h"

namespace qv {

namespace {
// Goes up when a worker has started and down when its monitor is destroyed, so an ended task still
// counts while a reference keeps its monitor.
std::atomic<int32_t> gActiveThreadCount{0};
thread_local TActiveMonitor* tRunning = nullptr;
TCriticalSection* gGlobalLock = nullptr;
std::atomic<bool> gMonitorsReady{false};
}  // namespace

// ---- TMonitor ------------------------------------------------------------------------

void TMonitor::SetWake() {
  std::lock_guard<std::mutex> g(FWakeLock);
  FWakeSet = true;
  FWakeCond.notify_one();
}

void TMonitor::ResetWake() {
  std::lock_guard<std::mutex> g(FWakeLock);
  FWakeSet = false;
}

void TMonitor::WaitWake() {
  std::unique_lock<std::mutex> g(FWakeLock);
  FWakeCond.wait(g, [this] { return FWakeSet; });
  FWakeSet = false;  // auto-reset
}

// A nested entry gives its extra mutex level straight back: at depth 2 FCount is 2 and the mutex
// is held once. That is why the single unlock in Wait frees the monitor at whatever depth.
void TMonitor::Enter() {
  FLock.lock();
  if (++FCount > 1) FLock.unlock();  // the owner holds the lock exactly once
  SetWake();
}

void TMonitor::Leave() {
  if (--FCount == 0) FLock.unlock();
}

void TMonitor::Wait() {
  std::unique_lock<std::mutex> gate(FWaitGate);
  // The caller's own entry may have left the flag set, and the wait would then end at once. The
  // reset comes before the unlock, so an entry made after it is not lost.
  ResetWake();
  const int32_t saved = FCount;
  // The next thread to enter must count from 1; a leftover 2 would become 3 and make Enter unlock
  // at once.
  FCount = 0;
  FLock.unlock();
  std::this_thread::yield();
  struct TReenter {
    TMonitor* M;
    std::unique_lock<std::mutex>& Gate;
    int32_t Saved;
    ~TReenter() {
      // The gate goes first: a thread inside the monitor may be queuing on it.
      Gate.unlock();
      M->FLock.lock();
      M->FCount = Saved;
      // Pass the wake-up on to the next waiter of the auto-reset event.
      M->SetWake();
    }
  } reenter{this, gate, saved};
  WaitWake();
}

void TMonitor::WaitTimeout(uint32_t ms) {
  const int32_t saved = FCount;
  FCount = 0;
  FLock.unlock();
  struct TReenter {
    TMonitor* M;
    int32_t Saved;
    ~TReenter() {
      M->FLock.lock();
      M->FCount = Saved;
      // This re-entry bypasses Enter, so it raises the flag itself for a thread sleeping in Wait.
      M->SetWake();
    }
  } reenter{this, saved};
  SleepMs(ms);
}

// ---- TActiveMonitor ----------------------------------------------------------------------

bool TActiveMonitor::Run(TTask task, bool waitStart) {
  if (FWorker) return false;
  // Stored before the thread exists, because Execute reads it to decide whether to take the
  // monitor before the task.
  FState.store(waitStart ? asStarting : asRunning, std::memory_order_release);
  auto* worker = Create<TActiveThread>(u"ActiveThread:" + Latin1ToUnicode(ClassName()));
  worker->Task = task;
  if (worker->Attach(this)) {
    gActiveThreadCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  TRefObject::Free(worker);
  // Nothing runs: waiters for the task's end must not wait for ever.
  TMonitor::Enter();
  // The base Enter is used above since the override would wait for asStarting to end, and no
  // worker is left to end it.
  FState.store(asIdle, std::memory_order_release);
  TMonitor::Leave();
  return false;
}

void TActiveMonitor::Enter() {
  TMonitor::Enter();
  while (FState.load(std::memory_order_acquire) == asStarting) Wait();
}

void TActiveMonitor::Terminate() {
  {
    TLockGuard guard(this);
    FStopRequested.store(true, std::memory_order_relaxed);
  }
  // A wait of the task on another monitor ends: entering that monitor wakes it.
  TMonitor* other = nullptr;
  {
    // The stop flag is stored before this lock is taken, and WaitUnlessStopped tests it under the
    // same lock before it sets FWaitingOn. So either the task sees the request or this thread sees
    // the monitor.
    std::lock_guard<std::mutex> g(FWaitLock);
    other = FWaitingOn;
    if (other) TRefObject::AddRef(other);
  }
  if (other) {
    other->Enter();
    other->Leave();
    TRefObject::Release(other);
  }
}

TActiveMonitor* TActiveMonitor::Running() { return tRunning; }

bool WaitUnlessStopped(TMonitor* monitor) {
  TActiveMonitor* task = TActiveMonitor::Running();
  if (!task || task == monitor) {
    monitor->Wait();
    return !(task && task->StopRequested());
  }
  {
    std::lock_guard<std::mutex> g(task->FWaitLock);
    if (task->StopRequested()) return false;
    task->FWaitingOn = monitor;
  }
  // FWaitLock is free during the wait, or Terminate could not get at FWaitingOn.
  monitor->Wait();
  std::lock_guard<std::mutex> g(task->FWaitLock);
  task->FWaitingOn = nullptr;
  return !task->StopRequested();
}

void TActiveMonitor::WaitForDone() {
  TLockGuard guard(this);
  while (FState.load(std::memory_order_acquire) == asRunning) Wait();
}

bool TActiveMonitor::WaitForDoneTimeout(uint32_t ms) {
  if (ms == kInfinite) {
    WaitForDone();
    return true;
  }
  TLockGuard guard(this);
  const uint32_t start = static_cast<uint32_t>(GetClockMs());
  for (;;) {
    // Unsigned subtraction survives a wrap of the 32-bit clock: from 4294967290 to 10 it gives 16.
    const uint32_t elapsed = static_cast<uint32_t>(GetClockMs()) - start;
    if (elapsed >= ms || FState.load(std::memory_order_acquire) != asRunning) break;
    WaitTimeout(ms - elapsed);
  }
  return FState.load(std::memory_order_acquire) != asRunning;
}

bool TActiveMonitor::IsWorkerThread() const { return FWorker && FWorker->IsCurrentThread(); }

void TActiveMonitor::Destroy() {
  // The worker is freed first: its thread has normally ended (it held a reference
  // until then), or this runs on the worker itself, which then does not wait.
  if (FWorker) {
    TActiveThread* worker = FWorker;
    FWorker = nullptr;
    TRefObject::Free(worker);
    gActiveThreadCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  TMonitor::Destroy();
}

// ---- TActiveThread -------------------------------------------------------------------------

bool TActiveThread::Attach(TActiveMonitor* monitor) {
  if (!Task) return false;
  // The links are in place before Start, as the new thread may run Execute at once; a failed start
  // undoes them.
  TRefObject::AddRef(monitor);
  FMonitor = monitor;
  monitor->FWorker = this;
  if (Start()) return true;
  monitor->FWorker = nullptr;
  FMonitor = nullptr;
  TRefObject::Release(monitor);
  return false;
}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = FMonitor;
  if (!monitor) return;
  bool entered = false;
  if (monitor->FState.load(std::memory_order_acquire) == TActiveMonitor::asStarting) {
    // With waitStart the monitor is held from here through the task. The override of Enter would
    // wait for asStarting to end, which is this thread's own job.
    monitor->TMonitor::Enter();
    monitor->FState.store(TActiveMonitor::asRunning, std::memory_order_release);
    entered = true;
  }
  tRunning = monitor;
  try {
    Task();
  } catch (...) {
    // A task that raises ends quietly.
  }
  tRunning = nullptr;
  if (!entered) monitor->TMonitor::Enter();
  monitor->FState.store(TActiveMonitor::asDone, std::memory_order_release);
  FMonitor = nullptr;
  monitor->Leave();
  // May destroy the monitor, and with it this object, on this thread.
  TRefObject::Release(monitor);
}

// ---- TPostBox ----------------------------------------------------------------------------------

bool TPostBox::Post(int32_t msgId, TObject* item) {
  TLockGuard guard(this);
  bool accepted = false;
  try {
    // The test and DoPost share one stay inside the monitor, so Close cannot come between them.
    accepted = !FClosed && DoPost(msgId, item);
  } catch (...) {
    ReleaseOrFree(item);
    throw;
  }
  if (!accepted) ReleaseOrFree(item);
  return accepted;
}

void TPostBox::Close() {
  TLockGuard guard(this);
  if (!FClosed) {
    FClosed = true;
    ClearHandler();
  }
}

bool TPostBox::IsClosed() {
  TLockGuard guard(this);
  return FClosed;
}

// ---- Module -----------------------------------------------------------------------------------

int32_t ActiveThreadCount() { return gActiveThreadCount.load(std::memory_order_acquire); }

int32_t WaitForActiveThreads(uint32_t ms) {
  const int64_t start = GetClockMs();
  while (gActiveThreadCount.load(std::memory_order_acquire) > 0) {
    SleepMs(10);
    // Tested after the sleep, so even ms 0 costs one 10 ms pause while workers are left.
    if (GetClockMs() - start >= static_cast<int64_t>(ms)) break;
  }
  return gActiveThreadCount.load(std::memory_order_acquire);
}

bool EnterGlobalLock() {
  if (!gMonitorsReady.load(std::memory_order_acquire)) return false;
  gGlobalLock->Enter();
  return true;
}

void LeaveGlobalLock() {
  if (gMonitorsReady.load(std::memory_order_acquire)) gGlobalLock->Leave();
}

void InitMonitors() {
  if (gMonitorsReady.load()) return;
  gGlobalLock = Create<TCriticalSection>();
  // Pairs with the acquire load in EnterGlobalLock: a thread that sees true also sees the lock's
  // pointer.
  gMonitorsReady.store(true, std::memory_order_release);
}

void FinalizeMonitors() {
  if (!gMonitorsReady.load()) return;
  WaitForActiveThreads(10000);
  gMonitorsReady.store(false, std::memory_order_release);
  TRefObject::Free(gGlobalLock);
  gGlobalLock = nullptr;
}

}  // namespace qv
