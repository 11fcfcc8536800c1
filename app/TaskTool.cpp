#include "app/TaskTool.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/App.h"
#include "app/TaskJob.h"
#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/Data.h"
#include "data/IniFile.h"
#include "encoding/EncoderRun.h"
#include "encoding/Encoding.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "imaging/Imaging.h"
#include "legacy_import/TemplatePaths.h"
#include "media/Media.h"
#include "playback/Playback.h"
#include "project/Project.h"
#include "render3d/Render3D.h"
#include "scene/Scene.h"
#include "shell/Gui.h"
#include "slide_render/SlideRender.h"
#include "text/Text.h"

namespace qv {

namespace {

// A name with a control character (a line break above all) cannot be stored as one
// value of "TaskData", nor travel in a parameter line.
bool HasControlChar(const std::u16string& name) {
  for (char16_t c : name)
    if (c < 32 || c == 127) return true;
  return false;
}

// The name as it can be shown on one line: control characters as "\xNN".
std::u16string Visible(const std::u16string& name) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  for (char16_t c : name) {
    if (c < 32 || c == 127) {
      out += u"\\x";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string Absolute(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return path;
  return CombinePath(GetCurrentFolder(true), path);
}

}  // namespace

bool MakeConversionTask(const TTaskToolOptions& options, TTaskToolResult& result) {
  result = TTaskToolResult();
  std::vector<std::u16string> clips;
  for (const std::u16string& c : options.Clips) {
    if (HasControlChar(c)) {
      result.Error = u"The clip's name holds a line break or another control character, which a task cannot store: " +
                     Visible(c);
      return false;
    }
    std::u16string clip = Absolute(c);
    std::u16string why = DescribeClipFileProblem(clip);
    if (!why.empty()) {
      result.Error = u"The clip " + clip + u" cannot be converted: " + why + u".";
      return false;
    }
    clips.push_back(clip);
  }
  if (clips.empty()) {
    result.Error = u"No clip was given.";
    return false;
  }
  if (HasControlChar(options.OutputFolder)) {
    result.Error = u"The output folder's name holds a line break or another control character, which a task cannot "
                   u"store: " + Visible(options.OutputFolder);
    return false;
  }
  TProgramData* data = GetProgramData();
  std::u16string presetFolder = CombinePath(data->ProgramFolder(), u"PresetList");
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(presetFolder, options.PresetName));
  if (!preset) {
    result.Error = u"The preset \"" + options.PresetName + u"\" cannot be loaded from " + presetFolder;
    return false;
  }

  TGUID guid;
  CreateGuid(guid);
  std::u16string name = GuidToText(guid);
  std::u16string taskRoot = ExcludeTrailingBackslash(data->GetTaskFolder());
  std::u16string taskFolder = CombinePath(taskRoot, name);
  if (!ForceDirectories(taskFolder)) {
    result.Error = u"The task folder cannot be made: " + taskFolder;
    return false;
  }

  // The project of all clips, which the parameter line is made from.
  Ref<TStringList> files = MakeRef<TStringList>();
  std::vector<Ref<TKroVideoPreset>> keep;
  for (const std::u16string& clip : clips) {
    Ref<TKroVideoPreset> own = Ref<TKroVideoPreset>::Adopt(preset->Clone());
    files->AddObject(clip, own.Get());
    keep.push_back(own);
  }
  Ref<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.Get());
  Ref<TIniFile> project = Ref<TIniFile>::Adopt(builder->BuildProject(preset.Get(), 0, 2147483647));
  std::u16string projectFile = CombinePath(taskFolder, u"src.kro");
  if (!project || !project->SaveToFile(projectFile)) {
    result.Error = u"The conversion project cannot be built.";
    DeleteFolder(taskFolder);
    return false;
  }

  std::u16string outputFolder = options.OutputFolder.empty() ? ExtractFileDir(clips.front()) : Absolute(options.OutputFolder);
  Ref<TIniFile> profile = MakeRef<TIniFile>();
  profile->LoadFromFile(CombinePath(data->ProgramFolder(), u"encoder-hd.ini"));
  TParamLineSettings settings;
  settings.ProjectFile = projectFile;
  settings.OutputText = IncludeTrailingBackslash(outputFolder);
  settings.OutputIsFolder = true;
  settings.OutputFolder = outputFolder;
  settings.OutputBaseName = ExtractFileName(clips.front());
  settings.QualityLevel = 1;
  settings.QualityCaption = u"Normal";
  TParamLineBuilder lineBuilder(settings, profile.Get());
  std::u16string line;
  bool built = lineBuilder.Build(line);
  ForceDeleteFile(projectFile);
  if (!built) {
    result.Error = lineBuilder.Error();
    DeleteFolder(taskFolder);
    return false;
  }

  // The description, with each clip's length in the project as its "time".
  TIniList* times = project->FindSection(u"Times");
  TTaskDescription description;
  description.Guid = name;
  description.PresetName = options.PresetName;
  description.PresetMode = 1;
  description.Confirmed = true;
  description.Params = line;
  std::set<std::u16string> taken;
  for (size_t n = 0; n < clips.size(); ++n) {
    const std::u16string& clip = clips[n];
    TTaskDescription::TItem item;
    item.FileName = clip;
    item.Values = MakeRef<TIniSection>();
    preset->SaveValues(item.Values.Get());
    item.Time = ReadSynchPosDelta(times, static_cast<int32_t>(n + 1));
    description.Items.push_back(item);
    std::u16string output = clips.size() == 1 ? FirstParamLineName(ParamLineField(line, 2)) : std::u16string();
    if (output.empty() || IsPathSeparator(output.back()))
      output = MakeTaskOutputName(output.empty() ? outputFolder : ExcludeTrailingBackslash(output), clip, taken);
    description.Outputs.push_back(output);
    result.Outputs.push_back(output);
  }
  std::u16string why;
  if (!WriteTaskDescription(taskFolder, description, why)) {
    result.Error = u"\"TaskData\" cannot be written in " + taskFolder + u": " + why;
    DeleteFolder(taskFolder);
    result.Outputs.clear();
    return false;
  }
  result.TaskFolder = taskFolder;
  return true;
}

int RunTaskTool(const TTaskToolOptions& options) {
  LeakReportDisabled = true;
  InitLibraries();
  if (!options.ProgramFolder.empty()) SetProgramFolderForTests(IncludeTrailingBackslash(Absolute(options.ProgramFolder)));
  TTaskToolResult result;
  bool ok = MakeConversionTask(options, result);
  if (ok) {
    std::printf("%s\n", UnicodeToUTF8(result.TaskFolder).c_str());
    for (const std::u16string& o : result.Outputs) std::printf("%s\n", UnicodeToUTF8(o).c_str());
  } else {
    std::fprintf(stderr, "qv_make_task: %s\n", UnicodeToUTF8(result.Error).c_str());
  }
  std::fflush(stdout);
  ReleaseProgramData();
  FinalizeLibraries();
  return ok ? 0 : 1;
}

}  // namespace qv
