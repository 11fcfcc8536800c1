/*
 * Exercises hashed containers by comparing lookups with the state of their indexes. Text arrays
 * and value lists keep items in insertion order beside an index that may be absent, and a lookup
 * has to give the right position either way. Object maps hold pointers whose release depends on
 * which call empties the map, so a counting object tracks destruction.
 */
#include "data/HashedArrays.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TByteString B(const char* s) { return TByteString::FromBytes(s); }

// Eight names fill the storage, so the ninth doubles it to 16 slots and empties the index. The
// next lookup hashes all nine, which HashedCount shows, and the earlier positions must not move.
TEST(TextArray, GrowingPastEightDropsTheIndexAndTheNextLookupRebuildsIt) {
  TTextArray a;
  for (int i = 0; i < 8; ++i) TextArrayAdd(a, B(("name" + std::to_string(i)).c_str()));
  EXPECT_EQ(TextArrayBuildIndex(a), 8);
  EXPECT_EQ(a.HashedCount, 8);
  TextArrayAdd(a, B("ninth"));
  EXPECT_EQ(a.Texts.size(), 16u);
  EXPECT_TRUE(a.HashIndex.empty());
  EXPECT_EQ(TextArrayIndexOf(a, B("ninth"), false, false), 8);
  EXPECT_EQ(a.HashedCount, 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(TextArrayIndexOf(a, B(("name" + std::to_string(i)).c_str()), false, false), i);
}

TEST(TextArray, IgnoreCaseUsesUnicodeFolding) {
  TTextArray a;
  TextArrayAdd(a, B("name"));
  TextArrayAdd(a, B("\xC3\x84rger"));  // Ärger
  EXPECT_EQ(TextArrayIndexOf(a, B("Name"), true, false), 0);
  EXPECT_EQ(TextArrayIndexOf(a, B("Name"), false, false), -1);
  EXPECT_EQ(TextArrayIndexOf(a, B("\xC3\xA4RGER"), true, false), 1);  // äRGER
  // Empty text is neither found nor added, even with the add flag set, so the count stays 2.
  EXPECT_EQ(TextArrayIndexOf(a, B(""), true, true), -1);
  EXPECT_EQ(TextArrayCount(a), 2);
}

TEST(TextArray, AddIfMissingLinksTheNewTextAndInsertDeleteKeepLookupsRight) {
  TTextArray a;
  EXPECT_EQ(TextArrayIndexOf(a, B("x"), false, true), 0);  // no storage yet
  EXPECT_EQ(TextArrayIndexOf(a, B("y"), false, true), 1);
  EXPECT_EQ(a.HashedCount, 2);  // linked at once while the index was complete
  EXPECT_EQ(TextArrayIndexOf(a, B("y"), false, false), 1);

  // Inserting w in front shifts x from 0 to 1, so positions indexed before the insert no longer
  // hold.
  EXPECT_TRUE(TextArrayInsert(a, 0, B("w")));
  EXPECT_EQ(TextArrayIndexOf(a, B("x"), false, false), 1);
  EXPECT_FALSE(TextArrayInsert(a, 5, B("z")));
  EXPECT_TRUE(TextArrayInsert(a, 3, B("z")));  // equal to the count: appends
  // The list w, x, y, z loses w, which leaves z at 2; position 7 is past the end.
  TextArrayDelete(a, 0);
  TextArrayDelete(a, 7);  // ignored
  EXPECT_EQ(TextArrayCount(a), 3);
  EXPECT_EQ(TextArrayIndexOf(a, B("w"), false, false), -1);
  EXPECT_EQ(TextArrayIndexOf(a, B("z"), false, false), 2);
  TextArrayClear(a);
  EXPECT_EQ(TextArrayCount(a), 0);
}

TEST(TextArray, StoresAPrivateCopy) {
  TTextArray a;
  TByteString text = B("abc");
  TextArrayAdd(a, text);
  uint8_t z = 'z';
  // Overwrites the first byte of the caller's string; the stored text must still read abc and be
  // found by it.
  text.WriteAt(0, 1, &z, 0, 0);  // a writer sharing the caller's array
  EXPECT_EQ(a.Texts[0].View(), "abc");
  EXPECT_EQ(TextArrayIndexOf(a, B("abc"), false, false), 0);
}

// Adds one to an outside counter on each Destroy, then runs the inherited one. The counter must
// outlive the object, since only its address is kept.
class Counted : public TRefObject {
  QV_CLASS(Counted, TRefObject)
 public:
  explicit Counted(int* destroyed) : FDestroyed(destroyed) {}
  void Destroy() override {
    ++*FDestroyed;
    TRefObject::Destroy();
  }

 private:
  int* FDestroyed;
};

TEST(ObjMap, ThirtySecondEntryGrowsTheArrayAndEveryKeyStaysFound) {
  int destroyed = 0;
  TObjMap map;
  std::vector<TRefObject*> objects;
  for (int i = 1; i <= 40; ++i) {
    objects.push_back(Create<Counted>(&destroyed));
    EXPECT_EQ(ObjMapAdd(map, B(("Key" + std::to_string(i)).c_str()), objects.back()), i);
    // With 31 entries the array has 33 elements; adding the 32nd takes it to 65, which is 2 * 32 +
    // 1.
    if (i == 31) {
      EXPECT_EQ(map.size(), 33u);
    }
    if (i == 32) {
      EXPECT_EQ(map.size(), 65u);
    }
  }
  EXPECT_EQ(ObjMapCount(map), 40);
  for (int i = 1; i <= 40; ++i) {
    std::string key = "key" + std::to_string(i);
    EXPECT_EQ(ObjMapFind(map, B(key.c_str()), true), objects[i - 1]) << key;
    EXPECT_EQ(ObjMapFind(map, B(key.c_str()), false), nullptr) << key;
    EXPECT_EQ(ObjMapLookup(map, u"KEY" + std::u16string(Latin1ToUnicode(std::to_string(i))), true), objects[i - 1]);
  }
  // Clearing destroys the objects held, unlike ObjMapFree in the next test.
  ObjMapClear(map);
  EXPECT_EQ(destroyed, 40);
  EXPECT_EQ(ObjMapCount(map), 0);
}

TEST(ObjMap, SetReplacesAndReturnsThePreviousObject) {
  int destroyed = 0;
  TObjMap map;
  TRefObject* a = Create<Counted>(&destroyed);
  TRefObject* b = Create<Counted>(&destroyed);
  EXPECT_EQ(ObjMapSet(map, B("Style"), a, true), nullptr);
  EXPECT_EQ(ObjMapSet(map, B("STYLE"), b, true), a);
  EXPECT_EQ(ObjMapCount(map), 1);
  EXPECT_EQ(ObjMapFind(map, B("style"), true), b);
  a->Free();  // handed back to the caller
  ObjMapFree(map);  // does not release b
  EXPECT_EQ(destroyed, 1);
  b->Free();
  EXPECT_EQ(destroyed, 2);
}

TEST(HashedValueList, LinearBelowSixItemsThenIndexed) {
  THashedValueList list;
  for (int i = 0; i < 5; ++i) ValueListAdd(list, B(("Option" + std::to_string(i)).c_str()), i * 10);
  EXPECT_EQ(ValueListIndexOf(list, u"OPTION3"), 3);
  EXPECT_TRUE(list.Index.empty());
  // Five items are searched without an index; with the sixth, the index is in place once a lookup
  // has run.
  ValueListAdd(list, B("Last"), 99);
  EXPECT_EQ(ValueListValueOf(list, u"last"), 99);
  EXPECT_FALSE(list.Index.empty());
  EXPECT_EQ(ValueListIndexOf(list, u"option0"), 0);
  EXPECT_EQ(ValueListValueOf(list, u"missing"), -1);
  EXPECT_EQ(ValueListIndexOf(list, u""), -1);
}

TEST(WideStrLen, CountsToTheTerminator) {
  EXPECT_EQ(WideStrLen(nullptr), 0);
  EXPECT_EQ(WideStrLen(u""), 0);
  EXPECT_EQ(WideStrLen(u"abc"), 3);
}

}  // namespace
}  // namespace qv
