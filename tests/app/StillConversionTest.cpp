#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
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
