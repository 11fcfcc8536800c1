/*
 * Joins a task runner, a list of task rows and a task panel into one window with a movable
 * splitter, and keeps its state in an ini file. Changes come in from the folder monitor, the
 * runner's callbacks and the controls' events; the runner is updated first, then the rows are
 * matched to it, and then the panel follows the focused row. FSyncing is raised while the runner
 * or the rows are being changed, so that notifications sent meanwhile don't act on a half-updated
 * list. The window is constructed first, then sized, then started; Destroy saves the settings
 * before it takes anything apart.
 */
#include "app/TaskListWindow.h"

#include <algorithm>
#include <utility>

#include "app/TaskListView.h"
#include "app/TaskPanel.h"
#include "app/ViewerPanel.h"
#include "controls/FrameList.h"
#include "controls/FramePanel.h"
#include "controls/MessageBox.h"
#include "controls/SplitterPanel.h"
#include "controls/UnstyledControls.h"
#include "core/FileInfo.h"
#include "core/FolderMonitor.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/EncoderRun.h"
#include "encoding/TaskData.h"
#include "imaging/IconUtils.h"
#include "shell/Application.h"

namespace qv::tasklist {

namespace {

constexpr const char16_t* kMain = u"Main";
constexpr const char16_t* kTaskList = u"TaskList";
// Unscaled sizes; each use passes them through Scale, so they must not be mixed directly with
// Width or a control's position.
constexpr int32_t kSplitterWidth = 5, kListMin = 240, kPanelMin = 360;

}  // namespace

TMainFrame::TMainFrame(TFrameControl* owner, const std::u16string& taskFolder, const std::u16string& presetFolder,
                       const std::u16string& settingsFile)
    : TFormComponent(owner, true, false, true),
      Runner(MakeRef<TTaskListRunner>(taskFolder, presetFolder)),
      SettingsFile(settingsFile),
      FTaskFolder(taskFolder) {}

// Builds the controls and restores the session, but starts no job: that waits for Start, so the
// opener can still attach its own callbacks and size the window.
void TMainFrame::AfterConstruction() {
  TFormComponent::AfterConstruction();
  SetName(u"TaskListFrame");
  Settings = MakeRef<TIniFile>();
  if (!SettingsFile.empty() && FileExists(SettingsFile)) Settings->LoadFromFile(SettingsFile);
  // Must come before the first Translate call below, which would otherwise use whatever language
  // was set before.
  LocalizationLanguage = Settings->ReadString(kMain, u"Localization", u"English");
  if (Services) {
    Services->SetCaption(Translate(u"Common", u"ProgName", u"?Quorvane?") + u": " +
                         Translate(u"Common", u"TaskList", u"?Task List?"));
    Services->SetMinSize(Scale(800), Scale(600));
    Services->CloseCallback = TMethod<bool(TFormServices*)>::Bind<&TMainFrame::CloseQuery>(this);
  }
  try {
    ForceDirectories(FTaskFolder);
  } catch (const std::exception&) {
    // An unusable task folder lists no task; the runner says so when it starts.
  }

  ListArea = CreateFramePanel(CreateChildFrame(), u"ListArea");
  // The parent frame holds the panel, so the reference from its creation is given back and
  // ListArea stays a plain pointer. TaskList differs: its creation reference is kept until
  // Destroy.
  TRefObject::Release(ListArea);
  TaskList = qv::Create<TVCTaskList>(ListArea);
  TaskList->OnEdit = TTaskRowEvent::Bind<&TMainFrame::EditTask>(this);
  TaskList->OnDelete = TTaskRowEvent::Bind<&TMainFrame::DeleteTask>(this);
  TaskList->OnIsPaused = TTaskPausedQuery::Bind<&TMainFrame::IsPaused>(this);
  if (TaskList->Toggle) TaskList->Toggle->GetEvents()->Subscribe(fnContentChanged, this);
  if (TaskList->NewButton) TaskList->NewButton->GetEvents()->Subscribe(fnClick, this);
  if (TFrameList* list = TaskList->List()) list->GetEvents()->Subscribe(fnFocusedChildChanged, this);

  TTaskPanelRunner* runner = Runner->Panel();
  Panel = TFrameTaskPanel::Create(this, runner);
  Panel->OnChanged = TMethod<void(TFrameTaskPanel*)>::Bind<&TMainFrame::PanelChanged>(this);
  runner->OnProgress = TTaskPanelRunner::TPanelEvent::Bind<&TMainFrame::UpdateProgress>(this);
  runner->OnTaskFinished = TTaskPanelRunner::TTaskEvent::Bind<&TMainFrame::TaskFinished>(this);
  runner->OnOverwriteQuestion = TMethod<bool(const std::u16string&)>::Bind<&TMainFrame::AskOverwrite>(this);

  Splitter = qv::Create<TSplitterPanel>(CreateChildFrame(), uint8_t(0));
  TRefObject::Release(Splitter);
  Splitter->SetName(u"Splitter");
  if (Splitter->Helper) {
    Splitter->Helper->SetPanes(ListArea, Panel);
    Splitter->Helper->SetMinSizes(Scale(kListMin), Scale(kPanelMin));
  }
  Splitter->GetEvents()->Subscribe(fnMoved, this);

  // The settings of the last session.
  FListWidth = Settings->ReadInteger(kMain, u"TaskListWidth", Scale(kListMin));
  const int32_t showTasks = Settings->ReadInteger(kMain, u"ShowTasks", 0);
  if (TaskList->Toggle) TaskList->Toggle->SetShowFinished(showTasks != 0);
  // Restored before Start runs the runner, so a session that was left paused comes up paused.
  Panel->SetPaused(Settings->ReadString(kMain, u"Paused", u"0") == u"1");
  TIniList* known = Settings->FindSection(kTaskList);
  // Numbering starts at 1 and the first missing number ends the list: with item1, item2 and item4
  // stored, item4 is not read. An entry that exists but is empty is skipped without ending it.
  for (int32_t n = 1; TIniList::FindValue(known, u"item" + IntToText(n)); ++n) {
    const std::u16string name = TIniList::ReadString(known, u"item" + IntToText(n), u"");
    if (!name.empty()) Runner->AddKnownTask(name);
  }
  Resized();
}

// Starts the runner, fills the rows and picks the focus. The last choice wins: first the saved
// row, else the first row if nothing has the focus, and then the runner's active task over both.
void TMainFrame::Start(bool watch) {
  Ref<TMainFrame> keep(this);
  // Jobs may start inside this call and notify the panel; PanelChanged ignores that here because
  // SyncRows brings the rows up to date right after.
  ++FSyncing;
  Runner->Start(false);
  --FSyncing;
  SyncRows();
  const std::u16string active = Settings->ReadString(kMain, u"ActiveTask", u"");
  if (!TaskList->SelectByName(active) && TaskList->RowCount() > 0 && !TaskList->FocusedRow())
    TaskList->FocusTask(TaskList->Row(0)->TaskName());
  if (!Runner->Panel()->ActiveTask.empty()) TaskList->FocusTask(Runner->Panel()->ActiveTask);
  ShowSelectedTask();
  if (watch && Application && FolderMonitorFactory && !Monitor) {
    Monitor = FolderMonitorFactory(Application);
    if (Monitor) {
      // Bound before the monitor starts, so that a change reported at once already finds its
      // handler.
      Monitor->OnChange = TFolderChangeMonitor::TOnChange::Bind<&TMainFrame::MonitorChanged>(this);
      Monitor->Start(FTaskFolder, kWatchSubtree);
    }
  }
}

// Callbacks are cleared before the references go, because the runner, panel and list may be held
// elsewhere and would otherwise call into a destroyed window.
void TMainFrame::Destroy() {
  // Has to be first: it reads the list's width, the focused row, the rows and the panel's pause
  // state, which the steps below release.
  SaveSettings();
  Closing = true;
  if (Monitor) {
    Monitor->OnChange = TFolderChangeMonitor::TOnChange();
    Monitor->Stop();
    TRefObject::Release(std::exchange(Monitor, nullptr));
  }
  // Cleared only while it still points to this window, so a callback set by someone else is left
  // alone.
  if (Services && Services->CloseCallback.Data() == this) Services->CloseCallback = {};
  if (Runner) {
    TTaskPanelRunner* runner = Runner->Panel();
    runner->Closing = true;
    runner->OnProgress = {};
    runner->OnTaskFinished = {};
    runner->OnOverwriteQuestion = {};
  }
  if (Panel) Panel->OnChanged = {};
  if (TaskList) {
    TaskList->OnEdit = {};
    TaskList->OnDelete = {};
    TaskList->OnIsPaused = {};
    TRefObject::Release(std::exchange(TaskList, nullptr));
  }
  Runner = nullptr;
  Settings = nullptr;
  TFormComponent::Destroy();
}

bool TMainFrame::CloseQuery(TFormServices*) {
  // The running job stays waiting; it starts again in the next session.
  Closing = true;
  if (Runner) Runner->Panel()->Closing = true;
  return true;
}

// Does nothing without a settings file name. The focused row is stored by its control name, not
// its task name, because Start looks it up again with SelectByName, which compares control names.
void TMainFrame::SaveSettings() {
  if (!Settings || SettingsFile.empty()) return;
  if (Services) {
    std::u16string placement;
    SaveFormPlacement(placement, Services, TRect{});
    Settings->WriteString(kMain, u"MainFormSizePos", placement);
  }
  Settings->WriteString(kMain, u"TaskListWidth", IntToText(ListWidth()));
  Settings->WriteString(kMain, u"ShowTasks", u"0");
  if (TaskList)
    if (TFrameTaskListItem* row = TaskList->FocusedRow()) Settings->WriteString(kMain, u"ActiveTask", row->GetName());
  Settings->WriteString(kMain, u"Paused", IsPaused() ? u"1" : u"0");
  if (TaskList)
    for (int32_t i = 0; i < TaskList->RowCount(); ++i)
      Settings->WriteString(kTaskList, u"item" + IntToText(i + 1), TaskList->Row(i)->TaskName());
  try {
    ForceDirectories(ExtractFileDir(SettingsFile));
    Settings->SaveToFile(SettingsFile);
  } catch (const std::exception&) {
    // Settings that cannot be written keep the last session's.
  }
}

TTaskData* TMainFrame::FindTask(const std::u16string& name) { return Runner ? Runner->FindTask(name) : nullptr; }

bool TMainFrame::IsPaused() { return Panel && Panel->IsPaused(); }

void TMainFrame::EditTask(TFrameTaskListItem* row) {
  if (Runner) Runner->EditTask(row ? row->TaskName() : std::u16string());
}

void TMainFrame::DeleteTask(TFrameTaskListItem* row) {
  if (!row || !Runner || !TaskList) return;
  Ref<TMainFrame> keep(this);
  // A copy, since the row that owns the name may go while the runner deletes the task.
  const std::u16string name = row->TaskName();
  // Read before the deletion, which stops the job and so would change the answer.
  const bool running = Runner->Panel()->ActiveTask == name && Runner->Panel()->JobRunning();
  // The next row takes the focus, or the previous one when the last goes.
  int32_t index = -1;
  // With three rows, deleting index 1 moves the focus to index 2, and deleting index 2 moves it to
  // index 1. For the only row there is no neighbour and next stays nil.
  for (int32_t i = 0; i < TaskList->RowCount(); ++i)
    if (TaskList->Row(i) == row) index = i;
  TFrameTaskListItem* next = nullptr;
  if (index >= 0 && index + 1 < TaskList->RowCount())
    next = TaskList->Row(index + 1);
  else if (index > 0)
    next = TaskList->Row(index - 1);
  // Keeps the neighbour alive through the deletion, which may change the rows; its List and
  // visibility are checked again below before its task is shown.
  const Ref<TFrameTaskListItem> keepNext(next);
  if (next) TaskList->FocusTask(next->TaskName());
  // The runner stops the job before the folder goes.
  Runner->DeleteTask(name);
  if (!Panel) return;
  if (running) Panel->Content->SetVisible(false);
  // The panel leaves the task at once, before the folder's change is seen.
  if (TTaskData* shown = Panel->ShownTask(); shown && shown->Name == name)
    Panel->ShowTask(next && next->List && next->GetVisible() ? next->Task() : nullptr);
  Panel->UpdateButtons();
}

void TMainFrame::MonitorChanged(TFolderChangeMonitor*) {
  Ref<TMainFrame> keep(this);
  FolderChanged();
  // The change came from outside any input or tick of the form: the form draws it now
  // (a deleted row would otherwise stay on the screen until the next input).
  if (Services && !Closing) Services->Refresh();
}

// Brings the runner, the rows and the panel in line with the task folder, in that order. A hidden
// window is shown once there are rows.
void TMainFrame::FolderChanged() {
  if (Closing || !Runner) return;
  Ref<TMainFrame> keep(this);
  // Remembered so that the focus moves only when another task has become active. Without the
  // comparison each folder change would pull the selection back to the running task.
  const std::u16string before = Runner->Panel()->ActiveTask;
  ++FSyncing;
  Runner->FolderChanged();
  --FSyncing;
  SyncRows();
  if (TaskList->RowCount() > 0 && Services && !IsFormShown(Services)) ShowForm(Services);
  const std::u16string active = Runner->Panel()->ActiveTask;
  if (!active.empty() && active != before) TaskList->FocusTask(active);
  ShowSelectedTask();
  if (TaskList->Toggle) TaskList->Toggle->SetEnabled(TaskList->RowCount() > 0);
}

// The runner handles the end of the task even while the window is closing; only the view updates
// after it are skipped then.
void TMainFrame::TaskFinished(TTaskPanelRunner* panel, TTaskData* task) {
  if (!Runner) return;
  Ref<TMainFrame> keep(this);
  // The runner may drop the task from its list during the call, yet its name is needed afterwards.
  Ref<TTaskData> hold(task);
  ++FSyncing;
  Runner->TaskFinished(panel, task);
  --FSyncing;
  if (Closing) return;
  SyncRows();
  // Forced, so the row is redrawn from the task even if its view does not count as outdated; this
  // replaces the progress bar's running state.
  if (task) TaskList->UpdateRow(task->Name, nullptr, true);
  FocusFirstWaiting();
  // With nothing left to run the panel shows the focused row's task.
  if (Runner->Panel()->ActiveTask.empty()) ShowSelectedTask();
  Panel->UpdateContent();
  Panel->UpdateButtons();
  Invalidate();
}

// Moves the focus to the first waiting task in row order; when none waits, the focus stays where
// it is.
void TMainFrame::FocusFirstWaiting() {
  for (int32_t i = 0; i < TaskList->RowCount(); ++i) {
    TFrameTaskListItem* row = TaskList->Row(i);
    if (row->Task() && row->Task()->GetTaskState() == kJobWaiting) {
      TaskList->FocusTask(row->TaskName());
      return;
    }
  }
}

// Passes the job's percentage to the task's rows, which turn it into the whole task's share.
// Without a run the percentage is 0 and the task's figures stay untouched.
void TMainFrame::UpdateProgress(TTaskPanelRunner* panel) {
  if (!panel || panel->ActiveTask.empty() || !TaskList) return;
  TEncoderRun* run = panel->Run();
  const double percent = run ? run->GetProgress() : 0;
  TaskList->ShowProgress(panel->ActiveTask, percent);
  if (TTaskData* task = FindTask(panel->ActiveTask); task && run) {
    // Written into "TaskData" with the job's next state change.
    task->FPS = run->GetFPS();
    // The elapsed time is unsigned and the field is signed, so it is capped: 3000000000 is stored
    // as 2147483647 instead of turning negative.
    task->TimeElapsed = static_cast<int32_t>(std::min<uint32_t>(run->GetElapsed(), 2147483647u));
  }
}

// Rows are passed directly and unforced, so only those whose task or pause state changed rebuild
// their view. Ignored during syncing, as SyncRows follows there.
void TMainFrame::PanelChanged(TFrameTaskPanel*) {
  if (FSyncing || Closing || !TaskList || !Runner) return;
  // A job started or ended: the active task's row shows its new state.
  for (int32_t i = 0; i < TaskList->RowCount(); ++i) TaskList->UpdateRow(u"", TaskList->Row(i), false);
}

// Focus changes made while the rows are rebuilt do not reach the panel, so a caller that wants the
// panel to follow must call ShowSelectedTask itself.
void TMainFrame::SyncRows() {
  if (!TaskList || !Runner) return;
  ++FSyncing;
  TaskList->SyncRows(Runner->Rows());
  --FSyncing;
}

// When the focused row is hidden by the filter, the panel keeps the task it had but is disabled,
// so its buttons cannot act on a task the list doesn't show.
void TMainFrame::ShowSelectedTask() {
  if (!TaskList || !Panel) return;
  TFrameTaskListItem* row = TaskList->FocusedRow();
  if (!row) {
    // No row to show (the last one was deleted): the panel offers nothing for a task
    // that is gone.
    Panel->ShowTask(nullptr);
    Panel->SetEnabled(true);
    return;
  }
  const bool visible = row->GetVisible();
  if (visible) Panel->ShowTask(row->Task());
  Panel->SetEnabled(visible);
}

bool TMainFrame::AskOverwrite(const std::u16string& text) {
  const std::u16string buttons[] = {Translate(u"Common", u"BtnContinue", u"BtnContinue?"),
                                    Translate(u"Common", u"BtnCancel", u"BtnCancel?")};
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikQuestion);
  const int32_t answer =
      ShowMessageBox(Services, text, Translate(u"Common", u"ProgName", u"?Quorvane?"), buttons, 1, icon, 0, 1);
  // Answers follow the order of the buttons array: 0 is Continue and 1 is Cancel, so anything but
  // 1 lets the overwrite go ahead.
  return answer != 1;
}

// At scale 1 and a window width of 1080 the range is 240 to 720, so 900 becomes 720 and 100
// becomes 240. In a window 500 wide the upper limit is 140, below the lower one, and the list's
// minimum wins with 240.
int32_t TMainFrame::ClampListWidth(int32_t width) {
  const int32_t low = Scale(kListMin), high = Width - Scale(kPanelMin);
  return std::max(low, std::min(width, high));
}

int32_t TMainFrame::ListWidth() const { return ListArea ? ListArea->Width : FListWidth; }

// Keeps the wish unclamped, so a width too large for the window now takes effect once the window
// grows.
void TMainFrame::SetListWidth(int32_t width) {
  FListWidth = width;
  Resized();
}

// The splitter's position decides both panes: at x 240 and a width of 5 the list spans 0 to 240
// and the panel starts at 245.
void TMainFrame::LayoutPanes() {
  if (!Splitter) return;
  const int32_t x = Splitter->GetPosition().x;
  ListArea->SetBounds(TRect{0, 0, x, Height});
  Panel->SetBounds(TRect{x + Splitter->Width, 0, Width, Height});
}

// Starts from the wished width each time, not from the current position, so a list squeezed by a
// small window gets its width back. Calls before the splitter exists or the window has a width
// only reach the base class.
void TMainFrame::Resized() {
  TFormComponent::Resized();
  if (!Splitter || Width <= 0) return;
  const int32_t x = ClampListWidth(FListWidth);
  ++FSyncing;
  Splitter->SetBounds(TRect{x, 0, x + Scale(kSplitterWidth), Height});
  --FSyncing;
  LayoutPanes();
}

// The space key is tried only when the panel has a preview file; a key that isn't used there goes
// on to the base class.
void TMainFrame::KeyEventBubble(TKeyboardData* key) {
  if (Panel && !Panel->PreviewFile.empty() && TaskListSpaceKey(key, Panel->ShownTask(), Panel->Preview)) return;
  TFormComponent::KeyEventBubble(key);
}

void TMainFrame::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (TaskList && sender) {
    Ref<TMainFrame> keep(this);
    if (value == fnContentChanged && sender == TaskList->Toggle) {
      // The toggle may be set by the list's own refresh inside SyncRows; filtering then would
      // interrupt that refresh, which applies the filter itself at its end.
      if (FSyncing) return;
      // The rows follow the toggle first (the list may hear of it after the window):
      // the panel goes by the focused row as it is now shown or hidden.
      TaskList->ApplyFilter();
      ShowSelectedTask();
      return;
    }
    if (value == fnFocusedChildChanged && sender == TaskList->List()) {
      if (!FSyncing) ShowSelectedTask();
      return;
    }
    if (value == fnClick && sender == TaskList->NewButton) {
      EditTask(nullptr);
      return;
    }
    if (value == fnMoved && sender == Splitter) {
      // A drag is the user's choice; a squeeze by a smaller window is not.
      if (Splitter->Helper && Splitter->Helper->Dragging) FListWidth = Splitter->GetPosition().x;
      LayoutPanes();
      return;
    }
  }
  TFormComponent::HandleEvent(sender, value, param);
}

// Creates, places and starts the window, or returns nil when the form services or their root
// control are not available. The returned pointer carries no reference for the caller.
TMainFrame* OpenTaskListWindow(const std::u16string& taskFolder, const std::u16string& presetFolder,
                               const std::u16string& settingsFile, const TTaskPanelRunner::TJobEvent& onJobStarted,
                               const TTaskPanelRunner::TJobEvent& onJobEnded) {
  TFormServices* services = CreateFormServices(fkMainWindow, false);
  if (!services) return nullptr;
  if (!services->RootControl) {
    TRefObject::Free(services);
    return nullptr;
  }
  auto* window = qv::Create<TMainFrame>(services->RootControl, taskFolder, presetFolder, settingsFile);
  TRefObject::Release(window);  // the root holds it
  const int32_t w = window->Scale(1080), h = window->Scale(650);
  // The settings were loaded during creation, so they can be read here. With nothing saved, the
  // placement at scale 1 is "0,0,1080,650,0".
  const std::u16string placement = window->Settings->ReadString(
      kMain, u"MainFormSizePos", u"0,0," + IntToText(w) + u"," + IntToText(h) + u",0");
  RestoreFormPlacement(services, placement, TRect{}, w, h);
  ShowForm(services);
  window->Resized();
  // Set before Start, which may already run the first job; set later, that job's start would go
  // unreported.
  window->Panel->OnJobStarted = onJobStarted;
  window->Panel->OnJobEnded = onJobEnded;
  window->Start(true);
  return window;
}

}  // namespace qv::tasklist
