// The trim frame loader: the frame a time maps to (against ffmpeg's frame), a rotated
// clip turned upright, only the latest of many requests decoded, a missing file, and a
// stop during a decode that posts nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "app/options/TrimHelper.h"
#include "gui/GuiTestUtil.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "media/MediaTestUtil.h"

using namespace qv;

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A 4 s clip at 25 fps, so that frame 50 lies inside it.
std::string Clip4s() {
  static const std::string path = [] {
    const std::string p = qvtest::FixtureDir() + "/trim4s.mp4";
    qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264", "-preset",
                       "veryfast", "-g", "12", "-pix_fmt", "yuv420p", p});
    return p;
  }();
  return path;
}

// Holds the worker inside the source factory while asked to.
struct TFactoryGate {
  static inline TVideoSourceFactory Saved = nullptr;
  static inline std::mutex Lock;
  static inline std::condition_variable Cond;
  static inline bool Hold = false;
  static inline std::atomic<int> Entered{0};
  static TVideoSource* Make(TStream* stream, bool owns, const std::u16string& name, const TVideoOpenOptions& options) {
    ++Entered;
    std::unique_lock<std::mutex> lock(Lock);
    Cond.wait(lock, [] { return !Hold; });
    lock.unlock();
    return Saved(stream, owns, name, options);
  }
  TFactoryGate() {
    Saved = std::exchange(VideoSourceFactoryHook, &Make);
    Entered = 0;
    Hold = true;
  }
  ~TFactoryGate() {
    Release();
    VideoSourceFactoryHook = Saved;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Hold = false;
    Cond.notify_all();
  }
};

struct TLoaderFixture {
  test::TAppScope Scope;
  std::vector<Ref<TVideoFrameData>> Results;
  int32_t Notices = 0;
  Ref<TVideoFrameLoader> Loader;
  TLoaderFixture() {
    Loader = Ref<TVideoFrameLoader>::Adopt(
        Create<TVideoFrameLoader>(0, TAppPostman::THandler::Bind<&TLoaderFixture::Receive>(this)));
  }
  ~TLoaderFixture() {
    TFactoryGate::Release();
    Loader->Terminate();
    Loader->WaitForDoneTimeout(5000);
  }
  void Receive(int32_t, TObject*&) {
    ++Notices;
    if (TVideoFrameData* d = Loader->TakeResult()) Results.push_back(Ref<TVideoFrameData>::Adopt(d));
  }
  // Pumps a little longer than a decode takes, to see that nothing more comes.
  void Settle(int ms = 600) {
    Scope.PumpUntil([] { return false; }, ms);
  }
};

// The result's picture as packed RGB rows.
std::string Rgb(TVideoFrameData* d, int32_t& w, int32_t& h) {
  std::string out;
  TBitmap* b = d && d->Image ? d->Image->GetBitmap() : nullptr;
  auto* sys = dynamic_cast<TSysBitmap*>(b);
  if (!sys) return out;
  w = sys->Width();
  h = sys->Height();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TFColor p = sys->Row24(y)[x];
      out += static_cast<char>(p.r);
      out += static_cast<char>(p.g);
      out += static_cast<char>(p.b);
    }
  return out;
}

}  // namespace

TEST(TrimFrameLoader, TheFrameAtATimeMatchesTheToolsFrame) {
  TLoaderFixture f;
  EXPECT_EQ(f.Loader->Request(2000), u"") << "no file: nothing is queued";
  f.Loader->SetFile(U16(Clip4s()));
  const std::u16string id = f.Loader->Request(2000);
  EXPECT_FALSE(id.empty());
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return !f.Results.empty(); }, 30000));
  TVideoFrameData* d = f.Results[0].Get();
  EXPECT_EQ(d->FrameNumber, 50);
  EXPECT_EQ(d->RequestId, id);
  EXPECT_EQ(d->Time, 2000);
  int32_t w = 0, h = 0;
  const std::string ours = Rgb(d, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  const double psnr = qvtest::Psnr(ours, qvtest::ReferenceFrame(Clip4s(), 50, "rgb24"));
  EXPECT_GE(psnr, 30.0) << psnr;
}

TEST(TrimFrameLoader, ARotatedClipIsTurnedUprightIntoASwappedSize) {
  const std::string rotated = qvtest::Fixture("rotate.mp4");
  ASSERT_EQ(GetVideoParams(U16(rotated)).Rotation, 270) << "rotate=90 reads as 270 here";
  TLoaderFixture f;
  f.Loader->SetFile(U16(rotated));
  f.Loader->Request(1000);
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return !f.Results.empty(); }, 30000));
  int32_t w = 0, h = 0;
  const std::string ours = Rgb(f.Results[0].Get(), w, h);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 320);
  // A half turn and then a quarter turn clockwise: three quarters clockwise in all.
  const std::string expected =
      qvtest::ReferenceFrame(qvtest::Fixture("h264.mp4"), f.Results[0]->FrameNumber, "rgb24", "transpose=cclock");
  const double psnr = qvtest::Psnr(ours, expected);
  EXPECT_GE(psnr, 30.0) << psnr;
}

TEST(TrimFrameLoader, OnlyTheLastOfManyRequestsIsDecoded) {
  TFactoryGate gate;
  TLoaderFixture f;
  f.Loader->SetFile(U16(Clip4s()));
  f.Loader->Request(0);
  ASSERT_TRUE(f.Scope.PumpUntil([] { return TFactoryGate::Entered > 0; }, 20000));
  std::u16string last;
  for (int32_t i = 1; i <= 20; ++i) last = f.Loader->Request(i * 100);
  TFactoryGate::Release();
  ASSERT_TRUE(f.Scope.PumpUntil([&] { return f.Results.size() >= 2; }, 30000)) << f.Results.size();
  f.Settle();
  ASSERT_EQ(f.Results.size(), 2u);
  EXPECT_EQ(f.Results[0]->Time, 0);
  EXPECT_EQ(f.Results[1]->Time, 2000);
  EXPECT_EQ(f.Results[1]->RequestId, last);
  EXPECT_EQ(f.Results[1]->FrameNumber, 50);
}

TEST(TrimFrameLoader, AMissingFilePostsNothing) {
  TLoaderFixture f;
  f.Loader->SetFile(u"/no/such/folder/clip.mp4");
  EXPECT_FALSE(f.Loader->Request(500).empty());
  f.Settle();
  EXPECT_EQ(f.Notices, 0);
  EXPECT_EQ(f.Loader->TakeResult(), nullptr);
}

TEST(TrimFrameLoader, AStopDuringADecodePostsNothing) {
  TFactoryGate gate;
  TLoaderFixture f;
  f.Loader->SetFile(U16(Clip4s()));
  f.Loader->Request(1000);
  ASSERT_TRUE(f.Scope.PumpUntil([] { return TFactoryGate::Entered > 0; }, 20000));
  f.Loader->Terminate();
  TFactoryGate::Release();
  // The monitor's timed wait sleeps its whole time: the test polls the worker's state
  // instead, so that a slow build waits as long as the decode takes and no longer.
  EXPECT_TRUE(f.Scope.PumpUntil([&] { return f.Loader->State() != TActiveMonitor::asRunning; }, 120000));
  f.Settle(300);
  EXPECT_EQ(f.Notices, 0);
}
