// Image helpers for controls: a rounded, anti-aliased bar of one colour (the groove
// of the media tracker) and resampled copies of images (tool images at the display's
// scale).
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"

namespace qv {

class TImage;

enum TDirection : uint8_t { dirLeft, dirRight };

// A new A8R8G8B8 image, transparent but for the rounded rectangle (0, 0, width,
// height); nil unless both sides are at least 1.
TImage* CreateRoundedBarImage(int32_t width, int32_t height, float radius, TFColorA color);
// A new image of the size, resampled bilinearly from the level nearest to it; with
// consume the source reference is the caller's gift (the same image comes back when
// the size already fits). Nil for an empty size or a picture that cannot be read.
TImage* ScaledBitmapCopy(TImage* image, int32_t width, int32_t height, bool consume);
// ScaledBitmapCopy to the size times factor (rounded half to even); with consume a
// factor of (almost) 0 answers the image itself.
TImage* ScaleBitmapBy(TImage* image, float factor, bool consume);

}  // namespace qv
