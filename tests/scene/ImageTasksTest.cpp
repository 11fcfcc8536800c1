/*
 * Exercises the background queue that produces pictures on a worker and hands the results over
 * when DeliverImageTasks is called. Tasks are added under an object key, and that key is what
 * replacing, taking and cancelling go by. A gate holds the worker inside its work, so a test can
 * act while a task is certainly running. The last test hangs a queue on a slide host and checks
 * that the host's end stops it.
 */
#include "scene/ImageTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/SysUtils.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;

namespace {

// A worker whose work is held until the test lets it go.
struct TGate {
  std::atomic<int> Started{0};
  std::atomic<bool> Open{false};
  std::atomic<int> Delivered{0};
  std::vector<std::u16string> Keys;
  // Started is raised before the wait, so a test that sees it knows the worker is inside this call
  // and cannot finish until Open is set.
  void Produce(TImageTask* task) {
    ++Started;
    WaitUntil([this] { return Open.load(); });
    task->Flag = 7;
  }
  void Done(TImageTask* task, TImage*, TImage*) {
    ++Delivered;
    Keys.push_back(task->PictureName);
  }
  TImageTaskCallback Callback() { return TImageTaskCallback::Bind<&TGate::Done>(this); }
};

bool WaitFor(const std::function<bool()>& cond) { return WaitUntil(cond); }

}  // namespace

// The edge cases of the queue, one row each.
TEST(ImageTasks, QueueEdgeCases) {
  struct TCase {
    const char* name;
    std::function<void(TImageTaskQueue*, TGate&)> run;
  } cases[] = {
      {"a second task of a key replaces the first before the worker starts",
       [](TImageTaskQueue* q, TGate& g) {
         AddImageTask(q, g.Callback(), u"obj", u"first", u"", 1);
         AddImageTask(q, g.Callback(), u"obj", u"second", u"", 1);
         AddImageTask(q, g.Callback(), u"other", u"third", u"", 0);
         // Three additions leave two tasks, because "second" took the place of "first" under the
         // same key.
         ASSERT_EQ(q->Tasks.size(), 2u);
         EXPECT_EQ(q->Tasks[0]->PictureName, u"second");
         // Taking removes the task and passes its ownership to the caller, so a second attempt
         // finds nothing.
         Ref<TImageTask> taken = Ref<TImageTask>::Adopt(TakeImageTask(q, u"other"));
         ASSERT_TRUE(taken);
         EXPECT_EQ(taken->PictureName, u"third");
         EXPECT_FALSE(TakeImageTask(q, u"other"));
         g.Open = true;
         ASSERT_TRUE(q->Start());
         ASSERT_TRUE(WaitFor([&] { return DeliverImageTasks(q) > 0 || g.Delivered > 0; }));
         EXPECT_EQ(g.Keys, std::vector<std::u16string>{u"second"});
       }},
      {"cancelling a running task drops its result",
       [](TImageTaskQueue* q, TGate& g) {
         ASSERT_TRUE(q->Start());
         AddImageTask(q, g.Callback(), u"obj", u"running", u"", 1);
         ASSERT_TRUE(WaitFor([&] { return g.Started > 0; }));
         CancelImageTasks(q, u"obj");
         {
           // The worker also changes the task list, so it is read under the queue's lock. A
           // running task cannot be removed at once; it stays in the list, marked as cancelled,
           // until its work ends.
           TLockGuard lock(q);
           ASSERT_EQ(q->Tasks.size(), 1u);
           EXPECT_EQ(q->Tasks[0]->State, kImageTaskCancelled);
         }
         g.Open = true;
         ASSERT_TRUE(WaitFor([&] {
           TLockGuard lock(q);
           return q->Tasks.empty();
         }));
         EXPECT_EQ(DeliverImageTasks(q), 0);
         EXPECT_EQ(g.Delivered, 0);
       }},
      {"a not-started task is cancelled by removal",
       [](TImageTaskQueue* q, TGate& g) {
         AddImageTask(q, g.Callback(), u"obj", u"waiting", u"", 1);
         CancelImageTasks(q, u"obj");
         EXPECT_TRUE(q->Tasks.empty());
       }},
      {"stopping returns within about half a second while the worker is busy",
       [](TImageTaskQueue* q, TGate& g) {
         ASSERT_TRUE(q->Start());
         AddImageTask(q, g.Callback(), u"obj", u"slow", u"", 1);
         ASSERT_TRUE(WaitFor([&] { return g.Started > 0; }));
         const auto start = std::chrono::steady_clock::now();
         StopImageTaskQueue(q);
         // The limit is well above the half second named in the title, leaving room for a slow
         // machine.
         EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
         EXPECT_TRUE(q->Stopped);
         EXPECT_TRUE(q->Tasks.empty());
         // The checks above ran with the worker still held. It has to be let go before waiting for
         // it, and its late result must not be delivered.
         g.Open = true;
         q->WaitForDone();
         EXPECT_EQ(DeliverImageTasks(q), 0);
       }},
      {"a stopped queue takes no tasks",
       [](TImageTaskQueue* q, TGate& g) {
         ASSERT_TRUE(q->Start());
         StopImageTaskQueue(q);
         AddImageTask(q, g.Callback(), u"obj", u"late", u"", 1);
         EXPECT_TRUE(q->Tasks.empty());
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGate gate;
    auto q = MakeRef<TImageTaskQueue>();
    // The queue calls into a gate on the stack, so the worker must have ended before the gate
    // goes. A failed ASSERT in a case returns from its lambda alone, so the opening, stopping and
    // waiting below still run.
    q->Producer = TImageTaskQueue::TProducer::Bind<&TGate::Produce>(&gate);
    c.run(q.Get(), gate);
    gate.Open = true;
    StopImageTaskQueue(q.Get());
    q->WaitForDone();
  }
}

// A host carries the queue: objects find it, cancel through it, and the host stops it.
TEST(ImageTasks, CarriedByASlideHost) {
  auto host = MakeRef<TKroSlideHost>(nullptr, false, u"", TKroSlideHost::TFrameSizeCallback(),
                                     TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  EXPECT_FALSE(HostImageQueue(host.Get()));
  auto queue = MakeRef<TImageTaskQueue>(host.Get());
  host->TaskQueue = Create<THostImageQueue>(queue.Get());
  ASSERT_EQ(HostImageQueue(host.Get()), queue.Get());
  AddImageTask(queue.Get(), TImageTaskCallback(), u"obj", u"x", u"", 0);
  host->TaskQueue->CancelTasks(u"obj");
  EXPECT_TRUE(queue->Tasks.empty());
  ASSERT_TRUE(queue->Start());
  // The test keeps its own reference, so the queue outlives the host and can still be examined.
  host = nullptr;  // the host stops the queue when it goes
  EXPECT_TRUE(queue->Stopped);
  queue->WaitForDone();
}
