#include <gtest/gtest.h>

#include "core/UString.h"

namespace qv {
namespace {

TEST(UStringUtf8, SupplementaryCharacter) {
  const std::u16string smiley = u"\U0001F600";
  EXPECT_EQ(UnicodeToUTF8(smiley), "\xF0\x9F\x98\x80");
  EXPECT_EQ(UTF8ToUnicode("\xF0\x9F\x98\x80"), smiley);
  EXPECT_EQ(UTF8ToUnicode("\xED\xA0\xBD\xED\xB8\x80"), smiley);
}

}  // namespace
}  // namespace qv
