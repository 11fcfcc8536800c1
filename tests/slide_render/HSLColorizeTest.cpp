/*
 * Checks the byte-valued conversions between RGB and HSL and the recolouring of a bitmap rectangle
 * by hue, saturation and lightness shifts. The recolouring tests fill a small bitmap with one
 * colour, shift it in place and read single pixels back, inside and outside the rectangle.
 */
#include <gtest/gtest.h>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "slide_render/HSLColorize.h"

using namespace qv;

TEST(HSL, ByteModelConversions) {
  struct {
    int r, g, b, h, s, l;
  } cases[] = {
      {255, 0, 0, 0, 255, 128}, {0, 255, 0, 85, 255, 128}, {0, 0, 255, 170, 255, 128},
      {128, 128, 128, 0, 0, 128}, {255, 255, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    // The conversion works in place: a, b and d go in as red, green and blue and come out as hue,
    // saturation and lightness.
    int32_t a = c.r, b = c.g, d = c.b;
    RGBToHSL(a, b, d);
    EXPECT_EQ(a, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.s);
    EXPECT_EQ(d, c.l);
  }
  int32_t h = 0, s = 255, l = 128;
  HSLToRGB(h, s, l);
  EXPECT_EQ(h, 255);  // the byte model is not exact: (255, 1, 1)
  EXPECT_EQ(s, 1);
  EXPECT_EQ(l, 1);
}

namespace {
Ref<TSysBitmap> Bitmap(TPixelFormat* format, int w, int h, uint32_t color) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, format));
  b->FillRect(TRect{0, 0, w, h}, color);
  return b;
}
}  // namespace

TEST(HSL, ColorizeShiftsClipsAndKeepsAlpha) {
  Ref<TSysBitmap> b = Bitmap(pfA8R8G8B8, 4, 2, 0x80FF0000u);
  // On this 4 × 2 bitmap the rectangle clips to columns 2 and 3 of row 0, as its right and bottom
  // edges are exclusive. The hue shift is in degrees: 120 of 360 is 85 of 255.
  ColorizeRectHSL(b.Get(), TRect{2, -5, 10, 1}, nullptr, 120, 0, 0);
  // Red shifted by a third of the circle: hue 85, green.
  EXPECT_EQ(b->Row32(0)[3] & 0xFF000000u, 0x80000000u);
  EXPECT_EQ(GreenOf(b->Row32(0)[3]), 255);
  EXPECT_LT(RedOf(b->Row32(0)[3]), 5);
  EXPECT_EQ(b->Row32(0)[1], 0x80FF0000u);  // left of the rectangle
  EXPECT_EQ(b->Row32(1)[3], 0x80FF0000u);  // below it
}

TEST(HSL, NoShiftTouchesNothingAndOtherFormatsStay) {
  // (255, 0, 0) would come back as (255, 1, 1) if it went through the conversions.
  Ref<TSysBitmap> b = Bitmap(pfA8R8G8B8, 2, 2, 0xFFFF0000u);
  ColorizeRectHSL(b.Get(), TRect{0, 0, 2, 2}, nullptr, 0, 0, 0);
  EXPECT_EQ(b->Row32(1)[1], 0xFFFF0000u);
  Ref<TSysBitmap> rgb = Bitmap(pfR8G8B8, 2, 2, 0xFFFF0000u);
  ColorizeRectHSL(rgb.Get(), TRect{0, 0, 2, 2}, nullptr, 90, 50, 10);
  EXPECT_EQ(rgb->Row24(0)[0], MakeFColor(255, 0, 0));
}

TEST(HSL, GreyKeepsGreyAndAFullTurnKeepsTheHue) {
  Ref<TSysBitmap> grey = Bitmap(pfA8R8G8B8, 1, 1, 0xFF808080u);
  // Grey has saturation 0, so a hue shift has no colour to turn and the bytes must survive the
  // round trip.
  ColorizeRectHSL(grey.Get(), TRect{0, 0, 1, 1}, nullptr, 77, 0, 0);
  EXPECT_EQ(grey->Row32(0)[0], 0xFF808080u);
  Ref<TSysBitmap> a = Bitmap(pfA8R8G8B8, 1, 1, 0xFF20C040u);
  Ref<TSysBitmap> b = Bitmap(pfA8R8G8B8, 1, 1, 0xFF20C040u);
  // The lightness shift of 1 sends both bitmaps through the conversions; with no shift at all b
  // would stay untouched and rounding could make the two differ.
  ColorizeRectHSL(a.Get(), TRect{0, 0, 1, 1}, nullptr, 360, 0, 1);
  ColorizeRectHSL(b.Get(), TRect{0, 0, 1, 1}, nullptr, 0, 0, 1);
  EXPECT_EQ(a->Row32(0)[0], b->Row32(0)[0]);
  // Shifts of several turns wrap again instead of leaving the hue range.
  Ref<TSysBitmap> c = Bitmap(pfA8R8G8B8, 1, 1, 0xFF20C040u);
  ColorizeRectHSL(c.Get(), TRect{0, 0, 1, 1}, nullptr, 1080, 0, 1);
  EXPECT_EQ(c->Row32(0)[0], b->Row32(0)[0]);
}
