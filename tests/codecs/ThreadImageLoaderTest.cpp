/*
 * Exercises the thumbnail pools across two threads: the loader's worker draws, and the test's own
 * thread receives. TRecordingMaker stands in for the drawing, its result is posted into a
 * TQueuePostBox, and PumpUntil takes posts out on the test's thread, where TDeliveries notes what
 * arrived. Tests about ordering close the maker's gate before the first request, wait until the
 * worker is stuck in it, arrange the queue, and only then open the gate. That sequence makes the
 * expected order independent of thread timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/ThreadImageLoader.h"
#include "codecs/Thumbnails.h"
#include "core/UString.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "tests/codecs/JpegFixtures.h"
#include "tests/codecs/ThumbnailPostBox.h"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// A picture maker that records what it was asked for and can be held at a gate.
struct TRecordingMaker {
  // Guards the fields below once the worker runs. Tests set Hold and Throw without it, before any
  // request is handed over.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::u16string> Names;
  std::vector<TSize> Sizes;
  bool Hold = false;
  bool Started = false;
  bool Finished = false;
  bool Throw = false;

  // Runs on the worker. The request is recorded before the wait, so a test can know the worker is
  // occupied while nothing has been drawn. Waiting gives up Lock, which lets WaitStarted and
  // Release get in.
  TImage* Make(TThreadImageData& request) {
    std::unique_lock<std::mutex> lock(Lock);
    Names.push_back(request.Name);
    Sizes.push_back(request.Size);
    Started = true;
    Changed.notify_all();
    Changed.wait(lock, [this] { return !Hold; });
    // Set before the throw, so a failed drawing counts as finished too.
    Finished = true;
    if (Throw) throw std::runtime_error("cannot draw");
    return MakeSolidColorImage(request.Size, 0xFF102030u);
  }
  TPictureMaker Method() { return TPictureMaker::Bind<&TRecordingMaker::Make>(this); }
  // Started is never reset, so this marks the first request only; later calls return at once.
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return Started; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Hold = false;
    Changed.notify_all();
  }
  // Returns a copy, because the worker may append to Names as soon as the lock is dropped.
  std::vector<std::u16string> NamesNow() {
    std::lock_guard<std::mutex> lock(Lock);
    return Names;
  }
};

// Collects deliveries on the main thread.
struct TDeliveries {
  // These need no lock: deliveries run inside Pump or Dispatch, both called on the test's thread.
  std::vector<std::u16string> Names;
  std::vector<int32_t> MessageIds;
  std::vector<TSize> Sizes;
  std::vector<uint32_t> FirstPixels;
  // Copies the values out instead of keeping the request, since Pump releases its item after the
  // handler returns.
  void OnLoaded(int32_t msgId, TThreadImageData*& request) {
    Names.push_back(request->Name);
    MessageIds.push_back(msgId);
    TImage* r = request->Result;
    Sizes.push_back(r ? TSize{r->Width(), r->Height()} : TSize{});
    uint32_t first = 0;
    if (r) {
      auto* b = static_cast<TSysBitmap*>(r->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
      if (b) first = b->Row32(0)[0];
    }
    FirstPixels.push_back(first);
  }
  TImageLoadedEvent Method() { return TImageLoadedEvent::Bind<&TDeliveries::OnLoaded>(this); }
};

// Pumps in slices of 50 ms so that the deadline is checked between them. On timeout it returns
// quietly with fewer deliveries, which the caller's expectations then catch.
void PumpUntil(TQueuePostBox* box, TDeliveries& d, size_t count, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (d.Names.size() < count && std::chrono::steady_clock::now() < end) box->Pump(50);
}

}  // namespace

TEST(ThumbnailPool, FirstRequestsJumpTheQueueNamesLoadOnceAndDeliveriesArePaced) {
  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPoolEx>::Adopt(new TImageTaskPoolEx(factory.Method(), 7));
  TRecordingMaker maker;
  maker.Hold = true;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();

  pool->AddTask(u"zero", u"/none/zero.png", TSize{16, 16}, true, false);
  pool->Dispatch();
  maker.WaitStarted();  // the loader is busy
  pool->AddTask(u"one", u"/none/one.png", TSize{16, 16}, true, false);
  pool->AddTask(u"two", u"/none/two.png", TSize{16, 16}, true, false);
  pool->AddTask(u"three", u"/none/three.png", TSize{16, 16}, true, false);
  // The last argument moves the waiting entry to the front without adding a second one: one, two,
  // three becomes three, one, two.
  pool->AddTask(u"three", u"/none/three.png", TSize{16, 16}, true, true);
  // Asked again before it was dispatched: loaded once, at the new size.
  pool->AddTask(u"two", u"/none/two.png", TSize{24, 12}, true, false);
  // The worker already holds zero, so only one, two and three are counted.
  EXPECT_EQ(pool->QueueCount(), 3);
  maker.Release();

  PumpUntil(factory.Last, d, 4);
  EXPECT_EQ(d.Names, (std::vector<std::u16string>{u"zero", u"three", u"one", u"two"}));
  EXPECT_EQ(maker.NamesNow(), d.Names);
  EXPECT_EQ(d.MessageIds, (std::vector<int32_t>{7, 7, 7, 7}));
  EXPECT_EQ(d.Sizes.back().cx, 24);
  EXPECT_EQ(d.Sizes.back().cy, 12);
  std::lock_guard<std::mutex> lock(factory.Last->FLock);
  ASSERT_EQ(factory.Last->PostTimes.size(), 4u);
  for (size_t i = 1; i < factory.Last->PostTimes.size(); ++i) {
    // Four posts give three gaps. Only a lower bound is tested, as a slow machine may stretch
    // them.
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(factory.Last->PostTimes[i] -
                                                                      factory.Last->PostTimes[i - 1]);
    EXPECT_GE(gap.count(), 100) << "delivery " << i;
  }
}

TEST(ThumbnailPool, ARequestReplacedBeforeTheWorkerTakesItIsNeverLoaded) {
  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPool>::Adopt(new TImageTaskPool(factory.Method()));
  TRecordingMaker maker;
  maker.Hold = true;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();

  pool->Loader()->Request(u"busy", u"/none/b.png", TSize{8, 8}, true);
  maker.WaitStarted();
  // Idle tells whether a next request is waiting, not whether the worker is drawing: it is true
  // here although busy is still at the gate.
  EXPECT_TRUE(pool->Loader()->Idle());
  pool->Loader()->Request(u"A", u"/none/a.png", TSize{8, 8}, true);
  // The loader keeps a single waiting request, so B takes the place of A.
  pool->Loader()->Request(u"B", u"/none/b.png", TSize{8, 8}, true);
  EXPECT_FALSE(pool->Loader()->Idle());
  maker.Release();
  PumpUntil(factory.Last, d, 2);
  // Pumps on after the expected count, so that a late delivery of A would show up in the names.
  factory.Last->Pump(250);
  EXPECT_EQ(d.Names, (std::vector<std::u16string>{u"busy", u"B"}));
}

TEST(ThumbnailPool, AWithdrawnRequestIsNeverLoadedAndTheOthersStillArrive) {
  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPoolEx>::Adopt(new TImageTaskPoolEx(factory.Method()));
  TRecordingMaker maker;
  maker.Hold = true;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();

  pool->AddTask(u"busy", u"/none/busy.png", TSize{8, 8}, true, false);
  pool->Dispatch();
  maker.WaitStarted();
  pool->AddTask(u"A", u"/none/a.png", TSize{8, 8}, true, false);
  pool->AddTask(u"B", u"/none/b.png", TSize{8, 8}, true, false);
  pool->AddTask(u"C", u"/none/c.png", TSize{8, 8}, true, false);
  EXPECT_TRUE(pool->RemoveTask(u"B"));
  EXPECT_FALSE(pool->RemoveTask(u"B"));
  // The request already with the loader is not withdrawn: it still arrives.
  EXPECT_FALSE(pool->RemoveTask(u"busy"));
  // A and C are left; busy went to the loader with Dispatch.
  EXPECT_EQ(pool->QueueCount(), 2);
  // Asked again after the withdrawal it queues anew.
  pool->AddTask(u"B", u"/none/b.png", TSize{8, 8}, true, false);
  EXPECT_TRUE(pool->RemoveTask(u"B"));
  maker.Release();
  PumpUntil(factory.Last, d, 3);
  factory.Last->Pump(250);
  EXPECT_EQ(d.Names, (std::vector<std::u16string>{u"busy", u"A", u"C"}));
  EXPECT_EQ(pool->QueueCount(), 0);
}

TEST(ThumbnailPool, NamedIconsOfAPathAndSizeAreServedFromTheCache) {
  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPoolEx>::Adopt(new TImageTaskPoolEx(factory.Method()));
  TRecordingMaker maker;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();

  pool->AddTask(u"first", u"folder-icon", TSize{32, 32}, false, false);
  pool->Dispatch();
  PumpUntil(factory.Last, d, 1);
  ASSERT_NE(pool->FindLoaded(u"folder-icon", TSize{32, 48}), nullptr);  // the width matches
  EXPECT_EQ(pool->FindLoaded(u"folder-icon", TSize{16, 16}), nullptr);

  pool->AddTask(u"second", u"folder-icon", TSize{32, 32}, false, false);
  pool->AddTask(u"third", u"folder-icon", TSize{32, 32}, false, false);
  pool->Dispatch();
  // Served at once on this thread, message id 0, without the worker.
  EXPECT_EQ(d.Names, (std::vector<std::u16string>{u"first", u"second", u"third"}));
  // This pool was made without a message id, so the worker's delivery carries 0 as well. The
  // single name recorded by the maker is what shows that the cache served the other two.
  EXPECT_EQ(d.MessageIds, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(maker.NamesNow().size(), 1u);
  EXPECT_EQ(pool->QueueCount(), 0);
}

TEST(ThumbnailPool, AFailedPictureIsAnsweredGreyAtTheBoxSize) {
  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPool>::Adopt(new TImageTaskPool(factory.Method()));
  TRecordingMaker maker;
  // The exception leaves the maker on the worker thread; the loader must turn it into a grey
  // answer rather than lose the request.
  maker.Throw = true;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();
  pool->AddTask(u"x", u"/none/x.png", TSize{20, 10}, true, false);
  pool->Dispatch();
  PumpUntil(factory.Last, d, 1);
  ASSERT_EQ(d.Names.size(), 1u);
  EXPECT_EQ(d.Sizes[0].cx, 20);
  EXPECT_EQ(d.Sizes[0].cy, 10);
  EXPECT_EQ(d.FirstPixels[0], kFailedThumbnailColor);
}

TEST(ThumbnailPool, RealPicturesThumbnailsFolderPicturesAndFileIcons) {
  fs::path dir = fs::temp_directory_path() / ("qv-pool-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(Sh("convert -size 320x240 xc:'#ff0000' '" + (dir / "red.png").string() + "'"));
  ASSERT_TRUE(Sh("printf 'text' > '" + (dir / "notes.txt").string() + "'"));
  auto u = [](const fs::path& p) { return UTF8ToUnicode(p.string()); };

  TQueuePostBoxFactory factory;
  auto pool = Ref<TImageTaskPoolEx>::Adopt(new TImageTaskPoolEx(factory.Method()));
  TDeliveries d;
  pool->OnImageLoaded = d.Method();
  pool->AddTask(u"red", u(dir / "red.png"), TSize{160, 160}, true, false);
  pool->AddTask(u"sub", u(dir / "sub"), TSize{64, 64}, true, false);
  pool->AddTask(u"notes", u(dir / "notes.txt"), TSize{32, 32}, true, false);
  pool->Dispatch();
  PumpUntil(factory.Last, d, 3);
  // Removed only after pumping, because the worker reads these files while the requests are
  // pending.
  fs::remove_all(dir);
  ASSERT_EQ(d.Names.size(), 3u);
  // 320x240 in a 160x160 box is halved to 160x120, so the height stays below the box.
  EXPECT_EQ(d.Sizes[0].cx, 160);
  EXPECT_EQ(d.Sizes[0].cy, 120);
  EXPECT_EQ(d.FirstPixels[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(d.Sizes[1].cx, 64);  // the open-folder picture
  EXPECT_EQ(d.Sizes[1].cy, 64);
  // The file's icon, or grey where no icon pack is installed: the box size either way.
  EXPECT_EQ(d.Sizes[2].cx, 32);
  EXPECT_EQ(d.Sizes[2].cy, 32);
}

TEST(ThumbnailPool, DestroyingAPoolMidThumbnailWaitsAndDeliversNothing) {
  TQueuePostBoxFactory factory;
  // A plain pointer, because the test itself ends the pool's life while a drawing is in progress.
  auto* pool = new TImageTaskPool(factory.Method());
  TRecordingMaker maker;
  maker.Hold = true;
  pool->Loader()->Maker = maker.Method();
  TDeliveries d;
  pool->OnImageLoaded = d.Method();
  Ref<TQueuePostBox> box(factory.Last);  // outlives the pool to check it stayed empty
  pool->AddTask(u"slow", u"/none/slow.png", TSize{16, 16}, true, false);
  pool->AddTask(u"queued", u"/none/queued.png", TSize{16, 16}, true, false);
  pool->Dispatch();
  maker.WaitStarted();

  // Free blocks this thread until the drawing ends, so another thread has to open the gate. The
  // delay makes it likely that Free is already waiting by then.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    maker.Release();
  });
  TRefObject::Free(pool);  // waits for the drawing to end
  {
    std::lock_guard<std::mutex> lock(maker.Lock);
    EXPECT_TRUE(maker.Finished);
  }
  // The releaser uses maker by reference and must end before maker goes out of scope.
  releaser.join();
  EXPECT_FALSE(box->Pump(200));
  EXPECT_TRUE(d.Names.empty());
  EXPECT_TRUE(box->IsClosed());
  // Only slow reached the maker; queued was dropped with the pool.
  EXPECT_EQ(maker.NamesNow().size(), 1u);
}
