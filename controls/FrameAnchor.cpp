/*
 * Holds one control at fixed distances from another by measuring both in root coordinates, so the
 * two may have different parents. When the anchored control moves or resizes, HandleEvent captures
 * the distances afresh; when the reference does, it places the anchored control again by the
 * stored ones. SetDistances hides the anchored pointer while it applies bounds, which keeps the
 * two reactions from feeding each other.
 */
#include "controls/FrameAnchor.h"

namespace qv {

// The root's own position is added too; it cancels out between controls under one root, as the
// anchor works with differences.
TRect RootBoundsOf(TFrameControl* control) {
  TRect r = control->GetBoundsRect();
  for (TFrameControl* p = control->Parent; p; p = p->Parent) {
    const TPoint o = p->GetPosition();
    r.left += o.x;
    r.right += o.x;
    r.top += o.y;
    r.bottom += o.y;
  }
  return r;
}

TFrameAnchor::TFrameAnchor(TFrameControl* anchored, TFrameControl* reference, uint32_t mask)
    : Reference(reference), Anchored(anchored), Mask(mask) {
  if (Anchored) Anchored->GetEvents()->SubscribeMany({fnDestroyed, fnResized, fnMoved}, this);
  if (Reference && Reference != Anchored)
    Reference->GetEvents()->SubscribeMany({fnDestroyed, fnResized, fnMoved}, this);
  CaptureDistances();
}

void TFrameAnchor::CaptureDistances() {
  if (!Anchored || !Reference) return;
  const TRect a = RootBoundsOf(Anchored), r = RootBoundsOf(Reference);
  DistLeft = a.left - r.left;
  DistTop = a.top - r.top;
  // Right and bottom count inwards: a reference ending at 500 and a control ending at 480 give 20.
  DistRight = r.right - a.right;
  DistBottom = r.bottom - a.bottom;
}

void TFrameAnchor::SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  DistLeft = left;
  DistTop = top;
  DistRight = right;
  DistBottom = bottom;
  if (!Mask || !Anchored || !Reference) return;
  const TRect r = RootBoundsOf(Reference);
  TRect a = RootBoundsOf(Anchored);
  // A left or top edge alone moves the control (size kept); with the opposite edge it
  // stretches it below.
  if (Mask & faLeft) a = OffsetRect(a, r.left + left - a.left, 0);
  if (Mask & faTop) a = OffsetRect(a, 0, r.top + top - a.top);
  // With the reference's right edge at 500 and a distance of 20, the edge lands on 480; a control
  // 50 wide then starts at 430, unless faLeft has already fixed its left edge.
  if (Mask & faRight) {
    const int32_t w = a.right - a.left;
    a.right = r.right - right;
    if (!(Mask & faLeft)) a.left = a.right - w;
  }
  if (Mask & faBottom) {
    const int32_t h = a.bottom - a.top;
    a.bottom = r.bottom - bottom;
    if (!(Mask & faTop)) a.top = a.bottom - h;
  }
  // Into the parent's coordinates: the parent's root origin is the difference between
  // the control's root and local positions.
  const TRect rootNow = RootBoundsOf(Anchored);
  const TPoint local = Anchored->GetPosition();
  const int32_t dx = rootNow.left - local.x, dy = rootNow.top - local.y;
  a.left -= dx;
  a.right -= dx;
  a.top -= dy;
  a.bottom -= dy;
  // The control's own move and resize notifications must not re-capture meanwhile.
  TFrameControl* anchored = Anchored;
  Anchored = nullptr;
  anchored->SetBounds(a);
  Anchored = anchored;
}

void TFrameAnchor::HandleEvent(TObject* sender, int32_t value, int64_t) {
  // With either pointer cleared, capturing and placing both stop before touching a control.
  if (value == fnDestroyed) {
    if (sender == Anchored) Anchored = nullptr;
    if (sender == Reference) Reference = nullptr;
    return;
  }
  if (value != fnResized && value != fnMoved) return;
  if (Anchored && sender == Anchored)
    CaptureDistances();
  else if (Reference && sender == Reference)
    SetDistances(DistLeft, DistTop, DistRight, DistBottom);
}

TFrameAnchor* CreateFrameAnchor(TFrameControl* anchored, TFrameControl* reference, uint32_t mask) {
  return Create<TFrameAnchor>(anchored, reference, mask);
}

}  // namespace qv
