// Converters between texts or INI values and typed values: booleans, floats written
// with either decimal separator, integer and float tuples, colours, font styles and
// the size-and-text form of a generated text image. Tuple values are split at ","
// and each field is taken exactly as it stands (no blanks are cut). Every reader
// accepts a nil item or list and then gives its default.
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "data/IniFile.h"

namespace qv {

std::u16string BoolToText(bool value);
// True exactly when the text is "1".
bool TextIsTrue(const std::u16string& text);
// Fixed-point with 6 decimals, trailing zeros of the fraction (and a bare ".") removed.
std::u16string FloatToIniText(double value);
// "," or "." as separator, read to at most three digits after it; 0 when not a number.
float TextToFloatAnySep(const std::u16string& text);

// Exactly 2 fields: each an integer, or the default's member when it is not one;
// otherwise the default pair.
TPoint ReadIntPair(const TIniItem* item, TPoint def);
// The value of the key (as TIniList::FindValue finds it), exactly 2 fields of floats.
TFloatPoint ReadFloatPair(const TIniList* list, const std::u16string& key, TFloatPoint def);
TFloatPoint ReadFloatPair(const TIniItem* item, TFloatPoint def);
// Exactly 3 and 4 fields (the quad in the order left, top, right, bottom).
T3DPoint ReadFloatTriple(const TIniItem* item, T3DPoint def);
TFloatRect ReadFloatQuad(const TIniItem* item, TFloatRect def);
// A colour text (ParseColorText); the default when it does not parse.
TFColorA ReadColorValue(const TIniItem* item, TFColorA def);
// A colour text cut to its three colour bytes; the default (alpha 255) as fallback.
TFColor ReadColor24(const TIniItem* item, TFColor def);
// Fields "Bold", "Italic", "Underline", "StrikeOut" (exact case) give fsBold ...
uint8_t ReadFontStyles(const TIniItem* item);
// The same from a key's value with the fields "fsBold", "fsItalic", "fsUnderline", "fsStrikeOut".
uint8_t ReadFontStylesFs(const TIniList* list, const std::u16string& key);
// Bits 16-23, 8-15 and 0-7 of the colour, in that order.
void ColorToRGBBytes(uint8_t bytes[3], TFColorA color);

// The length of "TextWithSize:".
constexpr int32_t kTextWithSizePrefixLength = 13;
// Reads "TextWithSize:" width ":" height ":" text (the caller has matched the prefix).
// Blanks before each field are skipped; width and height are 0 when not numbers; the
// text runs to the end of the name and may hold ":". A member whose field does not
// occur is left unchanged.
void ParseTextWithSize(const std::u16string& name, std::u16string& text, TSize& size);

}  // namespace qv
