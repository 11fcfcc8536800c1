// The slider popup of numeric edit boxes: a drop-down button opens a small popup with
// a position tracker below the box; dragging it writes the value as text with a fixed
// number of decimals, Up and Down step the value, and the text is brought to the range
// and the decimals. The box also gets a number checker (controls/EditNumChecker.h).
#pragma once
#include <cstdint>
#include <string>

#include "controls/PopupHelper.h"

namespace qv {

class TFrameEdit;

enum : uint8_t { skTracker = 0, skScrollBar = 1 };

class TScrollHelper : public TPopupHelper {
  QV_CLASS(TScrollHelper, TPopupHelper)
 public:
  using TChangeEvent = TMethod<void(TScrollHelper* helper, TFrameControl* sender, const std::u16string& text)>;
  using TOpenEvent = TMethod<void(TFrameControl* control)>;

  explicit TScrollHelper(TFrameControl* owner);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void KeyBubble(TFrameControl* control, TKeyboardData* key) override;
  void Open(TComboData* binding) override;
  TComboData* AddBinding(TFrameControl* control, TFrameControl* textControl, TComboGetText getText,
                         TComboSetText setText, TComboSetPushed setPushed, bool editable) override;

  void SetDecimals(int32_t count);
  // Clamped to the range; moves the slider.
  void SetValue(double x);
  void SetRange(double minimum, double maximum);
  double GetBindingValue();
  double ReadValue(TComboData* binding);
  // The value with Decimals decimals and "." as point, whatever DecimalChar is.
  std::u16string FormatValue();
  // Brings the text to normal form; true when it was already normal.
  bool NormalizeText(std::u16string& text);
  // The slider the popup holds (nil before the first opening).
  TFrameControl* GetSlider();

  uint8_t SliderKind = skTracker;
  double Value = 0;
  TFrameControl* OpenControl = nullptr;
  bool LiveUpdate = false;
  int32_t Decimals = 0;
  bool IsOpen = false;
  char16_t DecimalChar;
  double MinValue = 0, MaxValue = 100, Step = 1;
  bool NormalizeOnChange = true;
  bool RoundOnRead = false;
  TChangeEvent OnChange;  // called instead of the binding's SetText
  TOpenEvent OnOpen;      // runs before the popup opens

 private:
  void SyncSlider();
  void SliderMoved();
  void PreparePopup();
  void PopupClosed(TPopupForm* popup);
  void CheckNormalForm(TComboData* binding);
  void WriteText(TComboData* binding, const std::u16string& text);
  bool RangePositive() const { return MaxValue > MinValue; }
  bool FSyncing = false;
  bool FCheckOnLeave = false;
};

// The slider helper of the edit box (made on first use with the box's drop-down button,
// a binding and a number checker, all kept in its tags).
TScrollHelper* GetScrollHelper(TFrameEdit* edit, TFrameControl* owner);
TScrollHelper* FindScrollHelper(TFrameControl* control);

}  // namespace qv
