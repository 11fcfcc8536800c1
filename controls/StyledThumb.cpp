#include "controls/StyledThumb.h"

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"

namespace qv {

TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style) : TFrameControl(frame), Style(style) {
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
  TFrameControl::Destroy();
}

const char16_t* TStyledThumb::StateName() const {
  if (!IsEnabled()) return u"disabled";
  const bool hovered = Flags & tfHovered, pressed = Flags & tfPressed;
  if (hovered && pressed) return u"down";
  if (hovered) return u"hot";
  if (pressed) return u"press";
  return u"def";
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
  const uint8_t old = Flags;
  const bool hovered = HitView && HitView->HitTest(m->X, m->Y);
  if (hovered)
    Flags |= tfHovered;
  else
    Flags &= ~tfHovered;
  if (m->Kind == mkDown) {
    if ((Flags & (tfHovered | tfPressed)) && m->Button == mbtLeft && !m->Captured) {
      Flags |= tfPressed;
      const TPoint pos = GetPosition();
      DragOffset = TPoint{m->ScreenPos.x - pos.x, m->ScreenPos.y - pos.y};
      if (ClickMode == tcmOnPress) Click();
    }
  } else if ((m->Kind == mkMove || m->Kind == mkUp) && (Flags & tfPressed)) {
    if (!m->Captured || !(m->Bits & mbLeft)) {
      Flags &= ~tfPressed;
      if (ClickMode == tcmOnRelease && (Flags & tfHovered)) Click();
    } else if (IsEnabled() && MoveCallback) {
      TPoint p{m->ScreenPos.x - DragOffset.x, m->ScreenPos.y - DragOffset.y};
      MoveCallback(this, p);
      SetPosition(p.x, p.y);
    }
  }
  if (Flags != old) UpdateState();
  m->Cursor = IsEnabled() ? Cursor : 0;
  TFrameControl::MouseEvent(m);
}

void TStyledThumb::MouseLeave(TDrawFrame* frame) {
  const uint8_t old = Flags;
  Flags &= ~(tfHovered | tfPressed);
  TFrameControl::MouseLeave(frame);
  if (Flags != old) UpdateState();
}

void TStyledThumb::EnabledChanged() {
  UpdateState();
  TFrameControl::EnabledChanged();
}

void TStyledThumb::Resized() {
  ViewOutdated = true;
  if (Style) Style->UpdateBoxImage(HitView, u"hittest", Width, Height);
  if (!CurrentState) UpdateState();
  TFrameControl::Resized();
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
    SetDrawImageTransform(params, TFloatPoint{float(Width) / Overlay->Width(), 0},
                          TFloatPoint{0, float(Height) / Overlay->Height()});
    surface->DrawImageParams(Overlay, TRect{0, 0, Width, Height}, params);
    ReleaseDrawImageParams(params);
  }
}

}  // namespace qv
