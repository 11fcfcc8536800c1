/*
 * Keeps a Win32-style window and message model over SDL. Window records and classes sit in one
 * process-wide TState, and each thread using messages has a TQueue. Posts go to the queue of the
 * window's thread, where TakeMessage pumps SDL, runs sent messages, then hands out a posted
 * message, a paint or the quit. A queue's lock may be held while taking the state's lock, so the
 * two must not be nested the other way round. Window procedures run with neither held, and
 * InitMessageQueue must run on the thread that is to pump SDL.
 */
#include "platform/Win32Messages.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/NativeWindowsInternal.h"
#include "platform/Platform.h"

namespace qv::platform {

// Receives a pointer to each SDL event that native::HandleEvent declined, apart from the layer's
// own wake-ups; while null, such events are dropped.
TNativeEventHook NativeEventHook = nullptr;

namespace {

thread_local uint32_t tLastError = 0;

int ErrnoOf(uint32_t code) {
  switch (code) {
    case 0: return 0;
    case ERROR_INVALID_WINDOW_HANDLE: return EBADF;
    case ERROR_CLASS_ALREADY_EXISTS: return EEXIST;
    case ERROR_CLASS_DOES_NOT_EXIST: return ENOENT;
    case ERROR_CLASS_HAS_WINDOWS: return EBUSY;
    case ERROR_INVALID_THREAD_ID: return ESRCH;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    default: return EINVAL;
  }
}

// Always false, so bool functions can return it directly; others follow the call with a comma and
// 0, which discards the false.
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Makes the lookup key for class and message names. Only A to Z change (65 becomes 97), so names
// differing in the case of other letters stay distinct.
std::u16string FoldAscii(const std::u16string& s) {
  std::u16string r = s;
  for (char16_t& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

// A message sent from another thread, waiting for its result.
struct TSent {
  HWND Window = 0;
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  // Stays 0 when the window dies or its procedure throws before answering.
  LRESULT Result = 0;
  bool Done = false;
  std::mutex Lock;
  std::condition_variable Cond;
};

// A posted message; input from the window system also keeps the modifier keys held
// when it happened (SDL_Keymod bits, -1 for other messages).
struct TPosted : MSG {
  int32_t Mods = -1;
};

// The modifier keys of the input message this thread took last, -1 when the message
// it took last was not input: the keys a control reads while handling a key or a
// click are the ones held when it happened, however late the thread gets to it.
thread_local int32_t tInputMods = -1;

struct TQueue {
  std::mutex Lock;
  std::condition_variable Cond;
  std::deque<TPosted> Posted;
  std::deque<std::shared_ptr<TSent>> Sent;
  uint64_t Generation = 0;  // counts every arrival
  bool Quit = false;
  int32_t QuitCode = 0;
  bool UsesSDL = false;
  bool WakePending = false;  // an SDL wake-up event is on its way
};

// FindWindow hands out copies of this record, so a lasting change must be made on the entry in
// TState::Windows under the state's lock.
struct TWindow {
  HWND Handle = 0;
  std::u16string ClassKey;
  WNDPROC Proc = nullptr;
  uint32_t Style = 0, ExStyle = 0;
  HWND Parent = 0;
  intptr_t UserData = 0;
  const void* Instance = nullptr;
  uint32_t Thread = 0;
  std::u16string Text;
  // Screen coordinates for a top-level window, the parent's client coordinates for a WS_CHILD one.
  RECT Rect;
  bool Visible = false;
  bool Enabled = true;
  int32_t ShowState = SW_HIDE;
  RECT Update;  // client coordinates; empty: nothing to paint
};

inline bool RectEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

struct TState {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::shared_ptr<TQueue>> Queues;
  std::map<HWND, TWindow> Windows;  // ordered: newer handles are larger
  std::unordered_map<std::u16string, WNDCLASS> Classes;
  // Kept across FinalizeMessageQueue, so a registered name keeps its number for the life of the
  // process.
  std::unordered_map<std::u16string, uint32_t> Names;
  uint32_t NextName = 0xC000;
  uint16_t NextAtom = 0xC000;
  HWND NextHandle = 0x10000;
  HWND Capture = 0;
  uint32_t SDLThread = 0;
  uint32_t WakeType = 0;
  bool Started = false;
  bool SDLStarted = false;
};

TState& State() {
  static TState* s = new TState;  // outlives windows released late at exit
  return *s;
}

// Returns a shared reference, so a thread still using its queue keeps it alive after
// FinalizeMessageQueue clears the map. With create false, a thread that has no queue yet gives
// null.
std::shared_ptr<TQueue> QueueOf(uint32_t thread, bool create) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Queues.find(thread);
  if (it != s.Queues.end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<TQueue>();
  s.Queues.emplace(thread, q);
  return q;
}

std::shared_ptr<TQueue> OwnQueue() { return QueueOf(GetCurrentThreadId(), true); }

// Called with the queue's lock held after something arrived.
void WakeLocked(TQueue& q) {
  ++q.Generation;
  q.Cond.notify_all();
  // One pending wake-up covers any number of arrivals: three posts before the SDL thread polls
  // push one event. A failed push leaves the flag clear, so the next arrival tries again.
  if (q.UsesSDL && !q.WakePending) {
    SDL_Event ev{};
    ev.type = State().WakeType;
    if (SDL_PushEvent(&ev) == 1) q.WakePending = true;
  }
}

bool SetWindowTextRecord(HWND window, const std::u16string& text);

// Copies the record out so the caller can run its procedure without the state's lock. The last
// error is left alone; callers that report failure call Fail themselves.
bool FindWindow(HWND window, TWindow& out) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return false;
  out = it->second;
  return true;
}

// Looks the procedure up at call time, so a message queued before SetWindowLongPtr swapped it
// reaches the new one. A window that is gone or has no procedure yields 0.
LRESULT CallProcOf(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWindow w;
  if (!FindWindow(window, w) || !w.Proc) return 0;
  return w.Proc(window, msg, wParam, lParam);
}

void HandleSDLEvent(TQueue& q, const SDL_Event& ev) {
  if (ev.type == State().WakeType) {
    std::lock_guard<std::mutex> g(q.Lock);
    // Were this left set, later arrivals would push no event and an SDL wait would sleep through
    // them until its timeout.
    q.WakePending = false;
    return;
  }
  if (native::HandleEvent(ev)) return;
  if (NativeEventHook) NativeEventHook(&ev);
}

void PumpSDL(TQueue& q) {
  // Only the queue of the thread that ran InitMessageQueue has this set; other threads must not
  // touch SDL's events.
  if (!q.UsesSDL) return;
  SDL_Event ev;
  while (SDL_PollEvent(&ev) == 1) HandleSDLEvent(q, ev);
  native::EndAttentionRequests();
}

// Runs the messages other threads sent to this thread's windows.
void ProcessSent(TQueue& q) {
  for (;;) {
    std::shared_ptr<TSent> sent;
    {
      std::lock_guard<std::mutex> g(q.Lock);
      if (q.Sent.empty()) return;
      sent = q.Sent.front();
      q.Sent.pop_front();
    }
    // No lock is held here, because the procedure may itself post to this queue or take messages
    // from it.
    LRESULT result = 0;
    try {
      result = CallProcOf(sent->Window, sent->Msg, sent->WParam, sent->LParam);
    } catch (...) {
      std::lock_guard<std::mutex> g(sent->Lock);
      // Releases the sender with result 0 before the exception travels on; otherwise it would wait
      // for as long as the window exists.
      sent->Done = true;
      sent->Cond.notify_all();
      throw;
    }
    std::lock_guard<std::mutex> g(sent->Lock);
    sent->Result = result;
    sent->Done = true;
    sent->Cond.notify_all();
  }
}

// Window 0 admits messages for any window, -1 only those without one. First and last both 0 admit
// any number, otherwise both ends are included: with 0x100 and 0x108, 0x108 passes and 0x109 does
// not. WM_QUIT passes every filter.
bool Admits(const MSG& m, HWND window, uint32_t first, uint32_t last) {
  if (m.message == WM_QUIT) return true;
  if (window == static_cast<HWND>(-1)) {
    if (m.hwnd != 0) return false;
  } else if (window != 0 && m.hwnd != window) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Under the queue's lock: the first admitted message, removed when asked.
bool TakeLocked(TQueue& q, MSG& out, HWND window, uint32_t first, uint32_t last, bool remove) {
  for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
    if (!Admits(*it, window, first, last)) continue;
    // The copy keeps only the MSG part, so the modifier keys are saved in tInputMods below. A peek
    // that leaves the message queued must not save them, or a control would read the keys of a
    // message not yet handled.
    out = *it;
    if (remove) {
      tInputMods = it->Mods;
      q.Posted.erase(it);
    }
    return true;
  }
  // A visible window of this thread with something to paint: WM_PAINT, left in place
  // until the window validates.
  if (window != static_cast<HWND>(-1) && (first == 0 && last == 0 ? true : first <= WM_PAINT && WM_PAINT <= last)) {
    const uint32_t self = GetCurrentThreadId();
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    for (auto& [h, w] : s.Windows) {
      if (w.Thread != self || !w.Visible || RectEmpty(w.Update) || (window != 0 && h != window)) continue;
      out = MSG{};
      out.hwnd = h;
      out.message = WM_PAINT;
      out.time = static_cast<uint32_t>(MonotonicMs());
      if (remove) tInputMods = -1;
      return true;
    }
  }
  // Quit is offered only when no admitted post or paint was found. Its flag drops on removal, so
  // one PostQuitMessage gives one WM_QUIT.
  if (q.Quit) {
    out = MSG{};
    out.message = WM_QUIT;
    // Sign-extended, so an exit code of -1 reads back as -1 when narrowed to 32 bits.
    out.wParam = static_cast<WPARAM>(static_cast<int64_t>(q.QuitCode));
    out.time = static_cast<uint32_t>(MonotonicMs());
    if (remove) {
      q.Quit = false;
      tInputMods = -1;
    }
    return true;
  }
  return false;
}

// Waits until something arrives after generation seen, or up to ms.
void WaitQueue(TQueue& q, uint64_t seen, uint32_t ms) {
  // Without SDL video no SDL window can send input, and SDL's wait only polls:
  // the condition variable (also signalled by every arrival) wakes at once.
  if (q.UsesSDL && SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Event ev;
    // SDL has already removed this event from its queue, so it must be handled here. The
    // generation is not consulted: an arrival before the wait has its wake-up event in SDL's
    // queue, which ends the wait at once.
    if (SDL_WaitEventTimeout(&ev, static_cast<int>(ms)) == 1) HandleSDLEvent(q, ev);
    return;
  }
  std::unique_lock<std::mutex> g(q.Lock);
  q.Cond.wait_for(g, std::chrono::milliseconds(ms), [&] { return q.Generation != seen; });
}

// The loop behind GetMessage and PeekMessage. SDL is pumped first because handling its events can
// post input, then messages from other threads run, and only then is the queue searched.
bool TakeMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, bool remove, bool wait) {
  std::shared_ptr<TQueue> q = OwnQueue();
  for (;;) {
    PumpSDL(*q);
    ProcessSent(*q);
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(q->Lock);
      if (TakeLocked(*q, msg, window, first, last, remove)) return true;
      // A message sent since ProcessSent ran is handled before waiting or reporting nothing.
      if (!q->Sent.empty()) continue;
      // Read under the same lock as the failed search, so any later arrival changes the count and
      // ends the wait on the condition variable.
      seen = q->Generation;
    }
    if (!wait) return false;
    WaitQueue(*q, seen, 100);
  }
}

bool PostTo(const std::shared_ptr<TQueue>& q, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam,
            int32_t mods = -1) {
  TPosted m;
  m.hwnd = window;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // Milliseconds cut to 32 bits, which wrap after about 49.7 days; compare two times by unsigned
  // subtraction.
  m.time = static_cast<uint32_t>(MonotonicMs());
  m.Mods = mods;
  std::lock_guard<std::mutex> g(q->Lock);
  q->Posted.push_back(m);
  WakeLocked(*q);
  return true;
}

// Clears what is still queued for a destroyed window. Senders blocked on it are released with
// result 0, after the queue's lock is dropped so that the two locks are not nested.
void DropPostsFor(HWND window, uint32_t thread) {
  std::shared_ptr<TQueue> q = QueueOf(thread, false);
  if (!q) return;
  std::vector<std::shared_ptr<TSent>> orphans;
  {
    std::lock_guard<std::mutex> g(q->Lock);
    for (auto it = q->Posted.begin(); it != q->Posted.end();)
      it = it->hwnd == window ? q->Posted.erase(it) : it + 1;
    for (auto it = q->Sent.begin(); it != q->Sent.end();) {
      if ((*it)->Window == window) {
        orphans.push_back(*it);
        it = q->Sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& sent : orphans) {
    std::lock_guard<std::mutex> g(sent->Lock);
    sent->Done = true;
    sent->Cond.notify_all();
  }
}

}  // namespace

namespace {
std::atomic<uintptr_t> gCursor{0};
}  // namespace

HCURSOR GetCursor() { return gCursor.load(); }
HCURSOR SetCursor(HCURSOR cursor) {
  // One cursor serves the whole process. The exchange is atomic, so only a call that really
  // changes the handle applies it natively.
  const HCURSOR old = gCursor.exchange(cursor);
  if (old != cursor) native::ApplyCursor(cursor);
  return old;
}

uint32_t GetLastError() { return tLastError; }

// errno follows the code, so callers that report errors through errno see a matching value; 0
// clears both.
void SetLastError(uint32_t code) {
  tLastError = code;
  errno = ErrnoOf(code);
}

uint32_t GetCurrentThreadId() { return CurrentThreadId(); }

void InitMessageQueue() {
  TState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    // A second call does nothing, even when SDL failed in the first: Started stays set and the
    // queues work on their condition variables alone.
    if (s.Started) return;
    s.Started = true;
    s.SDLThread = GetCurrentThreadId();
  }
  std::shared_ptr<TQueue> q = OwnQueue();
  // Signals stay the program's: SDL must not turn SIGINT into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return;
  const uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    return;
  }
  {
    std::lock_guard<std::mutex> g(s.Lock);
    // Stored before UsesSDL is set below, because WakeLocked reads WakeType without the state's
    // lock and relies on that order.
    s.WakeType = type;
    s.SDLStarted = true;
  }
  std::lock_guard<std::mutex> g(q->Lock);
  q->UsesSDL = true;
  // Posts made before UsesSDL was set pushed no SDL event, so one is pushed for them now.
  if (!q->Posted.empty() || q->Quit) WakeLocked(*q);
}

// Drops the window records without sending WM_DESTROY. Clearing Started lets a later
// InitMessageQueue begin again.
void FinalizeMessageQueue() {
  TState& s = State();
  bool sdl;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Started) return;
    sdl = s.SDLStarted;
    s.Started = false;
    s.SDLStarted = false;
    s.Windows.clear();
    s.Classes.clear();
    s.Queues.clear();
    s.Capture = 0;
  }
  if (sdl) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

bool MessageQueueUsesSDL() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.SDLStarted;
}

uint16_t RegisterClass(const WNDCLASS& cls) {
  if (cls.lpszClassName.empty()) return Fail(ERROR_INVALID_PARAMETER), 0;
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  const std::u16string key = FoldAscii(cls.lpszClassName);
  if (s.Classes.count(key)) return Fail(ERROR_CLASS_ALREADY_EXISTS), 0;
  s.Classes.emplace(key, cls);
  SetLastError(0);
  return s.NextAtom++;
}

// Matches the folded name alone and ignores the instance. The class must stay while a window made
// from it exists.
bool UnregisterClass(const std::u16string& className, const void*) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  const std::u16string key = FoldAscii(className);
  if (!s.Classes.count(key)) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  for (auto& [h, w] : s.Windows)
    if (w.ClassKey == key) return Fail(ERROR_CLASS_HAS_WINDOWS);
  s.Classes.erase(key);
  return true;
}

namespace {
// The fields follow the order of the Windows structure, so height comes before width and y before
// x, in the initializer below as well.
struct CREATESTRUCT {
  void* lpCreateParams;
  const void* hInstance;
  uintptr_t hMenu;
  HWND hwndParent;
  int32_t cy, cx, y, x;
  uint32_t style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  uint32_t dwExStyle;
};
}  // namespace

HWND CreateWindowEx(uint32_t exStyle, const std::u16string& className, const std::u16string& windowName,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                    uintptr_t menu, const void* instance, void* createParam) {
  TState& s = State();
  HWND handle;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    auto cls = s.Classes.find(FoldAscii(className));
    if (cls == s.Classes.end()) return Fail(ERROR_CLASS_DOES_NOT_EXIST), 0;
    if (parent && !s.Windows.count(parent)) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
    handle = s.NextHandle;
    // Handles run 0x10000, 0x10004 and so on without reuse, so a stale handle fails its lookup
    // instead of reaching a newer window.
    s.NextHandle += 4;
    TWindow w;
    w.Handle = handle;
    w.ClassKey = cls->first;
    w.Proc = cls->second.lpfnWndProc;
    w.Style = style;
    w.ExStyle = exStyle;
    w.Parent = parent;
    w.Instance = instance;
    w.Thread = GetCurrentThreadId();
    w.Text = windowName;
    w.Rect = RECT{x, y, x + width, y + height};
    w.Visible = (style & WS_VISIBLE) != 0;
    w.ShowState = w.Visible ? SW_SHOWNORMAL : SW_HIDE;
    // Recorded before the first message, so that the procedure can already use the handle in other
    // calls.
    s.Windows.emplace(handle, std::move(w));
  }
  // Posts from other threads look for this queue and fail without it, so it must exist before the
  // procedure runs and can pass the handle on.
  OwnQueue();
  CREATESTRUCT cs{createParam, instance, menu, parent, height, width, y, x, style,
                  windowName.c_str(), className.c_str(), exStyle};
  // The structure lives in this stack frame, so a procedure may use the address only while
  // handling these two messages.
  const LPARAM lp = static_cast<LPARAM>(reinterpret_cast<intptr_t>(&cs));
  // As on Windows, 0 from WM_NCCREATE or -1 from WM_CREATE refuses the window. DestroyWindow then
  // sends WM_DESTROY and WM_NCDESTROY, even when WM_CREATE never ran.
  if (CallProcOf(handle, WM_NCCREATE, 0, lp) == 0 || CallProcOf(handle, WM_CREATE, 0, lp) == -1) {
    DestroyWindow(handle);
    return Fail(ERROR_INVALID_PARAMETER), 0;
  }
  SetLastError(0);
  return handle;
}

// Only the owning thread may destroy a window. It hears WM_DESTROY, then its children go, then it
// hears WM_NCDESTROY; the record must last until then, because CallProcOf finds the procedure
// through it.
bool DestroyWindow(HWND window) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (w.Thread != GetCurrentThreadId()) return Fail(ERROR_ACCESS_DENIED);
  std::vector<HWND> children;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // Collected first, since destroying a child takes this same lock and erases from the map being
    // walked.
    for (auto& [h, c] : s.Windows)
      if (c.Parent == window) children.push_back(h);
    if (s.Capture == window) s.Capture = 0;
  }
  native::WindowChanged(window, native::kDestroyed);
  CallProcOf(window, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  CallProcOf(window, WM_NCDESTROY, 0, 0);
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    s.Windows.erase(window);
  }
  DropPostsFor(window, w.Thread);
  return true;
}

bool IsWindow(HWND window) {
  TWindow w;
  return window && FindWindow(window, w);
}

LRESULT DefWindowProc(HWND window, uint32_t msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    // Any other answer than nonzero would make CreateWindowEx refuse a window whose procedure
    // passes this message on.
    case WM_NCCREATE: return 1;
    // With the update rectangle left as it was, TakeLocked would offer the same WM_PAINT again
    // without end.
    case WM_PAINT: ValidateRect(window); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    // A window told to leave whatever mode it is in lets go of the mouse: a modal
    // window opened from a button press must get the pointer events the owner held.
    case WM_CANCELMODE:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(static_cast<intptr_t>(lParam));
      // SetWindowText changes the record directly and sends no WM_SETTEXT, so this does not
      // recurse.
      return SetWindowText(window, text ? std::u16string(text) : std::u16string()) ? 1 : 0;
    }
    default: return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, msg, wParam, lParam) : 0;
}

// A result of 0 may be the stored value or a failure. Success leaves the last error as it was, so
// clear it beforehand to tell them apart.
intptr_t GetWindowLongPtr(HWND window, int32_t index) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<intptr_t>(w.Proc);
    case GWLP_HINSTANCE: return reinterpret_cast<intptr_t>(w.Instance);
    case GWLP_HWNDPARENT: return static_cast<intptr_t>(w.Parent);
    case GWL_STYLE: return static_cast<intptr_t>(w.Style);
    case GWL_EXSTYLE: return static_cast<intptr_t>(w.ExStyle);
    case GWLP_USERDATA: return w.UserData;
    default: return Fail(ERROR_INVALID_PARAMETER), 0;
  }
}

intptr_t SetWindowLongPtr(HWND window, int32_t index, intptr_t value) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  TWindow& w = it->second;
  intptr_t old;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<intptr_t>(w.Proc);
      w.Proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_HWNDPARENT:
      old = static_cast<intptr_t>(w.Parent);
      w.Parent = static_cast<HWND>(value);
      break;
    case GWL_STYLE:
      old = static_cast<intptr_t>(w.Style);
      w.Style = static_cast<uint32_t>(value);
      break;
    case GWL_EXSTYLE:
      old = static_cast<intptr_t>(w.ExStyle);
      w.ExStyle = static_cast<uint32_t>(value);
      break;
    case GWLP_USERDATA:
      old = w.UserData;
      w.UserData = value;
      break;
    default: return Fail(ERROR_INVALID_PARAMETER), 0;
  }
  // Cleared on success, so an old value of 0 can be told from a failure.
  SetLastError(0);
  return old;
}

int32_t GetWindowTextLength(HWND window) {
  TWindow w;
  return FindWindow(window, w) ? static_cast<int32_t>(w.Text.size()) : 0;
}

std::u16string GetWindowText(HWND window) {
  TWindow w;
  return FindWindow(window, w) ? w.Text : std::u16string();
}

bool SetWindowText(HWND window, const std::u16string& text) {
  if (!SetWindowTextRecord(window, text)) return false;
  native::WindowChanged(window, native::kText);
  return true;
}

namespace {
bool SetWindowTextRecord(HWND window, const std::u16string& text) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  it->second.Text = text;
  return true;
}
}  // namespace

// Returns whether the window was visible before, not whether the call worked: a hidden window and
// a missing one both give false. Showing a hidden window whose rectangle is 10,20,310,220 sets
// Update to 0,0,300,200.
bool ShowWindow(HWND window, int32_t command) {
  bool was;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Windows.find(window);
    if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    was = it->second.Visible;
    // Every command other than SW_HIDE counts as visible, a minimizing one included.
    it->second.Visible = command != SW_HIDE;
    it->second.ShowState = command;
    // A window that becomes visible shows its whole client area.
    if (!was && it->second.Visible)
      it->second.Update = RECT{0, 0, it->second.Rect.right - it->second.Rect.left,
                               it->second.Rect.bottom - it->second.Rect.top};
  }
  native::WindowChanged(window, native::kShow);
  return was;
}

// Records a state without telling the native layer. It can hide a window but not show one:
// SW_SHOWNORMAL on a hidden window changes ShowState and leaves Visible false.
bool SetShowState(HWND window, int32_t command) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  it->second.ShowState = command;
  if (it->second.Visible && command == SW_HIDE) it->second.Visible = false;
  return true;
}

bool IsWindowVisible(HWND window) {
  TWindow w;
  return FindWindow(window, w) && w.Visible;
}

int32_t GetShowState(HWND window) {
  TWindow w;
  return FindWindow(window, w) ? w.ShowState : SW_HIDE;
}

bool GetWindowRect(HWND window, RECT& rect) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  rect = it->second.Rect;
  // A child's rectangle is kept in its parent's client coordinates.
  for (const TWindow* w = &it->second; w->Style & WS_CHILD;) {
    // Climbs one parent per turn until a window without WS_CHILD has been added. A child at 5,5
    // inside a top-level window at 100,50 starts at 105,55.
    auto parent = s.Windows.find(w->Parent);
    if (parent == s.Windows.end()) break;
    w = &parent->second;
    rect.left += w->Rect.left;
    rect.right += w->Rect.left;
    rect.top += w->Rect.top;
    rect.bottom += w->Rect.top;
  }
  return true;
}

// Takes the window's top-left corner as the client origin, since this layer keeps no frame around
// the client area.
bool ScreenToClient(HWND window, POINT& point) {
  RECT r;
  if (!GetWindowRect(window, r)) return false;
  point.x -= r.left;
  point.y -= r.top;
  return true;
}

bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Windows.find(window);
    if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    it->second.Rect = RECT{x, y, x + width, y + height};
  }
  native::WindowChanged(window, native::kRect);
  return true;
}

uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (processId) *processId = static_cast<uint32_t>(getpid());
  return w.Thread;
}

HWND WindowFromPoint(POINT point) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // Top-level windows only; children are not hit-tested by this layer.
  for (auto it = s.Windows.rbegin(); it != s.Windows.rend(); ++it) {
    const TWindow& w = it->second;
    if (!w.Visible || (w.Style & WS_CHILD)) continue;
    // The right and bottom edges lie outside, so two windows side by side never both claim the
    // shared column.
    if (point.x >= w.Rect.left && point.x < w.Rect.right && point.y >= w.Rect.top && point.y < w.Rect.bottom)
      return w.Handle;
  }
  return 0;
}

// A capture held by another thread's window reads as 0 here.
HWND GetCapture() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(s.Capture);
  return it != s.Windows.end() && it->second.Thread == GetCurrentThreadId() ? s.Capture : 0;
}

HWND SetCapture(HWND window) {
  HWND old;
  bool taken = false;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    old = s.Capture;
    // An unknown handle, 0 included, leaves the capture where it is; ReleaseCapture is the way to
    // drop it.
    if (s.Windows.count(window)) {
      s.Capture = window;
      taken = true;
    }
  }
  native::WindowChanged(window, native::kCapture);
  // The window that loses the capture hears of it, as on Windows.
  if (taken && old && old != window) SendMessage(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(window));
  return old;
}

bool ReleaseCapture() {
  HWND old;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // Cleared before the old window is told, so GetCapture in its handler gives 0 and a nested
    // ReleaseCapture sends nothing.
    old = std::exchange(s.Capture, 0);
  }
  if (old) {
    native::WindowChanged(old, native::kCapture);
    SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  }
  return true;
}

// ---- Painting ----------------------------------------------------------------------

bool InvalidateRect(HWND window, const RECT* rect, bool) {
  uint32_t thread;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Windows.find(window);
    if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    TWindow& w = it->second;
    const RECT client{0, 0, w.Rect.right - w.Rect.left, w.Rect.bottom - w.Rect.top};
    // A null rect means the whole client area. A given one is clipped to it, and one wholly
    // outside changes nothing.
    RECT r = rect ? *rect : client;
    r.left = std::max(r.left, client.left);
    r.top = std::max(r.top, client.top);
    r.right = std::min(r.right, client.right);
    r.bottom = std::min(r.bottom, client.bottom);
    if (RectEmpty(r)) return true;
    if (RectEmpty(w.Update)) {
      w.Update = r;
    } else {
      // Update is a single bounding box: 0,0,10,10 joined with 50,50,60,60 gives 0,0,60,60, so it
      // can cover area that was not invalidated.
      w.Update.left = std::min(w.Update.left, r.left);
      w.Update.top = std::min(w.Update.top, r.top);
      w.Update.right = std::max(w.Update.right, r.right);
      w.Update.bottom = std::max(w.Update.bottom, r.bottom);
    }
    thread = w.Thread;
  }
  // The state's lock is released by now: TakeLocked takes it while holding the queue's, so the
  // reverse order here could deadlock. No message is queued; the wake-up makes the owner's loop
  // search again and find the paint.
  if (std::shared_ptr<TQueue> q = QueueOf(thread, false)) {
    std::lock_guard<std::mutex> g(q->Lock);
    WakeLocked(*q);
  }
  return true;
}

bool ValidateRect(HWND window) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  it->second.Update = RECT{};
  return true;
}

bool GetUpdateRect(HWND window, RECT& rect) {
  TWindow w;
  rect = RECT{};
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  rect = w.Update;
  return !RectEmpty(w.Update);
}

// Paints at once by calling the procedure, ahead of anything queued. Another thread's window is
// left to its own loop, and that still counts as success.
bool UpdateWindow(HWND window) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (w.Thread != GetCurrentThreadId() || !w.Visible || RectEmpty(w.Update)) return true;
  CallProcOf(window, WM_PAINT, 0, 0);
  return true;
}

bool BeginPaint(HWND window, PAINTSTRUCT& paint) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  paint = PAINTSTRUCT{};
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Emptied when painting starts, not when it ends, so an InvalidateRect made while painting
  // survives and brings another WM_PAINT.
  paint.rcPaint = std::exchange(it->second.Update, RECT{});
  return true;
}

bool EndPaint(HWND window, const PAINTSTRUCT&) { return IsWindow(window); }

bool GetClientRect(HWND window, RECT& rect) {
  TWindow w;
  rect = RECT{};
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  rect = RECT{0, 0, w.Rect.right - w.Rect.left, w.Rect.bottom - w.Rect.top};
  return true;
}

bool EnableWindow(HWND window, bool enable) {
  bool was;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Windows.find(window);
    if (it == s.Windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // True means it was disabled, hence the negation. The test below thus picks only the step from
    // enabled to disabled; disabling twice sends one WM_CANCELMODE.
    was = !it->second.Enabled;
    it->second.Enabled = enable;
  }
  native::WindowChanged(window, native::kEnabled);
  if (!enable && !was) {
    // A window being disabled leaves its modes (its procedure's default lets go of
    // the capture); a disabled window never keeps the capture, since every pointer
    // event would go to a window that takes none.
    SendMessage(window, WM_CANCELMODE, 0, 0);
    if (GetCapture() == window) ReleaseCapture();
  }
  return was;  // as Windows: whether the window was disabled before
}

bool IsWindowEnabled(HWND window) {
  TWindow w;
  return FindWindow(window, w) && w.Enabled;
}

namespace {

bool PostToWindow(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam, int32_t mods) {
  // Window 0 posts to the calling thread itself, creating its queue if need be.
  if (window == 0) return PostTo(OwnQueue(), 0, msg, wParam, lParam, mods);
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::shared_ptr<TQueue> q = QueueOf(w.Thread, false);
  if (!q) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return PostTo(q, window, msg, wParam, lParam, mods);
}

}  // namespace

bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(window, msg, wParam, lParam, -1);
}

namespace native {

bool PostInputMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam, uint16_t mods) {
  // The 16-bit mask widens to a non-negative number, so 0 for no keys held stays apart from the -1
  // of other messages.
  return PostToWindow(window, msg, wParam, lParam, mods);
}

bool InputModState(uint16_t& mods) {
  // The caller's mods is left untouched when the last message taken was not input.
  if (tInputMods < 0) return false;
  mods = static_cast<uint16_t>(tInputMods);
  return true;
}

}  // namespace native

// A thread has a queue only after a call that makes one, such as PeekMessage or CreateWindowEx;
// until then posting to it fails.
bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TQueue> q = QueueOf(threadId, false);
  if (!q) return Fail(ERROR_INVALID_THREAD_ID);
  return PostTo(q, 0, msg, wParam, lParam);
}

LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  const uint32_t self = GetCurrentThreadId();
  // On the owner's thread the procedure is called directly, so the message overtakes everything
  // posted.
  if (w.Thread == self) return w.Proc ? w.Proc(window, msg, wParam, lParam) : 0;
  std::shared_ptr<TQueue> target = QueueOf(w.Thread, false);
  if (!target) return 0;
  // Shared by both sides: if the sender gives up below, the target's queue still holds a valid
  // object.
  auto sent = std::make_shared<TSent>();
  sent->Window = window;
  sent->Msg = msg;
  sent->WParam = wParam;
  sent->LParam = lParam;
  {
    std::lock_guard<std::mutex> g(target->Lock);
    target->Sent.push_back(sent);
    WakeLocked(*target);
  }
  // While waiting, messages sent to this thread still run, so two threads sending
  // to each other do not lock up.
  std::shared_ptr<TQueue> own = QueueOf(self, false);
  for (;;) {
    {
      std::unique_lock<std::mutex> g(sent->Lock);
      // A message sent back to this thread signals its queue, not this condition variable, so the
      // wait is kept to 10 ms before the queue is checked.
      if (sent->Cond.wait_for(g, std::chrono::milliseconds(10), [&] { return sent->Done; })) return sent->Result;
    }
    if (own) ProcessSent(*own);
    // The window can go between the lookup and the push, after DropPostsFor has run, and its
    // thread may never take the message.
    if (!IsWindow(window)) return 0;
  }
}

bool SendNotifyMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWindow w;
  if (!FindWindow(window, w)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (w.Thread == GetCurrentThreadId()) {
    if (w.Proc) w.Proc(window, msg, wParam, lParam);
    return true;
  }
  // Another thread's window gets an ordinary post, handled in its turn and not ahead of the queue
  // like a SendMessage.
  return PostMessage(window, msg, wParam, lParam);
}

void PostQuitMessage(int32_t exitCode) {
  std::shared_ptr<TQueue> q = OwnQueue();
  std::lock_guard<std::mutex> g(q->Lock);
  // A second call before the quit is taken only replaces the exit code.
  q->Quit = true;
  q->QuitCode = exitCode;
  WakeLocked(*q);
}

// Blocks until a message is there, so unlike on Windows there is no -1 for an error: 0 means
// WM_QUIT and 1 anything else.
int32_t GetMessage(MSG& msg, HWND window, uint32_t first, uint32_t last) {
  TakeMessage(msg, window, first, last, true, true);
  return msg.message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, uint32_t remove) {
  // Even when it finds nothing, this pumps SDL and runs sent messages, so window procedures can be
  // called from inside a peek.
  return TakeMessage(msg, window, first, last, (remove & PM_REMOVE) != 0, false);
}

// Takes nothing from the queue and runs no sent message; those only make it return true, and
// GetMessage or PeekMessage must follow to run them. A time of 0 checks once.
bool WaitMessageTimeout(uint32_t ms) {
  std::shared_ptr<TQueue> q = OwnQueue();
  const uint64_t deadline = MonotonicMs() + ms;
  for (;;) {
    PumpSDL(*q);
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(q->Lock);
      if (!q->Posted.empty() || !q->Sent.empty() || q->Quit) return true;
      seen = q->Generation;
    }
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return false;
    // Waits in slices of at most 100 ms: without arrivals, 250 ms goes as 100, 100 and 50.
    WaitQueue(*q, seen, static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 100)));
  }
}

// Makes no WM_CHAR from key messages; false says that nothing was translated.
bool TranslateMessage(const MSG&) { return false; }

LRESULT DispatchMessage(const MSG& msg) {
  // Thread messages carry no window and are dropped here, so a loop must look at them before
  // dispatching.
  if (!msg.hwnd) return 0;
  return CallProcOf(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

uint32_t RegisterWindowMessage(const std::u16string& name) {
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER), 0;
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // An existing entry is left alone, so the number moves on only for a new name: Foo gives 0xC000,
  // FOO the same, and Bar then 0xC001.
  auto [it, added] = s.Names.emplace(FoldAscii(name), s.NextName);
  if (added) ++s.NextName;
  return it->second;
}

// This and the three functions below only fail, with errno ENOSYS, so callers can tell a missing
// feature from a bad argument.
bool AddClipboardFormatListener(HWND) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
bool RemoveClipboardFormatListener(HWND) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }

uintptr_t SetWinEventHook(uint32_t, uint32_t, const void*, WINEVENTPROC, uint32_t, uint32_t, uint32_t) {
  return Fail(ERROR_CALL_NOT_IMPLEMENTED), 0;
}

bool UnhookWinEvent(uintptr_t) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }

}  // namespace qv::platform
