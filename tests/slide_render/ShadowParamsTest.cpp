/*
 * Tests the shadow parameters and the text key that names them. GetKey stores the text in Key,
 * setters clear it when a value really changes, and ParseKey reads such a text back into the
 * fields. Equality and the scaling to a common area are tested on their own, because neither works
 * on the text alone.
 */
#include <gtest/gtest.h>

#include "slide_render/ShadowParams.h"

using namespace qv;

namespace {
TShadowParams Example() {
  TShadowParams p;
  p.SetRect(RectF(0, 0, 200, 100));
  p.SetFillAlpha(255);
  p.SetSize(10.5f);
  p.SetGradientType(8);
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  return p;
}
}  // namespace

TEST(ShadowParams, KeyOfTheExampleAndFloatTexts) {
  TShadowParams p = Example();
  // The order is rectangle, margin, fill alpha, size, spread index, gradient type, two alphas,
  // scale shift, text flag and source key. Numbers have at most two decimals.
  EXPECT_EQ(p.GetKey(), u"Shadow: 0:0:200:100:0:0:255:10.5:0:8:255:255:0:0:N\\A");
  struct {
    float size;
    const char16_t* text;
  } cases[] = {{7, u"7"}, {0.126f, u"0.13"}, {12.5f, u"12.5"}, {0, u"0"}, {-3.25f, u"-3.25"}};
  for (auto& c : cases) {
    p.SetSize(c.size);
    std::u16string key = p.BuildKey();
    // Cutting at the fields that follow the size leaves the size as the last one.
    std::u16string field = key.substr(0, key.rfind(u":0:8:255"));
    field = field.substr(field.rfind(u':') + 1);
    EXPECT_EQ(field, c.text) << c.size;
  }
}

TEST(ShadowParams, ParseRoundTripKeepsASourceKeyWithColons) {
  TShadowParams p = Example();
  p.SetMargin(PointF(3.5f, 4));
  p.SetSpreadIndex(7);
  p.SetScaleShift(2);
  p.SetTextFlag(true);
  // The source key comes last, so parsing can take the rest of the text with its colons. It is set
  // before GetKey because a plain field write does not clear a stored Key.
  p.SourceKey = u"C:\\photos\\a:b.jpg";
  const std::u16string name = p.GetKey();

  TShadowParams q;
  q.IgnoreAlpha = 1;
  q.UseObjectAxes = 1;
  q.ParseKey(name);
  EXPECT_EQ(q.SourceKey, u"C:\\photos\\a:b.jpg");
  EXPECT_TRUE(q.Key.empty());
  EXPECT_EQ(q.GetKey(), name);
  EXPECT_EQ(q.IgnoreAlpha, 1);  // not part of the key: untouched
  EXPECT_EQ(q.UseObjectAxes, 1);
}

TEST(ShadowParams, FieldsThatDoNotParseTakeDefaults) {
  TShadowParams p;
  // Exponents are not accepted either: 1e3 gives 0, not 1000.
  p.ParseKey(u"Shadow: 1:2:3:4:5:6:abc:x:y:x:1e3:b:z:yes:src");
  EXPECT_EQ(p.Rect.right, 3);
  EXPECT_EQ(p.Margin.y, 6);
  EXPECT_EQ(p.FillAlpha, 255);
  EXPECT_EQ(p.Size, 0);
  EXPECT_EQ(p.SpreadIndex, 0);
  EXPECT_EQ(p.GradientType, 8);
  EXPECT_EQ(p.Alpha1, 0);
  EXPECT_EQ(p.Alpha2, 0);
  EXPECT_EQ(p.ScaleShift, 0);
  EXPECT_FALSE(p.TextFlag);  // only exactly "1"
  EXPECT_EQ(p.SourceKey, u"src");

  // Missing trailing fields keep what the record had.
  TShadowParams q = Example();
  q.SourceKey = u"keep";
  q.ParseKey(u"Shadow: 9:9");
  EXPECT_EQ(q.Rect.left, 9);
  EXPECT_EQ(q.Rect.right, 200);
  EXPECT_EQ(q.Size, 10.5f);
  EXPECT_EQ(q.SourceKey, u"keep");
}

TEST(ShadowParams, SettersClearTheKeyOnlyOnChange) {
  TShadowParams p = Example();
  p.GetKey();
  p.SetRect(RectF(0, 0, 200, 100));
  p.SetSize(10.5f);
  p.SetAlpha1(255);
  EXPECT_FALSE(p.Key.empty());
  p.SetRect(RectF(0, 0, 200, 101));
  EXPECT_TRUE(p.Key.empty());
  p.GetKey();
  p.SetTextFlag(true);
  EXPECT_TRUE(p.Key.empty());
}

TEST(ShadowParams, IsEqualIgnoresSourceKeyButNotIgnoreAlpha) {
  TShadowParams a = Example(), b = Example();
  b.SourceKey = u"other.png";
  EXPECT_TRUE(TShadowParams::IsEqual(a, b));
  b.IgnoreAlpha = 1;
  EXPECT_FALSE(TShadowParams::IsEqual(a, b));
  TShadowParams c = Example();
  c.SetSize(3);
  EXPECT_FALSE(TShadowParams::IsEqual(a, c));
}

TEST(ShadowParams, ScaleToArea) {
  TShadowParams p;
  p.SetRect(RectF(0, 0, 800, 200));
  // The target area is 200 * 200 = 40000. Here the area is 160000, so both sides are multiplied by
  // sqrt(40000 / 160000) = 0.5.
  p.ScaleToArea();
  EXPECT_EQ(p.Rect.right, 400);
  EXPECT_EQ(p.Rect.bottom, 100);
  TShadowParams q;
  q.SetRect(RectF(0, 0, 200, 200));
  q.ScaleToArea();
  EXPECT_EQ(q.Rect.right, 200);
  EXPECT_EQ(q.Rect.bottom, 200);
  // A shape without area has nothing to normalise and must not turn into NaN.
  TShadowParams z;
  // Dividing by an area of 0 would give an infinite factor, and 0 times infinity is NaN.
  z.SetRect(RectF(0, 0, 0, 50));
  z.ScaleToArea();
  EXPECT_EQ(z.Rect.bottom, 50);
}
