// Upgrade steps for object geometry: absolute layouts (11), shadow sizes (12), button
// fitting (14) and image crops and borders (15).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "legacy_import/KroUpgrade.h"

namespace qv {

class TIniList;

// What an object shows in pixels: a button from its theme and text, a box or frame
// its Size, a text its BitmapSize, a picture its image file; (0, 0) when unknown.
TSize ObjectBitmapSize(const TIniList* object, const TUpgradeContext& context);
TSize ButtonBitmapSize(const TIniList* button, const TUpgradeContext& context);
bool SlideHasButton(const TIniList* list);
// Buttons keep their proportions in the container their fit mode places them in.
void FitButtons(TIniList* list, TSize container, const TUpgradeContext& context);
void FitButtonKeyPoints(TIniList* button, TSize size, TSize container, int32_t fit);
// Crops and borders of pictures, relative to the picture's height.
void ConvertImageCrop(TIniList* list, const TUpgradeContext& context);

// Any object below the list placed without fitting or in absolute units.
bool SlideHasAbsoluteLayout(const TIniList* list);
// Objects placed without fitting are placed into their container and positions in
// screen units become per cent of the container; a slide's unfitted object asks for
// a fixed show size.
void ConvertObjectLayout(TIniList* list, TSize container, TUpgradeContext& context, int32_t depth = 0);
void ConvertKeyPointLayout(TIniList* object, TSize size, TSize container, int32_t fit, int32_t pos);
// Shadow sizes of texts relative to their line height, of buttons to their shape.
void ConvertShadowSizes(TIniList* list, const TUpgradeContext& context);

}  // namespace qv
