/*
 * Writes one conversion task in a fixed sequence: describe the clips, build and save their
 * project, let the chooser decide over the saved file, then write the description. Each step that
 * fails sets its own outcome and returns at once. The project exists twice, as a file for the
 * chooser and as a tree in memory, and the clip times are read from the tree after the file has
 * gone.
 */
#include "app/ConversionTask.h"

#include <exception>
#include <vector>

#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/TaskData.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "legacy_import/TemplatePaths.h"

namespace qv {

bool WriteConversionTask(const TConversionTaskInput& input, const TConversionJobChooser& choose,
                         TConversionTaskResult& result) {
  result = TConversionTaskResult();
  TStringList* files = input.Files;
  const int32_t count = files ? files->GetCount() : 0;

  TTaskDescription description;
  description.Guid = input.Guid;
  description.PresetName = input.PresetName;
  description.PresetMode = input.Mode;
  description.GlobalAspect = input.GlobalAspect;
  for (int32_t i = 0; i < count; ++i) {
    TTaskDescription::TItem item;
    item.FileName = files->GetString(i);
    item.Values = MakeRef<TIniSection>();
    // A clip without its own copy yet carries the preset's values.
    auto* own = dynamic_cast<TKroVideoPreset*>(files->GetObject(i));
    if (own || input.Preset) (own ? own : input.Preset)->SaveValues(item.Values.Get());
    description.Items.push_back(item);
  }

  // Every clip of the show, built as the task list will build it.
  Ref<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files);
  // With no clips the builder is not asked at all and the null project leads to NoProject. Past
  // that check there is at least one item, which the access to Items[0] below relies on.
  Ref<TIniFile> project =
      count > 0 ? Ref<TIniFile>::Adopt(builder->BuildProject(input.Preset, 0, 2147483647)) : Ref<TIniFile>();
  if (!project) {
    result.Outcome = TConversionTaskOutcome::NoProject;
    result.Error = u"The conversion project cannot be built.";
    return false;
  }

  const std::u16string projectFile = IncludeTrailingBackslash(input.TaskFolder) + u"src.kro";
  if (!project->SaveToFile(projectFile)) {
    result.Outcome = TConversionTaskOutcome::NotSaved;
    result.Error = u"The conversion project cannot be saved: " + projectFile;
    return false;
  }
  auto removeProject = [&] {
    try {
      ForceDeleteFile(projectFile);
    } catch (const std::exception&) {
      // A project left behind is only a stray file; the task does not depend on it.
    }
  };
  TParamLineFields job;
  bool chosen = false;
  try {
    // An empty chooser counts as a refusal and ends in NotChosen.
    chosen = choose && choose(projectFile, project.Get(), job);
  } catch (...) {
    // Removed here as well, so an exception from the chooser does not leave the project in the
    // task folder.
    removeProject();
    throw;
  }
  removeProject();
  if (!chosen) {
    result.Outcome = TConversionTaskOutcome::NotChosen;
    return false;
  }

  description.Confirmed = true;
  description.Job = job;
  const TIniList* times = project->FindSection(u"Times");
  const std::u16string chosenOutput = FirstParamLineName(job.Output);
  if (input.Mode == 0) {
    description.Outputs.push_back(chosenOutput);
    // With a single output only the first item is given a time, read at the last synch position;
    // the other items keep their default.
    description.Items[0].Time = ReadSynchPos(times, CountSynchPos(times));
  } else {
    // A single clip keeps the file it was given; otherwise each clip gets its own
    // name in the chosen folder.
    if (description.Items.size() == 1 && !chosenOutput.empty() && !IsPathSeparator(chosenOutput.back())) {
      description.Outputs.push_back(chosenOutput);
    } else {
      // Reached with several clips, or with one clip when the choice is empty or ends in a path
      // separator and so names no file.
      std::vector<std::u16string> clips;
      for (const TTaskDescription::TItem& item : description.Items) clips.push_back(item.FileName);
      description.Outputs = MakeTaskOutputNames(chosenOutput, clips);
    }
    // Items count from 0 and the deltas from 1: for three clips, items 0, 1 and 2 read deltas 1, 2
    // and 3.
    for (size_t n = 0; n < description.Items.size(); ++n)
      description.Items[n].Time = ReadSynchPosDelta(times, static_cast<int32_t>(n + 1));
  }

  // Error is filled by the call itself, and Outputs is copied to the result only after success, so
  // a failed task reports no outputs.
  if (!WriteTaskDescription(input.TaskFolder, description, result.Error)) {
    result.Outcome = TConversionTaskOutcome::NotWritten;
    return false;
  }
  result.Outcome = TConversionTaskOutcome::Written;
  result.Outputs = description.Outputs;
  return true;
}

}  // namespace qv
