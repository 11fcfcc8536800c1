// The bar between two panes that the user drags to share the space between them: a
// one-pixel line along one edge, a fill colour, and a grab area that may reach past
// the bar. The dragging itself is the split helper's.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "controls/SplitHelper.h"

namespace qv {

class TFramePanel;

class TSplitterPanel : public TFrameControl {
  QV_CLASS(TSplitterPanel, TFrameControl)
 public:
  // Orientation 0: the panes lie left and right (a vertical line); 1: above and below.
  TSplitterPanel(TDrawFrame* frame, uint8_t orientation);
  void AfterConstruction() override;

  uint8_t Orientation = 0;
  TFramePanel* Line = nullptr;  // a child
  TFColorA FillColor = 0;
  bool LineAtStart = true;      // left or top edge, else right or bottom
  TSplitHelper_* Helper = nullptr;  // in the tags
  // The area that takes the mouse runs from (GrabLeft, GrabTop) to (width + GrabRight,
  // height + GrabBottom): signed, so it may reach past the bar or stay inside it.
  int32_t GrabLeft = 0, GrabTop = 0, GrabRight = 0, GrabBottom = 0;

  void Resized() override;
  void Paint(TDrawSurface* surface) override;
  bool HitTest(int32_t x, int32_t y) override;

  void SetLineAtStart(bool atStart);
  void SetFillColor(TFColorA color);
  void SetGrabMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void PlaceLine();
};

// The offset that centres something of the inner size in the outer size, never
// negative.
int32_t CenterOffset(int32_t outer, int32_t inner);

}  // namespace qv
