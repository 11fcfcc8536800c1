/*
 * Drives the task list runner over a temporary folder of tasks, with scripted jobs in place of
 * real encodes, and checks what it starts, reports and writes back to each TaskData. WriteTask
 * lays out the tasks, the fixture connects the runner to TBuilder for projects and to TEvents for
 * callbacks, and FinishJob plays one job to its end, after which the runner moves on within the
 * same Tick. States are read back from disk: 0 is waiting, 1 finished, 2 skipped. The tests at the
 * end need no fixture and cover the row percent, lock files and the program context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/EncoderProgData.h"
#include "app/LockFile.h"
#include "app/TaskJob.h"
#include "app/TaskRunner.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/EncoderRun.h"
#include "encoding/FakeEncodeJob.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"

using namespace qv;
using qvtest::TFakeJobScope;
using qvtest::TTestDir;

namespace {

// Takes the place of the message hook during the fixture's tests and drops what it is given.
void Quiet(const std::u16string&, const std::u16string&) {}

// Writes a task's "TaskData" (one job per clip) and dates it.
void WriteTask(const TTestDir& dir, const std::string& name, const std::vector<std::string>& clips, time_t when,
               int mode = 1) {
  std::string text = "PresetMode=" + std::to_string(mode) + "\r\nPresetName=Main\r\n";
  // The size in this line is 1920x1080 while TBuilder reports 1280x720, so a test can tell which
  // of the two a job received.
  text += "Params=/x/src.kro|0|" + dir.Sys("out/" + name + "-1.mp4") +
          "|854|480|||||1920|1080|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1920x1080, Normal]\r\n";
  for (size_t i = 0; i < clips.size(); ++i)
    text += "output" + std::to_string(i + 1) + "=" + dir.Sys("out/" + name + "-" + std::to_string(i + 1) + ".mp4") +
            "\r\n";
  // Items, outputs and [file] sections belong together by number, counted from 1. No State entry
  // is written, so every job reads as 0, waiting.
  for (size_t i = 0; i < clips.size(); ++i) text += "item" + std::to_string(i + 1) + "=" + clips[i] + "\r\n";
  for (size_t i = 0; i < clips.size(); ++i) text += "[file" + std::to_string(i + 1) + "]\r\ntime=2000\r\n";
  dir.Write("TaksList/" + name + "/TaskData", text);
  // The runner orders tasks by the date of this file, and files written within one test would be
  // almost equally old. The date has to be set after the write, which would otherwise replace it.
  struct utimbuf t{when, when};
  utime(dir.Sys("TaksList/" + name + "/TaskData").c_str(), &t);
}

// Replaces the building of a project from a preset. The count lets a test prove how many projects
// were made, and the file is really written because some tests look for it on disk.
struct TBuilder {
  int Calls = 0;
  bool Build(TTaskData*, const std::u16string& path, int32_t, TSize& frameSize, std::u16string&) {
    ++Calls;
    std::ofstream(UnicodeToUTF8(path)) << "[Main]\r\nopt_scr_width=1280\r\nopt_scr_height=720\r\n";
    frameSize = TSize{1280, 720};
    return true;
  }
};

struct TEvents {
  std::vector<std::u16string> Unreadable, Ended, EarlierCancelled, Texts;
  std::u16string Why, LastText;
  void OnUnreadable(const std::u16string& name, const std::u16string& why) {
    Unreadable.push_back(name);
    Why = why;
  }
  // Turns the job index, counted from 0, into the number used in the file: index 0 of "{1}" that
  // went well is kept as "{1}/1 ok". The text is overwritten by the next job that ends.
  void OnEnded(TTaskPanelRunner*, TTaskData* task, int32_t job, bool ok, const std::u16string& text) {
    Ended.push_back(task->Name + u"/" + IntToText(job + 1) + (ok ? u" ok" : u" failed"));
    LastText = text;
  }
  // Bound instead of OnEnded where a test needs the text of more than one job.
  void OnEndedText(TTaskPanelRunner*, TTaskData*, int32_t, bool, const std::u16string& text) { Texts.push_back(text); }
  void OnEarlierCancelled(const std::vector<std::u16string>& jobs) { EarlierCancelled = jobs; }
};

class TaskRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is global to the process, so TearDown has to put the old one back or later tests
    // would run with Quiet.
    SavedMessage = MessageOutHook;
    MessageOutHook = &Quiet;
    // Writing a small file brings the output folder into being.
    Dir.Write("out/.keep", "");
    Dir.Write("clips/a.mp4", "clip");
    Dir.Write("clips/b.mp4", "clip");
    Runner = MakeRef<TTaskListRunner>(Dir.U("TaksList"), Dir.U("PresetList"));
    Runner->Panel()->RunTickMs = 0;
    // With this bound, jobs need no preset. Without it they load one from PresetList, which the
    // fixture does not create, and are skipped.
    Runner->Panel()->ProjectBuilder = TTaskPanelRunner::TProjectBuilder::Bind<&TBuilder::Build>(&Builder);
    Runner->Panel()->OnJobEnded = TTaskPanelRunner::TJobEvent::Bind<&TEvents::OnEnded>(&Events);
    Runner->OnUnreadable = TMethod<void(const std::u16string&, const std::u16string&)>::Bind<
        &TEvents::OnUnreadable>(&Events);
  }
  void TearDown() override {
    // The runner is let go while Quiet is still in place, so a message raised during its end is
    // dropped too.
    Runner = nullptr;
    MessageOutHook = SavedMessage;
  }
  // Ends the running job (with some progress first) and lets the runner see it.
  void FinishJob(size_t index) {
    // The index counts the jobs that really began. A start refused through FailOutputs is listed
    // in Started but makes no job, so the two numbers can differ.
    qvtest::TFakeJob* job = Jobs.Job(index);
    ASSERT_NE(job, nullptr);
    job->Progress = 50;
    job->Elapsed = 1000;
    // This Tick sees the job half done after 1000 ms and the later one sees it finished after 2000
    // ms. The figures in between let the runner record a speed and a duration above zero.
    Runner->Panel()->Tick();
    job->Elapsed = 2000;
    job->Finish();
    Runner->Panel()->Tick();
  }
  std::string Clip(const char* name) const { return Dir.Sys(std::string("clips/") + name); }
  // Loads the file anew on each call, so it shows what was saved and not what the runner holds in
  // memory. A missing entry reads as 0, the same as a waiting job.
  int State(const std::string& task, int file) {
    Ref<TIniFile> ini = MakeRef<TIniFile>();
    ini->LoadFromFile(Dir.U("TaksList/" + task + "/TaskData"));
    return ini->ReadInteger(u"file" + IntToText(file), u"State", 0);
  }

  // Members are destroyed in reverse order, so the runner goes before Events and Builder, to which
  // it holds bound calls, and the folder goes last.
  TTestDir Dir;
  TFakeJobScope Jobs;
  TBuilder Builder;
  TEvents Events;
  Ref<TTaskListRunner> Runner;
  TMessageOutHook SavedMessage;
};

// The names sort against the dates: {A-new} comes first by name but is the newer one, so an order
// by name would fail here.
TEST_F(TaskRunnerTest, TasksRunOldestFirstAndEveryJobIsRecorded) {
  WriteTask(Dir, "{A-new}", {Clip("a.mp4")}, 2000000000);
  WriteTask(Dir, "{Z-old}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  Runner->Start(false);
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{Z-old}-1.mp4"));
  // The job's line carries the built project and its frame size.
  EXPECT_EQ(ExtractFileExt(Jobs.Script.Started[0].ProjectFile), u".kro");
  EXPECT_EQ(Jobs.Script.Started[0].FrameSize.cx, 1280);
  EXPECT_EQ(Jobs.Script.Started[0].FrameSize.cy, 720);
  EXPECT_EQ(Runner->Panel()->ActiveTask, u"{Z-old}");

  FinishJob(0);
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{Z-old}-2.mp4"));
  EXPECT_EQ(State("{Z-old}", 1), 1);
  EXPECT_EQ(State("{Z-old}", 2), 0);
  FinishJob(1);
  ASSERT_EQ(Jobs.Script.Started.size(), 3u);
  EXPECT_EQ(Jobs.Script.Started[2].OutputFile, Dir.U("out/{A-new}-1.mp4"));
  FinishJob(2);

  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(State("{Z-old}", 2), 1);
  EXPECT_EQ(State("{A-new}", 1), 1);
  // A new object reads the task from disk, which proves that speed, duration and states were
  // saved.
  Ref<TTaskData> task = MakeRef<TTaskData>(Dir.U("TaksList"), u"{Z-old}");
  EXPECT_GT(task->FPS, 0);
  EXPECT_GT(task->TimeElapsed, 0);
  EXPECT_EQ(task->GetTaskState(), kJobFinished);
  // The count runs over the whole run: two jobs of {Z-old} and one of {A-new}.
  EXPECT_EQ(Runner->Panel()->Succeeded, 3);
  EXPECT_EQ(Runner->Panel()->Failed, 0);
  // A finished task sorts below the waiting ones; nothing waits now.
  EXPECT_EQ(Events.Ended, (std::vector<std::u16string>{u"{Z-old}/1 ok", u"{Z-old}/2 ok", u"{A-new}/1 ok"}));
}

TEST_F(TaskRunnerTest, AFailedJobSkipsItsTaskAndTheNextTaskStarts) {
  WriteTask(Dir, "{Z-old}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  WriteTask(Dir, "{A-new}", {Clip("b.mp4")}, 2000000000);
  // The start itself fails for this output. All of it therefore happens inside Start, without a
  // Tick: job 1 is marked skipped, job 2 stays waiting and {A-new} begins.
  Jobs.Script.FailOutputs.push_back(Dir.U("out/{Z-old}-1.mp4"));
  Runner->Start(false);
  EXPECT_EQ(State("{Z-old}", 1), 2);
  EXPECT_EQ(State("{Z-old}", 2), 0);  // not started
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{A-new}-1.mp4"));
  // The refused start made no job, so the running job of {A-new} has index 0 although it is the
  // second entry in Started.
  FinishJob(0);
  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(Runner->Panel()->Failed, 1);
  EXPECT_EQ(Runner->Panel()->Succeeded, 1);
  // The skipped task is not taken up again.
  Runner->FolderChanged();
  EXPECT_EQ(Jobs.Script.Started.size(), 2u);
}

TEST_F(TaskRunnerTest, MissingClipOrUnusableOutputEndsTheJobAsSkipped) {
  Runner->Panel()->ProjectBuilder = TTaskPanelRunner::TProjectBuilder();  // rebuilt below
  // The new runner has no project builder bound, so its jobs take the real way through the preset.
  // The event has to be bound again because it belonged to the runner just replaced.
  Runner = MakeRef<TTaskListRunner>(Dir.U("TaksList"), Dir.U("PresetList"));
  Runner->Panel()->OnJobEnded = TTaskPanelRunner::TJobEvent::Bind<&TEvents::OnEnded>(&Events);
  WriteTask(Dir, "{1}", {Dir.Sys("clips/gone.mp4")}, 1900000000);
  WriteTask(Dir, "{2}", {Clip("a.mp4")}, 2000000000);
  // Both tasks end within this call: {1} because its clip is gone, then {2} because no preset can
  // be loaded.
  Runner->Start(false);
  EXPECT_EQ(State("{1}", 1), 2);
  // The second task's job gets as far as the preset, which this folder lacks.
  EXPECT_EQ(State("{2}", 1), 2);
  EXPECT_TRUE(Jobs.Script.Started.empty());
  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(Events.Ended, (std::vector<std::u16string>{u"{1}/1 failed", u"{2}/1 failed"}));
  // Each skipped job keeps why in its task.
  EXPECT_EQ(MakeRef<TTaskData>(Dir.U("TaksList"), u"{1}")->JobFailure(0),
            u"The clip " + Dir.U("clips/gone.mp4") + u" cannot be converted: not found.");
  EXPECT_NE(MakeRef<TTaskData>(Dir.U("TaksList"), u"{2}")->JobFailure(0).find(u"cannot be loaded"),
            std::u16string::npos);

  Ref<TTaskData> task = MakeRef<TTaskData>(Dir.U("TaksList"), u"{2}");
  std::u16string error;
  TSize size;
  // Called directly, the function gives the same reasons as the runner stored, and a refusal must
  // leave no project file behind.
  EXPECT_FALSE(BuildJobProject(task.Get(), Dir.U("PresetList"), Dir.U("p.kro"), 0, size, error));
  EXPECT_NE(error.find(u"cannot be loaded"), std::u16string::npos);
  task = MakeRef<TTaskData>(Dir.U("TaksList"), u"{1}");
  EXPECT_FALSE(BuildJobProject(task.Get(), Dir.U("PresetList"), Dir.U("p.kro"), 0, size, error));
  EXPECT_EQ(error, u"The clip " + Dir.U("clips/gone.mp4") + u" cannot be converted: not found.");
  EXPECT_FALSE(Dir.Exists("p.kro"));
}

TEST_F(TaskRunnerTest, UnreadableTaskDataIsReportedOnceAndLeftUntouched) {
  // The length is passed because the text holds a null byte, at which a string made from the
  // pointer alone would end.
  Dir.Write("TaksList/{bad}/TaskData", std::string("\xff\xfe\x00garbage[[[\n=", 14));
  // This one can be parsed but lists no item, and it is reported just like the damaged one.
  Dir.Write("TaksList/{empty}/TaskData", "PresetMode=1\r\nPresetName=Main\r\n");
  // An old date and a copy of the bytes are kept so that a rewrite would show, even one with the
  // same contents.
  struct utimbuf t{1800000000, 1800000000};
  utime(Dir.Sys("TaksList/{bad}/TaskData").c_str(), &t);
  std::string before = Dir.Read("TaksList/{bad}/TaskData");
  WriteTask(Dir, "{good}", {Clip("a.mp4")}, 2000000000);

  Runner->Start(false);
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  FinishJob(0);
  EXPECT_TRUE(Runner->Idle());
  // Every change in the folder makes the runner look at the tasks again; the two names must still
  // stand in the list once each.
  for (int i = 0; i < 3; ++i) Runner->FolderChanged();
  EXPECT_EQ(Jobs.Script.Started.size(), 1u);
  // Of the three tasks only {good} reached the building of a project.
  EXPECT_EQ(Builder.Calls, 1);
  EXPECT_EQ(Events.Unreadable, (std::vector<std::u16string>{u"{bad}", u"{empty}"}));
  EXPECT_EQ(Runner->UnreadableCount(), 2);
  EXPECT_EQ(Dir.Read("TaksList/{bad}/TaskData"), before);
  struct stat st;
  stat(Dir.Sys("TaksList/{bad}/TaskData").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1800000000);
  EXPECT_EQ(Dir.Read("TaksList/{empty}/TaskData"), "PresetMode=1\r\nPresetName=Main\r\n");
  // An unreadable task gets no row, so it cannot be looked up by name.
  EXPECT_EQ(Runner->FindTask(u"{bad}"), nullptr);
}

TEST_F(TaskRunnerTest, APausedRunnerStartsOnlyATaskThatArrivesMeanwhile) {
  WriteTask(Dir, "{old}", {Clip("a.mp4")}, 1900000000);
  // A task made known beforehand does not count as an arrival. Without this call Start would see
  // {old} as new, and that would lift the pause.
  Runner->AddKnownTask(u"{old}");
  Runner->Panel()->SetPaused(true);
  Runner->Start(false);
  EXPECT_TRUE(Jobs.Script.Started.empty());
  EXPECT_FALSE(Runner->Idle());  // the old task still waits
  Runner->FolderChanged();
  EXPECT_TRUE(Jobs.Script.Started.empty());

  WriteTask(Dir, "{new}", {Clip("b.mp4")}, 2000000000);
  // {new} is unknown to the runner, so its arrival ends the pause and it runs first, although
  // {old} has the earlier date.
  Runner->FolderChanged();
  EXPECT_FALSE(Runner->Panel()->IsPaused());
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{new}-1.mp4"));
  // Pausing reaches the running job; the old task follows once un-paused.
  Runner->Panel()->SetPaused(true);
  // The pause is passed on to the job already running, not just kept for the next start.
  EXPECT_TRUE(Jobs.Job(0)->Paused);
  Runner->Panel()->SetPaused(false);
  FinishJob(0);
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{old}-1.mp4"));
}

TEST_F(TaskRunnerTest, StoppingTheJobRecordsItAsSkippedAndClosingStartsNothingMore) {
  WriteTask(Dir, "{1}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  WriteTask(Dir, "{2}", {Clip("b.mp4")}, 2000000000);
  Runner->Start(false);
  // Set before the stop, because a job's end would otherwise lead straight to the next task.
  Runner->Panel()->Closing = true;
  Runner->Panel()->StopJob();
  // The result is on disk as soon as the stop is asked for, while the job itself goes on until it
  // has finished and a Tick has seen it. Code that waits for the end has to ask JobRunning, not
  // the state.
  EXPECT_EQ(State("{1}", 1), 2);
  // Recorded as cancelled, not as failed with an empty reason; the jobs not started wait.
  EXPECT_EQ(Events.Ended, std::vector<std::u16string>{u"{1}/1 failed"});
  EXPECT_EQ(Events.LastText, u"Cancelled.");
  EXPECT_TRUE(Runner->Panel()->LastJobCancelled);
  // A stop by the user has its own count, apart from failures, although both are saved as state 2.
  EXPECT_EQ(Runner->Panel()->Cancelled, 1);
  EXPECT_EQ(Runner->Panel()->Failed, 0);
  EXPECT_EQ(State("{1}", 2), 0);
  EXPECT_EQ(State("{2}", 1), 0);
  EXPECT_TRUE(Runner->Panel()->JobRunning());  // until the job has ended
  Jobs.Job(0)->Finish();
  Runner->Panel()->Tick();
  EXPECT_FALSE(Runner->Panel()->JobRunning());
  EXPECT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(State("{2}", 1), 0);
  EXPECT_FALSE(Dir.Exists("out/{1}-1.mp4"));

  // The next run tells the cancelled job before anything else, and runs the next task.
  Runner = MakeRef<TTaskListRunner>(Dir.U("TaksList"), Dir.U("PresetList"));
  Runner->Panel()->ProjectBuilder = TTaskPanelRunner::TProjectBuilder::Bind<&TBuilder::Build>(&Builder);
  Runner->OnEarlierCancelled =
      TMethod<void(const std::vector<std::u16string>&)>::Bind<&TEvents::OnEarlierCancelled>(&Events);
  Runner->Start(false);
  // The task still has a waiting second job, but its cancelled first one holds it back, so {2} is
  // started instead.
  EXPECT_EQ(Events.EarlierCancelled, std::vector<std::u16string>{u"{1} job 1/2"});
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{2}-1.mp4"));
}

TEST_F(TaskRunnerTest, ATaskDataThatIsAFifoIsReportedOnceAndTheNextTaskRuns) {
  // mkfifo does not make missing folders, so the task folder has to exist first.
  ForceDirectories(Dir.U("TaksList/{fifo}"));
  ASSERT_EQ(mkfifo(Dir.Sys("TaksList/{fifo}/TaskData").c_str(), 0600), 0);
  WriteTask(Dir, "{good}", {Clip("a.mp4")}, 2000000000);
  Runner->Start(false);  // would block for ever opening the FIFO
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  FinishJob(0);
  // A second look at the folder must neither block nor report the same task again.
  Runner->FolderChanged();
  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(Events.Unreadable, std::vector<std::u16string>{u"{fifo}"});
  EXPECT_EQ(Events.Why, u"\"TaskData\" cannot be read (it is not a regular file); the task is left as it is.");
}

TEST_F(TaskRunnerTest, OutputsThatCannotBeWrittenWhereMeantEndTheJobWithTheReason) {
  struct {
    const char* name;
    std::string params, output;
    const char16_t* error;
  } cases[] = {
      {"{rel}", "Params=/x/src.kro|0|rel/|||||||1920|1080\r\n", "o.mp4", u"is not a full path: \"o.mp4\""},
      {"{tab}", "Params=/x/src.kro|0|/o/|||||||1920|1080\r\n", "/o/a\tb.mp4", u"holds a control character"},
  };
  for (const auto& c : cases) {
    // These tasks are written without WriteTask because their outputs must not be full paths under
    // the test folder. In {rel} the output1 entry is the one checked, so the message quotes
    // "o.mp4" and not the "rel/" of the Params line.
    Dir.Write(std::string("TaksList/") + c.name + "/TaskData",
              "PresetMode=1\r\n" + c.params + "item1=" + Clip("a.mp4") + "\r\noutput1=" + c.output + "\r\n");
  }
  Runner->Panel()->OnJobEnded = TTaskPanelRunner::TJobEvent::Bind<&TEvents::OnEndedText>(&Events);
  Runner->Start(false);
  EXPECT_TRUE(Jobs.Script.Started.empty());
  ASSERT_EQ(Events.Texts.size(), 2u);
  // Texts are matched by position, so the tasks have to be taken up in the order they were
  // written.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(Events.Texts[i].find(cases[i].error), std::u16string::npos) << UnicodeToUTF8(Events.Texts[i]);
    EXPECT_EQ(State(cases[i].name, 1), 2);
  }
}

TEST_F(TaskRunnerTest, RestartAsksBeforeOverwritingAndSetsEveryJobWaiting) {
  WriteTask(Dir, "{1}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  Runner->Start(false);
  FinishJob(0);
  FinishJob(1);
  ASSERT_TRUE(Runner->Idle());
  struct TAsk {
    std::u16string Text;
    // The first answer is no and must leave the finished states as they are; it is changed to yes
    // for the second try.
    bool Answer = false;
    bool Ask(const std::u16string& text) {
      Text = text;
      return Answer;
    }
  } ask;
  Runner->Panel()->OnOverwriteQuestion = TMethod<bool(const std::u16string&)>::Bind<&TAsk::Ask>(&ask);
  // The restart concerns the task the panel shows, so the finished one is put there first.
  Runner->Panel()->ShowTask(Runner->FindTask(u"{1}"));
  EXPECT_FALSE(Runner->Panel()->StartNext(true));
  // The names follow an empty line and carry no folder.
  EXPECT_NE(ask.Text.find(u"\r\n\r\n{1}-1.mp4\r\n{1}-2.mp4"), std::u16string::npos);
  // "{1}-2.mp4" is nine characters long and must end the text: with two outputs no dots follow.
  EXPECT_EQ(ask.Text.substr(ask.Text.size() - 9), u"{1}-2.mp4");
  EXPECT_EQ(State("{1}", 1), 1);
  ask.Answer = true;
  EXPECT_TRUE(Runner->Panel()->StartNext(true));
  // Both jobs are set back to waiting before the first one starts. That makes three starts in all:
  // two in the first run and one now.
  EXPECT_EQ(State("{1}", 2), 0);
  EXPECT_EQ(Jobs.Script.Started.size(), 3u);
}

// The launch hook is a plain function without an object, so the record has to be global, and the
// test clears it before use.
std::vector<std::vector<std::u16string>> gLaunched;
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunched.push_back(args);
  return 0;
}

TEST_F(TaskRunnerTest, DeletingTheRunningTaskStopsItsJobAndTheNextTaskFollows) {
  WriteTask(Dir, "{1}", {Clip("a.mp4")}, 1900000000);
  WriteTask(Dir, "{2}", {Clip("b.mp4")}, 2000000000);
  // This folder lies beside TaksList, exactly where the name "../keep" would lead, so it shows
  // that a name with a path in it cannot delete outside the task folder.
  Dir.Write("keep/TaskData", "x");
  Runner->Start(false);
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_FALSE(Runner->DeleteTask(u"../keep"));
  EXPECT_TRUE(Dir.Exists("keep/TaskData"));
  EXPECT_TRUE(Runner->DeleteTask(u"{1}"));
  // The number of stop calls is left open; at least one must have reached the job before its
  // folder went.
  EXPECT_GE(Jobs.Script.Stops, 1);
  EXPECT_FALSE(Dir.Exists("TaksList/{1}"));
  // The stopped job ended with its run; the next task took its place at once.
  Runner->FolderChanged();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{2}-1.mp4"));
  EXPECT_EQ(Runner->FindTask(u"{1}"), nullptr);
}

// A task deleted while the panel shows it: a start on it starts nothing, holds no
// active task, and the runner takes up the next task written.
TEST_F(TaskRunnerTest, AStartOnADeletedTaskLeavesTheRunnerFree) {
  WriteTask(Dir, "{F}", {Clip("a.mp4")}, 1900000000);
  Runner->Start(false);
  FinishJob(0);
  // The task must be finished first, so that the start asked for below is a restart, which would
  // write new states.
  ASSERT_EQ(State("{F}", 1), 1);
  TTaskPanelRunner* panel = Runner->Panel();
  panel->ShowTask(Runner->FindTask(u"{F}"));
  ASSERT_TRUE(Runner->DeleteTask(u"{F}"));
  // A restart sets the states back to waiting and saves them; for a task whose folder is gone,
  // that must neither succeed nor create the folder again.
  EXPECT_FALSE(panel->StartNext(true));
  EXPECT_TRUE(panel->ActiveTask.empty());
  EXPECT_FALSE(Dir.Exists("TaksList/{F}")) << "nothing brings the folder back";
  WriteTask(Dir, "{N}", {Clip("b.mp4")}, 2000000000);
  Runner->FolderChanged();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{N}-1.mp4"));
}

// Paused before its first job, the active task is deleted: the runner is not left
// holding it, and the next waiting task becomes active.
TEST_F(TaskRunnerTest, DeletingAPausedActiveTaskHandsTheRunnerOn) {
  WriteTask(Dir, "{A}", {Clip("a.mp4")}, 1900000000);
  WriteTask(Dir, "{B}", {Clip("b.mp4")}, 2000000000);
  Runner->Panel()->SetPaused(true);
  // Both tasks are made known, because an unknown one would end the pause and start a job, as a
  // task arriving during a pause does.
  Runner->AddKnownTask(u"{A}");
  Runner->AddKnownTask(u"{B}");
  Runner->Start(false);
  // Even while paused the runner picks its active task; it just starts no job for it.
  ASSERT_EQ(Runner->Panel()->ActiveTask, u"{A}");
  ASSERT_TRUE(Runner->DeleteTask(u"{A}"));
  Runner->FolderChanged();
  EXPECT_EQ(Runner->Panel()->ActiveTask, u"{B}");
  Runner->Panel()->SetPaused(false);
  EXPECT_TRUE(Runner->Panel()->StartNext(false));
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("out/{B}-1.mp4"));
}

TEST_F(TaskRunnerTest, EditingATaskStartsAConverterWithTheTaskAsOneArgument) {
  // The hook is global, so the old one is kept and put back before the checks that could end the
  // test early.
  TLaunchHook saved = LaunchHook;
  LaunchHook = &RecordLaunch;
  gLaunched.clear();
  // The name holds spaces and quotes and must arrive as one argument, unsplit and without added
  // escapes.
  EXPECT_TRUE(Runner->EditTask(u"{a b \"c\"}"));
  // An empty name starts the converter without a task, so the record holds the program alone.
  EXPECT_TRUE(Runner->EditTask(u""));
  EXPECT_FALSE(Runner->EditTask(u"../x"));
  LaunchHook = saved;
  // The refused "../x" launched nothing, so just the two accepted calls were recorded.
  ASSERT_EQ(gLaunched.size(), 2u);
  EXPECT_EQ(gLaunched[0], (std::vector<std::u16string>{ExcludeTrailingBackslash(ExeName), u"-TaskEdit", u"{a b \"c\"}"}));
  EXPECT_EQ(gLaunched[1].size(), 1u);
}

TEST_F(TaskRunnerTest, TheOverwriteQuestionNamesFiveOutputsThenDots) {
  // Six outputs are one more than the question names, the smallest number that brings up the dots.
  WriteTask(Dir, "{6}", std::vector<std::string>(6, Clip("a.mp4")), 1900000000);
  Runner->Start(false);
  for (size_t j = 0; j < 6; ++j) FinishJob(j);
  ASSERT_TRUE(Runner->Idle());
  std::u16string asked;
  struct TAsk {
    std::u16string* Text;
    bool Ask(const std::u16string& text) {
      *Text = text;
      return false;
    }
  } ask{&asked};
  Runner->Panel()->OnOverwriteQuestion = TMethod<bool(const std::u16string&)>::Bind<&TAsk::Ask>(&ask);
  Runner->Panel()->ShowTask(Runner->FindTask(u"{6}"));
  EXPECT_FALSE(Runner->Panel()->StartNext(true));
  const size_t names = asked.find(u"\r\n\r\n");
  ASSERT_NE(names, std::u16string::npos);
  // The 4 skips the two line breaks before the list. The sixth name is replaced by "...".
  EXPECT_EQ(asked.substr(names + 4), u"{6}-1.mp4\r\n{6}-2.mp4\r\n{6}-3.mp4\r\n{6}-4.mp4\r\n{6}-5.mp4\r\n...");
  EXPECT_EQ(Jobs.Script.Started.size(), 6u) << "the cancel answer starts nothing";
}

// Row order: skipped, then partly converted, then fresh ones oldest first, then finished
// (oldest first among each).
TEST_F(TaskRunnerTest, RowsSortSkippedPartlyConvertedFreshThenFinished) {
  // The dates work against the groups: {finished} is the oldest but must come last. {skipped-new}
  // has its first job done and its second skipped, and one skipped job is enough to put it in the
  // first group, ahead of {partly}.
  struct {
    const char* Name;
    std::vector<int> States;
    time_t When;
  } tasks[] = {
      {"{finished}", {1, 1}, 1500000000},     {"{fresh-new}", {0, 0}, 2000000000},
      {"{fresh-old}", {0, 0}, 1600000000},    {"{partly}", {1, 0}, 1900000000},
      {"{skipped-new}", {1, 2}, 1950000000},  {"{skipped-old}", {2, 0}, 1700000000},
  };
  for (const auto& t : tasks) {
    WriteTask(Dir, t.Name, {Clip("a.mp4"), Clip("b.mp4")}, t.When);
    std::string text = Dir.Read(std::string("TaksList/") + t.Name + "/TaskData");
    for (size_t i = 0; i < t.States.size(); ++i) {
      const std::string section = "[file" + std::to_string(i + 1) + "]\r\n";
      // The entry goes directly behind its section heading, because a key belongs to the heading
      // above it.
      text.insert(text.find(section) + section.size(), "State=" + std::to_string(t.States[i]) + "\r\n");
    }
    Dir.Write(std::string("TaksList/") + t.Name + "/TaskData", text);
    // Writing the states gave the file a new date, so the meant one is set again.
    struct utimbuf when{t.When, t.When};
    utime(Dir.Sys(std::string("TaksList/") + t.Name + "/TaskData").c_str(), &when);
  }
  Runner->Start(false);
  std::vector<std::u16string> order;
  for (const Ref<TTaskData>& row : Runner->Rows()) order.push_back(row->Name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"{skipped-old}", u"{skipped-new}", u"{partly}", u"{fresh-old}",
                                                 u"{fresh-new}", u"{finished}"}));
  // The two skipped tasks stand above {partly} but are not run. {partly} goes on with its second
  // job.
  EXPECT_EQ(Runner->Panel()->ActiveTask, u"{partly}") << "the first waiting row runs";
}

// A converter that re-opens the running task rewrites its TaskData with every job
// waiting: what the running job made follows the old description, so it runs again.
TEST_F(TaskRunnerTest, AJobWhoseTaskWasRewrittenMeanwhileIsRunAgainNotRecorded) {
  WriteTask(Dir, "{T}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  Runner->Start(false);
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  // The rewrite happens while job 1 is running, so that job was started with "fast" and the file
  // now says "slow". Both options are 12 characters long, so nothing else moves.
  std::string text = Dir.Read("TaksList/{T}/TaskData");
  const size_t at = text.find("-preset fast");
  ASSERT_NE(at, std::string::npos);
  Dir.Write("TaksList/{T}/TaskData", text.replace(at, 12, "-preset slow"));

  FinishJob(0);
  // At its end the job's task is compared with the file again. As it differs, the state stays
  // waiting and the same output is started once more with the new options.
  EXPECT_EQ(State("{T}", 1), 0) << "the old values' output is not recorded as done";
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{T}-1.mp4"));
  EXPECT_NE(Jobs.Script.Started[1].ExtraOptions.find(u"slow"), std::u16string::npos) << "the new values are used";
  EXPECT_EQ(Runner->Panel()->Succeeded, 0);

  FinishJob(1);
  EXPECT_EQ(State("{T}", 1), 1);
  // Two jobs took three starts, and the dropped first run is counted neither here nor in
  // Succeeded.
  ASSERT_EQ(Jobs.Script.Started.size(), 3u);
  FinishJob(2);
  EXPECT_EQ(State("{T}", 2), 1);
  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(Runner->Panel()->Succeeded, 2);
}

// While a job drains (its last frame is out), the next job of its task is prepared:
// its project is built then, once, and the job starts from it. Switched off, each job
// builds its own at its start.
TEST_F(TaskRunnerTest, TheNextJobIsPreparedWhileOneDrainsAndStartsFromIt) {
  WriteTask(Dir, "{T}", {Clip("a.mp4"), Clip("b.mp4"), Clip("a.mp4")}, 1900000000);
  Runner->Start(false);
  TTaskPanelRunner* panel = Runner->Panel();
  panel->PrepareAhead = true;
  ASSERT_EQ(Builder.Calls, 1);
  panel->Tick();
  // Prepared jobs are counted from 0, so -1 means that there is none and 1 is the second job.
  EXPECT_EQ(panel->PreparedJob(), -1) << "nothing is prepared while frames are still made";
  // Done without Finished is the draining stage: the last frame is out but the job has not ended.
  Jobs.Job(0)->Done = true;
  panel->Tick();
  ASSERT_EQ(panel->PreparedJob(), 1);
  EXPECT_EQ(Builder.Calls, 2);
  const std::u16string prepared = panel->PreparedProject();
  EXPECT_TRUE(FileExists(prepared));
  panel->Tick();
  EXPECT_EQ(Builder.Calls, 2) << "prepared once";
  // The start takes over the prepared project: the same path is used, the builder is not called
  // again, and the preparation is cleared. The frame size found while preparing has to come along
  // with it.
  FinishJob(0);
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].ProjectFile, prepared);
  EXPECT_EQ(Jobs.Script.Started[1].FrameSize.cx, 1280);
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("out/{T}-2.mp4"));
  EXPECT_EQ(Builder.Calls, 2);
  EXPECT_EQ(panel->PreparedJob(), -1);
  EXPECT_EQ(State("{T}", 1), 1);

  // Switched off, the same draining stage prepares nothing, and the third project is built when
  // its job starts, which brings the count to 3.
  panel->PrepareAhead = false;
  Jobs.Job(1)->Done = true;
  panel->Tick();
  EXPECT_EQ(panel->PreparedJob(), -1);
  FinishJob(1);
  ASSERT_EQ(Jobs.Script.Started.size(), 3u);
  EXPECT_EQ(Builder.Calls, 3);
  // The last job has no next one to prepare.
  panel->PrepareAhead = true;
  Jobs.Job(2)->Done = true;
  panel->Tick();
  EXPECT_EQ(panel->PreparedJob(), -1);
  FinishJob(2);
  EXPECT_TRUE(Runner->Idle());
  EXPECT_EQ(panel->Succeeded, 3);
}

// A job that fails, is stopped, or whose task was rewritten while it ran leaves nothing
// prepared behind: the prepared project is gone, and the job that runs next (of another
// task, or this one again from the new values) builds its own.
TEST_F(TaskRunnerTest, APreparationIsDroppedWhenTheJobFailsIsStoppedOrItsTaskChanged) {
  WriteTask(Dir, "{fail}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000000);
  WriteTask(Dir, "{stop}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000100);
  // The dates lie 100 seconds apart to fix the order, so each round of the loop finds the first
  // job of its own task running.
  WriteTask(Dir, "{edit}", {Clip("a.mp4"), Clip("b.mp4")}, 1900000200);
  Runner->Start(false);
  TTaskPanelRunner* panel = Runner->Panel();
  panel->PrepareAhead = true;
  for (const std::string how : {"fail", "stop", "edit"}) {
    SCOPED_TRACE(how);
    const size_t started = Jobs.Script.Started.size();
    ASSERT_EQ(Jobs.Script.Started.back().OutputFile, Dir.U("out/{" + how + "}-1.mp4"));
    // Every start in this test made a job, so the newest job has the index of the last entry in
    // Started.
    qvtest::TFakeJob* job = Jobs.Job(started - 1);
    job->Done = true;
    panel->Tick();
    ASSERT_EQ(panel->PreparedJob(), 1);
    const std::u16string prepared = panel->PreparedProject();
    ASSERT_TRUE(FileExists(prepared));
    // Taken after the preparation, so a rise by one is the project of the job that runs next.
    const int calls = Builder.Calls;
    if (how == "fail") {
      // Finished without Done is how the scripted job fails: it ends before its last frame was
      // out.
      job->Done = false;
      job->Finished = true;
      panel->Tick();
      EXPECT_EQ(State("{fail}", 1), 2);
    } else if (how == "stop") {
      // Stopping lets go of the job; the job's own end comes after.
      TRefObject::AddRef(job);
      panel->StopJob();
      job->Finish();
      TRefObject::Release(job);
      panel->Tick();
      EXPECT_EQ(State("{stop}", 1), 2);
    } else {
      std::string text = Dir.Read("TaksList/{edit}/TaskData");
      const size_t at = text.find("-preset fast");
      ASSERT_NE(at, std::string::npos);
      Dir.Write("TaksList/{edit}/TaskData", text.replace(at, 12, "-preset slow"));
      // Job 2 was prepared from the old values and is not the next to run, since job 1 is
      // repeated, so its project must not be used.
      FinishJob(started - 1);
      EXPECT_EQ(State("{edit}", 1), 0);
      ASSERT_EQ(Jobs.Script.Started.size(), started + 1);
      EXPECT_EQ(Jobs.Script.Started.back().OutputFile, Dir.U("out/{edit}-1.mp4")) << "run again";
      EXPECT_NE(Jobs.Script.Started.back().ExtraOptions.find(u"slow"), std::u16string::npos);
    }
    EXPECT_EQ(panel->PreparedJob(), -1);
    EXPECT_FALSE(FileExists(prepared));
    // The prepared project has a folder of its own, which must go along with the file.
    EXPECT_FALSE(DirectoryExists(ExtractFileDir(prepared)));
    if (Jobs.Script.Started.size() > started) {
      EXPECT_NE(Jobs.Script.Started.back().ProjectFile, prepared);
      EXPECT_EQ(Builder.Calls, calls + 1) << "the next job builds its own project";
    }
  }
}

// Durations in ms per job, the job states, the running job's percent, the row's percent.
TEST(TaskRowProgress, FinishedJobsAndThePartOfTheRunningOneOverTheWholeDuration) {
  TTestDir dir;
  // First case: job 1 is finished and job 2 half done, so 10000 + 20000 * 0.5 = 20000 of 60000 ms,
  // a third. Fourth case: the skipped job 2 is weighed by the percent in the same way, 20000 of
  // 30000 ms.
  struct {
    std::vector<int> Times;  // -1: no "time" for that item
    std::vector<int> States;
    double Percent, Row;
  } cases[] = {
      {{10000, 20000, 30000}, {1, 0, 0}, 50, 100.0 / 3},
      {{10000, 20000, 30000}, {0, 0, 0}, 0, 0},
      {{10000, 20000, 30000}, {1, 1, 1}, 0, 100},
      {{10000, 20000}, {1, 2}, 50, 100.0 * 20000 / 30000},  // a skipped job counts as the running one
      {{-1, -1}, {1, 0}, 50, 0},                            // no duration known: 0, never NaN
      {{0}, {0}, 100, 0},
  };
  for (const auto& c : cases) {
    std::string text = "PresetMode=1\r\nPresetName=Main\r\n";
    for (size_t i = 0; i < c.Times.size(); ++i) text += "item" + std::to_string(i + 1) + "=/c/" + std::to_string(i) + ".mp4\r\n";
    for (size_t i = 0; i < c.Times.size(); ++i) {
      text += "[file" + std::to_string(i + 1) + "]\r\nState=" + std::to_string(c.States[i]) + "\r\n";
      // A negative time leaves the entry out, as in a task whose durations are not known. The sum
      // is then 0, and a division by it has to be avoided.
      if (c.Times[i] >= 0) text += "time=" + std::to_string(c.Times[i]) + "\r\n";
    }
    dir.Write("TaksList/{r}/TaskData", text);
    Ref<TTaskData> task = MakeRef<TTaskData>(dir.U("TaksList"), u"{r}");
    const double row = TaskRowProgress(task.Get(), c.Percent);
    EXPECT_FALSE(std::isnan(row));
    EXPECT_NEAR(row, c.Row, 0.01) << text;
  }
  // A row without a task counts as not begun.
  EXPECT_EQ(TaskRowProgress(nullptr, 50), 0);
}

TEST(LockFileTest, ASecondHolderIsRefusedAndTheFileGoesWithTheLock) {
  TTestDir dir;
  std::u16string path = dir.U("task.run");
  TLockFile first, second;
  ASSERT_TRUE(first.Acquire(path));
  EXPECT_EQ(dir.Read("task.run"), "test");
  // Both objects live in one process, and the second is still refused, so the lock also keeps
  // apart two holders in the same program.
  EXPECT_FALSE(second.Acquire(path));
  EXPECT_EQ(dir.Read("task.run"), "test");  // never truncated by the refused open
  first.Release();
  // Releasing removes the file as well, and after that the name is free for the second holder.
  EXPECT_FALSE(dir.Exists("task.run"));
  EXPECT_TRUE(second.Acquire(path));
  // A file a crashed process left behind is taken over.
  second.Release();
  // The file exists but nobody locks it. What counts is the lock, not the presence of the file,
  // and the old contents are replaced.
  dir.Write("task.run", "stale");
  EXPECT_TRUE(first.Acquire(path));
  EXPECT_EQ(dir.Read("task.run"), "test");
}

// A refused lock tells a holder (no error, and the kernel names its process) from a
// name no process can hold (an error, and no holder).
TEST(LockFileTest, AHolderIsFoundAndANameThatIsNoFileIsAnError) {
  TTestDir dir;
  TLockFile first, second;
  EXPECT_EQ(TLockFile::HolderProcess(dir.U("task.run")), 0) << "no file";
  ASSERT_TRUE(first.Acquire(dir.U("task.run")));
  EXPECT_FALSE(second.Acquire(dir.U("task.run")));
  // An empty error together with a refusal means that somebody else holds the lock, which is a
  // normal outcome.
  EXPECT_EQ(second.Error(), u"");
  EXPECT_EQ(TLockFile::HolderProcess(dir.U("task.run")), getpid());
  // The contents are the same as in a held file, so the answer has to come from the lock and not
  // from the text.
  dir.Write("free.run", "test");
  EXPECT_EQ(TLockFile::HolderProcess(dir.U("free.run")), 0) << "a file nobody locks";

  // A FIFO can never be held as a lock file, so this refusal carries a reason. Opening it must not
  // block either, though nobody has its other end open.
  ASSERT_EQ(mkfifo(dir.Sys("pipe.run").c_str(), 0600), 0);
  EXPECT_FALSE(second.Acquire(dir.U("pipe.run")));
  EXPECT_EQ(second.Error(), u"\"" + dir.U("pipe.run") + u"\" is not a regular file");
  EXPECT_EQ(TLockFile::HolderProcess(dir.U("pipe.run")), 0);
}

TEST(EncoderProgDataTest, TheContextInUseAnswersWithTheProgramDataFolders) {
  TProgDummy* context = GetProgContext();
  // The context is handed out as its base type, so the cast checks that the encoder's own kind is
  // the one in place.
  ASSERT_NE(dynamic_cast<TEncoderProgData*>(context), nullptr);
  std::u16string common, user, program, version;
  context->GetCommonDataFolder(common);
  context->GetUserDataFolder(user);
  context->GetProgramFolder(program);
  context->GetVersion(version);
  EXPECT_EQ(common, GetProgramData()->CommonFolder());
  EXPECT_EQ(user, GetProgramData()->UserDataFolder());
  EXPECT_EQ(program, GetProgramData()->ProgramFolder());
  // Two empty strings would also be equal, so this makes sure that the comparison above had a real
  // folder in it.
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(version, u"12.0");
}

}  // namespace
