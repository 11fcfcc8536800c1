/*
 * Draws a slide curling round a moving roller, cut up to fit the controller's tiles. The first
 * Draw calls Prepare, which builds the roller and two separators over the visible cells. Every
 * Draw then empties the separators, moves the roller, and draws front and back from the triangles
 * that HandleTriangle has sorted into them. Radius, Pipe and the volume settings are read only in
 * Prepare, so later changes have no effect while the Roller exists.
 */
#include "slide_render/RollEffect.h"

#include <algorithm>
#include <cmath>

namespace qv {

TRollEffect2::TRollEffect2(int32_t type, int32_t direction)
    : RollType(type == 15 ? 15 : 14), RollDirection(std::clamp(direction, 1, 8)) {
  ExtendEdges = true;
  Reverse = RollDirection > 4;
}

void TRollEffect2::Destroy() {
  TRefObject::Free(Roller);
  TRefObject::Free(BackSeparator);
  TRefObject::Free(FrontSeparator);
  Roller = nullptr;
  BackSeparator = FrontSeparator = nullptr;
  TDrawFilter::Destroy();
}

// The visible cells become the separators' grid; the roller covers the visible part.
bool TRollEffect2::Prepare(TEffController* controller) {
  TRect v;
  controller->GetVisibleRect(v);
  std::vector<float> xs, ys;
  for (int32_t j = 0; j < controller->CountX; ++j) {
    TRect c = controller->CellRect(j, 0);
    const int32_t l = std::max(c.left, v.left), r = std::min(c.right, v.right);
    if (r <= l) continue;
    // Separator column n stands for controller column ColumnMap[n]. With cells 256 wide and
    // 300..600 visible, the map holds 1 and 2 and xs holds 300, 512 and 600. Only right edges are
    // added after the first, so neighbouring cells must share an edge.
    ColumnMap.push_back(j);
    if (xs.empty()) xs.push_back(float(l));
    xs.push_back(float(r));
  }
  for (int32_t j = 0; j < controller->CountY; ++j) {
    TRect c = controller->CellRect(0, j);
    const int32_t t = std::max(c.top, v.top), b = std::min(c.bottom, v.bottom);
    if (b <= t) continue;
    RowMap.push_back(j);
    if (ys.empty()) ys.push_back(float(t));
    ys.push_back(float(b));
  }
  if (ColumnMap.empty() || RowMap.empty()) return false;
  const int32_t nx = int32_t(ColumnMap.size()), ny = int32_t(RowMap.size());
  BackSeparator = Create<T2DSeparator>(xs.data(), nx, ys.data(), ny);
  FrontSeparator = Create<T2DSeparator>(xs.data(), nx, ys.data(), ny);

  // Directions 5..8 reuse the rolls of 3, 4, 1 and 2, and the swap of RollStart and RollEnd runs
  // them backwards. Entry 0 is never used, as the constructor clamps the direction to 1..8.
  static const int32_t edgeDir[9] = {0, 1, 4, 2, 3, 2, 3, 1, 4};
  static const int32_t cornerDir[9] = {0, 5, 7, 8, 6, 8, 6, 5, 7};
  const int32_t dir = RollType == 15 ? cornerDir[RollDirection] : edgeDir[RollDirection];
  Roller = Create<TRoller3>(float(v.left), float(v.top), float(v.right), float(v.bottom), dir, UseVolume, Volume);
  Roller->OnTriangle = TRollTriangleHandler::Bind<&TRollEffect2::HandleTriangle>(this);
  Roller->MaxAngle = Pipe ? 6.2831853f : 3.14159265f;
  const int32_t radius = std::max(Radius, int32_t(2));
  Roller->SetRadius(float(radius));
  Roller->ShadeMax = 255;
  Roller->ShadeMin = 50;
  Roller->StepPixels = radius >= 100 ? 8 : std::max(radius / 10, int32_t(3));
  Roller->GetRange(RollStart, RollEnd);
  if (Reverse) std::swap(RollStart, RollEnd);
  return true;
}

void TRollEffect2::HandleTriangle(TEffVertex* v, bool back) {
  if (back) {
    // Swapping two vertices reverses the winding of back triangles.
    TEffVertex t[3] = {v[0], v[2], v[1]};
    BackSeparator->AddPolygon(t, 0, 2);
  } else {
    FrontSeparator->AddPolygon(v, 0, 2);
  }
}

void TRollEffect2::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Roller && !Prepare(controller)) return;
  Controller = controller;
  const float pos = float((double(RollEnd) - RollStart) * Progress() + RollStart);
  // Must come before SetRollPos, or triangles of the previous position would be drawn again.
  FrontSeparator->Reset();
  BackSeparator->Reset();
  Roller->SetRollPos(pos);
  DrawPass(false);
  DrawPass(true);
  Controller = nullptr;
}

void TRollEffect2::DrawPass(bool back) {
  T2DSeparator* sep = back ? BackSeparator : FrontSeparator;
  const int32_t nx = int32_t(ColumnMap.size()), ny = int32_t(RowMap.size());
  const bool colorBack = back && UseColor;
  for (int32_t ci = 0; ci < nx; ++ci) {
    // Columns and rows are visited along the roll's direction, from the last one when it is
    // negative.
    const int32_t i = Roller->DirX >= 0 ? ci : nx - 1 - ci;
    for (int32_t cj = 0; cj < ny; ++cj) {
      const int32_t j = Roller->DirY >= 0 ? cj : ny - 1 - cj;
      const TCell& cell = sep->GetCell(i, j);
      TEffTile* tile = Controller->GetTile(ColumnMap[i], RowMap[j]);
      if (!tile) continue;
      tile->Begin(!colorBack, !colorBack);
      int32_t start = 0;
      // Each entry is the index just past a polygon's last vertex. The polygon is drawn as a fan
      // from its first vertex: ends 4 and 7 give (0, 1, 2), (0, 2, 3) and then (4, 5, 6).
      for (int32_t end : cell.PolygonEnds) {
        for (int32_t k = start + 2; k < end; ++k) {
          const TEffVertex src[3] = {cell.Vertices[start], cell.Vertices[k - 1], cell.Vertices[k]};
          TEffPoint3D pos[3];
          for (int q = 0; q < 3; ++q) pos[q] = Roller->MapPoint(src[q].X, src[q].Y);
          if (colorBack) {
            TFColorA colors[3];
            for (int q = 0; q < 3; ++q) {
              // Alpha carries the shade here, not opacity: a red of 200 at shade 128 becomes 100,
              // while the triangle stays opaque.
              const int32_t shade = int32_t(std::nearbyint(src[q].Alpha));
              colors[q] = MakeFColorA(uint8_t(Color.r * shade / 256), uint8_t(Color.g * shade / 256),
                                      uint8_t(Color.b * shade / 256), 255);
            }
            tile->AddColorTriangle3D(pos, colors);
          } else {
            tile->AddTexturedTriangle3D(src, pos);
          }
        }
        start = end;
      }
      tile->End();
    }
  }
}

}  // namespace qv
