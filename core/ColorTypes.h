// Colour value types shared by drawing, text, controls and styles: the 3-byte colour,
// the 32-bit colour with straight alpha, and font parameters.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Blue, green, red in memory: one R8G8B8 pixel.
#pragma pack(push, 1)
struct TFColor {
  uint8_t b = 0, g = 0, r = 0;
  bool operator==(const TFColor&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TFColor) == 3);

// 0xAARRGGBB, straight alpha (bytes B, G, R, A in memory: one A8R8G8B8 pixel).
using TFColorA = uint32_t;
using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;
// Windows colour value 0x00BBGGRR.
using TColorRef = uint32_t;

enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The colour part of the font parameters.
struct TFontColor {
  TFColor Color;
  TFColor Color2;
  bool SingleColor = false;
};

struct TFontParams {
  std::u16string Name;
  float Size = 0;
  uint8_t Style = 0;
  TFColor Color;
  TFColor Color2;
  bool SingleColor = false;  // when set, Color2 plays no part
};

enum : uint32_t { fpName = 1, fpSize = 2, fpStyle = 4, fpColors = 8 };

// The colour used where a colour text cannot be read and the caller gives no default.
extern TFColorA GlobalDefaultColor;

inline uint8_t RedOf(TFColorA c) { return uint8_t(c >> 16); }
inline uint8_t GreenOf(TFColorA c) { return uint8_t(c >> 8); }
inline uint8_t BlueOf(TFColorA c) { return uint8_t(c); }
inline uint8_t AlphaOf(TFColorA c) { return uint8_t(c >> 24); }

TFColor MakeFColor(uint8_t red, uint8_t green, uint8_t blue);
TFColorA MakeFColorA(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
TFColorA FColorToFColorA(TFColor color, uint8_t alpha);
// The colour without its alpha.
TFColor FColorAToFColor(TFColorA color);
TFColorA FColorAWithoutAlpha(TFColorA color);
TFColorA PremultiplyFColorA(TFColorA color);
TColorRef FColorToColorRef(TFColor color);
TFColor ColorRefToFColor(TColorRef value);
TFColor AverageFColor(TFColor c1, TFColor c2);
TFColorA AverageFColorA(TFColorA c1, TFColorA c2);
// c1 + t * (c2 - c1) / 256 per channel, t from 0 (c1) to 256 (c2).
TFColor MixFColor(TFColor c1, TFColor c2, int32_t t);
TFColorA MixFColorA(TFColorA c1, TFColorA c2, int32_t t);
TFColor InvertFColor(TFColor color);
TFColorA InvertFColorA(TFColorA color);
// Composites color over a 4-byte B, G, R, A pixel in place.
void BlendFColorAOverPixel(uint8_t* pixel, TFColorA color);
bool SameFColor(TFColor c1, TFColor c2);
bool SameFColorA(TFColorA c1, TFColorA c2, bool transparentEqual);

TFontColor MakeFontColor(TFColor color, TFColor color2, bool single);
TFontParams MakeFontParams(const std::u16string& name, float size, uint8_t style, TFColor color,
                           TFColor color2, bool single);
bool SameFontColor(const TFontParams& p1, const TFontParams& p2);
bool SameFontParams(const TFontParams& p1, const TFontParams& p2);
// Copies the parts chosen by mask (fpName, fpSize, fpStyle, fpColors) that differ;
// true when anything changed.
bool AssignFontParams(TFontParams& target, const TFontParams& source, uint32_t mask);

}  // namespace qv
