/*
 * Tests software drawing with bilinear sampling: single samples, the block drawer, the stretch and
 * the affine draw. Sample positions are fixed-point numbers with 16 fraction bits. The drawer
 * works in a set order: SetImage gives it the source, Draw sorts the covered area into the entries
 * of MarkerLines, and only DrawSpans writes pixels. Targets start as zeros, so a pixel that is
 * still 0 shows that nothing was drawn there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/PixelFormat.h"
#include "imaging/SoftDrawers.h"
#include "imaging/SysBitmap.h"

using namespace qv;

namespace {

Ref<TSysBitmap> Bitmap(int32_t w, int32_t h, TPixelFormat* format) {
  return Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, format));
}

// Every channel a function of the position, so a misplaced sample shows.
Ref<TSysBitmap> Gradient(int32_t w, int32_t h, TPixelFormat* format) {
  auto b = Bitmap(w, h, format);
  const int32_t bpp = format->BytesPerPixel;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = b->Row8(y) + x * bpp;
      // The first byte depends on the column, the second on the row and the third on both, so a
      // swap of axes shows as well as a shift. At 16 × 16 the largest value is 15 × 13 + 7 = 202,
      // and no byte wraps.
      p[0] = static_cast<uint8_t>(x * 13 + 7);
      p[1] = static_cast<uint8_t>(y * 11 + 3);
      p[2] = static_cast<uint8_t>((x + y) * 5);
      if (bpp == 4) p[3] = 255;
    }
  return b;
}

// Rounds to the nearest step, where a plain cast would pull negative positions toward zero.
int32_t Fixed(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

}  // namespace

TEST(SoftDrawersTest, ASampleOnAPixelIsThatPixel) {
  auto b = Gradient(6, 6, pfR8G8B8);
  uint8_t out[3];
  // With no fraction in either direction the right and lower neighbours have no weight.
  SampleBilinear(b.Get(), 3 << 16, 4 << 16, out);
  const uint8_t* p = b->Row8(4) + 3 * 3;
  EXPECT_EQ(out[0], p[0]);
  EXPECT_EQ(out[1], p[1]);
  EXPECT_EQ(out[2], p[2]);
  // The last pixel has no neighbours to its right or below, so this call uses the guarded form.
  // Byte 15 is the first byte of column 5.
  ASSERT_TRUE(SampleBilinearGuarded(b.Get(), 5 << 16, 5 << 16, out));  // last pixel: clamped neighbours
  EXPECT_EQ(out[0], b->Row8(5)[15]);
}

// Samples are accepted from half a pixel before the first centre to half a pixel after the last,
// −0.5 to 3.5 here. The cases sit 0.1 to either side of those limits.
TEST(SoftDrawersTest, GuardedSamplingStopsHalfAPixelOutside) {
  auto b = Gradient(4, 4, pfR8G8B8);
  struct TCase {
    double X, Y;
    bool Inside;
  } cases[] = {{-0.6, 1, false}, {-0.4, 1, true}, {3.4, 1, true}, {3.6, 1, false}, {1, -0.6, false}, {1, 3.6, false}};
  for (const TCase& c : cases) {
    uint8_t out[3] = {0, 0, 0};
    EXPECT_EQ(SampleBilinearGuarded(b.Get(), Fixed(c.X), Fixed(c.Y), out), c.Inside) << c.X << "," << c.Y;
  }
  uint8_t out[3];
  ASSERT_TRUE(SampleBilinearGuarded(b.Get(), Fixed(-0.4), 0, out));
  // Both columns of the blend are clamped to 0, so the value is exact despite the fraction.
  EXPECT_EQ(out[0], b->Row8(0)[0]);  // column 0 alone
}

TEST(SoftDrawersTest, BilinearDrawerCopiesOpaqueAndBlendsByOpacity) {
  for (int32_t opacity : {255, 128}) {
    auto src = Gradient(16, 16, pfR8G8B8);
    auto dst = Bitmap(16, 16, pfR8G8B8);
    auto d = MakeRef<TBilinearDrawer>(8, 8);
    d->Opacity = static_cast<uint8_t>(opacity);
    d->SetImage(src.Get(), false);
    d->Draw(TRect{0, 0, 16, 16}, {0, 0}, {1, 0}, {0, 1});
    bool inner = false;
    // Entries of kind 2 and above are filled without checks of the source position. Without this
    // test the comparison below could pass while every block took the slower guarded way.
    for (const auto& line : d->MarkerLines)
      for (const auto& e : line) inner |= e.Kind >= 2;
    EXPECT_TRUE(inner) << "the inner blocks take the unguarded fillers";
    d->DrawSpans(dst.Get());
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 48; ++x) {
        const int32_t s = src->Row8(y)[x];
        // Over a target of zeros, opacity 128 leaves half of the source, rounded down: 7 becomes
        // 3.
        ASSERT_EQ(dst->Row8(y)[x], opacity == 255 ? s : s / 2) << opacity << " at " << x / 3 << "," << y;
      }
  }
}

TEST(SoftDrawersTest, BilinearDrawerTurnsAQuarterPixelExactly) {
  auto src = Gradient(16, 16, pfR8G8B8);
  auto dst = Bitmap(20, 20, pfR8G8B8);
  auto d = MakeRef<TBilinearDrawer>();
  d->SetImage(src.Get(), false);
  // target (x, y) shows source (y, 15 − x)
  d->Draw(TRect{0, 0, 20, 20}, {16, 0}, {0, 1}, {-1, 0});
  d->DrawSpans(dst.Get());
  for (int32_t ty = 0; ty < 16; ++ty)
    for (int32_t tx = 0; tx < 16; ++tx)
      for (int32_t ch = 0; ch < 3; ++ch)
        ASSERT_EQ(dst->Row8(ty)[tx * 3 + ch], src->Row8(15 - tx)[ty * 3 + ch]) << tx << "," << ty;
  EXPECT_EQ(dst->Row8(17)[17 * 3], 0);  // outside the quad
}

TEST(SoftDrawersTest, RotatedAndClippedDrawsStayInsideBothBitmaps) {
  // Angles whose block edges fall between pixels; the sanitizer build checks the reads.
  for (float deg : {13.0f, 30.0f, 45.0f, 77.0f, 180.0f, 211.0f}) {
    // The opacity also selects the source format, so both pixel sizes are drawn at every angle.
    for (uint8_t opacity : {uint8_t(255), uint8_t(90)}) {
      auto src = Gradient(9, 7, opacity == 255 ? pfR8G8B8 : pfA8R8G8B8);
      auto dst = Bitmap(24, 24, pfR8G8B8);
      auto d = MakeRef<TBilinearDrawer>();
      d->Opacity = opacity;
      d->SetImage(src.Get(), false);
      const float a = deg * 3.14159265f / 180.0f;
      // The clip rectangle reaches beyond the 24 × 24 target on all sides, so it alone does not
      // keep the writes inside. The axes are scaled by 1.7 to put the steps at fractions of a
      // pixel.
      d->Draw(TRect{-5, -5, 40, 40}, {12, 2}, {std::cos(a) * 1.7f, std::sin(a) * 1.7f},
              {-std::sin(a) * 1.7f, std::cos(a) * 1.7f});
      for (const auto& line : d->MarkerLines)
        for (const auto& e : line)
          if (e.Kind >= 2) {
            // Every unguarded position keeps its right and lower neighbours.
            const int64_t w = e.Rect.right - e.Rect.left - 1, h = e.Rect.bottom - e.Rect.top - 1;
            // The position at the corner opposite the block's start: StepX is added once per
            // column and StepY once per row, in 64 bits so that the products cannot overflow.
            const int64_t x = e.SrcX + w * d->StepX[0] + h * d->StepY[0];
            const int64_t y = e.SrcY + w * d->StepX[1] + h * d->StepY[1];
            ASSERT_GE(std::min<int64_t>(e.SrcX, x), 0);
            // The source is 9 × 7, so column 7 and row 5 are the last that still have a neighbour
            // to the right and below.
            ASSERT_LT(std::max<int64_t>(e.SrcX, x) >> 16, 8);
            ASSERT_LT(std::max<int64_t>(e.SrcY, y) >> 16, 6);
          }
      d->DrawSpans(dst.Get());
    }
  }
}

TEST(SoftDrawersTest, DrawerRefusesWhatItCannotDraw) {
  auto d = MakeRef<TBilinearDrawer>();
  d->Draw(TRect{0, 0, 8, 8}, {0, 0}, {1, 0}, {0, 1});  // no image
  EXPECT_TRUE(d->MarkerLines.empty());
  auto y8 = Bitmap(4, 4, pfY8);
  d->SetImage(y8.Get(), false);
  d->Draw(TRect{0, 0, 8, 8}, {0, 0}, {1, 0}, {0, 1});
  EXPECT_TRUE(d->MarkerLines.empty());
  auto src = Gradient(4, 4, pfR8G8B8);
  d->SetImage(src.Get(), false);
  // The two axes are parallel, the determinant is 1 × 2 − 1 × 2 = 0, and no target pixel can be
  // mapped back to one source position.
  d->Draw(TRect{0, 0, 8, 8}, {0, 0}, {1, 1}, {2, 2});  // singular
  EXPECT_TRUE(d->MarkerLines.empty());
}

TEST(SoftDrawersTest, StretchKeepsTheEndsAndTruncatesTheMeanTowardTheFirst) {
  // Three targets over two sources put the middle one exactly halfway. The mean of 10 and 21 is
  // 15.5, which gives 15 starting from 10 but 16 starting from 21, so the order of the pixels
  // matters.
  struct TCase {
    uint8_t A, B, Mid;
  } cases[] = {{10, 21, 15}, {21, 10, 16}, {0, 255, 127}};
  for (const TCase& c : cases) {
    auto src = Bitmap(2, 1, pfR8G8B8);
    auto dst = Bitmap(3, 1, pfR8G8B8);
    src->Row8(0)[0] = c.A;
    src->Row8(0)[3] = c.B;
    StretchBilinear24(dst.Get(), TRect{0, 0, 3, 1}, src.Get(), TRect{0, 0, 2, 1});
    EXPECT_EQ(dst->Row8(0)[0], c.A);
    EXPECT_EQ(dst->Row8(0)[3], c.Mid) << int(c.A) << "→" << int(c.B);
    EXPECT_EQ(dst->Row8(0)[6], c.B);
  }
  // 32-bit: alpha is interpolated too; a destination hanging off the bitmap is cut.
  auto src = Bitmap(2, 1, pfA8R8G8B8);
  src->Row32(0)[0] = 0x00000000;
  src->Row32(0)[1] = 0xC8000000;
  auto dst = Bitmap(2, 1, pfA8R8G8B8);
  // The stretch is worked out for the full width of 3, giving alpha 0, 100 and 200, and then cut.
  // The bitmap receives the last two, not a new stretch over its own 2 columns.
  StretchBilinear32(dst.Get(), TRect{-1, 0, 2, 1}, src.Get(), TRect{0, 0, 2, 1});
  EXPECT_EQ(dst->Row32(0)[0] >> 24, 100u);
  EXPECT_EQ(dst->Row32(0)[1] >> 24, 200u);
}

TEST(SoftDrawersTest, TransformedDrawCopiesUnderIdentityAndNothingWhenSingular) {
  auto src = Gradient(6, 5, pfR8G8B8);
  auto dst = Bitmap(8, 8, pfA8R8G8B8);
  TImageTransform t;
  // The last four numbers have the determinant 1 × 4 − 2 × 2 = 0. The draw that follows uses the
  // rejected transform on purpose and must leave the target alone.
  EXPECT_FALSE(SetupImageTransform(t, 6, 5, TAffineMatrix{0, 0, 1, 2, 2, 4}));
  DrawImageTransformed(t, dst.Get(), src.Get(), TRect{0, 0, 8, 8}, 255);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(dst->Row32(y)[x], 0u);

  // The identity with a shift of 1 to the right and 2 down, so source (x, y) belongs at target (x
  // + 1, y + 2).
  ASSERT_TRUE(SetupImageTransform(t, 6, 5, TAffineMatrix{1, 2, 1, 0, 0, 1}));
  DrawImageTransformed(t, dst.Get(), src.Get(), TRect{0, 0, 8, 8}, 0);  // opacity 0
  EXPECT_EQ(dst->Row32(3)[3], 0u);
  DrawImageTransformed(t, dst.Get(), src.Get(), TRect{0, 0, 8, 8}, 255);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const uint8_t* s = src->Row8(y) + x * 3;
      const uint8_t* d = reinterpret_cast<const uint8_t*>(&dst->Row32(y + 2)[x + 1]);
      ASSERT_EQ(d[0], s[0]) << x << "," << y;
      ASSERT_EQ(d[1], s[1]);
      // The 24-bit source has no alpha of its own, so drawn pixels become fully opaque.
      ASSERT_EQ(d[3], 255);
    }
  EXPECT_EQ(dst->Row32(0)[0], 0u);
  EXPECT_EQ(dst->Row32(7)[7], 0u);
}

TEST(SoftDrawersTest, TransformedStraightAlphaLeavesPremultipliedColour) {
  auto src = Bitmap(3, 3, pfA8R8G8B8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) src->Row32(y)[x] = 0x80FF0000;  // half-transparent red
  auto dst = Bitmap(3, 3, pfA8R8G8B8);
  TImageTransform t;
  ASSERT_TRUE(SetupImageTransform(t, 3, 3, TAffineMatrix{0, 0, 1, 0, 0, 1}));
  DrawImageTransformed(t, dst.Get(), src.Get(), TRect{0, 0, 3, 3}, 255);
  const uint32_t p = dst->Row32(0)[0];  // an interior pixel
  EXPECT_EQ(p >> 24, 128u);
  // The colour is scaled by alpha on the way: 255 × 128 / 256 = 127.5, cut to 127.
  EXPECT_EQ((p >> 16) & 0xFF, 127u);  // 255 × 128 premultiplied
}
