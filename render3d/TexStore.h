// Textures attached to images, as tags of their bitmap stores, so that a texture lives
// as long as its image and every draw of it shares it: per drawer and mip level for
// the slide drawer (TTexStore), per texture manager for the drawn forms (TImageTexStore).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging/Image.h"
#include "render3d/TiledTexture.h"

namespace qv {

struct TTexKey {
  int32_t Level = 0;
  int32_t GridColumns = 0, GridRows = 0;
  bool Grid = false;
  bool Premultiplied = false;
};

class TTexItem : public TRefObject {
  QV_CLASS(TTexItem, TRefObject)
 public:
  void Destroy() override;
  bool Matches(const TTextureManager6* manager, const TTexKey& key) const;
  TTextureManager6* Manager = nullptr;  // not counted
  TMultiTexture6* Texture = nullptr;    // counted
  TTexKey Key;
  TTexItem* Next = nullptr;             // counted by the bucket
};

// A tag of an image's bitmap store: eight buckets by level mod 8.
class TTexStore : public TRefObject {
  QV_CLASS(TTexStore, TRefObject)
 public:
  void Destroy() override;
  std::mutex Lock;
  TTexItem* Buckets[8] = {};
  static int32_t BucketOf(int32_t level) { return ((level % 8) + 8) % 8; }
};

// The store tag of an image; made when missing and asked for.
TTexStore* GetTexStore(TImage* image, bool create);

// One per slide drawer: its screen and texture manager.
class TTextureSource : public TRefObject {
  QV_CLASS(TTextureSource, TRefObject)
 public:
  explicit TTextureSource(T3DScreen* screen);
  void Destroy() override;
  // The image's texture for this drawer and key; owned by the image's store.
  TMultiTexture6* GetTexture(TImage* image, const TTexKey& key);
  T3DScreen* Screen;
  TTextureManager6* Manager = nullptr;  // owned
};

class TImageTexStore;

class TImageTex : public TMultiTexture6 {
  QV_CLASS(TImageTex, TMultiTexture6)
 public:
  TImageTex(TTextureManager6* manager, TImageTexStore* store);
  void Destroy() override;
  TImageTexStore* Store = nullptr;  // nil once the store is gone
  int32_t StoreIndex = -1;
};

// A tag of an image's bitmap store: one texture per texture manager.
class TImageTexStore : public TRefObject {
  QV_CLASS(TImageTexStore, TRefObject)
 public:
  void Destroy() override;
  void RemoveItem(TImageTex* item);
  std::recursive_mutex Lock;
  std::vector<TImageTex*> Items;  // counted
};

TImageTexStore* GetImageTexStore(TImage* image);
TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image);

}  // namespace qv
