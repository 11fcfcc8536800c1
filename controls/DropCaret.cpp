#include "controls/DropCaret.h"

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "imaging/DevDrawer.h"

namespace qv {

void TFrameDragDropCaret::SetAnchors(TPoint point) {
  if (point.x == Anchor.x && point.y == Anchor.y) return;
  Anchor = point;
  SetPosition(point.x, point.y);
}

void TFrameDragDropCaret::Paint(TDrawSurface* surface) {
  const TFColorA ink = GetStyles()->TextState->TextColor;
  const int32_t x = Width / 2;
  // Dashes of 3 with gaps of 2; the first takes the odd rows, and a dash that would
  // leave less than a whole period below it runs to the bottom.
  int32_t length = 3 + (Height % 5) / 2 + 1;
  for (int32_t y = 0; y < Height; y += length + 2, length = 3) {
    int32_t end = y + length;
    if (Height - end < 5) end = Height;
    surface->FillRectAlpha(TRect{x, y, x + 1, end}, ink);
    if (end >= Height) break;
  }
}

}  // namespace qv
