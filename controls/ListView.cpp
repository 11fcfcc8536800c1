/*
 * Lays tiles of one size in a horizontal row on Container, which slides behind Viewport as
 * HorzBar's position goes from 0 to 1. Changes to items, tile size, zoom or bounds end in Arrange,
 * which calls Layout for the viewport, bar and container and then places the tiles. ListMouse runs
 * presses, drags and the rubber band as a state machine over MouseState, with Press holding the
 * button event that began the gesture. Ctrl selection and the band are worked out against
 * Snapshot, so it must be taken before they start. Child controls are held by plain pointers,
 * because their parents own them.
 */
#include "controls/ListView.h"

#include <algorithm>
#include <cmath>

#include "controls/ListViewHelpers.h"
#include "controls/SelectionFrames.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "imaging/DevDrawer.h"

namespace qv {

namespace {

constexpr uint16_t kVkShift = 0x10, kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21, kVkNext = 0x22,
                   kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
constexpr int32_t kDragThreshold = 5;

uint8_t ModifiersOf(uint8_t bits) { return bits & (mbShift | mbCtrl | mbAlt | mbWin); }
uint8_t ButtonBitOf(int32_t button) {
  return button == mbtLeft ? mbLeft : button == mbtRight ? mbRight : button == mbtMiddle ? mbMiddle : 0;
}
// The edges are half open: 0..10 and 10..20 do not meet. A rectangle of zero width strictly inside
// the other does.
bool RectsMeet(const TRect& a, const TRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A null result is allowed; AnimateBarTo then jumps to its target.
TListViewScrollHelper* DefaultScrollAnimation(TFrameListView* owner) {
  TDrawFrame* frame = owner->CreateChildFrame();
  return frame ? Create<TListViewScrollHelper>(frame) : nullptr;
}

}  // namespace

// Returns the time for scrolling one page when the pointer is d pixels from the left edge of a
// viewport W wide; 0 means no scrolling. With W = 400 and t = 100, d = 5 gives 100, 15 gives 300,
// 30 and 370 give 900, and 200 gives 0. A d outside the viewport gives the fastest time, t.
int32_t AutoscrollPageTime(int32_t d, int32_t W, int32_t t) {
  if (d < 10 || d > W - 10) return t;
  if (d < 20 || d > W - 20) return 3 * t;
  if (d <= 30 || d >= W - 30) return 9 * t;
  return 0;
}

// ---- TListViewItem ---------------------------------------------------------------------

TListViewItem::TListViewItem(TDrawFrame* frame, TFrameListView* owner) : TFrameControl(frame), Owner(owner) {}

bool TListViewItem::FrameBorder(TVirtualSelection*) {
  return Parent && Parent->FocusedChild == this;
}

// Answers true without an owner or viewport, as there is nothing to compare the tile with.
bool TListViewItem::FrameVisible(TVirtualSelection*) {
  if (!Owner || !Owner->Viewport) return true;
  const TPoint p = ClientToScreen();
  return RectsMeet(TRect{p.x, p.y, p.x + Width, p.y + Height}, Owner->ViewportScreenRect());
}

void TListViewItem::SetInner(TFrameControl* control) {
  if (Inner && Inner->Events) Inner->Events->UnsubscribeAll(this);
  Inner = control;
  if (!control) return;
  control->GetEvents()->Subscribe(fnResized, this);
  // Mouse events on the inner control go to the list view, which treats them like events on the
  // tile itself.
  if (Owner) control->GetEvents()->Subscribe(fnMouse, Owner);
  CentreInner();
}

void TListViewItem::CentreInner() {
  if (Inner) Inner->SetPosition((Width - Inner->Width) / 2, (Height - Inner->Height) / 2);
}

void TListViewItem::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender && sender == Inner && value == fnResized) {
    CentreInner();
    return;
  }
  if (sender && sender == Selection && value == fnContentChanged) {
    ItemContentChanged();
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

void TListViewItem::Resized() {
  TFrameControl::Resized();
  if (Selection) Selection->SetSize(Width, Height);
  CentreInner();
}

// With an inner control only its own shape counts, so the margin around it does not hit. ItemAt
// relies on this for precise tests.
bool TListViewItem::HitTest(int32_t x, int32_t y) {
  if (Inner) {
    const TPoint p = Inner->GetPosition();
    return Inner->HitTest(x - p.x, y - p.y);
  }
  return TFrameControl::HitTest(x, y);
}

void TListViewItem::SetIndex(int32_t index) {
  if (!Owner) return;
  auto& items = Owner->Items;
  auto it = std::find(items.begin(), items.end(), this);
  if (it == items.end()) return;
  Owner->BeginUpdate();
  items.erase(it);
  // The index counts positions after the item has been taken out: moving A to 2 in A, B, C, D
  // gives B, C, A, D. Only Items is reordered; the container's child order stays as it was.
  index = std::clamp(index, 0, int32_t(items.size()));
  items.insert(items.begin() + index, this);
  Owner->EndUpdate(0);
}

void TListViewItem::SetSelected(bool selected) {
  if (Selection) Selection->SetSelected(selected);
}

bool TListViewItem::GetSelected() const { return Selection && Selection->Selected; }

// ---- TFrameListView --------------------------------------------------------------------

TFrameListView::TFrameListView(TDrawFrame* frame) : TFrameControl(frame) {
  TabStop = true;
  Press = Create<TMouseDataListView>();
  LastEvent = Create<TMouseDataListView>();
  ScrollAnimationFactory = &DefaultScrollAnimation;
  RubberBandFactory = &CreateMouseDrawSelection;
  ItemFrameFactory = SelectionFrameFactory;
}

void TFrameListView::AfterConstruction() {
  TFrameControl::AfterConstruction();
  if (TDrawFrame* f = CreateChildFrame()) {
    Viewport = Create<TFrameTransparentControl>(f);
    TRefObject::Release(Viewport);
  }
  if (Viewport)
    if (TDrawFrame* f = Viewport->CreateChildFrame()) {
      Container = Create<TFrameTransparentControl>(f);
      TRefObject::Release(Container);
      Container->SetName(u"container");
      Container->GetEvents()->Subscribe(fnFocusedChildChanged, this);
    }
  // Comes last because it ends in Arrange, which does nothing until Container exists.
  SetTileSize(TSize{120, 80});
}

void TFrameListView::Destroy() {
  StopAutoscroll();
  // The drag is ended while the items and Press still exist, since ending it can call DragEnded on
  // this view.
  if (Drag && GetDragDropManager()->Data == Drag) GetDragDropManager()->EndDrag(this, true);
  Drag = nullptr;
  Clear();
  if (Press) TRefObject::Free(Press);
  if (LastEvent) TRefObject::Free(LastEvent);
  Press = LastEvent = nullptr;
  TFrameControl::Destroy();
}

// Gives null for an index out of range, and the methods that take an index rely on that instead of
// testing it themselves.
TListViewItem* TFrameListView::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[index] : nullptr;
}

int32_t TFrameListView::IndexOfItem(TListViewItem* item) const {
  auto it = std::find(Items.begin(), Items.end(), item);
  return it == Items.end() ? -1 : int32_t(it - Items.begin());
}

int32_t TFrameListView::GetItemIndex() const {
  if (!Container || !Container->FocusedChild) return -1;
  // The rubber band is a child of the container too, so a focused child need not be an item; the
  // cast then gives null and the result is -1.
  return IndexOfItem(dynamic_cast<TListViewItem*>(Container->FocusedChild));
}

void TFrameListView::SetItemIndex(int32_t index) {
  TListViewItem* item = GetItem(index);
  if (!item) return;
  Container->SetFocusedChild(item);
  ScrollItemIntoView(index);
}

bool TFrameListView::GetItemSelected(int32_t index) const {
  TListViewItem* item = GetItem(index);
  return item && item->GetSelected();
}

void TFrameListView::SetItemSelected(int32_t index, bool selected) {
  if (TListViewItem* item = GetItem(index)) item->SetSelected(selected);
}

void TFrameListView::ClearSelection() {
  for (TListViewItem* item : Items) item->SetSelected(false);
}

std::vector<int32_t> TFrameListView::SelectedIndexes() const {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (Items[i]->GetSelected()) out.push_back(i);
  return out;
}

TListViewItem* TFrameListView::InsertListItem(int32_t index) {
  if (!Container) return nullptr;
  // A negative index inserts at the front and one that is too large appends.
  index = std::clamp(index, 0, GetCount());
  TDrawFrame* frame = Container->CreateChildFrame();
  if (!frame) return nullptr;
  auto* item = Create<TListViewItem>(frame, this);
  TRefObject::Release(item);  // the container holds it
  const TSize tile = GetTileSize();
  item->SetSize(tile.cx, tile.cy);
  if (ItemFrameFactory)
    if (TDrawFrame* f = item->CreateChildFrame()) {
      item->Selection = ItemFrameFactory(f, TPoint{0, 0}, tile);
      if (item->Selection) {
        TRefObject::Release(item->Selection);
        // The selection frame asks its tile through these two queries whether to draw the border
        // and whether painting is needed.
        item->Selection->OnBorder = TSelectionQuery::Bind<&TListViewItem::FrameBorder>(item);
        item->Selection->OnPaint = TSelectionQuery::Bind<&TListViewItem::FrameVisible>(item);
        item->Selection->SetFocusedLook(Focused);
        item->Selection->GetEvents()->Subscribe(fnContentChanged, item);
      }
    }
  // fnDestroyed lets HandleEvent drop the pointer from Items when a tile goes away by another path
  // than Clear, which unsubscribes first.
  item->GetEvents()->SubscribeMany({fnMouse, fnDestroyed}, this);
  Items.insert(Items.begin() + index, item);
  // Returns at once while an update is open, so many inserts between BeginUpdate and EndUpdate
  // cost one arrangement.
  Arrange();
  return item;
}

TDrawFrame* TFrameListView::InsertItem(int32_t index) {
  TListViewItem* item = InsertListItem(index);
  return item ? item->CreateChildFrame() : nullptr;
}

void TFrameListView::Clear() {
  StopAutoscroll();
  CancelRubberBand();
  std::vector<TListViewItem*> items;
  // Items is emptied before the controls are freed, so code that runs during the deletion finds no
  // half-removed tiles.
  items.swap(Items);
  Snapshot.clear();
  // From the last: a child taken from the end leaves no later siblings to renumber.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    TListViewItem* item = *it;
    if (item->Events) item->Events->UnsubscribeAll(this);
    if (TFrameControl* parent = item->Parent)
      if (TFrameControl* child = parent->DeleteChild(item->Index)) TRefObject::Free(child);
  }
  RangeAnchor = -1;
  Arrange();
}

void TFrameListView::EndUpdate(int32_t animationTime) {
  if (UpdateCount > 0) --UpdateCount;
  if (UpdateCount > 0) return;
  // SetItemPosition animates while this is above 0, so it is set for the one Arrange call and
  // reset right after. Nested updates arrange only when the outermost one ends.
  RelayoutTime = std::max(animationTime, 0);
  Arrange();
  RelayoutTime = 0;
}

void TFrameListView::SetTileSize(TSize size) {
  BaseTileSize = size;
  Arrange();
}
void TFrameListView::SetZoom(double zoom) {
  Zoom = zoom;
  Arrange();
}
void TFrameListView::SetWrap(bool wrap) {
  Wrap = wrap;
  Arrange();
}
void TFrameListView::SetMultiSelect(bool multi) {
  MultiSelect = multi;
  Arrange();
}

TSize TFrameListView::GetTileSize() {
  // The callback gets the zoom as set, without the lower limit of 0.2, and its result is used
  // without further scaling.
  if (OnTileSize) return OnTileSize(BaseTileSize, Zoom);
  const double z = std::max(Zoom, 0.2);
  return TSize{int32_t(BaseTileSize.cx * z * ScaleXOf(this)), int32_t(BaseTileSize.cy * z * ScaleYOf(this))};
}

int32_t TFrameListView::Spacing() { return int32_t(4 * ScaleXOf(this)); }

TSize TFrameListView::GetContentSize() {
  const TSize tile = GetTileSize();
  const int32_t n = GetCount();
  // Five tiles of 120 at scale 1 give 5 * 120 + 4 * 4 = 616; an empty view gives 0 and not a
  // negative width.
  return TSize{n > 0 ? n * tile.cx + (n - 1) * Spacing() : 0, Viewport ? Viewport->Height : 0};
}

void TFrameListView::Layout() {
  // Resizing children here can raise events that ask for a layout again; the counter ends such a
  // call.
  if (!Viewport || !Container || FLayingOut) return;
  ++FLayingOut;
  const int32_t thick = int32_t(10 * ScaleYOf(this));
  const TSize content = GetContentSize();
  const bool needBar = content.cx > Width && Width > 0;
  // The bar is made when the content first exceeds the width and is then kept; later layouts only
  // show or hide it.
  if (needBar && !HorzBar)
    if (TDrawFrame* f = CreateChildFrame()) {
      HorzBar = CreateHorzScrollBar(f, u"");
      if (HorzBar) {
        TRefObject::Release(HorzBar);
        HorzBar->GetEvents()->SubscribeMany({fnContentChanged, fnMouse, fnDestroyed}, this);
      }
    }
  const bool barShown = needBar && HorzBar;
  Viewport->SetBounds(TRect{0, 0, Width, std::max(0, Height - (barShown ? thick : 0))});
  if (HorzBar) {
    HorzBar->SetBounds(TRect{0, Height - thick, Width, Height});
    HorzBar->SetVisible(barShown);
  }
  Container->SetSize(std::max(content.cx, 0), Viewport->Height);
  // UpdateScrollBars must come first: ApplyContainerOffset reads the page size and the visibility
  // that it sets.
  UpdateScrollBars();
  ApplyContainerOffset();
  --FLayingOut;
}

void TFrameListView::UpdateScrollBars() {
  if (!Viewport || Viewport->Width <= 0 || Viewport->Height <= 0 || !HorzBar) return;
  const TSize tile = GetTileSize();
  const int32_t E = GetContentSize().cx, V = Viewport->Width;
  // Steps are fractions of the scroll range. With E = 616, V = 300 and tiles of 120, a line is (4
  // + 120) / 316 = 0.39 and a page 300 / 616 = 0.49. The test for at least one pixel of range
  // keeps the division from meeting zero.
  const float line = E - V >= 1 ? float(Spacing() + tile.cx) / float(E - V) : 1.0f;
  float page = E > 0 ? float(V) / float(E) : 1.0f;
  if (page > 1 || page <= 0) page = 1;
  HorzBar->SetSmallStep(line);
  HorzBar->SetLargeStep(page);
  HorzBar->SetPosition(HorzBar->Position, page, false);
  HorzBar->SetVisible(page < 1);
}

void TFrameListView::ApplyContainerOffset() {
  if (!Container || !Viewport) return;
  const int32_t E = GetContentSize().cx, V = Viewport->Width;
  int32_t x = 0;
  // Position 0.5 with E = 616 and V = 300 puts the container at -158, and position 1 at -316,
  // where the content's end meets the viewport's right edge. Without a usable bar the container
  // stays at 0.
  if (HorzBar && HorzBar->GetVisible() && HorzBar->PageSize < 1 && E > V)
    x = -int32_t(std::nearbyint(double(E - V) * HorzBar->Position));
  FracScroll[0] = HorzBar ? HorzBar->Position : 0;
  Container->SetPosition(x, 0);
}

float TFrameListView::ScrollPosition() const { return HorzBar ? HorzBar->Position : 0; }

void TFrameListView::SetScrollPosition(float position) {
  if (!HorzBar) return;
  HorzBar->SetPosition(position, HorzBar->PageSize, true);
}

int32_t TFrameListView::ScrollOffset() const { return Container ? -Container->GetPosition().x : 0; }

void TFrameListView::Arrange() {
  if (UpdateCount > 0 || !Container) return;
  const int32_t focused = GetItemIndex();
  bool focusedVisible = false;
  if (TListViewItem* f = GetItem(focused)) {
    // Visibility is noted before anything moves. Only a focused tile that was in view is brought
    // back afterwards, so a user who has scrolled away from it is not pulled back.
    const TPoint p = f->ClientToScreen();
    focusedVisible = RectsMeet(TRect{p.x, p.y, p.x + f->Width, p.y + f->Height}, ViewportScreenRect());
  }
  Layout();
  const TSize tile = GetTileSize();
  const int32_t y = std::max(0, (Container->Height - tile.cy) / 2);
  for (int32_t j = 0; j < GetCount(); ++j) {
    Items[j]->SetSize(tile.cx, tile.cy);
    SetItemPosition(Items[j], TPoint{j * tile.cx, y});
  }
  if (focusedVisible) {
    // A time of 0 makes the scroll immediate, as the duration is a product with this value.
    const int32_t saved = std::exchange(ScrollIntoViewTime, 0);
    ScrollItemIntoView(focused);
    ScrollIntoViewTime = saved;
  }
}

void TFrameListView::SetItemPosition(TListViewItem* item, TPoint position) {
  if (RelayoutTime > 0) {
    if (TMoveHelper* helper = TMoveHelper::Get(item)) {
      // The helper may still be subscribed from an earlier move; removing that first avoids a
      // double notification.
      helper->GetEvents()->UnsubscribeAll(this);
      helper->GetEvents()->Subscribe(fnContentChanged, this);
      helper->MoveTo(position, uint32_t(RelayoutTime));
      return;
    }
  }
  // A helper left from an animated layout is dropped before the tile is placed directly.
  TMoveHelper::Drop(item);
  item->SetPosition(position.x, position.y);
  item->SetVisible(true);
}

TRect TFrameListView::ViewportScreenRect() {
  if (!Viewport) return TRect{};
  const TPoint p = Viewport->ClientToScreen();
  return TRect{p.x, p.y, p.x + Viewport->Width, p.y + Viewport->Height};
}

TRect TFrameListView::GetItemRect(int32_t index) {
  TListViewItem* item = GetItem(index);
  if (!item) return TRect{};
  const TPoint p = item->ClientToScreen();
  return TRect{p.x, p.y, p.x + item->Width, p.y + item->Height};
}

// Returns the last tile whose left edge lies before the point: with tiles of 120, local x 250
// gives 2. Points left of the row give 0 and points beyond it give the last tile, so the result
// alone does not prove that the point is on a tile. An empty view also gives 0.
int32_t TFrameListView::IndexAt(TPoint screen) {
  if (!Container) return 0;
  const TPoint local = Container->ScreenToClient(screen.x, screen.y);
  const TSize tile = GetTileSize();
  int32_t index = 0;
  for (int32_t j = 0; j < GetCount(); ++j)
    if (j * tile.cx < local.x) index = j;
  if (GetCount() == 0) return 0;
  return std::min(index, GetCount());
}

TListViewItem* TFrameListView::ItemAt(TPoint screen, bool precise) {
  TListViewItem* item = GetItem(IndexAt(screen));
  if (!item) return nullptr;
  const TPoint local = item->ScreenToClient(screen.x, screen.y);
  const bool inside = local.x >= 0 && local.y >= 0 && local.x < item->Width && local.y < item->Height;
  if (!inside && !item->HitTest(local.x, local.y)) return nullptr;
  // On a selected tile the whole area counts. On an unselected one a visible child other than the
  // selection frame must be hit, so that a press on the blank part starts a rubber band and not a
  // drag.
  if (precise && !item->GetSelected()) {
    bool hit = false;
    for (TFrameControl* child : item->Children) {
      if (child == item->Selection || !child->GetVisible()) continue;
      const TPoint p = child->ScreenToClient(screen.x, screen.y);
      if (child->HitTest(p.x, p.y)) hit = true;
    }
    if (!hit) return nullptr;
  }
  return item;
}

// Sets half to 1 or 2 for the left or right part of the tile under the point, and to 0 within 4
// pixels of its side edges or outside the tiles. On a tile of 120, x = 30 gives 1, 90 gives 2 and
// 117 gives 0. When no tile is under the point and the nearest is the last one, the result is
// GetCount(), which means appending.
int32_t TFrameListView::InsertPositionAt(TPoint screen, int32_t& half) {
  half = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TListViewItem* item = Items[i];
    const TPoint p = item->ScreenToClient(screen.x, screen.y);
    if (p.x >= 0 && p.y >= 0 && p.x < item->Width && p.y < item->Height) {
      if (p.x >= 4 && p.x < item->Width / 2)
        half = 1;
      else if (p.x >= item->Width / 2 && p.x < item->Width - 4)
        half = 2;
      return i;
    }
  }
  const int32_t index = IndexAt(screen);
  return index == GetCount() - 1 ? GetCount() : index;
}

// ---- Selection ---------------------------------------------------------------------------

void TFrameListView::TakeSnapshot() {
  Snapshot.assign(Items.size(), false);
  for (size_t i = 0; i < Items.size(); ++i) Snapshot[i] = Items[i]->GetSelected();
}

// Items beyond the end of states keep their selection, so applying a cleared Snapshot changes
// nothing.
void TFrameListView::ApplyStates(const std::vector<bool>& states) {
  for (size_t i = 0; i < Items.size() && i < states.size(); ++i) Items[i]->SetSelected(states[i]);
}

// With no modifier only the index stays selected, and an invalid index clears the selection. Shift
// selects the range from the anchor: anchor 2 and index 5 give 2 to 5. Ctrl flips one tile against
// Snapshot: 1 and 3 with index 3 leave 1. Both together give the range the focused tile's state
// and keep the rest.
void TFrameListView::SelectWithModifiers(int32_t index, uint8_t modifiers) {
  const int32_t n = GetCount();
  const bool valid = index >= 0 && index < n;
  const uint8_t mods = MultiSelect ? (modifiers & (mbShift | mbCtrl)) : 0;
  std::vector<bool> states(n, false);
  if (valid) states[index] = true;
  const int32_t anchor = RangeAnchor >= 0 && RangeAnchor < n ? RangeAnchor : index;
  if (mods == (mbShift | mbCtrl)) {
    for (int32_t i = 0; i < n; ++i) states[i] = Items[i]->GetSelected();
    // Reads the tile that is focused now, so callers must move the focus after this method and not
    // before.
    const bool state = GetItemSelected(GetItemIndex());
    if (valid)
      for (int32_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i) states[i] = state;
  } else if (mods == mbShift) {
    if (!valid) {
      for (int32_t i = 0; i < n; ++i) states[i] = Items[i]->GetSelected();
    } else {
      std::fill(states.begin(), states.end(), false);
      for (int32_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i) states[i] = true;
    }
  } else if (mods == mbCtrl) {
    for (int32_t i = 0; i < n; ++i)
      states[i] = (i < int32_t(Snapshot.size()) && Snapshot[i]) != (valid && i == index);
  }
  ApplyStates(states);
}

void TFrameListView::FocusItem(int32_t index, int32_t scrollTime) {
  TListViewItem* item = GetItem(index);
  if (!item) return;
  Container->SetFocusedChild(item);
  // ScrollRectIntoView takes its time from this field, so the caller's time is put there for one
  // call and the old value restored.
  const int32_t saved = std::exchange(ScrollIntoViewTime, scrollTime);
  ScrollItemIntoView(index);
  ScrollIntoViewTime = saved;
}

// ---- Scrolling ---------------------------------------------------------------------------

void TFrameListView::AnimateBarTo(float target, int32_t duration) {
  if (!HorzBar) return;
  if (duration <= 0) {
    StopAutoscroll();
    HorzBar->SetPosition(target, HorzBar->PageSize, true);
    return;
  }
  // Only one animation may drive the bar, so a running one is removed before the next is made.
  StopAutoscroll();
  ScrollAnim = ScrollAnimationFactory ? ScrollAnimationFactory(this) : nullptr;
  if (!ScrollAnim) {
    HorzBar->SetPosition(target, HorzBar->PageSize, true);
    return;
  }
  TRefObject::Release(ScrollAnim);  // the list view's children hold it
  ScrollAnim->GetEvents()->Subscribe(fnContentChanged, this);
  ScrollAnim->Setup(HorzBar, nullptr, target, 0, uint32_t(duration));
}

void TFrameListView::StopAutoscroll() {
  // The pointer is cleared and the subscription removed before the helper is deleted, so its
  // fnDestroyed does not come back here. Calling this with no animation running is harmless.
  if (TListViewScrollHelper* anim = std::exchange(ScrollAnim, nullptr)) {
    if (anim->Events) anim->Events->UnsubscribeAll(this);
    if (TFrameControl* parent = anim->Parent)
      if (TFrameControl* child = parent->DeleteChild(anim->Index)) TRefObject::Free(child);
  }
}

void TFrameListView::ScrollRectIntoView(const TRect& r) {
  if (!Viewport || !HorzBar) return;
  const TRect v = ViewportScreenRect();
  if (r.left >= v.left && r.right <= v.right) return;
  const int32_t E = GetContentSize().cx, V = Viewport->Width;
  if (E <= V) return;
  // Brings the right edge of r to the viewport's right edge: a viewport of 0..300 and r of
  // 280..400 give 100. Only a rectangle wider than the viewport is aligned at the left instead.
  int32_t shift = r.right - v.right;
  if (r.left - shift < v.left) shift = r.left - v.left;
  // The new pixel offset divided by the scroll range gives the bar position; the test above has
  // made sure that the range is not zero.
  const float target = float(double(-Container->GetPosition().x + shift) / double(E - V));
  int32_t duration = 0;
  if (SmoothScrolling) {
    const double h = double(ScrollOffset());
    // The time grows with the current offset: at 1500 pixels it is half of ScrollIntoViewTime,
    // from 4500 on it is 1.5 times that, and at offset 0 the jump is immediate.
    duration = int32_t(std::nearbyint(ScrollIntoViewTime * std::min(1.5, h / 3000.0)));
  }
  AnimateBarTo(std::clamp(target, 0.0f, 1.0f), duration);
}

void TFrameListView::ScrollItemIntoView(int32_t index) {
  if (GetItem(index)) ScrollRectIntoView(GetItemRect(index));
}

void TFrameListView::RevealFocusedItem() {
  const int32_t index = GetItemIndex();
  if (!GetItem(index) || !Container) return;
  const TSize tile = GetTileSize();
  const TPoint origin = Container->ClientToScreen();
  // Computed from the index and not from the tile's bounds, so it names the final place even while
  // a move helper is still carrying the tile.
  int32_t left = origin.x + index * tile.cx;
  if (index == 0) left = origin.x;
  ScrollRectIntoView(TRect{left, origin.y, left + tile.cx, origin.y + tile.cy});
}

void TFrameListView::Autoscroll(TPoint screen) {
  if (!HorzBar || !HorzBar->GetVisible() || !HorzBar->IsEnabled() || !Viewport) return;
  const TRect v = ViewportScreenRect();
  const int32_t d = screen.x - v.left, W = Viewport->Width;
  const int32_t t = AutoscrollPageTime(d, W, AnimationTime);
  if (t == 0) {
    StopAutoscroll();
    return;
  }
  // A non-zero time means that the pointer is near or beyond one of the two ends, so not being at
  // the left one means the right.
  const float target = d <= 30 ? 0.0f : 1.0f;
  const float page = HorzBar->PageSize > 0 ? HorzBar->PageSize : 1.0f;
  // The time for the remaining way: from 0.25 to 1 with a page of 0.5 and t = 100 it is 0.75 * 100
  // / 0.5 = 150. At the target it is 0 and no animation is made.
  const int32_t duration = int32_t(std::nearbyint(std::fabs(target - HorzBar->Position) * t / page));
  if (duration <= 0) return;
  // Moves that ask for the scroll already running leave it alone instead of starting it over.
  if (ScrollAnim && ScrollAnim->Locked() && ScrollAnim->TargetPos[0] == target && ScrollAnim->Duration ==
      uint32_t(duration))
    return;
  AnimateBarTo(target, duration);
}

// ---- Rubber band -------------------------------------------------------------------------

void TFrameListView::StartRubberBand() {
  if (!Container) return;
  // The band is a child of the container, so it shares the tiles' coordinates and scrolls along
  // with them.
  if (!Band && RubberBandFactory)
    if (TDrawFrame* f = Container->CreateChildFrame()) {
      Band = RubberBandFactory(f, TPoint{0, 0}, TSize{0, 0});
      if (Band) {
        TRefObject::Release(Band);
        Band->SetName(u"MouseSelection");
        Band->GetEvents()->SubscribeMany({fnResized, fnDestroyed}, this);
      }
    }
  // Taken from the press and not from the current move, so the distance covered before the
  // threshold belongs to the band.
  FBandAnchor = Container->ScreenToClient(Press->ScreenPos.x, Press->ScreenPos.y);
  if (Band) {
    Band->SetVisible(true);
    Band->SetBounds(TRect{FBandAnchor.x, FBandAnchor.y, FBandAnchor.x, FBandAnchor.y});
  }
}

void TFrameListView::UpdateRubberBand(TPoint screen) {
  if (!Band || !Container) return;
  const TPoint p = Container->ScreenToClient(screen.x, screen.y);
  const int32_t w = std::max(Container->Width, Viewport ? Viewport->Width : 0);
  const int32_t h = std::max(Container->Height, Viewport ? Viewport->Height : 0);
  const auto cx = [&](int32_t x) { return std::clamp(x, 0, w); };
  const auto cy = [&](int32_t y) { return std::clamp(y, 0, h); };
  // Taking the minimum and maximum lets the band open in any direction, and the clamp keeps it on
  // the content: an anchor at 200 and a pointer at -20 give 0..200.
  const TRect r{cx(std::min(FBandAnchor.x, p.x)), cy(std::min(FBandAnchor.y, p.y)), cx(std::max(FBandAnchor.x, p.x)),
                cy(std::max(FBandAnchor.y, p.y))};
  Band->SetBounds(r);
  ApplyRubberBand();
}

void TFrameListView::ApplyRubberBand() {
  if (!Band || MouseState != lvmBand) return;
  const TRect band = Band->GetBoundsRect();
  const uint8_t mods = LastModifiers & (mbShift | mbCtrl);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const bool hit = RectsMeet(Items[i]->GetBoundsRect(), band);
    // The old state comes from Snapshot and not from the tile, so a tile that the band has left
    // again gets back what it had before the gesture. Shift adds to the old selection, Ctrl
    // inverts the tiles under the band, and without either only those tiles are selected.
    const bool was = i < int32_t(Snapshot.size()) && Snapshot[i];
    bool selected = hit;
    if (mods & mbShift)
      selected = was || hit;
    else if (mods & mbCtrl)
      selected = hit != was;
    Items[i]->SetSelected(selected);
  }
}

// Removes the band and, unless keep is set, first restores the selection from Snapshot. MouseState
// is left to the caller.
void TFrameListView::EndRubberBand(bool keep) {
  if (!keep) ApplyStates(Snapshot);
  if (TVirtualSelection* band = std::exchange(Band, nullptr)) {
    if (band->Events) band->Events->UnsubscribeAll(this);
    if (TFrameControl* parent = band->Parent)
      if (TFrameControl* child = parent->DeleteChild(band->Index)) TRefObject::Free(child);
  }
}

void TFrameListView::CancelRubberBand() {
  if (MouseState == lvmBand) {
    EndRubberBand(false);
    MouseState = lvmIdle;
  } else if (Band) {
    // A band that exists outside its own state is only removed; the selection stays as it is.
    EndRubberBand(true);
  }
}

// ---- Mouse -------------------------------------------------------------------------------

void TFrameListView::EndGesture() {
  if (MouseState == lvmBand) EndRubberBand(false);
  MouseState = lvmIdle;
  StopAutoscroll();
}

void TFrameListView::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  ListMouse(mouse);
}

void TFrameListView::ListMouse(TFrameMouseData* m) {
  if (!IsEnabled() || !m) return;
  // The handlers called below can release this view, so a counted reference holds it until the
  // method returns.
  Ref<TFrameListView> keep(this);
  // Kept so that the band can follow when the content scrolls under a pointer that does not move.
  LastEvent->CopyFrom(*m);
  LastModifiers = ModifiersOf(m->Bits);
  const TPoint screen = m->ScreenPos;
  switch (m->Kind) {
    case mkMove: {
      if (MouseState == lvmIdle) return;
      const uint8_t held = ButtonBitOf(Press->Button);
      // A missing button bit means that the release was not seen here, and changed modifiers would
      // alter the meaning of the selection. Either ends the gesture, and a band then restores the
      // old selection.
      if ((held && !(m->Bits & held)) || ModifiersOf(m->Bits) != ModifiersOf(Press->Bits)) {
        EndGesture();
        return;
      }
      if (MouseState == lvmPressed) {
        if (std::abs(screen.x - Press->ScreenPos.x) < kDragThreshold &&
            std::abs(screen.y - Press->ScreenPos.y) < kDragThreshold)
          return;
        // The press position decides between drag and band, as the pointer may have left the tile
        // by the time the threshold is passed.
        if (TListViewItem* item = ItemAt(Press->ScreenPos, true)) {
          MouseState = lvmDragging;
          // A Ctrl press on an unselected tile leaves its selection to the release. A drag comes
          // before that release, so the tile is selected now and belongs to what is dragged.
          if (Press->SelectOnRelease && !item->GetSelected()) {
            SelectWithModifiers(IndexOfItem(item), ModifiersOf(Press->Bits));
          }
          Press->SelectOnRelease = false;
          PressIndex = IndexOfItem(item);
          BeginDrag(Press);
          // BeginDrag runs handlers that can destroy the view, and Destroy sets Press to null;
          // keep makes this test possible.
          if (!Press) return;
          // The move that started the drag is its first position.
          if (Drag && GetDragDropManager()->Data == Drag) GetDragDropManager()->TrackDrag(this, m);
        } else {
          MouseState = lvmBand;
          StartRubberBand();
        }
      }
      if (MouseState == lvmBand || MouseState == lvmDragging) {
        const int32_t border = int32_t(30 * ScaleXOf(this));
        const TRect v = ViewportScreenRect();
        const bool insideInner = screen.x >= v.left + border && screen.x < v.right - border &&
                                 screen.y >= v.top + border && screen.y < v.bottom - border;
        // A band goes on scrolling however far the pointer is outside. A drag does so only within
        // the border width around the viewport, since beyond that it may be heading for another
        // control.
        const bool withinOuter = screen.x >= v.left - border && screen.x < v.right + border &&
                                 screen.y >= v.top - border && screen.y < v.bottom + border;
        if (insideInner)
          StopAutoscroll();
        else if ((MouseState == lvmBand || withinOuter) && (AutoscrollStates & (1u << MouseState)))
          Autoscroll(screen);
        if (MouseState == lvmBand) UpdateRubberBand(screen);
      }
      return;
    }
    case mkDown: {
      // A right press during a gesture has overwritten Press while MouseState stayed. Another
      // button pressed after it cancels the gesture.
      const bool rightBefore = Press->Kind == mkDown && Press->Button == mbtRight && MouseState != lvmIdle;
      if (rightBefore && m->Button != mbtRight) {
        EndGesture();
        return;
      }
      const bool gesture = MouseState != lvmIdle;
      Press->CopyFrom(*m);
      Press->SelectOnRelease = false;
      if (m->Button == mbtLeft && !gesture) {
        TakeSnapshot();
        TListViewItem* item = ItemAt(screen, true);
        const int32_t index = item ? IndexOfItem(item) : -1;
        const uint8_t mods = ModifiersOf(m->Bits) & (mbShift | mbCtrl);
        // A press on a selected tile waits for the release, so that several selected tiles can be
        // dragged together. If no drag follows, the release reduces the selection to the one tile.
        // Ctrl waits as well, because it toggles.
        Press->SelectOnRelease = item && (mods == mbCtrl || item->GetSelected());
        MouseState = lvmPressed;
        PressIndex = index;
        if (!Press->SelectOnRelease) {
          // On blank space the index is -1, which clears the selection unless Shift or Ctrl is in
          // effect.
          SelectWithModifiers(index, mods);
          if (item) FocusItem(index, 50);
          // Pure Shift leaves the anchor in place, so further Shift clicks measure from the same
          // tile: anchor 2, then 5 and then 1 give 2 to 5 and then 1 to 2.
          if (mods != mbShift) RangeAnchor = GetItemIndex();
        }
      } else if (m->Button == mbtRight) {
        int32_t half = 0;
        const int32_t index = InsertPositionAt(screen, half);
        TListViewItem* item = ItemAt(screen, false);
        if (item) {
          const int32_t at = IndexOfItem(item);
          (void)index;
          // A right press selects an unselected tile alone but keeps a selection that contains the
          // tile, so that a command for the selection can follow.
          if (!gesture && !item->GetSelected() && ModifiersOf(m->Bits) == 0) {
            std::vector<bool> states(GetCount(), false);
            states[at] = true;
            ApplyStates(states);
            FocusItem(at, ScrollIntoViewTime);
          }
        }
        if (MouseState == lvmBand) {
          EndRubberBand(false);
          MouseState = lvmIdle;
        }
      }
      SetFocus();
      return;
    }
    case mkUp: {
      // During a gesture only the button that was pressed last can end it.
      if (m->Button != Press->Button && MouseState != lvmIdle && Press->Button != 0) return;
      if (MouseState == lvmPressed) {
        if (Press->SelectOnRelease) {
          // Not precise this time, because the tile was already accepted on the press; the press
          // position is used again, not the release.
          const int32_t index = IndexOfItem(ItemAt(Press->ScreenPos, false));
          const uint8_t mods = ModifiersOf(Press->Bits) & (mbShift | mbCtrl);
          if (index >= 0) {
            SelectWithModifiers(index, mods);
            FocusItem(index, ScrollIntoViewTime);
            if (mods != mbShift) RangeAnchor = GetItemIndex();
          }
        } else if (SmoothScrolling) {
          RevealFocusedItem();
        }
      } else if (MouseState == lvmBand) {
        EndRubberBand(true);
      } else if (MouseState == lvmDragging) {
        StopAutoscroll();
      }
      MouseState = lvmIdle;
      Press->SelectOnRelease = false;
      return;
    }
    case mkDoubleClick:
      if (MouseState == lvmPressed) {
        // Back to idle, so that the release after the double click neither selects nor scrolls.
        MouseState = lvmIdle;
        Press->SelectOnRelease = false;
      }
      return;
    case mkWheel: {
      if (ModifiersOf(m->Bits) != 0) return;
      StopAutoscroll();
      if (!HorzBar || !HorzBar->GetVisible()) return;
      const int32_t E = GetContentSize().cx, V = Viewport ? Viewport->Width : 0;
      float pos = HorzBar->Position;
      // The view scrolls sideways only, so an ordinary vertical wheel drives it, and the
      // horizontal values are used when the vertical ones are 0.
      const int32_t steps = m->Wheel.StepsY != 0 ? m->Wheel.StepsY : m->Wheel.StepsX;
      if (steps != 0) {
        pos -= float(steps) * HorzBar->SmallStep;
      } else {
        const float delta = m->Wheel.DeltaY != 0 ? m->Wheel.DeltaY : m->Wheel.DeltaX;
        // A unit of the precise delta is 40 pixels, turned into a share of the scroll range: -1
        // with a range of 316 moves the bar by 0.13.
        pos += E - V >= 1 ? -delta * 40.0f / float(E - V) : 0.0f;
      }
      HorzBar->SetPosition(pos, HorzBar->PageSize, true);
      return;
    }
    default: return;
  }
}

void TFrameListView::MouseLeave(TDrawFrame* frame) {
  TFrameControl::MouseLeave(frame);
  // While a button is held the list view keeps the mouse: a leave then is a real one.
  if (MouseState == lvmPressed) MouseState = lvmIdle;
  if (MouseState == lvmBand) {
    EndRubberBand(false);
    MouseState = lvmIdle;
  }
  if (MouseState == lvmDragging) {
    // Set before EndDrag, which can call back into this view.
    MouseState = lvmIdle;
    if (Drag && GetDragDropManager()->Data == Drag) GetDragDropManager()->EndDrag(this, true);
  }
  StopAutoscroll();
}

// ---- Drags -------------------------------------------------------------------------------

void TFrameListView::BeginDrag(TFrameMouseData* press) {
  TDragDropData* data = BeginControlDrag(this, press, TDragMoveEvent::Bind<&TFrameListView::DragMoved>(this),
                                         TDragEndEvent::Bind<&TFrameListView::DragEnded>(this));
  // Stored before DragStarted and MakeDragImage, so that they find the drag in place. It is null
  // when no drag was begun.
  Drag = data;
  if (!data) return;
  DragStarted(data);
  MakeDragImage(data, press);
}

void TFrameListView::DragMoved(TFrameControl*, TDragDropData* data, TFrameMouseData* mouse, int32_t) {
  if (!mouse) return;
  int32_t half = 0;
  AdjustDropIndex(data, mouse, InsertPositionAt(mouse->ScreenPos, half));
}

void TFrameListView::DragEnded(TFrameControl*, TDragDropData* data, TFrameMouseData* mouse, bool cancelled) {
  // Cleared first, so that code reached from CanDropAt does not take the finished drag for a
  // running one. CanDropAt is called for cancelled drags too and gets the flag.
  Drag = nullptr;
  CanDropAt(data, mouse, cancelled);
}

// ---- Keys, focus, events -----------------------------------------------------------------

void TFrameListView::KeyEventBubble(TKeyboardData* key) {
  TFrameControl::KeyEventBubble(key);
  if (!key || key->Kind != kkKeyDown || !IsEnabled() || key->Handled) return;
  const int32_t n = GetCount();
  if (n == 0 && key->Key != kVkEscape) return;
  const int32_t f = GetItemIndex();
  const uint8_t mods = key->Shift & (mbShift | mbCtrl);
  int32_t target = f;
  switch (key->Key) {
    case kVkShift:
      // Pressing Shift alone fixes the range start at the focused tile before a following key or
      // click moves the focus.
      if (RangeAnchor < 0) RangeAnchor = f;
      return;
    case kVkEscape:
      if (MouseState == lvmBand) {
        EndRubberBand(false);
        MouseState = lvmIdle;
      }
      return;
    case kVkSpace:
      // Plain Space is left to others; Ctrl+Space goes on with the focused tile as target and
      // toggles it.
      if (mods != mbCtrl) return;
      break;
    case kVkPrior: case kVkUp: case kVkNext: case kVkDown: {
      const bool back = key->Key == kVkPrior || key->Key == kVkUp;
      const TRect r = GetItemRect(std::max(f, 0));
      // There is a single row, so Up and Down act like the page keys. With tiles of 120 and a
      // viewport of 360, tile 1 has its centre at 180, and 180 + 360 = 540 lies on tile 4.
      const int32_t step = std::max(GetTileSize().cx, Viewport ? Viewport->Width : 0);
      const TPoint c{(r.left + r.right) / 2 + (back ? -step : step), (r.top + r.bottom) / 2};
      target = std::clamp(IndexAt(c), 0, n - 1);
      if (!back) {
        // Past the last tile's start the point still names the last tile.
        const TPoint local = Container->ScreenToClient(c.x, c.y);
        if (local.x >= GetContentSize().cx) target = n - 1;
      }
      break;
    }
    case kVkEnd: target = n - 1; break;
    case kVkHome: target = 0; break;
    case kVkLeft: target = f - 1; break;
    case kVkRight: target = f + 1; break;
    default: return;
  }
  // While a mouse gesture runs, the key is swallowed, so that it cannot change the selection or
  // the snapshot under it.
  if (MouseState != lvmIdle) {
    key->Handled = true;
    return;
  }
  if (!(mods & mbShift)) RangeAnchor = -1;
  TakeSnapshot();
  // Left on the first tile and Right on the last stay where they are, and with no focused tile the
  // result is tile 0.
  target = std::clamp(target, 0, n - 1);
  // Ctrl with a movement key moves only the focus, so that Ctrl+Space can then toggle a tile
  // further on.
  if (!(mods == mbCtrl && key->Key != kVkSpace)) {
    // The range starts at the tile focused before the move: from 3, Shift+Right twice selects 3 to
    // 4 and then 3 to 5.
    if (RangeAnchor < 0 && (mods & mbShift)) RangeAnchor = std::max(f, 0);
    SelectWithModifiers(target, mods);
  }
  FocusItem(target, 0);
  if (!(mods & mbShift)) RangeAnchor = -1;
  key->Handled = true;
}

void TFrameListView::FocusChanged() {
  TFrameControl::FocusChanged();
  for (TListViewItem* item : Items)
    if (item->Selection) item->Selection->SetFocusedLook(Focused);
}

void TFrameListView::Resized() {
  TFrameControl::Resized();
  Arrange();
}

int32_t TFrameListView::GetPreferredWidth() { return GetContentSize().cx; }
// The extra 10 scaled pixels are the bar's thickness in Layout.
int32_t TFrameListView::GetPreferredHeight(int32_t) { return GetTileSize().cy + int32_t(10 * ScaleYOf(this)); }

void TFrameListView::Paint(TDrawSurface* surface) {
  if (Background >> 24) surface->FillRectAlpha(TRect{0, 0, Width, Height}, Background);
}

void TFrameListView::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!sender) return TFrameControl::HandleEvent(sender, value, param);
  // Handled before the UpdateCount test, because a pointer to a destroyed control must go even
  // during an update.
  if (value == fnDestroyed) {
    auto it = std::find(Items.begin(), Items.end(), sender);
    if (it != Items.end()) {
      Items.erase(it);
      // Snapshot is indexed like Items, so its entries no longer match after the removal.
      Snapshot.clear();
      Arrange();
      return;
    }
    if (sender == HorzBar) HorzBar = nullptr;
    if (sender == Band) Band = nullptr;
    if (sender == ScrollAnim) ScrollAnim = nullptr;
    return;
  }
  if (UpdateCount > 0) return;
  if (sender == HorzBar) {
    if (value == fnContentChanged) {
      ApplyContainerOffset();
      // The content has moved under a resting pointer, so the band is measured again from the last
      // known position.
      if (MouseState == lvmBand) UpdateRubberBand(LastEvent->ScreenPos);
    } else if (value == fnMouse) {
      auto* m = NotifyObject<TFrameMouseData>(param);
      if (m && m->Kind == mkWheel) ListMouse(m);
    }
    return;
  }
  if (sender == Band && value == fnResized) {
    ApplyRubberBand();
    return;
  }
  if (value == fnMouse) {
    auto* m = NotifyObject<TFrameMouseData>(param);
    if (m) {
      // Subscribers of the list view (the drag manager, the owner) see it as the list view's.
      Notify(fnMouse, param);
      ListMouse(m);
    }
    return;
  }
  if (sender == Container && value == fnFocusedChildChanged) {
    // FrameBorder depends on the focused child, so both the tile that lost the border and the one
    // that gained it must be repainted.
    for (TListViewItem* item : Items) item->Invalidate();
    Notify(fnFocusedChildChanged);
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

TFrameListView* CreateFrameListView(TFrameControl* parent) {
  if (!parent) return nullptr;
  TDrawFrame* frame = parent->CreateChildFrame();
  if (!frame) return nullptr;
  auto* view = Create<TFrameListView>(frame);
  // The parent's child list holds the view, so the caller gets a pointer without a reference of
  // its own.
  TRefObject::Release(view);
  return view;
}

}  // namespace qv
