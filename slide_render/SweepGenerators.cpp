/*
 * Computes soft-edged coverage for two rotating masks and hands it out as triangles. The arrow
 * cuts the frame into convex pieces along its two soft strips and evaluates SweptAt at their
 * corners, while the broom lays a fan of wedges round its pivot and takes coverage from the angle
 * alone. Both shape their edges with the same ease table and do nothing until OnTriangle is bound.
 */
#include "slide_render/SweepGenerators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Filling both halves from one square keeps E[i] + E[255 - i] at 255: index 64 gives 4096 >> 7 =
// 32 and index 191 gives 223. SweptAt relies on this symmetry at the start and end of a turn.
constexpr std::array<float, 256> MakeEase() {
  std::array<float, 256> e{};
  for (int i = 0; i < 128; ++i) {
    e[i] = float((i * i) >> 7);
    e[255 - i] = 255.0f - e[i];
  }
  return e;
}
constexpr std::array<float, 256> kEase = MakeEase();

struct TPolyPoint {
  double x, y;
};
using TPoly = std::vector<TPolyPoint>;

// Cuts every convex polygon by the line nx·x + ny·y = c.
void CutPolygons(std::vector<TPoly>& polys, double nx, double ny, double c) {
  std::vector<TPoly> out;
  out.reserve(polys.size() * 2);
  for (const TPoly& p : polys) {
    TPoly neg, pos;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
      const TPolyPoint& a = p[i];
      const TPolyPoint& b = p[(i + 1) % n];
      const double da = nx * a.x + ny * a.y - c, db = nx * b.x + ny * b.y - c;
      // A corner on the line belongs to both halves, so neighbouring pieces share it without a
      // gap.
      if (da <= 0) neg.push_back(a);
      if (da >= 0) pos.push_back(a);
      if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
        const double t = da / (da - db);
        TPolyPoint m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        neg.push_back(m);
        pos.push_back(m);
      }
    }
    // A polygon that only touches the line leaves one or two points on the far side, which are
    // dropped.
    if (neg.size() >= 3) out.push_back(std::move(neg));
    if (pos.size() >= 3) out.push_back(std::move(pos));
  }
  polys.swap(out);
}
}  // namespace

float SweepEaseAt(double v) {
  double i = std::nearbyint(v);
  // The negated test also sends a NaN to index 0.
  if (!(i >= 0)) i = 0;
  if (i > 255) i = 255;
  return kEase[size_t(i)];
}

TSweepFrame SweepFrameOf(const TRect& r) {
  return TSweepFrame{float(r.top), float(r.bottom - r.top), float(r.left), float(r.right - r.left)};
}

// ---- TArrow ---------------------------------------------------------------------

TArrow::TArrow(const TSweepFrame& frame, float centerX, float centerY, float softWidth)
    : Top(frame.Top), Height(frame.Height), Left(frame.Left), Width(frame.Width), CenterX(centerX),
      CenterY(centerY), SoftWidth(softWidth == 0 ? 0.001f : std::fabs(softWidth)) {}

// Combines the coverage right of the vertical seam through the centre (s) with that behind the
// hand (h). In the first half of the turn a point must be past both, so the smaller counts; in the
// second half either is enough, so the larger counts. At half a turn the two edges coincide, so
// switching there causes no jump.
float TArrow::SweptAt(float x, float y) const {
  const double th = Angle, w = SoftWidth;
  const double s = SweepEaseAt((w / 2 + x - CenterX) * 255.0 / w);
  // Signed distance from the hand line toward the unswept side; the same value as the
  // bottom-line crossing form, without its tangent, which is useless near a quarter turn.
  const double d = (x - CenterX) * std::cos(th) + (y - CenterY) * std::sin(th);
  const double h = SweepEaseAt(255.0 * (0.5 - d / w));
  const double lo = std::min(s, h), hi = std::max(s, h);
  double a;
  if (th >= 0.9 * kPi && th <= 1.1 * kPi) {
    a = th < kPi ? lo : hi;
  } else if (th < 0.9 * kPi) {
    // The correction grows from nothing at 0.9π to full at angle 0, where s and h mirror each
    // other and add up to 255, so lo + hi - 255 leaves nothing swept. The last branch likewise
    // reaches lo + hi = 255 at a full turn, so no seam remains.
    const double k = (0.9 * kPi - th) / 0.9 / kPi;
    a = lo + k * k * (hi - 255);
  } else {
    const double k = (th - 1.1 * kPi) / 0.9 / kPi;
    a = hi + k * k * lo;
  }
  return float(std::clamp(a, 0.0, 255.0));
}

void TArrow::Generate(float angle) {
  if (!OnTriangle) return;
  if (std::fabs(angle) < 1e-6) return;
  if (std::fabs(angle - kPi) < 1e-6) angle = 3.1415915f;
  const float l = Left, t = Top, r = Left + Width, b = Top + Height;
  if (std::fabs(angle - 2 * kPi) < 1e-6) {
    TEffVertex t1[3] = {{l, t, 0}, {r, t, 0}, {l, b, 0}};
    TEffVertex t2[3] = {{r, t, 0}, {r, b, 0}, {l, b, 0}};
    OnTriangle(t1);
    OnTriangle(t2);
    return;
  }
  // SweptAt reads Angle, so it must be set before any vertex is built.
  Angle = angle;
  const double th = angle, c = std::cos(th), sn = std::sin(th);
  TanAngle = float(std::tan(th));
  EdgeA = float(CenterX + SoftWidth * c / 2 - std::tan(th) * (Top + Height - CenterY - SoftWidth * sn / 2));
  // The cosine is negative in this range, so SoftWidth / c changes sign; swapping the roles keeps
  // EdgeA the larger x. With SoftWidth 10 and c = -0.5 it lies 20 to the right of EdgeB.
  if (th >= kPi / 2 && th <= 3 * kPi / 2) {
    EdgeB = EdgeA;
    EdgeA = float(EdgeA - SoftWidth / c);
  } else {
    EdgeB = float(EdgeA - SoftWidth / c);
  }
  // The frame is cut along the ten sub-strips of each soft strip (the seam's vertical
  // lines and the hand's parallels); every piece then has nearly linear coverage and
  // its corners take the exact value.
  std::vector<TPoly> polys{TPoly{{l, t}, {r, t}, {r, b}, {l, b}}};
  for (int i = 0; i <= 10; ++i) {
    const double off = -SoftWidth / 2.0 + SoftWidth * i / 10.0;
    CutPolygons(polys, 1, 0, CenterX + off);
    CutPolygons(polys, c, sn, CenterX * c + CenterY * sn + off);
  }
  for (const TPoly& p : polys) {
    auto vertex = [&](const TPolyPoint& q) {
      return TEffVertex{float(q.x), float(q.y), 255.0f - SweptAt(float(q.x), float(q.y))};
    };
    for (size_t k = 2; k < p.size(); ++k) {
      TEffVertex tri[3] = {vertex(p[0]), vertex(p[k - 1]), vertex(p[k])};
      OnTriangle(tri);
    }
  }
}

// ---- TBroom ---------------------------------------------------------------------

TBroom::TBroom(int32_t type, const TSweepFrame& frame, float offset, float softWidth)
    : Top(frame.Top), Height(frame.Height), Left(frame.Left), Width(frame.Width), Offset(offset) {
  // The soft angle is what softWidth spans at the frame centre as seen from the pivot. The start
  // lies one soft angle before the frame's first corner, so nothing is swept yet; the end is its
  // last corner, so everything is. For type 4 with height 100 and offset 50 the sweep runs from
  // π/4 minus the soft angle to 3π/4.
  const double x0 = Left, y0 = Top, w = Width, h = Height, q = offset, W = softWidth;
  const double d = std::sqrt((h / 2 + q) * (h / 2 + q) + (w / 2 + q) * (w / 2 + q));
  auto safeAtan = [](double num, double den) { return den != 0 ? std::atan(num / den) : (num >= 0 ? kPi / 2 : -kPi / 2); };
  double px = 0, py = 0, soft = 0, start = 0, end = 0;
  switch (type) {
    case 1:  // up
      px = x0 + w / 2, py = y0 - q, soft = 2 * safeAtan(W / 2, h / 2 + q);
      start = safeAtan(2 * q, w) + kPi / 2 - soft, end = 3 * kPi / 2 - safeAtan(2 * q, w);
      break;
    case 3:  // down
      px = x0 + w / 2, py = y0 + h + q, soft = 2 * safeAtan(W / 2, h / 2 + q);
      start = safeAtan(2 * q, w) + 3 * kPi / 2 - soft, end = 5 * kPi / 2 - safeAtan(2 * q, w);
      Wrap = true;
      break;
    case 4:  // left
      px = x0 - q, py = y0 + h / 2, soft = 2 * safeAtan(W / 2, w / 2 + q);
      start = safeAtan(2 * q, h) - soft, end = kPi - safeAtan(2 * q, h);
      break;
    case 2:  // right
      px = x0 + w + q, py = y0 + h / 2, soft = 2 * safeAtan(W / 2, w / 2 + q);
      start = safeAtan(2 * q, h) + kPi - soft, end = 2 * kPi - safeAtan(2 * q, h);
      break;
    case 8:  // up-left
      px = x0 - q, py = y0 - q, soft = 2 * safeAtan(W / 2, d);
      start = safeAtan(q, w + q) + kPi / 2 - soft, end = kPi - safeAtan(q, h + q);
      break;
    case 5:  // up-right
      px = x0 + w + q, py = y0 - q, soft = 2 * safeAtan(W / 2, d);
      start = safeAtan(q, h + q) + kPi - soft, end = 3 * kPi / 2 - safeAtan(q, w + q);
      break;
    case 7:  // down-left
      px = x0 - q, py = y0 + h + q, soft = 2 * safeAtan(W / 2, d);
      start = safeAtan(q, h + q) - soft, end = kPi / 2 - safeAtan(q, w + q);
      break;
    default:  // 6, down-right
      px = x0 + w + q, py = y0 + h + q, soft = 2 * safeAtan(W / 2, d);
      start = safeAtan(q, w + q) + 3 * kPi / 2 - soft, end = 2 * kPi - safeAtan(q, h + q);
      break;
  }
  PivotX = float(px);
  PivotY = float(py);
  SoftAngle = float(soft);
  StartAngle = float(start);
  EndAngle = float(end);
}

void TBroom::Generate(float angle) {
  if (!OnTriangle) return;
  Angle = angle;
  const double th = angle, sigma = SoftAngle;
  const double r = double(Width) + Height + Offset;
  constexpr int kSamples = 1000;
  const float step = 0.0062831854f;
  double raw[kSamples + 1], a[kSamples + 1];
  float cov[kSamples + 1];
  for (int i = 0; i <= kSamples; ++i) {
    raw[i] = double(float(i) * step);
    // With the pivot below the frame the sweep runs past 2π, so samples of the first half turn
    // count as the next turn. The jump this leaves lies straight below the pivot, away from the
    // frame.
    a[i] = Wrap && raw[i] < kPi ? raw[i] + 2 * kPi : raw[i];
    // With a zero soft angle the middle case cannot be taken, so the division by sigma never meets
    // a zero.
    if (a[i] < th)
      cov[i] = 0;
    else if (a[i] < th + sigma)
      cov[i] = SweepEaseAt((a[i] - th) * 255.0 / sigma);
    else
      cov[i] = 255;
  }
  auto rim = [&](int i) {
    return TEffVertex{float(PivotX + r * std::sin(raw[i])), float(PivotY - r * std::cos(raw[i])), cov[i]};
  };
  int i = 0;
  while (i < kSamples) {
    // Coverage is constant outside the soft band, so ten samples make one wedge there. The margin
    // of ten steps before th keeps a coarse wedge from running into the band.
    const bool far = a[i] < th - 0.06283186 || a[i] > th + sigma;
    const int j = std::min(i + (far ? 10 : 1), kSamples);
    TEffVertex tri[3] = {{PivotX, PivotY, (cov[i] + cov[j]) / 2}, rim(j), rim(i)};
    OnTriangle(tri);
    i = j;
  }
}

}  // namespace qv
