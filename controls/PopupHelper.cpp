/*
 * Connects drop-down controls to a shared popup through their notifications. AddBinding records a
 * control with its callbacks and subscribes the helper to it; HandleEvent then finds the binding
 * for the sender and turns clicks and Alt+Down into Open and wheel turns into StepValue. Text
 * changes and plain keys count only when they come from the text control of the binding that
 * ActiveControl selects. Bindings hold bare control pointers, so they are dropped when one of
 * their controls is destroyed.
 */
#include "controls/PopupHelper.h"

#include <algorithm>

#include "controls/EditBox.h"
#include "controls/FrameEditText.h"
#include "controls/PopupForm.h"
#include "core/UString.h"

namespace qv {

namespace {

bool BeginsWithText(const std::u16string& text, const std::u16string& prefix) {
  const int32_t n = static_cast<int32_t>(prefix.size());
  if (static_cast<int32_t>(text.size()) < n) return false;
  // An empty prefix matches any text, so a choice made in an empty edit box also counts as a
  // completion.
  return n == 0 || UnicodeCompareText(text, 1, n, prefix, 1, n) == 0;
}

}  // namespace

bool IsAltDownKey(const TKeyboardData* key) {
  // Just the low four bits of Shift are compared: another modifier among them rejects the key,
  // while higher bits are ignored.
  return key && key->Kind == kkKeyDown && key->Key == 40 && (key->Shift & 0x0F) == mbAlt;
}

std::u16string EditComboGetText(TFrameControl* textControl) {
  auto* editor = dynamic_cast<TFrameEditText*>(textControl);
  return editor ? editor->GetText() : std::u16string();
}

// A choice that completes what was typed selects the completed tail, so typing on
// replaces it.
void EditComboSetText(TFrameControl*, TFrameControl* textControl, const std::u16string& text, bool apply) {
  auto* editor = dynamic_cast<TFrameEditText*>(textControl);
  if (!editor || !apply) return;
  const std::u16string old = editor->GetText();
  // Text and anchor are read before SetText replaces them. With "Ar" typed and the anchor at 2,
  // choosing "Arial" selects from 2 to 5.
  const int32_t oldAnchor = editor->Anchor;
  editor->SetText(text);
  if (BeginsWithText(text, old)) editor->SetSelection(oldAnchor, static_cast<int32_t>(text.size()));
}

bool EditComboCanOpen(TFrameControl* control) {
  auto* edit = dynamic_cast<TFrameEdit*>(control);
  return edit && edit->ButtonKind == 1;
}

// ---- TPopupHelper ----------------------------------------------------------------------

void TPopupHelper::Destroy() {
  if (Popup) {
    Popup->OnClose = {};
    // Popup is already null while the window is freed, so IsPopupOpen answers false to anything
    // that asks meanwhile.
    FreePopup(std::exchange(Popup, nullptr));
  }
  // The controls can outlive the helper, so it must leave their subscriber lists before it goes.
  for (auto& b : Bindings) {
    if (b->Control) b->Control->GetEvents()->UnsubscribeAll(this);
    if (b->TextControl) b->TextControl->GetEvents()->UnsubscribeAll(this);
  }
  Bindings.clear();
  ActiveControl = nullptr;
  TEventHandler::Destroy();
}

TComboData* TPopupHelper::FindBinding(TFrameControl* control) {
  // ActiveBinding relies on this: with no active control it gets null.
  if (!control) return nullptr;
  for (auto it = Bindings.rbegin(); it != Bindings.rend(); ++it)
    if ((*it)->Control == control) return it->get();
  return nullptr;
}

TComboData* TPopupHelper::AddBinding(TFrameControl* control, TFrameControl* textControl, TComboGetText getText,
                                     TComboSetText setText, TComboSetPushed setPushed, bool editable) {
  // A control has one binding at most; a second request returns null and changes nothing. CanOpen
  // is not a parameter, so a caller that needs it sets it on the returned binding.
  if (!control || FindBinding(control)) return nullptr;
  auto binding = std::make_unique<TComboData>();
  binding->Control = control;
  binding->TextControl = textControl;
  binding->GetText = getText;
  binding->SetText = setText;
  binding->SetPushed = setPushed;
  binding->Editable = editable;
  control->GetEvents()->SubscribeMany({fnClick, fnKeyBubble, fnDestroyed, fnMouse}, this);
  if (textControl) textControl->GetEvents()->SubscribeMany({fnMouse, fnDestroyed}, this);
  Bindings.push_back(std::move(binding));
  // The binding sits in its own allocation, so this pointer stays valid when the vector grows,
  // until RemoveBinding frees it.
  return Bindings.back().get();
}

void TPopupHelper::RemoveBinding(TComboData* binding) {
  if (!binding) return;
  if (binding->Control) binding->Control->GetEvents()->UnsubscribeAll(this);
  if (binding->TextControl) binding->TextControl->GetEvents()->UnsubscribeAll(this);
  Bindings.erase(std::remove_if(Bindings.begin(), Bindings.end(),
                                [binding](const std::unique_ptr<TComboData>& b) { return b.get() == binding; }),
                 Bindings.end());
}

// A closed popup may still exist for the next use, so a non-null pointer alone does not mean open.
bool TPopupHelper::IsPopupOpen() const { return Popup && Popup->IsShown(); }

void TPopupHelper::ClosePopup() {
  if (IsPopupOpen()) Popup->Close();
}

TFrameControl* TPopupHelper::OwnerFor(TFrameControl* control) {
  return Owner ? Owner : RootControlOf(control);
}

void TPopupHelper::KeyBubble(TFrameControl* control, TKeyboardData* key) {
  if (!IsAltDownKey(key)) return;
  key->Handled = true;
  if (TComboData* binding = FindBinding(control)) Open(binding);
}

void TPopupHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // A handler may lead to the release of the helper; this reference keeps it alive until the
  // switch is done.
  Ref<TPopupHelper> hold(this);
  auto* control = dynamic_cast<TFrameControl*>(sender);
  if (!control) return;
  TComboData* active = ActiveBinding();
  switch (value) {
    case fnDestroyed: {
      // Either control of a binding going ends the binding.
      for (auto it = Bindings.rbegin(); it != Bindings.rend(); ++it) {
        TComboData* b = it->get();
        if (b->Control != control && b->TextControl != control) continue;
        // The popup closes while the binding is still listed, so a close handler can look it up.
        if (b->Control == ActiveControl) ClosePopup();
        // The pointer to the dying control is cleared so that RemoveBinding unsubscribes from the
        // surviving one alone.
        if (b->TextControl == control) b->TextControl = nullptr;
        if (b->Control == control) b->Control = nullptr;
        RemoveBinding(b);
        // RemoveBinding has erased from the vector, so the iterator must not be used again.
        break;
      }
      return;
    }
    case fnContentChanged:
      if (active && control == active->TextControl) BindingTextChanged(active);
      return;
    case fnMouse: {
      auto* m = NotifyObject<TFrameMouseData>(param);
      if (!m || m->Kind != mkWheel) return;
      const int32_t steps = m->Wheel.StepsY;
      // Only the direction counts: StepsY of 3 still gives one step of 1. The sender may be the
      // text control as well as the bound control.
      if (steps != 0) StepValue(control, steps > 0 ? 1 : -1);
      return;
    }
    case fnClick:
      if (TComboData* b = FindBinding(control))
        if (!b->CanOpen || b->CanOpen(control)) Open(b);
      return;
    case fnKey:
      if (active && control == active->TextControl) PopupKey(NotifyObject<TKeyboardData>(param));
      return;
    case fnKeyBubble: {
      auto* key = NotifyObject<TKeyboardData>(param);
      if (key && !key->Handled && FindBinding(control)) KeyBubble(control, key);
      return;
    }
    default: return;
  }
}

}  // namespace qv
