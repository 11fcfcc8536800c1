#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/SysJpegLoader.h"
#include "core/FileTestDir.h"
#include "imaging/Image.h"
#include "imaging/ImageFixtures.h"
#include "project/ImageRotation.h"

using namespace qv;
using namespace qvtest;

namespace {

// A small red JPEG (8 × 6), with the EXIF orientation when one is given.
void WriteJpeg(const TTestDir& dir, const std::string& name, int orientation) {
  std::filesystem::create_directories(std::filesystem::path(dir.Sys(name)).parent_path());
  ASSERT_TRUE(RunTool("convert -size 8x6 xc:red '" + dir.Sys(name) + "'"));
  if (orientation > 0) {
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " '" +
                        dir.Sys(name) + "'"));
  }
}

}  // namespace

// Which info file and which entry decide, and when the EXIF orientation is asked.
TEST(ImageRotation, FolderInfoThenExif) {
  TTestDir dir;
  WriteJpeg(dir, "both/a.jpg", 3);
  WriteJpeg(dir, "both/b.jpg", 3);
  dir.Write("both/QuorvaneFolderInfo2.ini", "[a.jpg]\nRotationAngle=6\n[c.png]\nRotationAngle=8\n");
  dir.Write("both/QuorvaneFolderInfo.ini", "[a.jpg]\nRotationAngle=8\n[b.jpg]\nRotationAngle=8\n");
  WriteJpeg(dir, "old/A[1].JPG", 6);
  WriteJpeg(dir, "old/five.jpg", 6);
  WriteJpeg(dir, "old/plain.jpg", 0);
  dir.Write("old/QuorvaneFolderInfo.ini", "[a<1>.jpg]\nRotationAngle=8\n[five.jpg]\nRotationAngle=5\n");
  WriteJpeg(dir, "none/e.jpeg", 8);
  dir.Write("none/p.png", "not even a picture");
  struct {
    const char* file;
    int32_t orientation, angle;
  } cases[] = {
      {"both/a.jpg", 6, 6},     // the second info file wins over the first
      {"both/b.jpg", 3, 3},     // no entry in it: the first file is not read; EXIF decides
      {"both/c.png", 8, 8},     // an entry turns any picture
      {"old/A[1].JPG", 8, 8},   // section "a<1>.jpg"
      {"old/five.jpg", 1, 5},   // an unknown angle turns nothing and keeps EXIF out
      {"old/plain.jpg", 1, 1},  // no entry, no EXIF orientation
      {"none/e.jpeg", 8, 8},    // no info file
      {"none/p.png", 1, 1},     // not a JPEG: EXIF is not read
      {"none/missing.jpg", 1, 1},
  };
  for (const auto& c : cases) {
    int32_t angle = -7;
    EXPECT_EQ(GetImageRotation(dir.U(c.file), angle), c.orientation) << c.file;
    EXPECT_EQ(angle, c.angle) << c.file;
  }
  int32_t angle = -7;
  EXPECT_EQ(GetImageRotation(u"", angle), 1);
  EXPECT_EQ(angle, 1);
  for (const char16_t* ext : {u".jpg", u".jpe", u".jpeg", u".jfif"}) EXPECT_TRUE(IsJpegExtension(ext));
  for (const char16_t* ext : {u".JPG", u".png", u"jpg", u""}) EXPECT_FALSE(IsJpegExtension(ext));
}

// The chooser turns the request: a quarter turn exchanges width and height.
TEST(ImageRotation, ChooserAndLoadedPictures) {
  TTestDir dir;
  WriteJpeg(dir, "r6.jpg", 6);
  WriteJpeg(dir, "r3.jpg", 3);
  WriteJpeg(dir, "r8.jpg", 8);
  WriteJpeg(dir, "r1.jpg", 0);
  struct {
    const char* file;
    TLevelPostProcess proc;
    int32_t width, height;
  } cases[] = {{"r6.jpg", QuarterTurnProc, 6, 8},
               {"r8.jpg", QuarterTurnBackProc, 6, 8},
               {"r3.jpg", HalfTurnProc, 8, 6},
               {"r1.jpg", nullptr, 8, 6}};
  for (const auto& c : cases) {
    TImageParams params;
    params.Name = dir.U(c.file);
    params.Width = 8;
    params.Height = 6;
    EXPECT_EQ(ChooseRotationProcedure(params), c.proc) << c.file;
    EXPECT_EQ(params.Width, c.width) << c.file;
    EXPECT_EQ(params.Height, c.height) << c.file;
  }
  EXPECT_NE(QuarterTurnProc, nullptr);

  // Loaded through the registry: the picture arrives turned.
  std::vector<TImageLoader> saved = ImageLoaders;
  const int32_t savedCount = ImageLoaderCount;
  InitSysJpegLoader();
  TImage* image = LoadImageFromPath(dir.U("r6.jpg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 6);
  EXPECT_EQ(image->Height(), 8);
  EXPECT_EQ(image->GetBitmap()->Width(), 6);
  ReleaseImage(image);
  // A truncated EXIF block: the picture still loads, upright.
  const std::string whole = dir.Read("r6.jpg");
  const size_t app1 = whole.find("\xFF\xE1");
  ASSERT_NE(app1, std::string::npos);
  std::string cut = whole;
  cut[app1 + 2 + 10 + 4] = '\x7F';  // the first directory's offset points far past the end
  dir.Write("cut.jpg", cut);
  int32_t angle = 0;
  EXPECT_EQ(GetImageRotation(dir.U("cut.jpg"), angle), 1);
  image = LoadImageFromPath(dir.U("cut.jpg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 8);
  ReleaseImage(image);
  ImageLoaders = saved;
  ImageLoaderCount = savedCount;
}
