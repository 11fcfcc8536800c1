/*
 * Turns buttons and edit boxes into drop-down controls through bindings that say how to read,
 * write and press each one. Open fills the popup from Items, places it and shows it; PopupClosed
 * then writes back either the selected item or the text saved at opening. With the list closed,
 * KeyBubble and StepValue move through the same items. ActiveControl marks the binding in use from
 * Open until PopupClosed clears it. Both ways of choosing end in Deliver, and both unsubscribe
 * from content changes first, so the helper's own write does not come back as typing.
 */
#include "controls/ComboHelper.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/DrawFormServices.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "controls/PopupMenu.h"
#include "controls/UnstyledControls.h"
#include "core/Screen.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"

namespace qv {

namespace {

// Cut to 32 bits on purpose: unsigned subtraction of two such times stays right when the counter
// wraps.
uint32_t Now() { return static_cast<uint32_t>(TimerNow()); }

enum : uint16_t {
  kVkEscape = 27, kVkPageUp = 33, kVkPageDown = 34, kVkEnd = 35, kVkHome = 36, kVkUp = 38, kVkDown = 40
};

// An empty prefix matches every text. The length check comes first so that the comparison never
// covers more characters than the text has.
bool BeginsWithText(const std::u16string& text, const std::u16string& prefix) {
  const int32_t n = static_cast<int32_t>(prefix.size());
  if (static_cast<int32_t>(text.size()) < n) return false;
  return n == 0 || UnicodeCompareText(text, 1, n, prefix, 1, n) == 0;
}

// ---- Bindings of buttons and edit boxes ----------------------------------------------

TFrameCaption* ButtonCaption(TFrameControl* control) {
  if (auto* button = dynamic_cast<TFrameButton*>(control)) return button->GetCaption();
  if (auto* speed = dynamic_cast<TFrameSpeedButton*>(control)) return speed->GetCaption();
  return nullptr;
}

std::u16string CaptionGetText(TFrameControl* textControl) {
  auto* caption = dynamic_cast<TFrameCaption*>(textControl);
  return caption ? caption->Text : std::u16string();
}

// Item texts are shown as they are: "&" is no accelerator mark here.
void CaptionSetText(TFrameControl*, TFrameControl* textControl, const std::u16string& text, bool) {
  auto* caption = dynamic_cast<TFrameCaption*>(textControl);
  if (!caption) return;
  // The filter is taken off only for the duration of SetText and put back afterwards, so later
  // texts set by other code are filtered as before.
  const TFrameCaption::TTextFilter saved = std::exchange(caption->TextFilter, nullptr);
  caption->SetText(text);
  caption->TextFilter = saved;
}

void ButtonSetPushed(TFrameControl* control, bool pushed) {
  if (auto* button = dynamic_cast<TFrameButton*>(control))
    button->SetPushed(pushed);
  else if (auto* speed = dynamic_cast<TFrameSpeedButton*>(control))
    speed->SetDown(pushed);
}

}  // namespace

// ---- TComboHelper ----------------------------------------------------------------------

TComboHelper::TComboHelper(TFrameControl* owner) : TPopupHelper(owner) {
  Items = Create<TStringList>();
  Items->SetIgnoreCase(true);
}

// The popup's key handler is bound to this helper, so the saved one goes back first, while Popup
// can still be read. Items is nulled as it is freed, after which ItemCount answers 0.
void TComboHelper::Destroy() {
  if (TPopupMenu* menu = GetPopupMenu())
    if (auto* services = dynamic_cast<TDrawFormServices*>(menu->OwnServices)) services->KeyHandler = FPopupKeys;
  TPopupHelper::Destroy();
  if (Items) {
    Items->ClearWithObjects(OwnsItemObjects);
    TRefObject::Free(std::exchange(Items, nullptr));
  }
}

void TComboHelper::AddItems(const std::u16string* texts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Items->Add(texts[i]);
}

void TComboHelper::AddItems(std::initializer_list<const char16_t*> texts) {
  for (const char16_t* t : texts) Items->Add(t);
}

int32_t TComboHelper::ItemCount() { return Items ? Items->GetCount() : 0; }

std::u16string TComboHelper::GetItemText(int32_t index) { return Items->GetString(index); }

// Compares whole texts, unlike FindItemStarting, which also accepts a beginning. The text is read
// once, and the lowest matching index wins among duplicates.
int32_t TComboHelper::IndexOfControlValue(TFrameControl* control) {
  TComboData* b = FindBinding(control);
  if (!b || !b->GetText || !b->TextControl) return -1;
  const std::u16string text = b->GetText(b->TextControl);
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (UnicodeSameText(GetItemText(i), text)) return i;
  return -1;
}

// Makes two passes: with the items "Arial Black" and "Arial", the text "Arial" gives 1, not 0. An
// empty text gets past the second pass's test at once, so it yields the first item that is no
// divider, unless an empty item exists.
int32_t TComboHelper::FindItemStarting(const std::u16string& text, int32_t from) {
  const int32_t n = ItemCount();
  from = std::max(from, 0);
  // An exact match wins over a longer item that merely begins with the text.
  for (int32_t i = from; i < n; ++i) {
    const std::u16string item = GetItemText(i);
    if (item != u"-" && UnicodeSameText(item, text)) return i;
  }
  for (int32_t i = from; i < n; ++i) {
    const std::u16string item = GetItemText(i);
    if (item != u"-" && BeginsWithText(item, text)) return i;
  }
  return -1;
}

// CurrentText is set before the callback runs, so a handler can already read the new value. With
// OnChange assigned the binding's SetText is not called, and the handler has to write the text
// itself.
void TComboHelper::Deliver(TComboData* binding, const std::u16string& text) {
  CurrentText = text;
  if (OnChange)
    OnChange(this, binding->TextControl, text, true);
  else if (binding->SetText)
    binding->SetText(binding->Control, binding->TextControl, text, true);
}

void TComboHelper::StepValue(TFrameControl* control, int32_t delta) {
  if (!control || !control->Focused) return;
  TComboData* b = FindBinding(control);
  if (!b) {
    // The focused control may be the inner text control rather than the bound one, as with an edit
    // box and its editor.
    for (auto& each : Bindings)
      if (each->TextControl == control) b = each.get();
  }
  const int32_t n = ItemCount();
  if (!b || !b->TextControl || n == 0 || SearchStart >= n) return;
  const std::u16string text = b->GetText ? b->GetText(b->TextControl) : std::u16string();
  // An empty value stands before the first item, so the first step down picks it.
  const int32_t current = text.empty() ? -1 : FindItemStarting(text, SearchStart);
  // Unmatched text also counts as -1. Clamping lets callers pass oversized steps: in 10 items, a
  // step of 4 from index 8 lands on 9. Items below SearchStart are out of reach.
  int32_t index = std::clamp(current + delta, SearchStart, n - 1);
  // Dividers are skipped in the direction of the step; at an end, back the other way.
  const int32_t dir = delta >= 0 ? 1 : -1;
  while (index >= SearchStart && index < n && GetItemText(index) == u"-") index += dir;
  // With A, B and a divider, stepping down from B reaches index 2, then 3. That is clamped to 2
  // and walked back to 1, the current item, so nothing is delivered.
  if (index < SearchStart || index >= n) {
    index = std::clamp(index, SearchStart, n - 1);
    while (index >= SearchStart && index < n && GetItemText(index) == u"-") index -= dir;
  }
  if (index < SearchStart || index >= n || index == current) return;
  // Unsubscribe reports whether there was a subscription, and only then is it restored. Otherwise
  // a step made with the list closed would leave one behind.
  const bool subscribed = b->TextControl->GetEvents()->Unsubscribe(fnContentChanged, this);
  Deliver(b, GetItemText(index));
  if (subscribed && b->TextControl) b->TextControl->GetEvents()->Subscribe(fnContentChanged, this);
}

// The base class sees the key first and may take it. A key with any of the low four shift bits set
// is left alone.
void TComboHelper::KeyBubble(TFrameControl* control, TKeyboardData* key) {
  TPopupHelper::KeyBubble(control, key);
  if (key->Handled || key->Kind != kkKeyDown || (key->Shift & 0x0F) != 0) return;
  const int32_t n = ItemCount();
  int32_t delta;
  switch (key->Key) {
    case kVkPageUp: delta = -4; break;
    case kVkPageDown: delta = 4; break;
    // A step as long as the whole list always passes the end, and StepValue clamps it to the last
    // item, or for Home to SearchStart.
    case kVkEnd: delta = n; break;
    case kVkHome: delta = -n; break;
    case kVkUp: delta = -1; break;
    case kVkDown: delta = 1; break;
    default: return;
  }
  // Marked handled even if StepValue changes nothing, so an arrow key at the end of the list does
  // not travel on to other handlers.
  key->Handled = true;
  StepValue(control, delta);
}

void TComboHelper::PopupFormKey(TKeyboardData* key) {
  Ref<TComboHelper> hold(this);
  // The bound control's keys come here while its list is open: Escape and Alt+Down
  // close the list before the list sees them, the list steps its highlight and takes
  // Enter, and what is left goes on to an edit box's text.
  TComboData* b = ActiveBinding();
  if (b) PopupKey(key);
  if (!key->Handled && FPopupKeys) FPopupKeys(key);
  // Looked up again because the key may have closed the list, and PopupClosed clears
  // ActiveControl.
  b = ActiveBinding();
  if (!key->Handled && b && b->Editable && b->TextControl) {
    Ref<TFrameControl> keep(b->TextControl);
    b->TextControl->KeyEvent(key);
  }
}

void TComboHelper::PopupKey(TKeyboardData* key) {
  if (!key || key->Kind != kkKeyDown) return;
  if (key->Key == kVkEscape && (key->Shift & 0x0F) == 0) {
    // Cancelled must be set before closing, since PopupClosed reads it to choose between restoring
    // the old text and taking the selection. Alt+Down leaves it unset, so that key accepts the
    // highlighted item.
    if (auto* menu = GetPopupMenu()) menu->Cancelled = true;
    key->Handled = true;
    ClosePopup();
  } else if (IsAltDownKey(key)) {
    key->Handled = true;
    ClosePopup();
  }
}

// Item indexes serve as list row indexes here, which holds because FillPopup adds one row per
// item, dividers included. Without a match the highlight stays where it is.
void TComboHelper::HighlightStarting(const std::u16string& text, bool keepWhenMatching) {
  TPopupMenu* menu = GetPopupMenu();
  TFrameList* list = menu ? menu->GetList() : nullptr;
  if (!list) return;
  // While the user types, a highlighted item that still begins with the text is kept, so the
  // highlight does not jump back to an earlier match.
  if (keepWhenMatching) {
    const int32_t focused = menu->GetSelectedIndex();
    if (focused >= 0 && BeginsWithText(GetItemText(focused), text)) return;
  }
  const int32_t index = FindItemStarting(text, 0);
  if (index < 0) return;
  if (TFrameListItem* item = list->GetItem(index)) item->SetFocus();
}

void TComboHelper::BindingTextChanged(TComboData* binding) {
  if (!binding || !binding->GetText || !binding->TextControl) return;
  HighlightStarting(binding->GetText(binding->TextControl), true);
}

TPopupMenu* TComboHelper::GetPopupMenu() { return dynamic_cast<TPopupMenu*>(Popup); }

// The popup is created once and reused; later calls only refill it. Without rebuild, changed Items
// do not show up in a popup that is already filled.
TPopupMenu* TComboHelper::FillPopup(bool rebuild) {
  TPopupMenu* menu = GetPopupMenu();
  if (!menu) {
    TFrameControl* owner = OwnerFor(ActiveControl);
    menu = CreatePopupMenu(owner);
    if (!menu) return nullptr;
    Popup = menu;
    menu->OnClose = TPopupCloseEvent::Bind<&TComboHelper::PopupClosed>(this);
    // Two thirds of the usual limit keeps a long list from covering the screen.
    menu->MaxHeight = menu->MaxHeight * 2 / 3;
    if (auto* services = dynamic_cast<TDrawFormServices*>(menu->OwnServices)) {
      // The window's own handler is saved before it is replaced: PopupFormKey passes unhandled
      // keys to it, and Destroy puts it back.
      FPopupKeys = services->KeyHandler;
      services->KeyHandler = TPopupKeyHandler::Bind<&TComboHelper::PopupFormKey>(this);
    }
    FFilled = false;
  }
  if (rebuild || !FFilled) {
    TFrameList* list = menu->GetList();
    list->BeginUpdate();
    list->Clear();
    for (int32_t i = 0; i < ItemCount(); ++i) {
      const std::u16string text = GetItemText(i);
      if (text == u"-")
        menu->AddDivider();
      else
        menu->AddItem(text);
    }
    list->EndUpdate();
    FFilled = true;
  }
  return menu;
}

// Acts as a toggle: a call with the list open closes it. The order of the steps matters, as the
// popup has to be filled before it is measured, and measured before it is placed.
void TComboHelper::Open(TComboData* binding) {
  if (!binding || !binding->Control) return;
  // The difference survives a wrap of the clock: closed at 0xFFFFFFF0 and clicked at 0x10 gives
  // 32, which is under 200, so the click is ignored.
  if (HasClosed && Now() - LastCloseTime < kComboReopenDelay) return;
  if (IsPopupOpen()) {
    ClosePopup();
    return;
  }
  Ref<TComboHelper> hold(this);
  TFrameControl* control = binding->Control;
  // Set before OnOpen and FillPopup, because FillPopup takes the popup's owner from it. Every
  // early exit below has to clear it again.
  ActiveControl = control;
  if (OnOpen) OnOpen(control);
  binding = FindBinding(control);  // the callback may have changed the bindings
  TPopupMenu* menu = binding ? FillPopup(RebuildOnOpen) : nullptr;
  if (!menu) {
    ActiveControl = nullptr;
    return;
  }
  menu->FitToContent(control->Width);
  if (binding->GetText && binding->TextControl) {
    // Kept for a cancel, which delivers this text again and so undoes whatever was typed
    // meanwhile.
    binding->TextAtOpen = binding->GetText(binding->TextControl);
    HighlightStarting(binding->TextAtOpen, false);
  }
  if (binding->TextControl) binding->TextControl->GetEvents()->SubscribeMany({fnKey, fnContentChanged}, this);
  // Recorded before the SetFocus call below moves the focus.
  FocusedBeforeOpen = nullptr;
  if (binding->TextControl && binding->TextControl->Focused)
    FocusedBeforeOpen = binding->TextControl;
  else if (control->Focused)
    FocusedBeforeOpen = control;
  if (binding->Editable && binding->TextControl) binding->TextControl->SetFocus();
  if (binding->SetPushed) binding->SetPushed(control, true);
  // The popup is reused, so a flag left from an earlier cancel would make the next choice restore
  // the old text.
  menu->Cancelled = false;

  // Copies, so that moving the list for lack of room does not alter the forced placement in
  // ShowAbove and AlignRight.
  bool above = ShowAbove, right = AlignRight;
  const TPoint origin = control->ClientToScreen();
  const TRect rect{origin.x, origin.y, origin.x + control->Width, origin.y + control->Height};
  PlaceComboPopup(rect, TSize{menu->Width, menu->Height}, above, right);
  if (!menu->ShowAtControl(control, above, right)) {
    // No window to show over: undo the opening as a cancel would.
    menu->Cancelled = true;
    PopupClosed(menu);
    return;
  }
  TFrameList* list = menu->GetList();
  if (!list) return;
  list->SetFocus();
  // A long list scrolls by rows, and by a page less one row.
  if (TFrameListItem* first = list->GetItem(0); first && menu->ListBox) {
    const int32_t row = first->Height;
    const int32_t visible = menu->ListBox->Viewport ? menu->ListBox->Viewport->Height : menu->ListBox->Height;
    // With rows of 20, a visible height of 200 scrolls by 180. A height of 30 would leave only 10,
    // less than a row, so the page becomes 40.
    const int32_t page = visible - row < row ? 2 * row : visible - row;
    menu->ListBox->SetScrollSteps(row, page);
  }
}

void TComboHelper::MarkClosed() {
  LastCloseTime = Now();
  HasClosed = true;
}

// The binding is found before ActiveControl is cleared, and the state is reset before Deliver
// runs, so a change handler sees the combo as closed. Without a selection, or on a divider, the
// text stays as it is.
void TComboHelper::PopupClosed(TPopupForm*) {
  Ref<TComboHelper> hold(this);
  TComboData* binding = FindBinding(ActiveControl);
  ActiveControl = nullptr;
  FocusedBeforeOpen = nullptr;
  TPopupMenu* menu = GetPopupMenu();
  MarkClosed();
  if (!binding) return;
  if (binding->SetPushed) binding->SetPushed(binding->Control, false);
  if (binding->TextControl) {
    binding->TextControl->GetEvents()->Unsubscribe(fnKey, this);
    binding->TextControl->GetEvents()->Unsubscribe(fnContentChanged, this);
  }
  if (menu && menu->Cancelled) {
    Deliver(binding, binding->TextAtOpen);
  } else if (menu) {
    const int32_t index = menu->GetSelectedIndex();
    if (index >= 0 && index < ItemCount() && GetItemText(index) != u"-") Deliver(binding, GetItemText(index));
  }
}

// ---- Placement -------------------------------------------------------------------------

void PlaceComboPopup(const TRect& control, TSize popup, bool& above, bool& alignRight) {
  // The flags are only ever turned on, so a forced placement stays forced. Without a monitor they
  // keep the caller's values.
  const TScreen::TMonitor* monitor = Screen()->MonitorFromRect(control);
  if (!monitor) return;
  TRect m;
  monitor->GetBoundsRect(m);
  if (control.left + popup.cx > m.right) alignRight = true;
  // On a monitor from 0 to 1080, a control at 1000 to 1020 with a popup 200 high would reach 1220,
  // so the list opens above. If the room above is too small as well, it stays below.
  if (control.bottom + popup.cy > m.bottom && control.top - m.top >= popup.cy) above = true;
}

// ---- Factories -------------------------------------------------------------------------

TBitmap* CreateComboArrowBitmap(TFrameControl* control) {
  TControlStyles* styles = control ? control->GetStyles() : DefaultControlStyles();
  const double scale = styles->ScaleX;
  const int32_t w = static_cast<int32_t>(std::trunc(7 * scale));
  const int32_t h = static_cast<int32_t>(std::trunc(4 * scale));
  TDirectBitmap* bitmap = CreateBoxBitmap(w, h, true);
  const TFColorA color = FColorToFColorA(styles->TextFont.Color, 255);
  // At scale 1 the rows are 7, 5, 3 and 1 pixels wide. At 1.25 the bitmap is 8 by 5 with rows of
  // 8, 6, 4 and 2; the second condition stops there and leaves the last row empty.
  for (int32_t r = 0; r < h && r < w - r; ++r) BlendFillRect(bitmap, TRect{r, r, w - r, r + 1}, color);
  return bitmap;
}

TComboHelper* FindComboHelper(TFrameControl* control) {
  return control ? static_cast<TComboHelper*>(control->FindTag(TComboHelper::StaticClassInfo())) : nullptr;
}

// A helper that already exists is returned unchanged, and owner and withArrow then have no effect.
// Nil for the button falls through both lookups and gives nil.
TComboHelper* GetComboHelper(TFrameControl* button, TFrameControl* owner, bool withArrow) {
  if (TComboHelper* found = FindComboHelper(button)) return found;
  TFrameCaption* caption = ButtonCaption(button);
  if (!caption) return nullptr;
  auto* helper = Create<TComboHelper>(owner);
  button->GetTags().push_back(helper);
  if (auto* b = dynamic_cast<TFrameButton*>(button)) b->EnterPressesWhenFocused = false;
  if (withArrow) {
    AddFrameImage(caption, CreateComboArrowBitmap(button), true);
    caption->SetImagePosition(cipRightEdge);
  }
  // The button is what opens and looks pressed, while its caption holds the text. It is not
  // editable, so PopupFormKey forwards no leftover keys.
  helper->AddBinding(button, caption, &CaptionGetText, &CaptionSetText, &ButtonSetPushed, false);
  return helper;
}

// Focus goes to the inner editor on opening, and keys the list does not use reach it, because the
// binding is editable. There is no pressed look, so SetPushed is null and is tested before each
// call.
TComboHelper* GetEditComboHelper(TFrameEdit* edit, TFrameControl* owner, bool withButton) {
  if (TComboHelper* found = FindComboHelper(edit)) return found;
  if (!edit || !edit->Editor) return nullptr;
  auto* helper = Create<TComboHelper>(owner);
  edit->GetTags().push_back(helper);
  if (withButton) edit->SetButtonKind(1);
  if (TComboData* b = helper->AddBinding(edit, edit->Editor, &EditComboGetText, &EditComboSetText, nullptr, true))
    b->CanOpen = &EditComboCanOpen;
  return helper;
}

}  // namespace qv
