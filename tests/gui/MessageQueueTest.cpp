#include "platform/Win32Messages.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

using namespace qv::platform;

namespace {

std::vector<uint32_t> gSeen;
LRESULT RecordProc(HWND w, uint32_t msg, WPARAM wp, LPARAM lp) {
  gSeen.push_back(msg);
  if (msg == WM_USER + 5) return static_cast<LRESULT>(wp * 2);
  if (msg == WM_CREATE && lp) {
    auto* params = *reinterpret_cast<void**>(static_cast<intptr_t>(lp));  // lpCreateParams comes first
    return params ? -1 : 0;                                                // asked to refuse
  }
  return DefWindowProc(w, msg, wp, lp);
}

struct TClass {
  TClass() {
    WNDCLASS cls;
    cls.lpfnWndProc = &RecordProc;
    cls.lpszClassName = u"TQueueTest";
    EXPECT_NE(RegisterClass(cls), 0);
    gSeen.clear();
  }
  ~TClass() { UnregisterClass(u"TQueueTest", nullptr); }
  HWND Make(void* createParam = nullptr) {
    return CreateWindowEx(0, u"TQueueTest", u"", 0, 0, 0, 10, 10, 0, 0, nullptr, createParam);
  }
};

uint32_t gMainThread = GetCurrentThreadId();

void Drain() {
  MSG m;
  while (PeekMessage(m, 0, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace

TEST(MessageQueueTest, WaitsThroughSDLWithoutADisplay) { EXPECT_TRUE(MessageQueueUsesSDL()); }

TEST(MessageQueueTest, FiltersTakeMessagesInOrderAndTheQuitComesLast) {
  Drain();
  PostQuitMessage(3);
  for (uint32_t id : {WM_USER + 1, WM_MOUSEMOVE, WM_USER + 2}) ASSERT_TRUE(PostMessage(0, id, id, 0));
  MSG m;
  ASSERT_TRUE(PeekMessage(m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_MOUSEMOVE);
  ASSERT_TRUE(PeekMessage(m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(m.message, WM_MOUSEMOVE);
  // The quit passes any filter once nothing the filter admits is left.
  ASSERT_TRUE(PeekMessage(m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  std::vector<uint32_t> order;
  while (GetMessage(m, 0, 0, 0)) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessage(m, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueueTest, WindowLifeAndProcedures) {
  TClass cls;
  WNDCLASS again;
  again.lpfnWndProc = &RecordProc;
  again.lpszClassName = u"tqueuetest";  // names ignore case
  EXPECT_EQ(RegisterClass(again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  int refuse = 1;
  EXPECT_EQ(cls.Make(&refuse), 0u);  // WM_CREATE answered -1
  const HWND w = cls.Make();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(SendMessage(w, WM_USER + 5, 21, 0), 42);
  gSeen.clear();
  EXPECT_TRUE(PostMessage(w, WM_USER + 6, 0, 0));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(gSeen, (std::vector<uint32_t>{WM_DESTROY, WM_NCDESTROY}));
  MSG m;
  EXPECT_FALSE(PeekMessage(m, 0, 0, 0, PM_REMOVE));  // its posted message went with it
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(errno, EBADF);  // what the core's system-error report reads
}

TEST(MessageQueueTest, OtherThreadsPostAndSendToTheMainThread) {
  TClass cls;
  const HWND w = cls.Make();
  std::atomic<LRESULT> sent{-1};
  std::atomic<bool> noQueue{true};
  std::thread worker([&] {
    noQueue = !PostThreadMessage(GetCurrentThreadId() + 100000, WM_USER, 0, 0);
    // A sent message runs only while the main thread takes messages: once it is
    // answered, the main thread is inside the GetMessage below, and the post has to
    // wake it.
    sent = SendMessage(w, WM_USER + 5, 4, 0);
    PostMessage(w, WM_USER + 1, 0, 0);
    EXPECT_FALSE(DestroyWindow(w));  // not this thread's window
  });
  MSG m;
  const int32_t got = GetMessage(m, 0, 0, 0);
  worker.join();
  ASSERT_EQ(got, 1);
  EXPECT_EQ(sent, 8) << "the sent message ran while GetMessage waited";
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_TRUE(noQueue);
  DestroyWindow(w);
}

TEST(MessageQueueTest, RegisteredMessagesAndMissingBindings) {
  const uint32_t a = RegisterWindowMessage(u"TaskbarButtonCreated");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage(u"taskbarbuttoncreated"), a);
  EXPECT_NE(RegisterWindowMessage(u"MSWHEEL_ROLLMSG"), a);
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
  EXPECT_FALSE(AddClipboardFormatListener(1));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SetWinEventHook(0x20, 0x20, nullptr, nullptr, 0, 0, 0), 0u);
}

TEST(MessageQueueTest, SDLEventsReachTheHookAndPostsWakeTheWaitWithOrWithoutVideo) {
  static std::vector<uint32_t> native;
  static std::atomic<size_t> heard{0};
  native.clear();
  heard = 0;
  NativeEventHook = [](const void* ev) {
    native.push_back(static_cast<const SDL_Event*>(ev)->type);
    ++heard;
  };
  const uint32_t type = SDL_RegisterEvents(1);
  for (bool video : {false, true}) {
    SCOPED_TRACE(video);
    // The tests run on SDL's offscreen driver, which is always there.
    if (video) ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Event ev{};
    ev.type = type;
    const size_t before = heard;
    SDL_PushEvent(&ev);
    std::atomic<bool> reached{false};
    std::thread worker([&] {
      // The pushed event reaches the hook once the main thread pumps inside its
      // wait; the post then has to wake that wait.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (heard == before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      reached = heard != before;
      PostThreadMessage(gMainThread, WM_USER + 3, 0, 0);
    });
    MSG m;
    const int32_t got = GetMessage(m, 0, 0, 0);
    worker.join();
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_TRUE(reached) << "the SDL event reached the hook while GetMessage waited";
    ASSERT_EQ(got, 1);
    EXPECT_EQ(m.message, WM_USER + 3u);
  }
  NativeEventHook = nullptr;
  for (uint32_t t : native) EXPECT_EQ(t, type);  // the layer's own wake-ups stay inside
}

// The window losing the capture hears of it; a window told to cancel its modes, or
// disabled, lets go of it (the default procedure does, as on Windows).
TEST(MessageQueueTest, CancelModeAndDisablingReleaseTheCaptureAndTellTheWindow) {
  TClass cls;
  const HWND a = cls.Make(), b = cls.Make();
  ASSERT_TRUE(a && b);
  struct TCase {
    const char* What;
    std::function<void()> Act;
    std::vector<uint32_t> Seen;
  } cases[] = {
      {"WM_CANCELMODE", [&] { SendMessage(a, WM_CANCELMODE, 0, 0); }, {WM_CANCELMODE, WM_CAPTURECHANGED}},
      {"disabling", [&] { EnableWindow(a, false); }, {WM_CANCELMODE, WM_CAPTURECHANGED}},
      {"another window taking it", [&] { SetCapture(b); }, {WM_CAPTURECHANGED}},
      {"released", [&] { ReleaseCapture(); }, {WM_CAPTURECHANGED}},
  };
  for (const TCase& c : cases) {
    EnableWindow(a, true);
    ReleaseCapture();
    SetCapture(a);
    ASSERT_EQ(GetCapture(), a);
    gSeen.clear();
    c.Act();
    EXPECT_NE(GetCapture(), a) << c.What;
    EXPECT_EQ(gSeen, c.Seen) << c.What;
  }
  // A window that does not hold the capture keeps it where it is when disabled.
  SetCapture(b);
  EnableWindow(a, true);
  EnableWindow(a, false);
  EXPECT_EQ(GetCapture(), b);
  ReleaseCapture();
  DestroyWindow(a);
  DestroyWindow(b);
  Drain();
}
