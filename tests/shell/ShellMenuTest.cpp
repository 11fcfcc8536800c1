/*
 * Checks a menu of desktop applications against private XDG folders in a temporary directory. main
 * sets the environment and writes a fake desktop, then brings up the library layers, runs the
 * tests and takes everything down in reverse. The tests go from expanding an Exec line, through
 * choosing which file names make a menu, to opening the menu and clicking an entry. The click
 * starts a real script, which writes its arguments to a file that the test waits for and compares.
 * Folders and files are found through gRoot, so main has to set it first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controls/Controls.h"
#include "controls/ExplorerMenu.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/UString.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "render3d/Render3D.h"
#include "shell/Gui.h"
#include "shell/ShellMenu.h"
#include "text/Text.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// The private XDG folders: a fake application whose Exec records its arguments.
std::string gRoot;

// A file that cannot be opened reads as an empty string, so a script that never ran shows up as a
// failed comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void MakeDesktop() {
  fs::create_directories(gRoot + "/data/applications");
  fs::create_directories(gRoot + "/config");
  fs::create_directories(gRoot + "/files/sub");
  const std::string script = gRoot + "/record.sh";
  // The script writes one argument per line to a temporary name and then renames it. A test
  // polling for argv.txt therefore sees the complete list or no file, not a half-written one.
  std::ofstream(script) << "#!/bin/sh\nout=\"$(dirname \"$0\")/argv.txt\"\n"
                           "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
  // The Exec lines name the script itself, so it needs the execute bit.
  chmod(script.c_str(), 0755);
  std::ofstream(gRoot + "/data/applications/qv-fake-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Viewer\nExec=" << script << " %F\nMimeType=video/mp4;\n";
  std::ofstream(gRoot + "/data/applications/qv-fake-hidden.desktop")
      << "[Desktop Entry]\nType=Application\nName=Hidden Viewer\nExec=" << script
      << " %F\nMimeType=video/mp4;\nNoDisplay=true\n";
  // The second viewer is known only from its own entry, not from the desktop's cache.
  std::ofstream(gRoot + "/data/applications/qv-fake-second.desktop")
      << "[Desktop Entry]\nType=Application\nName=Second Viewer\nExec=" << script << " --second %U\nMimeType=video/mp4;\n";
  // The cache lists the visible and the hidden viewer but leaves out the second one, so finding
  // all the right entries takes both the cache and the entries' own MimeType lines.
  std::ofstream(gRoot + "/data/applications/mimeinfo.cache")
      << "[MIME Cache]\nvideo/mp4=qv-fake-viewer.desktop;qv-fake-hidden.desktop;\n";
  std::ofstream(gRoot + "/config/mimeapps.list") << "[Default Applications]\nvideo/mp4=qv-fake-viewer.desktop\n";
  // The space in this name shows whether a path stays one argument on its way to the application.
  std::ofstream(gRoot + "/files/clip one.mp4") << "x";
  std::ofstream(gRoot + "/files/b.mp4") << "x";
}

// The newline that ends the last argument adds no empty line, so the result has one element per
// argument.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Each case lists the runs expected for the same two files. %F and %U put both files in one run,
// while %f and %u make one run per file, also inside a longer argument such as --file=%f. A line
// without a file code runs once without the files, and an empty line or an unclosed quote gives no
// run. %c becomes the name, %k the entry's path and %% a percent sign; %i adds nothing here.
TEST(DesktopExec, FieldCodesExpandToArguments) {
  const std::vector<std::string> files{"/v/a b.mp4", "/v/c.mp4"};
  struct {
    const char* exec;
    std::vector<std::vector<std::string>> runs;
  } cases[] = {
      {"viewer %F", {{"viewer", "/v/a b.mp4", "/v/c.mp4"}}},
      {"viewer %U", {{"viewer", "file:///v/a%20b.mp4", "file:///v/c.mp4"}}},
      {"viewer --one %f", {{"viewer", "--one", "/v/a b.mp4"}, {"viewer", "--one", "/v/c.mp4"}}},
      {"viewer %u", {{"viewer", "file:///v/a%20b.mp4"}, {"viewer", "file:///v/c.mp4"}}},
      {"\"/opt/my viewer/bin\" %i --title=%c %k 100%% %F",
       {{"/opt/my viewer/bin", "--title=Viewer", "/apps/v.desktop", "100%", "/v/a b.mp4", "/v/c.mp4"}}},
      {"viewer --file=%f", {{"viewer", "--file=/v/a b.mp4"}, {"viewer", "--file=/v/c.mp4"}}},
      {"viewer", {{"viewer"}}},
      {"viewer 'unclosed", {}},
      {"", {}},
      // Characters a shell would act on are plain text of one argument.
      {"viewer '$(rm -rf ~)' ;ls %F", {{"viewer", "$(rm -rf ~)", ";ls", "/v/a b.mp4", "/v/c.mp4"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandDesktopExec(c.exec, files, "Viewer", "/apps/v.desktop"), c.runs) << c.exec;
}

// The refusals come first: no folder, no name that resolves, or good names only past the limit.
// With limit 1 the missing first name uses up the only place, so b.mp4 is not reached; with limit
// 3 it is the third name and makes the menu.
TEST(ShellMenuDesc, OnlyNamesThatResolveMakeAMenu) {
  const std::u16string folder = UTF8ToUnicode(gRoot + "/files");
  EXPECT_FALSE(CreateShellMenuDesc(u"/no/such/folder", {u"clip one.mp4"}, 10)) << "a folder that does not resolve";
  EXPECT_FALSE(CreateShellMenuDesc(folder, {u"missing.mp4", u"gone.mp4"}, 10)) << "no name resolves";
  EXPECT_FALSE(CreateShellMenuDesc(folder, {}, 10));
  EXPECT_FALSE(CreateShellMenuDesc(folder, {u"", u""}, 10));
  EXPECT_FALSE(CreateShellMenuDesc(folder, {u"missing.mp4", u"b.mp4"}, 1)) << "names beyond the limit are not taken";
  // The first two paths lead to a file that exists, so they are refused for their form and not for
  // being missing.
  EXPECT_FALSE(CreateShellMenuDesc(folder, {u"../files/b.mp4", u"sub/../b.mp4", u".."}, 10))
      << "a name is one entry of the folder";
  TMenuDesc* desc = CreateShellMenuDesc(folder, {u"missing.mp4", u"", u"b.mp4"}, 3);
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->Name, u":shell");
  ASSERT_EQ(desc->Count(), 1);
  EXPECT_EQ(desc->Items[0].Caption, u"-");
  auto* menu = dynamic_cast<TZkExplorerMenu*>(desc->ShellMenu);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->Shell);
  // The names that did not resolve leave no gap: the list holds just the full path of the one real
  // file.
  EXPECT_EQ(menu->Shell->Children, (std::vector<std::string>{gRoot + "/files/b.mp4"}));
  TRefObject::Free(desc);
}

TEST(ShellMenuDesc, FillsOnceAndStartsTheChosenApplicationWithTheFiles) {
  TMenuDesc* desc = CreateShellMenuDesc(UTF8ToUnicode(gRoot + "/files"), {u"clip one.mp4", u"b.mp4"}, 5);
  ASSERT_TRUE(desc);
  auto* menu = dynamic_cast<TZkExplorerMenu*>(desc->ShellMenu);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->Count(), 0) << "nothing is asked before the menu opens";
  // Opening is what fills the menu; the constructor leaves it empty, and the repeated call has to
  // find the entries already there.
  menu->DoPopup();
  menu->DoPopup();
  EXPECT_EQ(menu->Shell->QueryCount, 1) << "a second opening does not ask again";
  // The lines below index entries 0 to 2, so a shorter menu must end the test here.
  ASSERT_GE(menu->Count(), 3);
  EXPECT_EQ(menu->Items[0]->Id, menu->FirstId);
  EXPECT_TRUE(menu->Items[0]->State & msHidden) << "offset 0 holds no command";
  EXPECT_EQ(menu->Items[1]->Caption, u"Fake Viewer") << "the desktop's default application first";
  EXPECT_EQ(menu->Items.back()->Caption, u"Open containing folder");
  EXPECT_EQ(menu->Items[2]->Caption, u"Second Viewer");
  for (TZkMenuItem* item : menu->Items) EXPECT_NE(item->Caption, u"Hidden Viewer") << "an entry not to be shown";
  EXPECT_EQ(menu->LastId, menu->Items.back()->Id);

  TZkMenuItem* none = nullptr;
  EXPECT_FALSE(menu->FindCommand(menu->FirstId, none)) << "offset 0 does nothing";
  EXPECT_FALSE(menu->FindCommand(menu->LastId + 1, none));
  EXPECT_FALSE(menu->FindCommand(menu->FirstId - 1, none));
  EXPECT_FALSE(none);

  // A list left from an earlier run would end the wait below at once.
  fs::remove(gRoot + "/argv.txt");
  menu->Items[1]->Click();
  // The script runs as a separate process, so its file appears some time after Click returns. The
  // test looks every 20 ms and gives up after 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(gRoot + "/argv.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first line is the script's own path from $0, then come the files in the order they were
  // given to the menu.
  EXPECT_EQ(Lines(ReadAll(gRoot + "/argv.txt")),
            (std::vector<std::string>{gRoot + "/record.sh", gRoot + "/files/clip one.mp4", gRoot + "/files/b.mp4"}));

  // The folder's entry asks the file manager to show the files, else opens the folder.
  static std::vector<std::vector<std::string>> launched;
  // The list is static so that the hook's lambda can reach it without a capture; it keeps its
  // contents between calls and is cleared for that reason.
  launched.clear();
  const TShellLaunchHook saved = ShellLaunchHook;
  // Returning false reports each start as failed, which drives the command on to its fallback
  // while nothing is really started.
  ShellLaunchHook = [](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return false;
  };
  EXPECT_FALSE(menu->FindCommand(menu->LastId, none)) << "nothing could start";
  // The hook goes back before the first ASSERT, which could leave the test early and keep it
  // installed.
  ShellLaunchHook = saved;
  ASSERT_FALSE(launched.empty());
  EXPECT_EQ(launched.back(), (std::vector<std::string>{"xdg-open", gRoot + "/files"}));
  // One or two attempts are accepted: xdg-open must be the last, and if another came before it,
  // that one was gdbus.
  if (launched.size() == 2) EXPECT_EQ(launched[0][0], "gdbus");

  // The ids go back to the set with the menu.
  const int32_t first = menu->FirstId;
  TRefObject::Free(desc);
  // A new item takes an id no higher than the freed menu's first one, which it could not do if
  // that range were still held.
  auto* probe = Create<TZkMenuItem>();
  EXPECT_LE(probe->Id, first);
  TRefObject::Free(probe);
}

TEST(ShellMenuDesc, InstalledAsTheMenuLayersFactory) {
  ASSERT_EQ(ShellMenuFactory, &CreateShellMenuDesc);
}

}  // namespace

int main(int argc, char** argv) {
  LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/qv-shell-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  gRoot = pattern;
  // Before anything reads them: GLib keeps the XDG folders it saw first.
  setenv("XDG_DATA_HOME", (gRoot + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
  // The first folder does not exist; /usr/share stays in the list because the system's shared MIME
  // data is normally there.
  setenv("XDG_DATA_DIRS", (gRoot + "/none:/usr/share").c_str(), 1);
  MakeDesktop();
  InitCore();
  InitData();
  InitImaging();
  InitText();
  InitRender3D();
  InitGui();
  InitControls();
  const int rc = RUN_ALL_TESTS();
  // The layers close in the reverse order of their start, and the folder goes last, when nothing
  // uses it any more.
  FinalizeControls();
  FinalizeGui();
  FinalizeRender3D();
  FinalizeText();
  FinalizeImaging();
  FinalizeData();
  FinalizeCore();
  fs::remove_all(gRoot);
  return rc;
}
