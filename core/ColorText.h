// The colour notation of settings, project and style texts: a decimal Windows
// colour value, "#RRGGBB", or "r,g,b", each optionally followed by "," and an alpha.
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "core/ColorTypes.h"

namespace qv {

enum : uint8_t { cfDecimal = 0, cfHex = 1, cfComponents = 2 };

// Writes the colour in the chosen form (0 decimal COLORREF, 1 "#RRGGBB", 2 "r,g,b";
// any other selector writes no colour part); with withAlpha and alpha below 255 a
// "," and the decimal alpha follow.
void ColorToText(TByteString& text, TFColorA color, uint8_t format, bool withAlpha);
TByteString ColorToText(TFColorA color, uint8_t format, bool withAlpha);
// Any of the forms; def when the text cannot be read.
TFColorA ParseColorText(const TByteString& text, TFColorA def);
// ParseColorText with the process-wide default colour.
TFColorA TextToColor(const TByteString& text);
TFColorA AnsiTextToColor(const std::string& text);
// One comma-separated item: "#…" is read as hexadecimal (def on a non-hex character)
// and gives true; anything else is read as a decimal 32-bit integer (def when empty
// or not a number) and gives false.
bool ParseColorItem(const TCommaList& items, int32_t index, int32_t def, int32_t& value);

}  // namespace qv
