#include "shell/AppPostman.h"

#include <algorithm>

namespace qv {

TAppPostman* AppPostman = nullptr;

// ---- TMessageItem --------------------------------------------------------------------

void TAppPostman::TMessageItem::Destroy() {
  TObject* data = Data;
  Data = nullptr;
  ReleaseOrFree(data);
  Box = nullptr;
  TRefObject::Destroy();
}

// ---- TAppPostman -----------------------------------------------------------------------

Ref<TAppPostBox> TAppPostman::CreatePostBox(THandler handler) {
  Enter();
  auto box = MakeRef<TAppPostBox>(this, handler);
  Leave();
  return box;
}

int32_t TAppPostman::PendingCount() {
  Enter();
  const auto n = static_cast<int32_t>(FPending.size());
  Leave();
  return n;
}

int32_t TAppPostman::EnsureEventId(TApplication* app) {
  if (FAppSerial != app->Serial) {
    FEventId = app->AllocEventId();
    app->Subscribe(FEventId, DeliveryHandler());
    FAppSerial = app->Serial;
  }
  return FEventId;
}

bool TAppPostman::PostItem(TMessageItem* item) {
  Enter();
  TApplication* app = Application;
  bool accepted = false;
  if (app && !app->Terminated()) {
    FPending.push_back(item);
    const int32_t id = EnsureEventId(app);
    // The list takes the creation reference; hold one more across the post, since
    // a closed application drops the item at once. The delivery takes this lock
    // before it lets the item go, so the count tells which happened.
    TRefObject::AddRef(item);
    app->PostEvent(id, item);
    accepted = item->RefCount() > 1;
    if (!accepted) FPending.erase(std::remove(FPending.begin(), FPending.end(), item), FPending.end());
  }
  Leave();
  if (!accepted) item->Data = nullptr;  // the caller's again
  TRefObject::Release(item);
  return accepted;
}

bool TAppPostman::SendItem(TMessageItem* item) {
  Enter();
  Ref<TApplication> app(Application);
  if (!app || app->Terminated()) {
    Leave();
    return false;
  }
  const int32_t id = EnsureEventId(app.Get());
  // A sender must not hold the lock while it waits for the main thread.
  Leave();
  app->SendEvent(id, item);
  return item->Delivered;
}

void TAppPostman::Deliver(TObject*, int32_t eventId, int64_t param) {
  auto* item = dynamic_cast<TMessageItem*>(ParamObject(param));
  if (!item) return;
  TNotifyItem::NotifyChain(FNotifiers, 0, eventId, item);
  Enter();
  FPending.erase(std::remove(FPending.begin(), FPending.end(), item), FPending.end());
  Leave();
  try {
    const THandler handler = item->Box ? item->Box->Handler() : THandler();
    if (handler) {
      handler(item->MsgId, item->Data);
      item->Delivered = true;
    }
  } catch (...) {
    // The event list would swallow it unseen; show it as the loop does.
    ShowLoopException();
  }
  TNotifyItem::NotifyChain(FNotifiers, 1, eventId, nullptr);
}

void TAppPostman::Destroy() {
  Enter();
  while (FNotifiers) FNotifiers->Unlink(FNotifiers);
  FPending.clear();
  if (Application && Application->Serial == FAppSerial) Application->Unsubscribe(FEventId, DeliveryHandler());
  FAppSerial = 0;
  FEventId = 0;
  Leave();
  TMonitor::Destroy();
}

// ---- TAppPostBox -------------------------------------------------------------------------

TAppPostBox::TAppPostBox(TAppPostman* postman, TAppPostman::THandler handler)
    : Postman(postman), FHandler(handler) {}

TAppPostman::THandler TAppPostBox::Handler() {
  Enter();
  const TAppPostman::THandler h = FHandler;
  Leave();
  return h;
}

bool TAppPostBox::HasHandler() { return static_cast<bool>(Handler()); }

void TAppPostBox::ClearHandler() { FHandler = TAppPostman::THandler(); }

bool TAppPostBox::DoPost(int32_t msgId, TObject* data) {
  if (!FHandler || !Postman) return false;
  auto* item = Create<TAppPostman::TMessageItem>();
  item->MsgId = msgId;
  item->Data = data;
  item->Box = Ref<TAppPostBox>(this);
  // On false the data is still the caller's (Post releases it).
  return Postman->PostItem(item);
}

bool TAppPostBox::Send(int32_t msgId, TObject* data) {
  auto* item = Create<TAppPostman::TMessageItem>();
  item->MsgId = msgId;
  item->Data = data;
  item->Box = Ref<TAppPostBox>(this);
  const bool delivered = Postman && Postman->SendItem(item);
  TRefObject::Release(item);
  return delivered;
}

void TAppPostBox::Destroy() {
  Postman = nullptr;
  TPostBox::Destroy();
}

// ---- TPostmanEventNotifier ------------------------------------------------------------------

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* postman, TCallback callback) : Postman(postman) {
  Callback = callback;
  if (Postman) {
    Postman->Enter();
    Link(Postman->FNotifiers);
    Postman->Leave();
  }
}

void TPostmanEventNotifier::Destroy() {
  if (Postman) {
    Postman->Enter();
    Unlink(Postman->FNotifiers);
    Postman->Leave();
    Postman = nullptr;
  }
  TCallbackNotifyItem::Destroy();
}

// ---- TAppPostMonitor ----------------------------------------------------------------------------

TAppPostMonitor::TAppPostMonitor(bool start) : FStartOnCreate(start) {}

void TAppPostMonitor::AfterConstruction() {
  TActiveMonitor::AfterConstruction();
  if (AppPostman)
    PostBox = AppPostman->CreatePostBox(TAppPostman::THandler::Bind<&TAppPostMonitor::HandleMessage>(this));
  // Started only now: Execute of the derived class exists once construction ended.
  if (FStartOnCreate) Start();
}

bool TAppPostMonitor::Start() { return Run(TActiveMonitor::TTask::Bind<&TAppPostMonitor::RunExecute>(this)); }

void TAppPostMonitor::Terminate() {
  if (PostBox) PostBox->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::Destroy() {
  // Queued results must not reach a handler of a freed job.
  if (PostBox) PostBox->Close();
  PostBox = nullptr;
  TActiveMonitor::Destroy();
}

// ---- Module ------------------------------------------------------------------------------------------

void InitAppPostman() {
  if (!AppPostman) AppPostman = Create<TAppPostman>();
}

void FinalizeAppPostman() {
  TAppPostman* p = AppPostman;
  AppPostman = nullptr;
  TRefObject::Free(p);
}

}  // namespace qv
