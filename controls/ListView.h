// The tile view of the frame toolkit: equal tiles in one horizontal strip that scrolls,
// with multiple and rubber-band selection, dragging of tiles through the drag-and-drop
// manager, autoscroll near the edges, items that glide to new places after a relayout
// and smooth scrolling into view. Each tile (TListViewItem) hosts one inner control
// centred on a selection frame that paints the selected and focused look.
#pragma once
#include <cstdint>
#include <vector>

#include "controls/DragDropManager.h"
#include "controls/FrameControl.h"
#include "core/Events.h"
#include "core/Geometry.h"

namespace qv {

class TDragDropData;
class TFrameListView;
class TFrameScrollBar;
class TListViewScrollHelper;
class TVirtualSelection;

// Notification of an item whose content changed.
enum : int32_t { fnItemContentChanged = 101 };
// Mouse states of the list view.
enum : uint8_t { lvmIdle = 0, lvmPressed = 1, lvmBand = 2, lvmDragging = 3 };

// A control that the mouse passes through (the viewport and the container).
class TFrameTransparentControl : public TFrameControl {
  QV_CLASS(TFrameTransparentControl, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  bool HitTest(int32_t, int32_t) override { return false; }
};

class TListViewItem : public TFrameControl {
  QV_CLASS(TListViewItem, TFrameControl)
 public:
  TListViewItem(TDrawFrame* frame, TFrameListView* owner);

  virtual void ItemContentChanged() { Notify(fnItemContentChanged); }
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;

  // Centres the control in the item and follows its size.
  void SetInner(TFrameControl* control);
  void SetIndex(int32_t index);
  void SetSelected(bool selected);
  bool GetSelected() const;
  void CentreInner();

  TFrameControl* Inner = nullptr;  // not counted: a child of the item
  TFrameListView* Owner = nullptr;
  TVirtualSelection* Selection = nullptr;  // not counted: a child of the item

  // The selection frame's callbacks: the focused item is bordered, an item outside the
  // viewport does not paint.
  bool FrameBorder(TVirtualSelection* frame);
  bool FrameVisible(TVirtualSelection* frame);
};

// A mouse record with the select-on-release flag of a press.
class TMouseDataListView : public TMouseDataEx {
  QV_CLASS(TMouseDataListView, TMouseDataEx)
 public:
  bool SelectOnRelease = false;
};

using TTileSizeHandler = TMethod<TSize(TSize base, double zoom)>;
using TRubberBandFactory = TVirtualSelection* (*)(TDrawFrame* frame, TPoint position, TSize size);
using TItemFrameFactory = TVirtualSelection* (*)(TDrawFrame* frame, TPoint position, TSize size);
using TScrollAnimationFactory = TListViewScrollHelper* (*)(TFrameListView* owner);

// The autoscroll page time for a pointer d pixels into a viewport W wide (0: none).
int32_t AutoscrollPageTime(int32_t d, int32_t W, int32_t animationTime);

class TFrameListView : public TFrameControl {
  QV_CLASS(TFrameListView, TFrameControl)
 public:
  explicit TFrameListView(TDrawFrame* frame);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Resized() override;
  void FocusChanged() override;
  void KeyEventBubble(TKeyboardData* key) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // Own operations in their slot order.
  virtual void SetItemPosition(TListViewItem* item, TPoint position);
  virtual void DragStarted(TDragDropData* /*drag*/) {}
  virtual void MakeDragImage(TDragDropData* /*drag*/, TFrameMouseData* /*press*/) {}
  virtual void BeginDrag(TFrameMouseData* press);
  // The insert index for a drop at the pointer (the base keeps it).
  virtual int32_t AdjustDropIndex(TDragDropData* /*drag*/, TFrameMouseData* /*mouse*/, int32_t index) { return index; }
  // The manager's question at the end of a drag: the base answers the flag.
  virtual bool CanDropAt(TDragDropData* /*drag*/, TFrameMouseData* /*mouse*/, bool flag) { return flag; }
  // The item's screen rectangle; empty for none.
  virtual TRect GetItemRect(int32_t index);
  virtual void Clear();

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate(int32_t animationTime);
  // Answers the frame the caller makes the inner control in (then SetInner).
  TDrawFrame* InsertItem(int32_t index);
  TListViewItem* InsertListItem(int32_t index);
  int32_t GetCount() const { return int32_t(Items.size()); }
  TListViewItem* GetItem(int32_t index) const;
  int32_t IndexOfItem(TListViewItem* item) const;
  int32_t GetItemIndex() const;
  void SetItemIndex(int32_t index);
  bool GetItemSelected(int32_t index) const;
  void SetItemSelected(int32_t index, bool selected);
  void ClearSelection();
  std::vector<int32_t> SelectedIndexes() const;

  void SetTileSize(TSize size);
  void SetZoom(double zoom);
  void SetWrap(bool wrap);
  void SetMultiSelect(bool multi);
  TSize GetTileSize();
  int32_t Spacing();
  TSize GetContentSize();

  // Places the items (skipped during an update).
  void Arrange();
  void UpdateScrollBars();
  // The container's screen rectangle of the viewport.
  TRect ViewportScreenRect();
  // Hits in screen coordinates.
  int32_t IndexAt(TPoint screen);
  TListViewItem* ItemAt(TPoint screen, bool precise);
  int32_t InsertPositionAt(TPoint screen, int32_t& half);
  void SelectWithModifiers(int32_t index, uint8_t modifiers);
  void ScrollRectIntoView(const TRect& screenRect);
  void ScrollItemIntoView(int32_t index);
  void RevealFocusedItem();
  void Autoscroll(TPoint screen);
  void StopAutoscroll();
  // The bar's position, 0 without a bar.
  float ScrollPosition() const;
  void SetScrollPosition(float position);
  // The strip's scroll offset in pixels (0 at the start).
  int32_t ScrollOffset() const;
  void CancelRubberBand();

  bool MultiSelect = false;
  bool Wrap = false;
  TFrameControl* Container = nullptr;  // not counted: children
  TFrameControl* Viewport = nullptr;
  TFColorA Background = 0;
  std::vector<TListViewItem*> Items;  // not counted: the container's children
  int32_t UpdateCount = 0;
  int32_t RelayoutTime = 0;
  TFrameScrollBar* HorzBar = nullptr;  // not counted: a child
  TListViewScrollHelper* ScrollAnim = nullptr;  // not counted: a child
  double Zoom = 1.0;
  TSize BaseTileSize{120, 80};
  float FracScroll[2] = {0, 0};
  int32_t AnimationTime = 300;
  int32_t ScrollIntoViewTime = 200;
  uint8_t MouseState = lvmIdle;
  TMouseDataListView* Press = nullptr;  // owned
  TMouseDataListView* LastEvent = nullptr;  // owned
  uint8_t LastModifiers = 0;
  std::vector<bool> Snapshot;
  TVirtualSelection* Band = nullptr;  // not counted: a child of the container
  bool SmoothScrolling = true;
  int32_t RangeAnchor = -1;
  TScrollAnimationFactory ScrollAnimationFactory = nullptr;
  TRubberBandFactory RubberBandFactory = nullptr;
  TItemFrameFactory ItemFrameFactory = nullptr;
  uint8_t AutoscrollStates = (1u << lvmBand) | (1u << lvmDragging);
  TTileSizeHandler OnTileSize;
  // The press's item index (for drags) and whether a drag runs.
  int32_t PressIndex = -1;
  TDragDropData* Drag = nullptr;  // not counted: the manager's

 protected:
  void Destroy() override;
  // Called for every mouse event that reaches the list view or one of its items.
  void ListMouse(TFrameMouseData* mouse);
  void DragMoved(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, int32_t effect);
  void DragEnded(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, bool cancelled);

 private:
  void TakeSnapshot();
  void ApplyStates(const std::vector<bool>& states);
  void FocusItem(int32_t index, int32_t scrollTime);
  void EndGesture();
  void StartRubberBand();
  void UpdateRubberBand(TPoint screen);
  void ApplyRubberBand();
  void EndRubberBand(bool keep);
  void ApplyContainerOffset();
  void AnimateBarTo(float target, int32_t duration);
  void Layout();
  int32_t FLayingOut = 0;
  TPoint FBandAnchor;
};

// The list view in a new child frame of the parent control (the parent holds it).
TFrameListView* CreateFrameListView(TFrameControl* parent);

}  // namespace qv
