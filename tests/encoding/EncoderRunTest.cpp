/*
 * Drives an encoder run against fake encode jobs, so its state changes can be checked without a
 * real encode. A test builds a job line, passes it to Start, sets the fake job's progress or end
 * by hand, and calls Tick, which is where the run notices the change and moves on. The fixture
 * swaps the global message and launch hooks for recorders and points the program folder at a known
 * tree, then puts all three back. What the run does is read from the job script, the recorded
 * messages and launches, the owner's notifications and the files left in a scratch folder. The
 * clip tests are the exception: they make real media files and probe those.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/DiscAuthoring.h"
#include "encoding/EncoderRun.h"
#include "encoding/FakeEncodeJob.h"
#include "gui/GuiTestUtil.h"
#include "media/FFLoader.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;
using qvtest::TFakeJobScope;
using qvtest::TTestDir;

namespace {

// A 23-field line: project(s), mode, output(s), element size, frame size, codecs,
// quality, 25 fps, audio, no preview, flags, quality option, extra options, text.
std::u16string Line(const std::u16string& projects, int mode, const std::u16string& outputs, int flags = 65,
                    const std::u16string& htmlW = u"640", const std::u16string& htmlH = u"360") {
  // The five bars in a row leave fields six to nine empty, which makes 1280 the tenth field and
  // the flags the twentieth. The default flags 65 are 64 + 1, which the first test reads back as
  // quality mode and colour correction.
  return projects + u"|" + IntToText(mode) + u"|" + outputs + u"|" + htmlW + u"|" + htmlH +
         u"|||||1280|720|aac|libx264|230|25|1|192|44100|0|" + IntToText(flags) + u"|-crf|-preset fast|[1280x720]";
}

// A project whose one slide shows the clip.
std::u16string WriteProject(const TTestDir& dir, const std::string& name, const std::string& clip) {
  // The clip path goes into the text as UTF-8 bytes, so callers pass the Sys() form, while the
  // returned project path is the UTF-16 form that Line() takes.
  dir.Write(name, "[Main]\r\nopt_scr_width=1280\r\n[Slide1]\r\nobject container:Box\r\n  object clip:Video\r\n"
                  "    FileName=" + clip + "\r\n  end\r\nend\r\n");
  return dir.U(name);
}

// Global because the hook is a free function with no object to record into; SetUp empties it so
// that no test sees another's messages.
std::vector<std::u16string> gMessages;
void RecordMessage(const std::u16string& caption, const std::u16string& text) {
  gMessages.push_back(caption + u": " + text);
}

std::vector<std::vector<std::u16string>> gLaunches;
// The exit code the next recorded launch reports; a test sets it to play a failing program.
int32_t gLaunchResult = 0;
// Nothing is started: the arguments are kept and the preset result is returned as if the program
// had run.
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunches.push_back(args);
  return gLaunchResult;
}

// Keeps the argument of each call, so comparing Calls with {false} checks both that the owner was
// told exactly once and what it was told.
struct TNotifications {
  std::vector<bool> Calls;
  void Done(bool closing) { Calls.push_back(closing); }
};

// The members outlive the test body, so a run held in a local variable can call back into Notes
// until it is released.
class EncoderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    gLaunches.clear();
    gLaunchResult = 0;
    // The hooks are saved before they are replaced, otherwise TearDown would put the recorders
    // back instead of the originals.
    SavedMessage = MessageOutHook;
    SavedLaunch = LaunchHook;
    MessageOutHook = &RecordMessage;
    LaunchHook = &RecordLaunch;
    SavedFolder = ProgramFolder;
    // The tests of a missing muxer count on this tree holding none; the test that needs one
    // switches to a tree of its own.
    SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  }
  void TearDown() override {
    MessageOutHook = SavedMessage;
    LaunchHook = SavedLaunch;
    SetProgramFolderForTests(SavedFolder);
  }
  Ref<TEncoderRun> NewRun() {
    Ref<TEncoderRun> run = MakeRef<TEncoderRun>();
    // With no minimum interval every Tick refreshes the figures, so tests can set a value and read
    // it back at once without waiting.
    run->MinTickMs = 0;
    run->OwnerNotify = TEncoderRun::TOwnerNotify::Bind<&TNotifications::Done>(&Notes);
    return run;
  }

  TTestDir Dir;
  // Script holds both the orders for coming fake jobs and the list of those started; Job(n) is the
  // nth one started, counted from 0.
  TFakeJobScope Jobs;
  TNotifications Notes;
  TMessageOutHook SavedMessage;
  TLaunchHook SavedLaunch;
  std::u16string SavedFolder;
};

TEST_F(EncoderRunTest, QuestionMarkListsRunOneAfterAnotherAndTellTheOwnerOnce) {
  Ref<TEncoderRun> run = NewRun();
  // The question mark separates list entries, and projects pair with outputs by position: p1 goes
  // to o1, p2 to o2. Only the first starts now.
  ASSERT_TRUE(run->Start(Line(Dir.U("p1.kro") + u"?" + Dir.U("p2.kro"), 0, Dir.U("o1.mp4") + u"?" + Dir.U("o2.mp4"))));
  ASSERT_EQ(Jobs.Script.Started.size(), 1u);
  EXPECT_EQ(Jobs.Script.Started[0].ProjectFile, Dir.U("p1.kro"));
  EXPECT_EQ(Jobs.Script.Started[0].OutputFile, Dir.U("o1.mp4"));
  EXPECT_EQ(Jobs.Script.Started[0].FrameSize.cx, 1280);
  EXPECT_TRUE(Jobs.Script.Started[0].QualityMode);  // flag 64
  EXPECT_TRUE(Jobs.Script.Started[0].ColorCorrection);      // flag 1

  Jobs.Job(0)->Progress = 50;
  Jobs.Job(0)->Elapsed = 4000;
  run->Tick();
  EXPECT_DOUBLE_EQ(run->GetProgress(), 50);
  // The total counts both items evenly: (50 + 0) / 2 = 25.
  EXPECT_DOUBLE_EQ(run->GetTotalProgress(), 25);
  // The first half took 4000 ms, so the other half is expected to take 4000 ms as well.
  EXPECT_EQ(run->GetRemainingMs(), 4000u);
  // 2000 ms of show at 25 fps, half of it in 4 s: 6.25 frames per second.
  EXPECT_DOUBLE_EQ(run->GetFPS(), 6.25);

  Jobs.Job(0)->Finish();
  run->Tick();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Script.Started[1].ProjectFile, Dir.U("p2.kro"));
  EXPECT_EQ(Jobs.Script.Started[1].OutputFile, Dir.U("o2.mp4"));
  // One item of two is finished and the second stands at 0, so the total is (100 + 0) / 2 = 50.
  EXPECT_DOUBLE_EQ(run->GetTotalProgress(), 50);
  EXPECT_TRUE(Notes.Calls.empty());

  // A job that ends before its first label update still gives its figures.
  Jobs.Job(1)->Elapsed = 500;
  Jobs.Job(1)->Finish();
  run->Tick();
  EXPECT_TRUE(run->IsDone());
  EXPECT_TRUE(run->Success());
  EXPECT_EQ(run->GetElapsed(), 500u);
  EXPECT_DOUBLE_EQ(run->GetFPS(), 100.0);  // 2000 ms at 25 fps in 0.5 s
  EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
  // A tick after the end must change nothing; a second notification here would tell the owner
  // twice.
  run->Tick();
  EXPECT_EQ(Notes.Calls.size(), 1u);
  EXPECT_TRUE(gMessages.empty());
}

// The progress figures keep their pace, but a job that has finished is taken at the
// next tick; every job gets the run's waker, which tells the host when to tick.
TEST_F(EncoderRunTest, AFinishedJobIsTakenAtTheNextTickWhateverThePace) {
  // Waking does nothing because the test calls Tick itself; only the identity of the object
  // matters.
  struct TWaker : TJobWaker {
    void Wake() override {}
  };
  Ref<TEncoderRun> run = NewRun();
  // About 17 minutes, so no second refresh of the figures can fall due while the test runs.
  run->MinTickMs = 1000000;
  run->Waker = MakeRef<TWaker>();
  ASSERT_TRUE(run->Start(Line(Dir.U("p1.kro") + u"?" + Dir.U("p2.kro"), 0, Dir.U("o1.mp4") + u"?" + Dir.U("o2.mp4"))));
  EXPECT_EQ(Jobs.Job(0)->Waker.Get(), run->Waker.Get());
  // This tick takes the figures while progress is still 0, which puts the next one inside the
  // waiting interval.
  run->Tick();
  Jobs.Job(0)->Progress = 50;
  run->Tick();
  EXPECT_DOUBLE_EQ(run->GetProgress(), 0);  // held back by the pace
  Jobs.Job(0)->Finish();
  run->Tick();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  EXPECT_EQ(Jobs.Job(1)->Waker.Get(), run->Waker.Get());
  Jobs.Job(1)->Finish();
  run->Tick();
  EXPECT_TRUE(run->IsDone());
  EXPECT_TRUE(run->Success());
  EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
}

TEST_F(EncoderRunTest, CancellingTheFirstOfTwoStartsTheSecondAndEndsWithoutSuccess) {
  Ref<TEncoderRun> run = NewRun();
  ASSERT_TRUE(run->Start(Line(Dir.U("p1.kro") + u"?" + Dir.U("p2.kro"), 0, Dir.U("o1.mp4") + u"?" + Dir.U("o2.mp4"))));
  run->Cancel();
  // The owner hears of the cancel at once, before the job has actually ended.
  EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
  EXPECT_TRUE(Jobs.Job(0)->Stopped);
  // Stopping is only a request to the job; the next item starts when the stopped one has finished
  // and a tick has seen it.
  Jobs.Job(0)->Finish();
  run->Tick();
  ASSERT_EQ(Jobs.Script.Started.size(), 2u);
  Jobs.Job(1)->Finish();
  run->Tick();
  EXPECT_TRUE(run->IsDone());
  EXPECT_FALSE(run->Success());
  EXPECT_TRUE(run->Cancelled());
  // The end of the whole run adds no second notification to the one sent by Cancel.
  EXPECT_EQ(Notes.Calls.size(), 1u);
  // The cancelled item's partial output is removed, while the item that ran to its end keeps its
  // file.
  EXPECT_FALSE(Dir.Exists("o1.mp4"));
  EXPECT_TRUE(Dir.Exists("o2.mp4"));
}

TEST_F(EncoderRunTest, FailuresEndTheItemWithAMessageOrAnError) {
  struct Case {
    const char* Name;
    bool FailSetUp;
    int32_t Duration;
    bool WriteOutput;
    const char16_t* Expected;
  } cases[] = {
      {"set-up refused", true, 2000, true, u"Cannot create file: "},
      {"no frame", false, 0, true, u"no frame"},
      {"no output written", false, 2000, false, u"wrote no output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gMessages.clear();
    Notes.Calls.clear();
    // A fresh script also forgets the jobs of the previous case, so Job(0) is again the first one
    // of this run.
    Jobs.Script = qvtest::TFakeJobScript();
    Jobs.Script.DurationMs = c.Duration;
    Jobs.Script.WriteOutput = c.WriteOutput;
    if (c.FailSetUp) Jobs.Script.FailProjects.push_back(Dir.U("p.kro"));
    Ref<TEncoderRun> run = NewRun();
    // A refused set-up shows in Start itself; the other two failures appear only when the finished
    // job is taken by a tick.
    EXPECT_EQ(run->Start(Line(Dir.U("p.kro"), 0, Dir.U("o.mp4"))), !c.FailSetUp);
    if (!c.FailSetUp) {
      Jobs.Job(0)->Finish();
      run->Tick();
    }
    EXPECT_TRUE(run->IsDone());
    EXPECT_FALSE(run->Success());
    EXPECT_NE(run->ErrorText().find(c.Expected), std::u16string::npos) << UnicodeToUTF8(run->ErrorText());
    EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
    if (c.FailSetUp) {
      ASSERT_EQ(gMessages.size(), 1u);
      EXPECT_NE(gMessages[0].find(u"Cannot create file: " + Dir.U("o.mp4")), std::u16string::npos);
    }
    // A file left by one case would make the next look as if its job had written output, and hide
    // the "wrote no output" failure.
    ForceDeleteFile(Dir.U("o.mp4"));
  }
}

// The window's message of an item that cannot start: what cannot be created, and on
// the next line why: the output's folder by name when it is the cause, else the job's
// own words.
TEST_F(EncoderRunTest, AnItemThatCannotStartTellsWhatAndWhyOnTwoLines) {
  Dir.Write("file", "not a folder");
  // Writing a file into it is what brings the folder "out" into being.
  Dir.Write("out/.keep", "");
  struct Case {
    const char* Name;
    const char* Output;
    const char16_t* JobSays;
    // Empty means that no cause is known, and then the message must be the first line alone.
    std::u16string Why;
  } cases[] = {
      {"the job's own cause", "out/o.mp4", u"set-up refused", u"set-up refused"},
      {"a missing folder", "missing/deeper/o.mp4", u"The system cannot find the path specified.",
       u"The folder does not exist: " + Dir.U("missing/deeper")},
      {"a file for a folder", "file/o.mp4", u"", u"The folder cannot be reached: " + Dir.U("file")},
      {"a usable folder", "out/o.mp4", u"", u""},
      {"refused before the job", "out", u"", u"is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Jobs.Script = qvtest::TFakeJobScript();
    Jobs.Script.FailProjects.push_back(Dir.U("p.kro"));
    Jobs.Script.FailText = c.JobSays;
    Ref<TEncoderRun> run = NewRun();
    EXPECT_FALSE(run->Start(Line(Dir.U("p.kro"), 0, Dir.U(c.Output))));
    const std::u16string head = u"Cannot create file: " + Dir.U(c.Output);
    const std::u16string text = run->StartFailure();
    if (c.Why.empty()) {
      EXPECT_EQ(text, head);
      continue;
    }
    // The first line must be exactly the head: the substring is one character longer so that it
    // takes in the line break.
    ASSERT_EQ(text.substr(0, head.size() + 1), head + u"\n") << UnicodeToUTF8(text);
    EXPECT_NE(text.find(c.Why, head.size()), std::u16string::npos) << UnicodeToUTF8(text);
    // The break after the head sits at index head.size(), so the search starts one past it and
    // finds only a second break.
    EXPECT_EQ(text.find(u'\n', head.size() + 1), std::u16string::npos) << "one line of why: " << UnicodeToUTF8(text);
  }
}

TEST_F(EncoderRunTest, ModeFourWritesTheEscapedPageBesideTheOutput) {
  Ref<TEncoderRun> run = NewRun();
  // The characters that HTML must escape are in the file name, so the page's text has to differ
  // from the name while the page file itself keeps it unescaped.
  std::u16string output = Dir.U("x&<y>.mp4");
  ASSERT_TRUE(run->Start(Line(Dir.U("p.kro"), 4, output, 128 | 512)));
  Jobs.Job(0)->Finish();
  run->Tick();
  ASSERT_TRUE(run->Success());
  EXPECT_EQ(run->PageFile(), Dir.U("x&<y>.html"));
  std::ifstream in(QV_FIXTURES_DIR "/encoding/page.html", std::ios::binary);
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared byte for byte, so a change in spacing or line ends of the page also fails here.
  EXPECT_EQ(Dir.Read("x&<y>.html"), golden);
  EXPECT_EQ(run->PageSnippet().substr(0, 6), u"<video");
  // 6 and 8 are the lengths of "<video" and "</video>": the snippet is the bare element without
  // the page around it.
  EXPECT_EQ(run->PageSnippet().substr(run->PageSnippet().size() - 8), u"</video>");
}

// Records that a run's end display was told.
struct TEndSeen {
  int32_t Count = 0;
  void Ended(TEncoderRun*) { ++Count; }
};

TEST_F(EncoderRunTest, ModeFiveWithoutTheMuxerWritesTheMetaFileAndFails) {
  Ref<TEncoderRun> run = NewRun();
  TEndSeen end;
  run->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TEndSeen::Ended>(&end);
  ASSERT_TRUE(run->Start(Line(Dir.U("p.kro"), 5, Dir.U("o.mp4"), 65 | 128)));
  Jobs.Job(0)->Finish();
  run->Tick();
  EXPECT_EQ(end.Count, 1) << "the end display runs without the muxer too";
  EXPECT_TRUE(run->IsDone());
  EXPECT_FALSE(run->Success());
  EXPECT_NE(run->ErrorText().find(u"tsMuxeR was not found"), std::u16string::npos);
  EXPECT_TRUE(gLaunches.empty());
  // The message names the meta file the job wrote.
  const std::u16string error = run->ErrorText();
  const size_t named = error.find(u"; the meta file is ");
  ASSERT_NE(named, std::u16string::npos) << UnicodeToUTF8(error);
  // 19 is the length of "; the meta file is ", and the path runs to the end of the message.
  const std::u16string metaFile = error.substr(named + 19);
  EXPECT_EQ(ExtractFileDir(metaFile), ExcludeTrailingBackslash(GetTempRoot()));
  EXPECT_EQ(ExtractFileExt(metaFile), u".meta");
  std::ifstream meta(UnicodeToUTF8(metaFile), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("--blu-ray"), std::string::npos);
  EXPECT_NE(text.find("\"" + Dir.Sys("o.mp4") + "\""), std::string::npos);
  EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_NE(gMessages[0].find(u"tsMuxeR was not found at " + GetMuxerPath()), std::u16string::npos);
  // The run cleans up when it is released, so the output is read only afterwards; checking earlier
  // would not show that it survives.
  run = nullptr;
  EXPECT_EQ(Dir.Read("o.mp4"), "video") << "the encoded file is kept";
}

// Nothing uploads a video-site run: it ends as a plain encode and its file stays,
// whatever its flags say about keeping it.
TEST_F(EncoderRunTest, ModeThreeUploadsNothingAndKeepsTheEncodedFile) {
  // 65 | 256 is 321: the same run once without and once with flag 256, with the same result
  // expected.
  for (int32_t flags : {65, 65 | 256}) {
    SCOPED_TRACE(flags);
    Jobs.Script = qvtest::TFakeJobScript();
    Ref<TEncoderRun> run = NewRun();
    TEndSeen end;
    run->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TEndSeen::Ended>(&end);
    // In this mode the two fields that otherwise carry the element size are filled with a title
    // and words.
    ASSERT_TRUE(run->Start(Line(Dir.U("p.kro"), 3, Dir.U("o.mp4"), flags, u"title", u"words")));
    Jobs.Job(0)->Finish();
    run->Tick();
    EXPECT_TRUE(run->IsDone());
    EXPECT_TRUE(run->Success());
    EXPECT_EQ(end.Count, 1);
    EXPECT_TRUE(gLaunches.empty());
    EXPECT_TRUE(gMessages.empty());
    run = nullptr;
    EXPECT_EQ(Dir.Read("o.mp4"), "video");
    ForceDeleteFile(Dir.U("o.mp4"));
  }
}

TEST_F(EncoderRunTest, ModeFiveReportsReadyOnlyWhenTheMuxerSucceeds) {
  // The authoring step can finish after Tick has returned, so the test needs an application loop
  // to pump until the end display is told.
  qv::test::TAppScope scope;
  // A program tree whose common folder holds the muxer.
  Dir.Write("KroX/Main/videohtml.ini", "");
  // The file only has to exist at the expected place: the launch recorder stands in for running
  // it.
  Dir.Write("KroX/Common/AVCHD/tsMuxeR", "#!/bin/sh\n");
  SetProgramFolderForTests(Dir.U("KroX/Main/"));
  EXPECT_EQ(GetMuxerPath(), Dir.U("KroX/Common/AVCHD/tsMuxeR"));
  for (int32_t exitCode : {0, 3}) {
    SCOPED_TRACE(exitCode);
    gLaunches.clear();
    gLaunchResult = exitCode;
    Notes.Calls.clear();
    Jobs.Script = qvtest::TFakeJobScript();
    bool ended = false;
    Ref<TEncoderRun> run = NewRun();
    struct TEnd {
      bool* Flag;
      void Ended(TEncoderRun*) { *Flag = true; }
    } end{&ended};
    run->OnRunEnded = TEncoderRun::TRunEnded::Bind<&TEnd::Ended>(&end);
    ASSERT_TRUE(run->Start(Line(Dir.U("p.kro"), 5, Dir.U("o.mp4"))));
    Jobs.Job(0)->Finish();
    run->Tick();
    // Both states are allowed, since the authoring may already be over by the time Tick returns.
    EXPECT_TRUE(run->AuthoringRunning() || ended);
    ASSERT_TRUE(scope.PumpUntil([&] { return ended; }));
    ASSERT_EQ(gLaunches.size(), 1u);
    ASSERT_EQ(gLaunches[0].size(), 3u);
    const std::u16string metaFile = gLaunches[0][1];
    // The muxer gets its own path, the meta file and the folder of the output, which is the
    // scratch folder without its trailing separator.
    std::vector<std::u16string> expected{GetMuxerPath(), metaFile, ExcludeTrailingBackslash(Dir.U())};
    EXPECT_EQ(gLaunches[0], expected);
    EXPECT_EQ(ExtractFileDir(metaFile), ExcludeTrailingBackslash(GetTempRoot()));
    EXPECT_EQ(ExtractFileExt(metaFile), u".meta");
    // A non-zero exit code such as 3 makes the run fail although the encode itself went well; the
    // owner is notified once either way.
    EXPECT_EQ(run->Success(), exitCode == 0);
    EXPECT_EQ(Notes.Calls, std::vector<bool>{false});
    EXPECT_FALSE(FileExists(metaFile));  // read by the muxer, then removed
  }
}

TEST_F(EncoderRunTest, ReleasingTheRunRemovesOnlyFilesInTheTemporaryRoot) {
  std::u16string tempFolder = CreateTempFolder(true);
  std::u16string tempProject = tempFolder + u"job.kro";
  std::u16string tempOutput = tempFolder + u"preview.mp4";
  Dir.Write("keep.kro", "[Main]\r\n");
  for (const std::u16string& f : {tempProject, tempOutput}) std::ofstream(UnicodeToUTF8(f)) << "x";
  {
    Ref<TEncoderRun> run = NewRun();
    // The third project starts with the temporary folder's path but climbs out of it by "../..",
    // so a plain prefix comparison would wrongly take it for a temporary file.
    ASSERT_TRUE(run->Start(Line(tempProject + u"?" + Dir.U("keep.kro") + u"?" + tempFolder + u"../../etc.kro", 0,
                                tempOutput + u"?" + Dir.U("o2.mp4") + u"?" + Dir.U("o3.mp4"))));
    // Only the first of the three jobs is finished; the closing brace then releases a run that
    // still has items left.
    Jobs.Job(0)->Finish();
    run->Tick();
  }
  EXPECT_FALSE(FileExists(tempProject));
  EXPECT_FALSE(FileExists(tempOutput));
  EXPECT_TRUE(Dir.Exists("keep.kro"));
  // A path is judged by where it leads, not by whether it exists: "a/b.kro" was never created and
  // still counts as inside, while three steps up leave the root. Relative paths do not count.
  EXPECT_TRUE(IsInTempRoot(tempFolder + u"a/b.kro"));
  EXPECT_FALSE(IsInTempRoot(tempFolder + u"../../../x.kro"));
  EXPECT_FALSE(IsInTempRoot(u"/tmp/x.kro"));
  EXPECT_FALSE(IsInTempRoot(u"relative/x.kro"));
}

TEST_F(EncoderRunTest, PauseReachesTheJob) {
  Ref<TEncoderRun> run = NewRun();
  ASSERT_TRUE(run->Start(Line(Dir.U("p.kro"), 0, Dir.U("o.mp4"))));
  run->SetPaused(true);
  // The flag is read from the fake job, which shows that the run passes the pause on and does not
  // just remember it.
  EXPECT_TRUE(Jobs.Job(0)->Paused);
  EXPECT_TRUE(run->IsPaused());
  run->SetPaused(false);
  EXPECT_FALSE(run->IsPaused());
}

}  // namespace

namespace {

TEST_F(EncoderRunTest, AnOutputThatIsAFolderOrAnInputIsRefusedBeforeAnythingIsWritten) {
  Dir.Write("clips/a.mp4", "the source");
  // A hard link shares no part of its path with the source's folder, so only comparing the files
  // themselves can reveal that both names are one file.
  ASSERT_EQ(link(Dir.Sys("clips/a.mp4").c_str(), Dir.Sys("hard.mp4").c_str()), 0);
  // The link gives the source a second path through "via"; the error must still name the source as
  // "clips/a.mp4".
  ASSERT_EQ(symlink(Dir.Sys("clips").c_str(), Dir.Sys("via").c_str()), 0);
  std::u16string project = WriteProject(Dir, "p.kro", Dir.Sys("clips/a.mp4"));
  Dir.Write("out/.keep", "");
  struct {
    std::u16string output;
    std::u16string error;
  } cases[] = {
      {Dir.U("out"), u"The output is a folder, not a file: " + Dir.U("out")},
      {Dir.U("clips/a.mp4"), u"The output would replace one of the job's source files: " + Dir.U("clips/a.mp4")},
      {Dir.U("clips/../via/./a.mp4"), u"The output would replace one of the job's source files: " + Dir.U("clips/a.mp4")},
      {Dir.U("hard.mp4"), u"The output would replace one of the job's source files: " + Dir.U("clips/a.mp4")},
      {project, u"The output would replace the job's own project: " + project},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.output));
    Ref<TEncoderRun> run = NewRun();
    EXPECT_FALSE(run->Start(Line(project, 0, c.output)));
    EXPECT_TRUE(run->IsDone());
    EXPECT_EQ(run->ErrorText(), c.error);
  }
  // The refusal comes before any job is set up, which is why the source still has its contents.
  EXPECT_TRUE(Jobs.Script.Started.empty());
  EXPECT_EQ(Dir.Read("clips/a.mp4"), "the source");
  // A new name beside the source is fine.
  Ref<TEncoderRun> run = NewRun();
  EXPECT_TRUE(run->Start(Line(project, 0, Dir.U("clips/a.converted.mp4"))));
}

TEST_F(EncoderRunTest, AnUnusableClipIsNamedWithItsCauseFirst) {
  ASSERT_TRUE(LoadLibAV(0));
  std::filesystem::create_directories(Dir.Sys("clips/folder.mp4"));
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", Dir.Sys("clips/good.mp4")}),
            0);
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac",
                               Dir.Sys("clips/sound.m4a")}),
            0);
  std::string good = Dir.Read("clips/good.mp4");
  // The second half lacks the file type header at the start of an MP4, so what remains is real
  // video data that cannot be recognised as a container.
  Dir.Write("clips/cut.mp4", good.substr(good.size() / 2));
  Dir.Write("clips/empty.mp4", "");
  Dir.Write("clips/text.mp4", "Just some words, not a video at all.\n");
  std::string noise(64 * 1024, '\0');
  // A fixed multiplier scrambles the index, so the noise is the same in each run and the probe's
  // verdict repeats. Index 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  Dir.Write("clips/noise.mp4", noise);
  // Opening a FIFO for reading blocks until a writer appears, so the file's type has to be checked
  // before it is opened or this case would hang.
  ASSERT_EQ(mkfifo(Dir.Sys("clips/fifo.mp4").c_str(), 0600), 0);
  struct {
    const char* clip;
    const char16_t* why;
  } cases[] = {
      {"good.mp4", u""},
      {"gone.mp4", u"not found"},
      {"folder.mp4", u"it is a folder, not a video file"},
      {"fifo.mp4", u"it is not a regular file"},
      {"empty.mp4", u"the file is empty"},
      {"text.mp4", u"not a video file"},
      {"noise.mp4", u"not a video file"},
      {"cut.mp4", u"not a video file"},
      {"sound.m4a", u"it holds no video stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string clip = Dir.Sys(std::string("clips/") + c.clip);
    // An empty answer means that the clip is usable.
    EXPECT_EQ(DescribeClipProblem(UTF8ToUnicode(clip)), c.why);
    std::u16string project = WriteProject(Dir, "p.kro", clip);
    std::u16string expected = *c.why ? u"The clip " + UTF8ToUnicode(clip) + u" cannot be converted: " + c.why + u"." : u"";
    EXPECT_EQ(DescribeProjectClipProblem(project), expected);
    // Whichever step of the job meets the clip first, its failure names the clip.
    Jobs.Script = qvtest::TFakeJobScript();
    // The job is made to fail for the good clip too, so Start returns false in every case; the
    // text is compared only where the clip is to blame.
    Jobs.Script.FailProjects.push_back(project);
    Ref<TEncoderRun> run = NewRun();
    EXPECT_FALSE(run->Start(Line(project, 0, Dir.U("o.mp4"))));
    if (*c.why) {
      EXPECT_EQ(run->ErrorText(), expected);
    }
  }

  // A clip the user may not read (root reads anything: the check runs as another user).
  Dir.Write("clips/private.mp4", good);
  chmod(Dir.Sys("clips/private.mp4").c_str(), 0600);
  // The folders on the way are opened to other users, so that the refusal comes from the clip's
  // own mode 0600 and not from a folder that cannot be entered.
  chmod(Dir.Sys().c_str(), 0755);
  chmod(Dir.Sys("clips").c_str(), 0755);
  // Permission bits do not stop root, so a child process gives up root and reports by exit code: 0
  // for the expected text, 1 for another, 2 if the switch failed. Without root this check is
  // skipped.
  if (geteuid() == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      // _exit leaves at once, so the child does not run the exit handlers or flush the buffered
      // output it copied from the test process.
      _exit(DescribeClipFileProblem(Dir.U("clips/private.mp4")) == u"no permission to read it" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
