/*
 * Checks the text line that describes a conversion job: 23 fields separated by "|".
 * TParamLineBuilder makes such a line from settings and a profile, and Fields cuts it apart for
 * comparison by index; ParseParamLine, ReadParamLine and FormatParamLine turn lines into fields
 * and back. Build also works on the disk, reading the project and saving motion blur options in
 * it, so the tests use scratch folders. The encoder test puts a fake probe into a global hook and
 * reads its record from shared variables.
 */
#include "encoding/ParamLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "NamingTestUtil.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/OutputNaming.h"

using namespace qv;
using namespace qvtest;

namespace {

// Starts with one empty field, so n separators give n + 1 fields and blank ones keep their place:
// 22 separators make a full line of 23. Escaped names stay escaped.
std::vector<std::u16string> Fields(const std::u16string& line) {
  std::vector<std::u16string> f(1);
  for (char16_t c : line)
    if (c == u'|')
      f.emplace_back();
    else
      f.back() += c;
  return f;
}

// A project whose first slide shows the clip.
std::u16string WriteProject(const TScratchFolder& dir, const std::u16string& clip) {
  std::u16string project = dir / u"src.kro";
  WriteFileText(project, "[Main]\nopt_scr_width=1920\n[Slide1]\nobject container:Box\n  object clip:Video\n"
                         "    FileName=" + UnicodeToUTF8(clip) + "\n  end\nend\n");
  return project;
}

// The NVidia_ keys name an encoder of their own; Intel_ has an option name but no codec, which
// leads to the software fallback in the encoder test. Without an unprefixed QualityRange the
// built-in range applies, 340 at 0 and 200 at 100.
const char* kProfile =
    "[main]\nCodecV=libx264\nCodecA=aac\nVidCmdLine=-preset medium\nExt=mp4\n"
    "NVidia_CodecV=h264_nvenc\nNVidia_QualityPrefix=-cq\nNVidia_QualityRange=40,10\n"
    "Intel_QualityPrefix=-global_quality\n"
    "[Defaults]\nSampleRate=48000\n";

bool ProbeAnswer = false;
int32_t ProbeCalls = 0;
THardwareProbe LastProbe;
// Takes the place of opening a real encoder: it counts the call, keeps a copy of the request and
// gives the answer chosen beforehand in ProbeAnswer.
bool FakeProbe(const THardwareProbe& probe) {
  ++ProbeCalls;
  LastProbe = probe;
  return ProbeAnswer;
}

struct ProbeHookScope {
  ProbeHookScope() {
    HardwareProbeHook = &FakeProbe;
    ProbeCalls = 0;
  }
  ~ProbeHookScope() { HardwareProbeHook = Saved; }
  // Initialised before the constructor body runs, so it holds the earlier hook and not FakeProbe.
  THardwareProbeHook Saved = HardwareProbeHook;
};

}  // namespace

// Without the custom view the values come from the clip, the levels and the profile: the 64x36
// clip gives fields 9 and 10, level 1 gives 192 for audio, and [Defaults] gives 48000.
TEST(ParamLine, SimpleViewLine) {
  TScratchFolder dir;
  std::u16string clip = MakeClip("pl64x36.mp4", 1, 64, 36, 25);
  std::u16string project = WriteProject(dir, clip);
  auto profile = IniFromText(kProfile);
  TParamLineSettings s;
  s.ProjectFile = project;
  s.OutputText = dir / u"film.avi";
  s.QualityLevel = 1;
  s.QualityCaption = u"Normal";
  s.MotionBlurAllowed = true;
  s.MotionBlurLevel = 2;
  TParamLineBuilder builder(s, profile.Get());
  std::u16string line;
  ASSERT_TRUE(builder.Build(line)) << UnicodeToUTF8(builder.Error());
  auto f = Fields(line);
  ASSERT_EQ(f.size(), 23u) << UnicodeToUTF8(line);
  std::vector<std::u16string> expected = {
      project, u"0", dir / u"film.mp4", u"", u"", u"", u"", u"", u"", u"64", u"36", u"aac", u"libx264",
      u"241",  // level 1 = 71 on the default range
      u"auto", u"auto", u"192", u"48000", u"0", u"65", u"-crf", u"-preset medium", u"[64x36, Normal]"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f[i], expected[i]) << "field " << i;

  // Read back from disk, because Build saves the blur options in the project file; level 2 stands
  // for 30 frames and a fade of 30.
  auto written = MakeRef<TIniFile>();
  ASSERT_TRUE(written->LoadFromFile(project));
  EXPECT_EQ(written->ReadInteger(u"Main", u"opt_motion_blur_frames", -1), 30);
  EXPECT_EQ(written->ReadInteger(u"Main", u"opt_motion_blur_fade", -1), 30);
  EXPECT_EQ(written->ReadInteger(u"Main", u"opt_scr_width", -1), 1920);  // the rest stays

  // A parsed "auto" rate is the first video's.
  TParamLineFields parsed;
  // The line holds only "auto", so parsing has to go through the project to the clip for its 25
  // fps; both must still exist here.
  ParseParamLine(line, parsed);
  EXPECT_EQ(parsed.FpsNum, 25);
  EXPECT_EQ(parsed.FpsDen, 1);
  EXPECT_EQ(parsed.Width, 64);
  EXPECT_EQ(parsed.Output, dir / u"film.mp4");
}

// Typed texts replace the levels, and a text that is no number gets a default: bit rate 1300,
// quality 50, width 1920. Quality 50 on the range 34 to 20 is 27, written as 270.
TEST(ParamLine, CustomViewTable) {
  TScratchFolder dir;
  std::u16string project = WriteProject(dir, u"/none/clip.mp4");
  auto profile = IniFromText(kProfile);
  struct Case {
    const char* name;
    void (*setup)(TParamLineSettings&);
    // fields 9, 10, 12, 13, 14, 15, 19, 21, 22
    std::vector<std::u16string> expected;
  } cases[] = {
      {"bit rate",
       [](TParamLineSettings& s) {
         // In bit rate mode field 13 carries the bit rate itself and the flags stay at 1; quality
         // mode adds 64.
         s.BitrateMode = true;
         s.BitrateText = u"4000";
       },
       {u"1280", u"720", u"libx264", u"4000", u"2997", u"100", u"1", u"-preset medium", u"[1280x720, Mode: 4000]"}},
      {"bad bit rate",
       [](TParamLineSettings& s) {
         s.BitrateMode = true;
         s.BitrateText = u"fast";
       },
       {u"1280", u"720", u"libx264", u"1300", u"2997", u"100", u"1", u"-preset medium", u"[1280x720, Mode: 1300]"}},
      {"quality",
       [](TParamLineSettings& s) { s.QualityText = u"100"; },
       {u"1280", u"720", u"libx264", u"200", u"2997", u"100", u"65", u"-preset medium", u"[1280x720, Mode: 100]"}},
      {"bad quality, size and fast decode",
       [](TParamLineSettings& s) {
         s.QualityText = u"x";
         s.WidthText = u"wide";
         s.FastDecode = s.FastDecodeAllowed = true;
       },
       {u"1920", u"720", u"libx264", u"270", u"2997", u"100", u"65", u"-preset medium -tune fastdecode",
        u"[1920x720, Mode: 50]"}},
      {"lossless",
       [](TParamLineSettings& s) {
         // Lossless adds 32 to the 65 of quality mode, making 97. The quality number is still
         // computed, but the description shows the caption in place of "Mode: 100".
         s.Lossless = true;
         s.QualityText = u"100";
       },
       {u"1280", u"720", u"libx264", u"200", u"2997", u"100", u"97", u"-preset medium", u"[1280x720, Lossless]"}},
      {"low compression",
       [](TParamLineSettings& s) { s.LowCompressionCodec = true; },
       {u"1280", u"720", u"huffyuv", u"0", u"2997", u"100", u"1", u"-preset medium", u"[1280x720, ]"}},
      {"automatic rate",
       [](TParamLineSettings& s) {
         // The automatic rate wins over the "30 fps" caption that the loop sets for each case.
         s.FrameRateAuto = true;
         s.BitrateMode = true;
         s.BitrateText = u"900";
       },
       {u"1280", u"720", u"libx264", u"900", u"auto", u"auto", u"1", u"-preset medium", u"[1280x720, Mode: 900]"}},
  };
  for (const Case& c : cases) {
    TParamLineSettings s;
    s.ProjectFile = project;
    s.OutputText = dir / u"out.mp4";
    s.CustomView = true;
    s.WidthText = u"1280";
    s.HeightText = u"720";
    s.FrameRateAuto = false;
    s.CustomFrameRateCaption = u"30 fps";
    s.ModeCaption = u"Mode";
    s.LosslessCaption = u"Lossless";
    s.AudioBitrateText = u"320";
    s.SampleRateText = u"44100";
    // Runs after the common settings, so that a case can override them.
    c.setup(s);
    std::u16string line;
    ASSERT_TRUE(TParamLineBuilder(s, profile.Get()).Build(line)) << c.name;
    auto f = Fields(line);
    ASSERT_EQ(f.size(), 23u) << c.name;
    // Entry i of expected belongs to field idx[i]: the two lists and the count 9 must change
    // together.
    int idx[] = {9, 10, 12, 13, 14, 15, 19, 21, 22};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f[idx[i]], c.expected[i]) << c.name << " field " << idx[i];
    EXPECT_EQ(f[16], u"320") << c.name;
    EXPECT_EQ(f[17], u"44100") << c.name;
  }
}

// The flags tell the outcome: 65 when the hardware encoder opens, and 1024 more, 1089, when a
// known vendor falls back to software. An empty prefix or AV1 gives 65 and no HW or NoHW in the
// description. After a fallback the option and quality are the unprefixed ones, -crf and 200.
TEST(ParamLine, HardwareEncoderChoice) {
  TScratchFolder dir;
  std::u16string project = WriteProject(dir, u"/none/clip.mp4");
  auto profile = IniFromText(kProfile);
  ProbeHookScope scope;
  struct {
    const char* name;
    std::u16string prefix;
    bool av1, probeAnswer;
    int32_t probes;
    std::u16string codec, quality, option, flags, description;
  } cases[] = {
      {"nvidia opens", u"NVidia_", false, true, 1, u"h264_nvenc", u"100", u"-cq", u"65", u"[1920x1080, High, HW]"},
      {"nvidia fails", u"NVidia_", false, false, 1, u"libx264", u"200", u"-crf", u"1089",
       u"[1920x1080, High, NoHW]"},
      // No prefixed encoder in the profile: software at once, no test set-up.
      {"intel", u"Intel_", false, true, 0, u"libx264", u"200", u"-crf", u"1089", u"[1920x1080, High, NoHW]"},
      {"unknown vendor", u"", false, true, 0, u"libx264", u"200", u"-crf", u"65", u"[1920x1080, High]"},
      {"av1 never", u"NVidia_", true, true, 0, u"libx264", u"200", u"-crf", u"65", u"[1920x1080, High]"},
  };
  for (const auto& c : cases) {
    TParamLineSettings s;
    s.ProjectFile = project;
    s.OutputText = dir / u"out.mp4";
    s.Hardware = true;
    s.VendorPrefix = c.prefix;
    s.UseAV1 = c.av1;
    s.QualityCaption = u"High";
    ProbeAnswer = c.probeAnswer;
    ProbeCalls = 0;
    std::u16string line;
    ASSERT_TRUE(TParamLineBuilder(s, profile.Get()).Build(line)) << c.name;
    auto f = Fields(line);
    EXPECT_EQ(ProbeCalls, c.probes) << c.name;
    EXPECT_EQ(f[12], c.codec) << c.name;
    EXPECT_EQ(f[13], c.quality) << c.name;
    EXPECT_EQ(f[20], c.option) << c.name;
    EXPECT_EQ(f[19], c.flags) << c.name;
    EXPECT_EQ(f[22], c.description) << c.name;
    // LastProbe outlasts a case, so without a call it would still show an earlier request.
    if (c.probes) {
      EXPECT_EQ(LastProbe.VideoEncoder, u"h264_nvenc");
      EXPECT_EQ(LastProbe.Quality, 100);  // 100 on the range 40,10
      // The rate setting is left as in SimpleViewLine, where the line says "auto", yet the probe
      // gets a definite rate.
      EXPECT_EQ(LastProbe.FpsNum, 30000);
    }
  }
}

// A failing Build must leave no trace: the line keeps its text, and no project is created or
// changed. Motion blur is switched on so that options saved too early would show up in the file
// comparison.
TEST(ParamLine, RefusesUnsafeNamesAndKeepsProject) {
  TScratchFolder dir;
  auto profile = IniFromText(kProfile);
  std::u16string project = WriteProject(dir, u"/none/clip.mp4");
  std::string before = ReadFileText(project);
  // The first four projects are not on disk. The fifth is, but its output folder holds a tab, is
  // not created, and has no OutputFolder to fall back on.
  struct {
    std::u16string project, output;
    bool folder;
  } cases[] = {
      {dir / u"a|b.kro", dir / u"out.mp4", false},
      {dir / u"a?b.kro", dir / u"out.mp4", false},
      {dir / u"a\nb.kro", dir / u"out.mp4", false},
      {dir / u"missing.kro", dir / u"out.mp4", false},  // unreadable: not replaced by a stub
      {project, dir / u"sub\tdir/", true},
  };
  for (const auto& c : cases) {
    TParamLineSettings s;
    s.ProjectFile = c.project;
    s.OutputText = c.output;
    s.OutputIsFolder = c.folder;
    s.MotionBlurAllowed = true;
    s.MotionBlurLevel = 1;
    TParamLineBuilder builder(s, profile.Get());
    std::u16string line = u"unchanged";
    EXPECT_FALSE(builder.Build(line)) << UnicodeToUTF8(c.project);
    EXPECT_FALSE(builder.Error().empty());
    EXPECT_EQ(line, u"unchanged");
  }
  EXPECT_FALSE(FileExists(dir / u"missing.kro"));
  EXPECT_EQ(ReadFileText(project), before);

  // Names holding the line's separators travel escaped, keeping all 23 fields.
  {
    ForceDirectories(dir / u"in|dir");
    std::u16string odd = dir / u"why?.kro";
    // Once the file exists, a "?" in its name is no obstacle; the a?b.kro refused above was not on
    // disk.
    WriteFileText(odd, ReadFileText(project));
    TParamLineSettings s;
    s.ProjectFile = odd;
    s.OutputText = dir / u"in|dir/a|b.mov";
    std::u16string line;
    ASSERT_TRUE(TParamLineBuilder(s, profile.Get()).Build(line));
    ASSERT_EQ(Fields(line).size(), 23u);
    TParamLineFields f;
    ParseParamLine(line, f);
    EXPECT_EQ(SplitParamLineNames(f.Project), std::vector<std::u16string>{odd});
    EXPECT_EQ(SplitParamLineNames(f.Output), std::vector<std::u16string>{dir / u"in|dir/a|b.mp4"});
  }

  // A rejected output file gets a made name next to the given folder; a folder
  // output keeps its folder.
  TParamLineSettings s;
  // Nothing creates "gone", so x|y.mp4 is rejected and holiday.mov lends its name, with the
  // profile's extension.
  s.ProjectFile = project;
  s.OutputText = dir / u"gone/x|y.mp4";
  s.OutputFolder = dir.Path();
  s.OutputBaseName = u"/videos/holiday.mov";
  std::u16string line;
  ASSERT_TRUE(TParamLineBuilder(s, profile.Get()).Build(line));
  EXPECT_EQ(Fields(line)[2], dir / u"holiday.mp4");
  s.OutputText = dir.Path();
  s.OutputIsFolder = true;
  ASSERT_TRUE(TParamLineBuilder(s, profile.Get()).Build(line));
  EXPECT_EQ(Fields(line)[2], dir.Path());
}

// A number field that is present but blank or unreadable takes its default, such as 1920x1080,
// quality 1300 or sample rate 44100; one beyond the end of the line is 0. Odd sizes go up to the
// next even number: 1081 becomes 1082 and -3 becomes -2. Fields 3 and 4 depend on the mode: in
// mode 0 they are a size with default 854x480, in mode 3 field 3 is a text.
TEST(ParamLine, ParseTable) {
  struct {
    const char16_t* line;
    int32_t mode, htmlW, htmlH, width, height, quality, fpsNum, fpsDen, abr, rate, preview, flags;
    const char16_t* text3;
    const char16_t* description;
  } cases[] = {
      {u"p|0|o|||||||1919|1081|aac|x|26|25|1|128|48000|0|65|-crf||[d]", 0, 854, 480, 1920, 1082, 26, 25, 1, 128,
       48000, 0, 65, u"", u"[d]"},
      {u"p|x|o|640|360||||||||||||||||||", 0, 640, 360, 1920, 1080, 1300, 0, 0, 256, 44100, 10, 0, u"", u""},
      {u"p|3|o|title|tags|||||2|2|||1|||||||", 3, 0, 0, 2, 2, 1, 0, 0, 256, 44100, 10, 0, u"title", u""},
      {u"p|1|o", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"", u""},
      {u"p|-1|o|+5|-7|||||-3|7|", -1, 5, -7, -2, 8, 0, 0, 0, 0, 0, 0, 0, u"", u""},
      // A quality number beyond 32 bits is no missing one: it stays out of range.
      {u"p|0|o|||||||2|2|||99999999999999999999|", 0, 854, 480, 2, 2, INT32_MAX, 0, 0, 0, 0, 0, 0, u"", u""},
      {u"p|0|o|||||||2|2|||-99999999999999999999|", 0, 854, 480, 2, 2, INT32_MIN, 0, 0, 0, 0, 0, 0, u"", u""},
  };
  for (const auto& c : cases) {
    TParamLineFields f;
    ParseParamLine(c.line, f);
    std::string at = UnicodeToUTF8(c.line);
    EXPECT_EQ(f.Project, u"p") << at;
    EXPECT_EQ(f.Output, u"o") << at;
    EXPECT_EQ(f.Mode, c.mode) << at;
    EXPECT_EQ(f.HtmlWidth, c.htmlW) << at;
    EXPECT_EQ(f.HtmlHeight, c.htmlH) << at;
    EXPECT_EQ(f.Width, c.width) << at;
    EXPECT_EQ(f.Height, c.height) << at;
    EXPECT_EQ(f.Quality, c.quality) << at;
    EXPECT_EQ(f.FpsNum, c.fpsNum) << at;
    EXPECT_EQ(f.FpsDen, c.fpsDen) << at;
    EXPECT_EQ(f.AudioBitrate, c.abr) << at;
    EXPECT_EQ(f.SampleRate, c.rate) << at;
    EXPECT_EQ(f.PreviewSeconds, c.preview) << at;
    EXPECT_EQ(f.Flags, c.flags) << at;
    EXPECT_EQ(f.Text3, c.text3) << at;
    EXPECT_EQ(f.Description, c.description) << at;
  }
}

// A line read and written again carries the same choices; the converter's own lines
// (blank element size, "auto" rates) come back byte for byte.
TEST(ParamLine, WrittenAgainAsRead) {
  // Writing makes defaults explicit: in the line starting "a|x|b|w", x becomes mode 0, the element
  // size 854|480, q 1920, 7 becomes 8 and n 1300, while missing numbers become 0. Blank element
  // sizes in a full mode 0 line stay blank, but the cut-off "a|0|b" gets 0|0.
  struct {
    const char16_t* line;
    const char16_t* written;  // nullptr: the line itself
  } cases[] = {
      {u"a|0|b|||||||640|360|aac|libx264|20|auto|auto|256|44100|0|1|-crf|b a|[640x360, a, b]", nullptr},
      // Odd sizes are read as the even ones the job takes.
      {u"a|0|b|||||||641|361|aac|libx264|20|auto|auto|256|44100|0|1|-crf|b a|[641x361, a, b]",
       u"a|0|b|||||||642|362|aac|libx264|20|auto|auto|256|44100|0|1|-crf|b a|[641x361, a, b]"},
      {u"a?c|4|b|640|360|r1||||1280|720|x|y|20|25|1|192|48000|10|129|-crf||", nullptr},
      {u"a|3|b|title|words|||||1280|720|x|y|20|30000|1001|256|44100|0|0|-q||[1280x720]", nullptr},
      // One term of the rate "auto"; the other stays as given.
      {u"a|0|b|||||||2|2|x|y|20|25|auto|256|44100|0|0|||", nullptr},
      // Short lines and texts that are no numbers take what reading gave them.
      {u"a|0|b", u"a|0|b|0|0|||||0|0|||0|0|0|0|0|0|0|||"},
      {u"a|x|b|w||||||q|7|||n|auto", u"a|0|b|854|480|||||1920|8|||1300|auto|0|0|0|0|0|||"},
      // A quality beyond 32 bits is written as it was given.
      {u"a|0|b|||||||640|360|aac|libx264|99999999999999999999|25|1|256|44100|0|65|-crf||", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.line));
    TParamLineFields read, again;
    // ReadParamLine keeps "auto" for FormatParamLine to write back; ParseParamLine, as
    // SimpleViewLine shows, sets the rate numbers from the first video.
    ReadParamLine(c.line, read);
    const std::u16string written = FormatParamLine(read);
    EXPECT_EQ(UnicodeToUTF8(written), UnicodeToUTF8(c.written ? c.written : c.line));
    ParseParamLine(written, again);
    TParamLineFields parsed;
    ParseParamLine(c.line, parsed);
    // Where the written text differs from the given one, as 642 from 641, both must still parse to
    // the same job.
    EXPECT_EQ(FormatParamLine(again), FormatParamLine(parsed));
    EXPECT_EQ(again.Width, parsed.Width);
    EXPECT_EQ(again.FpsNum, parsed.FpsNum);
    EXPECT_EQ(again.FpsDen, parsed.FpsDen);
    EXPECT_EQ(again.HtmlWidth, parsed.HtmlWidth);
    EXPECT_EQ(again.HtmlHeight, parsed.HtmlHeight);
  }
}

// The output field names a file with a base name of its own, or for one output per
// input an existing folder: a folder given for a single output gets the project's name
// in it; the folder itself is checked, never the one above it.
TEST(ParamLine, FolderOutputsAreCheckedThemselvesAndNamesGetABaseName) {
  TScratchFolder dir;
  auto profile = IniFromText(kProfile);
  const std::u16string project = WriteProject(dir, u"/none/clip.mp4");
  ASSERT_TRUE(ForceDirectories(dir / u"out"));
  // The fallback differs by kind. For a single file, a missing folder or the nameless ".mp4" leads
  // to OutputFolder plus the base name, dir/holiday.mp4; for a folder output it leads to
  // OutputFolder alone. An accepted folder gets its closing "/", so "out" becomes "out/".
  struct {
    std::u16string Output;
    bool Folder;
    std::u16string Expected;
  } cases[] = {
      {dir / u"out/", false, dir / u"out/holiday.mp4"},
      {dir / u"missing/", false, dir / u"holiday.mp4"},
      {dir / u"out/.mp4", false, dir / u"holiday.mp4"},
      {u"relative.mp4", false, dir / u"holiday.mp4"},
      {dir / u"out/", true, dir / u"out/"},
      {dir / u"out", true, dir / u"out/"},
      {dir / u"missing/", true, dir.Path()},
  };
  for (const auto& c : cases) {
    TParamLineSettings s;
    s.ProjectFile = project;
    s.OutputText = c.Output;
    s.OutputIsFolder = c.Folder;
    // OutputFolder exists, so the /videos part of the base name plays no role and only "holiday"
    // is taken from it.
    s.OutputFolder = dir.Path();
    s.OutputBaseName = u"/videos/holiday.mov";
    std::u16string line;
    TParamLineBuilder builder(s, profile.Get());
    ASSERT_TRUE(builder.Build(line)) << UnicodeToUTF8(builder.Error());
    EXPECT_EQ(Fields(line)[2], c.Expected) << UnicodeToUTF8(c.Output) << (c.Folder ? " (folder)" : "");
  }
}
