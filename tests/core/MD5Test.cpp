/*
 * Checks the MD5 code against published digests and then against itself. The one-shot digest from
 * DigestOf is the reference for the incremental Init, Update and Final calls, and Hex turns
 * digests into lower-case text so that a mismatch can be read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/MD5.h"

using namespace qv;

namespace {
std::string Hex(const TMD5Digest& d) {
  std::string s;
  // Room for two hex digits and the terminating zero that snprintf writes.
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}
std::string DigestOf(const std::string& text) {
  TMD5Digest d;
  MD5Digest(d, text.data(), 0, int32_t(text.size()));
  return Hex(d);
}
}  // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(MD5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestOf(c.text), c.digest) << '"' << c.text << '"';
}

// Feeding the data in uneven pieces, across block boundaries, gives the same digest.
TEST(MD5, IncrementalUpdatesAndRanges) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += char('a' + i * 7 % 26);
  const std::string whole = DigestOf(text);
  // MD5 works on 64-byte blocks and keeps the last 8 bytes of the final one for the length, so 55,
  // 56, 63, 64 and 65 lie on either side of those limits.
  for (int piece : {1, 3, 55, 56, 63, 64, 65, 200}) {
    TMD5Context ctx;
    MD5Init(ctx);
    // The last piece is cut to what is left: with pieces of 64, the 1000 bytes end in one of 40.
    for (size_t pos = 0; pos < text.size(); pos += size_t(piece))
      MD5Update(ctx, text.data(), int32_t(pos), int32_t(std::min<size_t>(size_t(piece), text.size() - pos)));
    TMD5Digest d;
    MD5Final(d, ctx);
    EXPECT_EQ(Hex(d), whole) << "piece " << piece;
    // The context is wiped after use.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(raw[i], 0);
  }
  // Start selects the bytes; a negative count adds nothing.
  const std::string padded = "xxabcyy";
  TMD5Digest d;
  MD5Digest(d, padded.data(), 2, 3);
  EXPECT_EQ(Hex(d), DigestOf("abc"));
  MD5Digest(d, padded.data(), 0, -4);
  EXPECT_EQ(Hex(d), DigestOf(""));
}
