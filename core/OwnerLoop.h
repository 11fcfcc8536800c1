// What background work needs of the application object when there is no window:
// a default owner loop (a posted-event list whose wake-ups are queued for the
// thread that initialised the core and run there by DispatchOne), the hook through
// which the application object takes its place, the application post box and the
// default timer factory.
//
// The application object of the shell installs AppEventListHook (and its own
// MultiTimerFactoryHook) at its initialisation; everything here then goes to it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/EventLists.h"
#include "core/Monitors.h"

namespace qv {

// The default owner loop. Any thread posts; the owner thread (the one that
// initialised the core) runs ProcessMessages.
class TOwnerLoop : public TPostEventListEx {
  QV_CLASS(TOwnerLoop, TPostEventListEx)
 public:
  TOwnerLoop();
  // Queues the wake-up for the owner thread; false once the loop has shut down.
  bool WakeUp(int32_t sequence) override;
  // Owner thread: runs DispatchOne for every wake-up received so far; returns the
  // number of items that ran.
  int32_t ProcessMessages();
  // Waits up to ms for a wake-up; true when one is pending.
  bool WaitMessage(uint32_t ms);
  // Owner thread: runs wake-ups as they arrive until done() answers true or ms
  // have passed; answers done().
  template <class F>
  bool RunUntil(F&& done, uint32_t ms);
  // The end of the loop: notifies event 0 (sender the loop, parameter 0), runs
  // what is queued, refuses later posts and runs the queue once more.
  void Shutdown();
  bool IsClosed();
  int32_t PendingWakeUps();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<int32_t> FWakeUps;
  bool FClosed = false;
};

template <class F>
bool TOwnerLoop::RunUntil(F&& done, uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    ProcessMessages();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    WaitMessage(static_cast<uint32_t>(left < 10 ? left + 1 : 10));
  }
}

// The application object as a posted-event list; nullptr keeps the default loop.
using TAppEventListHook = TPostEventListEx* (*)();
extern TAppEventListHook AppEventListHook;
// The hook's answer, else the default owner loop (nil before the core's
// initialisation and after its finalisation).
TPostEventListEx* AppEventList();
TOwnerLoop* DefaultOwnerLoop();

// A post box whose receiver runs on the main thread: a post is wrapped in a
// message that holds the box and queued on the application's event list. The
// receiver may take the item over by setting it to nil; what it leaves is released
// after the call.
class TAppPostBox : public TPostBox {
  QV_CLASS(TAppPostBox, TPostBox)
 public:
  using TReceiver = TMethod<bool(int32_t msgId, TObject*& item)>;

  explicit TAppPostBox(TReceiver receiver) : FReceiver(receiver) {}
  // Refuses (false) without a receiver or when the application does not take the
  // message; the item is then still the caller's (Post releases it).
  bool DoPost(int32_t msgId, TObject* item) override;
  void ClearHandler() override;
  // Runs the receiver on the main thread and waits for it; answers its result
  // (false when it did not run). The box takes the item; it is released after the
  // call.
  bool DoSend(int32_t msgId, TObject* item) override;
  bool Send(int32_t msgId, TObject* item) { return DoSend(msgId, item); }
  bool HasReceiver();

 private:
  friend struct TPostman;
  TReceiver Receiver();
  TReceiver FReceiver;  // inside the box's monitor
};

// Creates the default loop and installs the default timer factory (a TThreadTimer
// on the application event list, stop id 0, a new tick id) unless one is set.
void InitOwnerLoop();
// Shuts the default loop down and releases it.
void FinalizeOwnerLoop();

}  // namespace qv
