/*
 * Joins a tree of drawing frames to a form, so that many changes end in one paint. Mouse and key
 * input reaches the frames through the device inside an update level, and the changes come back
 * through InvalidateRect as pending flags and dirty rectangles. When the outermost level closes,
 * EndUpdate runs the due ticks and then paints the surface, and PaintSurface updates frame
 * positions before it draws. A change made outside a level posts a call that opens and closes an
 * empty one. Two timers add to this: one makes ticks due, the other notices a mouse that left or a
 * release the form never saw.
 */
#include "controls/DrawFrameForm.h"

#include <algorithm>
#include <vector>

#include "core/Screen.h"
#include "shell/AppPostman.h"
#include "shell/Application.h"
#include "text/TextElement.h"

namespace qv {

namespace {

TPoint DefaultCursorPos() { return Screen()->GetCursorPos(); }

// Closes one update level on every way out.
struct TUpdateLevel {
  TDrawFrameForm* Form;
  explicit TUpdateLevel(TDrawFrameForm* form) : Form(form) { Form->BeginUpdate(1); }
  ~TUpdateLevel() { Form->EndUpdate(); }
};

// Raises a counter for one scope and lowers it on each way out, an exception included.
struct TCounterHold {
  int32_t& Count;
  explicit TCounterHold(int32_t& count) : Count(count) { ++Count; }
  ~TCounterHold() { --Count; }
};

}  // namespace

// Both hooks are replaceable and may be null: the tick interval then uses a rate of 0, and the
// cursor reads as point 0,0.
TRefreshRateHook FrameFormRefreshRateHook = &GetDisplayRefreshRate;
TCursorPosHook FrameFormCursorHook = &DefaultCursorPos;

// The clamp also covers a rate of 0, so nothing divides by zero: 0 and 60 both give 16, 144 gives
// 6, and 1000 or more gives 1.
int32_t FrameTickInterval(int32_t refreshRate) { return 1000 / std::clamp(refreshRate, 60, 1000); }

// ---- Device ------------------------------------------------------------------------

TFormDevice::TFormDevice(TDrawFrameForm* form, float pixelsPerInchX, float pixelsPerInchY)
    : TFrameDevice(pixelsPerInchX, pixelsPerInchY), Form(form) {}

// Without an Application there is no tick timer, and only the flag changes.
void TFormDevice::SetTicking(bool ticking) {
  Ticking = ticking;
  if (Form && Form->TickTimer) Form->TickTimer->SetEnabled(ticking);
}

int32_t TFormDevice::RecheckMouse(TDrawFrame* root) {
  RecheckAfterKey = false;
  const int32_t cursor = TFrameDevice::RecheckMouse(root);
  if (Form) Form->SetCursor(cursor);
  return cursor;
}

TPoint TFormDevice::GetScreenOrigin(TDrawFrame*) {
  if (!Form || !Form->Controller) return TPoint{0, 0};
  return Form->Controller->ClientToScreen(TPoint{0, 0});
}

// Requests made while frames paint are dropped. With no level open a flush is posted; inside a
// level the closing EndUpdate does the work, so posting would be redundant.
void TFormDevice::InvalidateRect(const TRect& rect) {
  if (!Form || !Form->Surface || Painting > 0) return;
  if (Form->UpdateCount <= 0) Form->FlushSoon();
  if (RectIsEmpty(rect)) {
    UpdatePassNeeded = true;
    return;
  }
  TDevDrawSurface* surface = Form->Surface;
  surface->Origin = TPoint{0, 0};
  if (TDevDrawer* drawer = surface->Drawer) {
    TRect r = rect;
    // Only the part on the surface becomes dirty: on an 800 by 600 drawer, {700, 500, 900, 700} is
    // cut to {700, 500, 800, 600}.
    if (RectIntersect(r, TRect{0, 0, drawer->Size.cx, drawer->Size.cy})) drawer->AddDirtyRect(r);
  }
  RectsPending = true;
}

TTextElement* TFormDevice::CreateTextLayout(const std::u16string& text, int32_t start, int32_t count,
                                            const TFontParams& font, int32_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

void TFormDevice::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  GetFontMetricsOrDefault(metrics, font);
}

// ---- Extra draw callbacks ----------------------------------------------------------

TExtraDrawCallback::TExtraDrawCallback(TDrawFrameForm* form, TCallback callback) : Form(form), Callback(callback) {
  if (form) {
    Next = form->ExtraDraw;
    form->ExtraDraw = this;
  }
}

// Walking the links rather than the nodes makes the head and a middle entry the same case. Form is
// already null when the form was destroyed first, and there is then no chain to leave.
void TExtraDrawCallback::Destroy() {
  if (Form) {
    TExtraDrawCallback** link = &Form->ExtraDraw;
    while (*link && *link != this) link = &(*link)->Next;
    if (*link) *link = Next;
    Form = nullptr;
    Next = nullptr;
  }
  TRefObject::Destroy();
}

// New callbacks are linked at the head, so the chain is collected and run backwards, oldest first.
// They share one rectangle, and each sees what earlier ones made of it. A true result does not
// stop the rest.
bool CallExtraDrawCallbacks(TExtraDrawCallback* chain, TRect& rect) {
  std::vector<TExtraDrawCallback*> order;
  for (TExtraDrawCallback* c = chain; c; c = c->Next) order.push_back(c);
  bool any = false;
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if ((*it)->Callback && (*it)->Callback(&rect)) any = true;
  return any;
}

// ---- Form --------------------------------------------------------------------------

TDrawFrameForm::TDrawFrameForm(bool accelerated, TFormControllerFactory factory)
    : TDrawForm(accelerated, factory) {}

void TDrawFrameForm::AfterConstruction() {
  TDrawForm::AfterConstruction();
  FrameKeyData = Create<TKeyboardData>();
  if (Application) {
    TickTimer = Create<TThreadTimer>(Application, 0, -1);
    TickTimer->SetInterval(FrameTickInterval(FrameFormRefreshRateHook ? FrameFormRefreshRateHook() : 0));
    TickTimer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TDrawFrameForm::TickTimerFired>(this));
  }
  // The watch timer is only prepared here; MouseEvent starts it and MouseWatch stops it.
  InitTimerRec(MouseWatchTimer);
  SetTimerInterval(MouseWatchTimer, kMouseWatchInterval);
  SetTimerHandler(MouseWatchTimer, TTimerEvent::TOnTimer::Bind<&TDrawFrameForm::MouseWatch>(this));
  int32_t ppiX = 96, ppiY = 96;
  Screen()->GetPixelsPerInch(ppiX, ppiY);
  Device = Create<TFormDevice>(this, static_cast<float>(ppiX), static_cast<float>(ppiY));
  Root = Device->CreateRootFrame();
  if (AppPostman)
    Notifier = Create<TPostmanEventNotifier>(
        AppPostman, TCallbackNotifyItem::TCallback::Bind<&TDrawFrameForm::PostmanPhase>(this));
}

void TDrawFrameForm::Destroy() {
  // Controls freed below invalidate their areas: nothing may post a flush from now on.
  FDestroying = true;
  TRefObject::Free(std::exchange(Notifier, nullptr));
  // The callbacks are unlinked, not freed. With Form cleared, their own Destroy will not reach
  // back into this form.
  while (TExtraDrawCallback* c = ExtraDraw) {
    ExtraDraw = c->Next;
    c->Next = nullptr;
    c->Form = nullptr;
  }
  if (TCustomTimer* timer = std::exchange(TickTimer, nullptr)) {
    timer->SetEnabled(false);
    TRefObject::Free(timer);
  }
  StopTimer(MouseWatchTimer);
  SetTimerHandler(MouseWatchTimer, {});
  TRefObject::Free(std::exchange(FFlushCall, nullptr));
  TRefObject::Free(std::exchange(Root, nullptr));
  if (TFormDevice* device = std::exchange(Device, nullptr)) {
    // The device is reference counted and may outlive the form, so its back pointer is cleared;
    // its methods test Form before using it.
    device->Form = nullptr;
    TRefObject::Free(device);
  }
  TDrawForm::Destroy();
  // Freed last: with Device already null, KeyEvent returns before it would touch this record.
  TRefObject::Free(std::exchange(FrameKeyData, nullptr));
}

// Phase 0 opens an update level and another phase closes one, so the changes made during a
// delivery are painted together at its end.
void TDrawFrameForm::PostmanPhase(int32_t phase, int32_t, TObject*) {
  if (phase == 0) {
    ++FNotifierLevels;
    BeginUpdate(1);
  } else if (FNotifierLevels > 0) {
    // Only a level this notifier opened: a form made during a delivery sees its end.
    --FNotifierLevels;
    EndUpdate();
  }
}

// The busy count rises once per call, whatever the count. This matches Flush, which gives back a
// single busy step: with three levels open, Flush takes busy from 3 to 2, and BeginUpdate(3)
// restores both counts to 3.
void TDrawFrameForm::BeginUpdate(int32_t count) {
  UpdateCount += count;
  BeginFrameBusy();
}

// Closes one level; a surplus call at zero does nothing. The last level does its work while
// UpdateCount is still 1, so levels opened by tick handlers nest inside it instead of starting
// another flush, and their invalidations post nothing.
void TDrawFrameForm::EndUpdate() {
  if (UpdateCount <= 0) return;
  if (UpdateCount == 1) {
    Ref<TDrawFrameForm> hold(this);
    try {
      if (Device && (Device->UpdatePassNeeded || Device->RectsPending || TicksDue)) {
        Device->RunTicks();
        LastFlush = TimerNow();
        TicksDue = false;
      }
      // The flags are read again because ticks may have set them. For a hidden form they stay set,
      // and the work waits for a later close.
      if (Device && (Device->UpdatePassNeeded || Device->RectsPending) && Surface && Visible)
        Surface->Paint(kEmptyDirtyRect);
    } catch (...) {
      // A failed paint must not leave the nesting unbalanced.
    }
  }
  EndFrameBusy();
  --UpdateCount;
}

// FFlushCall doubles as the mark that a flush is already posted, so a burst of changes posts one
// call.
void TDrawFrameForm::FlushSoon() {
  if (FFlushCall || FDestroying || !Application) return;
  FFlushCall = Application->PostCall(TCallMethod::Bind<&TDrawFrameForm::RunFlush>(this), nullptr, 0, nullptr);
}

void TDrawFrameForm::RunFlush(void*, int32_t, TObject*) {
  // Cleared first, so that a later change can post a new flush.
  TRefObject::Free(std::exchange(FFlushCall, nullptr));
  // Declared before the level: locals are destroyed in reverse order, so the form is still held
  // while the level's EndUpdate runs ticks and paints.
  Ref<TDrawFrameForm> hold(this);
  TUpdateLevel level(this);
}

// Paints now although levels are open, and leaves the count at zero. The caller must pass the
// returned count to BeginUpdate, or the EndUpdate calls of the open levels would find nothing to
// close.
int32_t TDrawFrameForm::Flush() {
  if (UpdateCount <= 0) return 0;
  const int32_t previous = UpdateCount;
  UpdateCount = 1;
  EndUpdate();
  return previous;
}

void TDrawFrameForm::TickTimerFired(TCustomTimer*) {
  Ref<TDrawFrameForm> hold(this);
  TUpdateLevel level(this);
  // No ticks when a flush ran within the last half interval: that frame had them.
  const int32_t interval = TickTimer ? TickTimer->Interval() : FrameTickInterval(0);
  // With an interval of 16, a flush 8 ago gives 16 > 16 and no ticks, while one 9 ago gives 18 >
  // 16. The closing level then runs them.
  if (2 * (TimerNow() - LastFlush) > interval) TicksDue = true;
}

// The right and bottom edges are outside: a client area 800 wide accepts x from 0 to 799.
bool TDrawFrameForm::IsInside(TPoint client, TPoint screen) {
  if (client.x < 0 || client.y < 0 || !Controller) return false;
  TRect r;
  Controller->GetClientRect(r);
  if (client.x >= r.right - r.left || client.y >= r.bottom - r.top) return false;
  return Controller->IsPointOverForm(screen);
}

void TDrawFrameForm::MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (InputDisabled || !Device) return;
  Ref<TDrawFrameForm> hold(this);
  if (MenuLoops > 0) {
    // An open menu has the mouse (it may have been opened from inside a handler of
    // the frame, which keeps the frame's input blocked meanwhile).
    TDrawForm::MouseEvent(shift, x, y, button, kind);
    return;
  }
  if (InputIgnored()) return;
  TUpdateLevel level(this);
  // Declared after the level, so the block is lifted before the closing level runs ticks and
  // paints.
  TCounterHold block(InputBlock);
  const TPoint client{x, y};
  const TPoint origin = Device->GetScreenOrigin(Root);
  const TPoint screen{x + origin.x, y + origin.y};
  // Keeps the state from before this event. After a press inside and a drag out, the event without
  // button bits clears Tracking, and only this value still lets the frames receive it.
  const bool wasTracking = Tracking;
  if (Tracking && !(shift & 0x70)) Tracking = false;
  const bool inside = IsInside(client, screen);
  if (!Tracking && kind == mkDown && (button == mbtLeft || button == mbtRight || button == mbtMiddle) && inside) {
    Tracking = true;
    // Remembered for MouseWatch, which may have to report the release itself. Further buttons
    // pressed during tracking do not replace it.
    TrackedButton = button;
  }
  if (inside || Tracking || wasTracking) {
    Device->MouseTag = MouseTag;
    SetCursor(Device->DispatchMouse(Root, client, screen, shift, kind, button, inside));
    if ((inside || Tracking) && !IsTimerEnabled(MouseWatchTimer)) SetTimerEnabled(MouseWatchTimer, true);
  }
  TDrawForm::MouseEvent(shift, x, y, button, kind);
}

// Polls the cursor while the mouse is inside or tracked. Once neither holds, it stops its own
// timer and tells the frames that the mouse left.
void TDrawFrameForm::MouseWatch(TTimerEvent*) {
  if (InputIgnored() || !Device) return;
  Ref<TDrawFrameForm> hold(this);
  const TPoint screen = FrameFormCursorHook ? FrameFormCursorHook() : TPoint{};
  const TPoint origin = Device->GetScreenOrigin(Root);
  const TPoint client{screen.x - origin.x, screen.y - origin.y};
  const bool inside = IsInside(client, screen);
  if (Tracking && !(Controller && Controller->IsCapturing())) {
    // The button went up where the form did not see it (or the capture was taken).
    Tracking = false;
    TUpdateLevel level(this);
    TCounterHold block(InputBlock);
    Device->MouseTag = MouseTag;
    // The made-up release keeps only the modifier bits of the last record: 0x18, the left button
    // with Ctrl, becomes 0x08.
    SetCursor(Device->DispatchMouse(Root, client, screen, MouseShiftOf(Device->Mouse->Bits), mkUp, TrackedButton,
                                    inside));
  }
  if (Tracking || inside) return;
  StopTimer(MouseWatchTimer);
  TUpdateLevel level(this);
  TCounterHold block(InputBlock);
  Device->MouseLeaveForm(Root, client, screen);
}

bool TDrawFrameForm::MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel) {
  if (InputIgnored() || !Device) return false;
  Ref<TDrawFrameForm> hold(this);
  TUpdateLevel level(this);
  Device->MouseWheel(Root, shift, wheel);
  return TDrawForm::MouseWheel(shift, x, y, wheel);
}

// Returns the key, or 0 once it is used up. The modifier bits are set first, so that the form's
// subscribers and the frame callback run with the new state.
uint16_t TDrawFrameForm::KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) {
  if (InputDisabled || !Device) return key;
  // A modal child or a handler's own loop keeps the keys from the form, unless a menu
  // runs that loop.
  if (InputBlock > 0 && MenuLoops == 0) return key;
  Ref<TDrawFrameForm> hold(this);
  // Characters are left out because their values overlap the virtual keys: 91 is a Windows key
  // here but "[" as a character. The bit numbers match the mask, so 17 gives bit 3, the Ctrl bit
  // 0x08.
  if (kind == kkKeyUp || kind == kkKeyDown) {
    int32_t bit = -1;
    switch (key) {
      case 16: bit = 1; break;
      case 17: bit = 3; break;
      case 18: bit = 2; break;
      case 91:
      case 92: bit = 0; break;
      default: break;
    }
    if (bit >= 0) Device->RecheckAfterKey = Device->SetModifierBit(bit, kind == kkKeyDown);
  }
  // The form's own subscribers see the key before the frame: its menu bar takes F10,
  // Alt and the marked letters of its entries, an open menu every key. A menu opened
  // here runs its loop inside this call, outside the frame's update level, so the
  // frame goes on painting meanwhile.
  key = TDrawForm::KeyEvent(shift, key, kind);
  // Tested again, since the subscribers may have changed any of this during the call above.
  if (InputDisabled || !Device || InputBlock > 0 || MenuLoops > 0) return key;
  TUpdateLevel level(this);
  // A key the subscribers used up arrives as 0 and skips the callback, but the hover check below
  // still runs.
  if (key != 0 && KeyCallback) {
    FrameKeyData->Key = key;
    FrameKeyData->Shift = shift;
    FrameKeyData->Kind = kind;
    FrameKeyData->Handled = false;
    KeyCallback(FrameKeyData);
    if (FrameKeyData->Handled) key = 0;
  }
  // Hover feedback follows the modifier keys.
  if (Device && Device->RecheckAfterKey) Device->RecheckMouse(Root);
  return key;
}

// Flush brings the owner's count to zero, so the owner can go on painting during the modal loop,
// where each new level is again an outermost one. An owner of another form type is only passed on.
void TDrawFrameForm::ShowModal(TZkForm* owner) {
  auto* frameOwner = dynamic_cast<TDrawFrameForm*>(owner);
  Ref<TDrawFrameForm> holdOwner(frameOwner);
  int32_t previous = 0;
  if (frameOwner) {
    // Everything the owner had pending is shown before its input stops.
    previous = frameOwner->Flush();
    ++frameOwner->InputBlock;
  }
  struct TRestore {
    TDrawFrameForm* Owner;
    int32_t& Previous;
    // Runs on an exception too, and reopens the levels that Flush closed, so the callers' own
    // EndUpdate calls still match. The owner is held until after this.
    ~TRestore() {
      if (!Owner) return;
      --Owner->InputBlock;
      if (Previous > 0) Owner->BeginUpdate(Previous);
    }
  } restore{frameOwner, previous};
  TDrawForm::ShowModal(owner);
}

void TDrawFrameForm::Moved() {
  if (!MovedCallback) return;
  TUpdateLevel level(this);
  MovedCallback();
}

// One level spans the resize, the invalidation and the callback, so whatever the callback moves is
// in the same paint.
void TDrawFrameForm::UpdateSurfaceSize(bool) {
  Ref<TDrawFrameForm> hold(this);
  TUpdateLevel level(this);
  TDrawForm::UpdateSurfaceSize(false);
  if (!Controller) return;
  TRect client;
  Controller->GetClientRect(client);
  const int32_t w = client.right - client.left, h = client.bottom - client.top;
  if (Device) {
    Device->InvalidateRect(TRect{0, 0, w, h});
    // Set separately because a rectangle that is not empty asks only for painting, not for new
    // frame positions.
    Device->UpdatePassNeeded = true;
  }
  if (ResizedCallback) ResizedCallback(w, h);
}

// Works in order: frame positions, extra callbacks, background, frames. Each step before the
// background can enlarge the dirty area, so the clip is read again after it.
void TDrawFrameForm::PaintSurface(TDevDrawSurface* surface) {
  if (!Device || !surface || !surface->Drawer) return;
  struct TClearFlags {
    TFormDevice* Device;
    // Clears both requests on each return below, including the one where nothing needs painting.
    ~TClearFlags() { Device->UpdatePassNeeded = Device->RectsPending = false; }
  } clearFlags{Device};
  TRect clip;
  // A clip already on the surface counts as pending even if no frame asked for it.
  if (surface->GetClip(clip)) Device->RectsPending = true;
  TDevDrawer* drawer = surface->Drawer;
  const TRect whole{0, 0, drawer->Size.cx, drawer->Size.cy};
  if (Device->UpdatePassNeeded) Device->UpdateFrames(Root, TPoint{0, 0}, whole);
  if (!Device->RectsPending || !surface->GetClip(clip)) return;
  if (ExtraDraw) {
    TRect wider = clip;
    if (CallExtraDrawCallbacks(ExtraDraw, wider)) {
      // Must come before Painting is raised, since InvalidateRect ignores requests after that.
      Device->InvalidateRect(wider);
      surface->GetClip(clip);
    }
  }
  TRect client{0, 0, 0, 0};
  if (Controller) Controller->GetClientRect(client);
  // The form's own colour, taken when it was made in its scheme: the process-wide form
  // colour follows the newest form, and a light popup opened over a dark window would
  // otherwise give the window a light background wherever it is repainted.
  surface->FillRectAlpha(TRect{0, 0, client.right - client.left, client.bottom - client.top}, Color);
  TCounterHold painting(Device->Painting);
  Device->PaintFrames(surface, Root, TPoint{0, 0}, clip);
}

}  // namespace qv
