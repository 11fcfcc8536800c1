#include "slide_render/DrawFilter.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTinyDuration = 2.9411764705882355e-39;

float RectW(const TRect& r) { return float(r.right - r.left); }
float RectH(const TRect& r) { return float(r.bottom - r.top); }

bool ClipRect(TRect& out, const TRect& a, const TRect& b) {
  out = TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  return out.right > out.left && out.bottom > out.top;
}
}  // namespace

float EasePos[15];
float EaseVal[15];

double EaseByte(double x) { return x < 127.5 ? x * x / 128.0 : 255.0 - (255.0 - x) * (255.0 - x) / 128.0; }

void InitEaseTables() {
  for (int i = 0; i <= 14; ++i) {
    EasePos[i] = float(i) * 18.214285f;
    EaseVal[i] = float(EaseByte(EasePos[i]));
  }
}

TEffVertex PolarVertex(TFloatPoint center, double radius, double angle, float alpha) {
  return TEffVertex{float(center.x + radius * std::cos(angle)), float(center.y + radius * std::sin(angle)), alpha};
}

// ---- TDrawFilter --------------------------------------------------------------

void TDrawFilter::Setup(const TRect& rect, float duration, float softWidth) {
  Rect = rect;
  SoftWidth = softWidth;
  Duration = duration;
  InvDuration = std::fabs(double(duration)) > kTinyDuration ? 1.0 / double(duration) : 0.0;
  Position = 0;
  // The drawer sets the draw rectangle to the same rectangle; until it does, map 1:1.
  if (DrawRect == TRect{}) DrawRect = rect;
}

void TDrawFilter::SetPosition(float time) {
  if (!(time >= 0)) time = 0;
  if (time > Duration) time = Duration;
  Position = time;
}

void MapTriangleToDrawRect(const TDrawFilter& f, TFloatPoint center, float fx, float fy, TEffVertex* v) {
  const float rw = RectW(f.Rect), rh = RectH(f.Rect);
  const float dw = RectW(f.DrawRect), dh = RectH(f.DrawRect);
  const float sx = rw != 0 ? dw / rw : 1.0f, sy = rh != 0 ? dh / rh : 1.0f;
  const float ox = float(f.DrawRect.left) + dw * fx, oy = float(f.DrawRect.top) + dh * fy;
  for (int i = 0; i < 3; ++i) {
    v[i].X = (v[i].X - center.x) * sx + ox;
    v[i].Y = (v[i].Y - center.y) * sy + oy;
  }
}

// ---- TCommonFilter ------------------------------------------------------------

void TCommonFilter::Setup(const TRect& rect, float duration, float softWidth) {
  TDrawFilter::Setup(rect, duration, softWidth);
  Center = TFloatPoint{float(rect.left) + RectW(rect) * CenterFX, float(rect.top) + RectH(rect) * CenterFY};
  CalcRadius();
}

void TCommonFilter::Draw(TEffController* controller) {
  if (!controller) return;
  TEffTile* tile = controller->GetWholeTile();
  TriangleSink = tile;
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
  if (a < 0) {
    d = 0;
    e0 = float(EaseByte(-a * 255.0 / (double(b) - a)));
  } else {
    d = a;
    e0 = 0;
  }
  int32_t k = 0;
  for (int i = 1; i <= 14; ++i) {
    float e = a + EasePos[i] * (b - a) / 255.0f;
    float e1 = EaseVal[i];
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

void TDiagLines::CalcRadius() {
  const int32_t w = Rect.right - Rect.left, h = Rect.bottom - Rect.top;
  TopOffset = Mode == 0 ? 0.0f : Mode == 1 ? float((w + h) / 2) : float(w + h);
  BottomOffset = TopOffset - float(h);
  MaxRadius = (Mode == 1 ? TopOffset : float(w + h)) + SoftWidth;
  if (Flip) std::swap(TopOffset, BottomOffset);
}

void TDiagLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float l = float(Rect.left), t = float(Rect.top), bo = float(Rect.bottom);
  if (Mode != 2)
    EmitQuad({l + TopOffset + a, t, ca}, {l + TopOffset + b, t, cb}, {l + BottomOffset + b, bo, cb},
             {l + BottomOffset + a, bo, ca});
  if (Mode != 0)
    EmitQuad({l + TopOffset - b, t, cb}, {l + TopOffset - a, t, ca}, {l + BottomOffset - a, bo, ca},
             {l + BottomOffset - b, bo, cb});
}

// ---- Rhomb and square -----------------------------------------------------------

void TRhombFilter::CalcRadius() {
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
  const float Ah = float(A * AspectFactor), Bh = float(B * AspectFactor);
  EmitQuad({cx - B, cy - Bh, cb}, {cx + B, cy - Bh, cb}, {cx + A, cy - Ah, ca}, {cx - A, cy - Ah, ca});
  EmitQuad({cx + B, cy - Bh, cb}, {cx + B, cy + Bh, cb}, {cx + A, cy + Ah, ca}, {cx + A, cy - Ah, ca});
  EmitQuad({cx + B, cy + Bh, cb}, {cx - B, cy + Bh, cb}, {cx - A, cy + Ah, ca}, {cx + A, cy + Ah, ca});
  EmitQuad({cx - B, cy + Bh, cb}, {cx - B, cy - Bh, cb}, {cx - A, cy - Ah, ca}, {cx - A, cy + Ah, ca});
}

// ---- Dissolve and mosaic --------------------------------------------------------

void TAlphaFilter::Draw(TEffController* controller) {
  if (!controller) return;
  const float alpha = float(std::clamp(255.0 * Progress(), 0.0, 255.0));
  TEffTile* tile = controller->GetWholeTile();
  const float l = float(DrawRect.left), t = float(DrawRect.top), r = float(DrawRect.right),
              b = float(DrawRect.bottom);
  tile->Begin(true, false);
  TEffVertex t1[3] = {{l, t, alpha}, {r, t, alpha}, {l, b, alpha}};
  TEffVertex t2[3] = {{r, b, alpha}, {l, b, alpha}, {r, t, alpha}};
  tile->AddMaskTriangle(t1);
  tile->AddMaskTriangle(t2);
  tile->End();
}

TRandomFilter::TRandomFilter(int32_t cols, int32_t rows, int32_t seed)
    : Cols(std::clamp(cols, 1, MaxCells)), Rows(std::clamp(rows, 1, MaxCells)), Seed(seed) {}

void TRandomFilter::Setup(const TRect& rect, float duration, float softWidth) {
  TDrawFilter::Setup(rect, duration, softWidth);
  const double s = std::trunc(double(Appearance * 100.0f));
  Cells.assign(size_t(Cols) * Rows, 0);
  FRandom.Seed = uint32_t(Seed);
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Cols; ++j) Cells[size_t(j) * Rows + i] = int32_t(std::trunc(FRandom.NextFloat() * s));
}

void TRandomFilter::Draw(TEffController* controller) {
  if (!controller || Cells.empty()) return;
  const double T = std::trunc(double(Appearance * 100.0f + 256.0f) * Progress() - 256.0);
  TEffTile* tile = controller->GetWholeTile();
  const float cw = RectW(DrawRect) / float(Cols), ch = RectH(DrawRect) / float(Rows);
  const float l = float(DrawRect.left), t = float(DrawRect.top);
  tile->Begin(true, false);
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Cols; ++j) {
      const double g = double(Cell(j, i)) - T;
      if (g > 254) continue;
      const float a = g < 0 ? 255.0f : float(255.0 - g);
      const float x0 = l + float(j) * cw, x1 = l + float(j + 1) * cw;
      const float y0 = t + float(i) * ch, y1 = t + float(i + 1) * ch;
      TEffVertex t1[3] = {{x0, y0, a}, {x1, y0, a}, {x0, y1, a}};
      TEffVertex t2[3] = {{x1, y1, a}, {x0, y1, a}, {x1, y0, a}};
      tile->AddMaskTriangle(t1);
      tile->AddMaskTriangle(t2);
    }
  tile->End();
}

// ---- Slide and push ---------------------------------------------------------------

namespace {
void DrawMovedSlide(const TDrawFilter& f, int32_t direction, TEffController* controller) {
  if (!controller) return;
  TRect v;
  controller->GetVisibleRect(v);
  const float w = RectW(v), h = RectH(v);
  const double p = f.Progress();
  float dx = 0, dy = 0;
  if (direction == 1 || direction == 2)
    dx = float(w * p);
  else
    dy = float(h * p);
  switch (direction) {
    case 1: dx = dx - w; break;
    case 2: dx = w - dx; break;
    case 3: dy = dy - h; break;
    case 4: dy = h - dy; break;
    default: break;
  }
  for (int32_t j = 0; j < controller->CountY; ++j)
    for (int32_t i = 0; i < controller->CountX; ++i) {
      TRect c;
      if (!ClipRect(c, controller->CellRect(i, j), v)) continue;
      TEffTile* tile = controller->GetTile(i, j);
      if (!tile) continue;
      const float x0 = float(c.left), y0 = float(c.top), x1 = float(c.right), y1 = float(c.bottom);
      tile->Begin(true, false);
      TEffVertex s1[3] = {{x0, y0, 255}, {x1, y0, 255}, {x0, y1, 255}};
      TEffVertex s2[3] = {{x1, y1, 255}, {x0, y1, 255}, {x1, y0, 255}};
      TEffVertex p1[3], p2[3];
      for (int k = 0; k < 3; ++k) {
        p1[k] = TEffVertex{s1[k].X + dx, s1[k].Y + dy, 0};
        p2[k] = TEffVertex{s2[k].X + dx, s2[k].Y + dy, 0};
      }
      tile->AddTexturedTriangle(s1, p1);
      tile->AddTexturedTriangle(s2, p2);
      tile->End();
    }
}
}  // namespace

TSlideFilter::TSlideFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
void TSlideFilter::Draw(TEffController* controller) { DrawMovedSlide(*this, Direction, controller); }

TPushFilter::TPushFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
void TPushFilter::Draw(TEffController* controller) { DrawMovedSlide(*this, Direction, controller); }

void ReversePush(TPushFilter* filter) {
  if (!filter) return;
  filter->Position = filter->Duration - filter->Position;
  static const int32_t swapped[5] = {0, 2, 1, 4, 3};
  if (filter->Direction >= 1 && filter->Direction <= 4) filter->Direction = swapped[filter->Direction];
}

}  // namespace qv
