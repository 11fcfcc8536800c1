// The task-list window: the tasks of the task folder in a list on the left, the task
// panel with the running job's progress on the right, a splitter between them. It
// watches the task folder and runs the tasks through its TTaskListRunner; its
// placement, list width, toggle, pause and the task names it has seen are kept in
// "TaskSettings.ini" of the user data folder.
#pragma once
#include <cstdint>
#include <string>

#include "app/TaskRunner.h"
#include "controls/FormServices.h"

namespace qv {

class TFolderChangeMonitor;
class TFramePanel;
class TFrameTaskListItem;
class TFrameTaskPanel;
class TIniFile;
class TKeyboardData;
class TSplitterPanel;
class TTaskData;
class TVCTaskList;

namespace tasklist {

class TMainFrame : public TFormComponent {
  QV_CLASS(TMainFrame, TFormComponent)
 public:
  // owner: the form's root. taskFolder: the user data folder's "TaksList";
  // presetFolder: the program folder's "PresetList"; settingsFile: "TaskSettings.ini".
  TMainFrame(TFrameControl* owner, const std::u16string& taskFolder, const std::u16string& presetFolder,
             const std::u16string& settingsFile);
  void AfterConstruction() override;

  // Lists the tasks, starts the first waiting one unless paused and, with watch,
  // follows the task folder. Separate from the construction so that tests may set
  // the runner up first.
  void Start(bool watch);

  TTaskData* FindTask(const std::u16string& name);
  bool IsPaused();
  // The row's edit button, or New task without a row.
  void EditTask(TFrameTaskListItem* row);
  void DeleteTask(TFrameTaskListItem* row);
  void FolderChanged();
  void TaskFinished(TTaskPanelRunner* panel, TTaskData* task);
  void UpdateProgress(TTaskPanelRunner* panel);
  void ShowSelectedTask();
  // The rows follow the runner's list.
  void SyncRows();
  void SaveSettings();
  // The list area's width kept within its limits (240 to the width less 360, scaled).
  int32_t ClampListWidth(int32_t width);
  void SetListWidth(int32_t width);
  int32_t ListWidth() const;
  // The overwrite question as a message box: true continues.
  bool AskOverwrite(const std::u16string& text);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void KeyEventBubble(TKeyboardData* key) override;

  Ref<TTaskListRunner> Runner;
  Ref<TIniFile> Settings;
  std::u16string SettingsFile;
  TVCTaskList* TaskList = nullptr;     // owned
  TFramePanel* ListArea = nullptr;     // children
  TFrameTaskPanel* Panel = nullptr;
  TSplitterPanel* Splitter = nullptr;
  TFolderChangeMonitor* Monitor = nullptr;  // owned
  // The closing form: no further job starts.
  bool Closing = false;

 protected:
  void Destroy() override;

 private:
  void MonitorChanged(TFolderChangeMonitor* sender);
  void PanelChanged(TFrameTaskPanel* panel);
  bool CloseQuery(TFormServices* services);
  void LayoutPanes();
  void FocusFirstWaiting();
  std::u16string FTaskFolder;
  // The list width the user chose; the layout keeps it within the limits.
  int32_t FListWidth = 0;
  int32_t FSyncing = 0;
};

// The window on a new main form, placed from its settings and shown; nil without a
// form factory. The caller frees window->Services when it is done with the window.
// onJobStarted and onJobEnded, when given, hear of every job after the panel, from
// the first job on.
TMainFrame* OpenTaskListWindow(const std::u16string& taskFolder, const std::u16string& presetFolder,
                               const std::u16string& settingsFile,
                               const TTaskPanelRunner::TJobEvent& onJobStarted = {},
                               const TTaskPanelRunner::TJobEvent& onJobEnded = {});

}  // namespace tasklist
}  // namespace qv
