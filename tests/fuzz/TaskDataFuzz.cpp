// libFuzzer target: arbitrary bytes as a task's "TaskData" and its conversion
// project. The first two bytes give the length of the "TaskData" part; the rest is
// the project. The task is read as the task runner reads it (jobs, states, items,
// outputs, durations), its parameter line is patched for the project and parsed as
// a run parses it, and the project is opened with the version check. Nothing may
// crash or leak, and a job state written back must read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "data/IniFile.h"
#include "encoding/ParamLine.h"
#include "encoding/TaskData.h"
#include "imaging/Imaging.h"
#include "legacy_import/ProjectOpen.h"
#include "media/Media.h"
#include "project/Project.h"

using namespace qv;

namespace {
std::u16string gRoot;

void WriteBytes(const std::u16string& path, const std::string& bytes) {
  FILE* f = std::fopen(UnicodeToUTF8(path).c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  InitMedia();  // FFmpeg is not loaded: clips named by the input are never opened
  InitProject();
  char tmpl[] = "/tmp/qv-taskfuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  gRoot = UTF8ToUnicode(tmpl);
  ForceDirectories(gRoot + u"/TaksList/{T}");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t split = (data[0] | (data[1] << 8)) % (size - 1);
  std::string taskBytes(reinterpret_cast<const char*>(data) + 2, split);
  std::string kroBytes(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);
  std::u16string taskFolder = gRoot + u"/TaksList";
  std::u16string project = gRoot + u"/src.kro";
  WriteBytes(taskFolder + u"/{T}/TaskData", taskBytes);
  WriteBytes(project, kroBytes);

  Ref<TTaskData> task = MakeRef<TTaskData>(taskFolder, u"{T}");
  task->ReadTaskDataInfo();
  int32_t jobs = task->GetJobCount();
  uint8_t state = task->GetTaskState();
  (void)state;
  for (int32_t j = 0; j < jobs && j < 64; ++j) {
    (void)task->GetJobState(j);
    (void)task->GetItemDuration(j);
  }
  (void)task->PresetFile(u"/nonexistent/PresetList");
  for (int32_t i = 0; i < task->ParamFieldCount() && i < 40; ++i) (void)task->ParamField(i);

  // The runner's job line: the stored line patched for the built project.
  Ref<TIniFile> tree = MakeRef<TIniFile>();
  tree->LoadFromFile(project);
  int32_t width = tree->ReadInteger(u"Main", u"opt_scr_width", 1920);
  int32_t height = tree->ReadInteger(u"Main", u"opt_scr_height", 1080);
  std::u16string line = task->Params;
  std::u16string output = task->Outputs->GetCount() > 0 ? task->Outputs->GetString(0) : std::u16string();
  PatchParamLine(line, project, output, width, height);
  TParamLineFields fields;
  ParseParamLine(line, fields);

  // The project as the job opens it.
  Ref<TStringStream> s = MakeRef<TStringStream>(kroBytes);
  bool newer = false, converted = false;
  try {
    Ref<TIniFile> opened = Ref<TIniFile>::Adopt(
        OpenKroProjectStream(s.Get(), project, u"/b/", u"12.00", false, newer, converted, false));
  } catch (const TCommonException&) {
  }

  // A job state written back reads back (the runner relies on it to move on).
  if (task->Items->GetCount() > 0) {
    task->SetJobState(0, kJobSkipped);
    Ref<TTaskData> again = MakeRef<TTaskData>(taskFolder, u"{T}");
    if (again->Items->GetCount() != task->Items->GetCount() || again->GetJobState(0) != kJobSkipped) abort();
  }
  return 0;
}
