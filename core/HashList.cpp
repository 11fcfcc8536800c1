/*
 * Looks up, adds and removes entries by string key, with all keyed operations passing through
 * Locate. Locate hashes the key, picks a bucket, walks its chain and leaves the outcome in the
 * cache, from which the caller reads it. Entries link themselves into the chain and report their
 * removal to the list, so the cache does not keep a pointer to an entry that has gone.
 */
#include "core/HashList.h"

#include <algorithm>

namespace qv {

// ---------------------------------------------------------------------------
// TKeyItem

TKeyItem::TKeyItem(THashItem* bucket, const std::u16string& key) : FBucket(bucket), FKey(key) {}

// Appends to the chain: after A, a new B gets FPrev = A and becomes FLast. An entry without a
// bucket stays unlinked. The list's cache is not told, so a cached miss is corrected only by
// FindOrAdd.
void TKeyItem::AfterConstruction() {
  TList::AfterConstruction();
  if (!FBucket) return;
  FPrev = FBucket->FLast;
  if (FPrev)
    FPrev->FNext = this;
  else
    FBucket->FFirst = this;
  FBucket->FLast = this;
}

void TKeyItem::BeforeDestruction() {
  Unlink();
  TList::BeforeDestruction();
}

// Runs on every Free; only the first one finds the entry linked.
void TKeyItem::Unlink() {
  // Kept in a local because FBucket is cleared before the owner is notified; the cleared field is
  // what makes later calls return early.
  THashItem* bucket = FBucket;
  if (!bucket) return;
  if (FPrev)
    FPrev->FNext = FNext;
  else
    bucket->FFirst = FNext;
  if (FNext)
    FNext->FPrev = FPrev;
  else
    bucket->FLast = FPrev;
  FPrev = FNext = nullptr;
  FBucket = nullptr;
  if (bucket->FOwner) bucket->FOwner->ItemRemoved(this);
}

// ---------------------------------------------------------------------------
// THashItem

void THashItem::Destroy() {
  // The entries must go first, while the chain and the owner pointer are still usable.
  Clear(false);
  TRefObject::Destroy();
}

void THashItem::Clear(bool freeValues) {
  while (TKeyItem* entry = FFirst) {
    // Has to come before Free, since destroying a TList drops its item pointers without releasing
    // the items.
    if (freeValues) entry->FreeAll();
    entry->Free();  // unlinks itself, so FFirst moves on
  }
}

// ---------------------------------------------------------------------------
// THashList

THashList::THashList(int32_t bucketCount) : FBuckets(static_cast<size_t>(std::max(bucketCount, 1)), nullptr) {}

void THashList::Destroy() {
  for (size_t i = FBuckets.size(); i-- > 0;) {
    TRefObject::Free(FBuckets[i]);
    FBuckets[i] = nullptr;
  }
  // Buckets are gone by now, and a cached miss still points to one: ItemRemoved clears the cache
  // only for a cached entry.
  EmptyCache();
  TRefObject::Destroy();
}

uint32_t THashList::HashOf(const std::u16string& key) {
  uint32_t h = 0;
  for (char16_t c : key) {
    // Shifts in four bits per unit and folds any top nibble back into bits 4 to 7. "ab" gives
    // 0x61, then 0x610 + 0x62 = 0x672. Units that differ only in their high byte hash alike, and
    // SameKey tells them apart.
    h = (h << 4) + (c & 0xFF);
    if (uint32_t top = h & 0xF0000000u) h = (h ^ (top >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

THashItem* THashList::GetBucket(uint32_t hash) {
  // A reference to the slot, so the new bucket is stored in the vector. Hash 0x672 with 16 buckets
  // selects slot 2.
  THashItem*& bucket = FBuckets[hash % FBuckets.size()];
  if (!bucket) bucket = Create<THashItem>(this);
  return bucket;
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, const std::u16string& key) {
  return Create<TKeyItem>(bucket, key);
}

void THashList::ItemRemoved(TKeyItem* entry) {
  if (entry && entry == FCachedEntry) EmptyCache();
}

// An override that treats more keys as equal needs a matching HashOf, because Locate compares only
// within one bucket.
bool THashList::SameKey(const std::u16string& a, const std::u16string& b) { return a == b; }

void THashList::EmptyCache() {
  FCachedKey.clear();
  FCachedBucket = nullptr;
  FCachedEntry = nullptr;
}

void THashList::Locate(const std::u16string& key) {
  if (FCachedBucket && key == FCachedKey) return;  // also a cached miss
  FCachedKey = key;
  // Creates the bucket even when the key is absent, so a mere Exists can allocate.
  FCachedBucket = GetBucket(HashOf(key));
  FCachedEntry = nullptr;
  for (TKeyItem* e = FCachedBucket->First(); e; e = e->Next())
    if (SameKey(e->Key(), key)) {
      FCachedEntry = e;
      break;
    }
}

bool THashList::Exists(const std::u16string& key) {
  Locate(key);
  return FCachedEntry != nullptr;
}

TKeyItem* THashList::Add(const std::u16string& key) {
  bool created;
  return FindOrAdd(key, created);
}

TKeyItem* THashList::FindOrAdd(const std::u16string& key, bool& created) {
  Locate(key);
  created = FCachedEntry == nullptr;
  // Created in the cached bucket: the key is hashed once. The cache then holds
  // the new entry, so a following lookup does not repeat the earlier miss.
  if (created) FCachedEntry = CreateKeyItem(FCachedBucket, key);
  return FCachedEntry;
}

bool THashList::Find(const std::u16string& key, TKeyItem*& entry) {
  Locate(key);
  entry = FCachedEntry;
  return entry != nullptr;
}

bool THashList::Delete(const std::u16string& key) { return DeleteWithValues(key, false); }

bool THashList::DeleteWithValues(const std::u16string& key, bool freeValues) {
  Locate(key);
  // Copied out because freeing the entry resets FCachedEntry.
  TKeyItem* entry = FCachedEntry;
  if (!entry) return false;
  if (freeValues) entry->FreeAll();
  entry->Free();  // unlinks itself and empties the cache
  return true;
}

// A cached bucket stays valid as buckets survive, and a cached entry is dropped through
// ItemRemoved.
void THashList::Clear(bool freeValues) {
  for (size_t i = FBuckets.size(); i-- > 0;)
    if (FBuckets[i]) FBuckets[i]->Clear(freeValues);
}

THashItem* THashList::Bucket(int32_t index) const {
  return (index >= 0 && index < BucketCount()) ? FBuckets[index] : nullptr;
}

}  // namespace qv
