#include "core/OwnerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qv;

namespace {

class TItem : public TRefObject {
  QV_CLASS(TItem, TRefObject)
 public:
  TItem(std::atomic<int>* freed, int value) : Freed(freed), Value(value) {}
  std::atomic<int>* Freed;
  int Value;

 protected:
  void Destroy() override {
    ++*Freed;
    TRefObject::Destroy();
  }
};

struct TReceiverObj {
  std::vector<int> Seen;
  std::vector<int32_t> Ids;
  bool OnMain = true;
  bool Answer = true;
  bool Keep = false;  // takes the item over
  std::vector<TObject*> Kept;
  bool Receive(int32_t msgId, TObject*& item) {
    OnMain = OnMain && IsMainThread();
    Ids.push_back(msgId);
    if (auto* i = dynamic_cast<TItem*>(item)) Seen.push_back(i->Value);
    if (Keep) {
      Kept.push_back(item);
      item = nullptr;
    }
    return Answer;
  }
  TAppPostBox::TReceiver Method() { return TAppPostBox::TReceiver::Bind<&TReceiverObj::Receive>(this); }
  ~TReceiverObj() {
    for (TObject* o : Kept) ReleaseOrFree(o);
  }
};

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

TEST(OwnerLoopTest, WorkerPostsReachTheReceiverOnTheMainThreadInOrder) {
  TReceiverObj receiver;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::atomic<int> freed{0};
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(box->Post(100 + i, Create<TItem>(&freed, i)));
  });
  worker.join();
  EXPECT_TRUE(DefaultOwnerLoop()->RunUntil([&] { return receiver.Seen.size() == 20; }, 5000));
  ASSERT_EQ(receiver.Seen.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(receiver.Seen[i], i);
    EXPECT_EQ(receiver.Ids[i], 100 + i);
  }
  EXPECT_TRUE(receiver.OnMain);
  EXPECT_EQ(freed, 20);  // what the receiver left is released after the call
}

TEST(OwnerLoopTest, ReceiverMayKeepTheItem) {
  TReceiverObj receiver;
  receiver.Keep = true;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::atomic<int> freed{0};
  EXPECT_TRUE(box->Post(1, Create<TItem>(&freed, 5)));
  DefaultOwnerLoop()->RunUntil([&] { return !receiver.Seen.empty(); }, 5000);
  EXPECT_EQ(freed, 0);
  ASSERT_EQ(receiver.Kept.size(), 1u);
}

TEST(OwnerLoopTest, ClosedOrHandlerlessBoxRefusesAndReleasesTheItem) {
  std::atomic<int> freed{0};
  auto noReceiver = MakeRef<TAppPostBox>(TAppPostBox::TReceiver());
  EXPECT_FALSE(noReceiver->Post(1, Create<TItem>(&freed, 0)));
  EXPECT_EQ(freed, 1);
  TReceiverObj receiver;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  box->Close();
  EXPECT_FALSE(box->HasReceiver());
  EXPECT_FALSE(box->Post(1, Create<TItem>(&freed, 0)));
  EXPECT_EQ(freed, 2);
  DefaultOwnerLoop()->RunUntil([] { return false; }, 20);
  EXPECT_TRUE(receiver.Seen.empty());
}

TEST(OwnerLoopTest, JobClosedBeforeDeliveryReleasesItsResultOnce) {
  TReceiverObj receiver;
  std::atomic<int> freed{0};
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::thread([&] { EXPECT_TRUE(box->Post(1, Create<TItem>(&freed, 1))); }).join();
  box->Close();  // the job is stopped
  box = nullptr;  // and released: the queued message still holds the box
  DefaultOwnerLoop()->RunUntil([&] { return freed == 1; }, 5000);
  EXPECT_TRUE(receiver.Seen.empty());
  EXPECT_EQ(freed, 1);
}

TEST(OwnerLoopTest, SendWaitsForTheReceiverAndAnswersItsResult) {
  TReceiverObj receiver;
  receiver.Answer = false;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::atomic<int> freed{0};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = box->Send(3, Create<TItem>(&freed, 9)) ? 1 : 0; });
  EXPECT_TRUE(DefaultOwnerLoop()->RunUntil([&] { return result != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result, 0);  // the receiver's answer
  ASSERT_EQ(receiver.Seen.size(), 1u);
  EXPECT_EQ(freed, 1);
  receiver.Answer = true;
  EXPECT_TRUE(box->Send(4, Create<TItem>(&freed, 10)));  // from the main thread: at once
  EXPECT_EQ(receiver.Seen.size(), 2u);
  EXPECT_EQ(freed, 2);
}

TEST(OwnerLoopTest, AfterShutdownPostsAndSendsAreRefused) {
  TAppScope app;
  TReceiverObj receiver;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::atomic<int> freed{0};
  EXPECT_TRUE(box->Post(1, Create<TItem>(&freed, 1)));
  app.Loop->Shutdown();  // what is queued still runs
  EXPECT_EQ(receiver.Seen.size(), 1u);
  EXPECT_FALSE(box->Post(2, Create<TItem>(&freed, 2)));
  EXPECT_EQ(freed, 2);
  std::atomic<int> result{-1};
  std::thread([&] { result = box->Send(3, Create<TItem>(&freed, 3)) ? 1 : 0; }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(receiver.Seen.size(), 1u);
}

TEST(OwnerLoopTest, PostsFollowTheInstalledApplication) {
  TReceiverObj receiver;
  auto box = MakeRef<TAppPostBox>(receiver.Method());
  std::atomic<int> freed{0};
  {
    TAppScope app;
    EXPECT_TRUE(box->Post(1, Create<TItem>(&freed, 1)));
    EXPECT_EQ(app.Loop->QueuedCount(), 1);
    EXPECT_EQ(DefaultOwnerLoop()->QueuedCount(), 0);
    app.Loop->RunUntil([&] { return !receiver.Seen.empty(); }, 5000);
    EXPECT_EQ(receiver.Seen.size(), 1u);
  }
  EXPECT_TRUE(box->Post(2, Create<TItem>(&freed, 2)));
  DefaultOwnerLoop()->RunUntil([&] { return receiver.Seen.size() == 2; }, 5000);
  EXPECT_EQ(receiver.Seen.size(), 2u);
  EXPECT_EQ(freed, 2);
}
