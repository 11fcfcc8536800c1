// Number texts of generated-image names ("Shadow: ", "Button: ", "PresetedMask:"): written
// and read with "." as the decimal point whatever the locale, and the progress callback
// shape the generators share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// callback(sender, var stop): setting stop ends the loop that is running.
using TGenProgress = TMethod<void(void* sender, bool& stop)>;
// True when the loop may go on (no callback: always).
bool GenProgressGoesOn(const TGenProgress& progress, void* sender);

// Fixed-point text with decimals, trailing zeros and a bare "." removed.
std::u16string KeyFloatText(double value, int32_t decimals);

// Whole-field readers; false (value untouched) when the text is not such a number.
// Floats: optional sign, digits with an optional "." fraction; no exponent, no blanks.
bool ParseKeyFloat(const std::u16string& text, double& value);
bool ParseKeyInt(const std::u16string& text, int32_t& value);

// Cuts text (with ":" appended) from the 1-based start into at most maxFields fields at
// each separator; when maxFields is reached, the last field takes the rest of the text
// up to the appended separator, separators included.
std::vector<std::u16string> SplitKeyFields(const std::u16string& text, int32_t start, char16_t separator,
                                           int32_t maxFields);

}  // namespace qv
