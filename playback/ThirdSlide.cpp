/*
 * Builds the picture overlay of a show from the project's options and draws it over the output
 * frame. Setup reads the frame size first, because AddImageItem sizes and places the logo against
 * Frame. AddImageItem loads the picture, prepares a colour lookup volume, shrinks the picture and
 * stores its place and scale in frame pixels. Draw later replays the stored items on an abstract
 * canvas, and DrawTo supplies one that converts frame pixels to the slide drawer's units.
 * LogoImage, LogoVolume and LogoGrade carry the logo's resources from loading to drawing, and
 * Destroy gives them up.
 */
#include "playback/ThirdSlide.h"

#include <algorithm>
#include <cmath>

#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ProjectFileAccessor.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render3d/ColorGradeGenerator.h"
#include "slide_render/Drawer3D.h"

namespace qv {

namespace {
// Nearest integer (halves to even); values beyond any frame are held far outside it and
// a NaN gives 0, so damaged options never reach an undefined conversion.
int32_t RoundPixels(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 1 << 30;
  return int32_t(std::nearbyint(std::fmax(-kLimit, std::fmin(kLimit, v))));
}

}  // namespace

// Both results run from -100 (left or top) to 100 (right or bottom), with 0 in the middle, so the
// whole range is 200 units. An offset of 10 at oaRightBottom gives position 90, 90, which
// PlaceRect turns into 95% of the frame: the gap is 5% of each side, not 10%. Centred axes ignore
// the offset, and an unknown anchor centres the picture.
void AnchorOffsets(int32_t anchor, float offset, TFloatPoint& position, TFloatPoint& alignment) {
  const float o = offset;
  switch (anchor) {
    case oaLeftTop: position = {o - 100, o - 100}; alignment = {-100, -100}; break;
    case oaTop: position = {0, o - 100}; alignment = {0, -100}; break;
    case oaRightTop: position = {100 - o, o - 100}; alignment = {100, -100}; break;
    case oaRight: position = {100 - o, 0}; alignment = {100, 0}; break;
    case oaRightBottom: position = {100 - o, 100 - o}; alignment = {100, 100}; break;
    case oaBottom: position = {0, 100 - o}; alignment = {0, 100}; break;
    case oaLeftBottom: position = {o - 100, 100 - o}; alignment = {-100, 100}; break;
    case oaLeft: position = {o - 100, 0}; alignment = {-100, 0}; break;
    default: position = {0, 0}; alignment = {0, 0}; break;
  }
}

// The position picks a point of the frame, the alignment the point of the picture laid on it. In a
// 1920 x 1080 frame a 200 x 100 picture with position 90, 90 and alignment 100, 100 gets x = 1824
// - 200 = 1624 and y = 1026 - 100 = 926.
TRect PlaceRect(const TRect& frame, int32_t w, int32_t h, const TFloatPoint& position, const TFloatPoint& alignment) {
  const double fw = double(frame.right) - frame.left, fh = double(frame.bottom) - frame.top;
  const int32_t x = RoundPixels(fw * (position.x / 100.0 + 1) * 0.5 + frame.left -
                                RoundPixels((alignment.x + 100.0) * w / 200.0));
  const int32_t y = RoundPixels(fh * (position.y / 100.0 + 1) * 0.5 + frame.top -
                                RoundPixels((alignment.y + 100.0) * h / 200.0));
  return TRect{x, y, x + w, y + h};
}

// The caller receives the reference. Without options the overlay has a 1920 x 1080 frame and no
// items.
TThirdSlide* TThirdSlide::Setup(TProjectFileAccessor* accessor, TIniFile* options, TOverlayRoot* root,
                                TColorProfile* destProfile) {
  Ref<TThirdSlide> overlay = MakeRef<TThirdSlide>();
  overlay->Changed = 1;
  overlay->ContentChanged = 1;
  overlay->Accessor = accessor;
  overlay->Root = root;
  overlay->Options = Ref<TIniFile>(options);
  const int32_t w = options ? options->ReadInteger(u"Main", u"opt_scr_width", 1920) : 1920;
  const int32_t h = options ? options->ReadInteger(u"Main", u"opt_scr_height", 1080) : 1080;
  overlay->Frame = TRect{0, 0, w, h};
  if (!options) return overlay.Detach();

  const std::u16string logo = options->ReadString(u"Main", u"opt_logo_fn", u"");
  // A file name alone shows nothing: opt_logo must be on too, and it defaults to off.
  if (!logo.empty() && options->ReadBool(u"Main", u"opt_logo", false)) {
    const int32_t pos = options->ReadInteger(u"Main", u"opt_logo_pos", 0);
    TOverlayImageParams params;
    params.Opacity = float(options->ReadFloat(u"Main", u"opt_logo_opacity", 100));
    const float offset = float(options->ReadFloat(u"Main", u"opt_logo_offset", 0));
    // Percent of the frame's height: the default 10 makes a logo 108 pixels high in a 1080 frame.
    const float size = float(options->ReadFloat(u"Main", u"opt_logo_size", 10));
    TFloatPoint position, alignment;
    AnchorOffsets(pos, offset, position, alignment);
    overlay->LogoIndex = overlay->AddImageItem(logo, params, position, alignment, size, destProfile);
  }
  return overlay.Detach();
}

void TThirdSlide::Destroy() {
  for (TOverlayImageItem& item : Items) ReleaseImage(item.Image);
  Items.clear();
  ReleaseImage(LogoImage);
  TRefObject::Free(LogoVolume);
  LogoVolume = nullptr;
  TRefObject::Free(LogoGrade);
  LogoGrade = nullptr;
  Options = nullptr;
  TRefObject::Destroy();
}

// Each way out adds exactly one item, so the returned index is valid even when the picture is
// unusable; such an item has no image and Draw skips it. Past the size check, a call replaces
// LogoImage and LogoVolume, which hold one picture's data at a time.
int32_t TThirdSlide::AddImageItem(const std::u16string& fileName, const TOverlayImageParams& params,
                                  const TFloatPoint& position, const TFloatPoint& alignment, float size,
                                  TColorProfile* destProfile) {
  TOverlayImageItem item;
  item.Params = params;
  const int32_t index = int32_t(Items.size());
  const double frameH = double(Frame.bottom) - Frame.top;
  const double targetH = frameH * size / 100.0;
  const int32_t rectH = RoundPixels(targetH);
  // A size from damaged options (negative, not a number, or beyond any frame) draws
  // nothing rather than halving without end or overflowing.
  if (rectH < 1 || rectH > kMaxOverlayItemSide) {
    Items.push_back(item);
    return index;
  }

  ReleaseImage(LogoImage);
  TRefObject::Free(LogoVolume);
  LogoVolume = nullptr;
  TImage* image = Accessor ? Accessor->GetImageHandle(fileName) : nullptr;
  // An empty picture would lead to a division by zero below. The null test that follows relies on
  // ReleaseImage clearing the pointer.
  if (image && (image->Width() < 1 || image->Height() < 1)) ReleaseImage(image);
  LogoImage = image;
  if (!image) {
    Items.push_back(item);
    return index;
  }

  // The transform is applied to a cube of all lattice colours, n wide and n * n high, instead of
  // to the picture; Draw then looks the colours up. With no transform LogoVolume stays nil and the
  // logo is drawn ungraded.
  if (!ColorManagementOff) {
    TColorProfile* source = image->Store() ? image->Store()->ColorProfile() : nullptr;
    if (Ref<TColorTransform> transform = Ref<TColorTransform>::Adopt(CreateColorTransform(source, destProfile))) {
      const int32_t n = ColorLookupVolumeSize;
      TSysBitmap* volume = CreateSysDirectBitmap(n, n * n, pfR8G8B8);
      FillIdentityColorCube(volume);
      transform->Apply(volume);
      LogoVolume = volume;
    }
  }

  // Halve (rounding up) while the image is at least twice the target both ways.
  const double targetW = targetH * image->Width() / image->Height();
  int32_t w = image->Width(), h = image->Height();
  // For a 1000 x 600 picture and a target of 180 x 108 the steps are 500 x 300, then 250 x 150,
  // where 250 < 360 ends the loop. Neither side falls below the target, so drawing need not
  // enlarge what was shrunk here.
  while (w >= 2 * targetW && h >= 2 * targetH) {
    const int32_t nw = (w + 1) / 2, nh = (h + 1) / 2;
    // A side of 1 halves to 1 again, so a step that changes nothing has to end the loop.
    if (nw == w && nh == h) break;
    w = nw;
    h = nh;
  }
  if (w != image->Width() || h != image->Height()) {
    TBitmap* full = image->GetBitmap();
    const bool alpha = full && full->Format() == pfA8R8G8B8;
    TPixelFormat* format = alpha ? pfA8R8G8B8 : pfR8G8B8;
    TBitmap* src = alpha ? full : image->Store()->GetBitmap(0, pfR8G8B8, nullptr);
    TSysDirectWrapper* reduced = CreateSysDirectBitmap(w, h, format);
    if (src && ResizeBitmap(reduced, src)) {
      // The source bitmap comes from this image, so it is released only after the resize has read
      // it. If the resize fails, the full-size picture stays and the item's scale does the whole
      // reduction.
      ReleaseImage(LogoImage);
      LogoImage = ImageFromBitmap(reduced, true, fileName);
    } else {
      TRefObject::Free(reduced);
    }
  }

  // The image pointer may be stale after the reduction; LogoImage is the picture in use either
  // way.
  TImage* drawn = LogoImage;
  const int32_t rectW = RoundPixels(double(rectH) * drawn->Width() / drawn->Height());
  if (rectW < 1 || rectW > kMaxOverlayItemSide) {
    Items.push_back(item);
    return index;
  }
  const TRect rect = PlaceRect(Frame, rectW, rectH, position, alignment);
  // The item holds a reference besides the one in LogoImage; Destroy releases both.
  TRefObject::AddRef(drawn);
  item.Image = drawn;
  item.Position = TPoint{rect.left, rect.top};
  // Maps the stored picture's pixels to frame pixels: 250 x 150 shown at 180 x 108 gives 0.72 both
  // ways.
  item.Scale = TFloatPoint{float(rectW) / float(drawn->Width()), float(rectH) / float(drawn->Height())};
  Items.push_back(item);
  return index;
}

void TThirdSlide::Draw(TOverlayCanvas* canvas) {
  if (!canvas) return;
  TScreenView saved;
  canvas->GetView(saved);
  for (int32_t i = 0; i < int32_t(Items.size()); ++i) {
    TOverlayImageItem& item = Items[i];
    if (!item.Image) continue;
    if (i == LogoIndex && LogoVolume) {
      // The grade needs the canvas's screen, so it is made at the first draw and kept. If none can
      // be made, the logo is drawn ungraded and the next draw tries again.
      if (!LogoGrade) LogoGrade = canvas->CreateColorGrade();
      if (LogoGrade) {
        item.Params.Grading = true;
        LogoGrade->Update(canvas, LogoVolume);
        item.Params.ColorGrade = LogoGrade;
      }
    }
    canvas->DrawImage(item.Image, item.Params, item.Position, item.Scale);
  }
  canvas->SetView(saved);
  // Drawn after the items and with the caller's view back in place, so the bars lie over a logo
  // that reaches into them.
  if (Root) Root->DrawBorderBars(canvas);
  Changed = 0;
  ContentChanged = 0;
}

void TThirdSlide::DrawTo(T3DDrawer* drawer) {
  if (!drawer) return;
  const float fw = float(Frame.right - Frame.left), fh = float(Frame.bottom - Frame.top);
  const TFloatPoint size = drawer->CurrentView.ScaleSize;
  // A 1920 x 1080 frame on a 960 x 540 view gives 0.5; an empty frame or view side falls back to
  // 1.
  const TFloatPoint scale{fw > 0 && size.x > 0 ? size.x / fw : 1.0f, fh > 0 && size.y > 0 ? size.y / fh : 1.0f};
  TOverlayDrawerCanvas canvas(drawer, scale);
  Draw(&canvas);
}

// ---- drawing on the slide drawer ----

void TOverlayDrawerCanvas::GetView(TScreenView& view) {
  if (FDrawer->Screen)
    FDrawer->Screen->GetView(view);
  else
    view = FDrawer->CurrentView;
}

void TOverlayDrawerCanvas::SetView(const TScreenView& view) {
  if (FDrawer->Screen) FDrawer->Screen->SetView(view);
}

namespace {

// The logo's lookup volume as a grading texture of the drawer's screen.
class TDrawerColorGrade : public TOverlayColorGrade {
  QV_CLASS(TDrawerColorGrade, TOverlayColorGrade)
 public:
  explicit TDrawerColorGrade(T3DScreen* screen) : Texture(MakeRef<TCustomColorGradeTexture>(screen, 1)) {}
  void Update(TOverlayCanvas*, TBitmap* volume) override {
    // Compared by address: an unchanged volume costs nothing per draw, but new contents in the
    // same bitmap would not be noticed.
    if (volume == Texture->Source) return;
    // The texture keeps its own reference: it may refill itself after a device loss.
    if (volume) TRefObject::AddRef(volume);
    Texture->SetSource(volume != nullptr, volume);
  }
  // The texture of the screen drawn on: a new one when the drawer's screen changed.
  TCustomColorGradeTexture* TextureOn(T3DScreen* screen) {
    if (Texture->Screen != screen) {
      Ref<TCustomColorGradeTexture> moved = MakeRef<TCustomColorGradeTexture>(screen, 1);
      if (TBitmap* volume = Texture->Source) {
        TRefObject::AddRef(volume);
        moved->SetSource(true, volume);
      }
      Texture = moved;
    }
    return Texture.Get();
  }
  Ref<TCustomColorGradeTexture> Texture;
};

}  // namespace

TOverlayColorGrade* TOverlayDrawerCanvas::CreateColorGrade() {
  return FDrawer && FDrawer->Screen ? Create<TDrawerColorGrade>(FDrawer->Screen) : nullptr;
}

void TOverlayDrawerCanvas::DrawImage(TImage* image, const TOverlayImageParams& params, const TPoint& position,
                                     const TFloatPoint& scale) {
  if (!image) return;
  TPlacement placement;
  // Frame pixels become drawer units here: with FScale 0.5 an x of 1624 lands at 812 and a scale
  // of 0.72 becomes 0.36.
  placement.Origin = T3DPoint{position.x * FScale.x, position.y * FScale.y, 0};
  placement.AxisX = T3DPoint{scale.x * FScale.x, 0, 0};
  placement.AxisY = T3DPoint{0, scale.y * FScale.y, 0};
  TImageDrawParams p;
  p.Opacity = params.Opacity;
  p.Antialias = 1;
  // As for the pictures of the slides: a picture with alpha is uploaded premultiplied.
  p.HasAlpha = image->PixelFormat() && image->PixelFormat()->HasAlpha ? 1 : 0;
  // The type check guards the cast below; a grade of another kind is ignored and the picture drawn
  // ungraded.
  if (FDrawer->Screen && params.Grading && params.ColorGrade && params.ColorGrade->Is<TDrawerColorGrade>()) {
    TCustomColorGradeTexture* lut = static_cast<TDrawerColorGrade*>(params.ColorGrade)->TextureOn(FDrawer->Screen);
    p.ColorGrade.LutA = p.ColorGrade.LutB = lut;
    p.ColorGrade.Kind = 1;
  }
  FDrawer->DrawImage(image, placement, p);
}

// Forces full opacity, whatever alpha the colour carries: 0x00112233 becomes 0xFF112233.
void TOverlayDrawerCanvas::FillBorders(TFColorA color) { FDrawer->FillBorders(color | 0xFF000000u); }

void TOverlayBorderBars::DrawBorderBars(TOverlayCanvas* canvas) {
  if (canvas) canvas->FillBorders(Color);
}

}  // namespace qv
