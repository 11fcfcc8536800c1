/*
 * Builds soft shadow images from a parameter set and works out where an object's shadow is drawn.
 * The generator paints an alpha mask into a work bitmap, halved until it is small enough, and
 * passes it through Producer for the blur; a shadow object gets its image from the accessor by
 * key. The halving factor is not stored: drawing and placement run ReduceShadowSize again and must
 * feed it the same size, margins included, to scale the image back. Drawing and preloading go
 * through two hooks and do nothing while these are null.
 */
#include "slide_render/ShadowGenerator.h"

#include <cmath>

#include "codecs/LoadCallBack.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/ProjectFileAccessor.h"
#include "imaging/Resampling.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "slide_render/DropShadow.h"

namespace qv {

TShadowDrawImageFunc ShadowDrawImageHook = nullptr;
TShadowPreloadFunc ShadowPreloadHook = nullptr;

float ReduceShadowSize(float& w, float& h, int32_t& n) {
  n = 0;
  float factor = 1;
  // Infinity would never leave the halving loops, so such sizes are caught first.
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) {
    w = h = 0;
    return factor;
  }
  // Both sides are halved together, which keeps the proportions. 2000 × 1000 becomes 1000 × 500
  // with n = 1 and factor 2; a thin 20000 × 10 passes here and is halved once by the next loop.
  while (w * h > 700000) {
    w *= 0.5f;
    h *= 0.5f;
    ++n;
    factor *= 2;
  }
  while (w > 10000 || h > 10000) {
    w *= 0.5f;
    h *= 0.5f;
    ++n;
    factor *= 2;
  }
  return factor;
}

float ReduceShadowSize(float& w, float& h) {
  int32_t n = 0;
  return ReduceShadowSize(w, h, n);
}

void FillAlphaGradient(TSysBitmap* bitmap, void* sender, uint8_t a1, uint8_t a2, uint8_t type) {
  if (!bitmap || bitmap->BytesPerPixel() != 4) return;
  const int64_t W = bitmap->Width(), H = bitmap->Height();
  if (type == 8) {
    bitmap->FillRect(TRect{0, 0, int32_t(W), int32_t(H)}, uint32_t(a1) << 24);
    return;
  }
  if (type > 7) return;
  // L is the length of the run: both sides for the diagonal types, one side for the others. p
  // stays below L, so alpha comes close to a2 without reaching it. For type 6, W = 100, a1 = 255,
  // a2 = 0, column 50 gets -127 + 255 = 128.
  const int64_t L = type <= 3 ? W + H : (type <= 5 ? H : W);
  if (L <= 0) return;
  const int64_t span = int64_t(a2) - a1;
  for (int64_t y = H - 1; y >= 0; --y) {
    uint32_t* row = bitmap->Row32(int32_t(y));
    for (int64_t x = 0; x < W; ++x) {
      int64_t p = 0;
      switch (type) {
        case 0: p = x + y; break;
        case 1: p = (W - 1 - x) + y; break;
        case 2: p = (W - 1 - x) + (H - 1 - y); break;
        case 3: p = x + (H - 1 - y); break;
        case 4: p = H - 1 - y; break;
        case 5: p = y; break;
        case 6: p = x; break;
        default: p = W - 1 - x; break;
      }
      row[x] = uint32_t(p * span / L + a1) << 24;
    }
    // Rows are filled from the bottom up, so a stop here leaves the upper rows as they were.
    if (!LoadCallBackAllows(sender)) break;
  }
}

void TShadowList::Destroy() {
  // The list holds the reference each shadow was created with, so it releases them before its own
  // storage goes.
  for (int32_t i = 0; i < Count(); ++i) TRefObject::Free(Shadow(i));
  TList::Destroy();
}

TShadow* TShadowList::Shadow(int32_t i) const { return static_cast<TShadow*>(GetItem(i)); }

TShadowGenerator::TShadowGenerator(const TGenProgress& callback) { Producer = Create<TShadowProducer>(callback); }

void TShadowGenerator::Destroy() {
  TRefObject::Free(Producer);
  Producer = nullptr;
  TRefObject::Destroy();
}

namespace {
// Rounded and held inside the int range (key values are outside input).
int32_t RoundI(double v) {
  const double r = std::nearbyint(v);
  // The negated comparisons also catch NaN, which becomes INT32_MIN; a plain cast of NaN or an
  // out-of-range value would be undefined.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Levels halve the image: beyond 30 nothing is left of any image.
constexpr int32_t kMaxScaleShift = 30;

// Null stands for a missing image, store or level and for a bitmap of another class. Callers do
// not release the result, so they keep the image alive while they use it.
TSysBitmap* LevelBitmap(TImage* image, int32_t level) {
  if (!image || !image->Store() || level < 0 || level > kMaxScaleShift) return nullptr;
  return dynamic_cast<TSysBitmap*>(
      image->Store()->GetBitmap(level, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
}

// source halved n times into dest through n - 1 intermediates of (w >> k) × (h >> k).
void HalveInto(TSysBitmap* source, TSysBitmap* dest, int32_t n) {
  const int32_t w = source->Width(), h = source->Height();
  Ref<TSysBitmap> current(source);
  for (int32_t k = 1; k < n; ++k) {
    // Shifting an int by its full width or more is undefined, hence the limit on k.
    const int32_t nw = k < 31 ? w >> k : 0, nh = k < 31 ? h >> k : 0;
    Ref<TSysBitmap> next = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(nw, nh, pfA8R8G8B8));
    HalveBitmapSmooth(current.Get(), next.Get());
    current = next;
  }
  HalveBitmapSmooth(current.Get(), dest);
}

bool UsableSize(float w, float h) { return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0; }
}  // namespace

// Producer is shared between calls, so radius, colour and curve are set anew before each Produce.
// The radius is divided by g because the work bitmap is g times smaller: Size 12 with g = 2 blurs
// by 6. White lets the colour be chosen when the shadow is drawn.
TImage* TShadowGenerator::ProduceFrom(TSysBitmap* work, TShadowParams& params, float g) {
  TImage* wrapped = ImageFromBitmap(work, true, params.GetKey());
  Producer->Radius = double(params.Size) / g;
  Producer->Color = 0xFFFFFFFFu;
  Producer->GetCurves().LoadPreset(params.SpreadIndex);
  TImage* result = Producer->Produce(wrapped);
  TRefObject::Free(wrapped);
  return result;
}

TImage* TShadowGenerator::MakeShadowImage(TShadowParams& params, TProjectFileAccessor* accessor) {
  float W = params.Rect.right - params.Rect.left + 2 * params.Margin.x;
  float H = params.Rect.bottom - params.Rect.top + 2 * params.Margin.y;
  // A name is outside input: sizes that cannot be halved into range are refused.
  if (!UsableSize(W, H)) return nullptr;
  int32_t n = 0;
  const float g = ReduceShadowSize(W, H, n);
  Ref<TSysBitmap> work = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(RoundI(W), RoundI(H), pfA8R8G8B8));
  work->FillRect(TRect{0, 0, work->Width(), work->Height()}, uint32_t(params.FillAlpha) << 24);
  const float mx = params.Margin.x / g, my = params.Margin.y / g;
  const TRect inner{RoundI(mx), RoundI(my), RoundI(W - mx), RoundI(H - my)};
  if (params.SourceKey == kNoShadowSource) {
    if (params.Alpha1 == 255 && params.Alpha2 == 255)
      work->FillRect(inner, 0xFF000000u);
    else
      FillAlphaGradient(work.Get(), this, params.Alpha1, params.Alpha2, params.GradientType);
  } else {
    if (!accessor) return nullptr;
    // Holding the source here keeps the level bitmap, which is used without a reference of its
    // own, usable through the crop and the copy.
    Ref<TImage> source = Ref<TImage>::Adopt(accessor->GetImageHandle(params.SourceKey));
    TSysBitmap* level = LevelBitmap(source.Get(), params.ScaleShift);
    if (!level) return nullptr;
    // Rect is applied to the chosen level as it stands, so its coordinates are in that level's
    // pixels, not in those of the full image.
    const TRect cut{RoundI(params.Rect.left), RoundI(params.Rect.top), RoundI(params.Rect.right),
                    RoundI(params.Rect.bottom)};
    Ref<TSysBitmap> crop = Ref<TSysBitmap>::Adopt(Create<TCropBitmap>(cut, level, false));
    Ref<TSysBitmap> target = work;
    // Halving fills its whole destination. With a margin, the picture is therefore made in a
    // separate bitmap of the reduced inner size and then copied inside the border, which keeps
    // FillAlpha.
    if (params.Margin.x > 0 || params.Margin.y > 0) {
      const float rw = (params.Rect.right - params.Rect.left) / g, rh = (params.Rect.bottom - params.Rect.top) / g;
      target = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(RoundI(rw), RoundI(rh), pfA8R8G8B8));
    }
    if (n == 0)
      target->CopyRect(TRect{0, 0, target->Width(), target->Height()}, crop.Get(), TPoint{});
    else
      HalveInto(crop.Get(), target.Get(), n);
    if (target != work) work->CopyRect(inner, target.Get(), TPoint{});
  }
  // Detach gives up the local reference, so the bitmap outlives this scope.
  return ProduceFrom(work.Detach(), params, g);
}

TImage* TShadowGenerator::MakeTextShadowImage(TShadowParams& params, const std::vector<TImage*>& lineImages) {
  auto* list = Create<TShadowList>();
  for (TImage* line : lineImages) {
    // Null lines get no entry, so list positions can differ from positions in lineImages. A line
    // without a usable bitmap still gets a shadow, made from the FillAlpha fill alone.
    if (!line) continue;
    float W = float(line->Width()), H = float(line->Height());
    int32_t n = 0;
    const float g = ReduceShadowSize(W, H, n);
    TSysBitmap* bmp = LevelBitmap(line, params.ScaleShift);
    Ref<TSysBitmap> work = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(RoundI(W), RoundI(H), pfA8R8G8B8));
    work->FillRect(TRect{0, 0, work->Width(), work->Height()}, uint32_t(params.FillAlpha) << 24);
    if (bmp) {
      if (n == 0)
        work->CopyRect(TRect{0, 0, work->Width(), work->Height()}, bmp, TPoint{});
      else
        HalveInto(bmp, work.Get(), n);
    }
    auto* shadow = Create<TShadow>();
    TShadow::AssignParams(shadow, params);
    shadow->Image = ProduceFrom(work.Detach(), params, g);
    list->Add(shadow);
  }
  TImage* placeholder = ImageFromBitmap(CreateSysDirectBitmap(16, 16, pfA8R8G8B8), true, std::u16string());
  // The list travels on the placeholder's store, where CreateImageShadow looks it up by class.
  TBitmapStore::AddTag(placeholder->Store(), list);
  return placeholder;
}

void TShadow::Destroy() {
  TRefObject::Free(Image);
  Image = nullptr;
  // These pointers belong to the list on the image's store, so they are dropped, not freed.
  SubShadows.clear();
  TRefObject::Destroy();
}

void TShadow::AssignParams(TShadow* shadow, const TShadowParams& params) {
  TShadowParams& p = shadow->Params;
  p.Rect = params.Rect;
  p.Size = params.Size;
  p.FillAlpha = params.FillAlpha;
  p.Margin = params.Margin;
  p.SpreadIndex = params.SpreadIndex;
  p.Alpha1 = params.Alpha1;
  p.Alpha2 = params.Alpha2;
  p.GradientType = params.GradientType;
  p.ScaleShift = params.ScaleShift;
  p.TextFlag = params.TextFlag;
  p.UseObjectAxes = params.UseObjectAxes;
  p.IgnoreAlpha = params.IgnoreAlpha;
  // The fields were written without their setters, so a key cached earlier would no longer match
  // them.
  p.ClearKey();
}

TShadow* CreateShapeShadow(const TShadowParams& params, TProjectFileAccessor* accessor) {
  auto* shadow = Create<TShadow>();
  TShadowParams& p = shadow->Params;
  TShadow::AssignParams(shadow, params);
  // Normalising the area gives shapes of equal proportions the same key, so they can share one
  // image.
  p.ScaleToArea();
  p.SourceKey = kNoShadowSource;
  const float size = p.Size;
  // Size is swapped just for the lookup, to suit the normalised rectangle: 200 × 200 with size 20
  // asks for 200 · 20 / 400 = 10. Afterwards the old size returns, and the key built from the
  // temporary one must be cleared.
  p.Size = std::sqrt((p.Rect.right - p.Rect.left) * (p.Rect.bottom - p.Rect.top)) * size / 400;
  if (accessor) shadow->Image = accessor->GetImageHandle(p.GetKey());
  p.Size = size;
  p.ClearKey();
  shadow->IsShape = true;
  return shadow;
}

TShadow* CreateImageShadow(TImage* image, const std::u16string& imageKey, const TShadowParams& params,
                           float sizeScale, TProjectFileAccessor* accessor) {
  auto* shadow = Create<TShadow>();
  TShadowParams& p = shadow->Params;
  TShadow::AssignParams(shadow, params);
  // The picture's own alpha shapes the shadow when it has an alpha channel and a key to find it
  // by, unless IgnoreAlpha is set. In all other cases the shadow is that of a plain rectangle.
  const bool alphaCasts = image && image->PixelFormat() == pfA8R8G8B8 && !imageKey.empty() && !params.IgnoreAlpha;
  p.SourceKey = alphaCasts ? imageKey : kNoShadowSource;
  p.Size = params.Size * sizeScale;
  if (accessor) shadow->Image = accessor->GetImageHandle(p.GetKey());
  if (shadow->Image && shadow->Image->Store()) {
    // A text shadow's image carries the list tag; without one SubShadows stays empty. The entries
    // stay valid as long as the image's store keeps the list.
    auto* list = static_cast<TShadowList*>(
        TBitmapStore::FindTag(shadow->Image->Store(), TShadowList::StaticClassInfo()));
    if (list)
      for (int32_t i = 0; i < list->Count(); ++i) shadow->SubShadows.push_back(list->Shadow(i));
  }
  p.Size = params.Size;
  p.ClearKey();
  return shadow;
}

// A shape shadow keeps normalised parameters, so the incoming ones are normalised in a copy and
// compared through ShapeKey. That key is rebuilt when Key was empty, the sign of a changed field.
// Key is swapped for the comparison and put back, so the caller's cached key survives.
bool TShadow::IsSameParams(TShadow* shadow, TShadowParams& params) {
  if (!shadow->IsShape) return TShadowParams::IsEqual(params, shadow->Params);
  std::u16string kept = params.Key;
  const bool keptWasEmpty = kept.empty();
  if (keptWasEmpty) kept = params.BuildKey();
  if (params.ShapeKey.empty() || keptWasEmpty) {
    TShadowParams normal = params;
    normal.ScaleToArea();
    params.ShapeKey = normal.BuildKey();
  }
  params.Key = params.ShapeKey;
  const bool same = TShadowParams::IsEqual(params, shadow->Params);
  params.Key = kept;
  return same;
}

// The geometric mean of the two axis lengths, with z left out: lengths 4 and 1 give 2.
float AxesScale(const T3DPoint& ax, const T3DPoint& ay) {
  return std::sqrt(std::sqrt(ax.x * ax.x + ax.y * ax.y) * std::sqrt(ay.x * ay.x + ay.y * ay.y));
}

T3DPoint ShadowOffset(const T3DPoint& origin, const T3DPoint& axisX, const T3DPoint& axisY, float angle,
                      float distance, float distanceScale, bool useObjectAxes) {
  // Distance counts in hundredths of the axes' scale and the angle in degrees. Axis lengths 2 and
  // 8 with distance 50 and scale 1 give e = 2; at 90 degrees the shadow moves by 2 along y.
  const float e = AxesScale(axisX, axisY) * (distance * distanceScale) * 0.01f;
  const double r = angle * 0.017453292519943295;
  const float c = static_cast<float>(std::cos(r)) * e, s = static_cast<float>(std::sin(r)) * e;
  // Along the object's own axes the shadow turns with the object; otherwise the offset keeps its
  // direction and leaves z alone.
  if (useObjectAxes) {
    T3DPoint nx, ny;
    NormalizeVector3F(nx, axisX);
    NormalizeVector3F(ny, axisY);
    return T3DPoint{origin.x + c * nx.x + s * ny.x, origin.y + c * nx.y + s * ny.y, origin.z + c * nx.z + s * ny.z};
  }
  return T3DPoint{origin.x + c, origin.y + s, origin.z};
}

bool TShadow::GetDrawRequest(TShadow* shadow, TShadowDrawRequest& request, T3DPoint origin, TFloatPoint anchor,
                             T3DPoint axisX, T3DPoint axisY, float distance, float angle, float opacity,
                             TFColor color) {
  if (!shadow || !shadow->Image || !(opacity > 0)) return false;
  const TShadowParams& p = shadow->Params;
  const float f = std::ldexp(1.0f, p.ScaleShift);
  float W = p.Rect.right - p.Rect.left + 2 * p.Margin.x;
  float H = p.Rect.bottom - p.Rect.top + 2 * p.Margin.y;
  if (shadow->IsShape) {
    // A shape's axes span the whole object, so they are divided down to one pixel of the
    // normalised size, and an empty size must be refused first. This precedes ShadowOffset, which
    // measures the distance by these axes.
    if (!(W > 0) || !(H > 0)) return false;
    axisX = Vector3FScale(axisX, 1 / W);
    axisY = Vector3FScale(axisY, 1 / H);
  }
  origin = ShadowOffset(origin, axisX, axisY, angle, distance, shadow->DistanceScale, p.UseObjectAxes != 0);
  // The image exceeds the reduced size by the blur's border, and half of the excess is moved back
  // on each axis. For W = 2000, H = 1000 and an image 1040 wide, g is 2 and dx is 2 · 20 = 40,
  // times f for the level.
  const float g = ReduceShadowSize(W, H);
  const float dx = g * ((shadow->Image->Width() - W) * 0.5f) * f;
  const float dy = g * ((shadow->Image->Height() - H) * 0.5f) * f;
  const T3DPoint shift = Vector3FCombine(axisX, axisY, dx, dy);
  origin = T3DPoint{origin.x - shift.x, origin.y - shift.y, origin.z - shift.z};
  request.Image = shadow->Image;
  request.Origin = origin;
  request.AxisX = Vector3FScale(axisX, g * f);
  request.AxisY = Vector3FScale(axisY, g * f);
  request.Anchor = TFloatPoint{anchor.x / g / f, anchor.y / g / f};
  request.Opacity = opacity;
  request.Color = color;
  return true;
}

void TShadow::Draw(TShadow* shadow, void* drawer, T3DPoint origin, TFloatPoint anchor, T3DPoint axisX,
                   T3DPoint axisY, float distance, float angle, float opacity, TFColor color) {
  // The request lives for this call alone, so a hook that needs it later has to copy it.
  TShadowDrawRequest request;
  if (ShadowDrawImageHook && GetDrawRequest(shadow, request, origin, anchor, axisX, axisY, distance, angle, opacity, color))
    ShadowDrawImageHook(drawer, request);
}

void TShadow::Preload(TShadow* shadow, void* drawer) {
  if (ShadowPreloadHook && shadow && shadow->Image) ShadowPreloadHook(drawer, shadow->Image);
}

bool TShadow::GetPlacement(TShadow* shadow, TShadowPlacement& placement, float width, float height) {
  if (!shadow || !shadow->Image) return false;
  const float f = std::ldexp(1.0f, shadow->Params.ScaleShift);
  float w = width, h = height;
  const float g = ReduceShadowSize(w, h);
  placement.Image = shadow->Image;
  placement.Scale = g * f;
  placement.Offset = TFloatPoint{g * ((shadow->Image->Width() - w) * 0.5f) * f,
                                 g * ((shadow->Image->Height() - h) * 0.5f) * f};
  return true;
}

}  // namespace qv
