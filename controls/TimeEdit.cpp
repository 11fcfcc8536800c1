/*
 * Converts between text such as "1:02:03.5" and a time record, and runs the edit control built on
 * that. Typed text goes through TextTyped to ParseTimeText and stays as typed until Reformat; set
 * and stepped values go through SetTime. Both ways end in ApplyTime, which clamps the value and
 * writes the normal text. Time, Negative and Text describe one value and change together, except
 * that ClearText empties only the text. FQuiet marks the control's own changes to the editor, so
 * that they are not taken for typing.
 */
#include "controls/TimeEdit.h"

#include <algorithm>
#include <limits>

namespace qv {

namespace {

enum : uint16_t { kVkReturn = 0x0D, kVkUp = 0x26, kVkDown = 0x28 };

constexpr int64_t kMsPerHour = 3600000, kMsPerMinute = 60000, kMsPerSecond = 1000;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Pads with zeros but never cuts: 7 at width 2 gives "07", 123 stays "123". The loop runs at least
// once, so 0 gives "0".
std::u16string Decimal(uint32_t v, int32_t width) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v);
  while (static_cast<int32_t>(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

// Where the part's digits stand in a formatted text: from the separator before it to
// the one after it. part: 0 seconds, 1 minutes, 2 hours, 3 milliseconds.
void PartSpan(const std::u16string& text, int32_t part, int32_t& from, int32_t& to) {
  const int32_t n = static_cast<int32_t>(text.size());
  const size_t dotAt = text.find(u'.');
  const int32_t dot = dotAt == std::u16string::npos ? n : static_cast<int32_t>(dotAt);
  if (part == 3) {
    from = std::min(dot + 1, n);
    to = n;
    return;
  }
  // Walks left from the dot, moving end to each colon passed. In "1:02:03.5", part 1 passes the
  // colon at 4 and stops at the one at 1, giving 2 to 4, the "02".
  int32_t end = dot, colons = 0;
  int32_t i = dot - 1;
  for (; i >= 0; --i) {
    if (text[i] == u':') {
      if (colons == part) break;
      ++colons;
      end = i;
    }
  }
  from = i + 1;
  // A leading sign is not part of the digits.
  if (from == 0 && n > 0 && text[0] == u'-') from = 1;
  to = end;
}

}  // namespace

int64_t TimeRecordToMs(const TTimeRecord& t) {
  return (static_cast<int64_t>(t.Minutes) * 60 + static_cast<int64_t>(t.Hours) * 3600 + t.Seconds) * 1000 +
         t.Milliseconds;
}

// The sign is the caller's business: zero or less gives the default record. 3723500 gives 1, 2, 3
// and 500; anything past 65535 hours becomes the largest record, as the field has 16 bits.
TTimeRecord SplitTimeMs(int64_t ms) {
  TTimeRecord t;
  if (ms <= 0) return t;
  const int64_t hours = ms / kMsPerHour;
  if (hours > 65535) {
    t.Hours = 65535;
    t.Minutes = 59;
    t.Seconds = 59;
    t.Milliseconds = 999;
    return t;
  }
  t.Hours = static_cast<uint16_t>(hours);
  t.Minutes = static_cast<uint16_t>((ms / kMsPerMinute) % 60);
  t.Seconds = static_cast<uint16_t>((ms / kMsPerSecond) % 60);
  t.Milliseconds = static_cast<uint16_t>(ms % 1000);
  return t;
}

// Returns 0 on success, else the 1-based position where reading failed; time and negative are then
// left as they were. Empty text and empty runs between colons count as zero.
int32_t ParseTimeText(const std::u16string& text, TTimeRecord& time, bool& negative) {
  if (!text.empty() && text[0] == u'-') {
    bool inner = false;
    const int32_t r = ParseTimeText(text.substr(1), time, inner);
    // The inner call does not see the sign, so its position is one short. Each further sign flips
    // the result: "--5" is positive.
    if (r != 0) return r + 1;
    negative = !inner;
    return 0;
  }
  TTimeRecord t;
  std::u16string whole = text;
  const size_t dot = text.find(u'.');
  if (dot != std::u16string::npos) {
    std::u16string frac = text.substr(dot + 1);
    if (frac.size() > 3) return static_cast<int32_t>(dot) + 1;
    for (size_t i = 0; i < frac.size(); ++i)
      if (!IsDigit(frac[i])) return static_cast<int32_t>(dot + 2 + i);
    while (frac.size() < 3) frac += u'0';
    // The digits were padded on the right, so ".5" means 500 and ".05" means 50.
    t.Milliseconds = static_cast<uint16_t>((frac[0] - u'0') * 100 + (frac[1] - u'0') * 10 + (frac[2] - u'0'));
    whole = text.substr(0, dot);
  }
  // Read from the right: seconds, minutes, hours; a run ends at the start or at ":".
  uint32_t fields[3] = {0, 0, 0};
  int32_t starts[3] = {1, 1, 1};  // 1-based position of each run, for carry failures
  int32_t field = 0;
  int32_t pos = static_cast<int32_t>(whole.size());
  for (;;) {
    int32_t i = pos - 1;
    while (i >= 0 && IsDigit(whole[i])) --i;
    uint32_t v = 0;
    for (int32_t k = i + 1; k < pos; ++k) {
      v = v * 10 + static_cast<uint32_t>(whole[k] - u'0');
      // Checked at each digit, so v cannot overflow its 32 bits however long the run is.
      if (v > 65535) return i + 2;  // does not fit the 16-bit field
    }
    fields[field] = v;
    starts[field] = i + 2;
    if (i < 0) break;
    if (whole[i] != u':' || field == 2) return i + 1;
    ++field;
    pos = i;
  }
  uint32_t seconds = fields[0], minutes = fields[1], hours = fields[2];
  // Large fields carry upwards instead of failing: "1:75:90" becomes 1:76:30 and then 2:16:30.
  // Only a carry past 16 bits fails.
  if (seconds >= 60) {
    minutes += seconds / 60;
    seconds %= 60;
    if (minutes > 65535) return starts[1];
  }
  if (minutes >= 60) {
    hours += minutes / 60;
    minutes %= 60;
    if (hours > 65535) return starts[2];
  }
  t.Hours = static_cast<uint16_t>(hours);
  t.Minutes = static_cast<uint16_t>(minutes);
  t.Seconds = static_cast<uint16_t>(seconds);
  time = t;
  negative = false;
  return 0;
}

// displayParts is the least that is shown. A nonzero part also brings in the parts below it down
// to seconds, so 1 hour reads "1:00:00" and not "1". A zero time with no parts asked for gives
// empty text.
std::u16string FormatTimeRecord(const TTimeRecord& t, uint8_t displayParts, bool trimMs) {
  uint8_t parts = displayParts;
  if (t.Milliseconds != 0) parts |= tpMilliseconds;
  if (t.Hours != 0)
    parts |= tpHours | tpMinutes | tpSeconds;
  else if (t.Minutes != 0)
    parts |= tpMinutes | tpSeconds;
  else if (t.Seconds != 0)
    parts |= tpSeconds;
  std::u16string s;
  bool first = true;
  auto add = [&](uint32_t v, int32_t width, char16_t separator) {
    if (first) {
      s += Decimal(v, 0);
      first = false;
    } else {
      s += separator;
      s += Decimal(v, width);
    }
  };
  if (parts & tpHours) add(t.Hours, 0, u':');
  if (parts & tpMinutes) add(t.Minutes, 2, u':');
  if (parts & tpSeconds) add(t.Seconds, 2, u':');
  if (parts & tpMilliseconds) {
    // Must be read before add, which clears first.
    const bool separated = !first;
    add(t.Milliseconds, 3, u'.');
    // Trailing zeros go only from a separated millisecond part; "5.000" keeps "5.0".
    if (trimMs && separated) {
      while (!s.empty() && s.back() == u'0') s.pop_back();
      if (!s.empty() && s.back() == u'.') s += u'0';
    }
  }
  return s;
}

// ---- TFrameTimeEdit -------------------------------------------------------------------

TFrameTimeEdit::TFrameTimeEdit(TDrawFrame* frame) : TFrameEdit(frame) {
  SetButtonKind(2);
  AttachRepeatHelper(this, 500, 100);
  // The repeat helper re-tells the click while a button is held.
  GetEvents()->Subscribe(fnClick, this);
  SetTime(0);
}

int64_t TFrameTimeEdit::GetTime() const {
  const int64_t v = TimeRecordToMs(Time);
  return Negative ? -v : v;
}

// Bounds that are equal or reversed are stored as 0 and 0. The held time is not clamped here but
// at the next ApplyTime.
void TFrameTimeEdit::SetRange(int64_t minimum, int64_t maximum) {
  if (minimum < maximum) {
    Minimum = minimum;
    Maximum = maximum;
  } else {
    Minimum = Maximum = 0;
  }
}

void TFrameTimeEdit::SetTime(int64_t ms) {
  const bool negative = ms < 0;
  // The magnitude of the smallest value does not fit a signed count.
  const int64_t magnitude = negative ? (ms == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -ms) : ms;
  ApplyTime(SplitTimeMs(magnitude), negative);
}

// Tells no listener; callers that need it call ContentChanged themselves. With no range on, a
// negative time becomes zero.
void TFrameTimeEdit::ApplyTime(const TTimeRecord& time, bool negative) {
  FTyping = false;
  Time = time;
  Negative = negative;
  if (RangeOn()) {
    const int64_t v = GetTime();
    if (v > Maximum) {
      Time = SplitTimeMs(Maximum < 0 ? -Maximum : Maximum);
      Negative = Maximum < 0;
    } else if (v < Minimum) {
      Time = SplitTimeMs(Minimum < 0 ? -Minimum : Minimum);
      Negative = Minimum < 0;
    }
  } else if (Negative) {
    Time = TTimeRecord{};
    Negative = false;
  }
  // Must follow the clamping, which can itself yield zero; otherwise the text could read "-0".
  if (TimeRecordToMs(Time) == 0) Negative = false;
  std::u16string text = FormatTimeRecord(Time, DisplayParts, TrimMilliseconds);
  if (text.empty()) text = u"0";
  if (Negative) text.insert(text.begin(), u'-');
  Text = text;
  SetEditorText(text);
}

void TFrameTimeEdit::SetEditorText(const std::u16string& text) {
  if (!Editor) return;
  FQuiet = true;
  if (Editor->GetText() != text) Editor->SetText(text);
  FQuiet = false;
  SavedCaret = Editor->Caret;
  SavedAnchor = Editor->Anchor;
}

// Time and Negative keep their values, so an empty edit is told by its text, not by GetTime.
void TFrameTimeEdit::ClearText() {
  FTyping = false;
  Text.clear();
  SetEditorText(std::u16string());
}

void TFrameTimeEdit::TextTyped() {
  if (!Editor) return;
  const std::u16string typed = Editor->GetText();
  if (typed == Text) return;
  TTimeRecord time;
  bool negative = false;
  if (ParseTimeText(typed, time, negative) != 0) {
    // Copied first because SetEditorText overwrites both fields. The editor then goes back to the
    // last accepted text and caret.
    const int32_t caret = SavedCaret, anchor = SavedAnchor;
    SetEditorText(Text);
    FQuiet = true;
    Editor->SetSelection(caret, anchor);
    FQuiet = false;
  } else {
    // The range is not applied yet, since a half-typed number may lie outside it; Reformat does
    // that later.
    Time = time;
    Negative = negative;
    Text = typed;
    FTyping = true;
    TFrameEdit::ContentChanged(this);
  }
  SavedCaret = Editor->Caret;
  SavedAnchor = Editor->Anchor;
}

void TFrameTimeEdit::Reformat() {
  const int64_t before = GetTime();
  // Taken before ApplyTime, which resets FTyping and fills Text.
  const bool hadText = !Text.empty(), typed = FTyping;
  ApplyTime(Time, Negative);
  if (GetTime() != before || !hadText || typed) TFrameEdit::ContentChanged(this);
}

void TFrameTimeEdit::StepTime(bool up, int32_t step) {
  if (!Editor || Editor->ReadOnly) return;
  const std::u16string text = Editor->GetText();
  int32_t caret = Editor->Caret;
  // A selection that ends just after a separator belongs to the part before it: with "02:"
  // selected in "1:02:03", the caret goes from 5 to 4 and minutes are stepped, not seconds.
  if (caret >= Editor->Anchor + 2 && caret > 0 && (text[caret - 1] == u'.' || text[caret - 1] == u':')) --caret;
  const size_t dotAt = text.find(u'.');
  const int32_t dot = dotAt == std::u16string::npos ? static_cast<int32_t>(text.size()) : static_cast<int32_t>(dotAt);
  int32_t part;  // 0 seconds, 1 minutes, 2 hours, 3 milliseconds
  if (dotAt != std::u16string::npos && caret > dot) {
    part = 3;
  } else {
    // The colons between caret and dot name the part: in "1:02:03" a caret at 3 has one to its
    // right, so minutes.
    int32_t colons = 0;
    for (int32_t i = caret; i < dot; ++i)
      if (text[i] == u':') ++colons;
    part = std::min(colons, 2);
  }
  static const int64_t kSizes[3] = {kMsPerSecond, kMsPerMinute, kMsPerHour};
  static const uint8_t kForced[4] = {tpSeconds, tpMinutes | tpSeconds, tpHours | tpMinutes | tpSeconds,
                                     tpMilliseconds};
  // Only milliseconds use the caller's step; other parts move by one unit.
  const int64_t size = part == 3 ? std::max(step, 1) : kSizes[part];
  const int64_t before = GetTime();
  const uint8_t saved = DisplayParts;
  // Keeps the stepped part in the text when it reaches zero, so "1:00" steps down to "0:00" and
  // PartSpan can still select the minutes.
  DisplayParts = saved | kForced[part];
  SetTime(up ? before + size : before - size);
  DisplayParts = saved;
  int32_t from, to;
  PartSpan(Text, part, from, to);
  FQuiet = true;
  Editor->SetSelection(to, from);
  FQuiet = false;
  SavedCaret = Editor->Caret;
  SavedAnchor = Editor->Anchor;
  if (GetTime() != before) TFrameEdit::ContentChanged(this);
}

void TFrameTimeEdit::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == this) {
    // Part 2 steps up and part 1 down. The part is looked up anew on each repeated click, so
    // repeats act only while the mouse is over a button.
    if (value == fnClick && (PartUnderMouse() == 1 || PartUnderMouse() == 2)) {
      if (Editor && !Editor->Focused) Editor->SetFocus();
      StepTime(PartUnderMouse() == 2, 500);
    }
    return;
  }
  if (Editor && sender == Editor) {
    if (value == fnContentChanged) {
      if (!FQuiet) TextTyped();
      return;
    }
    if (value == fnMouse) {
      auto* m = NotifyObject<TFrameMouseData>(param);
      if (m && m->Kind == mkWheel && m->Wheel.StepsY != 0 && Editor->Focused) StepTime(m->Wheel.StepsY > 0, 100);
    }
  }
  TFrameEdit::HandleEvent(sender, value, param);
}

void TFrameTimeEdit::MouseEvent(TFrameMouseData* m) {
  if (m && m->Kind == mkWheel) {
    if (Editor && Editor->Focused && m->Wheel.StepsY != 0) StepTime(m->Wheel.StepsY > 0, 100);
    return;
  }
  TFrameEdit::MouseEvent(m);
}

void TFrameTimeEdit::FocusChanged() {
  // Reformat before the base tells the focus change, so listeners read the normal form.
  Reformat();
  TFrameEdit::FocusChanged();
}

void TFrameTimeEdit::KeyEventBubble(TKeyboardData* key) {
  if (key && !key->Handled && key->Kind == kkKeyDown) {
    if (key->Key == kVkReturn) {
      // Return is left unhandled so that it can still act further up; the arrow keys are used up
      // here.
      Reformat();
    } else if (key->Key == kVkUp || key->Key == kVkDown) {
      StepTime(key->Key == kVkUp, 100);
      key->Handled = true;
    }
  }
  TFrameEdit::KeyEventBubble(key);
}

TFrameTimeEdit* CreateFrameTimeEdit(TDrawFrame* frame) { return frame ? Create<TFrameTimeEdit>(frame) : nullptr; }

// ---- TTimeEditOptionsProp -------------------------------------------------------------

namespace {

bool ParseInt64(const std::u16string& text, int64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    const uint64_t d = static_cast<uint64_t>(text[i] - u'0');
    // Tests before multiplying, so v never passes the limit. The limit is one higher for negative
    // numbers, which lets the smallest 64-bit value through.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

std::u16string Int64Text(int64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// Works in whole milliseconds, so 1:02:03 reads as "3723000". New text that is not a number is
// ignored and the edit keeps its value.
void TTimeEditOptionsProp::ValueText(std::u16string& text, const std::u16string& newText, bool set) {
  if (!TimeEdit) return;
  if (!set) {
    text = TimeEdit->GetText().empty() ? std::u16string() : Int64Text(TimeEdit->GetTime());
    return;
  }
  int64_t v;
  if (!ParseInt64(newText, v)) return;
  // After ClearText the held time may already equal v while nothing is shown, so empty text forces
  // the write.
  if (v != TimeEdit->GetTime() || TimeEdit->GetText().empty()) TimeEdit->SetTime(v);
}

void TTimeEditOptionsProp::WriteNil() {
  if (TimeEdit) TimeEdit->ClearText();
}

TOptionsProp* NewTimeEditProp(TDrawFrame* frame) {
  auto* prop = Create<TTimeEditOptionsProp>(frame);
  TFrameTimeEdit* edit = CreateFrameTimeEdit(prop->CreateChildFrame());
  if (!edit) return prop;
  TRefObject::Release(edit);  // the property's child list holds it
  // Set before SetTime, which formats with them: the edit starts out as "0.0".
  edit->DisplayParts = tpSeconds | tpMilliseconds;
  edit->TrimMilliseconds = true;
  edit->SetTime(0);
  prop->TimeEdit = edit;
  prop->SetEditor(edit, nullptr);
  return prop;
}

}  // namespace qv
