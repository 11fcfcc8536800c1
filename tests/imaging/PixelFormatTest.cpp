/*
 * Checks how pixel format names are parsed into channel layouts and how rows are converted between
 * formats. A name goes through FindPixelFormat, which hands out one shared object per name, and
 * two such objects go through GetPixelConverter, which hands out one cached converter per pair.
 * The conversion tests mainly feed raw bytes to the Convert helper and compare what comes back.
 * Pixels wider than a byte are listed low byte first, so 0x8410 appears as 0x10, 0x84.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "core/ColorTypes.h"
#include "imaging/PixelFormat.h"

using namespace qv;

namespace {

// Converts count pixels from the start of in and returns just the bytes of that run. With a 3-byte
// destination and count 2, out is 9 bytes long: bytes 0 to 5 take the pixels, bytes 6 to 8 must
// still hold 0xEE and are then cut off.
std::vector<uint8_t> Convert(TPixelFormat* dest, TPixelFormat* src, const std::vector<uint8_t>& in, int32_t count) {
  // One spare element past the run catches converters that write too far.
  std::vector<uint8_t> out(static_cast<size_t>(dest->BytesPerPixel) * (count + 1), 0xEE);
  TPixelConverter* conv = GetPixelConverter(dest, src);
  EXPECT_NE(conv, nullptr);
  conv->ConvertToRow8(out.data(), 0, in.data(), 0, count);
  for (size_t i = size_t(dest->BytesPerPixel) * count; i < out.size(); ++i)
    EXPECT_EQ(out[i], 0xEE) << dest->Name << " <- " << src->Name << " wrote past the run";
  out.resize(static_cast<size_t>(dest->BytesPerPixel) * count);
  return out;
}

}  // namespace

// Rejected names get an object too, with the name kept, no bits, no channels and one byte per
// pixel, so the null check holds for all rows. The filler X counts as a channel but does not set
// HasAlpha.
TEST(PixelFormat, ParsesNamesIntoChannelsAndFlags) {
  struct Case {
    const char* name;
    int32_t bits, bytes, channels;
    bool color, luminance, alpha, premul, packed;
  } cases[] = {
      {"A8R8G8B8", 32, 4, 4, true, false, true, false, false},
      {"A8r8g8b8", 32, 4, 4, true, false, true, true, false},
      {"R5G6B5", 16, 2, 3, true, false, false, false, true},
      {"B5G5R5X1", 16, 2, 4, true, false, false, false, true},
      {"Y8", 8, 1, 1, false, true, false, false, false},
      {"Y16", 16, 2, 1, false, true, false, false, false},
      {"A16R16G16B16", 64, 8, 4, true, false, true, false, false},
      {"R8G8B8", 24, 3, 3, true, false, false, false, false},
      {"a8R8G8B8", 0, 1, 0, false, false, false, false, false},  // lower-case a is not accepted
      {"8R8", 0, 1, 0, false, false, false, false, false},       // digits before a letter
      {"R0G8", 0, 1, 0, false, false, false, false, false},      // bit count below 1
      {"RG8", 0, 1, 0, false, false, false, false, false},       // missing bit count
      {"R8-G8", 0, 1, 0, false, false, false, false, false},     // other character
      {"R99999999999", 0, 1, 0, false, false, false, false, false},
      {"", 0, 1, 0, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPixelFormat* f = FindPixelFormat(c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name, c.name);
    EXPECT_EQ(f->BitsPerPixel, c.bits);
    EXPECT_EQ(f->BytesPerPixel, c.bytes);
    EXPECT_EQ(AsCommonPixelFormat(f)->Channels.size(), size_t(c.channels));
    EXPECT_EQ(f->HasColor, c.color);
    EXPECT_EQ(f->HasLuminance, c.luminance);
    EXPECT_EQ(f->HasAlpha, c.alpha);
    EXPECT_EQ(f->Premultiplied, c.premul);
    EXPECT_EQ(f->BitPacked, c.packed);
  }
  // The last channel written holds the lowest bits.
  const auto& ch = AsCommonPixelFormat(FindPixelFormat("R5G6B5"))->Channels;
  // Shifts add up from the end of the name: B takes bits 0 to 4, G starts at 5, and R at 5 + 6 =
  // 11.
  EXPECT_EQ(ch[0].Kind, ckB);
  EXPECT_EQ(ch[0].Shift, 0);
  EXPECT_EQ(ch[1].Kind, ckG);
  EXPECT_EQ(ch[1].Shift, 5);
  EXPECT_EQ(ch[2].Kind, ckR);
  EXPECT_EQ(ch[2].Shift, 11);
}

TEST(PixelFormat, InternsOneObjectPerName) {
  EXPECT_EQ(FindPixelFormat("A8R8G8B8"), pfA8R8G8B8);
  EXPECT_NE(pfA8R8G8B8, pfA8r8g8b8);
  EXPECT_EQ(GetPixelFormatByName(u"R8G8B8"), pfR8G8B8);
  EXPECT_EQ(PixelFormatByNameHook(u"Y8"), pfY8);
  EXPECT_EQ(AsCommonPixelFormat(nullptr), nullptr);
  EXPECT_TRUE(pfA8r8g8b8->Premultiplied);
  EXPECT_TRUE(pfA8b8g8r8->Premultiplied);
  for (TPixelFormat* f : {pfY8, pfA8, pfY16, pfR8G8B8, pfA8R8G8B8, pfA16R16G16B16, pfB8G8R8, pfA8B8G8R8, pfB5G6R5,
                          pfB5G5R5X1, pfX8B8G8R8, pfA8r8g8b8, pfA8b8g8r8, pfR5G6B5, pfX1R5G5B5})
    ASSERT_NE(f, nullptr);
}

TEST(PixelFormat, ThreadsInterningOneNewNameGetTheSameObject) {
  for (int round = 0; round < 20; ++round) {
    // Each round needs a new name, from R1G3B2X2 to R20G3B2X21, because a name that is already
    // interned no longer gives the threads a race to create it.
    const std::string name = "R" + std::to_string(round + 1) + "G3B2X" + std::to_string(round + 2);
    constexpr int kThreads = 8;
    std::vector<TPixelFormat*> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Works as a start gate: each thread counts itself in and spins until all eight have
        // arrived, so that the lookups overlap closely. t is captured by value because the loop
        // goes on changing it.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        // Each thread writes its own slot of a vector that is not resized, so no lock is needed;
        // the slots are read after the joins.
        got[t] = FindPixelFormat(name);
      });
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]) << name;
  }
}

TEST(PixelConverter, CachedPerPairAndNilForNil) {
  TPixelConverter* a = GetPixelConverter(pfA8B8G8R8, pfR8G8B8);
  EXPECT_EQ(a, GetPixelConverter(pfA8B8G8R8, pfR8G8B8));
  EXPECT_EQ(GetPixelConverter(nullptr, pfR8G8B8), nullptr);
  EXPECT_EQ(GetPixelConverter(pfR8G8B8, nullptr), nullptr);
  EXPECT_EQ(PixelConverterHook(pfA8B8G8R8, pfR8G8B8), a);
  // A converter registered later is found first.
  struct TZero : TConvertOperator {
    void ConvertPixels(uint8_t* d, const uint8_t*, int32_t n) override { std::fill(d, d + n, 0x42); }
  };
  // No other test here uses these two formats, so the converter registered for them cannot change
  // another test's result. Both are one byte wide (7 + 1 bits), which lets TZero fill one byte per
  // pixel.
  TPixelFormat* y = FindPixelFormat("Y7X1");
  TPixelFormat* x = FindPixelFormat("X1Y7");
  RegisterPixelConverter(y, x, Create<TZero>());
  EXPECT_EQ(Convert(y, x, {0x11, 0x22}, 2), (std::vector<uint8_t>{0x42, 0x42}));
}

// Pixels are in memory order, so A8R8G8B8 reads blue, green, red, alpha. Premultiplying by alpha
// 128 gives 200 * 128 >> 8 = 100. Going back uses the factor 0xFF00 / 128 = 510, and 100 * 510 >>
// 8 = 199, so the round trip loses one.
TEST(PixelConverter, TableOfSingleConversions) {
  struct Case {
    TPixelFormat** dest;
    TPixelFormat** src;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {&pfA8R8G8B8, &pfR8G8B8, {0x30, 0x20, 0x10}, {0x30, 0x20, 0x10, 0xFF}},
      {&pfA8r8g8b8, &pfA8R8G8B8, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {&pfA8r8g8b8, &pfA8R8G8B8, {200, 100, 50, 0}, {0, 0, 0, 0}},
      {&pfA8r8g8b8, &pfA8R8G8B8, {200, 100, 50, 255}, {200, 100, 50, 255}},
      {&pfA8R8G8B8, &pfA8r8g8b8, {100, 0, 0, 128}, {199, 0, 0, 128}},
      {&pfR8G8B8, &pfR5G6B5, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
      {&pfR8G8B8, &pfX1R5G5B5, {0xFF, 0x7F}, {0xF8, 0xF8, 0xF8}},
      {&pfR8G8B8, &pfA8R8G8B8, {1, 2, 3, 4}, {1, 2, 3}},
      {&pfB8G8R8, &pfY8, {0x7B}, {0x7B, 0x7B, 0x7B}},
      // The byte convertor matches kinds: alpha and luminance share one.
      {&pfY8, &pfA8R8G8B8, {10, 20, 30, 40}, {40}},
      {&pfA8, &pfY8, {0x66}, {0x66}},
      {&pfR8G8B8, &pfA8, {0x66}, {0x66, 0x66, 0x66}},
      // A missing alpha is opaque, a missing colour 0.
      {&pfA8B8G8R8, &pfY8, {0x55}, {0, 0, 0, 0x55}},
      {&pfX8B8G8R8, &pfR8G8B8, {1, 2, 3}, {3, 2, 1, 0}},
      // 16-bit channels: the high byte when narrowing, repeated when widening.
      {&pfA8R8G8B8, &pfA16R16G16B16, {0xF0, 0x12, 0x0F, 0x34, 0xFF, 0x56, 0x01, 0x78}, {0x12, 0x34, 0x56, 0x78}},
      {&pfA16R16G16B16, &pfA8R8G8B8, {0x12, 0x34, 0x56, 0x78}, {0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0x78, 0x78}},
      {&pfY16, &pfY8, {0xFF}, {0xFF, 0xFF}},
      {&pfY8, &pfY16, {0x01, 0x80}, {0x80}},
      {&pfA16R16G16B16, &pfR8G8B8, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
      // Grey into 16-bit pixels packs two bytes: 5-6-5 and 5-5-5 with the filler bit lowest.
      {&pfB5G6R5, &pfY8, {0xFF}, {0xFF, 0xFF}},
      {&pfB5G6R5, &pfA8, {0x80}, {0x10, 0x84}},
      {&pfB5G5R5X1, &pfY8, {0xFF}, {0xFE, 0xFF}},
      {&pfB5G5R5X1, &pfA8, {0x80}, {0x20, 0x84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((*c.dest)->Name + " <- " + (*c.src)->Name);
    EXPECT_EQ(Convert(*c.dest, *c.src, c.in, 1), c.out);
  }
}

// Nonzero values get their three new low bits set: 1 becomes 8 + 7 = 15 and 16 becomes 128 + 7 =
// 135, while 0 stays 0. The converter for R8G8B8 <- R5G6B5 in the table above leaves those bits
// clear instead, so there 31 becomes 0xF8.
TEST(PixelConverter, BitConvertorWidensWithFilledLowBits) {
  // Blue is the low 5 bits of an R5G6B5 pixel; widened to 8 bits by the general convertor.
  for (auto [v, expected] : std::vector<std::pair<int, int>>{{0, 0}, {1, 15}, {16, 135}, {31, 255}}) {
    const auto out = Convert(pfA8R8G8B8, pfR5G6B5, {uint8_t(v), 0}, 1);
    EXPECT_EQ(out[0], expected) << v;
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], 0xFF);  // the source has no alpha
  }
  // Narrowing drops the low bits.
  EXPECT_EQ(Convert(pfR5G6B5, pfA8R8G8B8, {0xFF, 0x80, 0x08, 0xFF}, 1), (std::vector<uint8_t>{0x1F, 0x0C}));
}

TEST(PixelConverter, EveryRegisteredPairOnARandomRow) {
  std::mt19937 rng(1234);
  constexpr int32_t kCount = 37;  // odd, so word-wise shortcuts would show at the end
  auto randomRow = [&](TPixelFormat* f) {
    std::vector<uint8_t> row(size_t(f->BytesPerPixel) * kCount);
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    return row;
  };
  using Px = std::function<std::vector<uint8_t>(const uint8_t*)>;
  struct Pair {
    TPixelFormat** dest;
    TPixelFormat** src;
    Px expected;          // one destination pixel from one source pixel
    TPixelFormat** back;  // lossless pairs: converting back gives the source
    uint8_t backMask[4];  // bits compared on the way back
  };
  auto grey3 = [](const uint8_t* s) { return std::vector<uint8_t>{s[0], s[0], s[0]}; };
  // Repeats the grey in all three fields, with 6 bits for green: 0x7B gives 15, 30 and 15, packed
  // to 0x7BCF and stored as 0xCF, 0x7B.
  auto grey565 = [](const uint8_t* s) {
    uint32_t v = ((s[0] >> 3) << 11) | ((s[0] >> 2) << 5) | (s[0] >> 3);
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
  };
  // The fields start at bits 1, 6 and 11 and leave the filler at bit 0 clear: 0x80 gives 16 in
  // each field, or 0x8420.
  auto grey555 = [](const uint8_t* s) {
    uint32_t g = s[0] >> 3, v = (g << 11) | (g << 6) | (g << 1);
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
  };
  auto rgba = [](const uint8_t* s) { return std::vector<uint8_t>{s[0], s[1], s[2], 0xFF}; };
  auto rgb = [](const uint8_t* s) { return std::vector<uint8_t>{s[0], s[1], s[2]}; };
  // Shifting by 8 divides by 256, which would dim opaque pixels (200 * 255 >> 8 = 199), so alpha
  // 255 is a case of its own that copies the pixel.
  auto premul = [](const uint8_t* s) {
    uint32_t a = s[3];
    if (a == 0) return std::vector<uint8_t>{0, 0, 0, 0};
    if (a == 255) return std::vector<uint8_t>{s[0], s[1], s[2], s[3]};
    return std::vector<uint8_t>{uint8_t(s[0] * a >> 8), uint8_t(s[1] * a >> 8), uint8_t(s[2] * a >> 8), s[3]};
  };
  // Alpha 0 has to be taken out before the division below. Such a pixel keeps its colour bytes;
  // they are not cleared.
  auto unpremul = [](const uint8_t* s) {
    uint32_t a = s[3];
    if (a == 0 || a == 255) return std::vector<uint8_t>{s[0], s[1], s[2], s[3]};
    // A random row holds colours larger than their alpha, and the cast keeps just the low byte:
    // with alpha 128 the factor is 510, so 200 gives 398 and is stored as 142. The converter has
    // to wrap in the same way, not clamp, to match.
    uint32_t f = 0xFF00 / a;
    return std::vector<uint8_t>{uint8_t(s[0] * f >> 8), uint8_t(s[1] * f >> 8), uint8_t(s[2] * f >> 8), s[3]};
  };
  auto from565 = [](const uint8_t* s) {
    uint32_t v = s[0] | (s[1] << 8);
    return std::vector<uint8_t>{uint8_t(v << 3), uint8_t(((v >> 5) & 0x3F) << 2), uint8_t((v >> 11) << 3)};
  };
  // Bit 15 is the filler and has no effect on the result, which is why the way back compares the
  // high byte under 0x7F.
  auto from1555 = [](const uint8_t* s) {
    uint32_t v = s[0] | (s[1] << 8);
    return std::vector<uint8_t>{uint8_t(v << 3), uint8_t(((v >> 5) & 0x1F) << 3), uint8_t(((v >> 10) & 0x1F) << 3)};
  };
  const Pair pairs[] = {
      {&pfB8G8R8, &pfA8, grey3, nullptr, {}},
      {&pfR8G8B8, &pfA8, grey3, nullptr, {}},
      {&pfB5G6R5, &pfA8, grey565, nullptr, {}},
      {&pfB5G5R5X1, &pfA8, grey555, nullptr, {}},
      {&pfB8G8R8, &pfY8, grey3, nullptr, {}},
      {&pfR8G8B8, &pfY8, grey3, nullptr, {}},
      {&pfB5G6R5, &pfY8, grey565, nullptr, {}},
      {&pfB5G5R5X1, &pfY8, grey555, nullptr, {}},
      {&pfA8B8G8R8, &pfB8G8R8, rgba, &pfB8G8R8, {0xFF, 0xFF, 0xFF}},
      {&pfA8R8G8B8, &pfR8G8B8, rgba, &pfR8G8B8, {0xFF, 0xFF, 0xFF}},
      {&pfA8r8g8b8, &pfR8G8B8, rgba, &pfR8G8B8, {0xFF, 0xFF, 0xFF}},
      {&pfA8b8g8r8, &pfB8G8R8, rgba, &pfB8G8R8, {0xFF, 0xFF, 0xFF}},
      {&pfB8G8R8, &pfA8B8G8R8, rgb, nullptr, {}},
      {&pfR8G8B8, &pfA8R8G8B8, rgb, nullptr, {}},
      {&pfR8G8B8, &pfR5G6B5, from565, &pfR5G6B5, {0xFF, 0xFF}},
      {&pfR8G8B8, &pfX1R5G5B5, from1555, &pfX1R5G5B5, {0xFF, 0x7F}},  // the filler bit is not kept
      {&pfA8r8g8b8, &pfA8R8G8B8, premul, nullptr, {}},
      {&pfA8b8g8r8, &pfA8B8G8R8, premul, nullptr, {}},
      {&pfA8R8G8B8, &pfA8r8g8b8, unpremul, nullptr, {}},
      {&pfA8B8G8R8, &pfA8b8g8r8, unpremul, nullptr, {}},
  };
  for (const Pair& p : pairs) {
    TPixelFormat* d = *p.dest;
    TPixelFormat* s = *p.src;
    SCOPED_TRACE(d->Name + " <- " + s->Name);
    const auto in = randomRow(s);
    const auto out = Convert(d, s, in, kCount);
    for (int32_t i = 0; i < kCount; ++i) {
      const auto px = p.expected(&in[size_t(i) * s->BytesPerPixel]);
      ASSERT_EQ(std::vector<uint8_t>(out.begin() + i * d->BytesPerPixel, out.begin() + (i + 1) * d->BytesPerPixel), px)
          << "pixel " << i;
    }
    if (p.back) {
      // Starts from the converted row. Widened 5-bit and 6-bit values come back exact because
      // narrowing drops just the low bits that widening added.
      const auto again = Convert(*p.back, d, out, kCount);
      ASSERT_EQ(again.size(), in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t m = p.backMask[i % s->BytesPerPixel];
        ASSERT_EQ(again[i] & m, in[i] & m) << "byte " << i;
      }
    }
  }
}

// Indexes count elements of the array that is passed, not pixels: index 1 in the 32-bit row is one
// pixel, while index 3 in the byte source is one 3-byte pixel.
TEST(PixelConverter, RowOperationsUseElementIndexes) {
  TPixelConverter* conv = GetPixelConverter(pfA8R8G8B8, pfR8G8B8);
  const uint8_t src[] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
  uint32_t row32[3] = {};
  conv->ConvertToRow32(row32, 1, src, 3, 2);
  EXPECT_EQ(row32[0], 0u);
  EXPECT_EQ(row32[1], 0xFF030201u);
  EXPECT_EQ(row32[2], 0xFF060504u);
  TFColor row24[2] = {};
  // The row is passed as bytes here, so index 4 is the start of row32[1]. One pixel goes to
  // row24[1], and row24[0] must stay untouched.
  GetPixelConverter(pfR8G8B8, pfA8R8G8B8)->ConvertToRow24(row24, 1, reinterpret_cast<uint8_t*>(row32), 4, 1);
  EXPECT_EQ(row24[1], (TFColor{1, 2, 3}));
  EXPECT_EQ(row24[0], (TFColor{0, 0, 0}));
}
