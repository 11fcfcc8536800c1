// Transitions that move whole slides across the frame: slide and push.
#pragma once
#include <cstdint>

#include "slide_render/DrawFilter.h"

namespace qv {

// The incoming slide moves in from an edge (1 left, 2 right, 3 top, 4 bottom).
class TSlideFilter : public TDrawFilter {
  QV_CLASS(TSlideFilter, TDrawFilter)
 public:
  explicit TSlideFilter(int32_t direction);
  void Draw(TEffController* controller) override;
  int32_t Direction;
};

// Drawn like the slide filter; the drawer also runs it backwards on the outgoing slide.
class TPushFilter : public TDrawFilter {
  QV_CLASS(TPushFilter, TDrawFilter)
 public:
  explicit TPushFilter(int32_t direction);
  void Draw(TEffController* controller) override;
  int32_t Direction;
};

// Runs a push backwards in the opposite direction; applied twice it restores the filter.
void ReversePush(TPushFilter* filter);

}  // namespace qv
