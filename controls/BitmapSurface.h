// A draw surface that paints a control tree into a 24-bit bitmap in software: the
// pictures of forms and controls that tests check, and drag images.
#pragma once
#include <cstdint>

#include "imaging/DevDrawer.h"

namespace qv {

class TSysBitmap;

class TBitmapDrawSurface : public TDrawSurfaceEx {
  QV_CLASS(TBitmapDrawSurface, TDrawSurfaceEx)
 public:
  // A width × height target filled with the colour; the clip is the whole target.
  TBitmapDrawSurface(int32_t width, int32_t height, TFColorA background);
  // The target (owned by the surface); nil for an empty size.
  TSysBitmap* Bitmap() const;

  void FillRectAlpha(const TRect& rect, TFColorA color) override;
  void DrawTextElement(TTextElement* element, int32_t x, int32_t y, const TRect& clip) override;
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams& params) override;

 protected:
  void Destroy() override;

 private:
  // A rectangle of the frame's coordinates on the target, cut by the clip.
  TRect ToTarget(const TRect& rect) const;
  TSysDevDrawer* FDrawer = nullptr;
};

}  // namespace qv
