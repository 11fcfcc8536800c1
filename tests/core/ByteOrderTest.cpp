/*
 * Checks that the ReadLE and WriteLE helpers put the low byte at the lowest address, work at odd
 * offsets and leave neighbouring bytes alone.
 */
#include "core/ByteOrder.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(ByteOrder, ReadsAndWritesLowByteFirstAtAnyOffset) {
  const uint8_t bytes[9] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(ReadLE16(bytes + 1), 0x0201u);
  EXPECT_EQ(ReadLE32(bytes + 1), 0x04030201u);
  EXPECT_EQ(ReadLE64(bytes + 1), 0xF807060504030201ull);
  EXPECT_EQ(ReadLE32(bytes + 5), 0xF8070605u);  // top bit set stays unsigned

  uint8_t out[9] = {};
  WriteLE16(out + 1, 0xBEEF);
  EXPECT_EQ(out[1], 0xEF);
  EXPECT_EQ(out[2], 0xBE);
  WriteLE64(out + 1, 0xF807060504030201ull);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(out[i], bytes[i]) << i;
  EXPECT_EQ(out[0], 0);
  // Overwrites out[3] to out[6], so out[7] must still hold 0x07 from the 64-bit write.
  WriteLE32(out + 3, 0xDEADBEEFu);
  EXPECT_EQ(ReadLE32(out + 3), 0xDEADBEEFu);
  EXPECT_EQ(out[7], 0x07);  // nothing past the four bytes
}
