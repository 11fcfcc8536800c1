/*
 * Builds the alpha masks of transitions whose soft edge spreads from a centre, or shrinks back
 * when Reverse is set. Setup must run before Draw, because it places the centre and has the
 * shape's CalcRadius find how far the edge travels. Draw then turns the position into a distance,
 * DrawBands cuts the soft edge into eased strips, and the shape's DrawBand turns each strip into
 * triangles for the tile held in TriangleSink. Circle, rhomb and square add InnerOffset to their
 * distances, to save travel when the centre lies outside the rectangle.
 */
#include "slide_render/PatternFilters.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

using namespace filter_geometry;

// ---- TCommonFilter ------------------------------------------------------------

void TCommonFilter::Setup(const TRect& rect, float duration, float softWidth) {
  TDrawFilter::Setup(rect, duration, softWidth);
  // Fractions outside 0..1 put the centre beyond an edge. CalcRadius reads Center, so it comes
  // last.
  Center = TFloatPoint{float(rect.left) + RectW(rect) * CenterFX, float(rect.top) + RectH(rect) * CenterFY};
  CalcRadius();
}

void TCommonFilter::Draw(TEffController* controller) {
  if (!controller) return;
  TEffTile* tile = controller->GetWholeTile();
  TriangleSink = tile;
  // MaxRadius includes SoftWidth, so the solid part covers the whole extent at the end. With an
  // extent of 250 and SoftWidth 20 it is 270: halfway the band runs from 115 to 135, at the end
  // from 250 to 270.
  float x = float(double(MaxRadius) * (double(Position) * InvDuration));
  if (Reverse) x = MaxRadius - x;
  tile->Begin(true, false);
  DrawBands(x - SoftWidth, x);
  tile->End();
}

void TCommonFilter::DrawBands(float a, float b) {
  if (!(b > 0)) return;
  if (a > 0) DrawBand(0, a, 255, 255, -1);
  float d, e0;
  // The band's inner end has not left the centre yet, so drawing starts at distance 0 with the
  // easing part way along: a = -30 and b = 10 pass 191.25 to EaseByte.
  if (a < 0) {
    d = 0;
    e0 = float(EaseByte(-a * 255.0 / (double(b) - a)));
  } else {
    d = a;
    e0 = 0;
  }
  // Counts the strips drawn, not the table steps, because TCircleFilter needs odd and even to
  // alternate between neighbours.
  int32_t k = 0;
  for (int i = 1; i <= 14; ++i) {
    float e = a + EasePos[i] * (b - a) / 255.0f;
    float e1 = EaseVal[i];
    // A step of 2 or less is merged into the next, as d and e0 stay put until a strip is drawn.
    // The last step is exempt so the band still reaches its outer end.
    if (e > 0 && d < MaxRadius && (i == 14 || e - d > 2)) {
      DrawBand(d, e, 255 - e0, 255 - e1, k);
      ++k;
      d = e;
      e0 = e1;
    }
  }
}

void TCommonFilter::EmitTriangle(const TEffVertex* v) {
  TEffVertex t[3] = {v[0], v[1], v[2]};
  MapTriangleToDrawRect(*this, Center, CenterFX, CenterFY, t);
  TriangleSink->AddMaskTriangle(t);
}

// The corners must go round the outline in order; the cut runs from p1 to p3.
void TCommonFilter::EmitQuad(TEffVertex p0, TEffVertex p1, TEffVertex p2, TEffVertex p3) {
  TEffVertex t1[3] = {p0, p1, p3};
  TEffVertex t2[3] = {p1, p2, p3};
  EmitTriangle(t1);
  EmitTriangle(t2);
}

void TCommonFilter::DrawQuad(float x0, float y0, float x1, float y1, float a1, float a2, float a3, float a4) {
  TEffVertex t1[3] = {{x0, y0, a1}, {x1, y0, a2}, {x0, y1, a4}};
  TEffVertex t2[3] = {{x1, y0, a2}, {x1, y1, a3}, {x0, y1, a4}};
  EmitTriangle(t1);
  EmitTriangle(t2);
}

// ---- Circle ---------------------------------------------------------------------

TCircleFilter::TCircleFilter(float centerFX, float centerFY, bool reverse) : TCommonFilter(centerFX, centerFY) {
  Reverse = reverse;
}

// The edge travels from the rectangle's nearest point to its farthest corner. For a 300 × 300
// rectangle at the origin and a centre at (-100, 0), FarDistance is 500 and InnerOffset 100,
// leaving 400 plus SoftWidth.
void TCircleFilter::CalcRadius() {
  const float corners[4][2] = {{float(Rect.left), float(Rect.top)},
                               {float(Rect.right), float(Rect.top)},
                               {float(Rect.right), float(Rect.bottom)},
                               {float(Rect.left), float(Rect.bottom)}};
  FarDistance = 0;
  for (auto& c : corners)
    FarDistance = std::max(FarDistance, float(std::hypot(double(c[0]) - Center.x, double(c[1]) - Center.y)));
  const double nx = std::clamp(double(Center.x), double(Rect.left), double(Rect.right));
  const double ny = std::clamp(double(Center.y), double(Rect.top), double(Rect.bottom));
  InnerOffset = float(std::hypot(nx - Center.x, ny - Center.y));
  MaxRadius = FarDistance - InnerOffset + SoftWidth;
  Segments = InnerOffset > 0 ? 256 : 128;
}

void TCircleFilter::DrawBand(float r0, float r1, float a0, float a1, int32_t index) {
  const double R0 = double(r0) + InnerOffset, R1 = double(r1) + InnerOffset;
  const double g = 2 * kPi / Segments;
  const bool even = index >= 0 && index % 2 == 0;
  // Inner and outer vertices are shifted by g against each other. The core and strip 0 both start
  // their shared circle at 0, strips 0 and 1 share one starting at g, and so on, so neighbouring
  // rings meet vertex to vertex without cracks.
  const double innerStart = even ? 0 : g, outerStart = even ? g : 0;
  const int32_t half = Segments / 2;
  // Vertex k of a circle sits at start + 2g·k; index half wraps to the start itself,
  // which closes the ring exactly.
  auto inner = [&](int32_t k) { return PolarVertex(Center, R0, k % half == 0 ? innerStart : innerStart + 2 * g * k, a0); };
  auto outer = [&](int32_t k) { return PolarVertex(Center, R1, k % half == 0 ? outerStart : outerStart + 2 * g * k, a1); };
  int32_t ki = 0, ko = 0;
  bool innerStep = even;
  for (int32_t i = 1; i <= Segments; ++i) {
    if (innerStep) {
      // At radius 0 these triangles have no area and are dropped, but ki still advances to keep
      // the zigzag in step.
      if (R0 > 0) {
        TEffVertex t[3] = {inner(ki), outer(ko), inner(ki + 1)};
        EmitTriangle(t);
      }
      ++ki;
    } else {
      TEffVertex t[3] = {inner(ki), outer(ko), outer(ko + 1)};
      EmitTriangle(t);
      ++ko;
    }
    innerStep = !innerStep;
  }
}

// ---- Lines ----------------------------------------------------------------------

void THLines::CalcRadius() {
  MaxRadius = std::max(std::fabs(Center.x - float(Rect.left)), std::fabs(Center.x - float(Rect.right))) + SoftWidth;
}

void THLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float top = float(Rect.top), bottom = float(Rect.bottom);
  DrawQuad(Center.x - b, top, Center.x - a, bottom, cb, ca, ca, cb);
  DrawQuad(Center.x + a, top, Center.x + b, bottom, ca, cb, cb, ca);
}

void TVLines::CalcRadius() {
  MaxRadius = std::max(std::fabs(Center.y - float(Rect.top)), std::fabs(Center.y - float(Rect.bottom))) + SoftWidth;
}

void TVLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float left = float(Rect.left), right = float(Rect.right);
  DrawQuad(left, Center.y - b, right, Center.y - a, cb, cb, ca, ca);
  DrawQuad(left, Center.y + a, right, Center.y + b, ca, ca, cb, cb);
}

TDiagLines::TDiagLines(uint8_t mode, bool flip) : TCommonFilter(0, 0), Mode(mode > 2 ? 2 : mode), Flip(flip) {}

// Type 8 opens both ways from the middle diagonal; other types sweep one way, rightwards for odd
// directions and leftwards for even ones.
TDiagLines* TDiagLines::CreateFromType(int32_t type, int32_t direction) {
  const bool odd = direction == 1 || direction == 3;
  TDiagLines* f;
  if (type == 8) {
    f = Create<TDiagLines>(uint8_t(1), direction > 2);
    f->Reverse = odd;
  } else {
    f = Create<TDiagLines>(uint8_t(odd ? 0 : 2), direction > 2);
  }
  return f;
}

// The offsets are where the 45° start line crosses the top and bottom edges, counted from the left
// side. For 400 × 300, mode 0 starts at 0 and -300 and mode 2 at 700 and 400, both travelling 700;
// mode 1 starts at 350 and 50 and needs 350 each way.
void TDiagLines::CalcRadius() {
  const int32_t w = Rect.right - Rect.left, h = Rect.bottom - Rect.top;
  TopOffset = Mode == 0 ? 0.0f : Mode == 1 ? float((w + h) / 2) : float(w + h);
  BottomOffset = TopOffset - float(h);
  MaxRadius = (Mode == 1 ? TopOffset : float(w + h)) + SoftWidth;
  if (Flip) std::swap(TopOffset, BottomOffset);
}

void TDiagLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float l = float(Rect.left), t = float(Rect.top), bo = float(Rect.bottom);
  // Mode 1 passes both tests and draws both halves. Distances are added along x, not across the
  // slant.
  if (Mode != 2)
    EmitQuad({l + TopOffset + a, t, ca}, {l + TopOffset + b, t, cb}, {l + BottomOffset + b, bo, cb},
             {l + BottomOffset + a, bo, ca});
  if (Mode != 0)
    EmitQuad({l + TopOffset - b, t, cb}, {l + TopOffset - a, t, ca}, {l + BottomOffset - a, bo, ca},
             {l + BottomOffset - b, bo, cb});
}

// ---- Rhomb and square -----------------------------------------------------------

void TRhombFilter::CalcRadius() {
  // Distance is |dx| + |dy|, so from the middle of 400 × 300 the farthest corner is 200 + 150 =
  // 350 away.
  const float gx = std::max({0.0f, float(Rect.left) - Center.x, Center.x - float(Rect.right)});
  const float gy = std::max({0.0f, float(Rect.top) - Center.y, Center.y - float(Rect.bottom)});
  InnerOffset = gx + gy;
  const float fx = std::max(std::fabs(Center.x - float(Rect.left)), std::fabs(Center.x - float(Rect.right)));
  const float fy = std::max(std::fabs(Center.y - float(Rect.top)), std::fabs(Center.y - float(Rect.bottom)));
  MaxRadius = fx + fy - InnerOffset + SoftWidth;
}

void TRhombFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float A = a + InnerOffset, B = b + InnerOffset, cx = Center.x, cy = Center.y;
  EmitQuad({cx - B, cy, cb}, {cx, cy - B, cb}, {cx, cy - A, ca}, {cx - A, cy, ca});
  EmitQuad({cx, cy - B, cb}, {cx + B, cy, cb}, {cx + A, cy, ca}, {cx, cy - A, ca});
  EmitQuad({cx + B, cy, cb}, {cx, cy + B, cb}, {cx, cy + A, ca}, {cx + A, cy, ca});
  EmitQuad({cx, cy + B, cb}, {cx - B, cy, cb}, {cx - A, cy, ca}, {cx, cy + A, ca});
}

void TSquareFilter::CalcRadius() {
  // Distances are in horizontal units, with vertical ones scaled by w / h: in the middle of 400 ×
  // 300, 150 × 4/3 equals the horizontal 200, so the edge reaches all four sides together.
  const double w = RectW(Rect), h = RectH(Rect);
  const double k = h != 0 ? w / h : 1.0;
  const float l = float(Rect.left), r = float(Rect.right), t = float(Rect.top), b = float(Rect.bottom);
  const bool besideX = Center.x < l || Center.x > r, besideY = Center.y < t || Center.y > b;
  if (!besideX && !besideY) {
    InnerOffset = 0;
    MaxRadius = float(std::max(double(std::max(Center.x - l, r - Center.x)),
                               double(std::max(Center.y - t, b - Center.y)) * k)) +
                SoftWidth;
  } else {
    MaxRadius = float(w) + SoftWidth;
    const float gx = std::max(l - Center.x, Center.x - r);
    const float gy = float(double(std::max(t - Center.y, Center.y - b)) * k);
    InnerOffset = besideX && besideY ? std::min(gx, gy) : besideX ? gx : gy;
  }
  AspectFactor = w != 0 ? h / w : 1.0;
}

void TSquareFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float A = a + InnerOffset, B = b + InnerOffset, cx = Center.x, cy = Center.y;
  // Converts back to vertical units: 200 × 0.75 gives a half height of 150.
  const float Ah = float(A * AspectFactor), Bh = float(B * AspectFactor);
  EmitQuad({cx - B, cy - Bh, cb}, {cx + B, cy - Bh, cb}, {cx + A, cy - Ah, ca}, {cx - A, cy - Ah, ca});
  EmitQuad({cx + B, cy - Bh, cb}, {cx + B, cy + Bh, cb}, {cx + A, cy + Ah, ca}, {cx + A, cy - Ah, ca});
  EmitQuad({cx + B, cy + Bh, cb}, {cx - B, cy + Bh, cb}, {cx - A, cy + Ah, ca}, {cx + A, cy + Ah, ca});
  EmitQuad({cx - B, cy + Bh, cb}, {cx - B, cy - Bh, cb}, {cx - A, cy - Ah, ca}, {cx - A, cy + Ah, ca});
}

}  // namespace qv
