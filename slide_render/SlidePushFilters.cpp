/*
 * Draws a slide shifted across the frame by the share of the transition that has passed, for both
 * filters here. The visible rectangle is clipped to the grid cells, and each non-empty piece goes
 * to its own tile as two textured triangles whose source stays put while the target moves. A push
 * uses the same drawing for the outgoing slide after ReversePush has turned the filter round.
 */
#include "slide_render/SlidePushFilters.h"

namespace qv {

using namespace filter_geometry;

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
  // Turns the distance covered into an offset that ends at zero: with width 800 and progress 0.25,
  // direction 1 gives 200 - 800 = -600 and direction 2 gives 600.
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
      if (!IntersectRect(c, controller->CellRect(i, j), v)) continue;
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
  // Slot 0 is a filler so that directions 1 to 4 index the table directly.
  static const int32_t swapped[5] = {0, 2, 1, 4, 3};
  if (filter->Direction >= 1 && filter->Direction <= 4) filter->Direction = swapped[filter->Direction];
}

}  // namespace qv
