/*
 * Provides a border that paints strips along chosen sides and can keep its parent's size, and a
 * bevel that wraps one tracked child. Bevel and child follow each other: Resized pushes the
 * content rectangle down to the child, and HandleEvent passes the child's own size and position
 * changes up. InUpdate, ChildResizing and Depth mark which side started a change, so that it is
 * not echoed back.
 */
#include "controls/FrameBorder.h"

#include "controls/ControlStyles.h"
#include "imaging/DevDrawer.h"

namespace qv {

// ---- Border ---------------------------------------------------------------------------

TFrameBorder::TFrameBorder(TDrawFrame* frame) : TFrameControl(frame) {
  // The default colour is copied once here, whereas Paint reads the two 3D colours from the styles
  // on each call.
  OwnColor = GetStyles()->DefaultFrame;
  if (Parent) {
    Parent->GetEvents()->Subscribe(fnResized, this);
    TakeParentSize();
  }
}

void TFrameBorder::TakeParentSize() {
  if (Parent) SetSize(Parent->Width, Parent->Height);
}

void TFrameBorder::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (value == fnResized && sender == Parent && FitParent) TakeParentSize();
}

void TFrameBorder::SetFitParent(bool fit) {
  if (fit == FitParent) return;
  FitParent = fit;
  // Parent resizes are ignored while FitParent is off, so switching it on has to catch up with the
  // current size.
  if (fit) TakeParentSize();
  Invalidate();
}

void TFrameBorder::SetSides(uint8_t sides) {
  if (sides == Sides) return;
  Sides = sides;
  Invalidate();
}

void TFrameBorder::SetStyle(uint8_t style) {
  if (style == Style) return;
  Style = style;
  Invalidate();
}

void TFrameBorder::SetWidth(int32_t width) {
  if (width < 0) width = 0;
  if (width == LineWidth) return;
  LineWidth = width;
  Invalidate();
}

void TFrameBorder::SetOwnColor(TFColorA color) {
  if (color == OwnColor) return;
  OwnColor = color;
  Invalidate();
}

void TFrameBorder::Paint(TDrawSurface* surface) {
  if (Style == bsNone || Sides == 0 || LineWidth <= 0) return;
  TControlStyles* styles = GetStyles();
  const TFColorA shadow = styles->Shadow3D;
  const TFColorA light = styles->Light3D;
  TFColorA first, second;
  switch (Style) {
    case bsSunken: first = shadow, second = light; break;
    case bsRaised: first = light, second = shadow; break;
    default: first = second = OwnColor;
  }
  const int32_t w = LineWidth;
  // The strips run the full length of their sides and overlap at the corners, where the later
  // right and bottom fills land on top.
  if (Sides & bsdLeft) surface->FillRectAlpha(TRect{0, 0, w, Height}, first);
  if (Sides & bsdTop) surface->FillRectAlpha(TRect{0, 0, Width, w}, first);
  if (Sides & bsdRight) surface->FillRectAlpha(TRect{Width - w, 0, Width, Height}, second);
  if (Sides & bsdBottom) surface->FillRectAlpha(TRect{0, Height - w, Width, Height}, second);
}

// ---- Bevel ----------------------------------------------------------------------------

TFrameBevelFactory FrameBevelFactory = nullptr;

TFrameBevel::TFrameBevel(TDrawFrame* frame, int32_t) : TFrameControl(frame) {
  if (Parent) Parent->GetEvents()->Subscribe(fnResized, this);
}

TFrameBevel* CreateFrameBevel(TDrawFrame* frame, int32_t kind) {
  TFrameBevel* bevel = FrameBevelFactory ? FrameBevelFactory(frame, kind) : Create<TDefFrameBevel>(frame, kind);
  if (bevel) bevel->SetKind(kind);
  return bevel;
}

bool TFrameBevel::HitTest(int32_t x, int32_t y) { return !MouseTransparent && TFrameControl::HitTest(x, y); }

void TFrameBevel::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // Later children are not tracked; once fnDestroyed clears Child, the next one added takes the
  // place.
  if (Child || !child) return;
  Child = child;
  child->GetEvents()->SubscribeMany({fnResized, fnDestroyed, fnMoved}, this);
}

void TFrameBevel::Resized() {
  TFrameControl::Resized();
  if (!FollowSize || InUpdate || !Child) return;
  const TRect r = ContentRect(TSize{Width, Height});
  // Raising Depth keeps the child's fnMoved from being taken for a move that should carry the
  // bevel along.
  ++Depth;
  Child->SetPosition(r.left, r.top);
  --Depth;
  ChildResizing = true;
  Child->SetSize(r.right - r.left, r.bottom - r.top);
  ChildResizing = false;
}

void TFrameBevel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (!Child || sender != Child) return;
  switch (value) {
    case fnDestroyed: Child = nullptr; break;
    case fnResized:
      if (FollowSize && !ChildResizing) {
        // The new size comes from the child, so InUpdate makes Resized return before it sizes the
        // child again.
        InUpdate = true;
        SetSizePoint(OuterSize(TSize{Child->Width, Child->Height}));
        InUpdate = false;
      }
      break;
    case fnMoved:
      if (FollowPosition && !InUpdate && Depth == 0) {
        const TRect r = ContentRect(TSize{Width, Height});
        const TPoint own = GetPosition(), child = Child->GetPosition();
        ++Depth;
        // The bevel takes over the child's shift and the child returns to the content corner: with
        // the bevel at x 100, the corner at 4 and the child moved to 14, the bevel goes to 110 and
        // the child back to 4, still at 114 in the parent.
        SetPosition(own.x + child.x - r.left, own.y + child.y - r.top);
        Child->SetPosition(r.left, r.top);
        --Depth;
      }
      break;
    default: break;
  }
}

}  // namespace qv
