#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/UString.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegVideo.h"
#include "media/FrameConvert.h"
#include "media/ReverseSource.h"
#include "media/VideoExtractor.h"

namespace qv {
namespace {

using qvtest::Fixture;
using qvtest::ReferenceFrame;
using qvtest::TTestYUVImage;

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// 25 frames a second whose samples tell their index. Decoding waits while the gate is
// closed, so tests can look at a request before the worker finishes it.
class TGatedFrames : public TFrameSource {
 public:
  explicit TGatedFrames(int32_t count) {
    Params.Width = 8;
    Params.Height = 4;
    Params.Fps = 25;
    Params.FrameCount = count;
  }
  bool DecodeFrame(int32_t index) override {
    std::unique_lock<std::mutex> lock(M);
    Decoded.push_back(index);
    Cond.notify_all();
    Cond.wait(lock, [&] { return GateOpen || Quit; });
    Current = index;
    return index >= 0 && index < Params.FrameCount;
  }
  bool CopyToImage(TYUVImage* image) override {
    TPlaneSet set;
    if (!LockPlanes(image, set)) return false;
    for (int32_t c = 0; c < 3; ++c) static_cast<TSysBitmap*>(set.Planes[c])->ScanLine(0)[0] = uint8_t(Current);
    return UnlockPlanes(set);
  }
  bool CopyToBitmap(TBitmap*) override { return false; }

  void Open(bool open) {
    std::lock_guard<std::mutex> lock(M);
    GateOpen = open;
    Cond.notify_all();
  }
  void Shutdown() {
    std::lock_guard<std::mutex> lock(M);
    Quit = true;
    Cond.notify_all();
  }
  // Waits (up to 10 s) until a decode of that frame has started.
  bool WaitForDecode(int32_t index) {
    std::unique_lock<std::mutex> lock(M);
    return Cond.wait_for(lock, std::chrono::seconds(10), [&] {
      for (int32_t i : Decoded)
        if (i == index) return true;
      return false;
    });
  }
  std::mutex M;
  std::condition_variable Cond;
  bool GateOpen = false;
  bool Quit = false;
  std::vector<int32_t> Decoded;
  int32_t Current = -1;
};

// An extractor over gated frames, stopped and released at the end.
struct TRig {
  explicit TRig(bool reverse = false, int32_t count = 100) {
    Frames = Create<TGatedFrames>(count);
    TRefObject::AddRef(Frames);
    Extractor = Create<TVideoExtractor>(Frames, reverse);
  }
  ~TRig() {
    Extractor->Stop();
    Frames->Shutdown();
    Extractor->WaitForDone();
    TRefObject::Release(Extractor);
    TRefObject::Release(Frames);
  }
  // Queues a picture that claims to hold frame index.
  TVideoItem* Add(int32_t index) {
    TVideoItem* item = Create<TVideoItem>(Create<TSimpleYUV>(8, 4));
    item->Info.Index = index;
    TVideoItem* keep = item;
    Extractor->AddItem(item);
    EXPECT_EQ(item, nullptr);
    return keep;
  }
  TGatedFrames* Frames;
  TVideoExtractor* Extractor;
};

// Middle of frame n at 25 fps.
double At(int32_t n) { return n * 40.0 + 20; }

TEST(VideoExtractor, TakesTheNearestPictureEarlierOnTies) {
  TRig rig;
  rig.Add(10);
  rig.Add(14);
  TVideoItem* item = rig.Extractor->TakeFrame(At(12), 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Info.Index, 10);
  EXPECT_EQ(item->WantedIndex, 12);
  EXPECT_EQ(rig.Extractor->GetRequestedIndex(), 13);
  rig.Extractor->AddItem(item);

  TRig other;
  other.Add(14);
  other.Add(11);
  item = other.Extractor->TakeFrame(At(12), 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Info.Index, 11);
  TRefObject::Release(item);
  EXPECT_EQ(other.Extractor->TakeFrame(At(12), 0)->Info.Index, 14);
  EXPECT_EQ(other.Extractor->TakeFrame(At(12), 0), nullptr);
}

TEST(VideoExtractor, AsksForTheNextFrameInPlayDirection) {
  TRig back(true);
  back.Add(40);
  back.Add(70);
  TVideoItem* item = back.Extractor->TakeFrame(At(40), 25);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Info.Index, 40);
  EXPECT_EQ(back.Extractor->GetRequestedIndex(), 39);
  EXPECT_TRUE(back.Frames->WaitForDecode(39));
  back.Extractor->AddItem(item);

  // The next frame already queued is not asked for again; nor is one past the end.
  TRig forward(false, 50);
  forward.Add(20);
  forward.Add(21);
  forward.Add(49);
  TVideoItem* taken = forward.Extractor->TakeFrame(At(20), 25);
  EXPECT_EQ(taken->Info.Index, 20);
  EXPECT_EQ(forward.Extractor->GetRequestedIndex(), -2);
  forward.Extractor->AddItem(taken);
  taken = forward.Extractor->TakeFrame(At(49), 25);
  EXPECT_EQ(taken->Info.Index, 49);
  EXPECT_EQ(forward.Extractor->GetRequestedIndex(), -2);
  forward.Extractor->AddItem(taken);
  // Times past the end stand for the last frame.
  EXPECT_EQ(forward.Extractor->TimeToFrame(99999), 49);
  forward.Extractor->SetTimeOffset(1000);  // 1000 / 25 fps = 40 ms later
  EXPECT_EQ(forward.Extractor->TimeToFrame(At(3)), 4);
}

// Live play: after the frame taken, the idle worker decodes the next ones into the
// stale pictures, up to three ahead, and goes on once a later frame is taken.
TEST(VideoExtractor, ReadsAheadOfTheFrameTakenWhenPlayingLive) {
  TRig rig;
  rig.Add(10);
  for (int32_t stale : {2, 3, 4}) rig.Add(stale);
  rig.Extractor->SetReadAhead(true);
  rig.Frames->Open(true);
  TVideoItem* item = rig.Extractor->TakeFrame(At(10), 25);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(rig.Frames->WaitForDecode(13));
  auto queued = [&](int32_t index) {
    for (int i = 0; i < 1000 && rig.Extractor->IndexOfFrame(index) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rig.Extractor->IndexOfFrame(index) >= 0;
  };
  EXPECT_TRUE(queued(13));
  for (int32_t f : {11, 12}) EXPECT_GE(rig.Extractor->IndexOfFrame(f), 0) << f;
  {
    std::lock_guard<std::mutex> lock(rig.Frames->M);
    EXPECT_EQ(std::count(rig.Frames->Decoded.begin(), rig.Frames->Decoded.end(), 14), 0);
  }
  rig.Extractor->AddItem(item);
  item = rig.Extractor->TakeFrame(At(12), 25);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Info.Index, 12);
  EXPECT_TRUE(rig.Frames->WaitForDecode(15));
  rig.Extractor->AddItem(item);
}

TEST(VideoExtractor, RequestsAreDecodedIntoTheFarthestPicture) {
  TRig rig;
  rig.Frames->Open(true);
  rig.Add(5);
  rig.Add(30);
  rig.Add(6);
  // Already queued: returns at once, nothing requested.
  rig.Extractor->RequestFrame(At(6), true);
  EXPECT_EQ(rig.Extractor->GetRequestedIndex(), -2);

  rig.Extractor->RequestFrame(At(7), true);
  EXPECT_NE(rig.Extractor->GetRequestedIndex(), 7);
  ASSERT_EQ(rig.Extractor->GetCount(), 3);
  EXPECT_EQ(rig.Extractor->IndexOfFrame(7), 2);  // back at the end of the queue
  EXPECT_EQ(rig.Extractor->IndexOfFrame(30), -1);
  double start = 0, end = 0;
  ASSERT_TRUE(rig.Extractor->GetItemTimes(2, start, end));
  EXPECT_DOUBLE_EQ(start, 280);
  EXPECT_DOUBLE_EQ(end, 320);
  EXPECT_FALSE(rig.Extractor->GetItemTimes(3, start, end));

  // A picture whose texture gave up its content is the next one refilled.
  TVideoItem* lost = rig.Extractor->TakeFrame(At(5), 0);
  ASSERT_EQ(lost->Info.Index, 5);
  lost->Picture->ContentLost = 1;
  rig.Extractor->AddItem(lost);
  // Wait until the request for 6 that the take made is done.
  for (int i = 0; i < 1000 && rig.Extractor->GetRequestedIndex() != -2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rig.Extractor->RequestFrame(At(5), true);
  int32_t pos = rig.Extractor->IndexOfFrame(5);
  ASSERT_GE(pos, 0);
  TVideoItem* refilled = nullptr;
  while (rig.Extractor->GetCount() > 0) {
    TVideoItem* item = rig.Extractor->TakeFrame(At(5), 0);
    if (item->Info.Index == 5) refilled = item;
    else TRefObject::Release(item);
    if (refilled) break;
  }
  ASSERT_NE(refilled, nullptr);
  EXPECT_EQ(refilled->Picture->ContentLost, 0);
  EXPECT_EQ(static_cast<TSimpleYUV*>(refilled->Picture)->Planes[0]->ScanLine(0)[0], 5);
  TRefObject::Release(refilled);
}

TEST(VideoExtractor, StopReleasesThePoolAndEndsTheWorker) {
  TRig rig;
  // Every queued picture, held once more by the test.
  std::vector<TVideoItem*> held;
  for (int32_t index : {1, 2, 7}) {
    held.push_back(rig.Add(index));
    TRefObject::AddRef(held.back());
  }
  rig.Extractor->RequestFrame(At(50), false);
  EXPECT_TRUE(rig.Frames->WaitForDecode(50));  // the worker is inside a decode
  rig.Extractor->Stop();
  EXPECT_EQ(rig.Extractor->GetCount(), 0);
  EXPECT_EQ(rig.Extractor->TakeFrame(At(1), 0), nullptr);
  for (TVideoItem* item : held) EXPECT_EQ(item->RefCount(), 1) << item->Info.Index;  // only the test's left
  rig.Frames->Open(true);
  rig.Extractor->WaitForDone();
  // The decode that was running when the stop came filled nothing.
  for (TVideoItem* item : held) {
    EXPECT_NE(item->Info.Index, 50);
    EXPECT_EQ(item->RefCount(), 1);
    TRefObject::Release(item);
  }
}

// Runs a waiting request on a thread of its own; false when it has not returned
// within 10 s (the extractor is then stopped, which ends the wait).
bool RequestReturns(TVideoExtractor* extractor, double timeMs) {
  std::mutex m;
  std::condition_variable cond;
  bool done = false;
  std::thread t([&] {
    extractor->RequestFrame(timeMs, true);
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cond.notify_all();
  });
  bool returned;
  {
    std::unique_lock<std::mutex> lock(m);
    returned = cond.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }
  if (!returned) extractor->Stop();
  t.join();
  return returned;
}

// A time outside the clip (a trim before its start, a number past any length, not a
// number) asks for the nearest frame there is, and a wait for it ends once it is there.
TEST(VideoExtractor, TimesOutsideTheClipAskForItsFirstOrLastFrame) {
  const struct {
    double Ms;
    int32_t Frame;
  } cases[] = {{-5000, 0}, {-1e20, 0}, {99999999999999999999.0, 99}, {1e300, 99}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ms);
    TRig rig;
    rig.Frames->Open(true);
    rig.Add(50);
    EXPECT_EQ(rig.Extractor->TimeToFrame(c.Ms), c.Frame);
    ASSERT_TRUE(RequestReturns(rig.Extractor, c.Ms)) << "still waiting for the frame of " << c.Ms;
    EXPECT_GE(rig.Extractor->IndexOfFrame(c.Frame), 0);
  }
}

// A request made while the drawing side holds every picture cannot be decoded: the
// wait ends at once and the request stands for the next picture given back.
TEST(VideoExtractor, AWaitWithNoPictureToFillEndsAtOnce) {
  TRig rig;
  rig.Frames->Open(true);
  ASSERT_TRUE(RequestReturns(rig.Extractor, At(5)));
  EXPECT_EQ(rig.Extractor->GetRequestedIndex(), 5);
  rig.Add(40);
  ASSERT_TRUE(RequestReturns(rig.Extractor, At(5)));
  EXPECT_GE(rig.Extractor->IndexOfFrame(5), 0);
}

// A task waiting for a frame whose decode takes long ends its wait when it is asked to
// stop, as the render thread of a job that is cancelled.
class TWaitingTask : public TActiveMonitor {
 public:
  explicit TWaitingTask(TVideoExtractor* extractor) : Extractor(extractor) {}
  void Execute() { Extractor->RequestFrame(At(50), true); }
  TVideoExtractor* Extractor;
};

TEST(VideoExtractor, AWaitEndsWhenTheWaitingTaskIsAskedToStop) {
  TRig rig;
  rig.Add(10);
  auto* task = Create<TWaitingTask>(rig.Extractor);
  ASSERT_TRUE(task->Run(TActiveMonitor::TTask::Bind<&TWaitingTask::Execute>(task)));
  ASSERT_TRUE(rig.Frames->WaitForDecode(50));  // the gate holds the decode
  task->Terminate();
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = task->State() != TActiveMonitor::asRunning;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rig.Frames->Open(true);  // lets a wait that did not end go on
  task->WaitForDone();
  TRefObject::Release(task);
  EXPECT_TRUE(ended) << "the stop did not end the wait";
}

// Frames that decode except one broken frame (or one whose picture cannot be filled);
// every decode is counted.
class TBrokenFrame : public TFrameSource {
 public:
  explicit TBrokenFrame(int32_t broken, bool copyFails = false) : Broken(broken), CopyFails(copyFails) {
    Params.Width = 8;
    Params.Height = 4;
    Params.Fps = 25;
    Params.FrameCount = 100;
  }
  bool DecodeFrame(int32_t index) override {
    std::lock_guard<std::mutex> lock(M);
    ++Attempts[index];
    Current = index;
    return index != Broken || CopyFails;
  }
  bool CopyToImage(TYUVImage* image) override {
    if (CopyFails && Current == Broken) return false;
    TPlaneSet set;
    if (!LockPlanes(image, set)) return false;
    static_cast<TSysBitmap*>(set.Planes[0])->ScanLine(0)[0] = uint8_t(Current);
    return UnlockPlanes(set);
  }
  bool CopyToBitmap(TBitmap*) override { return false; }
  int32_t AttemptsOf(int32_t index) {
    std::lock_guard<std::mutex> lock(M);
    return Attempts[index];
  }
  std::mutex M;
  std::map<int32_t, int32_t> Attempts;
  int32_t Broken;
  bool CopyFails;
  int32_t Current = -1;
};

// A frame that never decodes, or decodes but never reaches a picture, is tried a few
// times with a pause, then given up on: a waiting request returns and the nearest
// decoded picture is what the drawing side gets, never a picture labelled as the frame.
class VideoExtractorBroken : public ::testing::TestWithParam<bool> {};

TEST_P(VideoExtractorBroken, GivesUpOnAFrameThatDoesNotDecodeOrCopy) {
  auto* frames = Create<TBrokenFrame>(15, GetParam());
  TRefObject::AddRef(frames);
  auto* extractor = Create<TVideoExtractor>(frames, false);
  for (int32_t index : {10, 20}) {
    TVideoItem* item = Create<TVideoItem>(Create<TSimpleYUV>(8, 4));
    item->Info.Index = index;
    extractor->AddItem(item);
  }
  const auto start = std::chrono::steady_clock::now();
  extractor->RequestFrame(At(15), true);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(frames->AttemptsOf(15), kDecodeRounds);
  EXPECT_GE(waited, std::chrono::milliseconds((kDecodeRounds - 1) * kDecodeRetryPauseMs));
  EXPECT_TRUE(extractor->GaveUpOn(15));
  EXPECT_NE(extractor->GetRequestedIndex(), 15);

  // Asking again neither requests it nor waits.
  extractor->RequestFrame(At(15), true);
  EXPECT_EQ(frames->AttemptsOf(15), kDecodeRounds);
  TVideoItem* item = extractor->TakeFrame(At(15), 0);
  ASSERT_NE(item, nullptr);
  // The picture a failed copy went into (the farthest, 10's) is lost with it.
  EXPECT_EQ(item->Info.Index, GetParam() ? 20 : 10);
  extractor->AddItem(item);
  EXPECT_LT(extractor->IndexOfFrame(15), 0);
  // The frames after it still decode.
  extractor->RequestFrame(At(16), true);
  EXPECT_EQ(frames->AttemptsOf(16), 1);
  EXPECT_GE(extractor->IndexOfFrame(16), 0);

  extractor->Stop();
  extractor->WaitForDone();
  TRefObject::Release(extractor);
  TRefObject::Release(frames);
}

INSTANTIATE_TEST_SUITE_P(DecodeOrCopy, VideoExtractorBroken, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CopyFails" : "DecodeFails"; });

TEST(VideoExtractor, PlaysAClipForwardsAndBackwardsLikeFFmpeg) {
  std::string path = Fixture("h264.mp4");
  for (bool reverse : {false, true})
  for (uint8_t threaded : {0, 1}) {
    SCOPED_TRACE(std::string(reverse ? "backwards" : "forwards") + (threaded ? ", threaded" : ""));
    TVideoOpenOptions options;
    options.MultiThreaded = threaded;
    TVideoSource* opened = OpenVideoSourceEx(OpenFileForReading(U(path)), true, U(path), options);
    auto* frames = dynamic_cast<TFrameSource*>(opened);
    ASSERT_NE(frames, nullptr);
    TFrameSource* source = reverse ? Create<TReverseSource>(frames) : frames;
    auto* extractor = Create<TVideoExtractor>(source, reverse);
    for (int i = 0; i < 3; ++i) {
      TVideoItem* item = Create<TVideoItem>(Create<TTestYUVImage>(320, 240));
      extractor->AddItem(item);
    }
    std::vector<int32_t> shown;
    for (int32_t step = 0; step < 8; ++step) {
      int32_t n = reverse ? 45 - step : 10 + step;
      extractor->RequestFrame(At(n), true);
      TVideoItem* item = extractor->TakeFrame(At(n), 25);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->Info.Index, n);
      EXPECT_TRUE(static_cast<TTestYUVImage*>(item->Picture)->Packed() == ReferenceFrame(path, item->Info.Index))
          << "frame " << item->Info.Index;
      extractor->AddItem(item);
    }
    extractor->Stop();
    extractor->WaitForDone();
    TRefObject::Release(extractor);
  }
}

// A drawer slower than the clip takes every fourth frame: the decoder steps on through
// the clip's one group of pictures without a seek, the pictures are ffmpeg's, and only
// a jump back seeks.
TEST(VideoExtractor, PlayingOnBehindTheClipStepsWithoutSeeking) {
  std::string path = Fixture("h264-one-gop.mp4");
  TVideoDecodeCounts& counts = VideoDecodeCounts();
  const int64_t opens = counts.Opens, seeksBefore = counts.Seeks;
  TVideoSource* opened = OpenVideoSourceEx(OpenFileForReading(U(path)), true, U(path), TVideoOpenOptions());
  auto* frames = dynamic_cast<TFrameSource*>(opened);
  ASSERT_NE(frames, nullptr);
  auto* extractor = Create<TVideoExtractor>(frames, false);
  for (int i = 0; i < 3; ++i) {
    TVideoItem* item = Create<TVideoItem>(Create<TTestYUVImage>(320, 240));
    extractor->AddItem(item);
  }
  auto show = [&](int32_t n) {
    extractor->RequestFrame(At(n), true);
    TVideoItem* item = extractor->TakeFrame(At(n), 25);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Info.Index, n);
    if (n % 12 == 0) {
      EXPECT_TRUE(static_cast<TTestYUVImage*>(item->Picture)->Packed() == ReferenceFrame(path, n)) << "frame " << n;
    }
    extractor->AddItem(item);
  };
  show(0);
  const int64_t seeksAtStart = counts.Seeks;
  for (int32_t n = 4; n < 50; n += 4) show(n);
  EXPECT_EQ(counts.Seeks, seeksAtStart);
  EXPECT_LE(seeksAtStart - seeksBefore, 1);
  show(6);
  EXPECT_EQ(counts.Seeks, seeksAtStart + 1);
  EXPECT_EQ(counts.Opens - opens, 1);
  extractor->Stop();
  extractor->WaitForDone();
  TRefObject::Release(extractor);
}

}  // namespace
}  // namespace qv
