/*
 * Exercises the application object through its real message queue: calls, events and window
 * messages are posted, the queue is pumped on the test's own thread, and the logs filled by the
 * handlers are compared with the expected order. Termination, shutdown draining, exception
 * display, mouse and wheel routing, clipboard notices and the shared timer are covered the same
 * way. Much of the state is process-wide, such as Application, MainThreadId, ExceptionDisplayHook
 * and the static members of the test window class, so tests clear it or put it back. Locals bound
 * as handlers must stay alive until the queue has finished with them.
 */
#include "shell/Application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Exceptions.h"
#include "core/OwnerLoop.h"
#include "core/Timers.h"
#include "gui/GuiTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// Target for queued calls. Each run appends the text behind ptr and the number, so "a" with 0 is
// logged as "a0"; ptr must therefore point to a terminated string. Method binds this object's
// address, so the log has to outlive the calls queued on it.
struct TCallLog {
  std::vector<std::string> Order;
  int Calls = 0;
  bool ReleaseInCall = false;
  TCallHandle* Handle = nullptr;
  void Call(void* ptr, int32_t i, TObject*) {
    ++Calls;
    Order.push_back(static_cast<const char*>(ptr) + std::to_string(i));
    // Drops the caller's reference while the call is still running, which is the
    // ReleasedDuringCall case.
    if (ReleaseInCall && Handle) TRefObject::Release(Handle);
  }
  TCallMethod Method() { return TCallMethod::Bind<&TCallLog::Call>(this); }
};

// A window class whose procedure records messages (and may throw).
struct TTestWindows {
  // Static because a window procedure is a plain function with no object to reach. The constructor
  // empties the list, so messages from an earlier test do not show up in the next one.
  static inline std::vector<std::pair<HWND, uint32_t>> Seen;
  static inline std::vector<std::string>* Order = nullptr;
  // Both throws come before the recording, so WM_USER + 7 and WM_USER + 8 never appear in Seen.
  // Mouse messages are also noted in Order, but only while a test has pointed it at a log.
  static LRESULT Proc(HWND w, uint32_t msg, WPARAM wp, LPARAM lp) {
    if (msg >= platform::WM_MOUSEFIRST && msg <= platform::WM_MOUSELAST && Order) Order->push_back("mouse");
    if (msg == platform::WM_USER + 7) throw EConvertError("bad value from a window");
    if (msg == platform::WM_USER + 8) throw std::runtime_error("plain failure");
    Seen.emplace_back(w, msg);
    return platform::DefWindowProc(w, msg, wp, lp);
  }
  TTestWindows() {
    WNDCLASS cls;
    cls.lpfnWndProc = &Proc;
    cls.lpszClassName = u"TTestWindow";
    platform::RegisterClass(cls);
    Seen.clear();
  }
  // Windows are destroyed before their class is unregistered, since a class cannot be removed
  // while windows of it exist. Order is reset because it points into a test's local log.
  ~TTestWindows() {
    for (HWND w : Made) platform::DestroyWindow(w);
    platform::UnregisterClass(u"TTestWindow", nullptr);
    Order = nullptr;
  }
  // The defaults give a hidden window of no size, which is enough to receive posted messages. A
  // test that depends on the pointer position has to pass bounds and visibility.
  HWND Make(int x = 0, int y = 0, int w = 0, int h = 0, bool visible = false) {
    HWND hwnd = platform::CreateWindowEx(0, u"TTestWindow", u"", visible ? platform::WS_VISIBLE : 0, x, y, w, h, 0, 0,
                                         nullptr, nullptr);
    Made.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> Made;
};

// Filled by CaptureDisplay while that is installed as the exception hook. It lives as long as the
// process, so tests clear it before they install the hook.
std::vector<std::pair<std::u16string, std::u16string>> gShown;
void CaptureDisplay(const std::u16string& cls, const std::u16string& msg) { gShown.emplace_back(cls, msg); }

}  // namespace

TEST(ApplicationTest, FactoryMakesTheOneApplicationWithItsHiddenWindow) {
  TAppScope scope;
  ASSERT_NE(scope.App, nullptr);
  EXPECT_EQ(Application, scope.App);
  EXPECT_EQ(AppEventList(), scope.App);  // lower layers post to it
  EXPECT_TRUE(platform::IsWindow(scope.App->Handle()));
  EXPECT_FALSE(platform::IsWindowVisible(scope.App->Handle()));
  scope.App->SetTitle(u"Quorvane");
  EXPECT_EQ(platform::GetWindowText(scope.App->Handle()), u"Quorvane");
  EXPECT_GE(WakeMessage, 0x1400u);
  // Timers made from now on tick through the application's queue.
  TCustomTimer* timer = MultiTimerFactoryHook();
  // The hook returns the base type; the cast proves which kind was made and gives access to its
  // event list.
  auto* threadTimer = dynamic_cast<TThreadTimer*>(timer);
  ASSERT_NE(threadTimer, nullptr);
  EXPECT_EQ(threadTimer->EventList(), scope.App);
  // The timer was made by calling the hook directly, so the test has to free it.
  TRefObject::Free(timer);
}

TEST(ApplicationTest, CallsPostedFromWorkersRunOnTheMainThreadInOrder) {
  TAppScope scope;
  struct TLog {
    std::vector<int> Values;
    // Combined with "and" on every call, so a single call on the wrong thread leaves it false for
    // good.
    bool OnMain = true;
    void Call(void*, int32_t i, TObject*) {
      OnMain = OnMain && IsMainThread();
      Values.push_back(i);
    }
  } log;
  std::atomic<int> freed{0};
  std::thread([&] {
    for (int i = 0; i < 50; ++i) {
      // Every call carries its own counted object, which raises freed when it is destroyed. Fifty
      // calls must thus end with freed at 50, which also shows that no handle leaked.
      TCallHandle* h = scope.App->PostCall(TCallMethod::Bind<&TLog::Call>(&log), nullptr, i, Create<TCounted>(&freed));
      // Inside the lambda a failed assertion leaves only the worker, not the test; the pump below
      // would then miss its count of 50.
      ASSERT_NE(h, nullptr);
      // The caller keeps its reference until the call has run; the dispatcher drops it.
    }
  }).join();
  EXPECT_TRUE(scope.PumpUntil([&] { return log.Values.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log.Values[i], i);
  EXPECT_TRUE(log.OnMain);
  EXPECT_EQ(freed, 50);  // every handle gone with its object argument
}

// The four ways a queued call's handle can go.
TEST(ApplicationTest, PostCallHandleLifetimes) {
  // Each case gets a fresh application and log, so the shutdown in the last case cannot affect
  // another one.
  enum TCase { ReleasedBeforeRun, ReleasedDuringCall, KeptByCaller, PostedAfterShutdown };
  for (TCase c : {ReleasedBeforeRun, ReleasedDuringCall, KeptByCaller, PostedAfterShutdown}) {
    SCOPED_TRACE(c);
    TAppScope scope;
    TCallLog log;
    std::atomic<int> freed{0};
    if (c == PostedAfterShutdown) scope.App->Shutdown();
    TCallHandle* h = scope.App->PostCall(log.Method(), const_cast<char*>("call"), 1, Create<TCounted>(&freed));
    if (c == PostedAfterShutdown) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(freed, 1);  // refused: the object argument went with the handle
      // Nothing was queued, so there is nothing to pump and no handle to look at.
      continue;
    }
    ASSERT_NE(h, nullptr);
    // One of the two references is the caller's. Releasing it before the dispatch leaves one, and
    // the call is then expected to be skipped (Calls stays 0) while its object is still freed.
    EXPECT_EQ(h->RefCount(), 2);
    if (c == ReleasedBeforeRun) TRefObject::Release(h);
    // In the ReleasedBeforeRun case this pointer is stored but not used, because ReleaseInCall is
    // false there.
    log.Handle = h;
    log.ReleaseInCall = c == ReleasedDuringCall;
    scope.PumpUntil([&] { return scope.App->QueuedCount() == 0; });
    EXPECT_EQ(log.Calls, c == ReleasedBeforeRun ? 0 : 1);
    EXPECT_EQ(freed, 1);  // the handle does not outlive the dispatch
  }
}

TEST(ApplicationTest, TerminateFromAWorkerEndsRunAndPostsTheQuitOnce) {
  TAppScope scope;
  struct TWatch {
    int Terminates = 0, LoopEnds = 0;
    void OnTerminate(TObject*) { ++Terminates; }
    void OnLoopEnd(TObject*, int32_t, int64_t) { ++LoopEnds; }
  } watch;
  scope.App->OnTerminate = TNotifyEvent::Bind<&TWatch::OnTerminate>(&watch);
  scope.App->Subscribe(0, TEventListHandler::Bind<&TWatch::OnLoopEnd>(&watch));
  // The delay gives Run time to start waiting, so the request normally has to wake a loop that is
  // already idle. The second Terminate must add neither a notification nor another quit message.
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    scope.App->Terminate();
    scope.App->Terminate();
  });
  EXPECT_TRUE(scope.App->Run());
  // Run may return while the worker is still inside its second Terminate; joining first makes the
  // checks below see the final state.
  worker.join();
  EXPECT_TRUE(scope.App->Terminated());
  EXPECT_TRUE(scope.App->QuitPosted);
  EXPECT_EQ(watch.Terminates, 1);
  EXPECT_EQ(watch.LoopEnds, 1);
  MSG msg;
  EXPECT_FALSE(platform::PeekMessage(msg, 0, 0, 0, platform::PM_REMOVE));  // no second WM_QUIT
  // An equal handler is bound again to name the subscription. The watch object is destroyed before
  // the application, so it must not stay subscribed.
  scope.App->Unsubscribe(0, TEventListHandler::Bind<&TWatch::OnLoopEnd>(&watch));
}

TEST(ApplicationTest, ProcessMessagesTakesTheQuitOnceAndStopsThere) {
  TAppScope scope;
  TTestWindows windows;
  const HWND w = windows.Make();
  scope.App->Terminate();  // main thread: PostQuitMessage
  scope.App->Terminate();
  EXPECT_TRUE(scope.App->QuitPosted);
  // The quit is taken from the queue here and counted as one message; Terminated is checked after
  // that.
  EXPECT_EQ(scope.App->ProcessMessages(0, 0), 1);  // the quit counts
  EXPECT_TRUE(scope.App->Terminated());
  platform::PostMessage(w, platform::WM_USER, 0, 0);
  // Only the WM_USER message is left, hence 1. A second quit from the repeated Terminate would
  // have been met first.
  EXPECT_EQ(scope.App->ProcessMessages(0, 0), 1);  // no second quit is waiting
}

TEST(ApplicationTest, ShutdownRunsQueuedWorkThenRefusesPosts) {
  TAppScope scope;
  struct TSink {
    int Runs = 0;
    void Handle(TObject*, int32_t, int64_t) { ++Runs; }
  } sink;
  const int32_t id = scope.App->NewEvent(TEventListHandler::Bind<&TSink::Handle>(&sink));
  std::atomic<int> freed{0};
  // Queued but not pumped: the handler can only run from inside Shutdown, which is how Runs
  // reaches 1 below.
  scope.App->PostEvent(id, Create<TCounted>(&freed));
  EXPECT_TRUE(scope.App->Shutdown());  // no blockers: returns at once
  EXPECT_EQ(sink.Runs, 1);
  EXPECT_TRUE(scope.App->Closed());
  EXPECT_FALSE(platform::IsWindow(scope.App->Handle()));
  // After the shutdown the post is refused but still takes ownership of its object. So freed goes
  // from 1 to 2 while Runs stays at 1.
  scope.App->PostEvent(id, Create<TCounted>(&freed));
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(scope.App->QueuedCount(), 0);
  EXPECT_EQ(sink.Runs, 1);
}

TEST(ApplicationTest, DrainWaitsForBlockersAndRunsTheirPosts) {
  TAppScope scope;
  TCallLog log;
  int blocker = 0;
  // The address of a local int serves purely as an identity. The same address must be given on
  // removal, and it must not be used as a real object.
  scope.App->AddShutdownBlocker(reinterpret_cast<TObject*>(&blocker));
  // Taken before the worker starts: on a busy machine this thread may run again only
  // well into the worker's sleep.
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The post has to come before the removal: once the last blocker is gone the drain may finish,
    // and a later post would be refused.
    scope.App->PostCall(log.Method(), const_cast<char*>("late"), 0, nullptr);
    scope.App->RemoveShutdownBlocker(reinterpret_cast<TObject*>(&blocker));
  });
  EXPECT_TRUE(scope.App->Shutdown());
  worker.join();
  EXPECT_EQ(log.Calls, 1);  // posted by the blocker while the drain waited
  // The worker sleeps 50 ms; asking for only 40 leaves some slack for clock differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(ApplicationDeathTest, DrainHeldByABlockerPastItsLimitExitsNonZero) {
  // The block runs in a child process, so its exit and its changed globals do not touch the other
  // tests. If Shutdown returned, the exit code would be 0 and the check would fail.
  EXPECT_EXIT(
      {
        TAppScope scope;
        scope.App->DrainTimeoutMs = 200;
        int blocker = 0;
        scope.App->AddShutdownBlocker(reinterpret_cast<TObject*>(&blocker));
        scope.App->Shutdown();
        std::_Exit(0);  // not reached
      },
      testing::ExitedWithCode(1), "blockers still running");
  // Same stall with ExitCode set beforehand: the process must end with 3 and not with the 1
  // expected above.
  EXPECT_EXIT(
      {
        TAppScope scope;
        scope.App->DrainTimeoutMs = 100;
        ExitCode = 3;  // an exit code the program already set is kept
        int blocker = 0;
        scope.App->AddShutdownBlocker(reinterpret_cast<TObject*>(&blocker));
        scope.App->Shutdown();
        std::_Exit(0);
      },
      testing::ExitedWithCode(3), "");
}

TEST(ApplicationTest, ExceptionInAWindowMessageIsShownAndTheLoopGoesOn) {
  TAppScope scope;
  TTestWindows windows;
  const HWND w = windows.Make();
  gShown.clear();
  // The hook is process-wide. It is put back before the first ASSERT, since a failed ASSERT leaves
  // the test at once and would keep the capture installed for later tests.
  const TExceptionDisplay saved = ExceptionDisplayHook;
  ExceptionDisplayHook = &CaptureDisplay;
  platform::PostMessage(w, platform::WM_USER + 7, 0, 0);
  platform::PostMessage(w, platform::WM_USER + 8, 0, 0);
  platform::PostMessage(w, platform::WM_USER + 9, 0, 0);
  scope.App->ProcessMessages(0, 0);
  ExceptionDisplayHook = saved;
  ASSERT_EQ(gShown.size(), 2u);
  EXPECT_EQ(gShown[0], std::make_pair(std::u16string(u"EConvertError"), std::u16string(u"bad value from a window")));
  // Only the message is compared for the plain standard exception; the class name is checked for
  // EConvertError alone.
  EXPECT_EQ(gShown[1].second, u"plain failure");
  ASSERT_FALSE(TTestWindows::Seen.empty());
  EXPECT_EQ(TTestWindows::Seen.back().second, platform::WM_USER + 9);  // the loop went on
}

TEST(ApplicationTest, DefaultExceptionDisplayWritesClassAndMessageToStandardError) {
  // Capturing has to start before the call; reading the captured text also ends the capture.
  testing::internal::CaptureStderr();
  DefaultExceptionDisplay(u"EConvertError", u"bad value");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "EConvertError: bad value\n");
}

TEST(ApplicationTest, ExceptionInAQueuedCallIsShownNotSwallowed) {
  TAppScope scope;
  gShown.clear();
  const TExceptionDisplay saved = ExceptionDisplayHook;
  ExceptionDisplayHook = &CaptureDisplay;
  struct TThrower {
    // 300 characters go in and 255 must come out, so the display is seen to cut the text and not
    // to drop it.
    void Call(void*, int32_t, TObject*) { throw EConvertError(std::string(300, 'x')); }
  } thrower;
  TCallLog log;
  scope.App->PostCall(TCallMethod::Bind<&TThrower::Call>(&thrower), nullptr, 0, nullptr);
  // Queued behind the throwing call, so its run shows that the dispatcher survived the exception.
  scope.App->PostCall(log.Method(), const_cast<char*>("after"), 0, nullptr);
  scope.PumpUntil([&] { return log.Calls == 1; });
  ExceptionDisplayHook = saved;
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].second.size(), 255u);  // the display's limit
  EXPECT_EQ(log.Calls, 1);
}

TEST(ApplicationTest, MouseMessagesRunRightAfterEachPostedItemUnlessCaptured) {
  for (bool captured : {false, true}) {
    SCOPED_TRACE(captured);
    TAppScope scope;
    TTestWindows windows;
    const HWND w = windows.Make();
    const HWND other = windows.Make();
    TCallLog log;
    // Calls and mouse messages write to the same list, which makes their relative order visible.
    TTestWindows::Order = &log.Order;
    // With the capture held by another window, the mouse message must wait until both posted calls
    // have run. Without it, the message is handled after the first call, although it was posted
    // last.
    if (captured) platform::SetCapture(other);
    scope.App->PostCall(log.Method(), const_cast<char*>("a"), 0, nullptr);
    scope.App->PostCall(log.Method(), const_cast<char*>("b"), 0, nullptr);
    platform::PostMessage(w, platform::WM_MOUSEMOVE, 0, 0);
    scope.PumpUntil([&] { return log.Order.size() == 3; });
    // The capture belongs to the platform layer and not to this scope, so it is released before
    // the round ends.
    platform::ReleaseCapture();
    const std::vector<std::string> expected =
        captured ? std::vector<std::string>{"a0", "b0", "mouse"} : std::vector<std::string>{"a0", "mouse", "b0"};
    EXPECT_EQ(log.Order, expected);
  }
}

TEST(ApplicationTest, WheelGoesToTheWindowUnderThePointer) {
  TAppScope scope;
  TTestWindows windows;
  const HWND focus = windows.Make();
  const HWND under = windows.Make(100, 100, 50, 50, true);
  // Packs a position as mouse messages carry it, x in the low 16 bits and y above them. For (120,
  // 130) that is 130 * 65536 + 120 = 8519800.
  auto point = [](int x, int y) { return static_cast<LPARAM>((y << 16) | (x & 0xFFFF)); };
  // Posted to the focus window, but (120, 130) lies inside the visible window spanning 100 to 150
  // both ways, so that one must receive it. The next message, at (10, 10), hits neither and stays
  // with its original target.
  platform::PostMessage(focus, platform::WM_MOUSEWHEEL, 0, point(120, 130));
  platform::PostMessage(focus, platform::WM_MOUSEWHEEL, 0, point(10, 10));  // over no window
  scope.App->ProcessMessages(0, 0);
  std::vector<HWND> wheelTargets;
  for (auto& [hwnd, msg] : TTestWindows::Seen)
    if (msg == platform::WM_MOUSEWHEEL) wheelTargets.push_back(hwnd);
  EXPECT_EQ(wheelTargets, (std::vector<HWND>{under, focus}));
}

TEST(ApplicationTest, ClipboardNotifiersFollowTheirLifetime) {
  TAppScope scope;
  struct TSeen {
    std::vector<TObject*> Senders;
    void Changed(TObject* s) { Senders.push_back(s); }
  } seen;
  auto first = MakeRef<TClipbrdNotifier>(TNotifyEvent::Bind<&TSeen::Changed>(&seen));
  auto second = MakeRef<TClipbrdNotifier>(TNotifyEvent::Bind<&TSeen::Changed>(&seen));
  // SendMessage calls the window procedure directly, so the handlers have run when it returns and
  // no pump is needed.
  platform::SendMessage(scope.App->Handle(), platform::WM_CLIPBOARDUPDATE, 0, 0);
  EXPECT_EQ(seen.Senders, (std::vector<TObject*>{first.Get(), second.Get()}));  // oldest first
  first = nullptr;
  platform::SendMessage(scope.App->Handle(), platform::WM_CLIPBOARDUPDATE, 0, 0);
  // Two notices from the first update and one from the second: the released notifier no longer
  // reports.
  EXPECT_EQ(seen.Senders.size(), 3u);
  EXPECT_EQ(seen.Senders.back(), second.Get());
}

TEST(ApplicationTest, AFailedQuitPostIsRetriedByTheNextTerminate) {
  TAppScope scope;
  const uint32_t mainThread = MainThreadId;
  MainThreadId = mainThread + 100000;  // a thread without a queue: the post fails
  scope.App->Terminate();
  EXPECT_TRUE(scope.App->TerminateRequested);
  // Request and successful post are separate flags. With a single flag, the next Terminate could
  // not tell that the quit still has to be sent.
  EXPECT_FALSE(scope.App->QuitPosted);
  MainThreadId = mainThread;
  // Called from a worker, with the thread id put back, so the quit again has to be posted across
  // threads, and this time there is a queue to receive it.
  std::thread([&] { scope.App->Terminate(); }).join();
  EXPECT_TRUE(scope.App->QuitPosted);
  scope.App->ProcessMessages(0, 0);
  EXPECT_TRUE(scope.App->Terminated());
}

TEST(ApplicationTest, HiddenWindowThatCannotBeMadeRaisesTheSystemError) {
  // An application left from earlier would still hold the window class name that is about to be
  // taken.
  if (WindowsApplication) TRefObject::Free(WindowsApplication);
  WNDCLASS taken;
  taken.lpszClassName = TWinApplication::kClassName;
  // Taking the name first makes the application's own window setup fail.
  ASSERT_NE(platform::RegisterClass(taken), 0);
  EXPECT_THROW(CreateApplication(), EOSError);
  // Both globals must be null after the exception, so that nobody sees a half-built application
  // and a later attempt can start afresh.
  EXPECT_EQ(WindowsApplication, nullptr);
  EXPECT_EQ(Application, nullptr);
  platform::UnregisterClass(TWinApplication::kClassName, nullptr);
  TAppScope scope;  // and works again once the name is free
  EXPECT_NE(scope.App, nullptr);
}

namespace {
struct TTickCounter {
  int Ticks = 0;
  void Tick(TTimerEvent*) { ++Ticks; }
};
}  // namespace

// The shared timer outlives applications: one freed by its owner goes at once
// (a later stale free used to destroy it under the timer), and timers started
// afterwards tick through the next application.
TEST(ApplicationTest, SharedTimerSurvivesTheApplicationItTickedThrough) {
  // Starts without a shared timer, so one made in an earlier test has no influence here.
  FreeSharedMultiTimer();
  TTickCounter counter;
  TTimerRec rec;
  InitTimerRec(rec);
  rec.OnTimer = TTimerEvent::TOnTimer::Bind<&TTickCounter::Tick>(&counter);
  rec.Interval = 5;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TAppScope scope;
    // Reset each round, so ticks through the previous application cannot satisfy the wait for two.
    counter.Ticks = 0;
    SetTimerEnabled(rec, true);
    ASSERT_TRUE(IsTimerEnabled(rec));
    EXPECT_TRUE(scope.PumpUntil([&] { return counter.Ticks >= 2; }));
    StopTimer(rec);
    TApplication* app = scope.App;
    // Read before the free because the object cannot be asked afterwards; it is used only in the
    // failure message.
    const int32_t refs = app->RefCount();
    // The owner's free ends it now, with the shared timer still made.
    TRefObject::Free(app);
    // The application is already gone, so the scope must not keep a pointer to it.
    scope.App = nullptr;
    EXPECT_EQ(Application, nullptr) << "refs before the free: " << refs;
    EXPECT_EQ(WindowsApplication, nullptr);
  }
  FreeSharedMultiTimer();
}
