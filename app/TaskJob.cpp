#include "app/TaskJob.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/ParamLine.h"
#include "encoding/TaskData.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"

namespace qv {

TPresetAdapter PresetAdapterHook = nullptr;

bool BuildJobProject(TTaskData* task, const std::u16string& presetFolder, const std::u16string& path, int32_t job,
                     std::u16string& error) {
  error.clear();
  const int32_t count = task->Items->GetCount();
  if (count == 0) {
    error = u"The task holds no file.";
    return false;
  }
  if (task->PresetMode != 0) {
    if (job < 0 || job >= count) {
      error = u"The task has no job " + IntToText(job + 1) + u".";
      return false;
    }
    if (!FileExists(task->Items->GetString(job))) {
      error = u"The clip was not found: " + task->Items->GetString(job);
      return false;
    }
  } else {
    bool any = false;
    for (int32_t i = 0; i < count && !any; ++i) any = FileExists(task->Items->GetString(i));
    if (!any) {
      error = u"None of the task's clips was found.";
      return false;
    }
  }
  if (!TTaskData::IsPlainBaseName(task->PresetName)) {
    error = u"The task names no usable preset.";
    return false;
  }
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(presetFolder, task->PresetName));
  if (!preset) {
    error = u"The preset \"" + task->PresetName + u"\" cannot be loaded from " + presetFolder;
    return false;
  }
  if (UTF8ToUnicode(preset->GetName()) != task->PresetName) {
    error = u"The preset file \"" + task->PresetName + u"\" holds another preset.";
    return false;
  }
  if (!PresetAdapterHook) {
    error = u"No project builder is installed for presets.";
    return false;
  }
  Ref<TStringList> files = MakeRef<TStringList>();
  std::vector<Ref<TConvertPreset>> keep;
  for (int32_t i = 0; i < count; ++i) {
    Ref<TKroVideoPreset> clone = Ref<TKroVideoPreset>::Adopt(preset->Clone());
    if (auto* section = dynamic_cast<TIniList*>(task->Items->GetItem(i)->Object())) clone->LoadValues(section, true);
    Ref<TConvertPreset> adapted = Ref<TConvertPreset>::Adopt(PresetAdapterHook(clone.Get()));
    files->AddObject(task->Items->GetString(i), adapted.Get());
    keep.push_back(adapted);
  }
  Ref<TConvertPreset> main = Ref<TConvertPreset>::Adopt(PresetAdapterHook(preset.Get()));
  if (!main) {
    error = u"The preset cannot be used for building.";
    return false;
  }
  Ref<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.Get());
  Ref<TIniFile> project;
  try {
    project = Ref<TIniFile>::Adopt(task->PresetMode == 0 ? builder->BuildProject(main.Get(), -1, 2147483647)
                                                          : builder->BuildProject(main.Get(), job, 1));
  } catch (const std::exception& e) {
    error = u"The project could not be built: " + UTF8ToUnicode(e.what());
    return false;
  }
  if (!project) {
    error = u"The project could not be built.";
    return false;
  }
  ForceDirectories(ExtractFileDir(path));
  if (!project->SaveToFile(path)) {
    error = u"The project could not be saved to " + path;
    return false;
  }
  return true;
}

std::u16string GetJobOptionText(TTaskData* task, const std::u16string& path, int32_t job) {
  std::u16string line = task->Params;
  Ref<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromFile(path);
  int32_t width = project->ReadInteger(u"Main", u"opt_scr_width", 1920);
  int32_t height = project->ReadInteger(u"Main", u"opt_scr_height", 1080);
  int32_t index = task->PresetMode == 0 ? 0 : job;
  std::u16string output = index >= 0 && index < task->Outputs->GetCount() ? task->Outputs->GetString(index)
                                                                          : std::u16string();
  PatchParamLine(line, path, output, width, height);
  return line;
}

}  // namespace qv
