// Background loading of file pictures for list views: a pool queues requests by name and
// hands them one at a time to its loader thread, which makes each picture and posts it
// back through a post box, at most one every 100 ms.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TImage;
class TPostBox;

// The shortest time between two deliveries of one loader.
constexpr uint32_t kThumbnailPostIntervalMs = 100;

// One request, and on its way back its picture.
class TThreadImageData : public TRefObject {
  QV_CLASS(TThreadImageData, TRefObject)
 public:
  TThreadImageData(const std::u16string& name, const TSize& size, const std::u16string& path, bool isFile)
      : Name(name), Path(path), Size(size), IsFile(isFile) {}
  void Destroy() override;

  std::u16string Name;
  std::u16string Path;
  TSize Size;
  bool IsFile = true;
  TImage* Result = nullptr;  // owned
  TSize SourceSize;
};

// (message id, item): the receiver may take the item by setting it to nil.
using TPostHandler = TMethod<void(int32_t msgId, TObject*& item)>;
// Makes the post box a loader posts through, bound to the handler (on the main thread).
using TPostBoxFactory = TMethod<TPostBox*(const TPostHandler& handler)>;
using TImageLoadedEvent = TMethod<void(int32_t msgId, TThreadImageData*& request)>;
// The picture of one request, made on the loader thread.
using TPictureMaker = TMethod<TImage*(TThreadImageData& request)>;

// The picture a loader makes for a request: a named icon, a folder picture, a thumbnail
// or the file's icon; nil when nothing gives one.
TImage* MakeRequestPicture(TThreadImageData& request);

class TThreadImageLoader : public TRefObject {
  QV_CLASS(TThreadImageLoader, TRefObject)
 public:
  // Takes over the caller's reference on the box and starts the thread.
  TThreadImageLoader(TPostBox* postBox, int32_t messageId);
  void Destroy() override;
  // Replaces the pending request (one that was not taken yet is dropped).
  void Request(const std::u16string& name, const std::u16string& path, const TSize& size, bool isFile);
  // No request waits to be taken.
  bool Idle();
  // Closes the post box, wakes the thread and waits for it; nothing is posted afterwards.
  void Stop();

  // Replaceable before the first request (tests slow it down).
  TPictureMaker Maker = TPictureMaker::Function<&MakeRequestPicture>();

 private:
  void Run();

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  TThreadImageData* FPending = nullptr;
  TPostBox* FPostBox = nullptr;
  TImage* FHoldsFolderPicture = nullptr;
  int32_t FMessageId = 0;
  std::thread FThread;
};

// Lives on the main thread: its queue and maps take no lock.
class TImageTaskPool : public TRefObject {
  QV_CLASS(TImageTaskPool, TRefObject)
 public:
  explicit TImageTaskPool(const TPostBoxFactory& postBoxFactory, int32_t messageId = 0);
  void Destroy() override;
  // Queues a name once; asking again updates the request (and with first moves it forward).
  void AddTask(const std::u16string& name, const std::u16string& path, const TSize& size, bool isFile, bool first);
  // Withdraws the queued request of the name; one already handed to the loader still
  // arrives. False when none was queued.
  bool RemoveTask(const std::u16string& name);
  // Hands the next request to an idle loader. Answers false.
  virtual bool TaskDone(TThreadImageLoader* loader);
  // TaskDone when the loader is idle and the pool not suspended.
  void Dispatch();
  void SetSuspended(bool suspended);
  bool Suspended() const { return FSuspended; }
  int32_t QueueCount() const { return int32_t(FQueue.size()); }
  TThreadImageLoader* Loader() const { return FLoader; }

  TImageLoadedEvent OnImageLoaded;

 protected:
  virtual void OnLoaderResult(int32_t msgId, TObject*& item);
  // Takes the request out of the queue and the name map; the caller gets its reference.
  TThreadImageData* TakeFirst();

  TThreadImageLoader* FLoader = nullptr;
  std::vector<TThreadImageData*> FQueue;  // one reference each
  std::unordered_map<std::u16string, TThreadImageData*> FTasks;  // not counted
  bool FSuspended = false;
};

// Keeps the named icons it got per path, so each size is made once.
class TImageTaskPoolEx : public TImageTaskPool {
  QV_CLASS(TImageTaskPoolEx, TImageTaskPool)
 public:
  using TImageTaskPool::TImageTaskPool;
  void Destroy() override;
  bool TaskDone(TThreadImageLoader* loader) override;
  // A cached picture of the path as wide or as high as the size; not a new reference.
  TImage* FindLoaded(const std::u16string& path, const TSize& size);

 protected:
  void OnLoaderResult(int32_t msgId, TObject*& item) override;

  std::unordered_map<std::u16string, std::vector<TImage*>> FCache;  // one reference each
};

}  // namespace qv
