/*
 * Checks the rectangle, point, vector and basis functions of the geometry core against hand-worked
 * values. Each test feeds literals straight to the functions and shares no state with the others.
 * Results that come out exactly in float are compared with EXPECT_EQ, while square roots,
 * normalised lengths and basis round trips get a tolerance. Degenerate input, such as empty or
 * disjoint rectangles, a NaN edge, zero vectors and dependent axes, is checked beside the ordinary
 * cases because callers see a defined result for it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/Geometry.h"

using namespace qv;

namespace {
// Compares edges exactly, with no tolerance, so the expected values must be ones the float
// arithmetic reaches without rounding.
void ExpectRect(const TFloatRect& r, float l, float t, float rt, float b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rt);
  EXPECT_EQ(r.bottom, b);
}
}  // namespace

TEST(Geometry, IntersectRectF) {
  TFloatRect r;
  // The cut takes the larger left and top and the smaller right and bottom: max(0, 5) = 5 and
  // min(10, 20) = 10.
  EXPECT_TRUE(IntersectRectF(r, RectF(0, 0, 10, 10), RectF(5, 5, 20, 20)));
  ExpectRect(r, 5, 5, 10, 10);
  // Disjoint: the canonical empty rectangle.
  EXPECT_FALSE(IntersectRectF(r, RectF(0, 0, 1, 1), RectF(2, 2, 3, 3)));
  // Comparing bit patterns pins the exact corner values, where a nearly equal float would slip
  // past a tolerance. Read as floats, left and top are huge and right and bottom are tiny, so the
  // rectangle is inverted and counts as empty.
  EXPECT_EQ(std::bit_cast<uint32_t>(r.left), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.top), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.right), 0x00000001u);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.bottom), 0x00000001u);
  EXPECT_TRUE(IsRectFEmpty(r));
  // Touching edges leave nothing.
  EXPECT_FALSE(IntersectRectF(r, RectF(0, 0, 5, 5), RectF(5, 0, 10, 5)));
  // A NaN edge of b keeps a's edge.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only the horizontal edges of b are NaN, so left and right stay 0 and 10 while top and bottom
  // are still cut to 2 and 8.
  EXPECT_TRUE(IntersectRectF(r, RectF(0, 0, 10, 10), RectF(nan, 2, nan, 8)));
  ExpectRect(r, 0, 2, 10, 8);
}

TEST(Geometry, RectHelpers) {
  // The last two arguments act as width and height, not as edges: 1 + 3 = 4 and 2 + 4 = 6.
  ExpectRect(RectFFromBounds(1, 2, 3, 4), 1, 2, 4, 6);
  ExpectRect(RectToRectF(TRect{-1, 2, 3, 4}), -1, 2, 3, 4);
  ExpectRect(RectFFromSize(TSize{7, 9}), 0, 0, 7, 9);
  // The centre of an integer rectangle is computed in floating point; integer halving would turn
  // 2.5 into 2.
  TFloatPoint c = RectCenterF(TRect{0, 0, 5, 4});
  EXPECT_EQ(c.x, 2.5f);
  EXPECT_EQ(c.y, 2.0f);
  TFloatRect r = RectF(1, 1, 2, 2);
  // Moves the rectangle in place: x edges gain 0.5 and y edges lose 1, so the size stays 1 by 1.
  EXPECT_TRUE(OffsetRectF(r, 0.5, -1));
  ExpectRect(r, 1.5f, 0, 2.5f, 1);
  EXPECT_EQ(RectFWidth(RectF(1, 2, 4, 8)), 3);
  EXPECT_EQ(RectFHeight(RectF(1, 2, 4, 8)), 6);
  // One zero dimension is enough to be empty, even with a height of 5.
  EXPECT_TRUE(IsRectFEmpty(RectF(0, 0, 0, 5)));
  EXPECT_FALSE(IsRectFEmpty(RectF(0, 0, 1, 5)));
}

TEST(Geometry, IntegerRectangleOperations) {
  // One row drives three functions. Cut is compared even when Overlap is false, so it must hold
  // the raw computed edges, not a normalised empty rectangle.
  struct TCase {
    const char* Name;
    TRect A, B;
    bool Overlap;
    TRect Cut, Union;
    bool AInsideB;
  };
  // Example for the disjoint row: left and top are max(0, 4) = 4, right and bottom are min(1, 6) =
  // 1, which gives the inverted cut {4, 4, 1, 1}.
  const TCase cases[] = {
      {"overlapping", {0, 0, 10, 10}, {5, 5, 20, 20}, true, {5, 5, 10, 10}, {0, 0, 20, 20}, false},
      {"nested", {2, 3, 4, 5}, {0, 0, 10, 10}, true, {2, 3, 4, 5}, {0, 0, 10, 10}, true},
      {"same", {1, 1, 3, 3}, {1, 1, 3, 3}, true, {1, 1, 3, 3}, {1, 1, 3, 3}, true},
      // Touching edges share no pixel; the cut is kept as computed.
      {"touching", {0, 0, 5, 5}, {5, 0, 10, 5}, false, {5, 0, 5, 5}, {0, 0, 10, 5}, false},
      {"disjoint", {0, 0, 1, 1}, {4, 4, 6, 6}, false, {4, 4, 1, 1}, {0, 0, 6, 6}, false},
      // An empty operand adds nothing to a union, wherever it lies.
      {"empty a", {50, 50, 50, 60}, {0, 0, 2, 2}, false, {50, 50, 2, 2}, {0, 0, 2, 2}, false},
      {"inverted b", {0, 0, 2, 2}, {9, 9, -9, -9}, false, {9, 9, -9, -9}, {0, 0, 2, 2}, false},
  };
  for (const TCase& c : cases) {
    // Starts from values that no row expects, so a call that returned false without writing its
    // output would be noticed.
    TRect cut{7, 7, 7, 7};
    EXPECT_EQ(IntersectRect(cut, c.A, c.B), c.Overlap) << c.Name;
    EXPECT_EQ(cut, c.Cut) << c.Name;
    EXPECT_EQ(UnionRect(c.A, c.B), c.Union) << c.Name;
    EXPECT_EQ(RectInside(c.A, c.B), c.AInsideB) << c.Name;
  }
  // The output may be one of the inputs.
  TRect r{0, 0, 10, 10};
  // Each edge must be worked out from the old r before or as it is overwritten: max(0, -5) = 0,
  // max(0, 2) = 2, min(10, 4) = 4, min(10, 20) = 10.
  EXPECT_TRUE(IntersectRect(r, r, TRect{-5, 2, 4, 20}));
  EXPECT_EQ(r, (TRect{0, 2, 4, 10}));

  EXPECT_TRUE(IsRectEmpty(TRect{0, 0, 0, 5}));
  // Here the width is fine, but the bottom edge 4 lies above the top edge 5.
  EXPECT_TRUE(IsRectEmpty(TRect{0, 5, 5, 4}));
  // Negative coordinates alone do not make a rectangle empty; this one is 1 by 1.
  EXPECT_FALSE(IsRectEmpty(TRect{-2, -2, -1, -1}));
  EXPECT_EQ(RectWidth(TRect{-3, 1, 4, 9}), 7);
  EXPECT_EQ(RectHeight(TRect{-3, 1, 4, 9}), 8);
  // The area does not overflow 32 bits.
  EXPECT_EQ(RectArea(TRect{0, 0, 100000, 100000}), int64_t(10000000000));
  EXPECT_EQ(OffsetRect(TRect{1, 2, 3, 4}, -1, 10), (TRect{0, 12, 2, 14}));
  // Left and top edges hold pixels, right and bottom do not.
  const TRect p{1, 1, 3, 3};
  EXPECT_TRUE(RectContains(p, 1, 1));
  EXPECT_TRUE(RectContains(p, 2, 2));
  EXPECT_FALSE(RectContains(p, 3, 2));
  EXPECT_FALSE(RectContains(p, 2, 3));
  EXPECT_FALSE(RectContains(p, 0, 2));
}

TEST(Geometry, ScalarAndVectorFunctions) {
  EXPECT_EQ(ClampF(5, 0, 1), 1);
  EXPECT_EQ(ClampF(-1, 0, 1), 0);
  EXPECT_EQ(ClampF(0.5f, 0, 1), 0.5f);
  EXPECT_EQ(MaxF(1, 2), 2);
  EXPECT_EQ(MinF(1, 2), 1);
  // A quarter turn maps (x, y) to (-y, x), and the opposite turn below maps it to (y, -x).
  TFloatPoint p = PointFRotate90(PointF(1, 2));
  EXPECT_EQ(p.x, -2);
  EXPECT_EQ(p.y, 1);
  p = PointFRotateMinus90(PointF(1, 2));
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, -1);
  // The delta runs from the first point to the second: 4 - 1 = 3 and 5 - 1 = 4.
  p = PointFDelta(PointF(1, 1), PointF(4, 5));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  EXPECT_EQ(DotProduct2F(PointF(1, 2), PointF(3, 4)), 11);
  // Weights each vector by its own factor and adds them: 2 * (1, 0) + 3 * (0, 1).
  p = Vector2FCombine(PointF(1, 0), PointF(0, 1), 2, 3);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 3);

  // The second argument is the wanted length. The vector (3, 4) has length 5, so it is scaled by
  // 10 / 5 = 2.
  p = NormalizeVector2F(PointF(3, 4), 10);
  EXPECT_NEAR(p.x, 6, 1e-4);
  EXPECT_NEAR(p.y, 8, 1e-4);
  // A zero vector has no direction and comes back as zero instead of NaN from a division by its
  // length.
  p = NormalizeVector2F(PointF(0, 0), 10);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // Divides by the largest absolute component, here 4, so the signs survive: -4 / 4 = -1 and 2 / 4
  // = 0.5.
  p = NormalizeMaxAbs2F(PointF(-4, 2));
  EXPECT_EQ(p.x, -1);
  EXPECT_EQ(p.y, 0.5f);

  T3DPoint d;
  NormalizeVector3F(d, Vector3F(0, 0, 0));
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.z, 0);
  NormalizeVector3F(d, Vector3F(3, 0, 4));
  EXPECT_NEAR(d.x, 0.6, 1e-5);
  EXPECT_EQ(d.y, 0);
  EXPECT_NEAR(d.z, 0.8, 1e-5);

  T3DPoint c = CrossProduct3F(Vector3F(1, 0, 0), Vector3F(0, 1, 0));
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.z, 1);
  // The differences are 2, 3 and 6, and 4 + 9 + 36 = 49, whose root is 7.
  EXPECT_FLOAT_EQ(Distance3F(Point3F(1, 1, 1), Point3F(3, 4, 7)), 7);
  // Subtracts the first point from the second, the same direction as PointFDelta.
  T3DPoint s = Point3FSubtract(Point3F(1, 1, 1), Point3F(3, 4, 7));
  EXPECT_EQ(s.x, 2);
  EXPECT_EQ(s.y, 3);
  EXPECT_EQ(s.z, 6);

  // The fast inverse square root stays close to the exact one over a wide range.
  for (float x : {1e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 1234.5f, 1e6f, 3e30f})
    EXPECT_NEAR(InvSqrtF(x) * std::sqrt(x), 1.0, 1e-5) << x;

  // The cutoff for zero lies between 2e-39 and 1e-38, so a tiny value can count as zero without
  // being equal to it.
  EXPECT_TRUE(IsNonZeroF(1e-38));
  EXPECT_FALSE(IsNonZeroF(2e-39));
  EXPECT_FALSE(IsNonZeroF(0));
}

TEST(Geometry, Basis2F) {
  TBasis2F b;
  // The axes are parallel, 1 * 4 - 2 * 2 = 0, so setup reports failure and leaves InvDet at 0.
  EXPECT_FALSE(SetupBasis2F(b, PointF(0, 0), PointF(1, 2), PointF(2, 4)));
  EXPECT_EQ(b.InvDet, 0);

  ASSERT_TRUE(SetupBasis2F(b, PointF(10, 20), PointF(2, 1), PointF(-1, 3)));
  // The determinant is 2 * 3 - 1 * (-1) = 7, and the basis stores its reciprocal.
  EXPECT_DOUBLE_EQ(b.InvDet, 1.0 / 7);
  // Going to world space and back must return the start point, including for fractions and
  // coordinates outside the unit cell.
  for (TFloatPoint local : {PointF(0, 0), PointF(1, 0), PointF(0.25f, -3), PointF(-7, 5.5f)}) {
    TFloatPoint w = Basis2FToWorld(b, local);
    TFloatPoint back = BasisToLocal2F(b, w);
    EXPECT_NEAR(back.x, local.x, 1e-4);
    EXPECT_NEAR(back.y, local.y, 1e-4);
  }
  // Origin plus one of each axis: 10 + 2 - 1 = 11 and 20 + 1 + 3 = 24.
  TFloatPoint w = Basis2FToWorld(b, PointF(1, 1));
  EXPECT_EQ(w.x, 11);
  EXPECT_EQ(w.y, 24);
}

TEST(Geometry, Basis3F) {
  TBasis3F b;
  // The third axis is the sum of the first two, so the three span only a plane and cannot be
  // inverted.
  EXPECT_FALSE(SetupBasis3F(b, Point3F(0, 0, 0), Vector3F(1, 0, 0), Vector3F(0, 1, 0), Vector3F(1, 1, 0)));
  EXPECT_EQ(b.InvDet, 0);

  ASSERT_TRUE(SetupBasis3F(b, Point3F(1, 2, 3), Vector3F(2, 0, 0), Vector3F(1, 3, 0), Vector3F(0, 1, 4)));
  // The axes form a triangular matrix, so the determinant is the product of its diagonal, 2 * 3 *
  // 4 = 24.
  EXPECT_DOUBLE_EQ(b.InvDet, 1.0 / 24);
  for (T3DPoint local : {Point3F(0, 0, 0), Point3F(1, 2, 3), Point3F(-0.5f, 4, -2)}) {
    T3DPoint w = Basis3FToWorld(b, local);
    T3DPoint back = BasisToLocal3F(b, w);
    EXPECT_NEAR(back.x, local.x, 1e-4);
    EXPECT_NEAR(back.y, local.y, 1e-4);
    EXPECT_NEAR(back.z, local.z, 1e-4);
    // The scaled form divides the z coordinate first.
    T3DPoint scaled = BasisToLocal3FScaled(b, Point3F(w.x, w.y, w.z * 2), 2);
    EXPECT_NEAR(scaled.x, local.x, 1e-4);
    EXPECT_NEAR(scaled.z, local.z, 1e-4);
  }
  // Applies the axes without the origin, as suits a direction: x = 2 + 1, y = 3 + 1, z = 4. The
  // origin (1, 2, 3) leaves no trace.
  T3DPoint v = Basis3FVector(b, Point3F(1, 1, 1));
  EXPECT_EQ(v.x, 3);
  EXPECT_EQ(v.y, 4);
  EXPECT_EQ(v.z, 4);
  TBasis3F c = b;
  EXPECT_TRUE(SameBasis3F(b, c));
  // A change to one component of one axis must be enough to make two bases differ.
  c.AxisZ.z = 5;
  EXPECT_FALSE(SameBasis3F(b, c));
}
