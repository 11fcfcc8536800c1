// The tool button of the style sheet's "spdbtn" section: flat until the pointer is
// over it, able to stay down or toggle, with an optional drop-down part at its far
// edge. The styled-control base tracks its hover and press. Its factory fills
// SpeedButtonFactory.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/UnstyledControls.h"

namespace qv {

class TFrameCaption;
class TImage;
class TStageView;
class TStyleState;

// The measures of a "spdbtn" item at one scale, already scaled, with its drop-down icons.
class TSpeedButtonStyle : public TCustomStyle {
  QV_CLASS(TSpeedButtonStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  void Destroy() override;
  void Load() override;
  // 0 the drop-down arrow, 1 the separator line; held by the style, nil when missing.
  TImage* GetDropIcon(int32_t index);

  int32_t DefaultWidth = 32;
  int32_t DefaultHeight = 32;
  int32_t DropWidth = 16;
  int32_t Margins[4] = {5, 5, 5, 5};  // left, top, right, bottom

 private:
  TImage* FIcons[2] = {};
};

class TStyledSpeedButton : public TFrameSpeedButton {
  QV_CLASS(TStyledSpeedButton, TFrameSpeedButton)
 public:
  explicit TStyledSpeedButton(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void FreeSizeChanged() override { ApplySizeRule(); }
  void FlatChanged() override { UpdateLook(); }
  void DownChanged() override;
  void RelayoutParts() override;
  TFrameCaption* GetCaption() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override { return PartAt(x, y) != sbpNone; }
  void GetFont(TFontParams& font) override;

  // sbpNone outside the hit shape, sbpDropDown on the drop-down part, else sbpMain.
  int32_t PartAt(int32_t x, int32_t y);
  // None (flat at rest or disabled), "disabled", "down", "hot" or "def".
  const char16_t* LookName();
  void UpdateLook();
  int32_t DropPart() const;
  TSize DefaultSize() const;
  TSize SizeForContent(int32_t width, int32_t height) const;
  TRect ContentRect(int32_t width, int32_t height) const;

  TSpeedButtonStyle* Style = nullptr;  // counted
  TFrameCaption* Caption = nullptr;
  TStyleState* LookState = nullptr;
  TStageView* BoxImage = nullptr;
  TStageView* HitImage = nullptr;

 protected:
  void Destroy() override;
  bool PressHit(TFrameMouseData* m) override { return m->Kind != mkWheel && PartAt(m->X, m->Y) != sbpNone; }
  void Released(bool over) override;
  void StateChanged() override { UpdateLook(); }

 private:
  void ApplySizeRule() { SetSize(Width, Height); }
  void LayoutCaption();
  void EnsureHitImage();
};

void InitStyledToolButton();
void FinalizeStyledToolButton();

}  // namespace qv
