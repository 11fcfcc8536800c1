/*
 * Checks the colour and font-parameter helpers with values small enough to verify by hand.
 * TFColorA packs alpha, red, green and blue from the high byte down, and TFColor holds the same
 * channels without alpha. Much of the checking concerns rounding: averages, mixing and blending
 * use integer arithmetic, and the expected values fix which way each one rounds. The font tests
 * separate what counts as a difference from what gets copied.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ColorTypes.h"

using namespace qv;

// Three different channel values make any swap of red and blue visible. A COLORREF has red in the
// low byte, the reverse of TFColorA. Inverting changes the colour channels and keeps alpha.
TEST(ColorTypes, LayoutsAndConversions) {
  TFColor c = MakeFColor(0x12, 0x34, 0x56);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 0x56);  // blue first in memory
  EXPECT_EQ(bytes[2], 0x12);
  EXPECT_EQ(MakeFColorA(0x12, 0x34, 0x56, 0x78), 0x78123456u);
  EXPECT_EQ(FColorToFColorA(c, 0x80), 0x80123456u);
  EXPECT_EQ(FColorAWithoutAlpha(0x80123456u), 0x00123456u);
  EXPECT_EQ(FColorToColorRef(c), 0x00563412u);
  EXPECT_TRUE(ColorRefToFColor(0x00563412u) == c);
  EXPECT_EQ(InvertFColorA(0x80123456u), 0x80EDCBA9u);
  EXPECT_TRUE(InvertFColor(c) == MakeFColor(0xED, 0xCB, 0xA9));
  EXPECT_EQ(PremultiplyFColorA(0xFF808080u), 0xFF808080u);
  EXPECT_EQ(PremultiplyFColorA(0x00808080u), 0u);
  EXPECT_EQ(PremultiplyFColorA(0x80FF4000u), 0x80802000u);  // 255*128/255, 64*128/255 = 32
  // Each channel is averaged separately and rounded down: alpha (255 + 1) / 2 = 128, red 255 / 2 =
  // 127, blue (16 + 17) / 2 = 16.
  EXPECT_EQ(AverageFColorA(0xFF000010u, 0x01FF0011u), 0x807F0010u);
  EXPECT_TRUE(AverageFColor(MakeFColor(0, 255, 3), MakeFColor(255, 0, 4)) == MakeFColor(127, 127, 3));
}

TEST(ColorTypes, DroppingTheAlphaKeepsEachChannelInPlace) {
  // Compared with a fixed colour first, since a channel swap made in both directions would cancel
  // out in the round trips below.
  EXPECT_TRUE(FColorAToFColor(0x80123456u) == MakeFColor(0x12, 0x34, 0x56));
  for (const TFColorA c : {0x00000000u, 0xFF123456u, 0x7FFEDCBAu, 0x01FF0001u}) {
    EXPECT_EQ(FColorToFColorA(FColorAToFColor(c), AlphaOf(c)), c) << std::hex << c;
    EXPECT_TRUE(FColorAToFColor(FColorToFColorA(FColorAToFColor(c), 255)) == FColorAToFColor(c)) << std::hex << c;
  }
}

TEST(ColorTypes, Mixing) {
  // t = 128 halfway, rounding toward zero.
  EXPECT_EQ(MixFColor(MakeFColor(0, 0, 0), MakeFColor(0, 0, 255), 128).b, 127);
  // 255 toward 0 with t = 1 stays 255 (-255 div 256 is 0).
  EXPECT_EQ(MixFColor(MakeFColor(255, 0, 0), MakeFColor(0, 0, 0), 1).r, 255);
  TFColor a = MakeFColor(10, 20, 30), b = MakeFColor(200, 100, 0);
  EXPECT_TRUE(MixFColor(a, b, 0) == a);
  // The weight runs from 0 to 256, not 255, so that the upper end gives exactly the second colour.
  EXPECT_TRUE(MixFColor(a, b, 256) == b);
  EXPECT_EQ(MixFColorA(0x00000000u, 0xFFFFFFFFu, 256), 0xFFFFFFFFu);
  // Rounding the step toward zero makes the halfway value depend on direction: red rises from 0 to
  // 127, while alpha and blue fall from 255 to 128.
  EXPECT_EQ(MixFColorA(0xFF0000FFu, 0x00FF0000u, 128), 0x807F0080u);  // 255 - 127 = 128 going down
}

// Pixels are four bytes in the order blue, green, red, alpha. The blend has separate outcomes for
// a transparent colour, a transparent pixel, an opaque pixel and two partial alphas, and each is
// checked here.
TEST(ColorTypes, BlendOverPixel) {
  // Colour with alpha 0: the pixel stays.
  uint8_t px[4] = {1, 2, 3, 4};
  BlendFColorAOverPixel(px, 0x00FFFFFFu);
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[3], 4);
  // Over a fully transparent pixel the colour is copied with its alpha.
  uint8_t clear[4] = {9, 9, 9, 0};
  BlendFColorAOverPixel(clear, 0x40102030u);
  EXPECT_EQ(clear[0], 0x30);
  EXPECT_EQ(clear[1], 0x20);
  EXPECT_EQ(clear[2], 0x10);
  EXPECT_EQ(clear[3], 0x40);
  // Opaque pixel: v + (s * (c - v)) >> 8 with an arithmetic shift.
  uint8_t opaque[4] = {0, 200, 100, 255};
  BlendFColorAOverPixel(opaque, MakeFColorA(0, 0, 200, 128));
  EXPECT_EQ(opaque[0], 100);  // 0 + (128*200)>>8
  EXPECT_EQ(opaque[1], 100);  // 200 + (128*-200)>>8 = 200 - 100
  EXPECT_EQ(opaque[2], 50);   // 100 + (128*-100)>>8 = 100 - 50
  EXPECT_EQ(opaque[3], 255);
  // Both partly transparent: the general formula.
  uint8_t half[4] = {0, 0, 200, 128};
  // The 64 is 128 * 128 / 256, the overlap of the two alphas. 341 is 65536 / 192 rounded down, so
  // multiplying by it and shifting by 16 stands in for dividing by the resulting alpha.
  BlendFColorAOverPixel(half, MakeFColorA(0, 0, 255, 128));
  // A = 128 + 128 - 64 = 192; k = 341; B = (341 * (255*128)) >> 16 = 169;
  // R = (341 * ((0 - 100) * 128 + 25600)) >> 16 = 66.
  EXPECT_EQ(half[0], 169);
  EXPECT_EQ(half[1], 0);
  EXPECT_EQ(half[2], 66);
  EXPECT_EQ(half[3], 192);
}

// With the last argument true, two colours that both have alpha 0 are equal whatever their
// channels. Alpha 1 is already enough to make the channels count.
TEST(ColorTypes, Comparisons) {
  EXPECT_TRUE(SameFColorA(0x00FFFFFFu, 0x00000000u, true));
  EXPECT_FALSE(SameFColorA(0x00FFFFFFu, 0x00000000u, false));
  EXPECT_FALSE(SameFColorA(0x01FFFFFFu, 0x01000000u, true));

  TFontParams p1 = MakeFontParams(u"Arial", 12, fsBold, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), true);
  TFontParams p2 = p1;
  p2.Color2 = MakeFColor(9, 9, 9);
  EXPECT_TRUE(SameFontColor(p1, p2));  // Color2 plays no part with SingleColor set
  // With the flag cleared on both sides, the differing Color2 now decides the result.
  p1.SingleColor = p2.SingleColor = false;
  EXPECT_FALSE(SameFontColor(p1, p2));
  EXPECT_TRUE(SameFontParams(p1, p2));  // colours are not compared
  // Font names are compared case-sensitively.
  p2.Name = u"arial";
  EXPECT_FALSE(SameFontParams(p1, p2));
}

TEST(ColorTypes, AssignFontParams) {
  TFontParams target = MakeFontParams(u"Arial", 12, 0, MakeFColor(0, 0, 0), MakeFColor(0, 0, 0), true);
  TFontParams source = MakeFontParams(u"Times", 14, fsItalic, MakeFColor(1, 1, 1), MakeFColor(2, 2, 2), false);
  // The result reports whether a selected field differed, so assigning a value to itself gives
  // false even with all four flags set.
  EXPECT_FALSE(AssignFontParams(target, target, fpName | fpSize | fpStyle | fpColors));
  EXPECT_TRUE(AssignFontParams(target, source, fpStyle));
  EXPECT_EQ(target.Style, fsItalic);
  EXPECT_EQ(target.Name, u"Arial");
  EXPECT_EQ(target.Size, 12);
  EXPECT_FALSE(AssignFontParams(target, source, fpStyle));
  // The colour flag also carries Color2 and SingleColor across, as the next two checks show.
  EXPECT_TRUE(AssignFontParams(target, source, fpColors));
  EXPECT_TRUE(target.Color2 == MakeFColor(2, 2, 2));
  EXPECT_FALSE(target.SingleColor);
  // A size of NaN always counts as different.
  source.Size = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(AssignFontParams(target, source, fpSize));
  EXPECT_TRUE(std::isnan(target.Size));
  // The target already holds NaN, but NaN is unequal to itself, so a repeated assignment reports a
  // change again.
  EXPECT_TRUE(AssignFontParams(target, source, fpSize));
}
