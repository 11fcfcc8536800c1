/*
 * Queues wake-up numbers from any thread and dispatches them on the thread that calls
 * ProcessMessages. AppEventList prefers the hook's list and falls back to the default loop, which
 * exists between InitOwnerLoop and FinalizeOwnerLoop.
 */
#include "core/OwnerLoop.h"

#include "core/Timers.h"

namespace qv {

TAppEventListHook AppEventListHook = nullptr;

namespace {
TOwnerLoop* gDefaultLoop = nullptr;

TCustomTimer* DefaultTimerFactory() {
  TPostEventListEx* list = AppEventList();
  return list ? Create<TThreadTimer>(list, 0, -1) : nullptr;
}
}  // namespace

// ---- TOwnerLoop ----------------------------------------------------------------------

TOwnerLoop::TOwnerLoop() : TPostEventListEx(1024, 1) {}

bool TOwnerLoop::WakeUp(int32_t sequence) {
  std::lock_guard<std::mutex> g(FLock);
  if (FClosed) return false;
  FWakeUps.push_back(sequence);
  FCond.notify_all();
  return true;
}

int32_t TOwnerLoop::ProcessMessages() {
  std::deque<int32_t> batch;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Taking the whole batch lets DispatchOne run without FLock, so an item may post again; its
    // wake-up waits for the next call.
    batch.swap(FWakeUps);
  }
  int32_t ran = 0;
  for (int32_t sequence : batch)
    if (DispatchOne(sequence)) ++ran;
  return ran;
}

bool TOwnerLoop::WaitMessage(uint32_t ms) {
  std::unique_lock<std::mutex> g(FLock);
  return FCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return !FWakeUps.empty(); });
}

void TOwnerLoop::Shutdown() {
  if (IsClosed()) return;
  // Comes before FClosed is set, since WakeUp refuses afterwards.
  Notify(this, 0, 0);
  DispatchAll();
  {
    std::lock_guard<std::mutex> g(FLock);
    FClosed = true;
    FWakeUps.clear();
  }
  // Runs items that were queued after the first pass and whose wake-ups were just cleared.
  DispatchAll();
}

bool TOwnerLoop::IsClosed() {
  std::lock_guard<std::mutex> g(FLock);
  return FClosed;
}

int32_t TOwnerLoop::PendingWakeUps() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FWakeUps.size());
}

TPostEventListEx* AppEventList() {
  if (AppEventListHook)
    if (TPostEventListEx* list = AppEventListHook()) return list;
  return gDefaultLoop;
}

TOwnerLoop* DefaultOwnerLoop() { return gDefaultLoop; }

// ---- Module -----------------------------------------------------------------------------------

void InitOwnerLoop() {
  if (!gDefaultLoop) gDefaultLoop = Create<TOwnerLoop>();
  if (!MultiTimerFactoryHook) MultiTimerFactoryHook = &DefaultTimerFactory;
}

void FinalizeOwnerLoop() {
  if (!gDefaultLoop) return;
  gDefaultLoop->Shutdown();
  if (MultiTimerFactoryHook == &DefaultTimerFactory) MultiTimerFactoryHook = nullptr;
  TOwnerLoop* loop = gDefaultLoop;
  // Cleared before the release, so AppEventList no longer answers a loop that is being destroyed.
  gDefaultLoop = nullptr;
  TRefObject::Free(loop);
}

}  // namespace qv
