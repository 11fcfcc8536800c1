/*
 * Packs, converts, mixes and composites colours in integer arithmetic, and compares and copies
 * font parameters. Averaging and mixing of 32-bit colours walk all four bytes, so alpha takes part
 * like the other channels. Only the pixel blend and the font assignment write to their arguments;
 * the other functions return new values.
 */
#include "core/ColorTypes.h"

#include <algorithm>
#include <cmath>

namespace qv {

TFColorA GlobalDefaultColor = 0xFF000000;

namespace {
inline int Channel(TFColorA c, int shift) { return int((c >> shift) & 0xFF); }
// The division truncates toward zero, so Mix(0, 255, 128) is 32640 / 256 = 127, while t = 256
// gives exactly y.
inline int Mix(int x, int y, int32_t t) { return x + (t * (y - x)) / 256; }
}  // namespace

TFColor MakeFColor(uint8_t red, uint8_t green, uint8_t blue) { return TFColor{blue, green, red}; }

TFColorA MakeFColorA(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  return (TFColorA(alpha) << 24) | (TFColorA(red) << 16) | (TFColorA(green) << 8) | blue;
}

TFColorA FColorToFColorA(TFColor color, uint8_t alpha) { return MakeFColorA(color.r, color.g, color.b, alpha); }
TFColor FColorAToFColor(TFColorA color) { return MakeFColor(RedOf(color), GreenOf(color), BlueOf(color)); }

TFColorA FColorAWithoutAlpha(TFColorA color) { return color & 0x00FFFFFF; }

TFColorA PremultiplyFColorA(TFColorA color) {
  uint32_t a = AlphaOf(color);
  if (a == 255) return color;
  if (a == 0) return 0;
  // Fractions are dropped: red 200 at alpha 128 gives 25600 / 255 = 100.
  return MakeFColorA(uint8_t(RedOf(color) * a / 255), uint8_t(GreenOf(color) * a / 255),
                     uint8_t(BlueOf(color) * a / 255), uint8_t(a));
}

TColorRef FColorToColorRef(TFColor color) { return (TColorRef(color.b) << 16) | (TColorRef(color.g) << 8) | color.r; }

TFColor ColorRefToFColor(TColorRef value) {
  return MakeFColor(uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16));
}

TFColor AverageFColor(TFColor c1, TFColor c2) {
  return TFColor{uint8_t((c1.b + c2.b) >> 1), uint8_t((c1.g + c2.g) >> 1), uint8_t((c1.r + c2.r) >> 1)};
}

TFColorA AverageFColorA(TFColorA c1, TFColorA c2) {
  TFColorA r = 0;
  for (int s = 0; s < 32; s += 8) r |= TFColorA((Channel(c1, s) + Channel(c2, s)) >> 1) << s;
  return r;
}

TFColor MixFColor(TFColor c1, TFColor c2, int32_t t) {
  return TFColor{uint8_t(Mix(c1.b, c2.b, t)), uint8_t(Mix(c1.g, c2.g, t)), uint8_t(Mix(c1.r, c2.r, t))};
}

TFColorA MixFColorA(TFColorA c1, TFColorA c2, int32_t t) {
  TFColorA r = 0;
  for (int s = 0; s < 32; s += 8) r |= TFColorA(uint8_t(Mix(Channel(c1, s), Channel(c2, s), t))) << s;
  return r;
}

TFColor InvertFColor(TFColor color) {
  return TFColor{uint8_t(255 - color.b), uint8_t(255 - color.g), uint8_t(255 - color.r)};
}

// The mask flips the three colour bytes and leaves alpha as it is.
TFColorA InvertFColorA(TFColorA color) { return color ^ 0x00FFFFFF; }

void BlendFColorAOverPixel(uint8_t* pixel, TFColorA color) {
  int s = AlphaOf(color);
  if (s == 0) return;
  int d = pixel[3];
  const int c[3] = {BlueOf(color), GreenOf(color), RedOf(color)};
  // A fully transparent destination has no colour to contribute, so the source replaces it whole,
  // alpha included.
  if (s == 255 || d == 0) {
    pixel[0] = uint8_t(c[0]);
    pixel[1] = uint8_t(c[1]);
    pixel[2] = uint8_t(c[2]);
    pixel[3] = uint8_t(s);
    return;
  }
  // Over an opaque pixel the alpha stays 255 and each channel moves s/256 of the way: from 0
  // towards 255 at s = 128 gives 127.
  if (d == 255) {
    for (int i = 0; i < 3; ++i) {
      int v = pixel[i];
      pixel[i] = uint8_t(v + ((s * (c[i] - v)) >> 8));
    }
    return;
  }
  // Both alphas are 1 to 254 here, so a is at least 2 and the division is defined. The factor k is
  // 1/a scaled by 65536, which spares a division per channel. With s = d = 128, a is 192 and k is
  // 341; blending 255 over 0 then gives (341 * 32640) >> 16 = 169.
  int a = s + d - (s * d) / 256;
  int k = 0x10000 / a;
  for (int i = 0; i < 3; ++i) {
    int v = pixel[i];
    pixel[i] = uint8_t((k * ((c[i] - (v * d) / 256) * s + v * d)) >> 16);
  }
  // The sum can reach 256: s = d = 254 gives 508 - 252, which would wrap to 0 in a byte.
  pixel[3] = uint8_t(std::min(a, 255));
}

bool SameFColor(TFColor c1, TFColor c2) { return c1.r == c2.r && c1.g == c2.g && c1.b == c2.b; }

bool SameFColorA(TFColorA c1, TFColorA c2, bool transparentEqual) {
  return c1 == c2 || (transparentEqual && AlphaOf(c1) == 0 && AlphaOf(c2) == 0);
}

TFontColor MakeFontColor(TFColor color, TFColor color2, bool single) { return TFontColor{color, color2, single}; }

TFontParams MakeFontParams(const std::u16string& name, float size, uint8_t style, TFColor color,
                           TFColor color2, bool single) {
  TFontParams p;
  p.Name = name;
  p.Size = size;
  p.Style = style;
  p.Color = color;
  p.Color2 = color2;
  p.SingleColor = single;
  return p;
}

bool SameFontColor(const TFontParams& p1, const TFontParams& p2) {
  // Color2 is ignored only when both sides are single-colour.
  return p1.SingleColor == p2.SingleColor && SameFColor(p1.Color, p2.Color) &&
         (p1.SingleColor || SameFColor(p1.Color2, p2.Color2));
}

bool SameFontParams(const TFontParams& p1, const TFontParams& p2) {
  return p1.Name == p2.Name && p1.Size == p2.Size && p1.Style == p2.Style;
}

bool AssignFontParams(TFontParams& target, const TFontParams& source, uint32_t mask) {
  bool changed = false;
  if ((mask & fpName) && target.Name != source.Name) {
    target.Name = source.Name;
    changed = true;
  }
  // NaN never equals itself, so a NaN size counts as a change on every call that includes fpSize.
  if ((mask & fpSize) &&
      (target.Size != source.Size || std::isnan(target.Size) || std::isnan(source.Size))) {
    target.Size = source.Size;
    changed = true;
  }
  if ((mask & fpStyle) && target.Style != source.Style) {
    target.Style = source.Style;
    changed = true;
  }
  if ((mask & fpColors) && !(target.Color == source.Color && target.Color2 == source.Color2 &&
                             target.SingleColor == source.SingleColor)) {
    target.Color = source.Color;
    target.Color2 = source.Color2;
    target.SingleColor = source.SingleColor;
    changed = true;
  }
  return changed;
}

}  // namespace qv
