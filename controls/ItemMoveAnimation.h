// Gliding a control from one place to another over time (the file strip's tiles step
// aside to open a gap for a drop and glide back when the drag leaves), and the routine
// that draws a rectangle of an image scaled into a bitmap for drag images.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/Geometry.h"

namespace qv {

class TDirectBitmap;
class TImage;

class TItemAnimationHelper : public TFrameControl {
  QV_CLASS(TItemAnimationHelper, TFrameControl)
 public:
  TItemAnimationHelper(TDrawFrame* frame, TFrameControl* control);

  bool HitTest(int32_t, int32_t) override { return false; }
  void Tick() override;

  // Records the start state.
  virtual void Attach() {}
  // Puts the control back to its state at attach.
  virtual void Reset() {}
  // Applies progress 0..1.
  virtual void Step(double /*progress*/) {}
  virtual void Cancel() { Reset(); }
  // Runs back: with time -1 as long as the current run has taken so far.
  virtual void Reverse(bool freeWhenDone, int32_t time);

  // Starts a run (0 ms: one step at once).
  void StartRun(int32_t duration, bool freeWhenDone);
  bool Running() const { return FRunning; }
  // The time the current run has taken, at most its duration.
  int32_t ElapsedInRun() const;

  TFrameControl* Control = nullptr;  // not counted: the control's tags hold the helper
  uint32_t StartTime = 0;
  int32_t Duration = 0;
  bool FreeWhenDone = false;

 protected:
  void Destroy() override;
  bool FRunning = false;

 private:
  void RunStep();
};

class TItemMoveHelper : public TItemAnimationHelper {
  QV_CLASS(TItemMoveHelper, TItemAnimationHelper)
 public:
  using TItemAnimationHelper::TItemAnimationHelper;

  void Attach() override;
  void Reset() override;
  void Step(double progress) override;
  void Reverse(bool freeWhenDone, int32_t time) override;

  // Nothing when the target is the running one (answers true); otherwise moves from the
  // control's place to the target.
  bool MoveTo(int32_t duration, bool freeWhenDone, TPoint target);
  void SetFrom(TPoint from) { From = from; }

  TPoint Origin, From, To;
};

// The control's move helper, or nil / a new one attached at the control's place.
TItemMoveHelper* FindItemMoveHelper(TFrameControl* control);
TItemMoveHelper* GetItemMoveHelper(TFrameControl* control);
// Cancels and drops the control's helper, if any.
void ReleaseItemMoveHelper(TFrameControl* control);

// Draws the source rectangle of the image scaled bilinearly into the destination
// rectangle of a 32-bit bitmap; with levels allowed a smaller level of the image is used
// while it stays at least twice the destination. False when nothing was drawn.
bool DrawImageRectScaled(TImage* image, const TRect& source, TDirectBitmap* target, const TRect& dest,
                         bool allowLevels);

}  // namespace qv
