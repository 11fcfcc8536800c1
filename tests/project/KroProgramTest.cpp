/*
 * Starts the program object against a small installed tree in a scratch folder and checks which
 * folders, language, theme and first-run state it arrives at. The tests write Settings.ini and
 * apr.ini first and then call GetKroProgram, which reads them while it builds the single shared
 * instance. Later calls return that instance, so a changed file has no effect until
 * ReleaseKroProgram has run. The program folder, the option hook and the theme flag are globals,
 * which the fixture or the test sets before the start.
 */
#include <gtest/gtest.h>

#include "core/CommandOptions.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/StartupConfig.h"
#include "data/Translate.h"
#include "project/ImportSettings.h"
#include "project/KroProgram.h"
#include "project/ProgContext.h"
#include "project/ProjectTestUtil.h"

using namespace qv;
using qvtest::TEnvGuard;

namespace {

// The hook is a plain function without a data pointer, so the simulated command line option has to
// live in a global. Empty means that no option was given.
std::u16string GivenOption;
bool TestOptionHook(const std::u16string& name, std::vector<std::u16string>*) {
  return !GivenOption.empty() && name == GivenOption;
}

// An installed tree: <dir>/KroX/Main is the program folder with the language files;
// HOME and the XDG folders point into the scratch folder.
class KroProgramTest : public ::testing::Test {
 protected:
  // The folder and the hook must be in place before the first GetKroProgram call, since the
  // program is built from them. GivenOption is cleared because it would otherwise carry over from
  // an earlier test.
  void SetUp() override {
    FSavedFolder = ProgramFolder;
    Dir.Write("KroX/Main/English.ini", "[Test]\nWord=Hello\nOnlyEnglish=yes\n");
    Dir.Write("KroX/Main/German.ini", "[Test]\nWord=Hallo\n");
    SetProgramFolderForTests(Dir.U("KroX/Main/"));
    CommandOptionHook = &TestOptionHook;
    GivenOption.clear();
  }
  // The program is released first, while the hook and the scratch program folder it was built with
  // are still in force.
  void TearDown() override {
    ReleaseKroProgram();
    CommandOptionHook = nullptr;
    SetProgramFolderForTests(FSavedFolder);
  }
  void WriteSettings(const std::string& user) {
    // ConfigCommon is relative and resolves against the program folder: KroX/Main with ..\Common
    // gives KroX/Common. The user folder is given as an absolute path.
    Dir.Write("KroX/Main/Settings.ini", "[Params]\nConfigCommon=..\\Common\nConfig=" + user + "\n");
  }
  std::u16string Text(const char16_t* section, const char16_t* key) {
    return GetLngText(section, key, u"-");
  }

  // Must stay declared before the environment guards, because their initialisers call Dir.
  // Destruction runs the other way round, so the variables are restored before the folder goes.
  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};

 private:
  std::u16string FSavedFolder;
};

}  // namespace

TEST_F(KroProgramTest, FoldersFromSettingsAndOptionsFromAprIni) {
  WriteSettings(Dir.Sys("user"));
  Dir.Write("user/apr.ini", "[Main]\nTemplatesFolder=/t/tpl\n[Options]\nLanguage_Detected=1\nCurrentLanguage=German\n");
  // The blank line between the two packs must not become an empty entry in StylePacks.
  Dir.Write("KroX/Common/StylePacks/StylePacks.txt", "/packs/one\r\n\r\n/packs/two\r\n");
  // A leftover update folder inside the common folder is deleted during the start, which is
  // checked further down.
  Dir.Write("KroX/Common/UpdatedVersion/old.bin", "x");
  int loadedCalls = 0;
  auto loaded = [](void* data, TKroProgram*) { ++*static_cast<int*>(data); };
  TKroProgram* p = GetKroProgram(TKroProgramLoaded::FromCode(loaded, &loadedCalls));
  EXPECT_EQ(loadedCalls, 1);
  EXPECT_FALSE(p->FirstRun);
  EXPECT_EQ(p->UserFolder, Dir.U("user"));
  EXPECT_EQ(p->CommonFolder, Dir.U("KroX/Common"));
  EXPECT_EQ(p->OptionsFile, Dir.U("user/apr.ini"));
  EXPECT_EQ(p->ButtonsFolderSlash, Dir.U("KroX/Main/All/Buttons/"));
  EXPECT_EQ(p->GetBuiltinTransitionsFolder(), Dir.U("KroX/Main/All/StylesAndTransitions/Transitions/"));
  EXPECT_EQ(p->TemplatesFolder, u"/t/tpl");
  EXPECT_EQ(p->GetUserStylesFolder(), Dir.U("home/Documents/Glimmerdeck/Styles and Transitions/Slide Styles/"));
  EXPECT_EQ(p->StylePacks, (std::vector<std::u16string>{u"/packs/one", u"/packs/two"}));
  EXPECT_TRUE(Dir.Exists("user/ConvertedImages"));
  EXPECT_TRUE(Dir.Exists("user/MusicTimes"));
  EXPECT_FALSE(Dir.Exists("KroX/Common/UpdatedVersion"));
  // The flag pads the minor number to two digits: 12.0 becomes 12.00.
  EXPECT_EQ(p->GetVersionText(false), u"12.0 Beta 1");
  EXPECT_EQ(p->GetVersionText(true), u"12.00 Beta 1");
  // The language: German texts, English where German has none.
  EXPECT_EQ(CurrentLanguageName, u"German");
  EXPECT_EQ(Text(u"Test", u"Word"), u"Hallo");
  // The fallback to English works key by key, so one missing German text does not switch the whole
  // section.
  EXPECT_EQ(Text(u"Test", u"OnlyEnglish"), u"yes");
  EXPECT_EQ(Translate(u"Test", u"Word", u"-"), u"Hallo");
  // A second request gives the same instance and runs its callback at once.
  EXPECT_EQ(GetKroProgram(TKroProgramLoaded::FromCode(loaded, &loadedCalls)), p);
  EXPECT_EQ(loadedCalls, 2);
}

TEST_F(KroProgramTest, MissingLanguageFileFallsBackToEnglish) {
  WriteSettings(Dir.Sys("user"));
  // There is no Klingon.ini in the tree. The current language name itself changes to English, not
  // just the texts.
  Dir.Write("user/apr.ini", "[Options]\nLanguage_Detected=1\nCurrentLanguage=Klingon\n");
  GetKroProgram();
  EXPECT_EQ(CurrentLanguageName, u"English");
  EXPECT_EQ(Text(u"Test", u"Word"), u"Hello");
}

TEST_F(KroProgramTest, WithoutSettingsIniTheXdgFoldersApply) {
  TKroProgram* p = GetKroProgram();
  EXPECT_EQ(p->UserFolder, Dir.U("config/Quorvane"));
  EXPECT_EQ(p->CommonFolder, Dir.U("KroX/Common"));
  EXPECT_TRUE(p->FirstRun);
  EXPECT_TRUE(Dir.Exists("config/Quorvane/ConvertedImages"));
}

TEST_F(KroProgramTest, EmptyCommonFolderEntryNeverDeletesRelativeUpdateFolder) {
  // An empty ConfigCommon once meant deleting "UpdatedVersion" relative to wherever
  // the process stood.
  Dir.Write("KroX/Main/Settings.ini", "[Params]\nConfigCommon=\nConfig=" + Dir.Sys("user") + "\n");
  Dir.Write("cwd/UpdatedVersion/keep.txt", "x");
  // The current folder belongs to the whole process, so it is put back right after the program is
  // built and before anything is checked.
  std::u16string savedCwd = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(Dir.U("cwd")));
  TKroProgram* p = GetKroProgram();
  SetCurrentFolder(savedCwd);
  EXPECT_TRUE(Dir.Exists("cwd/UpdatedVersion/keep.txt"));
  EXPECT_EQ(p->CommonFolder, Dir.U("KroX/Common"));
}

// Settings.ini exists but apr.ini does not, and that makes it a first run. An importer is present
// but nothing was offered, and the loaded callback still runs exactly once.
TEST_F(KroProgramTest, FirstRunLoadsSettingsThroughTheImport) {
  WriteSettings(Dir.Sys("user"));
  int loadedCalls = 0;
  auto loaded = [](void* data, TKroProgram*) { ++*static_cast<int*>(data); };
  TKroProgram* p = GetKroProgram(TKroProgramLoaded::FromCode(loaded, &loadedCalls));
  EXPECT_TRUE(p->FirstRun);
  ASSERT_NE(p->Importer, nullptr);
  EXPECT_FALSE(p->Importer->Offered);
  EXPECT_EQ(loadedCalls, 1);
  EXPECT_TRUE(p->LanguageDetected);
}

// The command line option wins over Appearance. Without an option, Appearance 0 means dark and 1
// means light, and no entry at all gives dark.
TEST_F(KroProgramTest, ThemeFromCommandLineThenAppearance) {
  struct TCase {
    const char16_t* Option;
    const char* Appearance;
    uint8_t Dark;
  } cases[] = {
      {u"", nullptr, 1}, {u"", "0", 1}, {u"", "1", 0}, {u"dark", "1", 1}, {u"light", "0", 0}, {u"light", nullptr, 0},
  };
  WriteSettings(Dir.Sys("user"));
  for (const TCase& c : cases) {
    std::string ini = "[Options]\nLanguage_Detected=1\n";
    if (c.Appearance) ini += std::string("Appearance=") + c.Appearance + "\n";
    Dir.Write("user/apr.ini", ini);
    GivenOption = c.Option;
    // 7 is neither theme value, so a start that leaves the flag untouched fails the case.
    DarkThemeFlag = 7;
    GetKroProgram();
    EXPECT_EQ(DarkThemeFlag, c.Dark) << UnicodeToUTF8(c.Option) << " " << (c.Appearance ? c.Appearance : "-");
    // Without the release the next round would get the same instance back and its new apr.ini
    // would not be read.
    ReleaseKroProgram();
  }
}

// The temporary folder is remembered while it exists and made anew once it has gone.
// PreviewProject must follow to the new folder, or previews would be written to a path that no
// longer exists. The folder ends with a separator, as the file name is appended directly.
TEST_F(KroProgramTest, TempFolderIsMadeAgainWhenRemoved) {
  WriteSettings(Dir.Sys("user"));
  TKroProgram* p = GetKroProgram();
  std::u16string first = p->GetTempFolder();
  ASSERT_TRUE(DirectoryExists(first));
  EXPECT_EQ(p->GetTempFolder(), first);
  ASSERT_TRUE(DeleteFolder(first));
  std::u16string second = p->GetTempFolder();
  EXPECT_TRUE(DirectoryExists(second));
  EXPECT_EQ(p->PreviewProject, second + u"PreviewKroProject.kro");
}
