// Reads which glyph a painted media button shows, as a user would name it, from the ink
// inside the button (what stands out from the button's face, in a light or a dark
// scheme): "back" (a bar, then a triangle pointing left), "play" (a triangle pointing
// right), "pause" (two bars), "stop" (a square); "?" otherwise.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "core/Geometry.h"

namespace qv::test {

// rgbAt(x, y) answers 0xRRGGBB; area is the button on that picture.
template <class F>
std::string ReadMediaGlyph(F&& rgbAt, const TRect& area) {
  // The face left of the glyph, inside the button's one-pixel edge.
  const uint32_t face = rgbAt(area.left + 2, (area.top + area.bottom) / 2);
  auto ink = [&](int32_t x, int32_t y) {
    const uint32_t c = rgbAt(x, y);
    int32_t d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(int32_t((c >> s) & 255) - int32_t((face >> s) & 255));
    return d > 90;
  };
  const TRect inside{area.left + 1, area.top + 1, area.right - 1, area.bottom - 1};
  TRect box{inside.right, inside.bottom, inside.left, inside.top};
  for (int32_t y = inside.top; y < inside.bottom; ++y)
    for (int32_t x = inside.left; x < inside.right; ++x)
      if (ink(x, y)) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  if (box.right - box.left < 3 || box.bottom - box.top < 3) return "?";
  auto column = [&](int32_t x) {
    int32_t n = 0;
    for (int32_t y = box.top; y < box.bottom; ++y) n += ink(x, y);
    return n;
  };
  const int32_t cx = (box.left + box.right - 1) / 2;
  const int32_t left = column(box.left), middle = column(cx), right = column(box.right - 1);
  const int32_t height = box.bottom - box.top;
  int32_t filled = 0;
  for (int32_t x = box.left; x < box.right; ++x) filled += column(x);
  if (filled == (box.right - box.left) * height) return "stop";
  if (middle == 0 && left == height && right == height) return "pause";
  if (left == height && middle > 0 && middle < left && right < middle) return "play";
  if (left == height && right == height && middle > 0 && middle < height) return "back";
  return "?";
}

}  // namespace qv::test
