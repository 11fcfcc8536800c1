// The curling transition: the slide rolled onto a cylinder that travels across the
// frame from an edge (type 14) or a corner (type 15); directions 5..8 run backwards.
#pragma once
#include <cstdint>
#include <vector>

#include "slide_render/DrawFilter.h"
#include "slide_render/RollGenerator.h"

namespace qv {

class TRollEffect2 : public TDrawFilter {
  QV_CLASS(TRollEffect2, TDrawFilter)
 public:
  TRollEffect2(int32_t type, int32_t direction);
  void Destroy() override;
  void Draw(TEffController* controller) override;

  int32_t RollType, RollDirection;
  TRoller3* Roller = nullptr;
  T2DSeparator* BackSeparator = nullptr;
  T2DSeparator* FrontSeparator = nullptr;
  bool Pipe = false;
  int32_t Radius = 0;
  bool UseColor = false;
  TFColor Color;
  bool UseVolume = false;
  float Volume = 0;
  float RollStart = 0, RollEnd = 0;
  std::vector<int32_t> ColumnMap, RowMap;
  TEffController* Controller = nullptr;

 private:
  bool Prepare(TEffController* controller);
  void HandleTriangle(TEffVertex* v, bool back);
  void DrawPass(bool back);
};

}  // namespace qv
