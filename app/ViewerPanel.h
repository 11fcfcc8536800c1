// The preview panel: a project playing live in a show viewer above a control bar with
// a play/pause button, a back button, the position, a position tracker and the
// duration. The converter window shows its preview project in it; the task list shows
// one clip of a task in it (ShowClip).
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"

namespace qv {

class TFileAccessor;
class TFrameCaption;
class TFrameMediaButton;
class TFrameMediaTracker;
class TFramePanel;
class TFrameShowViewer;
class TIniFile;

// Two-digit minutes and seconds up to 3600 s ("60:00"), hours:minutes:seconds above.
std::u16string FormatSeconds(int64_t seconds);
// The whole seconds as FormatSeconds gives them, "." and three digits of milliseconds.
std::u16string FormatMilliseconds(int64_t ms);

class TVCViewerPanel : public TFrameControl {
  QV_CLASS(TVCViewerPanel, TFrameControl)
 public:
  static constexpr int32_t kPlayImage = 1, kPauseImage = 2, kBackImage = 0;
  explicit TVCViewerPanel(TDrawFrame* frame);
  // The panel as a new child of the parent (the parent holds it).
  static TVCViewerPanel* Create(TFrameControl* parent);

  TFrameShowViewer* GetShowViewer();
  void OpenShow(TFileAccessor* accessor, TIniFile* project, int32_t startMs, bool paused);
  // One clip, paused at its start; false when the file gives no length.
  bool ShowClip(const std::u16string& fileName);
  void PressBack();
  bool IsPaused() const;
  void SetPaused(bool paused);
  void UpdateTexts();
  void Layout();

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void Resized() override;

  // Takes the keyboard focus from a focused check box, radio button, memo, edit or
  // button of the window, so that the window's own keys reach it.
  void ReleaseEditFocus();

  TFrameShowViewer* Viewer = nullptr;  // child
  TFramePanel* Bar = nullptr;          // child
  int32_t BackPosition = 0;
  int32_t CurrentPosition = 0;
  int32_t Duration = 0;
  uint8_t HasShow = 0;
  int32_t UpdateDepth = 0;
  TIniFile* ClipProject = nullptr;  // owned, made on first use
  TFrameMediaButton* PlayButton = nullptr;
  TFrameMediaButton* BackButton = nullptr;
  TFrameCaption* PositionCaption = nullptr;
  TFrameMediaTracker* Tracker = nullptr;
  TFrameCaption* DurationCaption = nullptr;

 protected:
  void Destroy() override;

 private:
  void ViewerPosition(TObject* sender, int32_t time, int32_t duration);
  void ViewerOpened(TObject* sender);
  int32_t FPositionWidth = -1, FDurationWidth = -1;
};

// The built-in one-clip project.
extern const char* const kOneClipProjectText;

}  // namespace qv
