// The installed zenity as the open dialog on the private X server: the location is
// typed as a person would (Ctrl+L, the path, Enter) and the chosen name comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/Process.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "shell/FileDialogs.h"
#include "window/WindowTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

class FileDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    if (FindProgramInPath("zenity", getenv("PATH")).empty()) {
      if (RunningInCI()) FAIL() << "zenity is not installed";
      GTEST_SKIP() << "zenity is not installed";
    }
    alarm(120);
  }
  void TearDown() override { alarm(0); }
};

// Waits for the dialog window, then types the location into it. The steps between
// keep fixed waits: another program answers the keys, and the only sign that it is
// ready (its picture settling) takes longer to read than these waits last.
void DriveDialog(const std::string& path, bool& found) {
  std::string id;
  PollFor([&] { return !(id = VisibleWindowOfClass("zenity")).empty(); }, 10000);
  found = !id.empty();
  if (!found) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // GTK settles its focus
  RunTool({"xdotool", "windowactivate", "--sync", id});
  RunTool({"xdotool", "key", "--window", id, "ctrl+l"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the location field opens
  RunTool({"xdotool", "key", "--window", id, "ctrl+a"});
  RunTool({"xdotool", "type", "--delay", "30", path});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its completion settles
  RunTool({"xdotool", "key", "Return"});
}

}  // namespace

TEST_F(FileDialogWindowTest, ZenityReturnsTheFileTypedIntoItsLocation) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-zenity-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "holiday clip.mp4").string();
  std::ofstream(target) << "x";
  std::ofstream(dir / "other.mp4") << "y";

  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(0);
  dialog->InitialDir = UTF8ToUnicode(dir.string());
  dialog->Filter = u"Video Files|*.mp4;*.mkv|All Files|*.*";
  bool found = false;
  std::thread driver(DriveDialog, target, std::ref(found));
  const bool chosen = dialog->Execute();
  driver.join();
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(found) << "no zenity window appeared";
  ASSERT_TRUE(chosen);
  EXPECT_EQ(UnicodeToUTF8(dialog->FileName), target);
  EXPECT_EQ(dialog->Files->GetCount(), 1);
}
