// Geometry value types and functions: the integer point, size and rectangle with the
// rectangle operations every module shares, and in single precision 2D and 3D points and
// vectors, float rectangles, and 2D/3D bases converting between world and local
// coordinates. Float arithmetic is in single precision; only determinants are held as
// doubles.
#pragma once
#include <cstdint>
#include <vector>

namespace qv {

// Integer geometry in the Windows layouts (POINT, SIZE, RECT).
struct TPoint {
  int32_t x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TSize {
  int32_t cx = 0, cy = 0;
  bool operator==(const TSize&) const = default;
};
struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TRect&) const = default;
};

// ---- Integer rectangles: right and bottom lie outside; empty when right <= left or
// bottom <= top.
inline int32_t RectWidth(const TRect& r) { return r.right - r.left; }
inline int32_t RectHeight(const TRect& r) { return r.bottom - r.top; }
inline int64_t RectArea(const TRect& r) { return int64_t(r.right - r.left) * int64_t(r.bottom - r.top); }
inline bool IsRectEmpty(const TRect& r) { return r.left >= r.right || r.top >= r.bottom; }
// r = the overlap of a and b, left as computed (inverted) when they do not overlap;
// answers whether r is not empty.
inline bool IntersectRect(TRect& r, const TRect& a, const TRect& b) {
  r = TRect{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
            a.bottom < b.bottom ? a.bottom : b.bottom};
  return !IsRectEmpty(r);
}
// The smallest rectangle holding both; an empty operand adds nothing.
inline TRect UnionRect(const TRect& a, const TRect& b) {
  if (IsRectEmpty(b)) return a;
  if (IsRectEmpty(a)) return b;
  return TRect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
               a.bottom > b.bottom ? a.bottom : b.bottom};
}
inline TRect OffsetRect(const TRect& r, int32_t dx, int32_t dy) {
  return TRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// Whether the pixel (x, y) lies in r.
inline bool RectContains(const TRect& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
// Whether inner lies wholly within outer (edges may touch).
inline bool RectInside(const TRect& inner, const TRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Points, sizes and 2D vectors alike.
struct TFloatPoint {
  float x = 0, y = 0;
};
// A 2D direction.
struct TFlatVector {
  float x = 0, y = 0;
};
// 3D points and vectors.
struct T3DPoint {
  float x = 0, y = 0, z = 0;
};
using TDynFloatPointArray = std::vector<TFloatPoint>;

// Empty when right <= left or bottom <= top.
struct TFloatRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

struct TBasis2F {
  TFloatPoint Origin, AxisX, AxisY;
  double InvDet = 0;  // 1 / determinant of the axes, 0 when degenerate
};

struct TBasis3F {
  T3DPoint Origin, AxisX, AxisY, AxisZ;
  double InvDet = 0;
};

// The canonical empty rectangle: left = top = 3.4e38, right = bottom = the smallest
// positive float.
TFloatRect EmptyRectF();

// True when abs(v) exceeds 1/3.4e38, compared in double precision.
bool IsNonZeroF(double v);
// Fast inverse square root with two Newton steps.
float InvSqrtF(float x);

TFloatPoint PointF(float x, float y);
TFloatPoint SizeF(float x, float y);
TFloatPoint Vector2F(float x, float y);
T3DPoint Point3F(float x, float y, float z);
T3DPoint Vector3F(float x, float y, float z);
T3DPoint Point3FFromPointF(TFloatPoint p, float z);
T3DPoint Vector3FFromVector2F(TFloatPoint p, float z);
TFloatPoint PointToPointF(const TPoint& p);

TFloatRect RectF(float left, float top, float right, float bottom);
TFloatRect RectFFromBounds(float x, float y, float width, float height);
TFloatRect RectToRectF(const TRect& r);
TFloatRect RectFFromSize(const TSize& s);
TFloatPoint RectCenterF(const TRect& r);
bool OffsetRectF(TFloatRect& r, double dx, double dy);
// r = a cut to b; false with r the canonical empty rectangle when nothing remains.
bool IntersectRectF(TFloatRect& r, const TFloatRect& a, const TFloatRect& b);
bool IsRectFEmpty(const TFloatRect& r);
bool SameRectF(const TFloatRect& a, const TFloatRect& b);
bool SamePointF(TFloatPoint a, TFloatPoint b);
float RectFWidth(const TFloatRect& r);
float RectFHeight(const TFloatRect& r);

float MaxF(float a, float b);
float MinF(float a, float b);
float ClampF(float v, float lo, float hi);

TFloatPoint OffsetPointF(TFloatPoint p, float dx, float dy);
TFloatPoint PointFAdd(TFloatPoint a, TFloatPoint b);
TFloatPoint AddPointsF(TFloatPoint a, TFloatPoint b);
TFloatPoint Vector2FAdd(TFloatPoint a, TFloatPoint b);
// b - a
TFloatPoint PointFDelta(TFloatPoint a, TFloatPoint b);
TFloatPoint PointFScale(TFloatPoint p, float s);
TFloatPoint Vector2FScale(TFloatPoint p, float s);
TFloatPoint Vector2FCombine(TFloatPoint a, TFloatPoint b, float s, float t);
float DotProduct2F(TFloatPoint a, TFloatPoint b);
TFloatPoint PointFRotateMinus90(TFloatPoint v);
TFloatPoint PointFRotate90(TFloatPoint v);
TFloatPoint NormalizeVector2F(TFloatPoint v, float length);
TFloatPoint NormalizeMaxAbs2F(TFloatPoint v);

T3DPoint Point3FAdd(const T3DPoint& a, const T3DPoint& b);
T3DPoint Vector3FAdd(const T3DPoint& a, const T3DPoint& b);
// b - a
T3DPoint Point3FSubtract(const T3DPoint& a, const T3DPoint& b);
T3DPoint Vector3FScale(const T3DPoint& v, float s);
T3DPoint Vector3FCombine(const T3DPoint& a, const T3DPoint& b, float s, float t);
T3DPoint Vector3FCombine3(const T3DPoint& v1, const T3DPoint& v2, const T3DPoint& v3, float s, float t,
                          float u);
T3DPoint CrossProduct3F(const T3DPoint& a, const T3DPoint& b);
float Distance3F(const T3DPoint& a, const T3DPoint& b);
void NormalizeVector3F(T3DPoint& d, const T3DPoint& v);

bool SetupBasis2F(TBasis2F& b, TFloatPoint origin, TFloatPoint axisX, TFloatPoint axisY);
TFloatPoint Basis2FToWorld(const TBasis2F& b, TFloatPoint local);
TFloatPoint BasisToLocal2F(const TBasis2F& b, TFloatPoint p);
bool SetupBasis3F(TBasis3F& b, const T3DPoint& origin, const T3DPoint& axisX, const T3DPoint& axisY,
                  const T3DPoint& axisZ);
bool SameBasis3F(const TBasis3F& a, const TBasis3F& b);
T3DPoint Basis3FVector(const TBasis3F& b, const T3DPoint& local);
T3DPoint Basis3FToWorld(const TBasis3F& b, const T3DPoint& local);
T3DPoint BasisToLocal3F(const TBasis3F& b, const T3DPoint& p);
T3DPoint BasisToLocal3FScaled(const TBasis3F& b, const T3DPoint& p, float factor);

float ReturnSelf(float x);

}  // namespace qv
