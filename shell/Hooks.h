// The message-hook manager: private message ids, and hooks through which other
// modules see the messages of the application window and of form windows before
// and after the default handling.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Threads.h"
#include "shell/WndAPI.h"

namespace qv {

// What a hook receives beside the window; Result is what the window procedure
// will answer.
struct THookMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using THookHandler = TMethod<void(HWND window, THookMessage& message, bool& handled)>;
using TPostHookHandler = TMethod<void(HWND window, THookMessage& message)>;

class THookManager : public TRefObject {
  QV_CLASS(THookManager, TRefObject)
 public:
  // A new private message id. Any thread.
  virtual uint32_t AllocUserMessage() = 0;
  // The same id for the same name on every call. Any thread.
  virtual uint32_t RegisterNamedMessage(const std::u16string& name) = 0;
  // Hooks on every message of the owner.
  virtual void AddHook(const void* owner, THookHandler handler) = 0;
  virtual void RemoveHook(const void* owner, THookHandler handler) = 0;
  virtual void AddMessageHooks(const void* owner, const std::vector<uint32_t>& ids, THookHandler handler) = 0;
  virtual void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& ids, THookHandler handler) = 0;
  // Calls the owner's all-message hooks, then the hooks of the message id; every
  // matching hook runs whatever handled says.
  virtual void CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) = 0;
  virtual void AddPostHook(const void* owner, TPostHookHandler handler) = 0;
  virtual void RemovePostHook(const void* owner, TPostHookHandler handler) = 0;
  virtual void CallPostHooks(const void* owner, HWND window, THookMessage& message) = 0;
};

// One hook of the manager.
class TMsgHook : public TRefObject {
  QV_CLASS(TMsgHook, TRefObject)
 public:
  TMsgHook* Next = nullptr;
  const void* Owner = nullptr;
  uint32_t Msg = 0;  // 0 for all-message and post hooks
  THookHandler Handler;
  TPostHookHandler PostHandler;
  bool Removed = false;
};

class TPrivateHookManager : public THookManager {
  QV_CLASS(TPrivateHookManager, THookManager)
 public:
  static constexpr uint32_t kFirstPrivateId = 0x1400;  // WM_USER + 0x1000

  uint32_t AllocUserMessage() override;
  uint32_t RegisterNamedMessage(const std::u16string& name) override;
  void AddHook(const void* owner, THookHandler handler) override;
  void RemoveHook(const void* owner, THookHandler handler) override;
  void AddMessageHooks(const void* owner, const std::vector<uint32_t>& ids, THookHandler handler) override;
  void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& ids, THookHandler handler) override;
  void CallHooks(const void* owner, HWND window, THookMessage& message, bool& handled) override;
  void AddPostHook(const void* owner, TPostHookHandler handler) override;
  void RemovePostHook(const void* owner, TPostHookHandler handler) override;
  void CallPostHooks(const void* owner, HWND window, THookMessage& message) override;

 protected:
  void Destroy() override;

 private:
  struct TUserMsgInfo {
    std::u16string Name;
    uint32_t Id = 0;
  };
  uint32_t AllocLocked();
  static void Push(TMsgHook*& head, TMsgHook* hook);
  // Unlinks and releases the first hook that matches; a walk in progress skips it.
  static void RemoveFirst(TMsgHook*& head, const void* owner, uint32_t msg, const THookHandler* handler,
                          const TPostHookHandler* postHandler);
  static void FreeChain(TMsgHook*& head);
  // Holds every hook of the chain that passes the test for the time of a walk.
  template <class F>
  static std::vector<Ref<TMsgHook>> Collect(TMsgHook* head, F&& test);

  Ref<TCriticalSection> FLock = MakeRef<TCriticalSection>();
  std::vector<TUserMsgInfo> FMsgInfos;
  uint32_t FNextId = kFirstPrivateId;
  std::map<std::u16string, uint32_t> FNames;  // by case-folded name
  TMsgHook* FBuckets[256] = {};
  TMsgHook* FAllHooks = nullptr;
  TMsgHook* FPostHooks = nullptr;
};

// The one manager, from InitHooks to FinalizeHooks.
extern THookManager* HookManager;

void InitHooks();
void FinalizeHooks();

}  // namespace qv
