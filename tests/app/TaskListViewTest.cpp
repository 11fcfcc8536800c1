/*
 * Checks the task list view and its helpers against task folders written to a scratch directory,
 * without a visible window. Rows come from disk: a test writes "TaskData" files, builds the list
 * on an in-memory frame tree, and a sync has the runner reread the folder, hands its rows to the
 * list and updates the tree. Bounds, texts and pixels are read after that, so a change on disk
 * needs another sync before it can be checked. The list's callbacks end in a recorder held by the
 * fixture. Other tests call the panel's text, button, key and icon functions directly.
 */
#include "app/TaskListView.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/EncoderWindow.h"
#include "app/TaskRunner.h"
#include "app/ViewerPanel.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/ListBox.h"
#include "controls/SmallProgress.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/TaskData.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Bitmap.h"
#include "platform/Win32Messages.h"
#include "scene/Scene.h"
#include "slide_render/SlideRender.h"

namespace qv {
namespace {

using qvtest::TTestDir;
using test::TFrameTree;

// One clip of a written task. TimeMs and State go unchanged into the "time" and "State" keys of
// its section, so a duration of 0 or a skipped state can be set up without converting.
struct TItem {
  std::string Clip;
  int TimeMs;
  int State;  // 0 waiting, 1 finished, 2 skipped
};

// Writes a task's "TaskData" and dates it (older tasks sort first among equals).
void WriteTask(const TTestDir& dir, const std::string& name, int mode, const std::vector<TItem>& items, time_t when) {
  // Keys without a section come first and the "[fileN]" sections after them, since a key written
  // below a section header would belong to that section. Mode 1 gives each item a job of its own;
  // mode 0 makes one job of them all.
  std::string text = "PresetMode=" + std::to_string(mode) + "\r\nPresetName=Main\r\n";
  // The same parameter line serves every task; just the output name differs. The tests here look
  // at rows and states, not at these fields.
  text += "Params=/x/src.kro|0|" + dir.Sys("out/" + name + ".mp4") +
          "|854|480|||||1920|1080|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1920x1080, Normal]\r\n";
  // Outputs, items and sections are all numbered from 1, so the item at index 0 is "output1",
  // "item1" and "[file1]".
  for (size_t i = 0; i < items.size(); ++i)
    text += "output" + std::to_string(i + 1) + "=" + dir.Sys("out/" + name + std::to_string(i + 1) + ".mp4") + "\r\n";
  for (size_t i = 0; i < items.size(); ++i) text += "item" + std::to_string(i + 1) + "=/clips/" + items[i].Clip + "\r\n";
  for (size_t i = 0; i < items.size(); ++i)
    text += "[file" + std::to_string(i + 1) + "]\r\ntime=" + std::to_string(items[i].TimeMs) +
            "\r\nState=" + std::to_string(items[i].State) + "\r\n";
  dir.Write("TaksList/" + name + "/TaskData", text);
  // Access and modification time are both set. Files written within one test would otherwise carry
  // nearly equal dates, and the order of the rows would depend on how fast they were written.
  struct utimbuf t{when, when};
  utime(dir.Sys("TaksList/" + name + "/TaskData").c_str(), &t);
}

// Reads one task without going through the runner, for tests that need the task object itself
// rather than a row synced from the folder.
Ref<TTaskData> LoadTask(const TTestDir& dir, const std::string& name) {
  auto task = MakeRef<TTaskData>(dir.U("TaksList"), UTF8ToUnicode(name));
  task->ReadTaskDataInfo();
  return task;
}

// The parameters of the toggle's notifications.
class TToggleParams : public TEventHandler {
  QV_CLASS(TToggleParams, TEventHandler)
 public:
  // Parameters in order of arrival, so a test sees both how often the toggle told of a change and
  // who made it: 1 for the list's refresh, 0 for the user.
  std::vector<int64_t> Seen;
  void HandleEvent(TObject*, int32_t value, int64_t param) override {
    if (value == fnContentChanged) Seen.push_back(param);
  }
};

// Takes the place of the window behind the list's callbacks. It notes task names rather than row
// pointers, so the records stay usable after a row is gone. Its Delete removes nothing: the row
// and the folder remain.
struct TRowEvents {
  std::vector<std::u16string> Edited, Deleted;
  // The answer to the list's question whether the runner is paused. Changing it does not touch a
  // row; the row has to be updated afterwards to show it.
  bool Paused = false;
  void Edit(TFrameTaskListItem* row) { Edited.push_back(row->TaskName()); }
  void Delete(TFrameTaskListItem* row) { Deleted.push_back(row->TaskName()); }
  bool IsPaused() { return Paused; }
};

// The fixture owns the folder, the runner, the tree and the list. The runner exists from SetUp on,
// but List, Tree and Host are unset until a test calls MakeList, so Sync and the position helpers
// must come after that.
class TaskListView : public qvtest::TShowControlsSuite {
 protected:
  void SetUp() override {
    Runner = MakeRef<TTaskListRunner>(Dir.U("TaksList"), Dir.U("PresetList"));
    ASSERT_TRUE(English->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
    // The hook is process-wide and is saved before it is replaced, so that TearDown can put it
    // back for the tests that follow.
    SavedTranslate = GetTranslateHook();
    // The hook gets a plain pointer to English. The file object is a fixture member and so lives
    // until TearDown has taken the hook away.
    SetTranslateHook(&EnglishText, English.Get());
  }
  void TearDown() override {
    // The list goes before the tree because it was made on Host, a panel of that tree. The texts'
    // hook is restored last, when no control of the fixture is left to ask for one.
    List = nullptr;
    Tree.reset();
    Runner = nullptr;
    SetTranslateHook(SavedTranslate, nullptr);
  }
  // Answers from the English file; a key it lacks shows as "#missing#".
  static void EnglishText(void* ini, std::u16string& result, const std::u16string& section, const std::u16string& name,
                          const std::u16string&) {
    result = static_cast<TIniFile*>(ini)->ReadString(section, name, u"#missing#");
  }
  // The list on a host filling a tree of the size.
  TVCTaskList* MakeList(int32_t width = 320, int32_t height = 480, int32_t scheme = ssLightScheme) {
    // Assigning here destroys an earlier tree. A test that builds a second list therefore drops
    // List and then Tree first; otherwise the old tree would go while the list made on it is still
    // held.
    Tree = std::make_unique<TFrameTree>(width, height, true, scheme);
    Host = Tree->Add<TFramePanel>(Tree->Root.Get(), TRect{0, 0, width, height});
    List = MakeRef<TVCTaskList>(Host);
    // The callbacks are bound to the address of Events, which must outlive the list; TearDown
    // releases the list while Events still exists.
    List->OnEdit = TTaskRowEvent::Bind<&TRowEvents::Edit>(&Events);
    List->OnDelete = TTaskRowEvent::Bind<&TRowEvents::Delete>(&Events);
    List->OnIsPaused = TTaskPausedQuery::Bind<&TRowEvents::IsPaused>(&Events);
    return List.Get();
  }
  void Sync() {
    // The order matters: the runner first rereads the folder, then the list matches its rows to
    // the runner's, and the tree is updated last so that bounds read afterwards belong to the new
    // rows.
    Runner->Refresh();
    List->SyncRows(Runner->Rows());
    Tree->Update();
  }
  std::vector<std::u16string> RowNames() const {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < List->RowCount(); ++i) names.push_back(List->Row(i)->TaskName());
    return names;
  }
  // The toggle's top and the last visible row's bottom, both in host coordinates.
  int32_t ToggleTop() const { return List->Toggle->GetBoundsRect().top; }
  int32_t RowBottomOnHost(TFrameTaskListItem* row) const {
    // A row's bounds are relative to the list's content, so the header panel's height, the box's
    // top and the content's own offset are added. For a row ending at 60 under a header of 40,
    // with the box at 0 and the content not scrolled, the result is 100.
    return row->GetBoundsRect().bottom + List->ListBox->TopPanel->Height + List->ListBox->GetBoundsRect().top +
           List->ListBox->Content->GetPosition().y;
  }

  // Members are destroyed in reverse order, so the folder declared first goes last, after the
  // runner and the list that work on it.
  TTestDir Dir;
  Ref<TIniFile> English = MakeRef<TIniFile>();
  TTranslateHook SavedTranslate = nullptr;
  TRowEvents Events;
  Ref<TTaskListRunner> Runner;
  std::unique_ptr<TFrameTree> Tree;
  // Not owned: the panel belongs to Tree and the pointer is good just as long as that tree lives.
  TFramePanel* Host = nullptr;
  Ref<TVCTaskList> List;
};

TEST_F(TaskListView, RowsFollowTheRunnersRowsAndKeepTheFocusOnItsTask) {
  // The finished task has the oldest date and still is expected last, which shows that the state
  // counts before the date. The two waiting ones follow their dates, 2000 before 3000.
  WriteTask(Dir, "done", 1, {{"d.mp4", 1000, 1}}, 1000);
  WriteTask(Dir, "old", 1, {{"o.mp4", 1000, 0}}, 2000);
  WriteTask(Dir, "new", 1, {{"n.mp4", 1000, 0}}, 3000);
  MakeList();
  Sync();
  // Reads the runner's rows anew at each call, so the comparison after a later sync is with the
  // rows of that sync.
  auto runnerNames = [&] {
    std::vector<std::u16string> names;
    for (const Ref<TTaskData>& t : Runner->Rows()) names.push_back(t->Name);
    return names;
  };
  EXPECT_EQ(RowNames(), (std::vector<std::u16string>{u"old", u"new", u"done"}));
  EXPECT_EQ(RowNames(), runnerNames());
  ASSERT_NE(List->FocusedRow(), nullptr);
  EXPECT_EQ(List->FocusedRow()->TaskName(), u"old") << "without a focus the first row takes it";
  ASSERT_TRUE(List->FocusTask(u"new"));
  // The pointer is kept to prove later that the same row object survived a sync, not merely that a
  // row with the same name has the focus.
  TFrameTaskListItem* newRow = List->FocusedRow();

  // "old" goes and a partly converted task arrives: it comes before the fresh one.
  std::filesystem::remove_all(Dir.Sys("TaksList/old"));
  // One of two clips is finished, which makes the task partly converted. Its date, 4000, is the
  // newest, so its first place cannot come from the date.
  WriteTask(Dir, "part", 1, {{"p1.mp4", 1000, 1}, {"p2.mp4", 1000, 0}}, 4000);
  // The recorder starts watching just before the sync, so the count leaves out the focus changes
  // made by the first sync and by FocusTask.
  Ref<test::TRecorder> focus = MakeRef<test::TRecorder>();
  focus->Watch(List->List(), {fnFocusedChildChanged});
  Sync();
  EXPECT_EQ(focus->Count(fnFocusedChildChanged), 0) << "the focus stays where it was: nothing to tell the window";
  EXPECT_EQ(RowNames(), (std::vector<std::u16string>{u"part", u"new", u"done"}));
  EXPECT_EQ(RowNames(), runnerNames());
  EXPECT_EQ(List->FocusedRow(), newRow) << "the same row keeps the focus";

  // The focused task goes: the row at its index takes the focus.
  std::filesystem::remove_all(Dir.Sys("TaksList/new"));
  // The rows were "part", "new", "done" with the focus at index 1. With "new" gone, index 1 holds
  // "done", which is why the focus goes there and not to the first row.
  Sync();
  ASSERT_NE(List->FocusedRow(), nullptr);
  EXPECT_EQ(List->FocusedRow()->TaskName(), u"done");
  std::filesystem::remove_all(Dir.Sys("TaksList/done"));
  std::filesystem::remove_all(Dir.Sys("TaksList/part"));
  Sync();
  EXPECT_EQ(List->RowCount(), 0);
  EXPECT_EQ(List->FocusedRow(), nullptr);
}

TEST_F(TaskListView, ARowUpdatesWhenItsTaskChangesOnDisk) {
  WriteTask(Dir, "t", 1, {{"a.mp4", 1000, 0}, {"b.mp4", 1000, 0}}, 1000);
  MakeList();
  Sync();
  TFrameTaskListItem* row = List->Row(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Progress->GetText(), u"Wait");
  Events.Paused = true;
  // No task is passed, so the row keeps the one it has and just its view is brought up to date;
  // the call returns the row it found.
  EXPECT_EQ(List->UpdateRow(u"t", nullptr, false), row);
  EXPECT_EQ(row->Progress->GetText(), u"Paused") << "the pause reaches the row without forcing";
  Events.Paused = false;
  List->UpdateRow(u"t", nullptr, false);
  EXPECT_EQ(row->Progress->GetText(), u"Wait");
  // A name without a row gives null, even with the update forced.
  EXPECT_EQ(List->UpdateRow(u"none", nullptr, true), nullptr);
  // Nothing waits any more: one clip is finished and one skipped. A single skipped clip is enough
  // for the whole row to read "Skipped".
  WriteTask(Dir, "t", 1, {{"a.mp4", 1000, 1}, {"b.mp4", 1000, 2}}, 2000);
  Sync();
  ASSERT_EQ(List->Row(0), row) << "the row stays, its view changes";
  EXPECT_EQ(row->Progress->GetText(), u"Skipped");
  // A "TaskData" that cannot be read any more leaves the view as it was.
  Dir.Write("TaksList/t/TaskData", "\xff\xfe garbage");
  Runner->Refresh();
  List->SyncRows(Runner->Rows());
  ASSERT_EQ(List->RowCount(), 1) << "the runner keeps listing it";
  EXPECT_EQ(List->Row(0)->Caption->Text, u"a.mp4");
  EXPECT_EQ(List->Row(0)->Progress->GetText(), u"Skipped");
}

// A task whose file name has 100,000 characters shows the name cut with an ellipsis:
// the longest start that fits beside it, measured in one pass.
TEST_F(TaskListView, AHundredThousandCharacterFileNameIsShownCutWithAnEllipsis) {
  // The 19-character piece is added until the length reaches 100,000: 5,264 times, or 100,016
  // characters, and ".mp4" makes 100,020. The name stands just in the text of "TaskData"; no file
  // of that name is made, which a file system would refuse.
  std::string name;
  while (name.size() < 100000) name += "holiday-clip-fjord_";
  name += ".mp4";
  WriteTask(Dir, "long", 1, {{name, 1000, 0}}, 1000);
  MakeList();
  Sync();
  // The caption's layouts are read after a paint, so the checks cover the state that drawing a row
  // leaves behind.
  Ref<TBitmapDrawSurface> shot = Tree->Paint();
  TFrameCaption* caption = List->Row(0)->Caption;
  ASSERT_EQ(caption->Text, UTF8ToUnicode(name));
  EXPECT_EQ(caption->DrawMode, cdmEllipsis);
  ASSERT_NE(caption->PrefixLayout, nullptr);
  const int32_t shown = caption->PrefixLayout->Length();
  EXPECT_GT(shown, 5);
  // The ellipsis takes its width first; the name's start gets the rest. The two checks below
  // enclose the cut from both sides: the shown characters fit into this room and one more would
  // not.
  const int32_t room = caption->Width - caption->EllipsisLayout->GetTextWidth();
  EXPECT_LE(caption->TextLayout->GetCachedRangeWidth(1, shown), room);
  EXPECT_GT(caption->TextLayout->GetCachedRangeWidth(1, shown + 1), room) << "the longest start that fits";
}

// The running job's share: jobs of 10, 20 and 30 s, the first finished and the second
// half done: (10 + 10) / 60.
TEST_F(TaskListView, RowProgressCountsFinishedJobsAndTheRunningOnesShare) {
  WriteTask(Dir, "t", 1, {{"a.mp4", 10000, 1}, {"b.mp4", 20000, 0}, {"c.mp4", 30000, 0}}, 1000);
  WriteTask(Dir, "untimed", 1, {{"a.mp4", 0, 0}}, 2000);
  MakeList();
  Sync();
  TFrameTaskListItem* row = List->FindRow(u"t");
  ASSERT_NE(row, nullptr);
  // The 50 is the running job's own percentage, not the task's. In milliseconds the row's share is
  // (10000 + 20000 * 0.5) / 60000, or 33.33 percent.
  List->ShowProgress(u"t", 50);
  EXPECT_NEAR(row->Progress->Percent, 100.0 / 3, 0.01);
  EXPECT_EQ(row->Progress->Caption, u"") << "the state's text gives way to the figure";
  // Just the first four characters are compared, so further decimals or a sign after the figure do
  // not matter here.
  EXPECT_EQ(row->Progress->GetText().substr(0, 4), u"33.3");
  // The durations add up to 0, so there is no share to work out and the bar has to stay at 0 even
  // though the job reports 50.
  List->ShowProgress(u"untimed", 50);
  EXPECT_EQ(List->FindRow(u"untimed")->Progress->Percent, 0) << "no duration to divide by";
}

TEST_F(TaskListView, PresetModeDecidesWhetherTheMoreFilesLineShows) {
  // Both tasks hold the same three clips, so a difference between their rows can come from the
  // preset mode alone.
  const std::vector<TItem> three{{"first.mp4", 1000, 0}, {"second.mp4", 1000, 0}, {"third.mp4", 1000, 0}};
  WriteTask(Dir, "one", 0, three, 1000);
  WriteTask(Dir, "each", 1, three, 2000);
  MakeList();
  Sync();
  TFrameTaskListItem* one = List->FindRow(u"one");
  TFrameTaskListItem* each = List->FindRow(u"each");
  ASSERT_TRUE(one && each);
  EXPECT_EQ(one->Caption->Text, u"first.mp4");
  EXPECT_EQ(one->MoreFiles, nullptr) << "one job: only the first name";
  EXPECT_EQ(each->Caption->Text, u"first.mp4");
  ASSERT_NE(each->MoreFiles, nullptr);
  // The caption already names the first clip, so the line counts the rest: 3 - 1 = 2.
  EXPECT_EQ(each->MoreFiles->Text, u"and 2 file(-s)");
  EXPECT_GT(each->GetPreferredHeight(320), one->GetPreferredHeight(320)) << "the extra line takes room";
  EXPECT_GE(each->MoreFiles->GetBoundsRect().top, each->Caption->GetBoundsRect().bottom + 10);
  EXPECT_GE(each->Progress->GetBoundsRect().top, each->MoreFiles->GetBoundsRect().bottom + 10);
}

// A row's height and its parts' places come from one layout: the caption one gap from
// the top, each line and the bar one gap under the one before, and at its preferred
// height the row ends one gap under its bar, with or without the more-files line.
TEST_F(TaskListView, ARowEndsOneGapUnderItsBarWithOrWithoutTheMoreFilesLine) {
  const std::vector<TItem> two{{"first.mp4", 1000, 0}, {"second.mp4", 1000, 0}};
  WriteTask(Dir, "one", 0, two, 1000);
  WriteTask(Dir, "each", 1, two, 2000);
  MakeList();
  Sync();
  for (const char16_t* name : {u"one", u"each"}) {
    TFrameTaskListItem* row = List->FindRow(name);
    ASSERT_NE(row, nullptr);
    // The height is asked for at the width the row then gets. The bounds must be set before the
    // parts' places are read, as these depend on the row's size.
    row->SetBounds(TRect{0, 0, 320, row->GetPreferredHeight(320)});
    const TRect caption = row->Caption->GetBoundsRect(), bar = row->Progress->GetBoundsRect();
    // The bar hangs under whichever line comes last: the more-files line if the row has one, else
    // the caption.
    const int32_t lastLine = row->MoreFiles ? row->MoreFiles->GetBoundsRect().bottom : caption.bottom;
    EXPECT_EQ(caption.top, 10) << UnicodeToUTF8(name);
    if (row->MoreFiles) EXPECT_EQ(row->MoreFiles->GetBoundsRect().top, caption.bottom + 10);
    EXPECT_EQ(bar.top, lastLine + 10) << UnicodeToUTF8(name);
    EXPECT_EQ(row->Height, bar.bottom + 10) << UnicodeToUTF8(name);
  }
}

TEST_F(TaskListView, TheBarShowsTheTasksState) {
  struct TCase {
    const char* Name;
    std::vector<TItem> Items;
    bool Paused;
    // The bar's value before the update. It differs from the expected one where the state must set
    // the bar, such as 40 going to 0 for a waiting task, and equals it where the state must leave
    // the bar alone, as for the paused one.
    float StartPercent;
    float Percent;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {"finished", {{"a.mp4", 1000, 1}, {"b.mp4", 1000, 1}}, false, 0, 100, u"Finished"},
      {"skipped", {{"a.mp4", 1000, 1}, {"b.mp4", 1000, 2}}, false, 40, 0, u"Skipped"},
      {"waiting", {{"a.mp4", 1000, 1}, {"b.mp4", 1000, 0}}, false, 40, 0, u"Wait"},
      {"paused", {{"a.mp4", 1000, 1}, {"b.mp4", 1000, 0}}, true, 40, 40, u"Paused"},
  };
  MakeList();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteTask(Dir, c.Name, 1, c.Items, 1000);
    // Set before the row is made and updated, because the row's view asks for it.
    Events.Paused = c.Paused;
    // The row is added without the runner. The reference returned by LoadTask ends with this
    // statement, so the row has to hold the task itself for the UpdateView below.
    TFrameTaskListItem* row = List->AddRow(LoadTask(Dir, c.Name).Get());
    row->Progress->SetPercent(c.StartPercent);
    row->UpdateView();
    EXPECT_FLOAT_EQ(row->Progress->Percent, c.Percent);
    EXPECT_EQ(row->Progress->GetText(), c.Text);
  }
}

TEST_F(TaskListView, TheToggleHidesFinishedRowsAndSitsUnderTheLastShownRow) {
  WriteTask(Dir, "w1", 1, {{"a.mp4", 1000, 0}}, 1000);
  // Two clips give this row the more-files line and so a greater height than "w1". A toggle placed
  // by counting rows of equal height would miss its bottom edge.
  WriteTask(Dir, "w2", 1, {{"b.mp4", 1000, 0}, {"c.mp4", 1000, 0}}, 2000);
  WriteTask(Dir, "f1", 1, {{"d.mp4", 1000, 1}}, 3000);
  MakeList();
  Ref<TToggleParams> told = MakeRef<TToggleParams>();
  // Subscribed before the first sync, so that the notification caused by the list's own refresh is
  // recorded too.
  List->Toggle->GetEvents()->Subscribe(fnContentChanged, told.Get());
  Sync();
  TFrameShowHideTaskControl* toggle = List->Toggle;
  EXPECT_TRUE(toggle->ShowFinished) << "a finished row shows";
  EXPECT_EQ(told->Seen, std::vector<int64_t>{1}) << "set by the list's refresh";
  TFrameTaskListItem* finished = List->FindRow(u"f1");
  TFrameTaskListItem* lastWaiting = List->FindRow(u"w2");
  EXPECT_TRUE(finished->GetVisible());
  EXPECT_EQ(ToggleTop(), RowBottomOnHost(finished));
  EXPECT_EQ(toggle->Caption->Text, u"Hide Finished");

  // A press on the toggle turns it off.
  const TRect at = toggle->GetBoundsRect();
  Tree->Mouse(at.left + 5, at.top + 5, mbLeft, mkDown, mbtLeft);
  // The release is sent as well, with no button held any more, so the expected record of exactly
  // one further change covers the whole click.
  Tree->Mouse(at.left + 5, at.top + 5, 0, mkUp, mbtLeft);
  EXPECT_FALSE(toggle->ShowFinished);
  EXPECT_EQ(told->Seen, (std::vector<int64_t>{1, 0})) << "set by the user";
  EXPECT_EQ(toggle->Caption->Text, u"Show Finished");
  EXPECT_FALSE(finished->GetVisible());
  EXPECT_TRUE(List->FindRow(u"w1")->GetVisible());
  // Hiding a row moves what lies below it; the tree is updated before the new places are read.
  Tree->Update();
  EXPECT_EQ(ToggleTop(), RowBottomOnHost(lastWaiting));
  EXPECT_EQ(toggle->Width, Host->Width);
  EXPECT_EQ(toggle->Height, 40);
  // A later refresh keeps them hidden.
  Sync();
  EXPECT_FALSE(toggle->ShowFinished);
  EXPECT_FALSE(List->FindRow(u"f1")->GetVisible());

  // No row shown: the toggle sits at the top of the list's content.
  std::filesystem::remove_all(Dir.Sys("TaksList/w1"));
  std::filesystem::remove_all(Dir.Sys("TaksList/w2"));
  Sync();
  // The finished task is still in the list but hidden, so the rows add no height. What remains
  // above the toggle is the list's header panel.
  EXPECT_EQ(ToggleTop(), List->ListBox->TopPanel->Height);
}

TEST_F(TaskListView, TheToggleNeverLeavesTheListsVisibleArea) {
  // Twelve rows cannot fit into 300 px: the three gaps of 10 in a row alone come to 12 * 30 = 360.
  // The toggle can then not sit under the last row.
  for (int i = 0; i < 12; ++i) WriteTask(Dir, "t" + std::to_string(10 + i), 1, {{"a.mp4", 1000, 0}}, 1000 + i);
  MakeList(320, 300);
  Sync();
  const TRect box = List->ListBox->GetBoundsRect();
  EXPECT_EQ(box.bottom, 300 - 40) << "the list leaves the toggle's height";
  EXPECT_LE(List->Toggle->GetBoundsRect().bottom, 300);
  // The list ends at 260 and the toggle takes the 40 px from there to the host's bottom edge at
  // 300.
  EXPECT_EQ(ToggleTop(), box.bottom);
}

TEST_F(TaskListView, RowButtonsReachTheListsCallbacks) {
  WriteTask(Dir, "a", 1, {{"a.mp4", 1000, 0}}, 1000);
  WriteTask(Dir, "b", 1, {{"b.mp4", 1000, 0}}, 2000);
  MakeList();
  Sync();
  // The first row, "a", takes the focus when there is none, so clicking the buttons of "b" shows
  // that a callback gets the clicked row and not the focused one.
  TFrameTaskListItem* b = List->FindRow(u"b");
  ASSERT_TRUE(b->EditButton && b->DeleteButton);
  // The delete button sits 3 from the top right, the edit button 3 to its left.
  EXPECT_EQ(b->DeleteButton->GetBoundsRect().right, b->Width - 3);
  EXPECT_EQ(b->DeleteButton->GetBoundsRect().top, 3);
  EXPECT_EQ(b->EditButton->GetBoundsRect().right, b->DeleteButton->GetBoundsRect().left - 3);
  EXPECT_LE(b->Caption->GetBoundsRect().right, b->EditButton->GetBoundsRect().left);
  b->EditButton->Click();
  b->DeleteButton->Click();
  // The earlier delete was merely recorded, so both rows are still there and a second row's button
  // can be tried.
  List->FindRow(u"a")->DeleteButton->Click();
  EXPECT_EQ(Events.Edited, (std::vector<std::u16string>{u"b"}));
  EXPECT_EQ(Events.Deleted, (std::vector<std::u16string>{u"b", u"a"}));
  ASSERT_NE(List->NewButton, nullptr);
  EXPECT_EQ(List->NewButton->GetCaption()->Text, u"New Task");
  EXPECT_FALSE(List->NewButton->GetTabStop());
}

// ---- The panel's texts and buttons ---------------------------------------------------------

TEST_F(TaskListView, StatusTextsOfAFinishedTask) {
  // No folder "none" is written; the two values the texts are made from are set directly on the
  // object.
  TTaskData task(Dir.U("TaksList"), u"none");
  struct TCase {
    int32_t Ms;
    double Fps;
    const char16_t* Time;
    const char16_t* Rate;
  };
  // 3725042 ms are 1 hour (3600000), 2 minutes (120000), 5 seconds and 42 ms, hence "1:02:05.042".
  // Below an hour the hour part is left out. Zero and negative values both mean that nothing was
  // measured and read "Unknown".
  const TCase cases[] = {
      {3725042, 29.97, u"Convert time: 1:02:05.042", u"29.97 FPS"},
      {59000, 25, u"Convert time: 00:59.000", u"25.00 FPS"},
      {0, 0, u"Convert time: Unknown", u"Unknown"},
      {-5, -1, u"Convert time: Unknown", u"Unknown"},
  };
  for (const TCase& c : cases) {
    task.TimeElapsed = c.Ms;
    task.FPS = c.Fps;
    EXPECT_EQ(TaskTimeElapsedText(&task), c.Time);
    EXPECT_EQ(TaskFPSText(&task), c.Rate);
  }
}

TEST_F(TaskListView, PanelButtonsFollowTheShownTaskAndTheRunner) {
  WriteTask(Dir, "w", 1, {{"a.mp4", 1000, 0}}, 1000);
  WriteTask(Dir, "f", 1, {{"a.mp4", 1000, 1}}, 1000);
  WriteTask(Dir, "s", 1, {{"a.mp4", 1000, 2}}, 1000);
  Ref<TTaskData> w = LoadTask(Dir, "w"), f = LoadTask(Dir, "f"), s = LoadTask(Dir, "s");
  struct TCase {
    const char* Name;
    TTaskData* Shown;
    bool ShownActive, AnyActive, Paused;
    // content, start, play and folder, stop, pause
    bool Content, Start, Play, Stop, Pause;
  };
  // Rules the table holds: Stop follows ShownActive and Pause follows AnyActive, whatever is
  // shown. Start needs a shown task and is off just while that task runs unpaused. The content
  // shows for a waiting or running task, and Play for a finished one. Show in folder has no column
  // because it must equal Play.
  const TCase cases[] = {
      {"nothing shown", nullptr, false, false, false, false, false, false, false, false},
      {"nothing shown, a task runs", nullptr, false, true, false, false, false, false, false, true},
      {"idle, a waiting task", w.Get(), false, false, false, true, true, false, false, false},
      {"the running task", w.Get(), true, true, false, true, false, false, true, true},
      {"the running task, paused", w.Get(), true, true, true, true, true, false, true, true},
      {"another waiting task while one runs", w.Get(), false, true, false, true, true, false, false, true},
      {"a finished task", f.Get(), false, false, false, false, true, true, false, false},
      {"a finished task while one runs", f.Get(), false, true, false, false, true, true, false, true},
      {"a skipped task", s.Get(), false, false, false, false, true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTaskPanelButtons b = TaskPanelButtons(c.Shown, c.ShownActive, c.AnyActive, c.Paused);
    EXPECT_EQ(b.ContentVisible, c.Content);
    EXPECT_EQ(b.StartEnabled, c.Start);
    EXPECT_EQ(b.PlayVisible, c.Play);
    EXPECT_EQ(b.ShowInFolderVisible, c.Play);
    EXPECT_EQ(b.StopVisible, c.Stop);
    EXPECT_EQ(b.PauseVisible, c.Pause);
  }
}

TEST_F(TaskListView, SpaceTogglesThePreviewOfAFinishedTaskOnly) {
  WriteTask(Dir, "w", 1, {{"a.mp4", 1000, 0}}, 1000);
  WriteTask(Dir, "f", 1, {{"a.mp4", 1000, 1}}, 1000);
  Ref<TTaskData> w = LoadTask(Dir, "w"), f = LoadTask(Dir, "f");
  test::TOffscreenMainForm screen;
  ASSERT_TRUE(screen.Ready);
  TVCViewerPanel* preview = TVCViewerPanel::Create(screen.Root());
  preview->SetBounds(TRect{0, 0, 400, 300});
  // The preview has to start paused, or the checks below could not tell a refused key from one
  // that toggled it.
  ASSERT_TRUE(preview->IsPaused());
  auto key = [](uint16_t code, uint8_t kind = kkKeyDown) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = code;
    k->Kind = kind;
    return k;
  };
  // This one event is used for the refused calls and then for the accepted one, so a Handled flag
  // set too early would be noticed. The second accepted press gets a new event, as this one is
  // marked by then.
  Ref<TKeyboardData> space = key(platform::VK_SPACE);
  EXPECT_FALSE(TaskListSpaceKey(space.Get(), w.Get(), preview));
  EXPECT_FALSE(space->Handled);
  EXPECT_TRUE(preview->IsPaused()) << "a waiting task's preview is left alone";
  // The next three calls each break one condition: another key, a key release instead of a press,
  // and no task shown. The preview must stay paused through them all.
  EXPECT_FALSE(TaskListSpaceKey(key(platform::VK_RETURN).Get(), f.Get(), preview));
  EXPECT_FALSE(TaskListSpaceKey(key(platform::VK_SPACE, kkKeyUp).Get(), f.Get(), preview));
  EXPECT_FALSE(TaskListSpaceKey(space.Get(), nullptr, preview));
  EXPECT_TRUE(preview->IsPaused());
  EXPECT_TRUE(TaskListSpaceKey(space.Get(), f.Get(), preview));
  EXPECT_TRUE(space->Handled);
  EXPECT_FALSE(preview->IsPaused());
  EXPECT_TRUE(TaskListSpaceKey(key(platform::VK_SPACE).Get(), f.Get(), preview));
  EXPECT_TRUE(preview->IsPaused()) << "a second press pauses again";
}

// ---- Icons ---------------------------------------------------------------------------------

TEST_F(TaskListView, IconsComeInFourSizesChosenByTheScale) {
  // Each step is tried just below and at its threshold: 1.24 and 1.25, 1.49 and 1.5, 1.99 and 2.0.
  // Scales above 2 stay at the last level, since no larger icon exists.
  const std::pair<double, int32_t> levels[] = {{1.0, 0}, {1.24, 0}, {1.25, 1}, {1.49, 1},
                                               {1.5, 2}, {1.99, 2}, {2.0, 3}, {3.0, 3}};
  for (const auto& [scale, level] : levels) EXPECT_EQ(TaskIconLevel(scale), level) << scale;
  // The sizes are the base size times 1, 1.25, 1.5 and 2: 16 gives 20, 24 and 32, and 12 gives 15,
  // 18 and 24.
  const int32_t rowSizes[4] = {16, 20, 24, 32}, arrowSizes[4] = {12, 15, 18, 24};
  for (int32_t level = 0; level < 4; ++level)
    for (const char16_t* name : {u"taskedit", u"taskdelete", u"taskarrow"}) {
      // Adopt takes over the reference the loader returns, so the bitmap is released at the end of
      // each round.
      Ref<TDirectBitmap> icon = Ref<TDirectBitmap>::Adopt(LoadTaskListIcon(name, level));
      ASSERT_NE(icon, nullptr);
      // Compared as strings: two equal literals need not share one address, so comparing the
      // pointers could fail.
      const int32_t side = std::u16string(name) == u"taskarrow" ? arrowSizes[level] : rowSizes[level];
      EXPECT_EQ(icon->Width(), side);
      EXPECT_EQ(icon->Height(), side);
    }
  EXPECT_EQ(LoadTaskListIcon(u"nothing", 0), nullptr);
  Ref<TDirectBitmap> mark = Ref<TDirectBitmap>::Adopt(LoadReadyMarkPicture());
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Width(), 64);
  // Green in the middle of the disc, clear in the corner.
  const uint32_t centre = mark->Row32(20)[32], corner = mark->Row32(1)[1];
  // A pixel holds alpha in its top byte, then red, green and blue. Strong green with little red
  // tells the mark from a grey or white picture, and an alpha of 0 means the corner is fully
  // transparent.
  EXPECT_GT((centre >> 8) & 255, 140u);
  EXPECT_LT((centre >> 16) & 255, 80u);
  EXPECT_EQ(corner >> 24, 0u);
}

// The bitmap of a row button's icon.
TBitmap* ButtonIcon(TFrameSpeedButton* button) {
  // The icon is the first child of the button's caption. A missing button, caption or image gives
  // null instead of a crash, and the callers assert on that.
  TFrameCaption* caption = button ? button->GetCaption() : nullptr;
  if (!caption || caption->ChildCount() == 0) return nullptr;
  auto* image = dynamic_cast<TFrameImage*>(caption->ChildAt(0));
  return image ? image->Bitmap : nullptr;
}

TEST_F(TaskListView, RowIconsAreInvertedOnTheDarkScheme) {
  WriteTask(Dir, "t", 1, {{"a.mp4", 1000, 0}}, 1000);
  // Indexed by the scheme constant itself, which needs the two schemes to be 0 and 1.
  std::vector<uint32_t> pixels[2];
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    MakeList(320, 480, scheme);
    Sync();
    TBitmap* icon = ButtonIcon(List->Row(0)->DeleteButton);
    ASSERT_NE(icon, nullptr);
    auto* direct = dynamic_cast<TDirectBitmap*>(icon);
    ASSERT_NE(direct, nullptr);
    for (int32_t y = 0; y < direct->Height(); ++y)
      for (int32_t x = 0; x < direct->Width(); ++x) pixels[scheme].push_back(direct->Row32(y)[x]);
    // List before tree, and both before the next MakeList, which would otherwise replace the tree
    // under a list still held. The pixels were copied out above for the same reason.
    List = nullptr;
    Tree.reset();
  }
  ASSERT_EQ(pixels[0].size(), pixels[1].size());
  // The mask flips red, green and blue and leaves alpha, so the icon keeps its shape and soft
  // edges: 0xFF202020 becomes 0xFFDFDFDF.
  for (size_t i = 0; i < pixels[0].size(); ++i) ASSERT_EQ(pixels[1][i], pixels[0][i] ^ 0x00FFFFFFu) << i;
}

TEST_F(TaskListView, TheToggleTurnsOnThePressAndNotAgainOnTheRelease) {
  MakeList();
  TFrameShowHideTaskControl* toggle = List->Toggle;
  const TRect at = toggle->GetBoundsRect();
  // The starting state is read rather than assumed; what counts is that press, release and right
  // click together turn it exactly once.
  const bool before = toggle->ShowFinished;
  Tree->Mouse(at.left + 5, at.top + 5, mbLeft, mkDown, mbtLeft);
  EXPECT_NE(toggle->ShowFinished, before) << "turned by the press";
  Tree->Mouse(at.left + 5, at.top + 5, 0, mkUp, mbtLeft);
  EXPECT_NE(toggle->ShowFinished, before) << "the release turns nothing";
  Tree->Mouse(at.left + 5, at.top + 5, 0, mkDown, mbtRight);
  Tree->Mouse(at.left + 5, at.top + 5, 0, mkUp, mbtRight);
  EXPECT_NE(toggle->ShowFinished, before) << "nor does the right button";
}

TEST_F(TaskListView, TheToggleArrowTurnsWithTheState) {
  MakeList();
  TFrameShowHideTaskControl* toggle = List->Toggle;
  ASSERT_NE(toggle->Arrow, nullptr);
  // Copies the pixels, because the arrow's picture changes with the state. If the bitmap is of
  // another type the result is empty, and the size checks below fail rather than the loop.
  auto copy = [&] {
    std::vector<uint32_t> out;
    auto* b = dynamic_cast<TDirectBitmap*>(toggle->Arrow->Bitmap);
    for (int32_t y = 0; b && y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) out.push_back(b->Row32(y)[x]);
    return out;
  };
  toggle->SetShowFinished(true);
  const std::vector<uint32_t> up = copy();
  toggle->SetShowFinished(false);
  const std::vector<uint32_t> down = copy();
  // 144 is the 12 by 12 arrow of scale 1.
  ASSERT_EQ(up.size(), 144u);
  ASSERT_EQ(down.size(), 144u);
  // Reading one picture backwards must give the other, which is a half turn: pixel 0 at the top
  // left matches pixel 143 at the bottom right. A picture that looks the same after a half turn
  // would pass this too, hence the check that the two differ.
  for (size_t i = 0; i < up.size(); ++i) ASSERT_EQ(up[i], down[up.size() - 1 - i]) << i;
  EXPECT_NE(up, down);
  EXPECT_EQ(toggle->GetPreferredWidth(), toggle->Caption->GetPreferredWidth() + 20);
  // A click on the caption turns the state once.
  Tree->Update();
  const TRect caption = toggle->Caption->GetBoundsRect();
  // The caption's bounds are relative to the toggle, so the toggle's corner is added to reach the
  // middle of the text in the tree's coordinates.
  const int32_t x = toggle->GetBoundsRect().left + (caption.left + caption.right) / 2;
  const int32_t y = toggle->GetBoundsRect().top + (caption.top + caption.bottom) / 2;
  Tree->Mouse(x, y, mbLeft, mkDown, mbtLeft);
  Tree->Mouse(x, y, 0, mkUp, mbtLeft);
  // The state was off before the click. Had both the caption and the toggle under it reacted, it
  // would be off again.
  EXPECT_TRUE(toggle->ShowFinished);
}

TEST_F(TaskListView, RowsAtTwiceTheScaleUseTheLargestIcons) {
  WriteTask(Dir, "t", 1, {{"a.mp4", 1000, 0}}, 1000);
  test::TFrameTree tree(640, 800);
  // 192 DPI is twice 96. The list is built by hand here because MakeList uses the tree's own
  // styles; from this tree come just the store and the device.
  Ref<TControlStyles> styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(tree.Store.Get(), 192, 192));
  auto* root = Create<test::TStyledRoot>(tree.Device->CreateRootFrame(), styles.Get());
  Ref<TFrameControl> keepRoot = Ref<TFrameControl>::Adopt(root);
  root->SetSize(640, 800);
  auto* host = Create<TFramePanel>(root->CreateChildFrame());
  host->SetBounds(TRect{0, 0, 640, 800});
  // Gives up the reference from creation; the panel lives on as a child of root, so host must not
  // be used once root is gone.
  TRefObject::Release(host);
  Ref<TVCTaskList> list = MakeRef<TVCTaskList>(host);
  Runner->Refresh();
  list->SyncRows(Runner->Rows());
  ASSERT_EQ(list->RowCount(), 1);
  TBitmap* icon = ButtonIcon(list->Row(0)->EditButton);
  ASSERT_NE(icon, nullptr);
  // The sizes at scale 1 doubled: 16 to 32 for the icon, 12 to 24 for the arrow and 40 to 80 for
  // the toggle's height.
  EXPECT_EQ(icon->Width(), 32);
  EXPECT_EQ(list->Toggle->Arrow->Bitmap->Width(), 24);
  EXPECT_EQ(list->Toggle->Height, 80);
  // Taken down in the reverse order of building, and the deferred handlers are freed while the
  // tree and the styles still exist; as locals those two go at the end of the scope.
  list = nullptr;
  keepRoot = nullptr;
  FreeDeferredHandlers();
}


// The brightness of a colour from 0 to 255. The weights add up to 1000, so white gives 255, while
// pure green gives 149 (255 * 587 / 1000, rounded down).
int32_t Luma(TFColor c) { return (c.r * 299 + c.g * 587 + c.b * 114) / 1000; }

// Pixels in the rectangle darker than lo or lighter than hi.
std::pair<int32_t, int32_t> DarkAndLight(TBitmapDrawSurface* s, const TRect& r, int32_t lo, int32_t hi) {
  // The rectangle is cut to the bitmap, so a control reaching past the edge is counted as far as
  // it was drawn. Pixels from lo to hi count for neither side, which leaves out middle tones.
  int32_t dark = 0, light = 0;
  for (int32_t y = std::max(0, r.top); y < std::min(r.bottom, s->Bitmap()->Height()); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(r.right, s->Bitmap()->Width()); ++x) {
      const int32_t l = Luma(test::PixelOf(s, x, y));
      dark += l < lo;
      light += l > hi;
    }
  return {dark, light};
}

TRect OnRoot(TFrameControl* c, TFrameControl* root) {
  // Starts with the control's own size at 0,0 and adds the position of the control and of each
  // parent below root. An offset of the list's content is included that way.
  TRect r{0, 0, c->Width, c->Height};
  for (TFrameControl* p = c; p && p != root; p = p->Parent) RectOffset(r, p->GetPosition());
  return r;
}

// The rows as a person sees them, in both schemes: a waiting task of three files, a
// running one, a skipped one and a finished one, the toggle below them.
TEST_F(TaskListView, RowsPictureInBothSchemes) {
  // The names sort as a, b, c, d and the dates as b, a, c, d. The order expected below is neither:
  // skipped first, then partly converted, then untouched, and finished last.
  WriteTask(Dir, "a-wait", 1, {{"holiday.mp4", 1000, 0}, {"beach.mp4", 1000, 0}, {"hills.mp4", 1000, 0}}, 1000);
  WriteTask(Dir, "b-run", 1, {{"interview.mov", 10000, 1}, {"b-roll.mov", 20000, 0}, {"c.mov", 30000, 0}}, 900);
  WriteTask(Dir, "c-skip", 0, {{"broken.avi", 1000, 2}}, 1100);
  WriteTask(Dir, "d-done", 0, {{"wedding.mkv", 1000, 1}}, 1200);
  for (int32_t scheme : {ssLightScheme, ssDarkScheme}) {
    const bool dark = scheme == ssDarkScheme;
    SCOPED_TRACE(dark ? "dark" : "light");
    MakeList(360, 520, scheme);
    Sync();
    ASSERT_EQ(RowNames(), (std::vector<std::u16string>{u"c-skip", u"b-run", u"a-wait", u"d-done"}));
    List->ShowProgress(u"b-run", 50);
    auto surface = Tree->Paint(Tree->Styles->DialogFill);
    ASSERT_TRUE(test::SaveEvidencePng(surface.Get(), dark ? "task-list-rows-dark.png" : "task-list-rows-light.png"));
    TFrameControl* root = Tree->Root.Get();
    // The icons stand out from their row: dark on the light scheme, light on the dark one.
    for (int32_t i = 0; i < List->RowCount(); ++i) {
      TFrameTaskListItem* row = List->Row(i);
      for (TFrameSpeedButton* b : {row->EditButton, row->DeleteButton}) {
        // Just the side that contrasts with the scheme is judged, since the button's own
        // background fills the other one. More than 8 such pixels are taken as a drawn icon.
        const auto [darkPixels, lightPixels] = DarkAndLight(surface.Get(), OnRoot(b, root), 110, 170);
        EXPECT_GT(dark ? lightPixels : darkPixels, 8) << "icon of row " << i;
      }
    }
    // The finished bar is filled across its width, the skipped one not at all, the
    // running one a third of the way.
    auto fillAt = [&](TFrameTaskListItem* row, double along) {
      // Takes the colour at a fraction of the bar's width: on a bar from 10 to 350, 0.97 gives x =
      // 10 + 329 = 339.
      const TRect bar = OnRoot(row->Progress, root);
      const int32_t x = bar.left + int32_t((bar.right - bar.left) * along);
      return test::PixelOf(surface.Get(), x, (bar.top + bar.bottom) / 2 + 3);
    };
    TFrameTaskListItem* done = List->FindRow(u"d-done");
    TFrameTaskListItem* skipped = List->FindRow(u"c-skip");
    TFrameTaskListItem* running = List->FindRow(u"b-run");
    // No fixed colours are compared, so the same checks serve both schemes: the finished bar
    // supplies the filled colour and the skipped bar the empty one. The running bar, a third full,
    // must match the first at 0.05 and the second at 0.95.
    EXPECT_EQ(fillAt(done, 0.97), fillAt(done, 0.03)) << "filled to the end";
    EXPECT_NE(fillAt(skipped, 0.97), fillAt(done, 0.97));
    EXPECT_EQ(fillAt(running, 0.05), fillAt(done, 0.05));
    EXPECT_EQ(fillAt(running, 0.95), fillAt(skipped, 0.95));
    // Captions and the toggle's text are drawn.
    for (TFrameControl* text : {static_cast<TFrameControl*>(running->Caption),
                                static_cast<TFrameControl*>(List->FindRow(u"a-wait")->MoreFiles),
                                static_cast<TFrameControl*>(List->Toggle->Caption)}) {
      const auto [darkPixels, lightPixels] = DarkAndLight(surface.Get(), OnRoot(text, root), 100, 160);
      EXPECT_GT(dark ? lightPixels : darkPixels, 20) << text->GetName().size();
    }
    const TRect below = OnRoot(done, root);
    EXPECT_EQ(OnRoot(List->Toggle, root).top, below.bottom) << "the toggle under the last row";
    List = nullptr;
    Tree.reset();
  }
}


TEST_F(TaskListView, TheProgressWindowShowsTheEmbeddedReadyMark) {
  test::TOffscreenMainForm screen;
  ASSERT_TRUE(screen.Ready);
  auto* window = Create<TKroFrameEncoder>(screen.Root(), false, false, false);
  // Drops the creating reference; the window stays alive as a child of the form's root for as long
  // as screen exists.
  TRefObject::Release(window);
  window->SetEmbedded();
  window->SetBounds(TRect{0, 0, 800, 600});
  auto* shown = dynamic_cast<TDirectBitmap*>(window->ReadyMark->Bitmap);
  ASSERT_NE(shown, nullptr);
  Ref<TDirectBitmap> picture = Ref<TDirectBitmap>::Adopt(LoadReadyMarkPicture());
  // The sizes are asserted before the pixels, as the loop below reads both pictures with the
  // bounds of the shown one.
  ASSERT_EQ(shown->Width(), picture->Width());
  ASSERT_EQ(shown->Height(), picture->Height());
  for (int32_t y = 0; y < shown->Height(); ++y)
    for (int32_t x = 0; x < shown->Width(); ++x) ASSERT_EQ(shown->Row32(y)[x], picture->Row32(y)[x]) << x << "," << y;
  const TRect at = window->ReadyMark->GetBoundsRect();
  EXPECT_EQ(at.right - at.left, 64);
  // The window is 800 wide, so the 64 px mark must reach from 368 to 432, whose middle is 400.
  EXPECT_EQ((at.left + at.right) / 2, 400) << "centred over the preview";
}

}  // namespace
}  // namespace qv
