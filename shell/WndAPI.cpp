/*
 * Forwards window, class and message calls to the platform layer and keeps two linked lists that
 * tie window handles to handlers. One list serves subclassing: HookProc takes the place of a
 * window's procedure, finds the window's entry and runs its handler, or passes the message to the
 * saved procedure once detached. The other serves DispatcherProc, whose address AddWindowHandler
 * gives to the caller to install. Both procedures are plain functions, so the window handle is
 * their only key to the entry. InitWndAPI comes before the rest, and FinalizeWndAPI empties both
 * lists before it closes the message queue.
 */
#include "shell/WndAPI.h"

#include <cstring>

namespace qv {

// Zero before InitWndAPI and again after FinalizeWndAPI.
uint32_t MainThreadId = 0;

namespace {
// Only the address matters: it serves as the instance handle, and the value is never read.
const char gProgramModule = 0;

// Show commands by show state.
constexpr int32_t kShowCommands[12] = {
    platform::SW_HIDE,          platform::SW_MAXIMIZE,       platform::SW_MINIMIZE,
    platform::SW_RESTORE,       platform::SW_SHOW,           platform::SW_SHOWDEFAULT,
    platform::SW_MAXIMIZE,      platform::SW_SHOWMINIMIZED,  platform::SW_SHOWMINNOACTIVE,
    platform::SW_SHOWNA,        platform::SW_SHOWNOACTIVATE, platform::SW_SHOWNORMAL};

// Heads of the two lists. Each entry is held by the reference from its Create call, which is
// released when the entry is unlinked. No lock guards them, so use them from one thread.
TWndHook* gWndHooks = nullptr;
THookStore* gHookStores = nullptr;
}  // namespace

const void* ProgramInstance() { return &gProgramModule; }

// ---- TWndAPI ----------------------------------------------------------------------

char16_t* TWndAPI::AllocWideBuffer(int32_t count) { return new char16_t[count > 0 ? count : 1]; }

// Pairs with the new[] in AllocWideBuffer. Null is fine, so the result of StringToWideBuffer for
// an empty text can be passed straight in.
void TWndAPI::FreeBuffer(char16_t* buffer) { delete[] buffer; }

char16_t* TWndAPI::StringToWideBuffer(const std::u16string& text) {
  if (text.empty()) return nullptr;
  // One unit more than the text for the terminator: "abc" allocates 4 units, copies 6 bytes and
  // writes the zero at index 3.
  char16_t* b = AllocWideBuffer(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(b, text.data(), text.size() * sizeof(char16_t));
  b[text.size()] = 0;
  return b;
}

// Null gives an empty text, the reverse of StringToWideBuffer. A length of zero or more copies
// exactly that many units, embedded zeros included, so the buffer must hold them.
void TWndAPI::WideBufferToString(std::u16string& text, const char16_t* buffer, int32_t length) {
  if (!buffer) {
    text.clear();
  } else if (length < 0) {
    text = buffer;
  } else {
    text.assign(buffer, static_cast<size_t>(length));
  }
}

uint16_t TWndAPI::RegisterClass(const WNDCLASS& cls) { return platform::RegisterClass(cls); }

bool TWndAPI::UnregisterClass(const std::u16string& name, const void* instance) {
  return platform::UnregisterClass(name, instance);
}

HWND TWndAPI::CreateWindow(const TWndCreateParams& p, void* createParam) {
  return platform::CreateWindowEx(p.ExStyle, p.ClassName, p.WindowName, p.Style, p.X, p.Y, p.Width, p.Height,
                                  p.Parent, 0, ProgramInstance(), createParam);
}

bool TWndAPI::DestroyWindow(HWND window) { return platform::DestroyWindow(window); }

bool TWndAPI::ShowWindow(HWND window, int32_t state, bool immediate) {
  // The state indexes kShowCommands directly, so the enum and the table must keep the same order
  // and length. Valid states are 0 to 11; 1 and 6 both give SW_MAXIMIZE.
  if (state < 0 || state > ssShowNormal) return false;
  const int32_t command = kShowCommands[state];
  if (immediate) return platform::ShowWindow(window, command);
  return platform::SetShowState(window, command);
}

LRESULT TWndAPI::CallWindowProc(WNDPROC oldProc, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return platform::CallWindowProc(oldProc, window, msg, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return platform::DefWindowProc(window, msg, wParam, lParam);
}

bool TWndAPI::GetMessage(MSG& msg, HWND window, uint32_t first, uint32_t last) {
  return platform::GetMessage(msg, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, uint32_t removeFlag) {
  return platform::PeekMessage(msg, window, first, last, removeFlag);
}

bool TWndAPI::PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return platform::PostMessage(window, msg, wParam, lParam);
}

LRESULT TWndAPI::SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return platform::SendMessage(window, msg, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return platform::SendNotifyMessage(window, msg, wParam, lParam);
}

bool TWndAPI::TranslateMessage(const MSG& msg) { return platform::TranslateMessage(msg); }

LRESULT TWndAPI::DispatchMessage(const MSG& msg) { return platform::DispatchMessage(msg); }

void TWndAPI::GetWindowText(std::u16string& text, HWND window) {
  // Length first, then the text with room for the terminator, as the system wants it.
  const int32_t length = platform::GetWindowTextLength(window);
  text = length > 0 ? platform::GetWindowText(window) : std::u16string();
}

bool TWndAPI::SetWindowText(HWND window, const std::u16string& text) { return platform::SetWindowText(window, text); }

intptr_t TWndAPI::GetWindowLongPtr(HWND window, int8_t index) { return platform::GetWindowLongPtr(window, index); }

intptr_t TWndAPI::SetWindowLongPtr(HWND window, int8_t index, intptr_t value) {
  return platform::SetWindowLongPtr(window, index, value);
}

bool TWndAPI::GetWindowBounds(platform::RECT& rect, HWND window) {
  if (!platform::GetWindowRect(window, rect)) return false;
  const auto style = static_cast<uint32_t>(GetWindowLongPtr(window, platform::GWL_STYLE));
  if (style & platform::WS_CHILD) {
    const HWND owner = static_cast<HWND>(GetWindowLongPtr(window, platform::GWLP_HWNDPARENT));
    // Works on copies, so rect changes only if both corners convert; otherwise it keeps screen
    // coordinates and the call still returns true. With the owner's client origin at (100, 50), a
    // child at (120, 80, 220, 130) becomes (20, 30, 120, 80).
    platform::POINT tl{rect.left, rect.top}, br{rect.right, rect.bottom};
    if (owner && platform::ScreenToClient(owner, tl) && platform::ScreenToClient(owner, br))
      rect = platform::RECT{tl.x, tl.y, br.x, br.y};
  }
  return true;
}

int32_t TWndAPI::MessageBox(HWND, const std::u16string&, const std::u16string&, uint32_t) {
  // The error code lets a caller tell this 0 from a real answer.
  platform::SetLastError(platform::ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

uint32_t TWndAPI::RegisterWindowMessage(const std::u16string& name) { return platform::RegisterWindowMessage(name); }

// ---- Subclassing -------------------------------------------------------------------

namespace {

// Walks the links rather than the nodes, so the head needs no special case. Releasing drops the
// list's reference; a hook that HookProc is still holding lives until that call returns.
void UnlinkWndHook(TWndHook* hook) {
  for (TWndHook** p = &gWndHooks; *p; p = &(*p)->Next)
    if (*p == hook) {
      *p = hook->Next;
      hook->Next = nullptr;
      TRefObject::Release(hook);
      return;
    }
}

TWndHook* FindWndHook(HWND window) {
  for (TWndHook* h = gWndHooks; h; h = h->Next)
    if (h->Window == window) return h;
  return nullptr;
}

// Declared early because ProcIsOurs compares against its address, while HookProc itself reaches
// ProcIsOurs through FinishHook.
LRESULT HookProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam);

bool ProcIsOurs(HWND window) {
  return TWndAPI::GetWindowLongPtr(window, platform::GWLP_WNDPROC) == reinterpret_cast<intptr_t>(&HookProc);
}

// Puts the old procedure back when ours is still installed and frees the hook;
// keeps it (detached) while another procedure sits above ours.
void FinishHook(TWndHook* hook) {
  // A window that is gone has no procedure to restore, so its hook is just unlinked.
  if (platform::IsWindow(hook->Window)) {
    // Writing the old procedure now would cut the one above out of the chain, and that one may
    // still call HookProc, which needs this entry to find OldProc.
    if (!ProcIsOurs(hook->Window)) return;
    TWndAPI::SetWindowLongPtr(hook->Window, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(hook->OldProc));
  }
  UnlinkWndHook(hook);
}

LRESULT HookProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWndHook* hook = FindWndHook(window);
  if (!hook) return 0;
  // The handler may unsubclass the window while it runs.
  Ref<TWndHook> hold(hook);
  LRESULT result;
  // An attached handler answers alone: OldProc is not called here, so the handler must forward
  // whatever it does not treat itself.
  if (hook->Handler) {
    TWndMessage m{window, msg, wParam, lParam};
    result = hook->Handler(m);
    if (msg != platform::WM_DESTROY) return result;
    // After WM_DESTROY the hook counts as detached, so if FinishHook has to keep it, later
    // messages go to OldProc.
    hook->Handler = TWndHandler();
  } else {
    result = TWndAPI::CallWindowProc(hook->OldProc, window, msg, wParam, lParam);
  }
  // The handler or the old procedure may already have unlinked the hook. For a detached hook this
  // retries the removal after each message, so it goes once HookProc is the window's procedure
  // again.
  if (FindWndHook(window) == hook) FinishHook(hook);
  return result;
}

}  // namespace

// The list owns the returned hook; callers must not release it.
TWndHook* SubclassWindow(HWND window, TWndHandler handler) {
  if (!platform::IsWindow(window)) return nullptr;
  auto* hook = Create<TWndHook>();
  hook->Window = window;
  hook->Handler = handler;
  hook->OldProc = reinterpret_cast<WNDPROC>(
      TWndAPI::SetWindowLongPtr(window, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&HookProc)));
  hook->Next = gWndHooks;
  gWndHooks = hook;
  return hook;
}

void UnsubclassWindow(HWND window) {
  TWndHook* hook = FindWndHook(window);
  if (!hook) return;
  // Cleared first, so a hook that FinishHook has to keep takes the forwarding path in HookProc.
  hook->Handler = TWndHandler();
  FinishHook(hook);
}

LRESULT CallWindowHook(TWndHandler handler, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (!handler) return 0;
  TWndMessage m{window, msg, wParam, lParam};
  return handler(m);
}

// ---- Per-window dispatcher -------------------------------------------------------------

namespace {
LRESULT DispatcherProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  for (THookStore* s = gHookStores; s; s = s->Next)
    if (s->Window == window) {
      // Keeps the entry alive if the handler calls RemoveWindowHandler for its own window. The
      // handler's result is final, with no default processing added here.
      Ref<THookStore> hold(s);
      TWndMessage m{window, msg, wParam, lParam};
      return s->Handler ? s->Handler(m) : 0;
    }
  return 0;
}
}  // namespace

// New entries go to the front, so a second handler for the same window hides the first until
// RemoveWindowHandler takes the newer one away.
WNDPROC AddWindowHandler(HWND window, TWndHandler handler) {
  auto* s = Create<THookStore>();
  s->Window = window;
  s->Handler = handler;
  s->Next = gHookStores;
  gHookStores = s;
  return &DispatcherProc;
}

bool RemoveWindowHandler(HWND window) {
  for (THookStore** p = &gHookStores; *p; p = &(*p)->Next)
    if ((*p)->Window == window) {
      THookStore* s = *p;
      *p = s->Next;
      s->Next = nullptr;
      s->Handler = TWndHandler();
      TRefObject::Release(s);
      return true;
    }
  return false;
}

// ---- Clipboard listener binding -----------------------------------------------------------

bool AddClipboardListener(HWND window) { return platform::AddClipboardFormatListener(window); }
bool RemoveClipboardListener(HWND window) { return platform::RemoveClipboardFormatListener(window); }

// Call it on the main thread, since the calling thread's id is what gets recorded.
void InitWndAPI() {
  platform::InitMessageQueue();
  MainThreadId = platform::GetCurrentThreadId();
}

// Each pass removes the list head, so both loops end. Hooks are unlinked directly because
// FinishHook may keep one, and the loop would then never finish.
void FinalizeWndAPI() {
  while (gWndHooks) UnlinkWndHook(gWndHooks);
  while (gHookStores) RemoveWindowHandler(gHookStores->Window);
  platform::FinalizeMessageQueue();
  MainThreadId = 0;
}

}  // namespace qv
