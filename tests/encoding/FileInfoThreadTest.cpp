// Background probing: only the latest request is probed, a missing file posts a failed
// record, a stop during a probe posts nothing, and a cached file is not opened again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "encoding/FileInfoThread.h"
#include "gui/GuiTestUtil.h"
#include "media/MediaTestUtil.h"

using namespace qv;

namespace {

// Runs a real probing thread against a video source factory the tests can count and hold.
// TProbeFixture ties the pieces together: a request goes to the worker, which opens the file
// through TFactoryWatch::Make, and the posted record reaches TProbeReceiver once the test pumps
// messages. Tests that need the worker caught mid-probe set Hold before the request, wait for
// Entered to rise, act, then call Release. The watch keeps its state in statics, so one fixture
// can exist at a time.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Counts the sources made and can hold the worker inside the factory.
struct TFactoryWatch {
  static inline TVideoSourceFactory Saved = nullptr;
  static inline std::atomic<int> Opened{0};
  static inline std::atomic<int> Entered{0};
  static inline std::mutex Lock;
  static inline std::condition_variable Cond;
  static inline bool Hold = false;
  static TVideoSource* Make(TStream* stream, bool owns, const std::u16string& name, const TVideoOpenOptions& options) {
    // Counted before the wait, so a test can see that the worker is inside while it is still held;
    // Opened rises only after the hold ends.
    ++Entered;
    {
      std::unique_lock<std::mutex> lock(Lock);
      Cond.wait(lock, [] { return !Hold; });
    }
    ++Opened;
    return Saved(stream, owns, name, options);
  }
  TFactoryWatch() {
    Saved = std::exchange(VideoSourceFactoryHook, &Make);
    Opened = 0;
    Entered = 0;
    Hold = false;
  }
  ~TFactoryWatch() {
    Release();
    VideoSourceFactoryHook = Saved;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Hold = false;
    Cond.notify_all();
  }
};

struct TProbeReceiver {
  std::vector<Ref<TVCFileData>> Posts;
  void Receive(int32_t msgId, TObject*& data) {
    if (msgId != 9) return;
    if (auto* d = dynamic_cast<TVCFileData*>(data)) {
      // Takes over the reference and nulls the caller's pointer, so the record has one owner.
      Posts.push_back(Ref<TVCFileData>::Adopt(d));
      data = nullptr;
    }
  }
};

struct TProbeFixture {
  test::TAppScope Scope;
  TFactoryWatch Watch;
  TProbeReceiver Receiver;
  // Declared last and so destroyed first: the thread's handler points at Receiver.
  Ref<TThreadVCFileInfo> Thread =
      MakeRef<TThreadVCFileInfo>(9, TAppPostman::THandler::Bind<&TProbeReceiver::Receive>(&Receiver));
  ~TProbeFixture() {
    // A worker still held in Make could not end within the wait below.
    TFactoryWatch::Release();
    Thread->Terminate();
    Thread->WaitForDoneTimeout(3000);
  }
  // Pumps until the count of posts holds still for a while.
  void Settle() {
    size_t seen = Receiver.Posts.size();
    for (int i = 0; i < 6; ++i) {
      Scope.PumpUntil([&] { return Receiver.Posts.size() > seen; }, 100);
      if (Receiver.Posts.size() != seen) {
        seen = Receiver.Posts.size();
        // The loop's increment makes this 1, so five more quiet rounds of 100 must follow a post;
        // with no post at all, six rounds pass.
        i = 0;
      }
    }
  }
};

}  // namespace

TEST(FileProbe, TenQuickRequestsPostTheProbedOneAndTheLast) {
  TProbeFixture f;
  // The worker is held inside its first probe while the other nine arrive, as when the
  // user runs down the list faster than a file opens.
  TFactoryWatch::Hold = true;
  // A copy of its own, so that no earlier probe in this process has its parameters cached.
  const std::string firstPath = "/tmp/qv-probe-first-" + std::to_string(getpid()) + ".mpg";
  std::filesystem::copy_file(qvtest::Fixture("mpeg2.mpg"), firstPath, std::filesystem::copy_options::overwrite_existing);
  struct TRemove {
    std::string Path;
    ~TRemove() { std::filesystem::remove(Path); }
  } removeFirst{firstPath};
  // U16 widens byte by byte, which is right only for ASCII paths.
  const std::u16string first = U16(firstPath);
  const std::u16string clip = U16(qvtest::Fixture("h264.mp4"));
  f.Thread->RequestFile(first);
  // Without this wait, a later request could replace the first before the worker took it up.
  ASSERT_TRUE(f.Scope.PumpUntil([] { return TFactoryWatch::Entered > 0; }, 20000));
  // A probe of any of these would add a post and break the count of two below.
  for (int i = 0; i < 8; ++i) f.Thread->RequestFile(clip + U16(".missing" + std::to_string(i)));
  f.Thread->RequestFile(clip);
  TFactoryWatch::Release();
  ASSERT_TRUE(f.Scope.PumpUntil([&] {
    return !f.Receiver.Posts.empty() && f.Receiver.Posts.back()->FileName == clip;
  }, 20000));
  f.Settle();
  ASSERT_EQ(f.Receiver.Posts.size(), 2u) << "the one being probed and the last";
  EXPECT_EQ(f.Receiver.Posts[0]->FileName, first);
  EXPECT_TRUE(f.Receiver.Posts[0]->IsValid());
  const TVCFileData* last = f.Receiver.Posts.back().Get();
  EXPECT_TRUE(last->IsValid());
  EXPECT_EQ(last->Params.Width, 320);
  EXPECT_EQ(last->Params.Height, 240);
  EXPECT_DOUBLE_EQ(last->Params.Fps, 25.0);
}

TEST(FileProbe, AMissingFilePostsAFailedRecordWithZeroParameters) {
  TProbeFixture f;
  f.Thread->RequestFile(u"/no/such/folder/clip.mp4");
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return !f.Receiver.Posts.empty(); }, 20000));
  const TVCFileData* d = f.Receiver.Posts[0].Get();
  EXPECT_FALSE(d->IsValid());
  EXPECT_EQ(d->Params.Width, 0);
  EXPECT_EQ(d->Params.Height, 0);
  EXPECT_EQ(d->Params.Fps, 0.0);
  EXPECT_EQ(d->FileName, u"/no/such/folder/clip.mp4");
}

TEST(FileProbe, AStopDuringAProbePostsNothing) {
  TProbeFixture f;
  TFactoryWatch::Hold = true;
  // Entered rises only for a file not yet cached, so the first test probes a copy instead of this
  // path.
  f.Thread->RequestFile(U16(qvtest::Fixture("mpeg2.mpg")));
  ASSERT_TRUE(f.Scope.PumpUntil([] { return TFactoryWatch::Entered > 0; }, 20000));
  f.Thread->Terminate();
  TFactoryWatch::Release();
  EXPECT_TRUE(f.Thread->WaitForDoneTimeout(3000));
  f.Settle();
  // Shows that the worker got past the hold, so the lack of posts comes from the stop.
  EXPECT_EQ(TFactoryWatch::Opened, 1) << "the probe finished";
  EXPECT_TRUE(f.Receiver.Posts.empty());
}

TEST(FileProbe, ACachedFileIsNotOpenedAgain) {
  TProbeFixture f;
  const std::u16string clip = U16(qvtest::Fixture("tenbit.mp4"));
  f.Thread->RequestFile(clip);
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return f.Receiver.Posts.size() == 1; }, 20000));
  EXPECT_EQ(TFactoryWatch::Opened, 1);
  f.Thread->RequestFile(clip);
  // The second post must arrive before Opened is compared, or an unchanged count would prove
  // nothing.
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return f.Receiver.Posts.size() == 2; }, 20000));
  EXPECT_EQ(TFactoryWatch::Opened, 1);
  EXPECT_TRUE(f.Receiver.Posts[1]->IsValid());
  EXPECT_EQ(f.Receiver.Posts[1]->Params.Width, 320);
}
