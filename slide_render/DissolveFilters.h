// Dissolve and mosaic transitions.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Random.h"
#include "slide_render/DrawFilter.h"

namespace qv {

// Dissolve.
class TAlphaFilter : public TDrawFilter {
  QV_CLASS(TAlphaFilter, TDrawFilter)
 public:
  void Draw(TEffController* controller) override;
};

// Mosaic: cells fading in at random moments.
class TRandomFilter : public TDrawFilter {
  QV_CLASS(TRandomFilter, TDrawFilter)
 public:
  // Columns and rows are kept within 1..MaxCells.
  static constexpr int32_t MaxCells = 1024;
  TRandomFilter(int32_t cols, int32_t rows, int32_t seed);
  void Setup(const TRect& rect, float duration, float softWidth) override;
  void Draw(TEffController* controller) override;
  int32_t Cell(int32_t column, int32_t row) const { return Cells[size_t(column) * Rows + row]; }

  int32_t Cols, Rows;
  std::vector<int32_t> Cells;  // column first
  int32_t Seed;
  float Appearance = 0;

 private:
  TFastRandom FRandom;
};

}  // namespace qv
