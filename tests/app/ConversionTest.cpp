#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "app/TaskJob.h"
#include "app/TaskTool.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/ProgramData.h"
#include "encoding/TaskData.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::Psnr;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::PrepareTask;
using qvtest::TTestDir;

namespace {


void MakeClip(const std::string& path, int seconds, const std::string& size = "320x240") {
  std::string d = std::to_string(seconds);
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d, "-f", "lavfi",
                               "-i", "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path}),
            0);
}

// ffprobe's flat value without its quotes.
std::string Value(std::map<std::string, std::string>& probe, const std::string& key) {
  std::string v = probe[key];
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

int State(const std::u16string& taskFolder, int file) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromFile(CombinePath(taskFolder, u"TaskData"));
  return ini->ReadInteger(u"file" + IntToText(file), u"State", 0);
}

// Frame n of a clip as ffmpeg shows it (turned by the clip's rotation), RGB bytes.
std::string ShownFrame(const std::string& path, int n, const std::string& scale = "") {
  std::string filters = "select=eq(n\\," + std::to_string(n) + ")";
  if (!scale.empty()) filters += ",scale=" + scale;
  std::string out;
  qvtest::RunFFmpeg({"-i", path, "-vf", filters, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &out);
  return out;
}

// Gives the task's first item its own value of the preset's "Resolution".
void SetItemResolution(const std::u16string& task, const std::u16string& value) {
  Ref<TIniFile> data = MakeRef<TIniFile>();
  ASSERT_TRUE(data->LoadFromFile(CombinePath(task, u"TaskData")));
  TIniList* item = data->GetSection(u"file1");
  TIniObject* resolution = item->FindObject(u"Resolution");
  if (!resolution) resolution = Create<TIniObject>(item, u"Resolution", u"Resolution");
  resolution->WriteString(u"value", value);
  ASSERT_TRUE(data->SaveToFile(CombinePath(task, u"TaskData")));
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadLibAV(0));
    std::filesystem::create_directories(Dir.Sys("out"));
    std::filesystem::create_directories(Dir.Sys("clips"));
  }
  // The encoder line of a task made for clips/a.mp4, its project built as p.kro (and
  // changed by edit, when given, before the line is made).
  void EncoderLineForClip(std::u16string& line, const std::function<void(TIniFile*)>& edit = {}) {
    std::function<void(const std::string&)> change;
    if (edit) change = [&](const std::string& project) { qvtest::EditProject(project, edit); };
    qvtest::EncoderLineForClip(Dir, Dir.Sys("clips/a.mp4"), line, change);
  }
  // Starts the task list and waits (up to 60 s) until its first job has started.
  void StartTaskList(TProgramRun& run) {
    ASSERT_TRUE(run.Start({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt")));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.Err().find("started") == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(run.Err().find("started"), std::string::npos) << run.Err();
  }
  TTestDir Dir;
};

TEST_F(ConversionTest, TwoClipsWithSoundBecomeTwoCheckedOutputs) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  MakeClip(Dir.Sys("clips/b.mp4"), 1);
  std::u16string task;
  {
    TScratchProgram program(Dir.Sys("config"));
    task = PrepareTask(Dir, {Dir.Sys("clips/a.mp4"), Dir.Sys("clips/b.mp4")});
  }
  ASSERT_FALSE(task.empty());
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  std::string err = run.Err();
  EXPECT_NE(err.find("job 1/2 started"), std::string::npos) << err;
  EXPECT_NE(err.find("job 2/2 finished"), std::string::npos) << err;
  for (const char* name : {"out/a.converted.mp4", "out/b.converted.mp4"}) {
    SCOPED_TRACE(name);
    auto probe = qvtest::Probe(Dir.Sys(name));
    EXPECT_EQ(Value(probe, "streams.stream.0.codec_type"), "video");
    EXPECT_EQ(Value(probe, "streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(Value(probe, "streams.stream.1.codec_type"), "audio");
    EXPECT_EQ(Value(probe, "streams.stream.1.codec_name"), "aac");
    double duration = atof(Value(probe, "format.duration").c_str());
    EXPECT_GT(duration, 0.8);
    EXPECT_LT(duration, 1.5);
  }
  EXPECT_EQ(State(task, 1), 1);
  EXPECT_EQ(State(task, 2), 1);
  Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(task), ExtractFileName(task));
  EXPECT_GT(data->FPS, 0);
  EXPECT_GT(data->TimeElapsed, 0);
  EXPECT_FALSE(Dir.Exists("config/Quorvane/task.run"));
}

TEST_F(ConversionTest, EncoderModeEncodesTheProjectOfALine) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  std::u16string line;
  ASSERT_NO_FATAL_FAILURE(EncoderLineForClip(line));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  auto probe = qvtest::Probe(Dir.Sys("out/a.converted.mp4"));
  EXPECT_EQ(Value(probe, "streams.stream.0.codec_name"), "h264");
  EXPECT_NE(run.Err().find("encode 1/1 finished"), std::string::npos) << run.Err();
}

TEST_F(ConversionTest, AFailingTaskIsSkippedAndTheNextOneStillRuns) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  MakeClip(Dir.Sys("clips/b.mp4"), 1);
  std::u16string bad, gone, good;
  {
    TScratchProgram program(Dir.Sys("config"));
    bad = PrepareTask(Dir, {Dir.Sys("clips/a.mp4")});
    // An encoder the libraries do not have.
    Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(bad), ExtractFileName(bad));
    std::u16string params = data->Params;
    size_t at = params.find(u"|libx264|");
    ASSERT_NE(at, std::u16string::npos);
    data->Params = params.replace(at, 9, u"|nosuchcodec|");
    ASSERT_TRUE(data->Save());
    MakeClip(Dir.Sys("clips/gone.mp4"), 1);
    gone = PrepareTask(Dir, {Dir.Sys("clips/gone.mp4")});
    std::filesystem::remove(Dir.Sys("clips/gone.mp4"));
    good = PrepareTask(Dir, {Dir.Sys("clips/b.mp4")});
  }
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 1) << run.Err();
  EXPECT_EQ(State(bad, 1), 2);
  EXPECT_EQ(State(gone, 1), 2);
  EXPECT_EQ(State(good, 1), 1);
  EXPECT_TRUE(Dir.Exists("out/b.converted.mp4"));
  EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
  const std::string err = run.Err();
  EXPECT_NE(err.find("cannot start: The clip " + Dir.Sys("clips/gone.mp4") + " cannot be converted: not found."),
            std::string::npos) << err;
  // Each job's cause is told once, on its own line.
  EXPECT_EQ(err.find("Error: "), std::string::npos) << err;
}

// The next job of a task is prepared while the one before it drains: the outputs are
// the same, byte for byte, as when each job is prepared at its own start.
TEST_F(ConversionTest, ABatchPreparedAheadWritesTheSameBytesAsOnePreparedJobByJob) {
  const std::vector<std::string> clips{Dir.Sys("clips/a.mp4"), Dir.Sys("clips/b.mp4"), Dir.Sys("clips/c.mp4")};
  for (const std::string& clip : clips) MakeClip(clip, 1);
  std::vector<std::string> outputs[2];
  for (const int ahead : {1, 0}) {
    SCOPED_TRACE(ahead ? "prepared ahead" : "prepared at each start");
    std::filesystem::remove_all(Dir.Sys("config"));
    std::filesystem::remove_all(Dir.Sys("out"));
    std::filesystem::create_directories(Dir.Sys("out"));
    {
      TScratchProgram program(Dir.Sys("config"));
      ASSERT_FALSE(PrepareTask(Dir, clips).empty());
    }
    TProgramRun run;
    run.Env = {"QV_PREPARE_AHEAD=" + std::to_string(ahead), "QV_JOB_TIMES=1"};
    ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
    const std::string err = run.Err();
    if (!ahead) EXPECT_EQ(err.find("next job prepared"), std::string::npos) << err;
    // How often a job was ready ahead depends on the machine's pace (a drain shorter
    // than the main thread's turn leaves nothing to prepare); told, not required.
    size_t prepared = 0;
    for (size_t at = 0; (at = err.find("next job prepared", at)) != std::string::npos; ++at) ++prepared;
    if (ahead) std::printf("jobs prepared ahead: %zu of 2\n", prepared);
    for (const char* name : {"a", "b", "c"}) {
      const std::string bytes = Dir.Read("out/" + std::string(name) + ".converted.mp4");
      EXPECT_GT(bytes.size(), 1000u) << name;
      outputs[ahead].push_back(bytes);
    }
  }
  ASSERT_EQ(outputs[0].size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "output " << i + 1 << " differs";
}

// A phone clip stored sideways with a rotation tag converts to the picture its player
// shows: upright, in a portrait frame, filling it.
TEST_F(ConversionTest, AClipTurnedByItsRotationTagConvertsUpright) {
  for (const char* angle : {"90"}) {
    SCOPED_TRACE(angle);
    const std::string stored = Dir.Sys("clips/stored.mp4"), clip = Dir.Sys("clips/turned" + std::string(angle) + ".mp4");
    // The matrix is named so that the colours compare (untagged clips are read differently).
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", stored}),
              0);
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + angle, clip}), 0);
    {
      TScratchProgram program(Dir.Sys("config"));
      ASSERT_FALSE(PrepareTask(Dir, {clip}).empty());
    }
    TProgramRun run;
    ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
    const std::string output = Dir.Sys("out/turned" + std::string(angle) + ".converted.mp4");
    const std::string ours = ShownFrame(output, 12);
    ASSERT_EQ(ours.size(), size_t(240 * 320 * 3)) << "not shown as a 240x320 picture";
    const std::string reference = ShownFrame(clip, 12, "240:320");
    ASSERT_EQ(reference.size(), ours.size());
    // A picture left sideways or out of place scores below 10 dB.
    EXPECT_GT(Psnr(ours, reference), 25.0);
  }
}

// Clips of the kinds users bring, each its own task in one run: every output has the
// clip's frames and length, a 44.1 kHz stereo sound track, and the clip's picture.
TEST_F(ConversionTest, ClipsOfManyKindsConvertWithTheirPictureAndSound) {
  const std::string src = "testsrc2=size=320x240:rate=25:duration=1";
  const std::vector<std::string> video = {"-c:v", "libx264", "-preset", "ultrafast", "-colorspace", "bt709"};
  struct TCase {
    std::string file;
    std::vector<std::string> args;  // after the inputs
    bool sound;
  };
  const std::vector<TCase> cases = {
      {"ten bit, no sound, ñame é.mp4", {"-pix_fmt", "yuv420p10le"}, false},
      {"full range, mono 48k.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2", "-c:a", "pcm_s16le", "-ac", "1"},
       true},
  };
  std::vector<std::string> clips;
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", src};
    if (c.sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"});
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    clips.push_back(Dir.Sys("clips/" + c.file));
    args.push_back(clips.back());
    ASSERT_EQ(qvtest::RunFFmpeg(args), 0) << c.file;
  }
  {
    TScratchProgram program(Dir.Sys("config"));
    for (const std::string& clip : clips) ASSERT_FALSE(PrepareTask(Dir, {clip}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string name = cases[i].file.substr(0, cases[i].file.rfind('.'));
    const std::string output = Dir.Sys("out/" + name + ".converted.mp4");
    auto probe = qvtest::Probe(output);
    EXPECT_EQ(Value(probe, "streams.stream.0.width"), "320");
    EXPECT_EQ(Value(probe, "streams.stream.0.height"), "240");
    EXPECT_EQ(Value(probe, "streams.stream.0.nb_frames"), "25");
    // Clips without sound get a silent track.
    EXPECT_EQ(Value(probe, "streams.stream.1.codec_type"), "audio");
    EXPECT_EQ(Value(probe, "streams.stream.1.sample_rate"), "44100");
    EXPECT_EQ(Value(probe, "streams.stream.1.channels"), "2");
    EXPECT_NEAR(atof(Value(probe, "streams.stream.1.duration").c_str()), 1.0, 0.1);
    const double psnr = Psnr(ShownFrame(output, 12), ShownFrame(clips[i], 12));
    RecordProperty("psnr" + std::to_string(i), std::to_string(psnr));
    // About 26-30 dB here (two lossy generations of a sharp test picture); a wrong
    // range or matrix comes out below 23.
    EXPECT_GT(psnr, 25.0);
  }
}

// An anamorphic clip (720x480 samples of 32:27, 16:9 on screen) converted at its own
// size keeps its samples and says so, so it shows as the clip does; converted at a
// square-pixel 16:9 preset size it fills the frame without bars.
TEST_F(ConversionTest, AnamorphicClipShowsAsTheClipDoes) {
  const std::string own = Dir.Sys("clips/wide.mp4"), sized = Dir.Sys("clips/wide720p.mp4");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25:duration=1", "-vf", "setsar=32/27",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace",
                               "bt709", own}),
            0);
  std::filesystem::copy_file(own, sized);
  {
    TScratchProgram program(Dir.Sys("config"));
    ASSERT_FALSE(PrepareTask(Dir, {own}).empty());
    const std::u16string task = PrepareTask(Dir, {sized});
    ASSERT_FALSE(task.empty());
    ASSERT_NO_FATAL_FAILURE(SetItemResolution(task, u"1280x720"));
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();

  const std::string wide = Dir.Sys("out/wide.converted.mp4");
  auto probe = qvtest::Probe(wide);
  EXPECT_EQ(Value(probe, "streams.stream.0.width"), "720");
  EXPECT_EQ(Value(probe, "streams.stream.0.height"), "480");
  EXPECT_EQ(Value(probe, "streams.stream.0.sample_aspect_ratio"), "32:27");
  // Both shown by their sample shape, as a player does.
  const double shown = Psnr(ShownFrame(wide, 12, "854:480"), ShownFrame(own, 12, "854:480"));
  RecordProperty("psnr_own_size", std::to_string(shown));
  // A picture shrunk between bars scores about 11 dB.
  EXPECT_GT(shown, 25.0);

  const std::string square = Dir.Sys("out/wide720p.converted.mp4");
  probe = qvtest::Probe(square);
  EXPECT_EQ(Value(probe, "streams.stream.0.width"), "1280");
  EXPECT_EQ(Value(probe, "streams.stream.0.height"), "720");
  const std::string sar = Value(probe, "streams.stream.0.sample_aspect_ratio");
  EXPECT_TRUE(sar == "1:1" || sar == "N/A" || sar.empty()) << sar;
  const double filled = Psnr(ShownFrame(square, 12), ShownFrame(own, 12, "1280:720"));
  RecordProperty("psnr_preset_size", std::to_string(filled));
  EXPECT_GT(filled, 25.0);
}

// An item whose own size is one no picture has fails its job, and the job's line names
// that size as the fault, not the clip, whose size reads well.
TEST_F(ConversionTest, AnItemSizeNoPictureHasIsNamedAsTheFault) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  for (const char16_t* size : {u"0x0", u"-320x-240"}) {
    SCOPED_TRACE(UnicodeToUTF8(size));
    std::filesystem::remove_all(Dir.Sys("config"));
    {
      TScratchProgram program(Dir.Sys("config"));
      const std::u16string task = PrepareTask(Dir, {Dir.Sys("clips/a.mp4")});
      ASSERT_FALSE(task.empty());
      ASSERT_NO_FATAL_FAILURE(SetItemResolution(task, size));
    }
    TProgramRun run;
    EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 120000), 1) << run.Err();
    const std::string err = run.Err();
    EXPECT_NE(err.find("job 1/1 cannot start: The size the task gives the clip " + Dir.Sys("clips/a.mp4") +
                       " cannot be used. The frame size " + UnicodeToUTF8(size) + " is not valid"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("picture size cannot be read"), std::string::npos) << err;
    EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
  }
}

// Music the soundtrack cannot use is left out as before (a silent track, exit code 0),
// and the end line names it and what went with it.
TEST_F(ConversionTest, LeftOutSoundIsNamedInTheEndLine) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  std::ofstream(Dir.Sys("clips/tune.mid")) << "MThd";
  std::u16string line;
  ASSERT_NO_FATAL_FAILURE(EncoderLineForClip(line, [&](TIniFile* project) {
    TIniObject* music = Create<TIniObject>(project->GetSection(u"Main"), u"Music", u"Music");
    TIniObject* item = Create<TIniObject>(music, u"Tune", u"TMusicItem");
    item->WriteString(u"FileName", Dir.U("clips/tune.mid"));
    item->WriteString(u"Duration", u"1000");
  }));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  const std::string err = run.Err();
  const size_t end = err.find("encode 1/1 finished");
  ASSERT_NE(end, std::string::npos) << err;
  const std::string endLine = err.substr(end, err.find('\n', end) - end);
  EXPECT_NE(endLine.find("sound left out: \"" + Dir.Sys("clips/tune.mid") + "\" (MIDI music cannot be converted)"),
            std::string::npos)
      << endLine;
  EXPECT_NE(endLine.find("\"" + Dir.Sys("clips/a.mp4") + "\" (left out with"), std::string::npos) << endLine;
  auto probe = qvtest::Probe(Dir.Sys("out/a.converted.mp4"));
  EXPECT_EQ(Value(probe, "streams.stream.1.codec_type"), "audio");
}

// A music file that is there but does not decode is left out, named, and the show
// converts with its picture.
TEST_F(ConversionTest, UndecodableMusicIsNamedAsLeftOutAndTheShowConverts) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  Dir.Write("clips/tune.mp3", "Not a sound at all, only words.\n");
  std::u16string line;
  ASSERT_NO_FATAL_FAILURE(EncoderLineForClip(line, [&](TIniFile* project) {
    TIniObject* music = Create<TIniObject>(project->GetSection(u"Main"), u"Music", u"Music");
    TIniObject* item = Create<TIniObject>(music, u"Tune", u"TMusicItem");
    item->WriteString(u"FileName", Dir.U("clips/tune.mp3"));
    item->WriteString(u"Duration", u"1000");
  }));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0)
      << run.Err();
  const std::string err = run.Err();
  const size_t end = err.find("encode 1/1 finished");
  ASSERT_NE(end, std::string::npos) << err;
  const std::string endLine = err.substr(end, err.find('\n', end) - end);
  EXPECT_NE(endLine.find("sound left out: \"" + Dir.Sys("clips/tune.mp3") + "\" (it cannot be decoded)"),
            std::string::npos)
      << endLine;
  const std::string ours = ShownFrame(Dir.Sys("out/a.converted.mp4"), 12);
  const std::string reference = ShownFrame(Dir.Sys("clips/a.mp4"), 12);
  ASSERT_EQ(ours.size(), reference.size());
  EXPECT_GT(Psnr(ours, reference), 28.0);
}

// A picture of the show that cannot be loaded when the frames are made fails the job,
// naming the file, and leaves nothing under the output's name: its placeholder belongs
// to the preview.
TEST_F(ConversionTest, APictureThatCannotBeLoadedFailsTheJobAndLeavesNoOutput) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  Dir.Write("clips/words.png", "Only words, no picture.\n");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1",
                               Dir.Sys("clips/cut.png")}),
            0);
  Dir.Write("clips/cut.png", Dir.Read("clips/cut.png").substr(0, 60));
  for (const char* logo : {"clips/words.png", "clips/cut.png", "clips/gone.png"}) {
    SCOPED_TRACE(logo);
    std::u16string line;
    ASSERT_NO_FATAL_FAILURE(EncoderLineForClip(line, [&](TIniFile* ini) { qvtest::SetCentredLogo(ini, Dir.Sys(logo)); }));
    TProgramRun run;
    EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 1)
        << run.Err();
    EXPECT_NE(run.Err().find("\"" + Dir.Sys(logo) + "\" cannot be loaded"), std::string::npos) << run.Err();
    EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Sys("out")))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// ---- The clip's timeline ----------------------------------------------------------------

// A picture that flashes white at the start of every second of its stream, and a tone
// that beeps for the first tenth of every second of its stream.
const std::string kFlashes =
    "testsrc2=size=320x180:rate=25:duration=%,drawbox=w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)'";
const std::string kBeeps = "sine=frequency=1000:duration=%,volume=enable='gte(mod(t\\,1)\\,0.1)':volume=0";

std::string Seconds(std::string source, const std::string& seconds) { return source.replace(source.find('%'), 1, seconds); }

// Times of the flashes (the pictures turning white) and of the beeps (sound after a
// quiet stretch), each on the file's timeline as ffmpeg lays it out: a late picture's
// first frame held from 0, late sound preceded by silence.
std::vector<double> FlashTimes(const std::string& path) {
  std::string frames;
  qvtest::RunFFmpeg({"-i", path, "-map", "0:v", "-fps_mode", "cfr", "-vf", "scale=8:8,format=gray", "-f", "rawvideo", "-"},
                    &frames);
  std::vector<double> times;
  bool before = false;
  for (size_t f = 0; f + 64 <= frames.size(); f += 64) {
    int sum = 0;
    for (size_t i = f; i < f + 64; ++i) sum += static_cast<uint8_t>(frames[i]);
    const bool white = sum / 64 > 200;
    if (white && !before) times.push_back(static_cast<double>(f / 64) / 25);
    before = white;
  }
  return times;
}

std::vector<double> BeepTimes(const std::string& path) {
  std::string pcm;
  qvtest::RunFFmpeg({"-i", path, "-map", "0:a", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "44100", "-f",
                     "s16le", "-"},
                    &pcm);
  std::vector<double> times;
  const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
  size_t quiet = 44100;  // samples since the last loud one
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    if (std::abs(s[i]) > 3000) {
      if (quiet > 44100 / 4) times.push_back(static_cast<double>(i) / 44100);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return times;
}

// The beep that goes with the first flash after a second: seconds after it (negative
// before it); NaN when either is missing.
double SyncOffset(const std::string& path) {
  const std::vector<double> flashes = FlashTimes(path), beeps = BeepTimes(path);
  for (double f : flashes) {
    if (f < 0.9) continue;
    for (double b : beeps)
      if (b >= f - 0.6) return b - f;
    break;
  }
  return NAN;
}

int CountFrames(const std::string& path) {
  std::string out;
  qvtest::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "csv=p=0", path},
                  &out);
  return atoi(out.c_str());
}

// Clips whose streams start and end at different times convert as the ffmpeg tool
// converts them: each stream at its place (silence before late sound, the first picture
// held before a late picture), the picture held while longer sound goes on, a file cut
// short converted as far as it decodes and said so, and a sound track exactly as long as
// the pictures, a one-frame clip included.
TEST_F(ConversionTest, EveryStreamKeepsItsPlaceOnTheClipsTimeline) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};
  struct TCase {
    std::string File;
    std::vector<std::string> Args;  // inputs and options before the file
    bool Sync = false;              // flashes and beeps to compare
    bool Cut = false;               // cut after its 60th picture
  };
  const std::vector<TCase> cases = {
      {"late sound.mkv",
       {"-f", "lavfi", "-i", Seconds(kFlashes, "3"), "-itsoffset", "0.5", "-f", "lavfi", "-i", Seconds(kBeeps, "2.5"),
        "-map", "0:v", "-map", "1:a", "-c:a", "aac"},
       true},
      {"late picture.mkv",
       {"-itsoffset", "0.54", "-f", "lavfi", "-i", Seconds(kFlashes, "2.5"), "-f", "lavfi", "-i", Seconds(kBeeps, "3"),
        "-map", "0:v", "-map", "1:a", "-c:a", "aac"},
       true},
      {"long sound.mp4", {"-f", "lavfi", "-i", Seconds(kFlashes, "2"), "-f", "lavfi", "-i", Seconds(kBeeps, "4"), "-c:a", "aac"}},
      {"cut.mkv", {"-f", "lavfi", "-i", Seconds(kFlashes, "4"), "-f", "lavfi", "-i", Seconds(kBeeps, "4"), "-c:a", "aac"}, false,
       true},
      {"one frame.mp4", {"-f", "lavfi", "-i", Seconds(kFlashes, "1"), "-frames:v", "1"}},
  };
  std::vector<std::string> clips;
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), h264.begin(), h264.end());
    clips.push_back(Dir.Sys("clips/" + c.File));
    args.push_back(clips.back());
    ASSERT_EQ(qvtest::RunFFmpeg(args), 0) << c.File;
    if (c.Cut) {
      std::string positions;
      qvtest::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos", "-of",
                       "csv=p=0", clips.back()},
                      &positions);
      std::istringstream lines(positions);
      std::string line;
      for (int i = 0; i < 61 && std::getline(lines, line);) ++i;
      std::filesystem::resize_file(clips.back(), std::stoull(line));
    }
  }
  {
    TScratchProgram program(Dir.Sys("config"));
    for (const std::string& clip : clips) ASSERT_FALSE(PrepareTask(Dir, {clip}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string err = run.Err();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.File);
    const std::string name = c.File.substr(0, c.File.rfind('.'));
    const std::string output = Dir.Sys("out/" + name + ".converted.mp4");
    // The ffmpeg tool's conversion of the same clip.
    const std::string reference = Dir.Sys("out/" + name + ".ffmpeg.mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", clips[i], "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", reference}), 0);
    // As long as ffmpeg's (whose last picture ends early where the sound goes on); a
    // file cut short gives what ffmpeg decodes from it.
    const int frames = CountFrames(output);
    auto referenceProbe = qvtest::Probe(reference);
    if (c.Cut)
      EXPECT_NEAR(frames, CountFrames(clips[i]), 2);
    else
      EXPECT_NEAR(frames, atof(Value(referenceProbe, "format.duration").c_str()) * 25, 1);
    // No sound lost: every beep of ffmpeg's is there.
    EXPECT_EQ(BeepTimes(output).size(), BeepTimes(reference).size());
    auto probe = qvtest::Probe(output);
    ASSERT_EQ(Value(probe, "streams.stream.1.codec_type"), "audio");
    const double video = atof(Value(probe, "streams.stream.0.duration").c_str());
    const double audio = atof(Value(probe, "streams.stream.1.duration").c_str());
    EXPECT_NEAR(video, frames / 25.0, 0.001);
    // Within one AAC frame of the pictures.
    EXPECT_NEAR(audio, video, 0.0233);
    if (c.Sync) {
      const double expected = SyncOffset(reference), got = SyncOffset(output);
      ASSERT_FALSE(std::isnan(expected));
      EXPECT_NEAR(got, expected, 0.04);
    }
    std::string line;
    for (size_t p = err.find(" finished: "); p != std::string::npos; p = err.find(" finished: ", p + 1)) {
      std::string l = err.substr(p, err.find('\n', p) - p);
      if (l.find(name + ".converted.mp4") != std::string::npos) line = l;
    }
    ASSERT_FALSE(line.empty()) << err;
    if (c.Cut)
      EXPECT_NE(line.find("the source \"cut.mkv\" ended early, at 2.4"), std::string::npos) << line;
    else
      EXPECT_EQ(line.find("ended early"), std::string::npos) << line;
  }
}

TEST_F(ConversionTest, SigtermCancelsTheJobAndRemovesTheLock) {
  MakeClip(Dir.Sys("clips/long.mp4"), 30, "640x360");
  MakeClip(Dir.Sys("clips/b.mp4"), 1);
  std::u16string task;
  {
    TScratchProgram program(Dir.Sys("config"));
    task = PrepareTask(Dir, {Dir.Sys("clips/long.mp4"), Dir.Sys("clips/b.mp4")});
  }
  TProgramRun run;
  ASSERT_NO_FATAL_FAILURE(StartTaskList(run));
  EXPECT_TRUE(Dir.Exists("config/Quorvane/task.run"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto sent = std::chrono::steady_clock::now();
  kill(run.Pid, SIGTERM);
  ASSERT_TRUE(run.Wait(20000)) << "still running 20 s after SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(15));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_FALSE(Dir.Exists("config/Quorvane/task.run"));
  EXPECT_FALSE(Dir.Exists("out/long.converted.mp4"));
  // Recorded as cancelled; the job not started (a session ending) still waits.
  EXPECT_EQ(State(task, 1), 2);
  EXPECT_EQ(State(task, 2), 0);
  Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(task), ExtractFileName(task));
  EXPECT_TRUE(data->JobCancelled(0));
  std::string err = run.Err();
  EXPECT_NE(err.find(UnicodeToUTF8(u"task " + ExtractFileName(task) + u" job 1/2 cancelled\n")), std::string::npos)
      << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;

  // The next run says so first.
  TProgramRun next;
  EXPECT_EQ(next.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err2.txt"), 60000), 0) << next.Err();
  EXPECT_EQ(next.Err().rfind(UnicodeToUTF8(u"quorvane: cancelled in an earlier run, not run again until the task is "
                                           u"restarted: task " + ExtractFileName(task) + u" job 1/2\n"),
                             0),
            0u)
      << next.Err();
}

// Sources whose timestamps restart midway (two transport streams joined, the second
// larger) or start far from zero convert whole, as the ffmpeg tool converts them, and
// nothing is said to be missing. Where the joined part's pictures come in a stream of
// their own, which the clip does not show, the job says which stretch lacks them.
TEST_F(ConversionTest, SourcesWithRestartingOrFarTimestampsConvertWhole) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  auto make = [&](const std::string& file, const std::string& size, const std::string& tone,
                  const std::vector<std::string>& more) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + tone.substr(0, 1),
                                     "-f", "lavfi", "-i", "sine=frequency=" + tone.substr(2) + ":duration=" + tone.substr(0, 1)};
    args.insert(args.end(), h264.begin(), h264.end());
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(Dir.Sys("clips/" + file));
    ASSERT_EQ(qvtest::RunFFmpeg(args), 0) << file;
  };
  ASSERT_NO_FATAL_FAILURE(make("a.ts", "320x240", "1:440", {}));
  ASSERT_NO_FATAL_FAILURE(make("b.ts", "640x360", "1:880", {}));
  ASSERT_NO_FATAL_FAILURE(make("far.mkv", "320x240", "2:440", {"-output_ts_offset", "99999.98"}));
  ASSERT_NO_FATAL_FAILURE(make("c.ts", "320x240", "1:880", {"-streamid", "0:300", "-streamid", "1:257"}));
  Dir.Write("clips/joined.ts", Dir.Read("clips/a.ts") + Dir.Read("clips/b.ts"));
  Dir.Write("clips/moved.ts", Dir.Read("clips/a.ts") + Dir.Read("clips/c.ts"));
  {
    TScratchProgram program(Dir.Sys("config"));
    for (const char* clip : {"clips/joined.ts", "clips/far.mkv", "clips/moved.ts"})
      ASSERT_FALSE(PrepareTask(Dir, {Dir.Sys(clip)}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string err = run.Err();
  EXPECT_EQ(err.find("ended early"), std::string::npos) << err;
  // The one note, on the moved pictures' line: from the end of the first part's
  // pictures to the end of the clip.
  const std::string said = "the pictures of the source \"moved.ts\" could not be read from 1.0";
  const size_t note = err.find(said);
  ASSERT_NE(note, std::string::npos) << err;
  const size_t line = err.rfind('\n', note) + 1;
  const std::string noted = err.substr(line, err.find('\n', note) - line);
  EXPECT_NE(noted.find("moved.converted.mp4 ("), std::string::npos) << noted;
  EXPECT_NE(noted.find(" s to 2.0", note - line), std::string::npos) << noted;
  EXPECT_EQ(err.find("could not be read", note + said.size()), std::string::npos) << err;
  for (const char* name : {"joined", "far", "moved"}) {
    SCOPED_TRACE(name);
    const std::string source = Dir.Sys(std::string("clips/") + name + (name[0] == 'f' ? ".mkv" : ".ts"));
    const std::string output = Dir.Sys(std::string("out/") + name + ".converted.mp4");
    const std::string reference = Dir.Sys(std::string("out/") + name + ".ffmpeg.mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", reference}), 0);
    ASSERT_NE(err.find(std::string(name) + ".converted.mp4 ("), std::string::npos) << err;
    const int frames = CountFrames(reference);
    EXPECT_NEAR(CountFrames(output), frames, 1);
    auto probe = qvtest::Probe(output), tool = qvtest::Probe(reference);
    EXPECT_NEAR(atof(Value(probe, "format.duration").c_str()), atof(Value(tool, "format.duration").c_str()), 0.05);
    // The last part's pictures are the tool's: the second part of the joined streams
    // scaled to the size of the first. (The tool shows the moved pictures its own way.)
    if (name[0] == 'm') continue;
    for (int n : {frames / 4, frames - 12, frames - 2})
      EXPECT_GT(Psnr(ShownFrame(output, n), ShownFrame(reference, n)), 30.0) << n;
  }
}

// A trim start before the clip or past any length (a task written by hand or damaged)
// converts in bounded time: the decoder is asked for the clip's first or last frame.
TEST_F(ConversionTest, TrimStartsOutsideTheClipConvertInBoundedTime) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  MakeClip(Dir.Sys("clips/b.mp4"), 1);
  {
    TScratchProgram program(Dir.Sys("config"));
    const std::u16string task = PrepareTask(Dir, {Dir.Sys("clips/a.mp4"), Dir.Sys("clips/b.mp4")});
    ASSERT_FALSE(task.empty());
    ASSERT_NO_FATAL_FAILURE(qvtest::SetTrimStart(task, 1, u"-5000"));
    ASSERT_NO_FATAL_FAILURE(qvtest::SetTrimStart(task, 2, u"99999999999999999999"));
  }
  TProgramRun run;
  ASSERT_TRUE(run.Start({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt")));
  if (!run.Wait(120000)) {
    run.Kill();
    FAIL() << "the task list did not end within 120 s:\n" << run.Err();
  }
  EXPECT_EQ(run.ExitCode, 0) << run.Err();
  const std::string err = run.Err();
  EXPECT_NE(err.find("job 1/2 finished"), std::string::npos) << err;
  EXPECT_NE(err.find("job 2/2 finished"), std::string::npos) << err;
  for (const char* name : {"out/a.converted.mp4", "out/b.converted.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CountFrames(Dir.Sys(name)), 25);
  }
}

// SIGTERM while a clip that starts before its time is converted cancels the job on the
// spot: the render thread's wait for the clip's frame never holds the process up.
TEST_F(ConversionTest, SigtermEndsAJobWhoseTrimStartsBeforeTheClip) {
  MakeClip(Dir.Sys("clips/long.mp4"), 30, "640x360");
  {
    TScratchProgram program(Dir.Sys("config"));
    const std::u16string task = PrepareTask(Dir, {Dir.Sys("clips/long.mp4")});
    ASSERT_FALSE(task.empty());
    ASSERT_NO_FATAL_FAILURE(qvtest::SetTrimStart(task, 1, u"-5000"));
  }
  TProgramRun run;
  ASSERT_NO_FATAL_FAILURE(StartTaskList(run));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(run.Pid, SIGTERM);
  // The watchdog would end a hung process after 15 s: ending within 10 s is the job's own
  // cancel.
  if (!run.Wait(10000)) {
    run.Kill();
    FAIL() << "still running 10 s after SIGTERM:\n" << run.Err();
  }
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err().find("did not end in time"), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("job 1/1 cancelled"), std::string::npos) << run.Err();
}

// "|" and "?" are plain characters of file names here, in the clip, its folder, the
// output and the user's home alike.
TEST_F(ConversionTest, NamesWithBarsAndQuestionMarksConvert) {
  std::filesystem::create_directories(Dir.Sys("in|dir"));
  std::filesystem::create_directories(Dir.Sys("out|put"));
  MakeClip(Dir.Sys("in|dir/a|b.mp4"), 1);
  MakeClip(Dir.Sys("in|dir/why?.mp4"), 1);
  std::u16string task;
  std::vector<std::u16string> outputs;
  const std::string home = Dir.Sys("ho|me?");
  {
    TScratchProgram program(home);
    TTaskToolOptions options;
    options.Clips = {Dir.U("in|dir/a|b.mp4"), Dir.U("in|dir/why?.mp4")};
    options.OutputFolder = Dir.U("out|put");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    task = result.TaskFolder;
    outputs = result.Outputs;
  }
  ASSERT_EQ(outputs, (std::vector<std::u16string>{Dir.U("out|put/a|b.converted.mp4"),
                                                  Dir.U("out|put/why?.converted.mp4")}));
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, home, Dir.Sys("err.txt"), 300000), 0) << run.Err();
  for (const std::u16string& output : outputs) {
    SCOPED_TRACE(UnicodeToUTF8(output));
    auto probe = qvtest::Probe(UnicodeToUTF8(output));
    EXPECT_EQ(Value(probe, "streams.stream.0.codec_type"), "video");
  }
  EXPECT_EQ(State(task, 1), 1);
  EXPECT_EQ(State(task, 2), 1);
  // One clip alone: its output comes from the line's own output field.
  {
    TScratchProgram program(home);
    TTaskToolOptions options;
    options.Clips = {Dir.U("in|dir/why?.mp4")};
    options.OutputFolder = Dir.U("out|put");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    EXPECT_EQ(result.Outputs, std::vector<std::u16string>{Dir.U("out|put/why?.converted.mp4")});
  }
}

// Every name a task can store converts the picture of its own clip, not an error
// picture nor another file; a name a stored path cannot carry is refused at the check,
// naming the file.
TEST_F(ConversionTest, EveryStorableNameConvertsItsOwnPicture) {
  const std::vector<std::string> names = {
      "a|b.mp4",  "why?.mp4",       "star*.mp4",  "50%off%.mp4", "semi;colon.mp4", "com,ma.mp4", "dq\"uote.mp4",
      "sq'uote.mp4", "-lead.mp4", " lead blank.mp4", "\xC3\x9Cml\xC3\xA4ut \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAC.mp4"};
  std::filesystem::create_directories(Dir.Sys("in|names"));
  std::vector<std::string> clips;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each clip its own colours, so that a clip converted in place of another shows.
    const std::string made = Dir.Sys("clips/" + std::to_string(i) + ".mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-vf",
                                 "hue=h=" + std::to_string(i * 33), "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-colorspace", "bt709", made}),
              0);
    clips.push_back(Dir.Sys("in|names/") + names[i]);
    std::filesystem::rename(made, clips.back());
  }
  // The part before the bar is a clip too: a name cut at its "|" converts the wrong one.
  std::filesystem::copy_file(clips[2], Dir.Sys("in|names/a"));
  std::u16string task;
  std::vector<std::u16string> outputs;
  {
    TScratchProgram program(Dir.Sys("config"));
    TTaskToolOptions options;
    for (const std::string& c : clips) options.Clips.push_back(UTF8ToUnicode(c));
    options.OutputFolder = Dir.U("out");
    TTaskToolResult result;
    ASSERT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    task = result.TaskFolder;
    outputs = result.Outputs;
    // Names a stored path cannot carry: refused before a task is made.
    for (const std::string bad : {"back\\slash.mp4", "line\nbreak.mp4", "tab\tbed.mp4", "end blank.mp4 "}) {
      SCOPED_TRACE(bad);
      const std::string file = Dir.Sys("in|names/") + bad;
      std::filesystem::copy_file(clips[0], file);
      TTaskToolOptions refused;
      refused.Clips = {UTF8ToUnicode(file)};
      refused.OutputFolder = Dir.U("out");
      TTaskToolResult answer;
      EXPECT_FALSE(MakeConversionTask(refused, answer));
      const std::string error = UnicodeToUTF8(answer.Error);
      const std::string shown = bad == std::string("line\nbreak.mp4") ? Dir.Sys("in|names/line\\x0Abreak.mp4")
                                : bad == std::string("tab\tbed.mp4")    ? Dir.Sys("in|names/tab\\x09bed.mp4")
                                                                       : "The clip " + file + " cannot be converted: its name";
      EXPECT_NE(error.find(shown), std::string::npos) << error;
      EXPECT_TRUE(answer.TaskFolder.empty());
    }
  }
  ASSERT_EQ(outputs.size(), names.size());
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(State(task, int(i) + 1), 1);
    const std::string ours = ShownFrame(UnicodeToUTF8(outputs[i]), 12, "160:120");
    const std::string reference = ShownFrame(clips[i], 12, "160:120");
    ASSERT_EQ(ours.size(), size_t(160 * 120 * 3));
    ASSERT_EQ(reference.size(), ours.size());
    // An error picture or another clip's colours score far below.
    EXPECT_GT(Psnr(ours, reference), 28.0);
  }
}

// Every kind of unusable clip fails its job with the clip and why, first and once.
TEST_F(ConversionTest, UnusableClipsAreNamedWithTheirCause) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-f", "mp4",
                               Dir.Sys("sound.mp4")}),
            0);
  const std::string good = Dir.Read("clips/a.mp4");
  std::string noise(16384, '\0');
  uint32_t seed = 12345;
  for (char& b : noise) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  struct {
    const char* clip;
    std::string content;  // what replaces the clip once the task is made
    const char* why;
  } cases[] = {
      {"empty.mp4", "", "the file is empty"},
      {"text.mp4", "Only words.\n", "not a video file"},
      {"noise.mp4", noise, "not a video file"},
      {"cut.mp4", good.substr(good.size() / 2), "not a video file"},
      {"sound.mp4", Dir.Read("sound.mp4"), "it holds no video stream"},
      {"folder.mp4", "", "it is a folder, not a video file"},
  };
  {
    TScratchProgram program(Dir.Sys("config"));
    for (const auto& c : cases) {
      Dir.Write(std::string("clips/") + c.clip, good);
      PrepareTask(Dir, {Dir.Sys(std::string("clips/") + c.clip)});
      std::filesystem::remove(Dir.Sys(std::string("clips/") + c.clip));
      if (std::string(c.clip) == "folder.mp4")
        std::filesystem::create_directories(Dir.Sys("clips/folder.mp4"));
      else
        Dir.Write(std::string("clips/") + c.clip, c.content);
    }
  }
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 1) << run.Err();
  const std::string err = run.Err();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string cause = "The clip " + Dir.Sys(std::string("clips/") + c.clip) + " cannot be converted: " + c.why + ".";
    size_t at = err.find(cause);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_TRUE(err.compare(at - 8, 8, "failed: ") == 0 || err.compare(at - 14, 14, "cannot start: ") == 0) << err;
    EXPECT_EQ(err.find(cause, at + 1), std::string::npos) << err;
  }
  EXPECT_EQ(err.find("Cannot create file"), std::string::npos) << err;
}

// The item size of item 1 of a task, as the converter window stores it.
void SetItemSize(const std::u16string& task, const std::u16string& size) {
  Ref<TIniFile> data = MakeRef<TIniFile>();
  ASSERT_TRUE(data->LoadFromFile(CombinePath(task, u"TaskData")));
  TIniObject* resolution = TIniList::FindObject(data->FindSection(u"file1"), u"Resolution");
  ASSERT_TRUE(resolution);
  resolution->GetValue(u"value")->SetString(size);
  ASSERT_TRUE(data->SaveToFile(CombinePath(task, u"TaskData")));
}

// Caps the address space of the programs started while it lives, so that a job the
// program should refuse cannot take the machine's memory should it run after all. Not
// under a sanitizer, which reserves far more address space than it uses.
struct TAddressSpaceCap {
  rlimit Saved{};
  bool Set = false;
  TAddressSpaceCap() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (getrlimit(RLIMIT_AS, &Saved) != 0) return;
    // Far above what a small job reserves (about 3 GB with 8 processors).
    rlimit cap = Saved;
    cap.rlim_cur = std::max<rlim_t>(rlim_t(16) << 30, rlim_t(GetUsableProcessorCount()) << 30);
    if (Saved.rlim_cur != RLIM_INFINITY) cap.rlim_cur = std::min(cap.rlim_cur, Saved.rlim_cur);
    Set = setrlimit(RLIMIT_AS, &cap) == 0;
#endif
  }
  ~TAddressSpaceCap() {
    if (Set) setrlimit(RLIMIT_AS, &Saved);
  }
};

// A job whose frames need more memory than there is is refused before it starts, naming
// its frame size and leaving no output; the task after it converts. The memory
// available is given to the program (QV_MEMORY_AVAILABLE_MB), so the outcome does not
// depend on the machine.
TEST_F(ConversionTest, AnOutputTooLargeForTheMemoryIsRefusedAndTheNextTaskConverts) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  MakeClip(Dir.Sys("clips/b.mp4"), 1);
  std::u16string huge, normal;
  {
    TScratchProgram program(Dir.Sys("config"));
    huge = PrepareTask(Dir, {Dir.Sys("clips/a.mp4")});
    ASSERT_FALSE(huge.empty());
    ASSERT_NO_FATAL_FAILURE(SetItemSize(huge, u"16384x16384"));
    normal = PrepareTask(Dir, {Dir.Sys("clips/b.mp4")});
  }
  TProgramRun run;
  run.Env = {"QV_MEMORY_AVAILABLE_MB=16384"};
  {
    TAddressSpaceCap cap;
    ASSERT_TRUE(run.Start({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt")));
  }
  if (!run.Wait(300000)) run.Kill();
  EXPECT_EQ(run.ExitCode, 1) << run.Err();
  const std::string err = run.Err();
  const std::string refusal = "The frame size 16384x16384 needs about ";
  const size_t at = err.find(refusal);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(" GB of memory to convert, more than the 16 GB available.", at), std::string::npos) << err;
  Ref<TTaskData> refused = MakeRef<TTaskData>(ExtractFileDir(huge), ExtractFileName(huge));
  EXPECT_EQ(refused->GetJobState(0), kJobSkipped);
  EXPECT_NE(UnicodeToUTF8(refused->JobFailure(0)).find(refusal), std::string::npos);
  EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
  EXPECT_EQ(State(normal, 1), 1);
  EXPECT_TRUE(Dir.Exists("out/b.converted.mp4"));
  EXPECT_LT(run.PeakRssKb, 2L << 20) << "the refused job made nothing of its size";
}

// The memory available is the program's figure to go by: with less than any job needs,
// a job of an ordinary size is refused the same way.
TEST_F(ConversionTest, WithTooLittleMemoryAvailableAJobIsRefusedNamingItsSize) {
  MakeClip(Dir.Sys("clips/a.mp4"), 1);
  std::u16string task;
  {
    TScratchProgram program(Dir.Sys("config"));
    task = PrepareTask(Dir, {Dir.Sys("clips/a.mp4")});
  }
  ASSERT_FALSE(task.empty());
  TProgramRun run;
  run.Env = {"QV_MEMORY_AVAILABLE_MB=1"};
  EXPECT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 1) << run.Err();
  EXPECT_NE(run.Err().find("The frame size 320x240 needs about "), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find(" MB of memory to convert, more than the 1 MB available."), std::string::npos) << run.Err();
  EXPECT_EQ(State(task, 1), 2);
  EXPECT_FALSE(Dir.Exists("out/a.converted.mp4"));
}

}  // namespace
