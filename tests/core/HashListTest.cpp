/*
 * Tests a string-keyed hash list whose buckets hold chains of entries, each entry carrying values.
 * The tests cover the hash itself, chain order and links, the cache of the last lookup, and who
 * frees the values. Adding a key creates its bucket on demand, and a later lookup walks from hash
 * to bucket to entry. Small subclasses make the hidden parts visible: one counts hash
 * computations, others count destroyed values. Single-bucket lists force keys to share a chain
 * where the order matters.
 */
#include "core/HashList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Counts the hashes it computes.
class TCountingList : public THashList {
  QV_CLASS(TCountingList, THashList)
 public:
  using THashList::THashList;
  // Calls to HashOf so far, whether made by the list or by a test directly.
  int Hashes = 0;
  // Works only because the list calls HashOf through the virtual method. It forwards to the base
  // hash, so keys land in the same buckets as in a plain list.
  uint32_t HashOf(const std::u16string& key) override {
    ++Hashes;
    return THashList::HashOf(key);
  }
};

// Collects the keys front to back and checks the back links on the way. After the loop prev is the
// final entry, which must be the one the bucket calls last. A null bucket gives an empty result.
std::vector<std::u16string> Chain(THashItem* bucket) {
  std::vector<std::u16string> keys;
  TKeyItem* prev = nullptr;
  for (TKeyItem* e = bucket ? bucket->First() : nullptr; e; e = e->Next()) {
    EXPECT_EQ(e->Prev(), prev);
    EXPECT_EQ(e->Bucket(), bucket);
    keys.push_back(e->Key());
    prev = e;
  }
  if (bucket) {
    EXPECT_EQ(bucket->Last(), prev);
  }
  return keys;
}

// A counted value that reports its real end, not each release: the counter moves only when the
// last reference goes. The int belongs to the test and must outlive the value.
class TValue : public TRefObject {
  QV_CLASS(TValue, TRefObject)
 public:
  explicit TValue(int* destroyed) : FDestroyed(destroyed) {}
  void Destroy() override {
    // Counts before calling the base, while the object's own field is certain to be readable.
    ++*FDestroyed;
    TRefObject::Destroy();
  }

 private:
  int* FDestroyed;
};

// The counterpart without a reference count. It has to be deleted, so it counts in its destructor.
class TPlainValue : public TObject {
 public:
  explicit TPlainValue(int* destroyed) : FDestroyed(destroyed) {}
  ~TPlainValue() override { ++*FDestroyed; }

 private:
  int* FDestroyed;
};

TEST(HashListTest, KeyHash) {
  // The bucket count plays no part here, since HashOf is called directly. For "AB" the expected
  // value is 0x41 * 16 + 0x42 = 0x452.
  auto l = MakeRef<THashList>(1);
  struct TCase {
    std::u16string Key;
    uint32_t Hash;
  } cases[] = {
      {u"", 0},
      {u"A", 0x41},
      {u"AB", 0x452},
      {u"abcdefghij", 0xABAA66A},  // the top bits fold back in
      {u"The quick brown fox", 0x3BA7E18},
      {u"\u0141\u0142", 0x452},  // only the low byte of each unit counts
  };
  for (auto& c : cases) EXPECT_EQ(l->HashOf(c.Key), c.Hash);
}

TEST(HashListTest, EntriesChainInInsertionOrder) {
  auto l = MakeRef<THashList>(1);
  // With one bucket the four keys must share a chain, whatever their hashes.
  for (auto k : {u"one", u"two", u"three", u"four"}) l->Add(k);
  EXPECT_EQ(Chain(l->Bucket(0)), (std::vector<std::u16string>{u"one", u"two", u"three", u"four"}));
  // The three deletes unlink a middle entry, then the tail, then the head, so each way of patching
  // the links is used.
  EXPECT_TRUE(l->Delete(u"two"));
  EXPECT_TRUE(l->Delete(u"four"));
  EXPECT_TRUE(l->Delete(u"one"));
  EXPECT_EQ(Chain(l->Bucket(0)), (std::vector<std::u16string>{u"three"}));
  // Adding after the deletes shows that the bucket's last pointer was moved back to "three".
  l->Add(u"five");
  EXPECT_EQ(Chain(l->Bucket(0)), (std::vector<std::u16string>{u"three", u"five"}));
  EXPECT_FALSE(l->Delete(u"two"));
}

TEST(HashListTest, ZeroBucketsMeansOne) {
  auto l = MakeRef<THashList>(0);
  EXPECT_EQ(l->BucketCount(), 1);
  EXPECT_EQ(l->Bucket(0), nullptr);  // created on first use
  TKeyItem* a = l->Add(u"a");
  TKeyItem* b = l->Add(u"b");
  EXPECT_NE(a, b);
  TKeyItem* found = nullptr;
  EXPECT_TRUE(l->Find(u"a", found));
  EXPECT_EQ(found, a);
  EXPECT_TRUE(l->Exists(u"b"));
  EXPECT_FALSE(l->Exists(u"c"));
  // A negative count is raised to one bucket as well.
  EXPECT_EQ(MakeRef<THashList>(-4)->BucketCount(), 1);
}

TEST(HashListTest, BucketIsHashModCount) {
  auto l = MakeRef<THashList>(65);  // the hash of "A" is 65
  // With 65 buckets, 65 % 65 = 0 puts "A" in the first bucket and 66 % 65 = 1 puts "B" in the
  // next.
  l->Add(u"A");
  l->Add(u"B");
  EXPECT_EQ(Chain(l->Bucket(0)), (std::vector<std::u16string>{u"A"}));
  EXPECT_EQ(Chain(l->Bucket(1)), (std::vector<std::u16string>{u"B"}));
  // Looking at a bucket does not create it, and an index equal to the count yields null.
  for (int32_t i = 2; i < 65; ++i) EXPECT_EQ(l->Bucket(i), nullptr);
  EXPECT_EQ(l->Bucket(65), nullptr);
}

TEST(HashListTest, SameHashDifferentKeys) {
  auto l = MakeRef<THashList>(16);
  // Both keys hash to 0x452, so they share a bucket and only a comparison of the full text can
  // tell them apart.
  TKeyItem* ab = l->Add(u"AB");
  TKeyItem* other = l->Add(u"\u0141\u0142");
  EXPECT_NE(ab, other);
  EXPECT_EQ(ab->Bucket(), other->Bucket());
  TKeyItem* found = nullptr;
  EXPECT_TRUE(l->Find(u"AB", found));
  EXPECT_EQ(found, ab);
  EXPECT_TRUE(l->Find(u"\u0141\u0142", found));
  EXPECT_EQ(found, other);
  EXPECT_FALSE(l->Exists(u"ab"));  // case-sensitive
}

TEST(HashListTest, LookupThenAddHashesOnce) {
  auto l = MakeRef<TCountingList>(8);
  TKeyItem* entry = nullptr;
  // A miss is cached too: the list remembers the key's hash and bucket, and the Add that follows
  // reuses them.
  EXPECT_FALSE(l->Find(u"key", entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(l->Hashes, 1);
  TKeyItem* added = l->Add(u"key");
  EXPECT_EQ(l->Hashes, 1);
  ASSERT_NE(added, nullptr);
  // The cache now holds the new entry, not the earlier miss.
  EXPECT_TRUE(l->Find(u"key", entry));
  EXPECT_EQ(entry, added);
  EXPECT_EQ(l->Hashes, 1);
  bool created = true;
  EXPECT_EQ(l->FindOrAdd(u"key", created), added);
  EXPECT_FALSE(created);
  EXPECT_EQ(Chain(added->Bucket()), (std::vector<std::u16string>{u"key"}));

  // A different key replaces the cached one. The list remembers a single lookup, so asking for
  // "key" again further down costs a third hash.
  EXPECT_NE(l->FindOrAdd(u"other", created), added);
  EXPECT_TRUE(created);
  EXPECT_EQ(l->Hashes, 2);
  l->Exists(u"key");
  EXPECT_EQ(l->Hashes, 3);
}

TEST(HashListTest, DeletingTheCachedEntryEmptiesTheCache) {
  auto l = MakeRef<TCountingList>(4);
  TKeyItem* a = l->Add(u"a");
  l->Add(u"b");
  EXPECT_TRUE(l->Exists(u"a"));
  EXPECT_EQ(l->CachedEntry(), a);

  // Deleting another entry keeps the cache.
  TKeyItem* b = nullptr;
  l->Find(u"b", b);
  // The extra reference keeps b readable after Free, so its cleared bucket can be checked.
  TRefObject::AddRef(b);
  // Makes a the cached entry again before b goes away.
  l->Find(u"a", a);
  b->Free();  // unlinks b even though a reference remains
  EXPECT_EQ(l->CachedEntry(), a);
  EXPECT_FALSE(l->Exists(u"b"));
  EXPECT_EQ(b->Bucket(), nullptr);

  // The failed lookup of "b" took over the cache, so a is looked up once more before it is
  // deleted.
  l->Find(u"a", a);
  EXPECT_TRUE(l->Delete(u"a"));
  EXPECT_EQ(l->CachedEntry(), nullptr);
  EXPECT_EQ(l->CachedBucket(), nullptr);
  int hashes = l->Hashes;
  // Starts non-null to prove that a miss overwrites the output with null.
  TKeyItem* found = reinterpret_cast<TKeyItem*>(1);
  EXPECT_FALSE(l->Find(u"a", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(l->Hashes, hashes + 1);  // looked up afresh

  l = nullptr;  // the list goes before the last reference to b
  EXPECT_EQ(TRefObject::Release(b), 0);
}

TEST(HashListTest, ValuesAreFreedOnlyWhenAsked) {
  // Baseline for the final check, which catches leaked entries, buckets and lists as well as
  // values.
  size_t liveBefore = TRefObject::LiveObjectCount();
  int destroyed = 0;
  auto l = MakeRef<THashList>(8);
  TValue* kept = Create<TValue>(&destroyed);
  // The list takes no reference of its own, so the same value can sit under two keys as long as
  // nobody frees through the list.
  l->Add(u"x")->Add(kept);
  l->Add(u"y")->Add(kept);
  l->Clear(false);
  EXPECT_EQ(destroyed, 0);
  EXPECT_FALSE(l->Exists(u"x"));
  EXPECT_NE(l->Bucket(l->HashOf(u"x") % 8), nullptr);  // buckets stay

  TValue* shared = Create<TValue>(&destroyed);
  // This second reference pays for the release done by Clear(true); the first stays with the test.
  TRefObject::AddRef(shared);
  TKeyItem* x = l->Add(u"x");
  x->Add(Create<TValue>(&destroyed));
  x->Add(new TPlainValue(&destroyed));
  x->Add(nullptr);
  l->Add(u"z")->Add(shared);
  l->Clear(true);
  // The two destroyed are the fresh TValue and the plain object. The null value is skipped, and
  // shared only drops from 2 references to 1.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(shared->RefCount(), 1);

  l->Add(u"d")->Add(shared);
  // Releases the last reference to shared, which brings the count to 3.
  EXPECT_TRUE(l->DeleteWithValues(u"d", true));
  EXPECT_EQ(destroyed, 3);
  EXPECT_FALSE(l->DeleteWithValues(u"d", true));

  l->Add(u"e")->Add(kept);
  EXPECT_TRUE(l->DeleteWithValues(u"e", false));
  l->Add(u"f")->Add(kept);
  l = nullptr;  // destroying the list leaves values alone
  EXPECT_EQ(destroyed, 3);
  kept->Free();
  EXPECT_EQ(TRefObject::LiveObjectCount(), liveBefore);
}

// Derived lists create richer entries.
class TCommand : public TKeyItem {
  QV_CLASS(TCommand, TKeyItem)
 public:
  using TKeyItem::TKeyItem;
  // Exists only in the derived entry, so reading it proves which class was created.
  int Arity = 2;
};
class TCommandList : public THashList {
  QV_CLASS(TCommandList, THashList)
 public:
  TCommandList() : THashList(31) {}
  // The list makes its entries through this virtual method, so overriding it is enough to give Add
  // a richer type.
  TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key) override {
    return Create<TCommand>(bucket, key);
  }
};

TEST(HashListTest, DerivedListsCreateTheirEntries) {
  auto l = MakeRef<TCommandList>();
  TKeyItem* e = l->Add(u"run");
  // Stops the test here on a wrong type, because the static_cast below does not check.
  ASSERT_TRUE(e->Is<TCommand>());
  EXPECT_EQ(static_cast<TCommand*>(e)->Arity, 2);
  EXPECT_EQ(e->Key(), u"run");
}

}  // namespace
}  // namespace qv
