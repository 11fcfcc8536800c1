/*
 * Joins a services object, its window form and the root control of the frame tree, and takes them
 * apart again without leaving a stale pointer on either side. AfterConstruction does the wiring:
 * keys then arrive through RouteKey, while size and move changes go straight to the root control.
 * The services own the form and the form points back uncounted, so whichever is destroyed first
 * clears the other's pointer. A shown popup is linked twice, in its owner's Popups and by its own
 * PopupOwner, and the code that ends the link must undo both. InitDrawFormServices puts the
 * factory in the hook; FinalizeDrawFormServices restores the former one and drops the shared
 * styles.
 */
#include "controls/DrawFormServices.h"

#include <algorithm>
#include <utility>

#include "controls/ControlStyles.h"
#include "controls/LayoutReport.h"
#include "controls/StylesStore.h"
#include "platform/NativeWindows.h"
#include "shell/Desktops.h"
#include "shell/Menus.h"

namespace qv {

namespace {

// One shared styles object per colour scheme, made on first use.
TControlStyles* gSchemeStyles[2] = {};
bool gInstalled = false;
// Put back by FinalizeDrawFormServices, provided the hook still holds DrawFormFactory by then.
TFormFactoryHook gPreviousFactory = nullptr;

// Scoped update bracket: the destructor runs on early returns and exceptions too, so BeginUpdate
// is matched. It takes no reference, so the caller must keep the form alive until the scope ends.
struct TLevel {
  TDrawFrameForm* Form;
  explicit TLevel(TDrawFrameForm* form) : Form(form) { Form->BeginUpdate(1); }
  ~TLevel() { Form->EndUpdate(); }
};

// Border style, icons, unowned flag and form style of each form kind.
struct TKindLook {
  uint8_t BorderStyle, Icons;
  bool Unowned;
};
TKindLook LookOfKind(uint8_t kind) {
  switch (kind) {
    case fkMainWindow: return {1, 7, true};
    // 7 & ~2 is 5: bit 1 is cleared while bits 0 and 2 stay, the same set the sizeable dialog
    // gets.
    case fkWindowNoMinimize: return {1, 7 & ~2, true};
    case fkFixedWindow: return {6, 7, true};
    case fkDialog: return {6, 1, false};
    case fkSizeableDialog: return {1, 5, false};
    default: return {4, 7, false};  // fkPopup, fkDragImage
  }
}

}  // namespace

// ---- TRootControl --------------------------------------------------------------

TRootControl::TRootControl(TDrawFrame* frame, uint8_t scheme) : TFrameControl(frame), Scheme(scheme > 1 ? 1 : scheme) {}

// Looks first at this control's own pointer, then at the scheme's shared slot, and makes the
// shared object when both are empty. Without a store it returns null and caches nothing, so a
// later call tries again.
TControlStyles* TRootControl::FindStyles() {
  if (Styles) return Styles;
  TControlStyles*& shared = gSchemeStyles[Scheme];
  if (!shared) {
    TStylesStore* store = GetStylesStore(Scheme);
    if (!store) return nullptr;
    // 96 is used while the frame has no device. The resolution is read only when the shared object
    // is made; later controls of the scheme take that object as it is.
    float dpiX = 96, dpiY = 96;
    if (Frame && Frame->Device) {
      dpiX = Frame->Device->PixelsPerInchX;
      dpiY = Frame->Device->PixelsPerInchY;
    }
    shared = Create<TControlStyles>(store, static_cast<int32_t>(dpiX), static_cast<int32_t>(dpiY));
  }
  // This reference belongs to the control and is given back by ReleaseStyles. The slot keeps its
  // own until FinalizeDrawFormServices, so the styles outlive a single control.
  TRefObject::AddRef(shared);
  Styles = shared;
  return Styles;
}

// TServiceForm::Destroy calls this and the control's own Destroy does so again; emptying the field
// first means the reference is given back once.
void TRootControl::ReleaseStyles() { TRefObject::Release(std::exchange(Styles, nullptr)); }

void TRootControl::Destroy() {
  ReleaseStyles();
  TFrameControl::Destroy();
}

// ---- TFormPosHelper ------------------------------------------------------------

TFormPosHelper::TFormPosHelper(TZkForm* form) : Form(form) {
  // A helper without a form stays inert: HandleEvent and Detach both test Form first.
  if (!form) return;
  StateBits = form->WindowState & 3;
  // Bounds read while maximised are not the normal ones, so HasNormalBounds stays false and
  // GetNormalBounds falls back to the current bounds.
  if (!(StateBits & 2)) {
    NormalBounds = form->Bounds;
    HasNormalBounds = true;
  }
  // Form update kinds are shifted up by one, which keeps 0 free for the event on which HandleEvent
  // forgets the form.
  form->Events->SubscribeMany({0, fuPosition + 1, fuSize + 1, fuWindowState + 1}, this);
}

void TFormPosHelper::HandleEvent(TObject*, int32_t value, int64_t) {
  if (!Form) return;
  if (value == 0) {
    Form = nullptr;
    return;
  }
  // Example: a form at 100,100 to 500,400 is maximised. Events that see bit 1 set leave
  // NormalBounds alone, and the window state event makes StateBits 2. The first later event that
  // finds bit 1 clear restores 100,100 to 500,400.
  const uint8_t now = Form->WindowState & 3;
  if (!(now & 2) && (StateBits & 2) && HasNormalBounds) {
    // Left the maximised state: back to the bounds it had before.
    StateBits = now;
    // StateBits is already up to date here, so an event raised from inside this call does not
    // start a second restore.
    Form->SetBounds(NormalBounds);
  }
  if (value == fuWindowState + 1) StateBits = now;
  if (!(Form->WindowState & 2)) {
    NormalBounds = Form->Bounds;
    HasNormalBounds = true;
  }
}

// Must run while the form still exists, because it reaches into Form->Events. A second call finds
// Form null and does nothing.
void TFormPosHelper::Detach() {
  if (Form && Form->Events) Form->Events->UnsubscribeAll(this);
  Form = nullptr;
}

void TFormPosHelper::Destroy() {
  Detach();
  TEventHandler::Destroy();
}

// ---- TServiceForm --------------------------------------------------------------

TServiceForm::TServiceForm(uint8_t kind, bool accelerated) : TDrawFrameForm(accelerated) {
  // Set before the window exists: a popup is made as a window the window manager
  // leaves alone and that never takes the focus, so its owner keeps the keys.
  const TKindLook look = LookOfKind(kind);
  BorderStyle = look.BorderStyle;
  BorderIcons = look.Icons;
  ShowInTaskbar = look.Unowned;
  // Only the default row of LookOfKind yields border style 4, so the other kinds keep the form
  // style they were made with.
  if (look.BorderStyle == 4) FormStyle = 4;
}

// A callback that returns false vetoes the close. Otherwise the main form is freed, while other
// forms are hidden and can be shown again by their services.
void TServiceForm::CloseQuery(int32_t& action) {
  if (Services && Services->CloseCallback && !Services->CloseCallback(Services)) {
    action = caNone;
    return;
  }
  action = Services && Services->MainForm ? caFree : caHide;
}

// Example with Bounds from 100 to 500 and MinWidth 300: dragging the left edge to 350 leaves a
// width of 150, and as 100 < 350 the left edge is put at 500 - 300 = 200. Dragging the right edge
// to 250 leaves the left edge at 100, so the right one becomes 400. A minimum of 0 or less sets no
// limit.
void TServiceForm::AdjustBounds(TRect& rect) {
  const TRect old = Bounds;
  TDrawFrameForm::AdjustBounds(rect);
  if (!Services) return;
  if (Services->MinWidth > 0 && rect.right - rect.left < Services->MinWidth) {
    if (old.left < rect.left)
      rect.left = rect.right - Services->MinWidth;
    else
      rect.right = rect.left + Services->MinWidth;
  }
  if (Services->MinHeight > 0 && rect.bottom - rect.top < Services->MinHeight) {
    if (old.top < rect.top)
      rect.top = rect.bottom - Services->MinHeight;
    else
      rect.bottom = rect.top + Services->MinHeight;
  }
}

void TServiceForm::PaintSurface(TDevDrawSurface* surface) {
  TDrawFrameForm::PaintSurface(surface);
  // For programs that drive the window from outside (tests): where each control is.
  if (!LayoutReportWanted() || !Controller || !RootControl) return;
  std::string layout = DescribeControlTree(RootControl);
  if (layout == PublishedLayout) return;
  // PublishedLayout changes only after the property was set, so a failed attempt is repeated at
  // the next paint and an unchanged layout costs no further call.
  if (platform::SetNativeTextProperty(Controller->Handle(), "_QV_LAYOUT", layout)) PublishedLayout = std::move(layout);
}

void TServiceForm::MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  // Closing popups or handling the event can run code that releases this form; the reference lasts
  // until the base class has returned.
  Ref<TServiceForm> hold(this);
  if (kind == 1) ClosePopups();
  TDrawFrameForm::MouseEvent(shift, x, y, button, kind);
}

void TServiceForm::HandleFormUpdate(uint8_t kind) {
  Ref<TServiceForm> hold(this);
  {
    // The inner block ends this level before the base class handles the update.
    TLevel level(this);
    if (kind == fuActivated || kind == fuDeactivated || kind == fuNonClientClick) {
      ClosePopups();
    } else if (kind == fuVisible && !Visible) {
      ReleaseShadow();
      ClosePopups();
      // A popup closed through its owner's ClosePopups has lost PopupOwner already and skips this.
      // One hidden in another way leaves the list here, so RouteKey stops sending it keys.
      if (Services && Services->PopupOwner) {
        auto& list = Services->PopupOwner->Popups;
        list.erase(std::remove(list.begin(), list.end(), Services), list.end());
        Services->PopupOwner = nullptr;
      }
    }
  }
  TDrawFrameForm::HandleFormUpdate(kind);
}

// Takes the last entry and unlinks it before closing its window, because closing hides the popup
// and HandleFormUpdate would otherwise edit the same list. Services and the list are read afresh
// on each turn, since a close can run code that changes them.
void TServiceForm::ClosePopups() {
  while (Services && !Services->Popups.empty()) {
    TDrawFormServices* popup = Services->Popups.back();
    Services->Popups.pop_back();
    popup->PopupOwner = nullptr;
    if (TServiceForm* form = popup->Form) {
      Ref<TServiceForm> hold(form);
      form->ReleaseShadow();
      if (form->Controller) form->Controller->Close();
    }
  }
}

void TServiceForm::ReleaseShadow() { TRefObject::Free(std::exchange(ShadowForm, nullptr)); }

void TServiceForm::BeforeDestruction() {
  // The services' reference is being let go (a closed main window is freed by its
  // controller through it): the menu bar drawn on the form holds a reference of its
  // own and lets go of it now, so the form goes with this reference and not later,
  // after the services that still name it.
  if (Services && Services->Form == this && Services->MenuHost) Services->MenuHost->DetachForm();
  TDrawFrameForm::BeforeDestruction();
}

void TServiceForm::Destroy() {
  // ClosePopups finds the list through Services, so it has to run before Services is cleared
  // below.
  ClosePopups();
  ReleaseShadow();
  if (TRootControl* root = std::exchange(RootControl, nullptr)) {
    root->RemoveAllChildren();
    root->ReleaseStyles();
    if (Services && Services->RootControl == root) Services->SetRootControl(nullptr);
    TRefObject::Release(root);
  }
  if (TDrawFormServices* services = std::exchange(Services, nullptr)) {
    // The services stay with their caller and answer empty from now on.
    if (services->Form == this) services->Form = nullptr;
    // KeyHandler is bound to the root control released above and must not outlive it.
    services->KeyHandler = {};
  }
  // These are bound to the services or the root control; they are emptied before the base class
  // tears down the window, so a late key, size or move event reaches neither.
  KeyCallback = {};
  ResizedCallback = {};
  MovedCallback = {};
  TDrawFrameForm::Destroy();
}

// ---- TDrawFormServices ---------------------------------------------------------

TDrawFormServices::TDrawFormServices(uint8_t kind) : TFormServices(kind) {}

void TDrawFormServices::AfterConstruction() {
  TFormServices::AfterConstruction();
  Form = Create<TServiceForm>(Kind, NewFormsAccelerated);
  PosKeeper = Create<TFormPosHelper>(Form);
  // Without a hook the light scheme is taken, and a value other than ssDarkScheme counts as light
  // too.
  const int32_t scheme = FormSchemeHook ? FormSchemeHook() : ssLightScheme;
  TRefObject::AddRef(Form->Root);  // the root control holds its frame
  auto* root = Create<TRootControl>(Form->Root, static_cast<uint8_t>(scheme == ssDarkScheme ? 1 : 0));
  Form->RootControl = root;
  // Keys pass two stages: the window calls RouteKey, which picks the services to serve, and their
  // KeyHandler hands the key to the root control's DispatchKey.
  KeyHandler = TMethod<void(TKeyboardData*)>::Bind<&TFrameControl::DispatchKey>(root);
  Form->KeyCallback = TMethod<void(TKeyboardData*)>::Bind<&TDrawFormServices::RouteKey>(this);
  Form->ResizedCallback = TMethod<void(int32_t, int32_t)>::Bind<&TFrameControl::SetSize>(root);
  Form->MovedCallback = TMethod<void()>::Bind<&TFrameControl::Moved>(root);
  // A resize before the callback was bound went unheard, so the root control gets its starting
  // size by hand.
  const TSize client = Form->ClientSize();
  root->SetSize(client.cx, client.cy);
  SetRootControl(root);
  // Until this is set, the overrides in TServiceForm that test Services behave as for a form
  // without any.
  Form->Services = this;
  DesktopHook = Create<TDesktopChangeHook>();
  DesktopHook->Callback = TNotifyEvent::Bind<&TDrawFormServices::DesktopChanged>(this);
}

void TDrawFormServices::Destroy() {
  // Done while Form is still set: it ends update levels the client left open and tells the
  // controller to let go of the client.
  SetTextInputClient(nullptr);
  TRefObject::Free(std::exchange(DesktopHook, nullptr));
  if (PosKeeper) {
    // Unsubscribes while the form, and with it the event list, still exists.
    PosKeeper->Detach();
    TRefObject::Free(std::exchange(PosKeeper, nullptr));
  }
  if (PopupOwner) {
    // Gone without being hidden first: the owner must not keep a dangling entry.
    auto& list = PopupOwner->Popups;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    PopupOwner = nullptr;
  }
  if (TServiceForm* form = std::exchange(Form, nullptr)) {
    // Needs form->Services for the popup list, so the back pointer is cleared only after it.
    form->ClosePopups();
    form->Services = nullptr;
    form->KeyCallback = {};
    // With its Services pointer gone the form's BeforeDestruction skips this call, so it is made
    // here before the form is freed.
    if (MenuHost) MenuHost->DetachForm();
    TRefObject::Free(form);
  }
  // Popups still listed lose their owner.
  for (TDrawFormServices* p : Popups) p->PopupOwner = nullptr;
  Popups.clear();
  TFormServices::Destroy();
  TRefObject::Free(std::exchange(MenuHost, nullptr));
}

// While popups are open the newest one alone gets the key. It does not fall back to this window,
// even when that popup is disabled or has lost its form.
void TDrawFormServices::RouteKey(TKeyboardData* key) {
  // A key handler may close the window it belongs to, so both services objects are held until
  // delivery is over.
  Ref<TDrawFormServices> hold(this);
  if (!Popups.empty()) {
    TDrawFormServices* popup = Popups.back();
    Ref<TDrawFormServices> holdPopup(popup);
    if (!popup->Form) return;
    TLevel level(popup->Form);
    if (popup->Enabled && popup->KeyHandler) popup->KeyHandler(key);
    return;
  }
  if (Enabled && KeyHandler) KeyHandler(key);
}

void TDrawFormServices::SetEnabled(bool flag) {
  const int32_t value = flag ? 1 : 0;
  if (value == Enabled) return;
  Enabled = value;
  // InputDisabled covers the form's side; keys are stopped by the test of Enabled in RouteKey.
  if (Form) Form->InputDisabled = !flag;
}

std::u16string TDrawFormServices::GetCaption() { return Form ? Form->Caption : std::u16string(); }

void TDrawFormServices::SetCaption(const std::u16string& text) {
  if (Form) Form->SetCaption(text);
}

bool TDrawFormServices::GetState(int32_t index) {
  if (!Form) return false;
  switch (index) {
    case fsShown: return Form->Visible;
    case fsMinimized: return (Form->WindowState & 1) != 0;
    case fsMaximized: return (Form->WindowState & 2) != 0;
    case fsFullScreen: return Form->Controller && Form->IsFullScreen();
    case fsAccelerated: return Form->IsAccelerated();
    default: return false;
  }
}

void TDrawFormServices::SetState(int32_t index, bool value) {
  if (!Form) return;
  Ref<TServiceForm> hold(Form);
  switch (index) {
    case fsShown:
      if (Form->Visible != value) Form->SetVisible(value);
      break;
    case fsMinimized:
    case fsMaximized: {
      const uint8_t bit = index == fsMinimized ? 1 : 2;
      // Changes one bit and keeps the other: maximising a minimised form turns 1 into 3, and
      // clearing the minimised bit then leaves 2.
      Form->SetWindowState(value ? (Form->WindowState | bit) : (Form->WindowState & ~bit));
      break;
    }
    case fsFullScreen:
      if (Form->Controller && Form->IsFullScreen() != value) {
        Form->SetFullScreen(value);
        // Form is tested again because the call above can run code that makes the services lose
        // it; the reference keeps the object, not this field.
        if (Form && Form->RootControl) {
          const TSize client = Form->ClientSize();
          Form->RootControl->SetSize(client.cx, client.cy);
        }
      }
      break;
    case fsAccelerated: Form->SetAccelerated(value); break;
    default: break;
  }
}

void TDrawFormServices::GetBounds(TRect& rect) { rect = Form ? Form->Bounds : TRect{}; }

void TDrawFormServices::SetBounds(const TRect& rect) {
  if (Form) Form->SetBounds(rect);
}

bool TDrawFormServices::IsForeground() { return Form && Form->Controller && Form->IsForeground(); }

// Made at the first request that finds a window and a factory. Before that the result is null and
// a later call tries again.
TObject* TDrawFormServices::GetMenuHost() {
  if (!MenuHost && Form && Form->Controller && MenuServicesFactory && Form->RootControl) {
    MenuHost = MenuServicesFactory(Form->Controller->Handle(), Form->RootControl->GetStyles());
    if (MenuHost) MenuHost->OnMenuBarResize = TMenuServices::TServicesEvent::Bind<&TDrawFormServices::MenuHostResized>(this);
  }
  return MenuHost;
}

void TDrawFormServices::MenuHostResized(TMenuServices*) {
  if (Form) Form->UpdateSurfaceSize(true);
}

void TDrawFormServices::SetMouseTag(int32_t value) {
  TFormServices::SetMouseTag(value);
  if (Form) Form->MouseTag = value;
}

int32_t TDrawFormServices::ShowModal(TFormServices* owner) {
  // Cleared first, so a form closed without EndModal yields 0. The reference below keeps this
  // object readable after the modal loop.
  ModalResult = 0;
  if (!Form) return 0;
  Ref<TDrawFormServices> hold(this);
  auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner);
  Form->ShowModal(drawOwner ? drawOwner->Form : nullptr);
  return ModalResult;
}

void TDrawFormServices::EndModal(int32_t result) {
  if (!Form) {
    ModalResult = 0;
    return;
  }
  Ref<TServiceForm> hold(Form);
  if (Form->Controller) Form->Controller->Close();
  // Only the low eight bits are kept: 257 comes back from ShowModal as 1.
  ModalResult = static_cast<uint8_t>(result);
}

// Unhooks the former client before hooking the next. An object that is not a text input client
// counts as null, which just removes the current one.
void TDrawFormServices::SetTextInputClient(TObject* object) {
  auto* client = dynamic_cast<TTextInputClient*>(object);
  if (client == TextClient) return;
  if (TextClient) {
    // The old client's closing notices will no longer arrive here, so the levels it opened are
    // ended now.
    CloseInputLevels();
    TextClient->OnChange = std::exchange(SavedClientNotify, TTextInputNotify());
    TextClient = nullptr;
  }
  TFormController* controller = Form ? Form->Controller : nullptr;
  // Without a controller the old client is unhooked all the same, and TextClient stays null.
  if (!controller) return;
  controller->SetTextInputClient(client);
  if (!client) return;
  TextClient = client;
  SavedClientNotify = client->OnChange;
  client->OnChange = TTextInputNotify::Bind<&TDrawFormServices::TextInputNotify>(this);
}

TObject* TDrawFormServices::GetTextInputClient() { return TextClient; }

// Reason 1 opens an update level on the form and reason 2 closes one. InputNesting counts them, so
// an unmatched 2 is ignored and CloseInputLevels knows how many remain. The client's own handler
// is called afterwards for each notice.
void TDrawFormServices::TextInputNotify(TTextInputClient* client, uint8_t reason, int64_t param) {
  Ref<TDrawFormServices> hold(this);
  if (client == TextClient && Form) {
    if (reason == 1) {
      ++InputNesting;
      Form->BeginUpdate(1);
    } else if (reason == 2 && InputNesting > 0) {
      --InputNesting;
      Form->EndUpdate();
    }
  }
  if (SavedClientNotify) SavedClientNotify(client, reason, param);
}

void TDrawFormServices::CloseInputLevels() {
  while (InputNesting > 0) {
    // Lowered even when the form is gone, otherwise the loop would not end.
    --InputNesting;
    if (Form) Form->EndUpdate();
  }
}

void TDrawFormServices::Refresh() {
  if (!Form) return;
  Ref<TServiceForm> hold(Form);
  // Opening and closing one update level is the whole work. Being declared after the reference,
  // the level is closed while the form is still held.
  TLevel level(Form);
}

bool TDrawFormServices::ShowPopup(TFormServices* owner) {
  // Refusing a popup already on screen keeps it from being listed twice.
  if (!Form || Form->Visible) return false;
  Ref<TDrawFormServices> hold(this);
  auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner);
  if (drawOwner && drawOwner->Form) {
    PopupOwner = drawOwner;
    // The popup joins the list after this call: if showing it deactivates the owner, the owner's
    // ClosePopups does not find it yet.
    Form->ShowOver(drawOwner->Form, 0, 0);
    // A soft shadow would need a per-pixel alpha window, which this platform's
    // windows lack: the popup goes without one.
    drawOwner->Popups.push_back(this);
  } else {
    Form->ShowOver(nullptr, 0, 0);
  }
  return true;
}

// The kept bounds are missing when the form has been maximised from the start; the current ones
// are given then.
void TDrawFormServices::GetNormalBounds(TRect& rect) {
  if (PosKeeper && PosKeeper->Form && PosKeeper->HasNormalBounds)
    rect = PosKeeper->NormalBounds;
  else
    GetBounds(rect);
}

TRect TDrawFormServices::GetFrameExtents() {
  const HWND window = GetWindowHandle();
  platform::RECT extents{};
  if (!window || !platform::GetNativeFrameExtents(window, extents)) return TRect{};
  return TRect{extents.left, extents.top, extents.right, extents.bottom};
}

void TDrawFormServices::SetInputParams(const void* params) {
  if (!Form || !Form->Controller || !params) return;
  // params must point to a TFormInputParams. The copy leaves the caller's record in screen
  // coordinates: a caret at 530,340 with the root control at 500,300 is passed on as 30,40.
  TFormInputParams p = *static_cast<const TFormInputParams*>(params);
  if (p.HasPosition && RootControl) {
    const TPoint origin = RootControl->ClientToScreen();
    p.Position.x -= origin.x;
    p.Position.y -= origin.y;
  }
  Form->Controller->SetImeInfo(&p);
}

bool TDrawFormServices::IsKeyDown(int32_t virtualKey) {
  return Form && Form->Controller && Form->Controller->IsKeyDown(virtualKey);
}

void TDrawFormServices::SetWindowImage(TObject* image, bool release, int32_t) {
  // No per-pixel alpha windows here: the image is not shown, only released as asked.
  if (release && image && image->Is<TRefObject>()) TRefObject::Free(static_cast<TRefObject*>(image));
}

void TDrawFormServices::SetTaskbarProgress(int32_t state, float value) {
  if (Form && Form->Controller) Form->Controller->SetTaskbarProgress(state, value);
}

HWND TDrawFormServices::GetWindowHandle() { return Form && Form->Controller ? Form->Controller->Handle() : 0; }

void TDrawFormServices::DesktopChanged(TObject*) {
  if (!Form || !Form->RootControl) return;
  Ref<TServiceForm> hold(Form);
  TRootControl* root = Form->RootControl;
  for (int32_t i = 0; i < root->ChildCount(); ++i) root->ChildAt(i)->Invalidate();
  Refresh();
}

// ---- factory -------------------------------------------------------------------

TFormServices* DrawFormFactory(uint8_t kind, TFColorA background) {
  SetFormColor(FColorAToFColor(background));
  return Create<TDrawFormServices>(kind);
}

void InitDrawFormServices() {
  // A second run would store DrawFormFactory as its own predecessor and lose the former hook.
  if (gInstalled) return;
  gPreviousFactory = FormFactoryHook;
  FormFactoryHook = DrawFormFactory;
  gInstalled = true;
}

void FinalizeDrawFormServices() {
  // Stands before the gInstalled test, so shared styles are let go even when the factory was not
  // installed.
  for (TControlStyles*& s : gSchemeStyles) TRefObject::Release(std::exchange(s, nullptr));
  if (!gInstalled) return;
  // A hook that someone else has set since then is left in place.
  if (FormFactoryHook == DrawFormFactory) FormFactoryHook = gPreviousFactory;
  gPreviousFactory = nullptr;
  gInstalled = false;
}

}  // namespace qv
