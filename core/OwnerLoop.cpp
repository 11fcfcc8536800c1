#include "core/OwnerLoop.h"

#include "core/Timers.h"

namespace qv {

TAppEventListHook AppEventListHook = nullptr;

namespace {
TOwnerLoop* gDefaultLoop = nullptr;

TCustomTimer* DefaultTimerFactory() {
  TPostEventListEx* list = AppEventList();
  return list ? Create<TThreadTimer>(list, 0, -1) : nullptr;
}
}  // namespace

// ---- TOwnerLoop ----------------------------------------------------------------------

TOwnerLoop::TOwnerLoop() : TPostEventListEx(1024, 1) {}

bool TOwnerLoop::WakeUp(int32_t sequence) {
  std::lock_guard<std::mutex> g(FLock);
  if (FClosed) return false;
  FWakeUps.push_back(sequence);
  FCond.notify_all();
  return true;
}

int32_t TOwnerLoop::ProcessMessages() {
  std::deque<int32_t> batch;
  {
    std::lock_guard<std::mutex> g(FLock);
    batch.swap(FWakeUps);
  }
  int32_t ran = 0;
  for (int32_t sequence : batch)
    if (DispatchOne(sequence)) ++ran;
  return ran;
}

bool TOwnerLoop::WaitMessage(uint32_t ms) {
  std::unique_lock<std::mutex> g(FLock);
  return FCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return !FWakeUps.empty(); });
}

void TOwnerLoop::Shutdown() {
  if (IsClosed()) return;
  Notify(this, 0, 0);
  DispatchAll();
  {
    std::lock_guard<std::mutex> g(FLock);
    FClosed = true;
    FWakeUps.clear();
  }
  DispatchAll();
}

bool TOwnerLoop::IsClosed() {
  std::lock_guard<std::mutex> g(FLock);
  return FClosed;
}

int32_t TOwnerLoop::PendingWakeUps() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FWakeUps.size());
}

TPostEventListEx* AppEventList() {
  if (AppEventListHook)
    if (TPostEventListEx* list = AppEventListHook()) return list;
  return gDefaultLoop;
}

TOwnerLoop* DefaultOwnerLoop() { return gDefaultLoop; }

// ---- TAppPostBox ----------------------------------------------------------------------------

namespace {
// A post on its way to the main thread; holds its box.
class TPostedMessage : public TRefObject {
  QV_CLASS(TPostedMessage, TRefObject)
 public:
  Ref<TAppPostBox> Box;
  int32_t MsgId = 0;
  TObject* Item = nullptr;  // owned
  bool Delivered = false;
  bool Result = false;

 protected:
  void Destroy() override {
    ReleaseOrFree(Item);
    Item = nullptr;
    Box = nullptr;
    TRefObject::Destroy();
  }
};
}  // namespace

// The delivery of application post boxes: one event id on the application's list.
struct TPostman {
  std::mutex Lock;
  Ref<TPostEventListEx> List;
  int32_t EventId = 0;

  static void Deliver(void*, TObject* sender, int32_t eventId, int64_t param);

  // Under Lock: the event id on the current application list.
  int32_t EnsureEventId(TPostEventListEx* list) {
    if (List.Get() != list) {
      Unregister();
      List = Ref<TPostEventListEx>(list);
      EventId = list->NewEvent(TEventListHandler::FromCode(&TPostman::Deliver, nullptr));
    }
    return EventId;
  }
  void Unregister() {
    if (!List) return;
    List->Unsubscribe(EventId, TEventListHandler::FromCode(&TPostman::Deliver, nullptr));
    List = nullptr;
    EventId = 0;
  }
};

namespace {
TPostman& Postman() {
  static TPostman* postman = new TPostman;  // outlives late releases at exit
  return *postman;
}
}  // namespace

void TPostman::Deliver(void*, TObject*, int32_t, int64_t param) {
  auto* msg = dynamic_cast<TPostedMessage*>(ParamObject(param));
  if (!msg) return;
  {
    // A poster that is still checking whether its message was taken finishes first.
    std::lock_guard<std::mutex> g(Postman().Lock);
  }
  // The receiver is tested under the box's lock and called outside it, so that it
  // may wait for the job that posts into the box.
  const TAppPostBox::TReceiver receiver = msg->Box->Receiver();
  if (!receiver) return;
  msg->Result = receiver(msg->MsgId, msg->Item);
  msg->Delivered = true;
}

TAppPostBox::TReceiver TAppPostBox::Receiver() {
  TLockGuard guard(this);
  return FReceiver;
}

bool TAppPostBox::HasReceiver() { return static_cast<bool>(Receiver()); }

void TAppPostBox::ClearHandler() { FReceiver = TReceiver(); }

bool TAppPostBox::DoPost(int32_t msgId, TObject* item) {
  if (!Receiver()) return false;
  auto* msg = Create<TPostedMessage>();
  msg->Box = Ref<TAppPostBox>(this);
  msg->MsgId = msgId;
  msg->Item = item;
  TPostman& postman = Postman();
  bool accepted = false;
  {
    std::lock_guard<std::mutex> g(postman.Lock);
    if (TPostEventListEx* list = AppEventList()) {
      const int32_t id = postman.EnsureEventId(list);
      TRefObject::AddRef(msg);
      list->PostEvent(id, msg);
      // Delivery waits for Lock, so only a refused post can have dropped the
      // list's reference by now.
      accepted = msg->RefCount() > 1;
    }
  }
  if (!accepted) msg->Item = nullptr;  // taken back: the caller's again
  TRefObject::Release(msg);
  return accepted;
}

bool TAppPostBox::DoSend(int32_t msgId, TObject* item) {
  auto* msg = Create<TPostedMessage>();
  msg->Box = Ref<TAppPostBox>(this);
  msg->MsgId = msgId;
  msg->Item = item;
  Ref<TPostEventListEx> list;
  int32_t id = 0;
  if (Receiver()) {
    TPostman& postman = Postman();
    std::lock_guard<std::mutex> g(postman.Lock);
    if (TPostEventListEx* l = AppEventList()) {
      id = postman.EnsureEventId(l);
      list = Ref<TPostEventListEx>(l);
    }
  }
  // The sender must not hold the postman's lock while it waits for the main thread.
  if (list) list->SendEvent(id, msg);
  const bool result = msg->Delivered && msg->Result;
  TRefObject::Free(msg);
  return result;
}

// ---- Module -----------------------------------------------------------------------------------

void InitOwnerLoop() {
  if (!gDefaultLoop) gDefaultLoop = Create<TOwnerLoop>();
  if (!MultiTimerFactoryHook) MultiTimerFactoryHook = &DefaultTimerFactory;
}

void FinalizeOwnerLoop() {
  if (!gDefaultLoop) return;
  gDefaultLoop->Shutdown();
  {
    TPostman& postman = Postman();
    std::lock_guard<std::mutex> g(postman.Lock);
    postman.Unregister();
  }
  if (MultiTimerFactoryHook == &DefaultTimerFactory) MultiTimerFactoryHook = nullptr;
  TOwnerLoop* loop = gDefaultLoop;
  gDefaultLoop = nullptr;
  TRefObject::Free(loop);
}

}  // namespace qv
