// The task list's right-hand panel: the progress window of the running job (built
// when the runner starts a job), a finished task's output in a preview with its
// convert time and speed, and the buttons Start, Pause/Resume, Stop, Play and Show
// in folder. The runner logic is TTaskPanelRunner's; the panel shows it and drives
// it from its ticks.
#pragma once
#include <cstdint>
#include <string>

#include "app/TaskRunner.h"
#include "controls/FrameControl.h"

namespace qv {

class TFrameButton;
class TFrameCaption;
class TFrameMemo;
class TFramePanel;
class TKroFrameEncoder;
class TOutputOpener;
class TTaskData;
class TToolBarHelper_StatusBar;
class TVCViewerPanel;

class TFrameTaskPanel : public TFrameControl {
  QV_CLASS(TFrameTaskPanel, TFrameControl)
 public:
  explicit TFrameTaskPanel(TDrawFrame* frame);
  void AfterConstruction() override;
  // The panel as a new child of the parent (the parent holds it), showing the runner.
  static TFrameTaskPanel* Create(TFrameControl* parent, TTaskPanelRunner* runner);

  // Binds the runner's job notifications to the panel.
  void SetRunner(TTaskPanelRunner* runner);
  TTaskPanelRunner* GetRunner() const { return Runner.Get(); }

  // Holds the task and shows it; starts it when no task is active and it waits.
  void ShowTask(TTaskData* task);
  TTaskData* ShownTask() const;
  void SetPaused(bool paused);
  bool IsPaused() const;
  // The Start button: un-pauses and starts the shown task over.
  bool StartShown();
  void UpdateButtons();
  void UpdateContent();
  void PlayOutput();
  void ShowOutputInFolder();

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void Tick() override;
  bool HitTest(int32_t x, int32_t y) override;

  Ref<TTaskPanelRunner> Runner;
  TKroFrameEncoder* Encoder = nullptr;  // the running job's view, a child of the content
  TFramePanel* Content = nullptr;       // children of the panel
  TFramePanel* ButtonBar = nullptr;
  TFrameButton* StartButton = nullptr;  // children of the button bar
  TFrameButton* PlayButton = nullptr;
  TFrameButton* ShowButton = nullptr;
  TFrameButton* PauseButton = nullptr;
  TFrameButton* StopButton = nullptr;
  TVCViewerPanel* Preview = nullptr;
  TFrameCaption* OutputCaption = nullptr;
  TFramePanel* StatusBar = nullptr;
  TToolBarHelper_StatusBar* StatusHelper = nullptr;  // in the status bar's tags
  TFrameCaption* ElapsedField = nullptr;
  TFrameCaption* FpsField = nullptr;
  // A skipped task: which job stopped it, its clip, and why it failed.
  TFrameCaption* FailureCaption = nullptr;  // children of the panel
  TFrameCaption* FailureClip = nullptr;
  TFrameMemo* FailureText = nullptr;
  // The output the preview shows ("" when none).
  std::u16string PreviewFile;
  // Play and Show in folder hand the output to it (made on first use; owned).
  TOutputOpener* Opener = nullptr;
  // A job started or ended (the window updates its rows).
  TMethod<void(TFrameTaskPanel* panel)> OnChanged;
  // Told of each job's start and end after the panel has shown it.
  TTaskPanelRunner::TJobEvent OnJobStarted, OnJobEnded;

 protected:
  void Destroy() override;

 private:
  void JobStarted(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok, const std::u16string& text);
  void JobEnded(TTaskPanelRunner* panel, TTaskData* task, int32_t job, bool ok, const std::u16string& text);
  void DropEncoder();
  void LayoutContent();
  void LayoutFailure();
  void ShowFailure(TTaskData* task);
  void MissingOutput(const char16_t* captionKey, const char16_t* captionDefault);
  TOutputOpener* OutputOpener();
};

}  // namespace qv
