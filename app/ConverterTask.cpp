/*
 * Turns the window's file list and preset into a task folder on disk, and reads such a folder back
 * for editing. Creating a task collects the files that exist, has the options dialog asked through
 * a callback while the task is written, and then starts the program again in task-list mode.
 * Opening one takes over its folder name as the task GUID, so the next Convert writes to the same
 * folder. Whether the task list is running is read from a file lock.
 */
#include "app/ConverterTask.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "app/ConversionTask.h"
#include "core/FileAPI.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "app/options/EncoderOptions.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "encoding/VideoPreset.h"

namespace qv {

namespace {

// "##" in a message text becomes the file name.
std::u16string WithFileName(const std::u16string& text, const std::u16string& fileName) {
  // Only the first marker is replaced. A translation without one gets the name appended after a
  // space, so the message still tells which file it is about.
  size_t at = text.find(u"##");
  if (at == std::u16string::npos) return text + u" " + fileName;
  return text.substr(0, at) + fileName + text.substr(at + 2);
}

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

// The files of the list that exist, each with its own preset copy (not counted).
Ref<TStringList> CollectExistingFiles(TStringList* files) {
  Ref<TStringList> existing = MakeRef<TStringList>();
  // A null list gives an empty result. Positions can shift: if the second of three files is gone,
  // the third becomes index 1.
  for (int32_t i = 0; files && i < files->GetCount(); ++i)
    if (FileExists(files->GetString(i))) existing->AddObject(files->GetString(i), files->GetObject(i));
  return existing;
}

}  // namespace

const std::u16string& TConverterTask::GetTaskGuid() {
  // Made on first use and then kept, so repeated calls give the same task folder.
  if (FTaskGuid.empty()) FTaskGuid = NewGuidText();
  return FTaskGuid;
}

std::u16string TConverterTask::TaskFolder() {
  std::u16string root = TaskListFolder.empty() ? GetProgramData()->GetTaskFolder() : TaskListFolder;
  // The result ends in a backslash, which callers rely on when they append "TaskData" directly.
  return IncludeTrailingBackslash(IncludeTrailingBackslash(root) + GetTaskGuid());
}

void TConverterTask::Message(const std::u16string& text, bool error) {
  const std::u16string caption = GetProgramData()->GetFullProgramName();
  if (ShowMessage)
    ShowMessage(text, caption, error);
  else
    ShowMessageOut(caption, text);
}

bool TConverterTask::CreateTask() {
  if (PausePreview) PausePreview();
  const std::u16string folder = TaskFolder();
  Ref<TStringList> existing = CollectExistingFiles(Files);
  if (existing->GetCount() == 0 || !CurrentPreset) return false;

  const std::u16string dataFile = folder + u"TaskData";
  const bool folderWasThere = DirectoryExists(folder);
  if (!folderWasThere && !ForceDirectories(folder)) {
    Message(WithFileName(Translate(u"Messages", u"TaskSaveError", u"?The task cannot be saved to ##.?"), dataFile),
            true);
    return false;
  }
  // Removes a folder this Convert made for a new task.
  auto dropNewFolder = [&] {
    if (!TaskLoaded && DirectoryExists(folder)) DeleteFolder(folder);
  };

  TProgramData* data = GetProgramData();
  const std::u16string settingsFile = IncludeTrailingBackslash(data->UserDataFolder()) + u"EncoderSettings.ini";
  Ref<TIniFile> settings = MakeRef<TIniFile>();
  std::u16string readError;
  // An unreadable settings file is not an error here: the dialog starts from empty settings.
  if (!ReadTaskIniFile(settingsFile, settings.Get(), readError)) settings->Clear();
  // Borrowed pointer for ChooseJob, which the callback reaches without any argument for it. It
  // must be reset on both the normal and the throwing path, since the tree is released when this
  // method ends.
  FOptionsSettings = settings.Get();
  FOptionsOutputFolder = ExtractFileDir(existing->GetString(0), true);

  TConversionTaskInput input;
  input.TaskFolder = folder;
  input.Guid = GetTaskGuid();
  input.PresetName = UTF8ToUnicode(CurrentPreset->GetName());
  input.Preset = CurrentPreset;
  input.Files = existing.Get();
  input.Mode = Mode;
  if (AspectText) input.GlobalAspect = UnicodeToUTF8(AspectText());
  TConversionTaskResult result;
  try {
    WriteConversionTask(input, TConversionJobChooser::Bind<&TConverterTask::ChooseJob>(this), result);
  } catch (...) {
    FOptionsSettings = nullptr;
    dropNewFolder();
    throw;
  }
  FOptionsSettings = nullptr;

  switch (result.Outcome) {
    case TConversionTaskOutcome::Written:
    // Both outcomes come after confirmed choices. A failed save of these settings is only
    // reported; a written task still goes on to start.
    case TConversionTaskOutcome::NotWritten:
      // The choices were confirmed: they are remembered even when the task cannot be.
      if (!settings->SaveToFile(settingsFile))
        Message(WithFileName(Translate(u"Messages", u"EncoderSettingsSaveError",
                                       u"?The encoder settings cannot be saved to ##.?"),
                             settingsFile),
                true);
      break;
    default:
      break;
  }
  if (result.Outcome != TConversionTaskOutcome::Written) {
    dropNewFolder();
    // The remaining outcomes, such as a cancelled dialog, end without a message.
    if (result.Outcome == TConversionTaskOutcome::NotWritten || result.Outcome == TConversionTaskOutcome::NotSaved)
      Message(WithFileName(Translate(u"Messages", u"TaskSaveError", u"?The task cannot be saved to ##.?"), dataFile),
              true);
    return false;
  }
  StartTaskListProcess();
  if (CloseWindow) CloseWindow();
  return true;
}

bool TConverterTask::ChooseJob(const std::u16string& projectFile, TIniFile* project, TParamLineFields& job) {
  TProgramData* data = GetProgramData();
  ForceDirectories(data->DocumentsFolder());
  TEncoderOptionsArgs request;
  request.Owner = Owner;
  request.Mode = 0;
  request.ProjectFile = projectFile;
  request.DefaultOutputFolder = FOptionsOutputFolder;
  request.ProfilesFolder = IncludeTrailingBackslash(data->ProgramFolder());
  // Two fresh GUIDs form a path that in practice matches no real folder.
  request.ForbiddenFolder = NewGuidText() + u"\\" + NewGuidText() + u"kro";
  request.Caption = data->GetFullProgramName();
  request.MotionBlurAllowed = true;
  request.Project = project;
  request.Settings = FOptionsSettings;
  request.Callback = nullptr;
  request.Converter = true;
  // Mode 0 means one output for the whole list. In the other mode three files give false and three
  // input files, while a single file still counts as one output.
  request.SingleOutput = Mode == 0 || !Files || Files->GetCount() <= 1;
  if (Mode != 0)
    for (int32_t i = 0; Files && i < Files->GetCount(); ++i) request.InputFiles.push_back(Files->GetString(i));
  return ShowOptions ? ShowOptions(request, job) : ShowEncoderOptions(request, job);
}

bool TConverterTask::OpenTask(const std::u16string& name) {
  // The name is joined to the task root below, so anything but a plain base name is refused before
  // a path is built.
  if (name.empty() || !TTaskData::IsPlainBaseName(name)) return false;
  std::u16string root = TaskListFolder.empty() ? GetProgramData()->GetTaskFolder() : TaskListFolder;
  const std::u16string dataFile = IncludeTrailingBackslash(IncludeTrailingBackslash(root) + name) + u"TaskData";
  if (!FileExists(dataFile)) return false;
  if (TaskListHoldsTask(name)) {
    Message(Translate(u"Messages", u"TaskInProgress",
                      u"?The task list is converting this task. It cannot be edited until it is done.?"),
            false);
    return false;
  }

  Ref<TIniFile> file = MakeRef<TIniFile>();
  std::u16string readError;
  if (!ReadTaskIniFile(dataFile, file.Get(), readError)) {
    Message(WithFileName(Translate(u"Messages", u"TaskReadError", u"?The task cannot be read from ##.?"), dataFile),
            true);
    return false;
  }
  // Up to here no state of the window has changed, so each refusal above leaves the current task
  // intact.
  FTaskGuid = name;
  // The folder holds a task from now on: a cancelled Convert must not delete it.
  TaskLoaded = true;
  const std::u16string presetName = file->ReadString(u"PresetName", u"");
  // Without a preset name the task is still taken over, but the list and the mode stay as they
  // are.
  if (presetName.empty()) return true;

  if (Files) Files->ClearWithObjects(true);
  // The preset has to be selected before the files are read, because each file's copy is cloned
  // from CurrentPreset.
  if (SelectPresetByName) SelectPresetByName(presetName);
  // Missing or not a number: one output per file.
  TIniItem* modeItem = file->FindValue(u"PresetMode");
  // Only a stored 0 gives mode 0; a stored 2 becomes 1 too, so Mode is 0 or 1 afterwards.
  Mode = modeItem && modeItem->GetInteger(1) == 0 && modeItem->GetInteger(0) == 0 ? 0 : 1;
  if (ModeChanged) ModeChanged();

  int32_t read = 0, added = 0;
  // Reading stops at the first missing number: item1, item2 and item4 give two files.
  for (int32_t n = 1;; ++n) {
    TIniItem* item = file->FindIndexedValue(u"item", n);
    if (!item) break;
    ++read;
    const std::u16string fileName = ExpandFileName(item->GetString());
    if (!FileExists(fileName) || !Files) continue;
    TKroVideoPreset* copy = CurrentPreset ? CurrentPreset->Clone() : nullptr;
    if (copy) {
      // The section goes by the stored number, not by the list position. If the file of item2 is
      // gone, item3 lands at index 1 but still takes its values from "file3"; read is then 3 and
      // added 2, which brings the message below.
      if (TIniList* section = file->FindSection(u"file" + IntToText(n))) copy->LoadValues(section, true);
    }
    Files->AddObject(fileName, copy);
    ++added;
  }
  if (RefreshFileList) RefreshFileList();
  if (added < read) Message(Translate(u"Messages", u"TaskFilesRemoved", u"?TaskFilesRemoved?"), false);
  return true;
}

bool TConverterTask::StartTaskListProcess() {
  return LaunchProgram({ExeName, u"-TaskListMode"}, false) >= 0;
}

bool TConverterTask::TaskListRunning() {
  const std::u16string path = IncludeTrailingBackslash(GetProgramData()->UserDataFolder()) + u"task.run";
  int fd = open(PathToSystem(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The file's existence proves nothing, since it can outlast its process; the lock cannot, as the
  // system drops it when the holder ends. Asking for a shared lock keeps two simultaneous probes
  // from taking each other for the task list, and the non-blocking flag makes a held lock fail at
  // once instead of waiting.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!held) flock(fd, LOCK_UN);
  close(fd);
  return held;
}

bool TConverterTask::TaskListHoldsTask(const std::u16string& name) {
  // The lock is tested first, so the task is not read at all when no list is running. A task
  // without items, or in a state other than waiting, is not held and may be opened.
  if (!TaskListRunning()) return false;
  std::u16string root = TaskListFolder.empty() ? GetProgramData()->GetTaskFolder() : TaskListFolder;
  Ref<TTaskData> task = MakeRef<TTaskData>(ExcludeTrailingBackslash(root), name);
  return task->Items->GetCount() > 0 && task->GetTaskState() == kJobWaiting;
}

}  // namespace qv
