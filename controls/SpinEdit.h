// Turns an edit box into a numeric spin edit: up/down buttons with auto-repeat, the Up
// and Down keys and the wheel step the value, which lives only in the edit's text and is
// kept inside a range in a normalised number format.
#pragma once
#include <cstdint>
#include <string>

#include "controls/EditBox.h"

namespace qv {

enum : uint8_t { svkInteger = 0, svkFloat = 1 };
enum : int32_t { sdDown = 1, sdUp = 2 };

class TSpinEditHelper : public TEventHandler {
  QV_CLASS(TSpinEditHelper, TEventHandler)
 public:
  explicit TSpinEditHelper(TFrameEdit* edit);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  std::u16string LastText;
  TFrameEdit* Edit;  // not counted: the edit's tags hold the helper
  uint8_t ValueKind = svkInteger;
  double Step = 1.0;
  double Minimum = -2147483647.0;
  double Maximum = 2147483647.0;
  int32_t Decimals = 2;
  double Fallback = 0;
  char16_t Separator = u'.';
  int32_t MinFractionDigits = 3;
  bool Live = false;

  void SetRange(double minimum, double maximum);
  void SetValueKind(uint8_t kind);
  // 1 down, 2 up.
  void StepValue(int32_t direction);
  void Normalize(bool clamp, bool force);
  bool IsValid(const std::u16string& text) const;
  double FloatValue() const;
  int32_t IntValue() const;
  // The text Normalize would give the value.
  std::u16string FormatValue(double value) const;

 private:
  void SetEditText(const std::u16string& text);
};

// The edit's helper, made on first use (which gives the edit its up/down buttons).
TSpinEditHelper* GetSpinEditHelper(TFrameEdit* edit);

}  // namespace qv
