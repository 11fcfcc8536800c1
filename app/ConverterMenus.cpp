#include "app/ConverterMenus.h"

#include <utility>

#include "controls/Actions.h"
#include "controls/FormServices.h"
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

struct TActionRow {
  int32_t Id;
  const char* Name;
};

// Registration order matters: a name given twice (the list menu's copies of Info and
// ExtractAudio) finds the one registered last.
constexpr TActionRow kActions[] = {
    {caMenuFile, "Menu_File"},
    {caFileAdd, "Menu_File_Add"},
    {caFileInfo, "Menu_File_Info"},
    {caFileConvert, "Menu_File_Convert"},
    {caFileExtractAudio, "Menu_File_ExtractAudio"},
    {caFileExit, "Menu_File_Exit"},
    {caMenuSettings, "Menu_Settings"},
    {caDarkMode, "Menu_DarkMode"},
    {caDarkModeFalse, "Menu_DarkMode_False"},
    {caDarkModeTrue, "Menu_DarkMode_True"},
    {caMenuLanguage, "Menu_Language"},
    {caLanguageItems, "Menu_Language_Items"},
    {caMenuHelp, "Menu_Help"},
    {caHelpWebsite, "Menu_Help_Website"},
    {caHelpAbout, "Menu_Help_About"},
    {caMacMenu, "Menu_VCMacMenu"},
    {caMacHide, "MacMenu_HideVC"},
    {caMacHideOthers, "MacMenu_HideOthers"},
    {caMacShowAll, "MacMenu_ShowAll"},
    {caListRemove, "Menu_File_Remove"},
    {caListExtractAudio, "Menu_File_ExtractAudio"},
    {caListInfo, "Menu_File_Info"},
};

TStringList* LanguageList() { return GetProgramData()->Languages(); }

int32_t LanguageCount() {
  TStringList* list = LanguageList();
  return list ? list->GetCount() : 0;
}

}  // namespace

// ---- The actions set -----------------------------------------------------------------

TActionsSet* CreateConverterActions() {
  auto* set = Create<TActionsSet>(nullptr, std::u16string(u"Actions"));
  for (const TActionRow& row : kActions) set->AddAction(row.Id, row.Name);
  // Read by its bare name: the file sits in the folder the program was started from.
  set->LoadShortcuts(u"ShortCut.ini", u"SortCuts");
  SetActionCaptions(set);
  return set;
}

void SetActionCaptions(TActionsSet* actions) {
  if (!actions) return;
  for (TAction* a = actions->First; a; a = a->Next) {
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
  TRefObject::Free(std::exchange(MainMenu, nullptr));
  FileGroup = SettingsGroup = DarkModeGroup = LanguageGroup = HelpGroup = ListGroup = nullptr;
  if (Actions) Actions->SetHandlers({}, {});
  TRefObject::Free(std::exchange(Actions, nullptr));
  TRefObject::Destroy();
}

void TConverterMenus::Build() {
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
  SettingsGroup->SetSubGroup(Actions->FindAction(caMenuLanguage), LanguageGroup);
  SettingsGroup->SetSubGroup(Actions->FindAction(caDarkMode), DarkModeGroup);

  // The menu builder takes the number of language entries before it asks the update.
  Actions->FindAction(caLanguageItems)->Update();

  const bool dark = DarkThemeFlag != 0;
  Actions->FindAction(caDarkModeTrue)->Checked = dark;
  Actions->FindAction(caDarkModeFalse)->Checked = !dark;

  if (!FForm) return;
  MainMenu = Create<TMainMenuActionsHelper>(FForm, nullptr);
  MainMenu->BeginUpdate();
  MainMenu->AddMenu(Actions->FindAction(caMenuFile), FileGroup);
  MainMenu->AddMenu(Actions->FindAction(caMenuSettings), SettingsGroup);
  MainMenu->AddMenu(Actions->FindAction(caMenuHelp), HelpGroup);
  MainMenu->EndUpdate();
}

void TConverterMenus::OnExecute(TActionsSet*, TAction* action) {
  if (action) ExecuteAction(action->Index, action->SubIndex);
}

void TConverterMenus::OnUpdate(TActionsSet*, TAction* action) {
  if (!action) return;
  TActionUpdateInfo info;
  GetActionUpdateInfo(action, info);
  UpdateAction(info);
  SetActionUpdateInfo(action, info);
}

void TConverterMenus::ExecuteAction(int32_t id, int32_t subIndex) {
  if (!FCommands) return;
  switch (id) {
    case caFileAdd: FCommands->AddFiles(); break;
    case caFileInfo:
    case caListInfo:
      if (FCommands->OneFileSelected()) FCommands->ShowFileInfo();
      break;
    case caFileConvert: FCommands->Convert(); break;
    case caFileExtractAudio:
    case caListExtractAudio:
      if (FCommands->OneFileSelected()) FCommands->ExtractAudio();
      break;
    case caFileExit: FCommands->ExitWindow(); break;
    case caListRemove: FCommands->RemoveSelected(); break;
    case caHelpWebsite: FCommands->OpenWebSite(); break;
    case caHelpAbout: FCommands->ShowAbout(); break;
    case caLanguageItems: FCommands->SetLanguage(subIndex); break;
    case caDarkModeTrue: FCommands->SetDarkMode(true); break;
    case caDarkModeFalse: FCommands->SetDarkMode(false); break;
    default: break;
  }
}

void TConverterMenus::UpdateAction(TActionUpdateInfo& info) {
  if (info.Id == caLanguageItems) {
    info.EntryCount = LanguageCount();
    info.Hidden = info.EntryCount == 0;
    info.Radio = true;
    info.OnGetEntry = TGetEntryEvent::Bind<&TConverterMenus::LanguageEntry>(this);
  } else if (info.Id == caMenuLanguage) {
    // An empty Language submenu is not shown at all.
    info.Hidden = LanguageCount() == 0;
  } else if (info.Name == "Menu_File_ExtractAudio" || info.Name == "Menu_File_Info") {
    info.Disabled = !(FCommands && FCommands->OneFileSelected());
  }
}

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
  if (TMenuDesc* menu = BuildListMenu()) PopupMenuAt(FForm, menu, x, y, true);
}

void TConverterMenus::Retranslate() {
  SetActionCaptions(Actions);
  if (MainMenu) MainMenu->Refresh();
}

void TConverterMenus::SetLanguage(int32_t index) {
  TProgramData* data = GetProgramData();
  TStringList* list = data->Languages();
  const std::u16string name =
      list && index >= 0 && index < list->GetCount() ? list->GetString(index) : std::u16string();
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
  if (answer != 0) return false;
  data->Options()->WriteBool(u"Main", u"DarkMode", dark);
  data->SaveOptions();
  if (FCommands) FCommands->SaveWindowSettings();
  data->Restart = true;
  return true;
}

// ---- Restart -------------------------------------------------------------------------

std::vector<std::u16string> RestartArguments(const std::u16string& exe, const std::u16string& firstArgument) {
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

TIniFile* CreateEmptyShowProject() {
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes(kEmptyShowProjectText));
  return tree;
}

}  // namespace qv
