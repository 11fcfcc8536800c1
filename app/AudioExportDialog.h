// The window side of the sound export: the panel that floats in the middle of the
// converter window while an export runs, with a line of text and a small progress bar.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FramePanel.h"

namespace qv {

class TControlStyles;
class TFrameCaption;
class TFrameSmallProgress;

class TProgressPanel : public TFramePanel {
  QV_CLASS(TProgressPanel, TFramePanel)
 public:
  explicit TProgressPanel(TDrawFrame* frame);

  // Without text the caption stays as it is; the bar clamps the per cent to 0..100.
  void SetProgress(const std::u16string* text, float percent);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  // Lays the caption and the bar out and centres the panel in its parent.
  void Arrange();
  // Keeps the panel centred in the host whenever the host is resized.
  void FollowHost(TFrameControl* host);

  TFrameCaption* Caption = nullptr;       // child controls
  TFrameSmallProgress* Progress = nullptr;
  int32_t Updates = 0;

 protected:
  void Destroy() override;

 private:
  TFrameControl* FWatched = nullptr;  // the parent whose size it follows
};

// A new panel centred in the host (nil without a host); the host holds it.
TProgressPanel* CreateProgressPanel(TFrameControl* host);

// Installs the panel as the sound export's progress display.
void InstallAudioExportPanels();

}  // namespace qv
