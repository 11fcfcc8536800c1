// Border, aspect cut, zoom, pan and crop of a picture shown by an image or video
// object, and the layout that turns them into a source rectangle and a border width.
#pragma once
#include <string>

#include "core/ColorTypes.h"
#include "core/Geometry.h"

namespace qv {

struct TBorderParams {
  bool EnableBorder = false;
  bool EnableCrop = false;
  // Cut to Aspect and apply zoom and pan; in the working copy, the crop-active flag.
  bool EnableAspect = false;
  std::u16string Text;
  float BorderWidth = 1.5f;  // per cent of the visible picture height
  TFColorA BorderColor = 0xFFFFFFFF;
  TFloatRect CropRect;  // per cent trimmed from each side
  float Aspect = 0;     // 0.001 or less: the picture's own
  float Zoom = 100;     // outside 0.001..100 counts as 100
  TFloatPoint Pan;      // per cent of the free room, clamped to -100..100
};

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);

// A rectangle narrower (lower) than 0.001 is widened to one pixel inside bounds, then
// clipped to bounds. False when it does not overlap bounds.
bool FitCropRect(TFloatRect& rect, const TFloatRect& bounds);

// The visible rectangle of a width x height picture in picture pixels; border gets the
// border width. scale widens the picture horizontally (pixel aspect); 0.001 or less
// counts as 1.
TFloatRect CalcBorderLayout(const TBorderParams& params, int32_t width, int32_t height, double scale, float& border);

}  // namespace qv
