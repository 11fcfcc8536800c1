/*
 * Shows one task of a runner: the running job's progress view, the preview of a finished output or
 * the reason a job was skipped, with a bar of buttons below. The runner holds the state; the panel
 * derives what is visible from it in UpdateButtons and UpdateContent, so these must run after a
 * change of the shown task, the pause or a job. The runner's job events reach JobStarted, which
 * embeds a progress view, and JobEnded, which refreshes the panel, while Tick drives the runner
 * for as long as a run is under way. Clicks come back through HandleEvent, and OnChanged and the
 * job events are passed on to the panel's own listeners last.
 */
#include "app/TaskPanel.h"

#include <algorithm>
#include <utility>

#include "app/EncoderWindow.h"
#include "app/OutputOpener.h"
#include "app/TaskListView.h"
#include "app/ViewerPanel.h"
#include "controls/ControlStyles.h"
#include "controls/FormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/FramePanel.h"
#include "controls/Memo.h"
#include "controls/MessageBox.h"
#include "controls/ToolBars.h"
#include "controls/UnstyledControls.h"
#include "core/FileInfo.h"
#include "playback/ShowViewer.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "imaging/IconUtils.h"

namespace qv {

namespace {

// Returns null when no dialog button could be made, which is why the users of these buttons test
// them first. The handler receives fnClick with the button as sender, and the flag sets only the
// first visibility, as UpdateButtons decides it later.
TFrameButton* NewPanelButton(TFrameControl* parent, TEventHandler* handler, const std::u16string& name,
                             const std::u16string& text, bool shown) {
  TFrameButton* b = NewDialogButton(parent, name);
  if (!b) return nullptr;
  b->GetCaption()->SetText(text);
  // The panel gives its buttons their width (125): not the dialog default, which cuts
  // off longer captions such as "Show in Folder".
  b->SetWidthFlags(bsfTakeGivenSize);
  // Tab reaches them, so Start, Pause, Stop, Show in Folder and Play can be pressed
  // from the keyboard too (Space or Enter on the focused button).
  b->SetTabStop(true);
  b->SetVisible(shown);
  b->GetEvents()->Subscribe(fnClick, handler);
  return b;
}

}  // namespace

TFrameTaskPanel::TFrameTaskPanel(TDrawFrame* frame) : TFrameControl(frame) {}

// The returned pointer is borrowed: the creation reference is given up here and the parent keeps
// the panel alive.
TFrameTaskPanel* TFrameTaskPanel::Create(TFrameControl* parent, TTaskPanelRunner* runner) {
  auto* panel = qv::Create<TFrameTaskPanel>(parent->CreateChildFrame());
  TRefObject::Release(panel);  // the parent holds it
  panel->SetRunner(runner);
  return panel;
}

// Each Release after a creation gives up the creation reference, so the controls live as long as
// their parent holds them and the members must not be used beyond that. Everything but the button
// bar and Start begins hidden, until a runner and a task say what to show.
void TFrameTaskPanel::AfterConstruction() {
  TFrameControl::AfterConstruction();
  SetName(u"TFrameTaskPanel");
  Content = CreateFramePanel(CreateChildFrame(), u"content");
  TRefObject::Release(Content);
  Content->SetVisible(false);
  ButtonBar = CreateFramePanel(CreateChildFrame(), u"buttons");
  TRefObject::Release(ButtonBar);
  StartButton = NewPanelButton(ButtonBar, this, u"start", Translate(u"Common", u"BtnStart", u"?Start?"), true);
  ShowButton =
      NewPanelButton(ButtonBar, this, u"show", Translate(u"Common", u"ShowInExplorer", u"?ShowInFolder?"), false);
  StopButton = NewPanelButton(ButtonBar, this, u"stop", Translate(u"Common", u"BtnStop", u"?Canceled?"), false);
  PauseButton = NewPanelButton(ButtonBar, this, u"pause", Translate(u"Common", u"BtnPaused", u"?Pause?"), false);
  PlayButton = NewPanelButton(ButtonBar, this, u"play", Translate(u"VideoOutput", u"BtnPlay", u"?Play?"), false);

  Preview = TVCViewerPanel::Create(this);
  Preview->SetVisible(false);
  OutputCaption = CreateFrameCaption(CreateChildFrame(), u"output");
  TRefObject::Release(OutputCaption);
  OutputCaption->SetVisible(false);
  StatusBar = CreateFramePanel(CreateChildFrame(), u"StatusBar");
  TRefObject::Release(StatusBar);
  StatusBar->SetVisible(false);
  TFramePanel* line = CreateFramePanel(StatusBar->CreateChildFrame(), u"border");
  TRefObject::Release(line);
  line->SetColor(GetStyles()->Separator);
  StatusHelper = CreateStatusBar(StatusBar, u"StatusBarHelper", true);
  TRefObject::Release(StatusHelper);  // the status bar's tags hold it
  StatusHelper->SetMargins(TRect{Scale(2), Scale(5), Scale(2), Scale(5)});
  ElapsedField = static_cast<TFrameCaption*>(
      StatusHelper->AddItemControl(0, &CreateStatusLabel, u"TimeElapsed", IntToText(Scale(170))));
  FpsField = static_cast<TFrameCaption*>(
      StatusHelper->AddItemControl(1, &CreateStatusLabel, u"Status_FPS", IntToText(Scale(100))));

  FailureCaption = CreateFrameCaption(CreateChildFrame(), u"failure");
  TRefObject::Release(FailureCaption);
  TFontParams bold;
  bold.Style = fsBold;
  FailureCaption->SetOwnFont(bold, fpStyle);
  FailureCaption->SetVisible(false);
  FailureClip = CreateFrameCaption(CreateChildFrame(), u"failureclip");
  TRefObject::Release(FailureClip);
  FailureClip->SetVisible(false);
  FailureText = CreateFrameMemo(CreateChildFrame(), u"failuretext");
  TRefObject::Release(FailureText);
  FailureText->SetReadOnly(true);
  FailureText->SetWordWrap(true);
  FailureText->SetVisible(false);
  UpdateButtons();
}

// An event is cleared only if it is still bound to this panel, so another listener that has taken
// over the runner is not cut off. The progress view goes before the runner reference, since it is
// attached to the runner's run.
void TFrameTaskPanel::Destroy() {
  if (Runner) {
    if (Runner->OnJobStarted.Data() == this) Runner->OnJobStarted = {};
    if (Runner->OnJobEnded.Data() == this) Runner->OnJobEnded = {};
  }
  DropEncoder();
  Runner = nullptr;
  if (Opener) Opener->Close();
  TRefObject::Release(std::exchange(Opener, nullptr));
  TFrameControl::Destroy();
}

// Takes over the runner's job events by assignment, which replaces whoever listened there before.
// Others who want to hear of jobs should use the panel's own OnJobStarted and OnJobEnded, which
// are called after the panel has updated itself.
void TFrameTaskPanel::SetRunner(TTaskPanelRunner* runner) {
  Runner = Ref<TTaskPanelRunner>(runner);
  if (!Runner) return;
  Runner->OnJobStarted = TTaskPanelRunner::TJobEvent::Bind<&TFrameTaskPanel::JobStarted>(this);
  Runner->OnJobEnded = TTaskPanelRunner::TJobEvent::Bind<&TFrameTaskPanel::JobEnded>(this);
  UpdateButtons();
}

TTaskData* TFrameTaskPanel::ShownTask() const { return Runner ? Runner->ShownTask() : nullptr; }

bool TFrameTaskPanel::IsPaused() const { return Runner && Runner->IsPaused(); }

// The member is emptied before the view is removed, so a nested or second call finds nothing to
// do. OwnerNotify is cleared first to keep the view from calling its owner during its removal.
void TFrameTaskPanel::DropEncoder() {
  TKroFrameEncoder* encoder = std::exchange(Encoder, nullptr);
  if (!encoder) return;
  encoder->OwnerNotify = {};
  if (TFrameControl* parent = encoder->Parent)
    if (TFrameControl* child = parent->DeleteChild(encoder->Index)) TRefObject::Free(child);
}

// Also runs for a job that could not start: the previous view goes and the preview is hidden, but
// no new view is made. The panel holds a reference to itself because the listeners called at the
// end may let go of it.
void TFrameTaskPanel::JobStarted(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok,
                                 const std::u16string& text) {
  Ref<TFrameTaskPanel> keep(this);
  DropEncoder();
  Preview->SetPaused(true);
  Preview->SetVisible(false);
  OutputCaption->SetVisible(false);
  StatusBar->SetVisible(false);
  if (ok && panel->Run()) {
    // The view takes the form's close question and smallest size for itself, as a
    // window of its own would: an embedded one leaves them to the task list.
    TFormServices* services = GetFormServices(this);
    TMethod<bool(TFormServices*)> closeCallback;
    int32_t minWidth = 0, minHeight = 0;
    if (services) {
      closeCallback = services->CloseCallback;
      minWidth = services->MinWidth;
      minHeight = services->MinHeight;
    }
    auto* encoder = qv::Create<TKroFrameEncoder>(Content, false, false, false);
    TRefObject::Release(encoder);  // the content area holds it
    // Restored directly after construction; otherwise closing the form would ask this view and no
    // longer the task list.
    if (services) {
      services->CloseCallback = closeCallback;
      services->SetMinSize(minWidth, minHeight);
    }
    encoder->SetEmbedded();
    encoder->AttachRun(panel->Run());
    Encoder = encoder;
    LayoutContent();
    // Asks for the first tick of this run; after that, Tick requests each following one itself.
    RequestControlTick(this);
  }
  UpdateButtons();
  if (OnChanged) OnChanged(this);
  if (OnJobStarted) OnJobStarted(panel, task, job, ok, text);
}

// The progress view is not dropped here. It stays in the content area until the next JobStarted or
// Destroy, and UpdateButtons decides whether that area is visible.
void TFrameTaskPanel::JobEnded(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok,
                               const std::u16string& text) {
  Ref<TFrameTaskPanel> keep(this);
  // The shown task's failure appears at once, also when it is not the task that ran.
  if (Runner && Runner->ShownTask() == task) UpdateContent();
  UpdateButtons();
  if (OnChanged) OnChanged(this);
  if (OnJobEnded) OnJobEnded(panel, task, job, ok, text);
}

void TFrameTaskPanel::ShowTask(TTaskData* task) {
  if (!Runner) return;
  Ref<TFrameTaskPanel> keep(this);
  // Keeps the task alive during the switch, whatever the runner lets go of.
  Ref<TTaskData> hold(task);
  // Must be read before the runner switches, because afterwards the comparison would no longer
  // tell a new selection from a repeated one.
  const bool same = Runner->ShownTask() == task;
  Runner->ShowTask(task);
  // The refresh is skipped only when the same finished task is shown again with its preview
  // loaded, since UpdateContent would pause a preview that is playing.
  if (!same || !task || task->GetTaskState() != kJobFinished || PreviewFile.empty()) UpdateContent();
  UpdateButtons();
}

void TFrameTaskPanel::SetPaused(bool paused) {
  if (!Runner) return;
  Runner->SetPaused(paused);
  // The caption names what the next click will do, so a paused runner shows Resume and a running
  // one Pause.
  if (PauseButton)
    PauseButton->GetCaption()->SetText(paused ? Translate(u"Common", u"BtnResume", u"?Resume?")
                                              : Translate(u"Common", u"BtnPaused", u"?Pause?"));
  UpdateButtons();
}

// Lifts the pause through SetPaused, so that the button caption changes back too, before asking
// the runner to start. The content is refreshed even if nothing started, and the result tells the
// caller which it was.
bool TFrameTaskPanel::StartShown() {
  if (!Runner) return false;
  Ref<TFrameTaskPanel> keep(this);
  SetPaused(false);
  bool started = Runner->StartNext(true);
  UpdateContent();
  UpdateButtons();
  if (OnChanged) OnChanged(this);
  return started;
}

// Does nothing until both the buttons and a runner exist. It ends with a full layout.
void TFrameTaskPanel::UpdateButtons() {
  if (!StartButton || !Runner) return;
  TTaskData* shown = Runner->ShownTask();
  const bool active = !Runner->ActiveTask.empty();
  // The active task is known by name, and an empty name means none. With "A" shown and "B" active,
  // the second argument is false and the third true: something runs, but not the shown task.
  const TTaskPanelButtons b =
      TaskPanelButtons(shown, shown && active && shown->Name == Runner->ActiveTask, active, Runner->IsPaused());
  Content->SetVisible(b.ContentVisible);
  StartButton->SetEnabled(b.StartEnabled);
  if (PlayButton) PlayButton->SetVisible(b.PlayVisible);
  if (ShowButton) ShowButton->SetVisible(b.ShowInFolderVisible);
  if (StopButton) StopButton->SetVisible(b.StopVisible);
  if (PauseButton) PauseButton->SetVisible(b.PauseVisible);
  Resized();
}

// A finished task gets preview, output path and status; a skipped one gets the failure texts; any
// other state, or no task, gets neither. PreviewFile names the loaded clip and is cleared when it
// no longer applies, so that coming back to a finished task loads its clip again.
void TFrameTaskPanel::UpdateContent() {
  if (!Runner) return;
  TTaskData* shown = Runner->ShownTask();
  Preview->SetPaused(true);
  const bool finished = shown && shown->GetTaskState() == kJobFinished;
  Preview->SetVisible(finished);
  OutputCaption->SetVisible(finished);
  StatusBar->SetVisible(finished);
  ShowFailure(shown && shown->GetTaskState() == kJobSkipped ? shown : nullptr);
  if (!finished) {
    PreviewFile.clear();
    return;
  }
  // Only the first job's output is previewed, even for a task with several jobs. The path is still
  // written to the caption when the file no longer exists.
  const std::u16string output = shown->JobOutput(0);
  if (!output.empty() && FileExists(output)) {
    // A clip that is already loaded is not loaded again by a mere refresh.
    if (output != PreviewFile && Preview->ShowClip(output)) PreviewFile = output;
    if (Preview->Viewer) Preview->Viewer->UpdateRect();
  } else {
    PreviewFile.clear();
  }
  OutputCaption->SetText(output);
  ElapsedField->SetText(TaskTimeElapsedText(shown));
  FpsField->SetText(TaskFPSText(shown));
  StatusHelper->Layout();
  Resized();
}

// Null, or a task without a skipped job, hides all three failure controls. Jobs count from 0 but
// are shown from 1: if the second of three jobs was skipped, job is 1 and the heading reads
// "Skipped: 2 / 3" in the default text. A single job gets no numbers.
void TFrameTaskPanel::ShowFailure(TTaskData* task) {
  int32_t job = -1;
  for (int32_t j = 0; task && j < task->GetJobCount() && job < 0; ++j)
    if (task->GetJobState(j) == kJobSkipped) job = j;
  const bool shown = job >= 0;
  FailureCaption->SetVisible(shown);
  FailureClip->SetVisible(shown);
  FailureText->SetVisible(shown);
  if (!shown) return;
  // The task stopped at its first skipped job: which one, its clip and why.
  std::u16string heading = Translate(u"Task", u"Skipped", u"Skipped");
  if (task->GetJobCount() > 1)
    heading += u": " + IntToText(job + 1) + u" / " + IntToText(task->GetJobCount());
  FailureCaption->SetText(heading);
  FailureClip->SetText(task->JobClip(job));
  // The recorded reason comes first; the cancel text stands in only when there is none.
  std::u16string why = task->JobFailure(job);
  if (why.empty() && task->JobCancelled(job)) why = u"Cancelled.";
  if (FailureText->GetText() != why) FailureText->SetText(why);
  LayoutFailure();
}

// Stacks heading, clip and reason, the reason taking the height left above the buttons. Unscaled,
// at 400 by 300 with captions 16 high, they lie at 20 to 36 and 46 to 62, and the memo runs from
// 72 to 300 - 48 - 10 = 242. In a low panel the memo shrinks to no height instead of a negative
// one.
void TFrameTaskPanel::LayoutFailure() {
  if (!FailureCaption) return;
  const int32_t gap = Scale(10), left = 2 * gap, right = std::max(left, Width - 2 * gap);
  int32_t y = 2 * gap;
  for (TFrameCaption* c : {FailureCaption, FailureClip}) {
    const int32_t h = c->GetPreferredHeight(right - left);
    c->SetBounds(TRect{left, y, right, y + h});
    y += h + gap;
  }
  const int32_t bottom = std::max(y, Height - Scale(48) - gap);
  FailureText->SetBounds(TRect{left - Scale(5), y, right + Scale(5), bottom});
}

void TFrameTaskPanel::MissingOutput(const char16_t* captionKey, const char16_t* captionDefault) {
  const std::u16string buttons[] = {Translate(u"Common", u"BtnOK", u"OK?")};
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikInformation);
  ShowMessageBox(GetFormServices(this), Translate(u"Messages", u"OutputFileDelete", u"File not exists?"),
                 Translate(u"Messages", captionKey, captionDefault), buttons, 0, icon, 0, 0);
}

// Made on first use and kept for later calls; Destroy closes and releases it.
TOutputOpener* TFrameTaskPanel::OutputOpener() {
  if (!Opener) Opener = qv::Create<TOutputOpener>(this);
  return Opener;
}

// The file is looked up at the moment of the click, because it may have been moved or deleted
// since the job finished.
void TFrameTaskPanel::PlayOutput() {
  TTaskData* shown = ShownTask();
  const std::u16string output = shown ? shown->JobOutput(0) : std::u16string();
  if (!output.empty() && FileExists(output)) {
    OutputOpener()->Play(output);
    return;
  }
  MissingOutput(u"OutputPlay", u"Play File Error?");
}

void TFrameTaskPanel::ShowOutputInFolder() {
  TTaskData* shown = ShownTask();
  const std::u16string output = shown ? shown->JobOutput(0) : std::u16string();
  if (!output.empty() && FileExists(output)) {
    OutputOpener()->Reveal(output);
    return;
  }
  MissingOutput(u"OutputExplorer", u"Explorer file error?");
}

// The panel holds itself during a click, as the actions call listeners that may release it.
// Handled clicks end here; everything else goes to the base class.
void TFrameTaskPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnClick && sender && Runner) {
    Ref<TFrameTaskPanel> keep(this);
    if (sender == StartButton) {
      StartShown();
      return;
    }
    if (sender == PauseButton) {
      SetPaused(!Runner->IsPaused());
      return;
    }
    // The click is handed to the view's own cancel button, so nothing is stopped here directly,
    // and without a progress view it has no effect.
    if (sender == StopButton) {
      // The progress window asks before it cancels.
      if (Encoder && Encoder->CancelButton) Encoder->HandleEvent(Encoder->CancelButton, fnClick, 0);
      return;
    }
    if (sender == PlayButton) return PlayOutput();
    if (sender == ShowButton) return ShowOutputInFolder();
  }
  TFrameControl::HandleEvent(sender, value, param);
}

// Needed on creation of a view as well as on a resize, since a new view would otherwise have no
// bounds until the next layout.
void TFrameTaskPanel::LayoutContent() {
  if (Encoder && Content) Encoder->SetBounds(TRect{0, 0, Content->Width, Content->Height});
}

// Unscaled, at 800 by 600, the bar takes 552 to 600, the status bar 525 to 548, the output caption
// 495 to 515 and the preview 0 to 492. The lower limits of 0 keep the tops from going negative in
// a low panel.
void TFrameTaskPanel::Resized() {
  if (!ButtonBar) return TFrameControl::Resized();
  const int32_t barH = Scale(48), gap = Scale(10);
  ButtonBar->SetBounds(TRect{0, std::max(0, Height - barH), Width, Height});
  Content->SetBounds(TRect{0, 0, Width, std::max(0, Height - barH)});
  LayoutContent();
  const int32_t bw = Scale(125);
  // Centres a button in the bar, in the bar's own coordinates: a preferred height of 28 in a bar
  // of 48 gives y = 10.
  const auto place = [&](TFrameButton* b, int32_t x) {
    if (!b) return;
    const int32_t h = std::max(Scale(23), b->GetPreferredHeight(bw));
    const int32_t y = (ButtonBar->Height - h) / 2;
    b->SetBounds(TRect{x, y, x + bw, y + h});
  };
  place(StartButton, 2 * gap);
  place(ShowButton, 2 * gap + bw + gap);
  // Stop and Play share one place, at 655 to 780 in a width of 800, so TaskPanelButtons must not
  // show both at once. Pause sits left of them at 520 to 645.
  place(StopButton, Width - 2 * gap - bw);
  place(PlayButton, Width - 2 * gap - bw);
  place(PauseButton, Width - 2 * gap - 2 * bw - gap);
  // Preview over the output caption over the status bar, above the buttons.
  const int32_t statusH = Scale(23), captionH = Scale(20);
  const int32_t statusTop = std::max(0, Height - barH - statusH - Scale(4));
  StatusBar->SetBounds(TRect{Scale(4), statusTop, Scale(4) + std::max(0, Width - 2 * gap), statusTop + statusH});
  if (TFrameControl* line = StatusBar->FindByName(u"border", true)) line->SetBounds(TRect{0, 0, StatusBar->Width, 1});
  const int32_t captionTop = std::max(0, statusTop - gap - captionH);
  OutputCaption->SetBounds(TRect{gap, captionTop, std::max(gap, Width - gap), captionTop + captionH});
  Preview->SetBounds(TRect{0, 0, Width, std::max(0, captionTop - Scale(3))});
  // The show is drawn at the viewer's place on the form, which an unchanged size
  // does not tell it.
  if (Preview->Viewer) Preview->Viewer->UpdateRect();
  LayoutFailure();
  TFrameControl::Resized();
}

// Runner->Tick may end the job and call listeners that destroy the panel or clear the run, so the
// panel is held and both runner and run are tested again afterwards. Once the run is done no
// further tick is requested; the next JobStarted begins a new chain.
void TFrameTaskPanel::Tick() {
  if (Runner && Runner->Run()) {
    Ref<TFrameTaskPanel> keep(this);
    Runner->Tick();
    if (Runner && Runner->Run() && !Runner->Run()->IsDone()) RequestControlTick(this);
  }
  TFrameControl::Tick();
}

// The panel itself claims no point; its clicks arrive as fnClick events from the buttons.
bool TFrameTaskPanel::HitTest(int32_t, int32_t) { return false; }

}  // namespace qv
