/*
 * Maps names to bitmap stores through a hash table whose chained entries are reference-counted
 * links. Put hangs a link on its store as a tag, and that tag holds the link's reference, so a
 * dying store takes its entry out of the table through the link's Destroy. Remove and Clear
 * therefore detach the tag before they release the link. Lookups hand out the store pointer
 * without adding a reference.
 */
#include "codecs/ImageCache.h"

#include "core/Exceptions.h"
#include "core/List.h"
#include "imaging/Image.h"

namespace qv {

// Runs when the last reference goes, from Remove or from the death of the store. A link whose
// Owner is already nil, as Clear leaves it, skips the search and touches neither the chain nor the
// count.
void TImageLink::Destroy() {
  if (TImageCache* cache = Owner) {
    Owner = nullptr;
    if (cache->FBucketCount > 0) {
      TImageLink** p = &cache->FBuckets[static_cast<uint32_t>(Hash) & (cache->FBucketCount - 1)];
      while (*p && *p != this) p = &(*p)->Next;
      if (*p) {
        *p = Next;
        cache->FCount--;
      }
    }
  }
  Next = nullptr;
  Name = TByteString();
  Store = nullptr;
  TRefObject::Destroy();
}

void TImageCache::Destroy() {
  Clear();
  TRefObject::Destroy();
}

static bool SameName(const TByteString& a, const TByteString& b) {
  int32_t n = a.Length();
  if (n != b.Length()) return false;
  return n == 0 || std::equal(a.Data(), a.Data() + n, b.Data());
}

// The bucket is the hash masked with the bucket count minus one, which works only because the
// count is a power of two: 32, then doubled.
TImageLink* TImageCache::FindLink(const TByteString& name, bool create) {
  if (FCount < 1 && !create) return nullptr;
  int32_t h = static_cast<int32_t>(name.Hash());
  if (FCount >= 1) {
    for (TImageLink* l = FBuckets[static_cast<uint32_t>(h) & (FBucketCount - 1)]; l; l = l->Next)
      if (SameName(l->Name, name)) return l;
  }
  if (!create) return nullptr;
  // Grows before the new link is chained: the 33rd name turns 32 buckets into 64. Stored hashes
  // are enough to move the old links; no name is hashed again.
  if (FCount >= FBucketCount) {
    int32_t grown = FBucketCount == 0 ? 32 : FBucketCount * 2;
    std::vector<TImageLink*> buckets(grown, nullptr);
    for (TImageLink* chain : FBuckets) {
      while (chain) {
        TImageLink* next = chain->Next;
        TImageLink*& head = buckets[static_cast<uint32_t>(chain->Hash) & (grown - 1)];
        chain->Next = head;
        head = chain;
        chain = next;
      }
    }
    FBuckets.swap(buckets);
    FBucketCount = grown;
  }
  auto* link = new TImageLink();
  link->Owner = this;
  link->Hash = h;
  link->Name = TByteString::FromBytes(
      std::string_view(reinterpret_cast<const char*>(name.Data()), static_cast<std::size_t>(name.Length())));
  TImageLink*& head = FBuckets[static_cast<uint32_t>(h) & (FBucketCount - 1)];
  link->Next = head;
  head = link;
  FCount++;
  return link;
}

void TImageCache::Put(const TByteString& name, TBitmapStore* store) {
  // Checked before FindLink, which would otherwise leave a link without a store in the table.
  if (!store) throw TCommonException("TImageCache.Put: no store");
  TImageLink* link = FindLink(name, true);
  // The old store gives the link up; the link's one reference moves to the new store.
  if (link->Store) TBitmapStore::RemoveTag(link->Store, link);
  TBitmapStore::AddTag(store, link);
  link->Store = store;
}

bool TImageCache::Remove(const TByteString& name) {
  TImageLink* link = FindLink(name, false);
  if (!link) return false;
  // Detached first, so the store's later death does not release it a second time.
  if (link->Store) TBitmapStore::RemoveTag(link->Store, link);
  // The link unchains itself in Destroy, which also lowers FCount.
  TRefObject::Release(link);
  return true;
}

TBitmapStore* TImageCache::Get(const TByteString& name) {
  TImageLink* link = FindLink(name, false);
  return link ? link->Store : nullptr;
}

void TImageCache::PutImage(const TByteString& name, TImage* image) {
  if (image)
    Put(name, image->Store());
  else
    Remove(name);
}

TImage* TImageCache::GetImage(const TByteString& name) {
  TBitmapStore* store = Get(name);
  return store ? new TImage(store) : nullptr;
}

void TImageCache::Clear() {
  for (TImageLink*& chain : FBuckets) {
    while (chain) {
      TImageLink* link = chain;
      chain = link->Next;
      link->Next = nullptr;
      // Without an owner the link's Destroy leaves the chains alone while this loop is still
      // walking them.
      link->Owner = nullptr;
      if (link->Store) TBitmapStore::RemoveTag(link->Store, link);
      TRefObject::Release(link);
    }
  }
  FCount = 0;
  FBucketCount = 0;
  FBuckets.clear();
}

}  // namespace qv
