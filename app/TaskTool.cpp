/*
 * Turns a list of clip names and a preset name into a conversion task on disk, and wraps that for
 * use from a command line. MakeConversionTask checks the clips, the output folder's name and the
 * preset before it creates anything, then makes a folder named by a new GUID and passes files,
 * preset and a job chooser to WriteConversionTask. The chooser is the callback that supplies the
 * parameter line's fields and keeps the reason when it cannot. RunTaskTool puts library start-up
 * and shut-down around this and turns the result into printed lines and an exit code.
 */
#include "app/TaskTool.h"

#include <cstdio>
#include <cstdlib>

#include "app/App.h"
#include "app/ConversionTask.h"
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
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/VideoPreset.h"
#include "imaging/Imaging.h"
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
  // Codes below 32 and code 127 are refused: a tab (9) or line feed (10) is found here, while a
  // space (32) passes.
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
      // Codes that get here are at most 127, so two hex digits are enough: a line feed (10) gives
      // "0A" after the "\x", and 127 gives "7F".
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The task tool's encoder options: the profile's defaults with the outputs in one folder.
struct TToolJobChooser {
  TParamLineSettings Settings;
  const TIniFile* Profile = nullptr;
  std::u16string Error;
  // The project file's name arrives with the call, so it is filled in here; the other settings are
  // set beforehand by MakeConversionTask. The callback can only return a bool, so the builder's
  // message is kept in Error for the NotChosen case.
  bool Choose(const std::u16string& projectFile, TIniFile*, TParamLineFields& job) {
    Settings.ProjectFile = projectFile;
    TParamLineBuilder builder(Settings, Profile);
    if (builder.Build(job)) return true;
    Error = builder.Error();
    return false;
  }
};

// An empty path would also be joined to the current folder, so callers for whom empty means "use
// the default" test for it first, as is done for the output and program folders.
std::u16string Absolute(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return path;
  return CombinePath(GetCurrentFolder(true), path);
}

}  // namespace

bool MakeConversionTask(const TTaskToolOptions& options, TTaskToolResult& result) {
  // Starts from an empty result, so a structure used twice carries no outputs or message from the
  // earlier call.
  result = TTaskToolResult();
  std::vector<std::u16string> clips;
  for (const std::u16string& c : options.Clips) {
    if (HasControlChar(c)) {
      result.Error = u"The clip's name holds a line break or another control character, which a task cannot store: " +
                     Visible(c);
      return false;
    }
    std::u16string clip = Absolute(c);
    // An empty description means that the clip can be used.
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
  // Loaded before the task folder is made, so a wrong preset name leaves nothing behind on disk.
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

  // Every clip with its own copy of the preset.
  Ref<TStringList> files = MakeRef<TStringList>();
  // The string list is handed raw pointers; this vector holds a reference to each copy until the
  // function returns, so the copies outlive the WriteConversionTask call.
  std::vector<Ref<TKroVideoPreset>> keep;
  for (const std::u16string& clip : clips) {
    Ref<TKroVideoPreset> own = Ref<TKroVideoPreset>::Adopt(preset->Clone());
    files->AddObject(clip, own.Get());
    keep.push_back(own);
  }
  // The clip list was found not empty above, so front() is valid. With no folder given, a first
  // clip "/v/a.mp4" sends the outputs to "/v".
  std::u16string outputFolder = options.OutputFolder.empty() ? ExtractFileDir(clips.front()) : Absolute(options.OutputFolder);
  Ref<TIniFile> profile = MakeRef<TIniFile>();
  profile->LoadFromFile(CombinePath(data->ProgramFolder(), u"encoder-hd.ini"));
  TToolJobChooser chooser;
  chooser.Profile = profile.Get();
  chooser.Settings.OutputText = IncludeTrailingBackslash(outputFolder);
  chooser.Settings.OutputIsFolder = true;
  chooser.Settings.OutputFolder = outputFolder;
  chooser.Settings.OutputBaseName = ExtractFileName(clips.front());
  chooser.Settings.QualityLevel = 1;
  chooser.Settings.QualityCaption = u"Normal";

  TConversionTaskInput input;
  input.TaskFolder = taskFolder;
  input.Guid = name;
  input.PresetName = options.PresetName;
  input.Preset = preset.Get();
  input.Files = files.Get();
  input.Mode = 1;
  TConversionTaskResult written;
  if (!WriteConversionTask(input, TConversionJobChooser::Bind<&TToolJobChooser::Choose>(&chooser), written)) {
    switch (written.Outcome) {
      case TConversionTaskOutcome::NotChosen:
        result.Error = chooser.Error;
        break;
      case TConversionTaskOutcome::NotWritten:
        result.Error = u"\"TaskData\" cannot be written in " + taskFolder + u": " + written.Error;
        break;
      default:
        result.Error = u"The conversion project cannot be built.";
        break;
    }
    // Takes the new folder away again, so that a task that was not completely written does not
    // stay among the real ones.
    DeleteFolder(taskFolder);
    return false;
  }
  result.Outputs = written.Outputs;
  result.TaskFolder = taskFolder;
  return true;
}

int RunTaskTool(const TTaskToolOptions& options) {
  LeakReportDisabled = true;
  InitLibraries();
  // Must come before MakeConversionTask, which takes the presets and the encoder profile from the
  // program folder.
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
  // The program data is released while the libraries are still initialised, so this goes before
  // FinalizeLibraries.
  ReleaseProgramData();
  FinalizeLibraries();
  return ok ? 0 : 1;
}

}  // namespace qv
