/*
 * Maintains trees of frames, each with a position, an optional clip and a handler, and lets a
 * device lay them out, paint them, pass them the mouse and tick their handlers. Setters mostly
 * raise flags: MarkDirty carries dfDirty up to the root, and UpdateFrames later visits the marked
 * branches, renews screen positions, shared clips and paint rectangles, and invalidates what
 * changed. DispatchMouse finds the frame under the pointer and keeps the capture, while RunTicks
 * serves tick requests once each. Destroyed handlers wait in one list for all devices until the
 * outermost busy pass ends, so code still on the stack can touch them.
 */
#include "controls/DrawFrame.h"

#include <algorithm>

#include "imaging/DevDrawer.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

// ---- Rectangles ---------------------------------------------------------------------

TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return TRect{left, top, right, bottom}; }

bool RectIsEmpty(const TRect& r) { return IsRectEmpty(r); }

TRect RectUnion(const TRect& a, const TRect& b) { return UnionRect(a, b); }

// Narrows r in place. Without overlap r is overwritten with the fixed empty rectangle, so a caller
// that needs the old value must copy it first.
bool RectIntersect(TRect& r, const TRect& other) {
  if (IntersectRect(r, r, other)) return true;
  r = kRectEmptyIntersection;
  return false;
}

void RectOffset(TRect& r, TPoint p) { r = OffsetRect(r, p.x, p.y); }

TRect RectZero() { return kRectZero; }

// Clip records are made with a count of 0, so the first hold brings it to 1 and the matching drop
// deletes the record.
TClipRef* ClipRefHold(TClipRef* clip) {
  if (clip) ++clip->Count;
  return clip;
}

void ClipRefDrop(TClipRef*& clip) {
  if (clip && --clip->Count <= 0) delete clip;
  // The caller's pointer is emptied even when other holders keep the record alive.
  clip = nullptr;
}

// Two empty rectangles match whatever their coordinates, but a null clip matches nothing, not even
// an empty rectangle.
bool ClipRefSameRect(const TClipRef* clip, const TRect& rect) {
  if (!clip) return false;
  if (RectIsEmpty(clip->Rect) && RectIsEmpty(rect)) return true;
  return clip->Rect == rect;
}

// ---- Input records ------------------------------------------------------------------

void TFrameMouseData::Assign(const TFrameMouseData& o) {
  // X, Y and Cursor are not copied here; RecheckMouse saves and restores them itself.
  Kind = o.Kind;
  Bits = o.Bits;
  Button = o.Button;
  Wheel = o.Wheel;
  ScreenPos = o.ScreenPos;
  HitCode = o.HitCode;
  Captured = o.Captured;
  CapturedButton = o.CapturedButton;
  CapturedHitCode = o.CapturedHitCode;
}

// ---- Deferred free ------------------------------------------------------------------

namespace {
// Handlers whose Destroy has run but whose memory is still in place.
std::vector<TFrameHandler*> gDeferred;
// Nesting depth of the mouse, tick, update and paint passes now running.
int32_t gBusy = 0;
}  // namespace

void BeginFrameBusy() { ++gBusy; }

void EndFrameBusy() {
  // A layout pass started inside a mouse handler takes the count from 1 to 2 and back to 1, which
  // frees nothing; the list is emptied when the mouse pass brings it to 0.
  if (--gBusy < 1) FreeDeferredHandlers();
}

int32_t FrameBusyCount() { return gBusy; }

// The flag stops a second entry, which would be deleted twice. A handler queued outside a busy
// pass waits for the next one to end or for FreeDeferredHandlers.
void QueueDeferredFree(TFrameHandler* handler) {
  if (!handler || handler->QueuedForFree) return;
  handler->QueuedForFree = true;
  gDeferred.push_back(handler);
}

void FreeDeferredHandlers() { TFrameHandler::FreeDeferred(); }

int32_t DeferredFreeCount() { return static_cast<int32_t>(gDeferred.size()); }

void TFrameHandler::FreeDeferred() {
  // A handler's destructor frees nothing else, but take the list out all the same.
  std::vector<TFrameHandler*> list;
  list.swap(gDeferred);
  for (TFrameHandler* h : list) delete h;
}

bool TFrameHandler::RequestTick() {
  if (!Frame || !Frame->Device) return false;
  return Frame->Device->AddTickRequest(this);
}

void TFrameHandler::Destroy() {
  if (TDrawFrame* frame = Frame) {
    TFrameDevice* device = frame->Device;
    // Done while the frame still has its device, so the area it covered is sent for repaint. It
    // also empties frame->Handler, so the frame's own Destroy does not come back to this object.
    TDrawFrame::Attach(this, nullptr);
    // The frame forgets its device before it goes, so its own clean-up cannot reach
    // the device; the hover reference is dropped here instead.
    if (device) {
      device->RemoveTickRequest(this);
      if (device->HoverFrame == frame) device->HoverFrame = nullptr;
    }
    frame->Device = nullptr;
    frame->Free();
  }
  TEventHandler::Destroy();
  // The object is torn down but its memory now belongs to the list, and FreeDeferred deletes it
  // later.
  QueueDeferredFree(this);
  HandOverFromDestroy();
}

// ---- Frames -------------------------------------------------------------------------

TDrawFrame::TDrawFrame(TFrameDevice* device) : Device(device) {}

TDrawFrame* TDrawFrame::GetRoot() {
  TDrawFrame* f = this;
  while (f->Parent) f = f->Parent;
  return f;
}

// Accepts 0 up to ChildCount, the latter appending; other positions give null. The new frame takes
// over the parent's device.
TDrawFrame* TDrawFrame::InsertNew(int32_t index) {
  if (index < 0 || index > ChildCount()) return nullptr;
  auto* child = Create<TDrawFrame>(Device);
  child->Parent = this;
  if (Children.capacity() == 0) Children.reserve(4);
  Children.insert(Children.begin() + index, child);
  // Index must match the slot, since RemoveFromParent and the insert calls that take a sibling
  // rely on it.
  for (int32_t i = index; i < ChildCount(); ++i) Children[i]->Index = i;
  return child;
}

TDrawFrame* TDrawFrame::InsertChildAt(int32_t index) { return InsertNew(index); }

// A null sibling, or one with another parent, puts the new frame at the end. Order matters: later
// children are painted on top and hit first.
TDrawFrame* TDrawFrame::AddChildAfter(TDrawFrame* sibling) {
  if (sibling && sibling->Parent == this) return InsertNew(sibling->Index + 1);
  return InsertNew(ChildCount());
}

// Falls back to the front, the bottom of the painting order, when the sibling is not a child of
// this frame.
TDrawFrame* TDrawFrame::InsertChildBefore(TDrawFrame* sibling) {
  if (sibling && sibling->Parent == this) return InsertNew(sibling->Index);
  return InsertNew(0);
}

void TDrawFrame::RemoveFromParent() {
  TDrawFrame* p = Parent;
  if (!p) return;
  if (Index >= 0 && Index < p->ChildCount() && p->Children[Index] == this) {
    p->Children.erase(p->Children.begin() + Index);
    for (int32_t i = Index; i < p->ChildCount(); ++i) p->Children[i]->Index = i;
  }
  Parent = nullptr;
  Index = -1;
}

void TDrawFrame::Destroy() {
  if (Device && Device->HoverFrame == this) Device->HoverFrame = nullptr;
  RemoveFromParent();
  if (TFrameHandler* h = Handler) {
    if (Device) {
      Device->RemoveTickRequest(h);
      // A tick pass may be running over its own list, where RemoveTickRequest does not look.
      Device->ForgetHandler(h);
    }
    // Needs the clip, the flags and the device, so it comes before the clip is dropped.
    SendVisibleArea();
    h->Frame = nullptr;
    Handler = nullptr;
  }
  ClipRefDrop(SharedClip);
  std::vector<TDrawFrame*> children;
  // The list is taken out first, and the children lose their parent, so freeing one does not edit
  // the vector being walked.
  children.swap(Children);
  for (TDrawFrame* c : children) {
    c->Parent = nullptr;
    c->Index = -1;
    // Handlers do not die with their frames here; the child's handler is detached and lives on
    // without one.
    if (TFrameHandler* h = c->Handler) Attach(h, nullptr);
    c->Free();
  }
  TRefObject::Destroy();
}

void TDrawFrame::MarkDirty() {
  TDrawFrame* f = this;
  while (f) {
    // An already dirty frame has dirty ancestors, so the climb can stop. Clearing dfDirty on a
    // parent while a child keeps it would break this and hide the child from the next layout.
    if (f->Flags & dfDirty) return;
    f->Flags |= dfDirty;
    if (!f->Parent) break;
    f = f->Parent;
  }
  // The rectangle is empty because the areas to repaint are worked out later, in UpdateFrame.
  if (f && f->Device) f->Device->InvalidateRect(kRectZero);
}

void TDrawFrame::Invalidate() {
  // The flag stays until UpdateFrame has asked the handler for a new paint rectangle, so repeated
  // calls before that cost nothing.
  if (Flags & dfFullRepaint) return;
  Flags |= dfFullRepaint;
  MarkDirty();
}

void TDrawFrame::SetPosition(int32_t x, int32_t y) {
  if (x == X && y == Y) return;
  // The handler gets the new position while X and Y still hold the old one.
  if (Handler) Handler->BeforeMove(x, y);
  X = x;
  Y = y;
  Flags |= dfMoved;
  // Without a shared clip the frame is not laid out, so there is nothing to correct now; its first
  // layout reads X and Y anyway.
  if (SharedClip) MarkDirty();
  if (Handler) Handler->Moved();
}

void TDrawFrame::SetClip(const TRect& rect, bool enabled) {
  if (enabled) {
    const bool sameRect = ClipRect == rect || (RectIsEmpty(ClipRect) && RectIsEmpty(rect));
    if (sameRect && (Flags & dfClip)) return;
    ClipRect = rect;
    Flags |= dfClip;
  } else {
    // With clipping already off the rectangle is not stored here; SetClipRect writes it directly
    // in that case.
    if (!(Flags & dfClip)) return;
    ClipRect = rect;
    Flags &= ~dfClip;
  }
  if (SharedClip) MarkDirty();
}

void TDrawFrame::SetClipRect(const TRect& rect) {
  if (Flags & dfClip)
    SetClip(rect, true);
  else
    ClipRect = rect;
}

void TDrawFrame::SetClipEnabled(bool enabled) { SetClip(ClipRect, enabled); }

void TDrawFrame::SetVisible(bool visible) {
  if (visible == IsVisible()) return;
  if (visible)
    Flags |= dfVisible;
  else
    Flags &= ~dfVisible;
  // Under a parent that is not laid out no pass is needed: when the parent gets its clip,
  // UpdateFrame visits all of its children.
  if (!Parent || Parent->SharedClip) MarkDirty();
}

TPoint TDrawFrame::GetScreenPosition() {
  TPoint p;
  TDrawFrame* f = this;
  for (; f; f = f->Parent) {
    p.x += f->X;
    p.y += f->Y;
    // Stops on the root instead of running past it, because the root's device supplies the
    // window's origin. Without a device the result is relative to the tree.
    if (!f->Parent) break;
  }
  if (f && f->Device) {
    const TPoint o = f->Device->GetScreenOrigin(f);
    p.x += o.x;
    p.y += o.y;
  }
  return p;
}

TPoint TDrawFrame::ToScreen(TPoint p) {
  const TPoint s = GetScreenPosition();
  return TPoint{p.x + s.x, p.y + s.y};
}

void TDrawFrame::RefreshMouse() {
  TDrawFrame* root = GetRoot();
  if (root->Device) root->Device->RecheckMouse(root);
}

TTextElement* TDrawFrame::CreateTextLayout(const std::u16string& text, int32_t start, int32_t count,
                                           const TFontParams& font, int32_t flags) {
  return Device ? Device->CreateTextLayout(text, start, count, font, flags) : nullptr;
}

void TDrawFrame::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  if (Device)
    Device->GetFontMetrics(metrics, font);
  else
    metrics = TFontMetrics{};
}

// Works from the ScreenPos, PaintRect, clip and flags of the last layout, so call it before
// changing one of them; otherwise the place the frame leaves is not repainted.
void TDrawFrame::SendVisibleArea() {
  if (!Device || !SharedClip || !(Flags & dfShown)) return;
  TRect r = PaintRect;
  RectOffset(r, ScreenPos);
  // Without dfPartlyClipped the whole rectangle is known to lie inside the clip, and the
  // intersection is saved.
  if ((Flags & dfPartlyClipped) && !RectIntersect(r, SharedClip->Rect)) return;
  Device->InvalidateRect(r);
}

void TDrawFrame::SetSharedClip(TClipRef* clip) {
  if (clip == SharedClip) return;
  ClipRefHold(clip);
  ClipRefDrop(SharedClip);
  SharedClip = clip;
}

// Moves a handler from its frame to another, or to none. The area it leaves is sent for repaint,
// the handler hears that it is no longer shown, and a waiting tick request moves to the new
// frame's device.
void TDrawFrame::Attach(TFrameHandler* handler, TDrawFrame* frame) {
  if (!handler) return;
  TDrawFrame* old = handler->Frame;
  if (old == frame) return;
  TFrameDevice* oldDevice = old ? old->Device : nullptr;
  bool wasTicking = false;
  if (old) {
    old->SendVisibleArea();
    old->PaintRect = kRectZero;
    const bool wasShown = old->Flags & dfShown;
    old->Flags &= ~(dfShown | dfPartlyClipped);
    if (wasShown) handler->ShownChanged(false);
    if (oldDevice) wasTicking = oldDevice->RemoveTickRequest(handler);
    old->Handler = nullptr;
  }
  handler->Frame = frame;
  if (frame) {
    frame->Handler = handler;
    frame->Invalidate();
    if (wasTicking && frame->Device) frame->Device->AddTickRequest(handler);
  } else if (wasTicking && oldDevice) {
    // Nowhere to tick: the request ends with the frame.
  }
}

// ---- Device -------------------------------------------------------------------------

TFrameDevice::TFrameDevice(float pixelsPerInchX, float pixelsPerInchY)
    : PixelsPerInchX(pixelsPerInchX), PixelsPerInchY(pixelsPerInchY) {
  Mouse = Create<TMouseEx>();
  TickList.reserve(64);
  SpareTickList.reserve(64);
}

void TFrameDevice::Destroy() {
  TRefObject::Free(Mouse);
  Mouse = nullptr;
  TRefObject::Destroy();
}

TDrawFrame* TFrameDevice::CreateRootFrame() { return Create<TDrawFrame>(this); }

// On entry X and Y are relative to the frame's parent. A miss puts them back; a hit leaves them
// relative to the frame found, as its handler expects. Example: with a frame at 10,20 and its
// child at 5,5, a mouse at 40,50 reaches the child as 25,25.
bool TFrameDevice::HitTestFrame(TDrawFrame* frame, TFrameMouseData* m, TDrawFrame*& hit) {
  if (!frame || !frame->IsVisible()) return false;
  m->X -= frame->X;
  m->Y -= frame->Y;
  if (frame->Flags & dfClip) {
    const TRect& c = frame->ClipRect;
    // Left and top belong to the clip, right and bottom do not: with right at 100, 99 is inside
    // and 100 is outside.
    if (!(c.left <= m->X && m->X < c.right && c.top <= m->Y && m->Y < c.bottom)) {
      m->X += frame->X;
      m->Y += frame->Y;
      return false;
    }
  }
  // Runs from the last child down because that one is painted on top. The index is tested again
  // since a hit test may remove children.
  for (int32_t i = frame->ChildCount() - 1; i >= 0; --i)
    if (i < frame->ChildCount() && HitTestFrame(frame->Children[i], m, hit)) return true;
  if (frame->Handler) {
    const int32_t code = frame->Handler->MouseHitTest(m);
    if (code != 0) {
      m->HitCode = code;
      hit = frame;
      return true;
    }
  }
  m->X += frame->X;
  m->Y += frame->Y;
  return false;
}

namespace {
bool CapturedButtonHeld(int32_t button, uint8_t bits) {
  switch (button) {
    case mbtLeft: return bits & mbLeft;
    case mbtRight: return bits & mbRight;
    case mbtMiddle: return bits & mbMiddle;
    // A button outside these three counts as held, so a capture by it is not ended by the button
    // bits.
    default: return true;
  }
}
}  // namespace

// Works in two stages. A captured mouse goes to the captor wherever the pointer is, and the call
// ends there unless the button was let go. Otherwise the tree is hit-tested, the old hover frame
// gets its leave, the new one gets the event, and a button press starts a capture. The result is
// the cursor to show.
int32_t TFrameDevice::DispatchMouse(TDrawFrame* root, TPoint pos, TPoint screenPos, uint8_t bits, uint8_t kind,
                                    int32_t button, bool hitTesting) {
  // Handlers released during delivery keep their memory until this returns.
  BeginFrameBusy();
  struct TBusy {
    ~TBusy() { EndFrameBusy(); }
  } busy;
  TMouseEx& m = *Mouse;
  LastMousePos = pos;
  m.X = pos.x;
  m.Y = pos.y;
  m.ScreenPos = screenPos;
  m.Kind = kind;
  m.Bits = bits;
  m.Button = (kind == mkMove || kind == mkWheel) ? 0 : (button & 0xFFFF);
  const uint8_t inKind = m.Kind;
  const int32_t inButton = m.Button;

  bool captureEnded = false;
  int32_t endedButton = 0;
  if (m.Captured && !HoverFrame) {
    // The captor's frame is gone: nothing holds the mouse any more.
    m.Captured = false;
    m.CapturedButton = 0;
    m.CapturedHitCode = 0;
  }
  if (m.Captured) {
    TDrawFrame* hover = HoverFrame;
    // Turns the position into the captor's own coordinates by taking off each offset below the
    // root.
    for (TDrawFrame* f = hover; f && f != root; f = f->Parent) {
      m.X -= f->X;
      m.Y -= f->Y;
    }
    m.HitCode = hover->Handler ? hover->Handler->MouseHitTest(&m) : 0;
    if (!CapturedButtonHeld(m.CapturedButton, bits)) {
      captureEnded = true;
      endedButton = m.CapturedButton;
      // The button is up but this event is not its release, so one is made up for the captor.
      // Example: a move arrives without the left bit during a left capture; the captor gets a left
      // mkUp and the move then goes on to the hit test.
      if (!(inKind == mkUp && inButton == endedButton)) {
        m.Kind = mkUp;
        m.Button = endedButton;
      }
    }
    m.Cursor = Cursor;
    if (hover->Handler) hover->Handler->MouseEvent(&m);
    if (captureEnded) {
      m.Captured = false;
      m.CapturedButton = 0;
      m.CapturedHitCode = 0;
      m.Kind = inKind;
      m.Button = inButton;
    }
    m.X = pos.x;
    m.Y = pos.y;
    if (!captureEnded) return m.Cursor;
    // The captor has had the real release. The frame now under the pointer sees a plain move, not
    // an mkUp for a press it did not get.
    if (inKind == mkUp && inButton == endedButton) {
      m.Kind = mkMove;
      m.Button = 0;
    }
  }

  m.CapturedButton = 0;
  // Remembered for RecheckMouse and MouseWheel, which repeat the dispatch with the same setting.
  HitTesting = hitTesting;
  TDrawFrame* frame = nullptr;
  m.HitCode = 0;
  if (hitTesting) HitTestFrame(root, &m, frame);
  // The pointer is still over the former captor, which has just had its event.
  if (captureEnded && frame == HoverFrame) {
    m.X = pos.x;
    m.Y = pos.y;
    return m.Cursor;
  }
  if (frame != HoverFrame) {
    TDrawFrame* old = HoverFrame;
    // Set before the leave is sent: if that handler destroys the frame found, the frame's Destroy
    // clears HoverFrame and the test below notices.
    HoverFrame = frame;
    if (old && old->Handler) old->Handler->MouseLeave(old);
  }
  m.Cursor = 0;
  // A leave handler may have released the frame found.
  if (frame && HoverFrame == frame && frame->Handler) {
    frame->Handler->MouseEvent(&m);
    // HoverFrame is compared again because the handler may have destroyed its own frame, which
    // must not become the captor.
    if (!captureEnded && m.Kind == mkDown &&
        (m.Button == mbtLeft || m.Button == mbtRight || m.Button == mbtMiddle) && HoverFrame == frame) {
      m.Captured = true;
      m.CapturedButton = m.Button;
      m.CapturedHitCode = m.HitCode;
    }
  }
  m.X = pos.x;
  m.Y = pos.y;
  return m.Cursor;
}

// With hit testing off no frame is found, so the hover frame gets its leave. During a capture the
// move goes to the captor instead.
int32_t TFrameDevice::MouseLeaveForm(TDrawFrame* root, TPoint pos, TPoint screenPos) {
  return DispatchMouse(root, pos, screenPos, Mouse->Bits, mkMove, 0, false);
}

int32_t TFrameDevice::RecheckMouse(TDrawFrame* root) {
  // The move runs on the device's record; everything it changes there is put back,
  // so a capture in progress is untouched.
  Ref<TMouseEx> saved = MakeRef<TMouseEx>();
  saved->Assign(*Mouse);
  saved->X = Mouse->X;
  saved->Y = Mouse->Y;
  saved->Cursor = Mouse->Cursor;
  // Being a destructor, the restore also runs when a handler throws. HoverFrame is not part of the
  // record, so a change of hover stays.
  struct TRestore {
    TMouseEx* Into;
    TMouseEx* From;
    ~TRestore() {
      Into->Assign(*From);
      Into->X = From->X;
      Into->Y = From->Y;
      Into->Cursor = From->Cursor;
    }
  } restore{Mouse, saved.Get()};
  return DispatchMouse(root, LastMousePos, Mouse->ScreenPos, Mouse->Bits, mkMove, 0, HitTesting);
}

// Handlers claim the wheel by setting Owner. The first claimer is written back to the caller's
// record; later calls return true while nobody or the same claimer answers, and false once a
// different one does.
bool TFrameDevice::MouseWheel(TDrawFrame* root, uint8_t modifiers, TWheelInfo& wheel) {
  Mouse->Wheel = wheel;
  // Keeps the upper four stored bits and takes the lower four from the caller: 0x12 with modifiers
  // 0x01 gives 0x11.
  const uint8_t bits = static_cast<uint8_t>((Mouse->Bits & 0xF0) | (modifiers & 0x0F));
  DispatchMouse(root, LastMousePos, Mouse->ScreenPos, bits, mkWheel, 0, HitTesting);
  void* claimer = Mouse->Wheel.Owner;
  if (!claimer) return true;
  if (!wheel.Owner) {
    wheel.Owner = claimer;
    return true;
  }
  return wheel.Owner == claimer;
}

bool TFrameDevice::SetModifierBit(int32_t bit, bool down) {
  if (bit < 0 || bit > 7) return false;
  const uint8_t old = Mouse->Bits;
  if (down)
    Mouse->Bits |= uint8_t(1u << bit);
  else
    Mouse->Bits &= uint8_t(~(1u << bit));
  return old != Mouse->Bits;
}

bool TFrameDevice::AddTickRequest(TFrameHandler* handler) {
  if (!handler) return false;
  // TickSlot counts from 1, and 0 means no request: 0 - 1 wraps to the largest uint32_t and fails
  // the size test. The entry itself is compared too, so a stale slot does not pass for a request.
  const uint32_t slot = static_cast<uint32_t>(handler->TickSlot) - 1;
  if (slot < TickList.size() && TickList[slot] == handler) return true;
  TickList.push_back(handler);
  handler->TickSlot = static_cast<int32_t>(TickList.size());
  if (!Ticking) {
    Ticking = true;
    SetTicking(true);
  }
  return true;
}

bool TFrameDevice::RemoveTickRequest(TFrameHandler* handler) {
  if (!handler) return false;
  const uint32_t slot = static_cast<uint32_t>(handler->TickSlot) - 1;
  if (slot < TickList.size() && TickList[slot] == handler) {
    // Blanked rather than erased, because erasing would shift the slots of the handlers behind it.
    // RunTicks drops the blanks.
    TickList[slot] = nullptr;
    handler->TickSlot = 0;
    return true;
  }
  return false;
}

// During a pass the handlers have TickSlot 0, so RemoveTickRequest cannot find them in the running
// list; a dying handler is blanked here by search.
void TFrameDevice::ForgetHandler(TFrameHandler* handler) {
  if (FRunningTicks)
    for (TFrameHandler*& h : *FRunningTicks)
      if (h == handler) h = nullptr;
}

// A request lasts for one pass. The list is swapped out first, so a handler that asks again while
// running waits for the next pass instead of prolonging this one.
void TFrameDevice::RunTicks() {
  if (!Ticking) return;
  BeginFrameBusy();
  struct TBusy {
    ~TBusy() { EndFrameBusy(); }
  } busy;
  std::vector<TFrameHandler*> running;
  running.swap(TickList);
  TickList.swap(SpareTickList);
  TickList.clear();
  running.erase(std::remove(running.begin(), running.end(), nullptr), running.end());
  // Cleared before the first handler runs, so that a new request gets a fresh entry.
  for (TFrameHandler* h : running) h->TickSlot = 0;
  std::vector<TFrameHandler*>* outer = FRunningTicks;
  FRunningTicks = &running;
  for (size_t i = 0; i < running.size(); ++i) {
    TFrameHandler* h = running[i];
    // A handler released earlier in the pass is cleaned up but not yet freed.
    if (!h || (h->Flags() & rfDestroying)) continue;
    try {
      h->RunQueued();
    } catch (...) {
      // A failing tick must not stop the others.
    }
  }
  // A pass started from inside a handler gives the outer pass its list back.
  FRunningTicks = outer;
  running.clear();
  // Hands the emptied vector back for its capacity, so the two buffers can take turns without new
  // allocations.
  SpareTickList.swap(running);
  bool requested = false;
  for (TFrameHandler* h : TickList)
    if (h) requested = true;
  // Blank entries do not count as requests. When none is left the ticking stops, and the next
  // AddTickRequest starts it again.
  if (!requested) {
    TickList.clear();
    Ticking = false;
    SetTicking(false);
  }
}

// Compares the paint rectangle on screen with the clip. Example: a rectangle 50 wide at x 90 under
// a clip ending at 100 covers 90 to 140; only 90 to 100 is invalidated and dfPartlyClipped is set.
// No overlap sets that flag too, but leaves the frame not shown.
void TFrameDevice::RecomputeShown(TDrawFrame* f) {
  bool shown = false;
  const bool wasShown = f->Flags & dfShown;
  if (f->SharedClip && !RectIsEmpty(f->PaintRect)) {
    TRect whole = f->PaintRect;
    RectOffset(whole, f->ScreenPos);
    TRect r = whole;
    if (!RectIntersect(r, f->SharedClip->Rect)) {
      f->Flags |= dfPartlyClipped;
    } else {
      InvalidateRect(r);
      shown = true;
      if (r == whole)
        f->Flags &= ~dfPartlyClipped;
      else
        f->Flags |= dfPartlyClipped;
    }
  }
  if (shown)
    f->Flags |= dfShown;
  else
    f->Flags &= ~dfShown;
  // The handler hears about changes only, not about each layout.
  if (shown != wasShown && f->Handler) f->Handler->ShownChanged(shown);
}

void TFrameDevice::ClearFrame(TDrawFrame* f) {
  const bool hadClip = f->SharedClip != nullptr;
  const bool wasDirty = f->Flags & dfDirty;
  if (hadClip) {
    // Must come before the clip is dropped, as it needs the clip to find the area.
    f->SendVisibleArea();
    ClipRefDrop(f->SharedClip);
  }
  const bool wasShown = f->Flags & dfShown;
  f->Flags &= ~(dfShown | dfPartlyClipped | dfDirty);
  if (wasShown && f->Handler) f->Handler->ShownChanged(false);
  // A frame that had no clip and was not dirty has no laid out or dirty frames below it, so the
  // walk ends here.
  if (!hadClip && !wasDirty) return;
  for (int32_t i = 0; i < f->ChildCount(); ++i) ClearFrame(f->Children[i]);
}

void TFrameDevice::UpdateFrame(TDrawFrame* f, TUpdateContext& ctx) {
  if (!f->IsVisible()) {
    ClearFrame(f);
    return;
  }
  // ctx is shared with the siblings, so each way out after this point has to put the saved copy
  // back.
  const TUpdateContext saved = ctx;
  TClipRef* fresh = nullptr;  // held for the time of this frame
  ctx.Origin.x += f->X;
  ctx.Origin.y += f->Y;
  if (f->Flags & dfClip) {
    TRect r = f->ClipRect;
    RectOffset(r, ctx.Origin);
    if (!RectIntersect(r, ctx.Clip->Rect)) {
      ClearFrame(f);
      ctx = saved;
      return;
    }
    if (r != ctx.Clip->Rect) {
      // Keeping the old record when the rectangle is the same lets frames below, which hold that
      // record, compare equal by pointer.
      if (f->SharedClip && f->SharedClip->Rect == r) {
        ctx.Clip = f->SharedClip;
      } else {
        fresh = ClipRefHold(new TClipRef{0, r});
        ctx.Clip = fresh;
      }
    }
  }
  // Offsets can cancel out: a parent moved by 10 and a child moved by -10 leave the child's
  // ScreenPos as it was, and it does not count as moved.
  const bool moved = (ctx.ParentMoved || (f->Flags & dfMoved)) && !(f->ScreenPos == ctx.Origin);
  ctx.ParentMoved = moved;
  const bool changed =
      moved || (f->SharedClip != ctx.Clip && !(f->SharedClip && f->SharedClip->Rect == ctx.Clip->Rect));
  if (f->Flags & dfFullRepaint) {
    // The old area goes out first, while ScreenPos, PaintRect and the clip still describe it;
    // RecomputeShown then sends the new one.
    f->SendVisibleArea();
    f->ScreenPos = ctx.Origin;
    f->SetSharedClip(ctx.Clip);
    if (f->Handler) {
      TRect pr = kRectZero;
      f->Handler->GetPaintRect(pr);
      f->PaintRect = pr;
      RecomputeShown(f);
    }
  } else if (changed) {
    f->SendVisibleArea();
    f->ScreenPos = ctx.Origin;
    f->SetSharedClip(ctx.Clip);
    RecomputeShown(f);
  }
  const bool wasDirty = f->Flags & dfDirty;
  // A new position or clip concerns all children. Otherwise the dirty ones are enough, since a
  // change deeper down has marked the path to it.
  if (changed) {
    for (int32_t i = 0; i < f->ChildCount(); ++i) UpdateFrame(f->Children[i], ctx);
  } else if (wasDirty) {
    for (int32_t i = 0; i < f->ChildCount(); ++i)
      if (f->Children[i]->Flags & dfDirty) UpdateFrame(f->Children[i], ctx);
  }
  f->Flags &= ~(dfDirty | dfFullRepaint | dfMoved | 0x80);
  // Gives back this call's own hold; the record lives on while frames keep it as their SharedClip.
  ClipRefDrop(fresh);
  ctx = saved;
}

void TFrameDevice::UpdateFrames(TDrawFrame* root, TPoint origin, const TRect& clip) {
  if (!root) return;
  BeginFrameBusy();
  struct TBusy {
    ~TBusy() { EndFrameBusy(); }
  } busy;
  TClipRef* start = nullptr;
  // Reuses the root's record for an unchanged clip, so that the frames below are not taken as
  // changed.
  if (!RectIsEmpty(clip) && ClipRefSameRect(root->SharedClip, clip)) {
    start = ClipRefHold(root->SharedClip);
  } else if (RectIsEmpty(clip)) {
    ClearFrame(root);
    // Nothing is on screen: the next pass lays everything out again.
    return;
  } else {
    start = ClipRefHold(new TClipRef{0, clip});
  }
  // ParentMoved starts as true because origin may differ from the last pass without a flag on the
  // root; UpdateFrame then compares the positions.
  TUpdateContext ctx{start, origin, true};
  UpdateFrame(root, ctx);
  ClipRefDrop(start);
}

void TFrameDevice::PaintFrame(TDrawSurface* s, TDrawFrame* f) {
  if (!f->IsVisible() || (!f->Handler && f->ChildCount() == 0)) return;
  const TPoint savedOrigin = s->Origin;
  const TRect savedClip = s->Clip;
  s->Origin.x += f->X;
  s->Origin.y += f->Y;
  bool visible = true;
  if (f->Flags & dfClip) {
    TRect r = f->ClipRect;
    RectOffset(r, s->Origin);
    // Narrows the surface's clip for this frame and its children; the saved value is put back at
    // the end. No overlap skips the whole branch.
    visible = RectIntersect(s->Clip, r);
  }
  if (visible) {
    if (TFrameHandler* h = f->Handler) {
      TRect pr = f->PaintRect;
      // The stored rectangle is out of date until the next layout, so the handler is asked
      // directly.
      if (f->Flags & dfFullRepaint) {
        pr = kRectZero;
        h->GetPaintRect(pr);
      }
      if (s->IsRectVisible(pr)) h->Paint(s);
    }
    for (int32_t i = 0; i < f->ChildCount(); ++i) PaintFrame(s, f->Children[i]);
  }
  s->Origin = savedOrigin;
  s->Clip = savedClip;
}

void TFrameDevice::PaintFrames(TDrawSurface* surface, TDrawFrame* root, TPoint origin, const TRect& clip) {
  if (!surface || !root) return;
  BeginFrameBusy();
  struct TBusy {
    ~TBusy() { EndFrameBusy(); }
  } busy;
  const TPoint savedOrigin = surface->Origin;
  const TRect savedClip = surface->Clip;
  surface->Origin = origin;
  surface->Clip = clip;
  // PaintFrame puts origin and clip back only on its normal way out. When a handler throws, the
  // caller's surface is restored here before the exception goes on.
  try {
    PaintFrame(surface, root);
  } catch (...) {
    surface->Origin = savedOrigin;
    surface->Clip = savedClip;
    throw;
  }
  surface->Origin = savedOrigin;
  surface->Clip = savedClip;
}

}  // namespace qv
