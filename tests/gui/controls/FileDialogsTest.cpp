/*
 * Checks file dialogs at two depths. The facade tests put a fake engine behind the open, save and
 * folder dialogs: Execute hands it the dialog, whose settings it copies into static fields, and
 * its prepared answer comes back through the file list. The filter tests call plain string
 * helpers. The remaining tests run dialogs against a shell script named zenity that writes down
 * its arguments and replies from files, so a test sets the reply, calls Execute and then reads the
 * arguments. Hooks, PATH and DISPLAY are process-wide, so the fixtures reset or restore them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "controls/DrawnMenus.h"
#include "controls/FrameFileDialogs.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/Translate.h"
#include "shell/FileDialogs.h"

using namespace qv;

namespace {

// Answers for the user and notes what the dialog was asked.
struct TFakeEngine {
  // Static, because the hook is given the plain function Run, which has no object to keep state
  // in. Run overwrites the noted settings on each call, so a check after Execute sees the latest
  // run.
  static inline std::vector<std::u16string> Answer;
  static inline bool Accept = true;
  static inline TFileDialogKind Kind{};
  static inline uint32_t Options = 0;
  static inline std::u16string InitialDir, FileName, Filter, DefaultExt;
  // Stays -1 until Run is reached, then holds the popup count seen while the dialog was up.
  static inline int32_t PopupsWhileRunning = -1;

  // Notes the settings before looking at Accept, so a cancelled run can be checked too. Names are
  // appended without clearing Files, so a count of 1 after an earlier run with 3 proves that old
  // names do not pile up.
  static bool Run(TSaveDialog& dialog, TFileDialogKind kind) {
    Kind = kind;
    Options = dialog.Options;
    InitialDir = dialog.InitialDir;
    FileName = dialog.FileName;
    Filter = dialog.Filter;
    DefaultExt = dialog.DefaultExt;
    PopupsWhileRunning = OpenPopupCount;
    if (!Accept) return false;
    for (const std::u16string& name : Answer) dialog.Files->Add(name);
    return true;
  }
};

class FileDialogFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TFakeEngine::Answer.clear();
    TFakeEngine::Accept = true;
    TFakeEngine::PopupsWhileRunning = -1;
    FileDialogEngineHook = &TFakeEngine::Run;
  }
  // With the hook null again, later tests no longer get their answers from the fake.
  void TearDown() override { FileDialogEngineHook = nullptr; }
};

// Takes over the reference that a dialog factory returns, so the dialog is released when the Ref
// goes out of scope.
template <class T>
Ref<T> Adopt(T* object) {
  return Ref<T>::Adopt(object);
}

}  // namespace

TEST_F(FileDialogFacadeTest, OpenWithSeveralFilesGivesAllNamesAndTheFirstAsFileName) {
  ASSERT_NE(OpenDialogFactory, nullptr);
  Ref<TFrameFormOpenDialog> dialog = Adopt(OpenDialogFactory(nullptr));
  // Bit 0 asks for several files here, while on the save dialog the same bit asks for the
  // overwrite prompt. The engine sees it translated into do... flags.
  dialog->Options = 1;
  dialog->Filter = u"Video Files|*.mp4;*.mkv|All Files|*.*";
  dialog->FilterIndex = 2;
  TFakeEngine::Answer = {u"/v/a.mp4", u"/v/b b.mkv", u"/v/c.mp4"};
  const int32_t popupsBefore = OpenPopupCount;

  ASSERT_TRUE(dialog->Execute());
  ASSERT_EQ(dialog->Files->GetCount(), 3);
  EXPECT_EQ(dialog->Files->GetString(1), u"/v/b b.mkv");
  EXPECT_EQ(dialog->FileName, u"/v/a.mp4");
  EXPECT_EQ(TFakeEngine::Kind, TFileDialogKind::Open);
  EXPECT_EQ(TFakeEngine::Options, doEnableSizing | doNoChangeDir | doAllowMultiSelect);
  EXPECT_EQ(TFakeEngine::Filter, u"Video Files|*.mp4;*.mkv|All Files|*.*");
  // The count is raised while the dialog runs and given back afterwards.
  EXPECT_EQ(TFakeEngine::PopupsWhileRunning, popupsBefore + 1);
  EXPECT_EQ(OpenPopupCount, popupsBefore);

  // Without bit 0 only one file may be chosen; a cancel empties the name and files.
  dialog->Options = 0;
  TFakeEngine::Answer = {u"/v/d.mp4"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(TFakeEngine::Options, doEnableSizing | doNoChangeDir);
  EXPECT_EQ(dialog->Files->GetCount(), 1);
  // Run now returns false before adding names. The open dialog drops its old name and files,
  // whereas the save dialog keeps its name on a cancel.
  TFakeEngine::Accept = false;
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->Files->GetCount(), 0);
  EXPECT_EQ(dialog->FileName, u"");
  EXPECT_EQ(OpenPopupCount, popupsBefore);
}

TEST_F(FileDialogFacadeTest, SaveKeepsItsNameWhenCancelledAndAddsTheDefaultExtension) {
  Ref<TFrameFormSaveDialog> dialog = Adopt(SaveDialogFactory(nullptr));
  dialog->FileName = u"/out/movie.mp4";
  dialog->DefaultExt = u"mp4";
  dialog->Options = 1;
  TFakeEngine::Accept = false;
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/out/movie.mp4");
  EXPECT_EQ(TFakeEngine::Options, doOverwritePrompt);
  EXPECT_EQ(TFakeEngine::Kind, TFileDialogKind::Save);

  TFakeEngine::Accept = true;
  // A chosen name without an extension gets DefaultExt, so holiday becomes holiday.mp4. The next
  // answer, holiday.mkv, already has one and stays as it is.
  TFakeEngine::Answer = {u"/out/holiday"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/out/holiday.mp4");
  TFakeEngine::Answer = {u"/out/holiday.mkv"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/out/holiday.mkv");

  // An engine that claims success with nothing chosen is a cancel.
  TFakeEngine::Answer = {};
  // Accept is still true, so Run reports success with an empty list. The result therefore depends
  // on the files as well as on the engine's return value, and the name from the last good run
  // survives.
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/out/holiday.mkv");
}

TEST_F(FileDialogFacadeTest, FolderStartsInItsFolderAndTakesTheChoice) {
  Ref<TFrameFormFolderDialog> dialog = Adopt(FolderDialogFactory(nullptr));
  // Folder goes to the engine as InitialDir and is replaced by the choice; a cancel leaves the
  // last accepted folder in place.
  dialog->Folder = u"/home/user/Videos";
  TFakeEngine::Answer = {u"/home/user/Out"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(TFakeEngine::Kind, TFileDialogKind::Folder);
  EXPECT_EQ(TFakeEngine::InitialDir, u"/home/user/Videos");
  EXPECT_EQ(TFakeEngine::Options, 0u);
  EXPECT_EQ(dialog->Folder, u"/home/user/Out");
  TFakeEngine::Accept = false;
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->Folder, u"/home/user/Out");
}

TEST(FileDialogFilterTest, FilterSplitsIntoPairsAndAnOddLastCaptionGetsNoMasks) {
  struct Case {
    std::u16string Filter;
    std::vector<std::pair<std::u16string, std::u16string>> Pairs;
  };
  // Captions and masks alternate between the bars. "Video|*.mp4|Odd" gives Odd with empty masks,
  // and a trailing bar still opens a pair, so "Video|*.mp4|" ends with one that is empty on both
  // sides.
  const Case cases[] = {
      {u"", {}},
      {u"Video|*.mp4;*.mkv", {{u"Video", u"*.mp4;*.mkv"}}},
      {u"Video|*.mp4|All Files|*.*", {{u"Video", u"*.mp4"}, {u"All Files", u"*.*"}}},
      {u"Video|*.mp4|Odd", {{u"Video", u"*.mp4"}, {u"Odd", u""}}},
      {u"Video|*.mp4|", {{u"Video", u"*.mp4"}, {u"", u""}}},
  };
  for (const Case& c : cases) {
    const std::vector<TFileFilterPair> pairs = SplitDialogFilter(c.Filter);
    // The sizes must match before the loop below, which indexes the expected pairs by the count of
    // the actual ones.
    ASSERT_EQ(pairs.size(), c.Pairs.size()) << UnicodeToUTF8(c.Filter);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].Caption, c.Pairs[i].first);
      EXPECT_EQ(pairs[i].Masks, c.Pairs[i].second);
    }
  }
  // Matching ignores case, and one matching mask out of the list is enough. The mask *.* takes
  // README too, although that name has no dot.
  EXPECT_TRUE(NameMatchesMasks(u"Clip.MP4", u"*.mkv;*.mp4"));
  EXPECT_FALSE(NameMatchesMasks(u"clip.mp3", u"*.mkv;*.mp4"));
  EXPECT_FALSE(NameMatchesMasks(u"clip.mp4", u""));  // a caption without masks lists nothing
  EXPECT_TRUE(NameMatchesMasks(u"README", u"*.*"));
}

TEST(FileDialogFilterTest, StartFolderComesFromInitialDirOrTheProposedPath) {
  struct Case {
    std::u16string InitialDir, FileName, Folder, Name;
  };
  // A given InitialDir wins over the folder in FileName, but the name still comes from FileName:
  // /data with /home/u/Videos/clip.mp4 gives /data and clip.mp4. Backslashes split a path as well,
  // and a bare name leaves the folder empty.
  const Case cases[] = {
      {u"", u"/home/u/Videos/clip.mp4", u"/home/u/Videos", u"clip.mp4"},
      {u"/data", u"/home/u/Videos/clip.mp4", u"/data", u"clip.mp4"},
      {u"/data", u"", u"/data", u""},
      {u"", u"clip.mp4", u"", u"clip.mp4"},
      {u"", u"C:\\Users\\u\\clip.mp4", u"C:\\Users\\u", u"clip.mp4"},
  };
  for (const Case& c : cases) {
    std::u16string folder, name;
    DialogStartPlace(c.InitialDir, c.FileName, folder, name);
    EXPECT_EQ(folder, c.Folder) << UnicodeToUTF8(c.FileName);
    EXPECT_EQ(name, c.Name) << UnicodeToUTF8(c.FileName);
  }
}

namespace {

// A stand-in zenity on PATH: records its arguments NUL-separated, prints the answer
// file and ends with the code in the code file.
class ZenityStandInTest : public ::testing::Test {
 protected:
  std::string Dir;
  // The environment as it was before the test. HadDisplay is kept apart because an unset DISPLAY
  // must be unset again, not set to an empty text.
  std::string SavedPath, SavedDisplay;
  bool HadDisplay = false;
  TFileDialogEngine SavedDrawn = nullptr;

  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qv-zenity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    // The script calls cat by its full path because PATH will hold nothing but this folder. The
    // quoted "$@" keeps each argument whole, and printf repeats its format, so a NUL follows each
    // one.
    std::ofstream script(Dir + "/zenity");
    script << "#!/bin/sh\n"
           << "printf '%s\\0' \"$@\" > '" << Dir << "/args'\n"
           << "/bin/cat '" << Dir << "/answer'\n"
           << "[ -f '" << Dir << "/errors' ] && /bin/cat '" << Dir << "/errors' >&2\n"
           << "exit $(/bin/cat '" << Dir << "/code')\n";
    // Closing writes out the buffered text and lets go of the file before it is executed.
    script.close();
    chmod((Dir + "/zenity").c_str(), 0755);
    SavedPath = getenv("PATH") ? getenv("PATH") : "";
    HadDisplay = getenv("DISPLAY") != nullptr;
    if (HadDisplay) SavedDisplay = getenv("DISPLAY");
    setenv("PATH", Dir.c_str(), 1);  // the real zenity stays out of reach
    setenv("DISPLAY", ":77", 1);  // the stand-in needs none, but zenity is only tried with one
    // Gives the script an answer and a code file to read even if a test sets none.
    Reply("", 0);
    // Tests start without the drawn dialog, so a fallback happens only where a test installs one.
    SavedDrawn = std::exchange(DrawnFileDialogHook, nullptr);
  }
  // PATH has to come back before the last step, because the shell looks up rm through it.
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    if (HadDisplay)
      setenv("DISPLAY", SavedDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
    DrawnFileDialogHook = SavedDrawn;
    std::system(("rm -rf '" + Dir + "'").c_str());
  }
  // The temporary streams close at the end of their statements, so both files are complete before
  // the next Execute starts the script.
  void Reply(const std::string& answer, int code) {
    std::ofstream(Dir + "/answer", std::ios::binary) << answer;
    std::ofstream(Dir + "/code") << code;
  }
  // Splits at NUL because an argument may itself hold spaces or newlines. With no args file the
  // result is empty, which is how a test sees that zenity was not started.
  std::vector<std::string> Args() {
    std::ifstream in(Dir + "/args", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> args;
    std::string s = all.str(), cur;
    for (char c : s) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return args;
  }
};

// Answers with a fixed name that no zenity reply here uses, so FileName tells which of the two
// dialogs ran.
bool DrawnStandIn(TSaveDialog& dialog, TFileDialogKind) {
  dialog.Files->Add(u"/drawn/choice.mp4");
  return true;
}

}  // namespace

TEST_F(ZenityStandInTest, OpenPassesEachPieceAsOneArgumentAndSplitsSeveralNames) {
  TOpenDialog* dialog = Create<TOpenDialog>(0);
  dialog->Options = doAllowMultiSelect;
  // Quotes, a newline and $(x) must arrive unchanged in one argument; a command line put together
  // for a shell would break or expand them.
  dialog->FileName = u"/media/my \"quoted\" clips/new\nline $(x).mp4";
  dialog->Filter = u"Video Files|*.mp4;*.mkv|All Files|*.*|Odd";
  // Moves the second filter to the front of the arguments while the others keep their order.
  dialog->FilterIndex = 2;
  // The separator is "//" and each path starts with a slash, so three slashes meet: two separate
  // the names and the third begins the next. The final newline is dropped, but the one inside the
  // last name is kept.
  Reply("/media/a b.mp4///media/c'd.mkv///media/e\nf.mp4\n", 0);

  ASSERT_TRUE(dialog->Execute());
  const std::vector<std::string> expected = {
      "--file-selection",
      "--title=Open",
      "--multiple",
      "--separator=//",
      "--filename=/media/my \"quoted\" clips/new\nline $(x).mp4",
      "--file-filter=All Files | *.*",
      "--file-filter=Video Files | *.mp4 *.mkv",
      "--file-filter=Odd | ",
  };
  EXPECT_EQ(Args(), expected);
  ASSERT_EQ(dialog->Files->GetCount(), 3);
  EXPECT_EQ(dialog->Files->GetString(0), u"/media/a b.mp4");
  EXPECT_EQ(dialog->Files->GetString(1), u"/media/c'd.mkv");
  EXPECT_EQ(dialog->Files->GetString(2), u"/media/e\nf.mp4");
  EXPECT_EQ(dialog->FileName, u"/media/a b.mp4");
  TRefObject::Free(dialog);
}

TEST_F(ZenityStandInTest, SaveAndFolderAskTheirKindAndExitCodeOneCancels) {
  TSaveDialog* save = Create<TSaveDialog>(0);
  save->Options = doOverwritePrompt;
  save->InitialDir = u"/out dir";
  // InitialDir replaces the folder of this path, so the argument becomes /out dir/movie.mp4, while
  // the cancel leaves FileName itself untouched.
  save->FileName = u"/elsewhere/movie.mp4";
  Reply("", 1);
  EXPECT_FALSE(save->Execute());
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--title=Save As", "--save",
                                               "--confirm-overwrite", "--filename=/out dir/movie.mp4"}));
  EXPECT_EQ(save->FileName, u"/elsewhere/movie.mp4");
  EXPECT_EQ(save->Files->GetCount(), 0);

  // One name with no separator asked: a "//" inside stays part of it.
  save->Options = 0;
  Reply("/out dir/odd//name.mp4\n", 0);
  ASSERT_TRUE(save->Execute());
  EXPECT_EQ(save->FileName, u"/out dir/odd//name.mp4");
  TRefObject::Free(save);

  TOpenDialog* folder = Create<TOpenDialog>(0);
  folder->Options = 0;
  folder->PickFolders = true;
  folder->InitialDir = u"/home/u";
  // A folder dialog passes no filter on, so none appears in the expected arguments. The start
  // folder is sent with a closing slash and no name after it.
  folder->Filter = u"All Files|*.*";
  Reply("/home/u/Out\n", 0);
  ASSERT_TRUE(folder->Execute());
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--title=Choose a Folder", "--directory",
                                               "--filename=/home/u/"}));
  EXPECT_EQ(folder->FileName, u"/home/u/Out");
  TRefObject::Free(folder);
}

TEST_F(ZenityStandInTest, AZenityThatFailsOrIsMissingHandsOverToTheDrawnDialog) {
  TOpenDialog* dialog = Create<TOpenDialog>(0);
  Reply("", 255);
  EXPECT_FALSE(dialog->Execute());  // nothing to fall back to
  DrawnFileDialogHook = DrawnStandIn;
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/drawn/choice.mp4");

  // A display it cannot open ends zenity with the cancel code.
  Reply("", 1);
  // Exit code 1 alone means a cancel; together with this message on the error stream it counts as
  // a failure and the drawn dialog takes over.
  std::ofstream(Dir + "/errors") << "(zenity:1): Gtk-WARNING **: cannot open display: :77\n";
  // Emptied so that the name left by the previous run cannot satisfy the check.
  dialog->FileName.clear();
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/drawn/choice.mp4");
  unlink((Dir + "/errors").c_str());
  EXPECT_FALSE(dialog->Execute());  // a real cancel

  unlink((Dir + "/zenity").c_str());
  dialog->FileName.clear();
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/drawn/choice.mp4");

  // Without a display zenity is not tried either.
  Reply("/from/zenity.mp4", 0);
  // The script would answer with success now, so getting the drawn name proves that it was passed
  // over.
  unsetenv("DISPLAY");
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/drawn/choice.mp4");
  TRefObject::Free(dialog);
}

namespace {

TEST_F(ZenityStandInTest, AnOpenDialogWithAPicturePreviewIsTheDrawnOneWithoutAskingZenity) {
  TOpenDialog* dialog = Create<TOpenDialog>(0);
  dialog->ShowPreview = true;
  Reply("/from/zenity.png", 0);
  DrawnFileDialogHook = DrawnStandIn;
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/drawn/choice.mp4");
  EXPECT_TRUE(Args().empty()) << "zenity has no preview and was not started";
  // Without the drawn dialog zenity still answers; without a preview it is asked first.
  DrawnFileDialogHook = nullptr;
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/from/zenity.png");
  // Both dialogs are available from here on, so the zenity name shows the order of preference
  // without a preview.
  DrawnFileDialogHook = DrawnStandIn;
  dialog->ShowPreview = false;
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(dialog->FileName, u"/from/zenity.png");
  TRefObject::Free(dialog);
}

}  // namespace

namespace {

// Translates a single key and returns the default for the others, as a language file with gaps
// would.
void FrenchTitles(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
                  const std::u16string& def) {
  result = section == u"Messages" && name == u"FileDialogSave" ? u"Enregistrer sous" : def;
}

// zenity titles its window with its own name unless it is given one.
TEST_F(ZenityStandInTest, EachKindIsTitledWithItsTextFromTheLanguageFileWhereThereIsOne) {
  SetTranslateHook(&FrenchTitles, nullptr);
  TSaveDialog* save = Create<TSaveDialog>(0);
  Reply("", 1);
  save->Execute();
  // Cleared before the first assertion, so a failing one cannot leave French titles to later
  // tests.
  SetTranslateHook(nullptr, nullptr);
  const std::vector<std::string> args = Args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], "--title=Enregistrer sous");
  TRefObject::Free(save);
}

}  // namespace
