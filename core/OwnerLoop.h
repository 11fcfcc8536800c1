// What lower libraries reach the main thread through: the hook that answers the
// application object's posted-event list, and the default owner loop that stands
// in while no application object exists (programs and tests built without the
// shell: a posted-event list whose wake-ups are queued for the thread that
// initialised the core and run there by DispatchOne), with the default timer
// factory on it.
//
// The shell's application module installs AppEventListHook (and its own
// MultiTimerFactoryHook) at its initialisation; once an application object exists
// everything here goes to it. Post boxes for the main thread are the shell's.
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

// Creates the default loop and installs the default timer factory (a TThreadTimer
// on the application event list, stop id 0, a new tick id) unless one is set.
void InitOwnerLoop();
// Shuts the default loop down and releases it.
void FinalizeOwnerLoop();

}  // namespace qv
