// The Win32 windowing vocabulary the shell is written against: window handles,
// classes and procedures, per-thread message queues, posted, sent and registered
// messages. Windows here are records in a handle table; nothing is drawn. The
// queue of the thread that starts the layer is joined to SDL's event queue: SDL's
// events are pumped each time it takes messages, and while SDL video runs it waits
// on SDL's queue (posts wake it with an SDL user event), so input from SDL windows
// and posted work meet in one loop. It needs no window and no display (SDL's
// events subsystem only); without SDL video it waits on a condition variable, as
// do other threads that own windows or take messages.
//
// The real SDL windows of top-level records are platform/NativeWindows.h.
//
// Stand-ins without a Linux counterpart (clipboard format listeners, the desktop
// switch event) answer "not available".
#pragma once
#include <cstdint>
#include <string>

namespace qv::platform {

using HWND = uintptr_t;  // 0: none
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using WNDPROC = LRESULT (*)(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);

struct POINT {
  int32_t x = 0, y = 0;
};
struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct MSG {
  HWND hwnd = 0;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;
  POINT pt;
};

struct WNDCLASS {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int32_t cbClsExtra = 0, cbWndExtra = 0;
  const void* hInstance = nullptr;
  uintptr_t hIcon = 0, hCursor = 0, hbrBackground = 0;
  std::u16string lpszMenuName;
  std::u16string lpszClassName;
};

// Message ids.
constexpr uint32_t WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                   WM_SIZE = 0x0005, WM_SETTEXT = 0x000C, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
                   WM_CANCELMODE = 0x001F, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_KEYDOWN = 0x0100,
                   WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_TIMER = 0x0113, WM_MOUSEFIRST = 0x0200,
                   WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
                   WM_MOUSEWHEEL = 0x020A, WM_MOUSELAST = 0x020D, WM_CLIPBOARDUPDATE = 0x031D,
                   WM_USER = 0x0400, WM_APP = 0x8000;
constexpr uint32_t WM_ACTIVATE = 0x0006, WM_PAINT = 0x000F, WM_ERASEBKGND = 0x0014, WM_CAPTURECHANGED = 0x0215,
                   WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_SETCURSOR = 0x0020, WM_NCHITTEST = 0x0084, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
                   WM_SYSCHAR = 0x0106, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204,
                   WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207,
                   WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209;
// Virtual keys the shell names.
constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_TAB = 0x09, VK_CLEAR = 0x0C,
                   VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B,
                   VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
                   VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_LWIN = 0x5B, VK_RWIN = 0x5C,
                   VK_NUMPAD0 = 0x60, VK_NUMPAD9 = 0x69, VK_BACK = 0x08, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
                   VK_SPACE = 0x20, VK_SNAPSHOT = 0x2C, VK_DELETE = 0x2E, VK_APPS = 0x5D, VK_MULTIPLY = 0x6A,
                   VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
                   VK_F24 = 0x87, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
                   VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
                   VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;
// Mouse key flags of the mouse messages.
constexpr uint32_t MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10;
// WM_SIZE kinds.
constexpr uint32_t SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// PeekMessage flags.
constexpr uint32_t PM_NOREMOVE = 0, PM_REMOVE = 1;
// Window long indexes.
constexpr int32_t GWLP_WNDPROC = -4, GWLP_HINSTANCE = -6, GWLP_HWNDPARENT = -8, GWL_STYLE = -16,
                  GWL_EXSTYLE = -20, GWLP_USERDATA = -21;
// Styles.
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_CLIPSIBLINGS = 0x04000000,
                   WS_CLIPCHILDREN = 0x02000000, WS_OVERLAPPEDWINDOW = 0x00CF0000, WS_EX_TOOLWINDOW = 0x80;
constexpr uint32_t CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_OWNDC = 0x20;
// ShowWindow commands.
constexpr int32_t SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4,
                  SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9,
                  SW_SHOWDEFAULT = 10;
// Error codes set for GetLastError.
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400, ERROR_CLASS_ALREADY_EXISTS = 1410,
                   ERROR_CLASS_DOES_NOT_EXIST = 1411, ERROR_CLASS_HAS_WINDOWS = 1412,
                   ERROR_INVALID_THREAD_ID = 1444, ERROR_ACCESS_DENIED = 5, ERROR_NOT_ENOUGH_QUOTA = 1816,
                   ERROR_CALL_NOT_IMPLEMENTED = 120, ERROR_INVALID_PARAMETER = 87;

// The last error of the calling thread's windowing calls (0 after a success of a
// call that sets it). The same code is left in errno, so the core's system-error
// report names it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Starts the layer on the calling thread, which becomes the SDL thread (its queue
// is joined to SDL's event queue). Starting twice does nothing. Without SDL the layer
// still works on condition variables.
void InitMessageQueue();
// Stops SDL's events subsystem; windows and queues left are dropped.
void FinalizeMessageQueue();
// True when the SDL thread's queue is joined to SDL's event queue.
bool MessageQueueUsesSDL();
// SDL events other than the layer's own wake-ups, handed over on the SDL thread
// while it waits or peeks (the argument is an SDL_Event). Unset: they are dropped.
using TNativeEventHook = void (*)(const void* sdlEvent);
extern TNativeEventHook NativeEventHook;

uint32_t GetCurrentThreadId();

// Classes: names compare ignoring ASCII case. RegisterClass answers the class atom
// (0 when the name exists or is empty); UnregisterClass fails while windows of the
// class exist.
uint16_t RegisterClass(const WNDCLASS& cls);
bool UnregisterClass(const std::u16string& className, const void* instance);

// Sends WM_NCCREATE and WM_CREATE (lParam = createParam); a procedure that answers
// FALSE to the first or -1 to the second destroys the window and the call returns 0.
HWND CreateWindowEx(uint32_t exStyle, const std::u16string& className, const std::u16string& windowName,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                    uintptr_t menu, const void* instance, void* createParam);
// Owner thread only: WM_DESTROY then WM_NCDESTROY, children first destroyed, then
// the handle is invalid. Posted messages for the window are dropped.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
LRESULT DefWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
intptr_t GetWindowLongPtr(HWND window, int32_t index);
// Answers the previous value (0 with the last error set for a bad handle or index).
intptr_t SetWindowLongPtr(HWND window, int32_t index, intptr_t value);
int32_t GetWindowTextLength(HWND window);
std::u16string GetWindowText(HWND window);
bool SetWindowText(HWND window, const std::u16string& text);
// Records the visibility and the show state; answers the previous visibility.
bool ShowWindow(HWND window, int32_t command);
bool IsWindowVisible(HWND window);
int32_t GetShowState(HWND window);
// Changes the recorded show state without showing a hidden window.
bool SetShowState(HWND window, int32_t command);
// Screen coordinates (a child's rectangle is given relative to its parent's client
// area, which has no frame here).
bool GetWindowRect(HWND window, RECT& rect);
bool ScreenToClient(HWND window, POINT& point);
bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height);
// The thread that created the window (0 for a bad handle); pid receives the process.
uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId);
// The topmost visible window whose rectangle holds the point (the newest first).
HWND WindowFromPoint(POINT point);
HWND GetCapture();
HWND SetCapture(HWND window);
bool ReleaseCapture();

// Queues. PostMessage to window 0 posts to the calling thread's queue. A thread
// gets its queue on its first call that needs one (posting to itself, taking
// messages, creating a window); PostThreadMessage to a thread without a queue
// fails with ERROR_INVALID_THREAD_ID.
bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam);
// On the window's thread the procedure is called at once; from another thread the
// message waits until that thread takes messages (GetMessage, PeekMessage) and the
// caller waits for the result (0 when the window goes away first).
LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
// As SendMessage on the window's thread; posted and not waited for otherwise.
bool SendNotifyMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Sets the calling thread's quit flag: WM_QUIT is taken once no posted message
// that the filter admits is left.
void PostQuitMessage(int32_t exitCode);
// Blocks; 0 when the message is WM_QUIT, 1 otherwise. WM_QUIT passes any filter.
// window 0 takes every message of the thread; first = last = 0 takes all ids.
int32_t GetMessage(MSG& msg, HWND window, uint32_t first, uint32_t last);
bool PeekMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, uint32_t remove);
// Waits up to ms for a message of the calling thread; true when one is queued.
bool WaitMessageTimeout(uint32_t ms);
// No character messages are generated here (keyboard input arrives translated).
bool TranslateMessage(const MSG& msg);
// Calls the window's procedure; 0 for a thread message.
LRESULT DispatchMessage(const MSG& msg);
// The same id (from 0xC000) for the same name, ignoring ASCII case; 0 for an empty name.
uint32_t RegisterWindowMessage(const std::u16string& name);

// The shown mouse cursor, a handle the window layer gives meaning to (0: hidden).
// SetCursor answers the previous one.
using HCURSOR = uintptr_t;
HCURSOR GetCursor();
HCURSOR SetCursor(HCURSOR cursor);

// ---- Painting -----------------------------------------------------------------------
// Each window keeps one update rectangle in client coordinates. While it is not empty
// and the window is visible, taking messages yields WM_PAINT for it once no posted
// message is left; BeginPaint (or the default procedure) validates it.
struct PAINTSTRUCT {
  RECT rcPaint;
  bool fErase = false;
};
// nil: the whole client area. An empty rectangle adds nothing.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
bool ValidateRect(HWND window);
// False when nothing is invalid.
bool GetUpdateRect(HWND window, RECT& rect);
// Sends WM_PAINT at once when the window has something to paint (owner thread).
bool UpdateWindow(HWND window);
// Takes the update rectangle (empty when nothing was invalid) and validates it.
bool BeginPaint(HWND window, PAINTSTRUCT& paint);
bool EndPaint(HWND window, const PAINTSTRUCT& paint);
// (0, 0, width, height): windows here have no frame of their own.
bool GetClientRect(HWND window, RECT& rect);
// A disabled window takes no mouse or keyboard input; what it was sent stays queued.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
// The window with the keyboard focus among this process's native windows.
HWND GetForegroundWindow();
bool SetForegroundWindow(HWND window);

// Not available on this platform: they fail with ERROR_CALL_NOT_IMPLEMENTED.
bool AddClipboardFormatListener(HWND window);
bool RemoveClipboardFormatListener(HWND window);
using WINEVENTPROC = void (*)(uintptr_t hook, uint32_t event, HWND window, int32_t objectId, int32_t childId,
                              uint32_t threadId, uint32_t timeMs);
uintptr_t SetWinEventHook(uint32_t eventMin, uint32_t eventMax, const void* module, WINEVENTPROC proc,
                          uint32_t processId, uint32_t threadId, uint32_t flags);
bool UnhookWinEvent(uintptr_t hook);

}  // namespace qv::platform
