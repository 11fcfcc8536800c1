#include "slide_render/GPUFilters.h"

#include <algorithm>
#include <cmath>

#include "render3d/DrawerShaders.h"

namespace qv {

TBlurSchedule MakeBlurSchedule(double r) {
  TBlurSchedule s;
  if (r >= 0.00001 && r < 1) {
    s.UseMix = true;
    s.MixFactor = (r - 0.00001) / 0.99999;
    return s;
  }
  if (r > 7) {
    const double n = std::log2(r / 7);
    s.Count = int32_t(std::trunc(n));
    double b = n - s.Count;
    if (b > 1e-9) {
      ++s.Count;
    } else {
      b = 1;
    }
    s.Strength = b;
  } else {
    s.Count = 0;
    s.Strength = r > 1 ? (r - 1) / 6 : 0;
  }
  return s;
}

void BlurWeights(double s, float* w) {
  w[0] = float(s * 0.065722);
  w[1] = float(s * 0.108356);
  w[2] = float(s * 0.17865);
  w[3] = float(1 - s + s * 0.294544);
}

void TGPUFilter::Resize() {
  if (!Screen) return;
  TScreenView v;
  Screen->GetView(v);
  FrameRect = TRect{0, 0, RectWidth(v.Viewport), RectHeight(v.Viewport)};
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize(TSize{std::max(FrameRect.right, 1), std::max(FrameRect.bottom, 1)});
}

void TBlurFilter::Destroy() {
  for (TShader** s : {&HorzShader, &VertShader, &MixShader}) {
    TRefObject::Free(*s);
    *s = nullptr;
  }
  Quad = nullptr;
  HalfPool = nullptr;
  TGPUFilter::Destroy();
}

void TBlurFilter::Resize() {
  TGPUFilter::Resize();
  if (!Screen) return;
  if (!HalfPool) HalfPool = MakeRef<TRenderTargetManager>(true, false, true);
  HalfPool->SetSize(TSize{std::max(FrameRect.right / 2, 1), std::max(FrameRect.bottom / 2, 1)});
  if (!HorzShader) HorzShader = Create<TShader>(Screen, DrawerShaderEntry(stDrawer, 1), 1, 2);
  if (!VertShader) VertShader = Create<TShader>(Screen, DrawerShaderEntry(stDrawer, 2), 1, 2);
  if (!MixShader) MixShader = Create<TShader>(Screen, DrawerShaderEntry(stDrawer, 3), 1, 1);
  if (!Quad) Quad = MakeRef<TShaderQuad>(Screen);
}

void TBlurFilter::SetParams(double amount, const TRect& clipRect, const TFloatRect& region, bool keepRegion,
                            bool secondFlag, bool useFrameSize) {
  Radius = amount / 2;
  ClipRect = clipRect;
  Region = region;
  KeepRegion = keepRegion ? 1 : 0;
  SecondFlag = secondFlag ? 1 : 0;
  UseFrameSize = useFrameSize ? 1 : 0;
}

namespace {

TScreenView PixelView(int32_t w, int32_t h, int32_t x = 0, int32_t y = 0) {
  TScreenView v;
  v.Viewport = TRect{x, y, x + w, y + h};
  v.SourceRect = TFloatRect{0, 0, float(w), float(h)};
  v.ScaleSize = TFloatPoint{float(w), float(h)};
  v.Origin = TFloatPoint{float(x), float(y)};
  return v;
}

}  // namespace

// One pass from a half-size target into another (or, with final, into the current
// target at full size placed by that view).
bool TBlurFilter::Pass(TShader* shader, TRenderTargetTexture* from, TRenderTargetTexture* to,
                       const TScreenView* final, const TRect& out, bool vertical, double step, double strength) {
  const int32_t hw = std::max(FrameRect.right / 2, 1), hh = std::max(FrameRect.bottom / 2, 1);
  if (to) {
    Screen->SetRenderTarget(to, 0, 0, false);
    Screen->Clear(0, false);
    Screen->SetView(PixelView(hw, hh));
  } else {
    Screen->SetView(*final);
  }
  float w[4];
  BlurWeights(strength, w);
  const double size = vertical ? from->TextureSize.cy : from->TextureSize.cx;
  bool ok = Quad->Select(shader, {{w[0], w[1], w[2], w[3]}, {float(step / size), 0, 0, 0}});
  if (ok) {
    T3DTexture* dev[1] = {from->GetDeviceTexture()};
    // Into a half-size target: all of it; into the current target: the output rectangle,
    // read from the same place at half size.
    const TFloatRect o = to ? TFloatRect{0, 0, float(hw), float(hh)}
                            : TFloatRect{float(out.left), float(out.top), float(out.right), float(out.bottom)};
    const float k = to ? 1.0f : 0.5f;
    const T3DPoint c[4] = {{o.left, o.top, 0}, {o.right, o.top, 0}, {o.left, o.bottom, 0}, {o.right, o.bottom, 0}};
    const TFloatRect tex{float(o.left * k * from->InvTextureWidth), float(o.top * k * from->InvTextureHeight),
                         float(o.right * k * from->InvTextureWidth), float(o.bottom * k * from->InvTextureHeight)};
    if (dev[0]) {
      dev[0]->SetFiltering(true);
      dev[0]->SetAddressMode(amClamp, amClamp);
      ok = Quad->Draw(dev, 1, c, tex, tex, 0xFFFFFFFF);
    }
    Quad->Deselect();
    ++LastPasses;
  }
  if (to) Screen->SetRenderTarget(nullptr, 0, 0, false);
  return ok;
}

void TBlurFilter::Apply(TRenderTargetTexture* source, const TScreenView& view) {
  LastPasses = 0;
  if (!source || !Screen || !Screen->IsReady() || !HalfPool || !Quad) return;
  View = view;
  const int32_t W = FrameRect.right, H = FrameRect.bottom;
  const int32_t hw = std::max(W / 2, 1), hh = std::max(H / 2, 1);
  const TScreenView final = PixelView(W, H, view.Viewport.left, view.Viewport.top);
  TRenderTargetTexture* y = HalfPool->Acquire(Screen);
  TRenderTargetTexture* a = y ? HalfPool->Acquire(Screen) : nullptr;
  if (!y || !a) {
    if (y) HalfPool->Release(y);
    return;
  }
  const TBlurSchedule s = MakeBlurSchedule(Radius);
  // What the result covers: the region (the frame with UseFrameSize), with KeepRegion
  // only as far as the blur reaches from what was drawn.
  TRect out{0, 0, W, H};
  if (!UseFrameSize)
    out = TRect{std::clamp(int32_t(std::floor(Region.left)), 0, W), std::clamp(int32_t(std::floor(Region.top)), 0, H),
                std::clamp(int32_t(std::ceil(Region.right)), 0, W), std::clamp(int32_t(std::ceil(Region.bottom)), 0, H)};
  const bool clipped = ClipRect.right > ClipRect.left && ClipRect.bottom > ClipRect.top;
  if (KeepRegion && clipped) {
    // Half-size texels of the last step, and a pixel for the filtering of the copy.
    const int32_t reach = s.UseMix ? 2 : int32_t(std::ceil(7 * std::ldexp(1.0, s.Count) * 2)) + 2;
    out = TRect{std::max(out.left, ClipRect.left - reach), std::max(out.top, ClipRect.top - reach),
                std::min(out.right, ClipRect.right + reach), std::min(out.bottom, ClipRect.bottom + reach)};
  }
  if (out.right <= out.left || out.bottom <= out.top) {
    HalfPool->Release(y);
    HalfPool->Release(a);
    return;
  }
  // The source at half size: each texel the mean of a 2 × 2 block. Outside the part that
  // was drawn the source is transparent, as the cleared copy is: only that part is copied
  // (grown to whole blocks and a block more for the filtering).
  Screen->SetRenderTarget(y, 0, 0, false);
  Screen->Clear(0, false);
  Screen->SetView(PixelView(hw, hh));
  {
    TCustomTexture* t = source;
    source->GetDeviceTexture();
    if (T3DTexture* d = source->DeviceTexture.Get()) d->SetFiltering(true);
    TRect r{0, 0, W, H};
    if (clipped)
      r = TRect{std::clamp((ClipRect.left / 2 - 1) * 2, 0, W), std::clamp((ClipRect.top / 2 - 1) * 2, 0, H),
                std::clamp((ClipRect.right + 1) / 2 * 2 + 2, 0, W), std::clamp((ClipRect.bottom + 1) / 2 * 2 + 2, 0, H)};
    const TFColorA colors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const bool point = source->PointFilter;
    source->PointFilter = false;
    Screen->DrawQuad(&t, 1, &r, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{0.5f, 0, 0}, T3DPoint{0, 0.5f, 0},
                     colors);
    source->PointFilter = point;
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  if (s.UseMix) {
    Screen->SetView(final);
    if (Quad->Select(MixShader, {{float(s.MixFactor), 0, 0, 0}})) {
      T3DTexture* dev[2] = {source->GetDeviceTexture(), y->GetDeviceTexture()};
      const float l = float(out.left), t = float(out.top), r = float(out.right), b = float(out.bottom);
      const T3DPoint c[4] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}};
      const TFloatRect ts{float(l * source->InvTextureWidth), float(t * source->InvTextureHeight),
                          float(r * source->InvTextureWidth), float(b * source->InvTextureHeight)};
      const TFloatRect th{float(l / 2 * y->InvTextureWidth), float(t / 2 * y->InvTextureHeight),
                          float(r / 2 * y->InvTextureWidth), float(b / 2 * y->InvTextureHeight)};
      if (dev[0] && dev[1]) {
        for (T3DTexture* d : dev) {
          d->SetFiltering(true);
          d->SetAddressMode(amClamp, amClamp);
        }
        Quad->Draw(dev, 2, c, ts, th, 0xFFFFFFFF);
      }
      Quad->Deselect();
      ++LastPasses;
    }
  } else {
    double step = 1;
    for (int32_t i = 0; i < s.Count; ++i, step *= 2) {
      Pass(HorzShader, y, a, nullptr, out, false, step, 1);
      Pass(VertShader, a, y, nullptr, out, true, step, 1);
    }
    Pass(HorzShader, y, a, nullptr, out, false, step, s.Strength);
    Pass(VertShader, a, nullptr, &final, out, true, step, s.Strength);
  }
  Screen->SetView(view);
  HalfPool->Release(y);
  HalfPool->Release(a);
}

}  // namespace qv
