/*
 * Implements two frame controls: a panel that paints a colour or tiled image with a line of text
 * over it, and an image control that draws a bitmap through an affine transform with opacity.
 * Setters store state, rebuild what is derived from it and invalidate; painting, paint rectangles
 * and hit tests then read that state. The panel derives its text layout and position from text,
 * font, size and alignment. The image control derives two pictures from its bitmap, a normal and a
 * faded one, which must be dropped whenever the bitmap changes, and keeps the inverse transform
 * ready for mapping control points back to pixels.
 */
#include "controls/FramePanel.h"

#include <cmath>

#include "controls/ControlStyles.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

namespace {

// Width and height of a laid-out text.
TSize LayoutSize(TTextElement* layout) {
  // Without a layout the size is zero. The height comes from the font metrics alone, so it is that
  // of one line.
  if (!layout) return TSize{};
  TFontMetrics m;
  layout->GetFontMetrics(m);
  return TSize{layout->GetTextWidth(), m.Height};
}
}  // namespace

// ---- Panel ----------------------------------------------------------------------------

TFramePanel::TFramePanel(TDrawFrame* frame) : TFrameControl(frame) {}

TFramePanel* CreateFramePanel(TDrawFrame* frame, const std::u16string& name) {
  auto* p = Create<TFramePanel>(frame);
  p->SetName(name);
  return p;
}

void TFramePanel::Destroy() {
  TRefObject::Free(BackgroundImage);
  BackgroundImage = nullptr;
  TRefObject::Free(TextLayout);
  TextLayout = nullptr;
  TFrameControl::Destroy();
}

// Ignored while a background image is set, since the image is painted instead of the colour.
// GetPaintRect depends on Color, so one Invalidate runs while the old coloured area is still
// reported and another after the change. Children are notified only once Color is stored, because
// GetFont reads it.
void TFramePanel::SetColor(TFColorA color) {
  if (color == Color || BackgroundImage) return;
  if (AlphaOf(Color) != 0) Invalidate();
  const bool turnsVisible = AlphaOf(Color) == 0 && AlphaOf(color) != 0;
  Color = color;
  // Children take the panel colour as their text background.
  if (turnsVisible && !HasOwnFont) NotifyChildrenFontChanged();
  Invalidate();
}

// With takeOver the caller's reference passes to the panel; otherwise the panel adds its own. When
// the same image is handed over again, the panel already holds a reference, so the extra one is
// released.
void TFramePanel::SetImage(TImage* image, bool takeOver) {
  if (image == BackgroundImage) {
    if (takeOver) TRefObject::Free(image);
    return;
  }
  if (image && !takeOver) TRefObject::AddRef(image);
  TRefObject::Free(BackgroundImage);
  BackgroundImage = image;
  Invalidate();
}

void TFramePanel::SetClipChildren(bool clip) {
  if (clip == ClipChildren) return;
  ClipChildren = clip;
  if (!Frame) return;
  // The rectangle is set before clipping is switched on, and Resized keeps it in step with the
  // size while ClipChildren holds.
  if (clip) Frame->SetClipRect(TRect{0, 0, Width, Height});
  Frame->SetClipEnabled(clip);
}

void TFramePanel::SetText(const std::u16string& text) {
  if (HasText && text == Text) return;
  Text = text;
  HasText = !text.empty();
  // The layout is rebuilt before ContentChanged because the preferred size is measured from
  // TextLayout.
  RebuildTextLayout();
  ContentChanged(nullptr);
}

void TFramePanel::SetOwnFont(const TFontParams& font) {
  OwnFont = font;
  HasOwnFont = true;
  RebuildTextLayout();
  NotifyChildrenFontChanged();
}

void TFramePanel::SetTextAlignment(uint8_t alignment) {
  if (alignment == TextAlignment) return;
  TextAlignment = alignment;
  RebuildTextLayout();
}

// An own font is returned untouched, without the disabled colour or the panel colour. Otherwise
// the inherited font is adapted: a disabled panel takes the shadow colour, and a visible plain
// background becomes the second colour unless the font is single-coloured.
void TFramePanel::GetFont(TFontParams& font) {
  if (HasOwnFont) {
    font = OwnFont;
    return;
  }
  TFrameControl::GetFont(font);
  if (!IsEnabled()) font.Color = FColorAToFColor(GetStyles()->Shadow3D);
  if (AlphaOf(Color) != 0 && !BackgroundImage && !font.SingleColor) font.Color2 = FColorAToFColor(Color);
}

// Drops the old layout first, so a panel without a frame or text ends up with none. Position
// depends on Width and Height, which is why Resized calls this too. In a panel 100 wide, text 40
// wide starts at 0, 60 or 30 for left, right and centre.
void TFramePanel::RebuildTextLayout() {
  Invalidate();
  TRefObject::Free(TextLayout);
  TextLayout = nullptr;
  if (!Frame || !HasText) return;
  TFontParams font;
  GetFont(font);
  if (AlphaOf(Color) != 0) font.Color2 = MixFColor(font.Color2, FColorAToFColor(Color), AlphaOf(Color));
  TextLayout = Frame->CreateTextLayout(Text, 1, static_cast<int32_t>(Text.size()), font, 0);
  if (!TextLayout) return;
  const TSize size = LayoutSize(TextLayout);
  switch (TextAlignment) {
    case ptaLeft: TextX = 0; break;
    case ptaRight: TextX = Width - size.cx; break;
    default: TextX = (Width - size.cx) / 2;
  }
  // Text wider than the panel starts at the left edge: 120 in a width of 100 would centre at -10
  // and is moved to 0. TextY has no such limit and can be negative.
  if (TextX < 0) TextX = 0;
  TextY = (Height - size.cy) / 2;
  TFontMetrics m;
  TextLayout->GetFontMetrics(m);
  Baseline = TextY + m.Ascent;
  Invalidate();
}

void TFramePanel::Resized() {
  TFrameControl::Resized();
  if (ClipChildren && Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  if (HasText) RebuildTextLayout();
}

void TFramePanel::EnabledChanged() {
  // GetFont changes the colour with the enabled state only when there is no own font, so only then
  // do the children need to hear of it.
  if (!HasOwnFont) NotifyChildrenFontChanged();
  if (TextLayout) RebuildTextLayout();
  Invalidate();
  TFrameControl::EnabledChanged();
}

void TFramePanel::GetPaintRect(TRect& rect) {
  if (BackgroundImage || AlphaOf(Color) != 0) rect = RectUnion(rect, TRect{0, 0, Width, Height});
  if (TextLayout) {
    const TSize s = LayoutSize(TextLayout);
    rect = RectUnion(rect, TRect{TextX, TextY, TextX + s.cx, TextY + s.cy});
  }
}

void TFramePanel::Paint(TDrawSurface* surface) {
  const TRect bounds{0, 0, Width, Height};
  if (BackgroundImage)
    surface->TileImage(bounds, BackgroundImage, TPoint{});
  else if (AlphaOf(Color) != 0)
    surface->FillRectAlpha(bounds, Color);
  if (TextLayout) surface->DrawTextElement(TextLayout, TextX, TextY, bounds);
}

bool TFramePanel::HitTest(int32_t x, int32_t y) { return HitTestMode != phTransparent && TFrameControl::HitTest(x, y); }

void TFramePanel::MouseEvent(TFrameMouseData* m) {
  // The click fires on the left press, not on the release, and before the base class sees the
  // event. Captured presses don't count.
  if (HitTestMode == phClick && m->Kind == mkDown && m->Button == mbtLeft && !m->Captured) Click();
  TFrameControl::MouseEvent(m);
}

// Both preferred sizes are those of the bare text, without padding, and fall back to the current
// size when there is no layout. The width passed in for the height is ignored, as the text is not
// wrapped to it.
int32_t TFramePanel::GetPreferredWidth() { return TextLayout ? LayoutSize(TextLayout).cx : Width; }
int32_t TFramePanel::GetPreferredHeight(int32_t) { return TextLayout ? LayoutSize(TextLayout).cy : Height; }

// ---- Image ----------------------------------------------------------------------------

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {}

TFrameImage* CreateFrameImage(TDrawFrame* frame, const std::u16string& name) {
  auto* image = Create<TFrameImage>(frame);
  image->SetName(name);
  return image;
}

void TFrameImage::Destroy() {
  TRefObject::Free(FadedCopy);
  FadedCopy = nullptr;
  TRefObject::Free(FImage);
  FImage = nullptr;
  if (OwnsBitmap) TRefObject::Free(Bitmap);
  Bitmap = nullptr;
  TFrameControl::Destroy();
}

// Points outside the bitmap count as fully transparent, and formats without alpha as opaque.
uint8_t BitmapAlphaAt(TBitmap* bitmap, int32_t x, int32_t y) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height()) return 0;
  if (!bitmap->Format() || !bitmap->Format()->HasAlpha) return 255;
  uint32_t p = 0;
  bitmap->ReadRow32(&p, 0, x, y, 1);
  return static_cast<uint8_t>(p >> 24);
}

// The picture is made on first use and kept until SetBitmap or Destroy drops it.
TImage* TFrameImage::BitmapImage() {
  if (!FImage && Bitmap) FImage = ImageFromBitmap(Bitmap, false, u"frame image");
  return FImage;
}

void TFrameImage::BuildFadedCopy() {
  TRefObject::Free(FadedCopy);
  FadedCopy = nullptr;
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  auto* copy = Create<TDirectBitmap>(Bitmap->Width(), Bitmap->Height(), pfA8R8G8B8);
  for (int32_t y = 0; y < copy->Height(); ++y) {
    uint32_t* row = copy->Row32(y);
    Bitmap->ReadRow32(row, 0, 0, y, copy->Width());
    for (int32_t x = 0; x < copy->Width(); ++x) {
      // Alpha is halved and the colour bits stay as they are: 200 becomes 100, and 255 (also used
      // for formats without alpha) becomes 127.
      const uint32_t a = Bitmap->Format() && Bitmap->Format()->HasAlpha ? (row[x] >> 24) : 255;
      row[x] = (row[x] & 0x00FFFFFFu) | ((a >> 1) << 24);
    }
  }
  FadedCopy = ImageFromBitmap(copy, true, u"faded");
}

void TFrameImage::ResetTransform() {
  AxisX = TFloatPoint{1, 0};
  AxisY = TFloatPoint{0, 1};
  Inverse[0] = 1;
  Inverse[1] = 0;
  Inverse[2] = 0;
  Inverse[3] = 1;
  HasTransform = false;
  Invertible = true;
  ImageOrigin = TFloatPoint{};
  ControlPoint = TFloatPoint{};
  OffsetPresent = false;
}

// Size mode 0 resets the transform and fits the control to the bitmap, 1 only resets the
// transform, and other values keep both. Passing the current bitmap again keeps the derived
// pictures and just updates ownership and sizing.
void TFrameImage::SetBitmap(TBitmap* bitmap, bool owns, int32_t sizeMode) {
  if (bitmap != Bitmap) {
    TRefObject::Free(FadedCopy);
    FadedCopy = nullptr;
    TRefObject::Free(FImage);
    FImage = nullptr;
    // OwnsBitmap still describes the old bitmap here; the flag for the new one is stored only
    // after this release.
    if (OwnsBitmap) TRefObject::Free(Bitmap);
    Bitmap = bitmap;
    if (!IsEnabled() && DisabledLook != 1) BuildFadedCopy();
  }
  OwnsBitmap = owns && bitmap;
  if (sizeMode == 0) {
    ResetTransform();
    SetSize(bitmap ? bitmap->Width() : 0, bitmap ? bitmap->Height() : 0);
  } else if (sizeMode == 1) {
    ResetTransform();
  }
  Invalidate();
}

// The axes are where one image pixel step in x and y lands in the control. Axes (2,0) and (0,2)
// give a determinant of 4 and inverse factors of 0.5. With a zero or non-finite determinant
// Inverse keeps its former values, so Invertible must be checked before relying on it.
void TFrameImage::SetTransform(TFloatPoint controlPoint, TFloatPoint imagePoint, TFloatPoint axisX,
                               TFloatPoint axisY) {
  ControlPoint = controlPoint;
  AxisX = axisX;
  AxisY = axisY;
  HasTransform = !(axisX.x == 1 && axisX.y == 0 && axisY.x == 0 && axisY.y == 1);
  if (HasTransform) {
    const double det = double(axisX.x) * axisY.y - double(axisY.x) * axisX.y;
    Invertible = det != 0 && std::isfinite(det);
    if (Invertible) {
      Inverse[0] = axisY.y / det;
      Inverse[1] = -axisX.y / det;
      Inverse[2] = -axisY.x / det;
      Inverse[3] = axisX.x / det;
    }
  } else {
    Invertible = true;
    Inverse[0] = 1;
    Inverse[1] = 0;
    Inverse[2] = 0;
    Inverse[3] = 1;
  }
  // The image point lands on the control point.
  ImageOrigin.x = controlPoint.x - (imagePoint.x * axisX.x + imagePoint.y * axisY.x);
  ImageOrigin.y = controlPoint.y - (imagePoint.x * axisX.y + imagePoint.y * axisY.y);
  OffsetPresent = ImageOrigin.x != 0 || ImageOrigin.y != 0;
  Invalidate();
}

// Keeps the same relative point of control and bitmap together. For a 200x100 control, a 100x50
// bitmap, factor 3 and 0.5 for both positions, (50,25) lands on (100,50), so the image origin is
// (-50,-25).
void TFrameImage::SetZoom(float factor, float relX, float relY) {
  const float bw = Bitmap ? float(Bitmap->Width()) : 0, bh = Bitmap ? float(Bitmap->Height()) : 0;
  SetTransform(TFloatPoint{Width * relX, Height * relY}, TFloatPoint{bw * relX, bh * relY}, TFloatPoint{factor, 0},
               TFloatPoint{0, factor});
}

void TFrameImage::SetBackgroundColor(TFColorA color) {
  if (color == BackgroundColor) return;
  BackgroundColor = color;
  Invalidate();
}

void TFrameImage::SetOpacity(float opacity) {
  if (opacity == Opacity) return;
  Opacity = opacity;
  Invalidate();
}

TFloatPoint TFrameImage::ControlToImage(float x, float y) {
  const float dx = x - ImageOrigin.x, dy = y - ImageOrigin.y;
  if (!HasTransform) return TFloatPoint{dx, dy};
  return TFloatPoint{float(Inverse[0] * dx + Inverse[2] * dy), float(Inverse[1] * dx + Inverse[3] * dy)};
}

// Uses the same position and axes as Paint, so the reported area matches what is drawn; it is
// empty when Paint would draw no picture.
TRect TFrameImage::GetImageRect() {
  if (!Bitmap || !Invertible || Opacity <= 0) return kRectZero;
  TDrawImageParams params;
  InitDrawImageParams(params);
  params.Position = ImageOrigin;
  if (HasTransform) SetDrawImageTransform(params, AxisX, AxisY);
  const TRect r = GetDrawImageRect(params, Bitmap->Width(), Bitmap->Height());
  ReleaseDrawImageParams(params);
  return r;
}

void TFrameImage::GetPaintRect(TRect& rect) {
  if (AlphaOf(BackgroundColor) != 0) rect = RectUnion(rect, TRect{0, 0, Width, Height});
  if (Opacity > 0) rect = RectUnion(rect, GetImageRect());
}

void TFrameImage::Paint(TDrawSurface* surface) {
  const TRect bounds{0, 0, Width, Height};
  if (AlphaOf(BackgroundColor) != 0) surface->FillRectAlpha(bounds, BackgroundColor);
  if (!Bitmap || !Invertible || Opacity <= 0) return;
  TImage* picture;
  if (IsEnabled() || DisabledLook == 1) {
    picture = BitmapImage();
  } else {
    // The faded copy may not exist yet, as SetBitmap builds it only if the control is already
    // disabled at that moment.
    if (!FadedCopy) BuildFadedCopy();
    picture = FadedCopy;
  }
  if (!picture) return;
  // An untransformed, unshifted, opaque picture needs no draw parameters and is drawn directly at
  // the origin.
  if (!HasTransform && !OffsetPresent && Opacity >= 1) {
    surface->DrawImageAt(picture, TRect{0, 0, Bitmap->Width(), Bitmap->Height()}, 0, 0);
    return;
  }
  TDrawImageParams params;
  InitDrawImageParams(params);
  params.Position = ImageOrigin;
  if (HasTransform) SetDrawImageTransform(params, AxisX, AxisY);
  params.Opacity = std::min(Opacity, 1.0f);
  const TRect r = GetDrawImageRect(params, Bitmap->Width(), Bitmap->Height());
  surface->DrawImageParams(picture, r, params);
  ReleaseDrawImageParams(params);
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (DisabledLook != 1) Invalidate();
}

// A threshold below 1 tests only the control's area, and one above 255 never hits. In between, the
// background's alpha can satisfy it alone; otherwise the pixel under the point decides, scaled by
// opacity: alpha 200 at 0.5 gives 100, which hits at threshold 100 but not at 101.
bool TFrameImage::HitTest(int32_t x, int32_t y) {
  if (HitThreshold < 1) return TFrameControl::HitTest(x, y);
  if (HitThreshold > 255) return false;
  if (!TFrameControl::HitTest(x, y)) return false;
  if (int32_t(AlphaOf(BackgroundColor)) >= HitThreshold) return true;
  if (!Bitmap || !Invertible) return false;
  const TFloatPoint p = ControlToImage(float(x), float(y));
  const int32_t ix = int32_t(std::nearbyint(p.x)), iy = int32_t(std::nearbyint(p.y));
  const int32_t a = int32_t(std::nearbyint(BitmapAlphaAt(Bitmap, ix, iy) * Opacity));
  return a >= HitThreshold;
}

}  // namespace qv
