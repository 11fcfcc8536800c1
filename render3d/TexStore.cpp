/*
 * Finds or builds the tiled textures of an image. Both kinds of store are tags found by class
 * through FindOrMakeTag. TTextureSource::GetTexture searches a bucket chain, builds a missing
 * texture with the store unlocked and searches again before linking it. GetImageTex searches a
 * flat list, which textures join in their constructor and leave through RemoveItem. The pointers
 * handed out stay owned by the store.
 */
#include "render3d/TexStore.h"

#include "core/List.h"
#include "imaging/SysBitmap.h"

namespace qv {

void TTexItem::Destroy() {
  TRefObject::Free(Texture);
  Texture = nullptr;
  TRefObject::Destroy();
}

// Column and row counts matter only for grid keys; two plain keys that differ there still share a
// texture.
bool TTexItem::Matches(const TTextureManager6* manager, const TTexKey& key) const {
  return Manager == manager && Key.Level == key.Level && Key.Grid == key.Grid &&
         Key.Premultiplied == key.Premultiplied &&
         (!key.Grid || (Key.GridColumns == key.GridColumns && Key.GridRows == key.GridRows));
}

void TTexStore::Destroy() {
  for (TTexItem*& head : Buckets) {
    while (head) {
      TTexItem* next = head->Next;
      head->Free();
      head = next;
    }
  }
  TRefObject::Destroy();
}

namespace {
template <class T>
T* FindOrMakeTag(TImage* image, bool create) {
  if (!image || !image->Store()) return nullptr;
  TBitmapStore* store = image->Store();
  // The search and the insertion happen under one tag lock, so two threads cannot each add a tag
  // of the same class.
  TList* tags = store->LockTags(create);
  T* found = nullptr;
  int32_t index;
  if (tags && tags->FindClass(T::StaticClassInfo(), index)) found = static_cast<T*>(tags->GetItem(index));
  if (!found && create && tags) {
    found = Create<T>();
    tags->Add(found);
  }
  store->UnlockTags();
  return found;
}
}  // namespace

TTexStore* GetTexStore(TImage* image, bool create) { return FindOrMakeTag<TTexStore>(image, create); }

TTextureSource::TTextureSource(T3DScreen* screen) : Screen(screen), Manager(Create<TTextureManager6>(screen)) {}

void TTextureSource::Destroy() {
  TRefObject::Free(Manager);
  Manager = nullptr;
  TRefObject::Destroy();
}

TMultiTexture6* TTextureSource::GetTexture(TImage* image, const TTexKey& key) {
  TTexStore* store = GetTexStore(image, true);
  if (!store) return nullptr;
  const int32_t b = TTexStore::BucketOf(key.Level);
  auto find = [&]() -> TTexItem* {
    for (TTexItem* i = store->Buckets[b]; i; i = i->Next)
      if (i->Matches(Manager, key)) return i;
    return nullptr;
  };
  {
    // The lock covers the search alone and is released before the bitmap is fetched, which is why
    // the search is repeated below.
    std::lock_guard<std::mutex> g(store->Lock);
    if (TTexItem* i = find()) return i->Texture;
  }
  // From level 1 on, a premultiplied key on an image with alpha asks for pfA8r8g8b8; level 0 keeps
  // the image's own format.
  TPixelFormat* format = key.Level >= 1 && key.Premultiplied && image->PixelFormat() && image->PixelFormat()->HasAlpha
                             ? pfA8r8g8b8
                             : image->PixelFormat();
  TBitmap* bitmap = image->Store()->GetBitmap(key.Level, format, TSysBitmap::StaticClassInfo());
  if (!bitmap) return nullptr;
  auto* item = Create<TTexItem>();
  item->Manager = Manager;
  item->Key = key;
  item->Texture = Create<TMultiTexture6>(Manager);
  item->Texture->SetSource(bitmap, false, TRect{0, 0, bitmap->Width(), bitmap->Height()}, key.GridColumns,
                           key.GridRows, key.Premultiplied, key.Grid);
  std::lock_guard<std::mutex> g(store->Lock);
  // Another thread may have made the same texture meanwhile: the first one stays.
  if (TTexItem* i = find()) {
    item->Free();
    return i->Texture;
  }
  item->Next = store->Buckets[b];
  store->Buckets[b] = item;
  return item->Texture;
}

// ---- Image textures of the drawn forms -----------------------------------------------

TImageTex::TImageTex(TTextureManager6* manager, TImageTexStore* store) : TMultiTexture6(manager), Store(store) {
  if (store) {
    std::lock_guard<std::recursive_mutex> g(store->Lock);
    StoreIndex = int32_t(store->Items.size());
    store->Items.push_back(this);
  }
}

void TImageTexStore::RemoveItem(TImageTex* item) {
  std::lock_guard<std::recursive_mutex> g(Lock);
  const int32_t i = item->StoreIndex;
  if (i < 0 || i >= int32_t(Items.size()) || Items[i] != item) return;
  // The last item fills the gap: removing slot 1 of 4 moves the item of slot 3 there. When the
  // item is itself the last, the index written here is its own, so it must be reset to -1
  // afterwards.
  Items[i] = Items.back();
  Items[i]->StoreIndex = i;
  Items.pop_back();
  item->Store = nullptr;
  item->StoreIndex = -1;
}

void TImageTex::Destroy() {
  if (Store) Store->RemoveItem(this);
  TMultiTexture6::Destroy();
}

void TImageTexStore::Destroy() {
  std::vector<TImageTex*> items;
  {
    std::lock_guard<std::recursive_mutex> g(Lock);
    items.swap(Items);
    // Clearing the back pointers first keeps TImageTex::Destroy from calling RemoveItem on a store
    // that is being taken down.
    for (TImageTex* t : items) t->Store = nullptr;
  }
  for (TImageTex* t : items) t->Free();
  TRefObject::Destroy();
}

TImageTexStore* GetImageTexStore(TImage* image) { return FindOrMakeTag<TImageTexStore>(image, true); }

TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image) {
  if (!store) return nullptr;
  {
    // RemoveItem takes this lock again inside the loop, so it has to be recursive.
    std::lock_guard<std::recursive_mutex> g(store->Lock);
    for (size_t i = 0; i < store->Items.size();) {
      TImageTex* t = store->Items[i];
      if (t->Manager == manager) return t;
      if (!t->Manager) {
        // Its texture manager is gone: drop it; the last item moved into this slot.
        store->RemoveItem(t);
        t->Free();
        continue;
      }
      ++i;
    }
  }
  TSysBitmap* bitmap = TImage::GetTextureBitmap(image, true, true, false);
  auto* tex = Create<TImageTex>(manager, store);
  // Without a bitmap the texture still exists and is already listed, so the next call for this
  // manager returns it with no source set.
  if (bitmap)
    tex->SetSource(bitmap, false, TRect{0, 0, image->Width(), image->Height()}, 0, 0,
                   bitmap->Format() == pfA8r8g8b8, false);
  return tex;
}

}  // namespace qv
