// A popup form holding one list box of rows: the drop-down list of combo boxes. A click
// on a row (or Enter) chooses it and closes the menu; closing otherwise cancels.
#pragma once
#include <cstdint>
#include <string>

#include "controls/PopupForm.h"

namespace qv {

class TFrameList;
class TFrameListBox;
class TFrameListItem;

class TPopupMenu : public TPopupForm {
  QV_CLASS(TPopupMenu, TPopupForm)
 public:
  // Made through NewPopup<TPopupMenu>(0, owner control).
  TPopupMenu(TFormServices* services, TFrameControl* ownerControl);

  TFrameControl* OwnerControl = nullptr;  // not counted
  TFrameListBox* ListBox = nullptr;       // a child
  TFrameListItem* ChosenItem = nullptr;   // not counted; cleared when the row goes
  int32_t MaxHeight = 0;                  // the primary work area's height - 2
  bool Cancelled = false;

  void Init() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Closed() override;

  TFrameList* GetList() const;
  TFrameListItem* AddItem(const std::u16string& text);
  TFrameListItem* AddDivider();
  // The focused row's index; -1 without one or on a divider.
  int32_t GetSelectedIndex() const;
  // Sizes the list to its rows and at least the width given (the window's), no higher
  // than MaxHeight: a longer list scrolls inside the same visible width.
  void FitToContent(int32_t minWidth);

 protected:
  void Opening() override;
  void Destroy() override;

 private:
  void SetChosen(TFrameListItem* item);
};

// A popup menu over the owner control, or nil when no window can be made.
TPopupMenu* CreatePopupMenu(TFrameControl* ownerControl);

}  // namespace qv
