// Remembers which bitmap store was loaded under which name, without keeping the stores
// alive: each entry is a tag of its store and leaves the cache when the store dies.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

class TBitmapStore;
class TImage;
class TImageCache;

class TImageLink : public TRefObject {
  QV_CLASS(TImageLink, TRefObject)
 public:
  // Unchains itself from its cache.
  void Destroy() override;

  TImageLink* Next = nullptr;
  TImageCache* Owner = nullptr;
  int32_t Hash = 0;
  TByteString Name;
  TBitmapStore* Store = nullptr;  // not counted: the store holds the link
};

// Takes no lock: stores linked here must be released on the thread that uses the cache.
class TImageCache : public TRefObject {
  QV_CLASS(TImageCache, TRefObject)
 public:
  void Destroy() override;
  virtual bool Remove(const TByteString& name);
  // A nil store raises TCommonException; nothing changes.
  virtual void Put(const TByteString& name, TBitmapStore* store);
  virtual TBitmapStore* Get(const TByteString& name);
  // Nil image: Remove.
  void PutImage(const TByteString& name, TImage* image);
  // A new handle (the caller's) on the linked store, or nil.
  TImage* GetImage(const TByteString& name);
  void Clear();
  TImageLink* FindLink(const TByteString& name, bool create);

  int32_t Count() const { return FCount; }
  int32_t BucketCount() const { return FBucketCount; }

 private:
  friend class TImageLink;
  std::vector<TImageLink*> FBuckets;
  int32_t FBucketCount = 0;
  int32_t FCount = 0;
};

}  // namespace qv
