// Whole conversions through the real per-frame renderer: a hand-written one-slide
// project with one video object over a clip, rendered by the slide drawer on an
// offscreen device and encoded, checked with ffprobe and against the ffmpeg tool's
// scaling of the same clip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FrameRenderer.h"
#include "encoding/KroEncoder.h"
#include "encoding/KroVideoTransform.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/NewProject.h"
#include "project/ProjectTestUtil.h"
#include "media/FFMpegFrameSource.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/FileAccessor.h"
#include "scene/RootItem.h"
#include "slide_render/DrawProxy.h"
#include "tests/imaging/ImageFixtures.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;
using qvtest::FixtureDir;
using qvtest::Psnr;
using qvtest::RunFFmpeg;
using qvtest::RunTool;

namespace {

std::string Tmp(const std::string& name) { return FixtureDir() + "/" + name; }

// clip.mp4 of the checks: 640x360 test picture with a 440 Hz tone, 3 s.
std::string MakeClip(const std::string& name, const std::string& rate) {
  const std::string path = Tmp(name);
  if (!FileExists(UTF8ToUnicode(path)))
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=" + rate, "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-preset", "veryfast", "-crf",
               "16", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
  return path;
}

// A job's settings with the test defaults: an x264 quality job (crf 18) at 25 fps
// with AAC sound; callers change what their case needs.
TEncodeJobParams JobSettings(const std::string& project, const std::string& out, TSize size) {
  TEncodeJobParams s;
  s.ProjectFile = UTF8ToUnicode(project);
  s.OutputFile = UTF8ToUnicode(out);
  s.VideoEncoder = u"libx264";
  s.AudioEncoder = u"aac";
  s.ExtraOptions = u"-preset veryfast";
  s.QualityOption = u"-crf";
  s.FrameSize = size;
  s.VideoRate = 180;
  s.FrameRateNum = 25;
  s.FrameRateDen = 1;
  s.AudioBitRate = 128;
  s.AudioSampleRate = 44100;
  s.QualityMode = true;
  return s;
}

// A lossless ffvhuff job without sound settings of its own.
TEncodeJobParams HuffSettings(const std::string& project, const std::string& out, TSize size) {
  TEncodeJobParams s = JobSettings(project, out, size);
  s.VideoEncoder = u"ffvhuff";
  s.AudioEncoder = s.ExtraOptions = s.QualityOption = u"";
  s.VideoRate = 0;
  s.QualityMode = false;
  return s;
}

std::string WriteProject(const std::string& name, const std::string& clip, int ms, const std::string& main = "") {
  const std::string path = Tmp(name);
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\n" << main
                      << "[Times]\nopt_slidescount=1\nopt_synchpos1=" << ms
                      << "\n[Slide1]\nobject container:Root\n  object Video:Video\n    ImageIndex=1\n    FileName="
                      << clip << "\n    Duration=" << ms << "\n    Angle=0\n  end\nend\n";
  return path;
}

std::string Probe(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffprobe", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(path);
  std::string out;
  RunTool(all, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
  return out;
}

bool Encode(const std::string& project, const std::string& out, int num, int den, std::u16string* error,
            int limit = 0, TSize size = TSize{1280, 720}) {
  auto job = MakeRef<TKroEncoder>();
  TEncodeJobParams settings = JobSettings(project, out, size);
  settings.FrameRateNum = num;
  settings.FrameRateDen = den;
  settings.DurationLimit = limit;
  if (!job->Encode2(settings)) {
    *error = job->FailureMessage();
    return false;
  }
  while (!job->IsFinished()) ClockSleepMs(10);
  *error = job->FailureMessage();
  return job->Succeeded();
}

}  // namespace

TEST(ProjectRender, OneVideoSlideBecomesTheClipAt720p) {
  QV_REQUIRE_GL();
  const std::string clip = MakeClip("clip.mp4", "25");
  const std::string project = WriteProject("clip.kro", clip, 3000);
  const std::string out = Tmp("clip-out.mp4");
  std::u16string error;
  ASSERT_TRUE(Encode(project, out, 25, 1, &error)) << UnicodeToUTF8(error);
  EXPECT_EQ(Probe(out, {"-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height,r_frame_rate",
                        "-of", "csv=p=0"}),
            "h264,1280,720,25/1");
  EXPECT_EQ(Probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                        "csv=p=0"}),
            "75");
  EXPECT_EQ(Probe(out, {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                        "csv=p=0"}),
            "aac,44100,2");
  EXPECT_NEAR(std::atof(Probe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"}).c_str()), 3.0, 0.1);
  // The picture is the clip's: a V/U swap, a wrong range or wrong packing ruins this.
  // Compared as shown, each file by its own tags (the untagged clip is BT.601, the
  // output names BT.709).
  for (int n : {0, 37, 74}) {
    const std::string ours = qvtest::ReferenceFrame(out, n, "rgb24");
    const std::string ref = qvtest::ReferenceFrame(clip, n, "rgb24", "scale=1280:720");
    EXPECT_GE(Psnr(ours, ref), 30.0) << "frame " << n;
  }
}

TEST(ProjectRender, NtscRateAndMutedClip) {
  QV_REQUIRE_GL();
  const std::string clip = MakeClip("clip2997.mp4", "30000/1001");
  // Muted: the project has no sound, the file no audio stream.
  const std::string path = Tmp("muted.kro");
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\n[Times]\n"
                         "opt_slidescount=1\nopt_synchpos1=2000\n[Slide1]\nobject container:Root\n"
                         "  object Video:Video\n    ImageIndex=1\n    FileName="
                      << clip << "\n    Duration=2000\n    Mute=1\n  end\nend\n";
  const std::string out = Tmp("muted-out.mp4");
  std::u16string error;
  ASSERT_TRUE(Encode(path, out, 30000, 1001, &error)) << UnicodeToUTF8(error);
  EXPECT_EQ(Probe(out, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0"}),
            "30000/1001");
  EXPECT_EQ(Probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                        "csv=p=0"}),
            "59");
  EXPECT_EQ(Probe(out, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}), "");
  const std::string ours = qvtest::ReferenceFrame(out, 30, "rgb24");
  const std::string ref = qvtest::ReferenceFrame(clip, 30, "rgb24", "scale=1280:720");
  EXPECT_GE(Psnr(ours, ref), 30.0);
}

// Whatever conversion the job uses, the stream names its matrix, so a player shows
// the clip's colours: the colour-corrected (BT.601) conversion and the plain one.
TEST(ProjectRender, OutputColoursMatchTheClipWithAndWithoutColourCorrection) {
  QV_REQUIRE_GL();
  const std::string clip = Tmp("clip709.mp4");
  if (!FileExists(UTF8ToUnicode(clip)))
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "1", "-vf",
               "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-preset", "veryfast", "-crf", "16",
               "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
               clip});
  const std::string project = WriteProject("clip709.kro", clip, 1000);
  for (bool corrected : {false, true}) {
    SCOPED_TRACE(corrected);
    const std::string out = Tmp(corrected ? "corr-out.mp4" : "plain-out.mp4");
    auto job = MakeRef<TKroEncoder>();
    TEncodeJobParams settings = JobSettings(project, out, TSize{640, 360});
    settings.ColorCorrection = corrected;
    ASSERT_TRUE(job->Encode2(settings));
    while (!job->IsFinished()) ClockSleepMs(10);
    ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_EQ(Probe(out, {"-select_streams", "v:0", "-show_entries", "stream=color_space", "-of", "csv=p=0"}),
              corrected ? "smpte170m" : "bt709");
    const std::string ours = qvtest::ReferenceFrame(out, 12, "rgb24");
    const std::string ref = qvtest::ReferenceFrame(clip, 12, "rgb24");
    // Two 4:2:0 round trips of the test picture's sharp colour edges cost ~29 dB in
    // RGB; a wrong matrix tag or twice-scaled colour differences give 22 dB or less.
    EXPECT_GE(Psnr(ours, ref), 26.0);
  }
}

// The per-frame renderer's own rules: the show never loops, motion blur sample counts,
// and every frame drawn while motion blur runs.
TEST(ProjectRender, TransformSettings) {
  QV_REQUIRE_GL();
  const std::string clip = MakeClip("clip.mp4", "25");
  for (const auto& [frames, scale] : std::vector<std::pair<int, double>>{{5, 8}, {8, 8}}) {
    Ref<TIniFile> project = MakeRef<TIniFile>();
    project->LoadFromFile(UTF8ToUnicode(WriteProject(
        "blur.kro", clip, 1000, "opt_repeat=repeat\nopt_motion_blur_frames=" + std::to_string(frames) + "\n")));
    Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, false, true));
    ASSERT_TRUE(t->Open(GetDefaultAccessor(), project.Get(), false, false, TSize{320, 180},
                        TFloatRect{0, 0, 320, 180}))
        << UnicodeToUTF8(t->LastError);
    auto* v = static_cast<TKroVideoTransform*>(t.Get());
    EXPECT_EQ(project->ReadString(u"Main", u"opt_repeat", u""), u"stop");
    ASSERT_TRUE(v->Root());
    EXPECT_EQ(v->Root()->BlurScale, scale);
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(320, 180, pfR8G8B8));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t->RenderFrame(i * 40, 0, bmp.Get()));
    EXPECT_EQ(v->FramesDrawn, 3);
  }
}

// The encoder's 24-bit frame is the device's frame with each fourth byte dropped as it
// stands, pixel for pixel and frame for frame. In TV-range RGB that byte is 235, so a
// copy that treated the frame as premultiplied colour would change the other three.
// Both ways a frame reaches the encoder count: read straight into its bitmap, and read
// into a slot while the next frame is drawn.
TEST(ProjectRender, ReadBackKeepsTheDrawnBytes) {
  QV_REQUIRE_GL();
  const std::string clip = MakeClip("clip.mp4", "25");
  const TSize size{320, 180};
  auto open = [&](Ref<TIniFile>& project) {
    project = MakeRef<TIniFile>();
    project->LoadFromFile(UTF8ToUnicode(WriteProject("readback.kro", clip, 1000)));
    // Colour correction without YUV: the TV-range RGB output, alpha included.
    Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, true, false));
    EXPECT_TRUE(t->Open(GetDefaultAccessor(), project.Get(), false, false, size, TFloatRect{0, 0, 320, 180}))
        << UnicodeToUTF8(t->LastError);
    return t;
  };
  auto bitmap = [&](TPixelFormat* format) { return Ref<TSysBitmap>::Adopt(CreateSysBitmap(size.cx, size.cy, format)); };
  auto same = [&](TSysBitmap* drawn, TSysBitmap* got, const char* what) {
    int wrong = 0;
    for (int32_t y = 0; y < size.cy; ++y)
      for (int32_t x = 0; x < size.cx; ++x)
        wrong += std::memcmp(drawn->ScanLine(y) + 4 * x, got->ScanLine(y) + 3 * x, 3) != 0;
    EXPECT_EQ(wrong, 0) << what;
  };

  // The device's own bytes of two frames apart.
  Ref<TIniFile> p0, p1, p2;
  Ref<TFrameTransform> t = open(p0);
  Ref<TSysBitmap> drawn[2] = {bitmap(pfA8r8g8b8), bitmap(pfA8r8g8b8)};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(t->RenderFrame(i * 400, 0, drawn[i].Get()));
  int translucent = 0;
  for (int32_t y = 0; y < size.cy; ++y)
    for (int32_t x = 0; x < size.cx; ++x) translucent += drawn[0]->ScanLine(y)[4 * x + 3] != 255;
  ASSERT_GT(translucent, 0) << "the fourth byte must not be opaque for the check to mean something";
  ASSERT_NE(std::memcmp(drawn[0]->ScanLine(90), drawn[1]->ScanLine(90), 320 * 4), 0);

  t = open(p1);
  Ref<TSysBitmap> straight = bitmap(pfR8G8B8);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(t->RenderFrame(i * 400, 0, straight.Get()));
    same(drawn[i].Get(), straight.Get(), i ? "second frame, read straight" : "first frame, read straight");
  }

  t = open(p2);
  ASSERT_EQ(t->FramesInFlight(), 2);
  Ref<TSysBitmap> collected[2] = {bitmap(pfR8G8B8), bitmap(pfR8G8B8)};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(t->SubmitFrame(i, i * 400, 0));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(t->CollectFrame(i, collected[i].Get()));
  same(drawn[0].Get(), collected[0].Get(), "first frame, read into its slot while the second was drawn");
  same(drawn[1].Get(), collected[1].Get(), "second frame, read when collected");
}

// A BT.709 clip drawn at its own size into BT.709 output: the output pass writes the
// clip's own Y, U and V (no trip through RGB to lose them), grain and colours beyond the
// RGB cube included. Each pixel carries its own luma and its 2x2 block's chroma.
TEST(ProjectRender, SameMatrixOutputIsTheClipsOwnSamples) {
  QV_REQUIRE_GL();
  const std::string clip = Tmp("grain709.mp4");
  if (!FileExists(UTF8ToUnicode(clip))) {
    ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=0.4,noise=alls=25:allf=t",
                         "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-pix_fmt", "yuv420p", "-colorspace",
                         "bt709", clip}),
              0);
  }
  Ref<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromFile(UTF8ToUnicode(WriteProject("grain709.kro", clip, 400)));
  // YUV output without colour correction: BT.709, limited range.
  Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, false, true));
  ASSERT_TRUE(t->Open(GetDefaultAccessor(), project.Get(), false, false, TSize{1280, 720},
                      TFloatRect{0, 0, 1280, 720}))
      << UnicodeToUTF8(t->LastError);
  auto frame = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1280, 720, pfA8r8g8b8));
  for (int n : {0, 5}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(t->RenderFrame(n * 40, 0, frame.Get()));
    const std::string ref = qvtest::ReferenceFrame(clip, n);
    ASSERT_EQ(ref.size(), size_t(1280 * 720 * 3 / 2));
    int wrongY = 0, wrongUV = 0;
    for (int y = 0; y < 720; ++y) {
      const uint8_t* row = frame->ScanLine(y);
      for (int x = 0; x < 1280; ++x) {
        // Bytes in memory: V, U, Y, 255.
        const uint8_t* px = row + 4 * x;
        wrongY += px[2] != uint8_t(ref[size_t(y) * 1280 + x]);
        const size_t c = size_t(y / 2) * 640 + x / 2;
        wrongUV += px[1] != uint8_t(ref[1280 * 720 + c]) || px[0] != uint8_t(ref[1280 * 720 * 5 / 4 + c]);
      }
    }
    EXPECT_EQ(wrongY, 0);
    EXPECT_EQ(wrongUV, 0);
  }
  auto* wrapper = static_cast<T3DWrapper*>(static_cast<TKroVideoTransform*>(t.Get())->Proxy->Wrapper.Get());
  EXPECT_EQ(wrapper->SameMatrixFrames, 2);
}

// A red slide with a green logo at the bottom right, drawn by the real show source,
// slide producer, root item and overlay: the colours come out in the right planes.
TEST(ProjectRender, RedSlideWithLogo) {
  QV_REQUIRE_GL();
  qvtest::TPngLoaderScope png;
  const std::string logo = Tmp("logo.png");
  ASSERT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "color=c=0x00FF00:size=200x100", "-frames:v", "1", logo}), 0);
  const std::string path = Tmp("red.kro");
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\nopt_logo=1\n"
                         "opt_logo_fn="
                      << logo
                      << "\nopt_logo_pos=7\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n[Slide1]\nbstyle=1\n"
                         "bcolor=255\n";
  const std::string out = Tmp("red.mp4");
  std::u16string error;
  ASSERT_TRUE(Encode(path, out, 25, 1, &error)) << UnicodeToUTF8(error);
  EXPECT_EQ(Probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                        "csv=p=0"}),
            "25");
  const std::string f = qvtest::ReferenceFrame(out, 12);
  ASSERT_EQ(f.size(), size_t(1280 * 720 * 3 / 2));
  auto yuv = [&](int x, int y) {
    return std::array<int, 3>{uint8_t(f[size_t(y) * 1280 + x]), uint8_t(f[1280 * 720 + size_t(y / 2) * 640 + x / 2]),
                              uint8_t(f[1280 * 720 * 5 / 4 + size_t(y / 2) * 640 + x / 2])};
  };
  // Red in BT.709 limited range: Y 63, U 102, V 240.
  const auto red = yuv(400, 300);
  EXPECT_NEAR(red[0], 63, 6);
  EXPECT_NEAR(red[1], 102, 6);
  EXPECT_NEAR(red[2], 240, 6);
  // Green: Y 173, U 42, V 26; the logo (72 high, 144 wide) touches the bottom right.
  const auto green = yuv(1280 - 40, 720 - 30);
  EXPECT_NEAR(green[0], 173, 6);
  EXPECT_NEAR(green[1], 42, 6);
  EXPECT_NEAR(green[2], 26, 6);
  EXPECT_NEAR(yuv(1280 - 200, 720 - 30)[2], 240, 6);  // left of the logo: red again
}

// A frame in which nothing moved leaves the frame before it standing. Once the frames in
// flight are dropped, the frame drawn last was never handed on: the next one is drawn
// whole, not left as whatever stood before.
TEST(ProjectRender, AfterDroppedFramesTheNextIsDrawnWhole) {
  QV_REQUIRE_GL();
  const std::string path = Tmp("still-red.kro");
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n[Times]\n"
                         "opt_slidescount=1\nopt_synchpos1=1000\n[Slide1]\nbstyle=1\nbcolor=255\n";
  Ref<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromFile(UTF8ToUnicode(path));
  Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, false, true));
  ASSERT_TRUE(t->Open(GetDefaultAccessor(), project.Get(), false, false, TSize{320, 180}, TFloatRect{0, 0, 320, 180}))
      << UnicodeToUTF8(t->LastError);
  ASSERT_EQ(t->FramesInFlight(), 2);
  auto bitmap = Ref<TSysBitmap>::Adopt(CreateSysBitmap(320, 180, pfR8G8B8));
  ASSERT_TRUE(t->SubmitFrame(0, 0, 0));
  ASSERT_TRUE(t->SubmitFrame(1, 40, 0));
  EXPECT_FALSE(t->CollectMayRepeat(0));
  EXPECT_TRUE(t->CollectMayRepeat(1)) << "a still slide: nothing moved in the second frame";
  ASSERT_TRUE(t->CollectFrame(0, bitmap.Get()));
  const uint8_t y = bitmap->ScanLine(90)[3 * 160 + 2];
  EXPECT_NEAR(y, 63, 6) << "red in BT.709";
  t->DiscardFrames();
  ASSERT_TRUE(t->SubmitFrame(0, 40, 0));
  EXPECT_FALSE(t->CollectMayRepeat(0));
  auto fresh = Ref<TSysBitmap>::Adopt(CreateSysBitmap(320, 180, pfR8G8B8));
  ASSERT_TRUE(t->CollectFrame(0, fresh.Get()));
  EXPECT_EQ(fresh->ScanLine(90)[3 * 160 + 2], y);
}

// A 16:9 show into a 4:3 frame: fitted, it is centred between black bars; with pan and
// scan it covers the frame. Interlaced output draws both fields of the first frame.
TEST(ProjectRender, FittedAndPanAndScan) {
  QV_REQUIRE_GL();
  const std::string path = Tmp("red43.kro");
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\n[Times]\n"
                         "opt_slidescount=1\nopt_synchpos1=200\n[Slide1]\nbstyle=1\nbcolor=255\n";
  for (int mode : {0, 1, 2}) {
    const bool panScan = mode == 1, interlaced = mode == 2;
    const std::string out = Tmp("fit" + std::to_string(mode) + ".avi");
    auto job = MakeRef<TKroEncoder>();
    TEncodeJobParams settings = HuffSettings(path, out, TSize{640, 480});
    settings.Interlaced = interlaced;
    settings.PanScan = panScan;
    ASSERT_TRUE(job->Encode2(settings))
        << UnicodeToUTF8(job->FailureMessage());
    while (!job->IsFinished()) ClockSleepMs(10);
    ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    const std::string f = qvtest::ReferenceFrame(out, 2);
    ASSERT_EQ(f.size(), size_t(640 * 480 * 3 / 2));
    const uint8_t top = uint8_t(f[640 * 10 + 320]), middle = uint8_t(f[640 * 240 + 320]);
    // The interlaced conversion of the drawing device weaves with BT.601 weights: red is Y 81.
    const int red = interlaced ? 81 : 63;
    EXPECT_NEAR(middle, red, 6) << mode;
    EXPECT_NEAR(uint8_t(f[640 * 241 + 320]), red, 6) << mode;  // the other field
    // 640 x 360 fitted: rows 60 to 419.
    if (panScan)
      EXPECT_NEAR(top, red, 6);
    else
      EXPECT_EQ(top, 16);
  }
}

// A shaky clip marked for stabilisation: the job's first pass writes the transforms
// with the shipped filter settings, and the clip's decoder then uses them, so the
// picture differs from the same clip rendered unstabilised.
TEST(ProjectRender, StabilisedClipUsesItsFirstPass) {
  QV_REQUIRE_GL();
  const std::u16string savedFolder = ProgramFolder;
  SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  const std::string clip = qvtest::Fixture("shaky.mp4");
  const std::u16string trf = GetTransformFileName(UTF8ToUnicode(clip));
  ForceDeleteFile(trf);
  std::string frames[2];
  for (int stabilise : {0, 1}) {
    const std::string path = Tmp("shaky" + std::to_string(stabilise) + ".kro");
    std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=400\nopt_scr_height=300\n[Times]\n"
                           "opt_slidescount=1\nopt_synchpos1=1200\n[Slide1]\nobject container:Root\n"
                           "  object Video:Video\n    ImageIndex=1\n    FileName="
                        << clip << "\n    Duration=1200\n    Mute=1\n    DoStabilize=" << stabilise << "\n  end\nend\n";
    const std::string out = Tmp("shaky" + std::to_string(stabilise) + ".avi");
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(job->Encode2(HuffSettings(path, out, TSize{400, 300})))
        << UnicodeToUTF8(job->FailureMessage());
    while (!job->IsFinished()) ClockSleepMs(10);
    ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_EQ(FileExists(trf), stabilise == 1);
    frames[stabilise] = qvtest::ReferenceFrame(out, 20);
  }
  SetProgramFolderForTests(savedFolder);
  ASSERT_EQ(frames[0].size(), frames[1].size());
  EXPECT_LT(Psnr(frames[0], frames[1]), 35.0);
}

// Frames in flight through the real renderer: a clip whose every frame has a brightness
// of its own comes out frame for frame, in order, none lost or doubled, the last ones
// too, and so it does rendered one frame at a time.
TEST(ProjectRender, FramesInFlightKeepEveryFrameInOrder) {
  QV_REQUIRE_GL();
  const std::string clip = Tmp("ramp40.mp4");
  if (!FileExists(UTF8ToUnicode(clip)))
    RunFFmpeg({"-f", "lavfi", "-i", "color=c=gray:size=640x360:rate=25,geq=lum='40+N*3':cb=128:cr=128", "-t", "2",
               "-c:v", "libx264", "-preset", "veryfast", "-crf", "10", "-pix_fmt", "yuv420p", clip});
  // One mean brightness per frame.
  auto lumas = [](const std::string& file, const std::string& name) {
    const std::string raw = Tmp(name);
    RunFFmpeg({"-i", file, "-vf", "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", raw});
    std::ifstream in(raw, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // What is checked is each frame's brightness, whatever the output's size: a sanitizer
  // build, whose every sample copy is many times slower, renders at the clip's own size.
#ifdef QV_SANITIZE
  const TSize kRampSize{640, 360};
#else
  const TSize kRampSize{1280, 720};
#endif
  const std::string expected = lumas(clip, "ramp.gray");
  ASSERT_EQ(expected.size(), 50u);
  const int32_t saved = FramesInFlightLimit;
  std::string runs[2];
  for (int run = 0; run < 2; ++run) {
    FramesInFlightLimit = run == 0 ? TFrameTransform::MaxFramesInFlight : 1;
    const std::string project = WriteProject("ramp.kro", clip, 2000);
    const std::string out = Tmp("ramp-out" + std::to_string(run) + ".mp4");
    std::u16string error;
    const bool encoded = Encode(project, out, 25, 1, &error, 0, kRampSize);
    FramesInFlightLimit = saved;
    ASSERT_TRUE(encoded) << UnicodeToUTF8(error);
    runs[run] = lumas(out, "ramp-out.gray");
    ASSERT_EQ(runs[run].size(), expected.size()) << "run " << run;
    // Brighter frame after frame (none doubled or swapped), each its clip frame's.
    for (size_t n = 0; n < expected.size(); ++n) {
      EXPECT_NEAR(uint8_t(runs[run][n]), uint8_t(expected[n]), 6) << "run " << run << " frame " << n;
      if (n > 0) {
        EXPECT_GT(uint8_t(runs[run][n]), uint8_t(runs[run][n - 1])) << "run " << run << " frame " << n;
      }
    }
  }
  for (size_t n = 0; n < expected.size(); ++n)
    EXPECT_NEAR(uint8_t(runs[0][n]), uint8_t(runs[1][n]), 1) << "frame " << n;
}

// A one-clip project made by the program, saved and opened again through the project
// opening, draws its slide.
TEST(ProjectRender, ANewOneClipProjectOpensAndDraws) {
  QV_REQUIRE_GL();
  qvtest::TTestDir dir;
  qvtest::TEnvGuard home{"HOME", dir.Sys("home")};
  qvtest::TEnvGuard config{"XDG_CONFIG_HOME", dir.Sys("config")};
  auto slide = MakeRef<TIniFile>();
  ASSERT_TRUE(slide->LoadFromText(TByteString::FromBytes("[S]\nbstyle=1\nbcolor=255\nobject Container:Root\nend\n")));
  const std::u16string file = dir.U("new.kro");
  {
    Ref<TKroProject> project = Ref<TKroProject>::Adopt(CreateOneClipProject(slide->FindSection(u"S"), 1000));
    ASSERT_TRUE(project->Tree()->SaveToFile(file));
  }
  bool isNewer = false, wasConverted = false;
  Ref<TIniFile> opened = Ref<TIniFile>::Adopt(OpenKroProjectFile(file, GetKroProgram()->ButtonsFolderSlash,
                                                                 u"12.00", false, isNewer, wasConverted, true));
  ReleaseKroProgram();
  ASSERT_TRUE(opened);
  const TSize size{160, 90};
  Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, false, false));
  ASSERT_TRUE(t->Open(GetDefaultAccessor(), opened.Get(), false, false, size, TFloatRect{0, 0, 160, 90}))
      << UnicodeToUTF8(t->LastError);
  Ref<TSysBitmap> frame = Ref<TSysBitmap>::Adopt(CreateSysBitmap(size.cx, size.cy, pfA8r8g8b8));
  ASSERT_TRUE(t->RenderFrame(500, 0, frame.Get()));
  const uint8_t* p = frame->ScanLine(45) + 4 * 80;
  EXPECT_GT(p[2], 200) << "red";
  EXPECT_LT(p[1], 50);
  EXPECT_LT(p[0], 50);
}
