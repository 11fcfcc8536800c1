// End to end: a clip trimmed through the shipped preset's trim group converts into an
// output of the kept length that starts at the kept start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;

// Generates a ten-second clip, lets the shipped preset turn two trim values into a project, and
// moves that project's slide and times into the job's project before the program's encoder runs on
// the job line. The output is then judged by its probed duration and by comparing its first frame
// with a frame of the source.
TEST(TrimConversion, AKeptSpanConvertsIntoAnOutputOfThatSpan) {
  ASSERT_TRUE(LoadLibAV(0));
  qvtest::TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  std::filesystem::create_directories(dir.Sys("clips"));
  const std::string clip = dir.Sys("clips/a.mp4");
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264",
                               "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", clip}),
            0);
  std::u16string line;
  // A failed ASSERT inside the callback only leaves the callback, so this wrapper is what stops
  // the test before it encodes an unedited project.
  ASSERT_NO_FATAL_FAILURE(qvtest::EncoderLineForClip(dir, clip, line, [&](const std::string& projectPath) {
    // The job's project, its slide and times as the shipped preset's trim values make them.
    Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(
        LoadVideoPreset(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/PresetList"), u"Main"));
    ASSERT_TRUE(preset);
    preset->FindProp("Trim:TrimStart")->SetValue("2000");
    preset->FindProp("Trim:TrimLength")->SetValue("5000");
    Ref<TStringList> files = MakeRef<TStringList>();
    files->AddObject(UTF8ToUnicode(clip), preset.Get());
    auto builder = MakeRef<TVideoConvertBuilder>(files.Get());
    Ref<TIniFile> trimmed = Ref<TIniFile>::Adopt(builder->BuildProject(preset.Get(), 0, 1));
    ASSERT_TRUE(trimmed);
    // The single slide ends at the kept length, 5000, not at 2000 + 5000 = 7000 on the clip's own
    // time line.
    ASSERT_EQ(trimmed->ReadString(u"Times", u"opt_synchpos1", u""), u"5000");
    qvtest::EditProject(projectPath, [&](TIniFile* project) {
      for (const char16_t* name : {u"Slide1", u"Times"}) {
        TIniList* target = project->GetSection(name);
        // Without this the clones would be added beside the job's own entries instead of replacing
        // them.
        target->Clear();
        target->AddClonesOf(trimmed->FindSection(name));
      }
    });
  }));
  qvtest::TProgramRun run;
  ASSERT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string output = dir.Sys("out/a.converted.mp4");
  ASSERT_TRUE(std::filesystem::exists(output)) << run.Err();
  auto probe = qvtest::Probe(output);
  std::string duration = probe["format.duration"];
  // Quotes must go first, since atof gives 0 for text that starts with one.
  if (duration.size() >= 2 && duration.front() == '"') duration = duration.substr(1, duration.size() - 2);
  EXPECT_NEAR(std::atof(duration.c_str()), 5.0, 0.1);
  // Its first frame is the clip's frame at 2 s.
  const std::string first = qvtest::ReferenceFrame(output, 0, "rgb24");
  // Frames count from 0, so 2 s at 25 frames per second is frame 50.
  const std::string at2s = qvtest::ReferenceFrame(clip, 50, "rgb24");
  const double psnr = qvtest::Psnr(first, at2s);
  // The frame has been through lossy encoding again, so it can only be close, not equal.
  EXPECT_GE(psnr, 30.0) << psnr;
}
