/*
 * Each test writes the text of a task into a scratch folder, loads it as a TTaskData and checks
 * what was read, what a change writes back, or what a job is turned into. A second object made
 * over the same folder shows that a value really reached the disk and did not just stay in memory.
 * Jobs and items are counted from 0 in calls but from 1 in the stored keys, so job 0 belongs to
 * item1, output1 and [file1]. The project tests also need generated clips and the shipped preset
 * list, and they must build a job's project before asking for its parameter line, because the
 * build reports the size that goes into that line.
 */
#include "encoding/TaskData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "NamingTestUtil.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/VideoConvertBuilder.h"
#include "scene/TreeUtils.h"

using namespace qv;
using namespace qvtest;

namespace {

// Name of the task's own folder below the scratch folder. Tests that reload a task pass the same
// name again with the same scratch folder.
const char16_t* kTask = u"{0A1B2C3D-0000-1111-2222-333344445555}";

// Writes TaskData of a task folder below dir and loads it.
Ref<TTaskData> LoadTask(const TScratchFolder& dir, const std::string& text) {
  // The folder has to exist before the file can be written into it. A second call on the same
  // scratch folder replaces the earlier text.
  ForceDirectories(dir / kTask);
  WriteFileText(dir / kTask + u"/TaskData", text);
  // The object reads the file as it is made, so the text must be on disk by now. Callers query the
  // result without any load call.
  return MakeRef<TTaskData>(dir.Path(), kTask);
}

}  // namespace

// item3 is missing, so reading ends after item2 and item4 is ignored although it is there. With no
// output1 key, the one output is the third field of Params. Mode 0 gives one job for both items.
TEST(TaskData, ItemsStopAtFirstGapAndOutputsFallBack) {
  TScratchFolder dir;
  auto task = LoadTask(dir,
                       "PresetMode=0\nParams=src.kro|0|/out/film.mp4|||\nitem1=/v/a.mp4\nitem2=/v/b.mp4\n"
                       "item4=/v/d.mp4\n[file1]\ntime=12000\n[file2]\ntime=oops\n");
  ASSERT_EQ(task->Items->GetCount(), 2);
  EXPECT_EQ(task->Items->GetString(1), u"/v/b.mp4");
  ASSERT_EQ(task->Outputs->GetCount(), 1);
  EXPECT_EQ(task->Outputs->GetString(0), u"/out/film.mp4");
  EXPECT_EQ(task->PresetName, u"Default");
  EXPECT_EQ(task->GetItemDuration(0), 12000);
  EXPECT_EQ(task->GetItemDuration(1), 0);  // not a number, and the file cannot be probed
  // An index outside the list gives -1, which keeps it apart from the 0 of an existing item whose
  // length is unknown.
  EXPECT_EQ(task->GetItemDuration(2), -1);
  EXPECT_EQ(task->GetItemDuration(-1), -1);
  EXPECT_EQ(task->GetJobCount(), 1);
}

// Both items name the same two-second clip. The first has no stored time, so the file is probed
// and gives 2000 ms; the second has time=12000, and the stored value wins over the real length.
TEST(TaskData, DurationFromVideoWithoutTime) {
  TScratchFolder dir;
  std::u16string clip = MakeClip("td2s.mp4", 2, 64, 36, 25);
  auto task = LoadTask(dir, "item1=" + UnicodeToUTF8(clip) + "\nitem2=" + UnicodeToUTF8(clip) +
                                "\n[file2]\ntime=12000\n");
  EXPECT_EQ(task->GetItemDuration(0), 2000);
  EXPECT_EQ(task->GetItemDuration(1), 12000);
}

TEST(TaskData, PresetModeReading) {
  // A missing key means mode 0, but a key that is present with no number, or with a number out of
  // range such as 300 or -1, means mode 1. A number in range such as 7 is kept as it is.
  struct {
    const char* line;
    int mode;
  } cases[] = {{"", 0}, {"PresetMode=0\n", 0}, {"PresetMode=1\n", 1}, {"PresetMode=7\n", 7},
               {"PresetMode=abc\n", 1}, {"PresetMode=\n", 1}, {"PresetMode=300\n", 1}, {"PresetMode=-1\n", 1}};
  for (const auto& c : cases) {
    TScratchFolder dir;
    auto task = LoadTask(dir, c.line);
    EXPECT_EQ(task->PresetMode, c.mode) << c.line;
  }
}

TEST(TaskData, JobAndTaskStates) {
  // Mode 0: the single job's state lives in the section of item 1.
  TScratchFolder dir;
  // One text read under both modes. In mode 0, State=1 of [file1] finishes the whole task; in mode
  // 1 it finishes job 0 alone, and item 2, which has no section, keeps the task waiting.
  const std::string text = "item1=a\nitem2=b\n[file1]\nState=1\n";
  auto single = LoadTask(dir, "PresetMode=0\n" + text);
  EXPECT_EQ(single->GetTaskState(), kJobFinished);
  auto perItem = LoadTask(dir, "PresetMode=1\n" + text);
  EXPECT_EQ(perItem->GetTaskState(), kJobWaiting);

  // The task's state follows a priority: one skipped job (2) makes the task 2, otherwise one
  // waiting job (0) makes it 0, and it is finished (1) when no job is left in either state. So {1,
  // 0, 2} gives 2 and {1, 0} gives 0, whatever the order of the jobs.
  struct {
    std::vector<int> states;
    int task;
  } cases[] = {{{1, 0, 2}, 2}, {{1, 1}, 1}, {{0, 1}, 0}, {{1, 0}, 0}, {{2, 1}, 2}, {{0, 2}, 2}, {{1}, 1}};
  for (const auto& c : cases) {
    std::string file = "PresetMode=1\n";
    // The item keys are written in a loop of their own, before the sections. A key placed after
    // [file1] would belong to that section and not to the task.
    for (size_t i = 0; i < c.states.size(); ++i) file += "item" + std::to_string(i + 1) + "=x\n";
    for (size_t i = 0; i < c.states.size(); ++i)
      file += "[file" + std::to_string(i + 1) + "]\nState=" + std::to_string(c.states[i]) + "\n";
    auto task = LoadTask(dir, file);
    EXPECT_EQ(task->GetTaskState(), c.task) << file;
  }
  // A State that is no number reads as 0, and so does the state of a job number past the last
  // item.
  auto bad = LoadTask(dir, "PresetMode=1\nitem1=x\n[file1]\nState=done\n");
  EXPECT_EQ(bad->GetJobState(0), 0);
  EXPECT_EQ(bad->GetJobState(5), 0);
}

TEST(TaskData, RewriteKeepsItemsAndDropsCreationKeys) {
  TScratchFolder dir;
  auto task = LoadTask(dir,
                       "GUID={0A1B2C3D-0000-1111-2222-333344445555}\nPresetName=Main\nPresetMode=1\n"
                       "GlobalAspect=16:9\nitem1=/v/a.mp4\nitem2=/v/b.mp4\nParams=p|0|o\noutput1=/o/a.mp4\n"
                       "output2=/o/b.mp4\nFPS=1\n[file1]\nResolution=1280x720\ntime=5000\n[file2]\n"
                       "Rotate={ABC}\ntime=7000\n");
  // Setting a field changes the object in memory. The values reach the file with the next rewrite,
  // here the one that SetJobState makes.
  task->FPS = 29.970;
  task->TimeElapsed = 123456;
  // SetJobState saves the task at once, with no call of Save, so the file can be read straight
  // after it.
  task->SetJobState(0, kJobFinished);
  std::string saved = ReadFileText(task->FileName());
  // The GUID key disappears in the rewrite, while GlobalAspect keeps its line but loses its value
  // 16:9. Lines now end in CR LF although the text was loaded with plain line feeds.
  EXPECT_EQ(saved.find("GUID"), std::string::npos);
  EXPECT_NE(saved.find("GlobalAspect=\r\n"), std::string::npos);
  EXPECT_NE(saved.find("FPS=29.97\r\n"), std::string::npos);
  EXPECT_NE(saved.find("TimeElapsed=123456\r\n"), std::string::npos);
  // The rewritten file starts with the three bytes of the UTF-8 byte order mark, which the loaded
  // text did not have.
  EXPECT_EQ(saved.compare(0, 3, "\xEF\xBB\xBF"), 0);

  // Reads the rewritten file with a new object, so the checks below cover the way out and the way
  // back in.
  auto again = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(again->PresetName, u"Main");
  EXPECT_EQ(again->PresetMode, 1);
  EXPECT_EQ(again->Params, u"p|0|o");
  EXPECT_DOUBLE_EQ(again->FPS, 29.97);
  EXPECT_EQ(again->TimeElapsed, 123456);
  ASSERT_EQ(again->Items->GetCount(), 2);
  ASSERT_EQ(again->Outputs->GetCount(), 2);
  EXPECT_EQ(again->Outputs->GetString(1), u"/o/b.mp4");
  EXPECT_EQ(again->GetJobState(0), kJobFinished);
  EXPECT_EQ(again->GetJobState(1), kJobWaiting);
  EXPECT_EQ(again->GetItemDuration(0), 5000);
  EXPECT_EQ(again->GetItemDuration(1), 7000);
  // Resolution and Rotate are read from the raw file here. They must survive a rewrite that
  // changed nothing but the State of the first section.
  auto file = MakeRef<TIniFile>();
  ASSERT_TRUE(file->LoadFromFile(task->FileName()));
  EXPECT_EQ(file->ReadString(u"file1", u"Resolution", u""), u"1280x720");
  EXPECT_EQ(file->ReadString(u"file2", u"Rotate", u""), u"{ABC}");

  // A whole FPS is written without decimals.
  again->FPS = 25;
  EXPECT_TRUE(again->Save());
  EXPECT_NE(ReadFileText(task->FileName()).find("FPS=25\r\n"), std::string::npos);
}

TEST(TaskData, DeletedTaskIsNotBroughtBack) {
  TScratchFolder dir;
  auto task = LoadTask(dir, "PresetMode=1\nitem1=x\n");
  // Sets the point of comparison: straight after this call the file counts as unchanged, and
  // deleting its folder then counts as a change.
  EXPECT_TRUE(task->ReadTaskDataInfo());
  EXPECT_FALSE(task->TaskDataChanged());
  DeleteFolder(dir / kTask);
  EXPECT_TRUE(task->TaskDataChanged());
  EXPECT_FALSE(task->Save());
  // SetJobState normally rewrites the file. Once the task's folder has been deleted it must create
  // neither the file nor the folder again, or a removed task would reappear.
  task->SetJobState(0, kJobSkipped);
  EXPECT_FALSE(FileExists(task->FileName()));
  EXPECT_FALSE(DirectoryExists(dir / kTask));

  // Missing file: an empty task with one output from the empty parameter line.
  auto empty = MakeRef<TTaskData>(dir.Path(), u"{missing}");
  EXPECT_EQ(empty->Items->GetCount(), 0);
  // The output list has one entry even without any file, so its count is 1 while the item count is
  // 0.
  ASSERT_EQ(empty->Outputs->GetCount(), 1);
  EXPECT_EQ(empty->Outputs->GetString(0), u"");
  EXPECT_EQ(empty->GetTaskState(), 0);
}

TEST(TaskData, PresetNameMustBeAPlainBaseName) {
  TScratchFolder dir;
  // PresetFile joins the folder, the stored name and the extension. A name with a slash, a
  // backslash or a colon, or the name "..", gives an empty path, so a task's text cannot lead out
  // of the preset folder.
  struct {
    const char* name;
    std::u16string file;
  } cases[] = {
      {"Main", u"/presets/Main.krovc"},  {"My preset", u"/presets/My preset.krovc"},
      {"../../etc/passwd", u""},         {"/abs/x", u""},
      {"sub\\x", u""},                   {"..", u""},
      {"C:x", u""},
  };
  for (const auto& c : cases) {
    auto task = LoadTask(dir, std::string("PresetName=") + c.name + "\n");
    EXPECT_EQ(task->PresetFile(u"/presets"), c.file) << c.name;
    EXPECT_EQ(task->PresetName, UTF8ToUnicode(c.name));  // kept as stored
  }
}

namespace {

// QV_DIST_DIR is a string macro set by the build and joined to the literal beside it, so these
// tests need the shipped files in place.
const std::u16string kShippedPresets = UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList");
// Fields are separated by "|". Counted from 0, field 0 is the project, field 2 the output, and
// fields 9 and 10 the width and height; the size appears once more in the bracketed text at the
// end. A job's line has to replace each of these and keep the rest.
const char* kParams =
    "old.kro|0|/out/first.mp4|0|0|||||1920|1080|aac|libx264|23|auto|auto|256|44100|0|0|-crf|-x|[1920x1080, 25 fps]";

std::u16string Value(TIniFile* project, const std::u16string& path) {
  TIniItem* item = project->ResolvePath(path, u':', false);
  return item ? item->GetString() : u"<none>";
}

}  // namespace

// A task of the shipped "Main" preset: each item converts with its own saved values.
TEST(TaskData, JobProjectsFromTheShippedPreset) {
  TScratchFolder dir;
  std::u16string a = MakeClip("tj1s.mp4", 1, 64, 36, 25), b = MakeClip("tj2s.mp4", 2, 64, 36, 25);
  // Item 2 has a section with its own Rotate choice, stored as an object block, and a time. Item 1
  // has no section, so its values come from the preset and its length from the clip.
  std::string text = "PresetName=Main\nPresetMode=1\nParams=" + std::string(kParams) + "\nitem1=" + UnicodeToUTF8(a) +
                     "\nitem2=" + UnicodeToUTF8(b) + "\noutput1=/out/a.mp4\noutput2=/out/b.mp4\n" +
                     "[file2]\nobject Rotate:enum\n  value=r90\nend\ntime=2000\n";
  auto task = LoadTask(dir, text);
  // This text is a global of the process, and another test sets it too. It is cleared so that the
  // check of CreationTool below does not depend on which test ran first.
  ConvertCreationTool.clear();  // the program's own version text

  // Job 1 turns its clip by 90 degrees, so a 64x36 picture needs a 36x64 project. Job 0 has no
  // turn and keeps 64x36.
  struct {
    int32_t job;
    const std::u16string& clip;
    const char16_t *length, *angle;
    int32_t width, height;
    const char16_t* output;
  } cases[] = {{0, a, u"1000", u"0", 64, 36, u"/out/a.mp4"}, {1, b, u"2000", u"90", 36, 64, u"/out/b.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    // The folder tmp0 or tmp1 does not exist yet, so the build has to create it before it can save
    // the project.
    std::u16string path = dir / (u"tmp" + IntToText(c.job) + u"/job.kro");
    std::u16string error;
    TSize size;
    // Besides saving the project, the call fills in the size, which GetJobOptionText needs below.
    ASSERT_TRUE(task->BuildJobProject(path, c.job, &error, kShippedPresets, &size)) << UnicodeToUTF8(error);
    EXPECT_EQ(size, (TSize{c.width, c.height}));
    Ref<TIniFile> project = MakeRef<TIniFile>();
    ASSERT_TRUE(project->LoadFromFile(path));
    // In mode 1 a job's project holds a single slide, although the task has two items. The slide's
    // end time is then simply the length of that one clip.
    EXPECT_EQ(project->ReadInteger(u"Times", u"opt_slidescount", 0), 1);
    EXPECT_EQ(project->ReadString(u"Times", u"opt_synchpos1", u""), c.length);
    TIniObject* container = TIniList::FindObject(project->FindSection(u"Slide1"), u"container");
    ASSERT_TRUE(container);
    // The slide's root object, which the show draws.
    EXPECT_EQ(GetSlideRootObject(project->FindSection(u"Slide1")), container);
    TIniObject* video = container->FindObject(u"Video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetString(), u"Video");
    EXPECT_EQ(video->ReadString(u"ImageIndex", u""), u"1");
    EXPECT_EQ(video->ReadString(u"FileName", u""), c.clip);
    EXPECT_EQ(video->ReadString(u"Duration", u""), c.length);
    // The item's own Rotate choice turns the picture (not the object) on top of the clip's tag.
    EXPECT_EQ(video->ReadString(u"VideoRotateAngle", u"0"), c.angle);
    EXPECT_EQ(video->ReadString(u"AutoRotate", u""), u"1");
    EXPECT_EQ(video->ReadString(u"Angle", u""), u"0");
    // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(Value(project.Get(), u"Slide1:SlideID").size(), 38u);
    EXPECT_EQ(project->ReadString(u"Main", u"ProgramID", u""), u"VideoConverter");
    EXPECT_EQ(project->ReadString(u"Main", u"CreationTool", u""), u"1.0");
    EXPECT_EQ(project->ReadString(u"Main", u"opt_repeat", u""), u"stop");  // from the template's [Main]
    EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_width", 0), c.width);
    EXPECT_EQ(project->ReadInteger(u"Main", u"opt_scr_height", 0), c.height);
    // The output name always derives from the task's first file.
    EXPECT_EQ(project->ReadString(u"Main", u"opt_vidmp4fn", u""), ChangeFileExt(a, u"") + u".converted.mp4");

    std::u16string line = task->GetJobOptionText(path, c.job, size);
    // The expected line is kParams with the project, the output and both mentions of the size
    // replaced. For job 1 that means /out/b.mp4, 36, 64 and "[36x64, 25 fps]", with the codec
    // fields as they were.
    std::u16string expected = path + u"|0|" + c.output + u"|0|0|||||" + IntToText(c.width) + u"|" +
                              IntToText(c.height) + u"|aac|libx264|23|auto|auto|256|44100|0|0|-crf|-x|[" +
                              IntToText(c.width) + u"x" + IntToText(c.height) + u", 25 fps]";
    EXPECT_EQ(line, expected);
  }
}

TEST(TaskData, WholeTaskJobAndUnbuildableJobs) {
  TScratchFolder dir;
  std::u16string a = MakeClip("tj1s.mp4", 1, 64, 36, 25), b = MakeClip("tj2s.mp4", 2, 64, 36, 25);
  std::string items = "item1=" + UnicodeToUTF8(a) + "\nitem2=" + UnicodeToUTF8(b) + "\n";
  auto task = LoadTask(dir, "PresetName=Main\nPresetMode=0\nParams=" + std::string(kParams) + "\n" + items);
  std::u16string path = dir / u"all.kro";
  TSize size;
  // The error text is optional, so null can be passed for it. In mode 0, job 0 stands for the
  // whole task and gets one slide for each item.
  ASSERT_TRUE(task->BuildJobProject(path, 0, nullptr, kShippedPresets, &size));
  Ref<TIniFile> project = MakeRef<TIniFile>();
  ASSERT_TRUE(project->LoadFromFile(path));
  EXPECT_EQ(project->ReadInteger(u"Times", u"opt_slidescount", 0), 2);
  // The end of the second slide is the sum of both clips: 1000 + 2000 = 3000 ms.
  EXPECT_EQ(project->ReadString(u"Times", u"opt_synchpos2", u""), u"3000");
  EXPECT_EQ(Value(project.Get(), u"Slide2:container:Video:FileName"), b);
  // Mode 0 has one output whatever the job.
  EXPECT_NE(task->GetJobOptionText(path, 0, size).find(u"|/out/first.mp4|"), std::u16string::npos);

  // Mode 0 has just job 0, so 1 and -1 are refused. The other rows name a preset that does not
  // exist, one that holds a path, and none at all.
  struct {
    const char* preset;
    int32_t job;
  } bad[] = {{"Main", 1}, {"Main", -1}, {"Missing", 0}, {"../PresetList/Main", 0}, {"", 0}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.preset);
    TScratchFolder other;
    auto t = LoadTask(other, std::string("PresetName=") + c.preset + "\nPresetMode=0\n" + items);
    std::u16string error, target = other / u"x.kro";
    EXPECT_FALSE(t->BuildJobProject(target, c.job, &error, kShippedPresets));
    EXPECT_FALSE(error.empty());
    // A failed build explains itself in the error text and leaves no project file behind.
    EXPECT_FALSE(FileExists(target));
  }
}

TEST(TaskData, ANameWithALineBreakIsNeverWrittenAsFurtherKeys) {
  TScratchFolder dir;
  const std::string text = "PresetMode=1\nParams=p|0|/o/\nitem1=/v/a.mp4\noutput1=/o/a.mp4\n[file1]\ntime=1\n";
  auto task = LoadTask(dir, text);
  // A clip name that would read back as a second job replacing /w.mp4.
  task->Items->SetString(0, u"/v/a.mp4\r\nitem2=/v/a.mp4\r\noutput2=/w.mp4\r\nx=/v/b.mp4");
  // The line breaks in the name would end the item1 line and start new keys. CanStore reports
  // this, and Save refuses on the same ground.
  EXPECT_FALSE(task->CanStore());
  EXPECT_FALSE(task->Save());
  task->SetJobState(0, kJobFinished);
  // The file still equals the first text byte for byte. Any rewrite would have added the byte
  // order mark and CR LF line ends, so this shows that SetJobState wrote nothing either.
  EXPECT_EQ(ReadFileText(task->FileName()), text);
  auto again = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(again->GetJobCount(), 1);
  EXPECT_EQ(again->Items->GetString(0), u"/v/a.mp4");
  // "|", "?" and other characters of names are stored and read back as they are.
  again->Outputs->SetString(0, u"/o/in|dir/why?.mp4");
  again->Items->SetString(0, u"/v/a|b?c\t%.mp4");
  ASSERT_TRUE(again->Save());
  auto third = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(third->Outputs->GetString(0), u"/o/in|dir/why?.mp4");
  EXPECT_EQ(third->Items->GetString(0), u"/v/a|b?c\t%.mp4");
}

TEST(TaskData, ATaskDataThatIsNoRegularFileIsNotOpenedForReading) {
  TScratchFolder dir;
  // The folder is made by hand here, because LoadTask would put a regular file in the place that
  // the FIFO has to take.
  ForceDirectories(dir / kTask);
  std::string fifo = UnicodeToUTF8(dir / kTask + u"/TaskData");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer for ever.
  auto task = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(task->Items->GetCount(), 0);
  // The task is left empty, and LoadError says why, so a caller can tell this case from a task
  // that has no items.
  EXPECT_EQ(task->LoadError, u"it is not a regular file");
}

TEST(TaskData, CancelledJobsAreMarkedUntilTheyWaitAgain) {
  TScratchFolder dir;
  auto task = LoadTask(dir, "PresetMode=1\nParams=p|0|/o/\nitem1=/v/a.mp4\nitem2=/v/b.mp4\n");
  task->SetJobState(1, kJobSkipped);
  // A skipped state alone does not mean cancelled. The mark is stored separately, and
  // SetJobCancelled sets both the mark and the state.
  EXPECT_FALSE(task->JobCancelled(1));
  task->SetJobCancelled(0);
  auto again = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(again->GetJobState(0), kJobSkipped);
  EXPECT_TRUE(again->JobCancelled(0));
  EXPECT_FALSE(again->JobCancelled(1));
  again->SetJobState(0, kJobWaiting);
  auto third = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(third->GetJobState(0), kJobWaiting);
  EXPECT_FALSE(third->JobCancelled(0));
  // Skipping the job again must not bring back the mark. It was removed when the job went back to
  // waiting, not just hidden by that state.
  third->SetJobState(0, kJobSkipped);
  EXPECT_FALSE(third->JobCancelled(0));
}

// Why a job failed is kept in its item's section on one line, survives the rewrites of
// other jobs' states, and goes when the job waits or finishes again.
TEST(TaskData, AFailedJobKeepsWhyOnOneLineUntilItRunsAgain) {
  TScratchFolder dir;
  auto task = LoadTask(dir, "PresetMode=1\nParams=p|0|/o/\nitem1=/v/a.mp4\nitem2=/v/b.mp4\n[file2]\ntime=12000\n");
  task->SetJobState(0, kJobFinished);
  // The reason holds a CR LF, a lone LF and text that looks like a key, so writing it unchanged
  // would add lines to the section.
  task->SetJobFailed(1, u"Cannot create file: /o/b.mp4\r\nRead-only file system\nitem3=/x");
  // Saves the task again for another job. The reason stored for job 1 has to come through that
  // rewrite.
  task->SetJobState(0, kJobFinished);
  auto again = MakeRef<TTaskData>(dir.Path(), kTask);
  EXPECT_EQ(again->GetJobState(1), kJobSkipped);
  EXPECT_EQ(again->GetTaskState(), kJobSkipped);
  // Each line break becomes one space, and the CR LF pair counts as one break, not two.
  EXPECT_EQ(again->JobFailure(1), u"Cannot create file: /o/b.mp4 Read-only file system item3=/x");
  EXPECT_EQ(again->Items->GetCount(), 2) << "the text made no further keys";
  EXPECT_EQ(again->GetItemDuration(1), 12000);
  EXPECT_EQ(again->JobFailure(0), u"");
  // Cancelling and failing exclude each other: a cancel removes the stored reason, and a new
  // failure removes the cancel mark.
  again->SetJobCancelled(1);
  EXPECT_EQ(again->JobFailure(1), u"") << "a cancelled job did not fail";
  again->SetJobFailed(1, u"not a video file");
  EXPECT_FALSE(again->JobCancelled(1));
  for (uint8_t state : {kJobWaiting, kJobFinished}) {
    again->SetJobFailed(1, u"not a video file");
    again->SetJobState(1, state);
    auto reread = MakeRef<TTaskData>(dir.Path(), kTask);
    EXPECT_EQ(reread->GetJobState(1), state);
    // Puts the job back into the skipped state, in which a reason left in the file would show up
    // again.
    reread->SetJobState(1, kJobSkipped);
    EXPECT_EQ(reread->JobFailure(1), u"") << "the old reason does not come back";
  }
}

TEST(TaskData, JobLinesCarryTheOutputWhateverTheLineAndTheName) {
  TScratchFolder dir;
  // The last member is the least number of fields the line must have. Eleven are needed to reach
  // width and height, which sit at 9 and 10 counted from 0, so "p|0" with its two fields has to be
  // padded.
  struct {
    const char* text;
    std::u16string output;  // of job 1 in its line, decoded
    int32_t fields;
  } cases[] = {
      // A line too short to reach the output still carries output1.
      {"PresetMode=1\nParams=p|0\nitem1=/v/a.mp4\noutput1=/o/a.mp4\n", u"/o/a.mp4", 11},
      {"PresetMode=1\nParams=\nitem1=/v/a.mp4\noutput1=/o/a.mp4\n", u"/o/a.mp4", 11},
      // A relative name lands in the folder of the line's own output.
      {"PresetMode=1\nParams=p|0|/o/dir/|||||||1|1\nitem1=/v/a.mp4\noutput1=rel.mp4\n", u"/o/dir/rel.mp4", 11},
      {"PresetMode=1\nParams=p|0|/o/x.mp4|||||||1|1\nitem1=/v/a.mp4\noutput1=rel.mp4\n", u"/o/rel.mp4", 11},
      {"PresetMode=1\nParams=p|0|rel/|||||||1|1\nitem1=/v/a.mp4\noutput1=b.mp4\n", u"b.mp4", 11},
      // Names holding the line's separators.
      {"PresetMode=1\nParams=p|0|/o/|||||||1|1\nitem1=/v/a.mp4\noutput1=/o/in|dir/why?.mp4\n", u"/o/in|dir/why?.mp4",
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto task = LoadTask(dir, c.text);
    // The project name holds separators too, so it has to be encoded in the line just like the
    // output name.
    std::u16string project = dir / u"p|q?.kro";
    std::u16string line = task->GetJobOptionText(project, 0, TSize{1920, 1080});
    TParamLineFields fields;
    // The line is checked by parsing and decoding it, which shows that a reader gets back exactly
    // the one name that went in.
    ParseParamLine(line, fields);
    EXPECT_EQ(SplitParamLineNames(fields.Output), std::vector<std::u16string>{c.output}) << UnicodeToUTF8(line);
    EXPECT_EQ(SplitParamLineNames(fields.Project), std::vector<std::u16string>{project});
    EXPECT_EQ(fields.Width, 1920);
    EXPECT_EQ(fields.Height, 1080);
    // One more than the number of separators is the number of fields in the raw line.
    EXPECT_GE(static_cast<int32_t>(std::count(line.begin(), line.end(), u'|')) + 1, c.fields);
  }
}

// Other processes read "TaskData": a rewrite keeps its layout to the byte. The task's
// keys first, outputs, then the items; each item's section after all of them, with its
// lines as they were (blank lines, comments and object blocks too).
TEST(TaskData, ARewriteWritesKeysItemsAndSectionsInTheirPlaces) {
  TScratchFolder dir;
  auto task = LoadTask(dir,
                       "GUID={0A1B2C3D-0000-1111-2222-333344445555}\nPresetName=Main\nPresetMode=1\n"
                       "GlobalAspect=16:9\nitem1=/v/a.mp4\nitem2=/v/b.mp4\nitem3=/v/c.mp4\nParams=p|0|/o/\n"
                       "output1=/o/a.mp4\noutput2=/o/b.mp4\noutput3=/o/c.mp4\n[file1]\nResolution=1280x720\n"
                       "time=5000\n\n[file3]\n; note\nobject Extra:Kind\n  Key=1\nend\ntime=7000\n");
  task->FPS = 29.5;
  task->SetJobState(0, kJobFinished);
  // State is added after the last line of [file1] but before the blank line that ends it. Item 2
  // had no section and gets an empty [file2], and Params moves up to its fixed place among the
  // task's keys.
  EXPECT_EQ(ReadFileText(task->FileName()),
            "\xEF\xBB\xBFPresetMode=1\r\nPresetName=Main\r\nParams=p|0|/o/\r\nGlobalAspect=\r\nFPS=29.5\r\n"
            "TimeElapsed=0\r\noutput1=/o/a.mp4\r\noutput2=/o/b.mp4\r\noutput3=/o/c.mp4\r\nitem1=/v/a.mp4\r\n"
            "item2=/v/b.mp4\r\nitem3=/v/c.mp4\r\n[file1]\r\nResolution=1280x720\r\ntime=5000\r\nState=1\r\n\r\n"
            "[file2]\r\n[file3]\r\n; note\r\nobject Extra:Kind\r\n  Key=1\r\nend\r\ntime=7000\r\n");
}

// A task of many items is rewritten whole and reads back equal.
TEST(TaskData, ALargeTaskIsRewrittenWholeAndReadsBackEqual) {
  TScratchFolder dir;
  constexpr int kItems = 20000;
  // Keys and sections are collected apart, because every item and output key has to stand before
  // the first section.
  std::string keys = "PresetName=Main\nPresetMode=1\nParams=p|0|/o/\n", sections;
  for (int i = 1; i <= kItems; ++i) {
    const std::string n = std::to_string(i);
    keys += "item" + n + "=/v/" + n + ".mp4\noutput" + n + "=/o/" + n + ".mp4\n";
    sections += "[file" + n + "]\nResolution=640x" + n + "\ntime=" + n + "\n";
  }
  auto task = LoadTask(dir, keys + sections);
  ASSERT_EQ(task->Items->GetCount(), kItems);
  // Two rewrites in a row: the state written by the first must still be there after the second.
  task->SetJobState(kItems - 1, kJobSkipped);
  task->SetJobState(0, kJobFinished);

  std::string expected = "\xEF\xBB\xBFPresetMode=1\r\nPresetName=Main\r\nParams=p|0|/o/\r\nGlobalAspect=\r\nFPS=0\r\n"
                         "TimeElapsed=0\r\n";
  for (int i = 1; i <= kItems; ++i) expected += "output" + std::to_string(i) + "=/o/" + std::to_string(i) + ".mp4\r\n";
  for (int i = 1; i <= kItems; ++i) expected += "item" + std::to_string(i) + "=/v/" + std::to_string(i) + ".mp4\r\n";
  for (int i = 1; i <= kItems; ++i) {
    const std::string n = std::to_string(i);
    expected += "[file" + n + "]\r\nResolution=640x" + n + "\r\ntime=" + n + "\r\n";
    // State lines are expected in the two sections that were set and in no other, since a rewrite
    // does not add a State to jobs left waiting.
    if (i == 1) expected += "State=1\r\n";
    if (i == kItems) expected += "State=2\r\n";
  }
  // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ would print both
  // texts in full.
  EXPECT_TRUE(ReadFileText(task->FileName()) == expected) << "the rewritten file differs from the expected layout";

  auto again = MakeRef<TTaskData>(dir.Path(), kTask);
  ASSERT_EQ(again->Items->GetCount(), kItems);
  ASSERT_EQ(again->Outputs->GetCount(), kItems);
  // ASSERT leaves the test at the first difference, so one fault does not give thousands of
  // messages.
  for (int i = 0; i < kItems; ++i) {
    const std::u16string n = IntToText(i + 1);
    ASSERT_EQ(again->Items->GetString(i), u"/v/" + n + u".mp4");
    ASSERT_EQ(again->Outputs->GetString(i), u"/o/" + n + u".mp4");
    ASSERT_EQ(again->GetItemDuration(i), i + 1);
    ASSERT_EQ(again->GetJobState(i), i == 0 ? kJobFinished : i == kItems - 1 ? kJobSkipped : kJobWaiting);
    // An item's [fileN] section hangs on its entry in the list as the attached object, which is
    // where its saved values are read from.
    auto* section = dynamic_cast<TIniList*>(again->Items->GetItem(i)->Object());
    ASSERT_EQ(TIniList::ReadString(section, u"Resolution", u""), u"640x" + n);
  }
}
