// Colours between RGB and an HSL model scaled to bytes (hue 0..255 over the whole circle,
// six sectors of 42.5), and hue, saturation and lightness shifts over a rectangle of a
// 32-bit bitmap. Alpha is never changed.
#pragma once
#include <cstdint>

#include "core/Geometry.h"

namespace qv {

class TSysBitmap;

// r, g, b in; h, s, l out (in the same variables).
void RGBToHSL(int32_t& r, int32_t& g, int32_t& b);
// h, s, l in; r, g, b out.
void HSLToRGB(int32_t& h, int32_t& s, int32_t& l);
int32_t HueToChannel(double m1, double m2, double h);
// The same conversions under the names the colour filters use.
inline void RGBToHSL255(int32_t& r, int32_t& g, int32_t& b) { RGBToHSL(r, g, b); }
inline void HSLToRGB255(int32_t& h, int32_t& s, int32_t& l) { HSLToRGB(h, s, l); }

// Hue shift in degrees, saturation and lightness shifts in percent. Only A8R8G8B8
// bitmaps are changed; the rectangle is clipped to the bitmap. Stops when the
// load-progress policy says so (asked after each row with sender).
void ColorizeRectHSL(TSysBitmap* bitmap, const TRect& rect, void* sender, int32_t hueShift, int32_t saturationShift,
                     int32_t lightnessShift);

}  // namespace qv
