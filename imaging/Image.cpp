/*
 * Turns streams into pictures in layers: registered loaders make a TBitmapStore, the store makes
 * and caches bitmaps per level and format, and a TImage is a light handle holding a reference to a
 * store. Bitmaps are built when first asked for, and a request for another format or class is met
 * by a converted copy cached beside the first. Bitmaps got from a store stay with it, so callers
 * must not free them and must keep the store or a handle alive while using them. Loaders must be
 * registered after InitImages, which empties the registry.
 */
#include "imaging/Image.h"

#include <algorithm>

#include "core/FileStreams.h"
#include "core/List.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/ColorProfile.h"
#include "imaging/SysBitmap.h"

namespace qv {

std::vector<TImageLoader> ImageLoaders;
// The number of entries in use. The vector is grown ahead of need, so its size may be larger and
// must not be used as the loop limit.
int32_t ImageLoaderCount = 0;
// May be nil, so callers test it before use.
TImageFromBitmapFunc ImageFromBitmapHook = nullptr;
TLevelPostProcess HalfTurnProc = nullptr;
TLevelPostProcess QuarterTurnProc = nullptr;
TLevelPostProcess QuarterTurnBackProc = nullptr;
TLevelChooser DefaultLevelChooser;

// ---- TBitmapStore ----

void TBitmapStore::Destroy() {
  // Bitmaps before FirstOwned are borrowed from whoever made them and are left alone; the ones
  // from there on belong to the store.
  for (TLevelCache& level : FLevels)
    for (int32_t i = std::max(level.FirstOwned, 0); i < level.Count; ++i)
      TRefObject::Free(static_cast<TRefObject*>(level.Bitmaps[i]));
  FLevels.clear();
  if (FTags) {
    FTags->FreeAll();
    FTags->Free();
    FTags = nullptr;
  }
  TRefObject::Free(FColorProfile);
  FColorProfile = nullptr;
  TRefObject::Destroy();
}

// Takes over the caller's reference: none is added here, and Destroy frees it.
void TBitmapStore::SetColorProfile(TColorProfile* profile) {
  TRefObject::Free(FColorProfile);
  FColorProfile = profile;
}

// A nil format or class accepts anything, and the class test also accepts subclasses.
TBitmap* TBitmapStore::IsCompatible(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) {
  if (!bitmap) return nullptr;
  if (format && bitmap->Format() != format) return nullptr;
  if (cls && !bitmap->InheritsFrom(cls)) return nullptr;
  return bitmap;
}

void TBitmapStore::AddLevelBitmap(int32_t level, TBitmap* bitmap) {
  TLevelCache& cache = FLevels[level];
  // The vector's size is the capacity and Count the number in use; the capacity goes 4, 8, 16 and
  // so on.
  if (cache.Count >= static_cast<int32_t>(cache.Bitmaps.size()))
    cache.Bitmaps.resize(cache.Bitmaps.empty() ? 4 : cache.Bitmaps.size() * 2);
  cache.Bitmaps[cache.Count++] = bitmap;
}

TBitmap* TBitmapStore::GetBitmap(int32_t level, TPixelFormat* format, TBitmapClass cls) {
  if (level < 0) return nullptr;
  // The lock is recursive so that a CreateLevel which asks this store for another level on the
  // same thread does not block itself.
  std::lock_guard<std::recursive_mutex> lock(FLevelLock);
  if (static_cast<int32_t>(FLevels.size()) < level + 1) {
    // Doubles until the level fits: level 5 on an empty store gives 8 slots.
    size_t n = FLevels.empty() ? 4 : FLevels.size();
    while (n <= static_cast<size_t>(level)) n *= 2;
    FLevels.resize(n);
  }
  for (int32_t i = 0; i < FLevels[level].Count; ++i)
    if (TBitmap* b = IsCompatible(FLevels[level].Bitmaps[i], cls, format)) return b;
  TBitmap* first;
  // FLevels is indexed afresh at each use, not held by reference, because a nested call from
  // CreateLevel may resize the vector and move its elements.
  if (FLevels[level].Count == 0) {
    TLevelLoad made;
    made.Level = level;
    CreateLevel(made, level, format, cls);
    // Nothing made: nothing is cached, and callers see that there is no picture.
    if (!made.Bitmap) return nullptr;
    AddLevelBitmap(level, made.Bitmap);
    // If the first bitmap is borrowed, ownership starts at index 1, because the converted copies
    // added later are always the store's own.
    FLevels[level].FirstOwned = made.Owned ? 0 : 1;
    if (TBitmap* b = IsCompatible(made.Bitmap, cls, format)) return b;
    first = made.Bitmap;
  } else {
    first = FLevels[level].Bitmaps[0];
  }
  // Without a wanted format only the class was wrong, so the copy keeps the first bitmap's format.
  if (!format) format = first->Format();
  // Copies are made from the first bitmap, not from another copy, so conversion losses do not add
  // up. A failed copy is not cached, and the next request tries again.
  TBitmap* copy = first->CloneAs(format, cls, OnProgress);
  if (!copy) return nullptr;
  AddLevelBitmap(level, copy);
  return copy;
}

// Takes no lock itself; LockTags and AddTag call it with FTagLock held.
TList* TBitmapStore::NeedTags() {
  if (!FTags) FTags = Create<TList>();
  return FTags;
}

// The lock is held on return even when the result is nil, so UnlockTags must follow in each case,
// on the same thread. AddTag must not be called in between on that thread, as this mutex is not
// recursive.
TList* TBitmapStore::LockTags(bool create) {
  // Held until UnlockTags; a failed creation must not leave it held.
  std::unique_lock<std::mutex> lock(FTagLock);
  if (create) NeedTags();
  lock.release();
  return FTags;
}

void TBitmapStore::UnlockTags() { FTagLock.unlock(); }

void TBitmapStore::AddTag(TBitmapStore* store, TObject* tag) {
  // With a nil store the tag is not taken over and stays with the caller; otherwise the store
  // frees it in Destroy.
  if (!store) return;
  std::lock_guard<std::mutex> lock(store->FTagLock);
  store->NeedTags()->Add(tag);
}

TObject* TBitmapStore::FindTag(TBitmapStore* store, const TClassInfo* tagClass) {
  if (!store || !store->FTags) return nullptr;
  std::lock_guard<std::mutex> lock(store->FTagLock);
  int32_t index;
  return store->FTags->FindClass(tagClass, index) ? store->FTags->GetItem(index) : nullptr;
}

bool TBitmapStore::RemoveTag(TBitmapStore* store, TObject* tag) {
  if (!store || !store->FTags) return false;
  std::lock_guard<std::mutex> lock(store->FTagLock);
  return store->FTags->Remove(tag) >= 0;
}

// ---- TImage ----

TImage::TImage(TBitmapStore* store) : FStore(store) {
  if (store) {
    // The handle adds its own reference, so the code that made the store must still release its
    // own.
    TRefObject::AddRef(store);
    FParams = store->Params();
  }
}

void TImage::Destroy() {
  TRefObject::Free(FStore);
  FStore = nullptr;
  // These are the handle's own tags, separate from the store's.
  if (FTags) {
    FTags->FreeAll();
    FTags->Free();
    FTags = nullptr;
  }
  TRefObject::Destroy();
}

// The new handle shares the store and so its bitmaps; no pixels are copied, and this handle's tags
// are not carried over.
TImage* TImage::Clone() { return Create<TImage>(FStore); }

TBitmap* TImage::GetBitmap() { return FStore ? FStore->GetBitmap(0, nullptr, nullptr) : nullptr; }

TList* TImage::GetTags() {
  if (!FTags) FTags = Create<TList>();
  return FTags;
}

TSysBitmap* TImage::GetTextureBitmap(TImage* image, bool allowAlpha, bool keepPremultiplied, bool forcePremultiplied) {
  if (!image || !image->FStore) return nullptr;
  TPixelFormat* f = image->PixelFormat();
  TPixelFormat* wanted;
  // Pictures without usable alpha become R8G8B8. A premultiplied picture with both flags false is
  // asked for as A8R8G8B8, which makes the store convert it.
  if (!allowAlpha || !f || !f->HasAlpha)
    wanted = pfR8G8B8;
  else if (forcePremultiplied || (keepPremultiplied && f->Premultiplied))
    wanted = pfA8r8g8b8;
  else
    wanted = pfA8R8G8B8;
  // Passing the class to GetBitmap is what justifies the downcast. The result still belongs to the
  // store.
  return static_cast<TSysBitmap*>(image->FStore->GetBitmap(0, wanted, TSysBitmap::StaticClassInfo()));
}

// ---- registry ----

std::u16string NormalizeImageExtension(const std::u16string& extension) {
  // "png", "*.png" and " .png" all become ".png"; an empty text or a lone "*" stays empty and gets
  // no dot.
  size_t i = 0;
  while (i < extension.size() && extension[i] <= 32) ++i;
  if (i < extension.size() && extension[i] == u'*') ++i;
  std::u16string rest = extension.substr(i);
  if (!rest.empty() && rest[0] != u'.') rest.insert(rest.begin(), u'.');
  return rest;
}

void RegisterImageLoader(TImageLoadFunc load, const std::vector<std::u16string>& extensions) {
  // Loaders are tried in the order of registration, so of two that share an extension the earlier
  // one gets the stream first.
  const int32_t index = ImageLoaderCount++;
  if (static_cast<int32_t>(ImageLoaders.size()) < ImageLoaderCount) {
    size_t capacity = ImageLoaders.empty() ? 8 : ImageLoaders.size();
    while (capacity <= static_cast<size_t>(index)) capacity *= 2;
    ImageLoaders.resize(capacity);
  }
  TImageLoader& entry = ImageLoaders[index];
  entry.Load = load;
  entry.Extensions.clear();
  for (const std::u16string& e : extensions) entry.Extensions.push_back(NormalizeImageExtension(e));
}

namespace {

// The text from the last "." after the last separator; empty when none.
std::u16string ImageExtensionOf(const std::u16string& name) {
  // The scan stops at a separator, so a dot in a folder name is not taken: "a.b/c" has no
  // extension. Testing before the decrement keeps the unsigned index from wrapping.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == u'.') return name.substr(i);
    if (name[i] == u'\\' || name[i] == u'/') break;
  }
  return std::u16string();
}

bool StartsWithPngSignature(TStream* stream) {
  static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[8] = {};
  const int32_t got = stream->ReadBuf(head, 8);
  // Steps back by the bytes really read, so the loader starts where the check did, even on a
  // stream shorter than 8 bytes.
  if (got > 0) stream->SetPosition(stream->GetPosition() - got);
  return got == 8 && std::equal(head, head + 8, signature);
}

}  // namespace

TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  std::u16string ext = name.empty() ? std::u16string() : ImageExtensionOf(name);
  if (ext == u".bmp" && StartsWithPngSignature(stream)) ext = u".png";
  auto hold = Ref<TStream>(stream);  // the lookup's own reference
  for (int32_t i = 0; i < ImageLoaderCount; ++i) {
    const TImageLoader& entry = ImageLoaders[i];
    // Without an extension each loader matches, so unnamed data is offered to them in turn until
    // one accepts it.
    bool matches = ext.empty();
    for (size_t k = 0; !matches && k < entry.Extensions.size(); ++k)
      matches = CompareStrings(entry.Extensions[k], ext, true) == 0;
    if (!matches || !entry.Load) continue;
    // A loader that returns nil must leave the caller's reference alone and put the position back:
    // the next loader gets the same stream as it stands, and it is freed below if owned.
    if (TBitmapStore* store = entry.Load(stream, name, owns, chooser)) return store;
  }
  hold.Reset();
  // With owns set the stream is used up on failure too, so the caller must not free it after a nil
  // result.
  if (owns) stream->Free();
  return nullptr;
}

TImage* LoadImageFromStream(TStream* stream, const std::u16string& name, bool owns) {
  TBitmapStore* store = LoadBitmapStore(stream, name, owns, DefaultLevelChooser);
  if (!store) return nullptr;
  // Adopt takes the loader's reference and drops it on return, leaving the new image as the
  // holder; it also frees the store if creating the image throws.
  auto hold = Ref<TBitmapStore>::Adopt(store);
  return Create<TImage>(store);
}

TImage* LoadImageFromPath(const std::u16string& path) {
  try {
    TStream* stream = OpenReadStreamHook ? OpenReadStreamHook(path) : nullptr;
    if (!stream) return nullptr;
    return LoadImageFromStream(stream, path, true);
  } catch (...) {
    return nullptr;
  }
}

TImage* LoadImageFromString(const std::string& bytes, const std::u16string& name) {
  try {
    return LoadImageFromStream(Create<TStringStream>(bytes), name, true);
  } catch (...) {
    return nullptr;
  }
}

TDirectBitmap* LoadResourceBitmap32(const std::u16string& name, TImageLoadFunc load) {
  if (!load) return nullptr;
  auto stream = Ref<TStream>::Adopt(LoadResourceStream(name));
  if (!stream) return nullptr;
  // The stream is not handed over: its Ref keeps it until the function returns, after the image
  // and store are done with.
  TBitmapStore* store = load(stream.Get(), name + u".png", false, DefaultLevelChooser);
  if (!store) return nullptr;
  auto* image = Create<TImage>(store);
  TRefObject::Release(store);  // the handle holds it
  TDirectBitmap* out = nullptr;
  if (TBitmap* bitmap = image->GetBitmap()) {
    // The pixels are copied out because the loaded bitmap goes away with its store; the copy is
    // the caller's.
    out = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
    out->CopyFrom(bitmap);
  }
  TRefObject::Free(image);
  return out;
}

bool ReleaseImage(TImage*& image) {
  TImage* held = image;
  // The variable is cleared before the free, so code run by the free cannot reach the old pointer
  // through it.
  image = nullptr;
  if (!held) return false;
  held->Free();
  return true;
}

int32_t ReleaseImages(TImage** images, int32_t length, int32_t count) {
  if (!images || count < 0 || length < 0) return 0;
  const int32_t n = std::min(length, count);
  for (int32_t i = 0; i < n; ++i) ReleaseImage(images[i]);
  // Counts the slots handled, including those that were already nil.
  return n;
}

int32_t GetMipLevelForSize(const TSize& size, int32_t wantedWidth, int32_t wantedHeight) {
  int64_t w = size.cx, h = size.cy;
  int32_t level = -1;
  // Finds the deepest level still larger than wanted on both sides. For 256 x 256 and a wanted 60
  // the sizes 256, 128 and 64 pass, giving level 2. The test is strict: a wanted 64 gives level 1.
  while (w > wantedWidth && h > wantedHeight) {
    // Odd sizes round up, so 5 becomes 3 and a side never reaches 0.
    const int64_t nw = (w + 1) / 2, nh = (h + 1) / 2;
    ++level;
    // A 1 × 1 level halves to itself: there is no deeper level.
    if (nw == w && nh == h) break;
    w = nw;
    h = nh;
  }
  // An image that is not larger than wanted never enters the loop and gets level 0.
  return std::max(level, 0);
}

void InitImages() {
  ImageLoaders.clear();
  ImageLoaderCount = 0;
}

void FinalizeImages() {
  ImageLoaders.clear();
  ImageLoaders.shrink_to_fit();
  ImageLoaderCount = 0;
}

}  // namespace qv
