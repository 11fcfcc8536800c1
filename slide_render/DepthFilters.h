// Transitions that move whole slides in depth: overturn and two slides.
#pragma once
#include <cstdint>

#include "slide_render/DrawFilter.h"

namespace qv {

// Opaque black, for the backgrounds of the depth effects.
extern const TFColorA BlackColor;

// 2t² below 0.5, else 1 − 2(1 − t)².
double EaseInOut(double t);

// The slide turns about the vertical (directions 1, 2, 5, 6) or horizontal (3, 4, 7, 8)
// centre line over black; 5..8 spin about the line, 1..4 keep the near edge in place.
class TOverturnEffect : public TDrawFilter {
  QV_CLASS(TOverturnEffect, TDrawFilter)
 public:
  TOverturnEffect(int32_t direction, float volume, bool spin, bool nonLinear);
  void Draw(TEffController* controller) override;
  // The turn angle for the current position.
  double TurnAngle() const;

  TEffTile* CurrentTile = nullptr;
  int32_t Direction;
  bool NonLinear;
  float Volume;
};

// Both slides move past each other in depth. The drawer draws the two slides through
// the same filter in every frame and says which one each draw is for.
class TTwoSlidesEffect : public TDrawFilter {
  QV_CLASS(TTwoSlidesEffect, TDrawFilter)
 public:
  // angleDegrees: the tilt.
  TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees);
  // Selects the slide the next Draw is for: the first fills the background.
  void SelectSlide(bool second) { SecondSlide = second; }
  void Draw(TEffController* controller) override;

  TEffTile* CurrentTile = nullptr;
  int32_t Direction;
  float Depth, Distance, TiltAngle;
  bool SecondSlide = false;

 private:
  void DrawOneSlide(TEffController* controller, const TRect& bounds, double p, float sx, float sy);
};

}  // namespace qv
