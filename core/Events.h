// The notification hub of the user interface. Handlers (TEventHandler) subscribe
// to event ids on hubs (TEvents); each subscription is linked into its hub and
// into its handler, so destroying either side removes it from the other.
// Dispatch survives subscriptions being added and removed by the handlers it
// calls, and nested notifications. One thread (the main thread) uses a hub and its
// handlers: there are no locks.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TEvents;

class TEventHandler : public TRefObject {
  QV_CLASS(TEventHandler, TRefObject)
 public:
  virtual void HandleEvent([[maybe_unused]] TObject* sender, [[maybe_unused]] int32_t value,
                           [[maybe_unused]] int64_t param) {}

 protected:
  // Removes all the handler's subscriptions from all hubs.
  void Destroy() override;

 private:
  friend class TEvents;
  TEvents* FFirstHub = nullptr;  // the newest subscription
  int32_t FFirstIndex = 0;
  int32_t FSubscriptions = 0;  // records in the chain, on all hubs
};

class TEvents : public TRefObject {
  QV_CLASS(TEvents, TRefObject)
 public:
  // A subscription record, held in the hub's array and linked both into its
  // bucket chain and into its handler's chain (which crosses hubs).
  struct TEventItem {
    int32_t EventId = 0;  // kFreeId marks a free record
    int32_t Value = 0;    // handed to HandleEvent
    TEventHandler* Handler = nullptr;
    int32_t NextIndex = 0;  // bucket chain, or the free list in a free record
    int32_t PrevIndex = -1;
    TEvents* NextHub = nullptr;
    int32_t NextHubIndex = 0;
    TEvents* PrevHub = nullptr;
    int32_t PrevHubIndex = 0;
  };
  static constexpr int32_t kFreeId = static_cast<int32_t>(0x80000001u);

  TEvents(TObject* sender, int32_t bucketCount);

  void Subscribe(int32_t eventId, TEventHandler* handler) { SubscribeAs(eventId, eventId, handler); }
  // Subscribes with a value other than the id.
  void SubscribeAs(int32_t eventId, int32_t value, TEventHandler* handler);
  void SubscribeMany(std::initializer_list<int32_t> eventIds, TEventHandler* handler);
  void SubscribeMany(const int32_t* eventIds, int32_t count, TEventHandler* handler);
  // Removes the newest subscription of handler to the id.
  bool Unsubscribe(int32_t eventId, TEventHandler* handler);
  // Removes every subscription of handler on this hub.
  bool UnsubscribeAll(TEventHandler* handler);
  // Calls HandleEvent(Sender, Value, param) for every subscription of the id,
  // newest first; true when the id had one.
  bool Notify(int32_t eventId, int64_t param);
  // Notify with another sender for the time of the call.
  bool NotifyFrom(TObject* sender, int32_t eventId, int64_t param);
  // Called when subscriptions change, so that a hub can start or stop a source of
  // events while it has subscribers.
  virtual void Changed() {}

  TObject* Sender() const { return FSender; }
  // Record slots in use and in all (the array never shrinks).
  int32_t SubscriptionCount() const;
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
  // Records looked at by UnsubscribeAll since the process started, for tests that check
  // that the cost follows the smaller of the hub and the handler's subscriptions.
  static uint64_t RecordsVisited() { return FRecordsVisited; }

 protected:
  // Removes all the hub's subscriptions from their handlers.
  void Destroy() override;

 private:
  friend class TEventHandler;
  int32_t AllocRecord();
  void RemoveRecord(int32_t index, bool callChanged);
  // Index of the first record of the id, or -1.
  int32_t FindFirst(int32_t eventId);
  // The next record of the chain with the same id after index, or -1.
  int32_t NextWithId(int32_t index) const;
  // Ids are non-negative; a negative one still lands in a valid bucket.
  int32_t BucketOf(int32_t eventId) const { return ((eventId % FBucketCount) + FBucketCount) % FBucketCount; }

  static inline uint64_t FRecordsVisited = 0;
  TObject* FSender;
  std::vector<TEventItem> FItems;
  int32_t FFreeIndex = 0;
  std::vector<int32_t> FBucketHeads;  // index + 1, 0 when empty
  int32_t FBucketCount;
  int32_t FCursor = 0;  // index + 1 of the record the running dispatch calls next
  int32_t FCacheId = 0;
  int32_t FCacheIndex = 0;  // index + 1 of the cached id's first record
};

}  // namespace qv
