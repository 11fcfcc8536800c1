/*
 * Scales a picture down to a box, flattens any transparency onto a background colour and paints
 * the result centred. Painting builds the scaled bitmap on demand, wraps it as a drawable image
 * and keeps the pair for later paints. Loading, clearing and resizing throw that pair away, so the
 * next paint builds it again from the picture.
 */
#include "controls/PicturePreview.h"

#include <algorithm>
#include <cmath>

#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

TSize FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return TSize{0, 0};
  // The smaller of the two scales decides. 4000x1000 in a 200x100 box gives sx 0.05 and sy 0.1, so
  // the width fills the box and the height becomes 50. A very thin picture can round to 0 on one
  // side, which MakePreviewDib checks for.
  const double sy = static_cast<double>(boxHeight) / height;
  const double sx = static_cast<double>(boxWidth) / width;
  // nearbyint rounds halves to even in the default rounding mode.
  if (sy > sx) return TSize{boxWidth, std::min(static_cast<int32_t>(std::nearbyint(height * sx)), boxHeight)};
  return TSize{std::min(static_cast<int32_t>(std::nearbyint(width * sy)), boxWidth), boxHeight};
}

TSysBitmap* MakePreviewDib(TImage* image, int32_t width, int32_t height, uint32_t background, bool noUpscale,
                           bool opaque) {
  if (!image || !image->Store() || width <= 0 || height <= 0) return nullptr;
  const bool alpha = image->PixelFormat() && image->PixelFormat()->HasAlpha;
  TPixelFormat* format = alpha ? pfA8R8G8B8 : pfR8G8B8;
  // The bitmap of this level can be smaller than the image, so the fit below uses the bitmap's own
  // size.
  const int32_t level = GetMipLevelForSize(TSize{image->Width(), image->Height()}, width, height);
  auto* source = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(level, format, TSysBitmap::StaticClassInfo()));
  if (!source || source->Width() <= 0 || source->Height() <= 0) return nullptr;

  TSize size = FitSize(source->Width(), source->Height(), width, height);
  if (noUpscale && source->Width() < size.cx && source->Height() < size.cy)
    size = TSize{source->Width(), source->Height()};
  if (size.cx <= 0 || size.cy <= 0) return nullptr;

  TSysBitmap* scaled = CreateSysBitmap(size.cx, size.cy, format);
  if (!ResizeBitmap(scaled, source)) {
    TRefObject::Free(scaled);
    return nullptr;
  }
  if (!alpha || !opaque) return scaled;

  // The picture over the background, by its straight alpha.
  TSysBitmap* result = CreateSysBitmap(size.cx, size.cy, pfR8G8B8);
  const uint32_t br = (background >> 16) & 0xFF, bg = (background >> 8) & 0xFF, bb = background & 0xFF;
  for (int32_t y = 0; y < size.cy; ++y) {
    const uint32_t* in = scaled->Row32(y);
    TFColor* out = result->Row24(y);
    for (int32_t x = 0; x < size.cx; ++x) {
      const uint32_t p = in[x], a = p >> 24;
      // Adding 127 before dividing by 255 rounds to nearest. Red 200 with alpha 128 over 240 gives
      // (25600 + 30480 + 127) / 255 = 220.
      out[x].r = static_cast<uint8_t>((((p >> 16) & 0xFF) * a + br * (255 - a) + 127) / 255);
      out[x].g = static_cast<uint8_t>((((p >> 8) & 0xFF) * a + bg * (255 - a) + 127) / 255);
      out[x].b = static_cast<uint8_t>(((p & 0xFF) * a + bb * (255 - a) + 127) / 255);
    }
  }
  TRefObject::Free(scaled);
  return result;
}

std::u16string PictureSizeText(TImage* image) {
  if (!image) return {};
  const std::string text = "(" + std::to_string(image->Width()) + "x" + std::to_string(image->Height()) + ")";
  // The text is plain ASCII, so widening it char by char is correct.
  return std::u16string(text.begin(), text.end());
}

TPicturePreview::TPicturePreview(TDrawFrame* frame) : TFrameControl(frame) {}

void TPicturePreview::Destroy() {
  DropPreview();
  TRefObject::Free(Image);
  Image = nullptr;
  TFrameControl::Destroy();
}

void TPicturePreview::DropPreview() {
  // The image made from the bitmap goes before the bitmap. Clearing PreviewDib is what makes Paint
  // build a new preview.
  TRefObject::Free(FPreviewImage);
  FPreviewImage = nullptr;
  TRefObject::Free(PreviewDib);
  PreviewDib = nullptr;
}

void TPicturePreview::Clear() {
  DropPreview();
  TRefObject::Free(Image);
  Image = nullptr;
  Invalidate();
}

bool TPicturePreview::LoadFromFile(const std::u16string& path) {
  Clear();
  Image = LoadImageFromPath(path);
  // A picture without an area counts as a failed load and is released again.
  if (Image && (Image->Width() <= 0 || Image->Height() <= 0)) Clear();
  return Image != nullptr;
}

void TPicturePreview::Resized() {
  DropPreview();
  Invalidate();
  TFrameControl::Resized();
}

void TPicturePreview::Paint(TDrawSurface* surface) {
  const TRect bounds{0, 0, Width, Height};
  surface->FillRectAlpha(bounds, 0xFF000000u | Background);
  if (Image && Width > 0 && Height > 0 && !PreviewDib) {
    // A null result leaves PreviewDib empty, so the next paint tries again.
    PreviewDib = MakePreviewDib(Image, Width, Height, Background, true, true);
    if (PreviewDib) FPreviewImage = ImageFromBitmap(PreviewDib, false, u"");
  }
  if (!FPreviewImage) return;
  // A 150 wide preview in a 200 wide control starts at 25.
  const int32_t x = PreviewDib->Width() < Width ? (Width - PreviewDib->Width()) / 2 : 0;
  const int32_t y = PreviewDib->Height() < Height ? (Height - PreviewDib->Height()) / 2 : 0;
  surface->DrawImageAt(FPreviewImage, bounds, x, y);
}

}  // namespace qv
