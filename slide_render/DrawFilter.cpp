/*
 * Holds what the transition filters share: timing and rectangle state, the easing curve with its
 * table, and the mapping of mask triangles from Rect to DrawRect.
 */
#include "slide_render/DrawFilter.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kTinyDuration = 2.9411764705882355e-39;
}  // namespace

namespace filter_geometry {

float RectW(const TRect& r) { return float(r.right - r.left); }
float RectH(const TRect& r) { return float(r.bottom - r.top); }

}  // namespace filter_geometry

using namespace filter_geometry;

float EasePos[15];
float EaseVal[15];

// Two parabolas meet at the middle; 64 gives 64 * 64 / 128 = 32.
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
  // A zero duration gives 0 instead of a division by zero, so Progress() stays 0.
  InvDuration = std::fabs(double(duration)) > kTinyDuration ? 1.0 / double(duration) : 0.0;
  Position = 0;
  // The drawer sets the draw rectangle to the same rectangle; until it does, map 1:1.
  if (DrawRect == TRect{}) DrawRect = rect;
}

void TDrawFilter::SetPosition(float time) {
  // Written as a negation so that NaN also becomes 0.
  if (!(time >= 0)) time = 0;
  if (time > Duration) time = Duration;
  Position = time;
}

// With Rect 100 wide, DrawRect 200 wide from 0, center.x 50 and fx 0.5, x = 75 becomes 25 * 2 +
// 100 = 150. An empty side of Rect keeps scale 1.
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

}  // namespace qv
