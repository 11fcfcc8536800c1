#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {


TEST(TaskToolTest, PreparesATaskTheRunnerCanBuildItsJobsFrom) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  TScratchProgram program(dir.Sys("config"));
  for (const char* folder : {"one", "two"}) {
    std::filesystem::create_directories(dir.Sys(folder));
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                 "aac", "-shortest", dir.Sys(std::string(folder) + "/a.mp4")}),
              0);
  }
  TTaskToolOptions options;
  options.Clips = {dir.U("one/a.mp4"), dir.U("two/a.mp4")};
  options.OutputFolder = dir.U("out");
  std::filesystem::create_directories(dir.Sys("out"));
  TTaskToolResult result;
  ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
  EXPECT_EQ(result.Outputs, (std::vector<std::u16string>{dir.U("out/a.converted.mp4"), dir.U("out/a.converted2.mp4")}));
  EXPECT_EQ(ExtractFileDir(result.TaskFolder), dir.U("config/Quorvane/TaksList"));
  EXPECT_FALSE(FileExists(CombinePath(result.TaskFolder, u"src.kro")));

  Ref<TTaskData> task = MakeRef<TTaskData>(ExtractFileDir(result.TaskFolder), ExtractFileName(result.TaskFolder));
  EXPECT_EQ(task->PresetMode, 1);
  EXPECT_EQ(task->PresetName, u"Main");
  ASSERT_EQ(task->Items->GetCount(), 2);
  EXPECT_EQ(task->Items->GetString(1), dir.U("two/a.mp4"));
  ASSERT_EQ(task->Outputs->GetCount(), 2);
  EXPECT_EQ(task->Outputs->GetString(1), dir.U("out/a.converted2.mp4"));
  EXPECT_EQ(task->ParamFieldCount(), 23);
  EXPECT_EQ(task->ParamField(12), u"libx264");
  EXPECT_EQ(task->ParamField(9), u"320");
  EXPECT_EQ(task->GetTaskState(), 0);
  // Written as the converter writes a task: its GUID and each clip's time in the show.
  Ref<TIniFile> raw = MakeRef<TIniFile>();
  ASSERT_TRUE(raw->LoadFromFile(CombinePath(result.TaskFolder, u"TaskData")));
  EXPECT_EQ(raw->ReadString(u"GUID", u""), ExtractFileName(result.TaskFolder));
  for (const char16_t* section : {u"file1", u"file2"})
    EXPECT_NEAR(TIniItem::GetInteger(raw->FindSection(section) ? raw->FindSection(section)->FindValue(u"time") : nullptr,
                                     -1),
                1000, 60)
        << UnicodeToUTF8(section);

  // The runner's side: job 2's project and its line.
  std::u16string project = dir.U("job/a.kro"), error;
  TSize size;
  ASSERT_TRUE(BuildJobProject(task.Get(), TTaskData::DefaultPresetFolder(), project, 1, size, error))
      << UnicodeToUTF8(error);
  TParamLineFields fields;
  ParseParamLine(GetJobOptionText(task.Get(), project, 1, size), fields);
  EXPECT_EQ(fields.Project, project);
  EXPECT_EQ(fields.Output, dir.U("out/a.converted2.mp4"));
  EXPECT_EQ(fields.FpsNum * 1.0 / fields.FpsDen, 25.0);
  Ref<TIniFile> tree = MakeRef<TIniFile>();
  ASSERT_TRUE(tree->LoadFromFile(project));
  EXPECT_EQ(tree->ReadString(u"Main", u"MinorVersion", u""), u"34");

  // A clip that is gone cannot become a task.
  options.Clips = {dir.U("one/gone.mp4")};
  EXPECT_FALSE(MakeConversionTask(options, result));
  EXPECT_EQ(result.Error, u"The clip " + dir.U("one/gone.mp4") + u" cannot be converted: not found.");
  options.Clips = {dir.U("one")};
  EXPECT_FALSE(MakeConversionTask(options, result));
  EXPECT_EQ(result.Error, u"The clip " + dir.U("one") + u" cannot be converted: it is a folder, not a video file.");

  // A name with line breaks would read back as a second job replacing another file:
  // it is refused, and no task is written.
  const std::u16string injected = dir.U("one/a.mp4") + u"\nitem2=" + dir.U("one/a.mp4") + u"\noutput2=" +
                                  dir.U("w.mp4") + u"\nb.mp4";
  std::filesystem::create_directories(UnicodeToUTF8(ExtractFileDir(injected)));
  std::ofstream(UnicodeToUTF8(injected)) << "clip";
  const auto before = std::distance(std::filesystem::directory_iterator(dir.Sys("config/Quorvane/TaksList")),
                                    std::filesystem::directory_iterator());
  options.Clips = {injected};
  EXPECT_FALSE(MakeConversionTask(options, result));
  EXPECT_NE(result.Error.find(u"line break"), std::u16string::npos);
  EXPECT_NE(result.Error.find(u"a.mp4\\x0Aitem2="), std::u16string::npos) << UnicodeToUTF8(result.Error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Sys("config/Quorvane/TaksList")),
                          std::filesystem::directory_iterator()),
            before);
}

}  // namespace
