// Round trips from a worker to the main thread through the application object's
// loop (the message queue waiting on SDL's event queue) against the core's default
// owner loop (a condition variable), measured in the same run: a worker sends N
// items through a post box and waits for each, then posts N items and waits for
// the last. Prints both rates and, last, the ratio of the shell's send rate to the
// reference's. Not a test: run it by hand.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/OwnerLoop.h"
#include "data/Data.h"
#include "shell/AppPostman.h"
#include "shell/Gui.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct TCounter {
  std::atomic<int> Count{0};
  void Handle(qv::TObject*, int32_t, int64_t) { ++Count; }
};

// Sends through the default owner loop, run by this thread.
double ReferenceSends(qv::TOwnerLoop* loop) {
  TCounter counter;
  const int32_t id = loop->NewEvent(qv::TEventListHandler::Bind<&TCounter::Handle>(&counter));
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) loop->SendEvent(id, nullptr);
    done = true;
  });
  loop->RunUntil([&] { return done.load(); }, 120000);
  worker.join();
  const double s = Seconds(start);
  loop->Unsubscribe(id, qv::TEventListHandler::Bind<&TCounter::Handle>(&counter));
  return s;
}

struct TSink {
  int Count = 0;
  void Receive(int32_t, qv::TObject*&) { ++Count; }
};

// Sends, then posts, through the application's loop run by this thread.
double ShellRun(bool send) {
  qv::CreateApplication();
  qv::TWinApplication* app = qv::WindowsApplication;
  TSink sink;
  auto box = qv::AppPostman->CreatePostBox(qv::TAppPostman::THandler::Bind<&TSink::Receive>(&sink));
  const auto start = Clock::now();
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) send ? box->Send(1, nullptr) : box->Post(1, nullptr);
  });
  while (sink.Count < kRounds) {
    if (app->ProcessMessages(0, 0) == 0) qv::platform::WaitMessageTimeout(100);
  }
  const double s = Seconds(start);
  worker.join();
  qv::TRefObject::Free(app);
  return s;
}

}  // namespace

int main() {
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  const double reference = ReferenceSends(qv::DefaultOwnerLoop());
  qv::InitGui();
  const double shellSends = ShellRun(true);
  const double shellPosts = ShellRun(false);
  std::printf("owner loop sends:  %d in %.3f s, %.0f/s\n", kRounds, reference, kRounds / reference);
  std::printf("application sends: %d in %.3f s, %.0f/s\n", kRounds, shellSends, kRounds / shellSends);
  std::printf("application posts: %d in %.3f s, %.0f/s\n", kRounds, shellPosts, kRounds / shellPosts);
  std::printf("ratio=%.2f\n", reference / shellSends);
  qv::FinalizeGui();
  qv::FinalizeData();
  qv::FinalizeCore();
  return 0;
}
