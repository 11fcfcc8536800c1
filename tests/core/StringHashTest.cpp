/*
 * Tests the string hash table: its hash function, its growth and reuse of freed items, and its
 * keys as plain bytes. The last test runs random puts, deletes and lookups on the table and on a
 * std::map side by side, with the map giving the right answer.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "core/StringHash.h"

using namespace qv;

TEST(StringHash, HashFunction) {
  EXPECT_EQ(StringHashOf(""), 0);
  EXPECT_EQ(StringHashOf("a"), 0x61);
  EXPECT_EQ(StringHashOf("ab"), 0x61 * 16 + 0x62);
  // Long keys fold the top four bits back in and stay non-negative.
  uint32_t h = 0;
  // Works the hash out again: shift by 4, add the byte, xor the top four bits into bits 4 to 7,
  // then clear them, so the result stays below 2^28. Unsigned bytes keep values above 127 from
  // counting as negative.
  for (unsigned char b : std::string("abcdefghijklmnop")) {
    h = (h << 4) + b;
    uint32_t g = h & 0xF0000000u;
    if (g) h = (h ^ (g >> 24)) & ~g;
  }
  EXPECT_EQ(StringHashOf("abcdefghijklmnop"), int32_t(h));
  EXPECT_GE(StringHashOf("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), 0);
}

TEST(StringHash, GrowthAndReuse) {
  TStringHash t;
  StringHashInit(t);
  EXPECT_EQ(t.Capacity, 0);
  EXPECT_EQ(StringHashGet(t, "x", -1), -1);
  EXPECT_FALSE(StringHashDelete(t, "x"));
  StringHashPut(t, "k0", 0);
  EXPECT_EQ(t.Capacity, 16);
  for (int i = 1; i < 16; ++i) StringHashPut(t, "k" + std::to_string(i), i);
  EXPECT_EQ(t.Capacity, 16);
  StringHashPut(t, "k3", 33);  // existing key: no growth
  EXPECT_EQ(t.Capacity, 16);
  StringHashPut(t, "k16", 16);  // the 17th distinct key
  EXPECT_EQ(t.Capacity, 32);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(StringHashGet(t, "k" + std::to_string(i), -1), i == 3 ? 33 : i);

  // Fill to 32, delete one, add one: the freed item is reused without growth.
  for (int i = 17; i < 32; ++i) StringHashPut(t, "k" + std::to_string(i), i);
  EXPECT_EQ(t.Used, 32);
  EXPECT_TRUE(StringHashDelete(t, "k5"));
  EXPECT_FALSE(StringHashDelete(t, "k5"));
  EXPECT_EQ(StringHashGet(t, "k5", -1), -1);
  // Items fill in the order their keys were added, so k5 sits at index 5.
  EXPECT_EQ(t.Items[5].Key, "");
  EXPECT_EQ(t.Items[5].Hash, 1);
  StringHashPut(t, "new", 99);
  EXPECT_EQ(t.Capacity, 32);
  EXPECT_EQ(t.Used, 32);
  EXPECT_EQ(t.Items[5].Key, "new");
  EXPECT_EQ(StringHashGet(t, "new", -1), 99);

  StringHashClear(t);
  EXPECT_EQ(t.Capacity, 0);
  EXPECT_EQ(StringHashGet(t, "new", -1), -1);
}

TEST(StringHash, KeysAreExactBytes) {
  TStringHash t;
  StringHashPut(t, "Key", 1);
  StringHashPut(t, "key", 2);
  StringHashPut(t, "", 3);
  // The length is given because the literal alone would end at its zero byte. The lookup of "a"
  // below must then miss.
  StringHashPut(t, std::string("a\0b", 3), 4);
  EXPECT_EQ(StringHashGet(t, "Key", 0), 1);
  EXPECT_EQ(StringHashGet(t, "key", 0), 2);
  EXPECT_EQ(StringHashGet(t, "", 0), 3);
  EXPECT_EQ(StringHashGet(t, std::string("a\0b", 3), 0), 4);
  EXPECT_EQ(StringHashGet(t, "a", 0), 0);
  // UTF-16 keys are stored as UTF-8.
  StringHashPutW(t, u"Größe", 5);
  // The literal is split so that the 'e' isn't taken as another digit of the hex escape.
  EXPECT_EQ(StringHashGet(t, "Gr\xc3\xb6\xc3\x9f" "e", 0), 5);
  EXPECT_EQ(StringHashGetW(t, u"Größe", 0), 5);
  EXPECT_EQ(StringHashGetW(t, u"GRÖSSE", 0), 0);
}

// Random puts and deletes against a std::map, including keys that share buckets.
TEST(StringHash, AgreesWithAMapUnderChurn) {
  std::mt19937 rng(7);
  TStringHash t;
  std::map<std::string, int32_t> ref;
  for (int step = 0; step < 20000; ++step) {
    std::string key = "key" + std::to_string(rng() % 600);
    int op = int(rng() % 3);
    if (op == 0) {
      int32_t v = int32_t(rng());
      StringHashPut(t, key, v);
      ref[key] = v;
    } else if (op == 1) {
      // erase returns 0 or 1, so both sides must agree on whether the key was there.
      EXPECT_EQ(StringHashDelete(t, key), ref.erase(key) == 1);
    } else {
      auto it = ref.find(key);
      ASSERT_EQ(StringHashGet(t, key, -7), it == ref.end() ? -7 : it->second);
    }
  }
  for (const auto& [k, v] : ref) EXPECT_EQ(StringHashGet(t, k, -7), v);
  // At most 600 distinct keys exist, so Used stays this low only if deleted items are reused.
  EXPECT_LE(t.Used, 1024);
}
