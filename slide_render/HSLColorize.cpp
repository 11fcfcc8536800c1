/*
 * Shifts the colours of bitmap pixels by a round trip through byte-scaled HSL. ColorizeRectHSL
 * runs each pixel through RGBToHSL, the three shifts and HSLToRGB. Both converters overwrite their
 * arguments, so the same three variables hold red, green and blue, then hue, saturation and
 * lightness, then the colour again.
 */
#include "slide_render/HSLColorize.h"

#include <algorithm>
#include <cmath>

#include "codecs/LoadCallBack.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

void RGBToHSL(int32_t& r, int32_t& g, int32_t& b) {
  const double R = r, G = g, B = b;
  const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
  const double l = (mx + mn) * 0.5;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mx - mn);
    if (R == mx)
      h = 42.5 * ((G - B) / d);
    else if (G == mx)
      h = 42.5 * ((B - R) / d + 2);
    else
      h = 42.5 * ((R - G) / d + 4);
    // A red maximum with blue above green gives a negative hue: (255, 0, 128) yields about -21.3,
    // which wraps to 233.7.
    if (h < 0)
      h += 255;
    else if (h > 255)
      h -= 255;
  }
  r = static_cast<int32_t>(std::nearbyint(h));
  g = static_cast<int32_t>(std::nearbyint(s));
  b = static_cast<int32_t>(std::nearbyint(l));
}

// One wrap is enough because HSLToRGB passes a hue of 0 to 255 moved by at most 85.
int32_t HueToChannel(double m1, double m2, double h) {
  if (h > 255)
    h -= 255;
  else if (h < 0)
    h += 255;
  double v;
  if (h < 42.5)
    v = m1 + (m2 - m1) * h / 42.5;
  else if (h < 127.5)
    v = m2;
  else if (h < 170)
    v = m1 + (m2 - m1) * (170 - h) / 42.5;
  else
    v = m1;
  return static_cast<int32_t>(std::nearbyint(v * 255));
}

void HSLToRGB(int32_t& h, int32_t& s, int32_t& l) {
  const double H = h, S = s, L = l;
  if (S == 0) {
    h = s = l = static_cast<int32_t>(std::nearbyint(L));
    return;
  }
  const double m2 = L < 128 ? (255 + S) * L / 65025 : (L + S - L * S / 255) / 255;
  // m1 mirrors m2 around L / 255, so the low and high channel levels average to the lightness.
  const double m1 = 2 * L / 255 - m2;
  h = HueToChannel(m1, m2, H + 85);
  s = HueToChannel(m1, m2, H);
  l = HueToChannel(m1, m2, H - 85);
}

void ColorizeRectHSL(TSysBitmap* bitmap, const TRect& rect, void* sender, int32_t hueShift, int32_t saturationShift,
                     int32_t lightnessShift) {
  // The round trip itself rounds: (255, 0, 0) becomes 0, 255, 128 and returns as (255, 1, 1), so
  // zero shifts must leave before the loop.
  if (hueShift == 0 && saturationShift == 0 && lightnessShift == 0) return;
  if (!bitmap || bitmap->Format() != pfA8R8G8B8) return;
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, bitmap->Width()), bottom = std::min(rect.bottom, bitmap->Height());
  if (left >= right || top >= bottom) return;
  // Truncated toward zero: 90 degrees give 64, 50 percent give 128.
  const int32_t dh = hueShift * 256 / 360, ds = saturationShift * 256 / 100, dl = lightnessShift * 256 / 100;
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int32_t x = left; x < right; ++x) {
      uint8_t* p = row + 4 * x;
      int32_t h = p[2], s = p[1], l = p[0];
      RGBToHSL(h, s, l);
      // Wrapped by 256 (one turn of the shift); shifts beyond a turn wrap again.
      h = ((h + dh) % 256 + 256) % 256;
      s = std::clamp(s + ds, 0, 255);
      l = std::clamp(l + dl, 0, 255);
      HSLToRGB(h, s, l);
      p[2] = static_cast<uint8_t>(std::clamp(h, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(s, 0, 255));
      p[0] = static_cast<uint8_t>(std::clamp(l, 0, 255));
    }
    // A stop keeps the rows already shifted.
    if (!LoadCallBackAllows(sender)) break;
  }
}

}  // namespace qv
