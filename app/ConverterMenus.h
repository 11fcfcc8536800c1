// The converter window's commands as one set of named actions: the menu bar (File,
// Settings, Help), the file list's context menu and the keyboard shortcuts from
// "ShortCut.ini". The menus reach the window only through TConverterCommands, so they
// are built and tested without one. Also here: switching the interface language in
// place, switching the theme (which asks and restarts), the restart launch, and the
// converter's built-in empty show.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"

namespace qv {

class TAction;
class TActionsList;
class TActionsSet;
class TFormServices;
class TFrameControl;
class TIniFile;
class TMainMenuActionsHelper;
class TMenuDesc;
class TMenuServices;
struct TActionUpdateInfo;

// The action ids, in the order the set registers them.
enum TConverterActionId : int32_t {
  caMenuFile = 4096,
  caFileAdd = 4098,
  caFileInfo = 4097,
  caFileConvert = 4099,
  caFileExtractAudio = 4100,
  caFileExit = 8191,
  caMenuSettings = 6144,
  caDarkMode = 6656,
  caDarkModeFalse = 6658,
  caDarkModeTrue = 6657,
  caMenuLanguage = 6400,
  caLanguageItems = 6528,
  caMenuHelp = 32,
  caHelpWebsite = 4129,
  caHelpAbout = 4131,
  caMacMenu = 1024,
  caMacHide = 1025,
  caMacHideOthers = 1026,
  caMacShowAll = 1027,
  caListRemove = 8193,
  caListExtractAudio = 8196,
  caListInfo = 8194,
  caShowTasks = 8197,  // the Show tasks button; in no menu
};

// The product page the Help menu opens.
extern const char16_t* const ProductWebAddress;

// The set "Actions" with every converter action, shortcuts from "ShortCut.ini" in the
// current folder (section [SortCuts]; none when the file or section is missing) and
// the captions of the current language. The caller's reference.
TActionsSet* CreateConverterActions();
// Re-reads every caption: [Menu] <name>, else [Common] <name>, else the name itself.
// The language entries keep the language names their update supplies.
void SetActionCaptions(TActionsSet* actions);

// What the menus ask of the converter window.
class TConverterCommands {
 public:
  virtual ~TConverterCommands() = default;
  virtual void AddFiles() = 0;
  virtual void ShowFileInfo() = 0;
  virtual void Convert() = 0;
  virtual void ExtractAudio() = 0;
  virtual void ExitWindow() = 0;
  virtual void RemoveSelected() = 0;
  virtual void ShowAbout() = 0;
  // Opens ProductWebAddress with the desktop's default program.
  virtual void OpenWebSite();
  // Starts the task-list window.
  virtual void ShowTasks() {}
  // Usually TConverterMenus::SetLanguage followed by the window's own retranslation.
  virtual void SetLanguage(int32_t index) = 0;
  // Usually TConverterMenus::AskThemeRestart, closing the window with result 1 when it
  // answers true.
  virtual void SetDarkMode(bool dark) = 0;
  // Media information and audio extraction need exactly one selected file, and the
  // focused file among the selected.
  virtual bool OneFileSelected() = 0;
  // Convert needs a file in the list; a window that keeps no list has nothing to refuse.
  virtual bool HasFiles() { return true; }
  // Re-reads every text of the window (after a language switch).
  virtual void Retranslate() {}
  // Stores the window's settings before a restart.
  virtual void SaveWindowSettings() {}
};

// One command of the converter window, in one place for its menu entries, its
// shortcut and its button: the action's id, its name (the [Menu] caption key and the
// "ShortCut.ini" key), when it is enabled and what it does.
struct TConverterCommand {
  using TRule = bool (*)(TConverterCommands& window);
  using TStep = void (*)(TConverterCommands& window, int32_t subIndex);
  int32_t Id;
  const char* Name;
  TRule Enabled = nullptr;  // nil: always enabled
  TStep Run = nullptr;      // nil: a menu heading, runs nothing
  // Whether the menu entry greys while the rule says no (the button always does); an
  // entry that stays enabled then runs nothing when chosen.
  bool GreysEntry = true;
};
// Every command, in the order the actions set registers them; a name given twice (the
// list menu's copies of Info and ExtractAudio) finds the one registered last.
const std::vector<TConverterCommand>& ConverterCommands();
// The command of the action id, or nil.
const TConverterCommand* FindConverterCommand(int32_t id);

// The menus of one converter window. Build makes the actions set with its handlers,
// the main menu over the form (File, Settings, Help) and the groups; bound buttons run
// their action when clicked and show its enabled state.
class TConverterMenus : public TEventHandler {
  QV_CLASS(TConverterMenus, TEventHandler)
 public:
  // The form may be nil (no main menu); the commands are not counted.
  TConverterMenus(TFormServices* form, TConverterCommands* commands);
  void Build();

  TActionsSet* Actions = nullptr;  // owned
  TMainMenuActionsHelper* MainMenu = nullptr;  // owned; nil without a form
  TActionsList* FileGroup = nullptr;      // owned by the set
  TActionsList* SettingsGroup = nullptr;  // Language, DarkMode
  TActionsList* DarkModeGroup = nullptr;  // True, False
  TActionsList* LanguageGroup = nullptr;  // the language entries
  TActionsList* HelpGroup = nullptr;
  TActionsList* ListGroup = nullptr;  // the file list's context menu

  // The execute handler: runs the command of the id when its rule allows it; the
  // sub-entry index picks the language.
  void ExecuteAction(int32_t id, int32_t subIndex);
  // The update handler: the language entries (count, captions, the current one checked,
  // hidden without languages) and each command's enabled rule.
  void UpdateAction(TActionUpdateInfo& info);
  // The command's rule as its action reports it after an update; false for an id
  // without an action.
  bool CommandEnabled(int32_t id);
  // Runs the command through its action, as its menu entry would; false when it is
  // disabled or unknown.
  bool RunCommand(int32_t id);
  // A click on the button runs the command of the id; UpdateButtons gives the button
  // the command's enabled state (done once here). The button is not counted: bind
  // only buttons that live as long as these menus.
  void BindButton(TFrameControl* button, int32_t id);
  void UpdateButtons();
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  // True when a shortcut ran an action.
  bool DispatchShortcut(uint16_t key, uint8_t shift);
  // The context menu of the file list (the caller's reference); nil when empty.
  TMenuDesc* BuildListMenu();
  // Shows the file list's context menu at a screen point over the form.
  void PopupListMenu(int32_t x, int32_t y);
  // Captions anew and the menu bar refreshed in place.
  void Retranslate();

  // Makes the language at the index current (outside the list: an empty name, which
  // loads English), loads its file, writes [Options] "CurrentLanguage", saves the
  // options, then has the window and the menus retranslate.
  void SetLanguage(int32_t index);
  // Asks [Messages] "RestartRequired" with BtnRestart (default) and BtnContinue (cancel),
  // also when the theme is already the chosen one. Only BtnRestart acts: [Main]
  // "DarkMode" written and the options saved, the window's settings saved, the restart
  // flag set; true then, and the caller closes its window with result 1.
  bool AskThemeRestart(bool dark);

 protected:
  void Destroy() override;

 private:
  struct TBoundButton {
    TFrameControl* Button;
    int32_t Id;
  };
  TFormServices* FForm = nullptr;
  TConverterCommands* FCommands = nullptr;
  std::vector<TBoundButton> FButtons;
  void OnExecute(TActionsSet* set, TAction* action);
  void OnUpdate(TActionsSet* set, TAction* action);
  void LanguageEntry(std::u16string& caption, TAction* action, int32_t entry, bool& isDefault);
};

// The argument vector that starts the program again in the mode it ran in: "-TaskEdit"
// without its task, the other switches as they were, and an empty argument for the
// converter (its file arguments are not repeated).
std::vector<std::u16string> RestartArguments(const std::u16string& exe, const std::u16string& firstArgument);
// Starts it through LaunchProgram without waiting; a failure is ignored.
void LaunchRestart(const std::u16string& exe, const std::u16string& firstArgument);

// A valid project of one empty one-second slide, shown while the converter's list is
// empty: the text, and the tree read from it (the caller's reference).
extern const char* const kEmptyShowProjectText;
TIniFile* CreateEmptyShowProject();

}  // namespace qv
