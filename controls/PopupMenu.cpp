/*
 * Fills a popup form with one list box and turns a click on a row into the menu's answer. Rows
 * subscribe the menu to their clicks as they are added; a click records the focused row in
 * ChosenItem and closes the form, and Closed then settles whether this showing was cancelled.
 * ChosenItem is a bare pointer, so SetChosen moves a fnDestroyed subscription along with it.
 */
#include "controls/PopupMenu.h"

#include <algorithm>

#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "core/Screen.h"

namespace qv {

TPopupMenu* CreatePopupMenu(TFrameControl* ownerControl) { return NewPopup<TPopupMenu>(0, ownerControl); }

TPopupMenu::TPopupMenu(TFormServices* services, TFrameControl* ownerControl)
    : TPopupForm(services), OwnerControl(ownerControl) {
  TRect work;
  Screen()->GetWorkArea(work);
  // FitToContent adds 2 to the list's height, so a list of MaxHeight makes a form exactly as high
  // as the work area.
  MaxHeight = std::max(0, work.bottom - work.top - 2);
}

void TPopupMenu::Init() {
  TPopupForm::Init();
  ListBox = CreateListBox(CreateChildFrame(), u"MenuListBox");
  if (!ListBox) return;
  TRefObject::Release(ListBox);
  ListBox->SetPosition(1, 1);
  ListBox->SetOption(lboFixedWheelStep, true);
  ListBox->ListFillsContent = true;
  if (ListBox->Viewport) ListBox->Viewport->SetColor(0);
  if (TFrameList* list = ListBox->List) {
    list->SetName(u"MenuList");
    list->SetTabStop(true);
    list->SetColor(0);
    // Rows light up under the mouse, as in any menu.
    list->HotTrack = true;
    list->SetFocus();
  }
}

void TPopupMenu::Destroy() {
  SetChosen(nullptr);
  TPopupForm::Destroy();
}

TFrameList* TPopupMenu::GetList() const { return ListBox ? ListBox->List : nullptr; }

TFrameListItem* TPopupMenu::AddItem(const std::u16string& text) {
  TFrameList* list = GetList();
  if (!list) return nullptr;
  TFrameListItem* item = list->AddItem(text);
  if (item) item->GetEvents()->Subscribe(fnClick, this);
  return item;
}

TFrameListItem* TPopupMenu::AddDivider() {
  TFrameList* list = GetList();
  return list ? list->InsertDivider(list->GetCount(), -1) : nullptr;
}

int32_t TPopupMenu::GetSelectedIndex() const {
  TFrameList* list = GetList();
  TFrameListItem* item = list ? list->GetFocusedItem() : nullptr;
  if (!item || item->Is<TDivItem>()) return -1;
  return item->ItemIndex;
}

void TPopupMenu::SetChosen(TFrameListItem* item) {
  if (item == ChosenItem) return;
  if (ChosenItem && ChosenItem->Events) ChosenItem->Events->Unsubscribe(fnDestroyed, this);
  ChosenItem = item;
  if (ChosenItem) ChosenItem->GetEvents()->Subscribe(fnDestroyed, this);
}

void TPopupMenu::Opening() {
  // Each opening asks anew: a choice from an earlier one is no answer to this one.
  SetChosen(nullptr);
  Cancelled = false;
  if (TFrameList* list = GetList()) list->HotTrack = true;
}

void TPopupMenu::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // The row is already going, so the pointer is just cleared; SetChosen would unsubscribe from an
  // object in the middle of its destruction.
  if (sender && sender == ChosenItem && value == fnDestroyed) {
    ChosenItem = nullptr;
    return;
  }
  TPopupForm::HandleEvent(sender, value, param);
  TFrameList* list = GetList();
  if (value == fnClick && list && sender && sender->Is<TFrameListItem>() &&
      static_cast<TFrameListItem*>(sender)->List == list) {
    Ref<TPopupMenu> hold(this);
    // Without a focused row ChosenItem stays null, and Closed then counts the click as a cancel.
    SetChosen(list->GetFocusedItem());
    Close();
  }
}

void TPopupMenu::Closed() {
  if (TFrameList* list = GetList()) {
    // The mouse leaving the hidden window must not take the chosen row's focus away.
    list->HotTrack = false;
    if (ChosenItem && ChosenItem->List == list) list->SetFocusedChild(ChosenItem);
  }
  if (!ChosenItem) Cancelled = true;
  TPopupForm::Closed();
}

void TPopupMenu::FitToContent(int32_t minWidth) {
  TFrameList* list = GetList();
  if (!list || !ListBox) return;
  Ref<TPopupMenu> hold(this);
  TRect window;
  if (OwnServices) OwnServices->GetBounds(window);
  // What the window adds around the form. With minWidth 200, a window 104 wide and Width 100,
  // border is 4, the list gets at least 194, the form 196 and the window 200 again.
  const int32_t border = OwnServices ? (window.right - window.left) - Width : 0;
  list->AutoSize(std::max(ListBox->GetPreferredWidth(), minWidth - border - 2));
  int32_t w = list->Width, h = list->Height;
  if (h > MaxHeight) {
    h = MaxHeight;
    // Sized at the capped height first, so the viewport's width shows what the scroll bar takes: a
    // list 150 wide with a viewport of 133 is widened to 167.
    ListBox->SetSize(w, h);
    // The box's frame and scroll bar come out of the rows' width: widen by as much.
    w += w - (ListBox->Viewport ? ListBox->Viewport->Width : w);
  }
  ListBox->SetSize(w, h);
  SetSize(w + 2, h + 2);
}

}  // namespace qv
