/*
 * Drives the encoder window on an offscreen form with fake encode jobs and checks its figures,
 * buttons, questions and end display. A test builds a parameter line, opens a window on it, sets
 * progress or an end on the fake job, and then ticks the window so that it takes the new state in.
 * Message boxes, launches and keep-awake calls go to hooks that record into globals, which are
 * cleared before each test and read after the step under test. Fake jobs are numbered over a whole
 * test and not per window, so a test that opens several windows has to count on.
 */
#include "app/EncoderWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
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
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/FakeEncodeJob.h"
#include "gui/controls/OffscreenFormUtil.h"

namespace qv {
namespace {

using qvtest::TFakeJob;
using qvtest::TFakeJobScope;
using qvtest::TTestDir;

// A job that can report the stabilisation pass.
class TPassJob : public TFakeJob {
  QV_CLASS(TPassJob, TFakeJob)
 public:
  // Reads a plain flag, so a test can switch the pass between two ticks of the same job.
  bool IsFirstPass() override { return FirstPass; }
  bool FirstPass = false;
};
TEncodeJob* MakePassJob() { return Create<TPassJob>(); }

// projects, mode, outputs, ..., preview seconds, flags.
std::u16string Line(const std::u16string& projects, int mode, const std::u16string& outputs, int preview = 0,
                    int flags = 65) {
  // Just the fields the tests vary are parameters; the rest are fixed. The 25 is the frame rate
  // that the speed check in the first test reckons with.
  return projects + u"|" + IntToText(mode) + u"|" + outputs + u"|640|360|||||1280|720|aac|libx264|230|25|1|192|44100|" +
         IntToText(preview) + u"|" + IntToText(flags) + u"|-crf|-preset fast|[1280x720]";
}

// The hooks are plain function pointers and cannot reach the fixture, so what they record lives in
// globals. SetUp has to clear each of them, or a count would include the calls of an earlier test.
std::vector<std::u16string> gAsked;
std::vector<TMessageBoxRequest> gBoxes;  // every box, whole
int32_t gAnswer = 0;
// Answers at once with the value the test chose beforehand, so no box waits for a user. The tests
// take 0 as Yes or Terminate and 1 as No or Continue. The request is copied whole, so its caption
// and buttons can be checked after the call has returned.
int32_t AnswerBox(TMessageBoxRequest& request) {
  gAsked.push_back(request.Text);
  gBoxes.push_back(request);
  return gAnswer;
}
std::vector<std::vector<std::u16string>> gLaunches;
// Notes the arguments and starts nothing; the tests look for the opened file in the last argument.
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunches.push_back(args);
  return 0;
}
// The calls are kept in order, so the last entry tells whether the keep-awake is still held.
std::vector<bool> gAwake;
void RecordAwake(bool on) { gAwake.push_back(on); }
void Quiet(const std::u16string&, const std::u16string&) {}

// Stands in for the owner of an embedded window. Each call is kept with its argument, so a test
// can tell one notice from several and an end from a closing.
struct TNotes {
  std::vector<bool> Calls;
  void Told(bool closing) { Calls.push_back(closing); }
};

class EncoderWindow : public qvtest::TDrawnControlsSuite {
 protected:
  void SetUp() override {
    Screen = std::make_unique<test::TOffscreenMainForm>();
    ASSERT_TRUE(Screen->Ready);
    gAsked.clear();
    gBoxes.clear();
    gLaunches.clear();
    gAwake.clear();
    gAnswer = 0;
    SavedBox = std::exchange(MessageBoxHook, &AnswerBox);
    SavedLaunch = std::exchange(LaunchHook, &RecordLaunch);
    SavedAwake = std::exchange(EncoderKeepAwakeHook, &RecordAwake);
    SavedOut = std::exchange(MessageOutHook, &Quiet);
    SavedFolder = ProgramFolder;
    // The Jobs member is constructed before SetUp runs, so this assignment has the last word on
    // the factory. The static_cast in Job() depends on it: it is valid because the jobs made are
    // of TPassJob.
    EncodeJobFactory = &MakePassJob;
    Dir.Write("a.qvp", "[Main]\r\n");
    Dir.Write("b.qvp", "[Main]\r\n");
  }
  void TearDown() override {
    MessageBoxHook = SavedBox;
    LaunchHook = SavedLaunch;
    EncoderKeepAwakeHook = SavedAwake;
    MessageOutHook = SavedOut;
    SetProgramFolderForTests(SavedFolder);
    // Windows still open go with the screen here, while Notes, Dir and Jobs are alive. Left to the
    // destructor, Screen would go last, being declared first, and an embedded window would for a
    // while be bound to a destroyed Notes.
    Screen.reset();
  }
  TKroFrameEncoder* Open(const std::u16string& line, bool embedded = false) {
    auto* w = Create<TKroFrameEncoder>(Screen->Root(), !embedded, !embedded, !embedded);
    // Gives up the creator's reference; the window lives on as a child of the root, from which
    // some tests detach and free it.
    TRefObject::Release(w);
    // The tests tick back to back with hardly any real time between, so the least interval between
    // ticks is set to zero.
    w->Run->MinTickMs = 0;
    if (embedded) {
      // The owner and the embedded state are set before Start, because a job can be refused as
      // early as the start and the window must already know whom to tell and how.
      w->OwnerNotify = TKroFrameEncoder::TOwnerNotify::Bind<&TNotes::Told>(&Notes);
      w->SetEmbedded();
    }
    w->Start(line);
    return w;
  }
  TPassJob* Job(size_t i) { return static_cast<TPassJob*>(Jobs.Job(i)); }
  // Ends job i and ticks once. That one tick also moves a list on: after job 0 of two, the window
  // already names the second output, or has already ended if the second job is refused.
  void Finish(TKroFrameEncoder* w, size_t i) {
    Job(i)->Finish();
    w->Tick();
  }
  std::u16string Out(const char* name) { return Dir.U(name); }
  static std::u16string VO(const char16_t* n) { return Translate(u"VideoOutput", n); }

  std::unique_ptr<test::TOffscreenMainForm> Screen;
  TFakeJobScope Jobs;
  TTestDir Dir;
  TNotes Notes;
  TMessageBoxHook SavedBox = nullptr;
  TLaunchHook SavedLaunch = nullptr;
  TKeepAwakeHook SavedAwake = nullptr;
  TMessageOutHook SavedOut = nullptr;
  std::u16string SavedFolder;
};

// The estimates come from the share done. At 25 percent after 10 s the whole takes 40 s, so 30 s
// remain; 2 s at 25 fps are 50 frames, a quarter is 12.5, and over 10 s that gives 1.25 fps. The
// total counts projects evenly: (0 + 25) / 2 = 12.5, then 50 once the first has ended.
TEST_F(EncoderWindow, BarsAndLabelsShowTheRunsFigures) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp") + u"?" + Dir.U("b.qvp"), 0, Out("a.mp4") + u"?" + Out("b.mp4")));
  ASSERT_NE(Job(0), nullptr);
  EXPECT_TRUE(w->TotalBar->GetVisible()) << "two projects";
  EXPECT_TRUE(w->TotalLabel->GetVisible());
  // No progress yet: nothing is estimated.
  Job(0)->Elapsed = 5000;
  w->Tick();
  EXPECT_EQ(w->RemainingLabel->Text, VO(u"TimeRemaining") + u": 00:00:00");
  EXPECT_EQ(w->ElapsedLabel->Text, VO(u"TimeElapsed") + u": 00:00:05");
  // A quarter in 10 s: 30 s remain; the list is an eighth through.
  Job(0)->Progress = 25;
  Job(0)->Elapsed = 10000;
  Job(0)->FirstPass = true;
  w->Tick();
  EXPECT_FLOAT_EQ(w->ProgressBar->Percent, 25);
  EXPECT_FLOAT_EQ(w->TotalBar->Percent, 12.5f);
  EXPECT_EQ(w->ElapsedLabel->Text, VO(u"TimeElapsed") + u": 00:00:10");
  EXPECT_EQ(w->RemainingLabel->Text, VO(u"TimeRemaining") + u": 00:00:30");
  EXPECT_EQ(w->SpeedLabel->Text, u"1.25 " + VO(u"FPS")) << "2 s at 25 fps, a quarter in 10 s";
  EXPECT_EQ(w->ProgressLabel->Text, VO(u"ProgressLabel4")) << "first pass";
  // The pass label has to follow the job on each tick and not stay at the first pass.
  Job(0)->FirstPass = false;
  Job(0)->Progress = 30;
  Job(0)->Elapsed = 11500;
  w->Tick();
  EXPECT_EQ(w->ProgressLabel->Text, VO(u"ProgressLabel"));
  EXPECT_EQ(w->GetFPS(), w->Run->GetFPS());
  Finish(w, 0);
  EXPECT_FLOAT_EQ(w->TotalBar->Percent, 50);
  EXPECT_EQ(w->OutputLabel->Text, u"b.mp4");
  Finish(w, 1);
  EXPECT_TRUE(w->Run->IsDone());
  EXPECT_FLOAT_EQ(w->ProgressBar->Percent, 100);
  EXPECT_FALSE(w->RemainingLabel->GetVisible());
}

TEST_F(EncoderWindow, OneProjectHasNoTotalBar) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")));
  EXPECT_FALSE(w->TotalBar->GetVisible());
  EXPECT_FALSE(w->TotalLabel->GetVisible());
  EXPECT_EQ(w->OutputLabel->Text, u"a.mp4");
}

TEST_F(EncoderWindow, TheEndDisplayFollowsSuccessAndTheSetting) {
  // The expected columns follow two rules: the mark needs success alone, Close needs a stand-alone
  // window alone, and Play and Show need both.
  struct Case {
    const char* name;
    bool embedded, fails;
    bool mark, close, play, show;
  } cases[] = {
      {"stand-alone success", false, false, true, true, true, true},
      {"stand-alone failure", false, true, false, true, false, false},
      {"embedded success", true, false, true, false, false, false},
      {"embedded failure", true, true, false, false, false, false},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jobs.Script.WriteOutput = !c.fails;  // a job without output has failed
    // Each case has its own output name, so a file written by a successful case cannot pass for
    // the output of the failing one after it.
    const std::string output = "case" + std::to_string(n) + ".mp4";
    TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out(output.c_str())), c.embedded);
    EXPECT_FALSE(w->ReadyMark->GetVisible());
    EXPECT_FALSE(w->CloseButton->GetVisible());
    EXPECT_EQ(w->PauseButton->GetVisible(), !c.embedded);
    // One job is made per case and the numbering runs on, so the case number is also the job
    // number.
    Finish(w, n++);
    EXPECT_EQ(w->Run->Success(), !c.fails);
    EXPECT_EQ(w->ReadyMark->GetVisible(), c.mark);
    EXPECT_EQ(w->CloseButton->GetVisible(), c.close);
    EXPECT_EQ(w->PlayButton->GetVisible(), c.play);
    EXPECT_EQ(w->ShowButton->GetVisible(), c.show);
    EXPECT_FALSE(w->PauseButton->GetVisible());
    EXPECT_FALSE(w->CancelButton->GetVisible());
    EXPECT_FALSE(gAwake.empty());
    EXPECT_FALSE(gAwake.back()) << "the keep-awake is released when the run ends";
    TRefObject::Free(Screen->Root()->DeleteChild(w->Index));
  }
  EXPECT_TRUE(gLaunches.empty()) << "nothing opens by itself after a full encode";
}

// A job that cannot start is told in an error box naming its output, with the reason
// below and one Terminate button; inside the task list, whose panel tells it, no box.
TEST_F(EncoderWindow, AJobThatCannotStartIsToldInAnErrorBoxOnItsOwnWindowOnly) {
  Jobs.Script.FailOutputs = {Out("b.mp4")};
  for (const bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "stand-alone");
    gBoxes.clear();
    TKroFrameEncoder* w =
        Open(Line(Dir.U("a.qvp") + u"?" + Dir.U("b.qvp"), 0, Out("a.mp4") + u"?" + Out("b.mp4")), embedded);
    EXPECT_TRUE(gBoxes.empty()) << "the first job starts";
    // The second cannot: its own output is named.
    Finish(w, embedded ? 1 : 0);
    EXPECT_TRUE(w->Run->IsDone());
    EXPECT_FALSE(w->Run->Success());
    if (embedded) {
      EXPECT_TRUE(gBoxes.empty());
    } else {
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].Text, u"Cannot create file: " + Out("b.mp4") + u"\nset-up refused");
      EXPECT_EQ(gBoxes[0].Caption, u"Error");
      EXPECT_EQ(gBoxes[0].Buttons, std::vector<std::u16string>{u"Terminate"});
      EXPECT_TRUE(w->CloseButton->GetVisible()) << "the window stays, ended";
    }
    TRefObject::Free(Screen->Root()->DeleteChild(w->Index));
  }
}

TEST_F(EncoderWindow, APreviewOpensItsResultOnceAndKeepsItsProject) {
  const std::u16string project = Dir.U("a.qvp");
  TKroFrameEncoder* w = Open(Line(project, 0, Out("a.mp4"), 5));
  EXPECT_FALSE(w->OutputLabel->GetVisible()) << "a preview names no output";
  Finish(w, 0);
  // Finish has ticked once already. Two further ticks show that the result is opened at the end of
  // the run and not again on later ticks.
  w->Tick();
  w->Tick();
  ASSERT_EQ(gLaunches.size(), 1u);
  EXPECT_NE(gLaunches[0].back().find(u"a.mp4"), std::u16string::npos);
  EXPECT_FALSE(w->ShowButton->GetVisible()) << "no Show in folder for a preview";
  TRefObject::Free(Screen->Root()->DeleteChild(w->Index));
  EXPECT_TRUE(FileExists(project));
}

// Walks through the close decision: No leaves the job running, Yes stops it but still refuses to
// close, and a repeated query waits without asking again. The window may close only after a tick
// has seen the job end.
TEST_F(EncoderWindow, ClosingWhileEncodingAsksOnceAndClosesAfterTheJobEnded) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")));
  gAnswer = 1;  // No
  EXPECT_FALSE(w->CloseQuery(w->Services));
  EXPECT_EQ(gAsked.size(), 1u);
  EXPECT_FALSE(Job(0)->Stopped) << "No keeps encoding";
  gAnswer = 0;  // Yes
  EXPECT_FALSE(w->CloseQuery(w->Services)) << "the job has not ended yet";
  EXPECT_EQ(gAsked.size(), 2u);
  EXPECT_TRUE(Job(0)->Stopped);
  EXPECT_FALSE(w->CloseQuery(w->Services));
  EXPECT_EQ(gAsked.size(), 2u) << "asked once per decision";
  // Sets the flag directly instead of calling Finish(), since this job ends by being stopped and
  // the run must count as unsuccessful.
  Job(0)->Finished = true;
  w->Tick();
  EXPECT_TRUE(w->Run->IsDone());
  EXPECT_FALSE(w->Run->Success());
  EXPECT_TRUE(w->CloseQuery(w->Services));
  EXPECT_EQ(gAsked.size(), 2u);
}

TEST_F(EncoderWindow, ACancelledRunClosesWithoutAQuestion) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")));
  gAnswer = 0;  // Terminate
  w->HandleEvent(w->CancelButton, fnClick, 0);
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_TRUE(w->Run->Cancelled());
  EXPECT_TRUE(w->CloseButton->GetVisible());
  EXPECT_FALSE(w->ProgressBar->GetVisible());
  // Either outcome will do, as the run may not have ended yet. CloseQuery stands first and so is
  // called in any case, which gives the count below its meaning.
  EXPECT_TRUE(w->CloseQuery(w->Services) || !w->Run->IsDone());
  EXPECT_EQ(gAsked.size(), 1u) << "no question after a cancel";
}

TEST_F(EncoderWindow, ContinueOnTheCancelQuestionKeepsEncoding) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")));
  gAnswer = 1;  // Continue
  w->HandleEvent(w->CancelButton, fnClick, 0);
  EXPECT_FALSE(w->Run->Cancelled());
  EXPECT_FALSE(Job(0)->Stopped);
  EXPECT_TRUE(w->CancelButton->GetVisible());
}

TEST_F(EncoderWindow, PauseTogglesTheJobAndTheButtonText) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")));
  w->HandleEvent(w->PauseButton, fnClick, 0);
  EXPECT_TRUE(Job(0)->Paused);
  EXPECT_EQ(w->PauseButton->GetCaption()->Text, StripAccelMarks(VO(u"BtnResume")));
  w->HandleEvent(w->PauseButton, fnClick, 0);
  EXPECT_FALSE(Job(0)->Paused);
}

TEST_F(EncoderWindow, HtmlModeFillsTheSnippetBox) {
  // The program folder is changed before the window opens, so the run works with the distributed
  // files from its start; TearDown puts the old folder back.
  SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 4, Out("a.mp4")));
  Finish(w, 0);
  ASSERT_TRUE(w->Run->IsDone());
  ASSERT_FALSE(w->Run->PageSnippet().empty()) << UnicodeToUTF8(w->Run->ErrorText());
  EXPECT_TRUE(w->SnippetBox->GetVisible());
  EXPECT_EQ(w->SnippetBox->GetText(), w->Run->PageSnippet());
  EXPECT_FALSE(w->ReadyMark->GetVisible());
}

TEST_F(EncoderWindow, UploadModeEndsLikeAPlainEncodeAndKeepsItsOutput) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 3, Out("a.mp4"), 0, 65 | (1 << 8)), true);
  Finish(w, 0);
  EXPECT_TRUE(w->Run->IsDone());
  // Exactly one notice, with false: the run ended and the window is not closing.
  EXPECT_EQ(Notes.Calls, std::vector<bool>{false}) << "the owner hears of the end";
  EXPECT_TRUE(w->ReadyMark->GetVisible());
  TRefObject::Free(Screen->Root()->DeleteChild(w->Index));
  EXPECT_TRUE(FileExists(Out("a.mp4"))) << "a finished encode outside the temporary root stays";
}

TEST_F(EncoderWindow, APostAfterTheWindowIsGoneReachesNothing) {
  TKroFrameEncoder* w = Open(Line(Dir.U("a.qvp"), 0, Out("a.mp4")), true);
  // Holds the run beyond its window. After the window is freed, w must not be touched, so the run
  // is ticked directly; it still has to end and release the keep-awake, but without calling the
  // owner.
  Ref<TEncoderRun> run = w->Run;
  TRefObject::Free(Screen->Root()->DeleteChild(w->Index));
  ASSERT_NE(Job(0), nullptr);
  Job(0)->Finish();
  run->Tick();
  EXPECT_TRUE(run->IsDone());
  EXPECT_TRUE(Notes.Calls.empty());
  EXPECT_FALSE(gAwake.back());
}

// Milliseconds are cut off, not rounded: 3723999 is 1 h, 2 min, 3 s and 999 ms. Hours are not
// wrapped into days and may take a third digit, as with 360000000, which is 100 h.
TEST(EncoderTime, HoursMinutesSecondsOfTwoDigitsAtLeast) {
  EXPECT_EQ(FormatEncoderTime(0), u"00:00:00");
  EXPECT_EQ(FormatEncoderTime(3723999), u"01:02:03");
  EXPECT_EQ(FormatEncoderTime(360000000), u"100:00:00");
}

}  // namespace
}  // namespace qv
