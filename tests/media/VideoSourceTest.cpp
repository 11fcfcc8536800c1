#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "MediaTestUtil.h"
#include "core/List.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "media/VideoSource.h"

namespace qv {
namespace {

// Records which frames it was asked for.
class TFakeSource : public TFrameSource {
 public:
  TFakeSource(int32_t frames, double fps) {
    Params.FrameCount = frames;
    Params.Fps = fps;
  }
  bool DecodeFrame(int32_t index) override {
    Asked.push_back(index);
    return true;
  }
  bool CopyToImage(TYUVImage*) override { return false; }
  bool CopyToBitmap(TBitmap*) override { return false; }
  std::vector<int32_t> Asked;
};

class TCountedObject : public TRefObject {
 public:
  explicit TCountedObject(int* destroyed) : Destroyed(destroyed) {}
  void Destroy() override {
    ++*Destroyed;
    TRefObject::Destroy();
  }
  int* Destroyed;
};

TEST(VideoParams, Durations) {
  struct {
    int32_t Frames;
    double Fps;
    int64_t Ms;
    double Exact;
  } cases[] = {{250, 25, 10000, 10000}, {1, 3, 333, 1000.0 / 3}, {5, 0, 0, 0}, {3, 2, 1500, 1500}, {1, 2000, 0, 0.5}};
  for (auto& c : cases) {
    TVideoParams p;
    p.FrameCount = c.Frames;
    p.Fps = c.Fps;
    EXPECT_EQ(p.GetDurationMs(), c.Ms) << c.Frames << "@" << c.Fps;
    EXPECT_DOUBLE_EQ(p.GetDurationMsExact(), c.Exact);
  }
  TVideoParams defaults;
  EXPECT_EQ(defaults.FrameRateNum, 1);
  EXPECT_EQ(defaults.FrameRateDen, 1);
  EXPECT_EQ(defaults.Width, 0);
}

TEST(FrameSource, IndexesAndTimes) {
  Ref<TFakeSource> s = MakeRef<TFakeSource>(10, 10);
  EXPECT_EQ(s->TimeToIndex(999.9), 9);
  Ref<TFakeSource> slow = MakeRef<TFakeSource>(10, 1);
  EXPECT_EQ(slow->TimeToIndex(999.9), 0);
  Ref<TFakeSource> ntsc = MakeRef<TFakeSource>(100, 29.97);
  EXPECT_EQ(ntsc->TimeToIndex(1000), 29);
  // Times beyond what an index can hold give the last index there is on their side;
  // not a number gives 0. Before the clip the index is negative, as it was.
  EXPECT_EQ(s->TimeToIndex(-5000), -50);
  EXPECT_EQ(s->TimeToIndex(99999999999999999999.0), INT32_MAX);
  EXPECT_EQ(s->TimeToIndex(-1e300), INT32_MIN);
  EXPECT_EQ(s->TimeToIndex(std::nan("")), 0);

  TFrameInfo info;
  ASSERT_TRUE(s->ReadFrame(9, info));
  EXPECT_EQ(info.Index, 9);
  EXPECT_DOUBLE_EQ(info.StartMs, 900);
  EXPECT_DOUBLE_EQ(info.EndMs, 1000);
  EXPECT_TRUE(info.IsLast);
  ASSERT_TRUE(s->ReadFrame(8, info));
  EXPECT_FALSE(info.IsLast);

  // A seek reads the frame at the time; the next frame follows it.
  ASSERT_TRUE(s->Seek(450, info));
  EXPECT_EQ(info.Index, 4);
  ASSERT_TRUE(s->NextFrame(info));
  EXPECT_EQ(info.Index, 5);
  EXPECT_EQ(s->CurrentIndex, 6);
  EXPECT_EQ(s->Asked, (std::vector<int32_t>{9, 8, 4, 5}));

  // Without a rate every frame is at 0 and the last.
  Ref<TFakeSource> still = MakeRef<TFakeSource>(10, 0);
  info.IsLast = false;
  ASSERT_TRUE(still->ReadFrame(3, info));
  EXPECT_EQ(info.StartMs, 0);
  EXPECT_EQ(info.EndMs, 0);
  EXPECT_TRUE(info.IsLast);
}

TEST(FrameSource, ReleasesOwnedObjects) {
  int destroyed = 0;
  {
    Ref<TFakeSource> s = MakeRef<TFakeSource>(1, 1);
    TList* owned = s->GetOwnedObjects();
    EXPECT_EQ(owned, s->GetOwnedObjects());
    owned->Add(Create<TCountedObject>(&destroyed));
    owned->Add(Create<TCountedObject>(&destroyed));
  }
  EXPECT_EQ(destroyed, 2);
}

// Factory doubles: one that refuses everything, one that makes a fake source.
int FactoryCalls = 0;
TVideoSource* RefusingFactory(TStream*, bool, const std::u16string&, const TVideoOpenOptions&) {
  ++FactoryCalls;
  return nullptr;
}
TVideoSource* FakeFactory(TStream* stream, bool owns, const std::u16string&, const TVideoOpenOptions&) {
  ++FactoryCalls;
  if (owns) TRefObject::Release(stream);
  TFakeSource* s = Create<TFakeSource>(25, 25);
  s->Params.Width = 64;
  return s;
}
bool RefuseAll(const std::u16string&) { return false; }

class VideoSourceHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedFactory = VideoSourceFactoryHook;
    SavedCanOpen = VideoCanOpenHook;
    FactoryCalls = 0;
  }
  void TearDown() override {
    VideoSourceFactoryHook = SavedFactory;
    VideoCanOpenHook = SavedCanOpen;
  }
  TVideoSourceFactory SavedFactory;
  TVideoCanOpenFunc SavedCanOpen;
};

TEST_F(VideoSourceHooks, RefusedStreamsHandedOverAreReleasedOnce) {
  Ref<TMemoryStream> stream = MakeRef<TMemoryStream>();
  const int32_t base = stream->RefCount();
  // Refused by the can-open hook: the factory is never asked.
  VideoSourceFactoryHook = &RefusingFactory;
  VideoCanOpenHook = &RefuseAll;
  TRefObject::AddRef(stream.Get());
  EXPECT_EQ(OpenVideoSource(stream.Get(), true, u"a.mp4"), nullptr);
  EXPECT_EQ(FactoryCalls, 0);
  EXPECT_EQ(stream->RefCount(), base);
  // Refused by every factory: released once as well.
  VideoCanOpenHook = nullptr;
  TRefObject::AddRef(stream.Get());
  EXPECT_EQ(OpenVideoSource(stream.Get(), true, u"a.mp4"), nullptr);
  EXPECT_EQ(FactoryCalls, 1);
  EXPECT_EQ(stream->RefCount(), base);
  // A stream that stays the caller's is never released.
  EXPECT_EQ(OpenVideoSource(stream.Get(), false, u"a.mp4"), nullptr);
  EXPECT_EQ(stream->RefCount(), base);
  // No factory at all.
  VideoSourceFactoryHook = nullptr;
  TRefObject::AddRef(stream.Get());
  EXPECT_EQ(OpenVideoSource(stream.Get(), true, u"a.mp4"), nullptr);
  EXPECT_EQ(stream->RefCount(), base);
}

TEST_F(VideoSourceHooks, ParametersAreCachedPerFileAndChange) {
  std::string path = qvtest::FixtureDir() + "/cache-probe.bin";
  { std::ofstream(path) << "x"; }
  std::u16string name = UTF8ToUnicode(path);
  VideoSourceFactoryHook = &FakeFactory;
  const int32_t before = VideoParamsCacheCount();
  TVideoParams p = GetVideoParams(name);
  EXPECT_EQ(p.Width, 64);
  EXPECT_EQ(FactoryCalls, 1);
  EXPECT_EQ(VideoParamsCacheCount(), before + 1);
  // The same unchanged file is answered from the cache.
  EXPECT_EQ(GetVideoParams(name).Width, 64);
  EXPECT_EQ(FactoryCalls, 1);
  // Written again at another time: probed again under a new key; the old entry stays.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  std::string newKey;
  EXPECT_EQ(GetVideoParams(name).Width, 64);
  EXPECT_EQ(FactoryCalls, 2);
  EXPECT_EQ(VideoParamsCacheCount(), before + 2);
  ASSERT_TRUE(VideoParamsCacheKey(name, newKey));
  EXPECT_EQ(newKey.rfind(path + ":", 0), 0u);
  EXPECT_EQ(newKey.size(), path.size() + 1 + 19) << newKey;  // "DD.MM.YYYY hh:mm:ss"
  // A missing file: the default record, nothing cached.
  TVideoParams missing = GetVideoParams(name + u".missing");
  EXPECT_EQ(missing.Width, 0);
  EXPECT_EQ(missing.FrameRateNum, 1);
  EXPECT_EQ(VideoParamsCacheCount(), before + 2);
  EXPECT_EQ(FactoryCalls, 2);
}

}  // namespace
}  // namespace qv
