// Timers that call a handler on the owner thread (the main thread) at an interval.
// A TThreadTimer's worker sleeps for the interval and posts a tick into a
// posted-event list, at most one outstanding at a time; TMultiTimer multiplexes
// any number of timed events on one timer from the factory hook; TTimerRec lets a
// control keep a timer without owning an object.
//
// Times are the low 32 bits of the millisecond clock; differences are taken as
// signed 32-bit values, so they survive wrap-around.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/EventLists.h"
#include "core/Monitors.h"
#include "core/RefObject.h"

namespace qv {

class TCustomTimer : public TRefObject {
  QV_CLASS(TCustomTimer, TRefObject)
 public:
  using TOnTimer = TMethod<void(TCustomTimer* sender)>;

  explicit TCustomTimer(int32_t interval = 1000) : FInterval(interval) {}
  // Store and call Update, only when the value changes.
  virtual void SetEnabled(bool value);
  virtual void SetInterval(int32_t value);
  // Stores and calls Update unless both the old and the new handler are unset.
  virtual void SetOnTimer(TOnTimer value);
  // Called after every change.
  virtual void Update() {}
  // Calls OnTimer when enabled and set.
  void DoTimer();

  bool Enabled() const { return FEnabled; }
  int32_t Interval() const { return FInterval; }
  TOnTimer OnTimer() const { return FOnTimer; }

 protected:
  // Disables first when enabled.
  void Destroy() override;

  int32_t FInterval;
  bool FEnabled = false;
  TOnTimer FOnTimer;
};

// The worker of a TThreadTimer: waits on TickEvent for the interval and ticks
// after each full interval; a change of settings restarts the wait without a tick.
class TTimeMonitor : public TActiveMonitor {
  QV_CLASS(TTimeMonitor, TActiveMonitor)
 public:
  using TOnTick = TMethod<void(TTimeMonitor* sender)>;
  // The worker loop (the task).
  void Loop();

  Ref<TEvent> TickEvent;
  // Inside the monitor:
  TOnTick OnTick;
  bool TickEnabled = false;
  int32_t TickInterval = 0;
};

// A timer whose ticks run on the thread that dispatches eventList. Ticks coalesce:
// while one is pending no further tick is posted, except after 1000 ms.
class TThreadTimer : public TCustomTimer {
  QV_CLASS(TThreadTimer, TCustomTimer)
 public:
  // Interval 1000, disabled. tickId -1 allocates an id from eventList; stopId
  // (-1 for none) is the event on which the timer detaches itself.
  TThreadTimer(TPostEventList* eventList, int32_t stopId, int32_t tickId);
  // Stops the worker and leaves the event list.
  void Detach();
  void Update() override;

  int32_t TickId() const { return FTickId; }
  int32_t StopId() const { return FStopId; }
  TPostEventList* EventList() const { return FEventList.Get(); }
  bool HasWorker() const { return FTimeMonitor != nullptr; }

 protected:
  void Destroy() override;

 private:
  void Tick(TTimeMonitor* sender);
  void HandleListEvent(TObject* sender, int32_t eventId, int64_t param);
  TEventListHandler Handler() { return TEventListHandler::Bind<&TThreadTimer::HandleListEvent>(this); }

  TTimeMonitor* FTimeMonitor = nullptr;
  Ref<TPostEventList> FEventList;
  int32_t FTickId = -1;
  int32_t FStopId = -1;
  // Inside the time monitor:
  bool FPending = false;
  int32_t FLastPost = 0;
};

class TTimerEvent : public TRefObject {
  QV_CLASS(TTimerEvent, TRefObject)
 public:
  using TOnTimer = TMethod<void(TTimerEvent* sender)>;
  int32_t Interval = 0;
  int32_t Tag = 0;
  TOnTimer OnTimer;
  int32_t TickCount = 0;  // periods elapsed in total
  int32_t Skipped = 0;    // periods that passed without a call before the last call
};

class TMultiTimerEvent : public TTimerEvent {
  QV_CLASS(TMultiTimerEvent, TTimerEvent)
 public:
  int32_t UseCount = 0;
  int32_t StartTime = 0;
  int32_t DueTime = 0;
};

// Any number of timed events on one timer made by the factory hook. Main thread
// only; a use count lets a handler stop its own or another event during a tick.
class TMultiTimer : public TRefObject {
  QV_CLASS(TMultiTimer, TRefObject)
 public:
  TMultiTimer();
  // nil when interval is below 1, onTimer has no code or no timer could be made.
  TMultiTimerEvent* AddEvent(TTimerEvent::TOnTimer onTimer, int32_t interval, int32_t tag);
  // Drops the owner's use of the event and clears the variable.
  void ReleaseEvent(TMultiTimerEvent*& event);
  // The handler of Timer.
  void OnTick(TCustomTimer* sender);

  TCustomTimer* Timer() const { return FTimer.Get(); }
  int32_t EventCount() const { return static_cast<int32_t>(FEvents.size()); }

 protected:
  void Destroy() override;

 private:
  // Drops one use; at 0 removes and frees the event (disabling Timer when no
  // event remains). Answers whether it was removed.
  bool DropUse(TMultiTimerEvent* event);
  // Replaces Timer by a new one from the factory hook.
  void MakeTimer();

  Ref<TCustomTimer> FTimer;
  std::vector<TMultiTimerEvent*> FEvents;
  int32_t FNextDue = -1;
};

// A timer kept inside its user. Event nil = stopped.
struct TTimerRec {
  TMultiTimerEvent* Event = nullptr;
  TTimerEvent::TOnTimer OnTimer;
  int32_t Interval = 0;
  int32_t Tag = 0;
};

void InitTimerRec(TTimerRec& rec);
// Starting adds an event to the shared multi-timer, only with a handler and a
// non-zero interval.
void SetTimerEnabled(TTimerRec& rec, bool value);
bool IsTimerEnabled(const TTimerRec& rec);
void StopTimer(TTimerRec& rec);
// Stops and starts it again when running.
void RestartTimer(TTimerRec& rec);
void SetTimerHandler(TTimerRec& rec, TTimerEvent::TOnTimer onTimer);
void SetTimerInterval(TTimerRec& rec, int32_t interval);

// Makes the timer of every TMultiTimer; installed by the application module (a
// TThreadTimer on the application with stop id 0 and a new tick id).
using TTimerFactory = TCustomTimer* (*)();
extern TTimerFactory MultiTimerFactoryHook;

// The clock of the timer module (low 32 bits of GetClockMs unless a test installs
// another). Timer threads read it while the main thread may swap it, so it is atomic.
using TTimerClock = int32_t (*)();
extern std::atomic<TTimerClock> TimerClockHook;
int32_t TimerNow();

// The multi-timer of the timer records, created on first use.
TMultiTimer* SharedMultiTimer();
// Frees it (module finalisation; tests between cases).
void FreeSharedMultiTimer();

void InitTimers();
void FinalizeTimers();

}  // namespace qv
