// Turns a parametric plane curve into a fast function y(x): adaptive flattening into
// straight pieces, or a direct bisection solve at one x. Spline graphs use it with the
// parameter range 0..1 and a (squared-distance) tolerance of 1e-6.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

// Value of a one-dimensional cubic Bezier with control values p0..p3 at parameter t.
double CubicBezierValue(double p0, double p1, double p2, double p3, double t);

// One straight piece of a flattened curve.
class TKusochek : public TRefObject {
  QV_CLASS(TKusochek, TRefObject)
 public:
  double X0 = 0, X1 = 0;  // x range of the piece
  double Slope = 0;       // dy/dx
  double Y0 = 0;          // y at X0
};

class TCurveSeparator : public TRefObject {
  QV_CLASS(TCurveSeparator, TRefObject)
 public:
  // Subdivision stops at this depth even when a piece is not yet flat, so a curve with
  // absurd or non-finite coordinates cannot exhaust the stack or memory.
  static constexpr int MaxDepth = 16;

  void Destroy() override;
  // The curve's point at parameter t.
  virtual TFloatPoint PointAt(double t) = 0;

  // Replaces the pieces by a flattening of [t0, t1] within the tolerance.
  void Build(double t0, double t1, double tolerance);
  // y of the piece holding x (after Build); x itself when there are no pieces.
  double Evaluate(double x);
  // y at x by bisection, without pieces.
  double Solve(double t0, double t1, double x, double tolerance);

  int32_t PieceCount() const { return int32_t(Pieces.size()); }
  const TKusochek* Piece(int32_t i) const {
    return i >= 0 && i < PieceCount() ? Pieces[size_t(i)].Get() : nullptr;
  }
  int32_t LastIndex = 0;

 protected:
  bool IsFlat(double a, double b, double tolerance);
  void Subdivide(double a, double b, double tolerance, int depth);

  std::vector<Ref<TKusochek>> Pieces;
};

class TCubicBezier : public TCurveSeparator {
  QV_CLASS(TCubicBezier, TCurveSeparator)
 public:
  TCubicBezier() = default;
  TCubicBezier(TFloatPoint p0, TFloatPoint p1, TFloatPoint p2, TFloatPoint p3) : P{p0, p1, p2, p3} {}
  TFloatPoint PointAt(double t) override;
  TFloatPoint P[4];
};

}  // namespace qv
