/*
 * Runs handlers at an interval on the thread that dispatches an event list. A worker loop sleeps
 * on an event and, after a full interval, has its TThreadTimer post a tick; dispatching the list
 * brings that tick to HandleListEvent, which calls the handler. The tick settings and the pending
 * mark are shared with the worker and change inside the time monitor. TMultiTimer hangs OnTick on
 * one timer from the factory hook and works out which events are due, and the TTimerRec functions
 * start and stop events on one shared TMultiTimer.
 */
#include "core/Timers.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/SysUtils.h"

namespace qv {

TTimerFactory MultiTimerFactoryHook = nullptr;
std::atomic<TTimerClock> TimerClockHook{nullptr};

namespace {
// Created on first use by whichever thread asks first.
std::atomic<TMultiTimer*> gSharedMultiTimer{nullptr};
std::mutex gSharedMultiTimerLock;

// a - b on the wrapping 32-bit clock.
int32_t ClockDiff(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Wraps like the clock: 0x7FFFFFFF plus 1 gives the lowest negative value, and ClockDiff of the
// two is still 1.
int32_t ClockAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<uint64_t>(b)));
}
}  // namespace

int32_t TimerNow() {
  // The hook is loaded once, so a swap between the test and the call cannot leave a null pointer
  // to call.
  if (const TTimerClock clock = TimerClockHook.load()) return clock();
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(GetClockMs())));
}

// ---- TCustomTimer ------------------------------------------------------------------

void TCustomTimer::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  Update();
}

void TCustomTimer::SetInterval(int32_t value) {
  if (FInterval == value) return;
  FInterval = value;
  Update();
}

void TCustomTimer::SetOnTimer(TOnTimer value) {
  if (!FOnTimer && !value) return;
  FOnTimer = value;
  Update();
}

void TCustomTimer::DoTimer() {
  // Checked at call time, so a tick queued before the timer was disabled calls nothing.
  if (FEnabled && FOnTimer) FOnTimer(this);
}

void TCustomTimer::Destroy() {
  if (FEnabled) SetEnabled(false);
  TRefObject::Destroy();
}

// ---- TTimeMonitor ---------------------------------------------------------------------

void TTimeMonitor::Loop() {
  uint32_t wait = kInfinite;
  bool wasEnabled = false;
  Ref<TEvent> tickEvent = TickEvent;
  while (!StopRequested()) {
    // Only a full interval without a change of settings ticks.
    const bool changed = tickEvent->WaitFor(wait);
    TLockGuard guard(this);
    try {
      // Reset and the reading of the settings share one hold of the monitor, in which Update also
      // signals, so no change is lost between them.
      tickEvent->ResetEvent();
      // A change can still slip in between the timeout and the monitor. If a wait of 1000 ran out
      // but TickInterval has become 200, nothing ticks and the next wait is 200.
      if (!changed && wasEnabled && TickEnabled && wait == static_cast<uint32_t>(TickInterval) && OnTick)
        OnTick(this);
    } catch (...) {
      // A failed post loses this tick only.
    }
    wasEnabled = TickEnabled;
    wait = TickEnabled ? static_cast<uint32_t>(TickInterval) : kInfinite;
  }
}

// ---- TThreadTimer -----------------------------------------------------------------------

TThreadTimer::TThreadTimer(TPostEventList* eventList, int32_t stopId, int32_t tickId)
    : TCustomTimer(1000), FEventList(eventList), FStopId(stopId) {
  if (!eventList) return;
  FTickId = tickId == -1 ? eventList->AllocEventId() : tickId;
  eventList->Subscribe(FTickId, Handler());
  if (FStopId != -1) eventList->Subscribe(FStopId, Handler());
}

void TThreadTimer::Update() {
  if (!FEventList) return;
  // Interval 0 counts as disabled. No worker is made until the timer first has to tick; after that
  // it stays, asleep while disabled, until Detach.
  const bool want = FEnabled && FInterval != 0;
  if (!want && !FTimeMonitor) return;
  TTimeMonitor* created = nullptr;
  TTimeMonitor* monitor = FTimeMonitor;
  if (!monitor) {
    created = Create<TTimeMonitor>();
    created->TickEvent = MakeRef<TEvent>();
    created->OnTick = TTimeMonitor::TOnTick::Bind<&TThreadTimer::Tick>(this);
    monitor = created;
  }
  {
    TLockGuard guard(monitor);
    // Only a change the worker must act on wakes it, so setting a new handler does not restart the
    // running interval.
    if (want != monitor->TickEnabled || (want && FInterval != monitor->TickInterval)) monitor->TickEvent->SetEvent();
    monitor->TickEnabled = want;
    monitor->TickInterval = FInterval;
  }
  if (created) {
    FTimeMonitor = created;
    // Run comes after the settings and the signal, so the loop's first, unlimited wait returns at
    // once and picks up the interval.
    created->Run(TActiveMonitor::TTask::Bind<&TTimeMonitor::Loop>(created), false);
  }
}

// On the worker, inside the time monitor.
void TThreadTimer::Tick(TTimeMonitor*) {
  const int32_t now = TimerNow();
  // A tick that has waited more than 1000 ms counts as lost.
  if (ClockDiff(now, FLastPost) > 1000) FPending = false;
  // With an interval of 100 and a post at 5000 that is not handled, the ticks up to 6000 are
  // dropped and the one at 6100 is posted again.
  if (FPending || !FEventList) return;
  TRefObject::AddRef(this);  // released by the list after the event ran or was dropped
  FPending = true;
  FLastPost = now;
  FEventList->PostEvent(FTickId, this);
}

void TThreadTimer::HandleListEvent(TObject* sender, int32_t eventId, int64_t param) {
  if (!FEventList || sender != FEventList.Get()) return;
  // Timers may be given the same tick id, so each answers only to a tick that carries itself.
  if (eventId == FTickId && ParamObject(param) == this) {
    // Clears the mark when the handler returns or throws, so ticks falling due while it runs are
    // dropped within the 1000 ms limit. The monitor is looked up again because the handler may
    // have detached the timer.
    struct TClearPending {
      TThreadTimer* Timer;
      ~TClearPending() {
        if (TTimeMonitor* m = Timer->FTimeMonitor) {
          TLockGuard guard(m);
          Timer->FPending = false;
        }
      }
    } clear{this};
    DoTimer();
  } else if (FStopId != -1 && eventId == FStopId) {
    Detach();
  }
}

void TThreadTimer::Detach() {
  if (TTimeMonitor* monitor = FTimeMonitor) {
    {
      // The stop request and the signal are given in one hold, so the worker cannot consume the
      // signal and sleep again without seeing the request. The hold ends before the wait for the
      // worker, which needs the monitor to finish its pass.
      TLockGuard guard(monitor);
      monitor->Terminate();
      monitor->OnTick = TTimeMonitor::TOnTick();
      monitor->TickEnabled = false;
      monitor->TickEvent->SetEvent();
    }
    // The last tick's reference can drop on the worker itself; it ends on its own
    // once this tick returns.
    if (!monitor->IsWorkerThread()) monitor->WaitForDone();
    FTimeMonitor = nullptr;
    TRefObject::Release(monitor);
  }
  if (FEventList) {
    if (FStopId != -1) FEventList->Unsubscribe(FStopId, Handler());
    FEventList->Unsubscribe(FTickId, Handler());
    FEventList->ReleaseEventId(FTickId);
    FEventList = nullptr;
  }
}

void TThreadTimer::Destroy() {
  // Detaching first clears FEventList, so the Update caused by disabling in the base class returns
  // at once and cannot make a new worker.
  Detach();
  TCustomTimer::Destroy();
}

// ---- TMultiTimer -------------------------------------------------------------------------

TMultiTimer::TMultiTimer() { MakeTimer(); }

void TMultiTimer::MakeTimer() {
  // The old timer may outlive this reference, for example through a queued tick, and must no
  // longer call OnTick. Events already in FEvents stay and are served by the new timer once it is
  // enabled.
  if (FTimer) FTimer->SetOnTimer(TCustomTimer::TOnTimer());
  FTimer = nullptr;
  FNextDue = -1;
  if (MultiTimerFactoryHook) FTimer = Ref<TCustomTimer>::Adopt(MultiTimerFactoryHook());
  if (FTimer) FTimer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TMultiTimer::OnTick>(this));
}

TMultiTimerEvent* TMultiTimer::AddEvent(TTimerEvent::TOnTimer onTimer, int32_t interval, int32_t tag) {
  // A thread timer whose event list went away (the application was freed) can never
  // tick again: the next user gets a timer on the list of today.
  if (auto* thread = dynamic_cast<TThreadTimer*>(FTimer.Get()); !FTimer || (thread && !thread->EventList()))
    MakeTimer();
  if (interval < 1 || !onTimer || !FTimer) return nullptr;
  const int32_t now = TimerNow();
  auto* event = Create<TMultiTimerEvent>();
  event->Interval = interval;
  event->Tag = tag;
  event->OnTimer = onTimer;
  // The owner's use, given back through ReleaseEvent.
  event->UseCount = 1;
  event->StartTime = now;
  event->DueTime = ClockAdd(now, interval);
  FEvents.push_back(event);
  // The running schedule is due no later: it picks the event up.
  if (FTimer->Enabled() && ClockDiff(FNextDue, event->DueTime) < 1) return event;
  // The interval is set before enabling, so a stopped timer starts straight away with the right
  // period.
  FTimer->SetInterval(interval);
  FNextDue = event->DueTime;
  FTimer->SetEnabled(true);
  return event;
}

bool TMultiTimer::DropUse(TMultiTimerEvent* event) {
  if (--event->UseCount > 0) return false;
  auto it = std::find(FEvents.begin(), FEvents.end(), event);
  if (it != FEvents.end()) FEvents.erase(it);
  if (FEvents.empty() && FTimer) FTimer->SetEnabled(false);
  TRefObject::Free(event);
  return true;
}

void TMultiTimer::ReleaseEvent(TMultiTimerEvent*& event) {
  if (TMultiTimerEvent* e = event) {
    // Cleared before the event can be freed, so the owner's variable never points to a freed
    // event.
    event = nullptr;
    DropUse(e);
  }
}

void TMultiTimer::OnTick(TCustomTimer*) {
  const int32_t now = TimerNow();
  int32_t minDelay = 0x7FFFFFFF;
  std::size_t i = 0;
  // Walks by index because a handler may add events and so move the vector's storage. An event
  // added during the pass is due after now and is not called in it.
  while (i < FEvents.size()) {
    TMultiTimerEvent* event = FEvents[i];
    // This extra use keeps the event alive through its own handler. If the handler releases it,
    // the count goes 2, 1, and then 0 in the DropUse below, which removes it; i then stays, as the
    // next event has moved into its place.
    ++event->UseCount;
    int32_t delay = ClockDiff(event->DueTime, now);
    // With interval 100, due time 1000 and now 1250, delay is -250 and periods is 3: the next due
    // time is 1300, delay becomes 50, Skipped is 2 and TickCount grows by 3. A call exactly on
    // time gives 1 period and Skipped 0.
    if (delay <= 0) {
      // Periods that have passed; the due time stays on the event's grid.
      const int64_t periods = static_cast<int64_t>(-static_cast<int64_t>(delay)) / event->Interval + 1;
      event->DueTime = ClockAdd(event->DueTime, periods * event->Interval);
      delay = ClockDiff(event->DueTime, now);
      event->Skipped = static_cast<int32_t>(periods - 1);
      event->TickCount = static_cast<int32_t>(static_cast<int64_t>(event->TickCount) + periods);
      try {
        event->OnTimer(event);
      } catch (...) {
        // Gives back the extra use before the exception leaves; events further on keep their due
        // times for a later tick.
        DropUse(event);
        throw;
      }
    }
    minDelay = std::min(minDelay, delay);
    if (!DropUse(event)) ++i;
  }
  // Only ever shortens the interval, so some ticks may find nothing due. After the loop each delay
  // is at least 1, so this never sets 0, which would switch a TThreadTimer off.
  if (FTimer && static_cast<uint32_t>(FTimer->Interval()) > static_cast<uint32_t>(minDelay))
    FTimer->SetInterval(minDelay);
}

void TMultiTimer::Destroy() {
  // Frees the events whatever their use count, so pointers still held by owners are invalid
  // afterwards.
  for (TMultiTimerEvent* event : FEvents) TRefObject::Free(event);
  FEvents.clear();
  if (FTimer) FTimer->SetOnTimer(TCustomTimer::TOnTimer());
  FTimer = nullptr;
  TRefObject::Destroy();
}

// ---- Timer records ---------------------------------------------------------------------------

TMultiTimer* SharedMultiTimer() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished object. The second look under the lock keeps two first callers from making
  // two timers.
  if (TMultiTimer* timer = gSharedMultiTimer.load(std::memory_order_acquire)) return timer;
  std::lock_guard<std::mutex> lock(gSharedMultiTimerLock);
  TMultiTimer* timer = gSharedMultiTimer.load(std::memory_order_relaxed);
  if (!timer) {
    timer = Create<TMultiTimer>();
    gSharedMultiTimer.store(timer, std::memory_order_release);
  }
  return timer;
}

void FreeSharedMultiTimer() {
  TMultiTimer* timer;
  {
    std::lock_guard<std::mutex> lock(gSharedMultiTimerLock);
    // Taken out under the lock but freed outside it. Running records must be stopped first, as
    // their events go with the timer; a later SharedMultiTimer call makes a new one.
    timer = gSharedMultiTimer.exchange(nullptr, std::memory_order_acq_rel);
  }
  TRefObject::Free(timer);
}

// Overwrites Event without releasing it, so use it only on a record that is not running.
void InitTimerRec(TTimerRec& rec) { rec = TTimerRec(); }

bool IsTimerEnabled(const TTimerRec& rec) { return rec.Event != nullptr; }

void StopTimer(TTimerRec& rec) {
  if (rec.Event) SharedMultiTimer()->ReleaseEvent(rec.Event);
}

void SetTimerEnabled(TTimerRec& rec, bool value) {
  if (!value) {
    StopTimer(rec);
    return;
  }
  // A running record is left as it is. When AddEvent returns nil, as for a negative interval, the
  // record simply stays stopped.
  if (rec.Event || !rec.OnTimer || rec.Interval == 0) return;
  rec.Event = SharedMultiTimer()->AddEvent(rec.OnTimer, rec.Interval, rec.Tag);
}

// The record gets a new event, so TickCount starts at 0 and a whole interval passes before the
// next call. If the handler is now unset or the interval 0, it stays stopped, and setting them
// later does not start it.
void RestartTimer(TTimerRec& rec) {
  if (!rec.Event) return;
  StopTimer(rec);
  SetTimerEnabled(rec, true);
}

void SetTimerHandler(TTimerRec& rec, TTimerEvent::TOnTimer onTimer) {
  rec.OnTimer = onTimer;
  RestartTimer(rec);
}

void SetTimerInterval(TTimerRec& rec, int32_t interval) {
  if (rec.Interval == interval) return;
  rec.Interval = interval;
  RestartTimer(rec);
}

void InitTimers() {}

void FinalizeTimers() { FreeSharedMultiTimer(); }

}  // namespace qv
