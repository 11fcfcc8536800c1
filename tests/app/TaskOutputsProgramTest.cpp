// The installed task tool and program never write an output over a file that its own
// task reads: a made name steps past the task's clips, and an output named outright
// (a hand-written task, an "-encoder" line) is refused with the reason while the source
// stays as it was. Nor do they let the encoder write a file named in its options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "media/MediaTestUtil.h"
#include "window/WindowTestUtil.h"

namespace qv::test {
namespace {

using qvtest::TProgramRun;
using qvtest::TTestDir;

// The build's task tool, which prepares a task as the converter window does.
const std::string kMakeTask = QV_DIST_DIR "/../app/qv_make_task";

// Encodes one second of a generated 160x120 test picture. The folder is created first because
// ffmpeg does not make missing folders. An ASSERT in a helper leaves only the helper, so after a
// failed run the calling test still goes on, with the failure recorded.
void MakeClip(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}),
            0);
}

// The third field is the output and the first the project; the rest stays the same for every
// caller.
std::string Line(const std::string& project, const std::string& output) {
  return project + "|0|" + output +
         "|854|480|||||160|120|aac|libx264|230|25|1|192|44100|0|65|-crf|-preset ultrafast|[160x120, Normal]";
}

TEST(TaskOutputsProgramTest, AMadeOutputNameStepsPastAClipOfTheSameTask) {
  TTestDir dir;
  MakeClip(dir.Sys("v/b.mp4"));
  MakeClip(dir.Sys("v/b.converted.mp4"));
  // The bytes are kept before the tool runs, so the comparison at the end covers both the
  // preparing and the converting.
  const std::string theirs = dir.Read("v/b.converted.mp4");
  int status = -1;
  // The shell joins the tool's error output to its normal output, so both land in the printed
  // text. The lone "sh" after the script is the shell's $0, and exec puts the tool in the shell's
  // place, so the status is the tool's own.
  const std::string printed =
      RunTool({"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "XDG_CONFIG_HOME=" + dir.Sys("config"), kMakeTask,
               "--program-folder", QV_DIST_DIR "/KroX/Main", "--output-folder", dir.Sys("v"), dir.Sys("v/b.mp4"),
               dir.Sys("v/b.converted.mp4")},
              &status);
  ASSERT_EQ(status, 0) << printed;
  // The first clip b.mp4 would become b.converted.mp4, but that is the second clip, so the name
  // moves on to b.converted2.mp4. The second clip in turn gives b.converted.converted.mp4.
  EXPECT_NE(printed.find(dir.Sys("v/b.converted2.mp4")), std::string::npos) << printed;

  TProgramRun run;
  // The run gets the same config folder as the tool had, which is how it finds the task just
  // written.
  ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 120000), 0) << run.Err();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole videos.
  EXPECT_TRUE(dir.Read("v/b.converted.mp4") == theirs) << "the clip of the second job is left as it was";
  EXPECT_GT(std::filesystem::file_size(dir.Sys("v/b.converted2.mp4")), 1000u);
  EXPECT_GT(std::filesystem::file_size(dir.Sys("v/b.converted.converted.mp4")), 1000u);
}

TEST(TaskOutputsProgramTest, AJobWhoseOutputIsAnotherJobsClipIsRefusedAndTheClipKept) {
  TTestDir dir;
  MakeClip(dir.Sys("v/a.mp4"));
  MakeClip(dir.Sys("v/b.mp4"));
  const std::string source = dir.Read("v/b.mp4");
  // Job 1 names job 2's clip as its output, through a link to its folder.
  std::filesystem::create_directory_symlink(dir.Sys("v"), dir.Sys("link"));
  // The task is written by hand because the tool would have chosen a free name. The output1 entry
  // reaches b.mp4 through the link, so a plain comparison of path texts with item2 would not find
  // the clash.
  dir.Write("config/Quorvane/TaksList/{t}/TaskData",
            "PresetMode=1\r\nPresetName=Main\r\nParams=" + Line("/x/src.kro", dir.Sys("out/")) + "\r\n" +
                "output1=" + dir.Sys("link/b.mp4") + "\r\noutput2=" + dir.Sys("v/b.out.mp4") + "\r\n" +
                "item1=" + dir.Sys("v/a.mp4") + "\r\nitem2=" + dir.Sys("v/b.mp4") + "\r\n" +
                "[file1]\r\ntime=1000\r\n[file2]\r\ntime=1000\r\n");
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 120000), 1) << run.Err();
  // The reason names the clip by its item path under v/, not by the link path that output1 used.
  const std::string why = "The output would replace one of the task's source files: " + dir.Sys("v/b.mp4");
  EXPECT_NE(run.Err().find("task {t} job 1/2 cannot start: " + why), std::string::npos) << run.Err();
  EXPECT_TRUE(dir.Read("v/b.mp4") == source);
  Ref<TIniFile> task = MakeRef<TIniFile>();
  ASSERT_TRUE(task->LoadFromFile(dir.U("config/Quorvane/TaksList/{t}/TaskData")));
  // The same reason is stored in the section of the refused job, next to state 2, so it can still
  // be read after the program has ended.
  EXPECT_EQ(task->ReadString(u"file1", u"Failure", u""), UTF8ToUnicode(why));
  EXPECT_EQ(task->ReadInteger(u"file1", u"State", 0), 2);
}

TEST(TaskOutputsProgramTest, AnEncoderLineWhoseFirstOutputIsItsSecondProjectsClipIsRefused) {
  TTestDir dir;
  MakeClip(dir.Sys("v/a.mp4"));
  MakeClip(dir.Sys("v/b.mp4"));
  const std::string source = dir.Read("v/b.mp4");
  dir.Write("out/.keep", "");
  std::u16string line;
  // Both rounds leave their project as p.kro, so it is renamed before the next round would
  // overwrite it.
  for (const char* clip : {"a", "b"}) {
    qvtest::EncoderLineForClip(dir, dir.Sys(std::string("v/") + clip + ".mp4"), line);
    // A failed ASSERT inside the helper returns only from the helper; this check ends the test as
    // well.
    ASSERT_FALSE(HasFatalFailure());
    std::filesystem::rename(dir.Sys("p.kro"), dir.Sys(std::string(clip) + ".kro"));
  }
  TParamLineFields job;
  ReadParamLine(line, job);
  // One line carries two encodes by joining the names in each field, matched by position: a.kro
  // goes to v/b.mp4, which is the clip b.kro reads, and b.kro goes to v/b.out.mp4. The other
  // fields come from the line made for the second clip.
  job.Project = JoinParamLineNames({dir.U("a.kro"), dir.U("b.kro")});
  job.Output = JoinParamLineNames({dir.U("v/b.mp4"), dir.U("v/b.out.mp4")});
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(FormatParamLine(job))}, dir.Sys("config"), dir.Sys("err.txt"), 120000),
            1)
      << run.Err();
  EXPECT_NE(run.Err().find("encode 1/2 cannot start: The output would replace one of the task's source files: " +
                           dir.Sys("v/b.mp4")),
            std::string::npos)
      << run.Err();
  EXPECT_TRUE(dir.Read("v/b.mp4") == source);
}

TEST(TaskOutputsProgramTest, AnEncoderLineWhoseOptionsNameAKernelCacheFileIsRefused) {
  TTestDir dir;
  MakeClip(dir.Sys("v/a.mp4"));
  dir.Write("out/.keep", "");
  std::u16string line;
  qvtest::EncoderLineForClip(dir, dir.Sys("v/a.mp4"), line);
  ASSERT_FALSE(HasFatalFailure());
  TParamLineFields job;
  ReadParamLine(line, job);
  job.Output = dir.U("out/a.mp4");
  // A single -x264-params value holds several settings parted by colons. The file name sits in the
  // second one, so the check has to look inside the value, and the message names just that
  // setting.
  job.ExtraOptions = u"-preset ultrafast -x264-params opencl=1:opencl-clbin=" + dir.U("cache.bin");
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(FormatParamLine(job))}, dir.Sys("config"), dir.Sys("err.txt"), 120000),
            1)
      << run.Err();
  EXPECT_NE(run.Err().find("The encoder option \"-x264-params opencl-clbin\" is not accepted"), std::string::npos)
      << run.Err();
  // Neither the cache file nor the output may appear, which shows that the refusal came before the
  // encoder wrote anything.
  EXPECT_FALSE(dir.Exists("cache.bin"));
  EXPECT_FALSE(dir.Exists("out/a.mp4"));
}

}  // namespace
}  // namespace qv::test
