/*
 * Drives the converter's menus, shortcuts and bound buttons from one command table. The table
 * gives each action its name, its enabling test and the window call it runs; the actions set is
 * built from it, and menus and buttons refer to actions by id. A click or shortcut goes through
 * the action to OnExecute and ExecuteAction, which calls the window, while OnUpdate fills in
 * whether an entry is greyed, hidden or repeated. Build has to come first, since the groups, the
 * main menu and most button states depend on the actions. The rest handles language and theme
 * changes, the restart arguments and an empty show project.
 */
#include "app/ConverterMenus.h"

#include <utility>

#include "controls/Actions.h"
#include "controls/FormServices.h"
#include "controls/FrameControl.h"
#include "controls/MessageBox.h"
#include "core/ByteString.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/ProgramData.h"
#include "imaging/IconUtils.h"
#include "project/ProgContext.h"
#include "shell/Menus.h"

namespace qv {

const char16_t* const ProductWebAddress = u"https://quorvane.org/";

namespace {

using TWindow = TConverterCommands;

// These tests ask the window anew on every call, so the answer follows the current selection and
// list without anything to invalidate.
bool OneFile(TWindow& w) { return w.OneFileSelected(); }
bool AnyFile(TWindow& w) { return w.HasFiles(); }

}  // namespace

// Each row holds the id, the name, the enabling test, the call and whether a failed test greys the
// menu entry. Rows without a call, such as the submenu headings, are ignored by ExecuteAction. Two
// ids may share a name, as the File menu and list menu entries for file info do, and then share
// the caption too. The table is built once and never changed, so pointers into it stay valid.
const std::vector<TConverterCommand>& ConverterCommands() {
  static const std::vector<TConverterCommand> commands{
      {caMenuFile, "Menu_File"},
      {caFileAdd, "Menu_File_Add", nullptr, [](TWindow& w, int32_t) { w.AddFiles(); }},
      {caFileInfo, "Menu_File_Info", OneFile, [](TWindow& w, int32_t) { w.ShowFileInfo(); }},
      // File > Convert stays enabled on an empty list, where it writes and shows nothing.
      {caFileConvert, "Menu_File_Convert", AnyFile, [](TWindow& w, int32_t) { w.Convert(); }, false},
      {caFileExtractAudio, "Menu_File_ExtractAudio", OneFile, [](TWindow& w, int32_t) { w.ExtractAudio(); }},
      {caFileExit, "Menu_File_Exit", nullptr, [](TWindow& w, int32_t) { w.ExitWindow(); }},
      {caMenuSettings, "Menu_Settings"},
      {caDarkMode, "Menu_DarkMode"},
      {caDarkModeFalse, "Menu_DarkMode_False", nullptr, [](TWindow& w, int32_t) { w.SetDarkMode(false); }},
      {caDarkModeTrue, "Menu_DarkMode_True", nullptr, [](TWindow& w, int32_t) { w.SetDarkMode(true); }},
      {caMenuLanguage, "Menu_Language"},
      {caLanguageItems, "Menu_Language_Items", nullptr, [](TWindow& w, int32_t entry) { w.SetLanguage(entry); }},
      {caMenuHelp, "Menu_Help"},
      {caHelpWebsite, "Menu_Help_Website", nullptr, [](TWindow& w, int32_t) { w.OpenWebSite(); }},
      {caHelpAbout, "Menu_Help_About", nullptr, [](TWindow& w, int32_t) { w.ShowAbout(); }},
      {caMacMenu, "Menu_VCMacMenu"},
      {caMacHide, "MacMenu_HideVC"},
      {caMacHideOthers, "MacMenu_HideOthers"},
      {caMacShowAll, "MacMenu_ShowAll"},
      {caListRemove, "Menu_File_Remove", nullptr, [](TWindow& w, int32_t) { w.RemoveSelected(); }},
      {caListExtractAudio, "Menu_File_ExtractAudio", OneFile, [](TWindow& w, int32_t) { w.ExtractAudio(); }},
      {caListInfo, "Menu_File_Info", OneFile, [](TWindow& w, int32_t) { w.ShowFileInfo(); }},
      {caShowTasks, "BtnShowTasks", nullptr, [](TWindow& w, int32_t) { w.ShowTasks(); }},
  };
  return commands;
}

const TConverterCommand* FindConverterCommand(int32_t id) {
  for (const TConverterCommand& command : ConverterCommands())
    if (command.Id == id) return &command;
  return nullptr;
}

namespace {

TStringList* LanguageList() { return GetProgramData()->Languages(); }

int32_t LanguageCount() {
  TStringList* list = LanguageList();
  return list ? list->GetCount() : 0;
}

}  // namespace

// ---- The actions set -----------------------------------------------------------------

TActionsSet* CreateConverterActions() {
  auto* set = Create<TActionsSet>(nullptr, std::u16string(u"Actions"));
  // The actions are added before shortcuts and captions are applied, because both work on the
  // actions already in the set.
  for (const TConverterCommand& command : ConverterCommands()) set->AddAction(command.Id, command.Name);
  // Read by its bare name: the file sits in the folder the program was started from.
  set->LoadShortcuts(u"ShortCut.ini", u"SortCuts");
  SetActionCaptions(set);
  return set;
}

void SetActionCaptions(TActionsSet* actions) {
  if (!actions) return;
  for (TAction* a = actions->First; a; a = a->Next) {
    // The language entries get their captions one by one from LanguageEntry, so a fixed caption
    // has no place here.
    if (a->Index == caLanguageItems || a == actions->UnknownAction) continue;
    const std::u16string name = a->GetName();
    // The program's lookup tries [Common] when [Menu] lacks the key.
    a->SetCaptionText(Translate(u"Menu", name, name));
  }
}

// ---- The window's commands ---------------------------------------------------------

void TConverterCommands::OpenWebSite() { RunShellCommand(ProductWebAddress); }

// ---- The menus -----------------------------------------------------------------------

TConverterMenus::TConverterMenus(TFormServices* form, TConverterCommands* commands)
    : FForm(form), FCommands(commands) {}

void TConverterMenus::Destroy() {
  // The menu goes before the actions it shows, and the member is already null while the release
  // runs.
  TRefObject::Free(std::exchange(MainMenu, nullptr));
  FileGroup = SettingsGroup = DarkModeGroup = LanguageGroup = HelpGroup = ListGroup = nullptr;
  FButtons.clear();
  // The handlers are bound to this object, so they are taken off before the reference is dropped;
  // a set that someone else still held would otherwise call into a destroyed object.
  if (Actions) Actions->SetHandlers({}, {});
  TRefObject::Free(std::exchange(Actions, nullptr));
  TEventHandler::Destroy();
}

void TConverterMenus::Build() {
  // A second call changes nothing, so the groups and the menu are made only once.
  if (Actions) return;
  Actions = CreateConverterActions();
  Actions->SetHandlers(TActionEvent::Bind<&TConverterMenus::OnExecute>(this),
                       TActionEvent::Bind<&TConverterMenus::OnUpdate>(this));

  FileGroup = Actions->CreateGroup({caFileAdd, caFileInfo, caFileExtractAudio, caFileConvert, -1, caFileExit});
  SettingsGroup = Actions->CreateGroup({caMenuLanguage, caDarkMode});
  DarkModeGroup = Actions->CreateGroup({caDarkModeTrue, caDarkModeFalse});
  LanguageGroup = Actions->CreateGroup({caLanguageItems});
  HelpGroup = Actions->CreateGroup({caHelpWebsite, -1, caHelpAbout});
  ListGroup = Actions->CreateGroup({caListRemove, -1, caListExtractAudio, -1, caListInfo});
  // The submenus are hung on the Language and Dark Mode actions, which are themselves entries of
  // the settings group.
  SettingsGroup->SetSubGroup(Actions->FindAction(caMenuLanguage), LanguageGroup);
  SettingsGroup->SetSubGroup(Actions->FindAction(caDarkMode), DarkModeGroup);

  // The menu builder takes the number of language entries before it asks the update.
  Actions->FindAction(caLanguageItems)->Update();

  const bool dark = DarkThemeFlag != 0;
  // The two marks are set only here, from the theme in force. UpdateAction leaves them alone, as a
  // new theme is chosen through a restart.
  Actions->FindAction(caDarkModeTrue)->Checked = dark;
  Actions->FindAction(caDarkModeFalse)->Checked = !dark;

  // Without a form there is no main menu, but the actions, groups and handlers are ready, so
  // commands and shortcuts can still be used.
  if (!FForm) return;
  MainMenu = Create<TMainMenuActionsHelper>(FForm, nullptr);
  MainMenu->BeginUpdate();
  MainMenu->AddMenu(Actions->FindAction(caMenuFile), FileGroup);
  MainMenu->AddMenu(Actions->FindAction(caMenuSettings), SettingsGroup);
  MainMenu->AddMenu(Actions->FindAction(caMenuHelp), HelpGroup);
  MainMenu->EndUpdate();
}

void TConverterMenus::OnExecute(TActionsSet*, TAction* action) {
  // SubIndex carries the chosen entry of a repeated action; for the language items it is the index
  // into the language list.
  if (action) ExecuteAction(action->Index, action->SubIndex);
}

void TConverterMenus::OnUpdate(TActionsSet*, TAction* action) {
  if (!action) return;
  TActionUpdateInfo info;
  // The current state is read first and written back after the change, so whatever UpdateAction
  // does not touch keeps its value.
  GetActionUpdateInfo(action, info);
  UpdateAction(info);
  SetActionUpdateInfo(action, info);
}

void TConverterMenus::ExecuteAction(int32_t id, int32_t subIndex) {
  const TConverterCommand* command = FindConverterCommand(id);
  if (!FCommands || !command || !command->Run) return;
  // The test is repeated at the moment of running, because an entry can be enabled while its
  // command is not allowed. Convert on an empty list is such a case: its menu entry can be
  // clicked, and the call ends here.
  if (command->Enabled && !command->Enabled(*FCommands)) return;
  command->Run(*FCommands, subIndex);
}

void TConverterMenus::UpdateAction(TActionUpdateInfo& info) {
  if (info.Id == caLanguageItems) {
    // One action stands for all languages: the count says how often it is repeated, and
    // LanguageEntry then supplies each caption and check mark. With no languages the action is
    // hidden.
    info.EntryCount = LanguageCount();
    info.Hidden = info.EntryCount == 0;
    info.Radio = true;
    info.OnGetEntry = TGetEntryEvent::Bind<&TConverterMenus::LanguageEntry>(this);
  } else if (info.Id == caMenuLanguage) {
    // An empty Language submenu is not shown at all.
    info.Hidden = LanguageCount() == 0;
  } else if (const TConverterCommand* command = FindConverterCommand(info.Id);
             command && command->Enabled && command->GreysEntry) {
    // Without a window to ask, a command that has a test is disabled. With a test that fails, such
    // as file info when OneFileSelected is false, the entry turns grey.
    info.Disabled = !(FCommands && command->Enabled(*FCommands));
  }
}

bool TConverterMenus::CommandEnabled(int32_t id) {
  const TConverterCommand* command = FindConverterCommand(id);
  // A command whose menu entry is never greyed has to be tested directly, since its action would
  // report it as enabled. So a button bound to Convert is disabled on an empty list while the menu
  // entry is not. Other commands are answered by their action's update, which comes back through
  // OnUpdate.
  if (command && command->Enabled && !command->GreysEntry) return FCommands && command->Enabled(*FCommands);
  TAction* action = Actions ? Actions->FindAction(id) : nullptr;
  return action && action->Update();
}

// Goes through the action rather than straight to ExecuteAction, so a button takes the same route
// as a menu entry. False before Build and for an unknown id.
bool TConverterMenus::RunCommand(int32_t id) {
  TAction* action = Actions ? Actions->FindAction(id) : nullptr;
  return action && action->Execute();
}

void TConverterMenus::BindButton(TFrameControl* button, int32_t id) {
  if (!button) return;
  FButtons.push_back({button, id});
  // The action id comes back as the event's value.
  button->GetEvents()->SubscribeAs(fnClick, id, this);
  // Before Build there are no actions, so most commands would start disabled here; bind the
  // buttons afterwards, or call UpdateButtons once Build has run.
  button->SetEnabled(CommandEnabled(id));
}

// Nothing in this class watches the selection or the file list, so the states are only as fresh as
// the last call.
void TConverterMenus::UpdateButtons() {
  for (const TBoundButton& bound : FButtons) bound.Button->SetEnabled(CommandEnabled(bound.Id));
}

void TConverterMenus::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TEventHandler::HandleEvent(sender, value, param);
  for (const TBoundButton& bound : FButtons)
    if (bound.Button == sender && bound.Id == value) {
      // Both the sender and the id must match, so another event from the same button runs nothing.
      // Returning at once keeps a click to one command and avoids walking on through FButtons
      // after a command that may have changed it.
      RunCommand(value);
      return;
    }
}

// An entry outside the list gets an empty caption and no check mark. The comparison ignores case,
// so a current language stored as "english" still marks "English".
void TConverterMenus::LanguageEntry(std::u16string& caption, TAction* action, int32_t entry, bool& isDefault) {
  isDefault = false;
  TStringList* list = LanguageList();
  caption = list && entry >= 0 && entry < list->GetCount() ? list->GetString(entry) : std::u16string();
  // The menu builder reads the check mark right after asking for the entry's caption.
  if (action) action->Checked = !caption.empty() && LowerCase(caption) == LowerCase(GetCurrentLanguage());
}

bool TConverterMenus::DispatchShortcut(uint16_t key, uint8_t shift) {
  return Actions && Actions->DispatchShortcut(key, shift);
}

TMenuDesc* TConverterMenus::BuildListMenu() { return ListGroup ? BuildGroupMenu(ListGroup) : nullptr; }

void TConverterMenus::PopupListMenu(int32_t x, int32_t y) {
  // Before Build there is no list group, so no menu is made and nothing pops up.
  if (TMenuDesc* menu = BuildListMenu()) PopupMenuAt(FForm, menu, x, y, true);
}

void TConverterMenus::Retranslate() {
  // The captions are renewed first, because the refresh that follows is what brings them into the
  // main menu.
  SetActionCaptions(Actions);
  if (MainMenu) MainMenu->Refresh();
}

void TConverterMenus::SetLanguage(int32_t index) {
  TProgramData* data = GetProgramData();
  TStringList* list = data->Languages();
  const std::u16string name =
      list && index >= 0 && index < list->GetCount() ? list->GetString(index) : std::u16string();
  // The order matters: the language is made current and its texts are loaded and the choice saved
  // before the window and then the menus fetch their captions again. Retranslating earlier would
  // pick up the old texts.
  SetCurrentLanguage(name);
  data->LoadLanguage(name);
  data->Options()->WriteString(u"Options", u"CurrentLanguage", name);
  data->SaveOptions();
  if (FCommands) FCommands->Retranslate();
  Retranslate();
}

bool TConverterMenus::AskThemeRestart(bool dark) {
  TProgramData* data = GetProgramData();
  const std::u16string buttons[] = {Translate(u"Common", u"BtnRestart"), Translate(u"Common", u"BtnContinue")};
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikQuestion);
  const int32_t answer = ShowMessageBox(FForm, Translate(u"Messages", u"RestartRequired"),
                                        data->GetFullProgramName(), buttons, 1, icon, 0, 1);
  // The answer is the button's index, so 0 is Restart. Anything else leaves the stored theme, the
  // window settings and the restart flag as they were.
  if (answer != 0) return false;
  data->Options()->WriteBool(u"Main", u"DarkMode", dark);
  data->SaveOptions();
  if (FCommands) FCommands->SaveWindowSettings();
  // Raised last, after the theme and the window settings are stored, so the restarted program
  // finds both. The running window keeps its old theme.
  data->Restart = true;
  return true;
}

// ---- Restart -------------------------------------------------------------------------

std::vector<std::u16string> RestartArguments(const std::u16string& exe, const std::u16string& firstArgument) {
  // Stays empty unless a known mode matches exactly, and the result has two entries either way:
  // "-encoder" gives the executable and "-encoder", while a file name gives the executable and an
  // empty string. The file name is therefore not opened again after a restart.
  std::u16string mode;
  // Matched as the program body matches its switches; anything else ran the converter.
  if (firstArgument == u"-TaskEdit" || firstArgument == u"-TaskListMode" || firstArgument == u"-encoder")
    mode = firstArgument;
  return {exe, mode};
}

void LaunchRestart(const std::u16string& exe, const std::u16string& firstArgument) {
  LaunchProgram(RestartArguments(exe, firstArgument), false);
}

// ---- Built-in data -------------------------------------------------------------------

const char* const kEmptyShowProjectText =
    "[Main]\n"
    "opt_scr_width=1920\n"
    "opt_scr_height=1080\n"
    "opt_repeat=stop\n"
    "opt_pausewheninactive=0\n"
    "[Slide1]\n"
    "object Container:Root\n"
    "end\n"
    "[Tracks]\n"
    "[Effects]\n"
    "[Times]\n"
    "opt_synchpos1=1000\n"
    "opt_slidescount=1\n";

// Each call parses the built-in text into a new tree that belongs to the caller, so changing one
// does not affect the next. It describes a 1920 by 1080 show with one slide, whose root container
// is empty, and no tracks or effects.
TIniFile* CreateEmptyShowProject() {
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes(kEmptyShowProjectText));
  return tree;
}

}  // namespace qv
