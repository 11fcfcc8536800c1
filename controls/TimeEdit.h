// The time editor: a single-line edit with up/down buttons for a signed duration in
// milliseconds, shown as hours, minutes, seconds and milliseconds (1:05:30.250). Every
// typed change is parsed at once and one that does not parse is undone; the buttons,
// the arrow keys and the wheel step the part of the time that holds the caret. The
// options-list property puts the editor into a line of the options list.
#pragma once
#include <cstdint>
#include <string>

#include "controls/EditBox.h"
#include "controls/OptionsList.h"

namespace qv {

// Hours, minutes, seconds and milliseconds, each 16-bit as stored.
struct TTimeRecord {
  uint16_t Hours = 0;
  uint16_t Minutes = 0;
  uint16_t Seconds = 0;
  uint16_t Milliseconds = 0;
};

// Display-part bits.
enum : uint8_t { tpHours = 1, tpMinutes = 2, tpSeconds = 4, tpMilliseconds = 8 };

int64_t TimeRecordToMs(const TTimeRecord& time);
// The split of a non-negative count; hours saturate at 65535 (65535:59:59.999 at most).
TTimeRecord SplitTimeMs(int64_t ms);
// 0 when the text is valid, else the 1-based position of the first offending character.
// Hours, minutes and seconds must fit 16 bits, also after the carries.
int32_t ParseTimeText(const std::u16string& text, TTimeRecord& time, bool& negative);
// The text of a record under the shown parts (before the sign and the range).
std::u16string FormatTimeRecord(const TTimeRecord& time, uint8_t displayParts, bool trimMs);

class TFrameTimeEdit : public TFrameEdit {
  QV_CLASS(TFrameTimeEdit, TFrameEdit)
 public:
  explicit TFrameTimeEdit(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void FocusChanged() override;
  void KeyEventBubble(TKeyboardData* key) override;
  void MouseEvent(TFrameMouseData* mouse) override;

  int64_t GetTime() const;
  // Shows the value (range and display parts applied) without telling notification 1.
  void SetTime(int64_t ms);
  // minimum < maximum stores both, anything else switches the range off; the value is
  // not re-applied.
  void SetRange(int64_t minimum, int64_t maximum);
  bool RangeOn() const { return Minimum < Maximum; }
  // Steps the part under the caret by the part's size (step for milliseconds).
  void StepTime(bool up, int32_t step);
  // Writes the accepted value again in the normal form (Enter, focus changes). Typing
  // ends here: a typed value is told once more, as it now stands, even when it did not
  // change.
  void Reformat();
  // A typed value was accepted and not yet written in the normal form: the user is
  // still typing (Enter or leaving the editor ends it; SetTime and steps end it too).
  bool IsTyping() const { return FTyping; }
  // The editor's text without a change of the accepted value.
  void ClearText();

  TTimeRecord Time;
  bool Negative = false;
  std::u16string Text;
  int32_t SavedCaret = 0, SavedAnchor = 0;
  int64_t Maximum = 0, Minimum = 0;
  uint8_t DisplayParts = tpMinutes | tpSeconds | tpMilliseconds;
  bool TrimMilliseconds = false;

 private:
  void ApplyTime(const TTimeRecord& time, bool negative);
  void SetEditorText(const std::u16string& text);
  void TextTyped();
  bool FQuiet = false;
  bool FTyping = false;
};

TFrameTimeEdit* CreateFrameTimeEdit(TDrawFrame* frame);

// A line property holding a time editor (seconds and milliseconds, trimmed); its value
// is the time in milliseconds as a decimal integer, empty while the text is empty.
class TTimeEditOptionsProp : public TOptionsProp {
  QV_CLASS(TTimeEditOptionsProp, TOptionsProp)
 public:
  using TOptionsProp::TOptionsProp;
  // A text that is not a 64-bit integer is ignored; writing the current value changes
  // nothing.
  void ValueText(std::u16string& text, const std::u16string& newText, bool set) override;
  bool HasValue() override { return true; }
  // Writing nil: empties the editor's text.
  void WriteNil();

  TFrameTimeEdit* TimeEdit = nullptr;  // the property's editor
};

TOptionsProp* NewTimeEditProp(TDrawFrame* frame);

}  // namespace qv
