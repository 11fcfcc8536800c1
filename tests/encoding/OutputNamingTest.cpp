/*
 * Checks how output files get their names and how captions, levels and percentages become sizes,
 * rates and quality numbers. Tables of inputs and expected results drive much of it, with profiles
 * fed in as INI text. The naming tests use real folders, because the answer depends on what exists
 * on disk: FixOutputExt accepts or refuses a given name, while MakeOutputName builds one from a
 * folder and a base name. The task folder test also moves the configuration into a scratch folder
 * for its duration.
 */
#include "encoding/OutputNaming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "NamingTestUtil.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "encoding/ParamLine.h"
#include "encoding/ProgramData.h"

using namespace qv;
using namespace qvtest;

// Several vendor numbers share a prefix; 0x1AF4 and 0 give an empty one. The prefix selects
// profile keys such as NVidia_QualityRange.
TEST(OutputNaming, VendorPrefixes) {
  struct {
    uint32_t vendor;
    const char16_t* prefix;
  } cases[] = {{0x8086, u"Intel_"}, {0x8087, u"Intel_"}, {0x163C, u"Intel_"}, {0x10DE, u"NVidia_"},
               {0x1002, u"AMD_"},   {0x1022, u"AMD_"},   {0x1AF4, u""},       {0, u""}};
  for (const auto& c : cases) EXPECT_EQ(HWEncoderPrefixOfVendor(c.vendor), c.prefix) << std::hex << c.vendor;
}

// The split works on text alone and the parse supplies defaults: a side that is no number falls
// back by itself, width to 1920 and height to 1080. So "abcx12" splits into "abc" and "12" and
// ends as 1920x12.
TEST(OutputNaming, SplitAndParseSizes) {
  struct {
    const char16_t* caption;
    const char16_t* width;
    const char16_t* height;
    int32_t w, h;
  } cases[] = {
      {u"Full HD (1920x1080)", u"1920", u"1080", 1920, 1080},
      {u"1280x720", u"1280", u"720", 1280, 720},
      {u"HD (1280x720", u"1280", u"720", 1280, 720},  // "(" without ")" runs to the end
      {u"1280X720", u"1280X720", u"", 1920, 1080},     // upper-case X does not split
      {u"1280", u"1280", u"", 1280, 1080},
      {u"abcx12", u"abc", u"12", 1920, 12},
      {u"", u"", u"", 1920, 1080},
  };
  for (const auto& c : cases) {
    std::u16string w, h;
    SplitPresetSize(c.caption, w, h);
    EXPECT_EQ(w, c.width) << UnicodeToUTF8(c.caption);
    EXPECT_EQ(h, c.height) << UnicodeToUTF8(c.caption);
    int32_t width = 0, height = 0;
    ParseFrameSize(w, h, width, height);
    EXPECT_EQ(width, c.w) << UnicodeToUTF8(c.caption);
    EXPECT_EQ(height, c.h) << UnicodeToUTF8(c.caption);
  }
}

// A rate becomes hundredths over 100: 23.976 gives 2397.6, rounded to 2398/100. The whole rates
// 24, 30 and 60 are exceptions and turn into 24000/1001, 2997/100 and 5994/100, while 25 and 50
// stay exact.
TEST(OutputNaming, FrameRates) {
  struct {
    double fps;
    int32_t num, den;
  } cases[] = {{24, 24000, 1001}, {30, 2997, 100}, {60, 5994, 100}, {25, 2500, 100}, {23.976, 2398, 100},
               {50, 5000, 100},   {0.125, 12, 100}};  // 12.5 rounds to the even 12
  for (const auto& c : cases) {
    int32_t num = 0, den = 0;
    FpsToRational(c.fps, num, den);
    EXPECT_EQ(num, c.num) << c.fps;
    EXPECT_EQ(den, c.den) << c.fps;
  }
}

// Keys in [main] override built-in values. For the unknown level 7, quality and bit rate take the
// values of level 2, but blur takes 10, as at levels 0 and 1.
TEST(OutputNaming, LevelValuesFromProfileAndDefaults) {
  auto empty = IniFromText("");
  auto profile = IniFromText(
      "[main]\nQualityVidHigh=90\nQualityAudLow=96\nMotionBlurFreqHigh=40\nMotionBlurDecayNorm=5\n");
  struct {
    int32_t level, video, audio, blurFrames, blurFade;
  } defaults[] = {{0, 100, 256, 10, 10}, {1, 71, 192, 10, 10}, {2, 43, 128, 30, 30}, {7, 43, 128, 10, 10}};
  for (const auto& c : defaults) {
    EXPECT_EQ(GetVideoQualityLevel(empty.Get(), c.level), c.video);
    EXPECT_EQ(GetAudioBitrateLevel(empty.Get(), c.level), c.audio);
    EXPECT_EQ(GetMotionBlurFrames(empty.Get(), c.level), c.blurFrames);
    EXPECT_EQ(GetMotionBlurFade(empty.Get(), c.level), c.blurFade);
  }
  EXPECT_EQ(GetVideoQualityLevel(profile.Get(), 0), 90);
  EXPECT_EQ(GetAudioBitrateLevel(profile.Get(), 2), 96);
  // Blur levels run the other way: its High key belongs to level 2, whereas QualityVidHigh belongs
  // to level 0.
  EXPECT_EQ(GetMotionBlurFrames(profile.Get(), 2), 40);
  EXPECT_EQ(GetMotionBlurFade(profile.Get(), 1), 5);
}

// A range names the quality at 0 and at 100; the result lies on the line between them, times 10.
// The built-in range acts like 34,20: 71 gives 34 - 0.71 * 14 = 24.06, so 241. Percentages are not
// clamped: 150 gives 13, so 130. Bit 64 is added to the caller's flags, making 1 into 65.
TEST(OutputNaming, QualityScale) {
  auto empty = IniFromText("");
  // The unreadable Bad_ range falls back to the built-in one, 200 at 100, and not to the
  // unprefixed 20,34, which would give 340.
  auto profile = IniFromText("[main]\nQualityRange=20,34\nNVidia_QualityRange=40,10\nBad_QualityRange=x\n");
  struct {
    const TIniFile* profile;
    const char16_t* prefix;
    int32_t q, value;
  } cases[] = {
      {empty.Get(), u"", 100, 200},   {empty.Get(), u"", 0, 340},     {empty.Get(), u"", 71, 241},
      {empty.Get(), u"", 150, 130},   {profile.Get(), u"", 100, 340}, {profile.Get(), u"", 0, 200},
      {profile.Get(), u"NVidia_", 50, 250}, {profile.Get(), u"Bad_", 100, 200},
  };
  for (const auto& c : cases) {
    int32_t flags = 1;
    EXPECT_EQ(GetQualityValue(c.profile, c.prefix, c.q, flags), c.value) << c.q << UnicodeToUTF8(c.prefix);
    EXPECT_EQ(flags, 65);
  }
}

// The name is changed in place, and only on success: a refused name comes back as it was. The
// profile may write the extension with or without its dot. "|" and "?" are accepted, while a
// newline, a tab, a missing folder, the forbidden folder and a relative name are refused.
TEST(OutputNaming, FixOutputExtChecksFolderAndNames) {
  TScratchFolder dir;
  auto profile = IniFromText("[main]\nExt=mp4\n");
  auto dotted = IniFromText("[main]\nExt=.mkv\n");
  struct {
    const TIniFile* profile;
    std::u16string name, forbidden;
    bool ok;
    std::u16string result;
  } cases[] = {
      {profile.Get(), dir / u"out.avi", u"", true, dir / u"out.mp4"},
      {dotted.Get(), dir / u"out.avi", u"", true, dir / u"out.mkv"},
      {profile.Get(), dir / u"noext", u"", true, dir / u"noext.mp4"},
      {profile.Get(), dir / u"missing/out.avi", u"", false, dir / u"missing/out.avi"},
      {profile.Get(), dir / u"out.avi", dir.Path(), false, dir / u"out.avi"},
      {profile.Get(), dir / u"a|b.avi", u"", true, dir / u"a|b.mp4"},
      {profile.Get(), dir / u"a?b.avi", u"", true, dir / u"a?b.mp4"},
      {profile.Get(), dir / u"a\nb.avi", u"", false, dir / u"a\nb.avi"},
      {profile.Get(), dir / u"a\tb.avi", u"", false, dir / u"a\tb.avi"},
      {profile.Get(), u"out.avi", u"", false, u"out.avi"},
  };
  for (const auto& c : cases) {
    std::u16string name = c.name;
    EXPECT_EQ(FixOutputExt(c.profile, c.forbidden, name), c.ok) << UnicodeToUTF8(c.name);
    EXPECT_EQ(name, c.result);
  }
}

TEST(OutputNaming, MakeOutputNameNumbersPastExistingFiles) {
  TScratchFolder dir;
  auto profile = IniFromText("[main]\nExt=mp4\n");
  std::u16string name;
  MakeOutputName(name, dir.Path(), u"/elsewhere/clip.mov", u"", profile.Get());
  EXPECT_EQ(name, dir / u"clip.mp4");
  // The unnumbered file counts as the first, so with it and numbers 2 and 3 taken the next free
  // name is number 4.
  for (const char16_t* f : {u"clip.mp4", u"clip (2).mp4", u"clip (3).mp4"}) WriteFileText(dir / f, "x");
  MakeOutputName(name, dir.Path(), u"/elsewhere/clip.mov", u"", profile.Get());
  EXPECT_EQ(name, dir / u"clip (4).mp4");

  // A missing or forbidden folder: the base name's own folder.
  MakeOutputName(name, dir / u"nope", dir / u"clip.mov", u"", profile.Get());
  EXPECT_EQ(name, dir / u"clip (4).mp4");
  // dir.Path() is both the wanted and the forbidden folder, so the base's own folder is used;
  // nothing here creates /base.
  MakeOutputName(name, dir.Path(), u"/base/other.mov", dir.Path(), profile.Get());
  EXPECT_EQ(name, u"/base/other.mp4");

  // The line's separators travel escaped; control characters never reach a made name.
  MakeOutputName(name, dir.Path(), u"/x/a|b?c.mov", u"", profile.Get());
  EXPECT_EQ(name, dir / u"a|b?c.mp4");
  // Each control character becomes "_" here, whereas FixOutputExt refuses such a name.
  MakeOutputName(name, dir.Path(), u"/x/a\nb\tc.mov", u"", profile.Get());
  EXPECT_EQ(name, dir / u"a_b_c.mp4");
}

// A leading "?" marks an escaped field; elsewhere "?" separates names. One name holding "|" or "?"
// switches the whole field, and then "%" must be escaped too, or splitting would take it for a
// code: "50%" becomes "50%25".
TEST(OutputNaming, NamesWithLineSeparatorsTravelEscapedAndPlainOnesAsTheyAre) {
  struct {
    std::vector<std::u16string> names;
    std::u16string field;
  } cases[] = {
      {{u"/v/a.mp4"}, u"/v/a.mp4"},
      {{u"/v/a.mp4", u"/v/b 100%.mp4"}, u"/v/a.mp4?/v/b 100%.mp4"},  // plain: "%" untouched
      {{u"/v/a|b.mp4"}, u"?/v/a%7Cb.mp4"},
      {{u"/v/why?.mp4", u"/in|dir/50%.mp4"}, u"?/v/why%3F.mp4?/in%7Cdir/50%25.mp4"},
      {{u"/v/plain.mp4", u"/v/x?y.mp4"}, u"?/v/plain.mp4?/v/x%3Fy.mp4"},
  };
  for (const auto& c : cases) {
    std::u16string field = JoinParamLineNames(c.names);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(SplitParamLineNames(field), c.names) << UnicodeToUTF8(field);
    EXPECT_EQ(FirstParamLineName(field), c.names.front());
  }
  // A whole line keeps its 23 fields, and the parser gives the names back.
  TParamLineFields fields;
  // Unescaped, the "|" in each of the two names would add a field and push 1280 from field 9 to
  // field 11.
  std::u16string line = EncodeParamLineName(u"/h|ome/p?.kro") + u"|0|" + EncodeParamLineName(u"/o|ut/a?b.mp4") +
                        u"|||||||1280|720|aac|libx264|230|25|1|192|44100|0|65|-crf||[1280x720, Normal]";
  ParseParamLine(line, fields);
  EXPECT_EQ(fields.Width, 1280);
  EXPECT_EQ(fields.Description, u"[1280x720, Normal]");
  EXPECT_EQ(SplitParamLineNames(fields.Project), std::vector<std::u16string>{u"/h|ome/p?.kro"});
  EXPECT_EQ(SplitParamLineNames(fields.Output), std::vector<std::u16string>{u"/o|ut/a?b.mp4"});
}

TEST(OutputNaming, BaseInTemporaryRootGoesToVideos) {
  std::u16string root = GetTempRoot();
  ASSERT_FALSE(root.empty());
  auto profile = IniFromText("[main]\nExt=mp4\n");
  std::u16string name;
  MakeOutputName(name, u"", root + u"src.kro", u"", profile.Get());
  std::u16string videos = GetMediaFolder(3, true);
  if (videos.empty()) videos = GetDocumentsFolder(false, true);
  EXPECT_EQ(ExtractFileDir(name, true), videos);
  // Only the first three letters are compared, since a src.mp4 already in that folder would make
  // the name "src (2).mp4".
  EXPECT_EQ(ExtractFileName(name).substr(0, 3), u"src");
  // Below a task's own temporary folder the name stays beside the project.
  MakeOutputName(name, u"", root + u"{task}/src.kro", u"", profile.Get());
  EXPECT_EQ(name, root + u"{task}/src.mp4");
}

namespace {

// The program data of a private configuration folder: its task folder lies in the
// scratch folder.
struct TScratchConfig {
  std::string Saved;
  bool Had;
  explicit TScratchConfig(const std::u16string& config) {
    // Had tells an unset variable from one set to empty text, so the destructor can put back
    // either state.
    const char* old = getenv("XDG_CONFIG_HOME");
    Had = old != nullptr;
    if (old) Saved = old;
    setenv("XDG_CONFIG_HOME", UnicodeToUTF8(config).c_str(), 1);
    // The release follows setenv, so that program data fetched from now on belongs to the new
    // folder. The destructor releases it again before the old value returns.
    ReleaseProgramData();
  }
  ~TScratchConfig() {
    ReleaseProgramData();
    if (Had)
      setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
};

}  // namespace

// Deleting a task deletes its folder: an output is never kept, made or proposed there,
// whichever spelling of the folder names it; names without a base name of their own
// and relative names are no output names.
TEST(OutputNaming, NoOutputLandsInTheTaskFolderOrWithoutABaseName) {
  TScratchFolder dir;
  // Declared after dir and so destroyed first: the environment is restored before the scratch
  // folder is deleted.
  TScratchConfig config(dir / u"config");
  const std::u16string tasks = GetProgramData()->GetTaskFolder();
  // Ends the test unless the task folder lies in the scratch folder, so that nothing below is
  // created in the user's own data.
  ASSERT_EQ(tasks.compare(0, dir.Path().size(), dir.Path()), 0) << UnicodeToUTF8(tasks);
  const std::u16string task = tasks + u"{0A1B2C3D-0000-4000-8000-00000000000A}/";
  ASSERT_TRUE(ForceDirectories(task));
  ASSERT_TRUE(ForceDirectories(dir / u"clips"));
  ASSERT_TRUE(ForceDirectories(dir / u"TaksList2"));
  ASSERT_EQ(symlink(UnicodeToUTF8(task).c_str(), UnicodeToUTF8(dir / u"shortcut").c_str()), 0);

  struct TPlace {
    std::u16string Path;
    bool Inside;
  };
  const TPlace places[] = {
      {tasks, true},
      {task, true},
      {task + u"long10.mp4", true},
      {task + u"../../clips/../TaksList/x/", true},
      {dir / u"shortcut/out.mp4", true},  // a link into a task
      {dir / u"clips/out.mp4", false},
      {dir / u"TaksList2/out.mp4", false},
      {ExtractFileDir(tasks, true), false},  // the user data folder itself
      {u"", false},
  };
  // Paths are resolved before they are compared: the one with "../" steps leads back into the task
  // folder and the shortcut reaches it through a link, while TaksList2 only shares the beginning
  // of the name.
  for (const TPlace& p : places) EXPECT_EQ(LiesInTaskFolder(p.Path), p.Inside) << UnicodeToUTF8(p.Path);

  auto profile = IniFromText("[main]\nExt=mp4\n");
  struct TStored {
    std::u16string Name;
    bool Kept;
  };
  const std::u16string savedFolder = GetCurrentFolder();
  // From here the folder of clips/long10.mp4 can be found, so its refusal is due to being
  // relative. The loop uses EXPECT, which lets the old folder be restored after a mismatch.
  ASSERT_TRUE(SetCurrentFolder(dir.Path()));
  const TStored stored[] = {
      {dir / u"clips/long10.converted.mov", true},
      {task + u"long10.converted.mp4", false},
      {dir / u"shortcut/long10.mp4", false},
      {dir / u"clips/", false},      // a folder
      {dir / u"clips/.mp4", false},  // no base name
      {u"clips/long10.mp4", false},  // relative, though the folder is there
      {u".mp4", false},
  };
  for (const TStored& s : stored) {
    std::u16string name = s.Name;
    EXPECT_EQ(FixOutputExt(profile.Get(), u"", name), s.Kept) << UnicodeToUTF8(s.Name);
  }
  ASSERT_TRUE(SetCurrentFolder(savedFolder));

  std::u16string videos = GetMediaFolder(3, true);
  if (videos.empty()) videos = GetDocumentsFolder(false, true);
  struct TMade {
    std::u16string Folder, Base, Expected;
  };
  // The given folder is tried first, then the base's own, then Videos. A base inside a task still
  // lends its name, with only the last extension replaced: long10.converted.kro gives
  // long10.converted.mp4. Without a file name in the base, "video" stands in.
  const TMade made[] = {
      // The project of a task lies in the task's folder: its outputs go to Videos.
      {u"", task + u"long10.converted.kro", videos + u"long10.converted.mp4"},
      {dir / u"gone/", task + u"long10.converted.kro", videos + u"long10.converted.mp4"},
      // A project without a name of its own.
      {dir / u"gone/", task, videos + u"video.mp4"},
      // A default folder inside the task folder is passed by.
      {task, dir / u"clips/holiday.kro", dir / u"clips/holiday.mp4"},
      {dir / u"clips", task + u"show.kro", dir / u"clips/show.mp4"},
      {dir / u"clips", u"", dir / u"clips/video.mp4"},
  };
  for (const TMade& m : made) {
    std::u16string name;
    MakeOutputName(name, m.Folder, m.Base, u"", profile.Get());
    EXPECT_EQ(name, m.Expected) << UnicodeToUTF8(m.Folder) << " | " << UnicodeToUTF8(m.Base);
  }
}
