/*
 * Checks generated bar images and scaled bitmap copies by reading single pixels back, and follows
 * reference counts to pin down who owns the source after a scale.
 */
#include <gtest/gtest.h>

#include "controls/RoundedBars.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {
namespace {

TImage* SolidImage(int32_t w, int32_t h, uint32_t color) {
  auto* bitmap = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, w, h}, color);
  return ImageFromBitmap(bitmap, true, u"");
}

uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
  uint32_t p = 0;
  image->GetBitmap()->ReadRow32(&p, 0, x, y, 1);
  return p;
}

// A bar without width or height gives no image. With a radius of 4 the corner pixel lies outside
// the curve, while (15, 4) is well inside the bar.
TEST(RoundedBars, ABarIsRoundedAndTransparentAroundIt) {
  EXPECT_EQ(CreateRoundedBarImage(10, 0, 2, 0xFF0000FFu), nullptr);
  EXPECT_EQ(CreateRoundedBarImage(0, 10, 2, 0xFF0000FFu), nullptr);
  Ref<TImage> bar = Ref<TImage>::Adopt(CreateRoundedBarImage(30, 8, 4, 0xFF0000FFu));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Width(), 30);
  EXPECT_EQ(bar->Height(), 8);
  EXPECT_EQ(AlphaOf(Pixel(bar.Get(), 0, 0)), 0);
  EXPECT_EQ(Pixel(bar.Get(), 15, 4), 0xFF0000FFu);
}

TEST(RoundedBars, ScalingCopiesUnlessTheSourceIsGivenAway) {
  TImage* image = SolidImage(16, 16, 0xFF336699u);
  // Without consume: always a new image, the source untouched.
  Ref<TImage> copy = Ref<TImage>::Adopt(ScaleBitmapBy(image, 1, false));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.Get(), image);
  EXPECT_EQ(copy->Width(), 16);
  EXPECT_EQ(Pixel(copy.Get(), 8, 8), 0xFF336699u);
  EXPECT_EQ(image->RefCount(), 1);
  // With consume and nothing to do: the same image.
  EXPECT_EQ(ScaleBitmapBy(image, 1, true), image);
  EXPECT_EQ(image->RefCount(), 1);

  struct TCase {
    float Factor;
    int32_t Size;
  };
  // Sizes round half to even: 16 x 0.15625 = 2.5 becomes 2, and 0.5 becomes 0.
  for (const TCase& c : {TCase{1.25f, 20}, TCase{0.5f, 8}, TCase{0.15625f, 2}, TCase{0.03125f, 0}}) {
    Ref<TImage> scaled = Ref<TImage>::Adopt(ScaleBitmapBy(image, c.Factor, false));
    if (c.Size == 0) {
      EXPECT_EQ(scaled, nullptr) << "a size of nothing (16 x 0.03125 = 0.5, to even) makes no image";
      continue;
    }
    ASSERT_NE(scaled, nullptr) << c.Factor;
    EXPECT_EQ(scaled->Width(), c.Size) << c.Factor;
    EXPECT_EQ(scaled->Height(), c.Size) << c.Factor;
    // A solid source must keep its exact colour in the middle, whatever the filter does at the
    // edges.
    EXPECT_EQ(Pixel(scaled.Get(), c.Size / 2, c.Size / 2), 0xFF336699u) << c.Factor;
  }
  // Consumed: the source reference is the copy's price.
  TRefObject::AddRef(image);
  Ref<TImage> bigger = Ref<TImage>::Adopt(ScaledBitmapCopy(image, 24, 12, true));
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(bigger->Width(), 24);
  EXPECT_EQ(bigger->Height(), 12);
  EXPECT_EQ(image->RefCount(), 1);
  EXPECT_EQ(ScaledBitmapCopy(nullptr, 4, 4, true), nullptr);
  TRefObject::Release(image);
}

}  // namespace
}  // namespace qv
