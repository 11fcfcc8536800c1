/*
 * Approximates a parametric curve by straight pieces, or finds y at a single x by bisection. Build
 * halves the parameter range recursively until the flatness test passes and stores the pieces in
 * parameter order; Evaluate then picks the piece for x and follows its line. Both lookups rely on
 * x growing with the parameter.
 */
#include "core/CurveFlatten.h"

namespace qv {

double CubicBezierValue(double p0, double p1, double p2, double p3, double t) {
  double u = 1 - t;
  return u * u * u * p0 + 3 * t * u * u * p1 + 3 * t * t * u * p2 + t * t * t * p3;
}

void TCurveSeparator::Destroy() {
  Pieces.clear();
  TRefObject::Destroy();
}

bool TCurveSeparator::IsFlat(double a, double b, double tolerance) {
  TFloatPoint pa = PointAt(a), pb = PointAt(b);
  // Three probes are compared with the chord at the same fractions, because an S-shaped curve can
  // cross the chord at its midpoint and look flat there. The tolerance is a squared distance: 1e-6
  // allows a deviation of 0.001.
  const double param[3] = {(a + b) * 0.5, 0.75 * a + 0.25 * b, 0.25 * a + 0.75 * b};
  const float at[3] = {0.5f, 0.25f, 0.75f};
  for (int i = 0; i < 3; ++i) {
    float f = at[i];
    TFloatPoint c = PointAt(param[i]);
    float chordX = pa.x + (pb.x - pa.x) * f;
    float chordY = pa.y + (pb.y - pa.y) * f;
    float dx = c.x - chordX, dy = c.y - chordY;
    // Written so that a NaN distance counts as not flat.
    if (!(dx * dx + dy * dy <= tolerance)) return false;
  }
  return true;
}

void TCurveSeparator::Subdivide(double a, double b, double tolerance, int depth) {
  double m = (a + b) * 0.5;
  // The depth limit caps the result at 2^16 = 65536 pieces, and the tests on m stop when no double
  // is left between a and b.
  if (depth < MaxDepth && m != a && m != b && !IsFlat(a, b, tolerance)) {
    Subdivide(a, m, tolerance, depth + 1);
    Subdivide(m, b, tolerance, depth + 1);
    return;
  }
  TFloatPoint pa = PointAt(a), pb = PointAt(b);
  auto piece = Ref<TKusochek>::Adopt(Create<TKusochek>());
  piece->X0 = pa.x;
  piece->X1 = pb.x;
  piece->Y0 = pa.y;
  double w = double(pb.x) - pa.x;
  // A piece without x extent would have an infinite slope; it keeps its start value.
  piece->Slope = w != 0 ? (double(pb.y) - pa.y) / w : 0;
  Pieces.push_back(std::move(piece));
}

void TCurveSeparator::Build(double t0, double t1, double tolerance) {
  Pieces.clear();
  LastIndex = 0;
  Subdivide(t0, t1, tolerance, 0);
}

double TCurveSeparator::Evaluate(double x) {
  int32_t count = PieceCount();
  if (count == 0) return x;
  int32_t i = LastIndex;
  if (i < 0) i = 0;
  if (i > count - 1) i = count - 1;
  // The search starts at the piece used last, so neighbouring x values take few steps. Beyond
  // either end the outermost piece is extended.
  if (x < Pieces[size_t(i)]->X0) {
    while (i > 0 && x < Pieces[size_t(i)]->X0) --i;
  } else if (x > Pieces[size_t(i)]->X1) {
    while (i < count - 1 && x > Pieces[size_t(i)]->X1) ++i;
  }
  LastIndex = i;
  const TKusochek& p = *Pieces[size_t(i)];
  return (x - p.X0) * p.Slope + p.Y0;
}

double TCurveSeparator::Solve(double t0, double t1, double x, double tolerance) {
  double a = t0, b = t1;
  // Bisection halves the interval each step: past the precision of a double it cannot
  // narrow further, so the loop is bounded for any input.
  for (int step = 0; step < 200; ++step) {
    double m = (a + b) * 0.5;
    if (m == a || m == b || IsFlat(a, b, tolerance)) break;
    if (x > PointAt(m).x)
      a = m;
    else
      b = m;
  }
  TFloatPoint pa = PointAt(a), pb = PointAt(b);
  double w = double(pb.x) - pa.x;
  // Without x extent the slope is undefined, so the start value is returned.
  if (w == 0) return pa.y;
  return pa.y + (x - pa.x) * (double(pb.y) - pa.y) / w;
}

TFloatPoint TCubicBezier::PointAt(double t) {
  return {float(CubicBezierValue(P[0].x, P[1].x, P[2].x, P[3].x, t)),
          float(CubicBezierValue(P[0].y, P[1].y, P[2].y, P[3].y, t))};
}

}  // namespace qv
