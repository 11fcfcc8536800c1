/*
 * Binds a thumbnail strip to its owner's file list and turns drags over it into an insert index.
 * SyncItems is the way in: it matches tiles to the given names, reuses those it can and keeps
 * ItemIndex, the map from name to tiles that the thumbnail callbacks look up. Tiles ask for
 * pictures through RequestPicture, the loader answers in ImageLoaded, and each tile of that name
 * gets its own copy. Drags inside the list and from other programs share one path:
 * CollectDragFiles fills DraggedNames, DragOver parts the tiles, and DragEnd reports the index
 * through OnFilesDropped. The strip never reorders itself on a drop; the owner changes its list
 * and syncs again.
 */
#include "app/FileListView.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/DragDropManager.h"
#include "controls/DropCaret.h"
#include "controls/FormServices.h"
#include "controls/FrameCaption.h"
#include "controls/ItemMoveAnimation.h"
#include "controls/SelectionFrames.h"
#include "controls/SlideItem.h"
#include "controls/StyledControl.h"
#include "controls/StylesStore.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/ProgramData.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "shell/AppPostman.h"
#include "shell/DragDrop.h"
#include "text/FontServices.h"

namespace qv {

namespace {

// Gives null while there is no application postman. Detach passes the new box's reference on to
// whoever called the factory.
TPostBox* AppPostBoxFactory(const TPostHandler& handler) {
  if (!AppPostman) return nullptr;
  return AppPostman->CreatePostBox(handler).Detach();
}

// The file name without folder and extension.
std::u16string CaptionOf(const std::u16string& path) {
  // Both slash kinds count as separators, and a path without one is taken whole. A path ending in
  // a slash gives an empty caption.
  size_t start = path.find_last_of(u"/\\");
  start = start == std::u16string::npos ? 0 : start + 1;
  std::u16string name = path.substr(start);
  // Only the last extension goes, and a leading dot is no extension: "a.b.mp4" becomes "a.b",
  // while ".mp4" stays as it is.
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

// Yields null for a missing item, an empty one or one whose inner control is of another kind, so
// callers can pass the result of GetItem straight in and test once.
TFrameSlideItem* SlideOf(TListViewItem* item) {
  return item && item->Inner && item->Inner->Is<TFrameSlideItem>() ? static_cast<TFrameSlideItem*>(item->Inner)
                                                                     : nullptr;
}

// Straight-alpha source-over of an A8R8G8B8 pixel.
uint32_t BlendOver(uint32_t dst, uint32_t src) {
  // Half-transparent black (alpha 128) over opaque white gives oa = 128 + 255 * 127 / 255 = 255
  // and each channel (0 + 255 * 255 * 127 / 255) / 255 = 127. The division by oa keeps the result
  // in straight alpha, not premultiplied.
  const uint32_t sa = src >> 24;
  if (sa == 0) return dst;
  if (sa == 255) return src;
  const uint32_t da = dst >> 24;
  const uint32_t oa = sa + da * (255 - sa) / 255;
  if (oa == 0) return 0;
  uint32_t out = oa << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    const uint32_t c = (s * sa + d * da * (255 - sa) / 255) / oa;
    out |= std::min<uint32_t>(c, 255) << shift;
  }
  return out;
}

// Overwrites the pixels, alpha included, without blending. The rectangle is clipped to the bitmap
// and its right and bottom edges are exclusive, so a badge larger than the drag image is cut off
// instead of writing outside the rows.
void FillBitmap(TDirectBitmap* b, const TRect& r, uint32_t color) {
  for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, b->Height()); ++y)
    for (int32_t x = std::max(r.left, 0); x < std::min(r.right, b->Width()); ++x) b->Row32(y)[x] = color;
}

}  // namespace

// A global that the helper's constructor hands to its loader, so a replacement has to be set
// before the helper is created.
TPostBoxFactory FileListPostBoxFactory = TPostBoxFactory::Function<&AppPostBoxFactory>();

// ---- TFrameFileListView --------------------------------------------------------------------

void TFrameFileListView::MakeDragImage(TDragDropData* drag, TFrameMouseData* press) {
  if (OnDragImage) OnDragImage(this, drag, press);
}

// Without a handler, or when it refuses, the base class is not called and no drag starts. The
// helper's handler is CollectDragFiles, which refuses when there are no names to drag.
void TFrameFileListView::BeginDrag(TFrameMouseData* press) {
  if (!OnBeginDrag || !OnBeginDrag(this, press)) return;
  DragAccepted = true;
  TFrameListView::BeginDrag(press);
}

// Serves as the notification for each move of a drag; the index passes through unchanged, because
// the helper works out its own from the pointer.
int32_t TFrameFileListView::AdjustDropIndex(TDragDropData*, TFrameMouseData* mouse, int32_t index) {
  if (OnDragOver) OnDragOver(this, mouse);
  return index;
}

// Ends the drag for the handler, which receives the opposite of flag: false here arrives in
// TVCListViewHelper::DragEnd as a drop, true as a cancelled drag. The caller gets flag back
// unchanged.
bool TFrameFileListView::CanDropAt(TDragDropData* drag, TFrameMouseData* mouse, bool flag) {
  DragAccepted = false;
  if (OnDragEnd) OnDragEnd(this, mouse, drag, !flag);
  return flag;
}

// ---- TVCListViewHelper -----------------------------------------------------------------------

TVCListViewHelper::TVCListViewHelper(TFrameControl* parent) : Parent(parent) {
  // The default factory makes slide tiles. An owner may put its own in place before the first
  // InsertItem; InsertItem fills in file name and caption only for slide items.
  ItemFactory = TFileListItemFactory::Bind<&TVCListViewHelper::NewItem>(this);
  // Without a parent the view, loader and hint stay null. Layout, SyncItems, InsertItem and the
  // picture requests test for that and do nothing.
  if (!parent) return;
  parent->GetEvents()->Subscribe(fnResized, this);
  if (TDrawFrame* f = parent->CreateChildFrame()) {
    ListView = Create<TFrameFileListView>(f);
    // The parent's tree keeps the control alive, so the reference from Create is given back at
    // once. The field is then a plain pointer that HandleEvent clears on fnDestroyed. The caret
    // and the hint below are handled the same way.
    TRefObject::Release(ListView);
    ListView->OnTileSize = TTileSizeHandler::Bind<&TVCListViewHelper::TileSize>(this);
    ListView->SetWrap(false);
    ListView->RubberBandFactory = &CreateMouseDrawSelection;
    ListView->ItemFrameFactory = SelectionFrameFactory;
    ListView->OnBeginDrag = TFileListBeginDrag::Bind<&TVCListViewHelper::CollectDragFiles>(this);
    ListView->OnDragOver = TFileListDragOver::Bind<&TVCListViewHelper::DragOver>(this);
    ListView->OnDragEnd = TFileListDragEnd::Bind<&TVCListViewHelper::DragEnd>(this);
    ListView->OnDragImage = TFileListDragImage::Bind<&TVCListViewHelper::MakeDragImage>(this);
    // fnMouse is needed for the popup menu on a right button release, fnDestroyed to drop the
    // pointers before they dangle.
    ListView->GetEvents()->SubscribeMany({fnMouse, fnDestroyed}, this);
  }
  // Drags from other programs are optional: they need both a target factory and the form services
  // of the parent's window.
  if (DropTargetFactory)
    if (TFormServices* services = GetFormServices(parent)) {
      DropTarget = DropTargetFactory(services);
      if (DropTarget) {
        DropTarget->OnDragOver = TDragOverEvent::Bind<&TVCListViewHelper::OutsideOver>(this);
        DropTarget->OnDrop = TDropEvent::Bind<&TVCListViewHelper::OutsideDrop>(this);
        DropTarget->OnDragLeave = TDragLeaveEvent::Bind<&TVCListViewHelper::OutsideLeave>(this);
      }
    }
  // The caret lives in the viewport, not in the scrolling container, which is why DragOver adds
  // the container's position to its anchor. It stays hidden until a drag is accepted.
  if (ListView && ListView->Viewport)
    if (TDrawFrame* f = ListView->Viewport->CreateChildFrame()) {
      Caret = Create<TFrameDragDropCaret>(f);
      TRefObject::Release(Caret);
      Caret->SetVisible(false);
    }
  Loader = new TImageTaskPoolEx(FileListPostBoxFactory);
  Loader->OnImageLoaded = TImageLoadedEvent::Bind<&TVCListViewHelper::ImageLoaded>(this);
  if (TDrawFrame* f = parent->CreateChildFrame()) {
    DropHint = Create<TFrameCaption>(f);
    TRefObject::Release(DropHint);
    TFontParams font;
    parent->GetFont(font);
    font.Size = 15;
    font.Style = 0;
    font.Color = MakeFColor(100, 100, 100);
    DropHint->SetOwnFont(font, 2 | 4 | 8);
    DropHint->SetAlignment(caCenter);
  }
  Retranslate();
  Layout();
}

// Callbacks are cut before the objects behind them are freed, so nothing can call into a
// half-destroyed helper. The index goes first, as its item pointers are not counted.
void TVCListViewHelper::Destroy() {
  ItemIndex.clear();
  if (ListView)
    for (int32_t i = 0; i < ListView->GetCount(); ++i) ReleaseItemMoveHelper(ListView->GetItem(i));
  if (ListView && ListView->Events) ListView->Events->UnsubscribeAll(this);
  // The view may outlive this helper (a frame frees the helper before its children):
  // nothing of the view may call back into it afterwards.
  if (ListView) {
    ListView->OnTileSize = TTileSizeHandler();
    ListView->OnBeginDrag = TFileListBeginDrag();
    ListView->OnDragOver = TFileListDragOver();
    ListView->OnDragEnd = TFileListDragEnd();
    ListView->OnDragImage = TFileListDragImage();
  }
  if (Parent && Parent->Events) Parent->Events->UnsubscribeAll(this);
  // The field is null before the loader is freed, so a tile that cancels its request during the
  // teardown finds no loader in CancelPicture and returns.
  if (TImageTaskPoolEx* loader = std::exchange(Loader, nullptr)) {
    loader->OnImageLoaded = TImageLoadedEvent();
    TRefObject::Free(loader);
  }
  if (ListView)
    for (int32_t i = 0; i < ListView->GetCount(); ++i)
      if (TFrameSlideItem* slide = SlideOf(ListView->GetItem(i))) {
        slide->OnRequest = TSlideImageRequest();
        slide->OnCancel = TSlideImageRequest();
      }
  // The target is emptied of handlers and detached before it is freed; a drag still hovering over
  // the window then has no way back into this object.
  if (TDragDropTarget* target = std::exchange(DropTarget, nullptr)) {
    target->OnDragOver = TDragOverEvent();
    target->OnDrop = TDropEvent();
    target->OnDragLeave = TDragLeaveEvent();
    target->Detach();
    TRefObject::Free(target);
  }
  if (OutsideMouse) TRefObject::Free(OutsideMouse);
  OutsideMouse = nullptr;
  DragHandle = nullptr;
  // The names can carry objects, such as preset copies, which the list does not free by itself;
  // they are cleared with it first.
  if (DraggedNames) DraggedNames->ClearWithObjects(true);
  TRefObject::Free(DraggedNames);
  DraggedNames = nullptr;
  TEventHandler::Destroy();
}

// Fractions are cut off, not rounded: 160 x 121 at zoom 0.5 gives 80 x 60.
TSize TVCListViewHelper::TileSize(TSize base, double zoom) {
  return TSize{int32_t(base.cx * zoom), int32_t(base.cy * zoom)};
}

void TVCListViewHelper::SizeTiles() {
  if (!ListView || !ListView->Viewport) return;
  // The tiles follow the viewport's height, which loses the bar's thickness once the
  // strip scrolls: two passes settle both.
  for (int pass = 0; pass < 2; ++pass) {
    // Leaves a scaled margin of 3 and keeps tiles at 4:3. A viewport 123 high at scale 1 gives h =
    // 120 and a tile of 160 x 120. The division comes first, so the width is always a multiple of
    // 4. A viewport lower than the margin gives an empty tile, not a negative one.
    const int32_t h = ListView->Viewport->Height - int32_t(3 * ScaleYOf(ListView));
    const TSize tile{std::max(h, 0) / 3 * 4, std::max(h, 0)};
    // At zoom 1 TileSize returns the base size unchanged, so the size computed here is the one
    // shown.
    ListView->Zoom = 1.0;
    if (tile.cx == ListView->BaseTileSize.cx && tile.cy == ListView->BaseTileSize.cy) break;
    ListView->SetTileSize(tile);
  }
  const TSize tile = ListView->GetTileSize();
  for (int32_t i = 0; i < ListView->GetCount(); ++i)
    if (TFrameControl* inner = ListView->GetItem(i)->Inner) inner->SetSize(tile.cx, tile.cy);
}

void TVCListViewHelper::Layout() {
  if (!Parent || !ListView) return;
  ListView->SetBounds(TRect{0, 0, Parent->Width, Parent->Height});
  SizeTiles();
  // The hint is centred and never wider than the parent: 200 wide in a parent of 500 runs from 150
  // to 350. It shows only while there are no tiles.
  if (DropHint) {
    const int32_t w = std::min(DropHint->GetPreferredWidth(), Parent->Width);
    const int32_t h = DropHint->GetPreferredHeight(w);
    DropHint->SetBounds(TRect{(Parent->Width - w) / 2, (Parent->Height - h) / 2, (Parent->Width - w) / 2 + w,
                              (Parent->Height - h) / 2 + h});
    DropHint->SetVisible(ListView->GetCount() == 0);
  }
}

// The new text changes the hint's preferred size, so it has to be laid out again after each
// language change.
void TVCListViewHelper::Retranslate() {
  if (DropHint) DropHint->SetText(Translate(u"MainForm", u"Label_DropHere", u"Add Video File?"));
  Layout();
}

void TVCListViewHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == Parent && value == fnResized) {
    Layout();
    return;
  }
  if (sender == ListView) {
    // The caret is a child of the view's viewport and goes with it, so both pointers are cleared
    // together. Later calls then stop at their null tests.
    if (value == fnDestroyed) {
      ListView = nullptr;
      Caret = nullptr;
      return;
    }
    if (value == fnMouse) {
      auto* m = NotifyObject<TFrameMouseData>(param);
      if (m && m->Kind == mkUp && m->Button == mbtRight && OnPopup) OnPopup(ListView, m);
    }
    return;
  }
  // InsertItem subscribes to each tile it makes, so a tile destroyed by someone else is taken out
  // of the index here.
  if (value == fnDestroyed && sender && sender->Is<TListViewItem>()) {
    Forget(static_cast<TListViewItem*>(sender));
    return;
  }
  TEventHandler::HandleEvent(sender, value, param);
}

// Lists that become empty are removed with their name, so ItemCountOf and ImageLoaded can treat an
// absent name as a file without tiles.
void TVCListViewHelper::Forget(TListViewItem* item) {
  // An item is listed under its file name; only one kept elsewhere needs the search.
  if (auto it = ItemIndex.find(item->GetName()); it != ItemIndex.end()) {
    const size_t before = it->second.size();
    std::erase(it->second, item);
    const bool found = it->second.size() != before;
    if (it->second.empty()) ItemIndex.erase(it);
    if (found) return;
  }
  for (auto it = ItemIndex.begin(); it != ItemIndex.end();) {
    std::erase(it->second, item);
    it = it->second.empty() ? ItemIndex.erase(it) : std::next(it);
  }
}

int32_t TVCListViewHelper::ItemCountOf(const std::u16string& name) const {
  auto it = ItemIndex.find(name);
  return it == ItemIndex.end() ? 0 : int32_t(it->second.size());
}

TFrameControl* TVCListViewHelper::NewItem(TVCListViewHelper*, TDrawFrame* frame, const std::u16string&) {
  auto* item = Create<TFrameSlideItem>(frame, ListView, nullptr);
  item->OnRequest = TSlideImageRequest::Bind<&TVCListViewHelper::RequestPicture>(this);
  item->OnCancel = TSlideImageRequest::Bind<&TVCListViewHelper::CancelPicture>(this);
  return item;
}

// Clamps the index, so anything past the end appends. The tile is not entered in ItemIndex here:
// the caller must do that, as SyncItems does, or the tile will receive no thumbnails.
TListViewItem* TVCListViewHelper::InsertItem(int32_t index, const std::u16string& name) {
  if (!ListView) return nullptr;
  index = std::clamp(index, 0, ListView->GetCount());
  TListViewItem* item = ListView->InsertListItem(index);
  if (!item) return nullptr;
  item->SetName(name);
  item->GetEvents()->Subscribe(fnDestroyed, this);
  if (TDrawFrame* f = item->CreateChildFrame()) {
    TFrameControl* inner = ItemFactory ? ItemFactory(this, f, name) : nullptr;
    if (inner) {
      if (auto* slide = dynamic_cast<TFrameSlideItem*>(inner)) {
        slide->SetFileName(name);
        slide->SetCaption(CaptionOf(name));
      }
      item->SetInner(inner);
      const TSize tile = ListView->GetTileSize();
      inner->SetSize(tile.cx, tile.cy);
      // The item's tree now holds the inner control, so the reference from the factory is
      // released. A custom factory must therefore return a reference of its own.
      TRefObject::Release(inner);
    }
  }
  return item;
}

// Works in three steps: claim one existing tile per listed name, free the tiles left over, then
// walk the names in order and place or create each tile. With tiles A, B, C and names B, A, A,
// tile C is freed, B and A move to 0 and 1, and a second A is created at 2. Reused tiles keep
// their loaded pictures. The result is the number of names, even without a view.
int32_t TVCListViewHelper::SyncItems(const std::vector<std::u16string>& names) {
  if (!ListView) return int32_t(names.size());
  std::unordered_map<std::u16string, std::vector<TListViewItem*>> fresh;
  for (const std::u16string& name : names) {
    auto it = ItemIndex.find(name);
    if (it == ItemIndex.end() || it->second.empty()) continue;
    fresh[name].push_back(it->second.front());
    // Each tile is claimed once, so a file listed twice needs two tiles; the second entry finds
    // none left and gets a new one below.
    it->second.erase(it->second.begin());
    if (it->second.empty()) ItemIndex.erase(it);
  }
  ListView->BeginUpdate();
  // Claimed tiles are now missing from ItemIndex. CancelPicture also looks here, so freeing one
  // tile does not cancel a picture that a kept tile of the same file is waiting for.
  FKept = &fresh;
  // What is left names files no longer listed.
  std::vector<TListViewItem*> gone;
  for (auto& entry : ItemIndex)
    for (TListViewItem* item : entry.second) gone.push_back(item);
  // Must happen before the tiles are freed, since CancelPicture follows the pointers in the index.
  ItemIndex.clear();
  // The last first: a child taken from the end leaves no later siblings to renumber.
  std::sort(gone.begin(), gone.end(), [](TListViewItem* a, TListViewItem* b) { return a->Index > b->Index; });
  for (TListViewItem* item : gone) {
    // These tiles have already left the index, so Forget has nothing to do for them.
    if (item->Events) item->Events->Unsubscribe(fnDestroyed, this);
    if (TFrameControl* parent = item->Parent)
      if (TFrameControl* child = parent->DeleteChild(item->Index)) TRefObject::Free(child);
  }
  for (int32_t j = 0; j < int32_t(names.size()); ++j) {
    auto it = fresh.find(names[j]);
    if (it != fresh.end() && !it->second.empty()) {
      TListViewItem* item = it->second.front();
      it->second.erase(it->second.begin());
      // Positions are filled from the front, so everything before j is already final when tile j
      // is moved.
      item->SetIndex(j);
      ItemIndex[names[j]].push_back(item);
    } else if (TListViewItem* item = InsertItem(j, names[j])) {
      ItemIndex[names[j]].push_back(item);
    }
  }
  // The map is local to this call; the pointer must be cleared before it goes out of scope.
  FKept = nullptr;
  SizeTiles();
  ListView->EndUpdate(300);
  // The strip's bar may have come or gone with the new count.
  SizeTiles();
  if (DropHint) DropHint->SetVisible(ListView->GetCount() == 0);
  return int32_t(names.size());
}

// ---- Thumbnails ------------------------------------------------------------------------------

void TVCListViewHelper::RequestPicture(TFrameSlideItem*, const std::u16string& name, TSize size) {
  // A tile without a name or not yet given a size has nothing to load.
  if (!Loader || name.empty() || size.cx < 1 || size.cy < 1) return;
  Loader->AddTask(name, name, size, true, false);
  Loader->Dispatch();
}

void TVCListViewHelper::CancelPicture(TFrameSlideItem* slide, const std::u16string& name, TSize) {
  if (!Loader) return;
  // Requests are keyed by name: another tile of the file may still wait for it.
  for (auto* index : {&ItemIndex, FKept}) {
    if (!index) continue;
    auto it = index->find(name);
    if (it != index->end())
      for (TListViewItem* item : it->second)
        if (item->Inner != slide) return;
  }
  Loader->RemoveTask(name);
}

// The result is matched by name, so one load serves all tiles of a file listed more than once. A
// result for a file no longer listed is ignored.
void TVCListViewHelper::ImageLoaded(int32_t, TThreadImageData*& request) {
  if (!request || !request->Result) return;
  auto it = ItemIndex.find(request->Name);
  if (it == ItemIndex.end()) return;
  // A copy of the list keeps the loop valid even if the index changes while a tile takes its
  // picture.
  const std::vector<TListViewItem*> items = it->second;
  for (TListViewItem* item : items) {
    TFrameSlideItem* slide = SlideOf(item);
    if (!slide) continue;
    // Each tile gets its own clone and keeps it when OfferImage returns true; a refused clone is
    // freed here.
    TImage* copy = request->Result->Clone();
    // The size asked for: a clip of another aspect gets a picture fitted inside it.
    if (!slide->OfferImage(copy, request->Size, request->Size)) TRefObject::Free(copy);
  }
}

// ---- Dragging -------------------------------------------------------------------------------

TPoint TVCListViewHelper::SlotOf(int32_t index) {
  const TSize tile = ListView->GetTileSize();
  const int32_t y = std::max(0, (ListView->Container->Height - tile.cy) / 2);
  return TPoint{int32_t(std::nearbyint(double(index) * tile.cx)), y};
}

int32_t TVCListViewHelper::InsertIndexAtX(int32_t screenX) {
  const int32_t n = ListView ? ListView->GetCount() : 0;
  if (n == 0) return 0;
  const int32_t x = ListView->Container->ScreenToClient(screenX, 0).x;
  const int32_t tw = std::max(ListView->GetTileSize().cx, 1);
  int32_t t = 0;
  // Finds the last tile starting left of x, then picks its nearer edge. With three tiles 160 wide,
  // x = 250 lies in tile 1 (160 to 320), 70 from the right edge and 90 from the left, so the
  // result is 2. A tie goes to the left edge. The result ranges from 0 to the tile count, which
  // means after the last tile.
  for (int32_t j = 0; j < n; ++j)
    if (SlotOf(j).x < x) t = j;
  const int32_t left = SlotOf(t).x;
  const int32_t next = t + 1 < n ? SlotOf(t + 1).x : SlotOf(n - 1).x + tw;
  return std::abs(next - x) < std::abs(x - left) ? t + 1 : t;
}

bool TVCListViewHelper::PointerOverList(TPoint screen) {
  if (!ListView) return false;
  const TRect v = ListView->ViewportScreenRect();
  // Left and top edges count as inside, right and bottom as outside.
  return screen.x >= v.left && screen.x < v.right && screen.y >= v.top && screen.y < v.bottom;
}

int32_t TVCListViewHelper::CaretWidth() {
  TIniList* section = ListView ? ListView->GetStyles()->Store->Sheet()->FindSection(u"list") : nullptr;
  const std::u16string text = TIniList::GetString(TIniList::FindValue(section, u"caretwidth"));
  int32_t width = 0;
  for (char16_t c : text) {
    // The whole text must be digits, so "12px" falls back to 9. The limit is tested before each
    // further digit, which keeps the multiplication far from overflow.
    if (c < u'0' || c > u'9' || width > 1000) return 9;
    width = width * 10 + (c - u'0');
  }
  return width > 0 ? width : 9;
}

bool TVCListViewHelper::CollectDragFiles(TFrameFileListView*, TFrameMouseData*) {
  if (!DraggedNames) DraggedNames = Create<TStringList>();
  DraggedNames->ClearWithObjects(true);
  // OutsideDrag chooses the source of the names: the drop target's data or the owner's selection.
  // OutsideOver must therefore set it before calling here.
  if (OutsideDrag) {
    std::vector<std::u16string> list;
    if (DropTarget) DropTarget->GetData(list);
    // Names are made full paths before filtering, the form in which the tiles' files are named.
    // What the filter rejects ends up in LeftOutNames.
    for (const std::u16string& name : list) DraggedNames->Add(ExpandFileName(name));
    LeftOutNames.clear();
    FilterVideoFiles(DraggedNames, &LeftOutNames);
  } else if (OnCollectFiles) {
    OnCollectFiles(DraggedNames);
  }
  const bool accepted = DraggedNames->GetCount() > 0;
  // The caret only gets its size and appears here; DragOver gives it a place.
  if (accepted && Caret && ListView) {
    Caret->SetSize(std::max(1, ListView->Scale(CaretWidth())), ListView->GetTileSize().cy);
    Caret->SetVisible(true);
  }
  return accepted;
}

void TVCListViewHelper::DragOver(TFrameFileListView*, TFrameMouseData* mouse) {
  if (!ListView || !mouse || !DraggedNames) return;
  const int32_t n = ListView->GetCount();
  if (DraggedNames->GetCount() >= n) return;
  if (!PointerOverList(mouse->ScreenPos)) {
    PlaceItems(false);
    return;
  }
  const int32_t k = InsertIndexAtX(mouse->ScreenPos.x);
  // Tiles before the insert index step 4 to the left and the others 4 to the right, which opens a
  // gap of 8. Each target is computed from the slot, not from the current position, so repeated
  // moves do not add up.
  for (int32_t i = 0; i < n; ++i) {
    TListViewItem* item = ListView->GetItem(i);
    TItemMoveHelper* helper = GetItemMoveHelper(item);
    if (!helper) continue;
    const TPoint slot = SlotOf(i);
    helper->SetFrom(slot);
    helper->MoveTo(ListView->AnimationTime, false, TPoint{slot.x + (i < k ? -4 : 4), slot.y});
  }
  TPoint anchor{0, 0};
  // At k equal to the tile count there is no tile to anchor to, so the caret goes to the right
  // edge of the last slot.
  if (TListViewItem* at = ListView->GetItem(k))
    anchor = at->GetPosition();
  else if (n > 0)
    anchor = TPoint{SlotOf(n - 1).x + ListView->GetTileSize().cx, SlotOf(n - 1).y};
  if (Caret) {
    const TPoint offset = ListView->Container->GetPosition();
    Caret->SetAnchors(TPoint{anchor.x + offset.x, anchor.y + offset.y});
    Caret->SetVisible(true);
  }
}

void TVCListViewHelper::PlaceItems(bool final) {
  if (!ListView) return;
  const TRect v = ListView->ViewportScreenRect();
  for (int32_t i = 0; i < ListView->GetCount(); ++i) {
    TListViewItem* item = ListView->GetItem(i);
    TItemMoveHelper* helper = FindItemMoveHelper(item);
    if (!helper) continue;
    helper->SetFrom(SlotOf(i));
    const TPoint p = item->ClientToScreen();
    const bool visible = p.x < v.right && v.left < p.x + item->Width;
    // A final placing, or a tile scrolled out of sight, needs no glide, so its move helper is
    // simply released.
    if (final || !visible) {
      ReleaseItemMoveHelper(item);
      continue;
    }
    // This tile is already heading for its slot; reversing it again would disturb the running
    // move.
    if (helper->To.x == helper->Origin.x && helper->To.y == helper->Origin.y) continue;
    const int32_t time = helper->Duration == 0 ? ListView->AnimationTime : -1;
    helper->Reverse(false, time);
  }
}

void TVCListViewHelper::DragEnd(TFrameFileListView*, TFrameMouseData* mouse, TDragDropData*, bool drop) {
  if (Caret) Caret->SetVisible(false);
  if (!ListView) return;
  // A release away from the strip is no drop: the tiles glide back and the order stays.
  if (!drop || !mouse || !PointerOverList(mouse->ScreenPos)) {
    PlaceItems(false);
    return;
  }
  // The tiles are settled before the owner is told, because OnFilesDropped may sync the list and
  // free or move them.
  const int32_t k = InsertIndexAtX(mouse->ScreenPos.x);
  PlaceItems(true);
  if (OnFilesDropped) OnFilesDropped(k);
  // The handler may have changed the list or destroyed the view, so both are read afresh. Index k
  // can be one past the end: with 3 tiles and k = 3, tile 2 is selected.
  if (ListView && ListView->GetCount() > 0) ListView->SetItemIndex(std::min(k, ListView->GetCount() - 1));
}

TImage* TVCListViewHelper::BuildDragImage(TPoint screen, TPoint& hotSpot) {
  if (!ListView || !DraggedNames || DraggedNames->GetCount() == 0) return nullptr;
  TListViewItem* under = ListView->GetItem(ListView->IndexAt(screen));
  TFrameSlideItem* slide = SlideOf(under);
  if (!slide || !slide->Picture) return nullptr;
  const TRect pr = slide->GetPictureRect();
  const int32_t w = pr.right - pr.left, h = pr.bottom - pr.top;
  if (w < 1 || h < 1) return nullptr;
  // At most five pictures are stacked, each 5 pixels further right and down. Three names give a
  // shift of 10; seven give 20, while the badge still shows 7.
  const int32_t n = std::min(DraggedNames->GetCount(), 5);
  const int32_t shift = 5 * n - 5;
  TStylesStore* store = ListView->GetStyles()->Store;
  // The alpha is cleared, so the corners that the stack leaves uncovered stay transparent.
  const uint32_t back = store->LookColor(u"", u"dragback", 0xFFFFFFFFu) & 0x00FFFFFFu;
  auto* bitmap = Create<TDirectBitmap>(w + shift, h + shift, pfA8R8G8B8);
  FillBitmap(bitmap, TRect{0, 0, bitmap->Width(), bitmap->Height()}, back);
  int32_t m = 0;
  // One pass over the tiles finds the names only if DraggedNames is in list order; m waits at a
  // name until its tile comes by.
  for (int32_t i = 0; i < ListView->GetCount() && m < n; ++i) {
    TFrameSlideItem* s = SlideOf(ListView->GetItem(i));
    if (!s || s->GetFileName() != DraggedNames->GetString(m)) continue;
    if (s->Picture)
      DrawImageRectScaled(s->Picture, TRect{0, 0, s->Picture->Width(), s->Picture->Height()}, bitmap,
                          TRect{5 * m, 5 * m, 5 * m + w, 5 * m + h}, true);
    ++m;
  }
  // The picture under the pointer is drawn last and in front, whatever its place among the dragged
  // names.
  DrawImageRectScaled(slide->Picture, TRect{0, 0, slide->Picture->Width(), slide->Picture->Height()}, bitmap,
                      TRect{shift, shift, shift + w, shift + h}, true);
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint32_t* row = bitmap->Row32(y);
    // Scales only the alpha, so an opaque pixel goes from 255 to 159. The badge is drawn
    // afterwards and keeps full strength.
    for (int32_t x = 0; x < bitmap->Width(); ++x) row[x] = (((row[x] >> 24) * 160 / 256) << 24) | (row[x] & 0xFFFFFF);
  }
  if (DraggedNames->GetCount() > 1) {
    TFontParams font;
    ListView->GetFont(font);
    font.Size = 12;
    font.Style = 0;
    const uint32_t badge = store->LookColor(u"", u"dragbadge", 0xFFE05020u) | 0xFF000000u;
    // The font's own colour is saved as the fill before it is replaced: the text and the 2 pixel
    // border take the badge colour, the inside takes this one.
    const uint32_t ink = FColorToFColorA(font.Color, 255);
    font.Color = MakeFColor(uint8_t(badge >> 16), uint8_t(badge >> 8), uint8_t(badge));
    const std::u16string text = [&] {
      const std::string s = std::to_string(DraggedNames->GetCount());
      return std::u16string(s.begin(), s.end());
    }();
    TPoint offset;
    TImage* textImage = RenderTextImage(font, text, 1, int32_t(text.size()), offset);
    const int32_t tw = textImage ? textImage->Width() : 8 * int32_t(text.size());
    const int32_t th = textImage ? textImage->Height() : 14;
    // The badge is at least as wide as it is high: text of 8 x 14 gives a square of 22.
    const int32_t ow = std::max(tw + 8, th + 8), oh = th + 8;
    const int32_t ox = (bitmap->Width() - ow) / 2, oy = (bitmap->Height() - oh) / 2;
    FillBitmap(bitmap, TRect{ox, oy, ox + ow, oy + oh}, badge);
    FillBitmap(bitmap, TRect{ox + 2, oy + 2, ox + ow - 2, oy + oh - 2}, ink);
    if (textImage) {
      if (TBitmap* tb = textImage->Store()->GetBitmap(0, pfA8R8G8B8, TDirectBitmap::StaticClassInfo())) {
        auto* src = static_cast<TDirectBitmap*>(tb);
        const int32_t tx = ox + (ow - tw) / 2, ty = oy + (oh - th) / 2;
        for (int32_t y = 0; y < th; ++y)
          for (int32_t x = 0; x < tw; ++x)
            if (tx + x >= 0 && tx + x < bitmap->Width() && ty + y >= 0 && ty + y < bitmap->Height())
              bitmap->Row32(ty + y)[tx + x] = BlendOver(bitmap->Row32(ty + y)[tx + x], src->Row32(y)[x]);
      }
      TRefObject::Free(textImage);
    }
  }
  const TPoint origin = slide->ClientToScreen();
  // The pointer keeps its place on the front picture, which sits at (shift, shift) in the bitmap.
  // MakeDragImage subtracts this from the pointer again, so the drag begins with that picture
  // exactly over the one in the tile.
  hotSpot = TPoint{screen.x - (origin.x + pr.left) + shift, screen.y - (origin.y + pr.top) + shift};
  return ImageFromBitmap(bitmap, true, u"");
}

void TVCListViewHelper::MakeDragImage(TFrameFileListView*, TDragDropData* drag, TFrameMouseData* press) {
  if (!drag || !press) return;
  TPoint hot;
  TImage* image = BuildDragImage(press->ScreenPos, hot);
  if (!image) return;
  drag->SetImage(image, TPoint{press->ScreenPos.x - hot.x, press->ScreenPos.y - hot.y});
}

// ---- Drags from other programs ------------------------------------------------------------

bool TVCListViewHelper::OutsideOver(TDragDropTarget* target, TPoint screen, TPoint, TDragOverInfo& info) {
  if (!ListView) return false;
  // One mouse object is reused for the whole drag, since the methods shared with inside drags
  // expect one.
  if (!OutsideMouse) OutsideMouse = Create<TMouseDataEx>();
  OutsideMouse->Kind = mkMove;
  OutsideMouse->Bits = 0;
  OutsideMouse->ScreenPos = screen;
  // The names are read once, on entering; later moves work with the collected list.
  if (target && target->Phase == dpEntered) {
    OutsideDrag = true;
    CollectDragFiles(ListView, OutsideMouse);
  }
  const bool accepted = OutsideDrag && DraggedNames && DraggedNames->GetCount() > 0;
  if (accepted) DragOver(ListView, OutsideMouse);
  info.Effect = deMove;
  return accepted;
}

bool TVCListViewHelper::OutsideDrop(TDragDropTarget*, TPoint screen, TPoint, uint8_t, uint8_t, int32_t& effect) {
  if (!ListView) return false;
  if (!OutsideMouse) OutsideMouse = Create<TMouseDataEx>();
  OutsideMouse->Kind = mkMove;
  OutsideMouse->Bits = 0;
  OutsideMouse->ScreenPos = screen;
  const bool accepted = OutsideDrag && DraggedNames && DraggedNames->GetCount() > 0;
  if (accepted) {
    ListView->ClearSelection();
    DragEnd(ListView, OutsideMouse, nullptr, true);
  }
  // Reset only after DragEnd, so the OnFilesDropped handler can still tell from OutsideDrag where
  // the files came from.
  DragHandle = nullptr;
  OutsideDrag = false;
  effect = deMove;
  return accepted;
}

// DraggedNames is kept; the next CollectDragFiles empties it. Until then the cleared flag keeps
// OutsideOver and OutsideDrop from accepting those old names.
void TVCListViewHelper::OutsideLeave(TDragDropTarget*) {
  OutsideDrag = false;
  DragHandle = nullptr;
  if (Caret) Caret->SetVisible(false);
  PlaceItems(false);
}

}  // namespace qv
