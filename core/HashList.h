// Hash lists: a multimap from UTF-16 keys to key entries, each entry itself a
// list of values. A fixed number of lazily created buckets hold chains of
// entries in insertion order; a one-entry lookup cache lets "look up, add when
// missing" hash the key once. One thread at a time: even a lookup changes the cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/List.h"
#include "core/RefObject.h"

namespace qv {

class THashList;
class THashItem;

// A key and its values (the list entries, not owned unless freed explicitly).
// It links itself at the end of its bucket's chain when constructed and unlinks
// itself on every Free, also when other references to it remain.
class TKeyItem : public TList {
  QV_CLASS(TKeyItem, TList)
 public:
  TKeyItem(THashItem* bucket, const std::u16string& key);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  const std::u16string& Key() const { return FKey; }
  // The bucket while the entry is linked; nil once it has unlinked itself.
  THashItem* Bucket() const { return FBucket; }
  TKeyItem* Prev() const { return FPrev; }
  TKeyItem* Next() const { return FNext; }

 private:
  friend class THashItem;
  void Unlink();

  THashItem* FBucket;
  TKeyItem* FPrev = nullptr;
  TKeyItem* FNext = nullptr;
  std::u16string FKey;
};

// One bucket: a doubly linked chain of key entries in insertion order.
class THashItem : public TRefObject {
  QV_CLASS(THashItem, TRefObject)
 public:
  explicit THashItem(THashList* owner) : FOwner(owner) {}
  // Frees the entries (values untouched).
  void Destroy() override;
  // Frees the entries from the first on, releasing or freeing their values first
  // when freeValues.
  void Clear(bool freeValues);

  THashList* Owner() const { return FOwner; }
  TKeyItem* First() const { return FFirst; }
  TKeyItem* Last() const { return FLast; }

 private:
  friend class TKeyItem;
  THashList* FOwner;
  TKeyItem* FFirst = nullptr;
  TKeyItem* FLast = nullptr;
};

class THashList : public TRefObject {
  QV_CLASS(THashList, TRefObject)
 public:
  // max(bucketCount, 1) buckets, created on first use.
  explicit THashList(int32_t bucketCount);
  // Frees every bucket from the last to the first (entries go, values stay).
  void Destroy() override;

  // 28-bit hash over the low byte of each UTF-16 unit.
  virtual uint32_t HashOf(const std::u16string& key);
  // The bucket at hash mod bucket count, created on first use.
  virtual THashItem* GetBucket(uint32_t hash);
  // A new entry for the key; it links itself into the bucket.
  virtual TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key);
  // Empties the lookup cache when the cached entry is the given one.
  virtual void ItemRemoved(TKeyItem* entry);
  // Exact equality of the UTF-16 code units.
  virtual bool SameKey(const std::u16string& a, const std::u16string& b);
  virtual bool Exists(const std::u16string& key);
  // The key's entry, created when missing.
  virtual TKeyItem* Add(const std::u16string& key);
  virtual TKeyItem* FindOrAdd(const std::u16string& key, bool& created);
  virtual bool Find(const std::u16string& key, TKeyItem*& entry);

  // The lookup; its result stays in the cache.
  void Locate(const std::u16string& key);
  // Frees the key's entry (its values untouched); false when absent.
  bool Delete(const std::u16string& key);
  // The same, first releasing or freeing the values when freeValues.
  bool DeleteWithValues(const std::u16string& key, bool freeValues);
  // Empties every existing bucket, last to first; the buckets stay.
  void Clear(bool freeValues);

  int32_t BucketCount() const { return static_cast<int32_t>(FBuckets.size()); }
  // The bucket at an index, nil when never used or outside the range.
  THashItem* Bucket(int32_t index) const;
  TKeyItem* CachedEntry() const { return FCachedEntry; }
  THashItem* CachedBucket() const { return FCachedBucket; }

 private:
  void EmptyCache();

  std::vector<THashItem*> FBuckets;
  std::u16string FCachedKey;
  THashItem* FCachedBucket = nullptr;
  TKeyItem* FCachedEntry = nullptr;
};

}  // namespace qv
