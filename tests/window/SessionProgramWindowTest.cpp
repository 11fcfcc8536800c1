// Whole sessions with the installed program as a new user has them: with the pointer
// only (every step a click or a drag on what the program shows), with the keyboard
// only, and with the wrong input a user's folder holds. Each step keeps its picture
// under build/evidence/session-*.png; every output is checked with ffprobe, and no
// file appears anywhere but where the user chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "window/ProgramSession.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

constexpr const char* kMainTitle = "^Quorvane$";
constexpr const char* kTaskListTitle = "^Quorvane: Task List$";
constexpr int kClipSeconds = 8;
constexpr int kLongClipSeconds = 40;

// The caption text shown on the button of that name ("" when it is not shown).
std::string ButtonCaption(const std::vector<TLayoutControl>& layout, const std::string& name) {
  for (size_t i = 0; i < layout.size(); ++i)
    if (layout[i].Name == name)
      for (size_t j = i + 1; j < layout.size() && layout[j].Depth > layout[i].Depth; ++j)
        if (layout[j].Class == "TFrameCaption") return layout[j].Text;
  return {};
}

// The controls a window publishes, one per line, for a failure's message.
std::string DescribeLayout(const std::vector<TLayoutControl>& layout) {
  std::string out;
  for (const TLayoutControl& c : layout)
    out += "\n" + std::string(2 * c.Depth, ' ') + c.Class + " \"" + c.Name + "\" \"" + c.Text + "\"" +
           (c.Enabled ? "" : " disabled") + (c.Focused ? " FOCUSED" : "");
  return out;
}

double Number(const std::string& text) { return text.empty() ? -1 : std::atof(text.c_str()); }

// What the session leaves: clips, outputs, the opener's log.
struct TSessionFolder {
  TTestDir Dir;
  std::string Clips = Dir.Sys("clips"), Out = Dir.Sys("clips/out"), Config = Dir.Sys("config"),
              Tools = Dir.Sys("tools"), Opened = Dir.Sys("opened.txt");
  TSessionFolder() {
    std::filesystem::create_directories(Out);
    std::filesystem::create_directories(Config);
    WriteRecordingOpener(Tools, Opened);
  }
  std::string Clip(const std::string& name) const { return Clips + "/" + name; }
};

// Closes a window as a click on its title bar's close box does: the box is the right
// end of the window manager's frame above the client area.
void ClickCloseBox(const std::string& window) {
  const TRect client = WindowRect(window);
  const std::string out = RunTool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
  int l = 0, r = 0, t = 0, b = 0;
  const size_t at = out.find(" = ");
  if (at != std::string::npos) std::sscanf(out.c_str() + at + 3, "%d, %d, %d, %d", &l, &r, &t, &b);
  const int32_t x = client.right + r - std::max(t / 2, 8) - 2, y = client.top - std::max(t / 2, 1);
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
  RunTool({"xdotool", "click", "1"});
}

TEST(SessionProgramWindow, PointerOnlyFromTwoClipsToThreeConvertedOutputs) {
  QV_REQUIRE_DISPLAY();
  TSessionFolder f;
  ASSERT_TRUE(MakeSessionClip(f.Clip("a.mp4"), "testsrc2", kClipSeconds));
  ASSERT_TRUE(MakeSessionClip(f.Clip("b.mp4"), "smptebars", kClipSeconds));
  ASSERT_TRUE(MakeSessionClip(f.Clip("c.mp4"), "testsrc", kClipSeconds));
  TAdoptedProcess taskList;
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "PATH=" + SessionPath(f.Dir, f.Tools, {"zenity", "xdg-open"}),
             "QV_TEST_LAYOUT=1"};
  run.WorkDir = f.Clips;  // started from a terminal in the clips' folder
  ASSERT_TRUE(run.Start({f.Clip("a.mp4"), f.Clip("b.mp4")}, f.Config, f.Dir.Sys("err.txt")));
  TUser user("session-pointer");

  // Two clips in the strip.
  const std::string main = user.WaitWindow(kMainTitle);
  ASSERT_FALSE(main.empty()) << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 2; }, 20000)) << run.Err();
  EXPECT_GT(user.Picture(main, "1-started").W, 0);

  // Add File: the program's own dialog (no zenity), the third clip picked by a click, Ok.
  ASSERT_TRUE(user.ClickControl(main, "BtnAddFile")) << run.Err();
  const std::string open = user.WaitWindow("^Open$", 15000);
  ASSERT_FALSE(open.empty()) << "Add File opens the file dialog\n" << run.Err();
  ASSERT_TRUE(user.ClickControl(open, "c.mp4")) << WindowTextProperty(open, "_QV_LAYOUT");
  ASSERT_TRUE(PollFor([&] { return user.TextOf(open, "FileName") == "c.mp4"; })) << "the click picks the row";
  const TShot dialog = user.Picture(open, "2-add-file");
  EXPECT_GT(dialog.W, 200);
  ASSERT_TRUE(user.ClickControl(open, "FileOk"));
  ASSERT_TRUE(user.WaitGone(open)) << "Ok closes the dialog";
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 3; }, 20000))
      << "the picked clip joins the strip";

  // The second clip selected; its start trimmed by dragging the strip's start handle a
  // third of the way.
  {
    const std::vector<TLayoutControl> layout = WindowLayout(main);
    const TLayoutControl* item = ControlOf(layout, "TListViewItem", "/b.mp4");
    ASSERT_NE(item, nullptr);
    user.Click(main, *item);
  }
  ASSERT_TRUE(PollFor([&] { return user.TextOf(main, "Status_FileName") == "b.mp4"; })) << "b.mp4 is selected";
  // The strip knows the clip's length once it is probed.
  ASSERT_TRUE(PollFor([&] { return std::abs(Number(user.TextOf(main, "Trim:TrimLength")) - kClipSeconds) < 0.05; }))
      << "the trim strip of b.mp4: " << user.TextOf(main, "Trim:TrimLength");
  TLayoutControl segments;
  ASSERT_TRUE(user.WaitControl(main, [](const TLayoutControl& c) { return c.Class == "TFrameSegmentEditor"; },
                               &segments));
  const int32_t handleY = segments.Rect.bottom - 6;
  user.Drag(main, TPoint{segments.Rect.left + 4, handleY},
            TPoint{segments.Rect.left + (segments.Rect.right - segments.Rect.left) / 3, handleY});
  // The tool's drag is over before the program has taken all of its moves: the start is
  // read once it has moved and stays put.
  double trimStart = 0, lastRead = -1;
  const bool moved = PollFor([&] {
    const double now = Number(user.TextOf(main, "Trim:TrimStart"));
    const bool settled = now > 0.5 && now == lastRead;
    lastRead = now;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    trimStart = now;
    return settled;
  });
  user.Picture(main, "3-trimmed");
  ASSERT_TRUE(moved) << "the drag moves the start";
  EXPECT_NEAR(trimStart, kClipSeconds / 3.0, 0.6);

  // Convert: the options dialog; "..." picks the output folder in the folder dialog.
  ASSERT_TRUE(user.ClickControl(main, "BtnConvert"));
  const std::string options = user.WaitWindow("^Converting video$", 15000);
  ASSERT_FALSE(options.empty()) << "Convert opens the options dialog\n" << run.Err();
  user.Picture(options, "4-options");
  ASSERT_TRUE(user.ClickControl(options, "...")) << "the output folder's button";
  const std::string folder = user.WaitWindow("^Choose a Folder$", 15000);
  ASSERT_FALSE(folder.empty()) << "\"...\" opens the folder dialog\n" << run.Err();
  ASSERT_TRUE(user.ClickControl(folder, "out/")) << "the clips' folder is listed with its out/ folder";
  user.Picture(folder, "5-folder");
  ASSERT_TRUE(user.ClickControl(folder, "FileOk"));
  ASSERT_TRUE(user.WaitGone(folder));
  ASSERT_TRUE(user.WaitControl(options, [&](const TLayoutControl& c) {
    return c.Class == "TFrameEdit" && c.Text == f.Out + "/";
  })) << "the chosen folder is the output folder";
  ASSERT_TRUE(user.ClickControl(options, "btn_encoder_ok"));

  // The converter hands the task to the task list and ends.
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  const std::string list = user.WaitWindow(kTaskListTitle, 60000);
  ASSERT_FALSE(list.empty());
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));

  // Pause and resume by clicks while it converts.
  ASSERT_TRUE(user.ClickControl(list, "pause")) << "the running task offers Pause";
  ASSERT_TRUE(PollFor([&] { return ButtonCaption(WindowLayout(list), "pause") == "Resume"; }))
      << "Pause turns into Resume: " << ButtonCaption(WindowLayout(list), "pause");
  user.Picture(list, "6-paused");
  ASSERT_TRUE(user.ClickControl(list, "pause"));
  ASSERT_TRUE(PollFor([&] { return ButtonCaption(WindowLayout(list), "pause") != "Resume"; }));

  // Every clip converted into the chosen folder; b.mp4 without its trimmed start.
  const std::vector<std::pair<std::string, double>> outputs = {
      {"a.converted.mp4", kClipSeconds}, {"b.converted.mp4", kClipSeconds - trimStart}, {"c.converted.mp4", kClipSeconds}};
  PollFor([&] {
    for (const auto& [name, seconds] : outputs)
      if (ProbeFile(f.Out + "/" + name).Duration < seconds - 0.2) return false;
    return true;
  }, 180000);
  for (const auto& [name, seconds] : outputs) {
    const TProbe p = ProbeFile(f.Out + "/" + name);
    EXPECT_TRUE(p.Video && p.Audio) << name;
    EXPECT_NEAR(p.Duration, seconds, 0.15) << name;
  }

  // The finished task's row clicked: the panel shows its output, and Play opens it.
  TLayoutControl row;
  ASSERT_TRUE(user.WaitControl(list, [](const TLayoutControl& c) { return c.Class == "TFrameTaskListItem"; }, &row));
  user.ClickAt(list, row.Rect.left + 40, row.CentreY());
  ASSERT_TRUE(PollFor([&] { return user.TextOf(list, "output") == f.Out + "/a.converted.mp4"; }))
      << "the panel shows the first output: " << user.TextOf(list, "output");
  ASSERT_TRUE(user.ClickControl(list, "play"));
  ASSERT_TRUE(PollFor([&] { return f.Dir.Read("opened.txt").find(f.Out + "/a.converted.mp4") != std::string::npos; }))
      << "Play opens the output: " << f.Dir.Read("opened.txt");
  user.Picture(list, "7-finished");

  // The row's close box deletes the task, not the outputs.
  ASSERT_TRUE(user.ClickControl(list, "delete"));
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(list), "TFrameTaskListItem") == 0; }))
      << "the task is gone from the list";
  user.Picture(list, "8-deleted");
  for (const auto& [name, seconds] : outputs) EXPECT_TRUE(std::filesystem::exists(f.Out + "/" + name)) << name;

  // Closed by its close box, the task list ends with 0.
  ClickCloseBox(list);
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);

  // Nothing was written but the outputs where the user chose.
  std::vector<std::string> made = FilesUnder(f.Clips);
  EXPECT_EQ(made, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4", "out/a.converted.mp4", "out/b.converted.mp4",
                                            "out/c.converted.mp4"}));
  for (const std::string& file : FilesUnder(f.Config))
    EXPECT_EQ(file.find(".mp4"), std::string::npos) << "a video under the settings: " << file;
}


// The same session without the mouse: the menus through Alt and F10, Tab to move,
// Space and Enter to press, Escape to cancel, typing into the dialogs' fields.
TEST(SessionProgramWindow, KeyboardOnlyFromTwoClipsToThreeConvertedOutputs) {
  QV_REQUIRE_DISPLAY();
  TSessionFolder f;
  ASSERT_TRUE(MakeSessionClip(f.Clip("a.mp4"), "testsrc2", kClipSeconds));
  ASSERT_TRUE(MakeSessionClip(f.Clip("b.mp4"), "smptebars", kClipSeconds));
  // The last job is long, so that the task still runs when the Tab walk (slow on a busy
  // machine) reaches Pause.
  ASSERT_TRUE(MakeSessionClip(f.Clip("c.mp4"), "testsrc", kLongClipSeconds));
  TAdoptedProcess taskList;
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "PATH=" + SessionPath(f.Dir, f.Tools, {"zenity", "xdg-open"}),
             "QV_TEST_LAYOUT=1"};
  run.WorkDir = f.Clips;
  ASSERT_TRUE(run.Start({f.Clip("a.mp4"), f.Clip("b.mp4")}, f.Config, f.Dir.Sys("err.txt")));
  TUser user("session-keyboard");
  const std::string main = user.WaitWindow(kMainTitle);
  ASSERT_FALSE(main.empty()) << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 2; }, 20000)) << run.Err();
  user.Activate(main);

  // Alt+F opens the File menu; A chooses Add Files; the dialog's name box takes the name.
  // A press is tried again only after a long wait: the keys toggle the menu, so a
  // second press while a slow machine is still opening it closes it again.
  std::string menu;
  for (int attempt = 0; attempt < 3 && menu.empty(); ++attempt) {
    user.Press("alt+f");
    menu = user.WaitWindow("^Menu$", 15000);
  }
  ASSERT_FALSE(menu.empty()) << "Alt+F opens the File menu";
  user.Picture(menu, "1-file-menu");
  user.Press("a");
  const std::string open = user.WaitWindow("^Open$", 15000);
  ASSERT_FALSE(open.empty()) << "the menu's Add Files opens the file dialog\n" << run.Err();
  user.TypeText("c.mp4");
  ASSERT_TRUE(PollFor([&] { return user.TextOf(open, "FileName") == "c.mp4"; })) << "typing reaches the name box";
  user.Press("Return");
  ASSERT_TRUE(user.WaitGone(open));
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 3; }, 20000));

  // Tab to the strip, Left to the second clip, Tab to the trim's start and type it.
  ASSERT_TRUE(user.TabTo(main, [](const std::vector<TLayoutControl>& l, size_t i) {
    return l[i].Class == "TFrameFileListView";
  })) << "Tab reaches the strip";
  user.Press("Left");
  ASSERT_TRUE(PollFor([&] { return user.TextOf(main, "Status_FileName") == "b.mp4"; })) << "Left moves to b.mp4";
  ASSERT_TRUE(PollFor([&] { return std::abs(Number(user.TextOf(main, "Trim:TrimLength")) - kClipSeconds) < 0.05; }));
  ASSERT_TRUE(user.TabTo(main, [](const std::vector<TLayoutControl>& l, size_t i) {
    return FocusIsIn(l, i, "Trim:TrimStart");
  })) << "Tab reaches the trim's start";
  user.Press("ctrl+a");
  user.TypeText("2");
  user.Press("Tab");
  ASSERT_TRUE(PollFor([&] { return Number(user.TextOf(main, "Trim:TrimStart")) == 2.0; }))
      << user.TextOf(main, "Trim:TrimStart");
  user.Picture(main, "2-trimmed");

  // Convert by its button (Tab, Space), then Escape: the dialog goes and nothing runs.
  ASSERT_TRUE(user.TabTo(main, [](const std::vector<TLayoutControl>& l, size_t i) { return l[i].Name == "BtnConvert"; }));
  user.Press("space");
  std::string options = user.WaitWindow("^Converting video$", 15000);
  ASSERT_FALSE(options.empty()) << "Space presses Convert";
  user.Press("Escape");
  ASSERT_TRUE(user.WaitGone(options)) << "Escape cancels the options dialog";
  EXPECT_FALSE(run.Wait(0)) << "the converter stays";

  // F10 selects the menu bar; Down opens File; C chooses Convert.
  user.Activate(main);
  menu.clear();
  for (int attempt = 0; attempt < 3 && menu.empty(); ++attempt) {
    user.Press("F10");
    user.Press("Down");
    menu = user.WaitWindow("^Menu$", 15000);
    if (menu.empty()) user.Press("Escape");
  }
  ASSERT_FALSE(menu.empty()) << "F10 and Down open the File menu";
  user.Press("c");
  options = user.WaitWindow("^Converting video$", 15000);
  ASSERT_FALSE(options.empty()) << "the menu's Convert opens the options dialog";
  user.Picture(options, "3-options");

  // "..." by Tab and Space; the folder typed into the folder dialog; Enter takes it.
  ASSERT_TRUE(user.TabTo(options, [](const std::vector<TLayoutControl>& l, size_t i) { return FocusShows(l, i, "..."); }));
  user.Press("space");
  const std::string folder = user.WaitWindow("^Choose a Folder$", 15000);
  ASSERT_FALSE(folder.empty()) << "Space on \"...\" opens the folder dialog";
  user.TypeText("out");
  user.Press("Return");
  ASSERT_TRUE(user.WaitGone(folder));
  ASSERT_TRUE(user.WaitControl(options, [&](const TLayoutControl& c) {
    return c.Class == "TFrameEdit" && c.Text == f.Out + "/";
  })) << "the typed folder is the output folder";
  ASSERT_TRUE(user.TabTo(options, [](const std::vector<TLayoutControl>& l, size_t i) {
    return l[i].Name == "btn_encoder_ok";
  }));
  user.Press("Return");
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();

  // The task list: Tab to Pause, Space pauses and Space again resumes.
  const std::string list = user.WaitWindow(kTaskListTitle, 60000);
  ASSERT_FALSE(list.empty());
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  user.Activate(list);
  ASSERT_TRUE(user.TabTo(list, [](const std::vector<TLayoutControl>& l, size_t i) { return l[i].Name == "pause"; }))
      << "Tab reaches Pause";
  user.Press("space");
  if (!PollFor([&] { return ButtonCaption(WindowLayout(list), "pause") == "Resume"; })) {
    user.Picture(list, "4-pause-not-taken");
    FAIL() << "Space on the focused Pause pauses; the window shows " << DescribeLayout(WindowLayout(list));
  }
  user.Picture(list, "4-paused");
  user.Press("space");
  ASSERT_TRUE(PollFor([&] { return ButtonCaption(WindowLayout(list), "pause") != "Resume"; }));

  const std::vector<std::pair<std::string, double>> outputs = {
      {"a.converted.mp4", kClipSeconds}, {"b.converted.mp4", kClipSeconds - 2.0}, {"c.converted.mp4", kLongClipSeconds}};
  PollFor([&] {
    for (const auto& [name, seconds] : outputs)
      if (ProbeFile(f.Out + "/" + name).Duration < seconds - 0.2) return false;
    return true;
  }, 400000);
  for (const auto& [name, seconds] : outputs) {
    const TProbe p = ProbeFile(f.Out + "/" + name);
    EXPECT_TRUE(p.Video && p.Audio) << name;
    EXPECT_NEAR(p.Duration, seconds, 0.15) << name;
  }

  // Play by Tab and Space opens the first output.
  ASSERT_TRUE(PollFor([&] { return user.TextOf(list, "output") == f.Out + "/a.converted.mp4"; }))
      << user.TextOf(list, "output");
  ASSERT_TRUE(user.TabTo(list, [](const std::vector<TLayoutControl>& l, size_t i) { return l[i].Name == "play"; }));
  user.Press("space");
  ASSERT_TRUE(PollFor([&] { return f.Dir.Read("opened.txt").find(f.Out + "/a.converted.mp4") != std::string::npos; }))
      << "Play opens the output: " << f.Dir.Read("opened.txt");
  user.Picture(list, "5-finished");

  // Alt+F4 closes the task list, which ends with 0.
  user.Press("alt+F4");
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);
  EXPECT_EQ(FilesUnder(f.Clips), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4", "out/a.converted.mp4",
                                                          "out/b.converted.mp4", "out/c.converted.mp4"}));
}

// OK on the options dialog with an output folder the program must refuse: an error box
// over the dialog, closed by its OK, and the dialog stays.
void ExpectRefusedFolder(TUser& user, TProgramRun& run, const std::string& main, const std::string& options,
                         const std::string& step) {
  ASSERT_TRUE(user.ClickControl(options, "btn_encoder_ok"));
  std::string box;
  ASSERT_TRUE(PollFor([&] { return !(box = NewWindow({main, options})).empty(); }, 15000)) << run.Err();
  TLayoutControl text;
  EXPECT_TRUE(user.WaitControl(box, [](const TLayoutControl& c) {
    return c.Text.rfind("The output folder cannot be written to", 0) == 0;
  }, &text)) << WindowTextProperty(box, "_QV_LAYOUT");
  user.Picture(box, step);
  ASSERT_TRUE(user.ClickControl(box, "OK"));
  ASSERT_TRUE(user.WaitGone(box));
  EXPECT_FALSE(user.WaitGone(options, 300)) << "the options dialog stays";
  EXPECT_FALSE(run.Wait(0)) << "the converter goes on";
}

// The clips a user's folder may really hold: a text file and an empty file named as
// videos among two clips, given as names relative to the folder the program starts in;
// an output folder that does not exist, one that is read-only, then a relative one.
// The converter proposes the clips' folder, refuses the first two, converts the first
// clip into the third and stops the task at the text file, saying why; nothing is
// written anywhere else.
TEST(SessionProgramWindow, WrongInputEndsAsTheUserCanSeeAndWritesOnlyWhereTheUserChose) {
  QV_REQUIRE_DISPLAY();
  TSessionFolder f;
  ASSERT_TRUE(MakeSessionClip(f.Clip("a.mp4"), "testsrc2", 4));
  ASSERT_TRUE(MakeSessionClip(f.Clip("b.mp4"), "smptebars", 4));
  f.Dir.Write("clips/notes.mp4", "Things to film on Sunday: the harbour, the market.\n");
  f.Dir.Write("clips/empty.mp4", "");
  const std::string missing = f.Dir.Sys("missing"), readOnly = f.Dir.Sys("readonly");
  std::filesystem::create_directories(readOnly);

  // A read-only folder is a read-only file system of a private mount namespace the
  // program runs in (a folder's mode does not stop root); without such namespaces that
  // step is left out.
  int status = -1;
  RunTool({"unshare", "-rm", "true"}, &status);
  const bool namespaces = status == 0;
  TAdoptedProcess taskList;
  TProgramRun run;
  run.Env = {"DISPLAY=" + gDisplay->Name, "PATH=" + SessionPath(f.Dir, f.Tools, {"zenity", "xdg-open"}),
             "QV_TEST_LAYOUT=1"};
  run.WorkDir = f.Clips;
  std::vector<std::string> args = {"a.mp4", "notes.mp4", "empty.mp4", "b.mp4"};
  if (namespaces) {
    const std::string program = run.Program;
    run.Program = "/usr/bin/unshare";
    args.insert(args.begin(), {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o ro,size=16k tmpfs \"$0\" && exec \"$@\"",
                               readOnly, program});
  }
  ASSERT_TRUE(run.Start(args, f.Config, f.Dir.Sys("err.txt")));
  TUser user("session-wrong-input");

  // Four files listed, the first named as typed.
  const std::string main = user.WaitWindow(kMainTitle);
  ASSERT_FALSE(main.empty()) << run.Err();
  ASSERT_TRUE(PollFor([&] { return CountOf(WindowLayout(main), "TListViewItem") == 4; }, 20000)) << run.Err();
  EXPECT_EQ(user.TextOf(main, "Status_SelectCount"), "File 1 of 4");
  user.Picture(main, "1-started");

  // Convert: the output folder proposed is the clips' own folder, not the task's.
  ASSERT_TRUE(user.ClickControl(main, "BtnConvert"));
  const std::string options = user.WaitWindow("^Converting video$", 15000);
  ASSERT_FALSE(options.empty()) << run.Err();
  TLayoutControl output;
  ASSERT_TRUE(user.WaitControl(options, [](const TLayoutControl& c) { return c.Class == "TFrameEdit"; }, &output));
  EXPECT_EQ(output.Text, f.Clips + "/");
  user.Picture(options, "2-options");

  // A folder that does not exist is refused, and not made.
  EXPECT_TRUE(user.TypeOver(options, output, missing)) << "the edit shows the typed text";
  ExpectRefusedFolder(user, run, main, options, "3-missing-folder");
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A read-only folder is refused.
  if (namespaces) {
    EXPECT_TRUE(user.TypeOver(options, output, readOnly + "/")) << "the edit shows the typed text";
    ExpectRefusedFolder(user, run, main, options, "4-read-only-folder");
  }

  // "out", relative to where the program started: the clips' out folder.
  EXPECT_TRUE(user.TypeOver(options, output, "out")) << "the edit shows the typed text";
  ASSERT_TRUE(user.ClickControl(options, "btn_encoder_ok"));
  ASSERT_TRUE(run.Wait(qvtest::kConverterEndMs)) << run.Err();
  EXPECT_EQ(run.ExitCode, 0) << run.Err();

  // The task list converts a.mp4 and stops at the text file; its panel says why.
  const std::string list = user.WaitWindow(kTaskListTitle, 60000);
  ASSERT_FALSE(list.empty()) << run.Err();
  ASSERT_TRUE(taskList.AdoptOwnerOf(list));
  TLayoutControl row;
  ASSERT_TRUE(user.WaitControl(list, [](const TLayoutControl& c) { return c.Class == "TFrameTaskListItem"; }, &row));
  ASSERT_TRUE(user.WaitControl(list, [](const TLayoutControl& c) {
    return c.Name == "failuretext" && c.Text.find("not a video file") != std::string::npos;
  }, nullptr, 180000)) << "the panel says why the task stopped\n" << run.Err();
  user.ClickAt(list, row.Rect.left + 40, row.CentreY());
  EXPECT_TRUE(PollFor([&] { return user.TextOf(list, "failureclip") == f.Clip("notes.mp4"); }))
      << user.TextOf(list, "failureclip");
  EXPECT_EQ(user.TextOf(list, "failure"), "Skipped: 2 / 4");
  user.Picture(list, "5-skipped");
  const TProbe a = ProbeFile(f.Out + "/a.converted.mp4");
  EXPECT_TRUE(a.Video && a.Audio);
  EXPECT_NEAR(a.Duration, 4, 0.15);

  user.Activate(list);
  user.Press("alt+F4");
  ASSERT_TRUE(taskList.Wait(30000));
  EXPECT_EQ(taskList.ExitCode, 0);

  // The one output stands where the user chose; nothing else was written.
  EXPECT_EQ(FilesUnder(f.Clips), (std::vector<std::string>{"a.mp4", "b.mp4", "empty.mp4", "notes.mp4",
                                                          "out/a.converted.mp4"}));
  EXPECT_FALSE(std::filesystem::exists(missing));
  for (const std::string& file : FilesUnder(f.Config))
    EXPECT_EQ(file.find(".mp4"), std::string::npos) << "a video under the settings: " << file;
}

}  // namespace
}  // namespace qv::test
