/*
 * Pins down the exact results of small value helpers: percent lists, animation parameter
 * comparison, tile rectangles, pair lookup and shuffling. The tests are independent and share only
 * the two builders below. The shuffle is random, so it is judged by counting outcomes over many
 * rounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

#include "core/ValueUtils.h"

using namespace qv;

namespace {
TByteString B(const char* s) { return TByteString::FromBytes(s); }
// Starts with nine stale intervals, so a parser that appended or left the old tail in place would
// show up in the returned vector.
std::vector<int32_t> Parse(const char* text, int32_t count) {
  TImageAnimationParams p;
  p.AnimCount = count;
  p.AnimIntervals = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // replaced
  ParsePercentList(B(text), p);
  return p.AnimIntervals;
}
}  // namespace

TEST(ValueUtils, ParsePercentList) {
  using V = std::vector<int32_t>;
  // A short list repeats its last value up to the count: 50,80 with count 4 gives 50, 80, 80, 80.
  EXPECT_EQ(Parse("50,80", 4), (V{50, 80, 80, 80}));
  EXPECT_EQ(Parse("", 3), (V{100, 100, 100}));
  EXPECT_EQ(Parse("10,20,30,40", 2), (V{10, 20}));
  // An unreadable or empty item becomes 0 and keeps its place, so the 30 after it still lands at
  // index 2.
  EXPECT_EQ(Parse("10,x,30", 4), (V{10, 0, 30, 30}));
  EXPECT_EQ(Parse("10,,30", 3), (V{10, 0, 30}));
  EXPECT_EQ(Parse(" 25", 2), (V{25, 25}));
  EXPECT_EQ(Parse("7", 0), V{});
  EXPECT_EQ(Parse("7", -3), V{});
}

TEST(ValueUtils, SameImageAnimationParams) {
  TImageAnimationParams a;
  a.AnimEnable = true;
  a.AnimColumns = 4;
  a.AnimRows = 2;
  a.AnimCount = 8;
  a.AnimIntervals = {100, 50};
  a.AnimRepCount = 3;
  a.AnimOffset = 250;
  TImageAnimationParams b = a;
  EXPECT_TRUE(SameImageAnimationParams(a, b));
  b.AnimIntervals = {100, 50, 50};
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b = a;
  b.AnimOffset = 251;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b = a;
  b.AnimRepCount = 0;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  a.AnimOffset = b.AnimOffset = std::numeric_limits<double>::quiet_NaN();
  b.AnimRepCount = a.AnimRepCount;
  EXPECT_FALSE(SameImageAnimationParams(a, a));  // NaN is never equal
  EXPECT_TRUE(SameIntArrays({}, {}));
  EXPECT_FALSE(SameIntArrays({1}, {2}));
}

TEST(ValueUtils, TileRect) {
  // Three columns of 300 are 100 wide and two rows of 100 are 50 high, so column 1, row 1 spans
  // 100..200 by 50..100; both indexes count from zero.
  TFloatRect r = TileRect(300, 100, 3, 2, 1, 1);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  // Computed in double, then stored: 100/3 columns.
  r = TileRect(100, 10, 3, 1, 2, 0);
  EXPECT_EQ(r.left, float(2 * (100.0 / 3)));
  EXPECT_EQ(r.right, float(3 * (100.0 / 3)));
}

TEST(ValueUtils, LookupPairValue) {
  const TByteString list = B("Width:640,height:480,Mode:,flag,Width:1");
  EXPECT_EQ(LookupPairValue(list, B("width")).ToStdString(), "640");  // first match, case-insensitive
  EXPECT_EQ(LookupPairValue(list, B("HEIGHT")).ToStdString(), "480");
  EXPECT_EQ(LookupPairValue(list, B("mode")).ToStdString(), "");
  EXPECT_EQ(LookupPairValue(list, B("flag")).ToStdString(), "");
  EXPECT_EQ(LookupPairValue(list, B("depth")).ToStdString(), "");
  EXPECT_EQ(LookupPairValue(B(""), B("x")).ToStdString(), "");
  EXPECT_EQ(LookupPairValue(B("a:b:c"), B("a")).ToStdString(), "b:c");
}

TEST(ValueUtils, ShuffleIntegers) {
  int32_t one[1] = {42};
  ShuffleIntegers(one, 1);
  EXPECT_EQ(one[0], 42);
  ShuffleIntegers(nullptr, 5);

  // Every one of the 24 orders of four values occurs, with about equal frequency:
  // the shuffle draws j from i .. count-1.
  std::map<std::vector<int32_t>, int> seen;
  // 24000 rounds over 24 orders average 1000 each with a standard deviation near 31, so the limits
  // 700 and 1300 lie more than nine deviations out.
  const int rounds = 24000;
  for (int i = 0; i < rounds; ++i) {
    std::vector<int32_t> v{0, 1, 2, 3};
    ShuffleIntegers(v.data(), 4);
    ++seen[v];
  }
  EXPECT_EQ(seen.size(), 24u);
  for (const auto& [order, n] : seen) {
    EXPECT_GT(n, 700) << order[0] << order[1] << order[2] << order[3];
    EXPECT_LT(n, 1300);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3}));
  }
}
