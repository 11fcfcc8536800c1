/*
 * Takes a test from clip paths to a conversion task on disk, then to a job project and the encoder
 * text for it. EncoderLineForClip runs that whole chain, with PrepareTask as its first step. The
 * remaining helpers load a task or project file, change its keys and save it back, so they belong
 * between the step that writes the file and the one that reads it. Failures are reported to the
 * running gtest test.
 */
#include "app/ClipJobLine.h"

#include <gtest/gtest.h>

#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/TaskData.h"

using namespace qv;

namespace qvtest {

std::u16string PrepareTask(const TTestDir& dir, const std::vector<std::string>& clips) {
  TTaskToolOptions options;
  for (const std::string& c : clips) options.Clips.push_back(UTF8ToUnicode(c));
  options.OutputFolder = dir.U("out");
  TTaskToolResult result;
  // ASSERT_ macros need a void function, so a failure is only recorded here and callers test the
  // returned folder for being empty.
  EXPECT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
  return result.TaskFolder;
}

void EncoderLineForClip(const TTestDir& dir, const std::string& clip, std::u16string& line,
                        const std::function<void(const std::string& project)>& edit, TSize* size) {
  // Lives until the function returns, so the task, the project and the line are all made under it.
  TScratchProgram program(dir.Sys("config"));
  const std::u16string task = PrepareTask(dir, {clip});
  ASSERT_FALSE(task.empty());
  Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(task), ExtractFileName(task));
  std::u16string error;
  TSize frame;
  ASSERT_TRUE(BuildJobProject(data.Get(), TTaskData::DefaultPresetFolder(), dir.U("p.kro"), 0, frame, error))
      << UnicodeToUTF8(error);
  if (edit) {
    edit(dir.Sys("p.kro"));
    // A fatal assertion inside edit leaves only edit itself, so it is checked here before size and
    // line are written.
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (size) *size = frame;
  line = GetJobOptionText(data.Get(), dir.U("p.kro"), 0, frame);
}

void SetTrimStart(const std::u16string& taskFolder, int item, const std::u16string& value) {
  Ref<TIniFile> data = MakeRef<TIniFile>();
  ASSERT_TRUE(data->LoadFromFile(CombinePath(taskFolder, u"TaskData")));
  // Item 0 is section "file0"; Trim and TrimStart are created below only when the item lacks them.
  TIniList* section = data->GetSection(u"file" + IntToText(item));
  TIniObject* trim = section->FindObject(u"Trim");
  if (!trim) trim = Create<TIniObject>(section, u"Trim", u"propitem");
  TIniObject* start = trim->FindObject(u"TrimStart");
  if (!start) start = Create<TIniObject>(trim, u"TrimStart", u"time");
  start->WriteString(u"value", value);
  ASSERT_TRUE(data->SaveToFile(CombinePath(taskFolder, u"TaskData")));
}

void EditProject(const std::string& project, const std::function<void(TIniFile*)>& edit) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(UTF8ToUnicode(project)));
  edit(ini.Get());
  ASSERT_TRUE(ini->SaveToFile(UTF8ToUnicode(project)));
}

void SetCentredLogo(TIniFile* project, const std::string& logo) {
  project->WriteString(u"Main", u"opt_logo", u"1");
  project->WriteString(u"Main", u"opt_logo_fn", UTF8ToUnicode(logo));
  project->WriteString(u"Main", u"opt_logo_pos", u"4");
  project->WriteString(u"Main", u"opt_logo_size", u"50");
}

}  // namespace qvtest
