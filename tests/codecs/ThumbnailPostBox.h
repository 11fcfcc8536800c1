// A post box for thumbnail pools in tests and benchmarks: the loader thread posts into
// a queue, and the test's main thread delivers with Pump, as the application postman would.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "codecs/ThreadImageLoader.h"
#include "core/List.h"
#include "core/Monitors.h"

namespace qvtest {

class TQueuePostBox : public qv::TPostBox {
  QV_CLASS(TQueuePostBox, qv::TPostBox)

 public:
  explicit TQueuePostBox(const qv::TPostHandler& handler) : FHandler(handler) {}

  bool DoPost(int32_t msgId, qv::TObject* item) override {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FHandler) return false;
    FQueue.push_back({msgId, item});
    PostTimes.push_back(std::chrono::steady_clock::now());
    FReady.notify_all();
    return true;
  }
  bool DoSend(int32_t, qv::TObject*) override { return false; }
  // Queued posts are dropped with the handler: a closed box delivers nothing more.
  void ClearHandler() override {
    std::deque<std::pair<int32_t, qv::TObject*>> dropped;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FHandler = qv::TPostHandler();
      dropped.swap(FQueue);
    }
    for (auto& entry : dropped) qv::TList::ReleaseOrFree(entry.second);
  }

  // Delivers one post on the calling thread; false when none came within the time.
  bool Pump(int timeoutMs) {
    std::pair<int32_t, qv::TObject*> entry;
    qv::TPostHandler handler;
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !FQueue.empty(); }))
        return false;
      entry = FQueue.front();
      FQueue.pop_front();
      handler = FHandler;
    }
    qv::TObject* item = entry.second;
    if (handler) handler(entry.first, item);
    qv::TList::ReleaseOrFree(item);
    return true;
  }

  std::vector<std::chrono::steady_clock::time_point> PostTimes;  // under FLock while the loader runs

  std::mutex FLock;

 private:
  std::condition_variable FReady;
  qv::TPostHandler FHandler;
  std::deque<std::pair<int32_t, qv::TObject*>> FQueue;
};

// The factory a pool takes; remembers the last box made.
struct TQueuePostBoxFactory {
  TQueuePostBox* Last = nullptr;
  qv::TPostBox* Make(const qv::TPostHandler& handler) {
    Last = new TQueuePostBox(handler);
    return Last;
  }
  qv::TPostBoxFactory Method() { return qv::TPostBoxFactory::Bind<&TQueuePostBoxFactory::Make>(this); }
};

}  // namespace qvtest
