// Picture previews of the drawn file dialog: a picture fitted into a box with its
// pixel size above it.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"
#include "core/Geometry.h"

namespace qv {

class TImage;
class TSysBitmap;

// The size of a width x height picture scaled to fit the box, keeping its shape;
// halves round to even. 0 x 0 for an empty picture.
TSize FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);
// The picture fitted into width x height (the caller's reference), nil when it has no
// pixels or the box is empty. noUpscale keeps a smaller picture's own size. A picture
// with alpha becomes 24 bits over the background colour (0xRRGGBB) with opaque, and
// stays 32 bits with its alpha otherwise.
TSysBitmap* MakePreviewDib(TImage* image, int32_t width, int32_t height, uint32_t background, bool noUpscale,
                           bool opaque);
// "(4000x1000)".
std::u16string PictureSizeText(TImage* image);

// The picture box: the preview centred on the background colour.
class TPicturePreview : public TFrameControl {
  QV_CLASS(TPicturePreview, TFrameControl)
 public:
  explicit TPicturePreview(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;

  // Clears, then loads the picture; false (and cleared) when it is not one.
  bool LoadFromFile(const std::u16string& path);
  void Clear();

  TImage* Image = nullptr;          // owned
  TSysBitmap* PreviewDib = nullptr;  // owned; made at painting for the current size
  uint32_t Background = 0xF0F0F0;    // 0xRRGGBB

 protected:
  void Destroy() override;

 private:
  void DropPreview();
  TImage* FPreviewImage = nullptr;  // PreviewDib as an image for drawing
};

}  // namespace qv
