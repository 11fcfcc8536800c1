// The installed converter telling the user what became of the files given to it: a
// JPEG on the command line and a text file dropped from another program are left out
// and named in the status bar, a text file named .mp4 that is listed says it cannot be
// read instead of showing another clip's figures (build/evidence/
// status-left-out-unreadable.png); and File > Add titles zenity's dialog with its
// kind's text. Controls are found through the layout the program publishes on its
// window (QV_TEST_LAYOUT).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window/ProgramSession.h"
#include "window/XdndSource.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

constexpr const char* kMainTitle = "^Quorvane$";

// The text of the control of that name, also when it is empty; "?" when there is none.
std::string StatusText(const std::string& window, const std::string& name) {
  for (const TLayoutControl& c : WindowLayout(window))
    if (c.Name == name) return c.Text;
  return "?";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Pixels of the rectangle far from the colour of its top-left corner: drawn text.
int32_t Ink(const TShot& shot, const TRect& r) {
  if (shot.W <= 0 || r.left < 0 || r.top < 0 || r.right > shot.W || r.bottom > shot.H) return 0;
  const uint32_t bg = shot.At(r.left, r.top);
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      int d = 0;
      for (int s = 0; s < 24; s += 8) d += std::abs(int((shot.At(x, y) >> s) & 255) - int((bg >> s) & 255));
      n += d > 150;
    }
  return n;
}

// Closes the window as Alt+F4 does and waits for the program to end.
void CloseConverter(TProgramRun& run, const std::string& main) {
  ASSERT_TRUE(CloseWithAltF4(run, main)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  EXPECT_TRUE(WaitWindowGone(main));
}

TEST(ConverterMessagesProgramWindow, LeftOutFilesAreNamedAndAnUnreadableClipSaysSo) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("clips"));
  ASSERT_TRUE(MakeSessionClip(dir.Sys("clips/a.mp4"), "testsrc2", 2, "320x180"));
  ASSERT_TRUE(MakeSessionClip(dir.Sys("clips/d.mp4"), "smptebars", 2, "320x180"));
  int status = -1;
  RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1",
           dir.Sys("clips/b.jpg")},
          &status);
  ASSERT_EQ(status, 0);
  dir.Write("clips/c.txt.mp4", "This is a text file, not a video.\n");
  dir.Write("clips/notes.txt", "not a clip\n");

  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1"};
  run.WorkDir = dir.Sys("clips");
  ASSERT_TRUE(run.Start({"a.mp4", "b.jpg", "c.txt.mp4"}, dir.Sys("config"), dir.Sys("err.txt")));
  TUser user("status");
  const std::string main = user.WaitWindow(kMainTitle);
  ASSERT_FALSE(main.empty()) << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 2; }, 20000))
      << "the JPEG is left out, the text file named .mp4 is listed\n"
      << run.Err();

  // The first clip is focused; the JPEG is named beside it.
  const std::string leftOut = "Left out, not a video file: b.jpg";
  ASSERT_TRUE(PollFor([&] { return StatusText(main, "Status_FileName") == "a.mp4 \xe2\x80\x94 " + leftOut; }))
      << StatusText(main, "Status_FileName");
  ASSERT_TRUE(PollFor([&] { return StatusText(main, "Status_Resolution") == "320x180"; }, 20000))
      << StatusText(main, "Status_Resolution");

  // The text file: not a's figures, but that it cannot be read. A click before the
  // window takes input is lost: it is given again until the file is focused.
  const auto focused = [&] { return StatusText(main, "Status_FileName").rfind("c.txt.mp4", 0) == 0; };
  for (int attempt = 0; attempt < 3 && !focused(); ++attempt) {
    const std::vector<TLayoutControl> layout = WindowLayout(main);
    const TLayoutControl* item = ControlOf(layout, "TListViewItem", "/c.txt.mp4");
    ASSERT_NE(item, nullptr);
    user.Click(main, *item);
    PollFor(focused, 5000);
  }
  ASSERT_TRUE(focused()) << StatusText(main, "Status_FileName");
  ASSERT_TRUE(PollFor([&] { return StatusText(main, "Status_Resolution") == "Cannot be read"; }, 20000))
      << StatusText(main, "Status_Resolution");
  EXPECT_EQ(StatusText(main, "Status_Duration"), "");
  EXPECT_EQ(StatusText(main, "Status_FPS"), "");
  EXPECT_EQ(StatusText(main, "Status_FileName"), "c.txt.mp4 \xe2\x80\x94 " + leftOut);
  TLayoutControl resolution;
  ASSERT_TRUE(user.WaitControl(main, [](const TLayoutControl& c) { return c.Name == "Status_Resolution"; },
                               &resolution));
  const TShot shot = user.Picture(main, "left-out-unreadable");
  EXPECT_GT(Ink(shot, resolution.Rect), 40) << "the words are drawn in the status bar";

  // Another program drops a clip and a text file onto the strip: the clip joins the
  // list, the text file is named in place of the JPEG.
  TLayoutControl list;
  ASSERT_TRUE(user.WaitControl(main, [](const TLayoutControl& c) { return c.Name == "ListPanel"; }, &list));
  const TRect client = WindowRect(main);
  const TXdndDropResult drop = XdndDropFiles(gDisplay->Name, std::stoul(main), client.left + list.Rect.right - 40,
                                             client.top + (list.Rect.top + list.Rect.bottom) / 2,
                                             {dir.Sys("clips/d.mp4"), dir.Sys("clips/notes.txt")});
  ASSERT_TRUE(drop.Finished && drop.FinishedOk) << drop.Error << "\n" << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 3; }, 20000)) << run.Err();
  EXPECT_TRUE(PollFor([&] {
    const std::string text = StatusText(main, "Status_FileName");
    return text.find("Left out, not a video file: notes.txt") != std::string::npos &&
           text.find("b.jpg") == std::string::npos;
  })) << StatusText(main, "Status_FileName");

  CloseConverter(run, main);
}

TEST(ConverterMessagesProgramWindow, AddFileTitlesZenitysDialog) {
  QV_REQUIRE_DISPLAY();
  TTestDir dir;
  // A zenity that notes its arguments and is cancelled.
  const std::string log = dir.Sys("zenity-args.txt");
  std::filesystem::create_directories(dir.Sys("tools"));
  std::ofstream(dir.Sys("tools/zenity")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log << "'\nexit 1\n";
  std::filesystem::permissions(dir.Sys("tools/zenity"), std::filesystem::perms::owner_all);
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "QV_TEST_LAYOUT=1", "PATH=" + SessionPath(dir, dir.Sys("tools"), {"zenity"})};
  ASSERT_TRUE(run.Start({}, dir.Sys("config"), dir.Sys("err.txt")));
  TUser user("zenity");
  const std::string main = user.WaitWindow(kMainTitle);
  ASSERT_FALSE(main.empty()) << run.Err();
  // A click before the window takes input is lost: it is given again until zenity ran.
  for (int attempt = 0; attempt < 3 && !std::filesystem::exists(log); ++attempt) {
    ASSERT_TRUE(user.ClickControl(main, "BtnAddFile")) << run.Err();
    PollFor([&] { return std::filesystem::exists(log); }, 10000);
  }
  ASSERT_TRUE(PollFor([&] { return ReadAll(log).find("--file-selection\n") != std::string::npos; })) << run.Err();
  EXPECT_NE(ReadAll(log).find("\n--title=Open\n"), std::string::npos) << ReadAll(log);
  CloseConverter(run, main);
}

}  // namespace
}  // namespace qv::test
