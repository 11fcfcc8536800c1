/*
 * Converts pictures with the real program and compares decoded frames of the output with the
 * colours expected. The first test writes a task and lets a run in task list mode carry it out.
 * The second builds the job's project file itself, adds a logo to it and hands the job's option
 * line to an encoder run. The test and the program it starts share only files below the scratch
 * directory, so each file must be saved before the run begins.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/TaskData.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

// The RGB bytes of one pixel of frame n.
struct TRgb {
  int r, g, b;
};

// Expects packed RGB rows without padding, and a frame whose size the caller has checked. For
// (130, 120) at width 320 the offset is (120 * 320 + 130) * 3 = 115590. The cast to uint8_t
// matters where char is signed: 0xC0 would otherwise come out negative.
TRgb PixelOf(const std::string& frame, int width, int x, int y) {
  const size_t at = (size_t(y) * width + x) * 3;
  return TRgb{uint8_t(frame[at]), uint8_t(frame[at + 1]), uint8_t(frame[at + 2])};
}

// The tolerance of 24 leaves room for lossy encoding and the way through YUV and back.
void ExpectNear(const TRgb& got, const TRgb& want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 24) << where;
  EXPECT_NEAR(got.g, want.g, 24) << where;
  EXPECT_NEAR(got.b, want.b, 24) << where;
}

}  // namespace

// A PNG still made into a task and run headless: the output's frames show the picture,
// as ffmpeg scales the same file to the output's size.
TEST(PngConversion, AStillShowsItsPicture) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  const std::string still = dir.Sys("rose.png");
  // The exclamation mark makes ImageMagick ignore the proportions of its built-in rose picture, so
  // the file is exactly 480 x 320.
  ASSERT_EQ(std::system(("convert rose: -resize 480x320! " + still + " >/dev/null 2>&1").c_str()), 0);
  {
    // The block destroys this object before the separate program starts on the same config folder.
    TScratchProgram program(dir.Sys("config"));
    TTaskToolOptions options;
    options.Clips.push_back(UTF8ToUnicode(still));
    options.OutputFolder = dir.U("out");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string output = dir.Sys("out/rose.converted.mp4");
  auto probe = qvtest::Probe(output);
  // Takes off the quotes that may surround a value. Text that is not a number becomes 0, which the
  // checks on width and height catch.
  auto value = [&](const std::string& key) {
    std::string v = probe[key];
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return std::atoi(v.c_str());
  };
  const int width = value("streams.stream.0.width"), height = value("streams.stream.0.height");
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const std::string frame = qvtest::ReferenceFrame(output, 0, "rgb24");
  std::string reference;
  // Psnr compares the two frames byte for byte, so the still is scaled to the size the output
  // turned out to have.
  qvtest::RunFFmpeg({"-i", still, "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height),
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                    &reference);
  ASSERT_EQ(frame.size(), size_t(width) * height * 3);
  ASSERT_EQ(reference.size(), frame.size());
  EXPECT_GE(qvtest::Psnr(frame, reference), 30.0) << width << "x" << height;
}

// A logo PNG with a transparent half, given by the options of the conversion project,
// is loaded by the program's PNG loader and drawn at its anchor: its colour where it
// is opaque, the clip where it is transparent, the clip around it.
TEST(PngConversion, ATransparentLogoShowsAtItsAnchor) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  std::filesystem::create_directories(dir.Sys("clips"));
  const std::string clip = dir.Sys("clips/a.mp4");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=0x2050C0:size=320x240:rate=25:duration=1", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  // 64 x 64 RGBA: the left half opaque yellow, the right half fully transparent.
  const std::string logo = dir.Sys("logo.png");
  // The format filter comes first so that geq has an alpha plane to write. Columns 0 to 31 get
  // alpha 255, the others 0.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=yellow:size=64x64,format=rgba,geq=r=255:g=255:b=0:a='if(lt(X,32),255,0)'",
                               "-frames:v", "1", "-pix_fmt", "rgba", logo}),
            0);

  std::u16string line;
  {
    TScratchProgram program(dir.Sys("config"));
    TTaskToolOptions options;
    options.Clips.push_back(UTF8ToUnicode(clip));
    options.OutputFolder = dir.U("out");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    const std::u16string task = result.TaskFolder;
    // The task is opened by its parent folder and its own name, both cut from the path that
    // MakeConversionTask returned.
    Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(task), ExtractFileName(task));
    std::u16string error;
    TSize size;
    ASSERT_TRUE(BuildJobProject(data.Get(), TTaskData::DefaultPresetFolder(), dir.U("p.kro"), 0, size, error))
        << UnicodeToUTF8(error);
    ASSERT_EQ(size.cx, 320);
    ASSERT_EQ(size.cy, 240);
    Ref<TIniFile> project = MakeRef<TIniFile>();
    ASSERT_TRUE(project->LoadFromFile(dir.U("p.kro")));
    // Centred, half the frame's height: 120 x 120 at (100, 60).
    project->WriteString(u"Main", u"opt_logo", u"1");
    project->WriteString(u"Main", u"opt_logo_fn", UTF8ToUnicode(logo));
    project->WriteString(u"Main", u"opt_logo_pos", u"4");
    project->WriteString(u"Main", u"opt_logo_size", u"50");
    // The logo is set only in this file, so it must be written before the encoder runs.
    ASSERT_TRUE(project->SaveToFile(dir.U("p.kro")));
    line = GetJobOptionText(data.Get(), dir.U("p.kro"), 0, size);
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  std::string frame;
  // The backslash keeps the comma inside select's expression; a bare one would start the next
  // filter.
  qvtest::RunFFmpeg({"-i", dir.Sys("out/a.converted.mp4"), "-vf", "select=eq(n\\,10)", "-frames:v", "1", "-f",
                     "rawvideo", "-pix_fmt", "rgb24", "-"},
                    &frame);
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  const TRgb clipColour{0x20, 0x50, 0xC0}, yellow{255, 255, 0};
  // The 64 pixels of the logo are drawn 120 wide from x = 100: the opaque half covers 100 to 159,
  // the transparent one 160 to 219. The samples at 130 and 190 lie in the middle of each, away
  // from blended edges.
  ExpectNear(PixelOf(frame, 320, 130, 120), yellow, "opaque half");
  ExpectNear(PixelOf(frame, 320, 110, 70), yellow, "opaque half, top left");
  ExpectNear(PixelOf(frame, 320, 190, 120), clipColour, "transparent half");
  // The logo covers columns 100 to 219 and rows 60 to 179, so x = 40, y = 30 and y = 210 are
  // clearly outside.
  ExpectNear(PixelOf(frame, 320, 40, 120), clipColour, "left of the logo");
  ExpectNear(PixelOf(frame, 320, 130, 30), clipColour, "above the logo");
  ExpectNear(PixelOf(frame, 320, 130, 210), clipColour, "below the logo");
}
