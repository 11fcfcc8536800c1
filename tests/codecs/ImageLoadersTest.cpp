#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/SysBmpLoader.h"
#include "codecs/SysGfxLoader.h"
#include "codecs/SysGifLoader.h"
#include "codecs/SysJpegLoader.h"
#include "codecs/SysPngLoader.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/ImageFixtures.h"

using namespace qv;

// The codecs' initialisation registers the loaders in their fixed order, each once.
TEST(ImageLoaders, RegisteredInOrderAtInitialisation) {
  struct {
    TImageLoadFunc load;
    std::vector<std::u16string> extensions;
  } expected[] = {{&LoadGfxStore, {u".zkgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"}},
                  {&LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"}},
                  {&LoadBmpStore, {u".bmp", u".dib"}},
                  {&LoadPngStore, {u".png"}}};
  ASSERT_GE(ImageLoaderCount, 4);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(ImageLoaders[i].Load, expected[i].load) << i;
    EXPECT_EQ(ImageLoaders[i].Extensions, expected[i].extensions) << i;
  }
  for (TImageLoadFunc load : {&LoadJpegStore, &LoadBmpStore, &LoadPngStore}) {
    int32_t entries = 0;
    for (int32_t i = 0; i < ImageLoaderCount; ++i) entries += ImageLoaders[i].Load == load;
    EXPECT_EQ(entries, 1);
  }
  // The three GIF entries follow, in this order, after the still-image loaders.
  std::vector<std::u16string> gif;
  int32_t firstGif = -1;
  // (A loader under many names, as the graphics container, is not one of them.)
  for (int32_t i = 0; i < ImageLoaderCount; ++i)
    for (const std::u16string& e : ImageLoaders[i].Extensions)
      if (ImageLoaders[i].Extensions.size() == 1)
        if (e.rfind(u".gif", 0) == 0) {
          gif.push_back(e);
          if (firstGif < 0) firstGif = i;
        }
  EXPECT_EQ(gif, (std::vector<std::u16string>{u".gif", u".gif_first_frame", u".gif|framesatlas"}));
  EXPECT_GE(firstGif, 4);
}

// Data in the wrong file: a JPEG named .png is refused (position kept, no other loader for
// ".png"); a PNG named .bmp loads; a PNG's profile is found by its file name.
TEST(ImageLoaders, DataUnderAnotherExtension) {
  qvtest::TTestDir d;
  ASSERT_TRUE(qvtest::RunTool("convert -size 6x4 xc:blue JPG:" + d.Sys("x.png")));
  ASSERT_TRUE(qvtest::RunTool("convert -size 6x4 xc:lime -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc PNG:" +
                              d.Sys("y.bmp")));
  auto stream = qvtest::StreamOf("ab" + d.Read("x.png"));
  stream->SetPosition(2);
  EXPECT_EQ(LoadPngStore(stream.Get(), u"x.png", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 2);
  EXPECT_EQ(LoadImageFromPath(d.U("x.png")), nullptr);

  TImage* image = LoadImageFromPath(d.U("y.bmp"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Store()->ClassInfo(), TPngBitmapStore::StaticClassInfo());
  uint32_t pixel = 0;
  image->GetBitmap()->ReadRow32(&pixel, 0, 0, 0, 1);
  EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
  ReleaseImage(image);

  d.Write("z.png", d.Read("y.bmp"));
  auto profile = Ref<TColorProfile>::Adopt(LoadColorProfileFromFile(d.U("z.png")));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->Data.size(), 580u);
}

// A 32-bit BMP whose alpha bytes are all 0 loads opaque; data that is no BMP answers nil
// with the stream where it was.
TEST(ImageLoaders, BmpLoaderWrapsTheDecodedBitmap) {
  std::string rows;
  for (uint32_t p : {0x00102030u, 0x00405060u, 0x00708090u, 0x00A0B0C0u}) qvtest::Put32(rows, p);
  const std::string bmp = qvtest::MakeBmp(2, 2, 32, 0, {}, rows);
  TImage* image = LoadImageFromStream(qvtest::StreamOf(bmp).Detach(), u"x.bmp", true);
  ASSERT_TRUE(image);
  TBitmap* level0 = image->GetBitmap();
  ASSERT_TRUE(level0);
  EXPECT_EQ(level0->Format(), pfA8R8G8B8);
  uint32_t row[2];
  level0->ReadRow32(row, 0, 0, 1, 2);  // the top row is the last one stored
  EXPECT_EQ(row[0], 0xFF102030u);
  EXPECT_EQ(row[1], 0xFF405060u);
  ASSERT_TRUE(image->Store()->GetBitmap(1, nullptr, nullptr));
  ReleaseImage(image);

  auto stream = qvtest::StreamOf("BMnot a bitmap at all, just text");
  stream->SetPosition(2);
  EXPECT_EQ(LoadBmpStore(stream.Get(), u"x.bmp", false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 2);
}
