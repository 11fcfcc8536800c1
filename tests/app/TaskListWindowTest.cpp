// The task-list window on an offscreen form: what the view adds to the runner it
// wraps (settings, the message box, row texts, focus, deleting, the embedded
// progress window). The runner's own rules are tested in TaskRunnerTest.
#include "app/TaskListWindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "app/EncoderWindow.h"
#include "app/TaskListView.h"
#include "app/TaskPanel.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/Memo.h"
#include "controls/MessageBox.h"
#include "controls/SmallProgress.h"
#include "controls/UnstyledControls.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/EncoderRun.h"
#include "encoding/FakeEncodeJob.h"
#include "encoding/TaskData.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "media/MediaTestUtil.h"
#include "platform/Win32Messages.h"
#include "scene/Scene.h"
#include "slide_render/SlideRender.h"
#include "app/ViewerPanel.h"
#include "controls/DrawFrame.h"

namespace qv {
namespace {

using qvtest::TFakeJobScope;
using qvtest::TTestDir;
using tasklist::TMainFrame;

std::vector<TMessageBoxRequest> gBoxes;
int32_t gAnswer = 0;
int32_t AnswerBox(TMessageBoxRequest& request) {
  gBoxes.push_back(request);
  return gAnswer;
}
int32_t NoLaunch(const std::vector<std::u16string>&, bool) { return 0; }
void Quiet(const std::u16string&, const std::u16string&) {}
void NoAwake(bool) {}

// The texts of the shipped English file, as the program looks them up.
void EnglishText(void* context, std::u16string& result, const std::u16string& section, const std::u16string& name,
                 const std::u16string& defaultText) {
  auto* english = static_cast<TIniFile*>(context);
  const std::u16string missing = u"\x1";
  result = english->ReadString(section, name, missing);
  if (result == missing) result = english->ReadString(u"Common", name, defaultText);
}

// A task's "TaskData": one job per clip (preset mode 1) or one for all (mode 0), each
// job's state, dated so that the list's order is known.
void WriteTask(const TTestDir& dir, const std::string& name, int clips, time_t when, std::vector<int> states = {},
               int mode = 1, std::vector<std::string> clipNames = {}) {
  std::string text = "PresetMode=" + std::to_string(mode) + "\r\nPresetName=Main\r\n";
  text += "Params=/x/src.kro|0|" + dir.Sys("out/" + name + "-1.mp4") +
          "|854|480|||||1920|1080|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1920x1080, Normal]\r\n";
  for (int i = 1; i <= clips; ++i)
    text += "output" + std::to_string(i) + "=" + dir.Sys("out/" + name + "-" + std::to_string(i) + ".mp4") + "\r\n";
  for (int i = 1; i <= clips; ++i)
    text += "item" + std::to_string(i) + "=" +
            dir.Sys("clips/" + (i <= int(clipNames.size()) ? clipNames[i - 1] : std::string("a.mp4"))) + "\r\n";
  for (int i = 1; i <= clips; ++i) {
    text += "[file" + std::to_string(i) + "]\r\ntime=2000\r\n";
    if (i <= static_cast<int>(states.size())) text += "State=" + std::to_string(states[i - 1]) + "\r\n";
  }
  dir.Write("TaksList/" + name + "/TaskData", text);
  struct utimbuf t{when, when};
  utime(dir.Sys("TaksList/" + name + "/TaskData").c_str(), &t);
}

struct TBuilder {
  bool Build(TTaskData*, const std::u16string& path, int32_t, TSize& frameSize, std::u16string&) {
    std::ofstream(UnicodeToUTF8(path)) << "[Main]\r\nopt_scr_width=1280\r\nopt_scr_height=720\r\n";
    frameSize = TSize{1280, 720};
    return true;
  }
};

class TaskListWindowTest : public qvtest::TDrawnControlsSuite {
 protected:
  void SetUp() override {
    Screen = std::make_unique<test::TOffscreenMainForm>();
    ASSERT_TRUE(Screen->Ready);
    Screen->Main->SetBounds(TRect{0, 0, 1200, 800});
    gBoxes.clear();
    gAnswer = 0;
    SavedBox = std::exchange(MessageBoxHook, &AnswerBox);
    SavedLaunch = std::exchange(LaunchHook, &NoLaunch);
    SavedOut = std::exchange(MessageOutHook, &Quiet);
    SavedAwake = std::exchange(EncoderKeepAwakeHook, &NoAwake);
    Dir.Write("out/.keep", "");
    Dir.Write("clips/a.mp4", "clip");
    English = MakeRef<TIniFile>();
    ASSERT_TRUE(English->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
    SavedTranslate = GetTranslateHook();
    SetTranslateHook(&EnglishText, English.Get());
  }
  void TearDown() override {
    Close();
    MessageBoxHook = SavedBox;
    LaunchHook = SavedLaunch;
    MessageOutHook = SavedOut;
    EncoderKeepAwakeHook = SavedAwake;
    SetTranslateHook(SavedTranslate, nullptr);
    Screen.reset();
  }
  TMainFrame* Open() {
    Close();
    Window = Create<TMainFrame>(Screen->Root(), Dir.U("TaksList"), Dir.U("PresetList"), Dir.U("TaskSettings.ini"));
    TRefObject::Release(Window);  // the root holds it
    TTaskPanelRunner* runner = Window->Runner->Panel();
    runner->RunTickMs = 0;
    runner->ProjectBuilder = TTaskPanelRunner::TProjectBuilder::Bind<&TBuilder::Build>(&Builder);
    Window->Start(false);
    return Window;
  }
  // Destroys the window as closing the form does: the settings are written.
  void Close() {
    if (!Window) return;
    TFrameControl* window = std::exchange(Window, nullptr);
    if (TFrameControl* child = Screen->Root()->DeleteChild(window->Index)) TRefObject::Free(child);
  }
  void Tick() { Window->Panel->Tick(); }
  void FinishJob(size_t index) {
    qvtest::TFakeJob* job = Jobs.Job(index);
    ASSERT_NE(job, nullptr);
    job->Progress = 50;
    job->Elapsed = 1000;
    Tick();
    job->Finish();
    Tick();
  }
  TFrameTaskListItem* Row(int32_t i) { return Window->TaskList->Row(i); }
  std::u16string Settings(const char16_t* section, const char16_t* key) {
    Ref<TIniFile> ini = MakeRef<TIniFile>();
    ini->LoadFromFile(Dir.U("TaskSettings.ini"));
    return ini->ReadString(section, key, u"<missing>");
  }
  int State(const std::string& task, int file) {
    Ref<TIniFile> ini = MakeRef<TIniFile>();
    ini->LoadFromFile(Dir.U("TaksList/" + task + "/TaskData"));
    return ini->ReadInteger(u"file" + IntToText(file), u"State", 0);
  }
  void Click(TObject* button) { Window->Panel->HandleEvent(button, fnClick, 0); }
  // A left click in the middle of the control, as the form gets it from the mouse.
  void ClickOn(TFrameControl* control) {
    TPoint p{control->Width / 2, control->Height / 2};
    for (TFrameControl* c = control; c && c != Screen->Root(); c = c->Parent) {
      p.x += c->GetPosition().x;
      p.y += c->GetPosition().y;
    }
    Screen->Main->Form->MouseEvent(0, p.x, p.y, mbtLeft, mkMove);
    Screen->Main->Form->MouseEvent(0, p.x, p.y, mbtLeft, mkDown);
    Screen->Main->Form->MouseEvent(0, p.x, p.y, mbtLeft, mkUp);
  }

  std::unique_ptr<test::TOffscreenMainForm> Screen;
  TTestDir Dir;
  TFakeJobScope Jobs;
  TBuilder Builder;
  TMainFrame* Window = nullptr;
  TMessageBoxHook SavedBox = nullptr;
  TLaunchHook SavedLaunch = nullptr;
  TMessageOutHook SavedOut = nullptr;
  TKeepAwakeHook SavedAwake = nullptr;
  TTranslateHook SavedTranslate = nullptr;
  Ref<TIniFile> English;
};

TEST_F(TaskListWindowTest, SettingsAreReadAtCreationAndWrittenWhenTheWindowGoes) {
  Dir.Write("TaskSettings.ini",
            "[Main]\r\nPaused=1\r\nTaskListWidth=5000\r\nShowTasks=1\r\nLocalization=English\r\n"
            "[TaskList]\r\nitem1={A}\r\nitem2={B}\r\nitem4={D}\r\nitem9=kept\r\n");
  WriteTask(Dir, "{A}", 1, 1900000000);
  WriteTask(Dir, "{B}", 1, 1900000100);
  WriteTask(Dir, "{D}", 1, 1900000200);
  Open();
  // item4 follows a gap: {D} is not known, so the paused runner resumes with it and
  // not with the older waiting tasks.
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{D}-1.mp4"));
  EXPECT_FALSE(Window->IsPaused());
  EXPECT_EQ(Window->Services->GetCaption(), u"Quorvane: Task List");
  // The list keeps 360 for the panel.
  EXPECT_EQ(Window->ListWidth(), Window->Width - 360);
  EXPECT_EQ(Window->ClampListWidth(100), 240);
  EXPECT_EQ(Window->Panel->GetPosition().x, Window->ListWidth() + 5);

  Window->SetListWidth(300);
  Close();
  EXPECT_EQ(Settings(u"Main", u"Paused"), u"0");
  EXPECT_EQ(Settings(u"Main", u"TaskListWidth"), u"300");
  EXPECT_EQ(Settings(u"Main", u"ShowTasks"), u"0");
  EXPECT_NE(Settings(u"Main", u"MainFormSizePos"), u"<missing>");
  EXPECT_EQ(Settings(u"Main", u"ActiveTask"), u"") << "rows carry no control name";
  EXPECT_EQ(Settings(u"Main", u"Localization"), u"English");
  EXPECT_EQ(Settings(u"TaskList", u"item1") + Settings(u"TaskList", u"item2") + Settings(u"TaskList", u"item3"),
            u"{A}{B}{D}");
  EXPECT_EQ(Settings(u"TaskList", u"item9"), u"kept") << "keys of rows that no longer exist stay";
}

TEST_F(TaskListWindowTest, PausedAtCloseStaysPausedAndOnlyANewTaskResumes) {
  WriteTask(Dir, "{A}", 1, 1900000000);
  Open();
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  TFrameTaskPanel* panel = Window->Panel;
  ASSERT_TRUE(panel->PauseButton->GetVisible());
  Click(panel->PauseButton);
  EXPECT_TRUE(Jobs.Job(0)->Paused);
  EXPECT_EQ(panel->PauseButton->GetCaption()->Text, Translate(u"Common", u"BtnResume"));
  Close();
  EXPECT_EQ(Settings(u"Main", u"Paused"), u"1");
  EXPECT_EQ(State("{A}", 1), 0) << "the stopped job stays waiting";

  Open();
  EXPECT_EQ(Jobs.Script.Started.size(), 1u) << "a restart stays paused";
  EXPECT_TRUE(Window->IsPaused());
  EXPECT_EQ(Row(0)->Progress->GetText(), Translate(u"Task", u"Paused"));
  // A task written meanwhile resumes the runner with that task.
  WriteTask(Dir, "{N}", 1, 2000000000);
  Window->FolderChanged();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{N}-1.mp4"));
  EXPECT_FALSE(Window->IsPaused());
  EXPECT_EQ(Window->TaskList->FocusedRow()->TaskName(), u"{N}");
}

TEST_F(TaskListWindowTest, StartOnAFinishedTaskAsksInAMessageBoxWhoseCancelAbandons) {
  WriteTask(Dir, "{F}", 2, 1900000000, {1, 1});
  Dir.Write("out/{F}-1.mp4", "video");
  Dir.Write("out/{F}-2.mp4", "video");
  Open();
  ASSERT_EQ(Window->TaskList->RowCount(), 1);
  Window->ShowSelectedTask();
  ASSERT_EQ(Window->Panel->ShownTask()->Name, u"{F}");
  gAnswer = 1;  // Escape selects Cancel
  Click(Window->Panel->StartButton);
  ASSERT_EQ(gBoxes.size(), 1u);
  const TMessageBoxRequest& box = gBoxes[0];
  EXPECT_EQ(box.Caption, u"Quorvane");
  EXPECT_EQ(box.Buttons, (std::vector<std::u16string>{u"Continue", u"&Cancel"}));
  EXPECT_EQ(box.DefaultIndex, 0);
  EXPECT_EQ(box.CancelIndex, 1);
  EXPECT_EQ(box.Text, Translate(u"Messages", u"OutputFileExists") + u"\r\n\r\n{F}-1.mp4\r\n{F}-2.mp4");
  EXPECT_TRUE(Jobs.Script.Started.empty());
  EXPECT_EQ(State("{F}", 1), 1);

  gAnswer = 0;
  Click(Window->Panel->StartButton);
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{F}-1.mp4"));
  EXPECT_EQ(State("{F}", 2), 0);
}

TEST_F(TaskListWindowTest, AFailedSecondJobShowsSkippedAndTheNextTaskStarts) {
  WriteTask(Dir, "{M}", 3, 1900000000);
  WriteTask(Dir, "{N}", 1, 2000000000);
  Jobs.Script.FailOutputs.push_back(Dir.U("out/{M}-2.mp4"));
  Open();
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  ASSERT_NE(Window->Panel->Encoder, nullptr);
  FinishJob(0);
  ASSERT_EQ(Jobs.Script.Started.size(), 3u) << "job 2 failed at its start, job 3 never ran";
  EXPECT_EQ(Jobs.Script.Started[2].OutputFile, Dir.U("out/{N}-1.mp4"));
  TFrameTaskListItem* row = Window->TaskList->FindRow(u"{M}");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Progress->GetText(), Translate(u"Task", u"Skipped"));
  EXPECT_EQ(State("{M}", 3), 0);
  EXPECT_EQ(Window->TaskList->FocusedRow()->TaskName(), u"{N}");
}

// The panel of a skipped task names the job that stopped it, its clip and why; the
// reason is kept in the task, so a new session shows it too, and a restart that fails
// again shows the new reason.
TEST_F(TaskListWindowTest, ASkippedTasksPanelShowsItsFailedJobsClipAndWhy) {
  Dir.Write("clips/b.mp4", "clip");
  WriteTask(Dir, "{M}", 3, 1900000000, {}, 1, {"a.mp4", "b.mp4", "a.mp4"});
  Open();
  FinishJob(0);
  // The second job ends without having written its output.
  qvtest::TFakeJob* job = Jobs.Job(1);
  ASSERT_NE(job, nullptr);
  Jobs.Script.WriteOutput = false;
  job->Finish();
  Tick();
  Jobs.Script.WriteOutput = true;
  const std::u16string full = u"The encoder wrote no output: " + Dir.U("out/{M}-2.mp4");
  EXPECT_EQ(State("{M}", 2), 2);
  EXPECT_EQ(Jobs.Script.Started.size(), 2u) << "the task stops at the skipped job";
  const auto expectFailure = [&](const std::u16string& why) {
    TFrameTaskPanel* panel = Window->Panel;
    ASSERT_NE(panel->ShownTask(), nullptr);
    EXPECT_EQ(panel->ShownTask()->Name, u"{M}");
    EXPECT_TRUE(panel->FailureText->GetVisible());
    EXPECT_TRUE(panel->FailureClip->GetVisible());
    EXPECT_EQ(panel->FailureText->GetText(), why);
    EXPECT_EQ(panel->FailureClip->Text, Dir.U("clips/b.mp4"));
    EXPECT_EQ(panel->FailureCaption->Text, u"Skipped: 2 / 3");
    EXPECT_FALSE(panel->Content->GetVisible());
    EXPECT_TRUE(panel->StartButton->IsEnabled());
  };
  expectFailure(full);

  Close();
  Open();
  expectFailure(full);

  // Start runs it again: no failure shows while it runs, and the second job's new
  // failure (its output cannot be made) replaces the old one.
  Jobs.Script.FailOutputs.push_back(Dir.U("out/{M}-2.mp4"));
  Click(Window->Panel->StartButton);
  EXPECT_EQ(State("{M}", 2), 0);
  EXPECT_FALSE(Window->Panel->FailureText->GetVisible());
  EXPECT_TRUE(Window->Panel->Content->GetVisible());
  FinishJob(2);
  EXPECT_EQ(State("{M}", 2), 2);
  const std::u16string refused = Window->Panel->FailureText->GetText();
  EXPECT_NE(refused.find(u"Cannot create file: " + Dir.U("out/{M}-2.mp4")), std::u16string::npos)
      << UnicodeToUTF8(refused);
  EXPECT_NE(refused.find(u"set-up refused"), std::u16string::npos) << UnicodeToUTF8(refused);
  expectFailure(refused);
}

TEST_F(TaskListWindowTest, ANewRowWhileHiddenShowsTheWindow) {
  Open();
  Screen->Main->SetState(fsShown, false);
  Window->FolderChanged();
  EXPECT_FALSE(IsFormShown(Screen->Main)) << "no rows: it stays hidden";
  WriteTask(Dir, "{A}", 1, 1900000000);
  Window->FolderChanged();
  EXPECT_TRUE(IsFormShown(Screen->Main));
  EXPECT_EQ(Window->TaskList->RowCount(), 1);
}

TEST_F(TaskListWindowTest, DeletingTheLastOfThreeRowsFocusesTheSecondAndRemovesItsFolder) {
  WriteTask(Dir, "{1}", 1, 1900000000, {1});
  WriteTask(Dir, "{2}", 1, 1900000100, {1});
  WriteTask(Dir, "{3}", 1, 1900000200, {1});
  Open();
  ASSERT_EQ(Window->TaskList->RowCount(), 3);
  ASSERT_TRUE(Window->TaskList->FocusTask(u"{3}"));
  Window->DeleteTask(Row(2));
  EXPECT_EQ(Window->TaskList->FocusedRow(), Row(1));
  EXPECT_FALSE(Dir.Exists("TaksList/{3}"));
  Window->FolderChanged();
  EXPECT_EQ(Window->TaskList->RowCount(), 2);
  EXPECT_EQ(Window->TaskList->List()->ChildCount(), 2) << "the deleted task's row is gone from the screen";
  EXPECT_EQ(Window->Panel->ShownTask()->Name, u"{2}");
}

// Hide Finished greys the panel of a finished task whose row it hides; Show Finished
// and a click on a row bring the panel back to life on that row's task.
TEST_F(TaskListWindowTest, AfterHideAndShowFinishedAClickedRowsTaskIsShownLive) {
  WriteTask(Dir, "{F1}", 1, 1900000000, {1});
  WriteTask(Dir, "{F2}", 1, 1900000100, {1});
  Open();
  TFrameTaskPanel* panel = Window->Panel;
  TFrameShowHideTaskControl* toggle = Window->TaskList->Toggle;
  ASSERT_TRUE(toggle->ShowFinished);
  ClickOn(Row(1));
  ASSERT_EQ(panel->ShownTask()->Name, u"{F2}");
  ASSERT_TRUE(panel->IsEnabled());

  ClickOn(toggle->Caption);
  ASSERT_FALSE(toggle->ShowFinished);
  EXPECT_FALSE(Row(0)->GetVisible());
  EXPECT_FALSE(panel->IsEnabled()) << "the shown task's row is hidden";
  ClickOn(toggle->Caption);
  ASSERT_TRUE(toggle->ShowFinished);
  ASSERT_TRUE(Row(0)->GetVisible());
  // The focused row first: a click on it changes no focus.
  for (int32_t i : {1, 0}) {
    ClickOn(Row(i));
    SCOPED_TRACE(i);
    EXPECT_EQ(Window->TaskList->FocusedRow(), Row(i));
    ASSERT_NE(panel->ShownTask(), nullptr);
    EXPECT_EQ(panel->ShownTask(), Row(i)->Task());
    EXPECT_TRUE(panel->IsEnabled());
    EXPECT_TRUE(panel->StartButton->IsEnabled());
    EXPECT_TRUE(panel->PlayButton->GetVisible());
  }
}

// Deleting the only task leaves the panel with nothing to start; the runner holds no
// active task for it and takes up the next task written.
TEST_F(TaskListWindowTest, DeletingTheOnlyTaskLeavesNoStartOverNothing) {
  WriteTask(Dir, "{F}", 1, 1900000000, {1});
  Dir.Write("out/{F}-1.mp4", "video");
  Open();
  TFrameTaskPanel* panel = Window->Panel;
  ASSERT_EQ(panel->ShownTask()->Name, u"{F}");
  ASSERT_TRUE(panel->StartButton->IsEnabled());
  Window->DeleteTask(Row(0));
  EXPECT_EQ(panel->ShownTask(), nullptr);
  EXPECT_FALSE(panel->StartButton->IsEnabled());
  EXPECT_FALSE(panel->PlayButton->GetVisible());
  EXPECT_FALSE(panel->ShowButton->GetVisible());
  // Even a Start that reached the panel starts nothing and leaves nothing active.
  Click(panel->StartButton);
  EXPECT_TRUE(gBoxes.empty()) << "no overwrite question for a task that is gone";
  EXPECT_TRUE(Window->Runner->Panel()->ActiveTask.empty());
  EXPECT_FALSE(panel->PauseButton->GetVisible());
  EXPECT_FALSE(panel->StopButton->GetVisible());
  Window->FolderChanged();
  EXPECT_EQ(Window->TaskList->RowCount(), 0);
  EXPECT_EQ(panel->ShownTask(), nullptr);

  WriteTask(Dir, "{N}", 1, 2000000000);
  Window->FolderChanged();
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{N}-1.mp4"));
  EXPECT_EQ(panel->ShownTask()->Name, u"{N}");
}

TEST_F(TaskListWindowTest, DeletingTheRunningTaskStopsItsJobBeforeItsFolderGoes) {
  WriteTask(Dir, "{A}", 2, 1900000000);
  WriteTask(Dir, "{B}", 1, 2000000000);
  Open();
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  // Held here: the window lets the stopped job go.
  const Ref<qvtest::TFakeJob> job(Jobs.Job(0));
  ASSERT_TRUE(job);
  Window->DeleteTask(Window->TaskList->FindRow(u"{A}"));
  EXPECT_TRUE(job->Stopped);
  EXPECT_FALSE(Dir.Exists("TaksList/{A}"));
  // The stopped job's end writes nothing back: the folder stays gone.
  Tick();
  Window->FolderChanged();
  EXPECT_FALSE(Dir.Exists("TaksList/{A}"));
  EXPECT_FALSE(Dir.Exists("out/{A}-1.mp4"));
  EXPECT_EQ(Window->TaskList->RowCount(), 1);
  ASSERT_EQ(Jobs.Script.Started.size(), 2u) << "the next task runs";
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{B}-1.mp4"));
}

TEST_F(TaskListWindowTest, TheRunningJobsProgressWindowIsEmbeddedInThePanel) {
  WriteTask(Dir, "{A}", 2, 1900000000);
  Open();
  TFrameTaskPanel* panel = Window->Panel;
  TKroFrameEncoder* encoder = panel->Encoder;
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(encoder->Embedded);
  EXPECT_EQ(encoder->Run.Get(), Window->Runner->Panel()->Run());
  EXPECT_EQ(encoder->Parent, panel->Content);
  EXPECT_TRUE(panel->Content->GetVisible());
  EXPECT_EQ(encoder->GetBoundsRect(), (TRect{0, 0, panel->Content->Width, panel->Content->Height}));
  EXPECT_TRUE(panel->StopButton->GetVisible());
  EXPECT_FALSE(panel->StartButton->IsEnabled()) << "the shown task is the one running";
  // The embedded view leaves the form's close question and size to the window.
  EXPECT_EQ(Screen->Main->CloseCallback.Data(), Window);
  EXPECT_EQ(Screen->Main->MinWidth, Window->Scale(800));

  Jobs.Job(0)->Progress = 50;
  Tick();
  encoder->Tick();
  EXPECT_FLOAT_EQ(encoder->ProgressBar->Percent, 50);
  Window->UpdateProgress(Window->Runner->Panel());
  // Job 1 of two 2 s jobs at half: a quarter of the task.
  EXPECT_NEAR(Row(0)->Progress->Percent, 25, 0.01);

  FinishJob(0);
  ASSERT_NE(panel->Encoder, nullptr);
  EXPECT_NE(panel->Encoder, encoder) << "each job gets its own view";
  FinishJob(1);
  EXPECT_EQ(State("{A}", 2), 1);
  EXPECT_TRUE(Window->Runner->Panel()->ActiveTask.empty());
  // The finished task shows its output with its time and speed.
  Window->ShowSelectedTask();
  EXPECT_FALSE(panel->Content->GetVisible());
  EXPECT_TRUE(panel->PlayButton->GetVisible());
  EXPECT_TRUE(panel->ShowButton->GetVisible());
  EXPECT_FALSE(panel->PauseButton->GetVisible());
  EXPECT_TRUE(panel->StatusBar->GetVisible());
  EXPECT_EQ(panel->OutputCaption->Text, Dir.U("out/{A}-1.mp4"));
  EXPECT_EQ(panel->ElapsedField->Text, TaskTimeElapsedText(panel->ShownTask()));
}

// A keyboard user on Pause keeps it through the next job's start, in the same task and
// in the next one: the list follows the running task, the focus stays where it was.
TEST_F(TaskListWindowTest, TheFocusStaysOnPauseWhenTheNextJobStarts) {
  WriteTask(Dir, "{A}", 2, 1900000000);
  WriteTask(Dir, "{B}", 1, 2000000000);
  Open();
  TFrameTaskPanel* panel = Window->Panel;
  ASSERT_TRUE(panel->PauseButton->GetVisible());
  panel->PauseButton->SetFocus();
  ASSERT_TRUE(panel->PauseButton->Focused);
  for (size_t job = 0; job < 2; ++job) {
    SCOPED_TRACE(job == 0 ? "the task's second job" : "the next task's job");
    FinishJob(job);
    Window->FolderChanged();  // as the folder's monitor reports the rewritten task
    ASSERT_EQ(Jobs.Script.Started.size(), job + 2);
    EXPECT_EQ(Window->TaskList->FocusedRow()->TaskName(), job == 0 ? u"{A}" : u"{B}");
    EXPECT_TRUE(panel->PauseButton->GetVisible());
    EXPECT_TRUE(panel->PauseButton->Focused) << "the focus stays on Pause";
    EXPECT_FALSE(Window->TaskList->FocusedRow()->Focused);
    // Space on it pauses and resumes, as it does for a pointer's click.
    Screen->Key(platform::VK_SPACE);
    Screen->Main->Form->KeyEvent(0, platform::VK_SPACE, kkKeyUp);
    EXPECT_TRUE(Window->IsPaused()) << "Space reaches Pause";
    Click(panel->PauseButton);
    EXPECT_FALSE(Window->IsPaused());
    ASSERT_TRUE(panel->PauseButton->Focused);
  }
}

// The panel's buttons keep their fixed 125 px at 96 dpi: every English caption they
// can show fits inside, with no ellipsis.
TEST_F(TaskListWindowTest, EveryButtonCaptionOfThePanelFitsItsButton) {
  WriteTask(Dir, "{F}", 1, 1900000000, {1});
  Open();
  TFrameTaskPanel* panel = Window->Panel;
  ASSERT_EQ(panel->Scale(125), 125) << "96 dpi";
  const std::u16string captions[] = {
      Translate(u"Common", u"BtnStart"),        Translate(u"Common", u"ShowInExplorer"),
      Translate(u"Common", u"BtnStop"),         Translate(u"Common", u"BtnPaused"),
      Translate(u"Common", u"BtnResume"),       Translate(u"VideoOutput", u"BtnPlay")};
  for (TFrameButton* button :
       {panel->StartButton, panel->ShowButton, panel->StopButton, panel->PauseButton, panel->PlayButton}) {
    EXPECT_EQ(button->Width, 125);
    TFrameCaption* caption = button->GetCaption();
    for (const std::u16string& text : captions) {
      caption->SetText(text);
      EXPECT_LE(caption->GetPreferredWidth(), caption->Width) << UnicodeToUTF8(text) << " is cut off";
    }
  }
}

TEST_F(TaskListWindowTest, PlayAndShowInFolderOfAMissingOutputTellTheUser) {
  WriteTask(Dir, "{F}", 1, 1900000000, {1});
  Open();
  Window->ShowSelectedTask();
  Click(Window->Panel->PlayButton);
  Click(Window->Panel->ShowButton);
  ASSERT_EQ(gBoxes.size(), 2u);
  EXPECT_EQ(gBoxes[0].Caption, Translate(u"Messages", u"OutputPlay", u"Play File Error?"));
  EXPECT_EQ(gBoxes[1].Caption, Translate(u"Messages", u"OutputExplorer", u"Explorer file error?"));
  EXPECT_EQ(gBoxes[0].Text, Translate(u"Messages", u"OutputFileDelete", u"File not exists?"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// With the scene libraries, so that the panel's preview opens the output.
class TaskListWindowPreview : public TaskListWindowTest {
 protected:
  static void SetUpTestSuite() {
    TaskListWindowTest::SetUpTestSuite();
    InitSlideRender();
    InitScene();
  }
  static void TearDownTestSuite() {
    FinalizeScene();
    FinalizeSlideRender();
    TaskListWindowTest::TearDownTestSuite();
  }
  bool Space() {
    Ref<TKeyboardData> key = MakeRef<TKeyboardData>();
    key->Key = platform::VK_SPACE;
    key->Kind = kkKeyDown;
    Window->KeyEventBubble(key.Get());
    return key->Handled;
  }
};

TEST_F(TaskListWindowPreview, SpaceTogglesTheFinishedTasksPreviewOnly) {
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "25", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", "-y", Dir.Sys("out/{F}-1.mp4")}),
            0);
  WriteTask(Dir, "{F}", 1, 1900000000, {1});
  Open();
  Window->ShowSelectedTask();
  TFrameTaskPanel* panel = Window->Panel;
  ASSERT_EQ(panel->PreviewFile, Dir.U("out/{F}-1.mp4"));
  EXPECT_TRUE(panel->Preview->GetVisible());
  EXPECT_TRUE(panel->Preview->IsPaused());
  EXPECT_TRUE(Space());
  EXPECT_FALSE(panel->Preview->IsPaused());
  EXPECT_TRUE(Space());
  EXPECT_TRUE(panel->Preview->IsPaused());

  // A waiting task shows no preview: the key goes on.
  Jobs.Script.FailOutputs.push_back(Dir.U("out/{W}-1.mp4"));
  WriteTask(Dir, "{W}", 1, 1900000100, {0});
  Window->FolderChanged();
  ASSERT_TRUE(Window->TaskList->FocusTask(u"{W}"));
  Window->ShowSelectedTask();
  ASSERT_EQ(panel->ShownTask()->Name, u"{W}");
  EXPECT_FALSE(panel->Preview->GetVisible());
  EXPECT_FALSE(Space());
}

}  // namespace
}  // namespace qv
