/*
 * Keeps a linked chain of desktop-change hooks and tells them of a switch through the
 * application's event queue. DesktopEventProc posts an event, and OnDesktopEvent later runs the
 * callbacks. The system hook is shared by the whole chain and stays until FinalizeDesktops.
 */
#include "shell/Desktops.h"

namespace qv {

namespace {
constexpr uint32_t kEventSystemDesktopSwitch = 0x20;
constexpr uint32_t kWinEventOutOfContext = 0;

TDesktopChangeHook* gChain = nullptr;
uintptr_t gSystemHook = 0;
int32_t gEventId = 0;
TApplication* gEventApp = nullptr;

// Newest first, on the main thread.
void OnDesktopEvent(void*, TObject*, int32_t, int64_t) {
  // The references are collected first because a callback may release hooks, which would change
  // the chain during the walk.
  std::vector<Ref<TDesktopChangeHook>> hooks;
  for (TDesktopChangeHook* h = gChain; h; h = h->Next) hooks.emplace_back(h);
  for (auto& h : hooks)
    if (h->Callback) h->Callback(h.Get());
}

// Runs on the main thread's loop and only posts.
void DesktopEventProc(uintptr_t, uint32_t, HWND, int32_t, int32_t, uint32_t, uint32_t) {
  // The event id belongs to the application that allocated it, so nothing is posted to another
  // one.
  if (Application && Application == gEventApp) Application->PostEvent(gEventId, nullptr);
}

void InstallSystemHook() {
  if (gSystemHook || !Application) return;
  gSystemHook = platform::SetWinEventHook(kEventSystemDesktopSwitch, kEventSystemDesktopSwitch, nullptr,
                                          &DesktopEventProc, 0, 0, kWinEventOutOfContext);
  if (!gSystemHook) return;
  gEventApp = Application;
  gEventId = Application->AllocEventId();
  Application->Subscribe(gEventId, TEventListHandler::FromCode(&OnDesktopEvent, nullptr));
}
}  // namespace

TDesktopChangeHook::TDesktopChangeHook() {
  InstallSystemHook();
  Next = gChain;
  gChain = this;
}

void TDesktopChangeHook::Destroy() {
  // Walking the links rather than the hooks lets the head be removed like any other entry.
  for (TDesktopChangeHook** p = &gChain; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      break;
    }
  Next = nullptr;
  TRefObject::Destroy();
}

bool DesktopSwitchHookInstalled() { return gSystemHook != 0; }

void InitDesktops() { gChain = nullptr; }

void FinalizeDesktops() {
  if (gSystemHook) platform::UnhookWinEvent(gSystemHook);
  if (gEventApp && Application == gEventApp)
    Application->Unsubscribe(gEventId, TEventListHandler::FromCode(&OnDesktopEvent, nullptr));
  gSystemHook = 0;
  gEventApp = nullptr;
  gEventId = 0;
}

}  // namespace qv
