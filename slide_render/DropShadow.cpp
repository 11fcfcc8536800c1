/*
 * Turns the alpha of an image into a separate one-colour shadow picture. TShadowProducer owns a
 * TDropShadow, hands it the radius and calls Render, then reads Result as 8-bit coverage and
 * writes 32-bit pixels. Small and Result stay with the TDropShadow until the next Render or
 * Destroy, so the producer must finish reading Result before rendering again.
 */
#include "slide_render/DropShadow.h"

#include <cmath>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "slide_render/Resample.h"

namespace qv {

// Interpolates linearly between neighbouring contour entries. For i = 2000 the position is 124.54,
// so p = 124 and q = 125 weigh 0.458 and 0.542; entries of 100 and 110 give 105.
std::vector<uint8_t> BuildContourTable4096(const uint8_t curve[256]) {
  std::vector<uint8_t> s(4096);
  const float k = 255.0f / 4095.0f;
  const float kk = 4095.0f / 255.0f;
  for (int32_t i = 0; i < 4096; ++i) {
    const int32_t p = static_cast<int32_t>(static_cast<float>(i) * k);
    // At the last entry p and q would both be 255 and both weights zero, which would yield 0
    // instead of curve[255].
    if (p >= 255) {
      s[i] = curve[255];
      continue;
    }
    const int32_t q = p + 1 < 255 ? p + 1 : 255;
    const float fi = static_cast<float>(i);
    const float v = ((static_cast<float>(q) * kk - fi) * curve[p] + (fi - static_cast<float>(p) * kk) * curve[q]) * k;
    s[i] = static_cast<uint8_t>(std::fmin(255.0f, std::fmax(0.0f, std::nearbyint(v))));
  }
  return s;
}

TDropShadow::TDropShadow(const TGenProgress& callback) : Callback(callback) { SetRadius(2); }

void TDropShadow::Destroy() {
  TRefObject::Free(Result);
  Result = nullptr;
  TRefObject::Free(Small);
  Small = nullptr;
  TRefObject::Destroy();
}

bool TDropShadow::Render(TSysBitmap* source) {
  double r = Radius;
  // The negated test also catches NaN, which a plain r <= 0 would let through.
  if (!(r > 0) || !std::isfinite(r)) r = 1;
  if (r > kMaxDropShadowRadius + 1) r = kMaxDropShadowRadius + 1;
  TRefObject::Free(Small);
  Small = nullptr;
  TRefObject::Free(Result);
  Result = nullptr;
  // The margin leaves room for the blur to spread: r = 3 gives 8 pixels on each side, so 100 x 50
  // grows to 116 x 66.
  const int32_t e = static_cast<int32_t>(std::ceil(2.5 * r));
  const int64_t padW = int64_t(source->Width()) + 2 * e, padH = int64_t(source->Height()) + 2 * e;
  if (padW * padH > kMaxDropShadowPad) return false;
  Ref<TSysBitmap> pad = Ref<TSysBitmap>::Adopt(
      CreateSysDirectBitmap(static_cast<int32_t>(padW), static_cast<int32_t>(padH), pfA8));
  const int32_t bpp = source->BytesPerPixel();
  if (bpp == 1 || bpp == 4) {
    for (int32_t y = 0; y < source->Height(); ++y) {
      const uint8_t* src = source->ScanLine(y);
      uint8_t* dst = pad->Row8(y + e) + e;
      for (int32_t x = 0; x < source->Width(); ++x) dst[x] = bpp == 1 ? src[x] : src[4 * x + 3];
      if (!GenProgressGoesOn(Callback, this)) break;
    }
  }
  const int32_t smallW = static_cast<int32_t>(std::nearbyint(double(padW) / r)) + 1;
  const int32_t smallH = static_cast<int32_t>(std::nearbyint(double(padH) / r)) + 1;
  Small = CreateSysDirectBitmap(smallW, smallH, pfA8);
  Result = CreateSysDirectBitmap(static_cast<int32_t>(padW), static_cast<int32_t>(padH), pfA8);
  const TResampleFilter& bspline = ResampleFilters[rfBSpline];
  ResampleBitmap(pad.Get(), Small, bspline.Filter, 2.0f, static_cast<float>(1.0 / r), this, {}, Callback);
  // The pad is no longer needed and is released before the second pass to save memory.
  pad = nullptr;
  std::vector<uint8_t> table;
  // Preset 0 leaves the table empty, so no contour is passed on. Otherwise it is applied only
  // while enlarging.
  if (Curves.PresetIndex != 0) {
    Curves.BuildTable();
    table = BuildContourTable4096(Curves.Table);
  }
  ResampleBitmap(Small, Result, bspline.Filter, 2.0f, static_cast<float>(r), this, table, Callback);
  return true;
}

TShadowProducer::TShadowProducer(const TGenProgress& callback) : Callback(callback) {
  DropShadow = Create<TDropShadow>(callback);
}

void TShadowProducer::Destroy() {
  TRefObject::Free(DropShadow);
  DropShadow = nullptr;
  TRefObject::Destroy();
}

TImage* TShadowProducer::Produce(TImage* image) {
  if (!image || !image->Store()) return nullptr;
  TBitmap* level = image->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo());
  auto* source = dynamic_cast<TSysBitmap*>(level);
  if (!source) return nullptr;
  // SetRadius adds one, so a Radius of 5 blurs with 6 and the result is 15 pixels larger on each
  // side than the image.
  DropShadow->SetRadius(Radius);
  if (!DropShadow->Render(source)) return nullptr;
  TSysBitmap* result = DropShadow->Result;
  const int32_t w = result->Width(), h = result->Height();
  TSysDirectWrapper* out = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  const uint32_t rgb = Color & 0x00FFFFFFu;
  const uint32_t colorAlpha = Color >> 24;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = result->Row8(y);
    uint32_t* dst = out->Row32(y);
    for (int32_t x = 0; x < w; ++x) {
      // Uncovered pixels keep the shadow's colour at alpha 0, so later filtering does not mix in a
      // foreign colour at the edges. In between the alphas multiply: 128 with coverage 100 gives
      // 50.
      if (a[x] == 0)
        dst[x] = rgb;
      else if (a[x] == 255)
        dst[x] = Color;
      else
        dst[x] = rgb | ((colorAlpha * a[x] / 255) << 24);
    }
    if (!GenProgressGoesOn(Callback, this)) break;
  }
  return ImageFromBitmap(out, true, image->Params().Name);
}

}  // namespace qv
