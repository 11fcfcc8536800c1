/*
 * Checks how the converter turns a file list into a task folder that the task list can run, and
 * how such a task is opened again. The first tests cover only the choice of output names. The
 * others create a task through CreateTask, with hooks in place of the options dialog, the messages
 * and the closing of the window, and then read the result back from disk. The clips are real ones
 * made with FFmpeg, so the lengths written to the task can be compared with known ones. The
 * launcher is replaced as well, so starting the task list only leaves a record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ConverterTask.h"
#include "app/LockFile.h"
#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/AfterJobCommands.h"
#include "app/options/EncoderOptions.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "encoding/VideoPreset.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

// One entry per launch with its arguments. SetUp empties it, so each fixture test sees only its
// own launches.
std::vector<std::vector<std::u16string>> gLaunched;
int32_t RecordLaunch(const std::vector<std::u16string>& args, bool) {
  gLaunched.push_back(args);
  return 0;
}

// The repeat number follows the base name, not the folder or the extension: the four clips named
// "a" get no number, 2, 3 and 4. "A" starts a count of its own.
TEST(TaskOutputNameTest, NamesEachInputAfterItselfAndNumbersRepeatsWithinTheTask) {
  // Passed through all the calls, because it remembers the names already given out. With a new set
  // for each call, every "a" would become a.converted.mp4.
  TFileNameSet taken;
  struct Case {
    const char16_t* Input;
    const char16_t* Expected;
  };
  const Case cases[] = {
      {u"/in/clip.avi", u"/out/clip.converted.mp4"},
      {u"/in/one/a.mov", u"/out/a.converted.mp4"},
      {u"/in/two/a.mov", u"/out/a.converted2.mp4"},
      {u"/in/three/a.mov", u"/out/a.converted3.mp4"},
      // The extension is not part of the counted name; case counts on this file system.
      {u"/in/a.mp4", u"/out/a.converted4.mp4"},
      {u"/in/A.mov", u"/out/A.converted.mp4"},
      {u"C:\\in\\b.MKV", u"/out/b.converted.mp4"},
  };
  std::vector<std::u16string> got;
  // The order of the calls decides the numbers, so all the names are made first, in the order of
  // the table, and compared afterwards.
  for (const Case& c : cases) got.push_back(MakeTaskOutputName(u"/out", c.Input, taken));
  EXPECT_EQ(got[0], cases[0].Expected);
  EXPECT_EQ(got[1], cases[1].Expected);
  EXPECT_EQ(got[2], cases[2].Expected);
  EXPECT_EQ(got[3], cases[3].Expected);
  EXPECT_EQ(got[4], cases[4].Expected);
  EXPECT_EQ(got[5], cases[5].Expected);
  EXPECT_EQ(got[6], cases[6].Expected);
  // A folder given with its separator is not doubled.
  EXPECT_EQ(MakeTaskOutputName(u"/out/", u"/in/c.avi", taken), u"/out/c.converted.mp4");
}

// The task's clips are taken names too, however the folder or the clip is spelled: a
// link to the folder, "..", a hard link of the clip elsewhere.
TEST(TaskOutputNameTest, AnOutputNeverTakesTheNameOfAClipOfItsTask) {
  TTestDir dir;
  dir.Write("v/b.mp4", "b");
  dir.Write("v/b.converted.mp4", "someone's own file");
  dir.Write("v/c.mp4", "c");
  std::filesystem::create_directory_symlink(dir.Sys("v"), dir.Sys("link"));
  std::filesystem::create_directories(dir.Sys("w"));
  // A second name for the same file. Comparing path texts cannot show that w/hard.mp4 and
  // v/b.converted.mp4 are one file, yet the third case needs it to be noticed.
  std::filesystem::create_hard_link(dir.Sys("v/b.converted.mp4"), dir.Sys("w/hard.mp4"));
  struct TCase {
    std::u16string Folder;
    std::vector<std::u16string> Clips, Outputs;
  };
  // In the first case b.mp4 would become b.converted.mp4, but that is the task's second clip, so
  // it gets b.converted2.mp4. The second clip keeps its whole stem and becomes
  // b.converted.converted.mp4. The next two cases expect the same protection through other
  // spellings, and the outputs keep the folder as it was spelled.
  const TCase cases[] = {
      {dir.U("v"), {dir.U("v/b.mp4"), dir.U("v/b.converted.mp4")},
       {dir.U("v/b.converted2.mp4"), dir.U("v/b.converted.converted.mp4")}},
      {dir.U("link/"), {dir.U("v/b.mp4"), dir.U("v/b.converted.mp4")},
       {dir.U("link/b.converted2.mp4"), dir.U("link/b.converted.converted.mp4")}},
      {dir.U("w/../v"), {dir.U("link/b.mp4"), dir.U("w/hard.mp4")},
       {dir.U("w/../v/b.converted2.mp4"), dir.U("w/../v/hard.converted.mp4")}},
      // Without the other clip in the task the name is free.
      {dir.U("v"), {dir.U("v/c.mp4")}, {dir.U("v/c.converted.mp4")}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.Folder));
    EXPECT_EQ(MakeTaskOutputNames(c.Folder, c.Clips), c.Outputs);
  }
}

// The converter window's side as the tests play it: a file list of preset copies
// and the options dialog answered by a fake that builds a real parameter line.
class ConverterTaskTest : public ::testing::Test {
 public:
  // Builds the surroundings in the order of need: the media libraries, a scratch program, the
  // preset from its folder, then the task wired to the fixture's list and hooks.
  void SetUp() override {
    ASSERT_TRUE(LoadLibAV(0));
    Program = std::make_unique<TScratchProgram>(Dir.Sys("config"));
    Preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(TTaskData::DefaultPresetFolder(), u"Main"));
    ASSERT_TRUE(Preset);
    Files = MakeRef<TStringList>();
    // The task gets bare pointers to the list and the preset; the fixture's references keep both
    // alive while it works.
    Task.Files = Files.Get();
    Task.CurrentPreset = Preset.Get();
    // Takes the place of the options dialog. The one test that is about the program's own dialog
    // clears this hook again.
    Task.ShowOptions = TConverterTask::TOptionsHook::Bind<&ConverterTaskTest::FakeOptions>(this);
    Task.ShowMessage = TConverterTask::TMessageHook::Bind<&ConverterTaskTest::RecordMessage>(this);
    Task.CloseWindow = TConverterTask::TNotifyHook::Bind<&ConverterTaskTest::RecordClose>(this);
    Task.AspectText = TConverterTask::TTextQuery::Bind<&ConverterTaskTest::Aspect>(this);
    SavedLaunch = std::exchange(LaunchHook, &RecordLaunch);
    gLaunched.clear();
  }
  // The list is emptied together with its preset copies before the references go, and the scratch
  // program is dropped last.
  void TearDown() override {
    LaunchHook = SavedLaunch;
    if (Files) Files->ClearWithObjects(true);
    Files = nullptr;
    Preset = nullptr;
    Program.reset();
  }

  // A clip of seconds length with sound.
  std::u16string Clip(const std::string& rel, int seconds) {
    // Makes a real clip from a test picture at 25 frames a second and a tone, both of the given
    // length. The folders on the way are created, and the path comes back in the form that the
    // file list uses.
    std::filesystem::create_directories(std::filesystem::path(Dir.Sys(rel)).parent_path());
    const std::string d = std::to_string(seconds);
    EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + d, "-f", "lavfi",
                                 "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-shortest", Dir.Sys(rel)}),
              0);
    return Dir.U(rel);
  }
  // Each file gets its own copy of the preset, so a value changed for one file does not reach the
  // others.
  void Add(const std::u16string& file) { Files->AddObject(file, Preset->Clone()); }

  // Plays the user's part: it notes what it was asked, leaves a mark in the settings, and then
  // cancels or fills in the parameters with the real line builder.
  bool FakeOptions(const TEncoderOptionsArgs& request, TParamLineFields& params) {
    Requests.push_back(request);
    // Has to be looked up during the call, since the project file is removed again once the task
    // has been made.
    ProjectSeen = FileExists(request.ProjectFile);
    InputCount = static_cast<int32_t>(request.InputFiles.size());
    // Written before the answer is given, so a test can tell whether the settings changed by the
    // dialog reach the disk.
    request.Settings->WriteString(u"Main", u"Remembered", u"yes");
    if (!Confirm) return false;
    Ref<TIniFile> profile = MakeRef<TIniFile>();
    profile->LoadFromFile(CombinePath(request.ProfilesFolder, u"encoder-hd.ini"));
    TParamLineSettings settings;
    settings.ProjectFile = request.ProjectFile;
    // One output takes the full file name the test has set. Several outputs take only a folder,
    // and the task then names each file itself.
    settings.OutputText = request.SingleOutput ? SingleOutput : Dir.U("out/");
    settings.OutputIsFolder = !request.SingleOutput;
    settings.OutputFolder = Dir.U("out");
    settings.OutputBaseName = Dir.U("a.mp4");
    settings.QualityLevel = 1;
    settings.QualityCaption = u"Normal";
    TParamLineBuilder builder(settings, profile.Get());
    EXPECT_TRUE(builder.Build(params)) << UnicodeToUTF8(builder.Error());
    return true;
  }
  // The text and the error flag go into two lists in step, so Errors[0] belongs to Messages[0].
  void RecordMessage(const std::u16string& text, const std::u16string&, bool error) {
    Messages.push_back(text);
    Errors.push_back(error);
  }
  void RecordClose() { ++Closed; }
  std::u16string Aspect() { return u"1280x720"; }

  // Reads the task from disk through the class that also serves the task list, so the tests see
  // what a run would see.
  Ref<TTaskData> ReadBack() {
    return MakeRef<TTaskData>(ExcludeTrailingBackslash(GetProgramData()->GetTaskFolder()), Task.TaskGuid());
  }
  // Reads the same file without that class, for checks on what was actually written and not on a
  // value the reader filled in.
  Ref<TIniFile> RawTaskData() {
    Ref<TIniFile> file = MakeRef<TIniFile>();
    EXPECT_TRUE(file->LoadFromFile(Task.TaskFolder() + u"TaskData"));
    return file;
  }

  TTestDir Dir;
  std::unique_ptr<TScratchProgram> Program;
  Ref<TKroVideoPreset> Preset;
  Ref<TStringList> Files;
  TConverterTask Task;
  TLaunchHook SavedLaunch = nullptr;
  std::vector<TEncoderOptionsArgs> Requests;
  // Tells whether the project file existed at the moment the options were asked for.
  bool ProjectSeen = false;
  int32_t InputCount = 0;
  // False makes the fake dialog answer as if it had been cancelled.
  bool Confirm = true;
  std::u16string SingleOutput;
  std::vector<std::u16string> Messages;
  std::vector<bool> Errors;
  int Closed = 0;
};

TEST_F(ConverterTaskTest, OneOutputPerFileWritesWhatTheTaskListRunsAndStartsIt) {
  // The clip to be removed stands second on purpose, so that the items after it have to move up.
  // The two clips named "a" lie in different folders to force a numbered output.
  const std::u16string a1 = Clip("one/a.mov", 1), gone = Clip("two/gone.mp4", 1), a2 = Clip("two/a.mov", 2),
                       b = Clip("b.mp4", 1);
  for (const std::u16string& f : {a1, gone, a2, b}) Add(f);
  // The second existing file's values differ from the preset's.
  TVCPropItem* rotate = static_cast<TKroVideoPreset*>(Files->GetObject(2))->FindProp("Rotate");
  ASSERT_TRUE(rotate);
  // A value unlike the preset's, set on the copy that belongs to two/a.mov, to be found again
  // after the task is re-opened.
  rotate->SetValue("90");
  // Deleted only after it was added, so the list still names a file that is no longer there.
  std::filesystem::remove(UnicodeToUTF8(gone));
  std::filesystem::create_directories(Dir.Sys("out"));

  ASSERT_TRUE(Task.CreateTask());
  ASSERT_EQ(Requests.size(), 1u);
  const TEncoderOptionsArgs& r = Requests[0];
  EXPECT_TRUE(ProjectSeen);
  // The folder offered for the output is that of the first clip in the list.
  EXPECT_EQ(r.DefaultOutputFolder, Dir.U("one/"));
  EXPECT_FALSE(r.SingleOutput);
  EXPECT_EQ(InputCount, 4);  // the whole list, the missing file included
  EXPECT_EQ(r.ProjectFile, Task.TaskFolder() + u"src.kro");
  EXPECT_EQ(Closed, 1);
  EXPECT_TRUE(Messages.empty());
  // Exactly one launch: the program itself in task list mode, which picks up the task just
  // written.
  EXPECT_EQ(gLaunched, (std::vector<std::vector<std::u16string>>{{ExeName, u"-TaskListMode"}}));
  // The project served the options dialog only, so it is not left in the task folder.
  EXPECT_FALSE(FileExists(Task.TaskFolder() + u"src.kro"));
  Ref<TIniFile> settings = MakeRef<TIniFile>();
  ASSERT_TRUE(settings->LoadFromFile(CombinePath(GetProgramData()->UserDataFolder(), u"EncoderSettings.ini")));
  EXPECT_EQ(settings->ReadString(u"Main", u"Remembered", u""), u"yes");

  Ref<TTaskData> task = ReadBack();
  // Mode 1 is one output per file and is what the task uses here without being told; mode 0 joins
  // the files into one output.
  EXPECT_EQ(task->PresetMode, 1);
  EXPECT_EQ(task->PresetName, UTF8ToUnicode(Preset->GetName()));
  ASSERT_EQ(task->Items->GetCount(), 3);
  EXPECT_EQ(task->Items->GetString(0), a1);
  EXPECT_EQ(task->Items->GetString(1), a2);  // no gap where the missing file stood
  EXPECT_EQ(task->Items->GetString(2), b);
  ASSERT_EQ(task->Outputs->GetCount(), 3);
  EXPECT_EQ(task->Outputs->GetString(0), Dir.U("out/a.converted.mp4"));
  // The second clip named "a" gets number 2. The missing file used up neither a name nor a
  // position.
  EXPECT_EQ(task->Outputs->GetString(1), Dir.U("out/a.converted2.mp4"));
  EXPECT_EQ(task->Outputs->GetString(2), Dir.U("out/b.converted.mp4"));
  // Each item's time is its own slide's length.
  ASSERT_EQ(task->Durations.size(), 3u);
  // The tolerance of 60 leaves room for one frame, which lasts 40 milliseconds at 25 frames a
  // second.
  EXPECT_NEAR(task->Durations[0], 1000, 60);
  EXPECT_NEAR(task->Durations[1], 2000, 60);
  EXPECT_NEAR(task->Durations[2], 1000, 60);
  Ref<TIniFile> raw = RawTaskData();
  EXPECT_EQ(raw->ReadString(u"GUID", u""), Task.TaskGuid());
  EXPECT_EQ(raw->ReadString(u"GlobalAspect", u""), u"1280x720");
  // Written by the converter, not the file lengths the reader falls back on.
  const int32_t lengths[] = {1000, 2000, 1000};
  for (int n = 1; n <= 3; ++n) {
    TIniList* section = raw->FindSection(u"file" + IntToText(n));
    ASSERT_TRUE(section) << n;
    // The default -1 lies far from each expected length, so a section without its time fails here.
    EXPECT_NEAR(TIniItem::GetInteger(section->FindValue(u"time"), -1), lengths[n - 1], 60) << n;
  }
  // Each file's own values come back when the task is re-opened.
  TConverterTask reopened;
  Ref<TStringList> files = MakeRef<TStringList>();
  reopened.Files = files.Get();
  reopened.CurrentPreset = Preset.Get();
  // Fills the new list from the task folder alone; nothing is carried over from the first task
  // object.
  ASSERT_TRUE(reopened.OpenTask(Task.TaskGuid()));
  ASSERT_EQ(files->GetCount(), 3);
  // The turned clip was at index 2 in the first list and is at 1 now, because the missing file is
  // gone. Its neighbour must not have taken over its value.
  EXPECT_EQ(static_cast<TKroVideoPreset*>(files->GetObject(1))->FindProp("Rotate")->GetValue(), "90");
  EXPECT_NE(static_cast<TKroVideoPreset*>(files->GetObject(0))->FindProp("Rotate")->GetValue(), "90");
  // This list is the test's own, so TearDown does not reach the presets attached to it.
  files->ClearWithObjects(true);

  // The runner builds the second job's project and line from the description.
  std::u16string project = Dir.U("job/a.kro"), error;
  TSize size;
  // The index counts from 0, so 1 is the second job. The size it gives back is needed to make that
  // job's option text.
  ASSERT_TRUE(BuildJobProject(task.Get(), TTaskData::DefaultPresetFolder(), project, 1, size, error))
      << UnicodeToUTF8(error);
  TParamLineFields fields;
  ParseParamLine(GetJobOptionText(task.Get(), project, 1, size), fields);
  EXPECT_EQ(fields.Output, Dir.U("out/a.converted2.mp4"));
}

TEST_F(ConverterTaskTest, OneOutputForAllWritesOneOutputAndTheShowsLength) {
  Add(Clip("a.mp4", 1));
  Add(Clip("b.mp4", 2));
  // Selects one output for all files, so the dialog is asked for a file name instead of a folder.
  Task.Mode = 0;
  SingleOutput = Dir.U("out/all.mp4");
  std::filesystem::create_directories(Dir.Sys("out"));
  ASSERT_TRUE(Task.CreateTask());
  EXPECT_TRUE(Requests[0].SingleOutput);
  // The dialog gets no input files in this mode, only the project that holds the joined show.
  EXPECT_EQ(InputCount, 0);

  Ref<TTaskData> task = ReadBack();
  EXPECT_EQ(task->PresetMode, 0);
  EXPECT_EQ(task->GetJobCount(), 1);
  ASSERT_EQ(task->Outputs->GetCount(), 1);
  EXPECT_EQ(task->Outputs->GetString(0), Dir.U("out/all.mp4"));
  Ref<TIniFile> raw = RawTaskData();
  EXPECT_FALSE(raw->FindValue(u"output2"));
  const int32_t time = TIniItem::GetInteger(raw->FindSection(u"file1")->FindValue(u"time"), -1);
  // The length of the whole show, 1000 and 2000 together, and not that of the first clip.
  EXPECT_NEAR(time, 3000, 100);
  // Only the first item's section holds the time; the second's length comes from its file.
  EXPECT_FALSE(raw->FindSection(u"file2")->FindValue(u"time"));
  EXPECT_EQ(task->Durations[0], time);
}

// A single file asks for a file name even in the mode with one output per file, and that name is
// used without "converted" being added.
TEST_F(ConverterTaskTest, OneFileTakesTheDialogsNameEvenWithEscapedCharacters) {
  Add(Clip("a.mp4", 1));
  std::filesystem::create_directories(Dir.Sys("out"));
  // The bar is also the separator of the parameter line, so this name comes back whole only if it
  // is escaped on writing and unescaped on reading.
  SingleOutput = Dir.U("out/my|clip?.mp4");
  ASSERT_TRUE(Task.CreateTask());
  EXPECT_TRUE(Requests[0].SingleOutput);
  Ref<TTaskData> task = ReadBack();
  ASSERT_EQ(task->Outputs->GetCount(), 1);
  // Fields count from 0: the project is 0, and the output name is 2.
  EXPECT_EQ(task->Outputs->GetString(0), FirstParamLineName(task->ParamField(2)));
  EXPECT_EQ(task->Outputs->GetString(0), Dir.U("out/my|clip?.mp4"));
}

TEST_F(ConverterTaskTest, NothingToConvertWritesNothingAndCancelRemovesOnlyANewTask) {
  // No existing file: no dialog, no folder, no message.
  Files->AddObject(Dir.U("missing.mp4"), Preset->Clone());
  EXPECT_FALSE(Task.CreateTask());
  EXPECT_TRUE(Requests.empty());
  // The check comes before anything is created, so not even an empty folder is left behind.
  EXPECT_FALSE(DirectoryExists(Task.TaskFolder()));

  Add(Clip("a.mp4", 1));
  Confirm = false;
  EXPECT_FALSE(Task.CreateTask());
  // The only request comes from the second call; the first one, with no existing file, never
  // asked.
  EXPECT_EQ(Requests.size(), 1u);
  // The folder was made for the project before the dialog was shown, so cancelling has to take it
  // away again.
  EXPECT_FALSE(DirectoryExists(Task.TaskFolder()));
  EXPECT_TRUE(gLaunched.empty());
  EXPECT_EQ(Closed, 0);

  // A second Convert uses the same folder name; this one is confirmed.
  const std::u16string guid = Task.TaskGuid();
  Confirm = true;
  ASSERT_TRUE(Task.CreateTask());
  // Cancelling does not use up the id: the same task object goes on with the same folder name.
  EXPECT_EQ(Task.TaskGuid(), guid);
  // The file's exact contents, kept to show later that a cancelled edit changed nothing.
  const std::string before = Dir.Read("config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/TaskData");

  // Re-opened, then cancelled: the task stays as it was.
  TConverterTask again;
  Ref<TStringList> files = MakeRef<TStringList>();
  again.Files = files.Get();
  again.CurrentPreset = Preset.Get();
  again.ShowOptions = TConverterTask::TOptionsHook::Bind<&ConverterTaskTest::FakeOptions>(this);
  ASSERT_TRUE(again.OpenTask(guid));
  Confirm = false;
  EXPECT_FALSE(again.CreateTask());
  // A re-opened task existed before the dialog, so cancelling must not remove its folder the way
  // it does for a new one.
  EXPECT_EQ(Dir.Read("config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/TaskData"), before);
  files->ClearWithObjects(true);
}

TEST_F(ConverterTaskTest, ReopeningListsTheRemainingFilesAndSaysOnceThatSomeAreGone) {
  const std::u16string a = Clip("a.mp4", 1), b = Clip("b.mp4", 1), c = Clip("c.mp4", 1);
  for (const std::u16string& f : {a, b, c}) Add(f);
  Task.Mode = 0;
  SingleOutput = Dir.U("out/all.mp4");
  std::filesystem::create_directories(Dir.Sys("out"));
  ASSERT_TRUE(Task.CreateTask());
  const std::u16string guid = Task.TaskGuid();
  // Removed after the task was written, so the task still names three files while only two exist.
  std::filesystem::remove(UnicodeToUTF8(b));

  TConverterTask reopened;
  Ref<TStringList> files = MakeRef<TStringList>();
  files->AddObject(u"/stale.mp4", Preset->Clone());  // the list is replaced
  reopened.Files = files.Get();
  reopened.CurrentPreset = Preset.Get();
  reopened.ShowMessage = TConverterTask::TMessageHook::Bind<&ConverterTaskTest::RecordMessage>(this);
  int refreshed = 0;
  // Counts the calls through a plain pointer, to show that the window's list is refreshed once and
  // not once per file.
  reopened.RefreshFileList = TConverterTask::TNotifyHook::FromCode([](void* n) { ++*static_cast<int*>(n); }, &refreshed);
  std::u16string shownPreset;
  reopened.SelectPresetByName = TConverterTask::TTextHook::FromCode(
      [](void* s, const std::u16string& name) { *static_cast<std::u16string*>(s) = name; }, &shownPreset);
  ASSERT_TRUE(reopened.OpenTask(guid));
  EXPECT_EQ(reopened.TaskGuid(), guid);
  EXPECT_TRUE(reopened.TaskLoaded);
  EXPECT_EQ(reopened.Mode, 0);
  EXPECT_EQ(shownPreset, UTF8ToUnicode(Preset->GetName()));
  EXPECT_EQ(refreshed, 1);
  ASSERT_EQ(files->GetCount(), 2);
  EXPECT_EQ(files->GetString(0), a);
  EXPECT_EQ(files->GetString(1), c);
  EXPECT_TRUE(dynamic_cast<TKroVideoPreset*>(files->GetObject(1)));
  // The list has exactly one message, in the program's current language.
  EXPECT_EQ(Messages, (std::vector<std::u16string>{Translate(u"Messages", u"TaskFilesRemoved", u"?TaskFilesRemoved?")}));
  files->ClearWithObjects(true);

  // Mode 1 is read back unchecked; an unknown folder opens nothing.
  Dir.Write("config/Quorvane/TaksList/{M1}/TaskData", "PresetName=Main\r\nPresetMode=x\r\nitem1=" +
                                                            UnicodeToUTF8(a) + "\r\n");
  TConverterTask third;
  third.Files = files.Get();
  third.CurrentPreset = Preset.Get();
  // Set to the other mode first, so that the 1 expected below can only come from opening the task.
  // Its PresetMode is "x", which is no number.
  third.Mode = 0;
  ASSERT_TRUE(third.OpenTask(u"{M1}"));
  EXPECT_EQ(third.Mode, 1);
  EXPECT_EQ(files->GetCount(), 1);
  EXPECT_FALSE(third.OpenTask(u"{NOPE}"));
  // A name that leads out of the tasks' folder is refused just like an unknown one.
  EXPECT_FALSE(third.OpenTask(u"../x"));
  files->ClearWithObjects(true);
}

TEST_F(ConverterTaskTest, ATaskThatCannotBeSavedIsReportedAndTheWindowStays) {
  Add(Clip("a.mp4", 1));
  std::filesystem::create_directories(Dir.Sys("out"));
  // A folder where "TaskData" should go.
  std::filesystem::create_directories(UnicodeToUTF8(Task.TaskFolder() + u"TaskData"));
  // The folder standing at that path keeps the file from being written. The dialog is confirmed,
  // yet the call reports failure.
  EXPECT_FALSE(Task.CreateTask());
  ASSERT_EQ(Messages.size(), 1u);
  // The message must name the path that could not be written, so the user knows where to look.
  EXPECT_NE(Messages[0].find(Task.TaskFolder() + u"TaskData"), std::u16string::npos) << UnicodeToUTF8(Messages[0]);
  EXPECT_TRUE(Errors[0]);
  // The window stays open and nothing is launched, so the list is still there for another try.
  EXPECT_EQ(Closed, 0);
  EXPECT_TRUE(gLaunched.empty());
}

// The options are asked over the saved project: when it cannot be saved there is
// nothing to ask about, and no line is made from a project that is not there.
TEST_F(ConverterTaskTest, AProjectThatCannotBeSavedAsksNothingAndIsReported) {
  Add(Clip("a.mp4", 1));
  // A folder where the project should go.
  std::filesystem::create_directories(UnicodeToUTF8(Task.TaskFolder() + u"src.kro"));
  EXPECT_FALSE(Task.CreateTask());
  // The order matters: the project is saved first, and when that fails the dialog is never
  // reached.
  EXPECT_TRUE(Requests.empty());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(Task.TaskFolder() + u"TaskData"), std::u16string::npos) << UnicodeToUTF8(Messages[0]);
  EXPECT_TRUE(Errors[0]);
  EXPECT_FALSE(FileExists(Task.TaskFolder() + u"TaskData"));
  EXPECT_EQ(Closed, 0);
  EXPECT_TRUE(gLaunched.empty());
}

TEST_F(ConverterTaskTest, EncoderSettingsThatCannotBeSavedAreReportedAndTheTaskGoesOn) {
  Add(Clip("a.mp4", 1));
  std::filesystem::create_directories(Dir.Sys("out"));
  const std::u16string settings = CombinePath(GetProgramData()->UserDataFolder(), u"EncoderSettings.ini");
  // A folder in the place of the settings file makes only that save fail; the task folder is
  // unaffected.
  std::filesystem::create_directories(UnicodeToUTF8(settings));
  ASSERT_TRUE(Task.CreateTask());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(settings), std::u16string::npos) << UnicodeToUTF8(Messages[0]);
  // Losing the remembered settings costs a message and no more: the task is written, started and
  // the window closes as usual.
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(gLaunched.size(), 1u);
  EXPECT_EQ(ReadBack()->Items->GetCount(), 1);
}

TEST_F(ConverterTaskTest, TheTaskTheTaskListRunsIsNotReopened) {
  const std::u16string a = Clip("a.mp4", 1);
  Add(a);
  std::filesystem::create_directories(Dir.Sys("out"));
  ASSERT_TRUE(Task.CreateTask());
  const std::u16string guid = Task.TaskGuid();
  const std::string before = Dir.Read("config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/TaskData");

  TLockFile taskList;
  // Holding this lock is what makes a task list count as running, so the test can play one without
  // starting it.
  ASSERT_TRUE(taskList.Acquire(CombinePath(GetProgramData()->UserDataFolder(), u"task.run")));
  EXPECT_TRUE(TConverterTask::TaskListRunning());
  TConverterTask editor;
  Ref<TStringList> files = MakeRef<TStringList>();
  editor.Files = files.Get();
  editor.CurrentPreset = Preset.Get();
  editor.ShowMessage = TConverterTask::TMessageHook::Bind<&ConverterTaskTest::RecordMessage>(this);
  EXPECT_FALSE(editor.OpenTask(guid));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(files->GetCount(), 0);
  // The refusal leaves the editor as it was, with no files and no task loaded.
  EXPECT_FALSE(editor.TaskLoaded);
  EXPECT_NE(editor.GetTaskGuid(), guid);  // a Convert makes a task of its own
  EXPECT_EQ(Dir.Read("config/Quorvane/TaksList/" + UnicodeToUTF8(guid) + "/TaskData"), before);

  // A finished task is not the list's work any more: it opens.
  Ref<TTaskData> task = ReadBack();
  // Only the state of the one job changes while the lock is still held, so the opening below
  // depends on the task being finished, not on the list having stopped.
  task->SetJobState(0, kJobFinished);
  TConverterTask later;
  later.Files = files.Get();
  later.CurrentPreset = Preset.Get();
  EXPECT_TRUE(later.OpenTask(guid));
  EXPECT_EQ(files->GetCount(), 1);
  files->ClearWithObjects(true);

  // Without the task list, the waiting task opens as well.
  taskList.Release();
  // The answer follows the lock itself and turns false as soon as it is released.
  EXPECT_FALSE(TConverterTask::TaskListRunning());
}

std::u16string gHookOutput;
// Starts as true, the opposite of what is expected for two files, so the check fails if the dialog
// is never asked.
bool gHookSingle = true;
// Answers the program-wide hook with a line written by hand. Its fields are separated by bars,
// with the project first and the output third.
bool AnswerDialog(TEncoderOptionsRequest& request) {
  gHookSingle = request.Args.SingleOutput;
  request.Params = request.Args.ProjectFile + u"|0|" + gHookOutput + u"|0|0";
  return true;
}

TEST_F(ConverterTaskTest, WithoutAHookTheProgramsDialogIsAsked) {
  Add(Clip("a.mp4", 1));
  Add(Clip("b.mp4", 1));
  // An empty hook sends CreateTask to the program's own dialog, which the global hook below
  // answers.
  Task.ShowOptions = TConverterTask::TOptionsHook();
  gHookOutput = Dir.U("out/");
  TEncoderOptionsHook saved = std::exchange(EncoderOptionsHook, &AnswerDialog);
  const bool made = Task.CreateTask();
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // would keep the fake in place for later tests.
  EncoderOptionsHook = saved;
  ASSERT_TRUE(made);
  EXPECT_FALSE(gHookSingle);
  Ref<TTaskData> task = ReadBack();
  ASSERT_EQ(task->Outputs->GetCount(), 2);
  // The answer named only a folder, so the second output is made from the second clip's own name.
  EXPECT_EQ(task->Outputs->GetString(1), Dir.U("out/b.converted.mp4"));
}

}  // namespace
