/*
 * Moves a control along a straight line over time, and separately draws scaled image rectangles.
 * StartRun notes the clock and requests a tick; each tick calls Step with the progress and
 * requests the next until 1 is reached. TItemMoveHelper supplies the end points: Origin is the
 * place at attach, From and To belong to the current run. The helper is held by the control's tags
 * and can release itself when a run ends.
 */
#include "controls/ItemMoveAnimation.h"

#include <algorithm>
#include <cmath>

#include "controls/ListViewHelpers.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"

namespace qv {

// ---- TItemAnimationHelper ---------------------------------------------------------------

TItemAnimationHelper::TItemAnimationHelper(TDrawFrame* frame, TFrameControl* control)
    : TFrameControl(frame), Control(control) {}

void TItemAnimationHelper::StartRun(int32_t duration, bool freeWhenDone) {
  Duration = std::max(duration, 0);
  StartTime = AnimationClockNow();
  FreeWhenDone = freeWhenDone;
  FRunning = true;
  // With no duration the only step runs inside this call, and with freeWhenDone the helper may be
  // gone on return. Callers should not touch its members afterwards.
  if (Duration == 0)
    RunStep();
  else
    RequestTick();
}

int32_t TItemAnimationHelper::ElapsedInRun() const {
  // Unsigned subtraction keeps the elapsed time right when the 32-bit clock wraps.
  const uint32_t elapsed = AnimationClockNow() - StartTime;
  return int32_t(std::min<uint32_t>(elapsed, uint32_t(Duration)));
}

void TItemAnimationHelper::Tick() {
  TFrameControl::Tick();
  if (FRunning) RunStep();
}

void TItemAnimationHelper::RunStep() {
  // Dropping the tag below can remove the last other reference, so this one keeps the object alive
  // until the method ends.
  Ref<TItemAnimationHelper> keep(this);
  const uint32_t elapsed = AnimationClockNow() - StartTime;
  const double progress = Duration == 0 ? 1.0 : std::min(1.0, double(elapsed) / double(Duration));
  Step(progress);
  if (progress < 1.0) {
    RequestTick();
    return;
  }
  FRunning = false;
  if (FreeWhenDone && Control) ReleaseTagHelper(Control, this);
}

void TItemAnimationHelper::Reverse(bool freeWhenDone, int32_t) {
  const uint32_t elapsed = AnimationClockNow() - StartTime;
  // At least 1 ms, so that the run goes through a tick instead of finishing inside StartRun.
  StartRun(int32_t(std::max<uint32_t>(elapsed, 1)), freeWhenDone);
}

void TItemAnimationHelper::Destroy() {
  ForgetTagHelper(Control, this);
  Control = nullptr;
  FRunning = false;
  TFrameControl::Destroy();
}

// ---- TItemMoveHelper ---------------------------------------------------------------------

void TItemMoveHelper::Attach() {
  if (!Control) return;
  Origin = From = To = Control->GetPosition();
}

void TItemMoveHelper::Reset() {
  FRunning = false;
  if (Control) Control->SetPosition(Origin.x, Origin.y);
  From = To = Origin;
}

void TItemMoveHelper::Step(double progress) {
  if (!Control || !Control->GetVisible()) return;
  // From 10 to 20 at progress 0.3 gives 13. The position is always computed from the end points,
  // so rounding does not add up, and progress 1 lands exactly on To.
  Control->SetPosition(int32_t(std::nearbyint((To.x - From.x) * progress + From.x)),
                       int32_t(std::nearbyint((To.y - From.y) * progress + From.y)));
}

bool TItemMoveHelper::MoveTo(int32_t duration, bool freeWhenDone, TPoint target) {
  // To equals the attach position at first, so asking for that place starts nothing; duration and
  // freeWhenDone are then ignored.
  if (target.x == To.x && target.y == To.y) return true;
  if (Control) From = Control->GetPosition();
  To = target;
  StartRun(duration, freeWhenDone);
  return false;
}

void TItemMoveHelper::Reverse(bool freeWhenDone, int32_t time) {
  if (To.x == Origin.x && To.y == Origin.y) return;
  // Read before StartRun resets the clock: 300 ms into a 1000 ms glide, the way back takes 300 ms.
  // Long after the end it takes the full 1000.
  if (time == -1) time = ElapsedInRun();
  if (Control) From = Control->GetPosition();
  To = Origin;
  StartRun(time, freeWhenDone);
}

TItemMoveHelper* FindItemMoveHelper(TFrameControl* control) {
  return control ? static_cast<TItemMoveHelper*>(control->FindTag(TItemMoveHelper::StaticClassInfo())) : nullptr;
}

TItemMoveHelper* GetItemMoveHelper(TFrameControl* control) {
  if (!control) return nullptr;
  if (TItemMoveHelper* found = FindItemMoveHelper(control)) return found;
  TDrawFrame* frame = control->CreateChildFrame();
  if (!frame) return nullptr;
  auto* helper = Create<TItemMoveHelper>(frame, control);
  helper->Attach();
  AttachTagHelper(control, helper);
  TRefObject::Release(helper);
  return helper;
}

void ReleaseItemMoveHelper(TFrameControl* control) {
  if (TItemMoveHelper* helper = FindItemMoveHelper(control)) {
    // Cancel puts the control back at Origin, so it has to come before the helper is let go.
    helper->Cancel();
    ReleaseTagHelper(control, helper);
  }
}

// ---- Scaled image rectangles -------------------------------------------------------------

bool DrawImageRectScaled(TImage* image, const TRect& source, TDirectBitmap* target, const TRect& dest,
                         bool allowLevels) {
  if (!image || !target || source.right <= source.left || source.bottom <= source.top ||
      dest.right <= dest.left || dest.bottom <= dest.top) return false;
  int32_t level = 0;
  TRect src = source;
  const int32_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  // Both axes must allow the halving. For 800 by 600 into 100 by 75, the source becomes 400 by
  // 300, then 200 by 150, and stops at level 2, exactly twice the destination.
  if (allowLevels)
    while ((src.right - src.left) / 2 >= 2 * dw && (src.bottom - src.top) / 2 >= 2 * dh) {
      ++level;
      src = TRect{src.left / 2, src.top / 2, src.right / 2, src.bottom / 2};
    }
  TBitmap* bitmap = image->Store()->GetBitmap(level, target->Format(), nullptr);
  // If the smaller level cannot be had, the full image is used, and the rectangle must return to
  // full-size coordinates with it.
  if (!bitmap && level > 0) {
    src = source;
    bitmap = image->Store()->GetBitmap(0, target->Format(), nullptr);
  }
  if (!bitmap) return false;
  TBitmapParams from, to;
  if (!GetBitmapParamsRect(from, bitmap, src) || !GetBitmapParamsRect(to, target, dest)) return false;
  if (from.Width < 1 || from.Height < 1 || to.Width < 1 || to.Height < 1 || from.BitsPerPixel != 32 ||
      to.BitsPerPixel != 32)
    return false;
  ResizeBitmap32(to, from);
  return true;
}

}  // namespace qv
