/*
 * Computes with points, rectangles, vectors and bases and keeps no state of its own: results come
 * back by value or through the first reference parameter. A basis has to pass through SetupBasis2F
 * or SetupBasis3F before any conversion to local coordinates, because these store the reciprocal
 * determinant that BasisToLocal2F and BasisToLocal3F multiply by. Normalising and basis set-up ask
 * IsNonZeroF before taking a reciprocal, so near-zero input follows a defined path instead of a
 * division by zero.
 */
#include "core/Geometry.h"

#include <bit>
#include <cmath>

namespace qv {

namespace {
// The reciprocal of a magnitude above this bound stays below 3.4e38, so it still fits a float.
constexpr double kNearZero = 2.9411764705882355e-39;  // 1 / 3.4e38

// 3x3 determinant with the vectors as columns, in single precision.
inline float Det3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c) {
  // Expands along the x row. The column order has to match the determinant in SetupBasis3F;
  // swapping two columns would flip the sign of the local coordinates.
  return a.x * (b.y * c.z - c.y * b.z) - b.x * (a.y * c.z - c.y * a.z) + c.x * (a.y * b.z - b.y * a.z);
}
}  // namespace

TFloatRect EmptyRectF() {
  // Bit patterns give the same exact values each time, so SameRectF can recognise the result.
  // Right lies below left, which makes IsRectFEmpty true.
  float big = std::bit_cast<float>(uint32_t(0x7F7FC99E));
  float tiny = std::bit_cast<float>(uint32_t(0x00000001));
  return {big, big, tiny, tiny};
}

// NaN fails the comparison and so counts as zero.
bool IsNonZeroF(double v) { return std::fabs(v) > kNearZero; }

// Shifting the bits halves the exponent and the subtraction negates it, giving a first guess that
// each Newton step refines: for x = 4 about 0.483, then 0.499, then 0.499998. x has to be
// positive. Zero yields a large finite number, not infinity, so the normalising functions test
// with IsNonZeroF first.
float InvSqrtF(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  float y = std::bit_cast<float>(uint32_t(0x5F375A86u - (bits >> 1)));
  y = y * (1.5f - 0.5f * x * y * y);
  y = y * (1.5f - 0.5f * x * y * y);
  return y;
}

TFloatPoint PointF(float x, float y) { return {x, y}; }
TFloatPoint SizeF(float x, float y) { return {x, y}; }
TFloatPoint Vector2F(float x, float y) { return {x, y}; }
T3DPoint Point3F(float x, float y, float z) { return {x, y, z}; }
T3DPoint Vector3F(float x, float y, float z) { return {x, y, z}; }
T3DPoint Point3FFromPointF(TFloatPoint p, float z) { return {p.x, p.y, z}; }
T3DPoint Vector3FFromVector2F(TFloatPoint p, float z) { return {p.x, p.y, z}; }
TFloatPoint PointToPointF(const TPoint& p) { return {float(p.x), float(p.y)}; }

TFloatRect RectF(float left, float top, float right, float bottom) { return {left, top, right, bottom}; }
TFloatRect RectFFromBounds(float x, float y, float width, float height) {
  return {x, y, x + width, y + height};
}
TFloatRect RectToRectF(const TRect& r) {
  return {float(r.left), float(r.top), float(r.right), float(r.bottom)};
}
TFloatRect RectFFromSize(const TSize& s) { return {0, 0, float(s.cx), float(s.cy)}; }

TFloatPoint RectCenterF(const TRect& r) {
  // Sums in 64 bits so extreme coordinates cannot overflow.
  return {float(int64_t(r.left) + r.right) * 0.5f, float(int64_t(r.top) + r.bottom) * 0.5f};
}

// Adds in double and rounds each edge to float once, so the width can still change slightly at
// large coordinates. The result is true for every input.
bool OffsetRectF(TFloatRect& r, double dx, double dy) {
  r.left = float(r.left + dx);
  r.right = float(r.right + dx);
  r.top = float(r.top + dy);
  r.bottom = float(r.bottom + dy);
  return true;
}

bool IntersectRectF(TFloatRect& r, const TFloatRect& a, const TFloatRect& b) {
  // Working on a copy lets r be the same object as a or b. Rectangles that only touch have no
  // overlap: (0,0,10,10) and (10,0,20,10) give left = right = 10, hence false.
  TFloatRect t = a;
  if (b.left > t.left) t.left = b.left;
  if (b.top > t.top) t.top = b.top;
  if (b.right < t.right) t.right = b.right;
  if (b.bottom < t.bottom) t.bottom = b.bottom;
  if (IsRectFEmpty(t)) {
    r = EmptyRectF();
    return false;
  }
  r = t;
  return true;
}

bool IsRectFEmpty(const TFloatRect& r) { return r.right <= r.left || r.bottom <= r.top; }
bool SameRectF(const TFloatRect& a, const TFloatRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool SamePointF(TFloatPoint a, TFloatPoint b) { return a.x == b.x && a.y == b.y; }
float RectFWidth(const TFloatRect& r) { return r.right - r.left; }
float RectFHeight(const TFloatRect& r) { return r.bottom - r.top; }

// If either argument is NaN the comparison fails and b is returned; MinF behaves the same way.
float MaxF(float a, float b) { return a > b ? a : b; }
float MinF(float a, float b) { return a < b ? a : b; }
// The lower bound is tested first, and a NaN passes through unchanged.
float ClampF(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

TFloatPoint OffsetPointF(TFloatPoint p, float dx, float dy) { return {p.x + dx, p.y + dy}; }
TFloatPoint PointFAdd(TFloatPoint a, TFloatPoint b) { return {a.x + b.x, a.y + b.y}; }
TFloatPoint AddPointsF(TFloatPoint a, TFloatPoint b) { return PointFAdd(a, b); }
TFloatPoint Vector2FAdd(TFloatPoint a, TFloatPoint b) { return PointFAdd(a, b); }
TFloatPoint PointFDelta(TFloatPoint a, TFloatPoint b) { return {b.x - a.x, b.y - a.y}; }
TFloatPoint PointFScale(TFloatPoint p, float s) { return {p.x * s, p.y * s}; }
TFloatPoint Vector2FScale(TFloatPoint p, float s) { return PointFScale(p, s); }
TFloatPoint Vector2FCombine(TFloatPoint a, TFloatPoint b, float s, float t) {
  return {a.x * s + b.x * t, a.y * s + b.y * t};
}
float DotProduct2F(TFloatPoint a, TFloatPoint b) { return a.x * b.x + a.y * b.y; }
// Turns (1, 0) into (0, -1), where PointFRotate90 turns it into (0, 1).
TFloatPoint PointFRotateMinus90(TFloatPoint v) { return {v.y, -v.x}; }
TFloatPoint PointFRotate90(TFloatPoint v) { return {-v.y, v.x}; }

// Scales v to about the given length: (3, 4) with length 10 has sq = 25 and s near 2, giving
// roughly (6, 8). A vector whose squared length is near zero comes back unscaled, so the result
// need not have the requested length.
TFloatPoint NormalizeVector2F(TFloatPoint v, float length) {
  float sq = v.x * v.x + v.y * v.y;
  if (!IsNonZeroF(sq)) return v;
  float s = InvSqrtF(sq) * length;
  return {v.x * s, v.y * s};
}

// Makes the larger component 1 or -1: (3, -6) becomes (0.5, -1). Nothing is squared, so vectors
// too short for NormalizeVector2F can still be scaled here.
TFloatPoint NormalizeMaxAbs2F(TFloatPoint v) {
  float m = MaxF(std::fabs(v.x), std::fabs(v.y));
  if (!IsNonZeroF(m)) return v;
  return {v.x / m, v.y / m};
}

T3DPoint Point3FAdd(const T3DPoint& a, const T3DPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
T3DPoint Vector3FAdd(const T3DPoint& a, const T3DPoint& b) { return Point3FAdd(a, b); }
T3DPoint Point3FSubtract(const T3DPoint& a, const T3DPoint& b) { return {b.x - a.x, b.y - a.y, b.z - a.z}; }
T3DPoint Vector3FScale(const T3DPoint& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
T3DPoint Vector3FCombine(const T3DPoint& a, const T3DPoint& b, float s, float t) {
  return {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
}
T3DPoint Vector3FCombine3(const T3DPoint& v1, const T3DPoint& v2, const T3DPoint& v3, float s, float t,
                          float u) {
  return {v1.x * s + v2.x * t + v3.x * u, v1.y * s + v2.y * t + v3.y * u, v1.z * s + v2.z * t + v3.z * u};
}
T3DPoint CrossProduct3F(const T3DPoint& a, const T3DPoint& b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
float Distance3F(const T3DPoint& a, const T3DPoint& b) {
  float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
// d may be the same object as v, as d is written only after the last read of v.
void NormalizeVector3F(T3DPoint& d, const T3DPoint& v) {
  float sq = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!IsNonZeroF(sq)) {
    d = v;
    return;
  }
  d = Vector3FScale(v, InvSqrtF(sq));
}

// The axes are stored even when they are parallel, so Basis2FToWorld still works after a false
// result. InvDet = 0 then makes BasisToLocal2F return zeros for finite input.
bool SetupBasis2F(TBasis2F& b, TFloatPoint origin, TFloatPoint axisX, TFloatPoint axisY) {
  b.Origin = origin;
  b.AxisX = axisX;
  b.AxisY = axisY;
  double det = double(axisX.x) * axisY.y - double(axisY.x) * axisX.y;
  if (!IsNonZeroF(det)) {
    b.InvDet = 0;
    return false;
  }
  b.InvDet = 1.0 / det;
  return true;
}

TFloatPoint Basis2FToWorld(const TBasis2F& b, TFloatPoint local) {
  return {b.Origin.x + b.AxisX.x * local.x + b.AxisY.x * local.y,
          b.Origin.y + b.AxisX.y * local.x + b.AxisY.y * local.y};
}

// Solves the two equations of Basis2FToWorld by Cramer's rule. With origin (0, 0) and axes (2, 0)
// and (0, 4), InvDet is 1/8; the point (6, 4) gives 24/8 = 3 and 8/8 = 1.
TFloatPoint BasisToLocal2F(const TBasis2F& b, TFloatPoint p) {
  float dx = p.x - b.Origin.x, dy = p.y - b.Origin.y;
  return {float((dx * b.AxisY.y - dy * b.AxisY.x) * b.InvDet),
          float((dy * b.AxisX.x - dx * b.AxisX.y) * b.InvDet)};
}

bool SetupBasis3F(TBasis3F& b, const T3DPoint& origin, const T3DPoint& axisX, const T3DPoint& axisY,
                  const T3DPoint& axisZ) {
  b.Origin = origin;
  b.AxisX = axisX;
  b.AxisY = axisY;
  b.AxisZ = axisZ;
  const T3DPoint &X = axisX, &Y = axisY, &Z = axisZ;
  // Each factor is widened before multiplying, so the products neither overflow nor vanish as they
  // could in float.
  double det = double(X.x) * (double(Y.y) * Z.z - double(Z.y) * Y.z) -
               double(Y.x) * (double(X.y) * Z.z - double(Z.y) * X.z) +
               double(Z.x) * (double(X.y) * Y.z - double(Y.y) * X.z);
  if (!IsNonZeroF(det)) {
    b.InvDet = 0;
    return false;
  }
  b.InvDet = 1.0 / det;
  return true;
}

// Compares exactly, without tolerance. InvDet is left out because SetupBasis3F derives it from the
// axes.
bool SameBasis3F(const TBasis3F& a, const TBasis3F& b) {
  auto same = [](const T3DPoint& p, const T3DPoint& q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
  return same(a.Origin, b.Origin) && same(a.AxisX, b.AxisX) && same(a.AxisY, b.AxisY) &&
         same(a.AxisZ, b.AxisZ);
}

// Leaves the origin out, so it suits directions; Basis3FToWorld adds the origin for positions.
T3DPoint Basis3FVector(const TBasis3F& b, const T3DPoint& local) {
  return Vector3FCombine3(b.AxisX, b.AxisY, b.AxisZ, local.x, local.y, local.z);
}

T3DPoint Basis3FToWorld(const TBasis3F& b, const T3DPoint& local) {
  return Point3FAdd(b.Origin, Basis3FVector(b, local));
}

// Cramer's rule: each coordinate is the determinant with d in place of that axis, times the stored
// reciprocal. Changing an axis without a new SetupBasis3F leaves InvDet stale.
T3DPoint BasisToLocal3F(const TBasis3F& b, const T3DPoint& p) {
  T3DPoint d{p.x - b.Origin.x, p.y - b.Origin.y, p.z - b.Origin.z};
  return {float(Det3(d, b.AxisY, b.AxisZ) * b.InvDet), float(Det3(b.AxisX, d, b.AxisZ) * b.InvDet),
          float(Det3(b.AxisX, b.AxisY, d) * b.InvDet)};
}

// Divides z by factor before the origin is subtracted, so the origin's z counts as already
// unscaled. factor must not be zero.
T3DPoint BasisToLocal3FScaled(const TBasis3F& b, const T3DPoint& p, float factor) {
  return BasisToLocal3F(b, {p.x, p.y, p.z / factor});
}

float ReturnSelf(float x) { return x; }

}  // namespace qv
