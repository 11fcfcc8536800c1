// Tasks as they are stored: the "TaskData" files and the conversion project in
// tests/fixtures/app/task/ were written by the converter for the clips made here;
// {DIR} stands for the test folder and {GUID} for the task's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ConverterTask.h"
#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "EvidenceFolder.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/AfterJobCommands.h"
#include "app/options/EncoderOptions.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "encoding/VideoPreset.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

const std::string kFixtures = std::string(QV_FIXTURES_DIR) + "/app/task/";
const std::string kGuid = "{6A1F0C2E-93B4-4D7A-8E15-2C9B7F04D3A8}";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Video-only clips, so that their lengths are whole frames: a.mp4 of one second and
// b.mp4 of two.
void MakeClips(const TTestDir& dir) {
  std::filesystem::create_directories(dir.Sys("clips"));
  std::filesystem::create_directories(dir.Sys("out"));
  for (const auto& [name, seconds] : {std::pair<const char*, const char*>{"a.mp4", "1"}, {"b.mp4", "2"}})
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=160x120:rate=25:duration=") + seconds,
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", dir.Sys(std::string("clips/") + name)}),
              0);
}

// The converter window's Convert for a.mp4 and b.mp4 (b turned by its own Rotate
// value), the options answered as a user keeping the proposed folder would answer.
class StoredTaskTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(LoadLibAV(0));
    Program = std::make_unique<TScratchProgram>(Dir.Sys("config"));
    MakeClips(Dir);
    Preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(TTaskData::DefaultPresetFolder(), u"Main"));
    ASSERT_TRUE(Preset);
  }
  void TearDown() override {
    Preset = nullptr;
    Program.reset();
  }

  bool Options(const TEncoderOptionsArgs& request, TParamLineFields& params) {
    Ref<TIniFile> profile = MakeRef<TIniFile>();
    profile->LoadFromFile(CombinePath(request.ProfilesFolder, u"encoder-hd.ini"));
    TParamLineSettings settings;
    settings.ProjectFile = request.ProjectFile;
    settings.OutputText = request.SingleOutput ? Dir.U("out/all.mp4") : Dir.U("out/");
    settings.OutputIsFolder = !request.SingleOutput;
    settings.OutputFolder = Dir.U("out");
    settings.OutputBaseName = u"a.mp4";
    settings.QualityLevel = 1;
    settings.QualityCaption = u"Normal";
    TParamLineBuilder builder(settings, profile.Get());
    EXPECT_TRUE(builder.Build(params)) << UnicodeToUTF8(builder.Error());
    return true;
  }
  std::u16string Aspect() { return u"1280x720"; }

  // Converts with the window's task code; the written "TaskData" with the test folder
  // and the task's name as the fixtures write them. own: b.mp4 has a Rotate value of
  // its own and the window an aspect text.
  std::string Convert(uint8_t mode, bool own = true) {
    Ref<TStringList> files = MakeRef<TStringList>();
    files->AddObject(Dir.U("clips/a.mp4"), Preset->Clone());
    files->AddObject(Dir.U("clips/b.mp4"), Preset->Clone());
    if (own) static_cast<TKroVideoPreset*>(files->GetObject(1))->FindProp("Rotate")->SetValue("r90");
    TConverterTask task;
    task.Files = files.Get();
    task.CurrentPreset = Preset.Get();
    task.Mode = mode;
    task.ShowOptions = TConverterTask::TOptionsHook::Bind<&StoredTaskTest::Options>(this);
    if (own) task.AspectText = TConverterTask::TTextQuery::Bind<&StoredTaskTest::Aspect>(this);
    TLaunchHook saved = std::exchange(LaunchHook, [](const std::vector<std::u16string>&, bool) { return 0; });
    const bool made = task.CreateTask();
    LaunchHook = saved;
    files->ClearWithObjects(true);
    EXPECT_TRUE(made);
    const std::string guid = UnicodeToUTF8(task.TaskGuid());
    return ReplaceAll(ReplaceAll(ReadBytes(UnicodeToUTF8(task.TaskFolder()) + "TaskData"), guid, kGuid), Dir.Sys(),
                      "{DIR}");
  }

  // A stored fixture placed as task {GUID} of the scratch program.
  Ref<TTaskData> Place(const std::string& fixture) {
    const std::string folder = UnicodeToUTF8(GetProgramData()->GetTaskFolder()) + kGuid;
    WriteBytes(folder + "/TaskData", ReplaceAll(ReadBytes(kFixtures + fixture), "{DIR}", Dir.Sys()));
    return MakeRef<TTaskData>(ExcludeTrailingBackslash(GetProgramData()->GetTaskFolder()), UTF8ToUnicode(kGuid));
  }

  TTestDir Dir;
  std::unique_ptr<TScratchProgram> Program;
  Ref<TKroVideoPreset> Preset;
};

TEST_F(StoredTaskTest, ConvertWritesTheStoredBytes) {
  struct {
    uint8_t Mode;
    const char* Fixture;
  } cases[] = {{1, "TaskData-each"}, {0, "TaskData-all"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    const std::string written = Convert(c.Mode);
    const std::string stored = ReadBytes(kFixtures + c.Fixture);
    EXPECT_EQ(written, stored);
    if (written != stored) WriteBytes((qv::test::EvidenceFolder() / "stored-task" / c.Fixture).string(), written);
  }
}

// The task tool and the converter window make a task the same way: for the same clips,
// preset and choices, the same bytes.
TEST_F(StoredTaskTest, TheToolWritesWhatTheConverterWrites) {
  TTaskToolOptions options;
  options.Clips = {Dir.U("clips/a.mp4"), Dir.U("clips/b.mp4")};
  options.OutputFolder = Dir.U("out");
  TTaskToolResult result;
  ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
  const std::string guid = UnicodeToUTF8(ExtractFileName(result.TaskFolder));
  const std::string tool = ReplaceAll(
      ReplaceAll(ReadBytes(UnicodeToUTF8(result.TaskFolder) + "/TaskData"), guid, kGuid), Dir.Sys(), "{DIR}");
  EXPECT_NE(tool.find("output2={DIR}/out/b.converted.mp4"), std::string::npos) << tool;
  EXPECT_EQ(Convert(1, false), tool);
}

// The line in the stored task is what the options' builder makes from the stored
// project: the project holds everything the line is made from.
TEST_F(StoredTaskTest, TheStoredLineComesFromTheStoredProject) {
  const std::string project = Dir.Sys("task/src.kro");
  WriteBytes(project, ReplaceAll(ReadBytes(kFixtures + "src.kro"), "{DIR}", Dir.Sys()));
  TEncoderOptionsArgs request;
  request.ProjectFile = UTF8ToUnicode(project);
  request.ProfilesFolder = IncludeTrailingBackslash(GetProgramData()->ProgramFolder());
  TParamLineFields job;
  ASSERT_TRUE(Options(request, job));
  const std::string stored = ReplaceAll(ReadBytes(kFixtures + "TaskData-all"), "{DIR}", Dir.Sys());
  const std::string expected = ReplaceAll(UnicodeToUTF8(FormatParamLine(job)), Dir.Sys("task/src.kro"),
                                          Dir.Sys("config/Quorvane/TaksList/") + kGuid + "/src.kro");
  EXPECT_NE(stored.find("Params=" + expected + "\r\n"), std::string::npos) << expected;
  // Read back, the stored line is written again as it stands.
  TParamLineFields read;
  ReadParamLine(UTF8ToUnicode(expected), read);
  EXPECT_EQ(UnicodeToUTF8(FormatParamLine(read)), expected);
}

TEST_F(StoredTaskTest, AStoredTaskReadsAndBuildsItsJobsAsBefore) {
  struct {
    const char* Fixture;
    int32_t Job;
    int32_t JobCount;
    int32_t FirstTime;
    const char* Output;
    int32_t Width, Height;
  } cases[] = {
      {"TaskData-each", 0, 2, 1000, "out/a.converted.mp4", 160, 120},
      // The item's own Rotate value turns its show.
      {"TaskData-each", 1, 2, 1000, "out/b.converted.mp4", 120, 160},
      // One show of both clips: the first item holds the show's length.
      {"TaskData-all", 0, 1, 3000, "out/all.mp4", 160, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fixture) + " job " + std::to_string(c.Job));
    Ref<TTaskData> task = Place(c.Fixture);
    EXPECT_TRUE(task->LoadError.empty());
    EXPECT_EQ(task->PresetName, u"Main");
    EXPECT_EQ(task->GetJobCount(), c.JobCount);
    EXPECT_EQ(task->GetTaskState(), kJobWaiting);
    ASSERT_EQ(task->Items->GetCount(), 2);
    EXPECT_EQ(task->Items->GetString(1), Dir.U("clips/b.mp4"));
    EXPECT_EQ(task->GetItemDuration(0), c.FirstTime);
    EXPECT_EQ(task->GetItemDuration(1), 2000);
    EXPECT_EQ(task->JobOutput(c.Job), Dir.U(c.Output));
    EXPECT_EQ(task->ParamFieldCount(), kParamLineFieldCount);

    const std::u16string project = Dir.U("job/p|" + std::to_string(c.Job) + ".kro");
    std::u16string error;
    TSize size;
    ASSERT_TRUE(BuildJobProject(task.Get(), TTaskData::DefaultPresetFolder(), project, c.Job, size, error))
        << UnicodeToUTF8(error);
    EXPECT_EQ(size.cx, c.Width);
    EXPECT_EQ(size.cy, c.Height);
    TParamLineFields f;
    ParseParamLine(GetJobOptionText(task.Get(), project, c.Job, size), f);
    // What the runner hands the encoder is what the line says.
    EXPECT_EQ(FormatParamLine(task->JobFields(project, c.Job, size)), FormatParamLine(f));
    EXPECT_EQ(SplitParamLineNames(f.Project), std::vector<std::u16string>{project});
    EXPECT_EQ(SplitParamLineNames(f.Output), std::vector<std::u16string>{Dir.U(c.Output)});
    EXPECT_EQ(f.Mode, 0);
    EXPECT_EQ(f.Width, c.Width);
    EXPECT_EQ(f.Height, c.Height);
    EXPECT_EQ(f.VideoEncoder, u"libx264");
    EXPECT_EQ(f.AudioEncoder, u"aac");
    EXPECT_EQ(f.FpsNum * 1.0 / f.FpsDen, 25.0);  // "auto": the job project's first clip
    EXPECT_EQ(f.PreviewSeconds, 0);
    EXPECT_EQ(f.Description, u"[" + IntToText(c.Width) + u"x" + IntToText(c.Height) + u", Normal]");
  }
}

}  // namespace
