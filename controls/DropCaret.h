// The thin dashed vertical marker that shows where dragged tiles will land between two
// tiles of a strip.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/Geometry.h"

namespace qv {

class TFrameDragDropCaret : public TFrameControl {
  QV_CLASS(TFrameDragDropCaret, TFrameControl)
 public:
  using TFrameControl::TFrameControl;

  // Moves the caret's top-left corner to the point; nothing when it is the last one.
  void SetAnchors(TPoint point);
  void Paint(TDrawSurface* surface) override;
  bool HitTest(int32_t, int32_t) override { return false; }

  TPoint Anchor{INT32_MIN, INT32_MIN};
};

}  // namespace qv
