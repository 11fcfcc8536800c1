/*
 * Makes images for controls, either by filling a rounded path on a clear target or by resampling
 * an existing picture. ScaleBitmapBy only works out a size; ScaledBitmapCopy picks a level, copies
 * it into a format the resampler takes and resizes that copy. With consume the source reference is
 * released unless the image itself is handed back.
 */
#include "controls/RoundedBars.h"

#include <cmath>

#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysImage.h"
#include "text/Paths.h"

namespace qv {

TImage* CreateRoundedBarImage(int32_t width, int32_t height, float radius, TFColorA color) {
  if (width < 1 || height < 1) return nullptr;
  Ref<TRasterHelper> filler = MakeRef<TRasterHelper>();
  filler->CreateClearTarget(width, height);
  TPath path;
  AddRoundRectToPath(path, 0, 0, float(width), float(height), radius);
  filler->Color = color;
  filler->FillPath(path, false);
  return ImageFromBitmap(filler->DetachBitmap(), true, u"");
}

namespace {

// A direct copy of the bitmap in a format the resampler takes (8, 24 or 32 bits).
TBitmap* ResampleSource(TBitmap* bitmap) {
  TPixelFormat* format = bitmap->Format();
  // A missing format, a packed one or another depth, such as 16 bits, falls through to the 32-bit
  // copy below.
  if (format && (format->BitsPerPixel == 8 || format->BitsPerPixel == 24 || format->BitsPerPixel == 32) &&
      !format->BitPacked)
    return bitmap->CloneAs(format, TDirectBitmap::StaticClassInfo(), {});
  return bitmap->CloneAs(pfA8R8G8B8, TDirectBitmap::StaticClassInfo(), {});
}

}  // namespace

TImage* ScaledBitmapCopy(TImage* image, int32_t width, int32_t height, bool consume) {
  if (!image) return nullptr;
  if (consume && image->Width() == width && image->Height() == height) return image;
  TImage* result = nullptr;
  if (width >= 1 && height >= 1 && image->Store()) {
    // Bilinear sampling reads few source pixels for each target pixel, so a strong reduction from
    // the full size would skip detail; a level near the target size loses less.
    const int32_t level = GetMipLevelForSize(TSize{image->Width(), image->Height()}, width, height);
    TBitmap* source = image->Store()->GetBitmap(level, nullptr, nullptr);
    if (!source) source = image->GetBitmap();
    TBitmap* direct = source ? ResampleSource(source) : nullptr;
    if (direct) {
      TDirectBitmap* target = Create<TDirectBitmap>(width, height, direct->Format());
      // On success the new image takes over the reference to target; on failure it is released
      // here.
      if (ResizeBitmap(target, direct))
        result = ImageFromBitmap(target, true, u"");
      else
        TRefObject::Release(target);
      TRefObject::Release(direct);
    }
  }
  if (consume) TRefObject::Release(image);
  return result;
}

TImage* ScaleBitmapBy(TImage* image, float factor, bool consume) {
  if (!image) return nullptr;
  if (consume && std::fabs(factor) <= 0.0001f) return image;
  // Halves go to the even side in the default rounding mode: a width of 5 at factor 0.5 gives 2,
  // and 7 gives 4.
  const float w = std::nearbyint(float(image->Width()) * factor);
  const float h = std::nearbyint(float(image->Height()) * factor);
  // A size that does not fit 32 bits is as unusable as an empty one.
  const bool usable = std::isfinite(w) && std::isfinite(h) && w < 65536.0f && h < 65536.0f;
  // An unusable size is passed on as 0 instead of returning here, so that ScaledBitmapCopy still
  // releases a consumed image.
  return ScaledBitmapCopy(image, usable ? int32_t(w) : 0, usable ? int32_t(h) : 0, consume);
}

}  // namespace qv
