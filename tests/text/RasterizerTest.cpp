#include "text/Rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qv;

namespace {

struct TSpan {
  int32_t Row, First, Last;
  std::vector<uint16_t> Cells;
};

// Collects every span and the coverage of a small area.
struct TCollector {
  int32_t W, H;
  std::vector<TSpan> Spans;
  std::vector<int32_t> Grid;
  TCollector(int32_t w, int32_t h) : W(w), H(h), Grid(size_t(w * h), 0) {}
  void OnSpan(TOutline*, int32_t row, int32_t first, int32_t last, const uint16_t* cells, int32_t high) {
    EXPECT_LE(last, high);
    TSpan s{row, first, last, {}};
    for (int32_t c = first; c <= last; ++c) {
      s.Cells.push_back(cells[c]);
      EXPECT_GE(c, 0);
      EXPECT_LE(cells[c], 256);
      if (c < W && row < H) Grid[size_t(row * W + c)] += cells[c];
    }
    Spans.push_back(s);
  }
  int32_t At(int32_t x, int32_t y) const { return Grid[size_t(y * W + x)]; }
};

void Square(TOutline& o, float x0, float y0, float x1, float y1, bool clockwise = true) {
  o.MoveTo({x0, y0});
  if (clockwise) {
    o.LineTo({x1, y0});
    o.LineTo({x1, y1});
    o.LineTo({x0, y1});
  } else {
    o.LineTo({x0, y1});
    o.LineTo({x1, y1});
    o.LineTo({x1, y0});
  }
}

struct TFill {
  Ref<TOutline> Outline = MakeRef<TOutline>();
  Ref<TRasterizer> Rasterizer = MakeRef<TRasterizer>();
  TCollector Out;
  TFill(int32_t w, int32_t h) : Out(w, h) {
    Outline->SpanProc = TSpanProc::Bind<&TCollector::OnSpan>(&Out);
  }
  void Run() { Rasterizer->Rasterize(Outline.Get(), Out.W, Out.H); }
};

}  // namespace

TEST(RasterizerTest, NothingWithoutEdgesOrCallback) {
  TFill f(4, 4);
  f.Run();
  EXPECT_TRUE(f.Out.Spans.empty());
  // All points on one y: every edge is horizontal and dropped.
  f.Outline->MoveTo({0, 1});
  f.Outline->LineTo({3, 1});
  f.Outline->LineTo({1, 1});
  f.Run();
  EXPECT_TRUE(f.Out.Spans.empty());
  f.Outline->Reset();
  Square(*f.Outline, 0, 0, 2, 2);
  f.Outline->SpanProc = TSpanProc();
  f.Run();
  EXPECT_TRUE(f.Out.Spans.empty());
}

TEST(RasterizerTest, SquareGivesTwoFullRows) {
  TFill f(8, 8);
  Square(*f.Outline, 0, 0, 2, 2);
  f.Run();
  ASSERT_EQ(f.Out.Spans.size(), 2u);
  for (int32_t r = 0; r < 2; ++r) {
    EXPECT_EQ(f.Out.Spans[size_t(r)].Row, r);
    EXPECT_EQ(f.Out.Spans[size_t(r)].First, 0);
    EXPECT_EQ(f.Out.Spans[size_t(r)].Last, 1);
    EXPECT_EQ(f.Out.Spans[size_t(r)].Cells, (std::vector<uint16_t>{256, 256}));
  }
  // The cells are left zero: a second fill sees only its own coverage.
  f.Out.Spans.clear();
  f.Outline->Reset();
  Square(*f.Outline, 0.5f, 0, 1.5f, 1);
  f.Run();
  ASSERT_EQ(f.Out.Spans.size(), 1u);
  EXPECT_EQ(f.Out.Spans[0].Cells, (std::vector<uint16_t>{128, 128}));
}

TEST(RasterizerTest, ClippedToTheArea) {
  TFill f(10, 6);
  Square(*f.Outline, -5, -5, 15, 15);
  f.Run();
  ASSERT_EQ(f.Out.Spans.size(), 6u);
  for (const TSpan& s : f.Out.Spans) {
    EXPECT_EQ(s.First, 0);
    EXPECT_EQ(s.Last, 9);
    for (uint16_t c : s.Cells) EXPECT_EQ(c, 256);
  }
  // A quarter-pixel sliver left of the area covers nothing.
  TFill g(4, 4);
  Square(*g.Outline, -3, 0, -0.25f, 4);
  g.Run();
  EXPECT_TRUE(g.Out.Spans.empty());
}

TEST(RasterizerTest, FillRulesOnOverlapsAndHoles) {
  struct TCase {
    const char* Name;
    bool EvenOdd;
    bool InnerReversed;  // false: a second square overlapping in the same direction
    int32_t Overlap;     // coverage of pixel (3,3)
    int32_t Outside;     // coverage of pixel (1,1), covered by the first square only
  } cases[] = {
      {"same direction, non-zero", false, false, 256, 256},
      {"same direction, even-odd", true, false, 0, 256},
      {"reversed inner, non-zero", false, true, 0, 256},
      {"reversed inner, even-odd", true, true, 0, 256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFill f(8, 8);
    f.Outline->EvenOdd = c.EvenOdd;
    Square(*f.Outline, 0, 0, 5, 5);
    if (c.InnerReversed)
      Square(*f.Outline, 2, 2, 4, 4, false);
    else
      Square(*f.Outline, 2, 2, 7, 7);
    f.Run();
    EXPECT_EQ(f.Out.At(3, 3), c.Overlap);
    EXPECT_EQ(f.Out.At(1, 1), c.Outside);
  }
}

TEST(RasterizerTest, OpenContoursAreClosed) {
  TFill f(8, 4);
  // Two triangles; the first is closed by the second move, the second by Finish.
  f.Outline->MoveTo({0, 0});
  f.Outline->LineTo({2, 0});
  f.Outline->LineTo({2, 2});
  f.Outline->MoveTo({4, 0});
  f.Outline->LineTo({6, 0});
  f.Outline->LineTo({6, 2});
  f.Run();
  EXPECT_EQ(f.Out.At(1, 0) + f.Out.At(0, 0), f.Out.At(5, 0) + f.Out.At(4, 0));
  EXPECT_GT(f.Out.At(1, 0), 0);
  EXPECT_EQ(f.Out.At(3, 0), 0);
  EXPECT_EQ(f.Outline->Closed, 1);
}

TEST(RasterizerTest, CoverageOfADiagonalHalf) {
  // A right triangle over a 4x4 square covers half of it, split evenly around the
  // diagonal.
  TFill f(4, 4);
  f.Outline->MoveTo({0, 0});
  f.Outline->LineTo({4, 4});
  f.Outline->LineTo({0, 4});
  f.Run();
  int32_t total = 0;
  for (int32_t v : f.Out.Grid) total += v;
  EXPECT_NEAR(total, 8 * 256, 16);
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(f.Out.At(i, i), 128, 8);
  EXPECT_EQ(f.Out.At(0, 3), 256);
  EXPECT_EQ(f.Out.At(3, 0), 0);
}

TEST(RasterizerTest, ManyCrossingEdgesStaySorted) {
  // A star with crossing edges reorders the active list on every row; its coverage
  // must stay symmetric about the vertical axis.
  TFill f(64, 64);
  f.Outline->EvenOdd = false;
  const int n = 7;
  for (int k = 0; k <= n; ++k) {
    const double a = M_PI / 2 + k * 4 * M_PI / n;  // every second vertex of a heptagon
    const TFloatPoint p{float(32 + 30 * std::cos(a)), float(32 - 30 * std::sin(a))};
    if (k == 0)
      f.Outline->MoveTo(p);
    else
      f.Outline->LineTo(p);
  }
  f.Run();
  int32_t asym = 0, total = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      asym = std::max(asym, std::abs(f.Out.At(x, y) - f.Out.At(63 - x, y)));
      total += f.Out.At(x, y);
    }
  EXPECT_GT(total, 0);
  EXPECT_LE(asym, 16);
  EXPECT_EQ(f.Out.At(32, 32), 256);  // the centre winds twice and stays filled
}

TEST(CurveFlattenerTest, PiecesAreShortAndEndAtTheEnd) {
  std::vector<TFloatPoint> points;
  struct TSink {
    std::vector<TFloatPoint>* Points;
    void Add(TFloatPoint p) { Points->push_back(p); }
  } sink{&points};
  TCurveSegment seg;
  seg.Kind = skCubic;
  seg.P[0] = {0, 0};
  seg.P[1] = {10, 10};
  seg.P[2] = {20, 20};
  seg.P[3] = {30, 30};  // control points on the chord
  seg.LineTo = TMethod<void(TFloatPoint)>::Bind<&TSink::Add>(&sink);
  seg.Flatten();
  ASSERT_FALSE(points.empty());
  TFloatPoint prev = seg.P[0];
  for (TFloatPoint p : points) {
    EXPECT_LT(std::fabs(p.x - prev.x), 2.0f);
    EXPECT_LT(std::fabs(p.y - prev.y), 2.0f);
    prev = p;
  }
  EXPECT_FLOAT_EQ(points.back().x, 30);
  EXPECT_FLOAT_EQ(points.back().y, 30);

  // A quadratic bulge: every produced point lies on the curve.
  points.clear();
  seg.Kind = skQuadratic;
  seg.P[0] = {0, 0};
  seg.P[1] = {50, 100};
  seg.P[2] = {100, 0};
  seg.Flatten();
  ASSERT_GT(points.size(), 8u);
  for (TFloatPoint p : points) {
    const double t = p.x / 100.0;  // x is linear in t for this curve
    EXPECT_NEAR(p.y, 200 * t * (1 - t), 1e-3);
  }
  // A single point emits nothing.
  points.clear();
  seg.Kind = skPoint;
  seg.Flatten();
  EXPECT_TRUE(points.empty());
}

