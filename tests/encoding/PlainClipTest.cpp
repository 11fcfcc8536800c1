// Frames that are nothing but a clip at the output's own size, matrix and chroma sites
// skip the drawing device: the clip's planes reach the encoder as they are. A frame with
// anything else on it, or the clip scaled or in another matrix, takes the device's
// output pass exactly as before.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/FrameRenderer.h"
#include "encoding/KroEncoder.h"
#include "encoding/KroVideoTransform.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "platform/D3D11.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/PlanarFrame.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/FileAccessor.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/YUVImage.h"
#include "tests/imaging/ImageFixtures.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;
using qvtest::FixtureDir;
using qvtest::RunFFmpeg;
using qvtest::RunTool;

namespace {

std::string Tmp(const std::string& name) { return FixtureDir() + "/" + name; }

// 320x180 BT.709 clip at 25 fps, 2 s, with grain in every frame so that each sample
// and each frame's place counts.
std::string PlainClip() {
  const std::string path = Tmp("plain709.mp4");
  if (!FileExists(UTF8ToUnicode(path)))
    EXPECT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2,noise=alls=25:allf=t", "-c:v",
                         "libx264", "-preset", "ultrafast", "-crf", "10", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                         path}),
              0);
  return path;
}

std::string WriteShow(const std::string& name, const std::string& clip, int ms, const std::string& main,
                      const std::string& video) {
  const std::string path = Tmp(name);
  std::ofstream(path) << "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n" << main
                      << "[Times]\nopt_slidescount=1\nopt_synchpos1=" << ms
                      << "\n[Slide1]\nobject container:Root\n  object Video:Video\n    ImageIndex=1\n    FileName="
                      << clip << "\n    Duration=" << ms << "\n    Angle=0\n"
                      << video << "  end\nend\n";
  return path;
}

struct TRendered {
  std::vector<std::string> Frames;  // Y, U and V planes of each frame, as the encoder takes them
  int32_t Planar = 0;               // frames handed on as the clip's planes
  uint64_t Draws = 0;               // device draws while the frames were rendered
  int32_t Textured = 0;             // video pictures holding plane textures at the end
  bool GLContext = false;           // the device made its GL context (and loaded the driver)
};

// Y, U and V, row after row, wherever the frame's planes are (its own or shared).
std::string Samples(const TPlanarFrame& f) {
  std::string out;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t row = 0; row < f.PlaneHeight(p) && f.Plane(p); ++row)
      out.append(reinterpret_cast<const char*>(f.Plane(p)) + ptrdiff_t(row) * f.Pitch(p), size_t(f.PlaneWidth(p)));
  return out;
}

// Frames 0 .. count − 1, 40 ms apart, two in flight as the render thread takes them.
TRendered Render(const std::string& show, TSize size, bool corrected, bool planesAllowed, int count) {
  TRendered r;
  Ref<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromFile(UTF8ToUnicode(show));
  Ref<TFrameTransform> t = Ref<TFrameTransform>::Adopt(CreateKroVideoTransform(false, false, false, corrected, true));
  t->PlanesAllowed = planesAllowed;
  EXPECT_TRUE(t->Open(GetDefaultAccessor(), project.Get(), false, false, size,
                      TFloatRect{0, 0, float(size.cx), float(size.cy)}))
      << UnicodeToUTF8(t->LastError);
  EXPECT_EQ(t->FramesInFlight(), 2);
  auto bitmap = Ref<TSysBitmap>::Adopt(CreateSysBitmap(size.cx, size.cy, pfR8G8B8));
  TPlanarFrame planes, fromBitmap;
  const uint64_t draws = platform::D3D11Counters().Draws;
  for (int i = 0; i < count; i += 2) {
    const int n = std::min(2, count - i);
    for (int k = 0; k < n; ++k) EXPECT_TRUE(t->SubmitFrame(k, (i + k) * 40.0, 0));
    for (int k = 0; k < n; ++k) {
      EXPECT_TRUE(t->CollectPicture(k, bitmap.Get(), &planes));
      const TPlanarFrame* got = &planes;
      if (!planes.Valid) {
        EXPECT_TRUE(fromBitmap.FromPackedYUV(bitmap.Get()));
        got = &fromBitmap;
      }
      r.Frames.push_back(Samples(*got));
    }
  }
  r.Draws = platform::D3D11Counters().Draws - draws;
  auto* v = static_cast<TKroVideoTransform*>(t.Get());
  r.Planar = static_cast<T3DWrapper*>(v->Proxy->Wrapper.Get())->PlanarFrames;
  if (T3DDrawer* drawer = v->Proxy->Wrapper->Drawer.Get())
    for (T3DYUV* f : drawer->YUVFrames) r.Textured += f->Y && f->Y->DeviceTexture ? 1 : 0;
  auto* renderer = static_cast<TDX11Renderer*>(static_cast<T3DWrapper*>(v->Proxy->Wrapper.Get())->Screen->Renderer());
  r.GLContext = renderer && renderer->DXDevice && renderer->DXDevice->Device->HasGLContext();
  return r;
}

}  // namespace

TEST(PlainClip, OnlyAFrameThatIsTheClipItselfSkipsTheDevice) {
  QV_REQUIRE_GL();
  qvtest::TPngLoaderScope png;
  const std::string clip = PlainClip();
  const std::string logo = Tmp("plain-logo.png");
  ASSERT_EQ(RunFFmpeg({"-y", "-f", "lavfi", "-i", "color=c=0x00FF00:size=40x20", "-frames:v", "1", logo}), 0);
  struct TCase {
    const char* Name;
    std::string Main, Video;
    TSize Size;
    bool Corrected;
    bool Plain;
  };
  const TCase cases[] = {
      {"the clip alone", "", "", {320, 180}, false, true},
      {"a logo over it", "opt_logo=1\nopt_logo_fn=" + logo + "\nopt_logo_pos=7\n", "", {320, 180}, false, false},
      {"faded", "", "    object K1:KeyPoint\n      Time=0\n      Opacity=60\n    end\n", {320, 180}, false, false},
      {"scaled to the output", "", "", {640, 360}, false, false},
      {"into another matrix (BT.601)", "", "", {320, 180}, true, false},
  };
  // Three pairs of frames in flight; two in a sanitizer build, where every render of a
  // case is many times slower.
#ifdef QV_SANITIZE
  constexpr int kFrames = 4;
#else
  constexpr int kFrames = 6;
#endif
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string show = WriteShow("plain-case.kro", clip, 1000, c.Main, c.Video);
    const TRendered before = Render(show, c.Size, c.Corrected, false, kFrames);
    const TRendered now = Render(show, c.Size, c.Corrected, true, kFrames);
    ASSERT_EQ(before.Frames.size(), size_t(kFrames));
    ASSERT_EQ(now.Frames.size(), size_t(kFrames));
    EXPECT_EQ(before.Planar, 0);
    EXPECT_EQ(now.Planar, c.Plain ? kFrames : 0);
    if (c.Plain) EXPECT_EQ(now.Draws, 0u);
    // A device that never drew never made its GL context; one that draws has it.
    EXPECT_TRUE(before.GLContext);
    EXPECT_EQ(now.GLContext, !c.Plain);
    // Pictures that only ever hand their planes on never take device memory.
    EXPECT_EQ(now.Textured == 0, c.Plain) << now.Textured;
    EXPECT_GT(before.Textured, 0);
    // What the encoder gets is what the device gave before, sample for sample.
    for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(now.Frames[size_t(n)] == before.Frames[size_t(n)]) << "frame " << n;
    if (c.Plain)
      for (int n = 0; n < kFrames; ++n)
        EXPECT_TRUE(now.Frames[size_t(n)] == qvtest::ReferenceFrame(clip, n)) << "frame " << n << " is the clip's";
  }
}

// A clip that fades down and back up in its middle: the frames around the fade are the
// clip's planes, those in it are drawn; the output keeps every frame in its place.
TEST(PlainClip, AJobSwitchingBetweenPlanesAndDrawingKeepsEveryFrameInOrder) {
  QV_REQUIRE_GL();
  const std::string clip = PlainClip();
  const std::string keys =
      "    Mute=1\n"
      "    object K1:KeyPoint\n      Time=0\n      Opacity=100\n    end\n"
      "    object K2:KeyPoint\n      Time=800\n      Opacity=100\n    end\n"
      "    object K3:KeyPoint\n      Time=1000\n      Opacity=50\n    end\n"
      "    object K4:KeyPoint\n      Time=1200\n      Opacity=100\n    end\n";
  const std::string show = WriteShow("plain-fade.kro", clip, 2000, "", keys);
  const std::string out = Tmp("plain-fade.avi");
  auto job = MakeRef<TKroEncoder>();
  TEncodeJobParams s;
  s.ProjectFile = UTF8ToUnicode(show);
  s.OutputFile = UTF8ToUnicode(out);
  s.VideoEncoder = u"ffvhuff";
  s.FrameSize = TSize{320, 180};
  s.FrameRateNum = 25;
  s.FrameRateDen = 1;
  s.AudioSampleRate = 44100;
  ASSERT_TRUE(job->Encode2(s)) << UnicodeToUTF8(job->FailureMessage());
  while (!job->IsFinished()) ClockSleepMs(10);
  ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  auto* v = static_cast<TKroVideoTransform*>(job->Renderer()->Transform);
  const int32_t planar = static_cast<T3DWrapper*>(v->Proxy->Wrapper.Get())->PlanarFrames;
  EXPECT_GT(planar, 30);
  EXPECT_LT(planar, 50);

  std::string count;
  RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
           "stream=nb_read_frames", "-of", "csv=p=0", out},
          &count);
  EXPECT_EQ(std::atoi(count.c_str()), 50);
  // Lossless output: a frame taken as planes is the clip's frame of its own index, and
  // not its neighbour's.
  for (int n : {0, 1, 19, 31, 32, 49}) {
    const std::string ours = qvtest::ReferenceFrame(out, n);
    EXPECT_TRUE(ours == qvtest::ReferenceFrame(clip, n)) << "frame " << n;
    EXPECT_FALSE(ours == qvtest::ReferenceFrame(clip, n == 49 ? 48 : n + 1)) << "frame " << n;
  }
  // In the fade: drawn, darker than the clip.
  EXPECT_FALSE(qvtest::ReferenceFrame(out, 25) == qvtest::ReferenceFrame(clip, 25));
  EXPECT_TRUE(job->Renderer()->FrameBitmapMade()) << "the fade was drawn into it";

  // A job whose every frame is the clip's own planes draws none: no frame bitmap is made.
  const std::string plainShow = WriteShow("plain-only.kro", clip, 400, "", "    Mute=1\n");
  auto plain = MakeRef<TKroEncoder>();
  s.ProjectFile = UTF8ToUnicode(plainShow);
  s.OutputFile = UTF8ToUnicode(Tmp("plain-only.avi"));
  ASSERT_TRUE(plain->Encode2(s)) << UnicodeToUTF8(plain->FailureMessage());
  while (!plain->IsFinished()) ClockSleepMs(10);
  ASSERT_TRUE(plain->Succeeded()) << UnicodeToUTF8(plain->FailureMessage());
  EXPECT_FALSE(plain->Renderer()->FrameBitmapMade());
  for (int n : {0, 9})
    EXPECT_TRUE(qvtest::ReferenceFrame(Tmp("plain-only.avi"), n) == qvtest::ReferenceFrame(clip, n)) << "frame " << n;

  // At twice the clip's rate every other frame has nothing new: the planes of the frame
  // before are put again, and each clip frame stands twice (the planes of a frame that
  // stands again are kept for it; the others go on without a copy).
  auto doubled = MakeRef<TKroEncoder>();
  s.OutputFile = UTF8ToUnicode(Tmp("plain-doubled.avi"));
  s.FrameRateNum = 50;
  ASSERT_TRUE(doubled->Encode2(s)) << UnicodeToUTF8(doubled->FailureMessage());
  while (!doubled->IsFinished()) ClockSleepMs(10);
  ASSERT_TRUE(doubled->Succeeded()) << UnicodeToUTF8(doubled->FailureMessage());
  EXPECT_FALSE(doubled->Renderer()->FrameBitmapMade());
  std::string ours, clipFrames;
  RunFFmpeg({"-i", Tmp("plain-doubled.avi"), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &ours);
  RunFFmpeg({"-i", clip, "-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &clipFrames);
  constexpr size_t kFrameBytes = 320 * 180 * 3 / 2;
  ASSERT_EQ(ours.size(), 20 * kFrameBytes);
  ASSERT_EQ(clipFrames.size(), 10 * kFrameBytes);
  for (size_t n = 0; n < 20; ++n)
    EXPECT_TRUE(ours.compare(n * kFrameBytes, kFrameBytes, clipFrames, n / 2 * kFrameBytes, kFrameBytes) == 0)
        << "frame " << n;
}
