// The look and mouse handling of the push button, check box and radio button: the
// push button paints a box of the style sheet's "btn" section chosen by its state, the
// check box paints the sheet's vector icons beside its caption, the radio button shows
// a round mark styled by "radiobtn". Their factories fill the standard-control hooks.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/UnstyledControls.h"

namespace qv {

class TFrameCaption;
class TImage;
class TStageView;
class TStyleItem;
class TStyleState;
class TStyledThumb;

// The unscaled measures of a "btn" item, shared by all scales.
class TButtonStyle : public TRefObject {
  QV_CLASS(TButtonStyle, TRefObject)
 public:
  explicit TButtonStyle(TStyleItem* item);
  // The item's style, made and kept in its list on first use; nil for nil.
  static TButtonStyle* Get(TStyleItem* item);

  // Measured once through the control's device, with the font of the "def" state.
  double GetTextHeight(TFrameControl* control, double scaleY);
  int32_t DefaultWidth(double scaleX) const;
  int32_t DefaultHeight(TFrameControl* control, double scaleY);

  TStyleItem* Item = nullptr;  // not counted: the item holds the style
  int32_t BaseWidth = 85;
  double TextHeight = 0;
  float Margins[4] = {5, 5, 5, 5};  // left, top, right, bottom
};

class TStyledButton : public TFrameButton {
  QV_CLASS(TStyledButton, TFrameButton)
 public:
  explicit TStyledButton(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void RefreshStyle() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;
  void CaptionChanged() override;
  void RoleChanged() override { UpdateLook(); }
  void PushedChanged() override { UpdateLook(); }
  void SetWidthFlags(uint8_t flags) override;
  void SetHeightFlags(uint8_t flags) override;

  // "disabled", "down", "hot", "focused" or "def".
  const char16_t* LookName();
  void UpdateLook();
  TRect ContentRect(int32_t width, int32_t height);

  TButtonStyle* Style = nullptr;  // counted
  TStyleState* LookState = nullptr;
  TStageView* BoxImage = nullptr;
  TStageView* HitImage = nullptr;
  bool Hot = false;
  bool MousePressed = false;
  bool SpacePressed = false;
  TFocusHelper* FocusHelper = nullptr;  // counted

 protected:
  void Destroy() override;

 private:
  void ApplySizeRule() { SetSize(Width, Height); }
  void LayoutCaption();
  TStyleItem* StyleItem();
};

// The box and gap of a check box at one scale, with its icons (by enabled and state).
class TCheckBoxStyle : public TCustomStyle {
  QV_CLASS(TCheckBoxStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  void Destroy() override;
  void Load() override;
  virtual const char16_t* IconName(uint8_t state) const;
  // Held by the style; nil when the sheet has no such icon.
  TImage* GetIcon(bool enabled, uint8_t state);

  TRect Box{};
  int32_t Gap = 0;

 private:
  TImage* FIcons[2][3] = {};
};

class TRadioButtonStyle : public TCheckBoxStyle {
  QV_CLASS(TRadioButtonStyle, TCheckBoxStyle)
 public:
  using TCheckBoxStyle::TCheckBoxStyle;
  const char16_t* IconName(uint8_t) const override { return u"CheckOpt"; }
};

// Parts of a check box under the mouse.
enum : int32_t { cbpNone = 0, cbpBand = 1, cbpBox = 2, cbpCaption = 3 };

class TStyledCheckBox : public TFrameCheckBox {
  QV_CLASS(TStyledCheckBox, TFrameCheckBox)
 public:
  explicit TStyledCheckBox(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  int32_t MouseHitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool HitTest(int32_t x, int32_t y) override { return PartAt(x, y) != cbpNone; }
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;
  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;

  TRect BoxRect() const;
  TRect CaptionRect() const;
  int32_t PartAt(int32_t x, int32_t y) const;

  TCheckBoxStyle* Style = nullptr;  // counted
  TFrameCaption* Caption = nullptr;
  TFocusHelper* FocusHelper = nullptr;  // counted
  bool Hot = false;
  bool MousePressed = false;

 protected:
  void Destroy() override;
};

class TStyledRadioButton : public TFrameRadioButton {
  QV_CLASS(TStyledRadioButton, TFrameRadioButton)
 public:
  explicit TStyledRadioButton(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;
  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void CheckedChanged() override;

  TRect BoxRect() const;
  TRect CaptionRect() const;

  TRadioButtonStyle* Style = nullptr;  // counted
  TFocusHelper* FocusHelper = nullptr;  // counted
  TFrameCaption* Caption = nullptr;
  TStyledThumb* Mark = nullptr;

 protected:
  void Destroy() override;

 private:
  void UpdateMark();
};

void InitStyledButtons();
void FinalizeStyledButtons();

}  // namespace qv
