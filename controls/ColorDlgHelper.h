// The colour swatch of a control: a helper that lives on the control it serves (its
// size less a margin, centred), holds the chosen colour (opaque unless alpha editing is
// on), a no-colour state and a mixed state, paints the colour as a framed swatch (over
// a checkerboard while it is translucent) and, once the colour dialog is installed,
// opens it over the control's form when the control is clicked.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"

namespace qv {

class TFormServices;
class TImage;

// Runs the colour dialog over the form; true with the new colour when the user chose
// one. Nil until the colour dialog module installs it: a click then does nothing.
using TColorDialogHook = bool (*)(TFormServices* owner, TFColorA& color, bool alphaEditing);
extern TColorDialogHook ColorDialogHook;

class TColorDlgHelper : public TFrameControl {
  QV_CLASS(TColorDlgHelper, TFrameControl)
 public:
  // On a new child frame of the control it serves.
  TColorDlgHelper(TDrawFrame* frame, TFrameControl* control);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  bool HitTest(int32_t, int32_t) override { return false; }

  // The mixed colour while mixed, else the colour (alpha 255 unless alpha editing is on).
  TFColorA GetColor() const;
  // Clears the mixed state and redraws; only a colour chosen in the dialog is reported.
  void SetColor(TFColorA color);
  void SetEmpty(bool flag);
  void SetMixed(bool flag);

  TFormServices* DialogServices = nullptr;  // only while the dialog runs
  TFrameControl* Control = nullptr;         // not counted
  TFColorA Color = 0xFF000000u;
  uint8_t State = 0;  // 0 idle, 1 dialog open, 2 accepted
  bool Mixed = false;
  TFColorA MixedColor = 0xFFFFFFFFu;
  bool AlphaEditing = false;
  bool Empty = false;
  TImage* Swatch = nullptr;  // owned; nil while empty or too small
  // What unreadable colour texts give.
  TFColorA DefaultColor = 0xFF000000u;

 protected:
  void Destroy() override;

 private:
  void FitControl();
  void RunDialog();
  void RebuildSwatch();
};

// The helper among the control's children, else a new one for it; nil for nil.
TColorDlgHelper* GetColorDlgHelper(TFrameControl* control);

}  // namespace qv
