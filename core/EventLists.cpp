/*
 * Delivers numbered events by copying the matching subscriptions under a lock and calling them
 * after it is released, so handlers may subscribe, unsubscribe or notify again. A posted item goes
 * through PostEvent and WakeUp to DispatchOne, which withdraws it by sequence number and runs the
 * handlers between two rounds of notifier calls. Sends from other threads use the same queue but
 * block until the item is finished. The worker-thread list has its own message queue, drained by
 * ProcessMessages and shut by Close.
 */
#include "core/EventLists.h"

#include <algorithm>

namespace qv {

namespace {
// One counter serves all chains, so serials fall from head to tail in each; DispatchOne relies on
// that order.
std::atomic<int32_t> gNotifySerial{0};

// Drops the references taken on a snapshot, also when a handler raises.
template <class T>
struct TRefSnapshot {
  std::vector<T*> Items;
  ~TRefSnapshot() {
    for (T* item : Items) TRefObject::Release(item);
  }
  void Add(T* item) {
    TRefObject::AddRef(item);
    Items.push_back(item);
  }
};
}  // namespace

// ---- TCustomEventList / TEventList -------------------------------------------------

int32_t TCustomEventList::NewEvent(TEventListHandler handler) {
  const int32_t id = AllocEventId();
  Subscribe(id, handler);
  return id;
}

TEventList::TEventList(int32_t bucketCount, int32_t firstId)
    : FBucketCount(std::clamp(bucketCount, 1, 4096)), FIdCounter(MakeRef<TInterlockedCounter>(firstId)) {}

int32_t TEventList::AllocEventId() {
  {
    TLockGuard guard(FListLock);
    if (!FFreeIds.empty()) {
      const int32_t id = FFreeIds.back();
      FFreeIds.pop_back();
      return id;
    }
  }
  return FIdCounter->Increment() - 1;
}

// Release an id once and after its subscriptions are removed; otherwise two holders share it or
// old handlers hear the new holder's events.
void TEventList::ReleaseEventId(int32_t eventId) {
  TLockGuard guard(FListLock);
  FFreeIds.push_back(eventId);
}

void TEventList::Subscribe(int32_t eventId, TEventListHandler handler) {
  auto* item = Create<TEventListItem>();
  item->EventId = eventId;
  item->Handler = handler;
  // The unsigned casts keep the index in range for negative ids: -1 with 1024 buckets gives
  // 4294967295 % 1024 = 1023.
  const std::size_t bucket = static_cast<uint32_t>(eventId) % static_cast<uint32_t>(FBucketCount);
  TLockGuard guard(FListLock);
  if (FBuckets.size() <= bucket) {
    try {
      // The array grows only as far as the highest bucket used. If that fails, the item is not
      // linked yet and is released here.
      FBuckets.resize(bucket + 1, nullptr);
    } catch (...) {
      TRefObject::Release(item);
      throw;
    }
  }
  item->Next = FBuckets[bucket];
  FBuckets[bucket] = item;
}

void TEventList::Unsubscribe(int32_t eventId, TEventListHandler handler) {
  const std::size_t bucket = static_cast<uint32_t>(eventId) % static_cast<uint32_t>(FBucketCount);
  TEventListItem* removed = nullptr;
  TLockGuard guard(FListLock);
  if (bucket < FBuckets.size()) {
    TEventListItem** link = &FBuckets[bucket];
    for (TEventListItem* item = *link; item; link = &item->Next, item = item->Next) {
      if (item->EventId == eventId && item->Handler == handler) {
        *link = item->Next;
        item->Next = nullptr;
        removed = item;
        break;
      }
    }
    if (removed && bucket + 1 == FBuckets.size() && !FBuckets[bucket]) FBuckets.pop_back();
  }
  guard.Unlock();
  if (removed) TRefObject::Release(removed);
}

void TEventList::Notify(TObject* sender, int32_t eventId, int64_t param) {
  // Declared before the lock's block so that its references, possibly the last ones, are dropped
  // after the lock is released.
  TRefSnapshot<TEventListItem> found;
  const std::size_t bucket = static_cast<uint32_t>(eventId) % static_cast<uint32_t>(FBucketCount);
  {
    TLockGuard guard(FListLock);
    if (bucket < FBuckets.size())
      for (TEventListItem* item = FBuckets[bucket]; item; item = item->Next)
        if (item->EventId == eventId) found.Add(item);
  }
  // Chains list the newest first: call from the end. An item whose only other
  // reference is ours was unsubscribed meanwhile.
  for (std::size_t i = found.Items.size(); i-- > 0;) {
    TEventListItem* item = found.Items[i];
    if (item->RefCount() > 1) item->Handler(sender, eventId, param);
  }
}

void TEventList::Clear() {
  // Items are detached under the lock and released outside it; one held by a running Notify lives
  // until that snapshot ends.
  std::vector<TEventListItem*> all;
  {
    TLockGuard guard(FListLock);
    for (TEventListItem* head : FBuckets)
      for (TEventListItem* item = head; item;) {
        TEventListItem* next = item->Next;
        item->Next = nullptr;
        all.push_back(item);
        item = next;
      }
    FBuckets.clear();
  }
  for (TEventListItem* item : all) TRefObject::Release(item);
}

void TEventList::Destroy() {
  Clear();
  TCustomEventList::Destroy();
}

// ---- Notifiers --------------------------------------------------------------------------

void TNotifyItem::Link(TNotifyItem*& head) {
  // fetch_add returns the old value, so the first serial is 1. The chain takes no reference: an
  // item must be unlinked before it is destroyed.
  Serial = gNotifySerial.fetch_add(1, std::memory_order_acq_rel) + 1;
  Next = head;
  head = this;
}

bool TNotifyItem::Unlink(TNotifyItem*& head) {
  for (TNotifyItem** link = &head; *link; link = &(*link)->Next) {
    if (*link == this) {
      *link = Next;
      Next = nullptr;
      return true;
    }
  }
  return false;
}

// The chain is copied before the first call, so calls may link or unlink items; one unlinked
// meanwhile is still called in this round.
void TNotifyItem::NotifyChain(TNotifyItem* head, int32_t phase, int32_t eventId, TObject* param) {
  TRefSnapshot<TNotifyItem> chain;
  for (TNotifyItem* item = head; item; item = item->Next) chain.Add(item);
  for (std::size_t i = chain.Items.size(); i-- > 0;) chain.Items[i]->Notify(phase, eventId, param);
}

bool TNotifyItem::NotifyIfLoud(TNotifyItem* head, int32_t phase, int32_t eventId, TObject* param) {
  if (!head || (param && dynamic_cast<TSilentData*>(param))) return false;
  NotifyChain(head, phase, eventId, param);
  return true;
}

void TCallbackNotifyItem::Notify(int32_t phase, int32_t eventId, TObject* param) {
  if (Callback) Callback(phase, eventId, param);
}

TEventNotifier::TEventNotifier(TPostEventListEx* owner, TCallback callback) : FOwner(owner) {
  Callback = callback;
  if (FOwner) Link(FOwner->FNotifiers);
}

void TEventNotifier::Destroy() {
  // FOwner is null when the list was destroyed first, and its chain is then left alone.
  if (FOwner) Unlink(FOwner->FNotifiers);
  Callback = TCallback();
  FOwner = nullptr;
  TCallbackNotifyItem::Destroy();
}

// ---- TPostEventListEx -------------------------------------------------------------------------

TPostEventListEx::TPostEventListEx(int32_t bucketCount, int32_t firstId) : TPostEventList(bucketCount, firstId) {}

// The qualifier picks the namespace function; without it the method would call itself.
bool TPostEventListEx::IsMainThread() { return qv::IsMainThread(); }

TEventItem* TPostEventListEx::NewItem(int32_t eventId, TObject* param) {
  auto* item = Create<TEventItem>();
  // Needs FQueueLock held, as the counter has no guard of its own. After 2147483647 it restarts at
  // 0 instead of overflowing.
  item->Sequence = FNextSequence;
  FNextSequence = FNextSequence == 0x7FFFFFFF ? 0 : FNextSequence + 1;
  item->EventId = eventId;
  item->Param = param;
  return item;
}

// Whoever gets the item here owns it, so a failed poster and a dispatching owner cannot both
// finish it.
TEventItem* TPostEventListEx::Withdraw(int32_t sequence) {
  TLockGuard guard(FQueueLock);
  TEventItem* prev = nullptr;
  TEventItem* item = FHead;
  while (item && item->Sequence != sequence) {
    prev = item;
    item = item->Next;
  }
  if (item) {
    (prev ? prev->Next : FHead) = item->Next;
    if (FTail == item) FTail = prev;
    item->Next = nullptr;
  }
  return item;
}

void TPostEventListEx::PostEvent(int32_t eventId, TObject* param) {
  int32_t sequence;
  {
    TLockGuard guard(FQueueLock);
    TEventItem* item = NewItem(eventId, param);
    // Copied under the lock: once that is released the owner may run and free the item.
    sequence = item->Sequence;
    if (FTail)
      FTail->Next = item;
    else
      FHead = item;
    FTail = item;
  }
  if (!WakeUp(sequence)) {
    // Nobody will run it: drop it with its parameter.
    if (TEventItem* dropped = Withdraw(sequence)) {
      ReleaseOrFree(dropped->Param);
      dropped->Param = nullptr;
      TRefObject::Free(dropped);
    }
  }
}

void TPostEventListEx::SendEvent(int32_t eventId, TObject* param) {
  // Waiting here would block the thread that has to run the event. The direct call skips the
  // queue, the notifiers and DispatchOne's exception handling.
  if (IsMainThread()) {
    TEventList::Notify(this, eventId, ObjectParam(param));
    return;
  }
  TLockGuard sendGuard(FSendLock);
  // FDoneEvent is shared by all sends, hence FSendLock. It is cleared before queuing so that an
  // older signal cannot end this wait.
  FDoneEvent->ResetEvent();
  int32_t sequence;
  {
    TLockGuard guard(FQueueLock);
    TEventItem* item = NewItem(eventId, param);
    item->DoneEvent = FDoneEvent.Get();
    sequence = item->Sequence;
    item->Next = FHead;
    FHead = item;
    if (!FTail) FTail = item;
  }
  if (WakeUp(sequence)) {
    FDoneEvent->WaitFor(kInfinite);
  } else if (TEventItem* dropped = Withdraw(sequence)) {
    dropped->Param = nullptr;  // stays the sender's
    TRefObject::Free(dropped);
  }
}

bool TPostEventListEx::DispatchOne(int32_t sequence) {
  TEventItem* item = Withdraw(sequence);
  if (!item) return false;
  // A handler may dispatch again, so the state is saved and restored. FDispatchCount is thus the
  // nesting depth: 1 in a handler, 2 in one run from within it.
  const int32_t savedCount = FDispatchCount;
  const int32_t savedId = FCurrentEventId;
  const int32_t savedMark = FNotifierMark;
  // -1 means no phase 1. It changes only after phase 0 ends without an exception, but the handlers
  // run in either case.
  FNotifierMark = -1;
  try {
    if (FNotifiers && !(item->Param && dynamic_cast<TSilentData*>(item->Param))) {
      // Notifiers linked from here on (even by a phase-0 call) miss this event's end.
      const int32_t mark = FNotifiers->Serial;
      TNotifyItem::NotifyChain(FNotifiers, 0, item->EventId, item->Param);
      FNotifierMark = mark;
    }
  } catch (...) {
    FNotifierMark = -1;
  }
  FCurrentEventId = item->EventId;
  ++FDispatchCount;
  try {
    TEventList::Notify(this, item->EventId, ObjectParam(item->Param));
  } catch (...) {
  }
  if (FNotifierMark >= 0) {
    // Serials fall along the chain: with mark 5 and items 7, 5, 3 the walk starts at 5, or at 3 if
    // 5 was unlinked.
    TNotifyItem* from = FNotifiers;
    while (from && from->Serial > FNotifierMark) from = from->Next;  // linked during the event
    try {
      if (from) TNotifyItem::NotifyChain(from, 1, FCurrentEventId, nullptr);
    } catch (...) {
    }
  }
  FDispatchCount = savedCount;
  FCurrentEventId = savedId;
  FNotifierMark = savedMark;
  // Param must be cleared before the signal, after which the sender may free the object; the code
  // below then sees null.
  if (item->DoneEvent) {
    item->Param = nullptr;  // stays the sender's
    item->DoneEvent->SetEvent();
  }
  ReleaseOrFree(item->Param);
  item->Param = nullptr;
  TRefObject::Free(item);
  return true;
}

void TPostEventListEx::DispatchAll() {
  for (;;) {
    bool any;
    int32_t sequence;
    {
      TLockGuard guard(FQueueLock);
      any = FHead != nullptr;
      sequence = any ? FHead->Sequence : 0;
    }
    if (!any) return;
    // The item may have been withdrawn meanwhile; the next turn then reads the new head. Items
    // queued by handlers run too.
    DispatchOne(sequence);
  }
}

int32_t TPostEventListEx::QueuedCount() {
  TLockGuard guard(FQueueLock);
  int32_t n = 0;
  for (TEventItem* item = FHead; item; item = item->Next) ++n;
  return n;
}

void TPostEventListEx::Destroy() {
  // Items still queued are not run (the owner drains first); their parameters
  // are returned.
  TEventItem* item;
  {
    TLockGuard guard(FQueueLock);
    item = FHead;
    FHead = FTail = nullptr;
  }
  while (item) {
    TEventItem* next = item->Next;
    if (item->DoneEvent)
      item->DoneEvent->SetEvent();
    else
      ReleaseOrFree(item->Param);
    item->Param = nullptr;
    TRefObject::Free(item);
    item = next;
  }
  for (TNotifyItem* n = FNotifiers; n;) {
    TNotifyItem* next = n->Next;
    // Keeps a notifier that outlives the list from unlinking itself from it later.
    if (auto* owned = dynamic_cast<TEventNotifier*>(n)) owned->FOwner = nullptr;
    n->Next = nullptr;
    n = next;
  }
  FNotifiers = nullptr;
  TPostEventList::Destroy();
}

// ---- TThreadEventList -----------------------------------------------------------------------------

void TMessageItem::Destroy() {
  // SendEvent clears Param before giving up its reference, so only posted parameters are freed
  // here.
  ReleaseOrFree(Param);
  Param = nullptr;
  DoneEvent = nullptr;
  TRefObject::Destroy();
}

TThreadEventList::TThreadEventList() : TPostEventList(1024, 1) {}

void TThreadEventList::Notify(TObject*, int32_t eventId, int64_t param) {
  if (OnFilter) {
    bool handled = false;
    OnFilter(this, eventId, param, handled);
    if (handled) return;
  }
  TEventList::Notify(this, eventId, param);
}

void TThreadEventList::PostEvent(int32_t eventId, TObject* param) {
  if (IsClosed()) {
    ReleaseOrFree(param);
    return;
  }
  auto* msg = Create<TMessageItem>();
  msg->EventId = eventId;
  msg->Param = param;
  {
    TLockGuard guard(FQueueLock);
    if (FOpen) {
      FQueue.push_back(msg);
      msg = nullptr;  // the queue's now
      MessageQueued(false);
    }
  }
  if (msg) TRefObject::Release(msg);  // closed meanwhile: frees param
}

void TThreadEventList::SendEvent(int32_t eventId, TObject* param) {
  if (IsClosed()) return;
  auto* msg = Create<TMessageItem>();
  msg->EventId = eventId;
  msg->Param = param;
  // Each message has its own event, so several threads can send at once. The consumer thread must
  // not send to its own list: nobody else would run the message.
  msg->DoneEvent = MakeRef<TEvent>();
  TRefObject::AddRef(msg);  // the sender's own reference
  {
    TLockGuard guard(FQueueLock);
    if (FOpen) {
      FQueue.push_back(msg);
      MessageQueued(true);
    } else {
      // Nothing will signal the event, so it is removed to skip the wait; this Release gives back
      // the reference meant for the queue.
      msg->DoneEvent = nullptr;
      TRefObject::Release(msg);
    }
  }
  if (msg->DoneEvent) msg->DoneEvent->WaitFor(kInfinite);
  msg->Param = nullptr;  // stays the caller's
  TRefObject::Release(msg);
}

void TThreadEventList::ProcessMessages() {
  for (;;) {
    TMessageItem* msg = nullptr;
    {
      TLockGuard guard(FQueueLock);
      if (FOpen && !FQueue.empty()) {
        msg = FQueue.front();
        FQueue.pop_front();
      }
    }
    if (!msg) return;
    // Finish the message whatever the handler does, so that its sender returns.
    struct TFinish {
      TMessageItem* Msg;
      ~TFinish() {
        // The signal comes before the release, which may destroy the message and its event.
        if (Msg->DoneEvent) Msg->DoneEvent->SetEvent();
        TRefObject::Release(Msg);
      }
    } finish{msg};
    Notify(this, msg->EventId, ObjectParam(msg->Param));
  }
}

void TThreadEventList::Close() {
  std::deque<TMessageItem*> queued;
  {
    TLockGuard guard(FQueueLock);
    FOpen = false;
    // Takes only messages not yet started; the sender of a running one waits until its handler
    // ends.
    queued.swap(FQueue);
    for (TMessageItem* msg : queued)
      if (msg->DoneEvent) msg->DoneEvent->SetEvent();  // waiting senders return
  }
  for (TMessageItem* msg : queued) TRefObject::Release(msg);
}

bool TThreadEventList::IsClosed() {
  TLockGuard guard(FQueueLock);
  return !FOpen;
}

void TThreadEventList::Destroy() {
  Close();
  TPostEventList::Destroy();
}

}  // namespace qv
