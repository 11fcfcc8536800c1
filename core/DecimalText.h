#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The whole text as a decimal integer with an optional sign; false for anything else
// or a value outside 32 bits (value unchanged then).
bool DecimalToInt32(const std::u16string& text, int32_t& value);

}  // namespace qv
