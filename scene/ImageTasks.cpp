/*
 * Runs picture making on a worker thread and hands the results back to the drawing thread. Tasks
 * wait in one list whose first StartedCount entries are in the worker's hands; finished ones move
 * to a second list, from which DeliverImageTasks calls their completions. The queue is its own
 * monitor, and the lists, the count and the Stopped flag are changed inside it, while pictures are
 * made and completions run outside it. Cancelling removes a waiting task but only marks a started
 * or finished one, which is then dropped at the next step.
 */
#include "scene/ImageTasks.h"

#include <algorithm>

#include "core/SysUtils.h"
#include "imaging/Image.h"
#include "scene/FileAccessor.h"
#include "scene/SlideHost.h"

namespace qv {

namespace {

// Releases a task and forgets it.
void ReleaseTask(TImageTask*& task) {
  TRefObject::Free(task);
  task = nullptr;
}

void ReleaseAll(std::vector<TImageTask*>& list) {
  for (TImageTask*& t : list) ReleaseTask(t);
  list.clear();
}

}  // namespace

void TImageTask::Destroy() {
  TRefObject::Free(Picture);
  TRefObject::Free(Shadow);
  Picture = Shadow = nullptr;
  TRefObject::Destroy();
}

void TImageTaskQueue::Destroy() {
  ReleaseAll(Tasks);
  ReleaseAll(Finished);
  TActiveMonitor::Destroy();
}

bool TImageTaskQueue::Start() { return Run(TTask::Bind<&TImageTaskQueue::Work>(this), true); }

// A producer replaces the host entirely. An empty name or key skips that half, and a task that
// ends up with neither picture is still delivered, with nil for both.
void TImageTaskQueue::Produce(TImageTask* task) {
  if (Producer) {
    Producer(task);
    return;
  }
  if (!Host) return;
  if (!task->PictureName.empty() && Host->Accessor) task->Picture = Host->Accessor->GetImageHandle(task->PictureName);
  if (!task->ShadowKey.empty()) task->Shadow = Host->GetPicture(task->ShadowKey);
}

// Runs inside the monitor; the work itself is done with the monitor released.
void TImageTaskQueue::Work() {
  while (!StopRequested()) {
    // Entries from StartedCount on are still waiting. The loop tests again after each wake-up, so
    // waking without new work does no harm.
    if (StartedCount >= int32_t(Tasks.size())) {
      Wait();
      continue;
    }
    TImageTask* task = Tasks[size_t(StartedCount++)];
    // The worker's own reference: a stop may free the list meanwhile.
    TRefObject::AddRef(task);
    // Others can add, cancel or stop while the picture is made. The list may therefore have
    // changed by the time Enter returns, which is why the task is searched for again and its old
    // index is not reused.
    Leave();
    try {
      Produce(task);
    } catch (...) {
      // A picture that cannot be made is simply not delivered.
      task->State = kImageTaskCancelled;
    }
    Enter();
    auto it = std::find(Tasks.begin(), Tasks.end(), task);
    if (it != Tasks.end()) {
      // With tasks A and B, taking A makes the count 1; erasing A lowers it to 0, so B, now at
      // index 0, is next. Without this B would be skipped.
      if (it - Tasks.begin() < StartedCount) --StartedCount;
      Tasks.erase(it);
      TRefObject::Free(task);  // the list's reference
    }
    if (task->State != kImageTaskCancelled && !Stopped)
      Finished.push_back(task);  // takes over the worker's reference
    else
      TRefObject::Free(task);
  }
  // Tells StopImageTaskQueue, which may be waiting for it, that the worker has left its loop.
  Stopped = true;
}

void AddImageTask(TImageTaskQueue* queue, const TImageTaskCallback& completion, const std::u16string& taskKey,
                  const std::u16string& pictureName, const std::u16string& shadowKey, uint8_t flag) {
  if (!queue || queue->Stopped) return;
  auto* task = Create<TImageTask>();
  task->Completion = completion;
  task->TaskKey = taskKey;
  task->PictureName = pictureName;
  task->ShadowKey = shadowKey;
  task->Flag = flag;
  TLockGuard guard(queue);
  // Asked again inside the monitor, because the queue may have stopped since the first test; a
  // task added after that would stay in the list unserved.
  if (queue->Stopped) {
    TRefObject::Free(task);
    return;
  }
  // Only a waiting task is replaced, and the new one goes to the end of the list. One already
  // started with the same key runs on and is delivered too, unless it is cancelled.
  for (size_t i = size_t(queue->StartedCount); i < queue->Tasks.size(); ++i)
    if (queue->Tasks[i]->TaskKey == taskKey) {
      TImageTask* old = queue->Tasks[i];
      queue->Tasks.erase(queue->Tasks.begin() + long(i));
      TRefObject::Free(old);
      break;
    }
  queue->Tasks.push_back(task);
}

void CancelImageTasks(TImageTaskQueue* queue, const std::u16string& taskKey) {
  if (!queue || queue->Stopped) return;
  TLockGuard guard(queue);
  // Going backwards keeps the indexes still to be visited valid when an entry is erased.
  for (size_t i = queue->Tasks.size(); i-- > 0;) {
    TImageTask* t = queue->Tasks[i];
    if (t->TaskKey != taskKey) continue;
    if (int32_t(i) < queue->StartedCount) {
      // The worker is using this task, so it stays in the list; Work sees the mark afterwards and
      // frees it without delivery.
      t->State = kImageTaskCancelled;
    } else {
      queue->Tasks.erase(queue->Tasks.begin() + long(i));
      TRefObject::Free(t);
    }
  }
  // Finished but not yet delivered: a late completion must not overwrite newer work.
  for (TImageTask* t : queue->Finished)
    if (t->TaskKey == taskKey) t->State = kImageTaskCancelled;
}

TImageTask* TakeImageTask(TImageTaskQueue* queue, const std::u16string& taskKey) {
  if (!queue) return nullptr;
  TLockGuard guard(queue);
  for (size_t i = size_t(std::max(queue->StartedCount, 0)); i < queue->Tasks.size(); ++i)
    if (queue->Tasks[i]->TaskKey == taskKey) {
      TImageTask* t = queue->Tasks[i];
      queue->Tasks.erase(queue->Tasks.begin() + long(i));
      // The list's reference passes to the caller, so none is added or released here.
      return t;
    }
  return nullptr;
}

void StopImageTaskQueue(TImageTaskQueue* queue) {
  if (!queue) return;
  TLockGuard guard(queue);
  queue->Terminate();
  const int64_t start = GetClockMs();
  // Waits in steps of up to 100 ms until the worker reports its end or the 500 ms are used up; an
  // idle or finished monitor is not waited for. A worker still busy after that holds its own
  // reference, finds Stopped set and discards its result.
  while (!queue->Stopped && queue->State() != TActiveMonitor::asIdle && queue->State() != TActiveMonitor::asDone &&
         GetClockMs() - start < 500)
    queue->WaitTimeout(100);
  queue->Stopped = true;
  queue->StartedCount = 0;
  ReleaseAll(queue->Tasks);
  ReleaseAll(queue->Finished);
}

int32_t DeliverImageTasks(TImageTaskQueue* queue) {
  if (!queue) return 0;
  std::vector<TImageTask*> done;
  {
    TLockGuard guard(queue);
    // Emptying the list by a swap lets the completions run outside the monitor, so they can add or
    // cancel tasks and do not hold up the worker.
    done.swap(queue->Finished);
  }
  int32_t delivered = 0;
  for (TImageTask*& t : done) {
    if (t->State != kImageTaskCancelled && t->Completion) {
      t->Completion(t, t->Picture, t->Shadow);
      ++delivered;
    }
    // Frees the pictures with the task, unless the completion took references of its own.
    ReleaseTask(t);
  }
  return delivered;
}

void THostImageQueue::Destroy() {
  Queue = nullptr;
  THostTaskQueue::Destroy();
}

TImageTaskQueue* HostImageQueue(TKroSlideHost* host) {
  // The host's queue may be another kind of THostTaskQueue, so the type is tested before the cast.
  // The returned pointer is not counted for the caller.
  if (!host || !host->TaskQueue || !host->TaskQueue->Is<THostImageQueue>()) return nullptr;
  return static_cast<THostImageQueue*>(host->TaskQueue)->Queue.Get();
}

}  // namespace qv
