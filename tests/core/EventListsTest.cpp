/*
 * Exercises the subscription lists: direct notification, events that worker threads queue for an
 * owner, and a list drained by a consumer thread. Recorder objects log handler calls and parameter
 * objects count their destruction, so the tests can check order, thread and ownership together.
 * The ownership rule throughout is that a posted parameter is freed by the list, whether its event
 * ran or was dropped, while a sent one stays with the sender, who waits until the event has run or
 * been given up. Handlers are bound to objects on the test's stack, so no list may dispatch to
 * them once they are gone.
 */
#include "core/EventLists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/OwnerLoop.h"

using namespace qv;

namespace {

using TClock = std::chrono::steady_clock;

// Records handler calls as "name:id:param".
struct TRecorder {
  std::vector<std::string> Calls;
  void Call(const char* name, int32_t id, int64_t param) {
    Calls.push_back(std::string(name) + ":" + std::to_string(id) + ":" + std::to_string(param));
  }
};

// A handler whose side effects are chosen by its fields. It logs first, then may unsubscribe
// another object from the same id, then may throw, so a failing call still shows in the log. List
// must be set whenever ToRemove is.
struct THandlerObj {
  const char* Name;
  TRecorder* Rec;
  TEventList* List = nullptr;
  THandlerObj* ToRemove = nullptr;
  bool Throw = false;
  void Handle(TObject*, int32_t id, int64_t param) {
    Rec->Call(Name, id, param);
    if (ToRemove) List->Unsubscribe(id, ToRemove->Method());
    if (Throw) throw std::runtime_error("handler failed");
  }
  // Builds a new handler value on each call. Unsubscribe still finds the subscription with a fresh
  // value, so what counts is the object and method it is bound to.
  TEventListHandler Method() { return TEventListHandler::Bind<&THandlerObj::Handle>(this); }
};

// Counts its destruction.
class TParam : public TRefObject {
  QV_CLASS(TParam, TRefObject)
 public:
  explicit TParam(std::atomic<int>* freed, int value = 0) : Freed(freed), Value(value) {}
  std::atomic<int>* Freed;
  int Value;

 protected:
  void Destroy() override {
    // Counted before the base call, while the fields are still there to read. Freed is null for
    // parameters whose end a test does not count.
    if (Freed) ++*Freed;
    TRefObject::Destroy();
  }
};

class TQuietParam : public TSilentData {
  QV_CLASS(TQuietParam, TSilentData)
};

// A posted-event list whose owner is the test: wake-ups are only recorded, and a
// switch refuses them.
class TManualList : public TPostEventListEx {
  QV_CLASS(TManualList, TPostEventListEx)
 public:
  TManualList() : TPostEventListEx(16, 1) {}
  std::mutex Lock;
  std::vector<int32_t> WakeUps;
  bool Refuse = false;
  // Receives the number of the item just queued, which is what DispatchOne takes later. Returning
  // false makes the list drop the item. The lock is there because senders may call from their own
  // threads.
  bool WakeUp(int32_t sequence) override {
    std::lock_guard<std::mutex> g(Lock);
    if (Refuse) return false;
    WakeUps.push_back(sequence);
    return true;
  }
};

}  // namespace

TEST(EventListsTest, BucketCountIsClamped) {
  // The count is held between 1 and 4096, so taking an id modulo the count never divides by zero.
  EXPECT_EQ(MakeRef<TEventList>(0, 1)->BucketCount(), 1);
  EXPECT_EQ(MakeRef<TEventList>(5000, 1)->BucketCount(), 4096);
  EXPECT_EQ(MakeRef<TEventList>(16, 1)->BucketCount(), 16);
}

TEST(EventListsTest, ReleasedIdsAreReusedLastFirst) {
  auto list = MakeRef<TEventList>(16, 1);
  EXPECT_EQ(list->AllocEventId(), 1);
  EXPECT_EQ(list->AllocEventId(), 2);
  EXPECT_EQ(list->AllocEventId(), 3);
  // Released ids come back like a stack: 2 and then 3 go in, so 3 is handed out first, then 2, and
  // only then does numbering go on with 4.
  list->ReleaseEventId(2);
  list->ReleaseEventId(3);
  EXPECT_EQ(list->AllocEventId(), 3);
  EXPECT_EQ(list->AllocEventId(), 2);
  EXPECT_EQ(list->AllocEventId(), 4);
}

TEST(EventListsTest, HandlersRunOldestFirstAndSkipOnesUnsubscribedMeanwhile) {
  auto list = MakeRef<TEventList>(4, 1);
  TRecorder rec;
  THandlerObj a{"a", &rec}, b{"b", &rec}, c{"c", &rec}, other{"x", &rec};
  list->Subscribe(5, a.Method());
  list->Subscribe(5, b.Method());
  list->Subscribe(5, c.Method());
  list->Subscribe(9, other.Method());  // same bucket (9 mod 4 = 5 mod 4), other id
  list->Notify(nullptr, 5, 7);
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"a:5:7", "b:5:7", "c:5:7"}));
  rec.Calls.clear();
  // Set after the first round so that all three handlers ran there. Now a runs first and removes c
  // during the notification, and c must be skipped although it was subscribed when Notify began.
  a.List = list.Get();
  a.ToRemove = &c;
  list->Notify(nullptr, 5, 1);
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"a:5:1", "b:5:1"}));
}

TEST(EventListsTest, DoubleSubscriptionRunsTwiceAndUnsubscribeRemovesOne) {
  auto list = MakeRef<TEventList>(16, 1);
  TRecorder rec;
  THandlerObj a{"a", &rec};
  list->Subscribe(3, a.Method());
  // Duplicates are kept as separate subscriptions, and each Unsubscribe takes out one, so the
  // calls go from two to one and, after Clear, to none.
  list->Subscribe(3, a.Method());
  list->Notify(nullptr, 3, 0);
  EXPECT_EQ(rec.Calls.size(), 2u);
  list->Unsubscribe(3, a.Method());
  rec.Calls.clear();
  list->Notify(nullptr, 3, 0);
  EXPECT_EQ(rec.Calls.size(), 1u);
  list->Clear();
  rec.Calls.clear();
  list->Notify(nullptr, 3, 0);
  EXPECT_TRUE(rec.Calls.empty());
}

TEST(EventListsTest, HandlerExceptionReachesTheNotifier) {
  auto list = MakeRef<TEventList>(16, 1);
  TRecorder rec;
  THandlerObj a{"a", &rec}, b{"b", &rec};
  a.Throw = true;
  list->Subscribe(1, a.Method());
  list->Subscribe(1, b.Method());
  // A direct Notify lets the exception through and stops there, so b is not called. DispatchAll on
  // a posted-event list swallows handler errors instead.
  EXPECT_THROW(list->Notify(nullptr, 1, 0), std::runtime_error);
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"a:1:0"}));
}

// ---- Posted events -------------------------------------------------------------------

TEST(EventListsTest, PostsFromOneWorkerRunOnTheOwnerInOrder) {
  TOwnerLoop* loop = DefaultOwnerLoop();
  ASSERT_NE(loop, nullptr);
  std::vector<int> seen;
  struct TSink {
    std::vector<int>* Seen;
    bool OnOwner = true;
    void Handle(TObject*, int32_t, int64_t param) {
      // Once one call comes from a wrong thread the flag stays false. Seen needs no lock as long
      // as handlers run on the owner, the same thread that checks its size in RunUntil.
      OnOwner = OnOwner && IsMainThread();
      Seen->push_back(static_cast<TParam*>(ParamObject(param))->Value);
    }
  } sink{&seen};
  const int32_t id = loop->NewEvent(TEventListHandler::Bind<&TSink::Handle>(&sink));
  std::atomic<int> freed{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) loop->PostEvent(id, Create<TParam>(&freed, i));
  });
  // Joining first means that all 50 posts have been made before the loop runs, so the test checks
  // their order and not a race.
  worker.join();
  EXPECT_TRUE(loop->RunUntil([&] { return seen.size() == 50; }, 5000));
  // The loop is shared with other tests while sink lives on this stack, so the subscription has to
  // go before the test returns.
  loop->Unsubscribe(id, TEventListHandler::Bind<&TSink::Handle>(&sink));
  loop->ReleaseEventId(id);
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(sink.OnOwner);
  EXPECT_EQ(freed, 50);  // every posted param freed after it ran
}

TEST(EventListsTest, PostsFromSeveralWorkersAllRunAndSendsBlockUntilRun) {
  TOwnerLoop* loop = DefaultOwnerLoop();
  std::atomic<int> posted{0}, sentRan{0}, sendReturnedEarly{0};
  struct TSink {
    std::atomic<int>* Posted;
    std::atomic<int>* Sent;
    void Handle(TObject*, int32_t, int64_t param) {
      auto* p = static_cast<TParam*>(ParamObject(param));
      // The sign tells the two kinds apart: posted values run from 0 to 24, sent ones from -1 to
      // -4.
      if (p->Value < 0) {
        // The delay gives a sender that failed to wait time to see the old negative value and be
        // counted in sendReturnedEarly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p->Value = -p->Value;  // the sender sees it changed
        ++*Sent;
      } else {
        ++*Posted;
      }
    }
  } sink{&posted, &sentRan};
  const auto handler = TEventListHandler::Bind<&TSink::Handle>(&sink);
  const int32_t id = loop->NewEvent(handler);
  std::atomic<int> freed{0};
  std::atomic<int> sendersDone{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) loop->PostEvent(id, Create<TParam>(&freed, i));
      // The null counter keeps sent parameters out of freed, which must end at exactly 4 * 25 =
      // 100. For worker 2 the value goes from -3 to 3.
      auto* mine = Create<TParam>(nullptr, -(w + 1));
      loop->SendEvent(id, mine);  // returns after it ran on the owner
      if (mine->Value != w + 1) ++sendReturnedEarly;
      TRefObject::Free(mine);  // a sent param stays the sender's
      ++sendersDone;
    });
  // The loop has to run before the joins: each worker blocks in SendEvent until the owner handles
  // its event, so joining first would deadlock.
  EXPECT_TRUE(loop->RunUntil([&] { return sendersDone == 4 && posted == 100; }, 10000));
  for (auto& t : workers) t.join();
  loop->Unsubscribe(id, handler);
  loop->ReleaseEventId(id);
  EXPECT_EQ(posted, 100);
  EXPECT_EQ(sentRan, 4);
  EXPECT_EQ(sendReturnedEarly, 0);
  EXPECT_EQ(freed, 100);
}

TEST(EventListsTest, SendFromTheOwnerRunsAtOnce) {
  auto list = MakeRef<TManualList>();
  TRecorder rec;
  THandlerObj a{"a", &rec};
  list->Subscribe(2, a.Method());
  // The owner cannot wait for itself, so the handler runs inside the call and no wake-up is
  // requested.
  list->SendEvent(2, nullptr);
  EXPECT_EQ(rec.Calls.size(), 1u);
  EXPECT_TRUE(list->WakeUps.empty());
}

TEST(EventListsTest, RefusedWakeUpDropsThePostAndFreesItsParam) {
  auto list = MakeRef<TManualList>();
  std::atomic<int> freed{0};
  list->Refuse = true;
  // After a refused wake-up nothing would fetch the item, so by the time PostEvent returns it has
  // left the queue and its parameter is freed.
  list->PostEvent(1, Create<TParam>(&freed));
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(list->QueuedCount(), 0);
  // A send in that state returns without running; its param stays the sender's.
  TRecorder rec;
  THandlerObj a{"a", &rec};
  list->Subscribe(1, a.Method());
  auto* param = Create<TParam>(&freed);
  // A separate thread is needed here, because a send from the owner would run the handler directly
  // without asking WakeUp.
  std::thread([&] { list->SendEvent(1, param); }).join();
  EXPECT_TRUE(rec.Calls.empty());
  EXPECT_EQ(freed, 1);
  TRefObject::Free(param);
}

TEST(EventListsTest, DispatchOneRunsEachItemOnceAndHandlerErrorsAreSwallowed) {
  auto list = MakeRef<TManualList>();
  TRecorder rec;
  THandlerObj a{"a", &rec};
  a.Throw = true;
  list->Subscribe(4, a.Method());
  std::atomic<int> freed{0};
  list->PostEvent(4, Create<TParam>(&freed));
  list->PostEvent(4, Create<TParam>(&freed));
  // An assertion that ends the test, since the lines below index the second wake-up.
  ASSERT_EQ(list->WakeUps.size(), 2u);
  EXPECT_FALSE(list->DispatchOne(12345));
  EXPECT_TRUE(list->DispatchOne(list->WakeUps[1]));  // any queued item, by its number
  EXPECT_FALSE(list->DispatchOne(list->WakeUps[1]));
  EXPECT_EQ(freed, 1);
  // Only the first post is left by now; running it brings both the calls and the freed parameters
  // to two.
  list->DispatchAll();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(rec.Calls.size(), 2u);
}

TEST(EventListsTest, SenderIsReleasedWhenTheHandlerThrows) {
  auto list = MakeRef<TManualList>();
  TRecorder rec;
  THandlerObj a{"a", &rec};
  a.Throw = true;
  list->Subscribe(4, a.Method());
  std::atomic<int> freed{0};
  auto* param = Create<TParam>(&freed);
  std::atomic<bool> returned{false};
  // The send blocks until the item is dispatched, so it needs its own thread while the test plays
  // the owner.
  std::thread sender([&] {
    list->SendEvent(4, param);
    returned = true;
  });
  while (list->QueuedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Called only after the send is seen in the queue; dispatching too early would find nothing and
  // leave the join below waiting forever.
  list->DispatchAll();
  sender.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(freed, 0);  // the sender's param is not freed by the list
  TRefObject::Free(param);
}

TEST(EventListsTest, SentItemsRunBeforePostedOnes) {
  auto list = MakeRef<TManualList>();
  TRecorder rec;
  THandlerObj a{"a", &rec};
  list->Subscribe(1, a.Method());
  list->Subscribe(2, a.Method());
  // The post goes in first and dispatch waits until both items are queued, so the logged order
  // shows the priority of sends and not the order of arrival.
  list->PostEvent(1, nullptr);
  std::thread sender([&] { list->SendEvent(2, nullptr); });
  while (list->QueuedCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  list->DispatchAll();
  sender.join();
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"a:2:0", "a:1:0"}));
}

TEST(EventListsTest, NotifiersSeeBothPhasesExceptForSilentData) {
  auto list = MakeRef<TManualList>();
  std::vector<std::string> log;
  // Logs name, phase, event id and whether a parameter came along. Phase 0 is the start of an
  // event and phase 1 its end, which comes without the parameter: A0:7+ is followed by A1:7-.
  struct TObserver {
    std::vector<std::string>* Log;
    const char* Name;
    TPostEventListEx* List = nullptr;
    Ref<TEventNotifier>* Late = nullptr;
    TObserver* LateObserver = nullptr;
    void Note(int32_t phase, int32_t eventId, TObject* param) {
      Log->push_back(std::string(Name) + std::to_string(phase) + ":" + std::to_string(eventId) +
                     (param ? "+" : "-"));
      // The check on *Late keeps later calls from creating a second notifier. List and
      // LateObserver must be set together with Late.
      if (Late && !*Late)
        *Late = Ref<TEventNotifier>::Adopt(
            Create<TEventNotifier>(List, TCallbackNotifyItem::TCallback::Bind<&TObserver::Note>(LateObserver)));
    }
  };
  TObserver first{&log, "A"}, second{&log, "B"}, late{&log, "L"};
  auto na = Ref<TEventNotifier>::Adopt(
      Create<TEventNotifier>(list.Get(), TCallbackNotifyItem::TCallback::Bind<&TObserver::Note>(&first)));
  auto nb = Ref<TEventNotifier>::Adopt(
      Create<TEventNotifier>(list.Get(), TCallbackNotifyItem::TCallback::Bind<&TObserver::Note>(&second)));
  std::atomic<int> freed{0};
  list->PostEvent(7, Create<TParam>(&freed));
  list->DispatchAll();
  EXPECT_EQ(log, (std::vector<std::string>{"A0:7+", "B0:7+", "A1:7-", "B1:7-"}));  // oldest first
  log.clear();
  list->PostEvent(8, Create<TQuietParam>());
  list->DispatchAll();
  EXPECT_TRUE(log.empty());
  // A notifier linked while an event runs is not told about that event's end.
  Ref<TEventNotifier> lateRef;
  second.List = list.Get();
  second.Late = &lateRef;
  second.LateObserver = &late;
  list->PostEvent(9, nullptr);
  list->DispatchAll();
  EXPECT_EQ(log, (std::vector<std::string>{"A0:9-", "B0:9-", "A1:9-", "B1:9-"}));
  ASSERT_TRUE(lateRef);
  log.clear();
  second.Late = nullptr;
  nb = nullptr;  // destroying a notifier unlinks it
  list->PostEvent(10, nullptr);
  list->DispatchAll();
  // L was linked before event 10 began, so it now hears both phases, while B is silent.
  EXPECT_EQ(log, (std::vector<std::string>{"A0:10-", "L0:10-", "A1:10-", "L1:10-"}));
}

// ---- TThreadEventList --------------------------------------------------------------------

namespace {
// A worker that polls its own list about once a millisecond until it is asked to stop.
// ProcessMessages lets handler errors out, so Work catches and counts them; otherwise the first
// one would end the loop.
class TConsumer : public TActiveMonitor {
  QV_CLASS(TConsumer, TActiveMonitor)
 public:
  Ref<TThreadEventList> List = MakeRef<TThreadEventList>();
  void Work() {
    while (!StopRequested()) {
      try {
        List->ProcessMessages();
      } catch (const std::exception&) {
        ++Errors;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<int> Errors{0};
};
}  // namespace

TEST(EventListsTest, ThreadEventListRunsMessagesOnItsConsumer) {
  auto consumer = MakeRef<TConsumer>();
  std::atomic<int> ran{0};
  std::atomic<bool> onConsumer{true};
  struct TSink {
    std::atomic<int>* Ran;
    std::atomic<bool>* OnConsumer;
    TConsumer* C;
    void Handle(TObject*, int32_t id, int64_t) {
      if (!C->IsWorkerThread()) *OnConsumer = false;
      ++*Ran;
      if (id == 2) throw std::runtime_error("handler failed");
    }
  } sink{&ran, &onConsumer, consumer.Get()};
  // Subscribing before Run means the handlers are in place before the worker starts reading the
  // list.
  consumer->List->Subscribe(1, TEventListHandler::Bind<&TSink::Handle>(&sink));
  consumer->List->Subscribe(2, TEventListHandler::Bind<&TSink::Handle>(&sink));
  ASSERT_TRUE(consumer->Run(TActiveMonitor::TTask::Bind<&TConsumer::Work>(consumer.Get())));
  std::atomic<int> freed{0};
  for (int i = 0; i < 10; ++i) consumer->List->PostEvent(1, Create<TParam>(&freed));
  auto* p = Create<TParam>(&freed);
  consumer->List->SendEvent(2, p);  // its handler throws: the sender is still released
  // No further wait is needed: the send was made after the ten posts and returned only once its
  // own handler had run, so the posts have been handled and freed before it.
  EXPECT_EQ(freed, 10);
  TRefObject::Free(p);
  consumer->Terminate();
  // Terminate only asks for the stop. The wait has to come before the counters are read and before
  // sink leaves the stack, which the worker still uses.
  consumer->WaitForDone();
  EXPECT_EQ(ran, 11);
  EXPECT_TRUE(onConsumer);
  EXPECT_EQ(consumer->Errors, 1);
}

TEST(EventListsTest, ClosedThreadEventListDropsPostsAndReleasesSenders) {
  auto list = MakeRef<TThreadEventList>();
  std::atomic<int> freed{0};
  list->PostEvent(1, Create<TParam>(&freed));
  auto* p = Create<TParam>(&freed);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    list->SendEvent(1, p);
    returned = true;
  });
  // Gives the sender time to block. Nothing processes this list, so only Close can release it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  list->Close();
  sender.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(freed, 1);  // the posted one; the sent one stays the sender's
  EXPECT_TRUE(list->IsClosed());
  // A closed list still takes calls but keeps nothing: the post frees its parameter at once.
  list->PostEvent(1, Create<TParam>(&freed));
  EXPECT_EQ(freed, 2);
  list->SendEvent(1, p);  // returns at once
  TRefObject::Free(p);
  EXPECT_EQ(freed, 3);
}

TEST(EventListsTest, ThreadEventListFilterCanHandleAnEvent) {
  auto list = MakeRef<TThreadEventList>();
  TRecorder rec;
  THandlerObj a{"a", &rec};
  list->Subscribe(1, a.Method());
  list->Subscribe(2, a.Method());
  struct TFilterObj {
    // An event marked as handled does not reach its subscribers, so only id 2 is logged.
    void Filter(TObject*, int32_t id, int64_t, bool& handled) { handled = id == 1; }
  } filter;
  list->OnFilter = TThreadEventList::TFilter::Bind<&TFilterObj::Filter>(&filter);
  list->PostEvent(1, nullptr);
  list->PostEvent(2, nullptr);
  list->ProcessMessages();
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"a:2:0"}));
}

namespace {
// A queue whose hook fails after a message was queued.
class TFailingQueue : public TThreadEventList {
  QV_CLASS(TFailingQueue, TThreadEventList)
 protected:
  // The exception comes out of PostEvent, and the queue's lock must have been released on the way.
  void MessageQueued(bool) override { throw std::runtime_error("queue hook failed"); }
};
}  // namespace

TEST(EventListsTest, FailingQueueHookLeavesTheQueueLockFree) {
  auto list = MakeRef<TFailingQueue>();
  EXPECT_THROW(list->PostEvent(1, nullptr), std::runtime_error);
  // Another thread must get the lock; one stuck on it is left behind (with its own
  // reference) instead of hanging the test.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread closer([list, done] {
    list->Close();
    *done = true;
  });
  // Waits at most 500 * 10 ms, five seconds, before the closer counts as stuck.
  for (int i = 0; i < 500 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*done);
  if (*done)
    closer.join();
  else
    closer.detach();
}
