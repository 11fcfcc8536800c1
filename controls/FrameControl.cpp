/*
 * Keeps a tree of controls in step with the tree of drawing frames they handle. Constructing a
 * control on a frame finds its parent control through the frame's ancestors and inserts it there
 * with a counted reference; Destroy undoes this in a fixed order. Calls coming from the frame turn
 * into virtual methods whose base versions mostly just notify listeners. Fonts, styles and the
 * enabled state are looked up through the parents. Keys go down the chain of focused children and
 * bubble back up, and the root turns unhandled Tab and arrow keys into focus moves.
 */
#include "controls/FrameControl.h"

#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "core/UString.h"

namespace qv {

// Read once in the constructor: a change affects only controls made afterwards.
int32_t FrameWheelAdmission = 1;

void TEventsWithTags::Destroy() {
  std::vector<TRefObject*> tags;
  // The list is emptied first, so code run by a dying tag finds no half-freed entries.
  tags.swap(Tags);
  for (TRefObject* t : tags) {
    try {
      TRefObject::Free(t);
    } catch (...) {
      // A failing tag must not stop the control's clean-up.
    }
  }
  TEvents::Destroy();
}

// ---- Construction and clean-up --------------------------------------------------------

TFrameControl::TFrameControl(TDrawFrame* frame) {
  WheelHit = FrameWheelAdmission > 0;
  if (!frame) return;
  // Frames without a control as handler are skipped, so the parent control may sit several frames
  // up.
  for (TDrawFrame* f = frame->Parent; f; f = f->Parent)
    if (f->Handler && f->Handler->Is<TFrameControl>()) {
      Parent = static_cast<TFrameControl*>(f->Handler);
      break;
    }
  if (TFrameControl* p = Parent) {
    int32_t at = p->ChildCount();
    if (p->Frame && p->Frame == frame->Parent) {
      // Child order follows frame order. With controls on frames 0 and 2, a new one on frame 1
      // takes index 1 from the control on frame 2, which moves to 2. Without a later sibling it
      // goes last.
      for (int32_t i = frame->Index + 1; i < frame->Parent->ChildCount(); ++i) {
        TFrameHandler* h = frame->Parent->ChildAt(i)->Handler;
        if (h && h->Is<TFrameControl>() && static_cast<TFrameControl*>(h)->Parent == p) {
          at = static_cast<TFrameControl*>(h)->Index;
          break;
        }
      }
    }
    Parent = nullptr;
    // Adds the parent's reference to the creator's own; AddFrameImage releases the latter to leave
    // the parent as sole holder.
    p->InsertChild(at, this);
  }
  TDrawFrame::Attach(this, frame);
}

// This cannot be done in the constructor, where virtual calls on the child would not yet reach its
// derived class.
void TFrameControl::AfterConstruction() {
  TFrameHandler::AfterConstruction();
  // The parent meets the child once it is complete.
  if (Parent) Parent->ChildAdded(this);
}

void TFrameControl::Destroy() {
  // Sent first, while children, parent and frame can still be reached by listeners.
  Notify(fnDestroyed);
  RemoveChildren(false);
  // RemoveChildren has already taken a detached child out of the list and reported it; doing so
  // again would call ChildRemoved twice.
  if (!Detached && Parent) {
    TFrameControl* p = Parent;
    if (p->FocusedChild == this) p->FocusedChild = nullptr;
    // The parent's reference is the one being dropped: take the entry out only.
    if (Index >= 0 && Index < p->ChildCount() && p->Children[Index] == this) {
      p->Children.erase(p->Children.begin() + Index);
      for (int32_t i = Index; i < p->ChildCount(); ++i) p->Children[i]->Index = i;
    }
    Parent = nullptr;
    Index = -1;
    p->ChildRemoved(this);
  }
  if (TDrawFrame* frame = Frame) {
    // Detached before it is freed, so the frame no longer has this control as its handler while it
    // goes.
    TDrawFrame::Attach(this, nullptr);
    frame->Free();
  }
  if (TEventsWithTags* events = Events) {
    // Cleared before the free, so a Notify during it finds no events object and does nothing.
    Events = nullptr;
    try {
      TRefObject::Free(events);
    } catch (...) {
    }
  }
  TFrameHandler::Destroy();
}

// ---- Handler slots --------------------------------------------------------------------

void TFrameControl::BeforeMove(int32_t, int32_t) { Notify(fnBeforeMove); }
void TFrameControl::Moved() { Notify(fnMoved); }

void TFrameControl::GetPaintRect(TRect& rect) { rect = RectUnion(rect, TRect{0, 0, Width, Height}); }

int32_t TFrameControl::MouseHitTest(TFrameMouseData* m) {
  if (m->Kind == mkWheel && !WheelHit) return 0;
  return HitTest(m->X, m->Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(TFrameMouseData* m) { Notify(fnMouse, NotifyParam(m)); }
void TFrameControl::MouseLeave(TDrawFrame*) { Notify(fnMouseLeave); }
void TFrameControl::RunQueued() { Tick(); }

void TFrameControl::EnabledChanged() {
  Notify(fnEnabledChanged);
  // A child with a state of its own keeps its effective state whatever happens above it, so only
  // inheriting children are told.
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (Children[i]->EnabledState == esInherit) Children[i]->EnabledChanged();
}

void TFrameControl::VisibleChanged() { Notify(fnVisibleChanged); }

// HitTest depends on this: a negative width cast to unsigned would be huge and accept nearly any
// x.
void TFrameControl::ConstrainSize(int32_t& width, int32_t& height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
}

void TFrameControl::BeforeResize() { Notify(fnBeforeResize); }

void TFrameControl::Resized() {
  Invalidate();
  Notify(fnResized);
}

void TFrameControl::FocusChanged() { Notify(fnFocusChanged); }
void TFrameControl::ActiveChanged(bool active) { Notify(active ? fnActivated : fnDeactivated); }
void TFrameControl::BeforeFocusedChildChange() { Notify(fnBeforeFocusedChildChange); }
void TFrameControl::FocusedChildChanged() { Notify(fnFocusedChildChanged); }
void TFrameControl::ChildAdded(TFrameControl* child) { Notify(fnChildAdded, NotifyParam(child)); }
void TFrameControl::ChildRemoved(TFrameControl* child) { Notify(fnChildRemoved, NotifyParam(child)); }
void TFrameControl::Tick() { Notify(fnTick); }
void TFrameControl::ContentChanged(TFrameControl* child) { Notify(fnContentChanged, NotifyParam(child)); }
void TFrameControl::Click() { Notify(fnClick); }
void TFrameControl::KeyEvent(TKeyboardData* key) { Notify(fnKey, NotifyParam(key)); }

void TFrameControl::KeyEventBubble(TKeyboardData* key) {
  Notify(fnKeyBubble, NotifyParam(key));
  // Only the root moves the focus, after the controls below it and its own listeners have left the
  // key unhandled.
  if (!Parent && !key->Handled) HandleFocusKeys(key);
}

void TFrameControl::GetFont(TFontParams& font) {
  // The climb ends at the first ancestor that overrides this with a font of its own, as
  // TFrameCaption does.
  if (Parent) {
    Parent->GetFont(font);
    return;
  }
  font = GetStyles()->DefaultFont;
}

TControlStyles* TFrameControl::FindStyles() { return Parent ? Parent->FindStyles() : nullptr; }

TControlStyles* TFrameControl::GetStyles() {
  if (TControlStyles* styles = FindStyles()) return styles;
  // Outside a form a control draws with the light scheme, never without styles.
  return DefaultControlStyles();
}

TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->InsertChildAt(Frame->ChildCount()) : nullptr; }

bool TFrameControl::HitTest(int32_t x, int32_t y) {
  // One unsigned comparison checks both ends: -1 becomes 4294967295 and fails. A width or height
  // of 0 is never hit.
  return static_cast<uint32_t>(x) < static_cast<uint32_t>(Width) &&
         static_cast<uint32_t>(y) < static_cast<uint32_t>(Height);
}

// ---- Tree -----------------------------------------------------------------------------

bool TFrameControl::InsertChild(int32_t index, TFrameControl* child) {
  if (!child || index < 0 || index > ChildCount()) return false;
  if (Children.capacity() == 0) Children.reserve(4);
  TRefObject::AddRef(child);
  Children.insert(Children.begin() + index, child);
  child->Parent = this;
  child->Detached = false;
  // Children[i]->Index must equal i; GetNextSibling, Destroy and the insertion in the constructor
  // rely on it.
  for (int32_t i = index; i < ChildCount(); ++i) Children[i]->Index = i;
  return true;
}

// The parent's reference is not released but passes to the caller with the result. ChildRemoved is
// not called on this path.
TFrameControl* TFrameControl::DeleteChild(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(ChildCount())) return nullptr;
  TFrameControl* child = Children[index];
  if (FocusedChild == child) FocusedChild = nullptr;
  Children.erase(Children.begin() + index);
  for (int32_t i = index; i < ChildCount(); ++i) Children[i]->Index = i;
  child->Parent = nullptr;
  child->Index = -1;
  // It leaves the screen now, not when the control is freed: its frame stays where
  // it is (its parent frame owns it) but is neither painted nor hit, and what it
  // showed is painted again.
  if (child->Frame) child->Frame->SetVisible(false);
  return child;
}

void TFrameControl::RemoveAllChildren() { RemoveChildren(true); }

void TFrameControl::RemoveChildren(bool hideFrames) {
  FocusedChild = nullptr;
  std::vector<TFrameControl*> children;
  // Swapped out first, so handlers called from the loop see an empty list and cannot disturb the
  // walk.
  children.swap(Children);
  for (TFrameControl* c : children) {
    c->Index = -1;
    // A parent that goes takes its frames with it; one that stays shows its children
    // no more from now on.
    if (hideFrames && c->Frame) c->Frame->SetVisible(false);
    ChildRemoved(c);
    // Must come before the release: Parent is still set at that point, and this flag is what makes
    // Destroy skip its own removal.
    c->Detached = true;
    // The memory of a released control stays until the deferred free.
    TRefObject::Release(c);
    c->Parent = nullptr;
  }
}

TFrameControl* TFrameControl::GetNextSibling() const {
  if (!Parent || Index < 0 || Index + 1 >= Parent->ChildCount()) return nullptr;
  return Parent->Children[Index + 1];
}

TFrameControl* TFrameControl::GetRoot() {
  TFrameControl* c = this;
  while (c->Parent) c = c->Parent;
  return c;
}

TFrameControl* RootControlOf(TFrameControl* control) { return control ? control->GetRoot() : nullptr; }

// Searches in pre-order, so a control wins over its descendants and an earlier sibling's subtree
// over a later one.
TFrameControl* TFrameControl::FindByName(const std::u16string& name, bool caseSensitive) {
  const std::u16string own = GetName();
  if (caseSensitive ? own == name : UnicodeCompareText(own, name) == 0) return this;
  for (TFrameControl* c : Children)
    if (TFrameControl* found = c->FindByName(name, caseSensitive)) return found;
  return nullptr;
}

TFrameControl* TFrameControl::ControlAt(int32_t x, int32_t y, TPoint& local, int32_t& hitCode) {
  // Children are asked before the control itself, even for a point outside it. Each level
  // subtracts the child's position: x 50 with a child at 30 and a grandchild at 5 arrives as 15.
  // The outputs are written only on a hit.
  for (TFrameControl* c : Children) {
    const TPoint p = c->GetPosition();
    if (TFrameControl* found = c->ControlAt(x - p.x, y - p.y, local, hitCode)) return found;
  }
  if (HitTest(x, y)) {
    local = TPoint{x, y};
    hitCode = 1;
    return this;
  }
  return nullptr;
}

TControlStyles* StylesOfFrame(TDrawFrame* frame) {
  for (TDrawFrame* f = frame; f; f = f->Parent)
    if (f->Handler && f->Handler->Is<TFrameControl>()) return static_cast<TFrameControl*>(f->Handler)->GetStyles();
  return DefaultControlStyles();
}

// ---- Geometry -------------------------------------------------------------------------

void TFrameControl::SetSize(int32_t width, int32_t height) {
  // Constrained before the comparison, so asking for -5 at width 0 counts as no change and sends
  // nothing.
  ConstrainSize(width, height);
  if (width == Width && height == Height) return;
  BeforeResize();
  Width = width;
  Height = height;
  Resized();
}

// The width is settled first because the preferred height may depend on it. The result is the
// height asked for, before ConstrainSize has had its say.
int32_t TFrameControl::AutoSize(int32_t width) {
  if (width == kPreferredSize) width = GetPreferredWidth();
  const int32_t height = GetPreferredHeight(width);
  SetSize(width, height);
  return height;
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{}; }

void TFrameControl::SetPosition(int32_t x, int32_t y) {
  if (Frame) Frame->SetPosition(x, y);
}

TRect TFrameControl::GetBoundsRect() const {
  const TPoint p = GetPosition();
  return TRect{p.x, p.y, p.x + Width, p.y + Height};
}

void TFrameControl::SetBounds(const TRect& r) {
  // Moved first, so listeners of the resize already see the new position.
  SetPosition(r.left, r.top);
  SetSize(r.right - r.left, r.bottom - r.top);
}

TPoint TFrameControl::ClientToScreen() { return Frame ? Frame->GetScreenPosition() : TPoint{}; }

TPoint TFrameControl::ScreenToClient(int32_t x, int32_t y) {
  const TPoint o = ClientToScreen();
  return TPoint{x - o.x, y - o.y};
}

int32_t TFrameControl::Scale(double v) {
  // In the default rounding mode halves go to the even number: at scale 1.5, 3 gives 4 and 5 gives
  // 8.
  return static_cast<int32_t>(std::nearbyint(v * GetStyles()->ScaleX));
}

int32_t TFrameControl::ScaleY(double v) {
  return static_cast<int32_t>(std::nearbyint(v * GetStyles()->ScaleY));
}

// ---- State ----------------------------------------------------------------------------

bool TFrameControl::GetVisible() const { return Frame && Frame->IsVisible(); }

void TFrameControl::SetVisible(bool visible) {
  if (!Frame || Frame->IsVisible() == visible) return;
  Frame->SetVisible(visible);
  VisibleChanged();
}

bool TFrameControl::IsEnabled() const {
  // The nearest state that is not inherited decides, so an esEnabled control works even inside a
  // disabled parent. If all inherit, the answer is enabled.
  for (const TFrameControl* c = this; c; c = c->Parent) {
    if (c->EnabledState == esEnabled) return true;
    if (c->EnabledState != esInherit) return false;
  }
  return true;
}

void TFrameControl::SetEnabledState(uint8_t state) {
  if (state == EnabledState) return;
  const bool was = IsEnabled();
  EnabledState = state;
  // Listeners hear only of effective changes; disabling a control whose parent is already disabled
  // sends nothing.
  if (IsEnabled() != was) EnabledChanged();
}

// Enabling returns the control to inheriting, so it stays disabled inside a disabled parent.
void TFrameControl::SetEnabled(bool enabled) { SetEnabledState(enabled ? esInherit : esDisabled); }

void TFrameControl::Invalidate() {
  if (Frame) Frame->Invalidate();
}

void TFrameControl::RefreshMouse() {
  if (Frame) Frame->RefreshMouse();
}

bool RequestControlTick(TFrameControl* control) { return control && control->RequestTick(); }

// ---- Focus and keys -------------------------------------------------------------------

void TFrameControl::SetFocusedChild(TFrameControl* child) {
  if (child == FocusedChild) return;
  if (child && child->Parent != this) return;
  // The destructor sends the closing call on every way out, exceptions included, so it always
  // pairs with BeforeFocusedChildChange.
  struct TClose {
    TFrameControl* Self;
    ~TClose() { Self->FocusedChildChanged(); }
  };
  BeforeFocusedChildChange();
  TClose close{this};
  if (TFrameControl* old = FocusedChild) {
    // Cleared before the old child is told, so its handlers do not find it still recorded as the
    // focused child.
    FocusedChild = nullptr;
    old->SetActive(false);
  }
  if (child) {
    FocusedChild = child;
    child->SetActive(true);
  }
}

void TFrameControl::SetActive(bool active) {
  ActiveChanged(active);
  // Under an unfocused parent the child becomes active only; the focus reaches it later, when
  // SetFocusedState runs down the chain.
  if (active && Parent && Parent->Focused && !Focused)
    SetFocusedState(true);
  else if (!active && Focused)
    SetFocusedState(false);
}

void TFrameControl::SetFocusedState(bool focused) {
  if (Focused == focused) return;
  Focused = focused;
  FocusChanged();
  if (FocusedChild && FocusedChild->Focused != focused) FocusedChild->SetFocusedState(focused);
}

void TFrameControl::SetFocus() {
  if (Focused) return;
  // Each level is first linked into its parent's chain. If the root has no focus yet, it gets it
  // last and passes it down to this control; if it has, SetActive hands the focus down from the
  // first focused ancestor.
  if (Parent) {
    if (Parent->FocusedChild != this) Parent->SetFocusedChild(this);
    Parent->SetFocus();
  } else {
    SetFocusedState(true);
  }
}

void TFrameControl::DispatchKey(TKeyboardData* key) {
  if (!key) return;
  if (TFrameControl* child = FocusedChild) {
    // A key handler may release the child, so a reference is held for the duration of the call.
    Ref<TFrameControl> keep(child);
    child->DispatchKey(key);
  } else {
    KeyEvent(key);
  }
  if (key->Handled) return;
  // Runs at each level as the recursion unwinds, from the innermost focused control up to the
  // root, until one marks the key handled.
  KeyEventBubble(key);
}

void TFrameControl::HandleFocusKeys(TKeyboardData* key) {
  int32_t kind;
  bool backwards;
  // Shift must be the only modifier, if there is one; Tab with another falls through and stays
  // unhandled.
  if (key->Kind == kkChar && key->Key == 9 && (key->Shift == 0 || key->Shift == mbShift)) {
    kind = 0;
    backwards = key->Shift == mbShift;
  } else if (key->Kind == kkKeyDown && key->Key >= 37 && key->Key <= 40) {
    kind = 1;
    backwards = key->Key == 37 || key->Key == 38;
  } else {
    return;
  }
  MoveFocus(kind, backwards);
  // Set even when MoveFocus found no control to go to.
  key->Handled = true;
}

bool TFrameControl::CanTakeFocus(int32_t kind) {
  // Focus kinds are a bit mask: bit 0 admits Tab, bit 1 the arrow keys.
  return GetTabStop() && GetVisible() && IsEnabled() && ((GetFocusKinds() >> kind) & 1);
}

namespace {
// Pre-order; a control that cannot be shown or used hides its whole subtree.
void CollectFocusOrder(TFrameControl* c, TFrameControl* current, int32_t kind, std::vector<TFrameControl*>& eligible,
                       int32_t& currentAt) {
  // Recorded before the visibility test, so a current control that is hidden or disabled still
  // marks where to continue.
  if (c == current) currentAt = static_cast<int32_t>(eligible.size());
  if (!c->GetVisible() || !c->IsEnabled()) return;
  if (c->CanTakeFocus(kind)) {
    // With two eligible entries before it, an eligible current one is stored as -4, which
    // MoveFocus turns back into 2. The offset of 2 keeps -1 free for not found.
    if (c == current) currentAt = -2 - static_cast<int32_t>(eligible.size());  // the current is eligible itself
    eligible.push_back(c);
  }
  for (int32_t i = 0; i < c->ChildCount(); ++i) CollectFocusOrder(c->ChildAt(i), current, kind, eligible, currentAt);
}
}  // namespace

void TFrameControl::MoveFocus(int32_t kind, bool backwards) {
  TFrameControl* root = GetRoot();
  TFrameControl* current = root;
  while (current->FocusedChild) current = current->FocusedChild;
  std::vector<TFrameControl*> eligible;
  int32_t currentAt = -1;  // eligible entries before the current one; -2 - n when it is entry n
  CollectFocusOrder(root, current, kind, eligible, currentAt);
  if (eligible.empty()) return;
  const int32_t n = static_cast<int32_t>(eligible.size());
  int32_t before, after;  // eligible entries strictly before, first entry strictly after
  // An eligible current control is skipped in both directions: as entry 2 its neighbours are 1 and
  // 3. If it is not eligible, entry 2 itself is next going forwards.
  if (currentAt <= -2) {
    before = -2 - currentAt;
    after = before + 1;
  } else if (currentAt >= 0) {
    before = currentAt;
    after = currentAt;
  } else {
    before = 0;
    after = n;  // not found: wrap
  }
  TFrameControl* target;
  if (!backwards)
    target = after < n ? eligible[after] : eligible[0];
  else
    target = before > 0 ? eligible[before - 1] : eligible[n - 1];
  Ref<TFrameControl> keep(target);
  // Drops the target's remembered child; otherwise the focus would run on into it instead of
  // stopping at the target.
  target->SetFocusedChild(nullptr);
  target->SetFocus();
}

// ---- Notifications, tags and fonts ----------------------------------------------------

TEventsWithTags* TFrameControl::GetEvents() {
  // Made on first use; Notify does not create it, so a control without listeners or tags has no
  // events object.
  if (!Events) Events = Create<TEventsWithTags>(this);
  return Events;
}

void TFrameControl::Notify(int32_t code, int64_t param) {
  if (Events) Events->Notify(code, param);
}

std::vector<TRefObject*>& TFrameControl::GetTags() { return GetEvents()->Tags; }

// Returns the first tag of the class or of one derived from it, without adding a reference.
TRefObject* TFrameControl::FindTag(const TClassInfo* cls) {
  if (!Events) return nullptr;
  for (TRefObject* t : Events->Tags)
    if (t && t->InheritsFrom(cls)) return t;
  return nullptr;
}

void TFrameControl::NotifyFontChanged() {
  bool cont = true;
  ParentFontChanged(cont);
  // A control that clears the flag keeps the change from its whole subtree.
  if (!cont) return;
  for (int32_t i = 0; i < ChildCount(); ++i) Children[i]->NotifyFontChanged();
}

void TFrameControl::NotifyChildrenFontChanged() {
  for (int32_t i = 0; i < ChildCount(); ++i) Children[i]->NotifyFontChanged();
}

std::u16string TFrameControl::GetName() const { return UTF8ToUnicode(Name); }
void TFrameControl::SetName(const std::u16string& name) { Name = UnicodeToUTF8(name); }
std::u16string ControlName(TFrameControl* control) { return control ? control->GetName() : std::u16string(); }

}  // namespace qv
