/*
 * Checks how icon and cursor files are parsed, which entry is picked for a requested size, and how
 * its pixels decode. Fixtures come either from ImageMagick and icotool, run in a temporary folder,
 * or byte by byte from HandMadeIco when a header must be wrong or a file must sit inside a longer
 * stream. Decoded images are compared with ImageMagick's reading of the source PNG. ChooseImage
 * and LoadImage hand back a reference that the caller must release, so non-null results are
 * adopted into a Ref.
 */
#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "core/FileStreams.h"
#include "imaging/IcoFile.h"

using namespace qv;
using namespace qvtest;

namespace {

// The true gives the stream to the TIcoFile, since nothing here releases it. A missing file is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
Ref<TIcoFile> OpenIco(const std::string& path) {
  TStream* stream = OpenFileForReading(UTF8ToUnicode(path));
  EXPECT_TRUE(stream) << path;
  return MakeRef<TIcoFile>(stream, true, UTF8ToUnicode(path));
}

// Pixels of an image that differ from ImageMagick's reading of a PNG (RGBA); the colour
// of a fully transparent pixel does not count.
int32_t Differences(TImage* image, const std::string& png) {
  int32_t w = 0, h = 0;
  std::string rgba = DecodeWithImageMagick(png, w, h);
  EXPECT_EQ(w, image->Width());
  EXPECT_EQ(h, image->Height());
  // A size mismatch, or a PNG that could not be decoded (0 x 0), gives -1, so a caller expecting 0
  // fails and the loop never indexes past either image.
  if (w != image->Width() || h != image->Height()) return -1;
  auto copy = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  copy->CopyFrom(image->GetBitmap());
  int32_t diffs = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * w + x) * 4;
      // Reorders the R, G, B, A bytes into 0xAARRGGBB to match Row32: 80 40 20 FF becomes
      // 0xFF804020.
      uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      uint32_t got = copy->Row32(y)[x];
      if (p[3] == 0 ? (got >> 24) != 0 : got != want) ++diffs;
    }
  return diffs;
}

// An ICO header and directory with one 32-bit DIB entry of side n, then the image.
std::string HandMadeIco(uint16_t type, uint16_t count, int n) {
  // The DIB states twice the height because the AND mask follows the colour rows. For n = 8 it
  // takes 40 + 256 + 32 = 328 bytes.
  std::string dib = SolidIconDib(n, n, 0xFF804020u);
  std::string s;
  Put16(s, 0);
  Put16(s, type);
  Put16(s, count);
  for (int i = 0; i < count; ++i) {
    s += char(n), s += char(n), s += char(0), s += char(0);
    Put16(s, 1);
    Put16(s, 32);
    Put32(s, uint32_t(dib.size()));
    // Each entry points at the same image, right behind the directory: offset 22 when count is 1.
    Put32(s, uint32_t(6 + 16 * count));
  }
  return s + dib;
}

}  // namespace

TEST(IcoFile, ChoosesTheSmallestLargeEnoughEntry) {
  TTestDir dir;
  WritePatternPam(dir.Sys("p16.pam"), 16, 16, true);  // both entries 32 bits: sizes decide
  WritePatternPam(dir.Sys("p48.pam"), 48, 48, true);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("p16.pam") + " " + dir.Sys("s16.png")));
  ASSERT_TRUE(RunTool("convert " + dir.Sys("p48.pam") + " " + dir.Sys("s48.png")));
  ASSERT_TRUE(RunTool("icotool -c -o " + dir.Sys("two.ico") + " " + dir.Sys("s16.png") + " " + dir.Sys("s48.png")));
  auto ico = OpenIco(dir.Sys("two.ico"));
  ASSERT_EQ(ico->Count, 2);
  EXPECT_FALSE(ico->IsCursor);

  // 16 is too small for 32, so the 48 entry is taken and comes back unscaled.
  auto at32 = Ref<TImage>::Adopt(ico->ChooseImage(32, 32, false));
  ASSERT_TRUE(at32);
  EXPECT_EQ(at32->Width(), 48);
  EXPECT_EQ(Differences(at32.Get(), dir.Sys("s48.png")), 0);

  // Both entries cover 8 x 8, so the smaller one wins.
  auto at8 = Ref<TImage>::Adopt(ico->ChooseImage(8, 8, false));
  ASSERT_TRUE(at8);
  EXPECT_EQ(at8->Width(), 16);
  EXPECT_EQ(Differences(at8.Get(), dir.Sys("s16.png")), 0);

  auto at100 = Ref<TImage>::Adopt(ico->ChooseImage(100, 100, false));  // none fits: the largest
  ASSERT_TRUE(at100);
  EXPECT_EQ(at100->Width(), 48);
}

TEST(IcoFile, PaletteEntriesTakeTheirAlphaFromTheMask) {
  TTestDir dir;
  ASSERT_TRUE(RunTool("convert -size 20x12 xc:none -fill '#C03010' -draw 'rectangle 2,1 9,8' -fill '#1030C0' "
                      "-draw 'rectangle 10,4 17,10' " + dir.Sys("pal.png")));
  ASSERT_TRUE(RunTool("icotool -c -o " + dir.Sys("pal.ico") + " " + dir.Sys("pal.png")));
  auto ico = OpenIco(dir.Sys("pal.ico"));
  ASSERT_EQ(ico->Count, 1);
  // With a 32-bit entry the alpha could come from the pixels themselves, and the mask would go
  // untested.
  EXPECT_LT(ico->Entries[0].BitCount, 32);  // the fixture is a palette image
  auto image = Ref<TImage>::Adopt(ico->ChooseImage(20, 12, false));
  ASSERT_TRUE(image);
  // Transparent pixels carry no colour worth comparing: compare colour where opaque only.
  int32_t w = 0, h = 0;
  std::string rgba = DecodeWithImageMagick(dir.Sys("pal.png"), w, h);
  auto copy = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  copy->CopyFrom(image->GetBitmap());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * w + x) * 4;
      uint32_t got = copy->Row32(y)[x];
      ASSERT_EQ(got >> 24, p[3]) << x << "," << y;
      if (p[3]) {
        ASSERT_EQ(got & 0xFFFFFF, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << x << "," << y;
      }
    }
}

TEST(IcoFile, PngEntryOf256StoredAsZero) {
  // Registers the ImageMagick-based PNG loader and zeroes PngLoaderCalls. It has to live until the
  // image has been chosen, as its destructor restores the old registry.
  TPngLoaderScope loaders;
  TTestDir dir;
  WritePatternPam(dir.Sys("big.pam"), 256, 256, true);
  WritePatternPam(dir.Sys("small.pam"), 32, 32, false);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("big.pam") + " " + dir.Sys("big.png")));
  ASSERT_TRUE(RunTool("convert " + dir.Sys("small.pam") + " " + dir.Sys("small.png")));
  // The -r option stores big.png as raw PNG data, while small.png becomes an ordinary DIB entry.
  ASSERT_TRUE(RunTool("icotool -c -o " + dir.Sys("big.ico") + " " + dir.Sys("small.png") + " -r " + dir.Sys("big.png")));
  auto ico = OpenIco(dir.Sys("big.ico"));
  ASSERT_EQ(ico->Count, 2);
  // The directory keeps each side in one byte, so 256 wraps to 0. Taken literally, that 0 would
  // make the 32 px entry look like the largest.
  EXPECT_EQ(ico->Entries[1].Width, 0);
  EXPECT_EQ(ico->Entries[1].Height, 0);
  // 256 counts as 256: asked for 100, it is the smallest entry large enough.
  auto image = Ref<TImage>::Adopt(ico->ChooseImage(100, 100, false));
  ASSERT_TRUE(image);
  EXPECT_EQ(PngLoaderCalls, 1);
  EXPECT_EQ(image->Width(), 256);
  EXPECT_EQ(Differences(image.Get(), dir.Sys("big.png")), 0);
}

TEST(IcoFile, ReduceGivesTheNearestHalvingLevel) {
  TTestDir dir;
  WritePatternPam(dir.Sys("p64.pam"), 64, 64, false);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("p64.pam") + " " + dir.Sys("p64.png")));
  ASSERT_TRUE(RunTool("icotool -c -o " + dir.Sys("one.ico") + " " + dir.Sys("p64.png")));
  Ref<TImage> reduced;
  {
    // The inner scope destroys the file and the full-size image before the reduced one is read.
    auto ico = OpenIco(dir.Sys("one.ico"));
    auto full = Ref<TImage>::Adopt(ico->ChooseImage(16, 16, false));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Width(), 64);
    // With the last argument true, the 64 px entry is halved while the result still covers the
    // request: 16 gives 16, 20 gives 32 because 16 would be too small, and 40 stays at 64.
    reduced = Ref<TImage>::Adopt(ico->ChooseImage(16, 16, true));
    auto half = Ref<TImage>::Adopt(ico->ChooseImage(20, 20, true));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->Width(), 32);
    auto same = Ref<TImage>::Adopt(ico->ChooseImage(40, 40, true));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Width(), 64);
  }
  // The level outlives the file and the image it came from.
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->Width(), 16);
  EXPECT_EQ(reduced->Height(), 16);
  // Starting from 0 means a read that stored nothing would fail the alpha check. The source has no
  // alpha, so the halved pixel must still be opaque.
  uint32_t pixel = 0;
  reduced->GetBitmap()->ReadRow32(&pixel, 0, 8, 8, 1);
  EXPECT_EQ(pixel >> 24, 0xFFu);
}

TEST(IcoFile, RejectedHeadersLeaveNoEntries) {
  // Every case damages one thing. The cut directory keeps the 6-byte header and 10 of the entry's
  // 16 bytes; the cut header is built with an explicit length, as its zero bytes would otherwise
  // end the string at once.
  struct {
    std::string Bytes;
    const char* What;
  } cases[] = {
      {HandMadeIco(3, 1, 8), "type 3"},
      {HandMadeIco(1, 0, 8), "count 0"},
      {"\x01" + HandMadeIco(1, 1, 8).substr(1), "reserved not 0"},
      {HandMadeIco(1, 1, 8).substr(0, 6 + 10), "directory cut"},
      {std::string("\0\0", 2), "header cut"},
  };
  for (const auto& c : cases) {
    auto stream = StreamOf(c.Bytes);
    // The false leaves the stream with its Ref, which is declared first and so outlives the
    // TIcoFile. A bad header shows up as a Count of 0, not as an exception.
    auto ico = MakeRef<TIcoFile>(stream.Get(), false, u"x.ico");
    EXPECT_EQ(ico->Count, 0) << c.What;
    EXPECT_EQ(ico->ChooseImage(16, 16, false), nullptr) << c.What;
  }
}

TEST(IcoFile, CursorsAndFilesInsideLargerStreams) {
  std::string cur = HandMadeIco(2, 1, 8);
  auto stream = StreamOf("0123456789" + cur);
  // Parsing starts at the current position, which becomes StartPos. Image offsets count from
  // there: the entry's 22 means byte 32 of this stream.
  stream->SetPosition(10);
  auto ico = MakeRef<TIcoFile>(stream.Get(), false, u"x.cur");
  ASSERT_EQ(ico->Count, 1);
  EXPECT_TRUE(ico->IsCursor);
  EXPECT_EQ(ico->StartPos, 10);
  auto image = Ref<TImage>::Adopt(ico->LoadImage(0));
  ASSERT_TRUE(image);
  uint32_t pixel = 0;
  image->GetBitmap()->ReadRow32(&pixel, 0, 1, 1, 1);
  EXPECT_EQ(pixel, 0xFF804020u);
  EXPECT_EQ(ico->LoadImage(1), nullptr);
  EXPECT_EQ(ico->LoadImage(-1), nullptr);

  // An entry whose image lies beyond the stream gives nothing.
  std::string broken = HandMadeIco(1, 1, 8);
  // Byte 21 is the top byte of the first entry's little-endian offset (6 + 15), so 22 turns into
  // 0x7F000016. The directory itself stays valid, which is why Count is still 1 and only LoadImage
  // fails.
  broken[21] = char(0x7F);  // image offset far away
  auto s2 = StreamOf(broken);
  auto ico2 = MakeRef<TIcoFile>(s2.Get(), false, u"y.ico");
  ASSERT_EQ(ico2->Count, 1);
  EXPECT_EQ(ico2->LoadImage(0), nullptr);
}
