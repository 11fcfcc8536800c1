// The two thread classes of live playback: the loop thread with a message queue of
// its own that runs a fixed loop of virtual steps (the engine, the music player and
// the music loader), and the kill thread, to which finished threads and active
// objects are handed so that whoever drops them never blocks while they wind down.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/EventLists.h"
#include "core/Monitors.h"
#include "core/Threads.h"

namespace qv {

class TKroThread : public TThread {
  QV_CLASS(TKroThread, TThread)
 public:
  TKroThread();
  // Terminates, waits up to 3000 ms and otherwise leaves the thread running with
  // this object, which it frees when it ends (the core thread's rule).
  void Destroy() override;
  // Started, then Step until terminated, then Finished. An exception of Started or
  // Step leaves without Finished; one of Finished is swallowed.
  void Execute() override;
  // Closes the message queue (queued messages are released, later posts discarded),
  // then sets the stop request.
  void Terminate() override;
  virtual void HandleMessage(TObject* sender, int32_t msgId, int64_t param, bool& handled);
  virtual void Started() {}
  virtual void Finished();
  virtual void Step() = 0;
  virtual bool Start();
  virtual void StopAndWait();

  TThreadEventList* Messages() const { return FMessages.Get(); }
  bool Running() const { return FRunning.load(std::memory_order_acquire); }

 private:
  void Filter(TObject* sender, int32_t msgId, int64_t param, bool& handled);

  Ref<TThreadEventList> FMessages;
  std::atomic<bool> FRunning{false};
};

// (object, flag) pairs with a separate count; grows to 8, then doubles.
class TPairList {
 public:
  struct TPair {
    TObject* Object = nullptr;
    bool Flag = false;
  };
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
  const TPair& Get(int32_t index) const { return FItems[size_t(index)]; }
  void Append(TObject* object, bool flag);
  void Delete(int32_t index);

 private:
  std::vector<TPair> FItems;
  int32_t FCount = 0;
};

class TKillThread : public TActiveMonitor {
  QV_CLASS(TKillThread, TActiveMonitor)
 public:
  // Starts the worker at once; timeoutMs is how long it waits for one active object.
  explicit TKillThread(int32_t timeoutMs);
  // Reports the objects still waiting (they stay allocated).
  void Destroy() override;

  // Takes over the object: freed on the worker once it has stopped.
  void KillLater(TObject* object);
  // Takes over the object: freed on the worker at once.
  void FreeLater(TObject* object);

  int32_t PendingCount();
  // Worker only, or once the worker has ended.
  int32_t WaitListCount() const { return FWaitList.Count(); }

 private:
  void Work();
  void TryFree(TObject* object);
  void SweepWaitList();

  TPairList FQueue;
  TPairList FWaitList;
  int32_t FTimeout = 0;
  int32_t FPending = 0;
};

}  // namespace qv
