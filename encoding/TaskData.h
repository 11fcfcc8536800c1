// A conversion task: a folder named by a GUID below the task folder, holding the
// INI file "TaskData" that carries everything a task needs between the converter
// and the task-list process: the items with their preset values, the encoder
// parameter line, the outputs and the state of every job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileInfo.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "data/IniFile.h"
#include "encoding/ParamLine.h"

namespace qv {

class TFileNameSet;
class TStringList;
class TIniSection;

// Job states.
constexpr uint8_t kJobWaiting = 0;
constexpr uint8_t kJobFinished = 1;
constexpr uint8_t kJobSkipped = 2;

class TTaskData : public TRefObject {
  QV_CLASS(TTaskData, TRefObject)
 public:
  // taskFolder: the folder holding the task folders; name: the task's folder name.
  // A missing or unreadable file gives an empty task.
  TTaskData(const std::u16string& taskFolder, const std::u16string& name);
  void Destroy() override;

  std::u16string FileName() const;
  void Load();
  // Rewrites the file when it still exists; false (nothing written) when it does not,
  // when a name holds a line break (CanStore) or the save failed.
  bool Save();
  // No stored name holds a line break, which would read back as further keys.
  bool CanStore() const;
  // Why the file could not be read at the last Load ("" when it was read or is missing).
  std::u16string LoadError;

  int32_t GetJobCount() const;
  uint8_t GetJobState(int32_t job) const;
  // Writes and saves only a changed state.
  void SetJobState(int32_t job, uint8_t state);
  // A skipped job that was cancelled (by the user or a signal) rather than failed;
  // setting a job waiting again clears the mark.
  bool JobCancelled(int32_t job) const;
  void SetJobCancelled(int32_t job);
  // A skipped job that failed, with why (stored on one line as "Failure" in its item's
  // section); setting the job waiting or finished again removes the text.
  void SetJobFailed(int32_t job, const std::u16string& why);
  // Why the skipped job failed; "" for a job that is not skipped or whose cause is
  // not known (a task of an earlier version, a cancelled job).
  std::u16string JobFailure(int32_t job) const;
  // 2 when any job is skipped, 1 when all are finished, else 0.
  uint8_t GetTaskState() const;
  // -1 outside the items.
  int32_t GetItemDuration(int32_t item) const;
  bool ReadTaskDataInfo();
  // True when the file cannot be read or its last-write time differs from the one
  // read last.
  bool TaskDataChanged() const;
  const TSystemTime& GetTaskDataTime() const { return TaskDataInfo.LastWrite; }

  // The preset file of the task in presetFolder: PresetName + ".krovc". "" when the
  // stored name is not a plain base name (a path could reach outside the folder).
  std::u16string PresetFile(const std::u16string& presetFolder) const;
  static bool IsPlainBaseName(const std::u16string& name);

  // Builds job j's conversion project into projectPath (its folder made when
  // missing) with the task's preset from presetFolder (by default the program
  // folder's "PresetList"), each item carrying its own preset values: all items for
  // preset mode 0, else item j alone. frameSize, when given, receives the frame size
  // the project was built with. False with the reason in error when the preset
  // cannot be loaded, there is no such job, or the project cannot be saved.
  bool BuildJobProject(const std::u16string& projectPath, int32_t job, std::u16string* error = nullptr,
                       const std::u16string& presetFolder = std::u16string(), TSize* frameSize = nullptr) const;
  // Job j as the encoder runs it: the stored line's choices with the job's project,
  // JobOutput(j) and the frame size the project was built with (BuildJobProject); an
  // "auto" frame rate is the job project's.
  TParamLineFields JobFields(const std::u16string& projectPath, int32_t job, const TSize& frameSize) const;
  // The same as a line (FormatParamLine).
  std::u16string GetJobOptionText(const std::u16string& projectPath, int32_t job, const TSize& frameSize) const;
  // Which output job j writes: the one output for preset mode 0, else output j.
  int32_t JobOutputIndex(int32_t job) const;
  // That output's name ("" when the task has none for the job); a relative name is
  // taken in the folder of the line's own output, and stays relative when that is
  // not a full path.
  std::u16string JobOutput(int32_t job) const;
  // The clip job j converts (the first item for preset mode 0, else item j; "" when
  // the task has none for the job).
  std::u16string JobClip(int32_t job) const;
  // The program folder's preset folder.
  static std::u16string DefaultPresetFolder();

  // Field i of the parameter line; "" when missing.
  std::u16string ParamField(int32_t i) const;
  int32_t ParamFieldCount() const;

  int32_t TimeElapsed = 0;
  double FPS = 0;
  std::string GlobalAspect;
  std::u16string Name;
  uint8_t PresetMode = 0;
  std::u16string PresetName;
  std::u16string Params;
  // String i: item i + 1; object i: a TIniSection with the lines of its section (owned).
  TStringList* Items = nullptr;
  TStringList* Outputs = nullptr;
  std::vector<int32_t> Durations;
  TFileParams TaskDataInfo;

 private:
  TIniSection* ItemSection(int32_t item) const;
  std::u16string FTaskFolder;
};

// A new task's description as the converter writes it. The task list's own rewrite
// (TTaskData::Save) drops "GUID"; this one writes every key.
struct TTaskDescription {
  struct TItem {
    std::u16string FileName;
    // The item's preset values (lines copied into its section); may be nil.
    Ref<TIniSection> Values;
    // Milliseconds; written as the section's last line "time" when not negative.
    int32_t Time = -1;
  };
  std::u16string Guid;
  std::u16string PresetName;
  uint8_t PresetMode = 1;
  std::string GlobalAspect;
  std::vector<TItem> Items;
  // Written only when confirmed (the user accepted the encoder options).
  bool Confirmed = false;
  // Stored as the "Params" line.
  TParamLineFields Job;
  // Preset mode 0: one; otherwise one per item.
  std::vector<std::u16string> Outputs;
};

// The description's tree: "GUID", "PresetName", "PresetMode", "GlobalAspect", the
// "item" keys, then once confirmed "output1" and "Params" (preset mode 0) or
// "Params" and the "output" keys; the item sections follow.
Ref<TIniFile> BuildTaskDescription(const TTaskDescription& task);
// Writes the description as "TaskData" of the task folder (over an existing one).
// False with the reason in error when a value holds a line break (it would read
// back as further keys) or the file cannot be written.
bool WriteTaskDescription(const std::u16string& taskFolder, const TTaskDescription& task, std::u16string& error);
// The files that the waiting jobs of the waiting tasks in taskFolder will write (their
// outputs) and read (their clips), added to files; the task whose folder is except is
// left out ("" for none). Tasks that cannot be read add nothing.
void CollectWaitingTaskFiles(const std::u16string& taskFolder, const std::u16string& except, TFileNameSet& files);

// Reads an INI file only when it is a regular file; false for a missing file
// (error empty) or one that cannot be read (error says why).
bool ReadTaskIniFile(const std::u16string& fileName, TIniFile* file, std::u16string& error);

}  // namespace qv
