/*
 * Turns 32-bit colours into short texts and back. Writing appends the parts to a byte-string
 * builder and extracts the result once at the end. Reading splits the text at commas and lets the
 * item count pick the form: one or two items are a whole colour with an optional alpha, three or
 * four are separate components.
 */
#include "core/ColorText.h"

namespace qv {

void ColorToText(TByteString& text, TFColorA color, uint8_t format, bool withAlpha) {
  TByteStringBuilder b;
  uint8_t r = RedOf(color), g = GreenOf(color), bl = BlueOf(color);
  switch (format) {
    case cfDecimal:
      // Red goes in the lowest byte, so pure blue is written as 255 << 16 = 16711680.
      b.InsertInt(-1, int32_t(r | (uint32_t(g) << 8) | (uint32_t(bl) << 16)));
      break;
    case cfHex:
      b.AppendByte('#');
      b.InsertHex(-1, r, 2);
      b.InsertHex(-1, g, 2);
      b.InsertHex(-1, bl, 2);
      break;
    case cfComponents:
      b.InsertInt(-1, r);
      b.AppendByte(',');
      b.InsertInt(-1, g);
      b.AppendByte(',');
      b.InsertInt(-1, bl);
      break;
    default:
      break;
  }
  // Alpha 255 is left out because the parser assumes it when the alpha is absent.
  if (withAlpha && AlphaOf(color) != 255) {
    b.AppendByte(',');
    b.InsertInt(-1, AlphaOf(color));
  }
  text = b.Extract();
}

TByteString ColorToText(TFColorA color, uint8_t format, bool withAlpha) {
  TByteString s;
  ColorToText(s, color, format, withAlpha);
  return s;
}

bool ParseColorItem(const TCommaList& items, int32_t index, int32_t def, int32_t& value) {
  int32_t start = 0, length = 0;
  items.GetRange(index, start, length);
  const TByteString& text = items.Text();
  if (length > 0 && text.ByteAt(start) == '#') {
    value = int32_t(text.HexToIntDef(uint32_t(def), start + 1, length - 1));
    return true;
  }
  value = length > 0 ? text.ToIntDef(def, start, length) : def;
  return false;
}

TFColorA ParseColorText(const TByteString& text, TFColorA def) {
  TCommaList items;
  items.Split(text, ',');
  int32_t n = items.Count();
  if (n == 0 || n > 4) return def;
  if (n <= 2) {
    int32_t v;
    bool hex = ParseColorItem(items, 0, 0, v);
    uint8_t r, g, b;
    // The two notations order the bytes differently: "#FF0000" and decimal 255 both give red 255.
    if (hex) {
      r = uint8_t(v >> 16);
      g = uint8_t(v >> 8);
      b = uint8_t(v);
    } else {
      r = uint8_t(v);
      g = uint8_t(v >> 8);
      b = uint8_t(v >> 16);
    }
    int32_t a;
    ParseColorItem(items, 1, 255, a);
    // Larger alphas are capped, so 300 becomes 255 instead of wrapping to 44.
    return MakeFColorA(r, g, b, a >= 255 ? 255 : uint8_t(a));
  }
  // Components are decimal only.
  return MakeFColorA(uint8_t(items.GetInt(0, 0)), uint8_t(items.GetInt(1, 0)), uint8_t(items.GetInt(2, 0)),
                     uint8_t(items.GetInt(3, 255)));
}

TFColorA TextToColor(const TByteString& text) { return ParseColorText(text, GlobalDefaultColor); }

TFColorA AnsiTextToColor(const std::string& text) {
  return ParseColorText(TByteString::FromBytes(text), GlobalDefaultColor);
}

}  // namespace qv
