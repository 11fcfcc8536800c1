// The main-thread postman: background jobs post results into post boxes; each post
// becomes an event of the application's posted-event list and reaches the box's
// handler on the main thread.
//
// A worker that the main thread is waiting for must post, not Send: Send waits for
// the main thread, so it stalls until the main thread's wait gives up (a thread's
// 3 s stop grace) and only then is delivered.
#pragma once
#include <cstdint>
#include <vector>

#include "core/EventLists.h"
#include "core/Monitors.h"
#include "shell/Application.h"

namespace qv {

class TAppPostBox;

class TAppPostman : public TMonitor {
  QV_CLASS(TAppPostman, TMonitor)
 public:
  // One post on its way to the main thread. It owns Data and holds its box.
  class TMessageItem : public TRefObject {
    QV_CLASS(TMessageItem, TRefObject)
   public:
    bool Delivered = false;
    int32_t MsgId = 0;
    TObject* Data = nullptr;
    Ref<TAppPostBox> Box;

   protected:
    void Destroy() override;
  };

  using THandler = TMethod<void(int32_t msgId, TObject*& data)>;

  // A new box bound to this postman.
  Ref<TAppPostBox> CreatePostBox(THandler handler);

  // The event id registered on the application (0 before the first post or send).
  int32_t EventId() const { return FEventId; }
  int32_t PendingCount();

 protected:
  void Destroy() override;

 private:
  friend class TAppPostBox;
  friend class TPostmanEventNotifier;
  // Takes the item's creation reference; on false the item is gone but its data
  // was left to the caller.
  bool PostItem(TMessageItem* item);
  bool SendItem(TMessageItem* item);
  // Inside the lock: the event id on the current application.
  int32_t EnsureEventId(TApplication* app);
  void Deliver(TObject* sender, int32_t eventId, int64_t param);
  TEventListHandler DeliveryHandler() { return TEventListHandler::Bind<&TAppPostman::Deliver>(this); }

  TNotifyItem* FNotifiers = nullptr;
  std::vector<TMessageItem*> FPending;  // not counted: the event list holds them
  int32_t FEventId = 0;
  uint64_t FAppSerial = 0;
};

class TAppPostBox : public TPostBox {
  QV_CLASS(TAppPostBox, TPostBox)
 public:
  TAppPostBox(TAppPostman* postman, TAppPostman::THandler handler);

  // Queues the pair for the handler (reached from Post under the box's lock);
  // false without a handler or once the application is terminated, and the data is
  // then the caller's again.
  bool DoPost(int32_t msgId, TObject* data) override;
  // Runs the handler on the main thread and waits for it; true when it ran. The
  // data is released afterwards in every case.
  bool Send(int32_t msgId, TObject* data);
  bool DoSend(int32_t msgId, TObject* data) override { return Send(msgId, data); }
  void ClearHandler() override;
  bool HasHandler();

  Ref<TAppPostman> Postman;

 protected:
  void Destroy() override;

 private:
  friend class TAppPostman;
  TAppPostman::THandler Handler();
  TAppPostman::THandler FHandler;  // inside the box's monitor
};

// Told before (phase 0, the item) and after (phase 1, nil) each delivery of its
// postman, in the order the notifiers were made. Releasing it detaches it.
class TPostmanEventNotifier : public TCallbackNotifyItem {
  QV_CLASS(TPostmanEventNotifier, TCallbackNotifyItem)
 public:
  TPostmanEventNotifier(TAppPostman* postman, TCallback callback);
  Ref<TAppPostman> Postman;

 protected:
  void Destroy() override;
};

// A background job with a post box: Execute runs on a worker thread and posts
// results; HandleMessage receives them on the main thread. Terminate closes the box
// first, so a result still queued reaches no handler and is only released.
class TAppPostMonitor : public TActiveMonitor {
  QV_CLASS(TAppPostMonitor, TActiveMonitor)
 public:
  explicit TAppPostMonitor(bool start = false);
  void AfterConstruction() override;
  void Terminate() override;
  virtual void HandleMessage(int32_t msgId, TObject*& data) = 0;
  // Runs Execute on a worker thread; false when it could not start.
  virtual bool Start();
  virtual void Execute() = 0;

  Ref<TAppPostBox> PostBox;

 protected:
  void Destroy() override;

 private:
  void RunExecute() { Execute(); }
  bool FStartOnCreate;
};

// The one postman, from InitAppPostman to FinalizeAppPostman.
extern TAppPostman* AppPostman;

void InitAppPostman();
void FinalizeAppPostman();

}  // namespace qv
