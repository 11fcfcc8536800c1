/*
 * Keeps the box's text at each content change that leaves a finite number in it, and uses the kept
 * text once the focus has gone and the present text does not parse.
 */
#include "controls/EditNumChecker.h"

#include <cmath>

#include "controls/EditBox.h"
#include "shell/Localize.h"

namespace qv {

bool IsNumberText(const std::u16string& text) {
  double v;
  return TryTextToFloat(text, v) && std::isfinite(v);
}

TEditNumChecker::TEditNumChecker(TScrollHelper* helper, TFrameEdit* edit) : Helper(helper) {
  const std::u16string text = edit ? edit->GetText() : std::u16string();
  // Without a box, or with one that starts on other text, the fallback is "0".
  LastValidText = IsNumberText(text) ? text : u"0";
}

void TEditNumChecker::HandleEvent(TObject* sender, int32_t value, int64_t) {
  auto* edit = dynamic_cast<TFrameEdit*>(sender);
  if (!edit) return;
  const std::u16string text = edit->GetText();
  if (value == fnContentChanged && IsNumberText(text))
    LastValidText = text;
  else if (value == fnFocusChanged && !edit->Focused && !IsNumberText(text))
    edit->SetText(LastValidText);
}

}  // namespace qv
