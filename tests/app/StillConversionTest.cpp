#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AdobeRgbReference.h"
#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "codecs/PictureBombs.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

// ffprobe's flat value without its quotes.
std::string ProbeValue(std::map<std::string, std::string>& probe, const std::string& key) {
  std::string v = probe[key];
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The still (a file named rose.*) made into a task and run headless: the output's first frame
// shows the picture, as ffmpeg scales the same file to the output's size.
void ExpectStillConvertsToItsPicture(const TTestDir& dir, const std::string& still) {
  std::filesystem::create_directories(dir.Sys("out"));
  {
    TScratchProgram program(dir.Sys("config"));
    ASSERT_FALSE(qvtest::PrepareTask(dir, {still}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string output = dir.Sys("out/rose.converted.mp4");
  auto probe = qvtest::Probe(output);
  const int width = std::atoi(ProbeValue(probe, "streams.stream.0.width").c_str());
  const int height = std::atoi(ProbeValue(probe, "streams.stream.0.height").c_str());
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const std::string frame = qvtest::ReferenceFrame(output, 0, "rgb24");
  std::string reference;
  qvtest::RunFFmpeg({"-i", still, "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height),
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                    &reference);
  ASSERT_EQ(frame.size(), size_t(width) * height * 3);
  ASSERT_EQ(reference.size(), frame.size());
  EXPECT_GE(qvtest::Psnr(frame, reference), 30.0) << width << "x" << height;
}

// A 320 x 240 one-second clip of one colour, its job given the logo centred at half
// the frame's height (120 x 120 at (100, 60)) and run through -encoder; frame 10.
std::string FrameWithLogo(const TTestDir& dir, const std::string& colour, const std::string& logo) {
  std::filesystem::create_directories(dir.Sys("out"));
  std::filesystem::create_directories(dir.Sys("clips"));
  const std::string clip = dir.Sys("clips/a.mp4");
  EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":size=320x240:rate=25:duration=1", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  std::u16string line;
  TSize size;
  qvtest::EncoderLineForClip(
      dir, clip, line,
      [&](const std::string& project) {
        qvtest::EditProject(project, [&](TIniFile* ini) { qvtest::SetCentredLogo(ini, logo); });
      },
      &size);
  if (::testing::Test::HasFatalFailure()) return {};
  EXPECT_EQ(size.cx, 320);
  EXPECT_EQ(size.cy, 240);
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  return qvtest::ReferenceFrame(dir.Sys("out/a.converted.mp4"), 10, "rgb24");
}

struct TColourAt {
  int x, y, r, g, b;
  const char* where;
};

void ExpectColoursAt(const std::string& frame, const std::vector<TColourAt>& points) {
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  for (const TColourAt& p : points) {
    const uint8_t* px = reinterpret_cast<const uint8_t*>(frame.data()) + (size_t(p.y) * 320 + p.x) * 3;
    EXPECT_NEAR(px[0], p.r, 24) << p.where;
    EXPECT_NEAR(px[1], p.g, 24) << p.where;
    EXPECT_NEAR(px[2], p.b, 24) << p.where;
  }
}

}  // namespace

// What a picture bomb may make the program hold: a bomb decoded would need gigabytes. A
// sanitizer build's program holds its shadow memory and freed-block quarantine besides.
#ifdef QV_SANITIZE
constexpr int64_t kBombBoundKb = 768 * 1024;
#else
constexpr int64_t kBombBoundKb = 256 * 1024;
#endif

// A JPEG still made into a task and run headless shows its picture.
TEST(StillConversion, AJpegStillShowsItsPicture) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  const std::string still = dir.Sys("rose.jpg");
  ASSERT_EQ(std::system(("convert rose: -resize 480x320! -quality 92 " + still + " >/dev/null 2>&1").c_str()), 0);
  ExpectStillConvertsToItsPicture(dir, still);
}

// A PNG still likewise.
TEST(PngConversion, AStillShowsItsPicture) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  const std::string still = dir.Sys("rose.png");
  ASSERT_EQ(std::system(("convert rose: -resize 480x320! " + still + " >/dev/null 2>&1").c_str()), 0);
  ExpectStillConvertsToItsPicture(dir, still);
}

// A JPEG logo goes through the program's own image loaders: drawn at its anchor with its
// picture (left half red, right half blue), the clip around it.
TEST(StillConversion, AJpegLogoShowsAtItsAnchor) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  const std::string logo = dir.Sys("logo.jpg");
  ASSERT_EQ(std::system(("convert -size 32x64 xc:red -size 32x64 xc:blue +append -quality 95 " + logo +
                         " >/dev/null 2>&1").c_str()),
            0);
  ExpectColoursAt(FrameWithLogo(dir, "0x208040", logo),
                  {{130, 120, 255, 0, 0, "left half"},
                   {110, 70, 255, 0, 0, "left half, top"},
                   {190, 120, 0, 0, 255, "right half"},
                   {40, 120, 0x20, 0x80, 0x40, "left of the logo"},
                   {130, 30, 0x20, 0x80, 0x40, "above the logo"}});
}

// A logo PNG with a transparent half is loaded by the program's PNG loader and drawn at
// its anchor: its colour where it is opaque, the clip where it is transparent, the clip
// around it.
TEST(PngConversion, ATransparentLogoShowsAtItsAnchor) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  // 64 x 64 RGBA: the left half opaque yellow, the right half fully transparent.
  const std::string logo = dir.Sys("logo.png");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i",
                               "color=c=yellow:size=64x64,format=rgba,geq=r=255:g=255:b=0:a='if(lt(X,32),255,0)'",
                               "-frames:v", "1", "-pix_fmt", "rgba", logo}),
            0);
  ExpectColoursAt(FrameWithLogo(dir, "0x2050C0", logo),
                  {{130, 120, 255, 255, 0, "opaque half"},
                   {110, 70, 255, 255, 0, "opaque half, top left"},
                   {190, 120, 0x20, 0x50, 0xC0, "transparent half"},
                   {40, 120, 0x20, 0x50, 0xC0, "left of the logo"},
                   {130, 30, 0x20, 0x50, 0xC0, "above the logo"},
                   {130, 210, 0x20, 0x50, 0xC0, "below the logo"}});
}

// ---- Stills through the program's own loaders ----

namespace {

using qvtest::kAdobeIcc;
using qvtest::TRgb;
using qvtest::Transicc;

}  // namespace

// A JPEG and a PNG carrying an Adobe RGB profile, each four flat 64 x 64 patches, added as
// clips: every patch comes out in the output's colours as transicc converts it (a still
// read as a one-frame video would keep the stored values). One colour lies beyond sRGB.
TEST(StillConversion, ProfiledStillsShowInTheOutputsColours) {
  ASSERT_TRUE(LoadLibAV(0));
  const std::vector<TRgb> patches = {{180, 120, 60}, {40, 200, 90}, {90, 140, 190}, {230, 230, 200}};
  for (const char* kind : {"jpg", "png"}) {
    SCOPED_TRACE(kind);
    TTestDir dir;
    std::string command = "convert";
    for (const TRgb& c : patches)
      command += " -size 64x64 xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                 std::to_string(c.b) + ")'";
    const std::string still = dir.Sys(std::string("patches.") + kind);
    command += std::string(" +append -quality 100 -sampling-factor 1x1 -profile ") + kAdobeIcc + " '" + still +
               "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::create_directories(dir.Sys("out"));
    {
      TScratchProgram program(dir.Sys("config"));
      ASSERT_FALSE(qvtest::PrepareTask(dir, {still}).empty());
    }
    TProgramRun run;
    ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
    const std::string output = dir.Sys("out/patches.converted.mp4");
    auto probe = qvtest::Probe(output);
    ASSERT_EQ(ProbeValue(probe, "streams.stream.0.width"), "256");
    ASSERT_EQ(ProbeValue(probe, "streams.stream.0.height"), "64");
    // One frame at 25 a second, as the still made a one-frame video before.
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.nb_frames"), "1");
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.r_frame_rate"), "25/1");
    const std::string frame = qvtest::ReferenceFrame(output, 0, "rgb24", "scale=flags=accurate_rnd+full_chroma_int");
    ASSERT_EQ(frame.size(), size_t(256) * 64 * 3);
    for (size_t i = 0; i < patches.size(); ++i) {
      // The patch's mean away from its edges, where chroma of the neighbours mixes in.
      double sum[3] = {0, 0, 0};
      int n = 0;
      for (int y = 12; y < 52; ++y)
        for (int x = int(i) * 64 + 12; x < int(i) * 64 + 52; ++x, ++n)
          for (int ch = 0; ch < 3; ++ch) sum[ch] += uint8_t(frame[(size_t(y) * 256 + x) * 3 + ch]);
      const TRgb want = Transicc(patches[i]);
      EXPECT_NEAR(sum[0] / n, want.r, 3) << "patch " << i;
      EXPECT_NEAR(sum[1] / n, want.g, 3) << "patch " << i;
      EXPECT_NEAR(sum[2] / n, want.b, 3) << "patch " << i;
    }
  }
}

// Tiny files declaring huge pictures (a GIF of ten 7240 x 7240 frames, a 16384 x 16384
// PNG and progressive JPEG) shown as the show's picture: the job fails naming the file,
// leaves no output, and the program never holds 256 MB.
TEST(StillConversion, TinyFilesDeclaringHugePicturesFailTheJobInBoundedMemory) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  std::filesystem::create_directories(dir.Sys("clips"));
  const std::string clip = dir.Sys("clips/a.mp4");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25:duration=1", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  dir.Write("bomb.gif", qvtest::GifBomb());
  dir.Write("bomb.png", qvtest::PngBomb());
  const std::string jpeg = qvtest::JpegBomb(dir.Sys("small.jpg"));
  ASSERT_FALSE(jpeg.empty());
  dir.Write("bomb.jpg", jpeg);
  for (const char* name : {"bomb.gif", "bomb.png", "bomb.jpg"}) {
    SCOPED_TRACE(name);
    const std::string picture = dir.Sys(name);
    std::u16string line;
    qvtest::EncoderLineForClip(dir, clip, line, [&](const std::string& project) {
      qvtest::EditProject(project, [&](TIniFile* ini) { qvtest::SetCentredLogo(ini, picture); });
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    TProgramRun run;
    EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 1)
        << run.Err();
    EXPECT_NE(run.Err().find("\"" + picture + "\" cannot be loaded"), std::string::npos) << run.Err();
    EXPECT_LT(run.PeakRssKb, kBombBoundKb);
    EXPECT_FALSE(std::filesystem::exists(dir.Sys("out/a.converted.mp4")));
  }
}

// The GIF of ten 7240 x 7240 frames added as a clip: its first frame has three pixels of
// data, so it does not open and the job fails, leaves no output, and never holds 256 MB.
TEST(StillConversion, AGifClipDeclaringHugeFramesFailsTheJobInBoundedMemory) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  dir.Write("bomb.gif", qvtest::GifBomb());
  {
    TScratchProgram program(dir.Sys("config"));
    ASSERT_FALSE(qvtest::PrepareTask(dir, {dir.Sys("bomb.gif")}).empty());
  }
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 1) << run.Err();
  // The clip gives the show no frame size: the job's error names the clip.
  EXPECT_NE(run.Err().find("job 1/1 failed"), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("bomb.gif cannot be converted: its picture size cannot be read"), std::string::npos)
      << run.Err();
  EXPECT_LT(run.PeakRssKb, kBombBoundKb);
  EXPECT_FALSE(std::filesystem::exists(dir.Sys("out/bomb.converted.mp4")));
}

// An animated GIF made by ffmpeg (frames as changed rectangles over the ones before,
// with transparency, on one palette) converts with its frames: frames 0, 5 and 9 of the output match
// ffmpeg's decode of the same GIF.
TEST(StillConversion, AnAnimatedGifClipShowsItsFrames) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  const std::string gif = dir.Sys("anim.gif");
  // Moving opaque gradients without dithering: the output's bit rate keeps them close. A
  // fixed seed: some of the source's random ones barely move in a second.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "gradients=size=160x120:rate=10:duration=1:speed=0.05:seed=1",
                               "-vf", "format=rgb24,split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none",
                               "-loop", "-1", gif}),
            0);
  {
    TScratchProgram program(dir.Sys("config"));
    ASSERT_FALSE(qvtest::PrepareTask(dir, {gif}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string output = dir.Sys("out/anim.converted.mp4");
  auto probe = qvtest::Probe(output);
  ASSERT_EQ(ProbeValue(probe, "streams.stream.0.width"), "160") << run.Err();
  ASSERT_EQ(ProbeValue(probe, "streams.stream.0.height"), "120");
  EXPECT_EQ(ProbeValue(probe, "streams.stream.0.nb_frames"), "10");
  for (int n : {0, 5, 9}) {
    const std::string frame = qvtest::ReferenceFrame(output, n, "rgb24");
    const std::string reference = qvtest::ReferenceFrame(gif, n, "rgb24");
    ASSERT_EQ(frame.size(), size_t(160) * 120 * 3) << n;
    ASSERT_EQ(reference.size(), frame.size()) << n;
    EXPECT_GE(qvtest::Psnr(frame, reference), 30.0) << "frame " << n;
  }
  // The frames move: a clip stuck on its first frame would fail above.
  EXPECT_LT(qvtest::Psnr(qvtest::ReferenceFrame(gif, 0, "rgb24"), qvtest::ReferenceFrame(gif, 9, "rgb24")), 30.0);
}
