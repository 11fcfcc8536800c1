/*
 * Makes thumbnails and icons on a worker thread and hands them back through a post box.
 * TImageTaskPool queues named tasks and passes them singly to TThreadImageLoader, whose Run loop
 * makes and posts the picture; the delivery calls OnLoaderResult, which dispatches the next task.
 * FPending and FStop are shared with the worker under FLock. The pool's queue and map have no
 * lock, so its calls and the deliveries must stay on one thread. TImageTaskPoolEx also answers
 * repeated icon requests from a cache.
 */
#include "codecs/ThreadImageLoader.h"

#include <algorithm>
#include <chrono>

#include "codecs/Thumbnails.h"
#include "core/Monitors.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "imaging/IconUtils.h"
#include "imaging/Image.h"

namespace qv {

void TThreadImageData::Destroy() {
  ReleaseImage(Result);
  TRefObject::Destroy();
}

// Tries a named icon, a folder thumbnail, a thumbnail of the media file and the file's icon, in
// that order. A media file that loads as nil falls through to the icon, whereas an exception
// reaches the caller. Icons are square on the shorter side: 120 by 90 asks for 90.
TImage* MakeRequestPicture(TThreadImageData& request) {
  int32_t side = std::min(request.Size.cx, request.Size.cy);
  if (!request.IsFile) return GetNamedIconBitmap(request.Path, true, side, side);
  if (IsRootPath(request.Path) || DirectoryExists(request.Path)) return MakeFolderThumbnail(request.Path, request.Size);
  if (ClassifyMediaFile(request.Path)) {
    if (TImage* image = LoadImageFile(request.Path)) {
      request.SourceSize = TSize{image->Width(), image->Height()};
      TImage* result = nullptr;
      try {
        result = MakeThumbnailBitmap(image, request.Size);
      } catch (...) {
        ReleaseImage(image);
        throw;
      }
      ReleaseImage(image);
      return result;
    }
  }
  return GetFileIconBitmap(request.Path, side, side);
}

// ---- TThreadImageLoader ----

TThreadImageLoader::TThreadImageLoader(TPostBox* postBox, int32_t messageId)
    : FPostBox(postBox), FMessageId(messageId) {
  // Keeps the folder picture alive as long as folder thumbnails may be drawn.
  if (FolderPicture) TRefObject::AddRef(FolderPicture);
  FHoldsFolderPicture = FolderPicture;
  FThread = std::thread([this] { Run(); });
}

void TThreadImageLoader::Destroy() {
  Stop();
  TRefObject::Free(FHoldsFolderPicture);
  FHoldsFolderPicture = nullptr;
  TRefObject::Free(FPostBox);
  FPostBox = nullptr;
  TRefObject::Destroy();
}

void TThreadImageLoader::Request(const std::u16string& name, const std::u16string& path, const TSize& size,
                                 bool isFile) {
  auto* request = new TThreadImageData(name, size, path, isFile);
  TThreadImageData* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStop) {
      dropped = request;
    } else {
      // There is one waiting slot: a newer request replaces one the worker has not taken yet.
      dropped = FPending;
      FPending = request;
    }
  }
  FWake.notify_one();
  TRefObject::Free(dropped);
}

// Tells that the slot is empty, not that the worker rests: it may still be making the picture it
// took.
bool TThreadImageLoader::Idle() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending == nullptr;
}

void TThreadImageLoader::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep.
    FStop = true;
  }
  // Closed first: a picture finished from now on is dropped, never delivered.
  if (FPostBox) FPostBox->Close();
  FWake.notify_all();
  // A thread cannot join itself, and after the first join a second Stop finds nothing to join.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  TThreadImageData* pending = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    pending = std::exchange(FPending, nullptr);
  }
  TRefObject::Free(pending);
}

void TThreadImageLoader::Run() {
  using TClock = std::chrono::steady_clock;
  TClock::time_point lastPost{};
  bool posted = false;
  for (;;) {
    TThreadImageData* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStop || FPending; });
      if (FStop) return;
      request = std::exchange(FPending, nullptr);
    }
    try {
      // Runs without the lock, so Request and Idle are not held up by a slow decode; Stop,
      // however, waits for it in join.
      request->Result = Maker(*request);
    } catch (...) {
      ReleaseImage(request->Result);  // answered with the grey picture below
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStop) {
        TRefObject::Free(request);
        return;
      }
    }
    if (!request->Result) request->Result = MakeSolidColorImage(request->Size, kFailedThumbnailColor);
    // Paced before posting, so no two deliveries come closer than the interval (the
    // first two included); a stop meanwhile drops the picture.
    if (posted) {
      std::unique_lock<std::mutex> lock(FLock);
      // A new request also wakes this wait, but only FStop ends it early. If making the picture
      // took longer than the interval, it returns at once.
      FWake.wait_until(lock, lastPost + std::chrono::milliseconds(kThumbnailPostIntervalMs), [this] { return FStop; });
      if (FStop) {
        lock.unlock();
        TRefObject::Free(request);
        return;
      }
    }
    FPostBox->Post(FMessageId, request);  // the box owns the request from here on
    lastPost = TClock::now();
    posted = true;
  }
}

// ---- TImageTaskPool ----

TImageTaskPool::TImageTaskPool(const TPostBoxFactory& postBoxFactory, int32_t messageId) {
  TPostBox* box = postBoxFactory(TPostHandler::Bind<&TImageTaskPool::OnLoaderResult>(this));
  FLoader = new TThreadImageLoader(box, messageId);
}

void TImageTaskPool::Destroy() {
  // FLoader is cleared first, so a Dispatch during the shutdown finds no loader to feed.
  if (TThreadImageLoader* loader = std::exchange(FLoader, nullptr)) {
    loader->Stop();
    TRefObject::Free(loader);
  }
  for (TThreadImageData* request : FQueue) TRefObject::Free(request);
  FQueue.clear();
  FTasks.clear();
  TRefObject::Destroy();
}

// The name is the key: a queued task of that name is changed in place and moves only when first is
// set. A task already passed to the loader has left the map, so its name is queued again. Nothing
// starts until Dispatch runs.
void TImageTaskPool::AddTask(const std::u16string& name, const std::u16string& path, const TSize& size, bool isFile,
                             bool first) {
  auto it = FTasks.find(name);
  if (it != FTasks.end()) {
    TThreadImageData* request = it->second;
    request->Size = size;
    request->Path = path;
    request->IsFile = isFile;
    if (first) {
      FQueue.erase(std::find(FQueue.begin(), FQueue.end(), request));
      FQueue.insert(FQueue.begin(), request);
    }
    return;
  }
  auto* request = new TThreadImageData(name, size, path, isFile);
  if (first)
    FQueue.insert(FQueue.begin(), request);
  else
    FQueue.push_back(request);
  FTasks[name] = request;
}

bool TImageTaskPool::RemoveTask(const std::u16string& name) {
  auto it = FTasks.find(name);
  if (it == FTasks.end()) return false;
  TThreadImageData* request = it->second;
  FTasks.erase(it);
  FQueue.erase(std::find(FQueue.begin(), FQueue.end(), request));
  TRefObject::Free(request);
  return true;
}

TThreadImageData* TImageTaskPool::TakeFirst() {
  if (FQueue.empty()) return nullptr;
  TThreadImageData* request = FQueue.front();
  FQueue.erase(FQueue.begin());
  FTasks.erase(request->Name);
  return request;
}

bool TImageTaskPool::TaskDone(TThreadImageLoader* loader) {
  // The loader holds only one waiting request, so a task handed over while the slot is full would
  // push out the one before it.
  if (loader && loader->Idle() && !FQueue.empty()) {
    TThreadImageData* request = TakeFirst();
    loader->Request(request->Name, request->Path, request->Size, request->IsFile);
    TRefObject::Free(request);
  }
  return false;
}

void TImageTaskPool::Dispatch() {
  if (FLoader && !FSuspended && FLoader->Idle()) TaskDone(FLoader);
}

void TImageTaskPool::SetSuspended(bool suspended) {
  FSuspended = suspended;
  if (!suspended) Dispatch();
}

void TImageTaskPool::OnLoaderResult(int32_t msgId, TObject*& item) {
  if (OnImageLoaded) {
    auto* request = static_cast<TThreadImageData*>(item);
    OnImageLoaded(msgId, request);
    item = request;
  }
  // Comes after the handler, so tasks it adds or removes count for the next choice.
  Dispatch();
}

// ---- TImageTaskPoolEx ----

void TImageTaskPoolEx::Destroy() {
  TImageTaskPool::Destroy();
  for (auto& entry : FCache)
    for (TImage* image : entry.second) TRefObject::Free(image);
  FCache.clear();
}

// One equal side is enough: an image of 96 by 64 serves a request for 96 by 96. The reference
// stays with the cache.
TImage* TImageTaskPoolEx::FindLoaded(const std::u16string& path, const TSize& size) {
  auto it = FCache.find(path);
  if (it == FCache.end()) return nullptr;
  for (TImage* image : it->second)
    if (image->Params().Width == size.cx || image->Params().Height == size.cy) return image;
  return nullptr;
}

bool TImageTaskPoolEx::TaskDone(TThreadImageLoader* loader) {
  // Answers cached icons straight away until the head of the queue needs the loader. The head is
  // read anew each time, as the handler may change the queue.
  for (;;) {
    TThreadImageData* first = FQueue.empty() ? nullptr : FQueue.front();
    TImage* cached = first && !first->IsFile ? FindLoaded(first->Path, first->Size) : nullptr;
    if (!cached) return TImageTaskPool::TaskDone(loader);
    TakeFirst();
    // The request releases its Result when destroyed, so it needs a reference besides the cache's.
    TRefObject::AddRef(cached);
    first->Result = cached;
    if (OnImageLoaded) OnImageLoaded(0, first);
    TRefObject::Free(first);
  }
}

void TImageTaskPoolEx::OnLoaderResult(int32_t msgId, TObject*& item) {
  auto* request = static_cast<TThreadImageData*>(item);
  // Stored before the base class dispatches, so TaskDone can already find the icon for the next
  // task. Pictures of files are not cached, and neither is anything once Destroy has cleared
  // FLoader.
  if (FLoader && request && !request->IsFile && request->Result && !FindLoaded(request->Path, request->Size)) {
    TRefObject::AddRef(request->Result);
    FCache[request->Path].push_back(request->Result);
  }
  TImageTaskPool::OnLoaderResult(msgId, item);
}

}  // namespace qv
