/*
 * Runs the main thread's message loop and carries work from other threads onto it. A posted event
 * or call is queued, WakeUp posts WakeMessage with its sequence number to the hidden application
 * window, and the window procedure passes that through the hooks to OnWake, which dispatches the
 * item. Terminate ends the loop in Run, and Shutdown then destroys the window and keeps
 * dispatching the queue until the blockers are gone or the time limit is reached. InitApplication
 * must come before the application is created, because the constructor hooks the message number
 * allocated there.
 */
#include "shell/Application.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/Exceptions.h"
#include "core/Log.h"
#include "core/OwnerLoop.h"
#include "core/Timers.h"
#include "core/UString.h"
#include "platform/Platform.h"

namespace qv {

TApplication* Application = nullptr;
TWinApplication* WindowsApplication = nullptr;
TCustomWinApplication* CustomWindowsApplication = nullptr;
// Keeps this value until InitApplication allocates a number, and gets it back in
// FinalizeApplication.
uint32_t WakeMessage = 0xFFFFFFFFu;
HWND CaptureWindow = 0;
int32_t NativeModalCount = 0;
int32_t ExitCode = 0;
TApplicationFactory ApplicationFactoryHook = nullptr;
TExceptionDisplay ExceptionDisplayHook = &DefaultExceptionDisplay;

namespace {

// Starts at 1, so a stored serial of 0, as in the postman, matches no application and means "not
// registered yet".
std::atomic<uint64_t> gNextSerial{1};
TClipbrdNotifier* gClipbrdChain = nullptr;
TTimerFactory gSavedTimerFactory = nullptr;
TAppEventListHook gSavedEventListHook = nullptr;

// _Exit runs no destructors or atexit handlers, so threads still at work don't meet half-destroyed
// globals. It need not flush streams either, hence the explicit flush.
void DefaultDrainHalt(int32_t exitCode) {
  std::fflush(stderr);
  std::_Exit(exitCode);
}

TPostEventListEx* ApplicationEventList() { return Application; }

TCustomTimer* ApplicationTimerFactory() {
  return Application ? Create<TThreadTimer>(Application, 0, -1) : nullptr;
}

void CreateWinApplication() {
  if (WindowsApplication) return;
  // An application of another kind may already be current; it goes first, so its teardown can't
  // disturb the globals the new constructor sets.
  if (Application) TRefObject::Free(Application);
  auto* app = Create<TWinApplication>();
  try {
    app->Initialize();
  } catch (...) {
    TRefObject::Free(app);
    throw;
  }
}

// A wheel message goes to the window under the pointer when that is another window
// of this thread.
void RetargetWheel(MSG& msg) {
  // The pointer position is packed as two signed 16-bit screen coordinates. The casts keep the
  // sign for monitors left of or above the primary one: a low word of 0xFFF6 is x = -10, not
  // 65526.
  if (msg.message != platform::WM_MOUSEWHEEL) return;
  platform::POINT pt{static_cast<int16_t>(msg.lParam & 0xFFFF), static_cast<int16_t>((msg.lParam >> 16) & 0xFFFF)};
  const HWND target = platform::WindowFromPoint(pt);
  if (target && target != msg.hwnd &&
      platform::GetWindowThreadProcessId(target, nullptr) == platform::GetCurrentThreadId())
    msg.hwnd = target;
}

LRESULT ApplicationWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);

}  // namespace

TDrainHalt DrainHaltHook = &DefaultDrainHalt;

void DefaultExceptionDisplay(const std::u16string& className, const std::u16string& message) {
  const std::u16string line = className + u": " + message;
  std::fprintf(stderr, "%s\n", UnicodeToUTF8(line).c_str());
  std::fflush(stderr);
  GetGlobalLog()->Log(line);
}

// Call this only from inside a catch block: the bare throw below rethrows the current exception to
// find its type, and without one the program would terminate. The capturing window is told to
// cancel first, so an interrupted drag does not keep the mouse while the error is shown.
void ShowLoopException() {
  if (const HWND capture = platform::GetCapture()) TWndAPI::SendMessage(capture, platform::WM_CANCELMODE, 0, 0);
  std::u16string cls = u"Exception";
  std::u16string message;
  try {
    throw;
  } catch (const TCommonException& e) {
    cls = UTF8ToUnicode(e.ClassName());
    message = e.UnicodeMessage();
  } catch (const std::exception& e) {
    cls = u"std::exception";
    message = UTF8ToUnicode(e.what());
  } catch (...) {
    message = u"unknown exception";
  }
  if (message.size() > 255) message.resize(255);
  if (ExceptionDisplayHook) ExceptionDisplayHook(cls, message);
}

void CreateApplication() {
  if (ApplicationFactoryHook) ApplicationFactoryHook();
}

// ---- TCallHandle --------------------------------------------------------------------

void TCallHandle::Destroy() {
  Method = TCallMethod();
  PtrArg = nullptr;
  IntArg = 0;
  TObject* obj = ObjArg;
  ObjArg = nullptr;
  ReleaseOrFree(obj);
  TRefObject::Destroy();
}

// ---- TApplication ---------------------------------------------------------------------

TApplication::TApplication() : TPostEventListEx(1024, 1), Serial(gNextSerial++) {
  CallEventId = NewEvent(CallHandler());
  Application = this;
}

void TApplication::BeforeDestruction() {
  TEventList::Notify(this, 0, 0);
  TPostEventListEx::BeforeDestruction();
}

// The global is cleared only if it still points here; a newer application may have taken its
// place.
void TApplication::Destroy() {
  Unsubscribe(CallEventId, CallHandler());
  if (Application == this) Application = nullptr;
  TPostEventListEx::Destroy();
}

// The flag is set under the lock but OnTerminate runs after it is released, since the mutex is not
// recursive and the callback may call Terminate again. That second call returns early, so the
// callback runs once.
void TApplication::Terminate() {
  {
    std::lock_guard<std::mutex> g(FTerminateLock);
    if (TerminateRequested) return;
    TerminateRequested = true;
  }
  if (OnTerminate) OnTerminate(this);
}

TCallHandle* TApplication::PostCall(TCallMethod method, void* ptrArg, int32_t intArg, TObject* objArg) {
  auto* h = Create<TCallHandle>();
  h->Method = method;
  h->PtrArg = ptrArg;
  h->IntArg = intArg;
  h->ObjArg = objArg;
  TRefObject::AddRef(h);  // one for the queue, one for the caller
  PostEvent(CallEventId, h);
  // The count is 2 before the post. If a closed application drops the item at once, it is back to
  // 1; releasing that last reference also releases objArg, so after a null result the caller must
  // not use or free objArg.
  if (h->RefCount() > 1) return h;
  TRefObject::Release(h);
  return nullptr;
}

// Two references mean the caller still wants the call; a count of 1 is the queue's alone, so the
// method is skipped. Once the method has run, the caller's reference is released here, not by the
// caller.
void TApplication::DispatchCall(TObject*, int32_t, int64_t param) {
  auto* h = dynamic_cast<TCallHandle*>(ParamObject(param));
  if (!h || h->RefCount() <= 1) return;  // the caller gave the call up
  try {
    if (h->Method) h->Method(h->PtrArg, h->IntArg, h->ObjArg);
  } catch (...) {
    // The event list would swallow it unseen; show it as the loop does.
    ShowLoopException();
  }
  if (h->RefCount() > 1) TRefObject::Release(h);  // the caller's reference, kept during the call
}

// ---- TCustomWinApplication ---------------------------------------------------------------

TCustomWinApplication::TCustomWinApplication() {
  CustomWindowsApplication = this;
  if (HookManager) HookManager->AddMessageHooks(this, {WakeMessage}, WakeHandler());
}

void TCustomWinApplication::Destroy() {
  if (HookManager) HookManager->RemoveMessageHooks(this, {WakeMessage}, WakeHandler());
  if (CustomWindowsApplication == this) CustomWindowsApplication = nullptr;
  TApplication::Destroy();
}

// The sequence number travels in WPARAM and comes back to DispatchOne in OnWake. False is returned
// only after Shutdown has set FClosed.
bool TCustomWinApplication::WakeUp(int32_t sequence) {
  if (FClosed) return false;
  // Without a window the item waits for the drain, which runs whatever is queued.
  if (const HWND h = FHandle) TWndAPI::PostMessage(h, WakeMessage, static_cast<WPARAM>(sequence), 0);
  return true;
}

void TCustomWinApplication::OnWake(HWND window, THookMessage& message, bool& handled) {
  handled = true;
  const bool dispatched = DispatchOne(static_cast<int32_t>(message.WParam));
  // Windows hands out posted messages before mouse input, so a steady stream of wake messages
  // could starve the mouse; pending mouse messages are therefore handled after each dispatched
  // item. This is skipped during a native modal loop, and when a window has the capture while
  // CaptureWindow is 0.
  if (dispatched && message.Msg >= platform::WM_USER && window == FHandle && NativeModalCount == 0 &&
      (CaptureWindow || platform::GetCapture() == 0))
    ProcessMessages(platform::WM_MOUSEFIRST, platform::WM_MOUSELAST);
}

void TCustomWinApplication::Initialize() { CreateHandle(); }

// A range of 0 to 0 means no filter for PeekMessage.
void TCustomWinApplication::HandleMessages() { ProcessMessages(0, 0); }

void TCustomWinApplication::AddShutdownBlocker(TObject* blocker) {
  FLock->Enter();
  FBlockers.push_back(blocker);
  FLock->Leave();
}

// Takes out one entry, so a blocker added twice must be removed twice. The event is set when the
// list is empty, to end the wait in Shutdown early.
void TCustomWinApplication::RemoveShutdownBlocker(TObject* blocker) {
  FLock->Enter();
  auto it = std::find(FBlockers.begin(), FBlockers.end(), blocker);
  if (it != FBlockers.end()) FBlockers.erase(it);
  const bool empty = FBlockers.empty();
  FLock->Leave();
  if (empty) FDrainEvent->SetEvent();
}

int32_t TCustomWinApplication::BlockerCount() {
  FLock->Enter();
  const auto n = static_cast<int32_t>(FBlockers.size());
  FLock->Leave();
  return n;
}

// Alternates between dispatching the queue and waiting for blockers, because a blocker may itself
// need a posted event handled before it can finish.
bool TCustomWinApplication::Shutdown() {
  const uint64_t start = platform::MonotonicMs();
  bool timedOut = true;
  while (platform::MonotonicMs() - start < DrainTimeoutMs) {
    DispatchAll();
    if (BlockerCount() == 0) {
      timedOut = false;
      break;
    }
    // Waiting in slices of at most 100 ms lets events queued meanwhile be dispatched even though
    // nothing signals their arrival here.
    if (FDrainEvent->WaitFor(100)) FDrainEvent->ResetEvent();
  }
  // The last blocker may have left during the final wait, after the loop's own check.
  if (timedOut && BlockerCount() == 0) timedOut = false;
  // Closing comes before the last dispatch: WakeUp now refuses new items, while those already
  // queued still get their turn.
  FClosed = true;
  DispatchAll();
  if (timedOut) {
    // Work was cut off: never report that as success.
    const int32_t code = ExitCode != 0 ? ExitCode : 1;
    const std::u16string line = u"Shutdown: blockers still running after " +
                                UTF8ToUnicode(std::to_string(DrainTimeoutMs)) + u" ms; exit code " +
                                UTF8ToUnicode(std::to_string(code));
    GetGlobalLog()->Log(line);
    std::fprintf(stderr, "%s\n", UnicodeToUTF8(line).c_str());
    // The default hook ends the process here, so false is returned only when the hook was replaced
    // or is null. An ExitCode of 0 is passed as 1, while 3 stays 3.
    if (DrainHaltHook) DrainHaltHook(code);
    return false;
  }
  return true;
}

// ---- TWinApplication ----------------------------------------------------------------------

namespace {

// Exceptions are caught here because they must not unwind through the system code that calls a
// window procedure.
LRESULT ApplicationWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWinApplication* app = WindowsApplication;
  THookMessage m{msg, wParam, lParam, 0};
  try {
    if (msg == platform::WM_CLIPBOARDUPDATE && app && window == app->Handle()) {
      std::vector<TClipbrdNotifier*> chain;
      for (TClipbrdNotifier* n = gClipbrdChain; n; n = n->Next) chain.push_back(n);
      // New notifiers go to the head of the chain, so it is walked backwards to call the oldest
      // first: made as A then B, the chain reads B, A and the calls run A, B.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->Callback) (*it)->Callback(*it);
    }
    bool handled = false;
    if (HookManager) HookManager->CallHooks(app, window, m, handled);
    if (!handled) m.Result = TWndAPI::DefWindowProc(window, msg, wParam, lParam);
    if (HookManager) HookManager->CallPostHooks(app, window, m);
  } catch (...) {
    ShowLoopException();
  }
  return m.Result;
}

}  // namespace

TWinApplication::TWinApplication() { WindowsApplication = this; }

void TWinApplication::CreateHandle() {
  WNDCLASS cls;
  cls.style = platform::CS_VREDRAW | platform::CS_HREDRAW | platform::CS_OWNDC;
  cls.lpfnWndProc = &ApplicationWindowProc;
  cls.hInstance = ProgramInstance();
  cls.hCursor = 32512;  // the standard arrow
  cls.lpszClassName = kClassName;
  if (TWndAPI::RegisterClass(cls) == 0) RaiseLastSystemError();
  TWndCreateParams p;
  p.ClassName = kClassName;
  p.Style = platform::WS_OVERLAPPEDWINDOW | platform::WS_CLIPCHILDREN | platform::WS_CLIPSIBLINGS;
  p.ExStyle = platform::WS_EX_TOOLWINDOW;
  p.Instance = ProgramInstance();
  FHandle = TWndAPI::CreateWindow(p, nullptr);
  if (!FHandle) {
    // UnregisterClass may overwrite the last error, so the code from the failed creation is saved
    // and put back before raising.
    const uint32_t error = platform::GetLastError();
    TWndAPI::UnregisterClass(kClassName, ProgramInstance());
    platform::SetLastError(error);
    RaiseLastSystemError();
  }
  TWndAPI::SetWindowText(FHandle, FTitle);
  // Notifiers made before the window existed could not start listening, as SetClipboardListening
  // does nothing without a handle.
  if (gClipbrdChain) SetClipboardListening(true);
}

void TWinApplication::SetTitle(const std::u16string& title) {
  FTitle = title;
  if (FHandle) TWndAPI::SetWindowText(FHandle, title);
}

int32_t TWinApplication::ProcessMessages(uint32_t first, uint32_t last) {
  int32_t count = 0;
  MSG msg;
  while (TWndAPI::PeekMessage(msg, 0, first, last, platform::PM_REMOVE)) {
    ++count;
    // PM_REMOVE has taken the quit message off the queue, so QuitSeen records it. The returned
    // count includes it.
    if (msg.message == platform::WM_QUIT) {
      QuitSeen = true;
      break;
    }
    try {
      RetargetWheel(msg);
      TWndAPI::TranslateMessage(msg);
      TWndAPI::DispatchMessage(msg);
    } catch (...) {
      ShowLoopException();
    }
  }
  return count;
}

// A quit message only wakes the loop; Terminated() decides whether it ends. A quit message already
// consumed by a nested ProcessMessages is therefore not missed.
bool TWinApplication::Run() {
  while (!Terminated()) {
    MSG msg;
    if (!TWndAPI::GetMessage(msg, 0, 0, 0)) {
      QuitSeen = true;
      continue;
    }
    try {
      RetargetWheel(msg);
      TWndAPI::TranslateMessage(msg);
      TWndAPI::DispatchMessage(msg);
    } catch (...) {
      ShowLoopException();
    }
  }
  Notify(this, 0, 0);
  return Shutdown();
}

// The request is recorded before the quit message is posted, so the woken loop finds it.
// PostQuitMessage affects only the calling thread, so other threads post WM_QUIT to the main one.
// If that post fails, QuitPosted stays false and a later call tries again.
void TWinApplication::Terminate() {
  TApplication::Terminate();
  std::lock_guard<std::mutex> g(FQuitLock);
  if (QuitPosted) return;
  if (platform::GetCurrentThreadId() == MainThreadId) {
    platform::PostQuitMessage(0);
    QuitPosted = true;
  } else {
    QuitPosted = platform::PostThreadMessage(MainThreadId, platform::WM_QUIT, 0, 0);
  }
}

void TWinApplication::SetClipboardListening(bool on) {
  if (!FHandle) return;
  if (on)
    AddClipboardListener(FHandle);
  else
    RemoveClipboardListener(FHandle);
}

// Reached from both Shutdown and Destroy; the second call finds no handle and returns. Listening
// must stop while FHandle is still set, and FHandle is cleared before DestroyWindow so that WakeUp
// no longer posts to a dying window.
void TWinApplication::DestroyHandle() {
  if (!FHandle) return;
  if (gClipbrdChain) SetClipboardListening(false);
  const HWND h = FHandle;
  FHandle = 0;
  TWndAPI::DestroyWindow(h);
  TWndAPI::UnregisterClass(kClassName, ProgramInstance());
}

// With the window gone, later events get no wake message and are run by the dispatch calls in the
// base Shutdown.
bool TWinApplication::Shutdown() {
  DestroyHandle();
  return TCustomWinApplication::Shutdown();
}

void TWinApplication::Destroy() {
  DestroyHandle();
  if (WindowsApplication == this) WindowsApplication = nullptr;
  TCustomWinApplication::Destroy();
}

// ---- TClipbrdNotifier -------------------------------------------------------------------------

TClipbrdNotifier::TClipbrdNotifier(TNotifyEvent callback) : Callback(callback) {
  Next = gClipbrdChain;
  gClipbrdChain = this;
  // An empty Next means this is the first notifier, the one that turns listening on; the last one
  // destroyed turns it off.
  if (!Next && WindowsApplication) WindowsApplication->SetClipboardListening(true);
}

void TClipbrdNotifier::Destroy() {
  for (TClipbrdNotifier** p = &gClipbrdChain; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      break;
    }
  Next = nullptr;
  if (!gClipbrdChain && WindowsApplication) WindowsApplication->SetClipboardListening(false);
  TRefObject::Destroy();
}

// ---- Module ---------------------------------------------------------------------------------------

void InitApplication() {
  if (HookManager) WakeMessage = HookManager->AllocUserMessage();
  ApplicationFactoryHook = &CreateWinApplication;
  gSavedTimerFactory = MultiTimerFactoryHook;
  MultiTimerFactoryHook = &ApplicationTimerFactory;
  gSavedEventListHook = AppEventListHook;
  AppEventListHook = &ApplicationEventList;
}

void FinalizeApplication() {
  // The application is freed while WakeMessage still holds its number, since its Destroy removes
  // the hook under that number. The other hooks are restored only if nobody has replaced them
  // since.
  if (WindowsApplication) TRefObject::Free(WindowsApplication);
  if (AppEventListHook == &ApplicationEventList) AppEventListHook = gSavedEventListHook;
  if (MultiTimerFactoryHook == &ApplicationTimerFactory) MultiTimerFactoryHook = gSavedTimerFactory;
  ApplicationFactoryHook = nullptr;
  WakeMessage = 0xFFFFFFFFu;
}

}  // namespace qv
