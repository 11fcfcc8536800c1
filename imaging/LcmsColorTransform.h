// ICC colour transforms computed by Little CMS 2: a transform factory that another module
// (or the application) may install behind ColorTransformFactoryHook.
#pragma once
#include <mutex>
#include <vector>

#include "imaging/ColorProfile.h"

namespace qv {

class TLcmsColorTransform : public TColorTransform {
  QV_CLASS(TLcmsColorTransform, TColorTransform)
 public:
  // Use CreateLcmsColorTransform: it checks that both profiles open as RGB profiles.
  TLcmsColorTransform(TColorProfile* source, TColorProfile* dest, void* sourceHandle, void* destHandle);
  void Destroy() override;
  // Converts system and direct bitmaps with colour channels in place; others are left.
  void Apply(TBitmap* bitmap) override;
  void ApplyRow(uint8_t* row, TPixelFormat* format, int32_t count) override;
  std::u16string GetDescription() override;

 private:
  // The Little CMS transform for one pixel layout, made on first use.
  void* TransformFor(uint32_t layout);

  void* FSource;
  void* FDest;
  std::mutex FLock;
  std::vector<std::pair<uint32_t, void*>> FTransforms;
};

// A transform from source to destination, or nil when either profile's bytes do not
// open as an RGB profile. The caller holds one reference.
TColorTransform* CreateLcmsColorTransform(TColorProfile* source, TColorProfile* dest);
// Puts CreateLcmsColorTransform behind ColorTransformFactoryHook.
void InstallLcmsColorTransforms();

}  // namespace qv
