/*
 * Keeps a vertical list of rows, which are child controls that also stand in the Items array. Rows
 * enter and leave through PlaceItem and DetachItem, which keep each row's List and ItemIndex in
 * step with the array. Any change of content ends in the list's ContentChanged, which stacks the
 * visible rows at once or, between BeginUpdate and EndUpdate, notes the work for later. Selection
 * follows focus: mouse and keyboard move the focused child, and FocusedChildChanged then selects
 * that row and deselects the others.
 */
#include "controls/FrameList.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/ListTheme.h"
#include "imaging/DevDrawer.h"
#include "platform/Win32Messages.h"

namespace qv {

namespace {

// Gives a new row a child frame just before that of the row now at the index, so the frame order
// matches the item order. Otherwise the frame goes to the end.
TDrawFrame* RowFrame(TFrameList* list, int32_t index) {
  if (!list || !list->Frame) return nullptr;
  if (index >= 0 && index < list->GetCount()) {
    TFrameListItem* at = list->Items[static_cast<size_t>(index)];
    if (at->Frame && at->Frame->Parent == list->Frame) return list->Frame->InsertChildBefore(at->Frame);
  }
  return list->CreateChildFrame();
}

bool Usable(TFrameListItem* row, bool selectableOnly) {
  return row->GetVisible() && row->IsEnabled() && (!selectableOnly || row->GetSelectable());
}

}  // namespace

// ---- TFrameListItem --------------------------------------------------------------------

TFrameListItem::TFrameListItem(TFrameList* list, int32_t index) : TFrameControl(RowFrame(list, index)) {
  FPlaceAt = index;
}

void TFrameListItem::AfterConstruction() {
  TFrameControl::AfterConstruction();
  // Joining waits until construction is over, because PlaceItem lays out the list through virtual
  // calls, which from this base constructor would not reach TDivItem's versions. A negative index
  // leaves the row a plain child outside Items.
  if (FPlaceAt >= 0 && Parent && Parent->Is<TFrameList>()) {
    auto* list = static_cast<TFrameList*>(Parent);
    list->PlaceItem(this, std::min(FPlaceAt, list->GetCount()));
  }
}

void TFrameListItem::Destroy() {
  // The list holds a bare pointer to the row, so it has to drop it before the row goes.
  if (List) List->DetachItem(this);
  TFrameControl::Destroy();
}

void TFrameListItem::SetIndex(int32_t index) {
  if (index < 0) {
    if (List) List->DetachItem(this);
    return;
  }
  if (List) {
    // A row already in the list can move at most to the last place; one that is joining may go one
    // past it.
    List->PlaceItem(this, std::min(index, List->GetCount() - 1));
  } else if (Parent && Parent->Is<TFrameList>()) {
    auto* list = static_cast<TFrameList*>(Parent);
    list->PlaceItem(this, std::min(index, list->GetCount()));
  }
}

// The first caption among the children is the row's caption. A created one fills the row inside
// its margins, and the pointer returned is not counted.
TFrameCaption* TFrameListItem::GetCaption(bool create) {
  for (TFrameControl* c : Children)
    if (c->Is<TFrameCaption>()) return static_cast<TFrameCaption*>(c);
  if (!create) return nullptr;
  auto* caption = Create<TFrameCaption>(CreateChildFrame());
  TRefObject::Release(caption);  // the child list keeps it
  const TRect m = GetMargins();
  caption->SetBounds(TRect{m.left, m.top, std::max(m.left, Width - m.right), std::max(m.top, Height - m.bottom)});
  return caption;
}

TRect TFrameListItem::GetChildBounds() {
  TRect r = kRectZero;
  bool any = false;
  for (TFrameControl* c : Children) {
    if (c->Is<TFrameCaption>()) continue;
    // The first rectangle is taken as it is; a union with the zero rectangle could stretch the
    // result to the row's corner.
    r = any ? RectUnion(r, c->GetBoundsRect()) : c->GetBoundsRect();
    any = true;
  }
  return r;
}

TRect TFrameListItem::GetMargins() { return List ? List->GetItemMargins() : kRectZero; }

uint32_t TFrameListItem::GetState() const {
  uint32_t state = Selected ? lsSelected : 0;
  if (List && List->FocusedChild == this) state |= lsFocused;
  return state;
}

void TFrameListItem::RefreshLook() {
  // GetFont depends on the row's state, so the children must fetch their font again and a repaint
  // alone would not do.
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameListItem::SetSelected(bool state) {
  if (state == Selected) return;
  Selected = state;
  RefreshLook();
  // The neighbours' edges join to a selected row.
  if (List) {
    if (TFrameListItem* prev = List->GetItem(ItemIndex - 1)) prev->Invalidate();
    if (TFrameListItem* next = List->GetItem(ItemIndex + 1)) next->Invalidate();
  }
}

void TFrameListItem::Paint(TDrawSurface* surface) {
  if (!List || !List->Theme) return;
  // The theme gets the states of the nearest visible rows above and below, passing over hidden
  // ones; 0 stands for no such row.
  uint32_t prev = 0, next = 0;
  for (int32_t i = ItemIndex - 1; i >= 0; --i)
    if (TFrameListItem* row = List->GetItem(i); row->GetVisible()) {
      prev = row->GetState();
      break;
    }
  for (int32_t i = ItemIndex + 1; i < List->GetCount(); ++i)
    if (TFrameListItem* row = List->GetItem(i); row->GetVisible()) {
      next = row->GetState();
      break;
    }
  List->Theme->PaintItem(List->Focused, IsEnabled(), GetState(), prev, next, surface, TRect{0, 0, Width, Height});
}

void TFrameListItem::GetFont(TFontParams& font) {
  if (!List || !List->Theme) {
    TFrameControl::GetFont(font);
    return;
  }
  font = GetStyles()->DefaultFont;
  const bool painted = List->Theme->GetItemFont(List->Focused, IsEnabled(), GetState(), font);
  // Text images carry their background colour; only the plain theme's fill is known
  // to lie behind the text, anything else (list colour, gradient) shows through.
  if (!painted || List->Theme->Is<TMyListTheme>()) font.SingleColor = true;
}

void TFrameListItem::ClickSelect(TFrameMouseData* m, bool hover) {
  if (!List || !m) return;
  TFrameList* list = List;
  TFrameListItem* target = nullptr;
  if (HitTest(m->X, m->Y)) {
    target = this;
  } else {
    const TPoint at = GetPosition();
    // The mouse is given relative to this row, but a captured pointer may be over another one. In
    // a row at y 40, a mouse y of 25 is 65 in the list, and the row containing that point is the
    // target.
    const int32_t x = m->X + at.x, y = m->Y + at.y;
    for (TFrameListItem* row : list->Items) {
      const TRect b = row->GetBoundsRect();
      if (row->GetVisible() && RectContains(b, x, y)) {
        target = row;
        break;
      }
    }
  }
  // A divider or a disabled row under the mouse takes nothing.
  if (!target || target->List != list || !target->GetSelectable() || !target->IsEnabled()) return;
  if (list->FocusedChild == target) return;
  // Focus handlers may drop the last other reference to the list, which is still used below.
  Ref<TFrameControl> keep(list);
  const bool was = list->HoverFocusing;
  // Tells code that runs during the focus change whether hovering caused it. The former value is
  // put back, so nested calls keep theirs.
  list->HoverFocusing = hover;
  list->SetFocusedChild(target);
  list->HoverFocusing = was;
}

void TFrameListItem::MouseEvent(TFrameMouseData* m) {
  if (!m) return;
  if (m->Kind == mkWheel) {
    if (List) List->MouseEvent(m);
    return;
  }
  // Such rows swallow the event: not even the inherited handler sees it.
  if (!GetSelectable() || !IsEnabled()) return;
  Ref<TFrameControl> keep(this);
  const bool press = m->Kind == mkDown || m->Kind == mkDoubleClick;
  const bool leftPress = IsLeftPress(m);
  if (press) Press.Hold(kNoPart);
  if (leftPress && List) {
    // Read before SetFocus changes it. A press on a selected row of an unfocused list is marked,
    // so that the press which only brings focus can be told from one that selects.
    const bool hadFocus = List->Focused;
    Press.Hold(Selected && !hadFocus ? 0 : kNoPart);
    List->SetFocus();
  }
  if (leftPress && !DeferredClick())
    ClickSelect(m, false);
  else if (m->Kind == mkMove && List && List->HotTrack)
    ClickSelect(m, true);
  else if (m->Kind == mkUp && m->Button == mbtLeft && DeferredClick()) {
    Press.Hold(kNoPart);
    ClickSelect(m, false);
  }
  TFrameControl::MouseEvent(m);
  // A click needs the left button to have been captured by its press. It goes to the row, while a
  // double click goes to the list.
  if (m->Kind == mkUp && m->Button == mbtLeft && m->Captured && m->CapturedButton == mbtLeft) {
    Click();
  } else if (m->Kind == mkDoubleClick && m->Button == mbtLeft && (!m->Captured || m->CapturedButton == mbtLeft)) {
    if (List) List->Click();
  }
}

void TFrameListItem::MouseLeave(TDrawFrame* frame) {
  // With hot tracking the focus follows the pointer, so leaving the focused row clears the focus
  // and with it the selection.
  if (List && List->HotTrack && List->FocusedChild == this) {
    Ref<TFrameControl> keep(List);
    List->SetFocusedChild(nullptr);
  }
  TFrameControl::MouseLeave(frame);
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  RefreshLook();
}

void TFrameListItem::VisibleChanged() {
  TFrameControl::VisibleChanged();
  // Hidden rows take up no height, so the rows below have to move.
  if (List) List->ContentChanged(this);
}

void TFrameListItem::Resized() {
  const TRect m = GetMargins();
  if (TFrameCaption* caption = GetCaption(false))
    caption->SetBounds(TRect{m.left, m.top, std::max(m.left, Width - m.right), std::max(m.top, Height - m.bottom)});
  TFrameControl::Resized();
}

void TFrameListItem::FocusChanged() {
  TFrameControl::FocusChanged();
  RefreshLook();
}

void TFrameListItem::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // A child that changes its content or visibility reports it to HandleEvent, which drops the
  // row's cached sizes.
  if (child) child->GetEvents()->SubscribeMany({fnContentChanged, fnVisibleChanged}, this);
  ContentChanged(child);
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  if (child && child->Events) {
    child->Events->Unsubscribe(fnContentChanged, this);
    child->Events->Unsubscribe(fnVisibleChanged, this);
  }
  ContentChanged(child);
}

void TFrameListItem::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if ((value == fnContentChanged || value == fnVisibleChanged) && sender && sender->Is<TFrameControl>() &&
      static_cast<TFrameControl*>(sender)->Parent == this)
    ContentChanged(static_cast<TFrameControl*>(sender));
}

void TFrameListItem::ContentChanged(TFrameControl* child) {
  // The caches go first, because the list's ContentChanged may lay out at once and ask this row
  // for its height.
  FWidthValid = false;
  FHeightCount = 0;
  TFrameControl::ContentChanged(child);
  if (List) List->ContentChanged(this);
}

void TFrameListItem::KeyEvent(TKeyboardData* key) {
  if (List)
    List->KeyEvent(key);
  else
    TFrameControl::KeyEvent(key);
}

int32_t TFrameListItem::GetPreferredWidth() {
  if (!List) return TFrameControl::GetPreferredWidth();
  if (!FWidthValid) {
    const TRect m = GetMargins();
    TFrameCaption* caption = GetCaption(false);
    // Only the caption counts toward the width; other children do not widen the row.
    FCachedWidth = m.left + (caption && caption->GetVisible() ? caption->GetPreferredWidth() : 0) + m.right;
    FWidthValid = true;
    FHeightCount = 0;
  }
  return FCachedWidth;
}

int32_t TFrameListItem::GetPreferredHeight(int32_t width) {
  if (!List) return TFrameControl::GetPreferredHeight(width);
  // Done before the cache is searched, since measuring the width empties the height cache.
  if (!FWidthValid) GetPreferredWidth();
  for (int32_t i = 0; i < FHeightCount; ++i)
    if (FHeightCache[i][0] == width) return FHeightCache[i][1];
  const TRect m = GetMargins();
  TFrameCaption* caption = GetCaption(false);
  // Without a visible caption there is nothing to measure, so the row keeps its present height.
  const int32_t height = caption && caption->GetVisible()
                             ? m.top + caption->GetPreferredHeight(std::max(0, width - m.left - m.right)) + m.bottom
                             : Height;
  // Two widths are remembered and the older one gives way: with 200 and 300 stored, asking for 250
  // leaves 300 and 250.
  if (FHeightCount == 2) {
    FHeightCache[0][0] = FHeightCache[1][0];
    FHeightCache[0][1] = FHeightCache[1][1];
    FHeightCount = 1;
  }
  FHeightCache[FHeightCount][0] = width;
  FHeightCache[FHeightCount][1] = height;
  ++FHeightCount;
  return height;
}

// ---- TDivItem --------------------------------------------------------------------------

TDivItem::TDivItem(TFrameList* list, int32_t index, int32_t fixedHeight)
    : TFrameListItem(list, index), FixedHeight(fixedHeight) {
  // This keeps dividers out of keyboard moves and makes them ignore the mouse, apart from the
  // wheel.
  Selectable = false;
}

int32_t TDivItem::GetPreferredHeight(int32_t) {
  // A height of 0 or more is used as given. A negative one means the margins plus two pixels for
  // the line, so margins of 3 and 3 give 8.
  if (FixedHeight >= 0) return FixedHeight;
  if (!List) return 2;
  const TRect m = GetMargins();
  return m.top + m.bottom + 2;
}

void TDivItem::Paint(TDrawSurface* surface) {
  // Only −1 draws the two-tone line; a divider of any other height is a blank gap.
  if (FixedHeight != -1 || !List || !surface) return;
  TControlStyles* styles = GetStyles();
  const TRect m = GetMargins();
  surface->FillRectAlpha(TRect{m.left, m.top, Width - m.right, m.top + 1}, styles->DividerShadow);
  surface->FillRectAlpha(TRect{m.left, m.top + 1, Width - m.right, m.top + 2}, styles->DividerLight);
}

// ---- TFrameList ------------------------------------------------------------------------

TFrameList::TFrameList(TDrawFrame* frame) : TFrameControl(frame) {
  TabStop = true;
  TControlStyles* styles = GetStyles();
  Color = styles->TextFill;
  Theme = GetListTheme(styles);
  // The list holds its own reference to the theme until Destroy.
  if (Theme) TRefObject::AddRef(Theme);
}

void TFrameList::Destroy() {
  // Set first, so that the steps below cause no layout, selection change or new rows.
  FDestroying = true;
  SetFocusedChild(nullptr);
  for (TFrameListItem* row : Items) {
    // Rows can outlive the list if others hold them. Cut off here, they will not call back into it
    // when they are destroyed.
    row->List = nullptr;
    row->ItemIndex = -1;
  }
  Items.clear();
  if (Theme) TRefObject::Release(std::exchange(Theme, nullptr));
  TFrameControl::Destroy();
}

void TFrameList::Renumber(int32_t from, int32_t to) {
  for (int32_t i = std::max(0, from); i <= to && i < GetCount(); ++i) Items[static_cast<size_t>(i)]->ItemIndex = i;
}

void TFrameList::PlaceItem(TFrameListItem* item, int32_t index) {
  // Only the list's own child controls can be its rows.
  if (!item || FDestroying || index < 0 || item->Parent != this) return;
  if (item->List == this) {
    const int32_t old = item->ItemIndex;
    if (index >= GetCount()) index = GetCount() - 1;
    if (old == index) return;
    // The index is the row's final place. Moving A from 0 to 2 in A B C D gives B C A D, and only
    // places 0 to 2 need new numbers.
    Items.erase(Items.begin() + old);
    Items.insert(Items.begin() + index, item);
    Renumber(std::min(old, index), std::max(old, index));
  } else {
    if (item->List) item->List->DetachItem(item);
    if (index > GetCount()) return;
    Items.insert(Items.begin() + index, item);
    item->List = this;
    // Every row from the insertion point on has shifted by one.
    Renumber(index, GetCount() - 1);
  }
  ContentChanged(item);
}

void TFrameList::DetachItem(TFrameListItem* item) {
  if (!item || item->List != this) return;
  Ref<TFrameControl> keep(this);
  if (FocusedChild == item && !FDestroying) {
    // The heir is sought while the row is still in Items, since the search starts from its index.
    // The next usable row is preferred, then the previous one.
    TFrameListItem* heir = FindNextItem(item);
    if (!heir) heir = FindPrevItem(item);
    SetFocusedChild(heir);
  }
  // Read only now, because handlers of the focus change may have moved rows.
  const int32_t at = item->ItemIndex;
  if (at >= 0 && at < GetCount() && Items[static_cast<size_t>(at)] == item) {
    Items.erase(Items.begin() + at);
    Renumber(at, GetCount() - 1);
  }
  item->List = nullptr;
  item->ItemIndex = -1;
  if (!FDestroying) ContentChanged(nullptr);
}

void TFrameList::RemoveItem(TFrameListItem* item) {
  if (!item || item->List != this) return;
  Ref<TFrameControl> keep(this);
  DetachItem(item);
  if (item->Parent == this) {
    // Index is the row's place among all child controls and can differ from ItemIndex. DeleteChild
    // hands over the child's reference, which is released here.
    if (TFrameControl* removed = DeleteChild(item->Index)) {
      TFrameControl::ChildRemoved(removed);
      TRefObject::Release(removed);
    }
  }
}

void TFrameList::Clear() {
  Ref<TFrameControl> keep(this);
  BeginUpdate();
  SetFocusedChild(nullptr);
  // Rows are unlinked before the children are removed; otherwise ChildRemoved would detach them
  // one by one, renumbering the rest each time.
  for (TFrameListItem* row : Items) {
    row->List = nullptr;
    row->ItemIndex = -1;
  }
  Items.clear();
  RemoveAllChildren();
  // Makes EndUpdate lay out and report the emptied list, if no outer update is still open.
  ChangePending = true;
  EndUpdate();
}

void TFrameList::ChildRemoved(TFrameControl* child) {
  // A row taken from the child list by other means leaves the item list as well.
  if (child && child->Is<TFrameListItem>() && static_cast<TFrameListItem*>(child)->List == this)
    DetachItem(static_cast<TFrameListItem*>(child));
  TFrameControl::ChildRemoved(child);
}

TFrameListItem* TFrameList::InsertItem(int32_t index, const std::u16string& text) {
  if (index < 0 || index > GetCount()) return nullptr;
  // Placing the row and setting its text each report a change; the bracket merges them into one
  // layout. An index equal to the count appends.
  BeginUpdate();
  auto* item = Create<TFrameListItem>(this, index);
  item->GetCaption(true)->SetText(text);
  TRefObject::Release(item);  // the child list keeps it
  EndUpdate();
  return item;
}

TFrameListItem* TFrameList::InsertDivider(int32_t index, int32_t height) {
  if (index < 0 || index > GetCount()) return nullptr;
  BeginUpdate();
  auto* item = Create<TDivItem>(this, index, height);
  TRefObject::Release(item);
  EndUpdate();
  return item;
}

TFrameListItem* TFrameList::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[static_cast<size_t>(index)] : nullptr;
}

TFrameListItem* TFrameList::GetFocusedItem() const {
  // The focused child may be a control that is no row, or a row that has left the list; neither
  // counts.
  if (!FocusedChild || !FocusedChild->Is<TFrameListItem>()) return nullptr;
  auto* row = static_cast<TFrameListItem*>(FocusedChild);
  return row->List == this ? row : nullptr;
}

int32_t TFrameList::GetItemIndex() const {
  TFrameListItem* row = GetFocusedItem();
  return row ? row->ItemIndex : -1;
}

void TFrameList::SetColor(TFColorA color) {
  // Paint fills nothing for a fully transparent colour, so going from one such colour to another
  // changes nothing visible.
  if (color == Color || (AlphaOf(color) == 0 && AlphaOf(Color) == 0)) return;
  Color = color;
  Invalidate();
}

void TFrameList::SetTabStop(bool tabStop) {
  TabStop = tabStop;
  if (TFrameListItem* row = GetFocusedItem()) row->SetTabStop(tabStop);
}

// Either the list or its focused row is the tab stop, not both, so Tab passes through the list in
// one step.
bool TFrameList::GetTabStop() { return TabStop && !FocusedChild; }

TFrameListItem* TFrameList::FindNextItem(TFrameListItem* from, bool selectableOnly) const {
  // Null starts at the first row; a row that is not in this list starts past the end and finds
  // nothing.
  const int32_t start = from && from->List == this ? from->ItemIndex + 1 : (from ? GetCount() : 0);
  for (int32_t i = start; i < GetCount(); ++i)
    if (Usable(Items[static_cast<size_t>(i)], selectableOnly)) return Items[static_cast<size_t>(i)];
  return nullptr;
}

TFrameListItem* TFrameList::FindPrevItem(TFrameListItem* from, bool selectableOnly) const {
  // The mirror of FindNextItem: null starts at the last row, and a row of no or another list finds
  // nothing.
  const int32_t start = from && from->List == this ? from->ItemIndex - 1 : (from ? -1 : GetCount() - 1);
  for (int32_t i = start; i >= 0; --i)
    if (Usable(Items[static_cast<size_t>(i)], selectableOnly)) return Items[static_cast<size_t>(i)];
  return nullptr;
}

TRect TFrameList::GetItemMargins() {
  if (!Theme) return kRectZero;
  const TRect& p = Theme->Padding;
  return TRect{Scale(p.left), Scale(p.top), Scale(p.right), Scale(p.bottom)};
}

void TFrameList::Layout() {
  Ref<TFrameControl> keep(this);
  int32_t y = 0;
  // SetBounds can run handlers that change Items, so the loop walks a copy.
  const std::vector<TFrameListItem*> rows = Items;
  for (TFrameListItem* row : rows) {
    if (!row->GetVisible()) continue;
    const int32_t h = row->GetPreferredHeight(Width);
    // Rows of height 20, 8 and 20 start at 0, 20 and 28 and give a total of 48. Hidden rows keep
    // their old bounds.
    row->SetBounds(TRect{0, y, Width, y + h});
    y += h;
  }
  TotalHeight = y;
}

void TFrameList::EndUpdate() {
  // Only the outermost call goes on; one without a matching BeginUpdate is ignored.
  if (UpdateCount <= 0 || --UpdateCount > 0) return;
  if (ChangePending) {
    // A content change includes the layout, so it settles a pending resize too. The flags are
    // cleared first, so changes made by handlers are noted afresh.
    ChangePending = RelayoutPending = false;
    ContentChanged(nullptr);
  } else if (RelayoutPending) {
    RelayoutPending = false;
    const int32_t old = TotalHeight;
    Layout();
    // After a mere resize the outside is told only if the rows now need a different total height.
    if (TotalHeight != old) ContentChanged(nullptr);
  }
}

void TFrameList::ContentChanged(TFrameControl* child) {
  if (FDestroying) return;
  if (UpdateCount > 0) {
    ChangePending = true;
    return;
  }
  Layout();
  TFrameControl::ContentChanged(child);
}

void TFrameList::Resized() {
  if (UpdateCount > 0)
    RelayoutPending = true;
  else
    Layout();
  TFrameControl::Resized();
}

void TFrameList::Paint(TDrawSurface* surface) {
  if (surface && AlphaOf(Color) != 0) surface->FillRectAlpha(TRect{0, 0, Width, Height}, Color);
}

void TFrameList::FocusChanged() {
  TFrameControl::FocusChanged();
  // Whether the list is active changes every row's look.
  for (TFrameListItem* row : Items) row->Invalidate();
  // The rows' fonts depend on whether the list has focus, so their captions must fetch them again.
  if (!FDestroying) NotifyChildrenFontChanged();
}

void TFrameList::BeforeFocusedChildChange() {
  // Closed by the EndUpdate in FocusedChildChanged. The two hooks must run as a pair, or the list
  // would stay in its update and stop laying out.
  BeginUpdate();
  if (FocusedChild) FocusedChild->SetTabStop(false);
  TFrameControl::BeforeFocusedChildChange();
}

void TFrameList::FocusedChildChanged() {
  TFrameListItem* focused = GetFocusedItem();
  if (!FDestroying) {
    // At most the focused row stays selected; when the focus goes to no row, every row is
    // deselected. The copy guards the loop against handlers that change Items.
    for (TFrameListItem* row : std::vector<TFrameListItem*>(Items)) row->SetSelected(row == focused);
    if (focused) focused->SetTabStop(TabStop);
  }
  EndUpdate();
  TFrameControl::FocusedChildChanged();
}

void TFrameList::FocusRow(TFrameListItem* row) {
  // A search that finds no row leaves the focus where it is, so Up on the first row does nothing.
  if (row) SetFocusedChild(row);
}

void TFrameList::KeyEvent(TKeyboardData* key) {
  if (!key) return;
  using namespace platform;
  Ref<TFrameControl> keep(this);
  // Layout requests made by handlers of the focus changes and clicks below are gathered until
  // EndUpdate.
  BeginUpdate();
  TFrameListItem* focused = GetFocusedItem();
  if (key->Kind == kkKeyDown) {
    switch (key->Key) {
      case VK_HOME:
        if (GetCount() > 0) {
          FocusRow(FindNextItem(nullptr));
          key->Handled = true;
        }
        break;
      case VK_END:
        if (GetCount() > 0) {
          FocusRow(FindPrevItem(nullptr));
          key->Handled = true;
        }
        break;
      case VK_UP:
        // With no focused row, Up goes to the last usable row and Down to the first.
        FocusRow(FindPrevItem(focused));
        key->Handled = true;
        break;
      case VK_DOWN:
        FocusRow(FindNextItem(focused));
        key->Handled = true;
        break;
      case VK_LEFT:
      case VK_RIGHT:
        // Consumed without effect, so that the keys are marked as handled before the inherited
        // handler sees them.
        key->Handled = true;
        break;
      case VK_SPACE:
        // The key goes on: an owner may act on it as well.
        if (key->Shift == mbCtrl && focused && focused->GetSelectable()) focused->SetSelected(!focused->Selected);
        break;
      default:
        break;
    }
  } else if (key->Kind == kkChar && key->Key == 13) {
    if (focused) focused->Click();
    key->Handled = true;
  }
  EndUpdate();
  TFrameControl::KeyEvent(key);
}

int32_t TFrameList::GetPreferredWidth() {
  int32_t width = 0;
  // Hidden rows count toward the width, while the height leaves them out.
  for (TFrameListItem* row : Items) width = std::max(width, row->GetPreferredWidth());
  return width;
}

int32_t TFrameList::GetPreferredHeight(int32_t width) {
  int32_t height = 0;
  for (TFrameListItem* row : Items)
    if (row->GetVisible()) height += row->GetPreferredHeight(width);
  return height;
}

TFrameList* CreateFrameList(TDrawFrame* parent, const std::u16string& name) {
  // The creation reference is not released here, so it passes to the caller.
  if (!parent) return nullptr;
  auto* list = Create<TFrameList>(parent);
  list->SetName(name);
  return list;
}

}  // namespace qv
