/*
 * Checks how the settings of an earlier installation are found, offered and copied into a new one.
 * Version reading and candidate order are tested as plain functions; the rest uses a fixture that
 * builds installation folders inside a temporary folder. Run takes the whole path, with FakeDialog
 * answering before it returns, so the result can be checked straight afterwards. The last tests
 * call the copying functions directly, without the dialog.
 */
#include <gtest/gtest.h>

#include "core/UString.h"
#include "project/ImportSettings.h"
#include "project/ProjectTestUtil.h"

using namespace qv;
using qvtest::TEnvGuard;

// The result is the major number times 100 plus the first two digits of the minor one: "11.5"
// gives 1100 + 5 = 1105, "12.125" gives 1200 + 12 = 1212. Leading white space is skipped, but a
// space after the number ends it, so "12 .1" is 1200. A missing major number counts as 0, so ".5"
// is 5.
TEST(ImportSettings, ParseVersion) {
  struct {
    const char16_t* Text;
    int32_t Version;
  } cases[] = {
      {u"12.0", 1200},   {u"11.5", 1105}, {u"12.125", 1212}, {u"12.0 Beta 1", 1200}, {u"12.0.3", 1200},
      {u" 12.1", 1201},  {u"12 .1", 1200}, {u"7", 700},       {u".5", 5},             {u"", 0},
      {u"v12.0", 0},     {u"\t\r\n13.0", 1300},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVersion(c.Text), c.Version) << UnicodeToUTF8(c.Text);
  int32_t parts[3] = {-1, -1, -1};
  // The third argument is the highest index to fill, not a count: 2 fills parts[0] to parts[2] and
  // returns 3, dropping the fourth number. With -1 there is no slot to fill.
  EXPECT_EQ(ParseVersionParts(u"1.2.3.4", parts, 2), 3);
  EXPECT_EQ(parts[2], 3);
  EXPECT_EQ(ParseVersionParts(u"1.2", parts, -1), 0);
}

// Beta numbers compare as numbers: 3 comes before 10, which a plain text sort would reverse.
TEST(ImportSettings, CandidatesSortDevelopmentFirstReleaseAfterItsBetas) {
  std::vector<std::u16string> c = {u"/u/Kro 12.0", u"/u/Kro 12.0 Beta 3", u"/u/Kro 11.0", u"/u/Kro Developer",
                                   u"/u/Kro 12.0 Beta 10"};
  SortImportCandidates(c);
  EXPECT_EQ(c, (std::vector<std::u16string>{u"/u/Kro Developer", u"/u/Kro 11.0", u"/u/Kro 12.0 Beta 3",
                                            u"/u/Kro 12.0 Beta 10", u"/u/Kro 12.0"}));
}

namespace {

std::vector<std::u16string> ShownCandidates;
std::u16string DialogAnswer;
int DialogCalls = 0;
// Calls closed before returning, so no event loop is needed. A DialogAnswer left cleared plays the
// cancelled dialog.
void FakeDialog(const std::vector<std::u16string>& candidates, TImportSettingsClosed closed) {
  ++DialogCalls;
  ShownCandidates = candidates;
  closed(DialogAnswer);
}

class ImportRunTest : public ::testing::Test {
 protected:
  // The dialog's records are globals and outlive a test, so they are reset here or one test's
  // count and answer would reach the next.
  void SetUp() override {
    ShowImportSettingsDialog = &FakeDialog;
    DialogCalls = 0;
    ShownCandidates.clear();
    DialogAnswer.clear();
    Importer = MakeRef<TKroImportSettings>();
    Importer->OnFinished = TImportSettingsFinished::FromCode(
        [](void* data, TKroImportSettings*) { ++*static_cast<int*>(data); }, &Finished);
  }
  void TearDown() override { ShowImportSettingsDialog = nullptr; }
  void Run(const std::u16string& pre = std::u16string()) { Importer->Run(Dir.U("users/Kro 12.0"), u"12.0 Beta 1", pre); }

  // Members are built in declaration order, so Dir must stay ahead of the guards, which take their
  // paths from it.
  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};
  Ref<TKroImportSettings> Importer;
  int Finished = 0;
};

}  // namespace

// An apr.ini in the target ends the run, even an empty one, although Kro 11.0 would qualify as a
// source.
TEST_F(ImportRunTest, ExistingAprIniFinishesAtOnce) {
  Dir.Write("users/Kro 12.0/apr.ini", "");
  Dir.Write("users/Kro 11.0/apr.ini", "");
  Run();
  EXPECT_EQ(Finished, 1);
  EXPECT_FALSE(Importer->Offered);
  EXPECT_EQ(DialogCalls, 0);
}

// A folder without apr.ini is no candidate. OnFinished must come all the same, or the caller would
// wait for ever.
TEST_F(ImportRunTest, NoCandidatesNoDialog) {
  Dir.Write("users/Kro 11.0/other.ini", "");
  Run();
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(DialogCalls, 0);
  EXPECT_FALSE(Dir.Exists("users/Kro 12.0/other.ini"));
}

TEST_F(ImportRunTest, NewerInstallsAreNotOfferedAndTheChoiceIsCopied) {
  Dir.Write("users/Kro 13.0/apr.ini", "");
  // 13.0 reads as 1300, above the 1200 of the running "12.0 Beta 1", so this folder is held back.
  // The 12.0 of Beta 0 is equal, not newer, and stays on offer, as does the folder whose Version
  // is unreadable.
  Dir.Write("users/Kro 13.0/Version", "13.0\r\nnext");
  Dir.Write("users/Kro 12.0 Beta 0/apr.ini", "");
  Dir.Write("users/Kro 12.0 Beta 0/Version", "12.0");
  Dir.Write("users/Kro 11.0/apr.ini", "[Main]\nA=1\n");
  Dir.Write("users/Kro 11.0/Version", "garbage");
  Dir.Write("users/Kro 12.0/keep.txt", "old");
  DialogAnswer = Dir.U("users/Kro 11.0");
  Run();
  EXPECT_TRUE(Importer->Offered);
  EXPECT_EQ(ShownCandidates, (std::vector<std::u16string>{Dir.U("users/Kro 11.0"), Dir.U("users/Kro 12.0 Beta 0")}));
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Dir.Read("users/Kro 12.0/apr.ini"), "[Main]\nA=1\n");
  EXPECT_FALSE(Dir.Exists("users/Kro 12.0/Version"));
  // Copying adds to the target and does not clear it first.
  EXPECT_EQ(Dir.Read("users/Kro 12.0/keep.txt"), "old");
}

TEST_F(ImportRunTest, CancelCopiesNothing) {
  Dir.Write("users/Kro 11.0/apr.ini", "x");
  Run();
  EXPECT_EQ(DialogCalls, 1);
  EXPECT_EQ(Finished, 1);
  EXPECT_FALSE(Dir.Exists("users/Kro 12.0/apr.ini"));
}

TEST_F(ImportRunTest, ImportLeavesOutCachesVersionAndForeignToolbar) {
  struct {
    const char* Source;
    const char16_t* PreRelease;
    bool ToolbarCopied;
  } cases[] = {
      {"src/Kro 12.0 Beta 2", u"12.0 Beta", true},
      {"src/Kro 11.0", u"12.0 Beta", false},
      {"src/Kro 12.0 Beta 2", u"", false},
  };
  for (const auto& c : cases) {
    std::string s = c.Source;
    // The excluded names count at the top level of the source; the same names below sub are copied
    // like other files.
    for (const char* f : {"/ConvertedImages/a.jpg", "/VIDEOTESTCACHE/b", "/Sample Project/p.kro", "/reelsmith/r",
                          "/Version", "/Toolbar.ini", "/apr.ini", "/sub/convertedimages/deep.jpg", "/sub/Version"})
      Dir.Write(s + f, "new");
    Dir.Write("dst/apr.ini", "old");
    Importer->PreRelease = c.PreRelease;
    Importer->Import(Dir.U(s), Dir.U("dst"));
    SCOPED_TRACE(s);
    EXPECT_EQ(Dir.Read("dst/apr.ini"), "new");
    EXPECT_TRUE(Dir.Exists("dst/sub/convertedimages/deep.jpg"));
    EXPECT_TRUE(Dir.Exists("dst/sub/Version"));
    for (const char* f : {"ConvertedImages", "VIDEOTESTCACHE", "Sample Project", "reelsmith", "Version"})
      EXPECT_FALSE(Dir.Exists(std::string("dst/") + f)) << f;
    EXPECT_EQ(Dir.Exists("dst/Toolbar.ini"), c.ToolbarCopied);
    // The first case copies Toolbar.ini; left in place, it would make the next case's check for
    // its absence fail.
    std::filesystem::remove_all(Dir.Sys("dst"));
  }
}

TEST_F(ImportRunTest, MigrateStylesAndTransitionsRenamesTheStylesFile) {
  Dir.Write("old/styles/userstyles_v9.ini", "S");
  Dir.Write("old/styles/sub/a.png", "A");
  Dir.Write("old/effects/effectuser.ini", "E");
  EXPECT_TRUE(MigrateStylesAndTransitions(Dir.U("old/styles"), Dir.U("old/effects"), Dir.U("base")));
  EXPECT_EQ(Dir.Read("base/Slide Styles/styles.ini"), "S");
  EXPECT_FALSE(Dir.Exists("base/Slide Styles/userstyles_v9.ini"));
  EXPECT_EQ(Dir.Read("base/Slide Styles/sub/a.png"), "A");
  EXPECT_EQ(Dir.Read("base/Transitions/effectuser.ini"), "E");
  // With the two folders swapped neither holds its expected file. The call must refuse before it
  // creates the target.
  EXPECT_FALSE(MigrateStylesAndTransitions(Dir.U("old/effects"), Dir.U("old/styles"), Dir.U("base2")));
  EXPECT_FALSE(Dir.Exists("base2"));
}

TEST_F(ImportRunTest, OldStyleFoldersMoveOnlyUnderTheirConditions) {
  Dir.Write("old/styles/userstyles_v9.ini", "S");
  Dir.Write("old/effects/effectuser.ini", "E");
  std::string keys = "[Main]\nSlideStylesFolder=" + Dir.Sys("old/styles") + "\nEffectsFolder=" + Dir.Sys("old/effects") + "\n";
  const std::string combined = "home/Documents/Glimmerdeck/Styles and Transitions";
  // Both old folders are valid here, so it is the StylesAndEffectsFolder key that stops the
  // import. In b the key is missing but the effects folder does not exist; c meets both
  // conditions.
  Dir.Write("a/apr.ini", keys + "StylesAndEffectsFolder=/x\n");
  ImportOldStyleFolders(Dir.U("a"), Dir.U("t"));
  EXPECT_FALSE(Dir.Exists(combined));
  Dir.Write("b/apr.ini", "[Main]\nSlideStylesFolder=" + Dir.Sys("old/styles") + "\nEffectsFolder=" + Dir.Sys("nowhere") + "\n");
  ImportOldStyleFolders(Dir.U("b"), Dir.U("t"));
  EXPECT_FALSE(Dir.Exists(combined));
  Dir.Write("c/apr.ini", keys);
  ImportOldStyleFolders(Dir.U("c"), Dir.U("t"));
  EXPECT_EQ(Dir.Read(combined + "/Slide Styles/styles.ini"), "S");
  // Once the combined folder exists nothing is moved again.
  Dir.Write("old/styles/userstyles_v9.ini", "S2");
  ImportOldStyleFolders(Dir.U("c"), Dir.U("t"));
  EXPECT_EQ(Dir.Read(combined + "/Slide Styles/styles.ini"), "S");
}
