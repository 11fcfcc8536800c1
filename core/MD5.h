// MD5 message digest (RFC 1321).
#pragma once
#include <array>
#include <cstdint>

namespace qv {

using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  uint32_t State[4];   // chaining words A, B, C, D
  uint32_t Count[2];   // message length in bits: low, high
  uint8_t Buffer[64];  // pending partial block
};

void MD5Init(TMD5Context& context);
// Adds count bytes of data from index start. A negative start or count adds nothing.
void MD5Update(TMD5Context& context, const void* data, int32_t start, int32_t count);
// Pads, appends the bit length and writes the digest; the context is zeroed.
void MD5Final(TMD5Digest& digest, TMD5Context& context);
void MD5Digest(TMD5Digest& digest, const void* data, int32_t start, int32_t count);

}  // namespace qv
