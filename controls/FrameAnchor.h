// Keeps a control at fixed distances from chosen edges of a reference control, whatever
// their parents; moving or resizing the anchored control by other code re-captures the
// distances.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"

namespace qv {

enum : uint32_t { faLeft = 1, faTop = 2, faRight = 4, faBottom = 8 };

class TFrameAnchor : public TEventHandler {
  QV_CLASS(TFrameAnchor, TEventHandler)
 public:
  TFrameAnchor(TFrameControl* anchored, TFrameControl* reference, uint32_t mask);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  // Stores the distances and places the anchored control by them.
  void SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void ClearDistances() { SetDistances(0, 0, 0, 0); }
  void CaptureDistances();

  TFrameControl* Reference = nullptr;  // not counted; forgotten when destroyed
  TFrameControl* Anchored = nullptr;
  uint32_t Mask = 0;
  int32_t DistLeft = 0, DistTop = 0, DistRight = 0, DistBottom = 0;
};

// The caller holds the anchor's only reference; releasing it ends the anchoring.
TFrameAnchor* CreateFrameAnchor(TFrameControl* anchored, TFrameControl* reference, uint32_t mask);
// A control's bounds in the coordinates of its root.
TRect RootBoundsOf(TFrameControl* control);

}  // namespace qv
