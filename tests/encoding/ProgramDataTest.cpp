/*
 * Checks how program data picks its folders, lists and loads languages, looks up text and keeps
 * options, plus a filter for lists of video files. The fixture gives each of its tests a program
 * folder and an XDG configuration home inside a test directory. GetProgramData reads the files as
 * they stand and goes on returning that state until ReleaseProgramData drops it. Tests therefore
 * write their files first, or release again before they expect a change to show.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/ProgramData.h"
#include "shell/Localize.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// A program folder of its own and a private XDG configuration home.
class ProgramDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedFolder = ProgramFolder;
    // The text is copied before setenv runs, since changing the variable may invalidate the
    // pointer getenv returned.
    const char* home = getenv("XDG_CONFIG_HOME");
    SavedConfig = home ? home : "";
    HadConfig = home != nullptr;
    setenv("XDG_CONFIG_HOME", Dir.Sys("config").c_str(), 1);
    Dir.Write("prog/English.ini", "[Common]\nProgName=Quorvane\nOnlyCommon=from common\n[Main]\nHello=Hello\n"
                                  "Broken=_Error_\n");
    SetProgramFolderForTests(Dir.U("prog/"));
    // Data left by an earlier test in the same process would still describe that test's folders.
    ReleaseProgramData();
  }
  void TearDown() override {
    ReleaseProgramData();
    SetProgramFolderForTests(SavedFolder);
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", SavedConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  // Sys gives a path for system calls, U the same kind of path as UTF-16 text for the program's
  // own functions.
  TTestDir Dir;
  std::u16string SavedFolder;
  std::string SavedConfig;
  // Tells an unset variable from one set to nothing; SavedConfig is empty in both cases.
  bool HadConfig = false;
};

TEST_F(ProgramDataTest, FoldersFromSettingsWithMacros) {
  Dir.Write("prog/Settings.ini", "[Params]\nConfigCommon=..\\Shared\\\nConfig=%APPDATA%\\Kept\\\n");
  TProgramData* data = GetProgramData();
  EXPECT_EQ(data->UserDataFolder(), Dir.U("config/Kept"));
  EXPECT_EQ(data->CommonFolder(), Dir.U("Shared"));
  EXPECT_EQ(data->ProgramFolder(), Dir.U("prog"));
  EXPECT_TRUE(Dir.Exists("config/Kept"));
  EXPECT_TRUE(Dir.Exists("Shared"));
  EXPECT_EQ(data->GetTaskFolder(), Dir.U("config/Kept/TaksList/"));
  EXPECT_EQ(data->GetVersionText(), u"1.0");
}

// Without Settings.ini (or without its keys) the folders are the installed
// defaults under the XDG folders, never built on the root.
TEST_F(ProgramDataTest, MissingSettingsGiveXdgFolders) {
  // The pass without a file has to come first, because the Settings.ini written by the second pass
  // stays in the directory.
  for (const char* settings : {"", "[Params]\n"}) {
    ReleaseProgramData();
    if (*settings)
      Dir.Write("prog/Settings.ini", settings);
    TProgramData* data = GetProgramData();
    EXPECT_EQ(data->UserDataFolder(), Dir.U("config/Quorvane"));
    EXPECT_EQ(data->CommonFolder(), Dir.U("Common"));
    EXPECT_EQ(data->GetTaskFolder(), Dir.U("config/Quorvane/TaksList/"));
    EXPECT_FALSE(data->DocumentsFolder().empty());
    EXPECT_NE(data->DocumentsFolder(), u"/");
  }
}

TEST_F(ProgramDataTest, LanguageListAndFallback) {
  Dir.Write("prog/German.ini", "[Main]\nHello=Hallo\n");
  Dir.Write("prog/Nederlands 2.ini", "[Main]\nHello=Hoi\n");
  // Klingon.ini has the same form as the others but is not listed: having a file is not enough to
  // be offered as a language.
  Dir.Write("prog/Klingon.ini", "[Main]\nHello=nuqneH\n");
  Dir.Write("config/Quorvane/apr.ini", "[Options]\nCurrentLanguage=Slovak\n");
  TProgramData* data = GetProgramData();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < data->Languages()->GetCount(); ++i) names.push_back(data->Languages()->GetString(i));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"English", u"German", u"Nederlands 2"}));
  // Slovak has no file: English is loaded and becomes the current language.
  EXPECT_EQ(GetCurrentLanguage(), u"English");
  EXPECT_EQ(Translate(u"Main", u"Hello", u"?Hello?"), u"Hello");
  data->LoadLanguage(u"German");
  EXPECT_EQ(Translate(u"Main", u"Hello", u"?Hello?"), u"Hallo");
}

// A language is a file name in the program folder: names reaching elsewhere, and
// language files that are no regular file or far too long, give English.
TEST_F(ProgramDataTest, OnlyALanguageFileOfTheProgramFolderIsLoaded) {
  // These files hold valid text, so following a wrong path would show up as "Planted" instead of
  // "Hello".
  Dir.Write("evil.ini", "[Main]\nHello=Planted\n");
  Dir.Write("prog/sub/evil.ini", "[Main]\nHello=Planted\n");
  // Opening a FIFO for reading blocks until a writer appears, so a loader that simply opened it
  // would hang here.
  ASSERT_EQ(mkfifo(Dir.Sys("prog/Fifo.ini").c_str(), 0600), 0);
  Dir.Write("prog/Huge.ini", "[Main]\nHello=Planted\n");
  // Grows the file to 64 MiB behind its valid first lines, which leaves size as the only reason to
  // refuse it.
  ASSERT_EQ(truncate(Dir.Sys("prog/Huge.ini").c_str(), 64 << 20), 0);  // sparse: no disk used
  for (const std::u16string& language :
       {std::u16string(u"../evil"), std::u16string(u"..\\evil"), std::u16string(u"sub/evil"),
        std::u16string(u"sub\\evil"), Dir.U("evil"), std::u16string(u"Fifo"), std::u16string(u"Huge")}) {
    SCOPED_TRACE(UnicodeToUTF8(language));
    Dir.Write("config/Quorvane/apr.ini", "[Options]\nCurrentLanguage=" + UnicodeToUTF8(language) + "\n");
    ReleaseProgramData();
    GetProgramData();
    EXPECT_EQ(GetCurrentLanguage(), u"English");
    EXPECT_EQ(Translate(u"Main", u"Hello", u"?Hello?"), u"Hello");
  }
}

TEST_F(ProgramDataTest, TextLookupFallsBackThroughCommon) {
  GetProgramData();
  struct TCase {
    std::u16string Section, Name, Default, Result;
  };
  // Lookup goes from the named section to [Common] and then to the caller's default. Hello under
  // Other gives ?d? because [Common] lacks it and [Main] is not tried.
  const TCase cases[] = {
      {u"Main", u"Hello", u"?d?", u"Hello"},
      {u"Main", u"OnlyCommon", u"?d?", u"from common"},
      {u"Main", u"Broken", u"?d?", u"?d?"},  // "_Error_" in the file counts as missing
      {u"Main", u"Nowhere", u"?d?", u"?d?"},
      {u"", u"OnlyCommon", u"?d?", u"from common"},
      {u"Other", u"Hello", u"?d?", u"?d?"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Translate(c.Section, c.Name, c.Default), c.Result) << UnicodeToUTF8(c.Name);
  EXPECT_EQ(GetProgramData()->GetProgramName(), u"Quorvane");
}

TEST_F(ProgramDataTest, MissingEnglishGivesDefaults) {
  // SetUp loads nothing, so removing the file now still comes before the first read.
  std::remove(Dir.Sys("prog/English.ini").c_str());
  GetProgramData();
  EXPECT_EQ(Translate(u"Main", u"Hello", u"?Hello?"), u"?Hello?");
  EXPECT_EQ(GetProgramData()->GetProgramName(), u"Quorvane");
}

TEST_F(ProgramDataTest, OptionsSaveAndReload) {
  TProgramData* data = GetProgramData();
  data->Options()->WriteString(u"Options", u"CurrentLanguage", u"German");
  data->Options()->WriteBool(u"Main", u"DarkMode", false);
  ASSERT_TRUE(data->SaveOptions());
  std::string saved = Dir.Read("config/Quorvane/apr.ini");
  EXPECT_EQ(saved.substr(0, 3), "\xEF\xBB\xBF");
  // German.ini must be there before the reload, or the saved choice would fall back to English.
  Dir.Write("prog/German.ini", "[Main]\nHello=Hallo\n");
  ReleaseProgramData();
  GetProgramData();
  EXPECT_EQ(GetCurrentLanguage(), u"German");
  EXPECT_EQ(Translate(u"Main", u"Hello", u"?Hello?"), u"Hallo");
  // The default passed is true, so false can only come from the saved file.
  EXPECT_FALSE(GetProgramData()->Options()->ReadBool(u"Main", u"DarkMode", true));
}

// The list is filtered in place, keeping its order and ignoring the case of extensions; the result
// tells whether anything is left. Of the eight entries four stay, and the switch-like one goes
// with the rest.
TEST(FilterVideoFiles, KeepsVideoExtensionsOnly) {
  Ref<TStringList> files = MakeRef<TStringList>();
  for (const char16_t* f : {u"/v/a.mp4", u"/v/b.txt", u"/v/c.MKV", u"/v/clip.MTS", u"/v/song.mp3", u"/v/noext",
                            u"/v/x.webm", u"-tasklistmode"})
    files->Add(f);
  EXPECT_TRUE(FilterVideoFiles(files.Get()));
  std::vector<std::u16string> kept;
  for (int32_t i = 0; i < files->GetCount(); ++i) kept.push_back(files->GetString(i));
  EXPECT_EQ(kept, (std::vector<std::u16string>{u"/v/a.mp4", u"/v/c.MKV", u"/v/clip.MTS", u"/v/x.webm"}));
  Ref<TStringList> none = MakeRef<TStringList>();
  none->Add(u"a.txt");
  EXPECT_FALSE(FilterVideoFiles(none.Get()));
  EXPECT_EQ(none->GetCount(), 0);
}

// The installed tree: Settings.ini names the common folder beside the program
// folder, and the language file gives the program's name.
TEST_F(ProgramDataTest, InstalledTree) {
  // Replaces the folder chosen in SetUp, while the configuration home stays the private one, so
  // user data still lands in the test directory.
  SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  ReleaseProgramData();
  TProgramData* data = GetProgramData();
  EXPECT_EQ(data->CommonFolder(), UTF8ToUnicode(QV_DIST_DIR "/KroX/Common"));
  EXPECT_EQ(data->UserDataFolder(), Dir.U("config/Quorvane"));
  EXPECT_GE(data->Languages()->GetCount(), 1);
  EXPECT_EQ(data->Languages()->GetString(0), u"English");
  EXPECT_EQ(data->GetProgramName(), u"Quorvane");
  EXPECT_EQ(Translate(u"PresetList", u"Main", u""), u"Convert clips");
  EXPECT_NE(data->GetCreditsText().find(u"Quorvane"), std::u16string::npos);
}

}  // namespace
