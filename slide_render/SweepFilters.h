// Transitions that rotate a mask: the clock hand and the broom.
#pragma once
#include <cstdint>

#include "slide_render/DrawFilter.h"
#include "slide_render/SweepGenerators.h"

namespace qv {

// A clock hand sweeping once around the centre from twelve o'clock.
class TClockEffect : public TDrawFilter {
  QV_CLASS(TClockEffect, TDrawFilter)
 public:
  TClockEffect(float centerFX, float centerFY, bool counterClockwise);
  void Destroy() override;
  void Draw(TEffController* controller) override;

  TArrow* Arrow = nullptr;
  float CenterFX, CenterFY;
  bool CounterClockwise;
  TEffTile* Tile = nullptr;

 private:
  void HandleTriangle(TEffVertex* v);
};

// A straight edge sweeping around a pivot beside the frame. Types 1..8 (see TBroom);
// 9..16 run the same sweep backwards.
class TBroomEffect : public TDrawFilter {
  QV_CLASS(TBroomEffect, TDrawFilter)
 public:
  TBroomEffect(int32_t type, float size);
  void Destroy() override;
  void Draw(TEffController* controller) override;

  TBroom* Broom = nullptr;
  float Size;
  int32_t BroomType;
  float SweepStart = 0, SweepLength = 0;
  TEffTile* Tile = nullptr;

 private:
  void HandleTriangle(TEffVertex* v);
};

}  // namespace qv
