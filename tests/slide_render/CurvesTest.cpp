/*
 * Checks how TCurvesData fills its 256-entry Table, which maps an input level to an output level.
 * One group of tests loads built-in presets by index and probes the table at known levels. The
 * other packs contours into byte strings with Words and reads them through LoadFromStream,
 * separating contours that are refused with false from streams that end early and throw.
 */
#include <gtest/gtest.h>

#include "core/Streams.h"
#include "slide_render/Curves.h"

using namespace qv;

TEST(Curves, LinearIsTheIdentity) {
  TCurvesData c;
  c.LoadPreset(0);
  EXPECT_EQ(c.Name, u"Linear");
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.Table[i], i);
}

TEST(Curves, ConePeaksAt128) {
  TCurvesData c;
  c.LoadPreset(1);
  EXPECT_EQ(c.Name, u"Cone");
  EXPECT_EQ(c.Table[0], 0);
  EXPECT_EQ(c.Table[128], 255);
  EXPECT_EQ(c.Table[255], 0);
  EXPECT_LT(c.Table[40], c.Table[90]);
  EXPECT_GT(c.Table[170], c.Table[220]);
}

TEST(Curves, CoveDeepHoldsItsEnds) {
  TCurvesData c;
  c.LoadPreset(3);
  EXPECT_EQ(c.Table[0], 63);
  EXPECT_EQ(c.Table[1], 63);
  EXPECT_EQ(c.Table[148], 110);
  for (int x = 192; x < 256; ++x) ASSERT_EQ(c.Table[x], 255);
}

TEST(Curves, EveryPresetHitsItsControlPoints) {
  for (int i = 0; i < kCurvePresetCount; ++i) {
    TCurvesData c;
    c.LoadPreset(i);
    EXPECT_EQ(c.PresetIndex, i);
    EXPECT_EQ(c.Table[c.FirstPoint.x], c.FirstPoint.y) << i;
    EXPECT_EQ(c.Table[c.LastPoint.x], c.LastPoint.y) << i;
    // Points holds the middle points only, so the two ends are checked separately above.
    for (const TCurvePoint& p : c.Points) EXPECT_EQ(c.Table[p.x], p.y) << i;
  }
}

TEST(Curves, UnknownIndexKeepsTheTable) {
  TCurvesData c;
  c.LoadPreset(1);
  c.LoadPreset(10);
  EXPECT_EQ(c.PresetIndex, -1);
  EXPECT_TRUE(c.Name.empty());
  EXPECT_EQ(c.Table[128], 255);
}

namespace {
// Packs each value as 16 bits, high byte first: 300 becomes 0x01 0x2C. A contour is a point count
// followed by x, y pairs.
std::string Words(std::initializer_list<int> words) {
  std::string s;
  for (int w : words) {
    s.push_back(char((w >> 8) & 0xFF));
    s.push_back(char(w & 0xFF));
  }
  return s;
}
}  // namespace

TEST(Curves, MalformedContoursLeaveTheIdentity) {
  struct {
    std::string bytes;
    const char* what;
  } cases[] = {
      {Words({1, 0, 0}), "count 1"},
      {Words({256, 0, 0, 255, 255}), "count 256"},
      {Words({2, 300, 0, 255, 255}), "first point out of range"},
      {Words({2, 0, 0, 255, 256}), "last point out of range"},
  };
  for (auto& c : cases) {
    TCurvesData d;
    // Starting from the cone makes the identity below prove that a refused load resets the table.
    d.LoadPreset(1);
    Ref<TStringStream> s = MakeRef<TStringStream>(c.bytes);
    EXPECT_FALSE(d.LoadFromStream(s.Get())) << c.what;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d.Table[i], i) << c.what;
  }
}

TEST(Curves, AnOutOfRangeMiddlePointStopsReadingAndNeverReachesTheTable) {
  TCurvesData d;
  // The count promises four points but only three follow, so reading on past 5000, 9000 would run
  // out of data and throw.
  Ref<TStringStream> s = MakeRef<TStringStream>(Words({4, 0, 0, 5000, 9000, 255, 255}));
  EXPECT_TRUE(d.LoadFromStream(s.Get()));
  EXPECT_EQ(d.Table[0], 0);
  EXPECT_EQ(d.Table[255], 255);
}

TEST(Curves, ATruncatedContourRaises) {
  TCurvesData d;
  Ref<TStringStream> s = MakeRef<TStringStream>(Words({3, 0, 0}));
  EXPECT_THROW(d.LoadFromStream(s.Get()), EStreamReadError);
}

TEST(Curves, AMiddlePointOnTheFirstXUsesTheFirstPoint) {
  TCurvesData d;
  // Both 20 and 200 are given for x = 10; the first wins, and its level also fills the entries to
  // its left.
  Ref<TStringStream> s = MakeRef<TStringStream>(Words({3, 10, 20, 10, 200, 255, 255}));
  EXPECT_TRUE(d.LoadFromStream(s.Get()));
  EXPECT_EQ(d.Table[10], 20);
  EXPECT_EQ(d.Table[0], 20);
}
