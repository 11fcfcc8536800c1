// The standard controls without their look: push button, scroll bar, check box, radio
// button and tool button, their common base, the per-root helpers that give Enter to
// the default button and Escape to the cancel button and tell whether focus marks
// show, and the factory hooks through which the rest of the program creates them (the
// styled modules fill the hooks; callers never name a styled class).
#pragma once
#include <cstdint>
#include <string>

#include "controls/StyledControl.h"
#include "core/Events.h"

namespace qv {

class TControlStyles;
class TDrawSurface;
class TFrameButton;
class TFrameCaption;
class TFrameCheckBox;
class TFrameRadioButton;
class TFrameScrollBar;
class TFrameSpeedButton;
class TFocusHelper;

// Defaults of every standard control (constants: nothing writes them at run time).
constexpr bool kStdRightToLeft = false;
constexpr bool kEnterPressesFocusedButton = true;
constexpr bool kSpeedButtonsFlat = true;

// Sizing flag bits of a push button, and the sets its callers use.
enum : uint8_t {
  bsfTakeGivenSize = 0,  // none: the size its owner gives it
  bsfAtLeastDefault = 1,
  bsfAtMostDefault = 2,
  bsfFollowCaption = 4,
  bsfDefaultSize = bsfAtLeastDefault | bsfAtMostDefault,
  bsfDialogButton = bsfFollowCaption | bsfAtLeastDefault  // the caption's length, at least the default
};
constexpr uint8_t kButtonSizingFlags = bsfDefaultSize;

// ---- Hooks ----------------------------------------------------------------------------

using TButtonFactoryHook = TFrameButton* (*)(TDrawFrame* parent, const std::u16string& name);
using TCheckBoxFactoryHook = TFrameCheckBox* (*)(TDrawFrame* parent, const std::u16string& name);
using TRadioButtonFactoryHook = TFrameRadioButton* (*)(TDrawFrame* parent, const std::u16string& name);
using TScrollBarFactoryHook = TFrameScrollBar* (*)(TDrawFrame* parent, uint8_t kind, const std::u16string& name);
using TSpeedButtonFactoryHook = TFrameSpeedButton* (*)(TDrawFrame* parent, const std::u16string& name);
using TCaptionTextFilterHook = std::u16string (*)(const std::u16string& text);
using TFocusHelperHookFunc = TFocusHelper* (*)(TFrameControl* control);

// Each factory answers the caller's reference (nil only for a nil parent). The
// toolkit's start (InitControls) fills every hook here and its end clears them: in
// between none is nil, so callers call them without testing.
extern TButtonFactoryHook ButtonFactory;
extern TCheckBoxFactoryHook CheckBoxFactory;
extern TRadioButtonFactoryHook RadioButtonFactory;
extern TScrollBarFactoryHook ScrollBarFactory;
extern TSpeedButtonFactoryHook SpeedButtonFactory;
extern TCaptionTextFilterHook CaptionTextFilter;
extern TFocusHelperHookFunc FocusHelperHook;

// A drawer of a style's boxes: paints the box of a state value in a rectangle.
enum : int32_t { sdsDefault = 0, sdsHot = 1, sdsDown = 2, sdsDisabled = 3, sdsFocused = 4 };
class TStyleDrawer : public TRefObject {
  QV_CLASS(TStyleDrawer, TRefObject)
 public:
  virtual void Paint(TDrawSurface* surface, int32_t state, const TRect& rect) = 0;
};
// The push-button look as a drawer for the styles (the caller's reference; nil without
// styles or before the styled module started).
using TStyleButtonDrawerHookFunc = TStyleDrawer* (*)(TControlStyles* styles);
extern TStyleButtonDrawerHookFunc StyleButtonDrawerHook;

// Each ampersand goes and the character after it stays as it is: "&File" shows
// "File", "a&&b" shows "a&b".
std::u16string StripAccelMarks(const std::u16string& text);

// ---- Helpers of a root ----------------------------------------------------------------

// Gives Enter to the focused or the default button and Escape to the cancel button,
// for the key events that no control below the root handled.
class TButtonHelper : public TEventHandler {
  QV_CLASS(TButtonHelper, TEventHandler)
 public:
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void SetActiveButton(TFrameButton* button);

  TFrameButton* ActiveButton = nullptr;  // not counted
  TFrameButton* CancelButton = nullptr;
  TFrameButton* DefaultButton = nullptr;
};

// Whether focus marks show; its notification 1 would tell a change (nothing tells it:
// marks always show).
class TFocusHelper : public TEvents {
  QV_CLASS(TFocusHelper, TEvents)
 public:
  explicit TFocusHelper(TObject* owner) : TEvents(owner, 16) {}
  virtual bool ShowFocusCues() { return true; }
};

// The focus helper of the control's root, made on first use; nil for nil.
TFocusHelper* GetFocusHelper(TFrameControl* control);

// ---- Controls -------------------------------------------------------------------------

// Styled controls without a look of their own: their looks choose a style kind and
// press rules.
class TStdControl : public TStyledControl {
  QV_CLASS(TStdControl, TStyledControl)
 public:
  explicit TStdControl(TDrawFrame* frame) : TStyledControl(frame, nullptr, 0) {}
  bool RightToLeft = kStdRightToLeft;
};

class TFrameButton : public TStdControl {
  QV_CLASS(TFrameButton, TStdControl)
 public:
  explicit TFrameButton(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void FocusChanged() override;

  virtual void CaptionChanged();
  virtual void RoleChanged() { Invalidate(); }
  virtual void PushedChanged() { Invalidate(); }
  virtual void SetWidthFlags(uint8_t flags);
  virtual void SetHeightFlags(uint8_t flags);

  // Made on first use, centred, ampersands filtered.
  TFrameCaption* GetCaption();
  void SetDefault(bool flag);
  void SetCancel(bool flag);
  bool IsDefault() const;
  // Whether Enter would press this button now.
  bool IsActiveDefault() const;
  void SetPushed(bool flag);

  TFrameCaption* Caption = nullptr;  // a child control
  TButtonHelper* Helper = nullptr;   // counted, so that it outlives the root if need be
  uint8_t WidthFlags = kButtonSizingFlags, HeightFlags = kButtonSizingFlags;
  bool Pushed = false;
  // Whether Enter presses this button while it has the focus; a drop-down button
  // leaves Enter to the form's default button.
  bool EnterPressesWhenFocused = true;

 protected:
  void Destroy() override;
};

enum : uint8_t { cbUnchecked = 0, cbGrey = 1, cbChecked = 2 };

class TFrameCheckBox : public TStdControl {
  QV_CLASS(TFrameCheckBox, TStdControl)
 public:
  explicit TFrameCheckBox(TDrawFrame* frame);

  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void FocusChanged() override;
  void Resized() override;
  void KeyEvent(TKeyboardData* key) override;

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged() { Notify(fnContentChanged); }

  bool IsChecked() const { return State == cbChecked; }
  void SetChecked(bool flag) { SetState(flag ? cbChecked : cbUnchecked); }
  // Values above 2 are ignored.
  void SetState(uint8_t state);
  // The next state by AllowGrey and GreyFirst when AutoToggle is on; the click is told
  // either way.
  void Toggle();
  void SetAutoWidth(bool flag);

  uint8_t State = cbUnchecked;
  bool AutoToggle = true;
  bool AllowGrey = false;
  bool GreyFirst = false;
  bool AutoWidth = true;
};

// The radio buttons under one parent form a group.
class TFrameRadioButton : public TStdControl {
  QV_CLASS(TFrameRadioButton, TStdControl)
 public:
  explicit TFrameRadioButton(TDrawFrame* frame);

  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void FocusChanged() override;
  void ActiveChanged(bool active) override;
  void Resized() override;
  // Tab reaches only the checked button of a group; arrows reach them all.
  uint32_t GetFocusKinds() override { return Checked ? 3 : 2; }

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void CheckedChanged() { Notify(fnContentChanged); }

  void SetChecked(bool flag);
  void FocusAndClick();
  void SetAutoWidth(bool flag);

  bool Checked = false;
  bool AutoWidth = true;
};

// Kinds 0 and 2 are vertical, 1 and 3 horizontal.
class TFrameScrollBar : public TFrameControl {
  QV_CLASS(TFrameScrollBar, TFrameControl)
 public:
  TFrameScrollBar(TDrawFrame* frame, uint8_t kind);

  virtual void Relayout() {}
  // Each value is clamped to 0..1; a change relays out and, asked to, tells
  // notification 1.
  virtual void SetPosition(float position, float pageSize, bool notify);
  void SetSmallStep(float step);
  void SetLargeStep(float step);
  bool IsVertical() const { return Kind == 0 || Kind == 2; }

  float Position = 0;
  float PageSize = 0;
  float SmallStep = 0.01f;
  float LargeStep = 0.1f;
  uint8_t Kind = 0;
};

enum : int32_t { sbpNone = 0, sbpMain = 1, sbpDropDown = 2 };

class TFrameSpeedButton : public TStdControl {
  QV_CLASS(TFrameSpeedButton, TStdControl)
 public:
  explicit TFrameSpeedButton(TDrawFrame* frame);

  virtual void FreeSizeChanged() {}
  virtual void FlatChanged() {}
  virtual void AutoWidthChanged() {}
  virtual void AutoHeightChanged() {}
  virtual void DownChanged() { Notify(fnContentChanged); }
  virtual void RelayoutParts() {}
  virtual void DropDownClick();
  virtual TFrameCaption* GetCaption() = 0;
  virtual void MainClick();

  void SetDown(bool flag);
  void SetFlat(bool flag);
  void SetFreeSize(bool flag);
  void SetAutoWidth(bool flag);
  void SetAutoHeight(bool flag);

  bool Down = false;
  bool Flat = false;
  bool DropDown = false;
  bool Toggle = false;
  bool AutoWidth = false;
  bool AutoHeight = false;
  bool FreeSize = false;
  int32_t ClickedPart = sbpNone;
};

// Through ScrollBarFactory: kind 3, or kind 2 (0 under the right-to-left default).
TFrameScrollBar* CreateHorzScrollBar(TDrawFrame* parent, const std::u16string& name);
TFrameScrollBar* CreateVertScrollBar(TDrawFrame* parent, const std::u16string& name);

// The parent's font, its colour the styles' 3D shadow while the control is disabled.
void GetStdControlFont(TFrameControl* control, TFontParams& font);

void InitStdControls();
void FinalizeStdControls();

}  // namespace qv
