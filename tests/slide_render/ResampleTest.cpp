/*
 * Tests the resampler from its parts to the whole: the filter table, the contributor lists that
 * say which source pixels feed an output pixel and with what weight, the horizontal pass into
 * 16-bit columns, and the complete resampling of 8-bit bitmaps. The filter function and its
 * support travel as separate arguments, so each call has to pass a matching pair. Flat or
 * single-pixel sources keep the expected numbers easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "slide_render/Resample.h"

using namespace qv;

namespace {
Ref<TSysBitmap> A8(int w, int h, uint8_t fill = 0) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, pfA8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row8(y)[x] = fill;
  return b;
}
const TResampleFilter& F(int i) { return ResampleFilters[i]; }
}  // namespace

TEST(Resample, FilterTable) {
  const char* names[] = {"Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell"};
  const float supports[] = {0.5f, 1, 1, 1.5f, 2, 3, 2};
  for (int i = 0; i < kResampleFilterCount; ++i) {
    EXPECT_STREQ(F(i).Name, names[i]);
    EXPECT_EQ(F(i).Support, supports[i]);
    // Just past its support a filter has to weigh nothing, because the support decides how far the
    // search for contributing pixels goes.
    EXPECT_EQ(F(i).Filter(F(i).Support + 0.01f), 0.0f) << names[i];
  }
  EXPECT_FLOAT_EQ(F(rfBSpline).Filter(0), 2.0f / 3);
  EXPECT_FLOAT_EQ(F(rfBSpline).Filter(1), 1.0f / 6);
  EXPECT_FLOAT_EQ(F(rfLanczos3).Filter(0), 1);
  EXPECT_FLOAT_EQ(F(rfMitchell).Filter(0), 16.0f / 18);
  // The box is open at -0.5 and closed at 0.5, so a point exactly between two pixels counts for
  // one of them and not for both.
  EXPECT_EQ(F(rfBox).Filter(-0.5f), 0.0f);
  EXPECT_EQ(F(rfBox).Filter(0.5f), 1.0f);
}

TEST(Resample, BSplineSpreadsAWhitePixelOneSixthTwoThirds) {
  Ref<TSysBitmap> src = A8(5, 1);
  src->Row8(0)[2] = 255;
  std::vector<std::vector<uint16_t>> work;
  // The work buffer is indexed column first, work[x][y]. Column 0 lies 2 away from the white
  // pixel, where the B-spline has already dropped to zero.
  ASSERT_TRUE(ResampleHorizontal(src.Get(), 5, F(rfBSpline).Filter, 2, 1, nullptr, {}, work));
  EXPECT_NEAR(work[1][0], 65525.0 / 6, 2);
  EXPECT_NEAR(work[2][0], 65525.0 * 2 / 3, 2);
  EXPECT_NEAR(work[3][0], 65525.0 / 6, 2);
  EXPECT_EQ(work[0][0], 0);
}

TEST(Resample, ConstantWhiteGives65525ThenAByteOrTheTableEnd) {
  Ref<TSysBitmap> src = A8(6, 6, 255);
  std::vector<std::vector<uint16_t>> work;
  ASSERT_TRUE(ResampleHorizontal(src.Get(), 6, F(rfBox).Filter, 0.5f, 1, nullptr, {}, work));
  EXPECT_EQ(work[3][3], 65525);

  Ref<TSysBitmap> dst = A8(6, 6);
  ASSERT_TRUE(ResampleBitmap(src.Get(), dst.Get(), F(rfBox).Filter, 0.5f, 1, nullptr, {}, {}));
  EXPECT_EQ(dst->Row8(3)[3], 255);

  // With a table, 65525 reads entry round(65525 * 4095 / 65535) = 4094.
  std::vector<uint8_t> table(4096, 0);
  // Just this entry is non-zero, so reading a neighbouring one would give 0 and fail the check.
  table[4094] = 77;
  ASSERT_TRUE(ResampleBitmap(src.Get(), dst.Get(), F(rfBox).Filter, 0.5f, 1, nullptr, table, {}));
  EXPECT_EQ(dst->Row8(2)[2], 77);
}

TEST(Resample, BoxAtScaleOneCopies) {
  Ref<TSysBitmap> src = A8(7, 3);
  // The values run up to 6 * 30 + 2 * 7 = 194, so none wraps, and no two are equal; a shift by a
  // single pixel would show.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) src->Row8(y)[x] = uint8_t(x * 30 + y * 7);
  Ref<TSysBitmap> dst = A8(7, 3);
  ASSERT_TRUE(ResampleBitmap(src.Get(), dst.Get(), F(rfBox).Filter, 0.5f, 1, nullptr, {}, {}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(dst->Row8(y)[x], src->Row8(y)[x]);
}

TEST(Resample, ContributorsMirrorAndSpanFloorToCeil) {
  std::vector<TContributorList> lists;
  ASSERT_TRUE(BuildContributors(lists, 4, 4, 1, F(rfTriangle).Filter, 1, {}, nullptr));
  // At the left edge a centre of 0 with width 1 covers -1..1; -1 weighs 0 there.
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].Index, 0);
  // Half-way centres: Bell (support 1.5) at scale 1 touches -1 through mirroring.
  ASSERT_TRUE(BuildContributors(lists, 4, 4, 1, F(rfBell).Filter, 1.5f, {}, nullptr));
  bool readsOne = false;
  for (auto& c : lists[0]) readsOne |= c.Index == 1;
  EXPECT_TRUE(readsOne);  // index -1 mirrors to pixel 1
  for (auto& c : lists[3]) EXPECT_LT(c.Index, 4);  // index 4 mirrors to pixel 3

  // Shrinking by 0.1 with B-Spline: the filter reaches 20 source pixels either side.
  ASSERT_TRUE(BuildContributors(lists, 10, 100, 0.1f, F(rfBSpline).Filter, 2, {}, nullptr));
  // Output 5 is centred on source pixel 50 and reaches from 30 to 70, which is 41 pixels. The two
  // at the ends weigh nothing, so 39 may remain. The weights must still add up to about 1, or
  // shrinking would change the brightness.
  float sum = 0;
  for (auto& c : lists[5]) sum += c.Weight;
  EXPECT_NEAR(sum, 1.0f, 0.01f);
  EXPECT_GE(lists[5].size(), 39u);
  EXPECT_LE(lists[5].size(), 41u);
}

TEST(Resample, TinySourcesStayInside) {
  // A filter reach far beyond a 1- or 2-pixel source keeps mirroring inside it.
  for (int n : {1, 2, 3}) {
    std::vector<TContributorList> lists;
    ASSERT_TRUE(BuildContributors(lists, 40, n, 20, F(rfLanczos3).Filter, 3, {}, nullptr));
    for (auto& l : lists)
      for (auto& c : l) ASSERT_TRUE(c.Index >= 0 && c.Index < n) << n;
    Ref<TSysBitmap> src = A8(n, n, 200), dst = A8(40, 40);
    ASSERT_TRUE(ResampleBitmap(src.Get(), dst.Get(), F(rfBSpline).Filter, 2, 40.0f / n, nullptr, {}, {}));
    // A flat source stays flat whatever the mirroring picks, provided the weights add up to 1.
    EXPECT_NEAR(dst->Row8(20)[20], 200, 2);
  }
}

TEST(Resample, StopEndsTheWork) {
  int calls = 0;
  // The lambda captures nothing so that it can serve as a plain function; the counter reaches it
  // through the context pointer. It asks to stop on the third call.
  auto stopAfterThree = [](void* ctx, void*, bool& stop) { stop = ++*static_cast<int*>(ctx) >= 3; };
  Ref<TSysBitmap> src = A8(20, 20, 255), dst = A8(20, 20);
  EXPECT_FALSE(ResampleBitmap(src.Get(), dst.Get(), F(rfBox).Filter, 0.5f, 1, nullptr, {},
                              TGenProgress::FromCode(stopAfterThree, &calls)));
  // Exactly 3 means that the callback is not called again once it has asked to stop.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(dst->Row8(10)[10], 0);
  // Bitmaps of another pixel size are refused instead of being overrun.
  Ref<TSysBitmap> wide = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(4, 4, pfA8R8G8B8));
  EXPECT_FALSE(ResampleBitmap(src.Get(), wide.Get(), F(rfBox).Filter, 0.5f, 1, nullptr, {}, {}));
}
