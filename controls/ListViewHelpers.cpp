/*
 * Animates a list view through invisible helper controls that keep asking the frame timer for
 * ticks as long as their LockCount is above 0. A move or a scroll stores its start, target and
 * start time and takes a lock, and each Tick works out the new place from the elapsed time and
 * gives the lock back at the end. TMoveHelper is found again through the tags of the control it
 * moves, where the tag list holds a counted reference. Pointers from a helper to its control or
 * bars are not counted, so they are cleared when either side goes away.
 */
#include "controls/ListViewHelpers.h"

#include <algorithm>
#include <cmath>

#include "controls/UnstyledControls.h"
#include "core/SysUtils.h"
#include "core/Timers.h"

namespace qv {

// The clock is cut to 32 bits, so times are only compared by unsigned subtraction, which stays
// right over a wrap: start 0xFFFFFFF0 and now 0x10 give 32 ms.
uint32_t AnimationClockNow() { return static_cast<uint32_t>(TimerNow()); }

void AttachTagHelper(TFrameControl* control, TFrameControl* helper) {
  if (!control || !helper) return;
  TRefObject::AddRef(helper);
  control->GetTags().push_back(helper);
}

void ForgetTagHelper(TFrameControl* control, TFrameControl* helper) {
  if (!control || !control->Events) return;
  std::erase(control->Events->Tags, static_cast<TRefObject*>(helper));
}

void ReleaseTagHelper(TFrameControl* control, TFrameControl* helper) {
  if (!helper) return;
  // Keeps the helper alive while its tag and child entries go, since Parent and Index are still
  // read after the tag entry is erased.
  Ref<TFrameControl> keep(helper);
  bool tagged = false;
  if (control && control->Events) {
    auto& tags = control->Events->Tags;
    auto it = std::find(tags.begin(), tags.end(), static_cast<TRefObject*>(helper));
    if (it != tags.end()) {
      tags.erase(it);
      tagged = true;
    }
  }
  if (TFrameControl* parent = helper->Parent)
    if (TFrameControl* child = parent->DeleteChild(helper->Index)) TRefObject::Free(child);
  // Gives back the tag list's own reference, but only if an entry was found; otherwise there is
  // none to give back.
  if (tagged) TRefObject::Free(helper);
}

// ---- TAnimationHelper ------------------------------------------------------------------

TAnimationHelper::TAnimationHelper(TDrawFrame* frame) : TFrameControl(frame) {
  TGUID guid;
  CreateGuid(guid);
  SetName(GuidToText(guid));
}

void TAnimationHelper::RunQueued() {
  TFrameControl::RunQueued();
  // Checked after the base class has run, so a lock released during that run ends the chain of
  // ticks.
  if (LockCount > 0) RequestTick();
}

void TAnimationHelper::Lock() {
  // Only the step from 0 to 1 asks for a tick; while further locks are held, RunQueued keeps
  // asking.
  if (++LockCount == 1) RequestTick();
}

void TAnimationHelper::Unlock() {
  if (LockCount > 0) --LockCount;
}

void TAnimationHelper::LockChanged() {
  Lock();
  Notify(fnContentChanged);
}

void TAnimationHelper::UnlockChanged() {
  // Without a lock no animation is running, so no end is reported.
  if (LockCount == 0) return;
  Unlock();
  Notify(fnContentChanged);
}

// ---- TMoveHelper -----------------------------------------------------------------------

TMoveHelper::TMoveHelper(TDrawFrame* frame, TFrameControl* control) : TAnimationHelper(frame), Control(control) {}

TMoveHelper* TMoveHelper::Find(TFrameControl* control) {
  return control ? static_cast<TMoveHelper*>(control->FindTag(TMoveHelper::StaticClassInfo())) : nullptr;
}

TMoveHelper* TMoveHelper::Get(TFrameControl* control) {
  if (!control) return nullptr;
  if (TMoveHelper* found = Find(control)) return found;
  TDrawFrame* frame = control->CreateChildFrame();
  if (!frame) return nullptr;
  auto* helper = Create<TMoveHelper>(frame, control);
  AttachTagHelper(control, helper);
  TRefObject::Release(helper);  // the control's children and tags hold it
  return helper;
}

void TMoveHelper::Drop(TFrameControl* control) {
  if (TMoveHelper* helper = Find(control)) {
    // Cleared first, so Destroy leaves the tags alone; ReleaseTagHelper removes the entry and its
    // reference itself.
    helper->Control = nullptr;
    ReleaseTagHelper(control, helper);
  }
}

void TMoveHelper::MoveTo(TPoint target, uint32_t duration) {
  // Gives up the lock of a move still running, so that a restart holds one lock again and not two.
  Unlock();
  if (!Control) return;
  const TPoint at = Control->GetPosition();
  TargetPos = target;
  if (at.x == target.x && at.y == target.y) {
    Control->SetVisible(true);
    Notify(fnContentChanged);
    return;
  }
  StartPos = at;
  StartTime = AnimationClockNow();
  Duration = duration;
  LockChanged();
}

void TMoveHelper::Tick() {
  TAnimationHelper::Tick();
  if (!Control || !Control->IsEnabled() || LockCount == 0) return;
  const uint32_t elapsed = AnimationClockNow() - StartTime;
  // Finishes at the duration itself, so a move of 0 ms never divides by 0.
  if (elapsed >= Duration) {
    Control->SetPosition(TargetPos.x, TargetPos.y);
    Control->SetVisible(true);
    UnlockChanged();
    return;
  }
  const double f = double(elapsed) / double(Duration);
  // From x = 100 to 201 in 200 ms, 50 ms in: f is 0.25, 25.25 rounds to 25 and x becomes 125.
  Control->SetPosition(StartPos.x + int32_t(std::nearbyint((TargetPos.x - StartPos.x) * f)),
                       StartPos.y + int32_t(std::nearbyint((TargetPos.y - StartPos.y) * f)));
}

void TMoveHelper::Destroy() {
  ForgetTagHelper(Control, this);
  Control = nullptr;
  TAnimationHelper::Destroy();
}

// ---- TListViewScrollHelper -------------------------------------------------------------

void TListViewScrollHelper::ForgetBars() {
  for (TFrameScrollBar*& bar : Bars)
    if (bar) {
      if (bar->Events) bar->Events->Unsubscribe(fnDestroyed, this);
      bar = nullptr;
    }
}

void TListViewScrollHelper::Setup(TFrameScrollBar* horz, TFrameScrollBar* vert, float targetX, float targetY,
                                  uint32_t duration) {
  // Must run before the new bars are stored, or the old ones would keep their subscription to this
  // helper.
  ForgetBars();
  Bars[0] = horz;
  Bars[1] = vert;
  for (int i = 0; i < 2; ++i) {
    StartPos[i] = Bars[i] ? Bars[i]->Position : 0;
    if (Bars[i]) Bars[i]->GetEvents()->Subscribe(fnDestroyed, this);
  }
  TargetPos[0] = targetX;
  TargetPos[1] = targetY;
  Duration = duration;
  StartTime = AnimationClockNow();
  if (duration > 0) {
    // A new target during a run keeps the lock already held, so listeners hear of one start only.
    if (LockCount == 0) LockChanged();
  } else {
    Step();
  }
}

bool TListViewScrollHelper::Step() {
  const uint32_t elapsed = AnimationClockNow() - StartTime;
  const float f = Duration == 0 ? 1.0f : std::min(1.0f, float(elapsed) / float(Duration));
  bool differ = false;
  for (int i = 0; i < 2; ++i) {
    TFrameScrollBar* bar = Bars[i];
    // A bar whose page fills the whole range has nothing to scroll and does not keep the animation
    // going.
    if (!bar || bar->PageSize >= 1.0f) continue;
    bar->SetPosition(StartPos[i] + f * (TargetPos[i] - StartPos[i]), bar->PageSize, true);
    if (StartPos[i] != TargetPos[i]) differ = true;
  }
  // When both bars already stand at their targets this is false at once, and the first tick ends
  // the run.
  return elapsed < Duration && differ;
}

void TListViewScrollHelper::Tick() {
  TAnimationHelper::Tick();
  if (LockCount == 0) return;
  // Moving bars and notifying listeners may drop the last other reference to the helper.
  Ref<TListViewScrollHelper> keep(this);
  if (!Step()) UnlockChanged();
}

void TListViewScrollHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == fnDestroyed)
    for (TFrameScrollBar*& bar : Bars)
      if (bar && sender == bar) bar = nullptr;
  TAnimationHelper::HandleEvent(sender, value, param);
}

void TListViewScrollHelper::Destroy() {
  // A helper freed mid-run leaves the bars where the time says.
  if (LockCount > 0) Step();
  // Set directly and not through UnlockChanged, so no notification goes out during destruction.
  LockCount = 0;
  ForgetBars();
  TAnimationHelper::Destroy();
}

}  // namespace qv
