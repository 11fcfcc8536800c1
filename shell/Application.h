// The application object: the main thread's message loop and, at the same time,
// its posted-event list. Work posted from any thread (posted and sent events,
// queued calls, post boxes) runs on the main thread between window messages; a
// hidden application window receives the wake-ups and the message hooks.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLists.h"
#include "core/Threads.h"
#include "shell/Hooks.h"

namespace qv {

using TNotifyEvent = TMethod<void(TObject* sender)>;
using TCallMethod = TMethod<void(void* ptrArg, int32_t intArg, TObject* objArg)>;

// One queued call. It owns ObjArg.
class TCallHandle : public TRefObject {
  QV_CLASS(TCallHandle, TRefObject)
 public:
  TCallMethod Method;
  void* PtrArg = nullptr;
  int32_t IntArg = 0;
  TObject* ObjArg = nullptr;

 protected:
  void Destroy() override;
};

class TApplication : public TPostEventListEx {
  QV_CLASS(TApplication, TPostEventListEx)
 public:
  // 1024 buckets, event ids from 1; becomes the global Application.
  TApplication();

  virtual bool WakeUp(int32_t sequence) override = 0;
  // Ends the application's life on the main thread; true when every shutdown
  // blocker was gone in time.
  virtual bool Shutdown() = 0;
  // True once the loop has taken WM_QUIT.
  virtual bool Terminated() = 0;
  virtual std::u16string GetTitle() = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void Initialize() = 0;
  // Main thread: runs the loop until termination, then Shutdown; its result.
  virtual bool Run() = 0;
  virtual void HandleMessages() = 0;
  // Any thread: asks once for the end (OnTerminate is told the first time).
  virtual void Terminate();
  virtual void AddShutdownBlocker(TObject* blocker) = 0;
  virtual void RemoveShutdownBlocker(TObject* blocker) = 0;
  // Main thread: runs the messages in the id range (0, 0: all) that are queued;
  // their number.
  virtual int32_t ProcessMessages(uint32_t /*first*/, uint32_t /*last*/) { return 0; }
  virtual void CreateHandle() {}
  virtual HWND Handle() { return 0; }
  virtual void SetClipboardListening(bool /*on*/) {}

  // Any thread: queues a call of method on the main thread. The answer holds one
  // reference for the caller, who either releases it before the call runs (which
  // cancels the call) or during the call; once the call has run the handle is
  // gone. nil when the application refuses posts (ObjArg is then released).
  TCallHandle* PostCall(TCallMethod method, void* ptrArg, int32_t intArg, TObject* objArg);

  bool TerminateRequested = false;
  int32_t CallEventId = 0;
  TNotifyEvent OnTerminate;
  // Tells applications apart when one replaces another at the same address.
  const uint64_t Serial;

  // The owner lets the application go: event 0 stops the timers ticking through it,
  // so their references do not keep it past its owner.
  void BeforeDestruction() override;

 protected:
  void Destroy() override;

 private:
  void DispatchCall(TObject* sender, int32_t eventId, int64_t param);
  TEventListHandler CallHandler() { return TEventListHandler::Bind<&TApplication::DispatchCall>(this); }
  std::mutex FTerminateLock;
};

class TCustomWinApplication : public TApplication {
  QV_CLASS(TCustomWinApplication, TApplication)
 public:
  TCustomWinApplication();

  // Refused (false) once closed; otherwise posts the wake-up message.
  bool WakeUp(int32_t sequence) override;
  // The drain: runs posted work until no shutdown blocker is left (at most
  // DrainTimeoutMs), then refuses later posts and runs the queue once more. When
  // blockers are still there at the limit the process halts (DrainHaltHook).
  bool Shutdown() override;
  void Initialize() override;
  void HandleMessages() override;
  void AddShutdownBlocker(TObject* blocker) override;
  // Signals the drain when the last blocker goes.
  void RemoveShutdownBlocker(TObject* blocker) override;
  int32_t ProcessMessages(uint32_t /*first*/, uint32_t /*last*/) override { return 0; }

  bool Closed() const { return FClosed; }
  int32_t BlockerCount();

  uint32_t DrainTimeoutMs = 30000;

 protected:
  void Destroy() override;
  HWND FHandle = 0;

 private:
  void OnWake(HWND window, THookMessage& message, bool& handled);
  THookHandler WakeHandler() { return THookHandler::Bind<&TCustomWinApplication::OnWake>(this); }

  Ref<TCriticalSection> FLock = MakeRef<TCriticalSection>();
  Ref<TEvent> FDrainEvent = MakeRef<TEvent>();
  std::vector<TObject*> FBlockers;
  bool FClosed = false;
};

class TWinApplication : public TCustomWinApplication {
  QV_CLASS(TWinApplication, TCustomWinApplication)
 public:
  static constexpr const char16_t* kClassName = u"TWinApplication";

  TWinApplication();

  // Destroys the hidden window and unregisters its class, then drains.
  bool Shutdown() override;
  bool Terminated() override { return QuitSeen; }
  std::u16string GetTitle() override { return FTitle; }
  // Also the hidden window's text.
  void SetTitle(const std::u16string& title) override;
  bool Run() override;
  // Then posts WM_QUIT once: PostQuitMessage on the main thread, a thread message
  // to the main thread from any other (retried by the next call when it failed).
  void Terminate() override;
  int32_t ProcessMessages(uint32_t first, uint32_t last) override;
  // The hidden window; raises the system error when it cannot be made.
  void CreateHandle() override;
  HWND Handle() override { return FHandle; }
  void SetClipboardListening(bool on) override;

  bool QuitSeen = false;
  bool QuitPosted = false;

 protected:
  void Destroy() override;

 private:
  void DestroyHandle();
  std::u16string FTitle;
  std::mutex FQuitLock;
};

// Subscribes to clipboard changes; releasing it unsubscribes. Notifiers are told
// oldest first.
class TClipbrdNotifier : public TRefObject {
  QV_CLASS(TClipbrdNotifier, TRefObject)
 public:
  explicit TClipbrdNotifier(TNotifyEvent callback);
  TClipbrdNotifier* Next = nullptr;
  TNotifyEvent Callback;

 protected:
  void Destroy() override;
};

extern TApplication* Application;
extern TWinApplication* WindowsApplication;
extern TCustomWinApplication* CustomWindowsApplication;
// The private wake-up message id; 0xFFFFFFFF until the module starts.
extern uint32_t WakeMessage;
// The window that took the mouse capture through a form controller.
extern HWND CaptureWindow;
// System modal loops in progress (popup menus, system dialogs).
extern int32_t NativeModalCount;

// The run-time's exit code, which the program sets and a halt exits with.
extern int32_t ExitCode;

// Creates the application object: installed by the module start-up so that, when
// no TWinApplication exists, the current object is released and a TWinApplication
// is created and initialised.
using TApplicationFactory = void (*)();
extern TApplicationFactory ApplicationFactoryHook;
void CreateApplication();

// Where an exception that escaped a window message or posted work is shown; the
// loop goes on afterwards. The default writes the class and the message to
// standard error and to the log. A drawn box can be installed once controls exist.
using TExceptionDisplay = void (*)(const std::u16string& className, const std::u16string& message);
extern TExceptionDisplay ExceptionDisplayHook;
void DefaultExceptionDisplay(const std::u16string& className, const std::u16string& message);
// Inside a catch block on the main thread: cancels the mouse capture and shows the
// exception being handled (its message cut to 255 characters).
void ShowLoopException();

// Ends the process when a drain ran out of time. The default flushes standard
// error and exits at once, so no further posted work runs.
using TDrainHalt = void (*)(int32_t exitCode);
extern TDrainHalt DrainHaltHook;

void InitApplication();
void FinalizeApplication();

}  // namespace qv
