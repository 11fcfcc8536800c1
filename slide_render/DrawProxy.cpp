/*
 * Renders encoder frames offscreen: the proxy owns the device and picks the slides, and the
 * wrapper draws them, converts the picture and reads it back. A frame normally goes into TargetA
 * (the second field into TargetB) and then through one conversion pass to the back buffer. Where
 * it can, the drawer holds back the last draws so that the pass does them itself, or the video's
 * planes are copied without any pass. Setup must come before SetOutput, because changing the
 * device drops the targets and shaders that SetOutput makes.
 */
#include "slide_render/DrawProxy.h"

#include <algorithm>
#include <cmath>

#include "imaging/SysBitmap.h"
#include "render3d/DX11Classes.h"
#include "render3d/DrawerShaders.h"

namespace qv {

TRootItemFactory RootItemFactory = nullptr;
TDrawProxyFactory DrawProxyFactory = nullptr;

// ---- TDeviceWrapper ----

void TDeviceWrapper::SetOutputParams(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst) {
  OutputSize = size;
  Interlaced = interlaced ? 1 : 0;
  Smooth = smooth ? 1 : 0;
  BottomFieldFirst = bottomFieldFirst ? 1 : 0;
}

bool TDeviceWrapper::SetOutput(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst, bool, bool) {
  SetOutputParams(size, interlaced, smooth, bottomFieldFirst);
  return true;
}

// Interlacing is tested first, then smoothing, so tvRange matters only for plain progressive
// output. Progressive YUV, for example, gives entry 4 with tvRange and 5 without, while
// progressive RGB gives 9 or 0. The parameter count must match what Convert passes: 0 for the
// per-pixel entries, 2 or 3 for those that read neighbouring rows or fields.
void ConversionEntry(bool interlaced, bool smooth, bool yuv, bool tvRange, int& entry, int& params) {
  if (interlaced && !smooth) {
    entry = yuv ? 1 : 6;
    params = 2;
  } else if (interlaced) {
    entry = yuv ? 3 : 7;
    params = 3;
  } else if (smooth) {
    entry = yuv ? 2 : 8;
    params = 3;
  } else if (tvRange) {
    entry = yuv ? 4 : 9;
    params = 0;
  } else {
    entry = yuv ? 5 : 0;
    params = 0;
  }
}

// ---- T3DWrapper ----

T3DWrapper::T3DWrapper() {
  Screen = MakeRef<T3DScreen>();
  Drawer = MakeRef<T3DDrawer>(Screen.Get());
}

// The shaders and targets were made through Screen, and Drawer was built on it, so they are
// released before it.
void T3DWrapper::Destroy() {
  ConversionShader = nullptr;
  for (auto& f : FoldShaders) f = nullptr;
  TargetA = TargetB = nullptr;
  Drawer = nullptr;
  Screen = nullptr;
  TDeviceWrapper::Destroy();
}

// Whatever was made on the old device is let go before Screen changes over. TargetsValid stays 0
// until the next successful SetOutput, and offscreen frames fail until then.
void T3DWrapper::SetDevice(TDrawDevice* device) {
  ConversionShader = nullptr;
  for (auto& f : FoldShaders) f = nullptr;
  Conversion = -1;
  TargetA = TargetB = nullptr;
  TargetsValid = 0;
  Screen->SetDevice(device);
  Drawer->CreateShaders();
}

bool T3DWrapper::IsSupported() { return Drawer && Drawer->GetCapabilityLevel() == 2; }

bool T3DWrapper::SetOutput(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst, bool yuv,
                           bool tvRange) {
  SetOutputParams(size, interlaced, smooth, bottomFieldFirst);
  // Cleared before the checks, so that a failed call leaves no targets that RenderFrame would take
  // as current.
  TargetsValid = 0;
  if (!IsSupported() || !Screen->IsReady() || size.cx < 1 || size.cy < 1) return false;
  auto makeTarget = [&]() {
    auto t = MakeRef<TRenderTargetTexture>(Screen.Get(), size, false, false, false);
    // The frame's own size: the output pass can then draw what the frame holds straight
    // onto the back buffer, pixel for pixel.
    t->UseExactExtent();
    return t->GetDeviceTexture() ? t : Ref<TRenderTargetTexture>();
  };
  TargetA = makeTarget();
  if (!TargetA) return false;
  // Only interlaced output needs a second target, one for each field.
  TargetB = Interlaced ? makeTarget() : Ref<TRenderTargetTexture>();
  if (Interlaced && !TargetB) return false;
  TargetsValid = 1;
  int entry = 0, params = 0;
  ConversionEntry(interlaced, smooth, yuv, tvRange, entry, params);
  Conversion = entry;
  // The folded shaders are generated for one conversion entry, so a new output format makes the
  // cached ones stale.
  for (auto& f : FoldShaders) f = nullptr;
  // The conversion writes every pixel as computed: no blending with what was there.
  ConversionShader =
      Ref<TDrawOperator>::Adopt(Screen->Renderer()->CreateShader(DrawerShaderEntry(stConversion, entry), bmCopy, params));
  return ConversionShader != nullptr;
}

bool T3DWrapper::RenderFrame(TDrawItem* root) {
  // Reset on each call, so that a failed or converted frame does not report the planes of an
  // earlier one.
  WrotePlanes = 0;
  if (!Drawer || !root) return false;
  // Without an offscreen target there is nothing to convert or read back; the drawer's own result
  // is the answer.
  if (Drawer->Offscreen == 0) return Drawer->Draw(root, View);
  if (!TargetsValid || !ConversionShader) return false;
  bool result = false;
  Screen->BeginDraw();
  {
    // Runs on each way out of this block, including the early returns: held draws are dropped
    // first, then the BeginDraw above is closed.
    struct TEnd {
      T3DScreen* S;
      T3DDrawer* D;
      ~TEnd() {
        D->DropHeld();
        S->EndDraw(false);
      }
    } end{Screen.Get(), Drawer.Get()};
    // Progressive output that keeps the colours as drawn needs no conversion: the
    // frame is drawn onto the back buffer itself instead of being copied there.
    const bool asDrawn = Conversion == 0 && !Interlaced && Pass == 0;
    TRenderTargetTexture* target = Pass == 2 && TargetB ? TargetB.Get() : TargetA.Get();
    const TRect back = Screen->GetTargetRect();
    T3DSurface* frame = target->GetDeviceTexture() ? target->GetDeviceTexture()->GetSurface(0) : nullptr;
    // Folding needs a progressive conversion that works pixel by pixel (4, 5 or 9) and a target of
    // exactly the back buffer's size, so that a held pixel lands on the same pixel of the output.
    // Smoothed and interlaced entries also need neighbouring pixels, which held draws have not yet
    // written.
    const bool fold = !asDrawn && !FoldingOff && !Interlaced && Pass == 0 &&
                      (Conversion == 4 || Conversion == 5 || Conversion == 9) && frame &&
                      target->TextureSize.cx == RectWidth(back) && target->TextureSize.cy == RectHeight(back);
    bool missed = false;
    auto draw = [&](bool folding) {
      if (!asDrawn) Screen->SetRenderTarget(target, 0, 0, false);
      if (folding) Drawer->BeginFolding(frame);
      const bool ok = Drawer->Draw(root, View);
      // Drawn on past the drawer: the held parts would land over what was drawn after them.
      missed = folding && !Drawer->EndFolding();
      if (!asDrawn) Screen->SetRenderTarget(nullptr, 0, 0, false);
      return ok;
    };
    bool drawn = draw(fold);
    // The picture now in the target lacks the held parts, so the frame is drawn again from the
    // start without folding. FoldingOff keeps later frames from paying for two draws.
    if (missed) {
      Drawer->DropHeld();
      ++FoldMisses;
      FoldingOff = 1;
      drawn = draw(false);
    }
    // A failed draw is a failed frame, never a stale or black one encoded as good.
    if (!drawn) return false;
    // The first field only waits in TargetA; the call with Pass 2 weaves both fields and reads the
    // result back.
    if (Pass == 1) return true;
    // CopyHeldPlanes comes last because it does the copying. If it fails, the frame takes the
    // ordinary pass below. On success the return also skips the read-back, since the back buffer
    // was not written.
    if (OutputPlanes && !asDrawn && HeldIsOwnSamples() && CopyHeldPlanes()) {
      WrotePlanes = 1;
      ++PlanarFrames;
      return true;
    }
    result = asDrawn || (Drawer->Held.Empty() ? Convert() : ConvertHeld());
  }
  // Stands outside the block so that EndDraw has already run when the back buffer is read.
  if (result && OutputBitmap) result = ReadBackRaw(OutputBitmap);
  return result;
}

namespace {

// A colour through the per-pixel conversion of an entry (4, 5 or 9), as the pass writes it.
TFColorA ConvertedColor(int entry, TFColorA color) {
  const double r = ((color >> 16) & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = (color & 0xFF) / 255.0,
               a = (color >> 24) / 255.0;
  double out[4];
  // Limited range: Y 16..235, U and V about 128.
  auto yuv = [&](double kr, double kb) {
    // Opaque white has y = 1 and no colour difference, giving Y 235, U 128 and V 128, which is
    // packed as 0xFFEB8080. Black gives 0xFF108080.
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    out[0] = (16 + 219 * y) / 255, out[1] = (128 + 112 * (b - y) / (1 - kb)) / 255,
    out[2] = (128 + 112 * (r - y) / (1 - kr)) / 255, out[3] = 1;
  };
  if (entry == 5) {
    yuv(0.2126, 0.0722);
  } else if (entry == 4) {
    yuv(0.299, 0.114);
  } else {
    // Full range is squeezed into 16..235: 0 becomes 0.0625 * 255, rounded to 16, and 1 becomes
    // 0.9213 * 255, rounded to 235. Alpha is scaled in the same way.
    out[0] = r * 0.8588 + 0.0625, out[1] = g * 0.8588 + 0.0625, out[2] = b * 0.8588 + 0.0625;
    out[3] = a * 0.8588 + 0.0625;
  }
  auto byte = [](double v) { return TFColorA(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  // The pass's red, green, blue and alpha outputs.
  return byte(out[3]) << 24 | byte(out[0]) << 16 | byte(out[1]) << 8 | byte(out[2]);
}

}  // namespace

// Finishes the frame from the held parts in one of three ways: the pass samples the held video
// directly, with the layer over it if there is one; it lays the held layer over TargetA; or, with
// only a fill held, it draws the fill into TargetA and leaves the rest to Convert.
bool T3DWrapper::ConvertHeld() {
  THeldFrame& h = Drawer->Held;
  if (h.Video && h.Video->Upload() && !h.ChromaPair) {
    // Written only now: the chroma pair is current from here on.
    T3DYUV* f = h.Video.Get();
    h.ChromaPair = f->UVCurrent && f->UV && f->U && f->UV->TextureSize == f->U->TextureSize ? f->UV->GetDeviceTexture()
                                                                                            : nullptr;
  }
  // A video that leaves part of the frame free can go through the pass only without a layer,
  // because the quad covers just the video's area and the layer may reach beyond it.
  const bool video = h.Video && (h.VideoCovers || !h.Layer);
  if (!video && (h.HasFill || h.Video)) {
    // The pass takes the layer alone (or nothing): the rest lies on the frame first.
    Screen->SetRenderTarget(TargetA.Get(), 0, 0, false);
    Drawer->DrawHeld(false);
    Screen->SetRenderTarget(nullptr, 0, 0, false);
  }
  if (!video && !h.Layer) return Convert();
  // The video's YUV can be written unchanged only if nothing is mixed over it and both sides use
  // the BT.709 matrix.
  const bool sameMatrix = video && !h.Layer && Conversion == 5 && std::equal(h.Coef, h.Coef + 4, YUVCoefficients709);
  // The flags choose the shader variant and also index FoldShaders, so a new flag must keep the
  // value below 32.
  const int kind = video ? (h.Layer ? fkVideoLayer : fkVideo) | (h.TexelForTexel ? fkFetchY : 0) |
                               (h.ChromaPair ? fkChromaUV : 0) | (sameMatrix ? fkSameMatrix : 0)
                         : fkLayer;
  Ref<TDrawOperator>& shader = FoldShaders[kind];
  if (!shader) {
    const std::string code = FoldedConversionShader(Conversion, kind);
    if (code.empty()) return false;
    // Must equal the number of vectors pushed below: two for the video, one for the layer, three
    // for both.
    const int32_t slots = !video ? 1 : h.Layer ? 3 : 2;
    shader = Ref<TDrawOperator>::Adopt(Screen->Renderer()->CreateShader(code, bmCopy, slots));
    if (!shader) return false;
  }
  std::vector<std::vector<float>> params;
  if (video) {
    params.push_back({h.Coef[0], h.Coef[1], h.Coef[2], h.Coef[3]});
    const TRect frame = Screen->GetTargetRect();
    params.push_back({float(h.LumaOffset.x), float(h.LumaOffset.y), float(RectWidth(frame)), float(RectHeight(frame))});
  }
  if (h.Layer)
    params.push_back({float(h.LayerOffset.x), float(h.LayerOffset.y), float(h.LayerColor >> 24) / 255.0f, 0});
  TShaderQuad* quad = Drawer->Quad.Get();
  // No shader may stay selected after a failure. The held parts are dropped by the guard in
  // RenderFrame.
  if (!quad || !quad->Select(shader.Get(), params)) {
    Screen->Renderer()->SetShader(nullptr);
    return false;
  }
  Screen->BeginDraw();
  T3DTexture* layer = h.Layer ? h.Layer->GetDeviceTexture() : nullptr;
  if (layer) {
    layer->SetFiltering(false);
    layer->SetAddressMode(amClamp, amClamp);
  }
  bool drawn = false;
  if (video) {
    // The clear bypasses the shader, so the fill is converted on the CPU first. Otherwise the
    // border around the video would hold RGB values in a YUV picture.
    if (!h.VideoCovers) Screen->Clear(ConvertedColor(Conversion, h.Fill), false);
    T3DYUV* f = h.Video.Get();
    T3DTexture* dev[4] = {f->Y ? f->Y->GetDeviceTexture() : nullptr,
                          h.ChromaPair ? h.ChromaPair : f->U ? f->U->GetDeviceTexture() : nullptr,
                          f->V ? f->V->GetDeviceTexture() : nullptr, layer};
    if (h.ChromaPair) {
      h.ChromaPair->SetFiltering(true);
      h.ChromaPair->SetAddressMode(amClamp, amClamp);
    }
    // The held corners belong to the view the video was drawn under, so that view is put in place
    // for this quad and the former one restored.
    TScreenView saved;
    Screen->GetView(saved);
    Screen->SetView(h.VideoView);
    // Video takes the first three slots even when the chroma pair replaces U, so the layer is
    // always the fourth texture. A missing texture fails the frame.
    drawn = dev[0] && dev[1] && dev[2] && (!h.Layer || layer) &&
            quad->Draw(dev, h.Layer ? 4 : 3, h.Corners, h.TexY, h.TexC, 0xFFFFFFFF);
    Screen->SetView(saved);
  } else {
    const float tw = float(TargetA->TextureSize.cx), th = float(TargetA->TextureSize.cy);
    const TRect dev = Screen->GetTargetRect();
    const float w = float(RectWidth(dev)), hh = float(RectHeight(dev));
    Drawer->FrameRect = TRect{0, 0, int32_t(w), int32_t(hh)};
    Drawer->SetFrameView(TPoint{0, 0});
    // The order matters: the frame drawn so far comes first and the layer to be laid over it
    // second.
    T3DTexture* t[2] = {TargetA->GetDeviceTexture(), layer};
    if (t[0]) {
      t[0]->SetFiltering(false);
      t[0]->SetAddressMode(amClamp, amClamp);
    }
    const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, hh, 0}, {w, hh, 0}};
    const TFloatRect tex{0, 0, w / tw, hh / th};
    drawn = t[0] && t[1] && quad->Draw(t, 2, c, tex, tex, 0xFFFFFFFF);
  }
  Screen->EndDraw(false);
  quad->Deselect();
  Drawer->DropHeld();
  if (drawn) ++FoldedFrames;
  if (drawn && (kind & fkSameMatrix)) ++SameMatrixFrames;
  return drawn;
}

bool T3DWrapper::HeldIsOwnSamples() {
  const THeldFrame& h = Drawer->Held;
  T3DYUV* f = h.Video.Get();
  // Texel for texel from the video's first texel, with the chroma read over the whole
  // plane (below) and the video's size the frame's: the video covers the frame exactly,
  // whatever fill lies under it.
  if (!f || h.Layer || !h.TexelForTexel || h.LumaOffset.x != 0 || h.LumaOffset.y != 0) return false;
  // Entry 5 writes BT.709, so the planes can pass unchanged only if the video uses the same
  // coefficients.
  if (Conversion != 5 || Interlaced || Pass != 0 || !std::equal(h.Coef, h.Coef + 4, YUVCoefficients709)) return false;
  const TRect frame = Screen->GetTargetRect();
  if (f->Width != RectWidth(frame) || f->Height != RectHeight(frame) || f->SixteenBit || !f->U) return false;
  // The output's chroma sites (on the block's left column, between its rows) must fall
  // on the centres of the video's chroma texels, where the pass reads them exactly:
  // the chroma coordinates start a quarter texel right of the plane's left edge.
  const float cw = float(f->U->TextureSize.cx), ch = float(f->U->TextureSize.cy);
  // For a 1920 x 1080 video with a 960 x 540 chroma plane, the edges must be 0.25 and 960.25
  // texels across and 0 and 540 down. The tolerance only absorbs float rounding.
  auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
  return near(h.TexC.left * cw, 0.25f) && near(h.TexC.top * ch, 0.0f) &&
         near(h.TexC.right * cw, f->Width / 2 + 0.25f) && near(h.TexC.bottom * ch, float(f->Height / 2));
}

bool T3DWrapper::CopyHeldPlanes() {
  T3DYUV* f = Drawer->Held.Video.Get();
  f->Enter();
  // The planes in memory must be complete and of the video's size. Otherwise OutputPlanes is left
  // untouched and the caller falls back to the conversion pass. The check and the copy both stay
  // between Enter and Leave.
  const bool ok = f->HostComplete() && f->Host.Width == f->Width && f->Host.Height == f->Height;
  if (ok) {
    OutputPlanes->CopyFrom(f->Host);
    OutputPlanes->Valid = true;
  }
  f->Leave();
  return ok;
}

bool T3DWrapper::Convert() {
  TRenderTargetTexture* first = TargetA.Get();
  TRenderTargetTexture* second = TargetB.Get();
  // Pass 2 drew into TargetB, so TargetA holds the earlier field. The swap gives the shader the
  // bottom field as its first texture in either field order.
  if (Interlaced && !BottomFieldFirst) std::swap(first, second);
  if (!first || (Interlaced && !second)) return false;
  const float tw = float(first->TextureSize.cx), th = float(first->TextureSize.cy);
  const TRect dev = Screen->GetTargetRect();
  const float w = float(RectWidth(dev)), h = float(RectHeight(dev));
  // Target size, size of one texel, and the coordinate of the last column and row. The list is cut
  // to what the shader takes, so the per-pixel entries get none and the order here is fixed.
  std::vector<std::vector<float>> params{{tw, th, 0, 0}, {1 / tw, 1 / th, 0, 0}, {(w - 1) / tw, (h - 1) / th, 0, 0}};
  params.resize(size_t(std::min<int32_t>(ConversionShader->ParamCount, 3)));
  TShaderQuad* quad = Drawer->Quad.Get();
  if (!quad || !quad->Select(ConversionShader.Get(), params)) {
    Screen->Renderer()->SetShader(nullptr);
    return false;
  }
  Screen->BeginDraw();
  Drawer->FrameRect = TRect{0, 0, int32_t(w), int32_t(h)};
  Drawer->SetFrameView(TPoint{0, 0});
  T3DTexture* dev2[2] = {first->GetDeviceTexture(), second ? second->GetDeviceTexture() : nullptr};
  for (T3DTexture* t : dev2)
    if (t) {
      // Pixels are copied one to one, so filtering would only blur, and clamping keeps reads of
      // neighbours at the border inside the picture.
      t->SetFiltering(false);
      t->SetAddressMode(amClamp, amClamp);
    }
  const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
  const TFloatRect tex{0, 0, w / tw, h / th};
  const bool drawn = dev2[0] && quad->Draw(dev2, Interlaced ? 2 : 1, c, tex, tex, 0xFFFFFFFF);
  Screen->EndDraw(false);
  quad->Deselect();
  return drawn;
}

bool T3DWrapper::ReadBackRaw(TBitmap* bitmap) {
  if (!bitmap) return false;
  // The converted frame is data, not colour: a bitmap of another 32-bit layout gets the
  // bytes as they are, through a view of its own rows in the back buffer's format.
  if (bitmap->Is<TSysBitmap>() && bitmap->Format()->BytesPerPixel == 4 && bitmap->Format() != pfA8r8g8b8) {
    auto* s = static_cast<TSysBitmap*>(bitmap);
    auto view = Ref<TRefBitmap>::Adopt(
        Create<TRefBitmap>(s->Size(), pfA8r8g8b8, s->ScanLines(), s->Width() * 4, s, false));
    return Drawer->ReadBack(view.Get());
  }
  return Drawer->ReadBack(bitmap);
}

// ---- TDrawProxy ----

TDrawProxy::TDrawProxy(TDeviceWrapper* wrapper) : Wrapper(wrapper) {
  if (RootItemFactory) Root = Ref<TDrawRoot>::Adopt(RootItemFactory());
}

// The wrapper still uses the device through its screen, so it is released first.
void TDrawProxy::Destroy() {
  Root = nullptr;
  Wrapper = nullptr;
  Device = nullptr;
  TRefObject::Destroy();
}

bool TDrawProxy::NeedsReset(const TRect& rect) const {
  if (!Wrapper || !Wrapper->Drawer || !Wrapper->Drawer->IsReady()) return true;
  const bool emptyA = RectWidth(rect) <= 0 || RectHeight(rect) <= 0;
  const bool emptyB = RectWidth(FrameRect) <= 0 || RectHeight(FrameRect) <= 0;
  // Two empty rectangles count as equal wherever they lie. Otherwise all four edges must match, so
  // a frame that only moved, from 0..1920 to 10..1930, also needs a reset.
  if (emptyA && emptyB) return false;
  return !(rect.left == FrameRect.left && rect.top == FrameRect.top && rect.right == FrameRect.right &&
           rect.bottom == FrameRect.bottom);
}

bool TDrawProxy::Setup(const TRect& rect, const TScreenView& view) {
  if (!Wrapper) return false;
  T3DEngine* engine = GetEngine3D();
  if (!engine) return false;
  // The new device is made before the old one goes.
  auto device = Ref<TRendererDevice>::Adopt(engine->CreateOffscreenDevice(RectWidth(rect), RectHeight(rect)));
  // Makes the wrapper release what it built on the old device before the assignment below can free
  // that device.
  Wrapper->SetDevice(nullptr);
  Device = device;
  if (!Device) return false;
  // Set before the wrapper receives the device, because SetDevice already creates shaders on it.
  Device->DeferContext = DeferContext;
  Wrapper->SetDevice(Device.Get());
  if (!Wrapper->Drawer || !Wrapper->Drawer->IsReady()) return false;
  // Recorded only after success, so NeedsReset compares against the last rectangle that was really
  // set up.
  FrameRect = rect;
  View = view;
  Wrapper->View = view;
  return true;
}

bool TDrawProxy::DrawFrame(TRefObject* const* items, int32_t count, TDrawItem* overlay) {
  if (!Wrapper || !Wrapper->Drawer || !Wrapper->Drawer->IsReady() || !Root) return false;
  // Selection comes first because it decides what Root draws; when it finds nothing, the wrapper
  // is not called and the frame fails.
  const bool selected = Root->SelectSlides(items, count, overlay);
  Root->View = View;
  return selected && Wrapper->RenderFrame(Root.Get());
}

// The proxy's own Ref keeps the wrapper alive once the temporary one here is gone.
TDrawProxy* CreateDrawProxy() { return Create<TDrawProxy>(MakeRef<T3DWrapper>().Get()); }

}  // namespace qv
