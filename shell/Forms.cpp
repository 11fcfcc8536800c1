/*
 * Holds each form's state and moves changes between the form, its controller and the listeners on
 * its event hub. A setter first offers the change to the controller; if that declines, the form
 * wraps it in an update record and passes it to ApplyUpdates, which stores it and then announces
 * what really changed. Input goes the other way: the event methods fill a reused record, send it
 * through the hub and, for keys and wheels, read the handlers' answer back out of it. The
 * controller half adds closing with a delayed release, the modal loop and the hand-over of the
 * text input client's change handler.
 */
#include "shell/Forms.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/Exceptions.h"
#include "shell/Application.h"

namespace qv {

// Newest form first, chained through Next. The links hold no reference, so a form has to unlink
// itself in Destroy.
TZkForm* FormList = nullptr;
int32_t FormCount = 0;
TFormControllerFactory FormControllerFactory = nullptr;

namespace {
// Kept apart from the colour so that an override of plain white still differs from having no
// override.
bool gColorOverridden = false;
TFColor gColorOverride;
}  // namespace

// ---- Wheel records -----------------------------------------------------------------

void MakeWheelInfo(TWheelInfo& wheel, int32_t stepsY, int32_t stepsX, void* owner) {
  wheel.Owner = owner;
  wheel.StepsY = stepsY;
  wheel.StepsX = stepsX;
  wheel.Flags = 0;
  wheel.DeltaX = static_cast<float>(stepsX);
  wheel.DeltaY = static_cast<float>(stepsY);
}

int32_t WheelSteps(const TWheelInfo& wheel) { return wheel.StepsY; }

bool ClaimWheel(TWheelInfo& wheel, void* control) {
  // A null control stores null again, so the wheel stays free for a later claimant although the
  // answer is true.
  if (!wheel.Owner) wheel.Owner = control;
  return !control || control == wheel.Owner;
}

// Reading a delta is also a claim: once one control has read it, another control gets 0 from the
// same record.
float WheelDeltaX(TWheelInfo& wheel, void* control) { return ClaimWheel(wheel, control) ? wheel.DeltaX : 0.0f; }
float WheelDeltaY(TWheelInfo& wheel, void* control) { return ClaimWheel(wheel, control) ? wheel.DeltaY : 0.0f; }

// ---- Form --------------------------------------------------------------------------

TZkForm::TZkForm(TFormControllerFactory factory) {
  TFormControllerFactory make = factory ? factory : FormControllerFactory;
  if (!make) throw TCommonException("No form controller factory is installed: forms need the window layer");
  Owned = Create<TList>();
  Events = Create<TEvents>(this, 16);
  try {
    // The factory receives a form that has its list and hub but no AdjustData yet, so it must not
    // cause a call to AdjustBounds.
    Controller = make(this);
    if (!Controller) throw TCommonException("The form controller could not be made");
  } catch (...) {
    // When the constructor throws there is no form left to release these two, so they go here
    // before the error travels on.
    TRefObject::Free(Events);
    TRefObject::Free(Owned);
    throw;
  }
  Color = Controller->DefaultColor();
  AdjustData = Create<TAdjustBoundsData>();
  // The form joins the list last, so a failure above leaves FormList and FormCount as they were.
  Next = FormList;
  FormList = this;
  ++FormCount;
}

void TZkForm::Destroy() {
  // Walking the address of each link lets the head and a middle entry be unlinked by the same
  // assignment.
  for (TZkForm** p = &FormList; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      --FormCount;
      break;
    }
  // Update events start at 1 (kind + 1), which leaves 0 for this farewell. It goes out first,
  // while the owned objects, the controller and the event records still exist for the listeners.
  Events->Notify(0, 0);
  Owned->FreeAll();
  TRefObject::Free(Owned);
  Owned = nullptr;
  // Both directions of the link are cut before the controller is released, so whatever it does
  // while going finds a null Form and skips the form. The hub is freed only after the owned
  // objects and the controller.
  if (TFormController* controller = std::exchange(Controller, nullptr)) {
    controller->Form = nullptr;
    TRefObject::Free(controller);
  }
  TRefObject::Free(Events);
  Events = nullptr;
  TRefObject::Free(KeyData);
  TRefObject::Free(MouseData);
  TRefObject::Free(WheelData);
  TRefObject::Free(AdjustData);
  KeyData = nullptr;
  MouseData = nullptr;
  WheelData = nullptr;
  AdjustData = nullptr;
  TRefObject::Destroy();
}

void TZkForm::HandleFormUpdate(uint8_t kind) {
  // Listeners hear of a change before the Resized override runs; a size change, kind 7, goes out
  // as event 8.
  Events->Notify(kind + 1, 0);
  if (kind == fuSize) Resized();
}

void TZkForm::AdjustBounds(TRect& rect) {
  AdjustData->Rect = rect;
  // Handlers edit the record in place, and whatever rectangle they leave there becomes the result.
  Events->Notify(feAdjustBounds, reinterpret_cast<int64_t>(AdjustData));
  rect = AdjustData->Rect;
}

uint16_t TZkForm::KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) {
  // Later key events overwrite this record, so a handler that needs the values afterwards must
  // copy them.
  if (!KeyData) KeyData = Create<TKeybordData>();
  KeyData->Shift = shift;
  KeyData->Key = key;
  KeyData->Kind = kind;
  Events->Notify(feKey, reinterpret_cast<int64_t>(KeyData));
  return KeyData->Key;
}

void TZkForm::MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (!MouseData) MouseData = Create<TMouseData>();
  MouseData->Shift = shift;
  MouseData->X = x;
  MouseData->Y = y;
  MouseData->Button = button;
  MouseData->Kind = kind;
  Events->Notify(feMouse, reinterpret_cast<int64_t>(MouseData));
}

bool TZkForm::MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel) {
  if (!WheelData) WheelData = Create<TMouseWheelData>();
  WheelData->Shift = shift;
  WheelData->X = x;
  WheelData->Y = y;
  WheelData->Wheel = wheel;
  Events->Notify(feWheel, reinterpret_cast<int64_t>(WheelData));
  // Handlers claim the copy in the record, so its owner is carried back to the caller's wheel
  // here; other edits to the copy are not. The answer is true when nobody claimed the wheel or the
  // owner now agrees, and false when the wheel came in owned by one control and the handlers left
  // another.
  return ClaimWheel(wheel, WheelData->Wheel.Owner);
}

void TZkForm::PostWheel(uint8_t shift, int32_t x, int32_t y, int32_t steps) {
  TWheelInfo wheel;
  MakeWheelInfo(wheel, steps, 0, nullptr);
  MouseWheel(shift, x, y, wheel);
}

void TZkForm::ShowModal(TZkForm* owner) {
  if (Visible) return;
  ShownOver = false;
  Controller->ShowModal(owner ? owner->Controller : nullptr);
}

void TZkForm::ShowOver(TZkForm* owner, intptr_t a, intptr_t b) {
  if (Visible) return;
  Controller->ShowOver(owner ? owner->Controller : nullptr, a, b);
  // Set after the controller call because SetVisible, which the base controller's ShowOver goes
  // through, clears the flag.
  ShownOver = true;
}

namespace {
TFormUpdate UpdateOf(uint8_t kind) {
  TFormUpdate u;
  u.Kind = kind;
  return u;
}
}  // namespace

void TZkForm::SetBounds(const TRect& rect) {
  if (Controller->SetBounds(rect)) return;
  TRect r = rect;
  // Handlers may change the rectangle before it is split, so the stored bounds can differ from
  // those asked for. A controller that takes the change over skips this step here.
  AdjustBounds(r);
  // Records are stored last to first but announced first to last: the position is stored, then the
  // size, and then the size is announced before the position. Resized therefore already sees the
  // new position.
  TFormUpdate batch[2] = {UpdateOf(fuSize), UpdateOf(fuPosition)};
  batch[0].Size = TSize{r.right - r.left, r.bottom - r.top};
  batch[1].Position = TPoint{r.left, r.top};
  ApplyUpdates(batch, 2);
}

void TZkForm::SetCaption(const std::u16string& text) {
  if (Controller->SetCaption(text)) return;
  TFormUpdate u = UpdateOf(fuCaption);
  u.Text = text;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetCursor(int32_t id) {
  if (Controller->SetCursor(id)) return;
  TFormUpdate u = UpdateOf(fuCursor);
  u.Int = id;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetVisible(bool visible) {
  ShownOver = false;
  if (Controller->SetVisible(visible)) return;
  TFormUpdate u = UpdateOf(fuVisible);
  u.Visible = visible;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetShowInTaskbar(bool show) {
  if (Controller->SetShowInTaskbar(show)) return;
  TFormUpdate u = UpdateOf(fuShowInTaskbar);
  u.ShowInTaskbar = show;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetWindowState(uint8_t state) {
  if (Controller->SetWindowState(state)) return;
  TFormUpdate u = UpdateOf(fuWindowState);
  u.WindowState = state;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetBorderStyle(uint8_t style) {
  if (Controller->SetBorderStyle(style)) return;
  TFormUpdate u = UpdateOf(fuBorderStyle);
  u.BorderStyle = style;
  ApplyUpdates(&u, 1);
}

void TZkForm::SetBorderIcons(uint8_t icons) {
  if (Controller->SetBorderIcons(icons)) return;
  TFormUpdate u = UpdateOf(fuBorderIcons);
  u.BorderIcons = icons;
  ApplyUpdates(&u, 1);
}

void TZkForm::Activate() { Controller->Activate(); }

void TZkForm::RequestClose() {
  if (!Controller->ModalChild) Controller->Close();
}

TPoint TZkForm::ClientToScreen(TPoint point) { return Controller->ClientToScreen(point); }
bool TZkForm::IsPointOverForm(int32_t x, int32_t y) { return Controller->IsPointOverForm(TPoint{x, y}); }
bool TZkForm::IsCapturing() { return Controller->IsCapturing(); }

TRect TZkForm::GetClientRect() {
  TRect r;
  Controller->GetClientRect(r);
  return r;
}

TSize TZkForm::ClientSize() {
  const TRect r = GetClientRect();
  return TSize{r.right - r.left, r.bottom - r.top};
}

bool TZkForm::IsFullScreen() { return Controller->IsFullScreen(); }
void TZkForm::SetFullScreen(bool on) { Controller->SetFullScreen(on); }
bool TZkForm::IsForeground() { return Controller->IsActive(); }

bool TZkForm::ApplyUpdate(const TFormUpdate& u) {
  switch (u.Kind) {
    case fuActivated:
      if (Active) return false;
      if (TFormController* child = Controller->ModalChild) {
        // The modal child takes the activation; the owner stays inactive.
        child->Activate();
        child->Flash();
        return false;
      }
      Active = true;
      return true;
    case fuDeactivated:
      if (!Active) return false;
      Active = false;
      return true;
    case fuCaption:
      if (u.Text == Caption) return false;
      Caption = u.Text;
      return true;
    case fuCursor:
      if (u.Int == Cursor) return false;
      Cursor = u.Int;
      return true;
    case fuVisible:
      if ((u.Visible != 0) == Visible) return false;
      Visible = u.Visible != 0;
      return true;
    case fuPosition: {
      if (u.Position.x == Bounds.left && u.Position.y == Bounds.top) return false;
      // Read before Bounds is replaced, so that a move keeps the size: {0, 0, 100, 50} moved to
      // 10, 20 becomes {10, 20, 110, 70}.
      const int32_t w = Width(), h = Height();
      Bounds = TRect{u.Position.x, u.Position.y, u.Position.x + w, u.Position.y + h};
      return true;
    }
    case fuSize:
      if (u.Size.cx == Width() && u.Size.cy == Height()) return false;
      Bounds.right = Bounds.left + u.Size.cx;
      Bounds.bottom = Bounds.top + u.Size.cy;
      return true;
    case fuShowInTaskbar:
      if ((u.ShowInTaskbar != 0) == ShowInTaskbar) return false;
      ShowInTaskbar = u.ShowInTaskbar != 0;
      return true;
    case fuFormStyle:
      if (u.FormStyle == FormStyle) return false;
      FormStyle = u.FormStyle;
      return true;
    case fuWindowState:
      if (u.WindowState == WindowState) return false;
      WindowState = u.WindowState;
      return true;
    case fuBorderStyle:
      if (u.BorderStyle == BorderStyle) return false;
      BorderStyle = u.BorderStyle;
      return true;
    case fuBorderIcons:
      if (u.BorderIcons == BorderIcons) return false;
      BorderIcons = u.BorderIcons;
      return true;
    default:  // capture changes, non-client clicks and unknown kinds change nothing
      return false;
  }
}

void TZkForm::ApplyUpdates(const TFormUpdate* records, int32_t count) {
  if (!records || count <= 0) return;
  std::vector<uint8_t> changed(count);
  // The whole batch is stored before anything is announced, so handlers see its final state. Going
  // backwards lets the earliest of several records of one kind win: captions "A" then "B" leave
  // "A".
  for (int32_t i = count - 1; i >= 0; --i) changed[i] = ApplyUpdate(records[i]);
  for (int32_t i = 0; i < count; ++i)
    if (changed[i]) HandleFormUpdate(records[i].Kind);
}

// ---- Controller --------------------------------------------------------------------

void TFormController::AfterConstruction() {
  TRefObject::AfterConstruction();
  if (Form) {
    Form->Controller = this;
    // Written straight into Bounds, so the default bounds raise no size or position event.
    GetDefaultBounds(Form->Bounds);
  }
}

void TFormController::Destroy() {
  // Gives the client its earlier change handler back; otherwise it would go on calling a
  // controller that no longer exists.
  SetTextInputClient(nullptr);
  // A release still queued goes with the controller.
  TRefObject::Free(std::exchange(FReleaseCall, nullptr));
  TRefObject::Destroy();
}

bool TFormController::IsPointOverForm(TPoint screenPoint) {
  const TPoint p = ScreenToClient(screenPoint);
  TRect r;
  GetClientRect(r);
  // The right and bottom edges lie outside: with a client width of 100, x from 0 to 99 is over the
  // form.
  return p.x >= 0 && p.y >= 0 && p.x < r.right - r.left && p.y < r.bottom - r.top;
}

bool TFormController::IsActive() { return Form && Form->Active; }

TFColorA TFormController::DefaultColor() {
  TFColor c;
  if (!GetFormColor(c)) return 0xFFFFFFFFu;
  return FColorToFColorA(c, 255);
}

int32_t TFormController::QueryCloseAction() {
  if (ModalChild || !Form) return caNone;
  // The preset means that a CloseQuery override which leaves the action alone hides the form.
  int32_t action = caHide;
  Form->CloseQuery(action);
  return action;
}

void TFormController::Close() {
  // Without a form the answer is caNone, so the cases use Form unchecked.
  switch (QueryCloseAction()) {
    case caHide:
      Form->SetVisible(false);
      break;
    case caFree:
      Form->SetVisible(false);
      PostRelease();
      break;
    case caMinimize:
      Form->SetWindowState(1);
      break;
    default:
      break;
  }
}

void TFormController::PostRelease() {
  // The pending handle doubles as the "already queued" mark; a second post would release the form
  // twice.
  if (FReleaseCall || !Application) return;
  // Refused posts (the application shutting down) leave the form hidden, not freed
  // under the message that is running.
  FReleaseCall = Application->PostCall(TCallMethod::Bind<&TFormController::RunRelease>(this), nullptr, 0, nullptr);
}

// Freeing the form may destroy this controller too, so the handle is dealt with first and no
// member may be touched after the last line.
void TFormController::RunRelease(void*, int32_t, TObject*) {
  TRefObject::Free(std::exchange(FReleaseCall, nullptr));
  // The form's last reference: the form, and this controller with it, go now.
  if (Form) TRefObject::Free(Form);
}

void TFormController::NotifyForm(uint8_t kind) {
  if (Form) Form->HandleFormUpdate(kind);
}

void TFormController::PaintForm(const TRect& rect) {
  if (Form) Form->Paint(rect);
}

void TFormController::ShowModal(TFormController* owner) {
  if (owner && owner->ModalChild) return;
  // Messages run inside the loop below and may release any of these three, so each is held until
  // the call returns.
  Ref<TFormController> self(this);
  Ref<TFormController> ownerHold(owner);
  Ref<TZkForm> form(Form);
  // While this is set the owner answers caNone to a close request and passes its activation on to
  // this child.
  if (owner) owner->ModalChild = this;
  struct TRestore {
    TFormController* Owner;
    TFormController* Self;
    // Runs on an exception as well, and before the holds above are dropped because it was declared
    // after them. ModalChild is cleared before the owner is activated, or the activation would
    // bounce back to the child.
    ~TRestore() {
      if (!Owner) return;
      if (Owner->ModalChild == Self) Owner->ModalChild = nullptr;
      Owner->Activate();
    }
  } restore{owner, this};
  form->SetVisible(true);
  while (form->Visible && Application && !Application->Terminated()) {
    Application->HandleMessages();
    // The pause keeps the wait from spinning while no messages arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TFormController::ShowOver(TFormController*, intptr_t, intptr_t) {
  if (Form) Form->SetVisible(true);
}

void TFormController::TextInputEvent(TTextInputClient* sender, uint8_t kind, int64_t param) {
  // Kind 0 is handled here first, but it still goes on to the displaced handler like the other
  // kinds.
  if (kind == 0) TextInputChanged();
  if (SavedClientHandler) SavedClientHandler(sender, kind, param);
}

void TFormController::SetTextInputClient(TTextInputClient* client) {
  if (client == TextInputClient.Get()) return;
  // The old client gets its own handler back before the new client's is saved, because
  // SavedClientHandler has room for just one.
  if (TextInputClient) TextInputClient->OnChange = SavedClientHandler;
  SavedClientHandler = TTextInputNotify();
  TextInputClient = Ref<TTextInputClient>(client);
  if (client) {
    SavedClientHandler = client->OnChange;
    client->OnChange = TTextInputNotify::Bind<&TFormController::TextInputEvent>(this);
  }
}

// ---- Globals -----------------------------------------------------------------------

TZkForm* FindFormByHandle(HWND handle) {
  for (TZkForm* f = FormList; f; f = f->Next)
    if (f->Controller && f->Controller->Handle() == handle) return f;
  return nullptr;
}

void SetFormControllerFactory(TFormControllerFactory factory) { FormControllerFactory = factory; }

void SetFormColor(TFColor color) {
  gColorOverride = color;
  gColorOverridden = true;
}

void ClearFormColor() { gColorOverridden = false; }

bool GetFormColor(TFColor& color) {
  color = gColorOverridden ? gColorOverride : TFColor{255, 255, 255};
  return gColorOverridden;
}

}  // namespace qv
