/*
 * Arranges controls in a row on a host control, as a tool bar or as a status bar with separators,
 * and supplies the divider, a nine-slice button and the creators of items. AddItemControl runs a
 * creator on a new child frame, InsertItem lists and subscribes the result, and Layout places the
 * row. Events of host and items come back through HandleEvent, which lays out again, reports a
 * click or drops a destroyed control. UpdateCount above zero holds these event-driven layouts back
 * until EndUpdate. The helper does not own its items, and the status bar keeps Separators and
 * MinWidths index for index with Items.
 */
#include "controls/ToolBars.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/StyledControl.h"
#include "controls/UnstyledControls.h"
#include "core/DecimalText.h"
#include "core/FileStreams.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "slide_render/NineSlice.h"

namespace qv {

namespace {

// Cuts towards zero rather than rounding: 6 units at scale 1.25 are 7.5 and become 7 pixels.
int32_t Trunc(double v) { return static_cast<int32_t>(std::trunc(v)); }

// TToolBarHelper::Layout adds no Spacing after items with these ids, so the next control touches
// them.
bool IsSpacingFree(const std::u16string& id) { return id == u"separator" || id == u"spacer"; }

bool IsButtonItem(TFrameControl* c) { return c->Is<TFrameButton>() || c->Is<TFrameSpeedButton>(); }

// A whole number from 0 up, else the default.
int32_t FieldNumber(const std::u16string& text, int32_t def) {
  int32_t v;
  return DecimalToInt32(text, v) ? v : def;
}

// Starts with one empty field, so the result has one entry more than the text has commas. "a,,b"
// gives "a", "" and "b", and an empty text gives a single empty field; callers can read field 0
// without a check.
std::vector<std::u16string> SplitFields(const std::u16string& text) {
  std::vector<std::u16string> out(1);
  for (char16_t c : text) {
    if (c == u',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace

// ---- TToolBarHelper ---------------------------------------------------------------

TToolBarHelper::TToolBarHelper(TFrameControl* host, const std::u16string& name, bool registerInHost)
    : Host(host), Name(name), RegisteredInHost(registerInHost && host) {}

// Runs after the constructor because it hands out this as a subscriber. A registered helper adds a
// reference for its entry in the host's tags; ForgetHost gives that one back.
void TToolBarHelper::AfterConstruction() {
  TEventHandler::AfterConstruction();
  Notifier = Create<TEvents>(this, 16);
  const int32_t m = Trunc(6 * ScaleFactor());
  Margins = TRect{m, m, m, m};
  if (!Host) return;
  Host->GetEvents()->SubscribeMany({fnDestroyed, fnResized}, this);
  if (RegisteredInHost) {
    TRefObject::AddRef(this);
    Host->GetTags().push_back(this);
  }
}

// ForgetHost comes first so that host and items stop sending events before Notifier goes.
void TToolBarHelper::Destroy() {
  ForgetHost();
  TRefObject::Free(std::exchange(Notifier, nullptr));
  TEventHandler::Destroy();
}

// Cuts the ties to the items and the host. Host is emptied before the tags are touched, so a
// second call, such as Destroy after the host's own fnDestroyed, finds no items and no host and
// does nothing.
void TToolBarHelper::ForgetHost() {
  for (const TItem& item : Items)
    if (item.Control && item.Control->Events) item.Control->Events->UnsubscribeAll(this);
  Items.clear();
  ItemIndex.clear();
  if (TFrameControl* host = std::exchange(Host, nullptr)) {
    if (host->Events) {
      host->Events->UnsubscribeAll(this);
      if (RegisteredInHost) {
        auto& tags = host->GetTags();
        auto it = std::find(tags.begin(), tags.end(), static_cast<TRefObject*>(this));
        if (it != tags.end()) {
          tags.erase(it);
          // Gives back the reference taken in AfterConstruction, and only if the tag was still
          // there. It can be the last one, so no member is used after it, and HandleEvent holds
          // the helper around the call.
          TRefObject::Release(this);
        }
      }
    }
  }
}

double TToolBarHelper::ScaleFactor() const { return ScaleXOf(Host); }

// Updates nest: the layout waits for the outermost call. The count does not drop below zero, so a
// surplus call merely lays out once more.
void TToolBarHelper::EndUpdate() {
  if (UpdateCount > 0) --UpdateCount;
  if (UpdateCount == 0) RequestLayout();
}

void TToolBarHelper::RequestLayout() {
  if (UpdateCount <= 0) Layout();
}

void TToolBarHelper::SetSpacing(int32_t value) {
  if (value == Spacing) return;
  Spacing = value;
  Layout();
}

void TToolBarHelper::SetMargins(const TRect& margins) {
  Margins = margins;
  Layout();
}

// Both subscribe flags are false because the creator decides what the helper hears;
// CreateToolButtonItem, for example, subscribes fnClick itself. Returns nil without a host,
// creator, frame or control.
TFrameControl* TToolBarHelper::AddItemControl(int32_t index, TToolItemCreator creator, const std::u16string& id,
                                              const std::u16string& data) {
  if (!Host || !creator) return nullptr;
  TDrawFrame* frame = Host->CreateChildFrame();
  if (!frame) return nullptr;
  TFrameControl* control = creator(this, frame, data);
  if (!control) {
    // The frame nobody took.
    frame->Free();
    return nullptr;
  }
  control->SetName(id);
  InsertItem(index, id, control, false, false);
  return control;
}

int32_t TToolBarHelper::InsertItem(int32_t index, const std::u16string& id, TFrameControl* control,
                                   bool subscribeClick, bool subscribeContent) {
  if (!control) return -1;
  // A control is listed once, so inserting it again moves it. The index is clamped after the
  // removal and counts in the shortened list: with A, B, C, inserting A at 3 clamps to 2 and gives
  // B, C, A.
  if (IndexOfControl(control) >= 0) RemoveItemControl(control);
  index = std::clamp(index, 0, GetCount());
  Items.insert(Items.begin() + index, TItem{id, control});
  RequestLayout();
  TEventsWithTags* events = control->GetEvents();
  if (subscribeClick) events->Subscribe(fnClick, this);
  if (subscribeContent) events->Subscribe(fnContentChanged, this);
  events->SubscribeMany({fnDestroyed, fnResized}, this);
  // Several controls may share an id. They stand here in order of insertion, not of position, and
  // FindItemControl returns the first.
  ItemIndex[id].push_back(control);
  return index;
}

// Takes the control off the list and ends its events, but neither frees it nor lays out. ItemIndex
// is left to RemoveItemControl and ItemDestroyed, which copy the id beforehand because the entry
// holding it is erased here.
void TToolBarHelper::RemoveItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  TFrameControl* control = Items[static_cast<size_t>(index)].Control;
  Items.erase(Items.begin() + index);
  if (control && control->Events) control->Events->UnsubscribeAll(this);
}

void TToolBarHelper::Unlist(TFrameControl* control, const std::u16string& id) {
  auto it = ItemIndex.find(id);
  if (it == ItemIndex.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), control), list.end());
  // Ids without controls are dropped, so the index does not grow with ids that are no longer used.
  if (list.empty()) ItemIndex.erase(it);
}

bool TToolBarHelper::RemoveItemControl(TFrameControl* control) {
  const int32_t index = IndexOfControl(control);
  if (index < 0) return false;
  const std::u16string id = Items[static_cast<size_t>(index)].Id;
  RemoveItem(index);
  Unlist(control, id);
  return true;
}

TFrameControl* TToolBarHelper::GetItemControl(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[static_cast<size_t>(index)].Control : nullptr;
}

TFrameControl* TToolBarHelper::FindItemControl(const std::u16string& id) const {
  auto it = ItemIndex.find(id);
  return it == ItemIndex.end() || it->second.empty() ? nullptr : it->second.front();
}

int32_t TToolBarHelper::IndexOfControl(TFrameControl* control) const {
  if (!control) return -1;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Control == control) return static_cast<int32_t>(i);
  return -1;
}

std::u16string TToolBarHelper::GetItemId(TFrameControl* control) const {
  const int32_t index = IndexOfControl(control);
  return index >= 0 ? Items[static_cast<size_t>(index)].Id : std::u16string();
}

void TToolBarHelper::ItemDestroyed(int32_t index) {
  TFrameControl* control = Items[static_cast<size_t>(index)].Control;
  const std::u16string id = Items[static_cast<size_t>(index)].Id;
  RemoveItem(index);
  Unlist(control, id);
}

void TToolBarHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!sender) return;
  if (sender == Host) {
    if (value == fnDestroyed) {
      // ForgetHost may release the tag list's reference; without this hold the helper could be
      // gone while its own method still runs.
      Ref<TToolBarHelper> hold(this);
      ForgetHost();
    } else if (value == fnResized && UpdateCount <= 0) {
      Layout();
    }
    return;
  }
  const int32_t index = IndexOfControl(static_cast<TFrameControl*>(sender->Is<TFrameControl>() ? sender : nullptr));
  if (index < 0) return;
  if (value == fnDestroyed) {
    // Even inside an update: a dead control must not stay listed.
    ItemDestroyed(index);
    return;
  }
  // Stops the resize events that Layout causes itself, as it raises UpdateCount while it works.
  // Clicks and content changes during an update are dropped too, not kept for later.
  if (UpdateCount > 0) return;
  Ref<TToolBarHelper> hold(this);
  if (value == fnResized) {
    // An item without an id can change its size without the row being laid out again.
    if (!Items[static_cast<size_t>(index)].Id.empty()) Layout();
  } else if (value == fnClick && OnItemClick) {
    // With a handler set the click ends here; without one it goes out through Notifier, as content
    // changes do.
    OnItemClick(this, index);
  } else if (Notifier) {
    Notifier->NotifyFrom(sender, value, param);
  }
}

// Works in two passes: the first sizes the controls and sums up their widths, the second places
// them. A right-aligned row needs the sum before its first x is known.
void TToolBarHelper::Layout() {
  if (!Host || Items.empty()) return;
  Ref<TToolBarHelper> hold(this);
  ++UpdateCount;  // the items' own resizes below lay nothing out again
  const int32_t one = Trunc(ScaleFactor());
  const int32_t inner = Host->Height - Margins.top - Margins.bottom;
  int32_t sum = 0;
  for (const TItem& item : Items) {
    TFrameControl* c = item.Control;
    if (!c) continue;
    if (c->Is<TFramePublishButton>()) {
      c->SetSize(c->Width, Host->Height - one);
    } else {
      // The current width is a lower limit, so a layout widens an item to its preferred width but
      // does not shrink it.
      c->SetSize(std::max(c->GetPreferredWidth(), c->Width), inner);
      // Buttons become at least square. With a host 40 high and margins of 6, inner is 28, and a
      // button 24 wide grows to 28 by 28.
      if (IsButtonItem(c) && c->Width < inner) c->SetSize(inner, c->Height);
    }
    sum += c->Width + Spacing;
  }
  const auto isPublish = [](const TItem& item) { return item.Control && item.Control->Is<TFramePublishButton>(); };
  int32_t x = 0;
  if (Alignment == tbaLeft) {
    // A publish button at the outer end ignores the margin and keeps one scaled pixel from the
    // host's edge. An alignment other than left or right starts at 0.
    x = isPublish(Items.front()) ? one : Margins.left;
  } else if (Alignment == tbaRight) {
    x = Host->Width - Margins.right - sum;
    if (isPublish(Items.back())) x += Margins.right - one;
  }
  for (const TItem& item : Items) {
    TFrameControl* c = item.Control;
    if (!c) continue;
    // Centres the item between the margins: with a top margin of 6, inner 28 and height 20, y is 6
    // + 4 = 10. A control taller than inner stays at the top margin instead of moving above it.
    c->SetPosition(x, isPublish(item) ? 0 : std::max(Margins.top, Margins.top + (inner - c->Height) / 2));
    x += c->Width + (IsSpacingFree(item.Id) ? 0 : Spacing);
  }
  --UpdateCount;
}

// ---- TToolBarHelper_StatusBar ----------------------------------------------------

int32_t TToolBarHelper_StatusBar::InsertItem(int32_t index, const std::u16string& id, TFrameControl* control,
                                             bool subscribeClick, bool subscribeContent) {
  if (!control) return -1;
  // Must happen before the new separator goes in. Otherwise the base method would remove the old
  // entry itself, and RemoveItem would drop a separator by an index that no longer matches Items.
  if (IndexOfControl(control) >= 0) RemoveItemControl(control);
  index = std::clamp(index, 0, GetCount());
  // The separator and width entry first: the layout the insertion runs reads them.
  TFrameDivControl* separator = nullptr;
  if (Host) {
    separator = Create<TFrameDivControl>(Host->CreateChildFrame());
    TRefObject::Release(separator);  // the host holds it
  }
  // A nil entry is stored when there is no host, so that the lists stay in step.
  Separators.insert(Separators.begin() + index, separator);
  // The width at insertion becomes the item's minimum slot, so a label whose text gets shorter
  // does not pull its neighbours along.
  MinWidths.insert(MinWidths.begin() + index, control->Width);
  return TToolBarHelper::InsertItem(index, id, control, subscribeClick, subscribeContent);
}

// Removes the separator and the minimum width at one index together. The separator is taken out of
// the host only while it is still its child, and the child DeleteChild hands back is released
// here.
void TToolBarHelper_StatusBar::DropSeparator(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Separators.size())) return;
  TFrameDivControl* separator = Separators[static_cast<size_t>(index)];
  Separators.erase(Separators.begin() + index);
  if (index < static_cast<int32_t>(MinWidths.size())) MinWidths.erase(MinWidths.begin() + index);
  if (separator && separator->Parent && separator->Parent == Host) {
    if (TFrameControl* taken = Host->DeleteChild(separator->Index)) TRefObject::Release(taken);
  }
}

void TToolBarHelper_StatusBar::RemoveItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  // Runs after the index check above, as a bad index must not cost another item its separator.
  DropSeparator(index);
  TToolBarHelper::RemoveItem(index);
}

// The base method calls the overridden RemoveItem, so the separator goes as well; the layout then
// closes the gap, unless an update is running.
void TToolBarHelper_StatusBar::ItemDestroyed(int32_t index) {
  TToolBarHelper::ItemDestroyed(index);
  if (UpdateCount <= 0) Layout();
}

// Has to come before the base Destroy: that empties Host, and DropSeparator finds a separator's
// parent by comparing with it. Going from the end keeps the remaining indexes valid.
void TToolBarHelper_StatusBar::Destroy() {
  // Separators still in a living host go with the helper.
  while (!Separators.empty()) DropSeparator(static_cast<int32_t>(Separators.size()) - 1);
  TToolBarHelper::Destroy();
}

// Walks from the aligned edge inwards: first to last when left-aligned, last to first when
// right-aligned. Hidden items take no room and their separators are hidden too. With tbaNone the
// items stay where they are.
void TToolBarHelper_StatusBar::Layout() {
  if (!Host || Items.empty() || Alignment == tbaNone) return;
  Ref<TToolBarHelper> hold(this);
  ++UpdateCount;
  const int32_t inner = Host->Height - Margins.top - Margins.bottom;
  const int32_t count = GetCount();
  const bool right = Alignment == tbaRight;
  // The outermost visible item gets no separator on its far side.
  int32_t edge = -1;
  // Searches from the far end, against the direction of placement, and stops at the first visible
  // item.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = right ? i : count - 1 - i;
    TFrameControl* c = Items[static_cast<size_t>(k)].Control;
    if (c && c->GetVisible()) {
      edge = k;
      break;
    }
  }
  int32_t x = right ? Host->Width - Margins.right : Margins.left;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = right ? count - 1 - i : i;
    TFrameControl* c = Items[static_cast<size_t>(k)].Control;
    TFrameDivControl* separator = k < static_cast<int32_t>(Separators.size()) ? Separators[static_cast<size_t>(k)] : nullptr;
    if (!c || !c->GetVisible()) {
      if (separator) separator->SetVisible(false);
      continue;
    }
    c->SetSize(c->Width, inner);
    const int32_t y = Margins.top + (Host->Height - c->Height - Margins.top - Margins.bottom) / 2;
    // The slot may be wider than the control. Left-aligned from x = 6, a label 50 wide with a
    // minimum of 80 moves x to 86; a separator 10 wide stands there and the next item starts at
    // 96.
    const int32_t advance = std::max(c->Width, k < static_cast<int32_t>(MinWidths.size()) ? MinWidths[static_cast<size_t>(k)] : 0);
    if (right) {
      x -= advance;
      c->SetPosition(x, y);
    } else {
      c->SetPosition(x, y);
      x += advance;
    }
    if (!separator) continue;
    const bool shown = k != edge;
    separator->SetVisible(shown);
    if (!shown) continue;
    separator->SetSize(separator->Width, inner);
    if (right) {
      x -= separator->Width;
      separator->SetPosition(x, y);
    } else {
      separator->SetPosition(x, y);
      x += separator->Width;
    }
  }
  --UpdateCount;
}

// ---- TFrameDivControl ------------------------------------------------------------

TFrameDivControl::TFrameDivControl(TDrawFrame* frame) : TFrameControl(frame) {
  SetName(u"separator");
  const double scale = ScaleXOf(this);
  TFrameControl* root = GetRoot();
  // Takes its first height from the root control, less 3 scaled pixels at top and bottom and not
  // below 0. A status bar's layout replaces it with the height between the margins.
  SetSize(Trunc(10 * scale), std::max(0, (root && root != this ? root->Height : 0) - 2 * Trunc(3 * scale)));
}

void TFrameDivControl::Paint(TDrawSurface* surface) {
  if (!surface) return;
  TControlStyles* styles = GetStyles();
  const int32_t inset = Trunc(3 * ScaleXOf(this));
  // Two lines of one pixel side by side, shadow then light, give the engraved look; at width 10
  // they fill columns 5 and 6.
  const int32_t x = Width / 2;
  surface->FillRectAlpha(TRect{x, inset, x + 1, Height - inset}, styles->DividerShadow);
  surface->FillRectAlpha(TRect{x + 1, inset, x + 2, Height - inset}, styles->DividerLight);
}

// ---- TFramePublishButton ----------------------------------------------------------

TFramePublishButton::TFramePublishButton(TDrawFrame* frame) : TFrameControl(frame) {}

void TFramePublishButton::AfterConstruction() {
  TFrameControl::AfterConstruction();
  // One list for each look, still empty; LookImage has them filled on first need.
  for (T9PatchList*& list : Slices) list = new T9PatchList;
  Caption = CreateFrameCaption(CreateChildFrame(), u"caption");
  if (Caption) {
    TRefObject::Release(Caption);
    Caption->GetEvents()->Subscribe(fnContentChanged, this);
  }
  LayoutCaption();
}

// The button owns the rendered pictures, the slice lists and Image. It ends its subscription to
// the caption before the base class is destroyed.
void TFramePublishButton::Destroy() {
  for (int i = 0; i < 4; ++i) {
    TRefObject::Free(std::exchange(Rendered[i], nullptr));
    if (Slices[i]) {
      NineSliceClearList(*Slices[i]);
      delete std::exchange(Slices[i], nullptr);
    }
  }
  TRefObject::Free(std::exchange(Image, nullptr));
  if (Caption && Caption->Events) Caption->Events->UnsubscribeAll(this);
  TFrameControl::Destroy();
}

void TFramePublishButton::SetText(const std::u16string& text) {
  CaptionText = text;
  if (Caption) Caption->SetText(text);
}

void TFramePublishButton::SetImage(TImage* image) {
  // The button takes the picture over and frees the one it had. Nil leaves it without a picture.
  TRefObject::Free(std::exchange(Image, image));
  Invalidate();
}

void TFramePublishButton::SetPaddings(const TRect& paddings) {
  Paddings = paddings;
  LayoutCaption();
}

void TFramePublishButton::SetAutoSizing(bool flag) {
  AutoSizing = flag;
  LayoutCaption();
}

// With AutoSizing the button follows the caption: a caption of 60 by 16 with paddings 10, 4, 10, 4
// makes it 80 by 24. Without it the caption fills the space inside the paddings, and the two max
// calls keep that rectangle from turning inside out on a small button.
void TFramePublishButton::LayoutCaption() {
  if (!Caption || LayoutLock > 0) return;
  Ref<TFrameControl> hold(this);
  // Resizing the button calls Resized, and a change in the caption can arrive in HandleEvent; both
  // lead back here. The lock ends that loop.
  ++LayoutLock;
  if (AutoSizing) {
    Caption->AutoSize(kPreferredSize);
    Caption->SetPosition(Paddings.left, Paddings.top);
    SetSize(Caption->Width + Paddings.left + Paddings.right, Caption->Height + Paddings.top + Paddings.bottom);
  } else {
    Caption->SetBounds(TRect{Paddings.left, Paddings.top, std::max(Paddings.left, Width - Paddings.right),
                             std::max(Paddings.top, Height - Paddings.bottom)});
  }
  --LayoutLock;
}

void TFramePublishButton::Resized() {
  // While AutoSizing is on, this sets a size given from outside back to the one the caption asks
  // for.
  LayoutCaption();
  TFrameControl::Resized();
}

void TFramePublishButton::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender == Caption && value == fnContentChanged && AutoSizing) LayoutCaption();
}

void TFramePublishButton::EnabledChanged() {
  TFrameControl::EnabledChanged();
  Invalidate();
}

// Pressed goes before hot. The disabled look is not known here; Paint chooses it.
uint8_t TFramePublishButton::Look() const {
  if (Press.IsPressed()) return plPressed;
  return Press.IsHot() ? plHot : plNormal;
}

void TFramePublishButton::LookChanged(uint8_t before) {
  if (Look() != before) Invalidate();
}

void TFramePublishButton::MouseEvent(TFrameMouseData* m) {
  if (m) {
    const uint8_t before = Look();
    if (m->Kind == mkDown || m->Kind == mkDoubleClick) {
      // Only the left button alone, with no modifier, presses; any other press hovers.
      Press.Hover(0);
      Press.Hold(m->Button == mbtLeft && m->Bits == mbLeft ? 0 : kNoPart);
    } else if (m->Kind == mkMove) {
      // A move without the left button ends a press whose release did not arrive here. With the
      // button held, nothing changes, so a drag keeps the look it had.
      if (!(m->Bits & mbLeft)) {
        Press.Hover(0);
        Press.Hold(kNoPart);
      }
    } else if (m->Kind == mkUp && m->Button == mbtLeft && MouseButtonsOf(m->Bits) == 0) {
      // The last button let go clicks wherever the press began and wherever the
      // pointer is: a press dragged onto the button and one dragged off it both click.
      Ref<TFrameControl> hold(this);
      Press.Hover(0);
      Press.Hold(kNoPart);
      // State and repaint are settled before Click, because its handlers may remove the button.
      // The hold keeps the object alive until the return, and nothing is read after Click.
      LookChanged(before);
      TFrameControl::MouseEvent(m);
      Click();
      return;
    }
    LookChanged(before);
  }
  TFrameControl::MouseEvent(m);
}

void TFramePublishButton::MouseLeave(TDrawFrame* frame) {
  const uint8_t before = Look();
  Press.Reset();
  LookChanged(before);
  TFrameControl::MouseLeave(frame);
}

// Returns a picture the button keeps, so callers must not free it. Without slices for a look it
// falls back to the normal one; the recursion ends there, as the normal look without slices
// returns nil.
TImage* TFramePublishButton::LookImage(uint8_t look) {
  if (look > plDisabled || Width < 1 || Height < 1) return nullptr;
  T9PatchList* list = Slices[look];
  // Asked again at each call while the list stays empty, but not once it has entries.
  if (list && list->Count == 0 && OnFillSlices) OnFillSlices(this, look, *list);
  if (!list || list->Count == 0) {
    // A look without pictures shows the normal one.
    if (look == plNormal) return nullptr;
    return LookImage(plNormal);
  }
  // The rendered picture is kept for each look and made anew only when the size differs, for
  // example after a change from 80 to 100 pixels in width.
  if (Rendered[look] && RenderedSize[look] == TSize{Width, Height}) return Rendered[look];
  TRefObject::Free(std::exchange(Rendered[look], nullptr));
  Rendered[look] = NineSliceRenderList(Width, Height, *list);
  RenderedSize[look] = TSize{Width, Height};
  return Rendered[look];
}

void TFramePublishButton::Paint(TDrawSurface* surface) {
  if (!surface) return;
  if (TImage* picture = LookImage(IsEnabled() ? Look() : plDisabled)) surface->DrawImageAt(picture, TRect{0, 0, Width, Height}, 0, 0);
  if (Image && Caption) {
    const TRect c = Caption->GetBoundsRect();
    const int32_t w = Image->Width(), h = Image->Height();
    // The picture stands 4 pixels left of the caption, centred on its height: with the caption at
    // 30 and a width of 16, x is 10. LayoutCaption does not count the picture, so the left padding
    // must leave room for it, or it is drawn from 0 and reaches under the caption.
    surface->DrawImageAt(Image, TRect{0, 0, Width, Height}, std::max(0, c.left - w - 4), c.top + (c.bottom - c.top - h) / 2);
  }
}

// ---- creation and item creators ------------------------------------------------------

TToolBarHelper* CreateToolBar(TFrameControl* host, const std::u16string& name, bool registerInHost) {
  return Create<TToolBarHelper>(host, name, registerInHost);
}

TToolBarHelper_StatusBar* CreateStatusBar(TFrameControl* host, const std::u16string& name, bool registerInHost) {
  return Create<TToolBarHelper_StatusBar>(host, name, registerInHost);
}

TFrameControl* CreateStatusLabel(TToolBarHelper*, TDrawFrame* frame, const std::u16string& data) {
  TFrameCaption* caption = CreateFrameCaption(frame, u"");
  if (!caption) return nullptr;
  TRefObject::Release(caption);  // the host holds it
  // The data is the label's width in pixels; an empty or unreadable text gives 0.
  caption->AutoSize(std::max(0, FieldNumber(data, 0)));
  return caption;
}

namespace {

// The picture at the path or of the built-in resource of that name, size × size; nil
// when neither loads.
TBitmap* LoadToolImage(const std::u16string& path, int32_t size) {
  // A picture at the path goes before a built-in one of the same name.
  TImage* image = LoadImageFromPath(path);
  if (!image) {
    try {
      if (TResourceStream* stream = LoadResourceStream(path)) image = LoadImageFromStream(stream, path, true);
    } catch (...) {
      // A damaged built-in picture leaves the button without one.
      image = nullptr;
    }
  }
  if (!image) return nullptr;
  TBitmap* source = image->GetBitmap();
  TBitmap* result = nullptr;
  // The result is a separate 32-bit copy, so the loaded image can be released below. A size of 0
  // gives no picture, and the button is still made.
  if (source && size > 0) {
    auto* copy = Create<TDirectBitmap>(size, size, pfA8R8G8B8);
    // A copy at the wanted size (the same picture when it already has it).
    if (ResizeBitmap(copy, source))
      result = copy;
    else
      TRefObject::Free(copy);
  }
  ReleaseImage(image);
  return result;
}

}  // namespace

// The data reads "picture,size,width", with 16 and 24 for missing numbers. At scale 1.5,
// "save,16,24" gives a picture of 24 by 24 and a button 36 wide. An empty first field means no
// picture.
TFrameControl* CreateToolButtonItem(TToolBarHelper* helper, TDrawFrame* frame, const std::u16string& data) {
  TFrameButton* button = ButtonFactory(frame, u"");
  if (!button) return nullptr;
  TRefObject::Release(button);  // the host holds it
  button->SetWidthFlags(bsfTakeGivenSize);
  // This makes clicks reach the helper, since AddItemControl inserts the button without
  // subscribing to them.
  if (helper) button->GetEvents()->Subscribe(fnClick, helper);
  const double scale = ScaleXOf(button);
  const std::vector<std::u16string> fields = SplitFields(data);
  const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::u16string(); };
  if (!field(0).empty()) {
    const int32_t size = Trunc(FieldNumber(field(1), 16) * scale);
    if (TBitmap* bitmap = LoadToolImage(field(0), size)) {
      TFrameCaption* caption = button->GetCaption();
      AddFrameImage(caption, bitmap, true);
      // An existing spacer is used again, so the caption does not get a second one. It parts
      // picture and text and is hidden when there is no text, which would leave a lopsided gap.
      TFrameControl* spacer = caption->FindByName(u"spacer", false);
      if (!spacer) {
        spacer = CreateFramePanel(caption->CreateChildFrame(), u"spacer");
        TRefObject::Release(spacer);
      }
      spacer->SetSize(Trunc(3 * scale), 1);
      spacer->SetVisible(!caption->Text.empty());
    }
  }
  const int32_t width = FieldNumber(field(2), 24);
  if (width == -1) {
    button->SetWidthFlags(bsfFollowCaption);
    button->AutoSize(kPreferredSize);
  } else {
    button->AutoSize(Trunc(width * scale));
  }
  // Keeps the Tab key from stopping at the bar's buttons.
  button->SetTabStop(false);
  return button;
}

}  // namespace qv
