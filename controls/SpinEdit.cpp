/*
 * Turns a plain edit into a number field that can be stepped by its buttons, the arrow keys and
 * the mouse wheel. The helper hangs on the edit as a tag and listens to both the edit and its
 * inner editor; HandleEvent passes what it hears to StepValue or Normalize. These read the number
 * from the text, limit it to the range and write it back through SetEditText, which mutes the
 * content notification meanwhile. The text is thus the value itself, with Fallback standing in
 * where it can't be read.
 */
#include "controls/SpinEdit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/SysUtils.h"
#include "shell/Localize.h"

namespace qv {

namespace {

enum : uint16_t { kVkReturn = 0x0D, kVkUp = 0x26, kVkDown = 0x28 };

// Plain decimal numbers only: no "inf", "nan" or hexadecimal forms.
bool ParseFloat(const std::u16string& text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  std::string s;
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E')) return false;
    s += static_cast<char>(c);
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be used up, which refuses "1e" and "1-2"; "1e999" fails as out of range.
  // The caller's value is written on success alone.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseInt32(const std::u16string& text, int32_t& value) {
  if (text.empty() || text.size() > 16) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // One more than the maximum may pass here because the sign comes later: "-2147483648" is
    // valid, while "2147483648" fails the range check below. Stopping at once also keeps v from
    // overflowing.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// "," and "." both count as the point; a leading point gets its "0"; empty reads as 0.
std::u16string CanonicalNumber(const std::u16string& text) {
  std::u16string s = text;
  std::replace(s.begin(), s.end(), u',', u'.');
  if (!s.empty() && s[0] == u'.') s.insert(0, u"0");
  if (s.empty()) s = u"0";
  return s;
}

std::u16string IntText(int64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// The number found in the edit becomes the fallback, or 0 if there is none. Editor and edit are
// subscribed to separately, and HandleEvent tells them apart by the sender.
TSpinEditHelper::TSpinEditHelper(TFrameEdit* edit) : Edit(edit) {
  Separator = DecimalSeparator();
  if (!Edit) return;
  const std::u16string text = Edit->GetText();
  double v = 0;
  Fallback = ParseFloat(CanonicalNumber(text), v) ? v : 0;
  LastText = text;
  AttachRepeatHelper(Edit, 300, 50);
  if (TFrameEditText* editor = Edit->Editor) editor->GetEvents()->SubscribeMany({fnContentChanged, fnMouse}, this);
  Edit->GetEvents()->SubscribeMany({fnClick, fnKeyBubble, fnMouse, fnFocusChanged}, this);
}

// Tests the form for the current kind, not the range. Empty text passes, as it reads as 0; "1.5"
// fails for an integer.
bool TSpinEditHelper::IsValid(const std::u16string& text) const {
  const std::u16string s = CanonicalNumber(text);
  if (ValueKind == svkInteger) {
    int32_t i;
    return ParseInt32(s, i);
  }
  double d;
  return ParseFloat(s, d);
}

double TSpinEditHelper::FloatValue() const {
  double v;
  // Either point is read, as validity accepts both: ",5" is 0.5 whatever the separator.
  return ParseFloat(CanonicalNumber(Edit ? Edit->GetText() : std::u16string()), v) ? v : Fallback;
}

int32_t TSpinEditHelper::IntValue() const {
  int32_t v;
  if (Edit && ParseInt32(Edit->GetText(), v)) return v;
  // A fallback of 2.9 gives 2. The clamp comes before the cast because converting a double outside
  // the int32 range is undefined.
  return static_cast<int32_t>(std::clamp(std::trunc(Fallback), -2147483648.0, 2147483647.0));
}

// The text is not touched; the new limits take effect at the next step or Normalize.
void TSpinEditHelper::SetRange(double minimum, double maximum) {
  Minimum = minimum;
  Maximum = maximum;
}

void TSpinEditHelper::SetEditText(const std::u16string& text) {
  if (!Edit || text == Edit->GetText()) return;
  TFrameEditText* editor = Edit->Editor;
  // Without this, our own change would come back to HandleEvent and, in Live mode, start Normalize
  // again from within.
  if (editor) editor->GetEvents()->Unsubscribe(fnContentChanged, this);
  Edit->SetText(text);
  if (editor) editor->GetEvents()->Subscribe(fnContentChanged, this);
  // Read back from the edit, so that LastText matches what it really holds.
  LastText = Edit->GetText();
  if (editor && Edit->Focused) editor->SelectAll();
}

void TSpinEditHelper::SetValueKind(uint8_t kind) {
  // Set before IsValid, which judges the text by the new kind: "1.5" is therefore cleared on a
  // change to integer.
  ValueKind = kind == svkFloat ? svkFloat : svkInteger;
  if (!Edit) return;
  if (!IsValid(Edit->GetText())) {
    SetEditText(u"");
  } else if (ValueKind == svkInteger) {
    Decimals = 0;
    SetEditText(IntText(IntValue()));
  } else {
    std::u16string text;
    FloatToLocalText(text, FloatValue(), Decimals, Separator);
    SetEditText(text);
  }
}

std::u16string TSpinEditHelper::FormatValue(double v) const {
  // Digits beyond Decimals survive up to MinFractionDigits. With 2 and 4, "1.5" is padded to
  // "1.50" while "1.23456" is cut to "1.2345"; the point then becomes Separator.
  const int32_t keep = std::max(MinFractionDigits, Decimals);
  std::u16string s = FloatToText(v, Decimals == 0 ? 16 : keep);
  if (Decimals <= 0) {
    const size_t point = s.find_first_of(u",.");
    if (point != std::u16string::npos) s.erase(point);
    // Cutting at the point can leave nothing in front of it, as with ".5".
    if (s.empty() || s == u"-") s = u"0";
    return s;
  }
  std::replace(s.begin(), s.end(), u',', u'.');
  size_t point = s.find(u'.');
  if (point == std::u16string::npos) {
    s += u'.';
    point = s.size() - 1;
  }
  if (point == 0) {
    s.insert(0, u"0");
    point = 1;
  }
  while (static_cast<int32_t>(s.size() - point - 1) < Decimals) s += u'0';
  if (static_cast<int32_t>(s.size() - point - 1) > keep) s.erase(point + 1 + keep);  // cut, not rounded
  s[point] = Separator;
  return s;
}

// With force, unreadable text is replaced by the fallback; without it, such text is left for the
// user to finish. The callers here ask for clamping when Minimum is below Maximum, so a range
// without width sets no limit in this method.
void TSpinEditHelper::Normalize(bool clamp, bool force) {
  if (!Edit) return;
  double v = FloatValue();
  // std::clamp needs an upper bound no lower than the lower one, hence the max.
  if (clamp) v = std::clamp(v, Minimum, std::max(Minimum, Maximum));
  if (!force && !IsValid(Edit->GetText())) return;
  SetEditText(FormatValue(v));
}

void TSpinEditHelper::StepValue(int32_t direction) {
  if (!Edit || !Edit->Editor || Edit->Editor->ReadOnly) return;
  double inc = ValueKind == svkInteger ? std::trunc(Step) : Step;
  if (direction != sdUp) inc = -inc;
  // A step of 0 still moves by 1, and so does an integer step of 0.5, which was truncated to 0
  // above.
  if (inc == 0) inc = direction == sdUp ? 1 : -1;
  if (!IsValid(Edit->GetText())) return;
  if (ValueKind == svkInteger) {
    const double lo = std::trunc(Minimum), hi = std::max(lo, std::trunc(Maximum));
    // The last step may be shorter: from 9 with a step of 3 and a maximum of 10, the result is 10.
    const double v = std::clamp(static_cast<double>(IntValue()) + inc, lo, hi);
    SetEditText(IntText(static_cast<int64_t>(v)));
  } else {
    const double v = std::clamp(FloatValue() + inc, Minimum, std::max(Minimum, Maximum));
    std::u16string text;
    FloatToLocalText(text, v, Decimals, Separator);
    SetEditText(text);
    // Reads the text just written and puts it in the form FormatValue gives.
    Normalize(Minimum < Maximum, false);
  }
}

void TSpinEditHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!Edit) return;
  TFrameEditText* editor = Edit->Editor;
  const bool fromEditor = editor && sender == editor;
  switch (value) {
    case fnContentChanged:
      if (fromEditor) {
        const std::u16string text = Edit->GetText();
        // Passes over notifications that left the text as it was.
        if (text != LastText) {
          // In Live mode the text is corrected while the user types; otherwise that waits for
          // Return or the loss of focus.
          if (Live && Edit->Focused) Normalize(Minimum < Maximum, true);
          LastText = Edit->GetText();
        }
      }
      break;
    case fnFocusChanged:
      if (!fromEditor && !Edit->Focused) Normalize(Minimum < Maximum, true);
      break;
    case fnMouse: {
      auto* m = NotifyObject<TFrameMouseData>(param);
      // The editor must have the focus, so turning the wheel over an idle field doesn't change its
      // value.
      if (m && m->Kind == mkWheel && m->Wheel.StepsY != 0 && editor && editor->Focused)
        StepValue(m->Wheel.StepsY < 0 ? sdDown : sdUp);
      break;
    }
    case fnClick:
      if (!fromEditor && (Edit->PartUnderMouse() == 1 || Edit->PartUnderMouse() == 2)) {
        StepValue(Edit->PartUnderMouse() == 1 ? sdDown : sdUp);
        if (editor) {
          if (!editor->Focused) editor->SetFocus();
          editor->SelectAll();
        }
      }
      break;
    case fnKeyBubble: {
      auto* key = NotifyObject<TKeyboardData>(param);
      if (!key || key->Handled || key->Kind != kkKeyDown) break;
      if (key->Key == kVkReturn) {
        // Handled is left alone here, unlike for the arrow keys, so Return can still serve whoever
        // gets the key next.
        Normalize(Minimum < Maximum, true);
      } else if (key->Key == kVkUp || key->Key == kVkDown) {
        StepValue(key->Key == kVkUp ? sdUp : sdDown);
        key->Handled = true;
      }
      break;
    }
    default: break;
  }
}

TSpinEditHelper* GetSpinEditHelper(TFrameEdit* edit) {
  if (!edit) return nullptr;
  // One helper for each edit: a second would subscribe again, and a click would then step twice.
  // The tag list keeps the creation reference, so the caller gets a borrowed pointer.
  if (auto* found = static_cast<TSpinEditHelper*>(edit->FindTag(TSpinEditHelper::StaticClassInfo()))) return found;
  auto* helper = Create<TSpinEditHelper>(edit);
  edit->GetTags().push_back(helper);
  edit->SetButtonKind(2);
  return helper;
}

}  // namespace qv
