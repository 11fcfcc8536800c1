#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "codecs/MusIcoLoader.h"
#include "codecs/Thumbnails.h"
#include "core/FileAPI.h"
#include "core/List.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "tests/codecs/JpegFixtures.h"

using namespace qv;
using qvtest::Sh;
namespace fs = std::filesystem;

namespace {

// A system bitmap image of the given format filled by a function of (x, y) → 0xAARRGGBB.
template <class F>
TImage* PaintedImage(int32_t w, int32_t h, TPixelFormat* format, F color) {
  auto* bitmap = new TDirectBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(bitmap->RowBytes(y))[x] = color(x, y);
  if (format == pfA8R8G8B8) return ImageFromBitmap(bitmap, true, u"painted");
  TSysBitmap* converted = CreateSysBitmap(w, h, format);
  converted->CopyFrom(bitmap);
  TRefObject::Free(bitmap);
  return ImageFromBitmap(converted, true, u"painted");
}

uint32_t Pixel32(TImage* image, int32_t x, int32_t y) {
  auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  return b->Row32(y)[x];
}

struct TTempFolder {
  fs::path Path;
  TTempFolder() {
    Path = fs::temp_directory_path() / ("qv-thumbs-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(Path);
  }
  ~TTempFolder() { fs::remove_all(Path); }
  std::u16string U16() const { return UTF8ToUnicode(Path.string()); }
};

}  // namespace

TEST(Thumbnails, FitSizeKeepAspectTable) {
  struct TCase {
    int32_t w, h, bw, bh, ew, eh;
  } cases[] = {
      {1000, 500, 160, 120, 160, 80},   // wider than the box
      {500, 1000, 160, 120, 60, 120},   // taller
      {320, 240, 160, 120, 160, 120},   // same aspect takes the second branch
      {50, 20, 160, 120, 160, 64},      // grows to the box
      {4, 10, 1, 10, 1, 2},             // 2.5 rounds to even
      {1000, 1, 100, 100, 100, 1},      // never below one pixel
      {1, 1000, 100, 100, 1, 100},
  };
  for (const TCase& c : cases) {
    TSize s = FitSizeKeepAspect(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(s.cx, c.ew) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    EXPECT_EQ(s.cy, c.eh) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
  }
}

TEST(Thumbnails, ThumbnailKeepsAspectFormatAndContent) {
  // Left half red, right half blue, opaque.
  TImage* image = PaintedImage(400, 200, pfR8G8B8, [](int x, int) { return x < 200 ? 0xFFFF0000u : 0xFF0000FFu; });
  TImage* thumb = MakeThumbnailBitmap(image, TSize{160, 120});
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->Width(), 160);
  EXPECT_EQ(thumb->Height(), 80);
  EXPECT_EQ(thumb->PixelFormat(), pfR8G8B8);
  EXPECT_EQ(Pixel32(thumb, 10, 40) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel32(thumb, 150, 40) & 0xFFFFFF, 0x0000FFu);
  ReleaseImage(thumb);
  ReleaseImage(image);

  // A picture that already fits one side is copied at its own size; alpha makes it premultiplied.
  TImage* narrow = PaintedImage(160, 50, pfA8R8G8B8, [](int, int) { return 0x80FF0000u; });
  thumb = MakeThumbnailBitmap(narrow, TSize{160, 120});
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->Width(), 160);
  EXPECT_EQ(thumb->Height(), 50);
  EXPECT_EQ(thumb->PixelFormat(), pfA8r8g8b8);
  uint32_t p = static_cast<TSysBitmap*>(thumb->GetBitmap())->Row32(10)[10];
  EXPECT_EQ(p >> 24, 0x80u);
  EXPECT_NEAR(int((p >> 16) & 0xFF), 0x80, 1);
  ReleaseImage(thumb);
  ReleaseImage(narrow);

  EXPECT_EQ(MakeThumbnailBitmap(nullptr, TSize{16, 16}), nullptr);
}

TEST(Thumbnails, SolidColorImageAndMediaClassification) {
  TImage* grey = MakeSolidColorImage(TSize{7, 5}, kFailedThumbnailColor);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->Width(), 7);
  EXPECT_EQ(grey->Height(), 5);
  EXPECT_EQ(Pixel32(grey, 6, 4), 0xFF808080u);
  ReleaseImage(grey);

  struct TCase {
    const char16_t* name;
    bool media;
  } cases[] = {{u"a.JPG", true}, {u"/x/clip.mkv", true}, {u"song.flac", true}, {u"b.tiff", true},
               {u"notes.txt", false}, {u"noext", false}, {u"dir.mp4/readme", false}, {u"a.m2ts", true}};
  for (const TCase& c : cases) EXPECT_EQ(ClassifyMediaFile(c.name), c.media) << PathToSystem(c.name);
}

TEST(Thumbnails, BuiltInPicturesLoad) {
  for (TImage* picture : {FolderPicture, FolderBackPicture, FolderFrontPicture}) {
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 200);
    EXPECT_EQ(picture->Height(), 200);
    EXPECT_TRUE(picture->PixelFormat()->HasAlpha);
  }
  // The closed folder is yellow in the middle and clear in its corner.
  uint32_t centre = Pixel32(FolderPicture, 100, 120);
  EXPECT_GT((centre >> 16) & 0xFF, 200u);
  EXPECT_LT(centre & 0xFF, 120u);
  EXPECT_EQ(Pixel32(FolderPicture, 1, 1) >> 24, 0u);
}

TEST(Thumbnails, FolderThumbnailShowsTheFolderAndItsLargestPhotos) {
  TTempFolder folder;
  ASSERT_TRUE(Sh("convert -size 120x90 xc:'#00ff00' '" + (folder.Path / "green.png").string() + "'"));
  ASSERT_TRUE(Sh("convert -size 30x30 xc:'#ff00ff' '" + (folder.Path / "small.png").string() + "'"));
  // A broken picture is skipped, a text file is not a picture.
  ASSERT_TRUE(Sh("printf 'nope' > '" + (folder.Path / "broken.jpg").string() + "'"));
  ASSERT_TRUE(Sh("printf 'x' > '" + (folder.Path / "a.txt").string() + "'"));

  auto list = Ref<TList>::Adopt(new TList());
  EXPECT_EQ(ListFolderImages(folder.U16(), 3, list.Get()), 2);
  for (int32_t i = 0; i < list->Count(); ++i) TRefObject::Free(list->ItemAs<TImage>(i));
  list->Clear();

  TImage* thumb = MakeFolderThumbnail(folder.U16(), TSize{100, 100});
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->Width(), 100);
  EXPECT_EQ(thumb->Height(), 100);
  int green = 0, magenta = 0;
  auto* b = static_cast<TSysBitmap*>(thumb->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      uint32_t p = b->Row32(y)[x] & 0xFFFFFF;
      green += p == 0x00FF00;
      magenta += p == 0xFF00FF;
    }
  // Both photos are visible between the back and the front flap.
  EXPECT_GT(green, 100);
  EXPECT_GT(magenta, 20);
  ReleaseImage(thumb);

  // An empty folder still gets the open folder.
  TTempFolder empty;
  thumb = MakeFolderThumbnail(empty.U16(), TSize{100, 100});
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(Pixel32(thumb, 50, 70) >> 24, 0xFFu);
  ReleaseImage(thumb);
}

// ---- audio-file icons ----

TEST(MusIco, OneStorePerExtensionRenewedWhenReleased) {
  TImage* a = LoadImageFromString("", u"song.mp3");
  TImage* b = LoadImageFromString("irrelevant bytes", u"/music/other.MP3");
  TImage* c = LoadImageFromString("", u"a.wav");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Store(), b->Store());
  EXPECT_NE(a->Store(), c->Store());
  EXPECT_EQ(a->Width(), 256);
  EXPECT_EQ(a->Height(), 256);
  EXPECT_EQ(a->Store()->Params().Name, u"song.mp3");

  TBitmap* first = a->GetBitmap();
  ASSERT_NE(first, nullptr);
  ReleaseImage(a);
  ReleaseImage(b);
  // The old store is gone: the next .mp3 gets a new store with its own picture.
  TImage* d = LoadImageFromString("", u"next.mp3");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Store()->Params().Name, u"next.mp3");
  EXPECT_NE(d->GetBitmap(), nullptr);
  ReleaseImage(d);
  ReleaseImage(c);

  // A nameless stream is not an audio file.
  EXPECT_EQ(LoadImageFromString("not a picture", u""), nullptr);
}

TEST(MusIco, LabelIsCentredAboveTheBottomEdgeAndLevelOneIsHalved) {
  TImage* icon = LoadImageFromString("", u"track.flac");
  ASSERT_NE(icon, nullptr);
  auto* picture = static_cast<TSysBitmap*>(icon->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  ASSERT_NE(picture, nullptr);
  // The label's grey ink (98, 98, 98) over the white page.
  int32_t left = 256, right = -1, top = 256, bottom = -1;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      uint32_t p = picture->Row32(y)[x];
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
      if (r == g && g == bl && r >= 90 && r <= 106) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  ASSERT_GE(right, 0) << "no label drawn";
  EXPECT_NEAR((left + right) / 2.0, 127.5, 4);
  EXPECT_LE(bottom, 255 - 21);
  EXPECT_GE(top, 256 - 21 - 60);
  EXPECT_GT(right - left, 80);  // four letters, 50 pixels high

  TBitmap* half = icon->Store()->GetBitmap(1, pfA8R8G8B8, nullptr);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Width(), 128);
  EXPECT_EQ(half->Height(), 128);
  ReleaseImage(icon);
}

TEST(MusIco, LoadAndReleaseRaceAlwaysHandsOutALiveStore) {
  // Thumbnail threads load and drop the same extension while others do the same: a
  // store whose count already reached zero must never be handed out again.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        TImage* image = LoadImageFromString("", u"x.ogg");
        if (!image || image->Store()->RefCount() < 1) bad++;
        ReleaseImage(image);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(MusIco, BlendBitmapOntoClipsAndBlends) {
  auto dest = Ref<TDirectBitmap>::Adopt(new TDirectBitmap(4, 3, pfA8R8G8B8));
  dest->FillRect(TRect{0, 0, 4, 3}, 0xFF000000u);
  auto src = Ref<TDirectBitmap>::Adopt(new TDirectBitmap(3, 3, pfA8R8G8B8));
  src->FillRect(TRect{0, 0, 3, 3}, 0xFFFFFFFFu);
  reinterpret_cast<uint32_t*>(src->RowBytes(0))[0] = 0x00FFFFFFu;  // alpha 0 leaves the pixel
  BlendBitmapOnto(dest.Get(), src.Get(), 2, -5);                    // y below 0 is taken as 0
  auto px = [&](int x, int y) { return reinterpret_cast<uint32_t*>(dest->RowBytes(y))[x]; };
  EXPECT_EQ(px(1, 1), 0xFF000000u);
  EXPECT_EQ(px(2, 0), 0xFF000000u);
  EXPECT_EQ(px(3, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(px(2, 2) & 0xFFFFFF, 0xFFFFFFu);
}
