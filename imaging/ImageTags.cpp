/*
 * Attaches a frame-grid tag to a bitmap store's tag list and finds it again by class through an
 * image.
 */
#include "imaging/ImageTags.h"

#include "imaging/Image.h"

namespace qv {

TTilesTag::TTilesTag(TBitmapStore* store) {
  if (store) TBitmapStore::AddTag(store, this);
}

TTilesTag* FindTilesTag(TImage* image) {
  if (!image) return nullptr;
  return static_cast<TTilesTag*>(TBitmapStore::FindTag(image->Store(), TTilesTag::StaticClassInfo()));
}

}  // namespace qv
