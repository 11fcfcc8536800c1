#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/Paths.h"
#include "data/IniFile.h"
#include "encoding/TaskData.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

std::string ProbeValue(std::map<std::string, std::string>& probe, const std::string& key) {
  std::string v = probe[key];
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// A still picture made into a task and run headless: the output's frames show the
// picture, as ffmpeg scales the same file to the output's size.
TEST(StillConversion, AJpegStillShowsItsPicture) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  const std::string still = dir.Sys("rose.jpg");
  ASSERT_EQ(std::system(("convert rose: -resize 480x320! -quality 92 " + still + " >/dev/null 2>&1").c_str()), 0);
  {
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
  const int width = std::atoi(ProbeValue(probe, "streams.stream.0.width").c_str());
  const int height = std::atoi(ProbeValue(probe, "streams.stream.0.height").c_str());
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  const std::string frame = qvtest::ReferenceFrame(output, 0, "rgb24");
  std::string reference;
  qvtest::RunFFmpeg({"-i", still, "-vf", "scale=" + size, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                    &reference);
  ASSERT_EQ(frame.size(), size_t(width) * height * 3);
  ASSERT_EQ(reference.size(), frame.size());
  EXPECT_GE(qvtest::Psnr(frame, reference), 30.0) << width << "x" << height;
}

// A JPEG logo goes through the program's own image loaders: drawn at its anchor with its
// picture (left half red, right half blue), the clip around it.
TEST(StillConversion, AJpegLogoShowsAtItsAnchor) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  const std::string clip = dir.Sys("a.mp4");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=0x208040:size=320x240:rate=25:duration=1", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  const std::string logo = dir.Sys("logo.jpg");
  ASSERT_EQ(std::system(("convert -size 32x64 xc:red -size 32x64 xc:blue +append -quality 95 " + logo +
                         " >/dev/null 2>&1").c_str()),
            0);
  std::u16string line;
  {
    TScratchProgram program(dir.Sys("config"));
    TTaskToolOptions options;
    options.Clips.push_back(UTF8ToUnicode(clip));
    options.OutputFolder = dir.U("out");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(result.TaskFolder), ExtractFileName(result.TaskFolder));
    std::u16string error;
    TSize size;
    ASSERT_TRUE(BuildJobProject(data.Get(), TTaskData::DefaultPresetFolder(), dir.U("p.kro"), 0, size, error))
        << UnicodeToUTF8(error);
    Ref<TIniFile> project = MakeRef<TIniFile>();
    ASSERT_TRUE(project->LoadFromFile(dir.U("p.kro")));
    // Centred, half the frame's height: 120 x 120 at (100, 60).
    project->WriteString(u"Main", u"opt_logo", u"1");
    project->WriteString(u"Main", u"opt_logo_fn", UTF8ToUnicode(logo));
    project->WriteString(u"Main", u"opt_logo_pos", u"4");
    project->WriteString(u"Main", u"opt_logo_size", u"50");
    ASSERT_TRUE(project->SaveToFile(dir.U("p.kro")));
    line = GetJobOptionText(data.Get(), dir.U("p.kro"), 0, size);
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  const std::string frame = qvtest::ReferenceFrame(dir.Sys("out/a.converted.mp4"), 10, "rgb24");
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  struct {
    int x, y, r, g, b;
    const char* where;
  } points[] = {{130, 120, 255, 0, 0, "left half"},  {110, 70, 255, 0, 0, "left half, top"},
                {190, 120, 0, 0, 255, "right half"}, {40, 120, 0x20, 0x80, 0x40, "left of the logo"},
                {130, 30, 0x20, 0x80, 0x40, "above the logo"}};
  for (const auto& p : points) {
    const uint8_t* px = reinterpret_cast<const uint8_t*>(frame.data()) + (size_t(p.y) * 320 + p.x) * 3;
    EXPECT_NEAR(px[0], p.r, 24) << p.where;
    EXPECT_NEAR(px[1], p.g, 24) << p.where;
    EXPECT_NEAR(px[2], p.b, 24) << p.where;
  }
}
