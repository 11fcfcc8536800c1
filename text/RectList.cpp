/*
 * Keeps a growable rectangle list in a shared vector that is sized ahead of Count, so just the
 * first Count slots hold stored rectangles.
 */
#include "text/RectList.h"

namespace qv {

void ShiftRect(TRect& r, int32_t dx, int32_t dy) { r = OffsetRect(r, dx, dy); }

void TRectList::Clear() {
  Rects.reset();
  Count = 0;
}

int32_t TRectList::Add(const TRect& r) {
  if (r.left >= r.right || r.top >= r.bottom) return -1;
  if (!Rects) Rects = std::make_shared<std::vector<TRect>>();
  // The vector's size serves as the capacity: 0, 4, 8, 16.
  if (Count >= int32_t(Rects->size())) Rects->resize(Rects->empty() ? 4 : Rects->size() * 2);
  (*Rects)[size_t(Count)] = r;
  return Count++;
}

bool TRectList::Contains(int32_t x, int32_t y) const {
  for (int32_t i = 0; i < Count; ++i) {
    const TRect& r = (*Rects)[size_t(i)];
    if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return true;
  }
  return false;
}

}  // namespace qv
