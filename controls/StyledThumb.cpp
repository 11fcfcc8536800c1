/*
 * Draws a small control from the box image of its current style state and turns mouse input into
 * drags and clicks. A change of state or size marks the box view as outdated, and the view is
 * brought up to date when the paint rectangle or the paint next needs it. The press tracking
 * reaches this class through PressStarted, Dragged and Released. The hit shape is a separate view
 * taken from the "hittest" state, so the look of the control does not change where it can be hit.
 */
#include "controls/StyledThumb.h"

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"

namespace qv {

// The thumb is dragged: a press ends as soon as the capture or the left button is gone,
// and wheel events move the hover too.
TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style)
    : TStyledControl(frame, nullptr, prHoverOnWheel | prEndWithCapture), Style(style) {
  TRefObject::AddRef(Style);
}

void TStyledThumb::Destroy() {
  TRefObject::Free(Overlay);
  Overlay = nullptr;
  TRefObject::Free(HitView);
  HitView = nullptr;
  TRefObject::Free(BoxView);
  BoxView = nullptr;
  TRefObject::Free(Style);
  Style = nullptr;
  TStyledControl::Destroy();
}

void TStyledThumb::UpdateState() {
  TStyleState* state = Style ? Style->GetState(StateName()) : nullptr;
  if (state == CurrentState) return;
  CurrentState = state;
  ViewOutdated = true;
  Invalidate();
}

void TStyledThumb::SetOverlay(TImage* image) {
  if (image == Overlay) return;
  // The new image is counted before the old one is let go, and the early return above keeps a
  // repeated call from repainting.
  TRefObject::AddRef(image);
  TRefObject::Free(Overlay);
  Overlay = image;
  Invalidate();
}

void TStyledThumb::EnsureView() {
  if (!ViewOutdated) return;
  TStyleState::UpdateBoxImage(CurrentState, BoxView, Width, Height);
  ViewOutdated = false;
}

void TStyledThumb::MouseEvent(TFrameMouseData* m) {
  // The click and move callbacks run inside this call and may drop the control, so a reference is
  // held until it returns.
  Ref<TFrameControl> keep(this);
  TrackMouse(m);
  m->Cursor = IsEnabled() ? Cursor : 0;
  TStyledControl::MouseEvent(m);
}

void TStyledThumb::PressStarted(TFrameMouseData* m) {
  const TPoint pos = GetPosition();
  // The offset stays fixed for the whole drag. With the pointer at x 500 and the thumb at 40 it is
  // 460, so a pointer at 510 proposes 50.
  DragOffset = TPoint{m->ScreenPos.x - pos.x, m->ScreenPos.y - pos.y};
  if (ClickMode == tcmOnPress) Click();
}

void TStyledThumb::Dragged(TFrameMouseData* m) {
  if (!IsEnabled() || !MoveCallback) return;
  TPoint p{m->ScreenPos.x - DragOffset.x, m->ScreenPos.y - DragOffset.y};
  MoveCallback(this, p);
  SetPosition(p.x, p.y);
}

void TStyledThumb::Released(bool over) {
  if (ClickMode == tcmOnRelease && over) Click();
}

void TStyledThumb::MouseLeave(TDrawFrame* frame) {
  // Leaving lets go of the press too (a drag holds the capture, so it never leaves).
  ResetPress();
  TStyledControl::MouseLeave(frame);
}

void TStyledThumb::Resized() {
  ViewOutdated = true;
  if (Style) Style->UpdateBoxImage(HitView, u"hittest", Width, Height);
  if (!CurrentState) UpdateState();
  TStyledControl::Resized();
}

bool TStyledThumb::HitTest(int32_t x, int32_t y) { return HitView && HitView->HitTest(x, y); }

void TStyledThumb::GetPaintRect(TRect& rect) {
  EnsureView();
  if (BoxView) rect = RectUnion(rect, BoxView->Rect);
  if (Overlay) rect = RectUnion(rect, TRect{0, 0, Width, Height});
}

void TStyledThumb::Paint(TDrawSurface* surface) {
  EnsureView();
  if (BoxView) BoxView->Draw(surface, 0, 0);
  if (Overlay && Overlay->Width() > 0 && Overlay->Height() > 0) {
    TDrawImageParams params;
    InitDrawImageParams(params);
    // The overlay is stretched to the control: a 32-pixel image on a 16-pixel thumb gets the
    // factor 0.5.
    SetDrawImageTransform(params, TFloatPoint{float(Width) / Overlay->Width(), 0},
                          TFloatPoint{0, float(Height) / Overlay->Height()});
    surface->DrawImageParams(Overlay, TRect{0, 0, Width, Height}, params);
    ReleaseDrawImageParams(params);
  }
}

}  // namespace qv
