// Background picture work of a slide host: image, text, box and video objects may hand
// the making of a picture or a soft shadow to a worker instead of doing it while they
// prepare. A newer task of the same object replaces an older one that has not started,
// an object can cancel its tasks, and finished work is delivered on the drawing thread
// (DeliverImageTasks) so the completions change objects where they are drawn. Without
// a queue every object makes its pictures at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Monitors.h"
#include "scene/SlideHost.h"

namespace qv {

class TImage;
class TImageTask;
class TKroSlideHost;

// (task, picture, shadow): the picture and shadow stay the task's; take a reference to keep one.
using TImageTaskCallback = TMethod<void(TImageTask* task, TImage* picture, TImage* shadow)>;

class TImageTask : public TRefObject {
  QV_CLASS(TImageTask, TRefObject)
 public:
  void Destroy() override;

  std::u16string PictureName;
  std::u16string ShadowKey;
  TImageTaskCallback Completion;
  std::u16string TaskKey;
  uint8_t Flag = 0;
  TImage* Picture = nullptr;  // counted
  TImage* Shadow = nullptr;   // counted
  uint8_t State = 0;          // 2: cancelled
};
constexpr uint8_t kImageTaskCancelled = 2;

class TImageTaskQueue : public TActiveMonitor {
  QV_CLASS(TImageTaskQueue, TActiveMonitor)
 public:
  // Makes the task's picture and shadow; runs on the worker.
  using TProducer = TMethod<void(TImageTask* task)>;

  // The host (not counted) makes the pictures unless a producer is given.
  explicit TImageTaskQueue(TKroSlideHost* host = nullptr) : Host(host) {}
  void Destroy() override;
  // Starts the worker; false when it cannot run.
  bool Start();

  std::vector<TImageTask*> Tasks;  // counted, in queue order
  int32_t StartedCount = 0;
  bool Stopped = false;
  std::vector<TImageTask*> Finished;  // counted, waiting for delivery
  TKroSlideHost* Host = nullptr;
  TProducer Producer;

 private:
  void Work();
  void Produce(TImageTask* task);
};

void AddImageTask(TImageTaskQueue* queue, const TImageTaskCallback& completion, const std::u16string& taskKey,
                  const std::u16string& pictureName, const std::u16string& shadowKey, uint8_t flag);
void CancelImageTasks(TImageTaskQueue* queue, const std::u16string& taskKey);
// The first not-started task of the key, taken out of the list (the caller's reference), or nil.
TImageTask* TakeImageTask(TImageTaskQueue* queue, const std::u16string& taskKey);
// Stops the worker, waiting at most about 500 ms, and frees every task.
void StopImageTaskQueue(TImageTaskQueue* queue);
// On the drawing thread: runs the completions of the finished tasks that were not
// cancelled; the number delivered.
int32_t DeliverImageTasks(TImageTaskQueue* queue);

// The queue as a slide host carries it (TKroSlideHost::TaskQueue): objects cancel through
// it and the host stops it when it goes.
class THostImageQueue : public THostTaskQueue {
  QV_CLASS(THostImageQueue, THostTaskQueue)
 public:
  explicit THostImageQueue(TImageTaskQueue* queue) : Queue(queue) {}
  void Destroy() override;
  void CancelTasks(const std::u16string& key) override { CancelImageTasks(Queue.Get(), key); }
  void StopQueue() override { StopImageTaskQueue(Queue.Get()); }
  Ref<TImageTaskQueue> Queue;
};

// The image queue a host carries, or nil.
TImageTaskQueue* HostImageQueue(TKroSlideHost* host);

}  // namespace qv
