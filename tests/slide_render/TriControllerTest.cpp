/*
 * Checks that a triangle given to a controller's whole tile is split along the grid lines and
 * handed to the right cells. A recording controller stores the pieces instead of drawing them, and
 * the tests compare those with the input triangle. For split triangles, the expected area per cell
 * comes from a separate polygon clipper written here, and the expected alpha from solving for the
 * position within the input triangle. The last test covers the grid itself: bounds, tile lookup
 * and a controller with no cells.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EffTestUtil.h"
#include "slide_render/TriController.h"

using namespace qv;
using namespace qvtest;

namespace {

// Shoelace formula: the cross products of successive vertices sum to twice the signed area. Taking
// the absolute value makes the winding direction irrelevant, so pieces may come in either order.
// An empty polygon gives 0.
double PolyArea(const std::vector<TEffVertex>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TEffVertex &u = p[i], &v = p[(i + 1) % p.size()];
    a += double(u.X) * v.Y - double(v.X) * u.Y;
  }
  return std::fabs(a) / 2;
}

// Independent oracle: the triangle clipped to a rectangle.
double ClippedArea(const TEffVertex* tri, double l, double t, double r, double b) {
  std::vector<TEffVertex> p(tri, tri + 3);
  // Cuts the polygon by one half-plane: inside vertices are kept, and a crossing point is added on
  // an edge whose ends lie on different sides. Going round in order keeps the result a proper
  // convex outline.
  auto clip = [&](auto inside, auto cross) {
    std::vector<TEffVertex> out;
    for (size_t i = 0; i < p.size(); ++i) {
      const TEffVertex &a = p[i], &c = p[(i + 1) % p.size()];
      if (inside(a)) out.push_back(a);
      // The crossing is computed only for an edge with one end on each side, so its ends differ in
      // the cut coordinate and the division in atX and atY cannot be by zero.
      if (inside(a) != inside(c)) out.push_back(cross(a, c));
    }
    p = out;
  };
  auto atX = [](double x) {
    return [x](const TEffVertex& a, const TEffVertex& c) {
      double s = (x - a.X) / (c.X - a.X);
      return TEffVertex{float(x), float(a.Y + (c.Y - a.Y) * s), 0};
    };
  };
  auto atY = [](double y) {
    return [y](const TEffVertex& a, const TEffVertex& c) {
      double s = (y - a.Y) / (c.Y - a.Y);
      return TEffVertex{float(a.X + (c.X - a.X) * s), float(y), 0};
    };
  };
  // Each cut works on the outcome of the one before, so after four of them p is the part inside
  // the rectangle.
  clip([&](const TEffVertex& v) { return v.X >= l; }, atX(l));
  clip([&](const TEffVertex& v) { return v.X <= r; }, atX(r));
  clip([&](const TEffVertex& v) { return v.Y >= t; }, atY(t));
  clip([&](const TEffVertex& v) { return v.Y <= b; }, atY(b));
  // A triangle that misses the rectangle is left with no vertices, or too few to enclose an area.
  return p.size() >= 3 ? PolyArea(p) : 0;
}

// Three columns and two rows over 300 x 200 give square cells of 100, so cell (i, j) starts at
// (100 * i, 100 * j).
struct TGridFixture : ::testing::Test {
  Ref<TRecordingController> C = MakeRef<TRecordingController>();
  void SetUp() override { C->SetCells(TRect{0, 0, 300, 200}, 3, 2); }
  // Triangles go to the whole tile between Begin and End; the recorder then holds what reached the
  // single cells.
  void Draw(const TEffVertex* tri) {
    TEffTile* whole = C->GetWholeTile();
    whole->Begin(true, false);
    whole->AddMaskTriangle(tri);
    whole->End();
  }
};

}  // namespace

TEST_F(TGridFixture, TriangleInsideOneCellPassesUnchanged) {
  const TEffVertex tri[3] = {{110, 20, 10}, {180, 30, 20}, {150, 90, 30}};
  Draw(tri);
  ASSERT_EQ(C->Rec.Triangles.size(), 1u);
  const TRecordedTriangle& t = C->Rec.Triangles[0];
  EXPECT_EQ(t.Cell.x, 1);
  EXPECT_EQ(t.Cell.y, 0);
  for (int i = 0; i < 3; ++i) {
    // Exact equality is intended: a triangle that crosses no grid line must not pass through any
    // interpolation that could alter its coordinates or alpha.
    EXPECT_EQ(t.X[i], tri[i].X);
    EXPECT_EQ(t.Y[i], tri[i].Y);
    EXPECT_EQ(t.Value[i], tri[i].Alpha);
  }
  // Every cell's tile is begun and ended once.
  EXPECT_EQ(C->Rec.Begins, 6);
  // 3 * 2 cells make 6, so the five cells that received no triangle are counted as well.
  EXPECT_EQ(C->Rec.Ends, 6);
}

// Pieces cover exactly the part of the triangle inside each cell, stay in their cell
// and carry the linearly interpolated alpha.
TEST_F(TGridFixture, SplitPiecesMatchClippedAreaAndAlpha) {
  struct Case {
    TEffVertex tri[3];
  };
  const Case cases[] = {
      {{{10, 10, 0}, {290, 30, 255}, {150, 190, 100}}},    // spans all cells
      {{{-50, -40, 0}, {350, 100, 255}, {120, 260, 60}}},  // reaches outside the grid
      {{{100, 100, 0}, {200, 100, 255}, {150, 180, 30}}},  // vertices on grid lines
      {{{50, 120, 10}, {250, 80, 200}, {160, 150, 90}}},
  };
  for (const Case& c : cases) {
    // The recorder accumulates over draws, so the pieces of the previous case must go first.
    C->Rec.Clear();
    Draw(c.tri);
    // Alpha as a linear function of the position, from the input triangle.
    const double x0 = c.tri[0].X, y0 = c.tri[0].Y;
    const double ux = c.tri[1].X - x0, uy = c.tri[1].Y - y0, vx = c.tri[2].X - x0, vy = c.tri[2].Y - y0;
    // Writing a point as corner 0 plus s times edge u plus t times edge v, s and t follow by
    // Cramer's rule. In the first case u = (280, 20) and v = (140, 180), so det = 50400 - 2800 =
    // 47600; at corner 1 this gives s = 1, t = 0 and alpha 255. None of the cases is degenerate,
    // so det is not zero.
    const double det = ux * vy - uy * vx;
    auto alphaAt = [&](double x, double y) {
      double s = ((x - x0) * vy - (y - y0) * vx) / det, t = (ux * (y - y0) - uy * (x - x0)) / det;
      return c.tri[0].Alpha + s * (c.tri[1].Alpha - c.tri[0].Alpha) + t * (c.tri[2].Alpha - c.tri[0].Alpha);
    };
    double perCell[3][2] = {};
    for (const TRecordedTriangle& t : C->Rec.Triangles) {
      std::vector<TEffVertex> p;
      const TRect cell = C->CellRect(t.Cell.x, t.Cell.y);
      for (int i = 0; i < 3; ++i) {
        p.push_back({t.X[i], t.Y[i], t.Value[i]});
        // The small margin allows for float rounding where an edge meets a grid line.
        EXPECT_GE(t.X[i], cell.left - 1e-3);
        EXPECT_LE(t.X[i], cell.right + 1e-3);
        EXPECT_GE(t.Y[i], cell.top - 1e-3);
        EXPECT_LE(t.Y[i], cell.bottom + 1e-3);
        EXPECT_NEAR(t.Value[i], alphaAt(t.X[i], t.Y[i]), 0.05);
      }
      // Summing the areas per cell exposes both gaps and overlaps, however the part inside the
      // cell was cut into triangles.
      perCell[t.Cell.x][t.Cell.y] += PolyArea(p);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(perCell[i][j], ClippedArea(c.tri, i * 100, j * 100, (i + 1) * 100, (j + 1) * 100), 0.05)
            << "cell " << i << "," << j;
  }
}

TEST_F(TGridFixture, VertexOnLineTouchingCellDrawsNothingThere) {
  // One vertex exactly on x = 100; the rest in cell 0: cell 1 gets a lone vertex.
  const TEffVertex tri[3] = {{20, 20, 255}, {100, 50, 255}, {30, 80, 255}};
  Draw(tri);
  ASSERT_EQ(C->Rec.Triangles.size(), 1u);
  EXPECT_EQ(C->Rec.Triangles[0].Cell.x, 0);
}

TEST_F(TGridFixture, TriangleOutsideGridIsDropped) {
  const TEffVertex tri[3] = {{-50, -50, 255}, {-10, -50, 255}, {-30, -5, 255}};
  Draw(tri);
  EXPECT_TRUE(C->Rec.Triangles.empty());
}

TEST(TEffControllerTest, BoundsTilesAndEmptyGrid) {
  auto c = MakeRef<TRecordingController>();
  // Starts out non-empty, so the check shows that GetBounds overwrites it when there is no grid.
  TRect b{1, 1, 1, 1};
  c->GetBounds(b);
  EXPECT_EQ(b, TRect{});
  EXPECT_EQ(c->GetTile(0, 0), nullptr);
  // A whole tile over an empty grid takes triangles and draws nothing.
  TEffTile* whole = c->GetWholeTile();
  const TEffVertex tri[3] = {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}};
  whole->Begin(true, false);
  whole->AddMaskTriangle(tri);
  whole->End();
  EXPECT_TRUE(c->Rec.Triangles.empty());

  const float xs[] = {0.5f, 10.7f, 20.2f}, ys[] = {-3.9f, 8};
  // The counts are cells, not lines: three x values bound two columns and two y values bound one
  // row.
  c->SetGrid(xs, 2, ys, 1);
  c->GetBounds(b);
  // Coordinates are cut towards zero: 10.7 becomes 10 and -3.9 becomes -3, where rounding down
  // would give -4.
  EXPECT_EQ(b, (TRect{0, -3, 20, 8}));
  TEffTile* t = c->GetTile(1, 0);
  ASSERT_NE(t, nullptr);
  // Asking again must return the same tile, not a second one for the same cell.
  EXPECT_EQ(t, c->GetTile(1, 0));
  EXPECT_EQ(t->Bounds, (TRect{10, -3, 20, 8}));
  EXPECT_EQ(t->Cell.x, 1);
  // With two columns the valid indices are 0 and 1; the first index past them and a negative one
  // both give null.
  EXPECT_EQ(c->GetTile(2, 0), nullptr);
  EXPECT_EQ(c->GetTile(-1, 0), nullptr);
}
