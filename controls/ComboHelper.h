// Drop-down behaviour for ordinary controls: a push button, a tool button or an edit
// box gets a helper in its tags that keeps a list of item texts, opens a popup list
// under (or above) the control, writes the chosen item into the control's text, and
// steps through the items with the keys and the wheel while the list is closed.
#pragma once
#include <cstdint>
#include <string>

#include "controls/PopupHelper.h"

namespace qv {

class TBitmap;
class TFrameEdit;
class TImage;
class TPopupForm;
class TPopupMenu;
class TStringList;

// A click this soon after the list closed does not reopen it (the click that closed
// the list by pressing outside it would otherwise open it again at once). Measured
// on the timer module's clock.
constexpr uint32_t kComboReopenDelay = 200;

class TComboHelper : public TPopupHelper {
  QV_CLASS(TComboHelper, TPopupHelper)
 public:
  using TChangeEvent = TMethod<void(TComboHelper* helper, TFrameControl* textControl, const std::u16string& text,
                                    bool apply)>;
  using TOpenEvent = TMethod<void(TFrameControl* control)>;

  explicit TComboHelper(TFrameControl* owner);

  void BindingTextChanged(TComboData* binding) override;
  void PopupKey(TKeyboardData* key) override;
  void StepValue(TFrameControl* control, int32_t delta) override;
  void KeyBubble(TFrameControl* control, TKeyboardData* key) override;
  void Open(TComboData* binding) override;

  // The popup list filled from the items (always refilled with rebuild).
  virtual TPopupMenu* FillPopup(bool rebuild);
  virtual void MarkClosed();
  virtual std::u16string GetItemText(int32_t index);

  void AddItems(const std::u16string* texts, int32_t count);
  void AddItems(std::initializer_list<const char16_t*> texts);
  // The index of the bound control's text among the items (exact, case-insensitive);
  // -1 without a binding or a match.
  int32_t IndexOfControlValue(TFrameControl* control);
  // The first item from `from` on that begins with the text (case-insensitive), or -1;
  // dividers never match.
  int32_t FindItemStarting(const std::u16string& text, int32_t from);
  int32_t ItemCount();
  TPopupMenu* GetPopupMenu();

  TStringList* Items = nullptr;  // owned, case-insensitive; "-" is a divider
  bool OwnsItemObjects = false;
  uint32_t LastCloseTime = 0;
  bool HasClosed = false;  // LastCloseTime means something
  TFrameControl* FocusedBeforeOpen = nullptr;
  std::u16string CurrentText;
  int32_t SearchStart = 0;
  TChangeEvent OnChange;  // called instead of the binding's SetText
  TOpenEvent OnOpen;      // runs just before the popup opens (refresh the items there)
  bool RebuildOnOpen = true;

 protected:
  void Destroy() override;

 private:
  using TPopupKeyHandler = TMethod<void(TKeyboardData* key)>;
  void PopupClosed(TPopupForm* popup);
  void PopupFormKey(TKeyboardData* key);
  void Deliver(TComboData* binding, const std::u16string& text);
  void HighlightStarting(const std::u16string& text, bool keepWhenMatching);
  bool FFilled = false;
  TPopupKeyHandler FPopupKeys;  // the popup window's own key handling
};

// The combo helper of a push or tool button (made on first use and kept in its tags):
// the button's caption shows the value; with arrow the caption shows the drop-down
// arrow at its right edge. Nil for a control that is neither.
TComboHelper* GetComboHelper(TFrameControl* button, TFrameControl* owner, bool withArrow);
// The same for an edit box, whose text editor holds the value; with button the box
// gets its drop-down button, and only a box showing it opens the list.
TComboHelper* GetEditComboHelper(TFrameEdit* edit, TFrameControl* owner, bool withButton);
TComboHelper* FindComboHelper(TFrameControl* control);


// Where the list of a control at the screen rectangle opens, starting from the forced
// placement: right-aligned when it would pass the right edge of the control's monitor,
// above when it would pass the bottom and the room above holds it.
void PlaceComboPopup(const TRect& control, TSize popup, bool& above, bool& alignRight);

// The drop-down arrow: 32-bit, trunc(7 × scale) × trunc(4 × scale), row r filled from
// column r to width − r − 1 in the text colour of the styles (scale: the horizontal
// factor of the control's form). The caller's reference.
TBitmap* CreateComboArrowBitmap(TFrameControl* control);

}  // namespace qv
