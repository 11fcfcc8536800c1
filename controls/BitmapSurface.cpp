/*
 * Draws fills, images and text into a bitmap of its own. The constructor opens the drawing on a
 * drawer whose back buffer is an R8G8B8 bitmap, and later calls paint through that drawer until
 * Destroy frees it. Callers pass coordinates relative to Origin; ToTarget moves rectangles into
 * bitmap coordinates and cuts them by Clip, and an empty result is not drawn. Text is drawn as an
 * image through DrawImageAt.
 */
#include "controls/BitmapSurface.h"

#include <algorithm>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "text/TextElement.h"

namespace qv {

namespace {
class TBitmapDrawer : public TSysDevDrawer {
  QV_CLASS(TBitmapDrawer, TSysDevDrawer)
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    return CreateSysDirectBitmap(width, height, pfR8G8B8);
  }
};
}  // namespace

TBitmapDrawSurface::TBitmapDrawSurface(int32_t width, int32_t height, TFColorA background) {
  FDrawer = Create<TBitmapDrawer>();
  const TRect all{0, 0, std::max(width, 0), std::max(height, 0)};
  FDrawer->BeginDraw(nullptr, all);
  FDrawer->AddDirtyRect(all);
  // The top byte is forced to FF, so 0x00FFFFFF and 0xFFFFFFFF give the same background.
  if (FDrawer->BackBuffer) FDrawer->BackBuffer->FillRect(all, background | 0xFF000000u);
  Clip = all;
}

void TBitmapDrawSurface::Destroy() {
  TRefObject::Free(FDrawer);
  FDrawer = nullptr;
  TDrawSurfaceEx::Destroy();
}

// Adds no reference for the caller; null once Destroy has run.
TSysBitmap* TBitmapDrawSurface::Bitmap() const { return FDrawer ? FDrawer->BackBuffer : nullptr; }

TRect TBitmapDrawSurface::ToTarget(const TRect& rect) const {
  TRect r;
  // Clip is in bitmap coordinates, so the offset comes first: with Origin.x 10 and Clip 0..100,
  // 80..120 becomes 90..100.
  IntersectRect(r, OffsetRect(rect, Origin.x, Origin.y), Clip);
  return r;
}

void TBitmapDrawSurface::FillRectAlpha(const TRect& rect, TFColorA color) {
  const TRect r = ToTarget(rect);
  if (!IsRectEmpty(r)) FDrawer->FillRect(r, color);
}

void TBitmapDrawSurface::DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) {
  if (!image) return;
  const TRect r = ToTarget(clip);
  if (IsRectEmpty(r)) return;
  TDrawImageParams params;
  InitDrawImageParams(params);
  // The position ignores the clipping, so a cut image loses its edge instead of shifting.
  params.Position = TFloatPoint{float(x + Origin.x), float(y + Origin.y)};
  FDrawer->DrawImage(image, r, params);
  ReleaseDrawImageParams(params);
}

void TBitmapDrawSurface::DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams& params) {
  if (!image) return;
  const TRect r = ToTarget(clip);
  if (IsRectEmpty(r)) return;
  OffsetDrawImageParams(params, float(Origin.x), float(Origin.y));
  FDrawer->DrawImage(image, r, params);
  // The params are the caller's, so the shift is undone after drawing.
  OffsetDrawImageParams(params, float(-Origin.x), float(-Origin.y));
}

void TBitmapDrawSurface::DrawTextElement(TTextElement* element, int32_t x, int32_t y, const TRect& clip) {
  if (!element || !element->Is<TImageTextElement>()) return;
  auto* text = static_cast<TImageTextElement*>(element);
  const TFontParams& font = text->Font();
  text->SetColors(font.Color, font.Color2, font.SingleColor);
  // Only what the clip and the surface's own clip show of a long line is rendered.
  const int32_t left = std::max(clip.left, Clip.left - Origin.x) - x;
  // Measured from the text's x: with Origin.x 10, Clip.right 200, clip.right 500 and x 20 this is
  // 190 - 20 = 170.
  const int32_t right = std::min(clip.right, Clip.right - Origin.x) - x;
  TPoint offset;
  bool owned = false;
  TImage* image = text->GetImageFor(left, right, offset, owned);
  // Origin is left out here because DrawImageAt adds it.
  if (image) DrawImageAt(image, clip, x + offset.x, y + offset.y);
  if (owned) ReleaseImage(image);
}

}  // namespace qv
