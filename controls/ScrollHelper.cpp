/*
 * Ties a number in an edit box to a slider or scroll bar in a small popup. Open reads the box's
 * text into Value and shows the popup; a moved media tracker sets Value and, with LiveUpdate,
 * writes it back as text, while the up and down keys step the text directly. A changed text is
 * checked for its normal form at once or, while the box has the focus, when the focus leaves.
 * FSyncing and the lifted subscription in CheckNormalForm keep the helper from answering its own
 * changes. OpenControl is the key to the binding the popup serves, until PopupClosed clears it.
 */
#include "controls/ScrollHelper.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/EditBox.h"
#include "controls/EditNumChecker.h"
#include "controls/FrameEditText.h"
#include "controls/MediaControls.h"
#include "controls/PopupForm.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "core/SysUtils.h"
#include "shell/Localize.h"

namespace qv {

namespace {

enum : uint16_t { kVkUp = 38, kVkDown = 40 };

// The text as a number with the first separator taken as the point.
bool ReadNumber(const std::u16string& text, char16_t separator, double& value) {
  // With a comma as separator "3,5" is parsed as "3.5", and a text that already uses the point is
  // parsed as it stands.
  std::u16string t = text;
  const auto at = t.find(separator);
  if (at != std::u16string::npos) t[at] = u'.';
  return TryTextToFloat(t, value) && std::isfinite(value);
}

}  // namespace

// ---- TScrollHelper ---------------------------------------------------------------------

TScrollHelper::TScrollHelper(TFrameControl* owner) : TPopupHelper(owner), DecimalChar(DecimalSeparator()) {}

TComboData* TScrollHelper::AddBinding(TFrameControl* control, TFrameControl* textControl, TComboGetText getText,
                                      TComboSetText setText, TComboSetPushed setPushed, bool editable) {
  TComboData* b = TPopupHelper::AddBinding(control, textControl, getText, setText, setPushed, editable);
  // Subscribed before the number checker, which therefore hears a change first.
  if (b) control->GetEvents()->SubscribeMany({fnContentChanged, fnFocusChanged}, this);
  return b;
}

// The upper bound keeps ten to the power of Decimals, which FormatValue uses as a divisor, well
// inside a long long.
void TScrollHelper::SetDecimals(int32_t count) { Decimals = std::clamp(count, 0, 15); }

void TScrollHelper::SetValue(double x) {
  if (!std::isfinite(x)) return;
  // std::clamp needs its bounds in order; with a maximum below the minimum the inner max makes
  // both equal, and the value becomes MinValue.
  Value = std::clamp(x, MinValue, std::max(MinValue, MaxValue));
  SyncSlider();
}

void TScrollHelper::SetRange(double minimum, double maximum) {
  MinValue = minimum;
  MaxValue = maximum;
  // Brings the present value into the new range and moves the slider, whose fraction depends on
  // both ends.
  SetValue(Value);
}

double TScrollHelper::ReadValue(TComboData* binding) {
  if (!binding || !binding->GetText || !binding->TextControl) return Value;
  double v;
  // A text that is no number reads as MinValue, whereas a binding that cannot be read at all,
  // above, leaves the answer at Value.
  if (!ReadNumber(binding->GetText(binding->TextControl), DecimalChar, v)) return MinValue;
  if (v > MaxValue) return MaxValue;
  if (v < MinValue) return MinValue;
  if (RoundOnRead && Decimals >= 1) {
    double rounded;
    // Rounds by writing the number with Decimals digits and reading it back, so the result agrees
    // with its text form.
    if (TryTextToFloat(FloatToText(v, Decimals), rounded)) v = rounded;
  }
  return v;
}

double TScrollHelper::GetBindingValue() { return ReadValue(Bindings.empty() ? nullptr : Bindings.front().get()); }

std::u16string TScrollHelper::FormatValue() {
  std::u16string text;
  FloatToLocalText(text, Value, Decimals, DecimalChar);
  if (Decimals >= 1) {
    const double p = std::pow(10.0, Decimals);
    // The value as a whole number of its last decimal place, used to restore the zeros that the
    // local text leaves off. With 3 decimals 2.5 gives 2500, whose two trailing zeros turn "2.5"
    // into "2.500"; 2 gives 2000, which divides evenly, so the point is added as well and the text
    // becomes "2.000".
    const long long n = std::llabs(std::llround(Value * p));
    if (n % static_cast<long long>(p) == 0) text += u'.';
    long long rest = n;
    for (int32_t i = 0; i < Decimals && rest % 10 == 0; ++i, rest /= 10) text += u'0';
  }
  // The result uses "." whatever the display separator is; a caller that needs the separator
  // replaces it, as CheckNormalForm does.
  if (DecimalChar != u'.') {
    const auto at = text.find(DecimalChar);
    if (at != std::u16string::npos) text[at] = u'.';
  }
  return text;
}

bool TScrollHelper::NormalizeText(std::u16string& text) {
  // Answers true if the text was already normal and otherwise rewrites it. Digits are cut, not
  // rounded: with 2 decimals and a comma as separator "3.456" becomes "3,45", ",5" becomes "0,50"
  // and an empty text "0,00".
  std::u16string t = text.empty() ? std::u16string(u"0") : text;
  // A text the slider wrote uses "." as point, so "." counts when the separator is absent.
  auto at = t.find(DecimalChar);
  if (at == std::u16string::npos) at = t.find(u'.');
  if (Decimals <= 0) {
    // Without decimals everything from the separator on goes: "12.7" becomes "12", and ".5", which
    // would be left empty, becomes "0".
    if (at == 0)
      t = u"0";
    else if (at != std::u16string::npos)
      t.resize(at);
  } else {
    if (at == std::u16string::npos) {
      at = t.size();
      t += u'.';
    } else {
      t[at] = u'.';
    }
    if (at == 0) {
      t.insert(0, u"0");
      // The inserted zero moved the point one place on, and the digit count below relies on its
      // index.
      ++at;
    }
    const size_t digits = t.size() - at - 1;
    if (digits < size_t(Decimals))
      t.append(size_t(Decimals) - digits, u'0');
    else
      t.resize(at + 1 + Decimals);
    t[at] = DecimalChar;
  }
  const bool normal = t == text;
  if (!normal) text = t;
  return normal;
}

void TScrollHelper::WriteText(TComboData* binding, const std::u16string& text) {
  // A set OnChange takes the write over completely; the binding's SetText is then not called.
  if (OnChange)
    OnChange(this, binding->Control, text);
  else if (binding->SetText)
    binding->SetText(binding->Control, binding->TextControl, text, true);
}

void TScrollHelper::CheckNormalForm(TComboData* binding) {
  if (!binding || !binding->Control || !binding->GetText || !binding->TextControl) return;
  if (!RangePositive() || !NormalizeOnChange) return;
  std::u16string text = binding->GetText(binding->TextControl);
  // Only the verdict counts here. The cut text is dropped, and the new one is formatted from the
  // value, which ReadValue has held to the range.
  if (NormalizeText(text)) return;
  Value = ReadValue(binding);
  SyncSlider();
  // Written with the display separator, so the box then holds its normal form.
  std::u16string formatted = FormatValue();
  if (DecimalChar != u'.') std::replace(formatted.begin(), formatted.end(), u'.', DecimalChar);
  TEvents* events = binding->Control->GetEvents();
  // The write below changes the box's content, which would bring this check up again, so the
  // subscription is lifted meanwhile and restored only if it was there.
  const bool subscribed = events->Unsubscribe(fnContentChanged, this);
  WriteText(binding, formatted);
  if (subscribed && binding->Control) binding->Control->GetEvents()->Subscribe(fnContentChanged, this);
}

TFrameControl* TScrollHelper::GetSlider() {
  // The slider is found by name and not kept in a field, so PreparePopup has to give this name to
  // either kind it creates.
  return Popup ? Popup->FindByName(u"ID_Scroller", true) : nullptr;
}

void TScrollHelper::SyncSlider() {
  auto* tracker = dynamic_cast<TFrameMediaTracker*>(GetSlider());
  if (!tracker || !RangePositive()) return;
  // Setting the position can raise fnContentChanged; the flag makes HandleEvent ignore it, so
  // Value is not recomputed from the less precise float.
  FSyncing = true;
  // The position is the value's share of the range: 45 between 20 and 120 is 0.25. SliderMoved
  // does the reverse.
  tracker->SetPosition(static_cast<float>((Value - MinValue) / (MaxValue - MinValue)));
  FSyncing = false;
}

void TScrollHelper::SliderMoved() {
  auto* tracker = dynamic_cast<TFrameMediaTracker*>(GetSlider());
  if (!tracker || !RangePositive()) return;
  Value = MinValue + double(tracker->Position) * (MaxValue - MinValue);
  // Without LiveUpdate a move changes Value alone and the box keeps its text.
  if (!LiveUpdate) return;
  TComboData* binding = FindBinding(OpenControl);
  if (!binding) return;
  WriteText(binding, FormatValue());
}

void TScrollHelper::KeyBubble(TFrameControl* control, TKeyboardData* key) {
  if ((key->Shift & 0x0F) != 0 || (key->Key != kVkUp && key->Key != kVkDown)) return;
  if (key->Kind != kkKeyDown && key->Kind != kkKeyUp) return;
  // The key's release is marked handled as well, so nobody gets half a key stroke, but only the
  // down steps the value.
  key->Handled = true;
  if (key->Kind != kkKeyDown) return;
  TComboData* binding = FindBinding(control);
  if (!binding) return;
  // Steps from the text in the box, not from Value, so typed input counts. The clamp below
  // shortens the last step: 98 plus 5 with a maximum of 100 gives 100.
  double v = ReadValue(binding) + (key->Key == kVkUp ? Step : -Step);
  v = std::clamp(v, MinValue, std::max(MinValue, MaxValue));
  std::u16string text;
  FloatToLocalText(text, v, Decimals, DecimalChar);
  if (binding->SetText) binding->SetText(binding->Control, binding->TextControl, text, true);
}

void TScrollHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // Handlers reached from here may drop the last reference to the helper; this one lasts until the
  // method returns.
  Ref<TScrollHelper> hold(this);
  if (sender && sender == GetSlider()) {
    if (value == fnContentChanged && !FSyncing) SliderMoved();
    // Slider events end here, including those ignored under FSyncing, and do not reach the base.
    return;
  }
  if (value == fnMouse) return;  // the wheel does not step this value
  if (auto* control = dynamic_cast<TFrameControl*>(sender)) {
    TComboData* binding = FindBinding(control);
    if (binding && value == fnContentChanged) {
      // While the box is being edited the check waits until the focus leaves.
      if (control->Focused)
        FCheckOnLeave = true;
      else
        CheckNormalForm(binding);
      return;
    }
    if (binding && value == fnFocusChanged) {
      // The exchange clears the flag along with reading it, so one edit leads to one check when
      // the focus leaves.
      if (!control->Focused && std::exchange(FCheckOnLeave, false)) CheckNormalForm(binding);
      return;
    }
  }
  TPopupHelper::HandleEvent(sender, value, param);
}

void TScrollHelper::PreparePopup() {
  if (!Popup) {
    Popup = NewPopup<TPopupForm>(0);
    if (!Popup) return;
    Popup->OnClose = TPopupCloseEvent::Bind<&TScrollHelper::PopupClosed>(this);
  }
  const double scale = ScaleXOf(Popup);
  // Margin and length follow the display scale, with fractions dropped: at 1.5 they are 7 and 187.
  const int32_t m = static_cast<int32_t>(std::trunc(5 * scale));
  const int32_t length = static_cast<int32_t>(std::trunc(125 * scale));
  TFrameControl* slider = GetSlider();
  // The popup is kept between openings, so its slider may be of the other kind if SliderKind has
  // changed since; it is then replaced.
  const bool fits = slider && (SliderKind == skScrollBar ? slider->Is<TFrameScrollBar>()
                                                         : slider->Is<TFrameMediaTracker>());
  if (slider && !fits) {
    // Unsubscribed before the removal, so the old slider cannot report to the helper on its way
    // out.
    slider->GetEvents()->UnsubscribeAll(this);
    TRefObject::Release(Popup->DeleteChild(slider->Index));
    slider = nullptr;
  }
  if (!slider) {
    if (SliderKind == skScrollBar) {
      TFrameScrollBar* bar = CreateVertScrollBar(Popup->CreateChildFrame(), u"ID_Scroller");
      if (!bar) return;
      bar->SetSize(bar->GetPreferredWidth(), length);
      slider = bar;
    } else {
      TFrameMediaTracker* tracker = CreateMediaTracker(Popup->CreateChildFrame(), 1, 1);
      tracker->SetName(u"ID_Scroller");
      tracker->AutoSize(length);
      slider = tracker;
    }
    slider->SetPosition(m, m);
    // Subscribed after sizing and placing, so the set-up itself does not count as a move by the
    // user.
    slider->GetEvents()->Subscribe(fnContentChanged, this);
    TRefObject::Release(slider);  // the popup holds it
  }
  SyncSlider();
  Popup->SetSize(slider->Width + 2 * m, slider->Height + 2 * m);
  if (TFrameControl* bevel = Popup->FindByName(u"bevel", true)) bevel->SetSize(Popup->Width, Popup->Height);
}

void TScrollHelper::Open(TComboData* binding) {
  if (!binding || !binding->Control) return;
  // A second request while the popup is open closes it, so the same button opens and shuts it.
  if (IsPopupOpen()) {
    ClosePopup();
    return;
  }
  Ref<TScrollHelper> hold(this);
  // Comes before the control is shown pushed, so a popup or slider that cannot be made leaves the
  // control as it was.
  PreparePopup();
  if (!Popup || !GetSlider()) return;
  TFrameControl* control = binding->Control;
  if (binding->SetPushed) binding->SetPushed(control, true);
  OpenControl = control;
  if (OnOpen) OnOpen(control);
  // OnOpen may change the bindings, so the pointer from before the call is not used again; if the
  // binding is gone, nothing is shown.
  binding = FindBinding(control);
  if (!binding) {
    OpenControl = nullptr;
    return;
  }
  double v = MinValue;
  if (binding->GetText && binding->TextControl) ReadNumber(binding->GetText(binding->TextControl), DecimalChar, v);
  // Clamps the number to the range and also moves the slider, which is why the popup has to be
  // prepared by now.
  SetValue(v);
  IsOpen = true;
  if (binding->TextControl && !binding->TextControl->Focused) binding->TextControl->SetFocus();
  ActiveControl = control;
  // If the popup cannot be shown, PopupClosed is called directly to take back the pushed look,
  // OpenControl, ActiveControl and IsOpen.
  if (!Popup->ShowAtControl(control, false, true)) PopupClosed(Popup);
}

void TScrollHelper::PopupClosed(TPopupForm*) {
  // Looked up before OpenControl is cleared, since that pointer is the key to the binding.
  TComboData* binding = FindBinding(OpenControl);
  OpenControl = nullptr;
  ActiveControl = nullptr;
  if (binding && binding->SetPushed) binding->SetPushed(binding->Control, false);
  IsOpen = false;
}

// ---- Factories -------------------------------------------------------------------------

TScrollHelper* FindScrollHelper(TFrameControl* control) {
  return control ? static_cast<TScrollHelper*>(control->FindTag(TScrollHelper::StaticClassInfo())) : nullptr;
}

TScrollHelper* GetScrollHelper(TFrameEdit* edit, TFrameControl* owner) {
  // An edit gets one helper: it is stored among the edit's tags below, where a later call finds it
  // and returns it, whatever owner is passed then.
  if (TScrollHelper* found = FindScrollHelper(edit)) return found;
  if (!edit || !edit->Editor) return nullptr;
  auto* helper = Create<TScrollHelper>(owner);
  edit->GetTags().push_back(helper);
  edit->SetButtonKind(1);
  // Must come before the checker subscribes, because AddBinding subscribes the helper and the
  // helper has to hear each change first.
  if (TComboData* b = helper->AddBinding(edit, edit->Editor, &EditComboGetText, &EditComboSetText, nullptr, true))
    b->CanOpen = &EditComboCanOpen;
  auto* checker = Create<TEditNumChecker>(helper, edit);
  edit->GetTags().push_back(checker);
  edit->GetEvents()->SubscribeMany({fnContentChanged, fnFocusChanged}, checker);
  return helper;
}

}  // namespace qv
