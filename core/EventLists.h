// Event lists map integer event ids to handler methods. A posted-event list adds
// a queue: any thread posts (event id, parameter) pairs and the thread that owns
// the list runs them later; a sent event makes the caller wait until it has run.
// Notifiers observe every posted event the list runs. TThreadEventList is the
// same idea for a worker thread that drains its own queue.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "core/RefObject.h"
#include "core/Threads.h"

namespace qv {

// Handler(Sender, EventId, Param). For posted events Param is an object
// reference (ObjectParam / ParamObject).
using TEventListHandler = TMethod<void(TObject* sender, int32_t eventId, int64_t param)>;

inline int64_t ObjectParam(TObject* obj) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(obj)); }
inline TObject* ParamObject(int64_t param) { return reinterpret_cast<TObject*>(static_cast<intptr_t>(param)); }

class TCustomEventList : public TRefObject {
  QV_CLASS(TCustomEventList, TRefObject)
 public:
  virtual int32_t AllocEventId() = 0;
  virtual void Subscribe(int32_t eventId, TEventListHandler handler) = 0;
  virtual void Unsubscribe(int32_t eventId, TEventListHandler handler) = 0;
  virtual void Notify(TObject* sender, int32_t eventId, int64_t param) = 0;
  // Allocates an id and subscribes handler to it.
  int32_t NewEvent(TEventListHandler handler);
};

// One subscription.
class TEventListItem : public TRefObject {
  QV_CLASS(TEventListItem, TRefObject)
 public:
  TEventListItem* Next = nullptr;
  int32_t EventId = 0;
  TEventListHandler Handler;
};

// Usable from any thread: the list lock guards buckets and free ids; handlers run
// outside it, on the notifying thread.
class TEventList : public TCustomEventList {
  QV_CLASS(TEventList, TCustomEventList)
 public:
  // bucketCount is clamped to 1..4096; ids are counted from firstId.
  TEventList(int32_t bucketCount, int32_t firstId);

  // The most recently released id, else the next counter value.
  int32_t AllocEventId() override;
  // Pushes the id for reuse; its subscriptions stay.
  virtual void ReleaseEventId(int32_t eventId);
  void Subscribe(int32_t eventId, TEventListHandler handler) override;
  // Removes the first subscription of the id with an equal method pointer.
  void Unsubscribe(int32_t eventId, TEventListHandler handler) override;
  // Calls the handlers of the id, oldest subscription first, each at most once;
  // one unsubscribed meanwhile is skipped, one subscribed meanwhile is not called.
  // A handler's exception reaches the caller.
  void Notify(TObject* sender, int32_t eventId, int64_t param) override;
  // Removes every subscription.
  virtual void Clear();

  int32_t BucketCount() const { return FBucketCount; }

 protected:
  void Destroy() override;

 private:
  std::vector<TEventListItem*> FBuckets;
  Ref<TCriticalSection> FListLock = MakeRef<TCriticalSection>();
  int32_t FBucketCount = 1;
  Ref<TInterlockedCounter> FIdCounter;
  std::vector<int32_t> FFreeIds;
};

// An event list whose events may be posted and sent.
class TPostEventList : public TEventList {
  QV_CLASS(TPostEventList, TEventList)
 public:
  using TEventList::TEventList;
  // Queues the event; the list owns param from now on.
  virtual void PostEvent(int32_t eventId, TObject* param) = 0;
  // Runs the event on the owner thread and returns after it ran; param stays the
  // caller's.
  virtual void SendEvent(int32_t eventId, TObject* param) = 0;
};

// One queued event of a TPostEventListEx.
class TEventItem : public TRefObject {
  QV_CLASS(TEventItem, TRefObject)
 public:
  int32_t Sequence = 0;
  int32_t EventId = 0;
  TObject* Param = nullptr;    // owned unless the event was sent
  TEvent* DoneEvent = nullptr;  // not owned; only for a sent event
  TEventItem* Next = nullptr;
};

// A link of a notifier chain (newest first); told before (phase 0) and after
// (phase 1) every posted event a list runs.
class TNotifyItem : public TRefObject {
  QV_CLASS(TNotifyItem, TRefObject)
 public:
  virtual void Notify(int32_t phase, int32_t eventId, TObject* param) = 0;
  // Puts the item at the head of a chain with the next serial number.
  void Link(TNotifyItem*& head);
  bool Unlink(TNotifyItem*& head);
  // Calls the chain from the oldest item unless it is empty or param is a
  // TSilentData; true when it called.
  static bool NotifyIfLoud(TNotifyItem* head, int32_t phase, int32_t eventId, TObject* param);
  // Calls the chain from head on, the oldest first.
  static void NotifyChain(TNotifyItem* head, int32_t phase, int32_t eventId, TObject* param);

  TNotifyItem* Next = nullptr;
  int32_t Serial = 0;
};

class TCallbackNotifyItem : public TNotifyItem {
  QV_CLASS(TCallbackNotifyItem, TNotifyItem)
 public:
  using TCallback = TMethod<void(int32_t phase, int32_t eventId, TObject* param)>;
  void Notify(int32_t phase, int32_t eventId, TObject* param) override;
  TCallback Callback;
};

// A posted event whose parameter is a TSilentData runs without notifier calls.
class TSilentData : public TRefObject {
  QV_CLASS(TSilentData, TRefObject)
};

class TEventNotifier;

// The posted-event list of an owner thread (the application object's base). Any
// thread posts; the owner runs items when WakeUp's request reaches it
// (DispatchOne). Sent items go to the front of the queue.
class TPostEventListEx : public TPostEventList {
  QV_CLASS(TPostEventListEx, TPostEventList)
 public:
  TPostEventListEx(int32_t bucketCount, int32_t firstId);

  // Queues the item and wakes the owner; a post the owner cannot be woken for is
  // dropped and param freed.
  void PostEvent(int32_t eventId, TObject* param) override;
  // On the owner thread: runs at once. Otherwise queues the item at the front,
  // wakes the owner and waits until it ran (one sender at a time); when the owner
  // cannot be woken it returns without running.
  void SendEvent(int32_t eventId, TObject* param) override;
  virtual bool IsMainThread();
  // Asks the owner thread to run DispatchOne(sequence) later; false when it cannot.
  virtual bool WakeUp(int32_t sequence) = 0;
  // Runs the item with that sequence number if it is still queued. Exceptions of
  // handlers and notifiers are swallowed.
  bool DispatchOne(int32_t sequence);
  // Runs queued items until the queue is empty.
  void DispatchAll();

  int32_t DispatchCount() const { return FDispatchCount; }
  int32_t CurrentEventId() const { return FCurrentEventId; }
  int32_t QueuedCount();

 protected:
  void Destroy() override;

 private:
  friend class TEventNotifier;
  TEventItem* NewItem(int32_t eventId, TObject* param);
  // Unlinks the item with that sequence number; nil when it is not queued.
  TEventItem* Withdraw(int32_t sequence);

  Ref<TCriticalSection> FQueueLock = MakeRef<TCriticalSection>();
  Ref<TSafeCriticalSection> FSendLock = MakeRef<TSafeCriticalSection>();
  Ref<TEvent> FDoneEvent = MakeRef<TEvent>();
  int32_t FNextSequence = 0;
  TEventItem* FHead = nullptr;
  TEventItem* FTail = nullptr;
  TNotifyItem* FNotifiers = nullptr;  // owner thread only
  int32_t FDispatchCount = 0;
  int32_t FCurrentEventId = 0;
  int32_t FNotifierMark = -1;
};

// A callback notifier linked into a list's chain; destroying it unlinks it.
class TEventNotifier : public TCallbackNotifyItem {
  QV_CLASS(TEventNotifier, TCallbackNotifyItem)
 public:
  TEventNotifier(TPostEventListEx* owner, TCallback callback);
  TPostEventListEx* Owner() const { return FOwner; }

 protected:
  void Destroy() override;

 private:
  friend class TPostEventListEx;
  TPostEventListEx* FOwner;
};

// A queued message of a TThreadEventList; destroying it frees Param and DoneEvent.
class TMessageItem : public TRefObject {
  QV_CLASS(TMessageItem, TRefObject)
 public:
  Ref<TEvent> DoneEvent;  // only for a sent message
  int32_t EventId = 0;
  TObject* Param = nullptr;

 protected:
  void Destroy() override;
};

// A posted-event list drained by a worker thread (ProcessMessages). Any thread
// posts or sends; Close drops the queue and releases waiting senders.
class TThreadEventList : public TPostEventList {
  QV_CLASS(TThreadEventList, TPostEventList)
 public:
  using TFilter = TMethod<void(TObject* sender, int32_t eventId, int64_t param, bool& handled)>;

  TThreadEventList();
  void Notify(TObject* sender, int32_t eventId, int64_t param) override;
  // Queues a message; the list owns param (freed at once when closed).
  void PostEvent(int32_t eventId, TObject* param) override;
  // Queues a message and waits until the consumer ran it; param stays the
  // caller's. Returns at once when closed.
  void SendEvent(int32_t eventId, TObject* param) override;
  // Consumer thread: runs every queued message in order. A message whose handler
  // raises is still finished (its sender released) before the exception goes on.
  void ProcessMessages();
  void Close();
  bool IsClosed();

  TFilter OnFilter;

 protected:
  void Destroy() override;
  // Called inside the queue lock after a message was queued.
  virtual void MessageQueued([[maybe_unused]] bool isSend) {}

 private:
  std::deque<TMessageItem*> FQueue;
  bool FOpen = true;  // under FQueueLock
  Ref<TSafeCriticalSection> FQueueLock = MakeRef<TSafeCriticalSection>();
};

}  // namespace qv
