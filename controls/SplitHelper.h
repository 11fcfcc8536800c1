// A control made a draggable divider between two neighbours: dragging resizes them
// within minimum sizes, and the divider goes back to where the user left it once a
// parent that squeezed it is large enough again. The helper lives in the divider's tags.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"

namespace qv {

enum : int32_t { soVertical = 0, soHorizontal = 1 };

class TSplitHelper_ : public TEventHandler {
  QV_CLASS(TSplitHelper_, TEventHandler)
 public:
  TSplitHelper_(int32_t orientation, TFrameControl* divider, TFrameControl* first, TFrameControl* second);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  void SetMinSizes(int32_t firstMin, int32_t secondMin);
  // Gives a helper made without panes (or other panes) the two it resizes.
  void SetPanes(TFrameControl* first, TFrameControl* second);
  void LayoutNeighbours();
  // The coordinate along the moving axis kept within the minimum sizes.
  int32_t Clamp(int32_t coordinate) const;
  int32_t Coordinate() const;

  int32_t Orientation = soVertical;
  TFrameControl* Divider = nullptr;  // not counted: the divider holds the helper
  TPoint Remembered;
  TPoint Grab;
  bool Dragging = false;
  int32_t FirstMin = 0, SecondMin = 0;
  TFrameControl* First = nullptr;  // not counted; cleared when destroyed
  TFrameControl* Second = nullptr;
  int32_t InternalMove = 0;

 private:
  void MoveTo(int32_t coordinate);
  void ParentResized();
};

TSplitHelper_* AttachVerticalSplitter(TFrameControl* divider, TFrameControl* left, TFrameControl* right);
TSplitHelper_* AttachHorizontalSplitter(TFrameControl* divider, TFrameControl* top, TFrameControl* bottom);

}  // namespace qv
