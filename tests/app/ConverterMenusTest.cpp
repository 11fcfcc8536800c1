// The converter's menus over a recording command interface: the action table's
// commands and the one-file rule, shortcuts from "ShortCut.ini" in the current folder,
// captions with their fallbacks, the language submenu, switching the language in place,
// the theme question and the restart it leads to, and the empty show.
#include "app/ConverterMenus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/ProgramTestUtil.h"
#include "app/TranslateRecorder.h"
#include "app/ViewerPanel.h"
#include "controls/Actions.h"
#include "controls/MessageBox.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/ProgramData.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "platform/Win32Messages.h"
#include "project/ProgContext.h"
#include "scene/FileAccessor.h"
#include "scene/Scene.h"
#include "shell/Menus.h"
#include "slide_render/SlideRender.h"

using namespace qv;
namespace fs = std::filesystem;
namespace pf = qv::platform;

namespace {

// Answers the theme question and keeps what it was asked.
TMessageBoxRequest gAsked;
// The recording hooks are plain functions with no object to write to, so what they see is kept in
// globals. SetUp resets the count, the answer and the launches before each test of the fixture.
int32_t gAskCount = 0;
int32_t gAnswer = 1;
// The return value is the index of the button taken as pressed: 0 is Restart and 1 is Continue in
// the theme question. The request is copied so that a test can examine its text and buttons after
// the question has been answered.
int32_t AnswerBox(TMessageBoxRequest& request) {
  gAsked = request;
  ++gAskCount;
  return gAnswer;
}

// One entry per launch, each holding that launch's whole argument list, so the size tells how
// often the launcher was asked.
std::vector<std::vector<std::u16string>> gLaunches;
// Takes the launcher's place through LaunchHook: the arguments are kept, nothing is started, and 0
// is returned.
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunches.push_back(args);
  return 0;
}

// A window that only counts what the menus ask of it; language and theme go through
// the menus as the real window does.
class TFakeWindow : public TConverterCommands {
 public:
  // Counts by command name. Reading a name that was never counted adds it with 0, which leaves
  // Total unchanged, so tests may read any name freely.
  std::map<std::string, int32_t> Calls;
  bool OneSelected = true;
  // Borrowed from the fixture and set by BuildMenus. SetLanguage and SetDarkMode go through it, so
  // those commands may run only while built menus exist.
  TConverterMenus* Menus = nullptr;
  bool Closed = false;

  void AddFiles() override { ++Calls["add"]; }
  void ShowFileInfo() override { ++Calls["info"]; }
  void Convert() override { ++Calls["convert"]; }
  void ExtractAudio() override { ++Calls["audio"]; }
  void ExitWindow() override { ++Calls["exit"]; }
  void RemoveSelected() override { ++Calls["remove"]; }
  void ShowAbout() override { ++Calls["about"]; }
  void OpenWebSite() override { ++Calls["web"]; }
  // A language choice makes a round trip: the menus call the window with the index, and the window
  // hands it back to the menus, which do the switch. The count shows that the window was asked and
  // not bypassed.
  void SetLanguage(int32_t index) override {
    ++Calls["language"];
    Menus->SetLanguage(index);
  }
  // Counts the choice under the theme's name, then lets the menus ask the question. A true result
  // means that the restart goes ahead, and only then is the window marked closed.
  void SetDarkMode(bool dark) override {
    ++Calls[dark ? "dark" : "light"];
    if (Menus->AskThemeRestart(dark)) Closed = true;
  }
  bool OneFileSelected() override { return OneSelected; }
  void Retranslate() override { ++Calls["retranslate"]; }
  void SaveWindowSettings() override { ++Calls["save settings"]; }
  // Compared with a single command's count, this shows that nothing else ran alongside it.
  int32_t Total() const {
    int32_t n = 0;
    for (const auto& [name, count] : Calls) n += count;
    return n;
  }
};

// Creates the parent folders first, so a test can name a path in a folder that does not exist yet.
// An existing file is replaced, and binary mode keeps the bytes exactly as given.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty text, so a search in it fails instead of
// throwing.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The captions of a menu description, "-" for separators, "(hidden)" never shows.
std::vector<std::u16string> Captions(TMenuDesc* desc) {
  std::vector<std::u16string> out;
  // A group with nothing to show has no description at all, and that counts as an empty list here.
  if (!desc) return out;
  for (const TMenuItemDesc& item : desc->Items) out.push_back(item.Caption.empty() ? u"-" : item.Caption);
  return out;
}

// A program folder of its own (language files chosen per test), a user folder, and a
// current folder that holds no "ShortCut.ini" unless a test writes one; the theme and
// the answers are put back afterwards; every text looked up is checked against the
// English file.
class ConverterMenus : public qvtest::TDrawnControlsSuite {
 protected:
  // The process id and the test's name make the folder its own, so tests running side by side do
  // not meet. Whatever an earlier run with the same name left there is removed first.
  void SetUp() override {
    Root = fs::temp_directory_path() / ("qv-menus-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root / "Main");
    fs::create_directories(Root / "Work");
    // Written before any test calls StartProgram, so that the program finds its settings in the
    // Main folder. The user files are expected under Config/Quorvane, the place AprIni points to.
    WriteText(Root / "Main" / "Settings.ini", "[Params]\nConfigCommon=" + (Root / "Common").string() +
                                                  "\nConfig=%APPDATA%\\Quorvane\n");
    SavedCwd = fs::current_path();
    // The current folder belongs to the whole process. Moving into the empty Work folder keeps a
    // "ShortCut.ini" lying where the tests were started out of the results.
    fs::current_path(Root / "Work");
    SavedDark = DarkThemeFlag;
    // The exchange installs the fake and keeps the former hook in one step. Without the fake, the
    // theme question would go to whatever hook was there before.
    SavedBoxHook = std::exchange(MessageBoxHook, &AnswerBox);
    SavedLaunch = std::exchange(LaunchHook, &RecordLaunch);
    gAskCount = 0;
    gAnswer = 1;
    gLaunches.clear();
    // Created before the program and the menus, so that their first text lookups are recorded too.
    Recorder = std::make_unique<qvtest::TTranslateRecorder>();
  }
  // Takes things down in the reverse of their use: the menus, then the program data under them,
  // then the recorder once its checks are done. The folder goes last, after the current folder has
  // moved out of it.
  void TearDown() override {
    // Tests that free their menus themselves leave null here through the same exchange, so the
    // menus are not freed twice.
    if (Menus) TRefObject::Free(std::exchange(Menus, nullptr));
    Program.reset();
    // Guards the next check, which would prove nothing if no text had been recorded. Each test of
    // this fixture therefore has to look up the File menu's caption, through built menus or the
    // bare action set.
    EXPECT_TRUE(Recorder->Saw(u"Menu", u"Menu_File")) << "the texts went through the recorder";
    Recorder->ExpectAllInEnglish();
    Recorder.reset();
    MessageBoxHook = SavedBoxHook;
    LaunchHook = SavedLaunch;
    DarkThemeFlag = SavedDark;
    fs::current_path(SavedCwd);
    fs::remove_all(Root);
  }
  // The name serves as both the file's stem and the language's name in the program. The tests add
  // their languages before StartProgram.
  void AddLanguage(const std::string& name, const std::string& text) {
    WriteText(Root / "Main" / (name + ".ini"), text);
  }
  // The copy throws when English.ini already exists, so it is called at most once in a test.
  void AddEnglish() { fs::copy_file(QV_SOURCE_DIR "/resources/English.ini", Root / "Main" / "English.ini"); }
  // Program data over the folders as they are now.
  void StartProgram() {
    // The new object is constructed before the assignment drops an old one. A test that starts the
    // program twice has to reset Program in between, or the two would overlap.
    Program = std::make_unique<qvtest::TScratchProgram>((Root / "Config").string(), (Root / "Main").string() + "/");
    GetProgramData();
  }
  // The fixture owns the result through a bare pointer, so a test that builds again frees the
  // earlier menus first. A null form is allowed: actions, descriptions and shortcuts then work
  // without a menu bar.
  TConverterMenus* BuildMenus(TFormServices* form = nullptr) {
    Menus = Create<TConverterMenus>(form, &Window);
    // Set before a command can run, because the window's language and theme commands call back
    // through this pointer.
    Window.Menus = Menus;
    Menus->Build();
    return Menus;
  }
  // Each call builds a new description that belongs to the caller, hence the Adopt at the places
  // that use it. An empty group gives null.
  TMenuDesc* Desc(TActionsList* list) { return BuildMenuDesc(list); }
  fs::path AprIni() const { return Root / "Config" / "Quorvane" / "apr.ini"; }

  fs::path Root, SavedCwd;
  uint8_t SavedDark = 0;
  TMessageBoxHook SavedBoxHook = nullptr;
  TLaunchHook SavedLaunch = nullptr;
  std::unique_ptr<qvtest::TScratchProgram> Program;
  std::unique_ptr<qvtest::TTranslateRecorder> Recorder;
  TFakeWindow Window;
  TConverterMenus* Menus = nullptr;
};

// Two ids may share a command, such as caFileInfo and caListInfo for the File menu and the list
// menu. The rows without a command are a group and a Mac entry, which must run nothing.
TEST_F(ConverterMenus, EachActionRunsItsCommandAndInfoAndAudioNeedOneFile) {
  AddEnglish();
  StartProgram();
  BuildMenus();
  const struct {
    int32_t Id;
    const char* Command;
  } table[] = {{caFileAdd, "add"},           {caFileInfo, "info"},         {caListInfo, "info"},
               {caFileConvert, "convert"},   {caFileExtractAudio, "audio"}, {caListExtractAudio, "audio"},
               {caFileExit, "exit"},         {caListRemove, "remove"},      {caHelpWebsite, "web"},
               {caHelpAbout, "about"},       {caMenuFile, nullptr},         {caMacHide, nullptr}};
  for (const auto& row : table) {
    // Cleared for each row, so that the expected count is 1 and not the sum of the rows before it.
    Window.Calls.clear();
    Menus->ExecuteAction(row.Id, 0);
    if (row.Command) {
      EXPECT_EQ(Window.Calls[row.Command], 1) << row.Id;
      EXPECT_EQ(Window.Total(), 1) << row.Id;
    } else {
      EXPECT_EQ(Window.Total(), 0) << row.Id << " runs nothing";
    }
  }

  // Through the built menus: the File menu in its order, the list menu with its
  // separators; a chosen item runs its command.
  Ref<TMenuDesc> file = Ref<TMenuDesc>::Adopt(Desc(Menus->FileGroup));
  EXPECT_EQ(Captions(file.Get()), (std::vector<std::u16string>{u"&Add Files...", u"Media &Information...",
                                                               u"&Extract Audio...", u"&Convert", u"-", u"E&xit"}));
  Ref<TMenuDesc> list = Ref<TMenuDesc>::Adopt(Menus->BuildListMenu());
  EXPECT_EQ(Captions(list.Get()), (std::vector<std::u16string>{u"&Remove", u"-", u"&Extract Audio...", u"-",
                                                               u"Media &Information..."}));
  Window.Calls.clear();
  // The index counts the separators as well: Remove is 0, Extract Audio 2 and Info 4.
  list->RunCommand(4);
  EXPECT_EQ(Window.Calls["info"], 1) << "the list's Info entry";
  for (TMenuItemDesc& item : file->Items) EXPECT_FALSE(item.Disabled);

  // Two files selected (or the focused one not among them): Info and ExtractAudio are
  // disabled in both menus, and running them anyway does nothing.
  Window.OneSelected = false;
  // Both descriptions are built again after the selection changed, so the checks look at a fresh
  // reading of OneFileSelected and not at the entries made earlier.
  file = Ref<TMenuDesc>::Adopt(Desc(Menus->FileGroup));
  list = Ref<TMenuDesc>::Adopt(Menus->BuildListMenu());
  EXPECT_EQ(file->Items[1].Disabled, true);
  EXPECT_EQ(file->Items[2].Disabled, true);
  EXPECT_EQ(file->Items[0].Disabled, false);
  EXPECT_EQ(file->Items[3].Disabled, false);
  EXPECT_EQ(list->Items[0].Disabled, false);
  EXPECT_EQ(list->Items[2].Disabled, true);
  EXPECT_EQ(list->Items[4].Disabled, true);
  Window.Calls.clear();
  // Runs the actions by id, past the greyed entries. The one-file rule therefore has to hold when
  // an action is executed, not only when a menu is shown.
  for (int32_t id : {caFileInfo, caListInfo, caFileExtractAudio, caListExtractAudio}) Menus->ExecuteAction(id, 0);
  list->RunCommand(4);
  EXPECT_EQ(Window.Total(), 0);
}

TEST_F(ConverterMenus, ShortcutsComeOnlyFromShortCutIniInTheCurrentFolder) {
  AddEnglish();
  StartProgram();
  // The Ctrl bit of the modifier mask that DispatchShortcut takes; 0 stands for a key pressed
  // alone.
  const uint8_t ctrl = 8;
  {
    // No file: no action has a shortcut, keys run nothing, the menus still work.
    BuildMenus();
    for (TAction* a = Menus->Actions->First; a; a = a->Next) EXPECT_FALSE(a->HasShortcuts()) << a->Name;
    EXPECT_FALSE(Menus->DispatchShortcut('O', ctrl));
    Ref<TMenuDesc> file = Ref<TMenuDesc>::Adopt(Desc(Menus->FileGroup));
    file->RunCommand(0);
    EXPECT_EQ(Window.Calls["add"], 1);
    // Each block frees its menus so that the next BuildMenus reads the shortcut file afresh.
    TRefObject::Free(std::exchange(Menus, nullptr));
  }
  {
    // The section spelled as the program spells it; two shortcuts for Convert.
    WriteText(Root / "Work" / "ShortCut.ini",
              "[SortCuts]\nMenu_File_Add=Ctrl+O\nMenu_File_Convert=F5, Ctrl+Enter\nMenu_File_Remove=Del\n");
    // The block above left "add" at 1, which would make the count below 2.
    Window.Calls.clear();
    BuildMenus();
    EXPECT_TRUE(Menus->DispatchShortcut('O', ctrl));
    EXPECT_TRUE(Menus->DispatchShortcut(0x74 /* F5 */, 0));
    EXPECT_TRUE(Menus->DispatchShortcut(pf::VK_RETURN, ctrl));
    EXPECT_FALSE(Menus->DispatchShortcut('O', 0)) << "the modifiers must match";
    // Remove belongs to the list menu and is not in the File menu, yet its shortcut works the same
    // way.
    EXPECT_TRUE(Menus->DispatchShortcut(0x2E /* Delete */, 0));
    EXPECT_EQ(Window.Calls["add"], 1);
    // One run from F5 and one from Ctrl+Enter: both shortcuts of the comma-separated list are
    // live.
    EXPECT_EQ(Window.Calls["convert"], 2);
    EXPECT_EQ(Window.Calls["remove"], 1);
    Ref<TMenuDesc> file = Ref<TMenuDesc>::Adopt(Desc(Menus->FileGroup));
    EXPECT_EQ(file->Items[0].Shortcut.Key, 'O') << "the menu shows the first shortcut";
    TRefObject::Free(std::exchange(Menus, nullptr));
  }
  {
    // A file without [SortCuts] gives none; a file elsewhere (the program folder) is not read.
    WriteText(Root / "Work" / "ShortCut.ini", "[ShortCuts]\nMenu_File_Add=Ctrl+O\n");
    WriteText(Root / "Main" / "ShortCut.ini", "[SortCuts]\nMenu_File_Add=Ctrl+O\n");
    Window.Calls.clear();
    BuildMenus();
    EXPECT_FALSE(Menus->DispatchShortcut('O', ctrl));
    fs::remove(Root / "Work" / "ShortCut.ini");
    TRefObject::Free(std::exchange(Menus, nullptr));
    // With the file gone from the current folder, only the one in the program folder is left. A
    // second build that still finds no shortcut shows that it is not used as a fallback.
    BuildMenus();
    EXPECT_FALSE(Menus->DispatchShortcut('O', ctrl));
    EXPECT_EQ(Window.Total(), 0);
  }
}

TEST_F(ConverterMenus, CaptionsFallBackFromMenuToCommonToTheActionName) {
  AddEnglish();
  AddLanguage("German",
              "[Menu]\nMenu_File=&Datei\nMenu_Help=_Error_\n[Common]\nMenu_File_Add=&Hinzuf\xC3\xBCgen\n"
              "Menu_File=Nicht diese\nMenu_Help=&Hilfe\nBtnRestart=Neu starten\nBtnContinue=Weiter\n");
  // Written before StartProgram, so that the program comes up in German without a switch.
  WriteText(Root / "Config" / "Quorvane" / "apr.ini", "[Options]\nCurrentLanguage=German\n");
  StartProgram();
  ASSERT_EQ(GetCurrentLanguage(), u"German");
  // The action set is made on its own here, with neither a window nor menus, since captions and
  // names need only the texts.
  Ref<TActionsSet> set = Ref<TActionsSet>::Adopt(CreateConverterActions());
  const struct {
    int32_t Id;
    const char16_t* Caption;
  } table[] = {
      {caMenuFile, u"&Datei"},                  // [Menu]
      {caFileAdd, u"&Hinzuf\u00FCgen"},         // [Common] only
      {caHelpAbout, u"Menu_Help_About"},       // neither: the name
      {caListRemove, u"Menu_File_Remove"},     // the list menu's actions too
      {caMenuHelp, u"&Hilfe"},                  // "_Error_" counts as missing
  };
  for (const auto& row : table) {
    TAction* a = set->FindAction(row.Id);
    ASSERT_NE(a, nullptr) << row.Id;
    EXPECT_EQ(a->GetCaption(true), row.Caption) << a->Name;
  }
  // Every action of the table is registered under its id and name.
  const std::map<int32_t, std::string> names = {
      {4096, "Menu_File"},          {4098, "Menu_File_Add"},       {4097, "Menu_File_Info"},
      {4099, "Menu_File_Convert"},  {4100, "Menu_File_ExtractAudio"}, {8191, "Menu_File_Exit"},
      {6144, "Menu_Settings"},      {6656, "Menu_DarkMode"},       {6658, "Menu_DarkMode_False"},
      {6657, "Menu_DarkMode_True"}, {6400, "Menu_Language"},       {6528, "Menu_Language_Items"},
      {32, "Menu_Help"},            {4129, "Menu_Help_Website"},   {4131, "Menu_Help_About"},
      {1024, "Menu_VCMacMenu"},     {1025, "MacMenu_HideVC"},      {1026, "MacMenu_HideOthers"},
      {1027, "MacMenu_ShowAll"},    {8193, "Menu_File_Remove"},    {8196, "Menu_File_ExtractAudio"},
      {8194, "Menu_File_Info"}};
  // Keyed by id because names repeat: Menu_File_Info stands under 4097 for the File menu and under
  // 8194 for the list menu.
  for (const auto& [id, name] : names) {
    TAction* a = set->FindAction(id);
    ASSERT_NE(a, nullptr) << id;
    EXPECT_EQ(a->Name, name);
  }
}

TEST_F(ConverterMenus, LanguageSubmenuListsTheInstalledLanguagesAndIsHiddenWithoutAny) {
  {
    StartProgram();  // no language file at all
    ASSERT_EQ(GetProgramData()->Languages()->GetCount(), 0);
    BuildMenus();
    Ref<TMenuDesc> settings = Ref<TMenuDesc>::Adopt(Desc(Menus->SettingsGroup));
    ASSERT_NE(settings.Get(), nullptr);
    // With no language file there is no text to find, so even the remaining entry shows its action
    // name.
    EXPECT_EQ(Captions(settings.Get()), std::vector<std::u16string>{u"Menu_DarkMode"}) << "Language hidden";
    EXPECT_EQ(Desc(Menus->LanguageGroup), nullptr) << "and its submenu empty";
    TRefObject::Free(std::exchange(Menus, nullptr));
    // The program has to be gone before the second StartProgram, which then sees the language
    // files added below.
    Program.reset();
  }
  AddEnglish();
  AddLanguage("German", "[Menu]\nMenu_File=&Datei\n");
  AddLanguage("Slovak", "[Menu]\nMenu_File=&S\xC3\xBA\x62or\n");
  StartProgram();
  SetCurrentLanguage(u"gERMAN");  // compared without regard to case
  BuildMenus();
  Ref<TMenuDesc> settings = Ref<TMenuDesc>::Adopt(Desc(Menus->SettingsGroup));
  ASSERT_EQ(settings->Count(), 2);
  EXPECT_EQ(settings->Items[0].Caption, u"&Language");
  // Belongs to the settings description and is valid only as long as that is held.
  TMenuDesc* languages = settings->Items[0].Submenu;
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(Captions(languages), (std::vector<std::u16string>{u"English", u"German", u"Slovak"}));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(languages->IsRadio(i));
    // German stands at index 1, so it alone carries the mark although the stored name is spelled
    // "gERMAN".
    EXPECT_EQ(languages->IsChecked(i), i == 1) << i;
  }
  // Choosing an entry hands its index to the window.
  languages->RunCommand(2);
  // The index 2 picked above is Slovak in the list of three, which the stored language confirms.
  EXPECT_EQ(Window.Calls["language"], 1);
  EXPECT_EQ(GetCurrentLanguage(), u"Slovak");
  // The theme entries: True checked in the dark theme.
  TMenuDesc* theme = settings->Items[1].Submenu;
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(Captions(theme), (std::vector<std::u16string>{u"&Dark", u"&Light"}));
}

TEST_F(ConverterMenus, SwitchingTheLanguageStoresItAndRetranslatesTheMenuBarInPlace) {
  AddEnglish();
  AddLanguage("German",
              "[Menu]\nMenu_File=&Datei\nMenu_Settings=&Einstellungen\nMenu_Help=&Hilfe\nMenu_File_Add=&Hinzu\n");
  StartProgram();
  ASSERT_EQ(GetProgramData()->Languages()->GetCount(), 2);
  // Names the language and loads its texts, so that the bar starts in English whatever the program
  // chose at its start.
  SetCurrentLanguage(u"English");
  GetProgramData()->LoadLanguage(u"English");

  {
    test::TOffscreenMainForm screen;
    ASSERT_TRUE(screen.Ready);
    BuildMenus(screen.Main);
    auto* host = dynamic_cast<TMenuServices*>(screen.Main->GetMenuHost());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->MainItemCount(), 3);
    // Kept to compare addresses later: the switch must change the caption of this very item, not
    // put a new one in its place.
    TMainMenuItem* fileItem = host->MainItems[0];
    EXPECT_EQ(fileItem->Caption, u"&File");

    Window.Calls.clear();
    // The second argument is the position in the language list: English is 0 and German is 1.
    Menus->ExecuteAction(caLanguageItems, 1);
    EXPECT_EQ(GetCurrentLanguage(), u"German");
    EXPECT_EQ(Window.Calls["retranslate"], 1) << "the window re-reads its texts";
    ASSERT_EQ(host->MainItemCount(), 3);
    EXPECT_EQ(host->MainItems[0], fileItem) << "the same bar entry, retranslated";
    EXPECT_EQ(fileItem->Caption, u"&Datei");
    EXPECT_EQ(host->MainItems[1]->Caption, u"&Einstellungen");
    EXPECT_EQ(host->MainItems[2]->Caption, u"&Hilfe");
    ASSERT_NE(fileItem->Submenu, nullptr);
    EXPECT_EQ(fileItem->Submenu->Items[0].Caption, u"&Hinzu");
    EXPECT_EQ(gLaunches.size(), 0u) << "no restart for a language";
    EXPECT_FALSE(GetProgramData()->Restart);
    // Read from the disk while the program is still running, so the choice must have been saved at
    // once and not left for the exit.
    EXPECT_NE(ReadText(AprIni()).find("CurrentLanguage=German"), std::string::npos) << ReadText(AprIni());

    // An index outside the list: an empty name, which loads English.
    Menus->ExecuteAction(caLanguageItems, 7);
    EXPECT_EQ(fileItem->Caption, u"&File");
    Ref<TIniFile> apr = MakeRef<TIniFile>();
    ASSERT_TRUE(apr->LoadFromFile(UTF8ToUnicode(AprIni().string())));
    // The default "(none)" tells a missing key from a stored empty value; the empty value is what
    // is expected.
    EXPECT_EQ(apr->ReadString(u"Options", u"CurrentLanguage", u"(none)"), u"");
    // Freed inside the block because the menus were built on the form of the screen, which ends
    // with the block.
    TRefObject::Free(std::exchange(Menus, nullptr));
  }
}

TEST_F(ConverterMenus, OnlyRestartChangesTheThemeAndRestartsThroughTheLauncher) {
  AddEnglish();
  StartProgram();
  // The rows cover choosing the other theme and the one already in use. Answer 5 is neither button
  // and must count as Continue.
  const struct {
    bool DarkNow, ChooseDark;
    int32_t Answer;  // 0 Restart, 1 Continue, 5 the box closed otherwise
  } table[] = {{false, false, 1}, {false, false, 0}, {true, false, 1}, {true, false, 0},
               {false, true, 5}, {false, true, 0},  {true, true, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.DarkNow) + " -> " + std::to_string(row.ChooseDark) + " answer " +
                 std::to_string(row.Answer));
    // Each row starts from a new options file that holds only what is saved next, so no earlier
    // row's choice can pass for this one's.
    fs::remove(AprIni());
    GetProgramData()->Options()->WriteBool(u"Main", u"DarkMode", row.DarkNow);
    GetProgramData()->SaveOptions();
    GetProgramData()->Restart = false;
    DarkThemeFlag = row.DarkNow;
    Window.Calls.clear();
    Window.Closed = false;
    gAskCount = 0;
    gAnswer = row.Answer;
    BuildMenus();
    Menus->ExecuteAction(row.ChooseDark ? caDarkModeTrue : caDarkModeFalse, 0);

    EXPECT_EQ(gAskCount, 1) << "asked also when the theme is already the chosen one";
    EXPECT_EQ(gAsked.Text, u"The program must restart to change the theme. Restart now?");
    EXPECT_EQ(gAsked.Caption, u"Quorvane");
    EXPECT_EQ(gAsked.Buttons, (std::vector<std::u16string>{u"&Restart", u"Continue"}));
    EXPECT_EQ(gAsked.DefaultIndex, 0);
    // Continue is the cancel button, so dismissing the question leaves the theme alone.
    EXPECT_EQ(gAsked.CancelIndex, 1);
    Ref<TIniFile> apr = MakeRef<TIniFile>();
    ASSERT_TRUE(apr->LoadFromFile(UTF8ToUnicode(AprIni().string())));
    const bool restart = row.Answer == 0;
    // The default is the opposite of the current theme, so a missing key fails in the rows that do
    // not restart. In the first row, for example, false is expected and a lost key would read as
    // true.
    EXPECT_EQ(apr->ReadBool(u"Main", u"DarkMode", !row.DarkNow), restart ? row.ChooseDark : row.DarkNow);
    EXPECT_EQ(GetProgramData()->Restart, restart);
    EXPECT_EQ(Window.Closed, restart);
    EXPECT_EQ(Window.Calls["save settings"], restart ? 1 : 0);
    TRefObject::Free(std::exchange(Menus, nullptr));
  }
}

TEST(ConverterRestart, TheLauncherGetsTheExecutableAndTheModeWithoutItsParameters) {
  // This test runs without the fixture, so it installs the recorder and puts the former hook back
  // itself.
  const TLaunchHook saved = std::exchange(LaunchHook, &RecordLaunch);
  const struct {
    const char16_t* First;
    const char16_t* Passed;
  } table[] = {{u"", u""},
               {u"clip.mp4", u""},             // the converter's files are not repeated
               {u"-TaskEdit", u"-TaskEdit"},  // the task name (argument 2) is dropped
               {u"-tasklistmode", u""},       // a file name in converter mode
               {u"-TaskListMode", u"-TaskListMode"}};
  for (const auto& row : table) {
    gLaunches.clear();
    LaunchRestart(u"/opt/q/quorvane", row.First);
    ASSERT_EQ(gLaunches.size(), 1u);
    // There are two arguments even when no mode is passed on: the second is then an empty string,
    // not left out.
    EXPECT_EQ(gLaunches[0], (std::vector<std::u16string>{u"/opt/q/quorvane", row.Passed})) << UnicodeToUTF8(row.First);
  }
  LaunchHook = saved;
}

class EmptyShow : public qvtest::TShowControlsSuite {};

TEST_F(EmptyShow, TheViewerOpensTheBuiltInEmptyShow) {
  Ref<TIniFile> tree = Ref<TIniFile>::Adopt(CreateEmptyShowProject());
  // The default 0 differs from the expected 1, so a missing key cannot pass as a slide.
  EXPECT_EQ(tree->ReadInteger(u"Times", u"opt_slidescount", 0), 1);
  ASSERT_NE(tree->FindSection(u"Slide1"), nullptr);
  test::TOffscreenMainForm screen;
  ASSERT_TRUE(screen.Ready);
  TVCViewerPanel* panel = TVCViewerPanel::Create(screen.Root());
  panel->SetBounds(TRect{0, 0, 400, 300});
  panel->OpenShow(EmptyShowAccessor(), tree.Get(), 0, true);
  // Pumps messages until the duration is there, so the test does not depend on the show being open
  // when OpenShow returns. The value is printed if the wait ends without it.
  EXPECT_TRUE(screen.App.PumpUntil([&] { return panel->Duration == 1000; })) << panel->Duration;
  EXPECT_EQ(panel->CurrentPosition, 0);
}

}  // namespace
