// The bitmap store that loaders derive from (levels from the loader, else halved from the
// level above), the store over one existing bitmap, and images made from bitmaps.
#pragma once
#include <string>

#include "imaging/Image.h"
#include "imaging/SysBitmap.h"

namespace qv {

class TSysBitmapStore : public TBitmapStore {
  QV_CLASS(TSysBitmapStore, TBitmapStore)
 public:
  // With a chooser, it is called once with the params (it may swap width and height) and
  // answers the post-processing of every loader-made level.
  TSysBitmapStore(const std::u16string& name, const TSize& size, TPixelFormat* format, const TLevelChooser& chooser);

  void CreateLevel(TLevelLoad& result, int32_t level, TPixelFormat* format, TBitmapClass cls) override;
  // A TSysDirectWrapper satisfies a request for a TDirectBitmap class with the wrapped bitmap.
  TBitmap* IsCompatible(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) override;
  // The level straight from the loader, or Bitmap nil when it cannot give that level.
  virtual void LoadLevel(TLevelLoad& result, int32_t level) = 0;

  TLevelPostProcess PostProcess = nullptr;
};

// A store whose level 0 is one given bitmap; deeper levels are halved from it.
class TWrapperBitmapStore : public TSysBitmapStore {
  QV_CLASS(TWrapperBitmapStore, TSysBitmapStore)
 public:
  // With owns the store takes over the caller's reference on the bitmap.
  TWrapperBitmapStore(const std::u16string& name, TBitmap* bitmap, bool owns, const TLevelChooser& chooser);
  void Destroy() override;
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  TBitmap* Bitmap() const { return FBitmap; }
  bool OwnsBitmap() const { return FOwnsBitmap; }

 private:
  bool FOwnsBitmap = false;
  TBitmap* FBitmap = nullptr;
};

// An image over a bitmap (the caller's reference), nil for nil: a TDirectBitmap is wrapped
// in a TSysDirectWrapper, another system bitmap used as it is, anything else copied into a
// system bitmap (the given one freed when owned).
TImage* ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name);

// Fills the image hooks (image from bitmap, the three turns).
void InitSysImage();
void FinalizeSysImage();

}  // namespace qv
