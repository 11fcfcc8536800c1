/*
 * Builds the coverage masks of two transitions, handing the tile controller two triangles per
 * rectangle between Begin and End. One covers DrawRect with a single alpha that follows
 * Progress(). The other draws a threshold for each grid cell in Setup, and Draw compares it with a
 * level that rises over the transition.
 */
#include "slide_render/DissolveFilters.h"

#include <algorithm>
#include <cmath>

namespace qv {

using namespace filter_geometry;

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
  // Reseeding here makes a repeated Setup give the same pattern.
  FRandom.Seed = uint32_t(Seed);
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Cols; ++j) Cells[size_t(j) * Rows + i] = int32_t(std::trunc(FRandom.NextFloat() * s));
}

void TRandomFilter::Draw(TEffController* controller) {
  if (!controller || Cells.empty()) return;
  // The level runs from -256 at progress 0 to Appearance * 100 at progress 1, so the cells start
  // hidden and end opaque. A cell of 50 at level -50 has g = 100 and alpha 155.
  const double T = std::trunc(double(Appearance * 100.0f + 256.0f) * Progress() - 256.0);
  TEffTile* tile = controller->GetWholeTile();
  const float cw = RectW(DrawRect) / float(Cols), ch = RectH(DrawRect) / float(Rows);
  const float l = float(DrawRect.left), t = float(DrawRect.top);
  tile->Begin(true, false);
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Cols; ++j) {
      const double g = double(Cell(j, i)) - T;
      // Both numbers are whole, so the faintest cell drawn has g = 254 and alpha 1.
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

}  // namespace qv
