// A short explanation of a control that shows in a small window beside the pointer
// once the pointer has rested on the control for a moment, and goes when the pointer
// leaves it or presses a button on it. The window never takes the focus or the keys.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/Timers.h"

namespace qv {

class TFormServices;

class THoverHint : public TEventHandler {
  QV_CLASS(THoverHint, TEventHandler)
 public:
  // How long the pointer rests before the hint shows.
  static constexpr int32_t kDelayMs = 600;

  explicit THoverHint(TFrameControl* host);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  void SetText(const std::u16string& text);
  bool IsShown();
  // Shows the hint now below the screen point (above it when the monitor ends there).
  void ShowAt(TPoint screen);
  void Hide();

  TFrameControl* Host = nullptr;    // not counted: the host's tags hold the helper
  std::u16string Text;
  TFormServices* Window = nullptr;  // owned; made on first show
  TPoint Pointer{};                 // where the pointer last rested, on the screen
  // A press on the host ends the hint until the pointer leaves and comes back.
  bool Suppressed = false;

 protected:
  void Destroy() override;

 private:
  void Rested(TTimerEvent* sender);
  void EnsureWindow();
  TTimerRec FTimer;
};

// The control's hint helper, made and added to its tags on first use; the text is set.
THoverHint* SetHoverHint(TFrameControl* control, const std::u16string& text);

}  // namespace qv
