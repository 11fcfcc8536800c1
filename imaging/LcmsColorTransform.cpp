/*
 * Converts pixel rows between two RGB profiles with Little CMS, in place. The factory opens both
 * profiles and hands their handles to a transform object, which closes them in Destroy. Apply
 * feeds a bitmap to ApplyRow line by line, and ApplyRow asks TransformFor for the Little CMS
 * transform of the row's layout. Formats without a layout of their own take a detour through a
 * 32-bit buffer.
 */
#include "imaging/LcmsColorTransform.h"

#include <lcms2.h>

#include <iterator>

#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

// The layouts a transform is made for, in the order of its slots.
const uint32_t kLayouts[] = {TYPE_BGR_8,  TYPE_RGB_8,         TYPE_BGRA_8,
                             TYPE_RGBA_8, TYPE_BGRA_8_PREMUL, TYPE_RGBA_8_PREMUL};

// The index found here selects the entry in both FTransforms and FMade, so kLayouts and
// kLayoutCount must change together.
int SlotOf(uint32_t layout) {
  for (int i = 0; i < int(std::size(kLayouts)); ++i)
    if (kLayouts[i] == layout) return i;
  return -1;
}

// The Little CMS layout of a pixel format it can convert directly; 0 otherwise.
uint32_t LayoutOf(TPixelFormat* f) {
  if (f == pfR8G8B8) return TYPE_BGR_8;
  if (f == pfB8G8R8) return TYPE_RGB_8;
  if (f == pfA8R8G8B8) return TYPE_BGRA_8;
  // The fourth byte of pfX8B8G8R8 is carried along as if it were alpha.
  if (f == pfA8B8G8R8 || f == pfX8B8G8R8) return TYPE_RGBA_8;
  if (f == pfA8r8g8b8) return TYPE_BGRA_8_PREMUL;
  if (f == pfA8b8g8r8) return TYPE_RGBA_8_PREMUL;
  return 0;
}

cmsHPROFILE OpenRGB(TColorProfile* p) {
  // Little CMS takes the size as a 32-bit number, so longer data is refused rather than cut short.
  if (!p || p->Data.empty() || p->Data.size() > UINT32_MAX) return nullptr;
  cmsHPROFILE h = cmsOpenProfileFromMem(p->Data.data(), static_cast<cmsUInt32Number>(p->Data.size()));
  if (h && cmsGetColorSpace(h) != cmsSigRgbData) {
    cmsCloseProfile(h);
    h = nullptr;
  }
  return h;
}

}  // namespace

TLcmsColorTransform::TLcmsColorTransform(TColorProfile* source, TColorProfile* dest, void* sourceHandle,
                                         void* destHandle)
    : TColorTransform(source, dest), FSource(sourceHandle), FDest(destHandle) {}

void TLcmsColorTransform::Destroy() {
  // Exchanging with nil leaves nothing to delete a second time.
  for (auto& t : FTransforms)
    if (void* h = t.exchange(nullptr)) cmsDeleteTransform(h);
  if (FSource) cmsCloseProfile(FSource);
  if (FDest) cmsCloseProfile(FDest);
  FSource = FDest = nullptr;
  TColorTransform::Destroy();
}

void* TLcmsColorTransform::TransformFor(uint32_t layout) {
  const int slot = SlotOf(layout);
  if (slot < 0 || slot >= kLayoutCount) return nullptr;
  // FMade is kept apart from the pointer so that a failed creation (nil) is remembered too and not
  // tried again on each row. The acquire here pairs with the release below, which makes the
  // relaxed pointer read sufficient.
  if (FMade[slot].load(std::memory_order_acquire)) return FTransforms[slot].load(std::memory_order_relaxed);
  // Making a transform reads the profiles, which are not safe to share while doing so.
  std::lock_guard<std::mutex> lock(FCreateLock);
  if (!FMade[slot].load(std::memory_order_relaxed)) {
    // Optimised, with the one-pixel cache: Little CMS works on a copy of the cache in
    // each call, so the transform stays safe to share.
    FTransforms[slot].store(cmsCreateTransform(FSource, layout, FDest, layout, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA),
                            std::memory_order_relaxed);
    FMade[slot].store(true, std::memory_order_release);
  }
  return FTransforms[slot].load(std::memory_order_relaxed);
}

void TLcmsColorTransform::ApplyRow(uint8_t* row, TPixelFormat* format, int32_t count) {
  if (!row || !format || !format->HasColor || count <= 0) return;
  if (uint32_t layout = LayoutOf(format)) {
    // Without a transform the row stays as it is; the detour below is not tried.
    if (void* t = TransformFor(layout)) cmsDoTransform(t, row, row, static_cast<cmsUInt32Number>(count));
    return;
  }
  // Other colour formats go through A8R8G8B8 and back.
  TPixelConverter* in = PixelConverter(pfA8R8G8B8, format);
  TPixelConverter* out = PixelConverter(format, pfA8R8G8B8);
  void* t = TransformFor(TYPE_BGRA_8);
  // Checked before anything is written, so a row that cannot make the whole round trip is left
  // untouched.
  if (!in || !out || !t) return;
  std::vector<uint32_t> buffer(static_cast<size_t>(count));
  // Wide channels shrink to 8 bits on this trip: with the byte converter, 0xABCD goes in as 0xAB
  // and comes back as 0xABAB.
  in->ConvertToRow32(buffer.data(), 0, row, 0, count);
  cmsDoTransform(t, buffer.data(), buffer.data(), static_cast<cmsUInt32Number>(count));
  out->ConvertToRow8(row, 0, reinterpret_cast<uint8_t*>(buffer.data()), 0, count);
}

void TLcmsColorTransform::Apply(TBitmap* bitmap) {
  if (!bitmap || !bitmap->Format()) return;
  if (bitmap->Is<TSysBitmap>()) {
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    for (int32_t y = 0; y < sys->Height(); ++y) ApplyRow(sys->ScanLine(y), sys->Format(), sys->Width());
  } else if (bitmap->Is<TDirectBitmap>()) {
    auto* direct = static_cast<TDirectBitmap*>(bitmap);
    for (int32_t y = 0; y < direct->Height(); ++y) ApplyRow(direct->RowBytes(y), direct->Format(), direct->Width());
  }
}

std::u16string TLcmsColorTransform::GetDescription() {
  return (SourceProfile ? SourceProfile->Name : std::u16string()) + u" -> " +
         (DestProfile ? DestProfile->Name : std::u16string());
}

TColorTransform* CreateLcmsColorTransform(TColorProfile* source, TColorProfile* dest) {
  cmsHPROFILE s = OpenRGB(source);
  cmsHPROFILE d = s ? OpenRGB(dest) : nullptr;
  if (!s || !d) {
    // Only the source can be open here, since the destination is not tried without it and its own
    // failure leaves no handle.
    if (s) cmsCloseProfile(s);
    return nullptr;
  }
  return Create<TLcmsColorTransform>(source, dest, s, d);
}

void InstallLcmsColorTransforms() { ColorTransformFactoryHook = &CreateLcmsColorTransform; }

}  // namespace qv
