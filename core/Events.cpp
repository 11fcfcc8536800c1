/*
 * Links subscriptions between hubs and handlers and dispatches events over them. Each record lives
 * in its hub's FItems and sits in two doubly linked chains: the bucket chain of its event id, by
 * index, and the chain of its handler, by hub and index, because that one crosses hubs.
 * SubscribeAs and RemoveRecord keep both chains and the lookup cache in step, so the other methods
 * change links through these two. Bucket heads, cursor and cache hold index + 1, with 0 for none,
 * while links inside records hold plain indexes and a bucket chain ends at -1.
 */
#include "core/Events.h"

namespace qv {

// RemoveRecord moves FFirstHub and FFirstIndex on to the handler's next record, so the loop ends
// once the chain is empty.
void TEventHandler::Destroy() {
  while (FFirstHub) FFirstHub->RemoveRecord(FFirstIndex, true);
  TRefObject::Destroy();
}

TEvents::TEvents(TObject* sender, int32_t bucketCount)
    : FSender(sender), FBucketHeads(static_cast<std::size_t>(bucketCount < 1 ? 1 : bucketCount), 0),
      FBucketCount(bucketCount < 1 ? 1 : bucketCount) {}

int32_t TEvents::AllocRecord() {
  const int32_t size = static_cast<int32_t>(FItems.size());
  // An index outside the array means the free list is used up. The first call grows 0 slots to 4,
  // linked 0, 1, 2, 3, 4; index 4 is out of range, so a fifth allocation doubles the array to 8.
  if (FFreeIndex < 0 || FFreeIndex >= size) {
    const int32_t grown = size ? size * 2 : 4;
    FItems.resize(static_cast<std::size_t>(grown));
    for (int32_t i = size; i < grown; ++i) {
      FItems[i].EventId = kFreeId;
      FItems[i].NextIndex = i + 1;
    }
    FFreeIndex = size;
  }
  const int32_t index = FFreeIndex;
  FFreeIndex = FItems[index].NextIndex;
  return index;
}

void TEvents::SubscribeAs(int32_t eventId, int32_t value, TEventHandler* handler) {
  if (!handler) return;
  const int32_t index = AllocRecord();
  // The new record goes to the head of its bucket and becomes the first of its id, which makes a
  // cached first record stale.
  if (eventId == FCacheId) FCacheIndex = 0;
  // The reference is taken after AllocRecord, which may move the array.
  TEventItem& rec = FItems[index];
  rec.EventId = eventId;
  rec.Handler = handler;
  rec.Value = value;
  const int32_t bucket = BucketOf(eventId);
  const int32_t head = FBucketHeads[bucket] - 1;
  rec.NextIndex = head;
  rec.PrevIndex = -1;
  if (head >= 0) FItems[head].PrevIndex = index;
  FBucketHeads[bucket] = index + 1;
  rec.NextHub = handler->FFirstHub;
  rec.NextHubIndex = handler->FFirstIndex;
  rec.PrevHub = nullptr;
  rec.PrevHubIndex = 0;
  if (handler->FFirstHub) {
    TEventItem& old = handler->FFirstHub->FItems[handler->FFirstIndex];
    old.PrevHub = this;
    old.PrevHubIndex = index;
  }
  handler->FFirstHub = this;
  handler->FFirstIndex = index;
  ++handler->FSubscriptions;
  Changed();
}

void TEvents::SubscribeMany(std::initializer_list<int32_t> eventIds, TEventHandler* handler) {
  for (int32_t id : eventIds) Subscribe(id, handler);
}

void TEvents::SubscribeMany(const int32_t* eventIds, int32_t count, TEventHandler* handler) {
  for (int32_t i = 0; i < count; ++i) Subscribe(eventIds[i], handler);
}

int32_t TEvents::NextWithId(int32_t index) const {
  const int32_t id = FItems[index].EventId;
  for (int32_t j = FItems[index].NextIndex; j >= 0; j = FItems[j].NextIndex)
    if (FItems[j].EventId == id) return j;
  return -1;
}

void TEvents::RemoveRecord(int32_t index, bool callChanged) {
  // Cache and cursor are corrected before the unlinking, because NextWithId still needs the
  // record's id and link.
  if (FCacheIndex == index + 1) FCacheIndex = 0;
  // A dispatch about to call this record moves on to the next one of its id.
  if (FCursor == index + 1) FCursor = NextWithId(index) + 1;
  TEventItem& rec = FItems[index];
  if (rec.PrevIndex >= 0)
    FItems[rec.PrevIndex].NextIndex = rec.NextIndex;
  else
    FBucketHeads[BucketOf(rec.EventId)] = rec.NextIndex + 1;
  if (rec.NextIndex >= 0) FItems[rec.NextIndex].PrevIndex = rec.PrevIndex;
  TEventHandler* handler = rec.Handler;
  if (handler) --handler->FSubscriptions;
  // Without a predecessor the record is the handler's newest, so the head kept in the handler
  // moves instead.
  if (rec.PrevHub) {
    TEventItem& prev = rec.PrevHub->FItems[rec.PrevHubIndex];
    prev.NextHub = rec.NextHub;
    prev.NextHubIndex = rec.NextHubIndex;
  } else if (handler) {
    handler->FFirstHub = rec.NextHub;
    handler->FFirstIndex = rec.NextHubIndex;
  }
  if (rec.NextHub) {
    TEventItem& next = rec.NextHub->FItems[rec.NextHubIndex];
    next.PrevHub = rec.PrevHub;
    next.PrevHubIndex = rec.PrevHubIndex;
  }
  rec = TEventItem();
  rec.EventId = kFreeId;
  rec.NextIndex = FFreeIndex;
  FFreeIndex = index;
  if (callChanged) Changed();
}

int32_t TEvents::FindFirst(int32_t eventId) {
  // The cache is trusted on id and range alone, so each change of an id's first record has to
  // reset it.
  if (eventId == FCacheId && FCacheIndex >= 1 && FCacheIndex <= static_cast<int32_t>(FItems.size()))
    return FCacheIndex - 1;
  for (int32_t i = FBucketHeads[BucketOf(eventId)] - 1; i >= 0; i = FItems[i].NextIndex) {
    if (FItems[i].EventId == eventId) {
      FCacheId = eventId;
      FCacheIndex = i + 1;
      return i;
    }
  }
  return -1;
}

bool TEvents::Unsubscribe(int32_t eventId, TEventHandler* handler) {
  for (int32_t i = FindFirst(eventId); i >= 0; i = NextWithId(i)) {
    if (FItems[i].Handler == handler) {
      RemoveRecord(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::UnsubscribeAll(TEventHandler* handler) {
  if (!handler) return false;
  bool any = false;
  const int32_t size = static_cast<int32_t>(FItems.size());
  // The test uses all slots, free ones included: with 8 slots and a handler of 100 subscriptions,
  // scanning 8 slots beats walking 100 links.
  if (size < handler->FSubscriptions) {
    // A handler of many hubs (a list watching each of its items) leaving a small hub:
    // the hub's own records are fewer than the handler's chain.
    for (int32_t i = 0; i < size; ++i) {
      ++FRecordsVisited;
      if (FItems[i].EventId != kFreeId && FItems[i].Handler == handler) {
        RemoveRecord(i, false);
        any = true;
      }
    }
  } else {
    TEvents* hub = handler->FFirstHub;
    int32_t index = handler->FFirstIndex;
    while (hub) {
      ++FRecordsVisited;
      // The links are read first, since RemoveRecord resets the record.
      TEvents* nextHub = hub->FItems[index].NextHub;
      const int32_t nextIndex = hub->FItems[index].NextHubIndex;
      if (hub == this) {
        RemoveRecord(index, false);
        any = true;
      }
      hub = nextHub;
      index = nextIndex;
    }
  }
  if (any) Changed();
  return any;
}

bool TEvents::Notify(int32_t eventId, int64_t param) {
  const int32_t first = FindFirst(eventId);
  if (first < 0) return false;
  const int32_t limit = static_cast<int32_t>(FItems.size());
  // An outer dispatch of this hub (when this call is nested) resumes afterwards
  // unless the record it was to call next went away meanwhile.
  struct TRestore {
    TEvents* Hub;
    int32_t SavedCursor;
    int32_t SavedId;
    bool Referenced;
    // The cursor is put back before Release, which may drop the last reference. A cursor of 0
    // makes the outer loop end after its current call.
    ~TRestore() {
      const int32_t size = static_cast<int32_t>(Hub->FItems.size());
      if (SavedCursor >= 1 && SavedCursor <= size && Hub->FItems[SavedCursor - 1].EventId == SavedId)
        Hub->FCursor = SavedCursor;
      else
        Hub->FCursor = 0;
      if (Referenced) TRefObject::Release(Hub);
    }
  } restore{this, FCursor, 0, false};
  if (restore.SavedCursor >= 1 && restore.SavedCursor <= limit)
    restore.SavedId = FItems[restore.SavedCursor - 1].EventId;
  // A handler cannot free the hub under the running dispatch.
  if (RefCount() >= 1) {
    TRefObject::AddRef(this);
    restore.Referenced = true;
  }
  int32_t current = first;
  for (;;) {
    // The cursor is set before the call so that RemoveRecord can move it on if the handler removes
    // the next record. Records added meanwhile go to the head of the chain, behind the cursor.
    FCursor = NextWithId(current) + 1;
    if (FItems[current].EventId == eventId) {
      // Handler and value are copied out because HandleEvent may subscribe and so move the array.
      TEventHandler* handler = FItems[current].Handler;
      const int32_t value = FItems[current].Value;
      handler->HandleEvent(FSender, value, param);
    }
    current = FCursor - 1;
    if (current < 0 || current >= limit) break;
  }
  return true;
}

bool TEvents::NotifyFrom(TObject* sender, int32_t eventId, int64_t param) {
  struct TRestoreSender {
    TEvents* Hub;
    TObject* Saved;
    ~TRestoreSender() { Hub->FSender = Saved; }
  } restore{this, FSender};
  FSender = sender;
  return Notify(eventId, param);
}

int32_t TEvents::SubscriptionCount() const {
  int32_t n = 0;
  for (const TEventItem& rec : FItems)
    if (rec.EventId != kFreeId) ++n;
  return n;
}

void TEvents::Destroy() {
  // Removing a bucket's head brings up the next record, until the head is 0. Changed is not called
  // for these removals.
  for (int32_t b = 0; b < FBucketCount; ++b)
    while (FBucketHeads[b] > 0) RemoveRecord(FBucketHeads[b] - 1, false);
  TRefObject::Destroy();
}

}  // namespace qv
