/*
 * Checks the rectangle list and the layout of vector text. A fake text hands the base class canned
 * pen positions, metrics and outlines through three overrides, so the expected sizes can be worked
 * out by hand. The fake fills in LineCount and FontMetrics in its constructor, before a test asks
 * for a layout. The last test uses a real font and looser bounds.
 */
#include "text/VectorText.h"

#include <gtest/gtest.h>

#include "text/RectList.h"

using namespace qv;

namespace {

struct TFakeGlyph {
  TGlyphMetrics Metrics;
  int32_t X = 0;
  TPath Outline;
};

// A vector text from hand-made glyphs: font ascent 16, descent 4.
class TFakeVectorText : public TVectorText {
 public:
  explicit TFakeVectorText(std::vector<std::vector<TFakeGlyph>> lines) : Lines(std::move(lines)) {
    LineCount = int32_t(Lines.size());
    FontMetrics.Ascent = 16;
    FontMetrics.Descent = 4;
  }
  // Indexes without a range check, so the base class has to refuse a bad line or index before it
  // calls here; the nullptr checks in the layout test depend on that.
  void GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) override {
    metrics = Lines[size_t(line)][size_t(index)].Metrics;
    x = Lines[size_t(line)][size_t(index)].X;
  }
  void GetGlyphOutline(TPath& path, int32_t line, int32_t index) override {
    path = Lines[size_t(line)][size_t(index)].Outline;
  }
  int32_t GetGlyphCount(int32_t line) override { return int32_t(Lines[size_t(line)].size()); }
  std::vector<std::vector<TFakeGlyph>> Lines;
};

// A glyph at pen x with advance 10 whose ink spans x0..x1 (from its pen position) and
// rises to top.
TFakeGlyph Glyph(int32_t x, float x0, float x1, float top = -12) {
  TFakeGlyph g;
  g.X = x;
  g.Metrics.Advance = 10;
  g.Metrics.A = 1, g.Metrics.B = 8, g.Metrics.C = 1;
  g.Metrics.Ascent = 16, g.Metrics.Descent = 4, g.Metrics.Height = 20;
  // Equal x0 and x1 leave the outline empty, which is how a space is made. y grows downwards, so a
  // top of -12 gives a rectangle 12 high standing on the baseline.
  if (x1 > x0) AddRectToPath(g.Outline, x0, top, x1 - x0, -top);
  return g;
}

}  // namespace

TEST(RectListTest, AddContainsAndGrowth) {
  TRectList list;
  // Rectangles without width or height are refused with -1 and take no index, so the first real
  // one still gets 0.
  EXPECT_EQ(list.Add(TRect{5, 5, 5, 9}), -1);
  EXPECT_EQ(list.Add(TRect{5, 9, 8, 9}), -1);
  EXPECT_EQ(list.Count, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Add(TRect{i * 10, 0, i * 10 + 5, 5}), i);
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(list.Add(TRect{100, 100, 101, 101}), 4);
  EXPECT_EQ(list.Capacity(), 8);
  // Left and top edges belong to a rectangle, right and bottom edges do not: 0..5 holds 4 but not
  // 5.
  EXPECT_TRUE(list.Contains(0, 0));
  EXPECT_TRUE(list.Contains(4, 4));
  EXPECT_FALSE(list.Contains(5, 0));
  EXPECT_FALSE(list.Contains(0, 5));
  TRect r{0, 0, 2, 2};
  ShiftRect(r, 3, -1);
  EXPECT_EQ(r, (TRect{3, -1, 5, 1}));
  // A wrapper shares the rectangles the list holds.
  Ref<TRectListWrapper> w = MakeRef<TRectListWrapper>(list);
  EXPECT_TRUE(w->List.Contains(100, 100));
  // Clearing drops the list's own hold; the wrapper made earlier must still find its rectangles.
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(w->List.Contains(100, 100));
}

TEST(VectorTextTest, LayoutOfLinesAndSpacing) {
  Ref<TFakeVectorText> t = MakeRef<TFakeVectorText>(
      std::vector<std::vector<TFakeGlyph>>{{Glyph(0, 1, 9), Glyph(10, 1, 9)}, {}});
  TTextLayout l;
  t->Layout(1, 100, l);
  EXPECT_FLOAT_EQ(l.Size.y, 50);  // 20 + 10 + 20
  EXPECT_FLOAT_EQ(l.LineOrigins[1].y, 30);
  EXPECT_EQ(l.LineRects[0], (TRect{0, -16, 20, 4}));
  EXPECT_EQ(l.LineRects[1], (TRect{0, -16, 0, 4}));  // an empty line still takes its height
  const TLineMetrics empty = t->GetLineMetrics(1);
  EXPECT_EQ(empty.Advance, 0);
  EXPECT_EQ(empty.Ascent, 16);
  EXPECT_EQ(empty.Height, 20);
  t->Layout(2, 0, l);
  EXPECT_FLOAT_EQ(l.Size.y, 80);
  EXPECT_FLOAT_EQ(l.Size.x, 40);
  EXPECT_FLOAT_EQ(t->GetLineHeight(2), 40);
  const TFloatPoint size = t->GetBitmapSize(1, 0);
  EXPECT_FLOAT_EQ(size.x, 22);
  EXPECT_FLOAT_EQ(size.y, 42);
  EXPECT_EQ(t->GetLayoutGlyph(0, 2), nullptr);
  EXPECT_EQ(t->GetLayoutGlyph(2, 0), nullptr);
}

TEST(VectorTextTest, OutlinesCorrectTheMetrics) {
  TFakeGlyph space = Glyph(10, 0, 0);
  space.Metrics.A = 2, space.Metrics.B = 3;
  // Ink from x = -3.5, above the font's ascent and below its descent.
  TFakeGlyph wide = Glyph(0, -3.5f, 8.2f, -18.5f);
  // A second contour reaches 6.2 below the baseline but stays within x 0..1, so it changes the
  // descent and leaves A and B alone.
  AddPathPoint(wide.Outline, 0, 6.2f, pkMove);
  AddPathPoint(wide.Outline, 1, 6.2f, pkLine);
  AddPathPoint(wide.Outline, 1, 0, pkLine);
  Ref<TFakeVectorText> t = MakeRef<TFakeVectorText>(std::vector<std::vector<TFakeGlyph>>{{wide, space}});
  TGlyphInfoEx* g = t->GetLayoutGlyph(0, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Metrics.A, -3);  // truncated towards zero
  // The right edge rounds up where the left one was truncated: 8.2 becomes 9, and from -3 to 9 is
  // 12. C is what remains of the advance of 10.
  EXPECT_EQ(g->Metrics.B, 9 + 3);
  EXPECT_EQ(g->Metrics.C, 10 - 9);
  EXPECT_EQ(g->Metrics.Ascent, 19);
  EXPECT_EQ(g->Metrics.Descent, 7);
  EXPECT_EQ(t->GetLayoutGlyph(0, 0), g);  // made once
  TGlyphInfoEx* s = t->GetLayoutGlyph(0, 1);
  EXPECT_EQ(s->Metrics.A, 2);  // no outline: metrics as reported
  EXPECT_EQ(s->Metrics.B, 3);
  const TLineMetrics m = t->GetLineMetrics(0);
  EXPECT_EQ(m.LeftBearing, -3);
  TTextLayout l;
  t->Layout(1, 0, l);
  EXPECT_FLOAT_EQ(l.LeftOverhang, 3);
  EXPECT_FLOAT_EQ(l.MaxAscent, 19);
  // The bitmap grows by the overhang and the extra ascent and descent.
  const TFloatPoint size = t->GetBitmapSize(1, 0);
  EXPECT_FLOAT_EQ(size.x, 16 + 3 + 2);  // the space ends the line at 10 + 2 + 3 + 1
  EXPECT_FLOAT_EQ(size.y, 20 + 3 + 3 + 2);
  const TFloatRect b = t->GetBounds(1, 0);
  // The origin moves right by the overhang of 3 and down by the extra ascent, 19 - 16 = 3. The
  // bottom is 3 + 20, the font's own line height, without the deeper descent.
  EXPECT_FLOAT_EQ(b.left, 3);
  EXPECT_FLOAT_EQ(b.top, 3);
  EXPECT_FLOAT_EQ(b.bottom, 23);
}

TEST(VectorTextTest, SimpleVectorTextFromFonts) {
  Ref<TSimpleVectorText> t = Ref<TSimpleVectorText>::Adopt(CreateSimpleVectorText(
      MakeFontParams(u"Arial", 72, 0, TFColor(), TFColor(), false), {u"Hi there", u""}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->LineCount, 2);
  EXPECT_EQ(t->GetGlyphCount(0), 8);
  EXPECT_EQ(t->GetGlyphCount(1), 0);
  EXPECT_GT(t->FontMetrics.Ascent, 60);
  TGlyphInfoEx* h = t->GetLayoutGlyph(0, 0);
  TGlyphInfoEx* i = t->GetLayoutGlyph(0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(h->Outline.Count, 4);
  // The second glyph's pen position is the first one's advance, with no kerning added.
  EXPECT_EQ(i->X, h->Metrics.Advance);
  EXPECT_EQ(t->GetLayoutGlyph(0, 2)->Outline.Count, 0);  // the space
  EXPECT_GT(t->GetLineMetrics(0).Advance, 200);
}
