/*
 * Draws two slide transitions in depth, a slide turning over about its middle line and two slides
 * changing places, on a grid of tiles. Each Draw derives angles and offsets from Progress(), then
 * sends the corners of every visible cell through a local placing function and hands them to the
 * tile as two triangles. In the two-slide effect an instance with SecondSlide set leaves the
 * background alone, so it does not wipe what the other instance has drawn.
 */
#include "slide_render/DepthFilters.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Every cell of the grid filled with opaque black.
void FillBackground(TEffController* controller) {
  for (int32_t j = 0; j < controller->CountY; ++j)
    for (int32_t i = 0; i < controller->CountX; ++i) {
      TEffTile* tile = controller->GetTile(i, j);
      if (!tile) continue;
      const TRect c = controller->CellRect(i, j);
      const float x0 = float(c.left), y0 = float(c.top), x1 = float(c.right), y1 = float(c.bottom);
      const TFColorA colors[3] = {BlackColor, BlackColor, BlackColor};
      tile->Begin(false, false);
      TEffVertex t1[3] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}};
      TEffVertex t2[3] = {{x1, y1, 0}, {x0, y1, 0}, {x1, y0, 0}};
      tile->AddColorTriangle(t1, colors);
      tile->AddColorTriangle(t2, colors);
      tile->End();
    }
}

// Two triangles of a cell: texture corners with a shade, and their placed positions.
void AddCell3D(TEffTile* tile, const TEffVertex src[4], const TEffPoint3D pos[4]) {
  // Corners come as top left, top right, bottom left, bottom right. Taking the second triangle as
  // 3, 2, 1 gives both the same winding.
  TEffVertex s1[3] = {src[0], src[1], src[2]};
  TEffPoint3D p1[3] = {pos[0], pos[1], pos[2]};
  TEffVertex s2[3] = {src[3], src[2], src[1]};
  TEffPoint3D p2[3] = {pos[3], pos[2], pos[1]};
  tile->AddTexturedTriangle3D(s1, p1);
  tile->AddTexturedTriangle3D(s2, p2);
}
}  // namespace

using namespace filter_geometry;

const TFColorA BlackColor = 0xFF000000u;

// Two parabolas that meet at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
double EaseInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

// ---- Overturn ---------------------------------------------------------------------

TOverturnEffect::TOverturnEffect(int32_t direction, float volume, bool spin, bool nonLinear)
    : Direction(std::clamp(direction, 1, 4) + (spin ? 4 : 0)), NonLinear(nonLinear), Volume(volume) {
  ExtendEdges = true;
}

double TOverturnEffect::TurnAngle() const {
  const double t = Progress();
  return kPi * (NonLinear ? EaseInOut(t) : t);
}

void TOverturnEffect::Draw(TEffController* controller) {
  if (!controller) return;
  const double a = TurnAngle();
  TRect B;
  controller->GetBounds(B);
  FillBackground(controller);

  // Directions 5 to 8 are 1 to 4 with spin added, so 1, 2, 5 and 6 turn about the vertical axis.
  // Odd numbers turn the opposite way to even ones.
  const bool vertical = Direction == 1 || Direction == 2 || Direction == 5 || Direction == 6;
  const bool spin = Direction >= 5;
  const double x = (Direction % 2 == 1) ? -a : a;
  const double lo = vertical ? B.left : B.top, hi = vertical ? B.right : B.bottom;
  const double mid = (lo + hi) / 2, l = (hi - lo) / 2;
  // Past a quarter turn the cosine is negative, and e flips the sign so that the slide is not
  // shown mirrored: at 120 degrees the cosine is -0.5 and m is still half of l.
  const double e = std::fabs(x) >= kPi / 2 ? -1 : 1;
  const double m = e * std::cos(x) * l;
  const double r = e * Volume * std::sin(x) * l;
  // With spin the two edges move to opposite depths about the middle. Without it one edge stays at
  // 0 and the other takes the whole shift: r = 10 gives z1 = 0 and z2 = 20.
  const double z1 = spin ? -r : std::fabs(r) - r, z2 = spin ? r : std::fabs(r) + r;
  // Brightness runs from 255 when the slide faces the viewer down to 100 when it stands edge on.
  const uint8_t shade = uint8_t(int64_t(std::nearbyint(std::fabs(std::cos(a)) * 155 + 100)) & 0xFF);

  // A point of the flat slide placed on the turned quad.
  auto place = [&](float px, float py) {
    const double across = vertical ? px : py;
    // The test avoids a division by zero when the bounds are empty.
    const double f = hi != lo ? (across - lo) / (hi - lo) : 0;
    const double c = (mid - m) + f * 2 * m;
    const double z = z2 + f * (z1 - z2);
    return vertical ? TEffPoint3D{float(c), py, float(z), 1} : TEffPoint3D{px, float(c), float(z), 1};
  };
  for (int32_t j = 0; j < controller->CountY; ++j)
    for (int32_t i = 0; i < controller->CountX; ++i) {
      TRect c;
      if (!IntersectRect(c, controller->CellRect(i, j), DrawRect)) continue;
      TEffTile* tile = controller->GetTile(i, j);
      if (!tile) continue;
      CurrentTile = tile;
      const float x0 = float(c.left), y0 = float(c.top), x1 = float(c.right), y1 = float(c.bottom);
      const TEffVertex src[4] = {{x0, y0, float(shade)}, {x1, y0, float(shade)}, {x0, y1, float(shade)},
                                 {x1, y1, float(shade)}};
      const TEffPoint3D pos[4] = {place(x0, y0), place(x1, y0), place(x0, y1), place(x1, y1)};
      tile->Begin(true, true);
      AddCell3D(tile, src, pos);
      tile->End();
    }
  CurrentTile = nullptr;
}

// ---- Two slides -------------------------------------------------------------------

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees)
    : Direction(std::clamp(direction, 1, 4)), Depth(depth), Distance(distance),
      TiltAngle(float(angleDegrees * kPi / 180)) {
  ExtendEdges = true;
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
  if (!controller) return;
  TRect B;
  controller->GetBounds(B);
  const double t = Progress(), u = EaseInOut(t);
  const bool first = !SecondSlide;
  if (first) FillBackground(controller);
  const float w = float(B.right - B.left), h = float(B.bottom - B.top);
  // The instances swap roles at the midpoint, so the first always gets p of at least one half and
  // the other at most one half. At t = 0.25, u is 0.125 and they get 0.875 and 0.125. As p also
  // scales the depth, this decides which slide lies further back.
  if ((t >= 0.5) != first)
    DrawOneSlide(controller, B, 1 - u, -w, -h);
  else
    DrawOneSlide(controller, B, u, w, h);
}

void TTwoSlidesEffect::DrawOneSlide(TEffController* controller, const TRect&, double p, float sx, float sy) {
  // Only one of dx and dy is set, to the signed full width or height along the direction of
  // travel.
  float dx = 0, dy = 0;
  switch (Direction) {
    case 1: dx = sx; break;
    case 2: dx = -sx; break;
    case 3: dy = sy; break;
    default: dy = -sy; break;
  }
  // Zero at p = 0 and p = 1 and largest halfway, so a slide swings out and comes back. A Distance
  // of 0.5 moves it by at most half its size.
  const double sway = Distance * std::sin(kPi * p);
  const double k = std::sin(p * TiltAngle);
  auto place = [&](float x, float y) {
    // The tilt adds depth in proportion to the distance from the leading edge: for dx > 0 a point
    // at x = dx gets none and one at x = 0 gets dx * k.
    double z = p * std::fabs(sy) * Depth;
    if (dx > 0)
      z += (dx - x) * k;
    else if (dx < 0)
      z += x * k;
    else if (dy > 0)
      z += (dy - y) * k;
    else if (dy < 0)
      z += y * k;
    return TEffPoint3D{float(x + dx * sway), float(y + dy * sway), float(z), 1};
  };
  const float top = float(DrawRect.top), bottom = float(DrawRect.bottom);
  const float reflectFrom = top + (bottom - top) * 0.33f;
  for (int32_t j = 0; j < controller->CountY; ++j)
    for (int32_t i = 0; i < controller->CountX; ++i) {
      TRect c;
      if (!IntersectRect(c, controller->CellRect(i, j), DrawRect)) continue;
      TEffTile* tile = controller->GetTile(i, j);
      if (!tile) continue;
      CurrentTile = tile;
      const float x0 = float(c.left), y0 = float(c.top), x1 = float(c.right), y1 = float(c.bottom);
      const TEffVertex src[4] = {{x0, y0, 255}, {x1, y0, 255}, {x0, y1, 255}, {x1, y1, 255}};
      const TEffPoint3D pos[4] = {place(x0, y0), place(x1, y0), place(x0, y1), place(x1, y1)};
      tile->Begin(true, true);
      AddCell3D(tile, src, pos);
      if ((Direction == 1 || Direction == 2) && y1 > reflectFrom) {
        // The lower part of the slide mirrored below the bottom line, fading upward.
        const float ry0 = std::max(y0, reflectFrom);
        // With the bottom at 600 the shade is 128 there, 64 at y = 400 and about 0 near y = 198,
        // where the reflection starts if the top is 0.
        auto shade = [&](float y) { return bottom != 0 ? 192.0f * y / bottom - 64.0f : 0.0f; };
        const TEffVertex rs[4] = {{x0, ry0, shade(ry0)}, {x1, ry0, shade(ry0)}, {x0, y1, shade(y1)},
                                  {x1, y1, shade(y1)}};
        TEffPoint3D rp[4] = {place(x0, ry0), place(x1, ry0), place(x0, y1), place(x1, y1)};
        // Mirrors the placed points, after the sway, about the bottom line: with the bottom at
        // 600, 590 becomes 610.
        for (TEffPoint3D& q : rp) q.Y = 2 * bottom - q.Y;
        AddCell3D(tile, rs, rp);
      }
      tile->End();
    }
  CurrentTile = nullptr;
}

}  // namespace qv
