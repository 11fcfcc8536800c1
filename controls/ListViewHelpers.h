// The small invisible controls that animate a list view: TMoveHelper glides one control
// to a new place, TListViewScrollHelper moves the list view's scroll bars to a target.
// Both tick on the form's frame timer while they hold a lock and read the controls' one
// clock (TimerNow), so a test moves time for them.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/Geometry.h"

namespace qv {

class TFrameScrollBar;

// The controls' one clock in milliseconds.
uint32_t AnimationClockNow();

// Files a helper control made in a child frame of the control in the control's tags;
// the tag list holds one reference of its own.
void AttachTagHelper(TFrameControl* control, TFrameControl* helper);
// Takes the helper out of the control's tags and out of the control's children; the
// helper is freed once nobody else holds it.
void ReleaseTagHelper(TFrameControl* control, TFrameControl* helper);
// Only removes the tag entry (no reference is dropped).
void ForgetTagHelper(TFrameControl* control, TFrameControl* helper);

class TAnimationHelper : public TFrameControl {
  QV_CLASS(TAnimationHelper, TFrameControl)
 public:
  // Named by a new GUID, so several helpers can hang on one control.
  explicit TAnimationHelper(TDrawFrame* frame);

  void RunQueued() override;
  bool HitTest(int32_t, int32_t) override { return false; }

  // The first lock asks for a tick; unlocking never goes below 0.
  void Lock();
  void Unlock();
  // The same, telling the listeners (notification 1) that an animation starts or ends.
  void LockChanged();
  void UnlockChanged();
  bool Locked() const { return LockCount > 0; }

  int32_t LockCount = 0;
};

class TMoveHelper : public TAnimationHelper {
  QV_CLASS(TMoveHelper, TAnimationHelper)
 public:
  TMoveHelper(TDrawFrame* frame, TFrameControl* control);

  // The control's helper, or nil / a new one.
  static TMoveHelper* Find(TFrameControl* control);
  static TMoveHelper* Get(TFrameControl* control);
  // Stops and drops the control's helper, if any.
  static void Drop(TFrameControl* control);

  void MoveTo(TPoint target, uint32_t duration);
  void Tick() override;

  TPoint StartPos, TargetPos;
  uint32_t StartTime = 0;
  uint32_t Duration = 0;
  TFrameControl* Control = nullptr;  // not counted: the control holds the helper

 protected:
  void Destroy() override;
};

// The list view's scroll-bar animation (the edit control's popup has a TScrollHelper of
// its own).
class TListViewScrollHelper : public TAnimationHelper {
  QV_CLASS(TListViewScrollHelper, TAnimationHelper)
 public:
  using TAnimationHelper::TAnimationHelper;

  void Setup(TFrameScrollBar* horz, TFrameScrollBar* vert, float targetX, float targetY, uint32_t duration);
  void Tick() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  uint32_t Duration = 0;
  TFrameScrollBar* Bars[2] = {};  // not counted; forgotten when freed
  float StartPos[2] = {};
  float TargetPos[2] = {};
  uint32_t StartTime = 0;

 protected:
  void Destroy() override;

 private:
  // Moves the bars for the time now; true while the animation goes on.
  bool Step();
  void ForgetBars();
};

}  // namespace qv
