// Menu descriptions and the menu services of a form. Every menu, the main menu bar
// as well as each context menu, is first written down as a description: items with
// captions, command texts, ids, states, shortcuts and sub-menus. A description is an
// event hub: whoever wants to hear which item was chosen subscribes to event 13. The
// menu services of a form keep the items of its menu bar and show popup menus; the
// window layer installs the concrete services through a factory hook.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "shell/KeyNames.h"
#include "shell/WndAPI.h"

namespace qv {

class TApplication;
class TMenuDesc;
class TMenuServices;

// Item flag bits.
enum : uint8_t { mfRadio = 1, mfChecked = 2 };
// Events of a description: a command was chosen; the description is being destroyed.
enum : int32_t { meDestroying = 0, meCommand = 13 };

struct TMenuItemDesc {
  std::u16string Caption;  // "-" marks a separator
  std::string Command;     // UTF-8
  int32_t Id = 0;
  bool Disabled = false;
  TShortCut Shortcut;
  uint8_t Flags = 0;
  TMenuDesc* Submenu = nullptr;  // owned by the item
};
using TMenuItemDescArray = std::vector<TMenuItemDesc>;

class TMenuDesc : public TEvents {
  QV_CLASS(TMenuDesc, TEvents)
 public:
  explicit TMenuDesc(const std::u16string& name);

  TMenuItemDescArray Items;
  int32_t Selected = -1;  // the item being announced; -1 at all other times
  std::u16string Name;
  int32_t DefaultItem = -1;
  TRefObject* ShellMenu = nullptr;  // one reference; none on this platform

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  bool Empty() const { return Items.empty(); }
  // Each returns the description so that calls can be chained.
  TMenuDesc* Add(const std::u16string& caption, const std::string& command, bool enabled = true);
  TMenuDesc* AddCommand(const std::u16string& caption, int32_t id, bool enabled = true);
  TMenuDesc* AddSeparator();
  // An index at or beyond the count means the last item; a negative index or an empty
  // description changes nothing.
  void SetItemFlags(uint8_t flags, int32_t index);
  // Frees the item's previous sub-menu; the given one is freed when nothing changed.
  void SetItemSubmenu(TMenuDesc* submenu, int32_t index);
  void SetItemShortcut(uint16_t key, uint8_t modifiers, int32_t index);
  // Negative clears the default.
  void SetDefaultItem(int32_t index);
  // Subscribes the handler to the command event under the tag (the handler receives
  // the tag as its value), on every sub-menu too when asked.
  void AddHandler(TEventHandler* handler, bool includeSubmenus, int32_t tag);
  int32_t SelectedId() const;
  std::string SelectedCommand() const;
  bool IsRadio(int32_t item) const;
  bool IsChecked(int32_t item) const;
  void Clear();
  // Copies the items; every sub-menu becomes a new description. Name, default item,
  // handlers and the shell menu stay.
  void Assign(const TMenuDesc* source);
  // Announces the command of the item: a handler may drop the last outside reference.
  void RunCommand(int32_t index);

 protected:
  void Destroy() override;

 private:
  TMenuItemDesc* ItemAt(int32_t index);
};

// One entry of a window's menu bar.
class TMainMenuItem : public TRefObject {
  QV_CLASS(TMainMenuItem, TRefObject)
 public:
  using TClick = TMethod<void(TMainMenuItem* item)>;

  TMenuServices* Owner = nullptr;  // not counted
  int32_t Index = 0;
  std::u16string Caption;
  TMenuDesc* Submenu = nullptr;  // counted
  bool Disabled = false;
  bool Hidden = false;
  TClick OnClick;

  // Push caption and states to the shown entry.
  virtual void Update() = 0;
  // Rebuild the shown sub-menu.
  virtual void SubmenuChanged() = 0;

  void SetCaption(const std::u16string& text);
  void SetDisabled(bool flag);
  void SetHidden(bool flag);
  void SetSubmenu(TMenuDesc* menu, bool takeReference);
  void Click();

 protected:
  void Destroy() override;
};
using TMainMenuItemArray = std::vector<TMainMenuItem*>;

// A popup request on its way through the application's posted-event list.
class TPopupData : public TRefObject {
  QV_CLASS(TPopupData, TRefObject)
 public:
  TMenuServices* Services = nullptr;  // not counted
  int32_t X = 0, Y = 0;
  TMenuDesc* Menu = nullptr;  // one reference until the request ran

 protected:
  void Destroy() override;
};

class TMenuServices : public TEventHandler {
  QV_CLASS(TMenuServices, TEventHandler)
 public:
  using TServicesEvent = TMethod<void(TMenuServices* services)>;

  TMainMenuItemArray MainItems;  // one reference each
  int32_t PopupEvent = 0;
  TPopupData* PendingPopup = nullptr;
  int32_t UpdateCount = 0;
  bool Dirty = false;
  bool MenuHidden = false;
  bool RebuildBound = false;
  TServicesEvent OnMenuBarResize;
  TServicesEvent OnRebuild;

  void HandleEvent(TObject*, int32_t, int64_t) override {}
  virtual TMainMenuItem* CreateMainItem(int32_t before, const std::u16string& caption, TMenuDesc* submenu) = 0;
  virtual void Popup(int32_t x, int32_t y, TMenuDesc* menu) = 0;
  virtual void SetRebuildBound(bool flag) { RebuildBound = flag; }
  virtual void RebuildMainMenu() {}
  virtual bool PopupPending() { return PendingPopup != nullptr; }
  // The window the menu is drawn on is being let go by its owner: the services let go
  // of it too and draw on it no more, so that it can go at once.
  virtual void DetachForm() {}

  int32_t MainItemCount() const { return static_cast<int32_t>(MainItems.size()); }
  // nil when the index is negative or above the count (the sub-menu reference, when
  // handed over, is released then).
  TMainMenuItem* InsertMainItem(int32_t index, const std::u16string& caption, TMenuDesc* submenu,
                                bool takeReference);
  TMainMenuItem* AddMainItem(const std::u16string& caption, TMenuDesc* submenu, bool takeReference);
  void RemoveMainItem(int32_t index);
  void BeginUpdate();
  int32_t EndUpdate();
  // Rebuilds at once outside an update, else marks the menu dirty.
  void RequestRebuild();
  // Runs a popup request (the application's posted-event handler).
  void PopupEventHandler(TObject* sender, int32_t eventId, int64_t param);

 protected:
  void Destroy() override;

 private:
  friend void PostPopupMenu(TMenuServices*, int32_t, int32_t, TMenuDesc*, bool);
  TApplication* FPopupApp = nullptr;  // where PopupEvent was registered
  uint64_t FPopupAppSerial = 0;
};

// Queues the popup of the description at the screen point; it opens from the main
// loop, never inside the caller. A missing or empty description does nothing (a
// handed-over reference is released).
void PostPopupMenu(TMenuServices* services, int32_t x, int32_t y, TMenuDesc* menu, bool takeReference);

// The menu services of a form's window with its colour set; installed by the window
// menu module. nil until then.
using TMenuServicesFactory = TMenuServices* (*)(HWND window, TObject* styles);
extern TMenuServicesFactory MenuServicesFactory;
// A description carrying the system's file context menu; no such menu exists on this
// platform, so the hook stays empty.
using TShellMenuFactory = TMenuDesc* (*)(const std::u16string& folder, const std::vector<std::u16string>& names,
                                         int32_t limit);
extern TShellMenuFactory ShellMenuFactory;

}  // namespace qv
