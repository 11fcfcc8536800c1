// The encoding progress window: the view over one TEncoderRun (its bars, times,
// speed, preview and buttons, the end display and the HTML snippet box), shown
// stand-alone in the "-encoder" mode or embedded in the task list.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FormServices.h"
#include "encoding/EncoderRun.h"

namespace qv {

class TBitmap;
class TFrameButton;
class TFrameCaption;
class TFrameImage;
class TFrameMemo;
class TFramePanel;
class TFrameSmallProgress;
class TImage;
class TOutputOpener;

class TKroFrameEncoder : public TFormComponent {
  QV_CLASS(TKroFrameEncoder, TFormComponent)
 public:
  using TOwnerNotify = TMethod<void(bool closing)>;

  TKroFrameEncoder(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus);
  void AfterConstruction() override;

  // Starts the run of the line; false when no item could start.
  bool Start(const std::u16string& line);
  // Shows a run that its owner made and starts (the task list's runner, which keeps
  // the run's owner notification); the window's own run is dropped.
  void AttachRun(TEncoderRun* run);
  void SetEmbedded();
  double GetFPS() const { return Run ? Run->GetFPS() : 0; }
  uint32_t GetElapsed() const { return Run ? Run->GetElapsed() : 0; }

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void Tick() override;
  // The form's close question: false keeps the window.
  bool CloseQuery(TFormServices* services);
  // Copies the run's figures into the bars and labels.
  void UpdateView();
  void SavePlacement();
  // The output opened with its default program, or shown in its folder; a missing or
  // failing opener is told in a message.
  void PlayOutput(const std::u16string& file);
  void RevealOutput(const std::u16string& file);

  Ref<TEncoderRun> Run;
  TOwnerNotify OwnerNotify;
  std::u16string PlacementFile;
  bool Embedded = false, PreviewPlayed = false, ClosingRequested = false;
  bool KeepingAwake = false, EndShown = false;

  TFramePanel* PreviewPanel = nullptr;  // children of the window
  TFrameImage* PreviewImage = nullptr;  // on the preview panel
  TFrameImage* ReadyMark = nullptr;     // on the preview panel
  TFrameMemo* SnippetBox = nullptr;     // on the preview panel
  TFrameCaption* HelpPanel = nullptr;   // on the preview panel
  TFrameMemo* NoteBox = nullptr;        // on the preview panel
  TFrameCaption* OutputLabel = nullptr;
  TFrameCaption* ProgressLabel = nullptr;
  TFrameSmallProgress* ProgressBar = nullptr;
  TFrameCaption* TotalLabel = nullptr;
  TFrameSmallProgress* TotalBar = nullptr;
  TFrameCaption* ElapsedLabel = nullptr;
  TFrameCaption* RemainingLabel = nullptr;
  TFrameCaption* SpeedLabel = nullptr;
  TFrameButton* PauseButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  TFrameButton* CloseButton = nullptr;
  TFrameButton* PlayButton = nullptr;
  TFrameButton* ShowButton = nullptr;
  // Play, Show in folder and the output link hand the output to it (made on first
  // use; owned).
  TOutputOpener* Opener = nullptr;

 protected:
  void Destroy() override;

 private:
  TOutputOpener* OutputOpener();
  void RunNotify(bool closing);
  void ItemStarted(TEncoderRun* run, int32_t index, bool ok);
  // The box of an item that cannot start: what cannot be created, and why.
  void ShowStartFailure(TEncoderRun* run);
  void RunEnded(TEncoderRun* run);
  void ShowEnd();
  // The view of a started run: total bar, note, caption and output name.
  void ShowStarted();
  void ShowPreview(TImage* image);
  void SetKeepAwake(bool on);
  void CancelClicked();
  void CloseClicked();
  bool Ask(const std::u16string& yes, const std::u16string& no);
  // Closes the form without asking (the run's job is stopped).
  void CloseForm();
  bool FForceClose = false, FAttached = false;
  Ref<TImage> FPreview;
};

// Switches the screen saver off (true) and on again; tests install a recorder.
using TKeepAwakeHook = void (*)(bool on);
extern TKeepAwakeHook EncoderKeepAwakeHook;

// "hh:mm:ss", each part at least two digits.
std::u16string FormatEncoderTime(uint32_t ms);

// The "-encoder" window: a form of its own (or the owner's root) placed from
// "encoderprogress.ini" [EncoderProgress] FormPlacement (800 × 600 by default),
// shown, and the run started. Nil without a form factory. The caller frees the
// form's services (window->Services) when it is done with the window.
TKroFrameEncoder* OpenEncoderWindow(const std::u16string& line, TFrameControl* owner);

}  // namespace qv
