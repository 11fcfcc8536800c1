// The base of the drop-down helpers: controls bound to a helper in their tags, whose
// notifications (click, keys, wheel, text changes, destruction) the helper dispatches
// to open its popup or step its value. The combo list and the slider popup of numeric
// edit boxes are built on it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "core/Events.h"

namespace qv {

class TPopupForm;

using TComboGetText = std::u16string (*)(TFrameControl* textControl);
// apply: the text is a final choice (edit boxes take it only then).
using TComboSetText = void (*)(TFrameControl* control, TFrameControl* textControl, const std::u16string& text,
                               bool apply);
using TComboCanOpen = bool (*)(TFrameControl* control);
using TComboSetPushed = void (*)(TFrameControl* control, bool pushed);

// One bound control.
struct TComboData {
  TFrameControl* Control = nullptr;      // not counted; the binding goes with it
  TFrameControl* TextControl = nullptr;  // shows the value (caption or text editor)
  TComboGetText GetText = nullptr;
  TComboSetText SetText = nullptr;
  TComboCanOpen CanOpen = nullptr;  // none: a click may always open
  bool Editable = false;
  TComboSetPushed SetPushed = nullptr;
  std::u16string TextAtOpen;
};

class TPopupHelper : public TEventHandler {
  QV_CLASS(TPopupHelper, TEventHandler)
 public:
  explicit TPopupHelper(TFrameControl* owner) : Owner(owner) {}
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  virtual void BindingTextChanged(TComboData* /*binding*/) {}
  virtual void PopupKey(TKeyboardData* /*key*/) {}
  virtual void StepValue(TFrameControl* /*control*/, int32_t /*delta*/) {}
  virtual void KeyBubble(TFrameControl* control, TKeyboardData* key);
  virtual void Open(TComboData* binding) = 0;
  // Nil when the control is bound already.
  virtual TComboData* AddBinding(TFrameControl* control, TFrameControl* textControl, TComboGetText getText,
                                 TComboSetText setText, TComboSetPushed setPushed, bool editable);

  // The newest binding of the control (nil for none).
  TComboData* FindBinding(TFrameControl* control);
  TComboData* ActiveBinding() { return FindBinding(ActiveControl); }
  bool IsPopupOpen() const;
  void ClosePopup();

  TFrameControl* ActiveControl = nullptr;  // whose popup is open
  std::vector<std::unique_ptr<TComboData>> Bindings;
  TPopupForm* Popup = nullptr;   // made on first use; its window holds it
  TFrameControl* Owner = nullptr;  // locates the form for the popup (nil: the control's root)
  bool ShowAbove = false;
  bool AlignRight = false;

 protected:
  void Destroy() override;
  void RemoveBinding(TComboData* binding);
  // The form control that owns the popup window for the control.
  TFrameControl* OwnerFor(TFrameControl* control);
};

// A key-down of Down with exactly Alt held: opens and closes drop-down lists.
bool IsAltDownKey(const TKeyboardData* key);

// The binding callbacks of edit boxes: the text editor's text; a final choice replaces
// it and, when it completes the old text, selects the completed tail; only a box showing
// its drop-down button opens.
std::u16string EditComboGetText(TFrameControl* textControl);
void EditComboSetText(TFrameControl* control, TFrameControl* textControl, const std::u16string& text, bool apply);
bool EditComboCanOpen(TFrameControl* control);

}  // namespace qv
