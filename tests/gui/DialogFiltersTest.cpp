/*
 * Checks the strings that fill the file type list of a dialog and the lookup of a file name's
 * extension. A filter is a run of caption and mask pairs joined by "|", with the masks of a pair
 * separated by ";". Captions pass through the translate hook, while masks are built from the
 * extension lists.
 */
#include "shell/DialogFilters.h"

#include <gtest/gtest.h>

#include "core/UString.h"
#include "shell/Localize.h"

using namespace qv;

TEST(DialogFiltersTest, EveryKindGivesItsCaptionAndMasks) {
  const std::u16string images = u"*.bmp;*.png;*.gif;*.jpeg;*.jpg;*.jpe;*.jfif;*.zkgfx;*.tif;*.tiff;*.webp";
  const std::u16string video =
      u"*.avi;*.mpg;*.mpeg;*.mpe;*.mp2;*.mov;*.mp4;*.m4v;*.mkv;*.divx;*.xvid;*.3gp;*.wmv;*.flv;*.rm;*.ram;"
      u"*.rmvb;*.mts;*.m2ts;*.m2v;*.m2t;*.f4v;*.webm;*.ts";
  // The position in this array is the kind's number, so the entries must stay in the order of the
  // kinds.
  const std::u16string expected[] = {
      u"All Files|*.*",
      u"Graphic Files|" + images,
      u"Audio Files|*.mp3;*.wma;*.ogg;*.wav;*.m4a;*.flac",
      u"Video Files|" + video,
      u"All Supported|" + images + u";" + video,
      u"Effect Files|*.krof",
      u"Zip archives|*.zip",
      u"Effect Files|*.kroeff",
      u"All Supported|*.zip;*.krof;*.kroeff",
      u"Applications|*.exe",
      u"Glimmerdeck Projects|*.kro",
      u"ScreenSavers|*.scr",
      u"Color Profiles|*.icc;*.icm",
      u"Kro Show|*.kroav;*.krshow;*.exe",
  };
  for (int32_t kind = 0; kind < 14; ++kind) EXPECT_EQ(GetDialogFilter(kind), expected[kind]) << kind;
  EXPECT_EQ(GetDialogFilter(14), expected[0]);  // any other kind
  EXPECT_EQ(GetDialogFilter(-1), expected[0]);
}

TEST(DialogFiltersTest, BuildJoinsPairsAndFallsBackToAllFiles) {
  EXPECT_EQ(BuildDialogFilter({}), u"All Files|*.*");
  // The first 31 characters hold the caption with its bar (12) and three masks with their
  // semicolons (6 + 6 + 7).
  EXPECT_EQ(BuildDialogFilter({dfVideo}).substr(0, 31), u"Video Files|*.avi;*.mpg;*.mpeg;");
  EXPECT_EQ(BuildDialogFilter({dfZip, dfProjects, dfAllFiles}), u"Zip archives|*.zip|Glimmerdeck Projects|*.kro|All Files|*.*");
}

TEST(DialogFiltersTest, CaptionsComeFromTheLanguageFile) {
  // Answers a single key and hands back the default for all others, so one translated and one
  // untranslated caption can be compared.
  SetTranslateHook(
      [](void*, std::u16string& r, const std::u16string& section, const std::u16string& name,
         const std::u16string& def) { r = section == u"Messages" && name == u"SaveDialogZip" ? u"Archives ZIP" : def; },
      nullptr);
  EXPECT_EQ(GetDialogFilter(dfZip), u"Archives ZIP|*.zip");
  EXPECT_EQ(GetDialogFilter(dfScreenSavers), u"ScreenSavers|*.scr");  // missing: the English caption
  // The hook is global; left in place, it would change the zip caption for later tests.
  SetTranslateHook(nullptr, nullptr);
}

TEST(DialogFiltersTest, ExtensionMasksAndIndex) {
  // Leading, trailing and repeated separators must not produce empty masks.
  EXPECT_EQ(ExtensionMasks(u"  a\tbb\ncc "), u"*.a;*.bb;*.cc");  // any control character separates
  EXPECT_EQ(ExtensionMasks(u""), u"");
  // The expected value is the zero-based place in the list, whatever the letter case: bmp, png,
  // gif, jpeg, jpg puts "JPG" at 4. Only the part after the last dot of the file name counts, so a
  // dot in a folder name finds nothing.
  const struct {
    const char16_t* Name;
    const std::u16string* List;
    int32_t Expected;
  } cases[] = {
      {u"photo.JPG", &ImageExtensions, 4},
      {u"/home/u/Photo.Jpeg", &ImageExtensions, 3},
      {u"C:\\Shows\\clip.webm", &VideoExtensions, 22},
      {u"clip.ts", &VideoExtensions, 23},
      {u"noext", &ImageExtensions, -1},
      {u"dot.", &ImageExtensions, -1},
      {u"a.jp", &ImageExtensions, -1},  // a prefix of a token is not a token
      {u"a.mp3", &ImageExtensions, -1},
      {u"dir.png/file", &ImageExtensions, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionIndex(c.Name, *c.List), c.Expected) << UnicodeToUTF8(c.Name);
}
