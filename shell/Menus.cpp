/*
 * Keeps menu descriptions, the items of the main menu and requests for popup menus. A TMenuDesc
 * owns its items and their submenus; RunCommand sets Selected and notifies the meCommand
 * subscribers, which can read the choice from it. TMenuServices holds the main items and puts off
 * rebuilds while an update is open. A popup travels from PostPopupMenu as a posted TPopupData to
 * PopupEventHandler, which opens it. Where a method has takeReference, it says whether the
 * caller's reference passes to the callee.
 */
#include "shell/Menus.h"

#include <utility>

#include "core/EventLists.h"
#include "shell/Application.h"

namespace qv {

TMenuServicesFactory MenuServicesFactory = nullptr;
TShellMenuFactory ShellMenuFactory = nullptr;

namespace {

void GrowItems(TMenuItemDescArray& items) {
  if (items.size() < items.capacity()) return;
  items.reserve(items.empty() ? 16 : items.capacity() * 2);
}

}  // namespace

// ---- TMenuDesc -----------------------------------------------------------------

TMenuDesc::TMenuDesc(const std::u16string& name) : TEvents(this, 16), Name(name) {}

void TMenuDesc::Destroy() {
  TRefObject::Free(std::exchange(ShellMenu, nullptr));
  // Subscribers to meDestroying can still read the items, as Clear runs after the notification.
  Notify(meDestroying, ObjectParam(this));
  Clear();
  TEvents::Destroy();
}

// An index past the end means the last item: with three items, 99 gives item 2. The pointer is
// good only until the array grows.
TMenuItemDesc* TMenuDesc::ItemAt(int32_t index) {
  if (index < 0 || Items.empty()) return nullptr;
  if (index >= Count()) index = Count() - 1;
  return &Items[static_cast<size_t>(index)];
}

TMenuDesc* TMenuDesc::Add(const std::u16string& caption, const std::string& command, bool enabled) {
  GrowItems(Items);
  TMenuItemDesc item;
  item.Caption = caption;
  item.Command = command;
  item.Disabled = !enabled;
  Items.push_back(std::move(item));
  return this;
}

TMenuDesc* TMenuDesc::AddCommand(const std::u16string& caption, int32_t id, bool enabled) {
  Add(caption, std::string(), enabled);
  Items.back().Id = id;
  return this;
}

TMenuDesc* TMenuDesc::AddSeparator() { return Add(u"-", std::string(), true); }

void TMenuDesc::SetItemFlags(uint8_t flags, int32_t index) {
  if (TMenuItemDesc* item = ItemAt(index)) item->Flags = flags;
}

void TMenuDesc::SetItemSubmenu(TMenuDesc* submenu, int32_t index) {
  TMenuItemDesc* item = ItemAt(index);
  if (!item) {
    // The caller's reference was handed over, so it is released when no item can hold it.
    TRefObject::Free(submenu);
    return;
  }
  if (item->Submenu == submenu) return;
  TRefObject::Free(std::exchange(item->Submenu, submenu));
}

// Mask 15 makes all four modifiers count, so an extra one prevents a match.
void TMenuDesc::SetItemShortcut(uint16_t key, uint8_t modifiers, int32_t index) {
  if (TMenuItemDesc* item = ItemAt(index)) item->Shortcut = MakeShortcut(key, modifiers, 15);
}

void TMenuDesc::SetDefaultItem(int32_t index) {
  if (index < 0 || Items.empty())
    DefaultItem = -1;
  else
    DefaultItem = index >= Count() ? Count() - 1 : index;
}

// Reaches only the submenus attached at the time of the call; later ones need their own call.
void TMenuDesc::AddHandler(TEventHandler* handler, bool includeSubmenus, int32_t tag) {
  if (!handler) return;
  SubscribeAs(meCommand, tag, handler);
  if (!includeSubmenus) return;
  for (TMenuItemDesc& item : Items)
    if (item.Submenu) item.Submenu->AddHandler(handler, true, tag);
}

int32_t TMenuDesc::SelectedId() const {
  if (Selected < 0 || Selected >= Count()) return -1;
  return Items[static_cast<size_t>(Selected)].Id;
}

std::string TMenuDesc::SelectedCommand() const {
  if (Selected < 0 || Selected >= Count()) return {};
  return Items[static_cast<size_t>(Selected)].Command;
}

bool TMenuDesc::IsRadio(int32_t item) const {
  return item >= 0 && item < Count() && (Items[static_cast<size_t>(item)].Flags & mfRadio);
}

bool TMenuDesc::IsChecked(int32_t item) const {
  return item >= 0 && item < Count() && (Items[static_cast<size_t>(item)].Flags & mfChecked);
}

void TMenuDesc::Clear() {
  // Freeing a sub-menu may run handlers: take the items out first.
  TMenuItemDescArray old;
  old.swap(Items);
  for (TMenuItemDesc& item : old) TRefObject::Free(std::exchange(item.Submenu, nullptr));
  Items.reserve(old.capacity());
}

void TMenuDesc::Assign(const TMenuDesc* source) {
  if (source == this) return;
  Clear();
  if (!source) return;
  Ref<TMenuDesc> hold(const_cast<TMenuDesc*>(source));
  Items.reserve(source->Items.capacity());
  for (const TMenuItemDesc& from : source->Items) {
    TMenuItemDesc item = from;
    // The copied pointer belongs to the source. Each submenu is rebuilt as a description of its
    // own, at every depth; handlers are not copied.
    item.Submenu = nullptr;
    if (from.Submenu) {
      item.Submenu = Create<TMenuDesc>(from.Submenu->Name);
      item.Submenu->Assign(from.Submenu);
    }
    Items.push_back(std::move(item));
  }
}

void TMenuDesc::RunCommand(int32_t index) {
  // A handler may drop the last reference to this menu. hold is declared before restore, so it is
  // destroyed after it and Selected is put back while the object still exists. A nested RunCommand
  // thus gives the outer selection back to the handlers still to run.
  Ref<TMenuDesc> hold(this);
  struct TRestore {
    TMenuDesc* Desc;
    int32_t Saved;
    ~TRestore() { Desc->Selected = Saved; }
  } restore{this, Selected};
  Selected = index;
  Notify(meCommand, ObjectParam(this));
}

// ---- TMainMenuItem -------------------------------------------------------------

void TMainMenuItem::Destroy() {
  // Owner is already null when the services are being destroyed, and then the list is left alone.
  if (TMenuServices* owner = std::exchange(Owner, nullptr)) owner->RemoveMainItem(Index);
  TRefObject::Free(std::exchange(Submenu, nullptr));
  TRefObject::Destroy();
}

void TMainMenuItem::SetCaption(const std::u16string& text) {
  if (Caption == text) return;
  Caption = text;
  Update();
}

void TMainMenuItem::SetDisabled(bool flag) {
  if (Disabled == flag) return;
  Disabled = flag;
  Update();
}

void TMainMenuItem::SetHidden(bool flag) {
  if (Hidden == flag) return;
  Hidden = flag;
  Update();
  if (Owner) Owner->RequestRebuild();
}

void TMainMenuItem::SetSubmenu(TMenuDesc* menu, bool takeReference) {
  // Counted before the old submenu is freed, so setting the same menu again can't destroy it in
  // between.
  if (menu && !takeReference) TRefObject::AddRef(menu);
  TRefObject::Free(std::exchange(Submenu, menu));
  SubmenuChanged();
}

void TMainMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// ---- TPopupData ----------------------------------------------------------------

void TPopupData::Destroy() {
  if (Services && Services->PendingPopup == this) Services->PendingPopup = nullptr;
  Services = nullptr;
  // A request that never ran still holds its description.
  TRefObject::Free(std::exchange(Menu, nullptr));
  TRefObject::Destroy();
}

// ---- TMenuServices -------------------------------------------------------------

void TMenuServices::Destroy() {
  // Detached first, so that no item tries to remove itself.
  TMainMenuItemArray items;
  items.swap(MainItems);
  for (TMainMenuItem* item : items) item->Owner = nullptr;
  for (auto it = items.rbegin(); it != items.rend(); ++it) TRefObject::Free(*it);
  // The stored pointer is followed only when it equals Application, so one that is out of date is
  // not read. The serial tells a new application at the same address from the old one.
  if (PopupEvent && FPopupApp && Application == FPopupApp && FPopupApp->Serial == FPopupAppSerial)
    FPopupApp->Unsubscribe(PopupEvent,
                           TEventListHandler::Bind<&TMenuServices::PopupEventHandler>(this));
  PopupEvent = 0;
  FPopupApp = nullptr;
  // The posted request can outlive the services, so it must lose its pointer to them.
  if (PendingPopup) PendingPopup->Services = nullptr;
  PendingPopup = nullptr;
  TEventHandler::Destroy();
}

TMainMenuItem* TMenuServices::InsertMainItem(int32_t index, const std::u16string& caption, TMenuDesc* submenu,
                                             bool takeReference) {
  // An index equal to the count appends. A refused call still uses up a passed reference.
  if (index < 0 || index > MainItemCount()) {
    if (takeReference) TRefObject::Free(submenu);
    return nullptr;
  }
  if (MainItems.size() == MainItems.capacity()) MainItems.reserve(MainItems.empty() ? 8 : MainItems.size() * 2);
  TMainMenuItem* item = CreateMainItem(index, caption, nullptr);
  // The fields are set directly, without the setters, so that Update and SubmenuChanged run once,
  // with the item in the list and all indexes right.
  item->Owner = this;
  item->Caption = caption;
  if (submenu && !takeReference) TRefObject::AddRef(submenu);
  item->Submenu = submenu;
  MainItems.insert(MainItems.begin() + index, item);
  for (int32_t i = index; i < MainItemCount(); ++i) MainItems[static_cast<size_t>(i)]->Index = i;
  item->Update();
  item->SubmenuChanged();
  RequestRebuild();
  return item;
}

TMainMenuItem* TMenuServices::AddMainItem(const std::u16string& caption, TMenuDesc* submenu, bool takeReference) {
  return InsertMainItem(MainItemCount(), caption, submenu, takeReference);
}

// Takes the item out of the list without freeing it, as an item calls this from its own Destroy.
// The items behind it move up, and Index must follow.
void TMenuServices::RemoveMainItem(int32_t index) {
  if (index < 0 || index >= MainItemCount()) return;
  MainItems.erase(MainItems.begin() + index);
  for (int32_t i = index; i < MainItemCount(); ++i) MainItems[static_cast<size_t>(i)]->Index = i;
  RequestRebuild();
}

void TMenuServices::BeginUpdate() { ++UpdateCount; }

// Calls nest: after two BeginUpdate calls, the first EndUpdate returns 1 and the second returns 0
// and rebuilds once, whatever the number of requests. Surplus calls leave the count at 0.
int32_t TMenuServices::EndUpdate() {
  if (UpdateCount > 0) --UpdateCount;
  if (UpdateCount == 0 && Dirty) {
    Dirty = false;
    RebuildMainMenu();
  }
  return UpdateCount;
}

void TMenuServices::RequestRebuild() {
  if (UpdateCount < 1)
    RebuildMainMenu();
  else
    Dirty = true;
}

void TMenuServices::PopupEventHandler(TObject*, int32_t eventId, int64_t param) {
  // TRelease posts the menu under the same event id, and that event ends here because its object
  // is no TPopupData.
  auto* data = dynamic_cast<TPopupData*>(ParamObject(param));
  if (!data || data->Services != this) return;
  // Taken out so that the request's Destroy does not free the menu that is about to open.
  TMenuDesc* menu = std::exchange(data->Menu, nullptr);
  if (PendingPopup == data) PendingPopup = nullptr;
  data->Services = nullptr;
  if (!menu) return;
  struct TRelease {
    TMenuDesc* Menu;
    int32_t EventId;
    ~TRelease() {
      // The description goes with a later event, so that a popup still on its way
      // out of the loop keeps it until then.
      if (Application)
        Application->PostEvent(EventId, Menu);
      else
        TRefObject::Free(Menu);
    }
  } release{menu, eventId};
  Popup(data->X, data->Y, menu);
}

void PostPopupMenu(TMenuServices* services, int32_t x, int32_t y, TMenuDesc* menu, bool takeReference) {
  if (!menu || menu->Empty() || !services || !Application) {
    if (takeReference) TRefObject::Free(menu);
    return;
  }
  // An event id belongs to the application that made it, so a new application needs a new one.
  if (!services->PopupEvent || services->FPopupApp != Application ||
      services->FPopupAppSerial != Application->Serial) {
    services->PopupEvent =
        Application->NewEvent(TEventListHandler::Bind<&TMenuServices::PopupEventHandler>(services));
    services->FPopupApp = Application;
    services->FPopupAppSerial = Application->Serial;
  }
  if (!takeReference) TRefObject::AddRef(menu);
  auto* data = Create<TPopupData>();
  data->Services = services;
  data->X = x;
  data->Y = y;
  data->Menu = menu;
  services->PendingPopup = data;
  Application->PostEvent(services->PopupEvent, data);
}

}  // namespace qv
