/*
 * Turns a picture's size and border settings into a visible source rectangle and a border width.
 * CalcBorderLayout works in a space stretched horizontally by scale: it cuts to the aspect, zooms,
 * pans, takes the border from the height reached so far, trims the crop, and then divides x back
 * by scale. FitCropRect pushes the result into the picture.
 */
#include "scene/BorderLayout.h"

#include <algorithm>

namespace qv {

// Text takes no part in the comparison, and the floats are compared exactly.
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
  return a.BorderWidth == b.BorderWidth && a.BorderColor == b.BorderColor && a.CropRect.left == b.CropRect.left &&
         a.CropRect.top == b.CropRect.top && a.CropRect.right == b.CropRect.right &&
         a.CropRect.bottom == b.CropRect.bottom && a.EnableBorder == b.EnableBorder &&
         a.EnableCrop == b.EnableCrop && a.EnableAspect == b.EnableAspect && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && a.Pan.x == b.Pan.x && a.Pan.y == b.Pan.y;
}

namespace {

// Widens [lo, hi] to one unit when it is (nearly) empty: towards the far edge when
// there is room, else towards the near one.
void WidenAxis(float& lo, float& hi, float boundHi) {
  // A reversed axis has a negative length, so it is widened as well.
  if (hi - lo >= 0.001f) return;
  if (boundHi - lo >= 1.01f) {
    hi = lo + 1;
  } else {
    // With lo = hi = 100 and a bound of 100 the axis becomes 99..100.
    hi = std::min(hi, boundHi);
    lo = hi - 1;
  }
}

}  // namespace

bool FitCropRect(TFloatRect& rect, const TFloatRect& bounds) {
  WidenAxis(rect.left, rect.right, bounds.right);
  WidenAxis(rect.top, rect.bottom, bounds.bottom);
  // The negated test also turns down an edge that is NaN.
  if (!(rect.right > rect.left && rect.bottom > rect.top)) return false;
  if (rect.right <= bounds.left || rect.left >= bounds.right || rect.bottom <= bounds.top || rect.top >= bounds.bottom)
    return false;
  rect.left = std::max(rect.left, bounds.left);
  rect.top = std::max(rect.top, bounds.top);
  rect.right = std::min(rect.right, bounds.right);
  rect.bottom = std::min(rect.bottom, bounds.bottom);
  return true;
}

TFloatRect CalcBorderLayout(const TBorderParams& params, int32_t width, int32_t height, double scale, float& border) {
  if (scale <= 0.001) scale = 1;
  double w = width * scale, h = height;
  double left = 0, top = 0, right = w, bottom = h, fw = w, fh = h;
  if (params.EnableAspect) {
    double a = h != 0 ? w / h : 0;
    double A = params.Aspect <= 0.001f ? a : params.Aspect;
    double cl = 0, ct = 0, cr = w, cb = h;
    if (A <= a) {
      // A 1600 x 900 picture cut to 4:3 keeps 1200 columns, from 200 to 1400.
      cl = (w - h * A) / 2;
      cr = (w + h * A) / 2;
    } else if (A != 0) {
      ct = (h - w / A) / 2;
      cb = (h + w / A) / 2;
    }
    double z = params.Zoom < 0.001f || params.Zoom > 100 ? 100 : params.Zoom;
    fw = (cr - cl) * z / 100;
    fh = (cb - ct) * z / 100;
    double cx = (cl + cr) / 2, cy = (ct + cb) / 2;
    double px = std::clamp<double>(params.Pan.x, -100, 100), py = std::clamp<double>(params.Pan.y, -100, 100);
    // At pan 100 the window's far edge meets the picture's; at zoom 100 without a cut there is no
    // room to move.
    cx += (w - fw) / 2 * px / 100;
    cy += (h - fh) / 2 * py / 100;
    left = cx - fw / 2;
    right = cx + fw / 2;
    top = cy - fh / 2;
    bottom = cy + fh / 2;
  }
  // Taken before the crop, so trimming does not thin the border.
  border = params.EnableBorder ? static_cast<float>((bottom - top) * params.BorderWidth / 100) : 0.0f;
  if (params.EnableCrop) {
    left += params.CropRect.left / 100 * fw;
    top += params.CropRect.top / 100 * fh;
    right -= params.CropRect.right / 100 * fw;
    bottom -= params.CropRect.bottom / 100 * fh;
  }
  TFloatRect rect{static_cast<float>(left / scale), static_cast<float>(top), static_cast<float>(right / scale),
                  static_cast<float>(bottom)};
  TFloatRect whole{0, 0, static_cast<float>(width), static_cast<float>(height)};
  if (!FitCropRect(rect, whole)) rect = whole;
  return rect;
}

}  // namespace qv
