// A small borderless window that opens next to a control and closes on Escape, on a
// click elsewhere, or when the window it is shown over moves or changes size. The
// drop-down lists and slider popups are built on it.
#pragma once
#include <cstdint>

#include "controls/FormServices.h"
#include "core/Events.h"

namespace qv {

class TPopupForm;

using TPopupCloseEvent = TMethod<void(TPopupForm* popup)>;

// The component filling a popup window. It owns its window's services; made through
// NewPopup and ended with FreePopup (the window holds the component).
class TPopupForm : public TFormComponent {
  QV_CLASS(TPopupForm, TFormComponent)
 public:
  // Takes over the caller's reference on the services.
  explicit TPopupForm(TFormServices* services);
  void AfterConstruction() override;

  TFormServices* OwnServices = nullptr;    // counted
  TFormServices* OwnerServices = nullptr;  // the form shown over; nil while hidden
  TPopupCloseEvent OnClose;

  // Below the control's bottom-left corner, or right-aligned to its right edge, or
  // above it; kept on the monitor it opens on.
  bool ShowAtControl(TFrameControl* control, bool above, bool rightAligned);
  // False without an owner, or while already shown.
  bool ShowAt(TFormServices* owner, TPoint screen);
  void Close();
  bool IsShown() const { return OwnerServices != nullptr; }

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void KeyEventBubble(TKeyboardData* key) override;
  virtual void Closed();

 protected:
  void Destroy() override;
  // Called when a show has been accepted, before the window appears.
  virtual void Opening() {}

 private:
  bool CloseRequest(TFormServices* services);
  void ForgetOwner();
};

// The services of a new popup window: scheme mode 1 light, 2 dark, 0 the popup scheme
// (light); always drawn in software. Nil without a form factory.
TFormServices* CreatePopupServices(uint8_t schemeMode);

// A popup of class T (constructed with the services and the arguments), or nil when
// no window can be made.
template <class T, class... A>
T* NewPopup(uint8_t schemeMode, A&&... args) {
  TFormServices* services = CreatePopupServices(schemeMode);
  if (!services) return nullptr;
  T* popup = Create<T>(services, static_cast<A&&>(args)...);
  // The window's root control holds the component.
  TRefObject::Release(popup);
  return popup;
}

// Closes the popup and frees its window with the component.
void FreePopup(TPopupForm* popup);

}  // namespace qv
