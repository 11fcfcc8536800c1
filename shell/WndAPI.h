// The shell's one door to the window system: window, class and message calls by
// role (TWndAPI), window subclassing, the per-window dispatcher that turns a window
// procedure into a method call, and the clipboard listener binding.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "platform/Win32Messages.h"

namespace qv {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::MSG;
using platform::WNDCLASS;
using platform::WNDPROC;
using platform::WPARAM;

// The thread that started the window layer (the main thread).
extern uint32_t MainThreadId;

struct TWndCreateParams {
  std::u16string ClassName;
  std::u16string WindowName;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  HWND Parent = 0;
  const void* Instance = nullptr;  // filled by callers; CreateWindow passes the program module
};

// What a window handler receives.
struct TWndMessage {
  HWND Window = 0;
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
};
using TWndHandler = TMethod<LRESULT(TWndMessage& message)>;

// The program module's instance handle.
const void* ProgramInstance();

// Class operations only: results the system gives as BOOL are bool, failures are
// passed through (see platform::GetLastError) and never raised.
class TWndAPI : public TRefObject {
  QV_CLASS(TWndAPI, TRefObject)
 public:
  // Show states of ShowWindow, in the alphabetical order of the command names.
  enum : int32_t {
    ssHide, ssMaximize, ssMinimize, ssRestore, ssShow, ssShowDefault, ssShowMaximized, ssShowMinimized,
    ssShowMinNoActive, ssShowNA, ssShowNoActivate, ssShowNormal
  };

  static char16_t* AllocWideBuffer(int32_t count);
  static void FreeBuffer(char16_t* buffer);
  // nil for an empty text, else a new zero-terminated copy.
  static char16_t* StringToWideBuffer(const std::u16string& text);
  // A negative length reads up to the terminating zero.
  static void WideBufferToString(std::u16string& text, const char16_t* buffer, int32_t length);
  static uint16_t RegisterClass(const WNDCLASS& cls);
  static bool UnregisterClass(const std::u16string& name, const void* instance);
  static HWND CreateWindow(const TWndCreateParams& params, void* createParam);
  static bool DestroyWindow(HWND window);
  // immediate shows at once; otherwise only the recorded state changes, so a hidden
  // window stays hidden. False for a state outside the table.
  static bool ShowWindow(HWND window, int32_t state, bool immediate);
  static LRESULT CallWindowProc(WNDPROC oldProc, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
  static LRESULT DefWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
  // False for WM_QUIT.
  static bool GetMessage(MSG& msg, HWND window, uint32_t first, uint32_t last);
  static bool PeekMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, uint32_t removeFlag);
  static bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
  static LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
  static bool SendNotifyMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
  static bool TranslateMessage(const MSG& msg);
  static LRESULT DispatchMessage(const MSG& msg);
  static void GetWindowText(std::u16string& text, HWND window);
  static bool SetWindowText(HWND window, const std::u16string& text);
  // index: -4 window procedure, -8 owner, -16 style, -20 extended style.
  static intptr_t GetWindowLongPtr(HWND window, int8_t index);
  static intptr_t SetWindowLongPtr(HWND window, int8_t index, intptr_t value);
  // A child window's corners in the client coordinates of its owner.
  static bool GetWindowBounds(platform::RECT& rect, HWND window);
  // System message boxes do not exist here (the program draws its own): 0.
  static int32_t MessageBox(HWND window, const std::u16string& text, const std::u16string& caption, uint32_t type);
  static uint32_t RegisterWindowMessage(const std::u16string& name);
};

// ---- Subclassing ----------------------------------------------------------------

// One subclassed window; all hooks form one list, the newest first.
class TWndHook : public TRefObject {
  QV_CLASS(TWndHook, TRefObject)
 public:
  TWndHook* Next = nullptr;
  HWND Window = 0;
  TWndHandler Handler;  // unset once detached
  WNDPROC OldProc = nullptr;
};

// Replaces the window's procedure by the shared hook procedure, which calls
// handler; nil when the window does not exist. After WM_DESTROY has reached the
// handler the old procedure is put back and the hook freed.
TWndHook* SubclassWindow(HWND window, TWndHandler handler);
// Detaches the window's hook. When another procedure was installed above ours the
// hook stays, detached, passing messages on to the old procedure.
void UnsubclassWindow(HWND window);
// Calls a window handler directly with a message; 0 without a handler.
LRESULT CallWindowHook(TWndHandler handler, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);

// ---- Per-window dispatcher --------------------------------------------------------

class THookStore : public TRefObject {
  QV_CLASS(THookStore, TRefObject)
 public:
  THookStore* Next = nullptr;
  HWND Window = 0;
  TWndHandler Handler;
};

// Registers the handler of a window and answers the shared dispatcher procedure,
// which the caller installs as the window's procedure.
WNDPROC AddWindowHandler(HWND window, TWndHandler handler);
// False when the window had no handler.
bool RemoveWindowHandler(HWND window);

// ---- Clipboard listener binding ------------------------------------------------------

// The system result, or false when the call is not available (as on this platform).
bool AddClipboardListener(HWND window);
bool RemoveClipboardListener(HWND window);

void InitWndAPI();
void FinalizeWndAPI();

}  // namespace qv
