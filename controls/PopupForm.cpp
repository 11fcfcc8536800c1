#include "controls/PopupForm.h"

#include <algorithm>
#include <utility>

#include "controls/StylesStore.h"
#include "core/Screen.h"

namespace qv {

namespace {

int32_t LightScheme() { return ssLightScheme; }
int32_t DarkScheme() { return ssDarkScheme; }

// The scheme new popups take when the caller does not choose; nothing changes it.
constexpr uint8_t kPopupScheme = 1;

}  // namespace

TFormServices* CreatePopupServices(uint8_t schemeMode) {
  if (schemeMode == 0) schemeMode = kPopupScheme;
  // The chosen scheme only for this creation; the window draws in software.
  struct TRestore {
    TFormSchemeHook Scheme = FormSchemeHook;
    ~TRestore() { FormSchemeHook = Scheme; }
  } restore;
  FormSchemeHook = schemeMode == 2 ? &DarkScheme : &LightScheme;
  return CreateDialogServices(fkPopup, ddSoftware);
}

void FreePopup(TPopupForm* popup) {
  if (!popup) return;
  Ref<TPopupForm> hold(popup);
  // The caller is done with it: no close callback on the way out.
  popup->OnClose = {};
  popup->Close();
  popup->SetFollowOwner(false);
  // Freeing the window releases the component its root control holds.
  TRefObject::Free(std::exchange(popup->OwnServices, nullptr));
}

// ---- TPopupForm ----------------------------------------------------------------

TPopupForm::TPopupForm(TFormServices* services)
    : TFormComponent(services->RootControl, true, true, true), OwnServices(services) {}

void TPopupForm::AfterConstruction() {
  TFormComponent::AfterConstruction();
  SetFocus();
}

void TPopupForm::Destroy() {
  ForgetOwner();
  if (OwnServices) OwnServices->CloseCallback = {};
  // The window is being freed (it holds this component) or was freed by FreePopup.
  OwnServices = nullptr;
  TFormComponent::Destroy();
}

bool TPopupForm::ShowAtControl(TFrameControl* control, bool above, bool rightAligned) {
  TFormServices* owner = GetFormServices(control);
  if (!owner || !OwnServices) return false;
  const TPoint origin = control->ClientToScreen();
  int32_t x = rightAligned ? origin.x + control->Width : origin.x;
  int32_t y = above ? origin.y : origin.y + control->Height;
  TRect own;
  OwnServices->GetBounds(own);
  const int32_t pw = own.right - own.left, ph = own.bottom - own.top;
  if (rightAligned) x -= pw;
  if (above) y -= ph;
  if (const TScreen::TMonitor* monitor = Screen()->MonitorFromRect(TRect{x, y, x + pw, y + ph})) {
    TRect m;
    monitor->GetBoundsRect(m);
    // Either alignment keeps the whole width on the monitor; the left edge wins
    // when the popup is wider than the monitor.
    x = std::max(std::min(x, m.right - pw), m.left);
    y = above ? std::max(y, m.top) : std::min(y, m.bottom - ph);
  }
  return ShowAt(owner, TPoint{x, y});
}

bool TPopupForm::ShowAt(TFormServices* owner, TPoint screen) {
  if (!owner || !OwnServices || owner == OwnServices) return false;
  // A window hidden behind our back (not through a close) no longer counts as shown.
  if (OwnerServices && !OwnServices->GetState(fsShown)) CloseRequest(OwnServices);
  if (OwnerServices || OwnServices->GetState(fsShown)) return false;
  Ref<TPopupForm> hold(this);
  Opening();
  OwnServices->SetPosition(screen.x, screen.y);
  OwnServices->CloseCallback = TMethod<bool(TFormServices*)>::Bind<&TPopupForm::CloseRequest>(this);
  OwnerServices = owner;
  if (owner->RootControl) owner->RootControl->GetEvents()->SubscribeMany({fnDestroyed, fnResized, fnMoved}, this);
  if (!OwnServices->ShowPopup(owner)) {
    ForgetOwner();
    OwnServices->CloseCallback = {};
    return false;
  }
  return true;
}

void TPopupForm::Close() {
  if (!OwnServices || !OwnerServices) return;
  Ref<TPopupForm> hold(this);
  OwnServices->EndModal(1);
  // Services that hide without asking (no window) still end the popup.
  if (OwnerServices) CloseRequest(OwnServices);
}

bool TPopupForm::CloseRequest(TFormServices* services) {
  Ref<TPopupForm> hold(this);
  if (services) services->CloseCallback = {};
  const bool wasShown = OwnerServices != nullptr;
  ForgetOwner();
  if (wasShown) Closed();
  return true;
}

void TPopupForm::ForgetOwner() {
  TFormServices* owner = std::exchange(OwnerServices, nullptr);
  if (owner && owner->RootControl && owner->RootControl->Events) owner->RootControl->Events->UnsubscribeAll(this);
}

void TPopupForm::Closed() {
  if (OnClose) OnClose(this);
}

void TPopupForm::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (OwnerServices && sender == OwnerServices->RootControl) {
    if (value == fnMoved || value == fnResized) {
      Close();
      return;
    }
    if (value == fnDestroyed) {
      // The owner's window is going: its popups are closed with it.
      ForgetOwner();
      return;
    }
  }
  TFormComponent::HandleEvent(sender, value, param);
}

void TPopupForm::Resized() {
  if (OwnServices) OwnServices->SetClientSize(Width, Height);
  TFormComponent::Resized();
}

void TPopupForm::KeyEventBubble(TKeyboardData* key) {
  if (key->Kind == kkKeyDown && key->Key == 27) {
    key->Handled = true;
    Close();
    return;
  }
  TFormComponent::KeyEventBubble(key);
}

}  // namespace qv
