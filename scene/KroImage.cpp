/*
 * Loads a slide picture through the project's accessor, lays it out with crop, border or animation
 * cells, and draws it with its shadow. Prepare runs AcquireImage first, since the layout and the
 * shadow both need Picture and its size. Setters that change which pixels are needed call
 * DropPicture, which leaves Picture null as the signal for the next AcquireImage. ShadowRebuild
 * carries the news of a fresh picture to UpdateImageShadow, which makes the shadow at once or
 * queues it for ShadowTaskDone. CommittedFrame remembers the animation frame last drawn or
 * committed, so HasContent can report a change.
 */
#include "scene/KroImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/ColorGradeWrapper.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroSlide.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

// Moves the tile by one unit plus two per column or row, keeping its size: a tile from 50 to 75 in
// column 2 moves by 5, to 55 to 80. Zero or negative counts are treated as 1.
TFloatRect AtlasCellRect(double width, double height, int32_t columns, int32_t rows, int32_t column, int32_t row) {
  TFloatRect r = TileRect(width, height, std::max(columns, 1), std::max(rows, 1), column, row);
  const float dx = static_cast<float>(2 * column + 1), dy = static_cast<float>(2 * row + 1);
  return TFloatRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void TKroImage::Destroy() {
  if (Picture) TRefObject::Release(Picture);
  if (PreviousPicture) TRefObject::Release(PreviousPicture);
  Picture = PreviousPicture = nullptr;
  if (ColorLookup) TRefObject::Release(ColorLookup);
  ColorLookup = nullptr;
  if (ObjShadow) TRefObject::Release(ObjShadow);
  ObjShadow = nullptr;
  TRefObject::Free(std::exchange(ProfileGrade, nullptr));
  TKroObject::Destroy();
}

void TKroImage::InitDefaults() {
  Antialiased = true;
  Filtering = 2;
  Border = TBorderParams();
  Anim = TImageAnimationParams();
  // A starting value until ReadKeys runs, which uses 0 when the key is absent.
  MipLodBias = -0.5f;
  ImageIndex = kImageIndexUnset;
  PreloadedLevel = -1;
  TKroObject::InitDefaults();
}

// Parks the old picture in PreviousPicture instead of releasing it, so it stays alive until
// TKroImage::AcquireImage has asked for the new one. With no Picture nothing moves, so two drops
// in a row keep the parked one.
void TKroImage::DropPicture() {
  if (!Picture) return;
  if (PreviousPicture) TRefObject::Release(PreviousPicture);
  PreviousPicture = Picture;
  Picture = nullptr;
}

void TKroImage::SetAntialiased(bool value) { ChangeValue(Antialiased, value, ContentChanged); }

void TKroImage::SetFiltering(uint8_t value) { ChangeValue(Filtering, value, ContentChanged); }

void TKroImage::SetMipLodBias(float value) { ChangeValue(MipLodBias, value, ContentChanged); }

void TKroImage::SetImageName(const std::u16string& value) {
  if (ChangeValue(ImageName, value, ContentChanged)) DropPicture();
}

void TKroImage::SetRestoreAlpha(int32_t value) {
  if (ChangeValue(RestoreAlpha, value, ContentChanged)) DropPicture();
}

void TKroImage::SetBorderParams(const TBorderParams& value) {
  if (ChangeValue(Border, value, ContentChanged, SameBorderParams)) UpdateImageLayout();
}

void TKroImage::SetAnimationParams(const TImageAnimationParams& value) {
  const bool wasEnabled = Anim.AnimEnable;
  if (!ChangeValue(Anim, value, ContentChanged, SameImageAnimationParams)) return;
  // Switching animation can change the name AcquireImage asks for, so the picture must be fetched
  // again; other changes need just a new layout.
  if (Anim.AnimEnable != wasEnabled && Picture) DropPicture();
  UpdateImageLayout();
}

void TKroImage::ReadKeys(TKroObjectProps* props) {
  const TIniList* b = props ? props->IniObject : nullptr;
  SetAntialiased(ReadBoolKey(b, u"Antialiased", true));
  const std::u16string filtering = LowerCase(TIniList::ReadString(b, u"Filtering", u"Default"));
  // A name other than nearest or bilinear, "Default" included, selects 2.
  SetFiltering(filtering == u"nearest" ? 0 : filtering == u"bilinear" ? 1 : 2);
  SetImageName(TIniList::ReadString(b, u"ImageName", u""));
  SetMipLodBias(static_cast<float>(ReadFloatKey(b, u"MipLodBias", 0)));
  ReplaceWithEffectBuffer = static_cast<uint8_t>(ReadIntKey(b, u"ReplaceWithEffectBuffer", 0));

  TBorderParams border;
  border.EnableBorder = ReadBoolKey(b, u"EnableBorder", false);
  border.EnableCrop = ReadBoolKey(b, u"EnableCrop", false);
  border.EnableAspect = ReadBoolKey(b, u"EnableAspect", false);
  border.BorderWidth = static_cast<float>(ReadFloatKey(b, u"BorderWidth", 1.5));
  border.BorderColor = ReadColorValue(TIniList::FindValue(b, u"BorderColor"), 0xFFFFFFFF);
  border.CropRect = ReadFloatQuad(TIniList::FindValue(b, u"CropRect"), TFloatRect{0, 0, 0, 0});
  border.Aspect = static_cast<float>(ReadFloatKey(b, u"Aspect", 0));
  // Zoom and pan are not read: they get the values UpdateImageLayout also writes into Border, so
  // they cause no difference when the same keys are read again.
  border.Zoom = 100;
  border.Pan = TFloatPoint{0, 0};
  DisplayBorderColor = border.BorderColor;
  TKroSlideHost* host = GetHost();
  if (border.EnableBorder && !ColorManagementOff && host) {
    const TFColor rgb{static_cast<uint8_t>(border.BorderColor), static_cast<uint8_t>(border.BorderColor >> 8),
                      static_cast<uint8_t>(border.BorderColor >> 16)};
    const TFColor shown = TColorProfile::ConvertColor(host->ColorProfile, rgb);
    // The conversion supplies the colour bytes; the alpha in the top byte is kept.
    DisplayBorderColor = (border.BorderColor & 0xFF000000u) | (uint32_t(shown.r) << 16) | (uint32_t(shown.g) << 8) |
                         uint32_t(shown.b);
  }
  SetBorderParams(border);
  BorderRead = border;
  BorderWork = border;

  TImageAnimationParams anim;
  anim.AnimEnable = ReadBoolKey(b, u"AnimEnable", false);
  anim.AnimColumns = ReadIntKey(b, u"AnimColumns", 1);
  anim.AnimRows = ReadIntKey(b, u"AnimRows", 1);
  anim.AnimRepCount = ReadIntKey(b, u"AnimRepCount", 0);
  anim.AnimOffset = ReadFloatKey(b, u"AnimOffset", 0);
  anim.AnimCount = ReadIntKey(b, u"AnimCount", 0);
  ParsePercentList(TByteString::FromText(TIniList::ReadString(b, u"AnimInterval", u"")), anim);
  SetAnimationParams(anim);
  ImageIndex = ReadIntKey(b, u"ImageIndex", kImageIndexUnset);
  SetRestoreAlpha(ReadIntKey(b, u"RestoreAlpha", 0));
  if (Picture && props) props->ApplyAspect(PictureSize.x, PictureSize.y);
  if (props) TKroObject::ReadKeys(props);
}

void TKroImage::AcquireImage() {
  // A failed load leaves Picture null, so a later call asks again and can report the failure
  // again.
  if (Picture) return;
  TKroSlideHost* host = GetHost();
  std::u16string name;
  if (ReplaceWithEffectBuffer == 0) {
    name = RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName;
    // An animated fire.gif is requested as fire.gif|framesatlas, a sheet whose cells DrawContent
    // picks.
    if (Anim.AnimEnable && ExtractFileExt(name) == u".gif") name = ChangeFileExt(name, u".gif|framesatlas");
  } else {
    const TPoint frame = host ? host->GetFrameSize() : TPoint{0, 0};
    ImageName = IntToText(frame.x) + u", " + IntToText(frame.y);
    // For buffer 2 and an 800 by 600 frame the name is "EffectResource:2, 800, 600, 800, 600", so
    // a new frame size gives a new name.
    name = u"EffectResource:" + IntToText(ReplaceWithEffectBuffer) + u", " + IntToText(frame.x) + u", " +
           IntToText(frame.y) + u", " + ImageName;
  }
  TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
  Picture = accessor ? accessor->GetImageHandle(name) : nullptr;
  // An error picture counts as a failure too. Effect buffers and empty names are not reported.
  if (ReplaceWithEffectBuffer == 0 && !ImageName.empty() && host && host->OnLoadFailed &&
      (!Picture || IsErrorPicture(Picture)))
    host->OnLoadFailed(ImageName);
  if (Props && Picture) Props->ApplyAspect(Picture->Width(), Picture->Height());
  // The old picture is released after the request for its successor. Its colour lookup goes too,
  // having been built from that picture's profile.
  if (PreviousPicture) TRefObject::Release(PreviousPicture);
  PreviousPicture = nullptr;
  if (ColorLookup) TRefObject::Release(ColorLookup);
  ColorLookup = nullptr;
  if (Picture) {
    PictureSize = TPoint{Picture->Width(), Picture->Height()};
    SetSize(static_cast<float>(PictureSize.x), static_cast<float>(PictureSize.y));
    if (ReplaceWithEffectBuffer == 0 && !ColorManagementOff && !(host && host->NoColorConversion)) {
      TColorTransform* transform = CreateColorTransform(Picture->Store() ? Picture->Store()->ColorProfile() : nullptr, host ? host->ColorProfile : nullptr);
      if (transform) {
        const int32_t n = ColorLookupVolumeSize;
        // The cube is laid out as a strip of n by n * n pixels. It starts as an identity map and
        // the transform then runs over it, so each pixel ends as the converted form of the colour
        // it stands for.
        ColorLookup = CreateSysBitmap(n, n * n, pfR8G8B8);
        if (ColorLookup && FillIdentityColorCube(ColorLookup)) {
          transform->Apply(ColorLookup);
        } else if (ColorLookup) {
          // A cube that could not be filled is dropped, leaving the picture without a lookup.
          TRefObject::Release(ColorLookup);
          ColorLookup = nullptr;
        }
        TRefObject::Release(transform);
      }
    }
  }
  UpdateImageLayout();
  // Makes UpdateImageShadow replace the shadow even when its parameters compare equal.
  ShadowRebuild = true;
  ContentChanged = 1;
}

void TKroImage::UpdateImageLayout() {
  if (!Picture) return;
  if (Anim.AnimEnable) {
    const int32_t columns = std::max(Anim.AnimColumns, 1), rows = std::max(Anim.AnimRows, 1);
    // A 400 by 200 sheet of 4 by 2 cells gives a Size of 100 by 100, while CropRect spans the
    // whole sheet.
    SetSize(static_cast<float>(PictureSize.x) / columns, static_cast<float>(PictureSize.y) / rows);
    DrawnSize = Size;
    BorderOffset = TFloatPoint{0, 0};
    CropRect = TFloatRect{0, 0, static_cast<float>(PictureSize.x), static_cast<float>(PictureSize.y)};
    return;
  }
  Border.Zoom = 100;
  Border.Pan = TFloatPoint{0, 0};
  int32_t w = PictureSize.x, h = PictureSize.y;
  if (ReplaceWithEffectBuffer) {
    w = static_cast<int32_t>(std::nearbyint(Size.x));
    h = static_cast<int32_t>(std::nearbyint(Size.y));
  }
  float border = 0;
  CropRect = CalcBorderLayout(Border, w, h, 1, border);
  // A 300 by 200 crop with a border of 10 is drawn as 320 by 220, since the border lies on both
  // sides.
  DrawnSize = TFloatPoint{CropRect.right - CropRect.left + 2 * border, CropRect.bottom - CropRect.top + 2 * border};
  SetSize(DrawnSize.x, DrawnSize.y);
  BorderOffset = TFloatPoint{border, border};
  ShadowRect = CropRect;
}

int32_t TKroImage::GetAnimationFrame() {
  if (!Anim.AnimEnable || (Anim.AnimColumns <= 1 && Anim.AnimRows <= 1) || Anim.AnimIntervals.empty()) return 0;
  const int32_t count = std::min<int32_t>(Anim.AnimCount, static_cast<int32_t>(Anim.AnimIntervals.size()));
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += Anim.AnimIntervals[size_t(i)];
  // Without a positive total acc could not be relied on to pass t, so the first frame is returned.
  if (sum <= 0) return 0;
  const int32_t n = std::min(std::max(Anim.AnimColumns, 1) * std::max(Anim.AnimRows, 1), Anim.AnimCount);
  if (n <= 0) return 0;
  // Before AnimOffset the time counts as 0, which holds the first frame.
  const double t = std::max(0.0, (Props ? Props->LastTime : 0) - Anim.AnimOffset);
  double acc = Anim.AnimIntervals[0];
  int32_t index = 0, loop = 1;
  // A loop ends after at least one positive interval, so this runs a bounded number of
  // rounds per loop.
  for (;;) {
    // With intervals 100, 100, 50 and t = 180, acc reaches 200 at index 1, which is returned; t =
    // 100 exactly still belongs to frame 0.
    if (t <= acc) return index;
    if (index == n - 1) {
      // A repeat count of 2 holds the last frame once the second round is over; 0 loops without
      // end.
      if (Anim.AnimRepCount > 0 && loop >= Anim.AnimRepCount) return n - 1;
      index = 0;
      ++loop;
    } else {
      ++index;
    }
    acc += Anim.AnimIntervals[size_t(index)];
  }
}

bool TKroImage::HasContent() {
  if (TKroObject::HasContent()) return true;
  return Anim.AnimEnable && GetAnimationFrame() != CommittedFrame;
}

void TKroImage::Prepare(bool recurse) {
  AcquireImage();
  UpdateImageShadow();
  TKroObject::Prepare(recurse);
}

TBitmap* TKroImage::GetColorLookup() { return ColorLookup; }

void TKroImage::GetColorGrade(TColorGradeParams& params, T3DDrawer* drawer) {
  TKroObject::GetColorGrade(params, drawer);
  // The profile lookup steps in only when the base class set no grade and the object has no key
  // frames. ProfileGrade is created on first need and freed in Destroy.
  if (params.Kind != 0 || !ColorLookup || !Props || !Props->KeyFrames.empty() || !drawer || !drawer->Screen) return;
  if (!ProfileGrade) ProfileGrade = Create<TColorGradeWrapper>(nullptr);
  params.LutA = params.LutB = ProfileGrade->GetTexture(drawer->Screen, 3, ColorLookup);
  params.Kind = 1;
}

TPoint TKroImage::GetNaturalSize() {
  if (ReplaceWithEffectBuffer) {
    TKroSlide* slide = GetSlide();
    const TFloatPoint s = slide ? slide->Size : TFloatPoint{};
    return TPoint{static_cast<int32_t>(std::nearbyint(s.x)), static_cast<int32_t>(std::nearbyint(s.y))};
  }
  return Picture ? PictureSize : TPoint{0, 0};
}

bool TKroImage::GetIndexedMedia(int32_t& index, std::u16string& fileName, TPoint& mediaSize) {
  if (ImageIndex == kImageIndexUnset) return false;
  index = ImageIndex;
  fileName = ImageName;
  mediaSize = Picture ? PictureSize : TPoint{0, 0};
  return true;
}

float TKroImage::GetContentOpacity() { return UsesOpacity() ? 100 : GetOpacity(); }

void TKroImage::FillImageDrawOptions(TImageDrawParams& options, T3DDrawer* drawer) {
  options = TImageDrawParams();
  options.Antialias = Antialiased && !Anim.AnimEnable;
  options.Opacity = GetContentOpacity();
  options.Filtering = Filtering;
  options.Level = DownscaleLevel;
  options.LodBias = MipLodBias;
  if (Anim.AnimEnable) {
    options.KeyFlag = 1;
    options.KeyWidth = std::max(Anim.AnimColumns, 1);
    options.KeyHeight = std::max(Anim.AnimRows, 1);
  }
  options.HasAlpha = Picture && Picture->PixelFormat() && Picture->PixelFormat()->HasAlpha ? 1 : 0;
  if (Border.EnableBorder && !Anim.AnimEnable) options.BorderColor = DisplayBorderColor;
  options.RestoreAlpha = RestoreAlpha;
  options.Tinted = 1;
  options.TintColor = TFColor{255, 255, 255};
  if (!HasColorGrade()) GetColorGrade(options.ColorGrade, drawer);
}

void TKroImage::DrawContent(T3DDrawer* drawer) {
  if (!drawer || !Picture || GetOpacity() == 0) return;
  const bool animated = Anim.AnimEnable;
  // Size may differ from the size the layout produced: 200 against a DrawnSize of 100 stretches
  // the X axis by 2. A zero DrawnSize gives 1, which avoids a division by zero.
  const float sx = animated || DrawnSize.x == 0 ? 1 : Size.x / DrawnSize.x;
  const float sy = animated || DrawnSize.y == 0 ? 1 : Size.y / DrawnSize.y;
  auto scaled = [](const T3DPoint& a, float f) { return T3DPoint{a.x * f, a.y * f, a.z * f}; };
  TPlacement placement;
  placement.Origin = Basis.Origin;
  placement.AxisX = scaled(Basis.AxisX, sx);
  placement.AxisY = scaled(Basis.AxisY, sy);
  if (ShadowEnabled && ObjShadow) {
    ObjShadow->DistanceScale = ShadowReferenceSize();
    TShadow::Draw(ObjShadow, drawer, placement.Origin,
                  TFloatPoint{-ContentOffset.x / sx, -ContentOffset.y / sy}, placement.AxisX, placement.AxisY,
                  ShadowDistance, static_cast<float>(ShadowAngle), GetOpacity() * ShadowOpacity / 100,
                  ShadowDrawColor);
  }
  TImageDrawParams options;
  FillImageDrawOptions(options, drawer);
  TFloatRect source = CropRect;
  if (animated) {
    const int32_t frame = GetAnimationFrame();
    const int32_t columns = std::max(Anim.AnimColumns, 1), rows = std::max(Anim.AnimRows, 1);
    // Cells run row by row: frame 5 of a sheet with 4 columns is column 1, row 1.
    source = AtlasCellRect(PictureSize.x, PictureSize.y, columns, rows, frame % columns, frame / columns);
    CommittedFrame = frame;
    placement.Anchor = TFloatPoint{source.left - ContentOffset.x, source.top - ContentOffset.y};
  } else {
    if (Border.EnableBorder) {
      // The border is placed with the unscaled axes because it is given the full Size, which
      // already includes the stretch.
      TPlacement frame;
      frame.Origin = Basis.Origin;
      frame.AxisX = Basis.AxisX;
      frame.AxisY = Basis.AxisY;
      frame.Anchor = TFloatPoint{-ContentOffset.x, -ContentOffset.y};
      drawer->DrawFrameBorder(frame, BorderOffset, Size, DisplayBorderColor, GetOpacity(), Antialiased);
    }
    // Offsets are divided by the stretch to reach picture units: crop left 5, content offset 20,
    // border 10 and sx 2 give 5 - 30 / 2 = -10.
    placement.Anchor = TFloatPoint{source.left - (ContentOffset.x + BorderOffset.x) / sx,
                                   source.top - (ContentOffset.y + BorderOffset.y) / sy};
  }
  options.Crop = source;
  drawer->DrawImage(Picture, placement, options);
}

float TKroImage::ShadowReferenceSize() { return std::sqrt(Size.x * Size.y); }

float TKroImage::ShadowBlurScale() {
  // Each downscale level halves both sides and so quarters the area: 800 by 800 at level 1 gives
  // sqrt(0.25 * 640000) / 400 = 1.
  const double f = std::ldexp(1.0, -2 * DownscaleLevel);
  return static_cast<float>(std::sqrt(f * Size.x * Size.y) / 400);
}

std::u16string TKroImage::ShadowPictureName() const { return RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName; }

void TKroImage::UpdateImageShadow() {
  // Leaving here keeps ShadowRebuild set, so a new picture is still noticed once the shadow is
  // enabled.
  if (!ShadowEnabled || !Picture || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = Shadow;
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetGradientType(8);
  p.SetScaleShift(DownscaleLevel);
  // The alpha of an atlas is not the shape of one frame: an animated picture casts its cell.
  p.IgnoreAlpha = Anim.AnimEnable ? 1 : 0;
  p.SetTextFlag(ShadowTextFlag());
  const float f = static_cast<float>(std::ldexp(1.0, -DownscaleLevel));
  // The exact class is tested, so a derived class such as TKroButton takes the other branch and
  // casts its whole picture without crop or border margin.
  if (ClassInfo() == TKroImage::StaticClassInfo() && !Anim.AnimEnable) {
    p.SetRect(TFloatRect{ShadowRect.left * f, ShadowRect.top * f, ShadowRect.right * f, ShadowRect.bottom * f});
    p.SetMargin(TFloatPoint{BorderOffset.x * f, BorderOffset.y * f});
    p.SetFillAlpha(static_cast<uint8_t>(Border.BorderColor >> 24));
  } else {
    const int32_t columns = std::max(Anim.AnimEnable ? Anim.AnimColumns : 1, 1);
    const int32_t rows = std::max(Anim.AnimEnable ? Anim.AnimRows : 1, 1);
    // The clamp keeps the shift count valid for a 32-bit value; level 2 turns a width of 800 into
    // 200, which 4 columns divide into cells of 50.
    const int32_t shift = std::clamp(DownscaleLevel, 0, 30);
    p.SetRect(TFloatRect{0, 0, static_cast<float>(PictureSize.x >> shift) / columns,
                         static_cast<float>(PictureSize.y >> shift) / rows});
    p.SetMargin(TFloatPoint{0, 0});
    p.SetFillAlpha(255);
  }
  // With equal parameters and no new picture the shadow stays; just its axes flag is updated.
  if (ObjShadow && !ShadowRebuild && TShadow::IsSameParams(ObjShadow, p)) {
    ObjShadow->Params.UseObjectAxes = Shadow3D;
  } else {
    TKroSlideHost* host = GetHost();
    TImageTaskQueue* queue = HostImageQueue(host);
    TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
    p.UseObjectAxes = Shadow3D;
    if (queue && ObjShadow && ShadowsInBackground()) {
      // The shadow image is named as the one made at once would be, so both ways meet in
      // the accessor's cache; the old shadow stays drawn until the new one arrives.
      TShadow* probe = CreateImageShadow(Picture, ShadowPictureName(), p, ShadowBlurScale(), nullptr);
      // The probe is built without an accessor to learn the parameters CreateImageShadow settles
      // on; with the size scaled as well, they give the key.
      TShadowParams keyed = probe->Params;
      keyed.Size = p.Size * ShadowBlurScale();
      keyed.ClearKey();
      TRefObject::Release(probe);
      AddImageTask(queue, TImageTaskCallback::Bind<&TKroImage::ShadowTaskDone>(this), GetName(), ShadowPictureName(),
                   keyed.GetKey(), 0);
    } else {
      if (queue) CancelImageTasks(queue, GetName());
      TShadow* made = CreateImageShadow(Picture, ShadowPictureName(), p, ShadowBlurScale(), accessor);
      if (ObjShadow) TRefObject::Release(ObjShadow);
      ObjShadow = made;
    }
  }
  ShadowRebuild = false;
}

void TKroImage::ShadowTaskDone(TImageTask* /*task*/, TImage* /*picture*/, TImage* shadow) {
  // The shadow as made at once, without asking the accessor: the image is the task's.
  TShadow* made = CreateImageShadow(Picture, ShadowPictureName(), Shadow, ShadowBlurScale(), nullptr);
  made->Params.UseObjectAxes = Shadow3D;
  AdoptShadowTaskResult(ObjShadow, made, shadow, ContentChanged);
}

void TKroImage::Preload(T3DDrawer* drawer) {
  AcquireImage();
  if (Size.x > 0 && Size.y > 0 && Picture && drawer && drawer->IsReady()) {
    PreloadedLevel = DownscaleLevel;
    drawer->PreloadImage(Picture);
  }
  UpdateImageShadow();
  if (ObjShadow && drawer) TShadow::Preload(ObjShadow, drawer);
  TKroObject::Preload(drawer);
}

void TKroImage::CommitState(bool recurse) {
  // Taking the current frame as committed keeps the animation from counting as new content until
  // it moves on.
  CommittedFrame = GetAnimationFrame();
  TKroObject::CommitState(recurse);
}

// ---- Factory link ----------------------------------------------------------------------------

void InitKroImage() { TObjectFactoryLink<TKroImage, pot_StaticImage, pot_AniImage>::Install(); }

void FinalizeKroImage() { TObjectFactoryLink<TKroImage, pot_StaticImage, pot_AniImage>::Remove(); }

}  // namespace qv
