/*
 * Exercises the texture caches attached to an image. The first test asks two drawers for textures
 * of one image under different keys and expects a repeated key to give the same object. The second
 * keeps one texture per manager and frees a manager in between, so that its entry has to leave the
 * list.
 */
#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "render3d/ScreenTestUtil.h"
#include "render3d/TexStore.h"

using namespace qv;
using namespace qv::test;

namespace {
Ref<TImage> MakeImage(int w, int h) {
  auto b = MakeBitmap(w, h, [](int x, int y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); });
  return Ref<TImage>::Adopt(ImageFromBitmap(b.Detach(), true, u"test"));
}
}  // namespace

TEST(TexStore, TexturesPerDrawerAndKey) {
  auto image = MakeImage(64, 48);
  auto a = MakeRef<TTextureSource>(nullptr);
  auto b = MakeRef<TTextureSource>(nullptr);
  // With false the store is looked up without being made, so this has to run before the first
  // GetTexture.
  EXPECT_EQ(GetTexStore(image.Get(), false), nullptr);
  TTexKey k0;
  TMultiTexture6* ta = a->GetTexture(image.Get(), k0);
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(a->GetTexture(image.Get(), k0), ta);
  TMultiTexture6* tb = b->GetTexture(image.Get(), k0);
  EXPECT_NE(tb, ta);
  EXPECT_EQ(ta->SourceWidth(), 64);

  // Grid columns count only when the grid is on.
  TTexKey cols = k0;
  cols.GridColumns = 3;
  EXPECT_EQ(a->GetTexture(image.Get(), cols), ta);
  TTexKey grid = cols;
  grid.Grid = true;
  grid.GridRows = 2;
  TMultiTexture6* tg = a->GetTexture(image.Get(), grid);
  EXPECT_NE(tg, ta);
  // 64 / 3 columns rounds down to 21; 48 / 2 rows is 24.
  EXPECT_EQ(tg->SourceWidth(), 21);
  EXPECT_EQ(tg->SourceHeight(), 24);

  // Levels 3 and 11 share a bucket, not an item; deeper levels are halved.
  TTexKey l3 = k0, l11 = k0;
  l3.Level = 3;
  l11.Level = 11;
  TMultiTexture6* t3 = a->GetTexture(image.Get(), l3);
  TMultiTexture6* t11 = a->GetTexture(image.Get(), l11);
  ASSERT_NE(t3, nullptr);
  EXPECT_NE(t3, t11);
  // Three halvings: 64, 32, 16, 8.
  EXPECT_EQ(t3->SourceWidth(), 8);
  TTexStore* store = GetTexStore(image.Get(), false);
  ASSERT_NE(store, nullptr);
  int inBucket = 0;
  for (TTexItem* i = store->Buckets[3]; i; i = i->Next) ++inBucket;
  // Level 11 may give no texture, as 64 halved eleven times is below one pixel; then the bucket is
  // expected to hold just the level 3 item.
  EXPECT_EQ(inBucket, t11 ? 2 : 1);
}

TEST(TexStore, ImageTexturesPerManagerAndDroppedWithTheirManager) {
  auto image = MakeImage(32, 32);
  TImageTexStore* store = GetImageTexStore(image.Get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(GetImageTexStore(image.Get()), store);
  auto m1 = MakeRef<TTextureManager6>(nullptr);
  // Held as a plain pointer so that the test decides when it is freed.
  auto* m2 = Create<TTextureManager6>(nullptr);
  TImageTex* t1 = GetImageTex(store, m1.Get(), image.Get());
  TImageTex* t2 = GetImageTex(store, m2, image.Get());
  EXPECT_NE(t1, t2);
  EXPECT_EQ(GetImageTex(store, m1.Get(), image.Get()), t1);
  EXPECT_EQ(store->Items.size(), 2u);
  m2->Free();
  auto m3 = MakeRef<TTextureManager6>(nullptr);
  TImageTex* t3 = GetImageTex(store, m3.Get(), image.Get());
  EXPECT_EQ(store->Items.size(), 2u);  // the orphan went, the new one came
  // Dropping an entry may move others, so StoreIndex must still lead to its own item.
  EXPECT_EQ(store->Items[t3->StoreIndex], t3);
  EXPECT_EQ(store->Items[t1->StoreIndex], t1);
}
