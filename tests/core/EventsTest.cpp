/*
 * Checks the event hub and its handlers: subscription by id, calls from the newest subscription to
 * the oldest, and what happens when subscriptions, handlers or the hub itself go away during a
 * notification. Each subscription is a record linked to both its hub and its handler, so the end
 * of either side must unlink it from the other. Probes write their calls to a shared log while a
 * TLogScope is alive, and may then run an Action that unsubscribes, frees objects or notifies
 * again from inside the call.
 */
#include "core/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qv;

namespace {

std::vector<std::string>* gLog = nullptr;

// Counts the calls of the Changed hook. Destroying a handler triggers it once per removed
// subscription, while UnsubscribeAll triggers it once for the whole batch.
class THub : public TEvents {
  QV_CLASS(THub, TEvents)
 public:
  using TEvents::TEvents;
  int ChangedCount = 0;
  void Changed() override { ++ChangedCount; }
};

class TProbe : public TEventHandler {
  QV_CLASS(TProbe, TEventHandler)
 public:
  explicit TProbe(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::function<void(TProbe*)> Action;
  TObject* LastSender = nullptr;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override {
    LastSender = sender;
    // Logged before Action runs, so the log keeps the order of calls even when Action starts a
    // nested notification or throws. Action stays last because it may free this probe.
    if (gLog) gLog->push_back(Name + ":" + std::to_string(value) + ":" + std::to_string(param));
    if (Action) Action(this);
  }
};

// Scopes must not be nested: the inner destructor sets gLog to null, and the outer scope would
// record nothing more.
struct TLogScope {
  std::vector<std::string> Log;
  TLogScope() { gLog = &Log; }
  ~TLogScope() { gLog = nullptr; }
};

}  // namespace

TEST(EventsTest, NotifyWithoutSubscribersCallsNothing) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  // The result tells whether a handler was called, so it is false here.
  EXPECT_FALSE(hub->Notify(3, 0));
  EXPECT_TRUE(s.Log.empty());
}

TEST(EventsTest, NewestSubscriptionFirstAndValues) {
  TLogScope s;
  TObject owner;
  auto hub = MakeRef<THub>(&owner, 16);
  auto a = MakeRef<TProbe>("a");
  auto b = MakeRef<TProbe>("b");
  hub->Subscribe(5, a.Get());
  // A plain Subscribe passes the event id as the value, while SubscribeAs passes its own number:
  // event 5 reaches b as 42 and a as 5.
  hub->SubscribeAs(5, 42, b.Get());
  // With 16 buckets, 21 and 5 share one, so this record must be passed over by its id when 5 is
  // notified.
  hub->Subscribe(21, a.Get());  // same bucket as 5
  EXPECT_TRUE(hub->Notify(5, 9));
  EXPECT_EQ(s.Log, (std::vector<std::string>{"b:42:9", "a:5:9"}));
  EXPECT_EQ(a->LastSender, &owner);
}

TEST(EventsTest, DoubleSubscriptionCalledTwiceAndUnsubscribeRemovesOne) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a");
  hub->Subscribe(1, a.Get());
  hub->SubscribeAs(1, 100, a.Get());
  hub->Notify(1, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"a:100:0", "a:1:0"}));
  EXPECT_TRUE(hub->Unsubscribe(1, a.Get()));  // the newest
  s.Log.clear();
  hub->Notify(1, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"a:1:0"}));
  EXPECT_TRUE(hub->Unsubscribe(1, a.Get()));
  EXPECT_FALSE(hub->Unsubscribe(1, a.Get()));
}

TEST(EventsTest, HandlerThatUnsubscribesTheNextOneSkipsIt) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a"), b = MakeRef<TProbe>("b"), c = MakeRef<TProbe>("c");
  hub->Subscribe(2, a.Get());
  hub->Subscribe(2, b.Get());
  hub->Subscribe(2, c.Get());  // called c, b, a
  // c removes the very record that is next in line; the pass has to go on with a and not follow
  // the removed one.
  c->Action = [&](TProbe*) { hub->Unsubscribe(2, b.Get()); };
  hub->Notify(2, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"c:2:0", "a:2:0"}));
}

TEST(EventsTest, SubscriptionAddedDuringDispatchIsNotCalled) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a"), late = MakeRef<TProbe>("late");
  hub->Subscribe(2, a.Get());
  // A newest subscription would be called first, and the running pass is already beyond that
  // place, so late has to wait for the next Notify.
  a->Action = [&](TProbe*) { hub->Subscribe(2, late.Get()); };
  hub->Notify(2, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"a:2:0"}));
}

TEST(EventsTest, HandlerDestroyingItselfLeavesTheRestRunning) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto other = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a");
  // Held by a raw pointer because the probe drops its only reference itself, inside its own call.
  auto* self = Create<TProbe>("self");
  hub->Subscribe(2, a.Get());
  hub->Subscribe(2, self);
  hub->Subscribe(3, self);
  other->Subscribe(2, self);
  self->Action = [](TProbe* p) { p->Free(); };
  hub->Notify(2, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"self:2:0", "a:2:0"}));
  s.Log.clear();
  // The freed probe had records under two ids here and one in the other hub. All three are gone,
  // and only the record of a remains.
  EXPECT_FALSE(hub->Notify(3, 0));
  EXPECT_FALSE(other->Notify(2, 0));
  EXPECT_EQ(hub->SubscriptionCount(), 1);
}

TEST(EventsTest, HubSurvivesAHandlerDroppingItsLastReference) {
  TLogScope s;
  auto* hub = Create<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a"), b = MakeRef<TProbe>("b");
  hub->Subscribe(1, a.Get());
  hub->Subscribe(1, b.Get());
  // Drops the only reference while Notify is still running, so the hub has to stay alive until the
  // pass ends for a to be called.
  b->Action = [&](TProbe*) { hub->Free(); };
  hub->Notify(1, 0);  // b runs first, frees the hub, a still runs
  EXPECT_EQ(s.Log, (std::vector<std::string>{"b:1:0", "a:1:0"}));
  // The hub is gone and its records were unlinked from the handlers, which can
  // subscribe elsewhere and be cleaned up normally.
  auto next = MakeRef<THub>(nullptr, 16);
  next->Subscribe(1, a.Get());
  EXPECT_TRUE(next->UnsubscribeAll(a.Get()));
}

TEST(EventsTest, NestedNotificationResumesTheOuterOne) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a"), b = MakeRef<TProbe>("b"), n = MakeRef<TProbe>("n");
  hub->Subscribe(1, a.Get());
  hub->Subscribe(1, b.Get());
  hub->Subscribe(7, n.Get());
  bool once = true;
  b->Action = [&](TProbe*) {
    // Without this flag the nested Notify of id 1 would call b again and recurse without end.
    if (once) {
      once = false;
      hub->Notify(7, 1);
      hub->Notify(1, 2);  // the same id, nested
    }
  };
  hub->Notify(1, 0);
  // The outer pass calls b, which first notifies n and then starts a full inner pass over b and a
  // with param 2. Only then does the outer pass go on to a with param 0.
  EXPECT_EQ(s.Log, (std::vector<std::string>{"b:1:0", "n:7:1", "b:1:2", "a:1:2", "a:1:0"}));
}

TEST(EventsTest, NestedRemovalOfTheOuterNextRecordEndsTheOuterDispatch) {
  TLogScope s;
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a"), b = MakeRef<TProbe>("b"), n = MakeRef<TProbe>("n");
  hub->Subscribe(1, a.Get());
  hub->Subscribe(1, b.Get());
  hub->Subscribe(7, n.Get());
  // a is the next record of the outer pass, yet it is removed from within a nested one, so the
  // removal has to reach a pass further up the stack.
  n->Action = [&](TProbe*) { hub->Unsubscribe(1, a.Get()); };
  b->Action = [&](TProbe*) { hub->Notify(7, 0); };
  hub->Notify(1, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"b:1:0", "n:7:0"}));
}

TEST(EventsTest, NotifyFromRestoresTheSenderAlsoAfterAnException) {
  TObject owner, other;
  auto hub = MakeRef<THub>(&owner, 16);
  auto a = MakeRef<TProbe>("a");
  hub->Subscribe(1, a.Get());
  a->Action = [](TProbe*) { throw std::runtime_error("handler failed"); };
  // The sender is replaced for this one call only: a sees other, and the owner is back although
  // the exception cut the call short.
  EXPECT_THROW(hub->NotifyFrom(&other, 1, 0), std::runtime_error);
  EXPECT_EQ(a->LastSender, &other);
  EXPECT_EQ(hub->Sender(), &owner);
}

TEST(EventsTest, DestroyingAHandlerRemovesItFromEveryHub) {
  auto h1 = MakeRef<THub>(nullptr, 16), h2 = MakeRef<THub>(nullptr, 16), h3 = MakeRef<THub>(nullptr, 16);
  auto keep = MakeRef<TProbe>("keep");
  auto* gone = Create<TProbe>("gone");
  h1->SubscribeMany({1, 2}, gone);
  h2->Subscribe(1, gone);
  h3->Subscribe(5, gone);
  h1->Subscribe(1, keep.Get());
  // Zeroed after the subscriptions so that only the removals below are counted.
  for (THub* h : {h1.Get(), h2.Get(), h3.Get()}) h->ChangedCount = 0;
  TRefObject::Free(gone);
  EXPECT_EQ(h1->ChangedCount, 2);  // once per removed subscription
  EXPECT_EQ(h2->ChangedCount, 1);
  EXPECT_EQ(h3->ChangedCount, 1);
  EXPECT_EQ(h1->SubscriptionCount(), 1);
  EXPECT_EQ(h2->SubscriptionCount(), 0);
  TLogScope s;
  h1->Notify(1, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"keep:1:0"}));
}

TEST(EventsTest, UnsubscribeAllAndDestroyedHubLeaveHandlersClean) {
  auto h1 = MakeRef<THub>(nullptr, 16);
  auto* h2 = Create<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a");
  h1->SubscribeMany({1, 2, 3}, a.Get());
  h2->Subscribe(1, a.Get());
  h1->ChangedCount = 0;
  EXPECT_TRUE(h1->UnsubscribeAll(a.Get()));
  EXPECT_EQ(h1->ChangedCount, 1);
  EXPECT_FALSE(h1->UnsubscribeAll(a.Get()));
  EXPECT_EQ(h1->SubscriptionCount(), 0);
  TRefObject::Free(h2);  // unlinks its record from the handler
  // The handler must still be usable after one hub dropped it and another was destroyed.
  h1->Subscribe(4, a.Get());
  TLogScope s;
  h1->Notify(4, 0);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"a:4:0"}));
}

TEST(EventsTest, RecordSlotsAreReused) {
  auto hub = MakeRef<THub>(nullptr, 16);
  auto a = MakeRef<TProbe>("a");
  // Four records fill the capacity of 4 exactly. Ids 10 and 11 then take the slots freed by 1 and
  // 2, and the fifth live record makes the storage grow to 8.
  for (int i = 0; i < 4; ++i) hub->Subscribe(i, a.Get());
  EXPECT_EQ(hub->Capacity(), 4);
  hub->Unsubscribe(1, a.Get());
  hub->Unsubscribe(2, a.Get());
  hub->Subscribe(10, a.Get());
  hub->Subscribe(11, a.Get());
  EXPECT_EQ(hub->Capacity(), 4);  // the freed slots were taken again
  hub->Subscribe(12, a.Get());
  EXPECT_EQ(hub->Capacity(), 8);
  EXPECT_EQ(hub->SubscriptionCount(), 5);
}

// A list watching each of thousands of items leaves them one by one (a drop of files
// arranged, a strip cleared): each leave looks at the few records of the item's hub,
// not at the list's whole chain across every hub; and a hub of many handlers left by a
// handler of few subscriptions walks that handler's chain. Either way the subscriptions
// left behind still dispatch, and the handler's chain stays whole.
TEST(EventsTest, LeavingManyHubsCostsTheSmallerSideEachTime) {
  constexpr int32_t kHubs = 3000;
  auto list = MakeRef<TProbe>("list");
  auto other = MakeRef<TProbe>("other");
  std::vector<Ref<THub>> items;
  for (int32_t i = 0; i < kHubs; ++i) {
    items.push_back(MakeRef<THub>(nullptr, 4));
    // Each item's hub gets three records, two for list and one for other, while the chain of list
    // itself grows to 6000.
    items.back()->SubscribeMany({1, 2}, list.Get());
    items.back()->Subscribe(1, other.Get());
  }
  // The counter belongs to the class and not to one hub, so costs are taken as differences.
  const uint64_t before = TEvents::RecordsVisited();
  // Only the even hubs are left, so the odd ones can show that the remaining subscriptions still
  // work.
  for (int32_t i = 0; i < kHubs; i += 2) {
    items[size_t(i)]->ChangedCount = 0;
    EXPECT_TRUE(items[size_t(i)]->UnsubscribeAll(list.Get()));
    EXPECT_EQ(items[size_t(i)]->ChangedCount, 1);
  }
  // The limit is 24000 visits for 1500 leaves, 16 for each. Walking the list's chain of thousands
  // of records each time would far exceed it.
  EXPECT_LE(TEvents::RecordsVisited() - before, uint64_t(8) * kHubs) << "a few records per hub";
  {
    TLogScope s;
    items[0]->Notify(1, 0);
    items[1]->Notify(2, 0);
    EXPECT_EQ(s.Log, (std::vector<std::string>{"other:1:0", "list:2:0"}));
  }

  // One large hub: the handler with a single record there walks its own short chain.
  auto big = MakeRef<THub>(nullptr, 16);
  std::vector<Ref<TProbe>> many;
  for (int32_t i = 0; i < kHubs; ++i) {
    many.push_back(MakeRef<TProbe>("p"));
    big->Subscribe(7, many.back().Get());
  }
  big->Subscribe(7, other.Get());
  const uint64_t mark = TEvents::RecordsVisited();
  EXPECT_TRUE(big->UnsubscribeAll(many[5].Get()));
  // many[5] has a single record while the hub holds 3001, so a limit of two visits can only be met
  // from the handler's side.
  EXPECT_LE(TEvents::RecordsVisited() - mark, 2u);
  EXPECT_EQ(big->SubscriptionCount(), kHubs);

  // The list's chain is still whole: its end leaves every remaining hub clean.
  TRefObject::Free(list.Detach());
  // Each odd hub had three records; the two of list went with it and the one of other is left.
  for (int32_t i = 1; i < kHubs; i += 2) EXPECT_EQ(items[size_t(i)]->SubscriptionCount(), 1) << i;
  // other also has a record in the big hub, so the count there drops from 3000 to 2999.
  TRefObject::Free(other.Detach());
  EXPECT_EQ(items[1]->SubscriptionCount(), 0);
  EXPECT_EQ(big->SubscriptionCount(), kHubs - 1);
}
