#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "ImageFixtures.h"
#include "imaging/BmpLoader.h"

using namespace qv;
using namespace qvtest;

namespace {

Ref<TDirectBitmap> Load(const std::string& bytes, bool opaque = true) {
  auto s = StreamOf(bytes);
  return Ref<TDirectBitmap>::Adopt(LoadBmpStream(s.Get(), opaque));
}

// Fails the bytes and checks that the stream went back to where it stood.
void ExpectRejected(const std::string& bytes, const char* what) {
  auto s = StreamOf("xyz" + bytes);
  s->SetPosition(3);
  TDirectBitmap* b = LoadBmpStream(s.Get(), true);
  EXPECT_EQ(b, nullptr) << what;
  TRefObject::Free(b);
  EXPECT_EQ(s->GetPosition(), 3) << what;
}

// A memory stream that fails every read beyond a limit.
class TFailingStream : public TMemoryStream {
  QV_CLASS(TFailingStream, TMemoryStream)
 public:
  int64_t Limit = 0;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override {
    if (GetPosition() + count > Limit) throw EStreamReadError("read failed");
    return TMemoryStream::Read(buffer, high, offset, count);
  }
};

// The bytes of 1-bit rows: each row one byte padded to four.
std::string Row1(uint8_t bits) { return std::string(1, char(bits)) + std::string(3, '\0'); }

}  // namespace

// Fixtures made by ImageMagick from one picture; each must decode to the pixels
// ImageMagick reads from the PNG twin of the same file.
TEST(BmpLoader, ImageMagickFixturesMatchTheirPngTwins) {
  TTestDir dir;
  const int32_t w = 37, h = 11;  // odd width: every row is padded
  WritePatternPam(dir.Sys("rgb.pam"), w, h, false);
  WritePatternPam(dir.Sys("rgba.pam"), w, h, true);
  struct {
    const char* Name;
    bool Alpha;
    const char* Options;
    int Bits;
    uint32_t Compression;
    TPixelFormat** Format;
  } cases[] = {
      {"p1", false, "-type palette -colors 2 -compress none BMP3:", 1, 0, &pfR8G8B8},
      {"p4", false, "-type palette -colors 16 -compress none BMP3:", 4, 0, &pfR8G8B8},
      {"p8", false, "-type palette -colors 200 -compress none BMP3:", 8, 0, &pfR8G8B8},
      {"rle8", false, "-type palette -colors 200 -compress RLE BMP3:", 8, 1, &pfR8G8B8},
      {"b555", false, "-define bmp:subtype=RGB555 BMP:", 16, 3, &pfB5G5R5X1},
      {"b565", false, "-define bmp:subtype=RGB565 BMP:", 16, 3, &pfB5G6R5},
      {"t24", false, "-type truecolor BMP3:", 24, 0, &pfR8G8B8},
      {"a32", true, "BMP:", 32, 3, &pfA8R8G8B8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bmp = dir.Sys(std::string(c.Name) + ".bmp");
    std::string png = dir.Sys(std::string(c.Name) + ".png");
    ASSERT_TRUE(RunTool("convert " + dir.Sys(c.Alpha ? "rgba.pam" : "rgb.pam") + " " + c.Options + bmp));
    ASSERT_TRUE(RunTool("convert " + bmp + " " + png));
    std::string bytes = ReadFile(bmp);
    ASSERT_GT(bytes.size(), 54u);
    // The fixture is the kind it is meant to be.
    ASSERT_EQ(uint8_t(bytes[28]), c.Bits);
    ASSERT_EQ(uint8_t(bytes[30]), c.Compression);

    int32_t tw = 0, th = 0;
    std::string twin = DecodeWithImageMagick(png, tw, th);
    ASSERT_EQ(int(twin.size()), w * h * 4);

    auto b = Load(bytes);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width(), w);
    EXPECT_EQ(b->Height(), h);
    EXPECT_EQ(b->Format(), *c.Format);
    EXPECT_EQ(CountDifferences(b.Get(), twin, c.Alpha), 0);
  }
}

TEST(BmpLoader, TopDownRowsGiveTheSamePicture) {
  TTestDir dir;
  WritePatternPam(dir.Sys("rgb.pam"), 9, 5, false);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("rgb.pam") + " -type truecolor BMP3:" + dir.Sys("up.bmp")));
  std::string up = ReadFile(dir.Sys("up.bmp"));
  // Same file with a negative height and the rows in the other order.
  const size_t stride = 28, offset = 54;
  std::string down = up;
  down[22] = char(-5), down[23] = down[24] = down[25] = char(0xFF);
  for (size_t i = 0; i < 5; ++i) down.replace(offset + i * stride, stride, up, offset + (4 - i) * stride, stride);
  auto a = Load(up), b = Load(down);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(PixelARGB(a.Get(), x, y), PixelARGB(b.Get(), x, y)) << x << "," << y;
  EXPECT_EQ(PixelARGB(b.Get(), 2, 3) & 0xFFFFFF, PatternPixel(2, 3) & 0xFFFFFF);
}

TEST(BmpLoader, Rle4MatchesImageMagickAndTheIntendedIndices) {
  // Palette entry i is a distinct colour; rows bottom-up.
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < 16; ++i) palette.push_back((i * 16) << 16 | (255 - i * 15) << 8 | (i * 7));
  const uint8_t data[] = {
      5, 0x12, 0, 6, 0x34, 0x56, 0x78, 0, 0, 0,  // run, odd-byte literal with pad, end of line
      0, 3, 0x9A, 0xB0, 0, 2, 2, 0, 6, 0xCD, 0, 0,  // literal, move right by 2, run
      0, 0,                                      // an empty row
      11, 0xEF, 0, 0,                            // one run over the whole row
      4, 0x11, 0, 1,                             // end of bitmap
      0, 0};                                     // ImageMagick reads a pair beyond it
  std::string rle(reinterpret_cast<const char*>(data), sizeof(data));
  const int expected[5][11] = {
      {1, 2, 1, 2, 1, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 0, 0, 12, 13, 12, 13, 12, 13}, {0}, {14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14},
      {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}};
  std::string bytes = MakeBmp(11, 5, 4, 2, palette, rle, 16);
  auto b = Load(bytes);
  ASSERT_TRUE(b);
  for (int i = 0; i < 5; ++i)
    for (int x = 0; x < 11; ++x)
      ASSERT_EQ(PixelARGB(b.Get(), x, 4 - i), 0xFF000000u | palette[expected[i][x]]) << i << "," << x;

  TTestDir dir;
  dir.Write("rle4.bmp", bytes);
  ASSERT_TRUE(RunTool("convert " + dir.Sys("rle4.bmp") + " " + dir.Sys("rle4.png")));
  int32_t w = 0, h = 0;
  std::string twin = DecodeWithImageMagick(dir.Sys("rle4.png"), w, h);
  ASSERT_EQ(twin.size(), 11u * 5 * 4);
  EXPECT_EQ(CountDifferences(b.Get(), twin, false), 0);
}

TEST(BmpLoader, RleThatRunsPastTheBufferFails) {
  std::vector<uint32_t> palette(256, 0x00808080);
  const uint8_t ok[] = {4, 1, 0, 0, 4, 2, 0, 0};  // two full rows, then the rows are done
  const uint8_t overrun[] = {4, 1, 0, 0, 5, 2};   // the second run passes the last row
  const uint8_t literal[] = {0, 2, 2, 1, 0, 3, 1, 2, 3, 0};  // moved into the last row, 3 literals past its end
  const uint8_t moved[] = {0, 2, 0, 9};           // moved below the last row: all rows are done
  const uint8_t shortData[] = {4, 1, 0};          // cut inside a pair
  auto make = [&](const uint8_t* d, size_t n) {
    return MakeBmp(4, 2, 8, 1, palette, std::string(reinterpret_cast<const char*>(d), n));
  };
  EXPECT_TRUE(Load(make(ok, sizeof(ok))));
  EXPECT_TRUE(Load(make(moved, sizeof(moved))));
  ExpectRejected(make(overrun, sizeof(overrun)), "overrun");
  ExpectRejected(make(literal, sizeof(literal)), "literal overrun");
  ExpectRejected(make(shortData, sizeof(shortData)), "short data");
}

TEST(BmpLoader, PaletteEntriesNotStoredAreBlack) {
  std::vector<uint32_t> two = {0x00FF0000, 0x0000FF00};
  std::string rows = Row1(0xA0);  // 1, 0, 1, 0, 0 ...
  auto both = Load(MakeBmp(5, 1, 1, 0, two, rows, 0));
  auto one = Load(MakeBmp(5, 1, 1, 0, {0x00FF0000}, rows, 1));
  ASSERT_TRUE(both && one);
  EXPECT_EQ(PixelARGB(both.Get(), 0, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelARGB(both.Get(), 1, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelARGB(one.Get(), 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelARGB(one.Get(), 1, 0), 0xFFFF0000u);
}

TEST(BmpLoader, SixteenBitMasksAfterTheShortHeaderChooseTheFormat) {
  std::string rows;
  Put16(rows, 0xF800);  // red in the top bits for 5-6-5
  Put16(rows, 0x001F);
  auto b565 = Load(MakeBmp(2, 1, 16, 3, {}, rows, 0, {0xF800, 0x7E0, 0x1F}));
  ASSERT_TRUE(b565);
  EXPECT_EQ(b565->Format(), pfB5G6R5);
  EXPECT_EQ(PixelARGB(b565.Get(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelARGB(b565.Get(), 1, 0), 0xFF0000FFu);
  auto b555 = Load(MakeBmp(2, 1, 16, 3, {}, rows, 0, {0x7C00, 0x3E0, 0x1F}));
  ASSERT_TRUE(b555);
  EXPECT_EQ(b555->Format(), pfB5G5R5X1);
  auto plain = Load(MakeBmp(2, 1, 16, 0, {}, rows));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Format(), pfB5G5R5X1);
  ExpectRejected(MakeBmp(2, 1, 16, 3, {}, rows, 0, {0xF00, 0x0F0, 0x0F}), "other masks");
}

TEST(BmpLoader, EmptyAlphaIsOpaqueOnlyWhenAsked) {
  std::string rows;
  for (uint32_t p : {0x00102030u, 0x00405060u}) Put32(rows, p);
  std::string bytes = MakeBmp(2, 1, 32, 0, {}, rows);
  auto opaque = Load(bytes, true), clear = Load(bytes, false);
  ASSERT_TRUE(opaque && clear);
  EXPECT_EQ(opaque->Row32(0)[1], 0xFF405060u);
  EXPECT_EQ(clear->Row32(0)[1], 0x00405060u);
  // A real alpha channel stays as it is with the flag.
  std::string alphaRows;
  for (uint32_t p : {0x80102030u, 0x00405060u}) Put32(alphaRows, p);
  auto kept = Load(MakeBmp(2, 1, 32, 0, {}, alphaRows), true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Row32(0)[0], 0x80102030u);
  EXPECT_EQ(kept->Row32(0)[1], 0x00405060u);
}

TEST(BmpLoader, BadHeadersAndAbsurdSizesFailWithoutAllocating) {
  std::string good = MakeBmp(1, 1, 24, 0, {}, std::string(4, '\x7F'));
  ASSERT_TRUE(Load(good));
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
    return s;
  };
  auto patched16 = [&](size_t at, uint16_t v) {
    std::string s = good;
    s[at] = char(v & 0xFF), s[at + 1] = char(v >> 8);
    return s;
  };
  ExpectRejected(good.substr(0, 13), "13 bytes");
  ExpectRejected("PK" + good.substr(2), "not BM");
  ExpectRejected(patched(2, 4096), "file size beyond the stream");
  ExpectRejected(good.substr(0, 14 + 39), "short info header");
  ExpectRejected(patched(14, 12), "core header");
  ExpectRejected(patched(18, 0), "width 0");
  ExpectRejected(patched(22, 0), "height 0");
  ExpectRejected(patched16(26, 2), "two planes");
  ExpectRejected(patched16(28, 0), "bit count 0");
  ExpectRejected(patched16(28, 7), "bit count 7");
  ExpectRejected(patched(30, 6), "compression 6");
  ExpectRejected(patched(30, 4), "24 bits with JPEG compression");
  ExpectRejected(patched(30, 1), "RLE8 with 24 bits");
  // Absurd sizes: rejected before any row is allocated.
  ExpectRejected(patched(22, 0x7FFFFFFF), "height 2^31-1");
  ExpectRejected(patched(22, 0x80000000u), "height -2^31");
  std::string wide = patched(18, 0x7FFFFFFF);
  ExpectRejected(wide, "width 2^31-1");
  std::string big = MakeBmp(4000, 4000, 24, 0, {}, std::string(12, '\0'));
  ExpectRejected(big, "rows missing from the stream");
  std::string rle = MakeBmp(60000, -60000, 8, 1, std::vector<uint32_t>(256, 0), std::string("\0\1", 2));
  ExpectRejected(rle, "RLE beyond the pixel limit");
  // Run-length images stop at 8192 on each side, whatever their pixel count.
  const std::string endOfBitmap("\0\1", 2);
  const std::vector<uint32_t> grey(256, 0x808080);
  struct {
    int32_t width, height;
    bool ok;
  } rleSides[] = {{9000, 9000, false}, {11, 4194351, false}, {11, -4194351, false}, {8193, 1, false},
                  {1, 8193, false},    {8192, 2, true},      {2, -8192, true}};
  for (const auto& c : rleSides) {
    auto b = Load(MakeBmp(c.width, c.height, 8, 1, grey, endOfBitmap));
    EXPECT_EQ(bool(b), c.ok) << c.width << " x " << c.height;
    if (b) {
      EXPECT_EQ(int64_t(b->Width()) * b->Height(), int64_t(c.width) * std::abs(c.height));
    }
  }
}

TEST(BmpLoader, StartsAtTheStreamPositionAndPassesStreamErrorsOn) {
  std::string bmp = MakeBmp(2, 2, 24, 0, {}, std::string(16, '\x40'));
  auto s = StreamOf("12345" + bmp + "tail");
  s->SetPosition(5);
  auto b = Ref<TDirectBitmap>::Adopt(LoadBmpStream(s.Get(), true));
  ASSERT_TRUE(b);
  EXPECT_EQ(PixelARGB(b.Get(), 1, 1), 0xFF404040u);
  EXPECT_EQ(s->GetPosition(), int64_t(5 + bmp.size()));

  auto failing = MakeRef<TFailingStream>();
  failing->WriteBuf(bmp.data(), int32_t(bmp.size()));
  failing->SetPosition(0);
  failing->Limit = 60;  // the rows cannot be read
  EXPECT_THROW(LoadBmpStream(failing.Get(), true), EStreamReadError);
  EXPECT_EQ(failing->GetPosition(), 0);
}

// ---- Icon images

namespace {

// An icon image: header with the doubled height, rows, then the AND mask rows.
std::string IconDib(int32_t w, int32_t h, int bits, const std::vector<uint32_t>& palette, const std::string& rows,
                    const std::string& mask, const std::vector<uint32_t>& masks = {}) {
  return MakeDib(w, h * 2, bits, masks.empty() ? 0 : 3, palette, rows + mask, 0, masks);
}

Ref<TDirectBitmap> LoadIcon(const std::string& bytes) {
  auto s = StreamOf(bytes);
  return Ref<TDirectBitmap>::Adopt(LoadIconDib(s.Get()));
}

}  // namespace

TEST(BmpLoader, IconImagesTakeAlphaFromTheImageOrTheMask) {
  // 2 x 2, bottom row first; mask rows bottom-up, one bit per pixel (1 = transparent).
  std::string rows32;
  for (uint32_t p : {0x11000001u, 0x22000002u, 0x33000003u, 0x44000004u}) Put32(rows32, p);
  std::string mask = Row1(0x40) + Row1(0x80);  // bottom row: x=1 clear; top row: x=0 clear
  auto real = LoadIcon(IconDib(2, 2, 32, {}, rows32, mask));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->Format(), pfA8R8G8B8);
  EXPECT_EQ(real->Row32(1)[0], 0x11000001u);  // its own alpha, mask ignored
  EXPECT_EQ(real->Row32(0)[1], 0x44000004u);

  std::string empty32;
  for (uint32_t p : {0x00000001u, 0x00000002u, 0x00000003u, 0x00000004u}) Put32(empty32, p);
  auto masked = LoadIcon(IconDib(2, 2, 32, {}, empty32, mask));
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->Row32(1)[0], 0xFF000001u);
  EXPECT_EQ(masked->Row32(1)[1], 0x00000002u);
  EXPECT_EQ(masked->Row32(0)[0], 0x00000003u);
  EXPECT_EQ(masked->Row32(0)[1], 0xFF000004u);

  // Palette entries are copied whole, then the mask sets the alpha.
  auto pal = LoadIcon(IconDib(2, 2, 4, {0x00112233, 0x00445566, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::string("\x10\0\0\0\x01\0\0\0", 8), mask));
  ASSERT_TRUE(pal);
  EXPECT_EQ(pal->Row32(1)[0], 0xFF445566u);
  EXPECT_EQ(pal->Row32(1)[1], 0x00112233u);
  EXPECT_EQ(pal->Row32(0)[1], 0xFF445566u);

  // 24 and 16 bits are converted; 5-6-5 keeps red in the top bits.
  std::string rows24 = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) + std::string("\x07\x08\x09\x0A\x0B\x0C\0\0", 8);
  auto t24 = LoadIcon(IconDib(2, 2, 24, {}, rows24, mask));
  ASSERT_TRUE(t24);
  EXPECT_EQ(t24->Row32(1)[0], 0xFF030201u);
  EXPECT_EQ(t24->Row32(0)[1], 0xFF0C0B0Au);
  std::string rows16;
  for (uint16_t v : {0xF800, 0x07E0, 0x001F, 0xFFFF}) Put16(rows16, v);
  auto b565 = LoadIcon(IconDib(2, 2, 16, {}, rows16, mask, {0xF800, 0x7E0, 0x1F}));
  ASSERT_TRUE(b565);
  EXPECT_EQ(b565->Row32(1)[0], 0xFFFF0000u);
  EXPECT_EQ(b565->Row32(1)[1], 0x0000FF00u);
  EXPECT_EQ(b565->Row32(0)[0], 0x000000FFu);
  EXPECT_EQ(b565->Row32(0)[1], 0xFFFFFFFFu);
}

TEST(BmpLoader, BrokenIconImagesFail) {
  std::string rows(8, '\0'), mask = Row1(0) + Row1(0);
  std::string good = IconDib(1, 2, 32, {}, rows, mask);
  ASSERT_TRUE(LoadIcon(good));
  auto check = [](const std::string& bytes, const char* what) {
    auto s = StreamOf(bytes);
    TDirectBitmap* b = LoadIconDib(s.Get());
    EXPECT_EQ(b, nullptr) << what;
    TRefObject::Free(b);
    EXPECT_EQ(s->GetPosition(), 0) << what;
  };
  check(good.substr(0, 39), "short header");
  check(MakeDib(1, 1, 32, 0, {}, rows + mask), "height 1: no image rows");
  check(good.substr(0, 40 + 4), "rows cut");
  check(IconDib(1, 2, 8, std::vector<uint32_t>(256, 0), std::string(8, '\0'), ""), "8 bits without its mask");
  check(IconDib(1, 2, 64, {}, std::string(16, '\0'), mask), "64 bits");
  check(MakeDib(70000, 70000, 32, 0, {}, rows), "absurd size");
}

// Damaged files of every kind decode or fail, never reading or writing out of bounds
// (run under the sanitizers to see the difference).
TEST(BmpLoader, MutatedFilesNeverCrash) {
  std::vector<uint32_t> pal16(16, 0x00112233), pal256(256, 0x00445566);
  std::string rows16;
  for (int i = 0; i < 8; ++i) Put16(rows16, uint32_t(0xF800 + i));
  const uint8_t rle[] = {3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1};
  const std::string seeds[] = {
      MakeBmp(5, 3, 1, 0, {0, 0xFFFFFF}, std::string(12, '\x5A')),
      MakeBmp(5, 3, 4, 0, pal16, std::string(12, '\x12')),
      MakeBmp(4, -3, 8, 1, pal256, std::string(reinterpret_cast<const char*>(rle), sizeof(rle))),
      MakeBmp(7, 3, 4, 2, pal16, std::string(reinterpret_cast<const char*>(rle), sizeof(rle))),
      MakeBmp(4, 2, 16, 3, {}, rows16, 0, {0xF800, 0x7E0, 0x1F}),
      MakeBmp(3, 3, 24, 0, {}, std::string(36, '\x33')),
      MakeBmp(2, 2, 32, 0, {}, std::string(16, '\x01')),
      MakeBmp(2, 2, 64, 0, {}, std::string(32, '\x10')),
  };
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int32_t decoded = 0;
  for (const std::string& base : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::string bytes = base;
      const int changes = 1 + next() % 4;
      for (int c = 0; c < changes; ++c) {
        size_t at = next() % bytes.size();
        // Sizes have tests of their own; damaged ones here would only cost memory.
        if (at >= 18 && at < 26) continue;
        switch (next() % 3) {
          case 0: bytes[at] = char(next()); break;
          case 1: bytes[at] ^= char(1 << (next() % 8)); break;
          default: bytes.resize(at); break;
        }
        if (bytes.empty()) bytes = "B";
      }
      if (auto b = Load(bytes)) ++decoded;
      // The same bytes as an icon image (without the file header).
      auto s = StreamOf(bytes.size() > 14 ? bytes.substr(14) : bytes);
      TRefObject::Free(LoadIconDib(s.Get()));
    }
  }
  // Many damaged files still decode: the mutations reach the pixel decoding too.
  EXPECT_GT(decoded, 400);
}

// The ICC profile a file embeds comes back byte for byte and the picture still decodes;
// a file without one, one that only names a profile, or whose profile lies outside the
// file or beyond any size gives none, and the stream stays where it stood.
TEST(BmpLoader, EmbeddedProfileIsReadWhereTheFileSaysAndNowhereElse) {
  TTestDir dir;
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  ASSERT_TRUE(RunTool("convert -size 3x2 xc:orange -profile " + icc + " BMP:" + dir.Sys("tagged.bmp")));
  ASSERT_TRUE(RunTool("convert -size 3x2 xc:orange BMP:" + dir.Sys("plain.bmp")));
  const std::string tagged = ReadFile(dir.Sys("tagged.bmp")), profile = ReadFile(icc);
  ASSERT_FALSE(profile.empty());
  auto read = [](const std::string& bytes) {
    auto s = StreamOf("xyz" + bytes);
    s->SetPosition(3);
    const std::vector<uint8_t> got = ReadBmpIccProfile(s.Get());
    EXPECT_EQ(s->GetPosition(), 3);
    return std::string(got.begin(), got.end());
  };
  EXPECT_EQ(read(tagged), profile);
  EXPECT_TRUE(Load(tagged));
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = tagged;
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
    return s;
  };
  const uint32_t offset = uint8_t(tagged[14 + 112]) | uint8_t(tagged[14 + 113]) << 8;
  const struct {
    std::string bytes;
    const char* what;
  } none[] = {{ReadFile(dir.Sys("plain.bmp")), "no profile"},
              {patched(14 + 56, 0x4C494E4B), "a linked profile"},
              {tagged.substr(0, 14 + offset + profile.size() - 1), "the profile cut short"},
              {patched(14 + 116, 0xFFFFFFF0u), "an absurd profile size"},
              {patched(14 + 112, 40), "the profile inside the header"},
              {tagged.substr(0, 100), "the header cut short"}};
  for (const auto& c : none) EXPECT_EQ(read(c.bytes), "") << c.what;
}
