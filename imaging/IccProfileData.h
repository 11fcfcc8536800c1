// ICC profiles compiled into the program (made by scripts/icc/make-builtin-profiles).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

extern const uint8_t IccProfileSRGB[];
extern const size_t IccProfileSRGBSize;
extern const uint8_t IccProfileAdobeRGB[];
extern const size_t IccProfileAdobeRGBSize;
extern const uint8_t IccProfileBT2020[];
extern const size_t IccProfileBT2020Size;
extern const uint8_t IccProfileBT2020_G24[];
extern const size_t IccProfileBT2020_G24Size;
extern const uint8_t IccProfileFunkyRGB[];
extern const size_t IccProfileFunkyRGBSize;

}  // namespace qv
