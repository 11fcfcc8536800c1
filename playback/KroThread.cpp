/*
 * Runs loop threads that repeat a virtual step until told to stop, and a worker that frees objects
 * their owners have let go of. A loop thread's message list passes its messages through Filter to
 * the virtual HandleMessage. The kill worker takes entries from a locked queue one at a time;
 * active objects that do not stop within the timeout move to a wait list, which is swept again
 * each round.
 */
#include "playback/KroThread.h"

#include "core/Log.h"

#include <algorithm>

namespace qv {

// ---- TKroThread ---------------------------------------------------------------------

TKroThread::TKroThread() : FMessages(MakeRef<TThreadEventList>()) {
  FMessages->OnFilter = TThreadEventList::TFilter::Bind<&TKroThread::Filter>(this);
}

void TKroThread::Destroy() {
  // The queue stays a member: a thread left running may still drain it, and it goes
  // with the object whenever that is freed.
  TThread::Destroy();
}

// Whatever HandleMessage leaves in handled is overwritten, so the list sees each filtered message
// as dealt with.
void TKroThread::Filter(TObject* sender, int32_t msgId, int64_t param, bool& handled) {
  HandleMessage(sender, msgId, param, handled);
  handled = true;
}

void TKroThread::HandleMessage(TObject*, int32_t, int64_t, bool&) {}

void TKroThread::Execute() {
  Started();
  while (!Terminated()) Step();
  try {
    Finished();
  } catch (...) {
  }
}

void TKroThread::Terminate() {
  FMessages->Close();
  TThread::Terminate();
}

void TKroThread::Finished() { FRunning.store(false, std::memory_order_release); }

bool TKroThread::Start() {
  const bool started = TThread::Start();
  FRunning.store(started, std::memory_order_release);
  return started;
}

// There is no time limit here, so a Step that does not return blocks the caller for good, and a
// thread must not call this on itself.
void TKroThread::StopAndWait() {
  Terminate();
  WaitFor(kInfinite);
}

// ---- TPairList ------------------------------------------------------------------------

void TPairList::Append(TObject* object, bool flag) {
  if (FItems.empty())
    FItems.resize(8);
  else if (FCount == static_cast<int32_t>(FItems.size()))
    FItems.resize(FItems.size() * 2);
  // The vector's size is the capacity and FCount the fill: a ninth item first grows 8 slots to 16.
  FItems[size_t(FCount++)] = {object, flag};
}

void TPairList::Delete(int32_t index) {
  if (index < 0 || index >= FCount) return;
  for (int32_t i = index; i + 1 < FCount; ++i) FItems[size_t(i)] = FItems[size_t(i + 1)];
  FItems[size_t(--FCount)] = TPair();
}

// ---- TKillThread ------------------------------------------------------------------------

TKillThread::TKillThread(int32_t timeoutMs) : FTimeout(timeoutMs) {
  // Comes after the members are set, since the worker may read the timeout and the lists at once.
  Run(TTask::Bind<&TKillThread::Work>(this));
}

void TKillThread::Destroy() {
  DebugOutput(u"????????????? Kill Thread Free ", FWaitList.Count());
  TActiveMonitor::Destroy();
}

void TKillThread::KillLater(TObject* object) {
  TLockGuard guard(this);
  FQueue.Append(object, true);
  ++FPending;
}

void TKillThread::FreeLater(TObject* object) {
  TLockGuard guard(this);
  FQueue.Append(object, false);
}

int32_t TKillThread::PendingCount() {
  TLockGuard guard(this);
  return FPending;
}

void TKillThread::SweepWaitList() {
  const int32_t before = FWaitList.Count();
  for (int32_t i = 0; i < FWaitList.Count();) {
    TObject* obj = FWaitList.Get(i).Object;
    auto* monitor = obj && obj->Is<TActiveMonitor>() ? static_cast<TActiveMonitor*>(obj) : nullptr;
    if (monitor && monitor->State() != TActiveMonitor::asRunning) {
      // The following entry moves into slot i, so i is not advanced.
      FWaitList.Delete(i);
      ReleaseOrFree(obj);
    } else {
      ++i;
    }
  }
  if (FWaitList.Count() != before) DebugOutput(u"WaitList.Count ", FWaitList.Count());
}

void TKillThread::TryFree(TObject* object) {
  auto* monitor = object && object->Is<TActiveMonitor>() ? static_cast<TActiveMonitor*>(object) : nullptr;
  if (!monitor || monitor->WaitForDoneTimeout(static_cast<uint32_t>(std::max(FTimeout, 0)))) {
    ReleaseOrFree(object);
    return;
  }
  // Still running after the timeout: parked without blocking the queue any longer, until a later
  // sweep finds it stopped.
  FWaitList.Append(object, false);
}

void TKillThread::Work() {
  bool more = true;
  while (more) {
    TObject* object = nullptr;
    bool kill = false, taken = false;
    {
      TLockGuard guard(this);
      while (!StopRequested() && FQueue.Count() == 0) Wait();
      if (FQueue.Count() > 0) {
        object = FQueue.Get(0).Object;
        kill = FQueue.Get(0).Flag;
        FQueue.Delete(0);
        taken = true;
      }
    }
    // Done without the lock, so callers of KillLater and FreeLater do not wait behind a slow free.
    SweepWaitList();
    if (taken) {
      if (!kill) {
        ReleaseOrFree(object);
      } else {
        {
          TLockGuard guard(this);
          // Counted down before the wait in TryFree, so PendingCount can be 0 while an object is
          // still winding down.
          --FPending;
        }
        TryFree(object);
      }
    }
    TLockGuard guard(this);
    // A stop request still lets the queue run out: with two entries left, two more rounds follow.
    // Entries on the wait list do not keep the worker going.
    more = !StopRequested() || FQueue.Count() > 0;
  }
}

}  // namespace qv
