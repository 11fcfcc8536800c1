/*
 * Tests run from plain arithmetic (FitSize) through the preview bitmap (MakePreviewDib) to the
 * control that loads a file and paints it offscreen. The pictures have one solid colour, so a
 * single pixel can stand for the whole result. Each bitmap MakePreviewDib returns is freed by the
 * test before its pointer is reused. The last test works on real files: it runs the ImageMagick
 * convert command and needs a .bmp loader registered before the first load.
 */
#include "controls/PicturePreview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui/controls/FrameTestUtil.h"
#include "codecs/SysBmpLoader.h"
#include "core/UString.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

using namespace qv;
using namespace qv::test;

namespace {

// A picture of one colour (0xAARRGGBB with alpha, else 0xRRGGBB).
Ref<TImage> SolidPicture(int32_t w, int32_t h, uint32_t color, bool alpha) {
  TSysBitmap* bitmap = CreateSysBitmap(w, h, alpha ? pfA8R8G8B8 : pfR8G8B8);
  // Without alpha the top byte is forced to FF, so 0x2040C0 is filled as 0xFF2040C0. With alpha
  // the caller's own top byte counts: 0x80FF0000 is half-covering red.
  bitmap->FillRect(TRect{0, 0, w, h}, alpha ? color : (0xFF000000u | color));
  return Ref<TImage>::Adopt(ImageFromBitmap(bitmap, true, u""));
}

// The program registers its picture loaders with the codecs; this program does not.
void EnsureBmpLoader() {
  // The loader list is shared by the whole process, so it is searched first; a .bmp loader that is
  // already there is not joined by a second.
  for (const TImageLoader& loader : ImageLoaders)
    for (const std::u16string& ext : loader.Extensions)
      if (ext == u".bmp") return;
  InitSysBmpLoader();
}

// Packs a pixel as 0xRRGGBB so it compares directly with the colour constants. The row is read as
// three-byte pixels, so the bitmap must be pfR8G8B8.
uint32_t Rgb24(TSysBitmap* b, int32_t x, int32_t y) {
  const TFColor p = b->Row24(y)[x];
  return (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
}

}  // namespace

TEST(PicturePreviewTest, FitSizeKeepsTheShapeAndRoundsHalvesToEven) {
  struct Case {
    int32_t W, H, BoxW, BoxH;
    TSize Fit;
  };
  // The smaller of BoxW / W and BoxH / H is the scale: 4000x1000 in 157x200 takes 157 / 4000, and
  // the height 39.25 becomes 39. FitSize also enlarges, as 100x100 shows, so keeping small
  // pictures small is left to its caller. A zero side in the picture or the box gives 0x0.
  const Case cases[] = {
      {4000, 1000, 157, 200, {157, 39}},  // wide: the box's width
      {1000, 4000, 157, 200, {50, 200}},  // tall: the box's height
      {100, 100, 157, 200, {157, 157}},
      {2, 5, 1, 10, {1, 2}},  // 2.5 rounds to 2
      {2, 7, 1, 20, {1, 4}},  // 3.5 rounds to 4
      {0, 10, 157, 200, {0, 0}},
      {10, 10, 0, 200, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitSize(c.W, c.H, c.BoxW, c.BoxH), c.Fit) << c.W << "x" << c.H << " in " << c.BoxW << "x" << c.BoxH;
}

TEST(PicturePreviewTest, PreviewIsFittedAndSmallPicturesKeepTheirSize) {
  Ref<TImage> wide = SolidPicture(4000, 1000, 0x2040C0, false);
  TSysBitmap* dib = MakePreviewDib(wide.Get(), 157, 200, 0xF0F0F0, true, true);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Width(), 157);
  EXPECT_EQ(dib->Height(), 39);
  EXPECT_EQ(dib->Format(), pfR8G8B8);
  EXPECT_EQ(Rgb24(dib, 80, 20), 0x2040C0u);
  TRefObject::Free(dib);

  Ref<TImage> small = SolidPicture(40, 30, 0x2040C0, false);
  // Fitted, 40x30 would become 157x118; the first of the two flags holds it at its own size.
  dib = MakePreviewDib(small.Get(), 157, 200, 0xF0F0F0, true, true);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Width(), 40);
  EXPECT_EQ(dib->Height(), 30);
  TRefObject::Free(dib);
  dib = MakePreviewDib(small.Get(), 157, 200, 0xF0F0F0, false, true);  // may grow
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Width(), 157);
  TRefObject::Free(dib);

  // A box without width and a missing picture both give null, so a caller has to test the result
  // before using it.
  EXPECT_EQ(MakePreviewDib(small.Get(), 0, 200, 0xF0F0F0, true, true), nullptr);
  EXPECT_EQ(MakePreviewDib(nullptr, 157, 200, 0xF0F0F0, true, true), nullptr);
}

TEST(PicturePreviewTest, TransparentPictureShowsOverTheBackground) {
  Ref<TImage> clear = SolidPicture(20, 20, 0x00FF0000, true);
  Ref<TImage> half = SolidPicture(20, 20, 0x80FF0000, true);
  TSysBitmap* dib = MakePreviewDib(clear.Get(), 100, 100, 0x3366CC, true, true);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Format(), pfR8G8B8);
  // The picture is red under zero alpha; none of that red may reach the result.
  EXPECT_EQ(Rgb24(dib, 10, 10), 0x3366CCu);
  TRefObject::Free(dib);

  dib = MakePreviewDib(half.Get(), 100, 100, 0x0000FF, true, true);
  ASSERT_NE(dib, nullptr);
  const uint32_t mixed = Rgb24(dib, 10, 10);
  // Alpha 0x80 is 128 / 255, so red comes to about 128 and the blue background keeps about 127.
  // The tolerance of 2 allows for rounding.
  EXPECT_NEAR(int((mixed >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR(int(mixed & 0xFF), 127, 2);
  TRefObject::Free(dib);

  // Not opaque: the alpha stays.
  dib = MakePreviewDib(half.Get(), 100, 100, 0x0000FF, true, false);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Format(), pfA8R8G8B8);
  EXPECT_EQ(dib->Row32(10)[10] >> 24, 0x80u);
  TRefObject::Free(dib);
}

TEST(PicturePreviewTest, BoxShowsTheSmallPictureCentredAndClearsForNonPictures) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-preview-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string picture = (dir / "small.bmp").string();
  ASSERT_EQ(std::system(("convert -size 40x30 xc:'#2040C0' BMP3:'" + picture + "'").c_str()), 0);
  // Text under a .bmp name: the extension matches, so the load has to fail on the content.
  std::ofstream(dir / "notes.bmp") << "not a picture";
  const std::string wide = (dir / "wide.bmp").string();
  ASSERT_EQ(std::system(("convert -size 4000x1000 xc:'#2040C0' BMP3:'" + wide + "'").c_str()), 0);

  EnsureBmpLoader();
  TFrameTree tree(157, 200, false);
  auto* box = tree.Add<TPicturePreview>(tree.Root.Get(), TRect{0, 0, 157, 200});
  box->Background = 0xF0F0F0;
  ASSERT_TRUE(box->LoadFromFile(UTF8ToUnicode(picture)));
  Ref<TBitmapDrawSurface> shot = tree.Paint();
  // Centred: (157 - 40) / 2 = 58, (200 - 30) / 2 = 85.
  EXPECT_EQ(PixelOf(shot.Get(), 58, 85), MakeFColor(0x20, 0x40, 0xC0));
  // The last picture pixel: 58 + 40 - 1 = 97 and 85 + 30 - 1 = 114. The three checks after it sit
  // one pixel outside the left, right and top edges.
  EXPECT_EQ(PixelOf(shot.Get(), 97, 114), MakeFColor(0x20, 0x40, 0xC0));
  EXPECT_EQ(PixelOf(shot.Get(), 57, 85), MakeFColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(PixelOf(shot.Get(), 98, 114), MakeFColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(PixelOf(shot.Get(), 70, 84), MakeFColor(0xF0, 0xF0, 0xF0));

  ASSERT_TRUE(box->LoadFromFile(UTF8ToUnicode(wide)));
  // The box keeps the picture at full size; only what it shows is fitted, to 157x39.
  EXPECT_EQ(PictureSizeText(box->Image), u"(4000x1000)");

  // A failed load also drops the picture loaded before it, instead of leaving the wide one up.
  EXPECT_FALSE(box->LoadFromFile(UTF8ToUnicode((dir / "notes.bmp").string())));
  EXPECT_EQ(box->Image, nullptr);
  EXPECT_FALSE(box->LoadFromFile(u"/no/such/file.bmp"));
  shot = tree.Paint();
  // The wide picture would have covered this point (rows 80 to 118), so background here proves
  // that it is gone from the screen too.
  EXPECT_EQ(PixelOf(shot.Get(), 78, 100), MakeFColor(0xF0, 0xF0, 0xF0));
  std::filesystem::remove_all(dir);
}
