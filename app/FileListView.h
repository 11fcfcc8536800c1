// The converter window's strip of input files: a list view of thumbnail tiles fed by
// its owner (TVCListViewHelper), which keeps one tile per entry of the window's file
// list, loads the thumbnails in the background, reorders the files by dragging, takes
// video files dropped from other programs, draws the drag image and shows a drop hint
// while the list is empty.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/ThreadImageLoader.h"
#include "controls/ListView.h"
#include "core/Events.h"

namespace qv {

class TDragDropTarget;
class TFrameCaption;
class TFrameDragDropCaret;
class TFrameFileListView;
class TFrameSlideItem;
class TStringList;
class TThreadImageData;
class TVCListViewHelper;

using TFileListBeginDrag = TMethod<bool(TFrameFileListView* view, TFrameMouseData* mouse)>;
using TFileListDragOver = TMethod<void(TFrameFileListView* view, TFrameMouseData* mouse)>;
using TFileListDragEnd = TMethod<void(TFrameFileListView* view, TFrameMouseData* mouse, TDragDropData* drag, bool drop)>;
using TFileListDragImage = TMethod<void(TFrameFileListView* view, TDragDropData* drag, TFrameMouseData* press)>;

class TFrameFileListView : public TFrameListView {
  QV_CLASS(TFrameFileListView, TFrameListView)
 public:
  using TFrameListView::TFrameListView;

  void MakeDragImage(TDragDropData* drag, TFrameMouseData* press) override;
  void BeginDrag(TFrameMouseData* press) override;
  int32_t AdjustDropIndex(TDragDropData* drag, TFrameMouseData* mouse, int32_t index) override;
  bool CanDropAt(TDragDropData* drag, TFrameMouseData* mouse, bool flag) override;

  bool DragAccepted = false;
  TFileListBeginDrag OnBeginDrag;
  TFileListDragOver OnDragOver;
  TFileListDragEnd OnDragEnd;
  TFileListDragImage OnDragImage;
};

// (owner, item's frame, full file name): the inner control of a new tile.
using TFileListItemFactory = TMethod<TFrameControl*(TVCListViewHelper* owner, TDrawFrame* frame, const std::u16string& name)>;
using TFileListPopup = TMethod<void(TFrameListView* view, TFrameMouseData* mouse)>;
// Fills the names of the selected files (with their preset copies as objects).
using TFileListCollect = TMethod<void(TStringList* names)>;
using TFileListDropped = TMethod<void(int32_t insertIndex)>;

// The post box the thumbnail loader delivers through; by default the application's.
extern TPostBoxFactory FileListPostBoxFactory;

class TVCListViewHelper : public TEventHandler {
  QV_CLASS(TVCListViewHelper, TEventHandler)
 public:
  explicit TVCListViewHelper(TFrameControl* parent);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  int32_t SyncItems(const std::vector<std::u16string>& names);
  TListViewItem* InsertItem(int32_t index, const std::u16string& name);
  void Layout();
  void Retranslate();
  TFrameControl* NewItem(TVCListViewHelper* owner, TDrawFrame* frame, const std::u16string& name);

  // The insert index of the nearest tile edge at a screen x.
  int32_t InsertIndexAtX(int32_t screenX);
  // The slot position of tile i in the container.
  TPoint SlotOf(int32_t index);
  bool PointerOverList(TPoint screen);
  // Sends the tiles back to their slots (at once with final set).
  void PlaceItems(bool final);
  int32_t ItemCountOf(const std::u16string& name) const;
  // The caret's width of the style sheet's list look (9 when missing or no number).
  int32_t CaretWidth();

  bool CollectDragFiles(TFrameFileListView* view, TFrameMouseData* mouse);
  void DragOver(TFrameFileListView* view, TFrameMouseData* mouse);
  void DragEnd(TFrameFileListView* view, TFrameMouseData* mouse, TDragDropData* drag, bool drop);
  void MakeDragImage(TFrameFileListView* view, TDragDropData* drag, TFrameMouseData* press);
  // The drag image of the dragged names for a pointer over the picture of an item (the
  // caller's reference) and its hot spot; nil when there is none.
  TImage* BuildDragImage(TPoint screen, TPoint& hotSpot);

  // Drags from other programs.
  bool OutsideOver(TDragDropTarget* target, TPoint screen, TPoint client, TDragOverInfo& info);
  bool OutsideDrop(TDragDropTarget* target, TPoint screen, TPoint client, uint8_t shift, uint8_t allowed,
                   int32_t& effect);
  void OutsideLeave(TDragDropTarget* target);

  TFrameFileListView* ListView = nullptr;  // not counted: the parent's child
  TDragDropTarget* DropTarget = nullptr;  // counted
  TFrameDragDropCaret* Caret = nullptr;  // not counted: a child of the viewport
  TFrameControl* Parent = nullptr;
  std::unordered_map<std::u16string, std::vector<TListViewItem*>> ItemIndex;
  TImageTaskPoolEx* Loader = nullptr;  // counted
  TStringList* DraggedNames = nullptr;  // owned
  // The names of a drag from another program that are no video files, left out of it.
  std::vector<std::u16string> LeftOutNames;
  TFrameCaption* DropHint = nullptr;  // not counted: the parent's child
  TMouseDataEx* OutsideMouse = nullptr;  // owned
  bool OutsideDrag = false;
  TDragDropData* DragHandle = nullptr;  // not counted
  TFileListItemFactory ItemFactory;
  TFileListPopup OnPopup;
  TFileListCollect OnCollectFiles;
  TFileListDropped OnFilesDropped;

 protected:
  void Destroy() override;

 private:
  TSize TileSize(TSize base, double zoom);
  void SizeTiles();
  void ImageLoaded(int32_t msgId, TThreadImageData*& request);
  void RequestPicture(TFrameSlideItem* item, const std::u16string& name, TSize size);
  void CancelPicture(TFrameSlideItem* item, const std::u16string& name, TSize size);
  void Forget(TListViewItem* item);
  // While SyncItems runs: the kept items not yet back in the index.
  std::unordered_map<std::u16string, std::vector<TListViewItem*>>* FKept = nullptr;
};

}  // namespace qv
