/*
 * Checks what is settled at start-up: the language name derived from the system locale, the text
 * lookup through two language files, the configuration folders read from an INI file, and the
 * built-in texts. A locale id comes from the environment or a direct call, is split into primary
 * and sublanguage in SystemLocale, and is then turned into a name. Much of this state is global,
 * so the tests that change the locale, the language files, the program folder or environment
 * variables restore or clear them at the end.
 */
#include "data/StartupConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/Paths.h"
#include "IniTestUtil.h"

namespace qv {
namespace {

using namespace initest;

TEST(StartupConfig, LanguageNames) {
  // The sublanguage decides only between the two Chinese names here: 4 with 2 is simplified, 4
  // with 1 traditional. The pair 0 and 0, which names no language, gives English.
  struct {
    int32_t Primary, Sub;
    const char16_t* Name;
  } cases[] = {
      {4, 2, u"Chinese Simplified"}, {4, 1, u"Chinese Traditional"}, {25, 1, u"Russian"}, {17, 1, u"English"},
      {19, 1, u"Nederlands"},        {36, 1, u"Slovenian"},           {7, 3, u"German"},  {27, 1, u"Slovak"},
      {9, 2, u"English"},            {0, 0, u"English"},
  };
  for (auto& c : cases) EXPECT_EQ(LanguageNameOf(c.Primary, c.Sub), c.Name) << c.Primary << "/" << c.Sub;
  EXPECT_EQ(LanguageOrDefault(u""), u"English");
  EXPECT_EQ(LanguageOrDefault(u"German"), u"German");
}

TEST(StartupConfig, SystemLocaleFromTheThreadLocale) {
  TSystemLocale saved = SystemLocale;
  // Starts from a fresh value, so that the languages of the machine running the test cannot show
  // through.
  SystemLocale = TSystemLocale();
  // The low 10 bits hold the primary language and the bits above them the sublanguage: 0x0804 &
  // 0x3FF is 4, and 0x0804 >> 10 is 2.
  SetSystemLocaleId(0x0804);  // Chinese, PRC
  EXPECT_EQ(SystemLocale.PrimaryLanguage, 4);
  EXPECT_EQ(SystemLocale.SubLanguage, 2);
  EXPECT_EQ(SystemLanguageName(), u"Chinese Simplified");
  SetSystemLocaleId(0);  // no locale: nothing changes
  EXPECT_EQ(SystemLocale.LocaleId, 0x0804);
  // The low 16 bits are zero, so the id is recorded but the 4 from the earlier call remains.
  SetSystemLocaleId(0x50000);  // a sort id only: the languages stay
  EXPECT_EQ(SystemLocale.LocaleId, 0x50000);
  EXPECT_EQ(SystemLocale.PrimaryLanguage, 4);

  // From the environment, as at start-up.
  std::string oldAll = getenv("LC_ALL") ? getenv("LC_ALL") : "";
  // LC_ALL overrides the other locale variables, so setting it alone decides the result. The id
  // 0x0419 splits into 25 and 1, the pair for Russian.
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  InitStartupConfig();
  EXPECT_EQ(SystemLanguageName(), u"Russian");
  EXPECT_EQ(SystemLocale.LocaleId, 0x0419);
  // An unset variable and an empty one were both saved as "", and in either case it is removed
  // here.
  if (oldAll.empty())
    unsetenv("LC_ALL");
  else
    setenv("LC_ALL", oldAll.c_str(), 1);
  SystemLocale = saved;
}

class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hello is in both files with different texts, Empty is blank only in the current one, and
    // OnlyEnglish is only in the fallback, so each result tells which file answered.
    FCurrent = Parse("[Messages]\r\nHello=Hallo\r\nEmpty=\r\n");
    FFallback = Parse("[Messages]\r\nHello=Hello\r\nOnlyEnglish=English text\r\nEmpty=Not empty\r\n");
    // The Refs in the fixture keep the files alive while the globals point at them; TearDown
    // clears the globals before the Refs go.
    CurrentLanguageFile = FCurrent.Get();
    FallbackLanguageFile = FFallback.Get();
    CurrentLanguageName = u"German";
  }
  void TearDown() override {
    CurrentLanguageFile = nullptr;
    FallbackLanguageFile = nullptr;
    CurrentLanguageName.clear();
  }
  Ref<TIniFile> FCurrent, FFallback;
};

TEST_F(LanguageFiles, CurrentThenFallbackThenDefault) {
  EXPECT_EQ(GetLngText(u"Messages", u"Hello", u"def"), u"Hallo");
  EXPECT_EQ(GetLngText(u"Messages", u"Empty", u"def"), u"");  // an empty translation is valid
  EXPECT_EQ(GetLngText(u"Messages", u"OnlyEnglish", u"def"), u"English text");
  EXPECT_EQ(GetLngText(u"Messages", u"Missing", u"def"), u"def");
  // An empty section and key ask for the name of the current language; once that is cleared, the
  // default is returned.
  EXPECT_EQ(GetLngText(u"", u"", u"def"), u"German");
  CurrentLanguageName.clear();
  EXPECT_EQ(GetLngText(u"", u"", u"def"), u"def");
  FallbackLanguageFile = nullptr;
  // The default comes back even though the current file still holds Hello: without a fallback file
  // the current one is not used.
  EXPECT_EQ(GetLngText(u"Messages", u"Hello", u"def"), u"def");
}

TEST(StartupConfig, ReadConfigFoldersExpandsMacrosToLinuxFolders) {
  TScratchDir dir;
  std::filesystem::create_directories(dir.Sys("root/Program"));
  std::u16string savedProgram = ProgramFolder;
  std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  // The program folder lies one level below root, so "..\Common\" leads to root/Common.
  // Backslashes become slashes and the separator at the end is dropped.
  SetProgramFolderForTests(dir.U("root/Program/"));
  // %APPDATA% expands to this folder, which also keeps the test away from the user's own
  // configuration.
  setenv("XDG_CONFIG_HOME", dir.Sys("config").c_str(), 1);

  WriteBytes(dir.Sys("Settings.ini"),
             "\xEF\xBB\xBF[Params]\r\nConfigCommon=..\\Common\\\r\nConfig=%APPDATA%\\Quorvane\\\r\n");
  std::u16string common = u"x", user = u"x";
  ReadConfigFolders(common, user, dir.U("Settings.ini"));
  EXPECT_EQ(common, dir.U("root/Common"));
  EXPECT_EQ(user, dir.U("config/Quorvane"));

  // The macro is also found in lower case, and forward slashes work as well.
  WriteBytes(dir.Sys("Other.ini"), "[Params]\r\nConfig=%appdata%/Quorvane/Data/\r\n");
  ReadConfigFolders(common, user, dir.U("Other.ini"));
  EXPECT_EQ(common, u"");  // missing key
  EXPECT_EQ(user, dir.U("config/Quorvane/Data"));

  // Filled again so that the empty results prove that both are cleared when the file does not
  // exist.
  common = user = u"x";
  ReadConfigFolders(common, user, dir.U("Missing.ini"));
  EXPECT_EQ(common, u"");
  EXPECT_EQ(user, u"");

  SetProgramFolderForTests(savedProgram);
  if (savedConfig.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

TEST(StartupConfig, BuiltInTexts) {
  Ref<TIniFile> aspects = MakeRef<TIniFile>();
  ASSERT_TRUE(aspects->LoadFromText(DefaultAspectListText()));
  const char16_t* items[] = {u"Auto",      u"800x600",   u"1024x768",  u"1280x720", u"1280x960",
                             u"1440x1080", u"1920x1080", u"3840x2160", u"Custom"};
  TIniList* list = aspects->FindSection(u"AspectList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 9);
  // The entries are numbered from 1 in the file, the array from 0.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(TIniItem::GetString(list->FindIndexedValue(u"item", i + 1)), items[i]);
  // Lines end in CR LF: written back, the text is unchanged.
  EXPECT_EQ(Written(aspects.Get()), DefaultAspectListText().View());

  std::string_view credits = CreditsText().View();
  EXPECT_EQ(credits.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(credits.find("Developed by:\r\n"), std::string_view::npos);
  EXPECT_NE(credits.find("Translators:\r\n"), std::string_view::npos);
  EXPECT_EQ(TKroLngConsts::kCount, 109);
}

}  // namespace
}  // namespace qv
