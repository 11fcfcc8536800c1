/*
 * Checks the loop that carries posted events to the main thread. A counter records the event ids
 * and whether the handler ran on the main thread, and items count their own destruction, so an
 * event can be followed from post to release. The shutdown case installs a loop of its own through
 * the application hook, because a loop that was shut down refuses later posts.
 */
#include "core/OwnerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qv;

namespace {

class TItem : public TRefObject {
  QV_CLASS(TItem, TRefObject)
 public:
  explicit TItem(std::atomic<int>* freed) : Freed(freed) {}
  std::atomic<int>* Freed;

 protected:
  void Destroy() override {
    ++*Freed;
    TRefObject::Destroy();
  }
};

struct TCounter {
  std::vector<int32_t> Ids;
  bool OnMain = true;
  void Handle(TObject*, int32_t eventId, int64_t) {
    // Once one call has come from another thread, this stays false.
    OnMain = OnMain && IsMainThread();
    Ids.push_back(eventId);
  }
  TEventListHandler Method() { return TEventListHandler::Bind<&TCounter::Handle>(this); }
};

// The hook is a lambda without captures, so it finds the test's loop through this pointer.
TOwnerLoop* gTestLoop = nullptr;

// Points the application hook at a loop of the test's own.
struct TAppScope {
  Ref<TOwnerLoop> Loop = MakeRef<TOwnerLoop>();
  TAppEventListHook Saved = AppEventListHook;
  TAppScope() {
    gTestLoop = Loop.Get();
    AppEventListHook = [] { return static_cast<TPostEventListEx*>(gTestLoop); };
  }
  ~TAppScope() {
    // The hook goes back first, so it cannot return the null set next or a loop that is already
    // released.
    AppEventListHook = Saved;
    gTestLoop = nullptr;
  }
};

}  // namespace

TEST(OwnerLoopTest, DefaultLoopIsTheApplicationListUntilAHookIsInstalled) {
  ASSERT_NE(DefaultOwnerLoop(), nullptr);
  EXPECT_EQ(AppEventList(), DefaultOwnerLoop());
  {
    TAppScope app;
    EXPECT_EQ(AppEventList(), app.Loop.Get());
  }
  EXPECT_EQ(AppEventList(), DefaultOwnerLoop());
}

TEST(OwnerLoopTest, WorkerPostsRunOnTheOwnerThreadInOrder) {
  TCounter counter;
  TPostEventListEx* list = AppEventList();
  const int32_t first = list->NewEvent(counter.Method());
  const int32_t second = list->NewEvent(counter.Method());
  std::atomic<int> freed{0};
  std::thread([&] {
    for (int i = 0; i < 10; ++i) list->PostEvent(i % 2 ? second : first, Create<TItem>(&freed));
  }).join();
  // The posting thread has been joined, so all ten events are queued by now. RunUntil handles them
  // on this thread and gives up after 5000 ms.
  EXPECT_TRUE(DefaultOwnerLoop()->RunUntil([&] { return counter.Ids.size() == 10; }, 5000));
  ASSERT_EQ(counter.Ids.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(counter.Ids[i], i % 2 ? second : first);
  EXPECT_TRUE(counter.OnMain);
  EXPECT_EQ(freed, 10);
  // The default loop outlives counter, so its handlers must be removed before the test returns.
  list->Unsubscribe(first, counter.Method());
  list->Unsubscribe(second, counter.Method());
}

TEST(OwnerLoopTest, ShutdownRunsWhatIsQueuedThenRefusesPosts) {
  TAppScope app;
  TCounter counter;
  const int32_t id = app.Loop->NewEvent(counter.Method());
  std::atomic<int> freed{0};
  app.Loop->PostEvent(id, Create<TItem>(&freed));
  app.Loop->Shutdown();
  ASSERT_EQ(counter.Ids.size(), 1u);
  EXPECT_EQ(counter.Ids[0], id);
  EXPECT_TRUE(app.Loop->IsClosed());
  app.Loop->PostEvent(id, Create<TItem>(&freed));
  EXPECT_EQ(freed, 2);  // refused and released at once
  EXPECT_EQ(app.Loop->QueuedCount(), 0);
}
