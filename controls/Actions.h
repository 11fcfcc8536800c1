// Actions: the program's commands described once, as named actions with captions,
// states and keyboard shortcuts, grouped in sets. From lists of actions come the menu
// descriptions of context menus and of the main menu bar; key presses are dispatched
// to the action whose shortcut they are; user shortcuts are read from an INI file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "data/HashedArrays.h"
#include "shell/KeyNames.h"

namespace qv {

class TAction;
class TActionsList;
class TActionsSet;
class TFormServices;
class TMainMenuItem;
class TMenuDesc;
class TMenuServices;

using TShortcutArray = std::vector<TShortCut>;
using TActionsArray = std::vector<TAction*>;
// The caption of entry `entry` of a multi-entry action; isDefault marks the default item.
using TGetEntryEvent = TMethod<void(std::u16string& caption, TAction* action, int32_t entry, bool& isDefault)>;
using TActionEvent = TMethod<void(TActionsSet* set, TAction* action)>;

class TAction : public TRefObject {
  QV_CLASS(TAction, TRefObject)
 public:
  TAction();

  int32_t Id = -1;  // slot in the global action table; menus use it as the command id
  TAction* Next = nullptr;
  TActionsSet* Owner = nullptr;
  int32_t Index = 0;
  std::string Name;  // UTF-8
  TShortcutArray Shortcuts;
  std::u16string CaptionSpec;
  TActionsList* Submenu = nullptr;  // counted
  bool Checked = false, Hidden = false, Radio = false, Disabled = false, HideWhenDisabled = false, Toggle = false;
  int32_t SubIndex = 0;
  int32_t EntryCount = 0;
  TGetEntryEvent OnGetEntry;

  std::u16string GetName() const;
  void SetCaption(const std::u16string& spec) { CaptionSpec = spec; }
  // A literal caption.
  void SetCaptionText(const std::u16string& text) { CaptionSpec = u"=" + text; }
  void SetSubmenu(TActionsList* list);
  std::u16string GetCaption(bool keepAmpersands) const;
  bool HasShortcuts() const { return !Shortcuts.empty(); }
  bool MatchesShortcut(uint16_t key, uint8_t shift) const;
  // Fields that parse as shortcuts, split at the separator; an empty text removes all.
  void SetShortcutsText(const std::u16string& text, char16_t separator);
  // The set's update handler runs first; true when the action is enabled.
  bool Update();
  // A toggle flips Checked; any other action calls the set's execute handler.
  bool Execute();

 protected:
  void Destroy() override;
};

// The caption without "&" markers.
std::u16string GetActionCaption(const TAction* action);
// The live action in the table slot; nil outside the table.
TAction* ActionById(int32_t id);
// Live actions in the global table.
int32_t ActionCount();

class TActionsSet : public TEventHandler {
  QV_CLASS(TActionsSet, TEventHandler)
 public:
  TActionsSet(TActionsSet* parent, const std::u16string& section);
  void AfterConstruction() override;

  std::vector<TAction*> Actions;  // by action index; unused slots are nil
  TObjMap Names;                  // name -> action (one reference each)
  TAction* First = nullptr;       // the newest action
  TAction* UnknownAction = nullptr;
  std::vector<TActionsSet*> Children;  // owned
  std::vector<TActionsList*> Lists;    // their creation reference
  bool ShortcutTableValid = false;
  TActionsArray ShortcutTable[32];
  std::u16string Section;
  TActionEvent OnExecute;
  TActionEvent OnUpdate;

  // Runs the action of a chosen menu item (code 13, the description as sender).
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TAction* AddAction(int32_t index, const std::string& name, const std::u16string& caption = std::u16string());
  void SetHandlers(TActionEvent onExecute, TActionEvent onUpdate);
  // In this set, else in the child sets in order.
  TAction* FindAction(int32_t index) const;
  // True when an action took the key.
  bool DispatchShortcut(uint16_t key, uint8_t shift);
  // Per action (the key is its name) a comma-separated list of shortcut texts; false,
  // with nothing changed, when the file or the section is missing.
  bool LoadShortcuts(const std::u16string& fileName, const std::u16string& sectionName);
  // A list over this set with one entry per index (-1: a separator).
  TActionsList* CreateGroup(const std::vector<int32_t>& indexes);

 protected:
  void Destroy() override;

 private:
  friend class TActionObject;
  TActionsSet* FParent = nullptr;
  void RebuildShortcutTable();
};

// An object made over a set; the set holds its creation reference.
class TActionObject : public TRefObject {
  QV_CLASS(TActionObject, TRefObject)
 public:
  explicit TActionObject(TActionsSet* owner) : Owner(owner) {}
  void AfterConstruction() override;
  TActionsSet* Owner;  // not counted
  int32_t ListIndex = -1;

 protected:
  void Destroy() override;
};

class TActionsList : public TActionObject {
  QV_CLASS(TActionsList, TActionObject)
 public:
  struct TEntry {
    TAction* Action = nullptr;     // nil: a separator
    TActionsList* Submenu = nullptr;  // counted
  };
  // A list without a set belongs to its creator.
  explicit TActionsList(TActionsSet* owner) : TActionObject(owner) {}

  std::vector<TEntry> Entries;
  std::u16string Name;
  TAction* DefaultAction = nullptr;

  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
  // Takes a reference on the sub-menu.
  void Add(TAction* action, TActionsList* submenu = nullptr);
  TAction* GetAction(int32_t index) const;
  TAction* GetEntry(int32_t index) const { return GetAction(index); }
  // Replaces the sub-menu of the first entry of the action; true when found.
  bool SetEntrySubmenu(TAction* action, TActionsList* submenu);
  bool SetSubGroup(TAction* action, TActionsList* submenu) { return SetEntrySubmenu(action, submenu); }

 protected:
  void Destroy() override;
};

// A list over the set with one entry per action index; an index that finds nothing
// (such as -1) is a separator.
TActionsList* CreateActionsList(TActionsSet* set, const std::vector<int32_t>& indexes);
// The description of a list (the caller's reference), nil when it would be empty.
TMenuDesc* BuildMenuDesc(TActionsList* list);
// The popup description of an action list.
inline TMenuDesc* BuildGroupMenu(TActionsList* list) { return BuildMenuDesc(list); }

// An action's state as the application's handlers see and set it.
struct TActionUpdateInfo {
  int32_t Id = 0;  // the action's index in its set
  std::string Name;
  bool Checked = false, Hidden = false, Radio = false, Disabled = false;
  int32_t EntryCount = 0;
  TGetEntryEvent OnGetEntry;
};
void GetActionUpdateInfo(const TAction* action, TActionUpdateInfo& info);
void SetActionUpdateInfo(TAction* action, const TActionUpdateInfo& info);

// A form's menu bar kept from a list of actions.
class TMainMenuActionsHelper : public TEventHandler {
  QV_CLASS(TMainMenuActionsHelper, TEventHandler)
 public:
  // The given menu services, else those of the form.
  TMainMenuActionsHelper(TFormServices* form, TMenuServices* services);

  TMenuServices* Services = nullptr;  // not counted
  TActionsList* Bar = nullptr;        // owned

  void AddEntry(TAction* action, TActionsList* submenu);
  void AddMenu(TAction* action, TActionsList* submenu) { AddEntry(action, submenu); }
  void BeginUpdate();
  void EndUpdate();
  void Rebuild();
  void Refresh() { Rebuild(); }

 protected:
  void Destroy() override;

 private:
  void RebuildFrom(TMenuServices* services);
  void BarClick(TMainMenuItem* item);
};

}  // namespace qv
