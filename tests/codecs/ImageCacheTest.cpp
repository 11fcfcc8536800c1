/*
 * Checks that an image cache finds stores by name without keeping them alive. Putting a store
 * leaves one tag on it, the link back to the cache, and when the store dies that link takes its
 * entry out. The tests read both ends: Get, Count and BucketCount on the cache, TagCount on the
 * store. Each test holds one reference to every store it makes and has to drop it with
 * TRefObject::Free.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/ImageCache.h"
#include "core/List.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

using namespace qv;

namespace {

// A store over a tiny bitmap; the caller holds its one reference.
TBitmapStore* NewStore() {
  return new TWrapperBitmapStore(u"s", new TDirectBitmap(2, 2, pfA8R8G8B8), true, TLevelChooser());
}

TByteString Key(const std::string& s) { return TByteString::FromBytes(s); }

// A store without a tag list counts as 0; the unlock pairs with the lock in that case too.
int32_t TagCount(TBitmapStore* store) {
  TList* tags = store->LockTags(false);
  int32_t n = tags ? tags->Count() : 0;
  store->UnlockTags();
  return n;
}

}  // namespace

TEST(ImageCache, ReplacingAStoreMovesTheLinkAndAStoreThatDiesLeavesTheCache) {
  auto cache = Ref<TImageCache>::Adopt(new TImageCache());
  TBitmapStore* s1 = NewStore();
  TBitmapStore* s2 = NewStore();
  cache->Put(Key("n"), s1);
  cache->Put(Key("n"), s2);
  EXPECT_EQ(TagCount(s1), 0);
  EXPECT_EQ(TagCount(s2), 1);
  EXPECT_EQ(cache->Get(Key("n")), s2);
  EXPECT_EQ(cache->Count(), 1);

  // A handle from the cache shares the store; when the last one goes, so does the entry.
  TImage* image = cache->GetImage(Key("n"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Store(), s2);
  // This drops only the test's own reference; the handle from GetImage still keeps the store
  // alive, so the entry stays until ReleaseImage.
  TRefObject::Free(s2);
  EXPECT_EQ(cache->Get(Key("n")), s2);
  ReleaseImage(image);
  EXPECT_EQ(cache->Get(Key("n")), nullptr);
  EXPECT_EQ(cache->Count(), 0);
  TRefObject::Free(s1);
}

TEST(ImageCache, RemoveDetachesTheLinkBeforeTheStoreDies) {
  auto cache = Ref<TImageCache>::Adopt(new TImageCache());
  TBitmapStore* store = NewStore();
  cache->Put(Key("a"), store);
  EXPECT_TRUE(cache->Remove(Key("a")));
  EXPECT_FALSE(cache->Remove(Key("a")));
  EXPECT_EQ(TagCount(store), 0);
  EXPECT_EQ(cache->Count(), 0);
  TRefObject::Free(store);  // must not touch the released link
  EXPECT_EQ(cache->Get(Key("a")), nullptr);

  // PutImage(nil) removes; Put(nil) is refused and changes nothing.
  TBitmapStore* other = NewStore();
  cache->Put(Key("b"), other);
  EXPECT_THROW(cache->Put(Key("b"), nullptr), TCommonException);
  EXPECT_EQ(cache->Get(Key("b")), other);
  cache->PutImage(Key("b"), nullptr);
  EXPECT_EQ(cache->Get(Key("b")), nullptr);
  TRefObject::Free(other);
}

TEST(ImageCache, GrowsAt33NamesKeepsEveryNameAndComparesCase) {
  auto cache = Ref<TImageCache>::Adopt(new TImageCache());
  std::vector<TBitmapStore*> stores;
  for (int i = 0; i < 33; ++i) {
    stores.push_back(NewStore());
    cache->Put(Key("name" + std::to_string(i)), stores.back());
    // 32 names still fit in 32 buckets; the Put at i = 32 brings the 33rd name and doubles the
    // table to 64.
    EXPECT_EQ(cache->BucketCount(), i < 32 ? 32 : 64) << i;
  }
  // Every name is looked up again after the doubling, so one lost while the table grows would show
  // here.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(cache->Get(Key("name" + std::to_string(i))), stores[i]) << i;
  EXPECT_EQ(cache->Get(Key("NAME1")), nullptr);
  TBitmapStore* upper = NewStore();
  cache->Put(Key("NAME1"), upper);
  EXPECT_EQ(cache->Get(Key("name1")), stores[1]);
  EXPECT_EQ(cache->Get(Key("NAME1")), upper);
  EXPECT_EQ(cache->Count(), 34);

  // Clearing detaches every link; the stores die later without touching the cache.
  cache->Clear();
  EXPECT_EQ(cache->Count(), 0);
  EXPECT_EQ(TagCount(stores[0]), 0);
  for (TBitmapStore* s : stores) TRefObject::Free(s);
  TRefObject::Free(upper);
}
