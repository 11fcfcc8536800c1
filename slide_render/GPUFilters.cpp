/*
 * Filters that redraw a rendered layer into the current render target: a separable blur, a
 * multi-mode directional blur with a glow variant, and a pass that widens a region by stretching
 * its border. Resize comes first, because it takes the frame size from the screen's viewport and
 * builds the pools, shaders and quad without which Apply returns early. SetParams then stores the
 * settings, and Apply borrows pool targets, bounces the picture between them and draws the last
 * result at the caller's viewport. Each Apply that gets as far as drawing puts the caller's view
 * back and releases what it borrowed. The LastPasses, LastStrips and LastEdgeReach members record
 * what the latest run did.
 */
#include "slide_render/GPUFilters.h"

#include <algorithm>
#include <cmath>

#include "render3d/DrawerShaders.h"

namespace qv {

// Splits a radius into Count full-strength rounds and one last round of partial Strength. Radii
// from 0.00001 up to 1 take the mix path instead. A radius below that range, or exactly 1, gives
// Count 0 and Strength 0, which still draws but spreads nothing.
TBlurSchedule MakeBlurSchedule(double r) {
  TBlurSchedule s;
  if (r >= 0.00001 && r < 1) {
    s.UseMix = true;
    s.MixFactor = (r - 0.00001) / 0.99999;
    return s;
  }
  if (r > 7) {
    // Each doubling of the radius beyond 7 costs one more round. For r = 21, n is log2(3) = 1.585,
    // so Count becomes 2 and Strength 0.585.
    const double n = std::log2(r / 7);
    s.Count = int32_t(std::trunc(n));
    double b = n - s.Count;
    if (b > 1e-9) {
      ++s.Count;
    } else {
      // On an exact power of two the last round runs at full strength instead of adding an empty
      // one: r = 14 gives n = 1, so Count stays 1 and Strength is 1.
      b = 1;
    }
    s.Strength = b;
  } else {
    s.Count = 0;
    // Rises from 0 at r = 1 to 1 at r = 7, so it meets the branch above without a jump: just past
    // 7 a full round is followed by one of almost no strength.
    s.Strength = r > 1 ? (r - 1) / 6 : 0;
  }
  return s;
}

// Fades a fixed kernel in by s. w[3] plus twice the sum of the other three is 1 for every s, so
// brightness is kept; s = 0 gives 0, 0, 0, 1, a plain copy, and s = 0.5 gives w[3] = 0.647272.
void BlurWeights(double s, float* w) {
  w[0] = float(s * 0.065722);
  w[1] = float(s * 0.108356);
  w[2] = float(s * 0.17865);
  w[3] = float(1 - s + s * 0.294544);
}

// Without a Screen nothing is built. The pool is made once and only resized later, and its size is
// held to at least 1 by 1 even for an empty viewport, while FrameRect keeps the real size.
void TGPUFilter::Resize() {
  if (!Screen) return;
  TScreenView v;
  Screen->GetView(v);
  FrameRect = TRect{0, 0, RectWidth(v.Viewport), RectHeight(v.Viewport)};
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize(TSize{std::max(FrameRect.right, 1), std::max(FrameRect.bottom, 1)});
}

// Pointers are nulled as well as freed because Resize builds only what is null, and Apply takes a
// null Quad or HalfPool as a sign that it can't draw.
void TBlurFilter::Destroy() {
  for (TShader** s : {&HorzShader, &VertShader, &MixShader}) {
    TRefObject::Free(*s);
    *s = nullptr;
  }
  Quad = nullptr;
  HalfPool = nullptr;
  TGPUFilter::Destroy();
}

// Can be called again for each new frame size: the pool follows the size, while shaders and quad
// are kept once they exist.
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
  // The blur runs on a half-size copy, so a distance in frame pixels is halved to become one in
  // its texels.
  Radius = amount / 2;
  ClipRect = clipRect;
  Region = region;
  KeepRegion = keepRegion ? 1 : 0;
  SecondFlag = secondFlag ? 1 : 0;
  UseFrameSize = useFrameSize ? 1 : 0;
}

namespace {

// A view in which one unit is one pixel: coordinates 0 to w and 0 to h fill a viewport whose
// corner is at (x, y) of the target.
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
  // With a target the pass sets and clears it; without one it draws over what the current target
  // holds, and final must then not be null.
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
  // The step is divided by the texture's own size, not the frame's, since texture coordinates run
  // over the whole texture. Only the axis being blurred matters here.
  bool ok = Quad->Select(shader, {{w[0], w[1], w[2], w[3]}, {float(step / size), 0, 0, 0}});
  if (ok) {
    T3DTexture* dev[1] = {from->GetDeviceTexture()};
    // Into a half-size target: all of it; into the current target: the output rectangle,
    // read from the same place at half size.
    const TFloatRect o = to ? TFloatRect{0, 0, float(hw), float(hh)}
                            : TFloatRect{float(out.left), float(out.top), float(out.right), float(out.bottom)};
    // When drawing to the screen, out is in frame pixels but the source is half as large: a right
    // edge of 640 reads up to texel 320.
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
  // The last pass draws into whatever target is current, so each pass that set its own has to undo
  // it.
  if (to) Screen->SetRenderTarget(nullptr, 0, 0, false);
  return ok;
}

// Makes a half-size copy in y, then either mixes it with the source or runs the scheduled rounds,
// with y and a taking turns as input and output. If a second target can't be had, the first is
// returned and nothing is drawn.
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
  // Nothing to cover, so both targets go back to the pool before any screen state has been
  // touched.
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
    // Edges snap outward to even pixels so that no 2 by 2 block is split: a ClipRect from 5 to 11
    // is copied from 2 to 14, then held to the frame.
    if (clipped)
      r = TRect{std::clamp((ClipRect.left / 2 - 1) * 2, 0, W), std::clamp((ClipRect.top / 2 - 1) * 2, 0, H),
                std::clamp((ClipRect.right + 1) / 2 * 2 + 2, 0, W), std::clamp((ClipRect.bottom + 1) / 2 * 2 + 2, 0, H)};
    const TFColorA colors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const bool point = source->PointFilter;
    // Averaging the blocks needs linear filtering, so the layer's point setting is switched off
    // for this one draw and restored after it.
    source->PointFilter = false;
    Screen->DrawQuad(&t, 1, &r, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{0.5f, 0, 0}, T3DPoint{0, 0.5f, 0},
                     colors);
    source->PointFilter = point;
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // Below radius 1 no blur pass runs: one draw combines the full-size source with the half-size
  // copy, each with its own texture coordinates, ts and th.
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
    // The step doubles per round, and y holds the result after each. Radius 21 runs steps 1 and 2
    // at full strength, then step 4 at 0.585 below, six passes in all.
    for (int32_t i = 0; i < s.Count; ++i, step *= 2) {
      Pass(HorzShader, y, a, nullptr, out, false, step, 1);
      Pass(VertShader, a, y, nullptr, out, true, step, 1);
    }
    Pass(HorzShader, y, a, nullptr, out, false, step, s.Strength);
    // The closing vertical pass has no target of its own: it scales the result up into the current
    // target, limited to out.
    Pass(VertShader, a, nullptr, &final, out, true, step, s.Strength);
  }
  Screen->SetView(view);
  HalfPool->Release(y);
  HalfPool->Release(a);
}

namespace {
// These three tables are read by the same slot, so an entry has to be added to or moved in all of
// them together.
const int kDirEntries[9] = {11, 12, 3, 16, 15, 14, 13, 17, 18};
const uint8_t kDirBlend[9] = {1, 1, 1, 1, 2, 1, 1, 1, 1};
// How many parameter vectors the shader takes. It must agree with what Pass builds for the entry:
// one for 3, 14, 15 and 16, two for the rest.
const int32_t kDirParams[9] = {2, 2, 1, 1, 1, 1, 2, 2, 2};
int DirSlot(int entry) {
  for (int i = 0; i < 9; ++i)
    if (kDirEntries[i] == entry) return i;
  return -1;
}
const double kPi = 3.14159265358979323846;
}  // namespace

void TDirectionBlurFilter::Destroy() {
  for (TShader*& s : Shaders) {
    TRefObject::Free(s);
    s = nullptr;
  }
  Quad = nullptr;
  HalfPool = nullptr;
  TGPUFilter::Destroy();
}

// Builds one shader per slot of the tables above; both the full-size and the half-size pool are
// kept ready, as Apply picks between them by HalfSize.
void TDirectionBlurFilter::Resize() {
  TGPUFilter::Resize();
  if (!Screen) return;
  if (!HalfPool) HalfPool = MakeRef<TRenderTargetManager>(true, false, true);
  HalfPool->SetSize(TSize{std::max(FrameRect.right / 2, 1), std::max(FrameRect.bottom / 2, 1)});
  for (int i = 0; i < 9; ++i)
    if (!Shaders[i]) Shaders[i] = Create<TShader>(Screen, DrawerShaderEntry(stDrawer, kDirEntries[i]), kDirBlend[i], kDirParams[i]);
  if (!Quad) Quad = MakeRef<TShaderQuad>(Screen);
}

void TDirectionBlurFilter::SetParams(double amount, const TRect& clipRect, const TFloatRect& region, int32_t mode,
                                     double paramA, double paramB, bool halfSize, bool edgeExtend, bool useFrameSize) {
  Mode = uint8_t(std::clamp(mode, 0, 4));
  // Uses the clamped Mode. Modes 1 and 2 count in steps of two frame pixels, so amount 40 becomes
  // radius 10, which Apply walks with a step of 2 texels at full size or 1 at half size.
  Radius = Mode == 1 || Mode == 2 ? amount / 4 : amount / 2;
  ClipRect = clipRect;
  Region = region;
  GlowMix = paramA;
  // In radians; Pass hands it to cos and sin.
  Angle = paramB;
  HalfSize = halfSize ? 1 : 0;
  EdgeExtend = edgeExtend ? 1 : 0;
  UseFrameSize = useFrameSize ? 1 : 0;
}

// One pass over the working area from one pool target into another (two with to2),
// cleared first.
bool TDirectionBlurFilter::Pass(int32_t entry, TRenderTargetTexture* from, TRenderTargetTexture* to, double taps,
                                double step, double angle, double kSizeY, TRenderTargetTexture* second,
                                TRenderTargetTexture* to2, bool cascadeTexel) {
  // An unknown entry or a missing surface ends the pass before any target is changed, and the
  // false result tells callers to keep the picture they had.
  const int slot = DirSlot(entry);
  if (slot < 0 || !Shaders[slot] || !from || !to) return false;
  T3DTexture* outDev[2] = {to->GetDeviceTexture(), to2 ? to2->GetDeviceTexture() : nullptr};
  T3DSurface* surfaces[2] = {outDev[0] ? outDev[0]->GetSurface(0) : nullptr,
                             outDev[1] ? outDev[1]->GetSurface(0) : nullptr};
  if (!surfaces[0] || (to2 && !surfaces[1])) return false;
  const double tw = from->TextureSize.cx, th = from->TextureSize.cy;
  // Cascaded passes divide by one texel less than the texture size, which makes each step slightly
  // longer; a size of 1 is left alone so the divisor can't become 0.
  const double texW = cascadeTexel && tw > 1 ? tw - 1 : tw, texH = cascadeTexel && th > 1 ? th - 1 : th;
  TPassInfo info{entry, taps, step, angle, kSizeY};
  info.Targets = to2 ? 2 : 1;
  std::vector<std::vector<float>> params;
  if (entry == 14 || entry == 15 || entry == 16) {
    params = {{float(step / tw), float(step / th), float(step), 0}};
  } else if (entry == 3) {
    // For this entry the kSizeY argument carries the mix amount: GlowCascade passes GlowMix
    // through it.
    params = {{float(kSizeY), 0, 0, 0}};
  } else {
    // The two axes are divided by their own sizes, so a step has the same length in pixels at any
    // angle, even if the texture isn't square.
    info.DirX = float(step * std::cos(angle) / texW);
    info.DirY = float(step * std::sin(angle) / texH);
    params = {{info.DirX, info.DirY, 0, 0}, {float(taps), float(kSizeY), 0, 0}};
  }
  // Recorded before drawing, so a pass whose Select or Draw fails is listed too.
  LastPasses.push_back(info);
  if (to2)
    Screen->SetRenderTargets(surfaces, 2, false);
  else
    Screen->SetRenderTarget(to, 0, 0, false);
  Screen->Clear(0, false);
  Screen->SetView(PixelView(W, H));
  bool ok = Quad->Select(Shaders[slot], params);
  if (ok) {
    T3DTexture* dev[2] = {from->GetDeviceTexture(), second ? second->GetDeviceTexture() : nullptr};
    for (T3DTexture* d : dev)
      if (d) {
        d->SetFiltering(true);
        d->SetAddressMode(amClamp, amClamp);
      }
    const T3DPoint c[4] = {{0, 0, 0}, {float(W), 0, 0}, {0, float(H), 0}, {float(W), float(H), 0}};
    // The working area may fill only part of the pool texture, so coordinates end at W / tw and H
    // / th rather than 1.
    const TFloatRect tex{0, 0, float(W / tw), float(H / th)};
    TFloatRect tex1 = tex;
    if (second) tex1 = TFloatRect{0, 0, float(W * second->InvTextureWidth), float(H * second->InvTextureHeight)};
    ok = dev[0] && (!second || dev[1]) && Quad->Draw(dev, second ? 2 : 1, c, tex, tex1, 0xFFFFFFFF);
    Quad->Deselect();
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  return ok;
}

// Covers a long radius in a few rounds of at most 20 taps, each stepping over the whole span of
// the one before, then mixes mean and maximum into out by GlowMix. On failure it returns false,
// and the caller goes on with its unchanged from.
bool TDirectionBlurFilter::GlowCascade(TRenderTargetManager* pool, TRenderTargetTexture* from,
                                       TRenderTargetTexture* out, double angle, double px) {
  const double R = Radius;
  // t[0], t[1] hold the running mean and maximum; t[2], t[3] receive a later round
  // (taken only when one runs).
  TRenderTargetTexture* t[4] = {pool->Acquire(Screen), pool->Acquire(Screen), nullptr, nullptr};
  double step = 1, n = std::min(R, 20.0);
  bool ok = t[0] && t[1], first = true;
  while (ok) {
    // From the second round on n can be fractional, and its fraction is replaced by its square
    // root: n = 2.5 gives 2 + 0.707 = 2.707.
    const double kY = first ? n : std::trunc(n) + std::sqrt(n - std::trunc(n));
    if (first) {
      ok = Pass(17, from, t[0], n, step * px, angle, kY, nullptr, t[1]);
    } else {
      if (!t[2]) t[2] = pool->Acquire(Screen);
      if (!t[3]) t[3] = pool->Acquire(Screen);
      ok = t[2] && t[3] && Pass(18, t[0], t[2], n, step * px, angle, kY, t[1], t[3]);
      // The newest results always move to t[0] and t[1]. Swapping only reorders the pointers, so
      // the loop at the end still releases each target once.
      std::swap(t[0], t[2]);
      std::swap(t[1], t[3]);
    }
    first = false;
    // For R = 50 the first round uses 20 taps at step 1, the second 2.5 at step 20; step then
    // reaches 50 and the loop ends. The 0.001 absorbs rounding, which could otherwise add a
    // needless round.
    step *= n;
    n = std::min(R / step, 20.0);
    if (step >= R - 0.001) break;
  }
  ok = ok && Pass(3, t[0], out, 0, 0, 0, GlowMix, t[1]);
  for (auto* y : t)
    if (y) pool->Release(y);
  return ok;
}

// Fills the blur's reach around the drawn rectangle (frame pixels) by stretching the
// two-pixel strips along its sides outward, and its corners' two-by-two blocks; the
// current target is the working one, k its scale.
void TDirectionBlurFilter::ExtendEdges(TRenderTargetTexture* source, const TRect& drawn, float k) {
  LastEdgeReach = 0;
  // The strips are two pixels thick, so a narrower or lower rectangle has none to give and its
  // surroundings stay cleared.
  if (drawn.right - drawn.left < 2 || drawn.bottom - drawn.top < 2) return;
  // How far the taps of the mode reach from a pixel, in working texels.
  double reach = Radius;
  if (Mode == 0) reach = Radius + 1;
  if (Mode == 1 || Mode == 2) reach = Radius * (HalfSize ? 1 : 2) + 2;
  // Two texels are added as a margin: mode 1 with radius 10 at full size reaches 10 * 2 + 2 = 22,
  // so the border is 24 wide.
  const float t = float(std::ceil(reach) + 2);
  LastEdgeReach = int32_t(t);
  const TFColorA white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  TCustomTexture* tex = source;
  const bool point = source->PointFilter;
  // Linear filtering would blend in texels from beyond the strip, which would show as a fading
  // edge, so the strips are read unfiltered.
  source->PointFilter = true;
  auto stretch = [&](int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, float x0, float y0, float x1, float y1) {
    // Clamping comes before the scale is worked out, so a strip cut by the target's edge is
    // squeezed rather than cropped: with 10 texels of room and a reach of 24, the two columns
    // share the 10. With no room it is skipped.
    x0 = std::max(x0, 0.0f);
    y0 = std::max(y0, 0.0f);
    x1 = std::min(x1, float(W));
    y1 = std::min(y1, float(H));
    if (x1 <= x0 || y1 <= y0) return;
    const TRect r{sx0, sy0, sx1, sy1};
    Screen->DrawQuad(&tex, 1, &r, T3DPoint{x0, y0, 0}, TFloatPoint{float(sx0), float(sy0)},
                     T3DPoint{(x1 - x0) / float(sx1 - sx0), 0, 0}, T3DPoint{0, (y1 - y0) / float(sy1 - sy0), 0},
                     white);
  };
  // Lower-case sides are source pixels, upper-case ones working texels; R here is the right side,
  // not the radius.
  const int32_t l = drawn.left, tp = drawn.top, r = drawn.right, b = drawn.bottom;
  const float L = l * k, T = tp * k, R = r * k, B = b * k;
  // Only the parts beyond the drawn rectangle: stretch keeps to the target.
  stretch(l, tp, l + 2, b, L - t, T, L, B);
  stretch(r - 2, tp, r, b, R, T, R + t, B);
  stretch(l, tp, r, tp + 2, L, T - t, R, T);
  stretch(l, b - 2, r, b, L, B, R, B + t);
  stretch(l, tp, l + 2, tp + 2, L - t, T - t, L, T);
  stretch(r - 2, tp, r, tp + 2, R, T - t, R + t, T);
  stretch(l, b - 2, l + 2, b, L - t, B, L, B + t);
  stretch(r - 2, b - 2, r, b, R, B, R + t, B + t);
  source->PointFilter = point;
}

// Copies the region into a, runs the passes of the mode and draws the outcome back at frame size.
// W and H must be set before the first Pass or ExtendEdges, which read them as the working size.
void TDirectionBlurFilter::Apply(TRenderTargetTexture* source, const TScreenView& view) {
  LastPasses.clear();
  if (!source || !Screen || !Screen->IsReady() || !Pool || !HalfPool || !Quad) return;
  View = view;
  const int32_t FW = FrameRect.right, FH = FrameRect.bottom;
  TRenderTargetManager* pool = HalfSize ? HalfPool.Get() : Pool.Get();
  W = HalfSize ? std::max(FW / 2, 1) : FW;
  H = HalfSize ? std::max(FH / 2, 1) : FH;
  TRenderTargetTexture* a = pool->Acquire(Screen);
  TRenderTargetTexture* b = a ? pool->Acquire(Screen) : nullptr;
  if (!a || !b) {
    if (a) pool->Release(a);
    return;
  }
  const TFColorA white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // What is blurred and covered: the region (the frame with UseFrameSize).
  TRect out{0, 0, FW, FH};
  if (!UseFrameSize)
    out = TRect{std::clamp(int32_t(std::floor(Region.left)), 0, FW), std::clamp(int32_t(std::floor(Region.top)), 0, FH),
                std::clamp(int32_t(std::ceil(Region.right)), 0, FW), std::clamp(int32_t(std::ceil(Region.bottom)), 0, FH)};
  const float k = HalfSize ? 0.5f : 1.0f;
  // The source's part into a (at half size when asked), its surroundings filled from
  // its border with EdgeExtend.
  Screen->SetRenderTarget(a, 0, 0, false);
  Screen->Clear(0, false);
  Screen->SetView(PixelView(W, H));
  LastEdgeReach = 0;
  if (out.right > out.left && out.bottom > out.top) {
    TCustomTexture* t = source;
    const bool point = source->PointFilter;
    source->PointFilter = false;
    Screen->DrawQuad(&t, 1, &out, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{k, 0, 0}, T3DPoint{0, k, 0}, white);
    source->PointFilter = point;
    if (EdgeExtend) ExtendEdges(source, out, k);
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  TRenderTargetTexture* cur = a;
  TRenderTargetTexture* other = b;
  auto pass = [&](int32_t entry, double taps, double step, double angle, double kSizeY, bool cascadeTexel = false) {
    // Only a pass that succeeded swaps, so cur is the latest good picture and a failed pass is
    // simply left out.
    if (Pass(entry, cur, other, taps, step, angle, kSizeY, nullptr, nullptr, cascadeTexel)) std::swap(cur, other);
  };
  const double R = Radius, th = Angle;
  switch (Mode) {
    case 0:
      // Blurs one way along the angle, then the opposite way over that result, which makes the
      // streak two-sided.
      for (double angle : {th, th + kPi}) {
        if (R <= 20) {
          // Up to radius 20 one pass is enough: radius 10 takes 10 taps at step 1, radius 0.5 a
          // single tap at step 0.5.
          pass(11, std::max(R, 1.0), std::min(R, 1.0), angle, std::max(R, 1.0));
          continue;
        }
        double step = 1, n = std::min(R + 1, 20.0);
        bool first = true;
        // For R = 50 the goal is 51: 20 taps at step 1, then 2.55 at step 20, which brings step to
        // 51. With both directions that makes four passes.
        while (step < R + 1 - 0.001) {
          pass(11, n, step, angle, first ? n : std::trunc(n) + std::sqrt(n - std::trunc(n)), true);
          first = false;
          step *= n;
          n = std::min((R + 1) / step, 20.0);
        }
      }
      break;
    case 1:
    case 2: {
      // Steps in pixels of the full frame: a texel at half size, two at full size.
      const double px = HalfSize ? 1 : 2;
      if (R <= 1) {
        if (HalfSize) {
          // The source (a) moved towards the horizontal binomial of its vertical one by R.
          TRenderTargetTexture* vertical = pool->Acquire(Screen);
          // Entry 16 needs the untouched copy in a together with the vertical result, so a third
          // target is borrowed and the usual swapping is bypassed. If either pass fails, cur
          // remains a.
          if (vertical && Pass(15, a, vertical, 0, R, 0, 0) && Pass(16, a, b, 0, R, 0, 0, vertical)) {
            cur = b;
            other = a;
          }
          if (vertical) pool->Release(vertical);
        } else {
          pass(15, 0, R, 0, 0);
          pass(14, 0, R, 0, 0);
        }
      } else {
        // One small pass at step 1 goes before the three long ones, which lie 120 degrees apart
        // and each work on the result of the one before.
        pass(14, 0, 1, 0, 0);
        for (double angle : {th + kPi / 2, th - kPi / 6, th - 5 * kPi / 6}) {
          // Past GlowCascadeLimit, mode 2 takes the same single pass per direction as mode 1.
          if (Mode == 2 && R <= GlowCascadeLimit) {
            if (GlowCascade(pool, cur, other, angle, px)) std::swap(cur, other);
          } else {
            pass(13, R, px, angle, GlowMix);
          }
        }
      }
      break;
    }
    case 3:
      // Fixed directions: Angle isn't used in this mode or the next. The 15 taps are spread over
      // the radius, so R = 30 steps by 2.
      for (double angle : {kPi / 2, -kPi / 6, -5 * kPi / 6}) pass(11, 15, R / 15, angle, 15);
      break;
    default:
      for (double angle : {kPi / 2, -kPi / 6, -5 * kPi / 6}) {
        // Two passes of 5 taps stand in for 25: with R = 50 the first steps by 2 and spans 10,
        // which is exactly the step of the second.
        pass(11, 5, R / 25, angle, 5);
        pass(11, 5, R / 5, angle, 5);
      }
      break;
  }
  // The result over the region (the frame with UseFrameSize), at twice its size from half.
  if (out.right > out.left && out.bottom > out.top) {
    Screen->SetView(PixelView(FW, FH, view.Viewport.left, view.Viewport.top));
    TCustomTexture* t = cur;
    // Rounded outward to whole working texels, so at half size an odd edge grows by a pixel: 5 to
    // 11 becomes texels 2 to 6, drawn over pixels 4 to 12.
    const TRect r{int32_t(std::floor(out.left * k)), int32_t(std::floor(out.top * k)), int32_t(std::ceil(out.right * k)),
                  int32_t(std::ceil(out.bottom * k))};
    const float s = 1 / k;
    Screen->DrawQuad(&t, 1, &r, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{s, 0, 0}, T3DPoint{0, s, 0}, white);
  }
  Screen->SetView(view);
  // Released through a and b, since cur and other may have changed places.
  pool->Release(a);
  pool->Release(b);
}

void TNormalMapEnlargeFilter::SetParams(double amount, const TRect& frameRect, const TFloatRect& region) {
  Amount = amount;
  Frame = frameRect;
  Region = region;
}

// Copies the source one to one into a pool target, adds stretched strips around the region, then
// draws that target at the view's corner. It works in the source's texture size, not FrameRect.
void TNormalMapEnlargeFilter::Apply(TRenderTargetTexture* source, const TScreenView& view) {
  LastStrips = 0;
  if (!source || !Screen || !Screen->IsReady() || !Pool) return;
  TRenderTargetTexture* p = Pool->Acquire(Screen);
  if (!p) return;
  const int32_t tw = source->TextureSize.cx, th = source->TextureSize.cy;
  const TFColorA white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  TCustomTexture* tex = source;
  const bool point = source->PointFilter;
  // Point sampling carries texel values over unchanged, with no averaging between neighbours.
  source->PointFilter = true;
  // Texels (sx0, sy0)-(sx1, sy1) of the source stretched over the pixels (x0, y0)-(x1, y1).
  auto stretch = [&](int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, float x0, float y0, float x1, float y1) {
    // Empty rectangles are dropped, which also keeps the scale below from dividing by zero. Unlike
    // in ExtendEdges nothing is clamped, so a strip that runs off the target keeps its full
    // stretch.
    if (sx1 <= sx0 || sy1 <= sy0 || x1 <= x0 || y1 <= y0) return;
    const TRect r{sx0, sy0, sx1, sy1};
    Screen->DrawQuad(&tex, 1, &r, T3DPoint{x0, y0, 0}, TFloatPoint{float(sx0), float(sy0)},
                     T3DPoint{(x1 - x0) / float(sx1 - sx0), 0, 0}, T3DPoint{0, (y1 - y0) / float(sy1 - sy0), 0}, white);
  };
  Screen->SetRenderTarget(p, 0, 0, false);
  Screen->Clear(0, false);
  Screen->SetView(PixelView(tw, th));
  stretch(0, 0, tw, th, 0, 0, float(tw), float(th));
  const float t = float(Amount / 2);
  const int32_t l = int32_t(std::floor(Region.left)), tp = int32_t(std::floor(Region.top));
  const int32_t r = int32_t(std::ceil(Region.right)), b = int32_t(std::ceil(Region.bottom));
  if (t > 0 && r - l >= 2 && b - tp >= 2) {
    // A side gets its strip unless the region already reaches t or more beyond the frame there.
    // With Amount 10, t is 5, and a region starting at 20 in a frame starting at 0 is widened to
    // 15.
    const bool left = Region.left > Frame.left - t, right = Region.right < Frame.right + t;
    const bool top = Region.top > Frame.top - t, bottom = Region.bottom < Frame.bottom + t;
    const float L = float(l), T = float(tp), R = float(r), B = float(b);
    auto strip = [&](int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, float x0, float y0, float x1, float y1) {
      stretch(sx0, sy0, sx1, sy1, x0, y0, x1, y1);
      ++LastStrips;
    };
    if (left) strip(l, tp, l + 2, b, L - t, T, L, B);
    if (right) strip(r - 2, tp, r, b, R, T, R + t, B);
    if (top) strip(l, tp, r, tp + 2, L, T - t, R, T);
    if (bottom) strip(l, b - 2, r, b, L, B, R, B + t);
    // A corner is filled only if both of its sides are, from the two by two block at that corner
    // of the region.
    if (left && top) strip(l, tp, l + 2, tp + 2, L - t, T - t, L, T);
    if (right && top) strip(r - 2, tp, r, tp + 2, R, T - t, R + t, T);
    if (left && bottom) strip(l, b - 2, l + 2, b, L - t, B, L, B + t);
    if (right && bottom) strip(r - 2, b - 2, r, b, R, B, R + t, B + t);
  }
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  Screen->SetView(PixelView(tw, th, view.Viewport.left, view.Viewport.top));
  // stretch reads through tex, so it may be pointed at the pool target only once the last strip
  // has been drawn from the source.
  tex = p;
  const bool pPoint = p->PointFilter;
  p->PointFilter = true;
  const TRect all{0, 0, tw, th};
  Screen->DrawQuad(&tex, 1, &all, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, white);
  p->PointFilter = pPoint;
  source->PointFilter = point;
  Screen->SetView(view);
  Pool->Release(p);
}

}  // namespace qv
