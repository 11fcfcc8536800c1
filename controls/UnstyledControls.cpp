#include "controls/UnstyledControls.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"

namespace qv {

TButtonFactoryHook ButtonFactory = nullptr;
TCheckBoxFactoryHook CheckBoxFactory = nullptr;
TRadioButtonFactoryHook RadioButtonFactory = nullptr;
TScrollBarFactoryHook ScrollBarFactory = nullptr;
TSpeedButtonFactoryHook SpeedButtonFactory = nullptr;
TCaptionTextFilterHook CaptionTextFilter = nullptr;
TFocusHelperHookFunc FocusHelperHook = nullptr;
TStyleButtonDrawerHookFunc StyleButtonDrawerHook = nullptr;

namespace {
constexpr uint16_t kKeyEnter = 13, kKeyEscape = 27, kKeySpace = 32;

TButtonHelper* ButtonHelperOf(TFrameControl* control) {
  TFrameControl* root = control->GetRoot();
  if (TRefObject* tag = root->FindTag(TButtonHelper::StaticClassInfo())) return static_cast<TButtonHelper*>(tag);
  auto* helper = Create<TButtonHelper>();
  root->GetEvents()->Subscribe(fnKeyBubble, helper);
  root->GetTags().push_back(helper);  // the tags take the creation reference
  return helper;
}

void ClickKept(TFrameControl* control) {
  // A click may close the form that holds the control.
  Ref<TFrameControl> keep(control);
  control->Click();
}
}  // namespace

std::u16string StripAccelMarks(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
      continue;
    }
    // The character that moves into the ampersand's place is taken as it is.
    if (++i < text.size()) out += text[i];
  }
  return out;
}

void GetStdControlFont(TFrameControl* control, TFontParams& font) {
  if (control->Parent)
    control->Parent->GetFont(font);
  else
    control->TFrameControl::GetFont(font);
  if (!control->IsEnabled()) font.Color = FColorAToFColor(control->GetStyles()->Shadow3D);
}

// ---- TButtonHelper --------------------------------------------------------------------

void TButtonHelper::HandleEvent(TObject*, int32_t value, int64_t param) {
  if (value != fnKeyBubble) return;
  auto* key = NotifyObject<TKeyboardData>(param);
  if (!key || key->Kind != kkKeyDown) return;
  if (key->Key == kKeyEnter) {
    TFrameButton* target = kEnterPressesFocusedButton && ActiveButton ? ActiveButton : DefaultButton;
    if (target && target->IsEnabled()) {
      key->Handled = true;
      ClickKept(target);
    }
  } else if (key->Key == kKeyEscape) {
    // The form still sees Escape.
    if (CancelButton && CancelButton->IsEnabled()) ClickKept(CancelButton);
  }
}

void TButtonHelper::SetActiveButton(TFrameButton* button) {
  if (button == ActiveButton) return;
  TFrameButton* old = ActiveButton;
  ActiveButton = button;
  if (old) old->RoleChanged();
  if (button) button->RoleChanged();
  if (DefaultButton && DefaultButton != button && DefaultButton != old) DefaultButton->RoleChanged();
}

TFocusHelper* GetFocusHelper(TFrameControl* control) {
  if (!control) return nullptr;
  TFrameControl* root = control->GetRoot();
  if (TRefObject* tag = root->FindTag(TFocusHelper::StaticClassInfo())) return static_cast<TFocusHelper*>(tag);
  auto* helper = Create<TFocusHelper>(root);
  root->GetTags().push_back(helper);
  return helper;
}

// ---- TFrameButton ---------------------------------------------------------------------

TFrameButton::TFrameButton(TDrawFrame* frame) : TStdControl(frame) {
  TabStop = true;
  Helper = ButtonHelperOf(this);
  TRefObject::AddRef(Helper);
}

void TFrameButton::Destroy() {
  if (TButtonHelper* helper = Helper) {
    if (helper->ActiveButton == this) helper->SetActiveButton(nullptr);
    if (helper->CancelButton == this) helper->CancelButton = nullptr;
    if (helper->DefaultButton == this) helper->DefaultButton = nullptr;
    Helper = nullptr;
    TRefObject::Release(helper);
  }
  TStdControl::Destroy();
}

TFrameCaption* TFrameButton::GetCaption() {
  if (Caption) return Caption;
  TDrawFrame* frame = CreateChildFrame();
  if (!frame) return nullptr;
  auto* caption = Create<TFrameCaption>(frame);
  caption->TextFilter = CaptionTextFilter;
  caption->SetAlignment(caCenter);
  caption->GetEvents()->Subscribe(fnContentChanged, this);
  Caption = caption;
  TRefObject::Release(caption);  // the button's child list keeps it
  return Caption;
}

void TFrameButton::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TStdControl::HandleEvent(sender, value, param);
  if (sender && sender == Caption && value == fnContentChanged) CaptionChanged();
}

void TFrameButton::CaptionChanged() { Notify(fnContentChanged); }

void TFrameButton::FocusChanged() {
  if (Helper) {
    if (Focused && EnterPressesWhenFocused)
      Helper->SetActiveButton(this);
    else if (Helper->ActiveButton == this)
      Helper->SetActiveButton(nullptr);
  }
  TStdControl::FocusChanged();
}

void TFrameButton::SetDefault(bool flag) {
  if (!Helper) return;
  TFrameButton* old = Helper->DefaultButton;
  if (flag) {
    if (old == this) return;
    Helper->DefaultButton = this;
    if (old) old->RoleChanged();
    RoleChanged();
  } else if (old == this) {
    Helper->DefaultButton = nullptr;
    RoleChanged();
  }
}

void TFrameButton::SetCancel(bool flag) {
  if (!Helper) return;
  if (flag)
    Helper->CancelButton = this;
  else if (Helper->CancelButton == this)
    Helper->CancelButton = nullptr;
}

bool TFrameButton::IsDefault() const { return Helper && Helper->DefaultButton == this; }

bool TFrameButton::IsActiveDefault() const {
  if (!Helper) return false;
  if (!kEnterPressesFocusedButton) return IsDefault();
  return Helper->ActiveButton == this || (!Helper->ActiveButton && Helper->DefaultButton == this);
}

void TFrameButton::SetPushed(bool flag) {
  if (flag == Pushed) return;
  Pushed = flag;
  PushedChanged();
}

void TFrameButton::SetWidthFlags(uint8_t flags) {
  if (flags == WidthFlags) return;
  WidthFlags = flags;
  Notify(fnContentChanged);
}

void TFrameButton::SetHeightFlags(uint8_t flags) {
  if (flags == HeightFlags) return;
  HeightFlags = flags;
  Notify(fnContentChanged);
}

// ---- TFrameCheckBox -------------------------------------------------------------------

TFrameCheckBox::TFrameCheckBox(TDrawFrame* frame) : TStdControl(frame) { TabStop = true; }

void TFrameCheckBox::GetFont(TFontParams& font) {
  GetStdControlFont(this, font);
  // The caption sits on whatever the parent paints, not on the font's background
  // colour: a text image carrying that colour would show as a box around it.
  font.SingleColor = true;
}

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameCheckBox::FocusChanged() {
  TStdControl::FocusChanged();
  Invalidate();
}

void TFrameCheckBox::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

void TFrameCheckBox::KeyEvent(TKeyboardData* key) {
  if (IsEnabled() && key->Kind == kkKeyDown && key->Key == kKeySpace) {
    key->Handled = true;
    Ref<TFrameControl> keep(this);
    Toggle();
  }
  TStdControl::KeyEvent(key);
}

void TFrameCheckBox::SetState(uint8_t state) {
  if (state > cbChecked || state == State) return;
  State = state;
  StateChanged();
}

void TFrameCheckBox::Toggle() {
  if (AutoToggle) {
    // Rows: AllowGrey and GreyFirst as two bits; columns: the state now.
    static const uint8_t kNext[4][3] = {
        {2, 0, 0},  // neither
        {2, 2, 0},  // GreyFirst only
        {2, 0, 1},  // AllowGrey only
        {1, 2, 0},  // both
    };
    if (State <= cbChecked) SetState(kNext[(AllowGrey ? 2 : 0) | (GreyFirst ? 1 : 0)][State]);
  }
  ClickKept(this);
}

void TFrameCheckBox::SetAutoWidth(bool flag) {
  if (flag == AutoWidth) return;
  AutoWidth = flag;
  // The size rule runs on the size set again.
  SetSize(Width, Height);
}

// ---- TFrameRadioButton ----------------------------------------------------------------

TFrameRadioButton::TFrameRadioButton(TDrawFrame* frame) : TStdControl(frame) { TabStop = true; }

void TFrameRadioButton::GetFont(TFontParams& font) {
  GetStdControlFont(this, font);
  // As for check boxes: no box of the font's background colour behind the caption.
  font.SingleColor = true;
}

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameRadioButton::FocusChanged() {
  TStdControl::FocusChanged();
  Invalidate();
}

void TFrameRadioButton::ActiveChanged(bool active) {
  if (active) {
    SetChecked(true);
    Invalidate();
  }
  TStdControl::ActiveChanged(active);
}

void TFrameRadioButton::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

void TFrameRadioButton::SetChecked(bool flag) {
  if (flag == Checked) return;
  Checked = flag;
  if (flag) {
    if (TFrameControl* parent = Parent) {
      Ref<TFrameControl> keep(parent);
      for (int32_t i = 0; i < parent->ChildCount(); ++i) {
        TFrameControl* sibling = parent->ChildAt(i);
        if (sibling != this && sibling->Is<TFrameRadioButton>())
          static_cast<TFrameRadioButton*>(sibling)->SetChecked(false);
      }
    }
  } else if (Parent && Parent->FocusedChild == this) {
    Parent->SetFocusedChild(nullptr);
  }
  CheckedChanged();
}

void TFrameRadioButton::FocusAndClick() {
  Ref<TFrameControl> keep(this);
  SetFocus();
  Click();
}

void TFrameRadioButton::SetAutoWidth(bool flag) {
  if (flag == AutoWidth) return;
  AutoWidth = flag;
  SetSize(Width, Height);
}

// ---- TFrameScrollBar ------------------------------------------------------------------

TFrameScrollBar::TFrameScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameControl(frame), Kind(kind) {
  WheelHit = false;
}

namespace {
// NaN counts as below the range.
float ClampUnit(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }
}  // namespace

void TFrameScrollBar::SetPosition(float position, float pageSize, bool notify) {
  position = ClampUnit(position);
  pageSize = ClampUnit(pageSize);
  if (position == Position && pageSize == PageSize) return;
  Position = position;
  PageSize = pageSize;
  Relayout();
  if (notify) Notify(fnContentChanged);
}

void TFrameScrollBar::SetSmallStep(float step) {
  if (step == SmallStep) return;
  SmallStep = step;
  Notify(fnContentChanged);
}

void TFrameScrollBar::SetLargeStep(float step) {
  if (step == LargeStep) return;
  LargeStep = step;
  Notify(fnContentChanged);
}

TFrameScrollBar* CreateHorzScrollBar(TDrawFrame* parent, const std::u16string& name) {
  return ScrollBarFactory(parent, 3, name);
}

TFrameScrollBar* CreateVertScrollBar(TDrawFrame* parent, const std::u16string& name) {
  return ScrollBarFactory(parent, kStdRightToLeft ? 0 : 2, name);
}

// ---- TFrameSpeedButton ----------------------------------------------------------------

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* frame) : TStdControl(frame) { SetFlat(kSpeedButtonsFlat); }

void TFrameSpeedButton::SetDown(bool flag) {
  if (flag == Down) return;
  Down = flag;
  DownChanged();
}

void TFrameSpeedButton::SetFlat(bool flag) {
  if (flag == Flat) return;
  Flat = flag;
  FlatChanged();
}

void TFrameSpeedButton::SetFreeSize(bool flag) {
  if (flag == FreeSize) return;
  FreeSize = flag;
  FreeSizeChanged();
}

void TFrameSpeedButton::SetAutoWidth(bool flag) {
  if (flag == AutoWidth) return;
  AutoWidth = flag;
  AutoWidthChanged();
}

void TFrameSpeedButton::SetAutoHeight(bool flag) {
  if (flag == AutoHeight) return;
  AutoHeight = flag;
  AutoHeightChanged();
}

void TFrameSpeedButton::MainClick() {
  Ref<TFrameControl> keep(this);
  if (Toggle && !DropDown) SetDown(!Down);
  ClickedPart = sbpMain;
  Click();
  ClickedPart = sbpNone;
}

void TFrameSpeedButton::DropDownClick() {
  Ref<TFrameControl> keep(this);
  ClickedPart = sbpDropDown;
  Notify(fnClick);
  ClickedPart = sbpNone;
}

// ---- Initialisation -------------------------------------------------------------------

void InitStdControls() {
  CaptionTextFilter = &StripAccelMarks;
  FocusHelperHook = &GetFocusHelper;
}

void FinalizeStdControls() {
  CaptionTextFilter = nullptr;
  FocusHelperHook = nullptr;
}

}  // namespace qv
