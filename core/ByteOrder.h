// Little-endian reads and writes of unaligned memory, as file formats store their
// numbers. Byte by byte, so they hold on any host and at any alignment.
#pragma once
#include <cstdint>

namespace qv {

inline uint16_t ReadLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t ReadLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t ReadLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(ReadLE32(b)) | (static_cast<uint64_t>(ReadLE32(b + 4)) << 32);
}

inline void WriteLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void WriteLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void WriteLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  WriteLE32(b, static_cast<uint32_t>(v));
  WriteLE32(b + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qv
