// The slide drawer: passes through render targets: blur, sharpen, motion blur, text blur,
// displacement and masks.
#include "slide_render/Drawer3D.h"

#include <algorithm>
#include <cmath>

namespace qv {

// ---- passes ----

void T3DDrawer::DrawBlurred(TDrawItem* item, double amount) {
  Touch();
  if (!Screen || !IsReady()) return;
  // The item goes sharp into a transparent layer first, and the filter chosen by its blur kind
  // then carries that layer into the view saved here. When no layer can be had, the item is not
  // drawn.
  Screen->GetView(BlurView);
  TRenderTargetTexture* target = PushTarget(LayerPool.Get(), 0);
  if (!target) return;
  Draw(item, MakeLocalView(BlurView));
  PopTarget();
  // The scene rectangle is cut to the frame. With a 1920-wide frame, a source running from -50 to
  // 2000 gives a region from 0 to 1920.
  const float fw = float(RectWidth(FrameRect)), fh = float(RectHeight(FrameRect));
  const TFloatRect& s = BlurView.SourceRect;
  const TFloatRect region{std::clamp(s.left, 0.0f, fw), std::clamp(s.top, 0.0f, fh), std::clamp(s.right, 0.0f, fw),
                          std::clamp(s.bottom, 0.0f, fh)};
  const int32_t kind = item->GetBlurKind();
  if (kind < 2 && BlurFilter) {
    BlurFilter->SetParams(amount, DirtyRect, region, kind == 1, false, item->UsesFrameSize());
    BlurFilter->Apply(target, BlurView);
  } else if (kind >= 2 && DirectionBlurFilter) {
    // Kinds 2 to 5: glow (mode 2), motion (0), three fixed directions (3, 4); later kinds
    // repeat the last directional blur's parameters.
    static const int32_t modes[4] = {2, 0, 3, 4};
    // The index stays within the four modes because this branch begins at kind 2 and the test
    // stops at 5: kind 4 reads modes[2], which is 3. The flag kind <= 3 is true for glow and
    // motion only.
    if (kind <= 5)
      DirectionBlurFilter->SetParams(amount, DirtyRect, region, modes[kind - 2], item->GetBlurParamA(),
                                     item->GetBlurParamB(), kind <= 3, false, item->UsesFrameSize());
    DirectionBlurFilter->Apply(target, BlurView);
  } else {
    // No filter on this device: the item is drawn sharp rather than lost.
    DrawTarget(target, TPoint{BlurView.Viewport.left, BlurView.Viewport.top}, 0xFFFFFFFF);
  }
  Screen->SetView(BlurView);
  // The layer goes back only after the filter or the plain draw has read it; released earlier, it
  // could be handed out again and overwritten.
  LayerPool->Release(target);
}

// Whatever is drawn from here to EndSharpen collects in a transparent layer. A second call while
// that layer is open does nothing. If no layer can be had, SharpenTarget stays null, drawing goes
// on straight into the current target and EndSharpen returns early.
void T3DDrawer::BeginSharpen() {
  Touch();
  if (!Screen || SharpenTarget) return;
  Screen->GetView(SharpenView);
  SharpenTarget = PushTarget(LayerPool.Get(), 0);
}

void T3DDrawer::EndSharpen(double amount) {
  Touch();
  if (!SharpenTarget) return;
  PopTarget();
  TRenderTargetTexture* t = SharpenTarget;
  SharpenTarget = nullptr;
  // Finds the largest centred rectangle of the reference proportions inside the frame. For a 4:3
  // reference in 1920 by 1080, the frame is wider, so the width is 1080 * 4 / 3 = 1440 and fit
  // runs from 240 to 1680. Without a usable reference size, fit stays the whole frame.
  const double a = ReferenceSize.x, b = ReferenceSize.y, W = RectWidth(FrameRect), H = RectHeight(FrameRect);
  TFloatRect fit{0, 0, float(W), float(H)};
  if (a > 0 && b > 0 && H > 0) {
    if (W / H >= a / b)
      fit = TFloatRect{float((W - H * a / b) / 2), 0, float((W + H * a / b) / 2), float(H)};
    else
      fit = TFloatRect{0, float((H - W * b / a) / 2), float(W), float((H + W * b / a) / 2)};
  }
  const float tw = float(t->TextureSize.cx), th = float(t->TextureSize.cy);
  SetFrameView(TPoint{SharpenView.Viewport.left, SharpenView.Viewport.top});
  // The first constant row holds the size of one texel and the amount as a fraction, so 50 becomes
  // 0.5. The second holds the edges of fit moved in by half a texel, which puts them on the
  // centres of the outermost texels inside it.
  if (SelectShader(dsUnsharp, {{1 / tw, 1 / th, 0, float(amount / 100)},
                               {(fit.left + 0.5f) / tw, (fit.top + 0.5f) / th, (fit.right - 0.5f) / tw,
                                (fit.bottom - 0.5f) / th}})) {
    T3DTexture* dev[1] = {t->GetDeviceTexture()};
    const float w = float(W), h = float(H);
    const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
    // The texture can be larger than the frame, so only its used part is mapped: a frame 1920 wide
    // in a texture 2048 wide ends at 0.9375.
    const TFloatRect tex{0, 0, w / tw, h / th};
    if (dev[0]) {
      dev[0]->SetFiltering(false);
      dev[0]->SetAddressMode(amClamp, amClamp);
      Quad->Draw(dev, 1, c, tex, tex, 0xFFFFFFFF);
    }
    SetShader(nullptr);
  }
  Screen->SetView(SharpenView);
  LayerPool->Release(t);
}

// Opens a nested pass. The caller owns the returned texture: it must call PopTarget once when done
// drawing and release the texture to the same pool after the last read. On null nothing was
// pushed, so PopTarget must not be called.
TRenderTargetTexture* T3DDrawer::PushTarget(TRenderTargetManager* pool, TFColorA clear) {
  // Must run before the target changes. Touch draws the held frame and carries out a waiting clear
  // only while the surface they belong to is current; after the switch both would be passed over.
  Touch();
  if (!pool || !IsReady()) return nullptr;
  TRenderTargetTexture* t = pool->Acquire(Screen);
  if (!t) return nullptr;
  TScreenView view;
  Screen->GetView(view);
  // Saved only once a texture is in hand, which keeps the stack in step with the targets on every
  // early return.
  FPushedViews.push_back(view);
  Screen->SetRenderTarget(t, 0, 0, false);
  Screen->Clear(clear, false);
  // The target takes the frame at its top-left corner, whatever its own size.
  Screen->SetView(MakeLocalView(view));
  return t;
}

void T3DDrawer::PopTarget() {
  // A clear still waiting on the layer about to be left has to happen now, since it is resolved
  // only while that layer is current.
  Touch();
  if (!Screen) return;
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  // Views come back in reverse order of PushTarget, so nested passes must close innermost first.
  // The target is switched before its view is set.
  if (!FPushedViews.empty()) {
    Screen->SetView(FPushedViews.back());
    FPushedViews.pop_back();
  }
}

void T3DDrawer::BeginMotionFrame() {
  Touch();
  // While a motion frame is open, further calls neither clear it nor save the view again;
  // EndMotionBlur ends that state.
  if (!Screen || MotionFrame) return;
  Screen->GetView(MotionView);
  MotionFrame = PushTarget(MotionPool.Get(), 0xFF000000);
}

// Blends the running sum and the current motion frame into a fresh target n, which then becomes
// the sum. A third texture is needed because a target cannot be read while it is being drawn to.
// MotionFrame stays open for the next step.
void T3DDrawer::AddMotionFrame(float weight, float scale) {
  Touch();
  if (!MotionFrame) return;
  TRenderTargetTexture* n = PushTarget(MotionPool.Get(), 0xFF000000);
  if (!n) return;
  // The first step has no sum yet. Pushing and at once popping a target yields one cleared to
  // opaque black and leaves n current again.
  if (!MotionSum) {
    MotionSum = PushTarget(MotionPool.Get(), 0xFF000000);
    if (MotionSum) PopTarget();
  }
  TScreenView saved;
  Screen->GetView(saved);
  SetFrameView(TPoint{MotionView.Viewport.left, MotionView.Viewport.top});
  if (MotionSum && SelectShader(dsMotionBlur, {{weight, scale, 0, 0}})) {
    T3DTexture* dev[2] = {MotionSum->GetDeviceTexture(), MotionFrame->GetDeviceTexture()};
    if (dev[0] && dev[1]) {
      for (T3DTexture* t : dev) {
        t->SetFiltering(false);
        t->SetAddressMode(amClamp, amClamp);
      }
      const float w = float(RectWidth(FrameRect)), h = float(RectHeight(FrameRect));
      const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
      // The size of n serves both textures, which relies on MotionPool handing out targets of one
      // size.
      const TFloatRect tex{0, 0, float(w * n->InvTextureWidth), float(h * n->InvTextureHeight)};
      Quad->Draw(dev, 2, c, tex, tex, 0xFFFFFFFF);
    }
    SetShader(nullptr);
  }
  Screen->SetView(saved);
  PopTarget();  // n; MotionFrame is current again
  // The old sum has been read by now and can go back; n takes over its place and its ownership.
  if (MotionSum) MotionPool->Release(MotionSum);
  MotionSum = n;
}

void T3DDrawer::EndMotionBlur() {
  Touch();
  if (!MotionFrame) return;
  PopTarget();
  // With no frame added, the motion frame itself becomes the result. Ownership moves to MotionSum,
  // so the texture is released once, at the end, rather than twice.
  if (!MotionSum)
    MotionSum = MotionFrame;
  else
    MotionPool->Release(MotionFrame);
  MotionFrame = nullptr;
  TScreenView saved;
  Screen->GetView(saved);
  DrawTarget(MotionSum, TPoint{MotionView.Viewport.left, MotionView.Viewport.top}, 0xFFFFFFFF);
  Screen->SetView(saved);
  MotionPool->Release(MotionSum);
  MotionSum = nullptr;
}

void T3DDrawer::BeginTextBlur() {
  Touch();
  if (TextBlurTarget || !Screen || !IsReady()) return;
  FTextBlurOuterPass = InPass;
  FTextBlurOuterDirty = DirtyRect;
  InPass = 1;
  // An inverted, empty rectangle: the first union by minimum and maximum yields just what was
  // added, so adding 10 to 50 gives 10 to 50. The lowest value is written as a subtraction because
  // 2147483648 does not fit an int.
  DirtyRect = TRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
  Screen->GetView(BlurView);
  TextBlurTarget = PushTarget(LayerPool.Get(), 0);
  if (!TextBlurTarget) InPass = FTextBlurOuterPass;
}

void T3DDrawer::EndTextBlur(double amount, bool wholeFrame) {
  Touch();
  if (!TextBlurTarget) return;
  PopTarget();
  TRenderTargetTexture* target = TextBlurTarget;
  TextBlurTarget = nullptr;
  const float fw = float(RectWidth(FrameRect)), fh = float(RectHeight(FrameRect));
  const TFloatRect& s = BlurView.SourceRect;
  const TFloatRect region = wholeFrame ? TFloatRect{0, 0, fw, fh}
                                       : TFloatRect{std::clamp(s.left, 0.0f, fw), std::clamp(s.top, 0.0f, fh),
                                                    std::clamp(s.right, 0.0f, fw), std::clamp(s.bottom, 0.0f, fh)};
  // Kept before the outer pass gets its own rectangle back, because the filter below needs the
  // extent of the text alone.
  const TRect dirty = DirtyRect;
  // A text blur inside an item's blur pass: the outer pass goes on, and what the text
  // spreads over counts as drawn for it.
  InPass = FTextBlurOuterPass;
  DirtyRect = FTextBlurOuterDirty;
  // Rounded outward so that partly covered pixels count: a region from 10.5 to 99.2 adds 10 to
  // 100. Truncation is enough on the left and top because the region is never negative.
  if (InPass)
    DirtyRect = TRect{std::min(DirtyRect.left, int32_t(region.left)), std::min(DirtyRect.top, int32_t(region.top)),
                      std::max(DirtyRect.right, int32_t(std::ceil(region.right))),
                      std::max(DirtyRect.bottom, int32_t(std::ceil(region.bottom)))};
  CurrentView = BlurView;
  if (BlurFilter) {
    BlurFilter->SetParams(amount * GetScaleFactor(), dirty, region, false, false, false);
    BlurFilter->Apply(target, BlurView);
  }
  Screen->SetView(BlurView);
  LayerPool->Release(target);
}

// Takes over c and releases it, either once the enlarged copy exists or at the end. The map m
// remains the caller's to release.
void T3DDrawer::DrawDisplaced(TDrawItem* mask, TRenderTargetTexture* c, TRenderTargetTexture* m, float opacity,
                              int32_t mode, const TFloatPoint& strength, const T3DPoint& shifts,
                              const TScreenView& saved) {
  const TPoint origin{saved.Viewport.left, saved.Viewport.top};
  const float fw = float(RectWidth(FrameRect)), fh = float(RectHeight(FrameRect));
  const TFloatRect& s = saved.SourceRect;
  const TFloatRect src{std::clamp(s.left, 0.0f, fw), std::clamp(s.top, 0.0f, fh), std::clamp(s.right, 0.0f, fw),
                       std::clamp(s.bottom, 0.0f, fh)};
  const bool frameSize = mask->UsesFrameSize();
  const TFColorA white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  if (frameSize) {
    // What lies outside the scene rectangle is not displaced.
    SetFrameView(origin);
    const int32_t W = RectWidth(FrameRect), H = RectHeight(FrameRect);
    // Rounding outward keeps the four strips off the scene rectangle. In a 1920 by 1080 frame with
    // a scene from 240 to 1680 at full height, the left and right strips are drawn, and the empty
    // top and bottom ones are skipped.
    const int32_t l = int32_t(src.left), t = int32_t(src.top), r = int32_t(std::ceil(src.right)),
                  b = int32_t(std::ceil(src.bottom));
    const TRect parts[4] = {{0, 0, W, t}, {0, t, l, b}, {r, t, W, b}, {0, b, W, H}};
    TCustomTexture* tex = c;
    for (const TRect& p : parts)
      if (p.right > p.left && p.bottom > p.top)
        Screen->DrawQuad(&tex, 1, &p, T3DPoint{float(p.left), float(p.top), 0}, TFloatPoint{float(p.left), float(p.top)},
                         T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, white);
  }
  const float sw = s.right - s.left, sh = s.bottom - s.top;
  const float kx = saved.ScaleSize.x > 0 ? saved.ScaleSize.x : sw, ky = saved.ScaleSize.y > 0 ? saved.ScaleSize.y : sh;
  const float cw = float(c->TextureSize.cx), ch = float(c->TextureSize.cy);
  // Turns the strength from view units into texture coordinates. A strength of 20 with a source
  // 1440 wide, a scale width of 720 and a texture 2048 wide is a shift of 40 texels, or about
  // 0.0195. An unset scale size makes the ratio 1.
  const TFloatPoint coefficient{sw * strength.x / cw / kx, sh * strength.y / ch / ky};
  // The content spread beyond its edges, so displaced samples near them find content.
  TRenderTargetTexture* content = c;
  if (NormalMapEnlargeFilter) {
    TRenderTargetTexture* e = PushTarget(LayerPool.Get(), 0);
    if (e) {
      NormalMapEnlargeFilter->SetParams(std::max(ch * std::fabs(coefficient.y), cw * std::fabs(coefficient.x)),
                                        FrameRect, src);
      TScreenView local;
      Screen->GetView(local);
      NormalMapEnlargeFilter->Apply(c, local);
      PopTarget();
      // The copy in e replaces c, which is no longer needed. Had no target been available, c would
      // itself remain the content.
      LayerPool->Release(c);
      content = e;
    }
  }
  if (frameSize)
    SetRectView(src, origin);
  else
    SetFrameView(origin);
  std::vector<std::vector<float>> params{{coefficient.x, coefficient.y, 0, 0}};
  if (mode == 2) params.push_back({shifts.x, shifts.y, shifts.z, 0});
  const TFColorA color = (TFColorA(std::clamp<long>(std::lround(opacity * 2.55f), 0, 255)) << 24) | 0xFFFFFF;
  if (SelectShader(mode == 1 ? dsNormalMap : dsChromaMap, params)) {
    T3DTexture* dev[2] = {m->GetDeviceTexture(), content->GetDeviceTexture()};
    if (dev[0] && dev[1]) {
      // The map is read texel for pixel, whereas displaced content samples fall between texels and
      // need filtering.
      dev[0]->SetFiltering(false);
      dev[1]->SetFiltering(true);
      for (T3DTexture* t : dev) t->SetAddressMode(amClamp, amClamp);
      // Frame pixels, or with the frame size the scene rectangle's.
      const TFloatRect area = frameSize ? src : TFloatRect{0, 0, float(RectWidth(FrameRect)), float(RectHeight(FrameRect))};
      const float w = area.right - area.left, h = area.bottom - area.top;
      const T3DPoint q[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
      const TFloatRect tm{float(area.left * m->InvTextureWidth), float(area.top * m->InvTextureHeight),
                          float(area.right * m->InvTextureWidth), float(area.bottom * m->InvTextureHeight)};
      const TFloatRect tc{float(area.left * content->InvTextureWidth), float(area.top * content->InvTextureHeight),
                          float(area.right * content->InvTextureWidth), float(area.bottom * content->InvTextureHeight)};
      Quad->Draw(dev, 2, q, tm, tc, color);
    }
    SetShader(nullptr);
  }
  LayerPool->Release(content);
}

// Content goes into layer c and the mask into m, then both are combined in the caller's view.
// Modes 1 and 2 displace the content by the mask; modes 0 and 3 use the mask to decide what shows.
void T3DDrawer::DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity, int32_t mode,
                           const TFloatPoint& strength, const T3DPoint& shifts) {
  Touch();
  if (GetCapabilityLevel() == 0 || !mask || !content || !IsReady() || mode < 0 || mode > 3) return;
  TScreenView saved;
  Screen->GetView(saved);
  TRenderTargetTexture* c = PushTarget(LayerPool.Get(), 0);
  if (!c) return;
  if (tile && tile->Width() > 0 && tile->Height() > 0) {
    // The tile repeated under the content over the whole target, in the local view's units.
    const TScreenView local = MakeLocalView(saved);
    const TScreenView keep = CurrentView;
    CurrentView = local;
    const double kx = local.ScaleSize.x > 0 ? double(local.SourceRect.right - local.SourceRect.left) / local.ScaleSize.x : 1;
    const double ky = local.ScaleSize.y > 0 ? double(local.SourceRect.bottom - local.SourceRect.top) / local.ScaleSize.y : 1;
    const double tw = tile->Width(), th = tile->Height();
    // Target size in view units, which sets the tile count. With a texture 2048 wide, a source
    // starting at 240 and kx of 2, right is 904, so tiles 256 wide need 4 columns. The lower bound
    // on kx prevents division by zero, and the cap of 4096 limits the loops for tiny tiles.
    const double right = (c->TextureSize.cx - local.SourceRect.left) / std::max(kx, 1e-6);
    const double bottom = (c->TextureSize.cy - local.SourceRect.top) / std::max(ky, 1e-6);
    const int32_t cols = int32_t(std::min(4096.0, std::ceil(right / tw))), rows = int32_t(std::min(4096.0, std::ceil(bottom / th)));
    TImageDrawParams p;
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < cols; ++i) {
        TPlacement at;
        at.Origin = T3DPoint{float(i * tw), float(j * th), 0};
        DrawImage(tile, at, p);
      }
    CurrentView = keep;
  }
  Draw(content, MakeLocalView(saved));
  PopTarget();
  // Mode 3 takes its mask from another pool, so m must be released through maskPool and never
  // directly to LayerPool.
  TRenderTargetManager* maskPool = mode == 3 ? MotionPool.Get() : LayerPool.Get();
  const bool displace = mode == 1 || mode == 2;
  // Displacement maps start flat: a normal straight out of the picture.
  TRenderTargetTexture* m = PushTarget(maskPool, displace ? 0xFF8080FF : 0xFF000000);
  if (!m) {
    LayerPool->Release(c);
    return;
  }
  Draw(mask, MakeLocalView(saved));
  PopTarget();
  if (displace) {
    DrawDisplaced(mask, c, m, opacity, mode, strength, shifts, saved);
    Screen->SetView(saved);
    // Only m is released here, because DrawDisplaced has already given c back.
    maskPool->Release(m);
    return;
  }
  std::vector<std::vector<float>> params{{0, 0, 0, 0}};
  if (mode == 3) {
    // A band of width g whose low end runs from 1 (nothing shows) down to −g (all shows).
    const float g = std::max(strength.x / 100, 1e-4f);
    // With strength.x 25 and opacity 40, g is 0.25 and low is 1 - 0.4 * 1.25 = 0.5, so the band is
    // 0.5 to 0.75 with slope 4. The minimum for g keeps 1 / g finite at zero strength.
    const float low = 1 - opacity / 100 * (1 + g);
    params[0] = {low, low + g, 1 / g, 0};
  }
  SetFrameView(TPoint{saved.Viewport.left, saved.Viewport.top});
  if (SelectShader(mode == 3 ? dsPremulInterval : dsPremul3, params)) {
    T3DTexture* dev[2] = {m->GetDeviceTexture(), c->GetDeviceTexture()};
    if (dev[0] && dev[1]) {
      for (T3DTexture* t : dev) {
        t->SetFiltering(false);
        t->SetAddressMode(amClamp, amClamp);
      }
      const float w = float(RectWidth(FrameRect)), h = float(RectHeight(FrameRect));
      const T3DPoint q[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
      const TFloatRect tm{0, 0, float(w * m->InvTextureWidth), float(h * m->InvTextureHeight)};
      const TFloatRect tc{0, 0, float(w * c->InvTextureWidth), float(h * c->InvTextureHeight)};
      Quad->Draw(dev, 2, q, tm, tc, 0xFFFFFFFF);
    }
    SetShader(nullptr);
  }
  Screen->SetView(saved);
  maskPool->Release(m);
  LayerPool->Release(c);
}

}  // namespace qv
