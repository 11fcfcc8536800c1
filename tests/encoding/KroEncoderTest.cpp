// The encoding job and its frame renderer over a per-frame renderer double that paints
// each frame a flat YUV colour of its time: files are checked with ffprobe and ffmpeg.
#include "encoding/KroEncoder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ColorTypes.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FrameRenderer.h"
#include "encoding/KroEncodeJob.h"
#include "encoding/ParamLine.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegFrameSource.h"
#include "render3d/PlanarFrame.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;
using qvtest::Fixture;
using qvtest::FixtureDir;
using qvtest::RunFFmpeg;
using qvtest::RunTool;

namespace {

// What the double does; reset by every fixture.
struct TFakeConfig {
  int32_t FailFrom = -1;  // frames from this index on fail
  int32_t SleepMs = 0;
  bool OpenFails = false;
  TSize RenderSize;
  TFloatRect PictureRect;
  std::vector<double> Times;
  // Frames in flight: the double's depth (1: one at a time), a frame whose first
  // collection fails, and what became of the frames it was given.
  int32_t InFlight = 1;
  int32_t CollectFailsOnceAt = -1;
  int32_t CollectSleepMs = 0;
  std::vector<double> Collected;
  int32_t Outstanding = 0, MaxOutstanding = 0, Discarded = 0, OrderErrors = 0;
  // The project the double was opened on, and whether its first frame empties the
  // first slide (as drawing may change the tree, on the render thread).
  TIniFile* Project = nullptr;
  bool EmptySlideAtFirstFrame = false;
  // With frames in flight and planes allowed: frames come as planes, and in every frame
  // whose index is RepeatEvery − 1 modulo RepeatEvery nothing moved (0: bitmaps only).
  int32_t RepeatEvery = 0;
  int32_t PlaneFrames = 0;
  std::mutex Lock;
} gFake;

uint8_t FakeY(double t) { return uint8_t(30 + int(t / 40) % 180); }
constexpr uint8_t kFakeU = 70, kFakeV = 190;

class TFakeTransform : public TFrameTransform {
 public:
  bool Open(TFileAccessor*, TIniFile* project, bool, bool, const TSize& renderSize,
            const TFloatRect& pictureRect) override {
    gFake.Project = project;
    gFake.RenderSize = renderSize;
    gFake.PictureRect = pictureRect;
    if (gFake.OpenFails) LastError = u"fake open failed";
    return !gFake.OpenFails;
  }
  bool EnsureDevice() override { return true; }
  bool RenderFrame(double t, double, TBitmap* bitmap) override {
    {
      std::lock_guard<std::mutex> g(gFake.Lock);
      gFake.Times.push_back(t);
      if (std::exchange(gFake.EmptySlideAtFirstFrame, false))
        if (TIniList* slide = gFake.Project->FindSection(u"Slide1")) slide->Clear();
    }
    if (gFake.SleepMs) ClockSleepMs(uint32_t(gFake.SleepMs));
    if (gFake.FailFrom >= 0 && t >= gFake.FailFrom * 40.0) return false;
    Paint(bitmap, t);
    return true;
  }
  static void Paint(TBitmap* bitmap, double t) {
    // Bytes 0, 1, 2: V, U, Y.
    auto* b = static_cast<TSysBitmap*>(bitmap);
    b->FillRect(TRect{0, 0, b->Width(), b->Height()}, MakeFColorA(FakeY(t), kFakeU, kFakeV, 255));
  }

  // In flight: a submitted frame is "drawn" at once and collected later, in order.
  int32_t FramesInFlight() override { return gFake.InFlight; }
  bool SubmitFrame(int32_t slot, double t, double t2) override {
    if (gFake.InFlight <= 1) return TFrameTransform::SubmitFrame(slot, t, t2);
    std::lock_guard<std::mutex> g(gFake.Lock);
    if (FPending[slot] >= 0) ++gFake.OrderErrors;  // a slot reused before it was collected
    FPending[slot] = t;
    FOrder.push_back(slot);
    gFake.Times.push_back(t);
    gFake.MaxOutstanding = std::max(gFake.MaxOutstanding, ++gFake.Outstanding);
    return true;
  }
  bool CollectFrame(int32_t slot, TBitmap* bitmap) override {
    if (gFake.InFlight <= 1) return TFrameTransform::CollectFrame(slot, bitmap);
    if (gFake.CollectSleepMs) ClockSleepMs(uint32_t(gFake.CollectSleepMs));
    std::lock_guard<std::mutex> g(gFake.Lock);
    double t = -1;
    if (!TakeNext(slot, t)) return false;
    if (gFake.CollectFailsOnceAt >= 0 && t == gFake.CollectFailsOnceAt * 40.0) {
      gFake.CollectFailsOnceAt = -1;
      return false;
    }
    Paint(bitmap, t);
    gFake.Collected.push_back(t);
    return true;
  }
  bool CollectPicture(int32_t slot, TBitmap* bitmap, TPlanarFrame* planes) override {
    if (!AsPlanes(planes)) return TFrameTransform::CollectPicture(slot, bitmap, planes);
    double t = -1;
    {
      std::lock_guard<std::mutex> g(gFake.Lock);
      if (!TakeNext(slot, t)) return false;
      gFake.Collected.push_back(t);
      // Nothing moved: the planes collected before stand again.
      if (Repeats(t)) return true;
      ++gFake.PlaneFrames;
    }
    // Planes the render thread already holds are drawn over, as the transform swaps its own in.
    if (!planes->SetSize(gFake.RenderSize.cx, gFake.RenderSize.cy)) return false;
    const size_t luma = size_t(planes->Width) * size_t(planes->Height);
    std::memset(planes->Plane(0), FakeY(t), luma);
    std::memset(planes->Plane(1), kFakeU, luma / 4);
    std::memset(planes->Plane(2), kFakeV, luma / 4);
    planes->Valid = true;
    return true;
  }
  bool CollectLeavesBitmap(int32_t) override { return gFake.RepeatEvery > 0 && PlanesAllowed; }
  bool CollectMayRepeat(int32_t slot) override {
    if (gFake.RepeatEvery <= 0 || !PlanesAllowed) return true;
    std::lock_guard<std::mutex> g(gFake.Lock);
    return FPending[slot] < 0 || Repeats(FPending[slot]);
  }
  void DiscardFrames() override {
    std::lock_guard<std::mutex> g(gFake.Lock);
    for (double& t : FPending)
      if (t >= 0) {
        t = -1;
        --gFake.Outstanding;
        ++gFake.Discarded;
      }
    FOrder.clear();
  }

 private:
  // Under gFake.Lock: the time of the slot's frame, which must be the next submitted
  // (else an order error); the slot is free again.
  bool TakeNext(int32_t slot, double& t) {
    if (FOrder.empty() || FOrder.front() != slot || FPending[slot] < 0) {
      ++gFake.OrderErrors;
      return false;
    }
    FOrder.pop_front();
    t = std::exchange(FPending[slot], -1.0);
    --gFake.Outstanding;
    return true;
  }
  bool AsPlanes(const TPlanarFrame* planes) const {
    return gFake.RepeatEvery > 0 && PlanesAllowed && planes && gFake.InFlight > 1;
  }
  static bool Repeats(double t) {
    const int32_t index = int32_t(std::lround(t / 40));
    return index % gFake.RepeatEvery == gFake.RepeatEvery - 1;
  }
  double FPending[MaxFramesInFlight] = {-1, -1, -1, -1};
  std::deque<int32_t> FOrder;
};

TFrameTransform* MakeFake(bool, bool, bool, bool, bool) { return Create<TFakeTransform>(); }

std::string Tmp(const std::string& name) { return FixtureDir() + "/" + name; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A one-slide project of the given length; objects go into the slide.
std::string WriteProject(const std::string& name, int32_t ms, const std::string& slide = "", int w = 1280,
                         int h = 720) {
  const std::string path = Tmp(name);
  WriteText(path, "[Main]\nMinorVersion=34\nopt_scr_width=" + std::to_string(w) + "\nopt_scr_height=" +
                      std::to_string(h) + "\n[Times]\nopt_slidescount=1\nopt_synchpos1=" + std::to_string(ms) +
                      "\n[Slide1]\n" + slide);
  return path;
}

std::string VideoObject(const std::string& file, const std::string& extra = "") {
  return "object clip:Video\n  ImageIndex=1\n  FileName=" + file + "\n  Duration=3000\n" + extra + "end\n";
}

struct TJobArgs {
  std::string Project, Output;
  std::u16string Video = u"libx264", Audio = u"aac", Extra = u"-preset ultrafast";
  TSize Size{320, 180};
  int32_t Num = 25, Den = 1, Limit = 0;
};

TEncodeJobParams Settings(const TJobArgs& a) {
  TEncodeJobParams s;
  s.ProjectFile = UTF8ToUnicode(a.Project);
  s.OutputFile = UTF8ToUnicode(a.Output);
  s.VideoEncoder = a.Video;
  s.AudioEncoder = a.Audio;
  s.ExtraOptions = a.Extra;
  s.QualityOption = u"-crf";
  s.FrameSize = a.Size;
  s.VideoRate = 2000;
  s.FrameRateNum = a.Num;
  s.FrameRateDen = a.Den;
  s.AudioBitRate = 128;
  s.AudioSampleRate = 44100;
  s.DurationLimit = a.Limit;
  return s;
}

bool Start(TKroEncoder* job, const TJobArgs& a) { return job->Encode2(Settings(a)); }

// Waits until the job finished; false after the limit.
bool WaitFinished(TKroEncoder* job, int ms = 60000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (job->IsFinished()) return true;
    ClockSleepMs(10);
  }
  return false;
}

std::string ProbeValue(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffprobe", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(path);
  std::string out;
  RunTool(all, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int CountFrames(const std::string& path) {
  const std::string v = ProbeValue(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                          "stream=nb_read_frames", "-of", "csv=p=0"});
  return v.empty() ? -1 : std::atoi(v.c_str());
}

bool Exists(const std::string& path) { return FileExists(UTF8ToUnicode(path)); }

class KroEncoderJob : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake.FailFrom = -1;
    gFake.SleepMs = 0;
    gFake.OpenFails = false;
    gFake.Times.clear();
    gFake.InFlight = 1;
    gFake.CollectFailsOnceAt = -1;
    gFake.CollectSleepMs = 0;
    gFake.Collected.clear();
    gFake.Outstanding = gFake.MaxOutstanding = gFake.Discarded = gFake.OrderErrors = 0;
    gFake.Project = nullptr;
    gFake.EmptySlideAtFirstFrame = false;
    gFake.RepeatEvery = 0;
    gFake.PlaneFrames = 0;
    FSaved = FrameTransformFactory;
    FrameTransformFactory = MakeFake;
  }
  void TearDown() override { FrameTransformFactory = FSaved; }
  TFrameTransformFactory FSaved = nullptr;
};

}  // namespace

// Option texts of the quality switch: "%quality%" replaced, or the value appended.
TEST(KroEncoderOptions, QualityAndLosslessTexts) {
  EXPECT_EQ(TKroEncoder::VideoOptionText(u"-preset fast", u"-cq", 230, true, false), u" -cq 23 -preset fast");
  EXPECT_EQ(TKroEncoder::VideoOptionText(u"-x 1", u"-crf %quality% -q %quality%", 235, true, false),
            u" -crf 23.5 -q 23.5 -x 1");
  EXPECT_EQ(TKroEncoder::VideoOptionText(u"-x 1", u"-crf", 235, false, true), u"-crf 0 -x 1");
  EXPECT_EQ(TKroEncoder::VideoOptionText(u"-x 1", u"-crf", 235, false, false), u"-x 1");
}

// Packing takes Y of every pixel and U, V of each block's top-left pixel; the odd last
// row and column are dropped. The preview converts back with the limited-range matrix.
TEST(KroEncoderOptions, PackingRotationAndPreview) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(5, 3, pfR8G8B8));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = b->ScanLine(y) + 3 * x;
      p[0] = uint8_t(100 + 10 * y + x);  // V
      p[1] = uint8_t(50 + 10 * y + x);   // U
      p[2] = uint8_t(10 * y + x);        // Y
    }
  uint8_t y420[4 * 2] = {}, u420[2] = {}, v420[2] = {};
  TKroEncoder::PackYUV420P(b.Get(), y420, u420, v420, 4, 2);
  EXPECT_EQ(std::vector<uint8_t>(y420, y420 + 8), (std::vector<uint8_t>{0, 1, 2, 3, 10, 11, 12, 13}));
  EXPECT_EQ(u420[0], 50);
  EXPECT_EQ(u420[1], 52);
  EXPECT_EQ(v420[1], 102);
  uint8_t y422[4 * 3] = {}, u422[2 * 3] = {}, v422[2 * 3] = {};
  TKroEncoder::PackYUV422P(b.Get(), y422, u422, v422, 4, 2);
  EXPECT_EQ(u422[2 * 1 + 1], 62);  // row 1, block 1: pixel (2, 1)
  EXPECT_EQ(v422[2 * 2 + 0], 120);
  EXPECT_EQ(y422[4 * 2 + 3], 23);
  uint8_t ynv[8] = {}, uv[4] = {};
  TKroEncoder::PackNV12(b.Get(), ynv, uv, 4, 4);
  EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), (std::vector<uint8_t>{50, 100, 52, 102}));

  // (x, y) goes to column y of row width − 1 − x.
  Ref<TSysBitmap> r = Ref<TSysBitmap>::Adopt(TKroEncoder::RotateBitmap90(b.Get()));
  ASSERT_EQ(r->Width(), 3);
  ASSERT_EQ(r->Height(), 5);
  EXPECT_EQ(r->ScanLine(5 - 1 - 4)[3 * 2 + 2], 24);
  EXPECT_EQ(r->ScanLine(4)[3 * 1 + 2], 10);

  Ref<TSysBitmap> grey = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 1, pfR8G8B8));
  grey->ScanLine(0)[0] = 240;  // V: red
  grey->ScanLine(0)[1] = 90;
  grey->ScanLine(0)[2] = 81;
  Ref<TSysBitmap> rgb = Ref<TSysBitmap>::Adopt(TKroEncoder::PreviewYUVToRGB(grey.Get()));
  const uint8_t* px = rgb->ScanLine(0);
  EXPECT_EQ(px[2], 254);  // 75.69 + 178.75
  EXPECT_NEAR(px[1], 0, 1);
  EXPECT_NEAR(px[0], 0, 1);
}

TEST(KroEncoderOptions, FrameTimesAndCount) {
  EXPECT_EQ(TRenderMonitor::FrameTime(1, 30000.0 / 1001, 10000), 33);
  EXPECT_EQ(TRenderMonitor::FrameTime(249, 25, 10000), 9960);
  EXPECT_EQ(TRenderMonitor::FrameTime(300, 25, 10000), 9999);  // clamped to the last ms
}

// The main road: every frame once, in order, the right colours, no sound for a project
// without sound, and the output in place only after success.
TEST_F(KroEncoderJob, EncodesEveryFrameOnceWithTheRightColours) {
  TJobArgs a;
  a.Project = WriteProject("plain.kro", 1000);
  a.Output = Tmp("plain.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_FALSE(job->HasSound());
  EXPECT_EQ(job->FrameCount(), 25);
  ASSERT_TRUE(WaitFinished(job.Get()));
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_TRUE(job->IsDone());
  EXPECT_NEAR(job->GetProgress(), 100, 0.01);
  EXPECT_EQ(CountFrames(a.Output), 25);
  EXPECT_EQ(ProbeValue(a.Output, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
            "");
  EXPECT_EQ(ProbeValue(a.Output, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}), "320,180");
  // Frame 10 (400 ms): Y from its time, U and V as painted.
  const std::string f = qvtest::ReferenceFrame(a.Output, 10);
  ASSERT_EQ(f.size(), size_t(320 * 180 * 3 / 2));
  EXPECT_NEAR(uint8_t(f[320 * 90 + 160]), FakeY(400), 3);
  EXPECT_NEAR(uint8_t(f[320 * 180 + 80 * 45]), kFakeU, 3);
  EXPECT_NEAR(uint8_t(f[320 * 180 * 5 / 4 + 80 * 45]), kFakeV, 3);
  // The renderer drew each frame time once.
  std::lock_guard<std::mutex> g(gFake.Lock);
  ASSERT_EQ(gFake.Times.size(), 25u);
  EXPECT_EQ(gFake.Times[24], 960);
}

// A duration limit, a 30000/1001 rate, and a portrait frame stored turned with its
// rotation in the stream.
TEST_F(KroEncoderJob, LimitRateAndPortrait) {
  {
    TJobArgs a;
    a.Project = WriteProject("limit.kro", 3000);
    a.Output = Tmp("limit.mp4");
    a.Limit = 1;
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a));
    ASSERT_TRUE(WaitFinished(job.Get()));
    EXPECT_TRUE(job->Succeeded());
    EXPECT_EQ(CountFrames(a.Output), 25);
  }
  {
    TJobArgs a;
    a.Project = WriteProject("ntsc.kro", 1000);
    a.Output = Tmp("ntsc.mp4");
    a.Num = 30000;
    a.Den = 1001;
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a));
    ASSERT_TRUE(WaitFinished(job.Get()));
    EXPECT_TRUE(job->Succeeded());
    EXPECT_EQ(CountFrames(a.Output), 29);
    EXPECT_EQ(ProbeValue(a.Output, {"-show_entries", "stream=r_frame_rate", "-of", "csv=p=0"}), "30000/1001");
  }
  {
    TJobArgs a;
    a.Project = WriteProject("portrait.kro", 400, "", 720, 1280);
    a.Output = Tmp("portrait.mp4");
    a.Size = TSize{180, 320};
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a));
    ASSERT_TRUE(WaitFinished(job.Get()));
    EXPECT_TRUE(job->Succeeded());
    EXPECT_EQ(ProbeValue(a.Output, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}).substr(0, 7),
              "320,180");
    const std::string rotation =
        ProbeValue(a.Output, {"-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"});
    EXPECT_TRUE(rotation.find("90") != std::string::npos) << rotation;
  }
}

// Pausing holds the callbacks and is not counted as elapsed; the preview gives the
// newest frame once.
TEST_F(KroEncoderJob, PauseIsNotElapsedAndPreviewComesOnce) {
  gFake.SleepMs = 20;
  TJobArgs a;
  a.Project = WriteProject("pause.kro", 1000);
  a.Output = Tmp("pause.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return job->GetProgress() > 0; }));
  job->SetPaused(true);
  EXPECT_TRUE(job->IsPaused());
  ASSERT_TRUE(WaitUntil([&] { return job->IsHeld(); }));  // the frame in flight has landed
  Ref<TImage> preview = Ref<TImage>::Adopt(job->GetPreviewImage());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->Width(), 320);
  EXPECT_EQ(preview->Params().Name, u"EncoderPreview");
  EXPECT_FALSE(Ref<TImage>::Adopt(job->GetPreviewImage()));
  const double held = job->GetProgress();
  ClockSleepMs(2000);
  EXPECT_EQ(job->GetProgress(), held);
  job->SetPaused(false);
  ASSERT_TRUE(WaitFinished(job.Get()));
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(job->Succeeded());
  EXPECT_LE(job->GetElapsedMs(), wall - 1900);
  EXPECT_GT(job->GetElapsedMs(), 0u);
}

// Stopping cancels: the worker ends, the target is not made, and an existing target
// keeps its content. A job written over a longer file leaves no old tail.
TEST_F(KroEncoderJob, StopLeavesTheTargetAndSuccessReplacesItWhole) {
  gFake.SleepMs = 30;
  TJobArgs a;
  a.Project = WriteProject("stop.kro", 5000);
  a.Output = Tmp("stop.mp4");
  const std::string old(3000000, 'x');
  WriteText(a.Output, old);
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a));
  ASSERT_TRUE(WaitUntil([&] { return job->GetProgress() > 0; }));
  job->SetPaused(true);  // stopping while paused releases the waiting callbacks
  ASSERT_TRUE(WaitUntil([&] { return job->IsHeld(); }));
  job->Stop();
  ASSERT_TRUE(WaitFinished(job.Get(), 10000));
  // Finished means every thread of the job has ended, the render thread too.
  EXPECT_EQ(job->Renderer()->State(), TActiveMonitor::asDone);
  EXPECT_TRUE(job->WasStopped());
  EXPECT_FALSE(job->Succeeded());
  EXPECT_TRUE(job->IsDone());
  {
    std::ifstream in(a.Output, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, old);
  }
  gFake.SleepMs = 0;
  a.Project = WriteProject("short.kro", 400);
  auto again = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(again.Get(), a));
  ASSERT_TRUE(WaitFinished(again.Get()));
  EXPECT_TRUE(again->Succeeded());
  EXPECT_EQ(CountFrames(a.Output), 10);
  std::ifstream in(a.Output, std::ios::binary | std::ios::ate);
  EXPECT_LT(int64_t(in.tellg()), int64_t(old.size()));
  // No pending file is left beside it.
  std::string listing;
  RunTool({"ls", "-a", FixtureDir()}, &listing);
  EXPECT_EQ(listing.find(".stop.mp4"), std::string::npos) << listing;
}

// A job wakes its host when its last frame is out and once more when it has ended,
// finished or stopped; by that last wake it counts as finished, so the host that ticks
// on the wake takes the end at once.
TEST_F(KroEncoderJob, AnEndedJobWakesItsHostOnceItCountsAsFinished) {
  struct TWaker : TJobWaker {
    std::atomic<int> Count{0};
    std::atomic<int> Early{0};
    TKroEncoder* Job = nullptr;
    void Wake() override {
      if (!Job->IsFinished()) ++Early;
      ++Count;
    }
  };
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "finished");
    gFake.SleepMs = stop ? 30 : 0;
    TJobArgs a;
    a.Project = WriteProject(stop ? "wake-stop.kro" : "wake.kro", stop ? 5000 : 400);
    a.Output = Tmp(stop ? "wake-stop.mp4" : "wake.mp4");
    auto job = MakeRef<TKroEncoder>();
    auto waker = MakeRef<TWaker>();
    waker->Job = job.Get();
    job->Waker = waker;
    ASSERT_TRUE(Start(job.Get(), a));
    if (stop) {
      ASSERT_TRUE(WaitUntil([&] { return job->GetProgress() > 0; }));
      job->Stop();
    }
    ASSERT_TRUE(WaitFinished(job.Get()));
    ASSERT_TRUE(WaitUntil([&] { return waker->Count.load() - waker->Early.load() > 0; }));
    EXPECT_EQ(waker->Count.load() - waker->Early.load(), 1) << "one wake once finished";
    EXPECT_EQ(waker->Early.load(), stop ? 0 : 1) << "the last frame out";
    EXPECT_EQ(job->Succeeded(), !stop);
  }
  gFake.SleepMs = 0;
}

// Frames in flight reach the encoder in order, each once, the last ones included; a
// frame whose read-back is lost is drawn again with those after it; a job stopped with
// frames in flight leaves none of them behind, nor any file.
TEST_F(KroEncoderJob, FramesInFlightArriveInOrderOnce) {
  gFake.InFlight = 3;
  gFake.CollectFailsOnceAt = 7;
  TJobArgs a;
  a.Project = WriteProject("flight.kro", 1000);
  a.Output = Tmp("flight.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  ASSERT_TRUE(WaitFinished(job.Get()));
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_EQ(CountFrames(a.Output), 25);
  {
    std::lock_guard<std::mutex> g(gFake.Lock);
    ASSERT_EQ(gFake.Collected.size(), 25u);
    for (size_t i = 0; i < gFake.Collected.size(); ++i) EXPECT_EQ(gFake.Collected[i], 40.0 * double(i)) << i;
    EXPECT_EQ(gFake.OrderErrors, 0);
    EXPECT_EQ(gFake.Outstanding, 0);
    EXPECT_GE(gFake.MaxOutstanding, 2);
    EXPECT_LE(gFake.MaxOutstanding, 3);
    EXPECT_GE(gFake.Discarded, 1);  // those after the lost frame
  }
  // The pictures are the frames of their times, the last one too.
  for (int frame : {0, 7, 8, 23, 24}) {
    const std::string f = qvtest::ReferenceFrame(a.Output, frame);
    ASSERT_EQ(f.size(), size_t(320 * 180 * 3 / 2));
    EXPECT_NEAR(uint8_t(f[320 * 90 + 160]), FakeY(40.0 * frame), 3) << frame;
  }

  gFake.CollectSleepMs = 30;
  a.Project = WriteProject("flightstop.kro", 5000);
  a.Output = Tmp("flightstop.mp4");
  auto stopped = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(stopped.Get(), a));
  ClockSleepMs(300);
  stopped->Stop();
  ASSERT_TRUE(WaitFinished(stopped.Get(), 10000));
  EXPECT_TRUE(stopped->WasStopped());
  stopped = nullptr;  // the renderer's thread has ended with the job
  {
    std::lock_guard<std::mutex> g(gFake.Lock);
    EXPECT_EQ(gFake.Outstanding, 0);
    EXPECT_EQ(gFake.OrderErrors, 0);
  }
  EXPECT_FALSE(Exists(a.Output));
  std::string listing;
  RunTool({"ls", "-a", FixtureDir()}, &listing);
  EXPECT_EQ(listing.find(".flightstop.mp4"), std::string::npos) << listing;
}

// Frames that come as planes go on to the encoder: those the next frame shows again are
// kept for it, the others are handed on without a copy. Every frame in its place, a frame
// in which nothing moved showing the one before it.
TEST_F(KroEncoderJob, PlanesShownAgainAreKeptAndTheOthersHandedOn) {
  gFake.InFlight = 2;
  for (const int32_t every : {3, 2}) {
    SCOPED_TRACE(every);
    gFake.RepeatEvery = every;
    gFake.PlaneFrames = 0;
    TJobArgs a;
    a.Project = WriteProject("planes.kro", 1000);
    a.Output = Tmp("planes.avi");
    a.Video = u"ffvhuff";
    a.Extra = u"";
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
    ASSERT_TRUE(WaitFinished(job.Get()));
    ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_FALSE(job->Renderer()->FrameBitmapMade()) << "every frame went on as planes";
    EXPECT_EQ(gFake.PlaneFrames, 25 - 25 / every);
    std::string frames;
    RunFFmpeg({"-i", a.Output, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &frames);
    constexpr size_t kFrameBytes = 320 * 180 * 3 / 2;
    ASSERT_EQ(frames.size(), 25 * kFrameBytes);
    for (int n = 0; n < 25; ++n) {
      const char* f = frames.data() + size_t(n) * kFrameBytes;
      const int shown = n % every == every - 1 ? n - 1 : n;
      EXPECT_EQ(uint8_t(f[320 * 90 + 160]), FakeY(40.0 * shown)) << "frame " << n;
      EXPECT_EQ(uint8_t(f[320 * 180]), kFakeU) << "frame " << n;
    }
  }
}

// A frame that never renders fails the job after the retry time, naming the frame; the
// target is not made.
TEST_F(KroEncoderJob, RenderFailureFailsTheJobInBoundedTime) {
  const uint32_t saved = RenderRetryLimitMs;
  RenderRetryLimitMs = 300;
  gFake.FailFrom = 5;
  TJobArgs a;
  a.Project = WriteProject("fail.kro", 1000);
  a.Output = Tmp("fail.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a));
  EXPECT_TRUE(WaitFinished(job.Get(), 20000));
  RenderRetryLimitMs = saved;
  EXPECT_TRUE(job->HasFailed());
  EXPECT_NE(job->FailureMessage().find(u"Frame 5"), std::u16string::npos) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_FALSE(Exists(a.Output));
}

// Set-up failures answer false with a message: a missing project, a renderer that does
// not open, an output folder that does not exist, a clip that is missing or not a video.
TEST_F(KroEncoderJob, SetupFailuresNameTheirCause) {
  struct TCase {
    const char* name;
    std::string project, output;
    bool openFails;
    const char16_t* expect;
    // The line of a clip that cannot be read carries no frame size or rate.
    TSize size{320, 180};
    int32_t num = 25;
    std::u16string video = u"libx264";
  };
  const std::string ok = WriteProject("setup.kro", 1000);
  const std::string garbage = Fixture("random.mp4");
  // A clip cut short before its index (written at the end of the file).
  const std::string cut = Tmp("cut.mp4");
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1", "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", cut}),
            0);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  const std::string cutProject = WriteProject("clip3.kro", 1000, VideoObject(cut));
  // A stored slide count far beyond the slides present is not walked.
  const std::string hugeCount = Tmp("huge-count.kro");
  WriteText(hugeCount, "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\n[Times]\n"
                       "opt_slidescount=2147483647\nopt_synchpos1=1000\n[Slide1]\n" +
                           VideoObject(Tmp("gone.mp4")));
  std::vector<TCase> cases = {
      {"missing project", Tmp("nope.kro"), Tmp("a.mp4"), false, u"nope.kro"},
      {"huge slide count", hugeCount, Tmp("j.mp4"), false, u"gone.mp4"},
      {"renderer", ok, Tmp("b.mp4"), true, u"fake open failed"},
      {"output folder", ok, Tmp("no/such/folder/c.mp4"), false, u"c.mp4"},
      {"missing clip", WriteProject("clip1.kro", 1000, VideoObject(Tmp("gone.mp4"))), Tmp("d.mp4"), false,
       u"gone.mp4"},
      {"garbage clip", WriteProject("clip2.kro", 1000, VideoObject(garbage)), Tmp("e.mp4"), false, u"random.mp4"},
      {"cut clip, no rate", cutProject, Tmp("f.mp4"), false, u"cut.mp4", TSize{320, 180}, 0},
      {"cut clip, no size", cutProject, Tmp("g.mp4"), false, u"cut.mp4", TSize{0, 0}, 25},
      // The clips are checked side by side; the first in the project's order is named,
      // and before a renderer that cannot be set up.
      {"first of two bad clips", WriteProject("clip4.kro", 1000, VideoObject(Tmp("gone4.mp4")) + VideoObject(garbage)),
       Tmp("k.mp4"), false, u"gone4.mp4"},
      {"second clip, after a good one",
       WriteProject("clip5.kro", 1000, VideoObject(Fixture("h264.mp4")) + VideoObject(cut)),
       Tmp("l.mp4"), false, u"cut.mp4"},
      {"bad clip and renderer", WriteProject("clip6.kro", 1000, VideoObject(garbage)), Tmp("m.mp4"), true,
       u"random.mp4"},
      // The output and the encoder open while the clips are checked: a clip's message
      // still comes before theirs.
      {"bad clip and output folder", WriteProject("clip7.kro", 1000, VideoObject(garbage)),
       Tmp("no/such/folder/n.mp4"), false, u"random.mp4"},
      {"encoder", ok, Tmp("p.mp4"), false, u"encoder cannot be opened", TSize{320, 180}, 25, u"no_such_codec"},
      {"bad clip and encoder", WriteProject("clip8.kro", 1000, VideoObject(garbage)), Tmp("o.mp4"), false,
       u"random.mp4", TSize{320, 180}, 25, u"no_such_codec"},
      {"no rate", ok, Tmp("h.mp4"), false, u"frame rate", TSize{320, 180}, 0},
      {"no size", ok, Tmp("i.mp4"), false, u"frame size", TSize{0, 0}, 25},
  };
  for (const TCase& c : cases) {
    gFake.OpenFails = c.openFails;
    TJobArgs a;
    a.Project = c.project;
    a.Output = c.output;
    a.Size = c.size;
    a.Num = c.num;
    a.Video = c.video;
    auto job = MakeRef<TKroEncoder>();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Start(job.Get(), a)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(job->HasFailed()) << c.name;
    EXPECT_NE(job->FailureMessage().find(c.expect), std::u16string::npos)
        << c.name << ": " << UnicodeToUTF8(job->FailureMessage());
    EXPECT_FALSE(Exists(c.output)) << c.name;
    job = nullptr;
    // Once the job is gone nothing of its output is left, the pending file included.
    const std::filesystem::path out(c.output);
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(out.parent_path(), e))
      EXPECT_NE(entry.path().filename().string().rfind("." + out.filename().string(), 0), 0u)
          << c.name << ": " << entry.path();
  }
}

// Every number of the line is bounded: the largest integer in any of them gives a
// message naming that number, not an overflow inside the encoder.
TEST_F(KroEncoderJob, OutOfRangeLineNumbersAreRefusedByName) {
  const std::string project = WriteProject("numbers.kro", 400);
  struct {
    int32_t field;
    const char* value;
    const char16_t* expect;
  } cases[] = {
      {9, "2147483647", u"frame size 2147483647x180"},   {10, "2147483647", u"frame size 320x2147483647"},
      {10, "-4", u"frame size 320x-4"},                  {13, "2147483647", u"video bit rate 2147483647"},
      {13, "-1", u"video bit rate -1"},                  {14, "2147483647", u"frame rate 2147483647/1"},
      {15, "2147483647", u"frame rate 25/2147483647"},   {14, "1001", u"frame rate 1001/1"},
      {16, "2147483647", u"audio bit rate 2147483647"},  {17, "2147483647", u"sample rate 2147483647"},
      {17, "-44100", u"sample rate -44100"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields = {project, "0", Tmp("numbers.mp4"), "", "", "", "", "", "", "320", "180",
                                       "aac", "libx264", "1000", "25", "1", "128", "44100", "0", "0", "-crf",
                                       "-preset ultrafast", "[320x180]"};
    fields[size_t(c.field)] = c.value;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
    SCOPED_TRACE(line);
    TParamLineFields parsed;
    ParseParamLine(UTF8ToUnicode(line), parsed);
    auto job = MakeRef<TKroEncoder>();
    EXPECT_FALSE(job->Encode2(MakeEncodeJobParams(parsed, parsed.Project, parsed.Output)));
    EXPECT_NE(job->FailureMessage().find(c.expect), std::u16string::npos) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_FALSE(Exists(Tmp("numbers.mp4")));
  }
  // In quality mode the value is a quality in tenths.
  TJobArgs a;
  a.Project = project;
  a.Output = Tmp("numbers.mp4");
  TEncodeJobParams s = Settings(a);
  s.QualityMode = true;
  s.VideoRate = 2147483647;
  auto job = MakeRef<TKroEncoder>();
  EXPECT_FALSE(job->Encode2(s));
  EXPECT_NE(job->FailureMessage().find(u"video quality 2147483647"), std::u16string::npos);
  // The limits themselves are accepted.
  s.VideoRate = kMaxQualityTenths;
  s.AudioBitRate = kMaxBitRateKbit;
  s.AudioSampleRate = kMaxSampleRate;
  EXPECT_EQ(EncodeNumbersError(s), u"");
  s.QualityMode = false;
  s.VideoRate = kMaxBitRateKbit;
  EXPECT_EQ(EncodeNumbersError(s), u"");
  EXPECT_EQ(FrameSizeError(TSize{kMaxFrameSide, kMinFrameSide}), u"");
  EXPECT_EQ(FrameRateError(kMaxFrameRateTerm, kMaxFrameRateTerm), u"");
}

// Options that would make x264 write a file of its own stop the job before it starts;
// a shipped profile's switches encode as they are.
TEST_F(KroEncoderJob, FileWritingOptionsAreRefusedAndAShippedProfileEncodes) {
  const std::string own = Tmp("x264-own.yuv");
  TJobArgs a;
  a.Project = WriteProject("options.kro", 400);
  a.Output = Tmp("options.mp4");
  // A repeated run starts without the output the last one encoded.
  std::filesystem::remove(own);
  std::filesystem::remove(a.Output);
  for (const std::u16string& extra : {u"-x264-params dump-yuv=" + UTF8ToUnicode(own),
                                     u"-flags +pass1 -stats " + UTF8ToUnicode(own)}) {
    a.Extra = extra;
    auto job = MakeRef<TKroEncoder>();
    EXPECT_FALSE(Start(job.Get(), a));
    EXPECT_NE(job->FailureMessage().find(u"is not accepted"), std::u16string::npos)
        << UnicodeToUTF8(job->FailureMessage());
    EXPECT_FALSE(Exists(own));
    EXPECT_FALSE(Exists(a.Output));
  }
  // A quality-option template naming a file is refused too.
  TEncodeJobParams s = Settings(a);
  s.ExtraOptions = u"";
  s.QualityMode = true;
  s.VideoRate = 230;
  s.QualityOption = u"-crf %quality% -stats " + UTF8ToUnicode(own);
  auto refused = MakeRef<TKroEncoder>();
  EXPECT_FALSE(refused->Encode2(s));
  EXPECT_NE(refused->FailureMessage().find(u"\"-stats\""), std::u16string::npos);

  Ref<TIniFile> profile = MakeRef<TIniFile>();
  ASSERT_TRUE(profile->LoadFromFile(UTF8ToUnicode(std::string(QV_RESOURCES_DIR) + "/encoder-hd.ini")));
  s.VideoEncoder = profile->ReadString(u"main", u"CodecV", u"");
  s.ExtraOptions = profile->ReadString(u"main", u"VidCmdLine", u"") + u" -tune fastdecode";
  s.QualityOption = profile->ReadString(u"main", u"QualityPrefix", u"");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(job->Encode2(s)) << UnicodeToUTF8(job->FailureMessage());
  ASSERT_TRUE(WaitFinished(job.Get()));
  ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_EQ(ProbeValue(a.Output, {"-select_streams", "v:0", "-show_entries", "stream=profile", "-of", "csv=p=0"}),
            "High");
}

// The first write that fails ends the job, with the message of a failed write, and
// leaves nothing in the output folder: ffvhuff frames of a long project would
// otherwise all be encoded (at least 2 ms each) before the failure is noticed.
class KroEncoderFullOutput : public KroEncoderJob {
 protected:
  static constexpr int32_t kFrames = 1500;
  void RunInto(const std::string& folder) {
    gFake.SleepMs = 2;
    TJobArgs a;
    a.Project = WriteProject("full.kro", kFrames * 40);
    a.Output = folder + "/full.avi";
    a.Video = u"ffvhuff";
    a.Audio = a.Extra = u"";
    auto job = MakeRef<TKroEncoder>();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
    ASSERT_TRUE(WaitFinished(job.Get()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(job->HasFailed());
    EXPECT_NE(job->FailureMessage().find(u"\"" + UTF8ToUnicode(a.Output) + u"\" cannot be written: "),
              std::u16string::npos)
        << UnicodeToUTF8(job->FailureMessage());
    size_t rendered;
    {
      std::lock_guard<std::mutex> g(gFake.Lock);
      rendered = gFake.Times.size();
    }
    EXPECT_LT(rendered, size_t(kFrames / 3)) << "the job took " << seconds << " s";
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
};

// A file-size limit fails the writes with EFBIG; it needs no privileges.
TEST_F(KroEncoderFullOutput, FileSizeLimit) {
  const std::string folder = Tmp("fsize-limit");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 512 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  RunInto(folder);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
}

// A 2 MB tmpfs fills up (ENOSPC), as a small output disk does. Mounting needs root.
TEST_F(KroEncoderFullOutput, FullDisk) {
  const std::string folder = Tmp("full-disk");
  std::filesystem::create_directories(folder);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0) {
    const std::string why = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  struct TUnmount {
    std::string Path;
    ~TUnmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{folder};
  RunInto(folder);
  struct statvfs fs{};
  ASSERT_EQ(statvfs(folder.c_str(), &fs), 0);
  EXPECT_EQ(fs.f_bfree, fs.f_blocks);  // no space held by an unnamed pending file either
}

// The clips a job opens learn the encoder's work on a frame while the job runs; it is
// gone once the job finished or failed to start, so that clips opened for anything else
// decode with every thread.
TEST_F(KroEncoderJob, TheEncoderWorkIsKnownWhileTheJobRuns) {
  gFake.SleepMs = 20;
  TJobArgs a;
  a.Project = WriteProject("work.kro", 2000);
  a.Output = Tmp("work.mp4");
  a.Extra = u"-preset veryslow";
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_DOUBLE_EQ(EncoderFrameWork(), 40.0 * 320 * 180);
  ASSERT_TRUE(WaitFinished(job.Get()));
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_EQ(EncoderFrameWork(), 0.0);

  TJobArgs bad = a;
  bad.Project = Tmp("no-such-project.kro");
  auto failed = MakeRef<TKroEncoder>();
  EXPECT_FALSE(Start(failed.Get(), bad));
  EXPECT_EQ(EncoderFrameWork(), 0.0);
}

// A clip that decodes in part converts what decodes.
TEST_F(KroEncoderJob, PartlyDecodableClipConverts) {
  const std::string whole = Tmp("whole.mkv"), half = Tmp("half.mkv");
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                       "ultrafast", whole}),
            0);
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteText(half, bytes.substr(0, bytes.size() / 2));
  }
  TJobArgs a;
  a.Project = WriteProject("part.kro", 400, VideoObject(half, "  Mute=1\n"));
  a.Output = Tmp("part.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  ASSERT_TRUE(WaitFinished(job.Get()));
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_EQ(CountFrames(a.Output), 10);
}

// Sound is decided by the project: a clip with sound gives an aac track of the show's
// length (silence after a sound that ends first), a muted clip none, a clip without
// sound that is not muted a silent one. Every picture is there beside it.
TEST_F(KroEncoderJob, SoundFollowsTheProject) {
  const std::string withSound = Tmp("sound.mp4");
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast",
                       "-c:a", "aac", "-shortest", withSound}),
            0);
  const std::string silent = Fixture("h264.mp4");
  struct TCase {
    const char* name;
    std::string object;
    bool audio;
    int32_t ms = 2000;
  };
  const std::vector<TCase> cases = {
      {"sound", VideoObject(withSound), true},
      {"muted", VideoObject(withSound, "  Mute=1\n"), false},
      {"no sound in the clip", VideoObject(silent), true},
      {"longer show than sound", VideoObject(withSound), true, 4000},
  };
  for (const TCase& c : cases) {
    TJobArgs a;
    a.Project = WriteProject(std::string("snd-") + c.name[0] + ".kro", c.ms, c.object);
    a.Output = Tmp(std::string("snd-") + c.name[0] + ".mp4");
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a)) << c.name << ": " << UnicodeToUTF8(job->FailureMessage());
    ASSERT_TRUE(WaitFinished(job.Get())) << c.name;
    EXPECT_TRUE(job->Succeeded()) << c.name << ": " << UnicodeToUTF8(job->FailureMessage());
    const std::string audio = ProbeValue(
        a.Output, {"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0"});
    if (c.audio) {
      EXPECT_EQ(audio, "aac,44100,2") << c.name;
      const double d = std::atof(
          ProbeValue(a.Output, {"-select_streams", "a", "-show_entries", "stream=duration", "-of", "csv=p=0"}).c_str());
      EXPECT_NEAR(d, c.ms / 1000.0, 0.05) << c.name;
      EXPECT_EQ(CountFrames(a.Output), c.ms / 40) << c.name;
    } else {
      EXPECT_EQ(audio, "") << c.name;
    }
  }
}

// What the job takes from the project (its sound, its notes) is read before the render
// thread starts: drawing may change the tree from then on (here the first frame empties
// the slide), and the job sees the project as it was opened.
TEST_F(KroEncoderJob, TheProjectIsReadBeforeTheRenderThreadStarts) {
  const std::string whole = Tmp("early.mkv"), cut = Tmp("early-cut.mkv");
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                       "-c:a", "aac", whole}),
            0);
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteText(cut, bytes.substr(0, bytes.size() * 2 / 3));
  }
  gFake.EmptySlideAtFirstFrame = true;
  TJobArgs a;
  a.Project = WriteProject("early.kro", 400, VideoObject(cut));
  a.Output = Tmp("early.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_TRUE(job->HasSound());
  EXPECT_NE(job->Notes().find(u"\"early-cut.mkv\" ended early"), std::u16string::npos) << UnicodeToUTF8(job->Notes());
  ASSERT_TRUE(WaitFinished(job.Get()));
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_FALSE(gFake.EmptySlideAtFirstFrame);  // the slide was emptied while the job ran
  EXPECT_EQ(ProbeValue(a.Output, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
            "aac");
}

// huffyuv takes only 4:2:2: the job packs it so; ffvhuff keeps 4:2:0.
TEST_F(KroEncoderJob, LosslessLowCompressionCodecs) {
  for (const char16_t* codec : {u"huffyuv", u"ffvhuff"}) {
    TJobArgs a;
    a.Project = WriteProject("huff.kro", 400);
    a.Output = Tmp(UnicodeToUTF8(codec) + ".avi");
    a.Video = codec;
    a.Extra = u"";
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
    ASSERT_TRUE(WaitFinished(job.Get()));
    EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_EQ(CountFrames(a.Output), 10);
    const std::string f = qvtest::ReferenceFrame(a.Output, 3);
    ASSERT_EQ(f.size(), size_t(320 * 180 * 3 / 2));
    EXPECT_EQ(uint8_t(f[0]), FakeY(120));
    EXPECT_EQ(uint8_t(f[320 * 180]), kFakeU);
    EXPECT_EQ(uint8_t(f[320 * 180 * 5 / 4]), kFakeV);
  }
  EXPECT_EQ(ProbeValue(Tmp("huffyuv.avi"), {"-show_entries", "stream=pix_fmt", "-of", "csv=p=0"}), "yuv422p");
}

// Without pan and scan the picture is fitted and centred in the frame; the pool fills
// the rest with video black.
TEST_F(KroEncoderJob, FittedPictureIsCentred) {
  TJobArgs a;
  a.Project = WriteProject("fit.kro", 200, "", 1920, 1080);
  a.Output = Tmp("fit.avi");
  a.Video = u"ffvhuff";
  a.Extra = u"";
  a.Size = TSize{1440, 1080};
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a));
  EXPECT_EQ(gFake.RenderSize.cx, 1440);
  EXPECT_EQ(gFake.RenderSize.cy, 810);
  const TRect r = job->Renderer()->FrameRect;
  EXPECT_EQ(r.top, 135);
  EXPECT_EQ(r.bottom, 945);
  ASSERT_TRUE(WaitFinished(job.Get()));
  const std::string f = qvtest::ReferenceFrame(a.Output, 0);
  EXPECT_EQ(uint8_t(f[1440 * 100]), 16);   // a bar row
  EXPECT_EQ(uint8_t(f[1440 * 500]), FakeY(0));
}

// A clip marked for stabilisation runs its first pass before the frames, with the
// shipped filter settings: progress and an RGB preview come from the pass, and the
// transforms file the clip's decoder reads exists afterwards.
TEST_F(KroEncoderJob, StabilisedClipRunsItsFirstPass) {
  const std::u16string savedFolder = ProgramFolder;
  SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  const std::string clip = Fixture("shaky.mp4");
  const std::u16string trf = GetTransformFileName(UTF8ToUnicode(clip));
  ForceDeleteFile(trf);
  gFake.SleepMs = 5;
  TJobArgs a;
  a.Project = WriteProject("stab.kro", 1000, VideoObject(clip, "  DoStabilize=1\n"));
  a.Output = Tmp("stab.mp4");
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(Start(job.Get(), a)) << UnicodeToUTF8(job->FailureMessage());
  bool sawFirstPass = false, sawRGBPreview = false;
  double firstPassProgress = 0;
  int previewWidth = 0;
  while (!job->IsFinished()) {
    if (job->IsFirstPass()) {
      sawFirstPass = true;
      firstPassProgress = std::max(firstPassProgress, job->GetProgress());
      if (Ref<TImage> p = Ref<TImage>::Adopt(job->GetPreviewImage())) {
        previewWidth = p->Width();
        sawRGBPreview = true;
      }
    }
    ClockSleepMs(2);
  }
  SetProgramFolderForTests(savedFolder);
  EXPECT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  EXPECT_TRUE(sawFirstPass);
  EXPECT_TRUE(sawRGBPreview) << previewWidth;
  EXPECT_GT(firstPassProgress, 0);
  EXPECT_TRUE(FileExists(trf));
  EXPECT_EQ(CountFrames(a.Output), 25);
}

// The job as the runner sees it: a failed job is not done, says why, and leaves an
// older file of the target's name as it was.
TEST_F(KroEncoderJob, RunnerViewOfAFailedAndAGoodJob) {
  const uint32_t saved = RenderRetryLimitMs;
  RenderRetryLimitMs = 200;
  gFake.FailFrom = 3;
  TJobArgs a;
  a.Project = WriteProject("runner.kro", 400);
  a.Output = Tmp("runner.mp4");
  WriteText(Tmp("runner.mp4"), "older file");
  TEncodeJobParams p = Settings(a);
  p.VideoRate = 1000;
  ASSERT_EQ(EncodeJobFactory, &CreateKroEncodeJob);
  Ref<TEncodeJob> job = Ref<TEncodeJob>::Adopt(CreateEncodeJob());
  ASSERT_TRUE(job->Encode2(p));
  for (int i = 0; i < 2000 && !job->IsFinished(); ++i) ClockSleepMs(10);
  RenderRetryLimitMs = saved;
  ASSERT_TRUE(job->IsFinished());
  EXPECT_FALSE(job->IsDone());
  EXPECT_NE(job->GetErrorText().find(u"Frame 3"), std::u16string::npos);
  std::ifstream in(Tmp("runner.mp4"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "older file");

  gFake.FailFrom = -1;
  Ref<TEncodeJob> good = Ref<TEncodeJob>::Adopt(CreateEncodeJob());
  ASSERT_TRUE(good->Encode2(p));
  for (int i = 0; i < 2000 && !good->IsFinished(); ++i) ClockSleepMs(10);
  EXPECT_TRUE(good->IsDone());
  EXPECT_EQ(good->GetDurationMs(), 400);
  EXPECT_EQ(good->GetErrorText(), u"");
  EXPECT_EQ(CountFrames(Tmp("runner.mp4")), 10);
}
