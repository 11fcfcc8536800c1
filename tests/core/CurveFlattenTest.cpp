#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/CurveFlatten.h"

using namespace qv;

namespace {
Ref<TCubicBezier> MakeCurve(float x1, float y1, float x2, float y2) {
  return Ref<TCubicBezier>::Adopt(Create<TCubicBezier>(PointF(0, 0), PointF(x1, y1), PointF(x2, y2), PointF(1, 1)));
}

// y at x found directly on the cubic: bisection on t to full precision.
double DirectY(float x1, float y1, float x2, float y2, double x) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 100; ++i) {
    double m = (lo + hi) / 2;
    if (CubicBezierValue(0, x1, x2, 1, m) < x)
      lo = m;
    else
      hi = m;
  }
  return CubicBezierValue(0, y1, y2, 1, (lo + hi) / 2);
}
}  // namespace

TEST(CurveFlatten, CubicBezierValue) {
  EXPECT_DOUBLE_EQ(CubicBezierValue(1, 2, 3, 4, 0), 1);
  EXPECT_DOUBLE_EQ(CubicBezierValue(1, 2, 3, 4, 1), 4);
  EXPECT_DOUBLE_EQ(CubicBezierValue(0, 0, 1, 1, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(CubicBezierValue(0, 1, 0, 0, 0.5), 0.375);
}

// Build + Evaluate and Solve agree with a direct evaluation of the cubic, inside the
// curve's x range and (extrapolated from the end pieces) outside it.
TEST(CurveFlatten, SolveAndEvaluateMatchTheCubic) {
  const float controls[][4] = {{0.25f, 0.1f, 0.25f, 1.0f},   // ease
                               {0.42f, 0.0f, 1.0f, 1.0f},    // ease-in
                               {0.0f, 0.0f, 0.58f, 1.0f},    // ease-out
                               {0.3f, 0.9f, 0.7f, 0.1f},     // s-shaped y
                               {0.1f, -0.5f, 0.9f, 1.5f}};   // y overshoots
  for (const auto& c : controls) {
    auto curve = MakeCurve(c[0], c[1], c[2], c[3]);
    curve->Build(0, 1, 1e-6);
    ASSERT_GT(curve->PieceCount(), 1);
    // Pieces come in parameter order and join up.
    for (int32_t i = 1; i < curve->PieceCount(); ++i)
      EXPECT_EQ(curve->Piece(i)->X0, curve->Piece(i - 1)->X1);
    for (int i = 0; i <= 100; ++i) {
      double x = i / 100.0;
      double want = DirectY(c[0], c[1], c[2], c[3], x);
      // The tolerance is a squared distance: 1e-6 means 1e-3 in distance.
      EXPECT_NEAR(curve->Evaluate(x), want, 2e-3) << "x " << x;
      EXPECT_NEAR(curve->Solve(0, 1, x, 1e-6), want, 2e-3) << "x " << x;
    }
    // Walking back down after walking up finds the right pieces again.
    for (int i = 100; i >= 0; i -= 7) {
      double x = i / 100.0;
      EXPECT_NEAR(curve->Evaluate(x), DirectY(c[0], c[1], c[2], c[3], x), 2e-3);
    }
    // Outside the ends: linear extrapolation of the first and last piece.
    const TKusochek* first = curve->Piece(0);
    const TKusochek* last = curve->Piece(curve->PieceCount() - 1);
    EXPECT_NEAR(curve->Evaluate(-0.5), first->Y0 - 0.5 * first->Slope, 1e-9);
    EXPECT_NEAR(curve->Evaluate(1.5), last->Y0 + (1.5 - last->X0) * last->Slope, 1e-9);
    EXPECT_NEAR(curve->Evaluate(1.001), curve->Solve(0, 1, 1.001, 1e-6), 2e-3);
    EXPECT_NEAR(curve->Evaluate(-0.001), curve->Solve(0, 1, -0.001, 1e-6), 2e-3);
  }
}

TEST(CurveFlatten, StraightCurveIsOnePiece) {
  auto line = MakeCurve(1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3);
  line->Build(0, 1, 1e-6);
  EXPECT_EQ(line->PieceCount(), 1);
  EXPECT_NEAR(line->Evaluate(0.3), 0.3, 1e-6);
  EXPECT_NEAR(line->Evaluate(2), 2, 1e-6);
  // No pieces yet: x itself.
  auto fresh = MakeCurve(0.1f, 0.9f, 0.2f, 0.3f);
  EXPECT_EQ(fresh->Evaluate(0.7), 0.7);
}

// Absurd or non-finite control points end the subdivision instead of recursing forever.
TEST(CurveFlatten, PathologicalCurvesTerminate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto bad = MakeCurve(nan, 0, 1, 1);
  bad->Build(0, 1, 1e-6);
  EXPECT_LE(bad->PieceCount(), 1 << TCurveSeparator::MaxDepth);
  (void)bad->Evaluate(0.5);
  (void)bad->Solve(0, 1, 0.5, 1e-6);

  auto huge = MakeCurve(1e30f, -1e30f, -1e30f, 1e30f);
  huge->Build(0, 1, 1e-6);
  EXPECT_LE(huge->PieceCount(), 1 << TCurveSeparator::MaxDepth);
  EXPECT_TRUE(std::isfinite(huge->Solve(0, 1, 0.5, 1e-6)));
}
