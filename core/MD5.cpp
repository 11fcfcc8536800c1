/*
 * Computes MD5 digests over data that may arrive in pieces. MD5Init sets the start state,
 * MD5Update runs Transform on each full 64-byte block and keeps the remainder in Buffer, and
 * MD5Final pads, writes the digest and wipes the context. A context therefore needs MD5Init again
 * before it is reused.
 */
#include "core/MD5.h"

#include <cstring>

#include "core/ByteOrder.h"

namespace qv {

namespace {

// n must lie in 1 to 31, as a shift by 32 is undefined; the values in kShift run from 4 to 23.
inline uint32_t RotL(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // The words move round one place per step and only b gets a newly mixed value; t keeps the old
    // d, which becomes a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + RotL(a + f + kSine[i] + x[g], kShift[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof(context));
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& context, const void* data, int32_t start, int32_t count) {
  // The context stays unchanged here, so MD5Digest on null data yields the digest of an empty
  // message.
  if (!data || start < 0 || count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data) + start;
  uint32_t used = (context.Count[0] >> 3) & 63;
  uint32_t bitsLow = uint32_t(count) << 3;
  context.Count[0] += bitsLow;
  // An unsigned sum smaller than its addend has wrapped, so it carries into the high word. The
  // next line adds the three bits the shift dropped: a count of 536870912 gives 0 low and 1 high.
  if (context.Count[0] < bitsLow) ++context.Count[1];
  context.Count[1] += uint32_t(count) >> 29;

  uint32_t n = uint32_t(count);
  if (used) {
    uint32_t take = 64 - used;
    if (n < take) {
      std::memcpy(context.Buffer + used, p, n);
      return;
    }
    std::memcpy(context.Buffer + used, p, take);
    Transform(context.State, context.Buffer);
    p += take;
    n -= take;
  }
  while (n >= 64) {
    Transform(context.State, p);
    p += 64;
    n -= 64;
  }
  if (n) std::memcpy(context.Buffer, p, n);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  uint8_t bits[8];
  // The length is saved before padding, because MD5Update counts the padding bytes too.
  WriteLE32(bits, context.Count[0]);
  WriteLE32(bits + 4, context.Count[1]);
  uint32_t used = (context.Count[0] >> 3) & 63;
  // Padding leaves exactly 8 bytes of a block for the length: used 3 takes 53 bytes, while used 60
  // takes 60 and runs into a second block. The longest case, used 56, takes 64, the size of
  // kPadding.
  uint32_t padLen = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, 0, int32_t(padLen));
  MD5Update(context, bits, 0, 8);
  for (int i = 0; i < 4; ++i) WriteLE32(digest.data() + 4 * i, context.State[i]);
  // The context may hold secrets: wipe it in a way the optimiser keeps.
  volatile uint8_t* w = reinterpret_cast<volatile uint8_t*>(&context);
  for (std::size_t i = 0; i < sizeof(context); ++i) w[i] = 0;
}

void MD5Digest(TMD5Digest& digest, const void* data, int32_t start, int32_t count) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, start, count);
  MD5Final(digest, context);
}

}  // namespace qv
