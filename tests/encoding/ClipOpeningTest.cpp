// A job opens and probes each clip once: the source its clip check opened is the one
// the slide shows, and the project a task builds leaves its opened clip to the job. The
// pictures stay the clip's own, frame for frame.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/KroEncoder.h"
#include "encoding/TaskData.h"
#include "media/OpenedClips.h"
#include "media/VideoSource.h"
#include "render3d/ScreenTestUtil.h"
#include "tests/encoding/NamingTestUtil.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;
using qvtest::FixtureDir;
using qvtest::RunFFmpeg;
using qvtest::RunTool;

namespace {

// Counts the sources the factory makes, by file name.
struct TOpeningCounter {
  static inline TVideoSourceFactory Saved = nullptr;
  static inline std::mutex Lock;
  static inline std::map<std::u16string, int> Counts;
  static TVideoSource* Make(TStream* stream, bool owns, const std::u16string& name, const TVideoOpenOptions& options) {
    {
      std::lock_guard<std::mutex> lock(Lock);
      ++Counts[name];
    }
    return Saved(stream, owns, name, options);
  }
  TOpeningCounter() {
    Counts.clear();
    Saved = std::exchange(VideoSourceFactoryHook, &Make);
  }
  ~TOpeningCounter() { VideoSourceFactoryHook = Saved; }
  static int Of(const std::string& name) {
    std::lock_guard<std::mutex> lock(Lock);
    const auto it = Counts.find(UTF8ToUnicode(name));
    return it == Counts.end() ? 0 : it->second;
  }
};

// A 320x180 clip of 2 s at 25 fps with grain and stereo sound, under a name of its own
// (the parameter cache knows every file opened before).
std::string ClipWithSound(const std::string& name) {
  const std::string path = FixtureDir() + "/" + name;
  std::remove(path.c_str());
  EXPECT_EQ(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2,noise=alls=25:allf=t", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-crf", "10", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-c:a",
                       "aac", path}),
            0);
  return path;
}

// Runs the job over a project into lossless x264 and checks every frame is there and
// the clip's own.
void ConvertAndCheck(const std::string& project, const std::string& clip, const std::string& out) {
  auto job = MakeRef<TKroEncoder>();
  TEncodeJobParams s;
  s.ProjectFile = UTF8ToUnicode(project);
  s.OutputFile = UTF8ToUnicode(out);
  s.VideoEncoder = u"libx264";
  s.ExtraOptions = u"-preset ultrafast -qp 0";  // lossless: the clip's own pictures come out
  s.AudioEncoder = u"aac";
  s.AudioBitRate = 128;
  s.FrameSize = TSize{320, 180};
  s.FrameRateNum = 25;
  s.FrameRateDen = 1;
  s.AudioSampleRate = 44100;
  ASSERT_TRUE(job->Encode2(s)) << UnicodeToUTF8(job->FailureMessage());
  while (!job->IsFinished()) ClockSleepMs(5);
  ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
  job = nullptr;
  std::string count;
  RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
           "stream=nb_read_frames", "-of", "csv=p=0", out},
          &count);
  EXPECT_EQ(std::atoi(count.c_str()), 50);
  for (int n : {0, 1, 24, 49}) EXPECT_TRUE(qvtest::ReferenceFrame(out, n) == qvtest::ReferenceFrame(clip, n)) << n;
}

}  // namespace

TEST(ClipOpening, AJobOpensItsClipOnce) {
  QV_REQUIRE_GL();
  const std::string clip = ClipWithSound("opening-job-clip.mp4");
  const std::string project = FixtureDir() + "/opening-job.kro";
  std::ofstream(project) << "[Main]\nMinorVersion=34\nopt_scr_width=320\nopt_scr_height=180\n[Times]\n"
                            "opt_slidescount=1\nopt_synchpos1=2000\n[Slide1]\nobject container:Root\n  object "
                            "Video:Video\n    ImageIndex=1\n    FileName="
                         << clip << "\n    Duration=2000\n    Angle=0\n  end\nend\n";
  TOpeningCounter counter;
  ConvertAndCheck(project, clip, FixtureDir() + "/opening-job.mp4");
  EXPECT_EQ(TOpeningCounter::Of(clip), 1);
  // Nothing is left open behind the job.
  EXPECT_EQ(OpenedClipCount(), 0);
}

// A task's job: the project is built from the task with the shipped preset (probing
// the clip for its size and length), then converted.
TEST(ClipOpening, ATaskJobOpensItsClipOnceFromProjectBuildToOutput) {
  QV_REQUIRE_GL();
  const std::string clip = ClipWithSound("opening-task-clip.mp4");
  qvtest::TScratchFolder dir;
  const std::u16string task = u"{0A1B2C3D-0000-1111-2222-333344445566}";
  ForceDirectories(dir / task);
  qvtest::WriteFileText(dir / task + u"/TaskData",
                        "PresetName=Main\nPresetMode=1\nParams=old.kro|0|/out/first.mp4|0|0|||||320|180|aac|libx264|"
                        "23|auto|auto|256|44100|0|0|-crf|-x|[320x180, 25 fps]\nitem1=" +
                            clip + "\noutput1=/out/a.mp4\n[file1]\ntime=2000\n");
  auto data = MakeRef<TTaskData>(dir.Path(), task);
  TOpeningCounter counter;
  const std::u16string project = dir / u"job/p.kro";
  std::u16string error;
  TSize size;
  ASSERT_TRUE(data->BuildJobProject(project, 0, &error, UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList"), &size))
      << UnicodeToUTF8(error);
  ASSERT_EQ(size, (TSize{320, 180}));
  ConvertAndCheck(UnicodeToUTF8(project), clip, FixtureDir() + "/opening-task.mp4");
  EXPECT_EQ(TOpeningCounter::Of(clip), 1);
  EXPECT_EQ(OpenedClipCount(), 0);
}

// The store hands a source only to an opening of the same file that decodes the same
// way, makes an opening of an announced file wait for the check's source, and holds
// no more than its limit.
TEST(ClipOpening, TheStoreMatchesOptionsWaitsForAnnouncedChecksAndIsBounded) {
  const std::string clip = ClipWithSound("opening-store-clip.mp4");
  const std::u16string name = UTF8ToUnicode(clip);
  auto open = [&]() {
    return Ref<TVideoSource>::Adopt(OpenVideoSourceEx(
        TFileStream::CreateAndOpen(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), true, name,
        RenderClipOpenOptions()));
  };
  Ref<TVideoSource> source = open();
  ASSERT_TRUE(source);
  const int owner = 0;
  TVideoOpenOptions levelsOnly = RenderClipOpenOptions(), denoised = RenderClipOpenOptions();
  levelsOnly.StabilizationLevel = 10;  // no stabilisation: the level changes nothing
  denoised.Denoise = 1;
  ASSERT_TRUE(KeepOpenedClip(name, RenderClipOpenOptions(), source.Get(), &owner));
  EXPECT_FALSE(KeepOpenedClip(name, RenderClipOpenOptions(), source.Get(), &owner));  // one per file
  EXPECT_EQ(TakeOpenedClip(name, denoised), nullptr);
  EXPECT_EQ(TakeOpenedClip(name + u"x", RenderClipOpenOptions()), nullptr);
  Ref<TVideoSource> taken = Ref<TVideoSource>::Adopt(TakeOpenedClip(name, levelsOnly));
  EXPECT_EQ(taken.Get(), source.Get());
  EXPECT_EQ(OpenedClipCount(), 0);

  // An opening of an announced file gets the check's source, whenever it asks.
  AnnounceOpenedClip(name);
  TVideoSource* waited = nullptr;
  std::thread taker([&] { waited = TakeOpenedClip(name, RenderClipOpenOptions()); });
  ASSERT_TRUE(KeepOpenedClip(name, RenderClipOpenOptions(), source.Get(), &owner));
  EndAnnouncedClip(name);
  taker.join();
  EXPECT_EQ(waited, source.Get());
  TRefObject::Release(waited);

  // A source left before the check (by the project's build) is the check's: a slide
  // asking meanwhile waits for the check's verdict instead of taking it past the check,
  // which would then open the file a second time.
  ASSERT_TRUE(KeepOpenedClip(name, RenderClipOpenOptions(), source.Get()));
  AnnounceOpenedClip(name);
  waited = nullptr;
  std::thread slide([&] { waited = TakeOpenedClip(name, RenderClipOpenOptions()); });
  ClockSleepMs(50);  // the slide asks first, as it does when the check's thread starts late
  TVideoSource* checked = TakeOpenedClip(name, RenderClipOpenOptions(), false);
  EXPECT_EQ(checked, source.Get());
  if (checked) {
    EXPECT_TRUE(KeepOpenedClip(name, RenderClipOpenOptions(), checked, &owner));
    TRefObject::Release(checked);
  }
  EndAnnouncedClip(name);
  slide.join();
  EXPECT_EQ(waited, source.Get());
  if (waited) TRefObject::Release(waited);
  EXPECT_EQ(OpenedClipCount(), 0);

  // Full: a further file is refused; the owner's leftovers are dropped.
  const std::u16string other = name + u".other";
  for (int32_t i = 0; i < kOpenedClipLimit; ++i)
    EXPECT_TRUE(KeepOpenedClip(name + IntToText(i), RenderClipOpenOptions(), source.Get(), &owner));
  EXPECT_FALSE(KeepOpenedClip(other, RenderClipOpenOptions(), source.Get(), &owner));
  ReleaseOpenedClips(&owner);
  EXPECT_EQ(OpenedClipCount(), 0);
}
