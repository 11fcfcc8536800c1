// ICC colour transforms computed by Little CMS 2: a transform factory that another module
// (or the application) may install behind ColorTransformFactoryHook.
#pragma once
#include <array>
#include <atomic>
#include <mutex>

#include "imaging/ColorProfile.h"

namespace qv {

// One optimised Little CMS transform per pixel layout, made on first use and then shared
// by every thread: a Little CMS transform only reads its own state while converting, so
// rows are converted without any lock.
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
  static constexpr int kLayoutCount = 6;
  // The Little CMS transform for one pixel layout, made on first use; nil when Little
  // CMS cannot make it.
  void* TransformFor(uint32_t layout);

  void* FSource;
  void* FDest;
  std::mutex FCreateLock;  // only while a transform is made
  std::array<std::atomic<void*>, kLayoutCount> FTransforms{};
  std::array<std::atomic<bool>, kLayoutCount> FMade{};
};

// A transform from source to destination, or nil when either profile's bytes do not
// open as an RGB profile. The caller holds one reference.
TColorTransform* CreateLcmsColorTransform(TColorProfile* source, TColorProfile* dest);
// Puts CreateLcmsColorTransform behind ColorTransformFactoryHook.
void InstallLcmsColorTransforms();

}  // namespace qv
