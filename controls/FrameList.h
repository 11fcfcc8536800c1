// The vertical list: rows stacked from the top, each as wide as the list, with one
// focused row that is also the selected one, keyboard and mouse navigation, optional
// hover tracking, and dividers. Rows are drawn by the form's list theme; scrolling is
// the list box's business.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/PressTracker.h"

namespace qv {

class TFrameCaption;
class TFrameList;
class TListTheme;

class TFrameListItem : public TFrameControl {
  QV_CLASS(TFrameListItem, TFrameControl)
 public:
  // The row's frame goes before the frame of the row now at index; a negative index
  // leaves the row outside the list.
  TFrameListItem(TFrameList* list, int32_t index);
  void AfterConstruction() override;

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void Resized() override;
  void FocusChanged() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void ContentChanged(TFrameControl* child) override;
  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // The union of the bounds of the children other than the caption.
  virtual TRect GetChildBounds();
  virtual void SetSelectable(bool state) { Selectable = state; }
  virtual void SetSelected(bool state);
  virtual bool GetSelectable() { return Selectable; }
  // The list's item margins (zero outside a list).
  virtual TRect GetMargins();

  // A negative index takes the row out of its list; otherwise it moves there.
  void SetIndex(int32_t index);
  // The first caption child; with create set one is made when there is none.
  TFrameCaption* GetCaption(bool create);
  // Focus and selection go to the row under the mouse.
  void ClickSelect(TFrameMouseData* mouse, bool hover);
  // Focused and selected bits as the theme reads them.
  uint32_t GetState() const;

  TFrameList* List = nullptr;  // not counted: the list holds the row as a child
  int32_t ItemIndex = -1;
  bool Selected = false;
  bool Selectable = true;
  // The row holds a left press whose selection waits for the release: the press came
  // on the selected row of a list without the focus.
  bool DeferredClick() const { return Press.IsPressed(); }
  TPressTracker Press;

 protected:
  void Destroy() override;
  void RefreshLook();

 private:
  int32_t FPlaceAt = -1;
  bool FWidthValid = false;
  int32_t FCachedWidth = 0;
  int32_t FHeightCount = 0;
  int32_t FHeightCache[2][2] = {};  // (width, preferred height)
};

// A separator row: never selectable, focusable or selected.
class TDivItem : public TFrameListItem {
  QV_CLASS(TDivItem, TFrameListItem)
 public:
  // A fixed height of -1 takes the margins and two lines.
  TDivItem(TFrameList* list, int32_t index, int32_t fixedHeight);
  void Paint(TDrawSurface* surface) override;
  int32_t GetPreferredHeight(int32_t width) override;
  void SetSelectable(bool) override {}
  void SetSelected(bool) override {}

  int32_t FixedHeight = -1;
};

class TFrameList : public TFrameControl {
  QV_CLASS(TFrameList, TFrameControl)
 public:
  explicit TFrameList(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void FocusChanged() override;
  void BeforeFocusedChildChange() override;
  void FocusedChildChanged() override;
  void ChildRemoved(TFrameControl* child) override;
  void ContentChanged(TFrameControl* child) override;
  bool GetTabStop() override;
  void SetTabStop(bool tabStop) override;
  void KeyEvent(TKeyboardData* key) override;
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  // nil for an index outside 0..count.
  TFrameListItem* InsertItem(int32_t index, const std::u16string& text);
  TFrameListItem* AddItem(const std::u16string& text) { return InsertItem(GetCount(), text); }
  TFrameListItem* InsertDivider(int32_t index, int32_t height);
  // Takes the row out of the list and frees it (unless someone else holds it).
  void RemoveItem(TFrameListItem* item);
  void Clear();
  // Puts a row of this list or a new one at a valid index.
  void PlaceItem(TFrameListItem* item, int32_t index);
  // Takes a row out of the item list only; the focus passes on.
  void DetachItem(TFrameListItem* item);

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TFrameListItem* GetItem(int32_t index) const;
  TFrameListItem* GetFocusedItem() const;
  int32_t GetItemIndex() const;
  void SetColor(TFColorA color);
  // The next (previous) visible enabled row after (before) the given one, from the
  // first (last) for nil; selectable rows only when asked.
  TFrameListItem* FindNextItem(TFrameListItem* from, bool selectableOnly = true) const;
  TFrameListItem* FindPrevItem(TFrameListItem* from, bool selectableOnly = true) const;
  // The theme's padding at the form's scale.
  TRect GetItemMargins();
  void Layout();

  TListTheme* Theme = nullptr;  // counted
  TFColorA Color = 0;
  std::vector<TFrameListItem*> Items;  // list order; the child list holds the rows
  int32_t UpdateCount = 0;
  bool ChangePending = false;
  bool RelayoutPending = false;
  int32_t TotalHeight = 0;
  bool HoverFocusing = false;
  bool HotTrack = false;

 protected:
  void Destroy() override;

 private:
  void FocusRow(TFrameListItem* row);
  void Renumber(int32_t from, int32_t to);
  bool FDestroying = false;
};

TFrameList* CreateFrameList(TDrawFrame* parent, const std::u16string& name);

}  // namespace qv
