/*
 * Draws the bar between two panes and decides which points take the mouse, leaving the dragging to
 * a split helper. AfterConstruction attaches that helper without panes, so the bar resizes nothing
 * until the helper is given them. The line is a child control, placed again when the bar's size or
 * the chosen edge changes.
 */
#include "controls/SplitterPanel.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FramePanel.h"
#include "imaging/DevDrawer.h"

namespace qv {

int32_t CenterOffset(int32_t outer, int32_t inner) { return std::max(0, (outer - inner) / 2); }

TSplitterPanel::TSplitterPanel(TDrawFrame* frame, uint8_t orientation)
    : TFrameControl(frame), Orientation(orientation ? 1 : 0) {}

void TSplitterPanel::AfterConstruction() {
  TFrameControl::AfterConstruction();
  // An existing helper of the kind is reused; the owner gives it the panes.
  Helper = Orientation == 0 ? AttachVerticalSplitter(this, nullptr, nullptr)
                            : AttachHorizontalSplitter(this, nullptr, nullptr);
  Line = CreateFramePanel(CreateChildFrame(), u"");
  TRefObject::Release(Line);
  // Presses on the line must reach the bar itself, whose mouse events drive the helper.
  Line->HitTestMode = phTransparent;
  Line->SetColor(GetStyles()->Separator);
  PlaceLine();
}

void TSplitterPanel::PlaceLine() {
  if (!Line) return;
  if (Orientation == 0) {
    Line->SetBounds(TRect{0, 0, 1, Height});
    Line->SetPosition(LineAtStart ? 0 : Width - Line->Width, 0);
  } else {
    Line->SetBounds(TRect{0, 0, Width, 1});
    Line->SetPosition(0, LineAtStart ? 0 : Height - Line->Height);
  }
}

void TSplitterPanel::Resized() {
  PlaceLine();
  TFrameControl::Resized();
}

void TSplitterPanel::SetLineAtStart(bool atStart) {
  if (atStart == LineAtStart) return;
  LineAtStart = atStart;
  PlaceLine();
}

void TSplitterPanel::SetFillColor(TFColorA color) {
  if (color == FillColor) return;
  FillColor = color;
  Invalidate();
}

void TSplitterPanel::SetGrabMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  GrabLeft = left;
  GrabTop = top;
  GrabRight = right;
  GrabBottom = bottom;
}

// The fill stays within the bar: one column more would paint over the next pane.
void TSplitterPanel::Paint(TDrawSurface* surface) {
  if (AlphaOf(FillColor) != 0) surface->FillRectAlpha(TRect{0, 0, Width, Height}, FillColor);
}

bool TSplitterPanel::HitTest(int32_t x, int32_t y) {
  // The right and bottom limits are exclusive. A bar 4 wide with GrabLeft -3 and GrabRight 3 takes
  // x from -3 to 6.
  return GrabLeft <= x && x < Width + GrabRight && GrabTop <= y && y < Height + GrabBottom;
}

}  // namespace qv
