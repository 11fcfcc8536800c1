/*
 * Converts between RGB and HSV and runs an HSV picker made of a square box, a caret, a gradient
 * bar and a thumb. A drag moves the caret or thumb, whose change event reaches the page; the page
 * updates the box or gradient and reports its own change. The current colour is not stored as RGB:
 * it is read back from the caret point and the box's bar value. Box and gradient render lazily,
 * keep an sRGB picture plus a colour-managed copy, and drop them when their inputs change. Setting
 * a colour from code mutes the page's event handling while caret and thumb are placed.
 */
#include "controls/ColorPage.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/FrameBorder.h"
#include "controls/StyledControl.h"
#include "core/SysUtils.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {

void RegisterColourPictureResources();  // generated from the colour pictures

// ---- Arithmetic -----------------------------------------------------------------------

double RGBToHue(uint8_t r, uint8_t g, uint8_t b) {
  // The widening to int32_t keeps the subtraction below from being limited to byte values.
  const int32_t M = std::max({r, g, b}), m = std::min({r, g, b});
  const double c = double(M - m) / 255.0;
  // A grey has no hue, and leaving here also avoids dividing by a zero chroma below.
  if (c == 0) return -1;
  double h;
  if (r == M) {
    double x = (double(g) - double(b)) / 255.0 / c;
    x -= std::trunc(x / 6) * 6;
    h = 60 * x;
    // Reds leaning to blue come out negative and are moved to the top of the circle: (255, 0, 128)
    // gives x of about -0.5, so -30.1 becomes 329.9.
    if (h < 0) h += 360;
  } else if (g == M) {
    h = 60 * ((double(b) - double(r)) / 255.0 / c + 2);
  } else {
    h = 60 * ((double(r) - double(g)) / 255.0 / c + 4);
  }
  return h;
}

// The hue is -1 for a grey. For (255, 128, 0) the chroma and value are 1, so the saturation is 1
// and the hue is 60 * 128 / 255, about 30.1.
void RGBToHSV(TFColor color, double& hue, double& saturation, double& value) {
  const int32_t M = std::max({color.r, color.g, color.b}), m = std::min({color.r, color.g, color.b});
  const double c = double(M - m) / 255.0;
  hue = RGBToHue(color.r, color.g, color.b);
  value = M / 255.0;
  // A zero chroma covers black as well, so the division never meets a value of 0.
  saturation = c == 0 ? 0 : c / value;
}

// Builds the colour from the chroma c, the second-largest part x and the offset m added to each
// channel. For h 210, s 0.5, v 0.8: c and m are 0.4, h / 60 is 3.5, x is 0.2, sector 3 applies and
// the result is (102, 153, 204).
bool HSVToRGB(double h, double s, double v, TFColor& color) {
  const double c = s * v, m = v - c;
  // A full turn is red again; without this, 420 would select the default sector instead of a
  // proper one.
  if (h >= 360) h = 0;
  const double x = h >= 0 ? (1 - std::fabs(h / 60 - 2 * std::trunc(h / 60 * 0.5) - 1)) * c : 0;
  double r = 0, g = 0, b = 0;
  // Without a hue r, g and b stay 0, so each channel becomes m, the grey v - s * v.
  if (h >= 0) {
    switch (int32_t(h / 60)) {
      case 0: r = c, g = x; break;
      case 1: r = x, g = c; break;
      case 2: g = c, b = x; break;
      case 3: g = x, b = c; break;
      case 4: r = x, b = c; break;
      default: r = c, b = x; break;
    }
  }
  auto channel = [](double part) {
    // Clamping happens before the cast, so a saturation or value outside 0..1 saturates the
    // channel instead of wrapping around in a byte.
    const double t = std::nearbyint(part * 255);
    return uint8_t(std::clamp(t, 0.0, 255.0));
  };
  color = MakeFColor(channel(r + m), channel(g + m), channel(b + m));
  return h >= 0;
}

// Drops the flag that tells whether the hue was defined; a negative hue still gives its grey.
TFColor HSVColor(double hue, double saturation, double value) {
  TFColor c;
  HSVToRGB(hue, saturation, value, c);
  return c;
}

// ---- Shared helpers -----------------------------------------------------------------------

int32_t ColorPictureLevel(TFrameControl* control) {
  // The result indexes the four-entry size tables of the arrow and caret pictures, so it must stay
  // within 0..3.
  const double s = ScaleXOf(control);
  if (s < 1.25) return 0;
  if (s < 1.5) return 1;
  if (s < 2) return 2;
  return 3;
}

TDirectBitmap* LoadColorPicture(const std::u16string& name) {
  static std::once_flag once;
  // The pictures must be registered before the first lookup; call_once does it a single time even
  // when several threads arrive together.
  std::call_once(once, [] { RegisterColourPictureResources(); });
  return LoadResourceBitmap32(name, &LoadPngStore);
}

bool ColorConversionActive(bool managed) {
  return managed && !ColorManagementOff && GetWorkingColorProfile() != GetBuiltinColorProfile(u"sRGB");
}

TFColor ManagedColor(TFColor color, bool managed) {
  return ColorConversionActive(managed) ? TColorProfile::ConvertColor(nullptr, color) : color;
}

// The source is left untouched. When no transform can be created the copy is returned with its
// colours unconverted.
TDirectBitmap* ManagedBitmapCopy(TBitmap* source) {
  auto* copy = Create<TDirectBitmap>(source->Width(), source->Height(), pfA8R8G8B8);
  copy->CopyFrom(source);
  if (TColorTransform* t = CreateColorTransform(nullptr, nullptr)) {
    t->Apply(copy);
    TRefObject::Free(t);
  }
  return copy;
}

// Truncates toward zero after scaling: 5 at a scale of 1.25 is 6.25 and gives 6.
int32_t TruncScale(TFrameControl* control, double v) { return int32_t(std::trunc(v * ScaleXOf(control))); }

namespace {

TFColorA Opaque(TFColor c) { return FColorToFColorA(c, 255); }

// Clearing the pointer matters as much as freeing: GetImage and Paint take a non-nil pointer for a
// valid cached picture.
void DropImage(TImage*& image) {
  TRefObject::Free(image);
  image = nullptr;
}

// The hue a bar or box coordinate stands for: below 0 none, above 1 (or at 1 when
// wrapAtOne is false) 360, else v × 360.
double HueOfCoordinate(double v) {
  // The -1 later makes HSVToRGB produce a grey, while 360 is read there as 0, so both ends of the
  // range are red.
  if (v < 0) return -1;
  if (v > 1) return 360;
  return v * 360;
}

}  // namespace

// ---- Box --------------------------------------------------------------------------------

TFrameColorPalette::TFrameColorPalette(TDrawFrame* frame) : TFrameControl(frame) {}

void TFrameColorPalette::Destroy() {
  DropImage(Image);
  DropImage(ManagedImage);
  TFrameControl::Destroy();
}

// The managed copy is derived from Image, so both go together; the next paint builds them again.
void TFrameColorPalette::Rerender() {
  DropImage(Image);
  DropImage(ManagedImage);
  Invalidate();
}

// Renders once and caches. Rows run from y = 1 at the top down to 1 / Height, and columns from 0
// up to (Width - 1) / Width. ReadColor maps the same axes back, so a change to one needs the same
// change in the other.
TImage* TFrameColorPalette::GetImage() {
  if (Image || (Width < 1 && Height < 1) || Width < 1 || Height < 1) return Image;
  auto* bitmap = Create<TDirectBitmap>(Width, Height, pfA8R8G8B8);
  // The bar value once: a hue for style 4, a value for style 6.
  const double bar = Style == cpsSatValHue ? (BarValue < 0 ? -1 : BarValue >= 1 ? 360 : BarValue * 360)
                                           : std::clamp(BarValue, 0.0, 1.0);
  for (int32_t i = 0; i < Height; ++i) {
    uint32_t* row = bitmap->Row32(i);
    const double y = 1 - double(i) / Height;
    for (int32_t j = 0; j < Width; ++j) {
      const double x = double(j) / Width;
      row[j] = Opaque(Style == cpsSatValHue ? HSVColor(bar, x, y) : HSVColor(x * 360, y, bar));
    }
  }
  Image = ImageFromBitmap(bitmap, true, u"");
  return Image;
}

void TFrameColorPalette::Paint(TDrawSurface* surface) {
  TImage* image = GetImage();
  if (!image) return;
  if (ColorConversionActive(ColorManaged)) {
    // Image itself stays in sRGB; the converted copy is made on the first managed paint and kept
    // until something drops it.
    if (!ManagedImage) ManagedImage = ImageFromBitmap(ManagedBitmapCopy(image->GetBitmap()), true, u"");
    image = ManagedImage;
  }
  surface->DrawImageAt(image, TRect{0, 0, Width, Height}, 0, 0);
}

void TFrameColorPalette::Resized() {
  Rerender();
  TFrameControl::Resized();
}

// The caret on top refuses hits, so its mouse input arrives here. At a scale of 1.5 the reach is 7
// pixels: x = -7 still counts, x = -8 does not.
bool TFrameColorPalette::HitTest(int32_t x, int32_t y) {
  // The caret reaches the border: the box takes the mouse a little beyond its edges.
  const int32_t e = TruncScale(this, 5);
  return x >= -e && y >= -e && x < Width + e && y < Height + e;
}

int32_t TFrameColorPalette::GetPreferredWidth() { return 128; }
int32_t TFrameColorPalette::GetPreferredHeight(int32_t width) { return std::max(width, 128); }

void TFrameColorPalette::SetModel(int32_t model) {
  if (model == Model) return;
  Model = model;
  Rerender();
  Notify(fnContentChanged);
}

void TFrameColorPalette::SetStyle(int32_t style) {
  if (style == Style) return;
  Style = style;
  Rerender();
  Notify(fnContentChanged);
}

// An unchanged value returns early because a new one costs a full re-render, one HSV conversion
// per pixel.
void TFrameColorPalette::SetBarValue(double value) {
  if (value == BarValue) return;
  BarValue = value;
  Rerender();
  Notify(fnContentChanged);
}

void TFrameColorPalette::SetColorManaged(bool flag) {
  if (flag == ColorManaged) return;
  ColorManaged = flag;
  // The sRGB picture does not depend on the flag and is kept.
  DropImage(ManagedImage);
  Invalidate();
}

// Assigns the coordinates to hue, saturation and value by style. In style 6, x 0.5, y 1 and bar 1
// give hue 180, saturation 1, value 1, which is cyan. A coordinate of 1 returns hue 360, not 0.
void TFrameColorPalette::ReadColor(double x, double y, double bar, double& hue, double& saturation, double& value,
                                   TFColor& color) const {
  if (Style == cpsSatValHue) {
    hue = HueOfCoordinate(bar);
    saturation = x;
    value = y;
  } else {
    hue = HueOfCoordinate(x);
    saturation = y;
    value = bar;
  }
  // Only saturation and value are clamped; the hue keeps its -1 for none.
  saturation = std::clamp(saturation, 0.0, 1.0);
  value = std::clamp(value, 0.0, 1.0);
  HSVToRGB(hue, saturation, value, color);
}

// ---- Bar gradient ------------------------------------------------------------------------

TFrameColorLineEx::TFrameColorLineEx(TDrawFrame* frame) : TFrameControl(frame) {}

void TFrameColorLineEx::Destroy() {
  DropImage(Image);
  DropImage(ManagedImage);
  TFrameControl::Destroy();
}

void TFrameColorLineEx::Rerender() {
  DropImage(Image);
  DropImage(ManagedImage);
  Invalidate();
}

// Style 4 varies the hue along the bar at the box's saturation and value; style 6 varies the value
// at the box's hue and saturation. The hue is taken from the unclamped BoxX, so a negative one
// still means no hue.
TFColor TFrameColorLineEx::ColorAt(double p) const {
  const double x = std::clamp(BoxX, 0.0, 1.0), y = std::clamp(BoxY, 0.0, 1.0);
  // A hue from a position: below 0 none, 1 or more wraps to red.
  auto hueOf = [](double v) { return v < 0 ? -1.0 : v >= 1 ? 0.0 : v * 360; };
  if (Style == cpsSatValHue) return HSVColor(hueOf(p), x, y);
  return HSVColor(hueOf(BoxX), y, std::clamp(p, 0.0, 1.0));
}

TImage* TFrameColorLineEx::GetImage() {
  if (Image || Width < 1 || Height < 1) return Image;
  auto* bitmap = Create<TDirectBitmap>(Width, Height, pfA8R8G8B8);
  for (int32_t i = 0; i < Height; ++i) {
    // The colour depends on the row alone, so it is computed once and filled across. With 100 rows
    // in style 4 the top is p = 1, hue 0, and row 50 is p = 0.5, hue 180.
    const TFColorA c = Opaque(ColorAt(1 - double(i) / Height));
    std::fill_n(bitmap->Row32(i), Width, c);
  }
  Image = ImageFromBitmap(bitmap, true, u"");
  return Image;
}

void TFrameColorLineEx::Paint(TDrawSurface* surface) {
  TImage* image = GetImage();
  if (!image) return;
  if (ColorConversionActive(ColorManaged)) {
    if (!ManagedImage) ManagedImage = ImageFromBitmap(ManagedBitmapCopy(image->GetBitmap()), true, u"");
    image = ManagedImage;
  }
  surface->DrawImageAt(image, TRect{0, 0, Width, Height}, 0, 0);
}

void TFrameColorLineEx::Resized() {
  Rerender();
  TFrameControl::Resized();
}

int32_t TFrameColorLineEx::GetPreferredWidth() { return TruncScale(this, 20); }
int32_t TFrameColorLineEx::GetPreferredHeight(int32_t) { return TruncScale(this, 128); }

void TFrameColorLineEx::SetModel(int32_t model) {
  if (model == Model) return;
  Model = model;
  Rerender();
}

void TFrameColorLineEx::SetStyle(int32_t style) {
  if (style == Style) return;
  Style = style;
  Rerender();
}

void TFrameColorLineEx::SetCoords(double x, double y) {
  // In style 4 the page passes 1, 1 each time, so this check keeps the rendered bar while colours
  // change.
  if (x == BoxX && y == BoxY) return;
  BoxX = x;
  BoxY = y;
  Rerender();
}

void TFrameColorLineEx::SetColorManaged(bool flag) {
  if (flag == ColorManaged) return;
  ColorManaged = flag;
  DropImage(ManagedImage);
  Invalidate();
}

// ---- Bar thumb ---------------------------------------------------------------------------

TFrameColorBar::TFrameColorBar(TDrawFrame* frame) : TFrameControl(frame) {}

// Subscribes to later size changes and then adopts the size the parent already has.
void TFrameColorBar::AfterConstruction() {
  TFrameControl::AfterConstruction();
  if (Parent) Parent->GetEvents()->Subscribe(fnResized, this);
  FollowParent();
}

void TFrameColorBar::Destroy() {
  // Ends the subscription made in AfterConstruction, so the parent no longer notifies a destroyed
  // bar.
  if (Parent && Parent->Events) Parent->Events->Unsubscribe(fnResized, this);
  DropImage(ThumbImage);
  TFrameControl::Destroy();
}

void TFrameColorBar::FollowParent() {
  if (!Parent) return;
  // The bounds overlap the parent by the margins on each side, leaving room for the thumb outside
  // the gradient. A 20 x 100 parent with margins 12 and 5 gives a control of 44 x 110 at (-12,
  // -5).
  SetBounds(TRect{-MarginX, -MarginY, Parent->Width + MarginX, Parent->Height + MarginY});
}

void TFrameColorBar::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender == Parent && value == fnResized) FollowParent();
}

void TFrameColorBar::Resized() {
  // The thumb picture is a square as wide as the control, so a new size needs a new one.
  DropImage(ThumbImage);
  TFrameControl::Resized();
}

void TFrameColorBar::SetMargins(int32_t x, int32_t y) {
  MarginX = std::max(x, 0);
  MarginY = std::max(y, 0);
  FollowParent();
}

// The value runs downward, 0 at the top and 1 at the bottom. It notifies even when unchanged, so a
// caller that must not be reported has to mute its listener, as SetHSV does.
void TFrameColorBar::SetValue(double value) {
  Value = value;
  Invalidate();
  Notify(fnContentChanged);
}

int32_t TFrameColorBar::ImageTop() const {
  const int32_t parentHeight = Parent ? Parent->Height : 0;
  // Puts the middle of the square picture on the value. With parent height 100, Value 0.25, Width
  // 44 and MarginY 5 the top is 25 - 22 + 5 = 8, so the middle lies at 30, which is row 25 of the
  // parent.
  return int32_t(std::trunc(parentHeight * Value)) - Width / 2 + MarginY;
}

TImage* TFrameColorBar::MakeThumbImage(int32_t side) {
  auto* bitmap = Create<TDirectBitmap>(side, side, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, side, side}, 0);
  // A one-pixel black line across the transparent square, at the row ImageTop centres on.
  bitmap->FillRect(TRect{0, side / 2, side, side / 2 + 1}, 0xFF000000u);
  return ImageFromBitmap(bitmap, true, u"");
}

void TFrameColorBar::Paint(TDrawSurface* surface) {
  if (Width < 1) return;
  if (!ThumbImage) ThumbImage = MakeThumbImage(Width);
  if (ThumbImage) surface->DrawImageAt(ThumbImage, TRect{0, 0, Width, Height}, 0, ImageTop());
}

// A left press starts a drag; a release or a press of another button ends it, and moves count only
// while the left button is held.
void TFrameColorBar::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (IsLeftPress(m))
    FTracking = true;
  else if (m->Kind == mkUp || m->Kind == mkDown)
    FTracking = false;
  if (!FTracking || !(m->Kind == mkDown || m->Kind == mkDoubleClick || (m->Kind == mkMove && (m->Bits & mbLeft))))
    return;
  const int32_t parentHeight = Parent ? Parent->Height : 0;
  if (parentHeight <= 0) return;
  // Removes the top margin to get parent coordinates, then clamps so that dragging past an end
  // stays there. With height 100 and margin 5, Y 30 gives 0.25 and Y 120 gives 1.
  SetValue(double(std::clamp(m->Y - MarginY, 0, parentHeight)) / parentHeight);
}

TFrameKroColorBar::TFrameKroColorBar(TDrawFrame* frame) : TFrameColorBar(frame) { Orientation = 1; }

void TFrameKroColorBar::AfterConstruction() {
  static const int32_t kHeights[4] = {9, 11, 14, 18};
  // The picture name carries its size step: a scale of 1.5 is level 2 and loads colorarrow14.
  Arrow = LoadColorPicture(u"colorarrow" + IntToText(kHeights[ColorPictureLevel(this)]));
  TFrameColorBar::AfterConstruction();
  // The width margin leaves three pixels between arrow and gradient; half the arrow's height above
  // and below lets it point at the first and last rows. Without a picture the margins stay 0.
  if (Arrow) SetMargins(Arrow->Width() + 3, Arrow->Height() / 2);
}

void TFrameKroColorBar::Destroy() {
  TRefObject::Free(Arrow);
  Arrow = nullptr;
  TFrameColorBar::Destroy();
}

TImage* TFrameKroColorBar::MakeThumbImage(int32_t side) {
  // Falls back to the plain line when the arrow picture could not be loaded.
  if (!Arrow) return TFrameColorBar::MakeThumbImage(side);
  auto* bitmap = Create<TDirectBitmap>(side, side, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, side, side}, 0);
  // Limits the copy to the square, so a control smaller than the arrow causes no write outside the
  // bitmap.
  const int32_t aw = std::min(Arrow->Width(), side), ah = std::min(Arrow->Height(), side);
  const int32_t top = (side - ah) / 2;
  for (int32_t y = 0; y < ah; ++y) {
    const uint32_t* src = Arrow->Row32(y);
    uint32_t* dst = bitmap->Row32(top + y);
    for (int32_t x = 0; x < aw; ++x) {
      dst[x] = src[x];
      dst[side - 1 - x] = src[x];  // mirrored onto the right half
    }
  }
  return ImageFromBitmap(bitmap, true, u"");
}

// ---- Box caret ---------------------------------------------------------------------------

TFrameColorBoxCaret::TFrameColorBoxCaret(TDrawFrame* frame, TFrameControl* box) : TFrameControl(frame), Box(box) {
  static const int32_t kSizes[4] = {9, 11, 14, 18};
  // The size step comes from the box's scale at construction. A missing picture leaves CaretImage
  // nil, and Paint then draws nothing.
  if (TDirectBitmap* b = LoadColorPicture(u"colorcaret" + IntToText(kSizes[ColorPictureLevel(box)])))
    CaretImage = ImageFromBitmap(b, true, u"");
  // The caret takes no hits itself, so it follows drags through the box's mouse events.
  if (Box) Box->GetEvents()->SubscribeMany({fnMouse, fnResized}, this);
  Place();
}

void TFrameColorBoxCaret::Destroy() {
  if (Box && Box->Events) Box->Events->UnsubscribeAll(this);
  // With Box nil, HandleEvent ignores anything that still arrives.
  Box = nullptr;
  DropImage(CaretImage);
  TFrameControl::Destroy();
}

void TFrameColorBoxCaret::Place() {
  const int32_t size = TruncScale(Box ? Box : this, 10) + 1;
  // Centres the control on the point: at scale 1 the size is 11, so a point at x = 20 gives the
  // span 15 to 26, with pixel 20 in the middle.
  SetBounds(TRect{Point.x - size / 2, Point.y - size / 2, Point.x - size / 2 + size, Point.y - size / 2 + size});
}

void TFrameColorBoxCaret::SetPoint(int32_t x, int32_t y) {
  if (Box) {
    // The far edge itself is allowed, so a drag to x = Width lets the page read a full 1.0.
    x = std::clamp(x, 0, Box->Width);
    y = std::clamp(y, 0, Box->Height);
  }
  if (x == Point.x && y == Point.y) return;
  Point = TPoint{x, y};
  Place();
  Invalidate();
  Notify(fnContentChanged);
}

void TFrameColorBoxCaret::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender != Box || !Box) return;
  if (value == fnResized) {
    // Clamps the old point to the new box size; a point still inside changes nothing and reports
    // nothing.
    SetPoint(Point.x, Point.y);
    return;
  }
  if (value != fnMouse) return;
  auto* m = NotifyObject<TFrameMouseData>(param);
  if (!m) return;
  if (IsLeftPress(m))
    Tracking = true;
  else if (m->Kind == mkDown || m->Kind == mkDoubleClick || m->Kind == mkUp)
    Tracking = false;
  // Positions outside the box are clamped by SetPoint, so a drag that leaves it continues along
  // the edge. A release has already cleared Tracking and does not move the point.
  if (Tracking) SetPoint(m->X, m->Y);
}

void TFrameColorBoxCaret::Paint(TDrawSurface* surface) {
  if (!CaretImage) return;
  surface->DrawImageAt(CaretImage, TRect{0, 0, Width, Height}, (Width - CaretImage->Width()) / 2,
                       (Height - CaretImage->Height()) / 2);
}

// ---- Page --------------------------------------------------------------------------------

TFrameColorPage::TFrameColorPage(TDrawFrame* frame, int32_t model, int32_t style) : TFrameControl(frame) {
  BoxBevel = CreateFrameBevel(CreateChildFrame(), 0);
  // Gives up the creator's reference, as for the children below; the control tree keeps them alive
  // and the members are plain pointers.
  TRefObject::Release(BoxBevel);
  BarBevel = CreateFrameBevel(CreateChildFrame(), 0);
  TRefObject::Release(BarBevel);
  Gradient = Create<TFrameColorLineEx>(BarBevel->CreateChildFrame());
  TRefObject::Release(Gradient);
  Gradient->Vertical = true;
  Gradient->SetModel(model);
  Gradient->SetStyle(style);
  Box = Create<TFrameColorPalette>(BoxBevel->CreateChildFrame());
  TRefObject::Release(Box);
  Box->SetSize(1, 1);
  Box->SetModel(model);
  Box->SetStyle(style);
  // The box must exist first: it is the caret's parent and the source of its events.
  Caret = Create<TFrameColorBoxCaret>(Box->CreateChildFrame(), Box);
  TRefObject::Release(Caret);
  Thumb = Create<TFrameKroColorBar>(Gradient->CreateChildFrame());
  TRefObject::Release(Thumb);
  Thumb->SetValue(Box->BarValue);
  // Subscribing comes last, so the thumb's initial SetValue above does not reach HandleEvent.
  Thumb->GetEvents()->Subscribe(fnContentChanged, this);
  Caret->GetEvents()->Subscribe(fnContentChanged, this);
}

// At scale 1 this is 128 + 20 + 8 + 60 = 196, for which GetPreferredHeight gives 152 and Layout a
// box of 128 x 128.
int32_t TFrameColorPage::GetPreferredWidth() {
  return TruncScale(this, 128) + TruncScale(this, 20) + 4 * TruncScale(this, 2) + 6 * TruncScale(this, 10);
}

int32_t TFrameColorPage::GetPreferredHeight(int32_t width) {
  return width - TruncScale(this, 20) - 2 * TruncScale(this, 10) - 2 * TruncScale(this, 2);
}

void TFrameColorPage::BeforeResize() {
  // The caret stands for a colour, not a pixel: keep the colour over the new size.
  FHeld = Box && Box->Width > 1 && Box->Height > 1;
  // Must run before the layout changes, because GetHSV divides the caret point by the current box
  // size. A box of one pixel holds no usable position and is skipped.
  if (FHeld) GetHSV(FHeldHSV[0], FHeldHSV[1], FHeldHSV[2]);
  TFrameControl::BeforeResize();
}

void TFrameColorPage::Resized() {
  // The new box size has to be in place before SetHSV turns the held colour into a caret point.
  Layout();
  if (FHeld) SetHSV(FHeldHSV[0], FHeldHSV[1], FHeldHSV[2]);
  FHeld = false;
  TFrameControl::Resized();
}

void TFrameColorPage::Layout() {
  if (!Box) return;
  const int32_t m = TruncScale(this, 10), e = TruncScale(this, 2), barWidth = TruncScale(this, 20);
  // The lower limit leaves the box at least one pixel inside its bevel, however small the page is.
  // At scale 1 and 196 x 152, side is 132, the box 128 and the bar starts at 157.
  const int32_t side = std::max(std::min(GetPreferredHeight(Width), Height) - 2 * m, 2 * e + 1);
  BoxBevel->SetBounds(TRect{m, m, m + side, m + side});
  Box->SetBounds(TRect{e, e, side - e, side - e});
  const int32_t barLeft = m + side + m * 3 / 2;
  BarBevel->SetBounds(TRect{barLeft, m, barLeft + 2 * e + barWidth, m + side});
  Gradient->SetBounds(TRect{e, e, e + barWidth, side - e});
}

bool TFrameColorPage::SetColor(TFColor color) {
  double h, s, v;
  RGBToHSV(color, h, s, v);
  SetHSV(h, s, v);
  return false;
}

bool TFrameColorPage::SetHSV(double hue, double s, double v) {
  // A grey has no hue of its own; it is placed at hue 0.
  if (hue == -1) hue = 0;
  hue /= 360;
  const int32_t bw = Box->Width - 1, bh = Box->Height - 1;
  // SetValue and SetPoint below both notify the page; the count makes HandleEvent ignore them, so
  // nothing is written back or reported.
  ++UpdateCount;
  if (Box->Style == cpsSatValHue) {
    Box->SetBarValue(hue);
    Gradient->SetCoords(1, 1);
    Thumb->SetValue(1 - hue);
    // For a 128 x 128 box and HSV 90, 0.5, 0.75 the bar value is 0.25, the thumb 0.75 and the
    // caret lands on (64, 32).
    Caret->SetPoint(int32_t(std::nearbyint(bw * s)), int32_t(std::nearbyint(bh * (1 - v))));
  } else {
    Box->SetBarValue(v);
    Gradient->SetCoords(hue, s);
    Thumb->SetValue(1 - v);
    Caret->SetPoint(int32_t(std::nearbyint(bw * hue)), int32_t(std::nearbyint(bh * (1 - s))));
  }
  --UpdateCount;
  return true;
}

// Reads the bar from the box, not the thumb, and flips y because pixels grow downward. A caret at
// (64, 32) in a 128 x 128 box with bar 0.25 gives 90, 0.5, 0.75. The lower limit of 1 avoids
// dividing by zero.
void TFrameColorPage::GetHSV(double& hue, double& saturation, double& value) {
  const double w = std::max(Box->Width, 1), h = std::max(Box->Height, 1);
  TFColor unused;
  Box->ReadColor(Caret->Point.x / w, 1 - Caret->Point.y / h, Box->BarValue, hue, saturation, value, unused);
}

// Returns the unconverted colour even with colour management on; only the displayed pictures are
// converted.
TFColor TFrameColorPage::GetColor() {
  double h, s, v;
  GetHSV(h, s, v);
  return HSVColor(h, s, v);
}

void TFrameColorPage::SetColorManaged(bool flag) {
  ColorManaged = flag;
  Box->SetColorManaged(flag);
  Gradient->SetColorManaged(flag);
}

void TFrameColorPage::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (value != fnContentChanged || UpdateCount > 0) return;
  // The thumb counts from the top and the bar value from the bottom, hence 1 - Value: a thumb at
  // 0.25 in style 4 gives bar 0.75, hue 270. The notification follows the update, so listeners
  // calling GetColor see the new colour.
  if (sender == Thumb) {
    // With the thumb at the top (0 or less) the hue bar shows red at both ends.
    if (Box->Style == cpsSatValHue)
      Box->SetBarValue(Thumb->Value <= 0 ? 0 : 1 - Thumb->Value);
    else
      Box->SetBarValue(1 - Thumb->Value);
    Notify(fnContentChanged);
  } else if (sender == Caret) {
    const double w = std::max(Box->Width, 1), h = std::max(Box->Height, 1);
    // Only in style 6 does the gradient depend on the caret; in style 4 it keeps showing the hues
    // at full saturation and value.
    if (Box->Style == cpsHueSatValue) Gradient->SetCoords(Caret->Point.x / w, 1 - Caret->Point.y / h);
    Notify(fnContentChanged);
  }
}

}  // namespace qv
