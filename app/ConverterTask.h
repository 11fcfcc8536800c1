// Turning the converter window's file list into a conversion task, and back.
// TConverterTask holds no window: the converter window points it at its file list
// and current preset, keeps its mode here, and answers through the hooks (the
// encoder options dialog, the preview, message boxes, closing). A task is a folder
// named by a GUID below the task-list folder, holding "TaskData"; once written, the
// task-list process is started and runs it.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TFormServices;
class TIniFile;
class TKroVideoPreset;
class TStringList;
struct TEncoderOptionsArgs;
struct TParamLineFields;

class TConverterTask {
 public:
  // True when the user confirmed; job then holds the encode's choices.
  using TOptionsHook = TMethod<bool(const TEncoderOptionsArgs& args, TParamLineFields& job)>;
  // A message box with one OK button; error picks the error icon over the information one.
  using TMessageHook = TMethod<void(const std::u16string& text, const std::u16string& caption, bool error)>;
  using TNotifyHook = TMethod<void()>;
  using TTextHook = TMethod<void(const std::u16string& text)>;
  using TTextQuery = TMethod<std::u16string()>;

  TConverterTask() = default;
  TConverterTask(const TConverterTask&) = delete;
  TConverterTask& operator=(const TConverterTask&) = delete;

  // ---- Filled by the window ----
  // The window's file list: full names, each object that file's own preset copy
  // (a TKroVideoPreset the list owns). Not counted.
  TStringList* Files = nullptr;
  // The current preset, whose copies the files carry Not counted.
  TKroVideoPreset* CurrentPreset = nullptr;
  // Handed to the options dialog as its owner.
  TFormServices* Owner = nullptr;
  // 0: one output for all files; 1: one output per file. OpenTask sets it.
  uint8_t Mode = 1;
  // Set by OpenTask: a cancelled Convert then keeps the task folder.
  bool TaskLoaded = false;
  // The task-list folder; empty: the program data's.
  std::u16string TaskListFolder;

  // The encoder options dialog; unassigned: ShowEncoderOptions.
  TOptionsHook ShowOptions;
  // Unassigned: the message goes to standard error (ShowMessageOut).
  TMessageHook ShowMessage;
  TNotifyHook PausePreview;
  // Closes the window with result 1 once a task was handed to the task list.
  TNotifyHook CloseWindow;
  // After OpenTask changed the file list.
  TNotifyHook RefreshFileList;
  // Shows a re-opened task's preset name in the preset combo (loads nothing).
  TTextHook SelectPresetByName;
  // After OpenTask set Mode ("CheckBoxUnit" is checked exactly for mode 0).
  TNotifyHook ModeChanged;
  // The aspect text of the window ("GlobalAspect"); unassigned: empty.
  TTextQuery AspectText;

  // The task's GUID text, made on first use and kept.
  const std::u16string& GetTaskGuid();
  const std::u16string& TaskGuid() const { return FTaskGuid; }
  std::u16string TaskFolder();

  // Convert: writes the task after the options dialog and starts the task list.
  // True when the task was written (the window is then closed); false when nothing
  // exists to convert, the user cancelled, or "TaskData" could not be written (told
  // through ShowMessage).
  bool CreateTask();
  // Re-opens the task of that folder name into the file list. False when it has no
  // "TaskData", or when a running task list holds it (told through ShowMessage; the
  // window then opens without it).
  bool OpenTask(const std::u16string& name);

  // Starts the executable in task-list mode without waiting, through LaunchProgram
  // (argv: the executable, "-TaskListMode"). A task list that already runs makes the
  // new one end at once.
  static bool StartTaskListProcess();
  // True when another process holds "task.run" of the user data folder.
  static bool TaskListRunning();
  // True when a running task list may be working on the task: it holds "task.run"
  // and the task still has waiting jobs (the list takes waiting tasks in turn).
  bool TaskListHoldsTask(const std::u16string& name);

 private:
  void Message(const std::u16string& text, bool error);
  // The encoder options over the task's project (ShowOptions or the program's dialog).
  bool ChooseJob(const std::u16string& projectFile, TIniFile* project, TParamLineFields& job);
  std::u16string FTaskGuid;
  // For ChooseJob during CreateTask: the encoder settings tree and the proposed folder.
  TIniFile* FOptionsSettings = nullptr;
  std::u16string FOptionsOutputFolder;
};

}  // namespace qv
