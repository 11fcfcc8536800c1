// Evidence that a byte buffer holds UTF-16 text, and in which byte order.
#pragma once
#include <cstdint>

namespace qv {

// Flag values (the same bits as the Windows text probe uses).
constexpr uint16_t UTF16_ASCII = 0x0001;
constexpr uint16_t UTF16_STATISTICS = 0x0002;
constexpr uint16_t UTF16_CONTROLS = 0x0004;
constexpr uint16_t UTF16_SIGNATURE = 0x0008;
constexpr uint16_t UTF16_REVERSE_ASCII = 0x0010;
constexpr uint16_t UTF16_REVERSE_STATISTICS = 0x0020;
constexpr uint16_t UTF16_REVERSE_CONTROLS = 0x0040;
constexpr uint16_t UTF16_REVERSE_SIGNATURE = 0x0080;
constexpr uint16_t UTF16_ILLEGAL_CHARS = 0x0100;
constexpr uint16_t UTF16_ODD_LENGTH = 0x0200;
constexpr uint16_t UTF16_NULL_BYTES = 0x1000;

// Masks the text readers pass: little-endian evidence, big-endian evidence.
constexpr uint16_t UTF16_LE_MASK = 0xFF0F;
constexpr uint16_t UTF16_BE_MASK = 0x00F0;

// Looks at bytes[start .. start + count - 1] (the caller guarantees they exist).
// 0 means "not UTF-16 text"; otherwise flags of the little-endian group (bits 0-3)
// or of the big-endian group (bits 4-7), further restricted to the mask when the
// mask's low byte is not 0.
uint16_t DetectUTF16Encoding(const uint8_t* bytes, int32_t start, int32_t count, uint16_t mask);

}  // namespace qv
