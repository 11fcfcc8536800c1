/*
 * Checks how objects travel from worker threads to handlers on the main thread through post boxes.
 * A box either posts and returns or sends and waits for the answer; in both cases the main thread
 * has to run its message loop, which the tests do with Run, PumpUntil or ProcessMessages.
 * Ownership is followed with counted objects that report to an atomic counter, so a leak or a
 * double release shows up as a wrong number. The tests also cover refused posts, jobs ended before
 * delivery, the shared event id and the notifiers around a delivery.
 */
#include "shell/AppPostman.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "core/Exceptions.h"
#include "gui/GuiTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// Records what a box delivers. Ids gets an entry for each message, Values only for those carrying
// a counted object, so the two can differ in length.
struct TReceiver {
  std::vector<int> Values;
  std::vector<int32_t> Ids;
  bool OnMain = true;
  bool Keep = false;  // takes the data over
  int StopAfter = 0;  // terminates the application after that many
  std::vector<TObject*> Kept;
  void Receive(int32_t msgId, TObject*& data) {
    // Once false this stays false, so a single delivery on another thread is enough to fail the
    // check at the end.
    OnMain = OnMain && IsMainThread();
    Ids.push_back(msgId);
    if (auto* c = dynamic_cast<TCounted*>(data)) Values.push_back(c->Value);
    if (Keep) {
      Kept.push_back(data);
      // Clearing the reference tells the postman that the handler now owns the object; left set,
      // the postman releases it after the call.
      data = nullptr;
    }
    // Terminating from inside the handler is what lets a test sit in Run without a timer. Zero
    // turns this off.
    if (StopAfter && static_cast<int>(Values.size()) == StopAfter) Application->Terminate();
  }
  TAppPostman::THandler Method() { return TAppPostman::THandler::Bind<&TReceiver::Receive>(this); }
  ~TReceiver() {
    for (TObject* o : Kept) ReleaseOrFree(o);
  }
};

}  // namespace

// The message id is the worker number and the value is w * 300 + i, so worker 2 sends 600, 601 and
// so on. Workers may interleave freely, but each one's values must arrive in the order it posted
// them.
TEST(AppPostmanTest, WorkersPostsRunOnTheMainThreadInPerWorkerOrder) {
  constexpr int kWorkers = 6, kPosts = 300;
  TAppScope scope;
  TReceiver receiver;
  receiver.StopAfter = kWorkers * kPosts;
  auto box = AppPostman->CreatePostBox(receiver.Method());
  std::atomic<int> freed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(box->Post(w, Create<TCounted>(&freed, w * kPosts + i)));
    });
  EXPECT_TRUE(scope.App->Run());  // the last delivery terminates the loop
  // Run ends only after the delivery of value number 1800, so by then every post has been made and
  // joining cannot block for long.
  for (auto& t : workers) t.join();
  ASSERT_EQ(receiver.Values.size(), size_t(kWorkers * kPosts));
  std::vector<int> next(kWorkers, 0);
  for (size_t k = 0; k < receiver.Values.size(); ++k) {
    const int w = receiver.Ids[k];
    // The counter moves on with each message of that worker, so a lost, doubled or swapped message
    // breaks the comparison.
    EXPECT_EQ(receiver.Values[k], w * kPosts + next[w]++);
  }
  EXPECT_TRUE(receiver.OnMain);
  EXPECT_EQ(freed, kWorkers * kPosts);  // each released exactly once
  EXPECT_EQ(AppPostman->PendingCount(), 0);
}

TEST(AppPostmanTest, HandlerMayTakeTheDataOver) {
  for (bool keep : {false, true}) {
    TAppScope scope;
    TReceiver receiver;
    receiver.Keep = keep;
    auto box = AppPostman->CreatePostBox(receiver.Method());
    std::atomic<int> freed{0};
    EXPECT_TRUE(box->Post(1, Create<TCounted>(&freed, 5)));
    scope.PumpUntil([&] { return !receiver.Values.empty(); });
    EXPECT_EQ(freed, keep ? 0 : 1);
    EXPECT_EQ(receiver.Kept.size(), keep ? 1u : 0u);
  }
}

// A post that cannot be delivered returns false or is dropped, yet its data is still released by
// the box, so callers never free it themselves.
TEST(AppPostmanTest, RefusedPostsReleaseTheirData) {
  enum TCase { NoHandler, ClosedBox, Terminated, ShutDown };
  for (TCase c : {NoHandler, ClosedBox, Terminated, ShutDown}) {
    SCOPED_TRACE(c);
    TAppScope scope;
    TReceiver receiver;
    auto box = AppPostman->CreatePostBox(c == NoHandler ? TAppPostman::THandler() : receiver.Method());
    if (c == ClosedBox) box->Close();
    if (c == Terminated) {
      scope.App->Terminate();
      scope.App->ProcessMessages(0, 0);  // the loop sees WM_QUIT
    }
    if (c == ShutDown) scope.App->Shutdown();
    std::atomic<int> freed{0};
    EXPECT_FALSE(box->Post(1, Create<TCounted>(&freed)));
    EXPECT_EQ(freed, 1);
    // Starts at -1, meaning no answer yet; 0 is a refused send and 1 a handled one.
    std::atomic<int> sent{-1};
    // A box without a handler still goes through the queue; the others answer at once.
    std::thread sender([&] { sent = box->Send(2, Create<TCounted>(&freed)) ? 1 : 0; });
    // The main thread must pump before it joins: a sender waiting on the queue would otherwise
    // never get its answer.
    scope.PumpUntil([&] { return sent != -1; });
    sender.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(freed, 2);
    scope.App->ProcessMessages(0, 0);
    EXPECT_TRUE(receiver.Ids.empty());
    EXPECT_EQ(AppPostman->PendingCount(), 0);
  }
}

namespace {
// A job that posts one result from its worker.
class TResultJob : public TAppPostMonitor {
  QV_CLASS(TResultJob, TAppPostMonitor)
 public:
  TResultJob(std::atomic<int>* freed, std::atomic<bool>* posted) : TAppPostMonitor(true), Freed(freed), Posted(posted) {}
  void Execute() override {
    PostBox->Post(7, Create<TCounted>(Freed, 1));
    *Posted = true;
  }
  // Counts the deliveries; the test expects it to stay at zero.
  void HandleMessage(int32_t, TObject*&) override { ++Handled; }
  std::atomic<int>* Freed;
  std::atomic<bool>* Posted;
  int Handled = 0;
};
}  // namespace

TEST(AppPostmanTest, JobTerminatedBeforeDeliveryNeverReachesItsHandler) {
  for (bool releaseJob : {false, true}) {
    SCOPED_TRACE(releaseJob);
    TAppScope scope;
    std::atomic<int> freed{0};
    std::atomic<bool> posted{false};
    auto job = Ref<TResultJob>::Adopt(Create<TResultJob>(&freed, &posted));
    job->WaitForDone();
    ASSERT_TRUE(posted);
    // The job is done but the main thread has not pumped since, so its one result must still be
    // waiting in the queue.
    EXPECT_EQ(AppPostman->PendingCount(), 1);
    job->Terminate();
    // Read now because the job may be gone after the next line.
    const int handled = job->Handled;
    if (releaseJob) job = nullptr;  // the queued item still holds the box
    // Waits for the release of the data, the one sign of a drained queue that can be seen in both
    // variants.
    scope.PumpUntil([&] { return freed == 1; });
    EXPECT_EQ(handled, 0);
    if (job) {
      EXPECT_EQ(job->Handled, 0);
    }
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(AppPostman->PendingCount(), 0);
  }
}

TEST(AppPostmanTest, SendRunsTheHandlerOnTheMainThreadAndWaits) {
  TAppScope scope;
  TReceiver receiver;
  auto box = AppPostman->CreatePostBox(receiver.Method());
  std::atomic<int> freed{0};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = box->Send(3, Create<TCounted>(&freed, 9)) ? 1 : 0; });
  // The worker is blocked in Send until the handler has run here, so joining it before pumping
  // would deadlock.
  EXPECT_TRUE(scope.PumpUntil([&] { return result != -1; }));
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(receiver.Values, std::vector<int>{9});
  EXPECT_TRUE(receiver.OnMain);
  EXPECT_EQ(freed, 1);
  // On the main thread the handler runs at once.
  EXPECT_TRUE(box->Send(4, Create<TCounted>(&freed, 10)));
  EXPECT_EQ(receiver.Values, (std::vector<int>{9, 10}));
  EXPECT_EQ(freed, 2);
}

TEST(AppPostmanTest, ThreadsPostingAtOnceRegisterOneEventId) {
  TAppScope scope;
  constexpr int kThreads = 16;
  // A postman of its own, so that its first post, the one that registers the event id, happens
  // inside the race below.
  auto postman = Ref<TAppPostman>::Adopt(Create<TAppPostman>());
  TReceiver receiver;
  std::vector<Ref<TAppPostBox>> boxes;
  for (int i = 0; i < kThreads; ++i) boxes.push_back(postman->CreatePostBox(receiver.Method()));
  std::atomic<int> freed{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The barrier holds the threads until all 16 have arrived, so their first posts compete for
      // the registration.
      start.arrive_and_wait();
      EXPECT_TRUE(boxes[i]->Post(i, Create<TCounted>(&freed, i)));
    });
  for (auto& t : threads) t.join();
  scope.PumpUntil([&] { return receiver.Values.size() == kThreads; });
  EXPECT_EQ(receiver.Values.size(), size_t(kThreads));
  ASSERT_NE(postman->EventId(), 0);
  // Ids are handed out in sequence: if the postman holds id n, the next one must be n + 1, while a
  // second registration would have pushed it further.
  EXPECT_EQ(scope.App->AllocEventId(), postman->EventId() + 1);  // no other id was taken
  EXPECT_EQ(freed, kThreads);
}

// Phase 0 comes before the handler and phase 1 after it, with notifiers called in the order they
// were created. The plus sign marks a call that was given an object, which is expected only in
// phase 0, although the posted data is null.
TEST(AppPostmanTest, NotifiersAreToldAroundEveryDeliveryEvenWhenTheHandlerThrows) {
  TAppScope scope;
  struct TWatch {
    std::vector<std::string> Log;
    void First(int32_t phase, int32_t, TObject* p) { Log.push_back("first" + std::to_string(phase) + (p ? "+" : "")); }
    void Second(int32_t phase, int32_t, TObject*) { Log.push_back("second" + std::to_string(phase)); }
    void Handler(int32_t msgId, TObject*&) {
      Log.push_back("handler");
      if (msgId == 2) throw EConvertError("handler failed");
    }
  } watch;
  auto first = MakeRef<TPostmanEventNotifier>(AppPostman, TCallbackNotifyItem::TCallback::Bind<&TWatch::First>(&watch));
  auto second =
      MakeRef<TPostmanEventNotifier>(AppPostman, TCallbackNotifyItem::TCallback::Bind<&TWatch::Second>(&watch));
  auto box = AppPostman->CreatePostBox(TAppPostman::THandler::Bind<&TWatch::Handler>(&watch));
  // The hook lambda captures nothing and can reach this list only because it is static; it is
  // cleared so that a repeated run starts empty.
  static std::vector<std::u16string> shown;
  shown.clear();
  const TExceptionDisplay saved = ExceptionDisplayHook;
  ExceptionDisplayHook = [](const std::u16string&, const std::u16string& m) { shown.push_back(m); };
  box->Post(1, nullptr);
  box->Post(2, nullptr);
  // Each delivery logs five entries, two before the handler, its own and two after, so two
  // deliveries make ten. The throwing one must log its closing pair too.
  scope.PumpUntil([&] { return watch.Log.size() == 10; });
  ExceptionDisplayHook = saved;
  const std::vector<std::string> once = {"first0+", "second0", "handler", "first1", "second1"};
  std::vector<std::string> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(watch.Log, expected);
  EXPECT_EQ(shown, std::vector<std::u16string>{u"handler failed"});
  second = nullptr;  // a released notifier is told no more
  box->Post(3, nullptr);
  // With one notifier left a delivery adds three entries, taking the log from 10 to 13.
  scope.PumpUntil([&] { return watch.Log.size() == 13; });
  EXPECT_EQ(watch.Log.size(), 13u);
}
