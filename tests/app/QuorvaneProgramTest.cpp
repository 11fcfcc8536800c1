/*
 * Runs the installed quorvane executable as a child process and judges it from outside, by its
 * exit code, its standard error and the files it leaves. Apart from the first test, which only
 * looks for installed files, each test makes a fresh TTestDir and passes it as XDG_CONFIG_HOME, so
 * tasks and the lock lie under Quorvane/ in it. Tasks are run with -TaskListMode from TaskData
 * files, while -encoder takes one job as a single argument. Inputs are mostly made to fail early,
 * so what is checked is the refusal, its wording and what stays untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/LockFile.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"

using qvtest::TProgramRun;
using qvtest::TTestDir;

namespace {

// The output path goes in twice, as the third field of Params and as output1, and the clip is
// item1. Equal arguments give equal bytes, so tests call this again to check that a TaskData file
// was not rewritten.
std::string TaskText(const std::string& clip, const std::string& output) {
  return "PresetMode=1\r\nPresetName=Main\r\nParams=/x/src.kro|0|" + output +
         "|854|480|||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1280x720, Normal]\r\n"
         "output1=" + output + "\r\nitem1=" + clip + "\r\n[file1]\r\ntime=2000\r\n";
}

TEST(QuorvaneProgramTest, TheInstalledTreeHoldsTheProgramAndWhatItReads) {
  for (const char* f : {"quorvane", "Settings.ini", "English.ini", "videohtml.ini", "videofilters.ini",
                        "encoder-hd.ini", "encoder-av1.ini", "PresetList/Main.krovc", "PresetList/presetlist.data"}) {
    struct stat st;
    EXPECT_EQ(stat((QV_DIST_DIR "/KroX/Main/" + std::string(f)).c_str(), &st), 0) << f;
  }
}

// Nothing is written beforehand, so the TaksList folder found afterwards was made by the program
// itself.
TEST(QuorvaneProgramTest, AnEmptyTaskListEndsAtOnceWithCodeZeroAndNoLockLeft) {
  TTestDir dir;
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 0) << run.Err();
  EXPECT_TRUE(dir.Exists("Quorvane/TaksList"));
  EXPECT_FALSE(dir.Exists("Quorvane/task.run"));
}

// Without a display the window modes fail and say why; the task list still runs.
TEST(QuorvaneProgramTest, WindowModesWithoutADisplayEndWithOneAndSaySo) {
  TTestDir dir;
  dir.Write("Quorvane/TaksList/{t}/TaskData", TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
  // No argument, a clip, an edit of a named task and an edit without a name. TProgramRun drops
  // DISPLAY and WAYLAND_DISPLAY from the inherited environment, so these fail on a desktop machine
  // too.
  const std::vector<std::vector<std::string>> modes{{}, {dir.Sys("clip.mp4")}, {"-TaskEdit", "{t}"}, {"-TaskEdit"}};
  for (const auto& args : modes) {
    TProgramRun run;
    EXPECT_EQ(run.Run(args, dir.Sys(), dir.Sys("err.txt")), 1) << args.size();
    EXPECT_NE(run.Err().find("quorvane: cannot open a display\n"), std::string::npos) << run.Err();
    EXPECT_EQ(run.Err().find("not available"), std::string::npos) << run.Err();
  }
  EXPECT_FALSE(dir.Exists("Quorvane/TaksList/{t}/TaskEdit")) << "the edit lock is gone at the end";
  EXPECT_TRUE(dir.Exists("Quorvane/TaksList/{t}/TaskData"));
}

TEST(QuorvaneProgramTest, ASecondTaskListLeavesTheRunningOnesLockAlone) {
  TTestDir dir;
  dir.Write("Quorvane/TaksList/{t}/TaskData", TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
  qv::TLockFile lock;
  // The lock is held by the test process, so the child meets one owned by another living process.
  ASSERT_TRUE(lock.Acquire(dir.U("Quorvane/task.run")));
  TProgramRun run;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 0) << run.Err();
  // Run would wait 60 seconds by default; the tighter bound shows that the second list leaves
  // instead of waiting for the lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(dir.Read("Quorvane/task.run"), "test");
  // The task was not touched by the process that did not get the lock.
  EXPECT_EQ(dir.Read("Quorvane/TaksList/{t}/TaskData"), TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
}

// A lock name taken by something no task list can hold (a pipe, a folder) is no task
// list running: the process says so and ends with 1, leaving it and the tasks alone.
TEST(QuorvaneProgramTest, ATaskListLockThatIsNoFileIsToldAndEndsWithOne) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a pipe" : "a folder");
    TTestDir dir;
    dir.Write("Quorvane/TaksList/{t}/TaskData", TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
    const std::string lock = dir.Sys("Quorvane/task.run");
    // Writing the task above has already made the Quorvane folder, which neither call would
    // create.
    ASSERT_EQ(fifo ? mkfifo(lock.c_str(), 0600) : mkdir(lock.c_str(), 0700), 0);
    TProgramRun run;
    // Opening a pipe with no other end can block for good; with the 20 second limit such a hang
    // shows as -2 instead of 1.
    EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt"), 20000), 1) << run.Err();
    EXPECT_NE(run.Err().find("quorvane: the task list cannot start: \"" + lock + "\" is not a regular file\n"),
              std::string::npos)
        << run.Err();
    struct stat st;
    // lstat looks at the name itself and never opens the pipe, so the check cannot block.
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_EQ(dir.Read("Quorvane/TaksList/{t}/TaskData"), TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
  }
}

// A quality too large for any number the line holds is refused by the value given, in
// quality mode (flag 64) and in bit-rate mode alike.
TEST(QuorvaneProgramTest, AnEncoderLineWithAHugeQualityIsRefusedByTheValueGiven) {
  // 65 is 64 + 1 and so quality mode, while 1 lacks 64 and means bit rate; the same digits must be
  // reported under a different name in each.
  struct Case {
    const char* Flags;
    const char* Told;
  } cases[] = {
      {"65", "The video quality 99999999999999999999 is not valid"},
      {"1", "The video bit rate 99999999999999999999 kbit/s is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flags);
    TTestDir dir;
    TProgramRun run;
    // The twenty nines are the 14th field and exceed even an unsigned 64-bit number (about
    // 1.8e19). p.kro is never written, yet the message must be about the value.
    const std::string line = dir.Sys("p.kro") + "|0|" + dir.Sys("o.mp4") +
                             "|854|480|||||1280|720|aac|libx264|99999999999999999999|25|1|192|44100|0|" + c.Flags +
                             "|-crf|-preset fast|[1280x720]";
    EXPECT_EQ(run.Run({"-encoder", line}, dir.Sys(), dir.Sys("err.txt")), 1);
    EXPECT_NE(run.Err().find(c.Told), std::string::npos) << run.Err();
    EXPECT_EQ(run.Err().find("1300"), std::string::npos) << run.Err();
    EXPECT_FALSE(dir.Exists("o.mp4"));
  }
}

TEST(QuorvaneProgramTest, FailedAndUnreadableTasksGiveCodeOneAndALinePerJob) {
  TTestDir dir;
  // The escape \x02 ends before the g, which is no hex digit, so the length is 2 + 7 + 1 = 10
  // bytes.
  dir.Write("Quorvane/TaksList/{bad}/TaskData", std::string("\x01\x02garbage\xff", 10));
  dir.Write("Quorvane/TaksList/{gone}/TaskData", TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 1);
  std::string err = run.Err();
  EXPECT_NE(err.find("task {bad}: \"TaskData\" cannot be read"), std::string::npos) << err;
  EXPECT_NE(err.find("task {gone} job 1/1 cannot start: The clip " + dir.Sys("gone.mp4") +
                     " cannot be converted: not found.\n"),
            std::string::npos) << err;
  // The cause is told once.
  EXPECT_NE(err.find("task {gone} job 1/1 failed\n"), std::string::npos) << err;
  // A task that cannot be read keeps its bytes, whereas one that ran and failed is marked with
  // State=2. The lock goes away in spite of both failures.
  EXPECT_EQ(dir.Read("Quorvane/TaksList/{bad}/TaskData"), std::string("\x01\x02garbage\xff", 10));
  EXPECT_NE(dir.Read("Quorvane/TaksList/{gone}/TaskData").find("State=2"), std::string::npos);
  EXPECT_FALSE(dir.Exists("Quorvane/task.run"));
}

TEST(QuorvaneProgramTest, EncoderModeFailsWithCodeOneWhenItsProjectCannotBeEncoded) {
  TTestDir dir;
  TProgramRun run;
  // The project file does not exist. With no task folder involved, the error counts the job as
  // "encode 1/1" instead of naming a task.
  std::string line = dir.Sys("missing.kro") + "|0|" + dir.Sys("o.mp4") +
                     "|854|480|||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1280x720]";
  EXPECT_EQ(run.Run({"-encoder", line}, dir.Sys(), dir.Sys("err.txt")), 1);
  std::string err = run.Err();
  EXPECT_NE(err.find("encode 1/1 cannot start"), std::string::npos) << err;
  EXPECT_FALSE(dir.Exists("o.mp4"));
}

TEST(QuorvaneProgramTest, AFifoNamedTaskDataIsToldOnceAndTheListEnds) {
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("Quorvane/TaksList/{fifo}"));
  // mkfifo makes only the last part of a path, so the task's folder has to exist first.
  ASSERT_EQ(mkfifo(dir.Sys("Quorvane/TaksList/{fifo}/TaskData").c_str(), 0600), 0);
  dir.Write("Quorvane/TaksList/{gone}/TaskData", TaskText(dir.Sys("gone.mp4"), dir.Sys("o.mp4")));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt"), 20000), 1) << run.Err();
  std::string err = run.Err();
  const std::string told = "task {fifo}: \"TaskData\" cannot be read (it is not a regular file)";
  ASSERT_NE(err.find(told), std::string::npos) << err;
  // The second search starts one character past the first match, so it finds the message only if
  // it was told again.
  EXPECT_EQ(err.find(told, err.find(told) + 1), std::string::npos) << err;
  EXPECT_NE(err.find("task {gone} job 1/1 failed"), std::string::npos) << err;  // the next task still ran
}

TEST(QuorvaneProgramTest, EncoderModeRefusesToWriteOverItsOwnSource) {
  TTestDir dir;
  dir.Write("clips/a.mp4", "the source");
  dir.Write("p.kro", "[Main]\r\n[Slide1]\r\nobject container:Box\r\n  object clip:Video\r\n    FileName=" +
                         dir.Sys("clips/a.mp4") + "\r\n  end\r\nend\r\n");
  TProgramRun run;
  // The output is spelled with clips/../clips but is the same file as the project's FileName, so
  // comparing the two texts alone would not notice the clash. The message names the path as the
  // project has it.
  std::string line = dir.Sys("p.kro") + "|0|" + dir.Sys("clips/../clips/a.mp4") +
                     "|854|480|||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset fast|[1280x720]";
  EXPECT_EQ(run.Run({"-encoder", line}, dir.Sys(), dir.Sys("err.txt")), 1);
  EXPECT_NE(run.Err().find("encode 1/1 cannot start: The output would replace one of the job's source files: " +
                           dir.Sys("clips/a.mp4")),
            std::string::npos)
      << run.Err();
  // An output opened for writing before the check would already have emptied the source.
  EXPECT_EQ(dir.Read("clips/a.mp4"), "the source");
}

}  // namespace
