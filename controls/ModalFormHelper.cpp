/*
 * Gives a panel its OK and Cancel buttons and turns clicks and the Escape key into one result
 * callback. The constructor creates the buttons asked for by the flags, subscribes to the panel,
 * its root and the buttons, and then sets captions and positions. HandleEvent routes resizes to
 * Layout and the rest to Report. The pointers are uncounted, so Detach must run while the controls
 * still exist.
 */
#include "controls/ModalFormHelper.h"

#include <cmath>

#include "controls/FrameCaption.h"
#include "controls/FrameDialogForm.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "data/Translate.h"

namespace qv {

namespace {
constexpr uint16_t kKeyEscape = 27;
}  // namespace

TModalFormHelper::TModalFormHelper(TFrameControl* panel, uint32_t flags) : Panel(panel) {
  if (!panel) return;
  if (flags & mfhOk) {
    OkButton = NewDialogButton(panel, u"");
    if (OkButton) {
      OkButton->SetWidthFlags(bsfDialogButton);
      OkButton->SetDefault(true);
    }
  }
  if (flags & mfhCancel) {
    CancelButton = NewDialogButton(panel, u"");
    if (CancelButton) {
      CancelButton->SetWidthFlags(bsfDialogButton);
      CancelButton->SetCancel(true);
    }
  }
  panel->GetEvents()->Subscribe(fnResized, this);
  Root = panel->GetRoot();
  Root->GetEvents()->Subscribe(fnKeyBubble, this);
  if (OkButton) OkButton->GetEvents()->Subscribe(fnClick, this);
  if (CancelButton) CancelButton->GetEvents()->Subscribe(fnClick, this);
  UpdateCaptions();
  Layout();
}

void TModalFormHelper::Destroy() {
  Detach();
  TEventHandler::Destroy();
}

// Clearing the pointers makes a second call harmless, as when Destroy follows an explicit Detach,
// and turns Layout into a no-op.
void TModalFormHelper::Detach() {
  if (Panel && Panel->Events) Panel->Events->Unsubscribe(fnResized, this);
  if (Root && Root->Events) Root->Events->Unsubscribe(fnKeyBubble, this);
  if (OkButton && OkButton->Events) OkButton->Events->Unsubscribe(fnClick, this);
  if (CancelButton && CancelButton->Events) CancelButton->Events->Unsubscribe(fnClick, this);
  Panel = Root = nullptr;
  OkButton = CancelButton = nullptr;
}

void TModalFormHelper::UpdateCaptions() {
  std::u16string ok, cancel;
  // The callback is asked for both results even if only one button exists.
  if (OnCaption) {
    OnCaption(this, mfrOk, ok);
    OnCaption(this, mfrCancel, cancel);
  } else {
    Translate(ok, u"Common", u"BtnOK_nohotkey", u"Ok");
    Translate(cancel, u"Common", u"BtnCancel_nohotkey", u"Cancel");
  }
  if (OkButton) OkButton->GetCaption()->SetText(ok);
  if (CancelButton) CancelButton->GetCaption()->SetText(cancel);
  Layout();
}

void TModalFormHelper::Layout() {
  if (!Panel) return;
  const int32_t m = static_cast<int32_t>(std::nearbyint(10 * ScaleXOf(Panel)));
  auto centreY = [this](TFrameButton* b) { return b->Height > Panel->Height ? 0 : (Panel->Height - b->Height) / 2; };
  // Works from the right edge: with a width of 300, a margin of 10 and buttons of 75, Cancel goes
  // to 215 and OK to 130. Without Cancel, OK takes the outer place.
  int32_t right = Panel->Width - m;
  if (CancelButton) {
    CancelButton->SetPosition(right - CancelButton->Width, centreY(CancelButton));
    right -= CancelButton->Width + m;
  }
  if (OkButton) OkButton->SetPosition(right - OkButton->Width, centreY(OkButton));
}

void TModalFormHelper::Report(int32_t result) {
  // The callback may drop the last outside reference to this helper; this one keeps it alive until
  // the call returns.
  Ref<TModalFormHelper> keep(this);
  if (OnResult) OnResult(this, result);
}

void TModalFormHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnResized && sender == Panel) {
    Layout();
  } else if (value == fnClick) {
    if (OkButton && sender == OkButton)
      Report(mfrOk);
    else if (CancelButton && sender == CancelButton)
      Report(mfrCancel);
  } else if (value == fnKeyBubble) {
    auto* key = NotifyObject<TKeyboardData>(param);
    // A key already handled elsewhere must not cancel the panel as well.
    if (!key || key->Kind != kkKeyDown || key->Key != kKeyEscape || key->Handled) return;
    key->Handled = true;
    // The form's button handling clicks an enabled cancel button on Escape, and that
    // click already reports the result.
    TButtonHelper* buttons =
        Root ? static_cast<TButtonHelper*>(Root->FindTag(TButtonHelper::StaticClassInfo())) : nullptr;
    // Only in this case will a click follow; a missing, disabled or unregistered Cancel button
    // needs the direct report, and reporting in both cases would answer twice.
    const bool clickedByForm =
        CancelButton && buttons && buttons->CancelButton == CancelButton && CancelButton->IsEnabled();
    if (!clickedByForm) Report(mfrCancel);
  }
}

}  // namespace qv
