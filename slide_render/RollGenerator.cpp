/*
 * Winds a flat rectangle onto a cylinder along one of eight directions, straight or diagonal. The
 * constructor fixes direction, start edge and end edge; SetRollPos stores the roll line and,
 * within the same call, walks the sheet from start to end, handing shaded triangles to OnTriangle.
 * Radius, MaxAngle, StepPixels and OnTriangle must therefore be set first. The triangles stay in
 * flat coordinates; MapPoint turns a flat point into its wound place from the same stored state.
 */
#include "slide_render/RollGenerator.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTiny = 2.9411764705882355e-39;
// Enough strips for any frame; guards the walk against values that never advance.
constexpr int kMaxStrips = 1 << 20;

double Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
}  // namespace

// Finds the tangent from a viewpoint to a circle of radius R. L is the viewpoint's height over the
// circle's lowest point, from which the angle counts, and M is the sideways distance. With R =
// 100, L = 250, M = 0, disc is 12500, the roots are ±2.236, their angles 2.30 and 3.98, and the
// smaller is returned.
double LimitAngle(double R, double L, double M) {
  const double disc = M * M - 2 * L * (R - L / 2);
  // disc equals M² + (L - R)² - R², so it is negative when the viewpoint is inside the circle and
  // has no tangent. The test is written so that NaN falls back too.
  if (!(disc >= 0)) return kPi / 2;
  const double den = 2 * R - L;
  auto angle = [&](double e) { return std::fabs(e) < kTiny ? kPi / 2 : kPi - 2 * std::atan(1 / e); };
  if (den == 0) return kPi / 2;
  const double e1 = (std::sqrt(disc) - M) / den, e2 = (-M - std::sqrt(disc)) / den;
  return std::min(angle(e1), angle(e2));
}

TRoller3::TRoller3(float x0, float y0, float x1, float y1, int32_t direction, bool useVolume, float volume)
    : UseVolume(useVolume), Volume(volume) {
  static const float dirs[9][2] = {{1, 0},           {1, 0},           {-1, 0},
                                   {0, -1},          {0, 1},           {0.70710677f, 0.70710677f},
                                   {0.70710677f, -0.70710677f},       {-0.70710677f, 0.70710677f},
                                   {-0.70710677f, -0.70710677f}};
  if (direction < 1 || direction > 8) direction = 1;
  DirX = dirs[direction][0];
  DirY = dirs[direction][1];
  FrameW = x1 - x0;
  FrameH = y1 - y0;
  // Start is the edge the roll leaves from, so later code walks from Start to End with a sign. A
  // zero component counts as positive: direction 3 gets StartX = x0 and StartY = y1.
  StartX = DirX >= 0 ? x0 : x1;
  EndX = DirX >= 0 ? x1 : x0;
  StartY = DirY >= 0 ? y0 : y1;
  EndY = DirY >= 0 ? y1 : y0;
  AxisSign = Horizontal() ? float(Sign(DirX)) : float(Sign(DirY));
}

float TRoller3::WindLimit() const { return std::min(MaxAngle, 4.712389f); }

// A volume factor of 0 would divide by zero: the sheet is then seen from infinitely far.
bool TRoller3::VolumeUsable() const { return UseVolume && std::fabs(Volume) > 1e-6f; }

// With the default shades, angle 0 gives 255, a quarter turn 50 and a half turn 255 again. The
// clamp keeps the flat part at full shade and the free end at the shade of the wound angle.
float TRoller3::ShadeAt(double angle) const {
  angle = std::clamp(angle, 0.0, double(WindLimit()));
  return float(std::fabs(std::cos(angle)) * (ShadeMax - ShadeMin) + ShadeMin);
}

void TRoller3::GetRange(float& start, float& end) const {
  // Without volume the roll reaches at most one radius past its line, so it starts that far before
  // the edge. With volume it starts R·π/2 before, where the turn about the edge is a quarter turn
  // and the curl stands edge-on.
  const double b = UseVolume ? kPi / 2 : 1;
  if (Diagonal()) {
    // Diagonal positions are measured along x, which divides the radius by √2. A frame of 800 ×
    // 600 from x = 0, radius 100, direction 5, no volume, starts at -(70.71 - 100) = 29.29.
    start = float(StartX - Sign(DirX) * (Radius * b / 1.41421356 + (FrameH - FrameW) / 2.0));
    end = EndX;
  } else if (Horizontal()) {
    start = float(StartX - Sign(DirX) * Radius * b);
    end = EndX;
  } else {
    start = float(StartY - Sign(DirY) * Radius * b);
    end = EndY;
  }
}

void TRoller3::Emit(TEffVertex a, TEffVertex b, TEffVertex c, bool back) {
  TEffVertex t[3] = {a, b, c};
  OnTriangle(t, back);
}

void TRoller3::SetRollPos(float pos) {
  RollPos = pos;
  const double sx = Sign(DirX);
  // The diagonal walk passes the corner (EndX, StartY) at DiagA and (StartX, EndY) at DiagB; DiagP
  // is RollPos on the walk's scale. For 800 × 600 from 0, direction 5: 400, 300 and RollPos - 100.
  DiagA = float(StartX + sx * FrameW / 2);
  DiagB = float(StartX + sx * FrameH / 2);
  DiagP = float(RollPos - sx * (std::fabs(FrameW) - std::fabs(FrameH)) / 2);
  if (!OnTriangle || !(Radius > 0)) return;
  if (Diagonal())
    GenerateDiagonal();
  else
    GenerateEdge();
}

void TRoller3::GenerateEdge() {
  const bool hor = Horizontal();
  const double s = AxisSign, a = hor ? StartX : StartY, e = hor ? EndX : EndY, P = RollPos, R = Radius;
  const double maxA = WindLimit();
  double g = kPi / 2;
  if (VolumeUsable()) {
    // While the roll line is before the start edge, the cylinder is turned about that edge by m /
    // R, and A and B are its centre's position and height after the turn. Otherwise the centre
    // stands over the roll line at height R.
    const double m = (a - P) * s;
    double A, B;
    if (m > 0) {
      A = a - std::sin(m / R) * s * R;
      B = std::cos(m / R) * R;
    } else {
      A = P;
      B = R;
    }
    g = LimitAngle(R, std::fabs(FrameH) / Volume + R - B, (A - (a + e) / 2) * s);
  }
  const double curlEnd = P + s * R * maxA, D = P + s * R * g;
  const double acrossStart = hor ? StartY : StartX, acrossEnd = hor ? EndY : EndX;
  auto vertex = [&](double along, double across) {
    const float shade = ShadeAt((along - P) * s / R);
    return hor ? TEffVertex{float(along), float(across), shade} : TEffVertex{float(across), float(along), shade};
  };
  const bool firstOrder = DirY < 0 || DirX > 0;
  const double step0 = std::max(StepPixels, int32_t(1));
  double d = a;
  for (int n = 0; n < kMaxStrips && (d - e) * s < 0; ++n) {
    // Flat stretches have a constant shade and take strips of 50. Fine strips begin once a strip
    // of 50 would reach the roll line, and last until curlEnd.
    const double step = ((d + 50 * s - P) * s < 0 || (d - curlEnd) * s > 0) ? 50 : step0;
    const bool back = (d - D) * s >= 0;
    double v = d + step * s;
    // Cutting at D keeps a triangle from being part front, part back. The next strip starts
    // exactly on D and so counts as back.
    if ((d - D) * s < 0 && (v - D) * s > 0)
      v = D;
    else if ((v - e) * s > 0)
      v = e;
    const TEffVertex p0 = vertex(d, acrossStart), q0 = vertex(d, acrossEnd);
    const TEffVertex p1 = vertex(v, acrossStart), q1 = vertex(v, acrossEnd);
    // The two orders give the triangles the same winding in all four directions, although the walk
    // itself is mirrored.
    if (firstOrder) {
      Emit(p0, p1, q0, back);
      Emit(p1, q1, q0, back);
    } else {
      Emit(p0, q0, p1, back);
      Emit(p1, q0, q1, back);
    }
    d = v;
  }
}

void TRoller3::GenerateDiagonal() {
  const double sgnX = Sign(DirX), sgnY = Sign(DirY), W = FrameW, H = FrameH, R = Radius;
  const double maxA = WindLimit();
  double g = kPi / 2;
  if (VolumeUsable()) {
    const double a0 = StartX - sgnX * (H - W) / 2;
    const double m = (a0 - RollPos) / DirX;
    double A, B;
    if (m > 0) {
      A = (a0 + StartX) / 2 - std::sin(m / R) * DirX * R;
      B = std::cos(m / R) * R;
    } else {
      A = DiagP;
      B = R;
    }
    g = LimitAngle(R, std::fabs(H) / Volume + R - B, (A - DiagA) / DirX);
  }
  const double curlEnd = DiagP + DirX * R * maxA, D = DiagP + DirX * R * g;
  const double uEnd = StartX + sgnX * (std::fabs(W) + std::fabs(H)) / 2;
  // The order of the entries does not matter, as each one still inside the strip shortens it
  // again. uEnd is among them so that the walk stops on the far corner.
  const double breaks[4] = {StartX + sgnX * std::min(std::fabs(W), std::fabs(H)) / 2,
                            StartX + sgnX * std::max(std::fabs(W), std::fabs(H)) / 2, D, uEnd};
  // u is StartX plus half the summed x and y distances from the start corner; dividing by DirX
  // turns a step in u into true distance across the fold. For 800 × 600 from 0, direction 5, u =
  // 350 gives p = (100, 600) and q = (700, 0).
  auto line = [&](double u, TEffVertex& p, TEffVertex& q) {
    const float shade = ShadeAt((u - DiagP) / DirX / R);
    if ((u - DiagB) * DirX > 0)
      p = TEffVertex{float(StartX + 2 * sgnX * std::fabs(u - DiagB)), EndY, shade};
    else
      p = TEffVertex{StartX, float(StartY + 2 * sgnY * std::fabs(u - StartX)), shade};
    if ((u - DiagA) * DirX < 0)
      q = TEffVertex{float(StartX + 2 * sgnX * std::fabs(u - StartX)), StartY, shade};
    else
      q = TEffVertex{EndX, float(StartY + 2 * sgnY * std::fabs(u - DiagA)), shade};
  };
  const bool sameSigns = DirX * DirY > 0;
  const double step0 = std::max(StepPixels, int32_t(1));
  double u = StartX;
  for (int n = 0; n < kMaxStrips && (u - uEnd) * DirX < 0; ++n) {
    const double step = ((u + 50 * sgnX - DiagP) * DirX < 0 || (u - curlEnd) * DirX > 0) ? 50 : step0;
    const bool back = (u - D) * DirX >= 0;
    double v = u + step * sgnX;
    // The nearest break the step passes: the lines' ends turn corners there.
    for (double c : breaks)
      if ((u - c) * sgnX < 0 && (v - c) * sgnX > 0) v = c;
    TEffVertex p0, q0, p1, q1;
    line(u, p0, q0);
    line(v, p1, q1);
    if (sameSigns) {
      Emit(p0, q0, p1, back);
      Emit(p1, q0, q1, back);
    } else {
      Emit(p0, p1, q0, back);
      Emit(p1, q1, q0, back);
    }
    u = v;
  }
}

TEffPoint3D TRoller3::MapPoint(float x, float y) const { return Diagonal() ? MapDiagonal(x, y) : MapEdge(x, y); }

// The sheet past the roll line winds onto the cylinder; past the wound angle it goes
// on along the tangent. With volume the curl lifts toward the viewer (negative z), and
// while the roll line still lies before the start edge the whole curl is turned about
// that edge by the extra angle, continuing the turn from where the flat form leaves it.
TEffPoint3D TRoller3::MapEdge(float x, float y) const {
  const bool hor = Horizontal();
  const double s = AxisSign, a = hor ? StartX : StartY, P = RollPos, R = Radius, maxA = WindLimit();
  const double u = hor ? x : y;
  double base = P, b = 0;
  if (UseVolume) {
    b = (a - P) * s;
    if (b > 0) base = a;
  }
  // With P = 200, R = 100, s = 1, no volume and a wound angle of π, u = 600 gives f = 400 and
  // alpha = π. The 85.84 left over run backwards, so the point lands at 114.16, over the flat
  // part.
  const double f = (u - base) * s;
  const double alpha = std::min(f / R, maxA);
  double u2 = u, z = 0;
  if (alpha > 0) {
    u2 = base + s * (R * std::sin(alpha) + std::cos(alpha) * (f - alpha * R));
    if (UseVolume) z = Volume * (-R * (1 - std::cos(alpha)));
  }
  // Volume is divided out so that the turn follows a true circle, then multiplied back in. z != 0
  // also keeps a zero Volume from being divided by.
  if (UseVolume && b > 0 && z != 0) {
    const double w = (u2 - a) * s, z0 = z / Volume;
    const double rho = std::hypot(z0, w);
    const double phi = std::atan2(-z0, w) + b / R;
    u2 = a + s * std::cos(phi) * rho;
    z = Volume * (-std::sin(phi) * rho);
  }
  return hor ? TEffPoint3D{float(u2), y, float(z), 1} : TEffPoint3D{x, float(u2), float(z), 1};
}

TEffPoint3D TRoller3::MapDiagonal(float x, float y) const {
  const double sgnX = Sign(DirX), sgnY = Sign(DirY), R = Radius, maxA = WindLimit();
  const double ax = std::fabs(double(x) - EndX), ay = std::fabs(double(y) - EndY);
  // t runs across the fold on the scale of RollPos, and k is the place along the fold. Winding
  // changes t alone, so the return line rebuilds x and y from the new t2 and the old k.
  const double t = EndX - sgnX * (ay + ax) / 2, k = (ax - ay) / 2;
  const double t0 = StartX - sgnX * (double(FrameH) - FrameW) / 2;
  double base = RollPos, b = 0;
  if (UseVolume) {
    b = (t0 - RollPos) / DirX;
    if (b > 0) base = t0;
  }
  const double f = (t - base) / DirX;
  const double alpha = std::min(f / R, maxA);
  if (!(alpha > 0)) return TEffPoint3D{x, y, 0, 1};
  double t2 = base + DirX * (R * std::sin(alpha) + std::cos(alpha) * (f - alpha * R));
  double z = UseVolume ? Volume * (-R * (1 - std::cos(alpha))) : 0;
  if (UseVolume && b > 0 && z != 0) {
    const double w = (t2 - t0) / DirX, z0 = z / Volume;
    const double rho = std::hypot(z0, w);
    const double phi = std::atan2(-z0, w) + b / R;
    t2 = t0 + DirX * std::cos(phi) * rho;
    z = Volume * (-std::sin(phi) * rho);
  }
  return TEffPoint3D{float(t2 - sgnX * k), float(EndY - std::fabs(EndX - t2) * sgnY + sgnY * k), float(z), 1};
}

}  // namespace qv
