// The look and mouse handling of the push button, check box and radio button: the
// push button paints a box of the style sheet's "btn" section chosen by its state, the
// check box paints the sheet's vector icons beside its caption, the radio button shows
// a round mark styled by "radiobtn". The styled-control base tracks hover and press of
// the button and the check box. Their factories fill the standard-control hooks.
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
  bool SpacePressed = false;
  TFocusHelper* FocusHelper = nullptr;  // counted

 protected:
  void Destroy() override;
  void StateChanged() override { UpdateLook(); }

 private:
  void ApplySizeRule() { SetSize(Width, Height); }
  void LayoutCaption();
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

// The body the check box and the radio button share: the mark box at the edge of the
// reading side, the caption a gap beside it, the size rule (the box's height; while
// AutoWidth the caption's width plus gap and box), and the dotted focus mark round the
// caption. The control owns it and forwards to it.
class TMarkCaptionBody {
 public:
  explicit TMarkCaptionBody(TStdControl* owner) : Owner(owner) {}
  // Takes the style's reference and subscribes the owner to its focus helper.
  void Init(TCheckBoxStyle* style);
  // From the owner's Destroy.
  void Drop();

  TRect BoxRect() const;
  TRect CaptionRect() const;
  // Makes the caption on first use; true when it was made now.
  bool MakeCaption();
  void SizeRule(bool autoWidth, int32_t& width, int32_t& height) const;
  int32_t PreferredWidth() const;
  int32_t PreferredHeight() const;
  // What a notification to the owner tells about the body.
  enum : int32_t { mcNone = 0, mcCaption = 1, mcFocusCues = 2 };
  int32_t ChangeOf(TObject* sender, int32_t value) const;
  void AddFocusMark(TRect& rect) const;
  void PaintFocusMark(TDrawSurface* surface) const;

  TStdControl* Owner;                   // holds the body
  TCheckBoxStyle* Style = nullptr;      // counted
  TFrameCaption* Caption = nullptr;     // a child of the owner
  TFocusHelper* FocusHelper = nullptr;  // counted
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
  void ConstrainSize(int32_t& width, int32_t& height) override;
  bool HitTest(int32_t x, int32_t y) override { return PartAt(x, y) != cbpNone; }
  int32_t GetPreferredWidth() override { return Body.PreferredWidth(); }
  int32_t GetPreferredHeight(int32_t) override { return Body.PreferredHeight(); }
  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;

  TRect BoxRect() const { return Body.BoxRect(); }
  TRect CaptionRect() const { return Body.CaptionRect(); }
  int32_t PartAt(int32_t x, int32_t y) const;

  TMarkCaptionBody Body;

 protected:
  void Destroy() override;
  // A release over the box or its caption toggles.
  void Released(bool over) override;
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
  int32_t GetPreferredWidth() override { return Body.PreferredWidth(); }
  int32_t GetPreferredHeight(int32_t) override { return Body.PreferredHeight(); }
  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void CheckedChanged() override;

  TRect BoxRect() const { return Body.BoxRect(); }
  TRect CaptionRect() const { return Body.CaptionRect(); }

  TMarkCaptionBody Body;
  TStyledThumb* Mark = nullptr;

 protected:
  void Destroy() override;

 private:
  void UpdateMark();
};

void InitStyledButtons();
void FinalizeStyledButtons();

}  // namespace qv
