// The task list of the task-list window: one row per task (its first file, how many
// more, a progress bar with the task's state, edit and delete buttons) in a scrolling
// list under a New-task button, and the toggle below the rows that shows or hides the
// finished tasks. The rows follow the task runner's list; the window binds the row
// buttons to the runner. Also the texts and button rules of the task panel, and the
// task list's embedded icons.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameList.h"
#include "controls/FramePanel.h"
#include "controls/PressTracker.h"
#include "core/Events.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TFrameButton;
class TFrameCaption;
class TFrameListBox;
class TFrameSmallProgress;
class TFrameSpeedButton;
class TKeyboardData;
class TTaskData;
class TVCTaskList;
class TVCViewerPanel;

// Notifications of a row to its list: its edit and delete buttons were clicked.
enum : int32_t { tlnEditTask = 4196, tlnDeleteTask = 4211 };

// ---- Icons ------------------------------------------------------------------------------

// The icon size level of a form's scale factor: 3 from 2, 2 from 1.5, 1 from 1.25, else 0.
int32_t TaskIconLevel(double scale);
// The embedded icon "taskedit", "taskdelete" (16, 20, 24, 32 px) or "taskarrow" (12,
// 15, 18, 24 px) of the level, as a new 32-bit bitmap (the caller's reference); nil for
// another name.
TDirectBitmap* LoadTaskListIcon(const std::u16string& name, int32_t level);
// The progress window's ready mark "encoder_preview_readycheck" (64 × 64), a new bitmap.
TDirectBitmap* LoadReadyMarkPicture();

// ---- Rows -------------------------------------------------------------------------------

using TTaskPausedQuery = TMethod<bool()>;

class TFrameTaskListItem : public TFrameListItem {
  QV_CLASS(TFrameTaskListItem, TFrameListItem)
 public:
  // A row at the index of the list showing the task (the row holds a reference).
  TFrameTaskListItem(TFrameList* list, int32_t index, TTaskData* task, const TTaskPausedQuery& isPaused);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // Shows another task object (or the same one re-read) and updates the view.
  void SetTask(TTaskData* task);
  // Caption, more-files line and the state's bar and text from the task.
  void UpdateView();
  // The bar while the task's first waiting job runs at jobPercent: the whole task's
  // share done, without text.
  void ShowProgress(double jobPercent);
  // The task changed since the view was made from it (its "TaskData" time or its job
  // states) or the runner's pause did, or the task cannot be read.
  bool ViewOutdated() const;

  TTaskData* Task() const { return FTask.Get(); }
  const std::u16string& TaskName() const;

  // Where the row's text and bar go: the caption, the more-files caption (empty
  // without one) and the bar, stacked from the top with one gap above each and below
  // the bar, where the row ends (Height). The captions end before textRight.
  struct TRowLayout {
    TRect Caption, MoreFiles, Bar;
    int32_t Height = 0;
  };
  TRowLayout LayoutRow(int32_t width, int32_t textRight);

  TFrameCaption* Caption = nullptr;        // children
  TFrameCaption* MoreFiles = nullptr;      // nil for a task of one job
  TFrameSmallProgress* Progress = nullptr;
  TFrameSpeedButton* EditButton = nullptr;
  TFrameSpeedButton* DeleteButton = nullptr;
  TTaskPausedQuery IsPaused;

 protected:
  void Destroy() override;

 private:
  std::string ViewKey() const;
  void UpdateIcons();
  Ref<TTaskData> FTask;
  std::string FViewKey;
  bool FIconsDark = false;
  int32_t FIconLevel = -1;
};

// ---- Show/hide toggle -------------------------------------------------------------------

class TFrameShowHideTaskControl : public TFramePanel {
  QV_CLASS(TFrameShowHideTaskControl, TFramePanel)
 public:
  explicit TFrameShowHideTaskControl(TDrawFrame* frame);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;

  // Stores the state, shows its text and arrow and notifies fnContentChanged (1), with
  // the parameter 1 when the list's own refresh set it (a window that follows the
  // toggle's changes passes over those) and 0 otherwise.
  void SetShowFinished(bool state, bool byRefresh = false);

  bool ShowFinished = true;
  TFrameCaption* Caption = nullptr;  // child
  TFrameImage* Arrow = nullptr;      // on the caption
  TPressTracker Press;

 private:
  void UpdateArrow();
  int32_t FArrowLevel = -1;
  bool FArrowDark = false;
};

// ---- The list ---------------------------------------------------------------------------

using TTaskRowEvent = TMethod<void(TFrameTaskListItem* row)>;

class TVCTaskList : public TEventHandler {
  QV_CLASS(TVCTaskList, TEventHandler)
 public:
  // The list box, the New-task button in its header and the toggle, on the host.
  explicit TVCTaskList(TFrameControl* host);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  // Makes the rows those of the tasks, in their order (the runner's Rows()): rows of
  // tasks no longer listed go, new tasks get a row, changed ones update. The focus
  // stays on its task, else on the row at its index (the last row when the index is
  // past the end); with no focus and rows, the first row. The toggle then shows the
  // finished tasks when a visible row shows one, and the filter is applied.
  void SyncRows(const std::vector<Ref<TTaskData>>& tasks);
  // A new row at the end for the task.
  TFrameTaskListItem* AddRow(TTaskData* task);
  // Without a row, the last row of that task name; it updates its view when forced
  // or its task changed. The row, or nil when none was found.
  TFrameTaskListItem* UpdateRow(const std::u16string& taskName, TFrameTaskListItem* row, bool force);
  // Focuses the first row whose control name equals the text; true when found.
  bool SelectByName(const std::u16string& text);
  // Focuses the row of the task name; true when found.
  bool FocusTask(const std::u16string& taskName);
  // Every row of the task shows the running job's progress.
  void ShowProgress(const std::u16string& taskName, double jobPercent);
  // Rows of unfinished tasks are visible, finished ones only while the toggle shows them.
  void ApplyFilter();
  // The toggle just below the last visible row, never below the list's visible area.
  void LayoutToggle();
  void HostResized();

  int32_t RowCount() const;
  TFrameTaskListItem* Row(int32_t index) const;
  TFrameTaskListItem* FocusedRow() const;
  // The last row of the task name, or nil.
  TFrameTaskListItem* FindRow(const std::u16string& taskName) const;
  TFrameList* List() const;

  TFrameControl* Host = nullptr;                 // not counted
  TFrameListBox* ListBox = nullptr;              // the host's child
  TFrameButton* NewButton = nullptr;             // in the list box's header
  TFrameShowHideTaskControl* Toggle = nullptr;   // the host's child
  TTaskRowEvent OnEdit, OnDelete;
  TTaskPausedQuery OnIsPaused;

 protected:
  void Destroy() override;
};

// ---- Task panel rules -------------------------------------------------------------------

// What the task panel's content area and buttons show for the shown task (nil: none),
// whether it is the active task, whether a task is active and whether the runner is
// paused.
struct TTaskPanelButtons {
  bool ContentVisible = false;
  bool StartEnabled = false;
  bool PlayVisible = false;
  bool ShowInFolderVisible = false;
  bool StopVisible = false;
  bool PauseVisible = false;
};
TTaskPanelButtons TaskPanelButtons(const TTaskData* shown, bool shownIsActive, bool anyActive, bool paused);
// The status bar's fields of a finished task: [VideoOutput] "TimeElapsed" + ": " + the
// time as FormatMilliseconds gives it (the unknown text for 0), and the FPS with two
// decimals and "." + " " + [VideoOutput] "FPS" (the unknown text when not above 0).
std::u16string TaskTimeElapsedText(const TTaskData* task);
std::u16string TaskFPSText(const TTaskData* task);
// Space in the task-list window: toggles the preview's playback when the selected task
// is finished and marks the key handled; true when it did.
bool TaskListSpaceKey(TKeyboardData* key, const TTaskData* selected, TVCViewerPanel* preview);

}  // namespace qv
