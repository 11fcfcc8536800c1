/*
 * Hands out message numbers and runs the handlers that owners have hooked onto window messages.
 * Hooks sit in linked chains: one for hooks on all messages, one for post hooks, and buckets
 * chosen by the low byte of the message number. CallHooks takes an owner's general hooks first and
 * then those for the message at hand, while post hooks run through a call of their own. The lock
 * covers numbers and names only, not the chains.
 */
#include "shell/Hooks.h"

#include "core/UString.h"

namespace qv {

THookManager* HookManager = nullptr;


// The caller must hold FLock. The new record is left at the end of FMsgInfos, which
// RegisterNamedMessage relies on.
uint32_t TPrivateHookManager::AllocLocked() {
  TUserMsgInfo info;
  info.Id = FNextId++;
  FMsgInfos.push_back(info);
  return info.Id;
}

uint32_t TPrivateHookManager::AllocUserMessage() {
  FLock->Enter();
  const uint32_t id = AllocLocked();
  FLock->Leave();
  return id;
}

uint32_t TPrivateHookManager::RegisterNamedMessage(const std::u16string& name) {
  FLock->Enter();
  // Names match without regard to case, so "Roll" and "ROLL" share one number; the record keeps
  // the spelling registered first.
  const std::u16string key = LowerCase(name);
  auto it = FNames.find(key);
  uint32_t id;
  if (it != FNames.end()) {
    id = it->second;
  } else {
    id = AllocLocked();
    FMsgInfos.back().Name = name;
    FNames.emplace(key, id);
  }
  FLock->Leave();
  return id;
}

void TPrivateHookManager::Push(TMsgHook*& head, TMsgHook* hook) {
  // Pushing at the head means the hook added last runs first.
  hook->Next = head;
  head = hook;
}

// Takes out only the newest match, so a hook added twice must be removed twice. Exactly one of the
// two handler pointers is given, and it decides which field is compared.
void TPrivateHookManager::RemoveFirst(TMsgHook*& head, const void* owner, uint32_t msg,
                                      const THookHandler* handler, const TPostHookHandler* postHandler) {
  for (TMsgHook** p = &head; *p; p = &(*p)->Next) {
    TMsgHook* h = *p;
    const bool same = h->Owner == owner && h->Msg == msg &&
                      (handler ? h->Handler == *handler : h->PostHandler == *postHandler);
    if (!same) continue;
    *p = h->Next;
    h->Next = nullptr;
    // A running call may still hold this hook in its snapshot; the mark makes it skip the handler.
    h->Removed = true;
    TRefObject::Release(h);
    return;
  }
}

void TPrivateHookManager::FreeChain(TMsgHook*& head) {
  while (TMsgHook* h = head) {
    head = h->Next;
    h->Next = nullptr;
    h->Removed = true;
    TRefObject::Release(h);
  }
}

template <class F>
std::vector<Ref<TMsgHook>> TPrivateHookManager::Collect(TMsgHook* head, F&& test) {
  std::vector<Ref<TMsgHook>> r;
  for (TMsgHook* h = head; h; h = h->Next)
    if (test(h)) r.emplace_back(h);
  return r;
}

void TPrivateHookManager::AddHook(const void* owner, THookHandler handler) {
  auto* h = Create<TMsgHook>();
  h->Owner = owner;
  h->Handler = handler;
  Push(FAllHooks, h);
}

void TPrivateHookManager::RemoveHook(const void* owner, THookHandler handler) {
  RemoveFirst(FAllHooks, owner, 0, &handler, nullptr);
}

void TPrivateHookManager::AddMessageHooks(const void* owner, const std::vector<uint32_t>& ids,
                                          THookHandler handler) {
  for (uint32_t id : ids) {
    auto* h = Create<TMsgHook>();
    h->Owner = owner;
    h->Msg = id;
    h->Handler = handler;
    // Messages 0x0201 and 0x0301 both land in bucket 1, which is why Msg is stored and compared as
    // well.
    Push(FBuckets[id & 0xFF], h);
  }
}

void TPrivateHookManager::RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& ids,
                                             THookHandler handler) {
  for (uint32_t id : ids) RemoveFirst(FBuckets[id & 0xFF], owner, id, &handler, nullptr);
}

void TPrivateHookManager::CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) {
  // Each hook is held while it runs, so a handler may remove its own hook (or
  // another one, which is then skipped).
  auto all = Collect(FAllHooks, [&](TMsgHook* h) { return h->Owner == owner; });
  for (auto& h : all)
    if (!h->Removed) h->Handler(window, message, handled);
  // Collected only after the general hooks have run, so message hooks they add or remove already
  // count. The handled flag is not tested in either loop and stops no later hook.
  auto bucket =
      Collect(FBuckets[message.Msg & 0xFF], [&](TMsgHook* h) { return h->Owner == owner && h->Msg == message.Msg; });
  for (auto& h : bucket)
    if (!h->Removed) h->Handler(window, message, handled);
}

void TPrivateHookManager::AddPostHook(const void* owner, TPostHookHandler handler) {
  auto* h = Create<TMsgHook>();
  h->Owner = owner;
  h->PostHandler = handler;
  Push(FPostHooks, h);
}

void TPrivateHookManager::RemovePostHook(const void* owner, TPostHookHandler handler) {
  RemoveFirst(FPostHooks, owner, 0, nullptr, &handler);
}

void TPrivateHookManager::CallPostHooks(const void* owner, HWND window, THookMessage& message) {
  auto hooks = Collect(FPostHooks, [&](TMsgHook* h) { return h->Owner == owner; });
  for (auto& h : hooks)
    if (!h->Removed) h->PostHandler(window, message);
}

void TPrivateHookManager::Destroy() {
  for (auto& b : FBuckets) FreeChain(b);
  FreeChain(FAllHooks);
  FreeChain(FPostHooks);
  FMsgInfos.clear();
  FNames.clear();
  THookManager::Destroy();
}

void InitHooks() {
  if (!HookManager) HookManager = Create<TPrivateHookManager>();
}

void FinalizeHooks() {
  THookManager* m = HookManager;
  // Cleared before the release, so code running during the teardown finds no manager.
  HookManager = nullptr;
  TRefObject::Free(m);
}

}  // namespace qv
