// The number checker of a numeric edit box: puts the last valid number back into the
// box when the focus leaves it holding text that is no number.
#pragma once
#include <cstdint>
#include <string>

#include "core/Events.h"

namespace qv {

class TFrameEdit;
class TScrollHelper;

// Puts the last valid number back into the box when the focus leaves it holding text
// that is no number.
class TEditNumChecker : public TEventHandler {
  QV_CLASS(TEditNumChecker, TEventHandler)
 public:
  TEditNumChecker(TScrollHelper* helper, TFrameEdit* edit);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TScrollHelper* Helper = nullptr;  // not counted: both live in the box's tags
  std::u16string LastValidText;
};

// A number, with "," read as the point.
bool IsNumberText(const std::u16string& text);

}  // namespace qv
