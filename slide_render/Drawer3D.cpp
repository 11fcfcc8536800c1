#include "slide_render/Drawer3D.h"

#include <algorithm>
#include <cmath>

#include "core/List.h"
#include "imaging/Image.h"
#include "imaging/SysBitmap.h"
#include "render3d/ColorGradeGenerator.h"
#include "render3d/DX11Textures.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/DrawerShaders.h"

namespace qv {

namespace {

const TDrawerShaderInfo kShaders[DrawerShaderCount] = {
    {"unsharp", stDrawer, 0, 1, 2},
    {"videomask", stVideo, 0, 0, 1},
    {"color_grading", stDrawer, 6, 0, 1},
    {"color_grade_linear", stDrawer, 7, 0, 1},
    {"color_grade_prem", stDrawer, 8, 1, 1},
    {"color_grade_linear_prem", stDrawer, 9, 1, 1},
    {"color_grade_video", stVideo, 1, 0, 2},
    {"color_grade_deinter", stVideo, 2, 0, 3},
    {"color_grade_chromakey", stVideo, 3, 0, 3},
    {"color_grade_chroma_deinter", stVideo, 4, 0, 5},
    {"colorgradevideo2", stVideo, 5, 0, 2},
    {"motion_blur", stDrawer, 10, 0, 1},
    {"normalmap", stDrawer, 19, 0, 1},
    {"chromamap", stDrawer, 23, 0, 2},
    {"heightmap", stDrawer, 20, 0, 1},
    {"premul4", stDrawer, 5, 1, 1},
    {"premul3", stDrawer, 4, 0, 1},
    {"premul_interval", stDrawer, 24, 0, 1},
    {"video_plain", stPrivate, 0, 0, 2},
    {"video_plain_opaque", stPrivate, 0, bmCopy, 2},
    {"color_grade_video_opaque", stVideo, 1, bmCopy, 2},
    {"solid_opaque", stPrivate, 1, bmCopy, 0},
    {"layer_premul", stPrivate, 2, 1, 1},
};

// The creation order of the named set.
const int kCreateOrder[DrawerShaderCount] = {
    dsUnsharp,       dsColorGrading,    dsColorGradePrem,   dsColorGradeVideo2,      dsColorGradeVideo,
    dsColorGradeDeinter, dsColorGradeChromaKey, dsColorGradeChromaDeinter, dsVideoMask, dsColorGradeLinear,
    dsColorGradeLinearPrem, dsMotionBlur, dsPremul4, dsPremul3, dsPremulInterval, dsHeightMap, dsChromaMap,
    dsNormalMap, dsVideoPlain, dsVideoPlainOpaque, dsColorGradeVideoOpaque, dsSolidOpaque, dsLayerPremul};

T3DPoint Combine(const T3DPoint& o, const T3DPoint& u, const T3DPoint& v, float a, float b) {
  return T3DPoint{o.x + a * u.x + b * v.x, o.y + a * u.y + b * v.y, o.z + a * u.z + b * v.z};
}

uint8_t MixChannel(TFColorA a, TFColorA b, int shift) {
  return uint8_t((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2);
}

}  // namespace

const float YUVCoefficients709[4] = {1.7927411f, 0.53290904f, 0.2132483f, 2.1124017f};
// Limited-range BT.601: (1.402, 0.714136, 0.344136, 1.772) x 255/224.
const float YUVCoefficients601[4] = {1.5960268f, 0.8129676f, 0.3917623f, 2.0172321f};
const float YUVCoefficients2020[4] = {1.6786741f, 0.6504242f, 0.18732595f, 2.1417723f};
const float* YUVCoefficients(uint8_t matrix) {
  return matrix == 1 ? YUVCoefficients2020 : matrix == 2 ? YUVCoefficients601 : YUVCoefficients709;
}

const TDrawerShaderInfo& DrawerShaderInfo(int shader) { return kShaders[std::clamp(shader, 0, DrawerShaderCount - 1)]; }

TFColorA ScaleAlpha(TFColorA color, float percent) {
  if (percent >= 100) return color;
  const double a = std::max(0.0, double(color >> 24) * percent / 100);
  return (color & 0xFFFFFF) | (TFColorA(std::trunc(a)) << 24);
}

void BoxCornerColors(int32_t kind, TFColorA c1, TFColorA c2, TFColorA* out) {
  TFColorA m = 0;
  for (int s = 0; s < 32; s += 8) m |= TFColorA(MixChannel(c1, c2, s)) << s;
  // Top-left, top-right, bottom-left, bottom-right.
  const TFColorA table[9][4] = {{c1, m, m, c2},   {m, c1, c2, m},   {c2, m, m, c1},
                                {m, c2, c1, m},   {c2, c2, c1, c1}, {c1, c1, c2, c2},
                                {c1, c2, c1, c2}, {c2, c1, c2, c1}, {c1, c1, c1, c1}};
  const int k = kind >= 0 && kind <= 8 ? kind : 8;
  for (int i = 0; i < 4; ++i) out[i] = table[k][i];
}

TSize FitSizeInto(const TSize& s, const TSize& b) {
  if (s.cx <= 0 || s.cy <= 0 || b.cy <= 0) return TSize{};
  if (double(b.cx) / b.cy >= double(s.cx) / s.cy)
    return TSize{int32_t(std::nearbyint(double(s.cx) * b.cy / s.cy)), b.cy};
  return TSize{b.cx, int32_t(std::nearbyint(double(s.cy) * b.cx / s.cx))};
}

TSize FitSizeCover(const TSize& s, const TSize& b) {
  if (s.cx <= 0 || s.cy <= 0 || b.cy <= 0) return TSize{};
  if (double(b.cx) / b.cy >= double(s.cx) / s.cy)
    return TSize{b.cx, int32_t(std::nearbyint(double(s.cy) * b.cx / s.cx))};
  return TSize{int32_t(std::nearbyint(double(s.cx) * b.cy / s.cy)), b.cy};
}

TSize FitSizeInside(const TSize& s, const TSize& b) {
  if (s.cx <= 0 || s.cy <= 0 || b.cy <= 0) return TSize{};
  if (double(b.cx) / b.cy >= double(s.cx) / s.cy) {
    const int32_t h = std::min(s.cy, b.cy);
    return TSize{int32_t(std::nearbyint(double(s.cx) * h / s.cy)), h};
  }
  const int32_t w = std::min(s.cx, b.cx);
  return TSize{w, int32_t(std::nearbyint(double(s.cy) * w / s.cx))};
}

// ---- life cycle ----

T3DDrawer::T3DDrawer(T3DScreen* screen) : Screen(screen) {
  if (screen) TextureSource = MakeRef<TTextureSource>(screen);
}

void T3DDrawer::Destroy() {
  // Frames still here are this drawer's; freeing one calls FrameDestroyed.
  while (!YUVFrames.empty()) {
    T3DYUV* f = YUVFrames.back();
    YUVFrames.pop_back();
    f->OnDestroy = {};
    TRefObject::Free(f);
  }
  for (TShader*& s : Shaders) {
    TRefObject::Free(s);
    s = nullptr;
  }
  ShaderStack.clear();
  Quad = nullptr;
  Effecter = nullptr;
  BlurFilter = nullptr;
  NormalMapEnlargeFilter = nullptr;
  DirectionBlurFilter = nullptr;
  if (SharpenTarget && LayerPool) LayerPool->Release(SharpenTarget);
  SharpenTarget = nullptr;
  if (TextBlurTarget && LayerPool) LayerPool->Release(TextBlurTarget);
  TextBlurTarget = nullptr;
  DropHeld();
  FFoldTarget = nullptr;
  if (MotionFrame && MotionPool) MotionPool->Release(MotionFrame);
  if (MotionSum && MotionPool) MotionPool->Release(MotionSum);
  MotionFrame = MotionSum = nullptr;
  LayerPool = MotionPool = SmallPool = FramePool = nullptr;
  BoxAntialiaser = nullptr;
  TextureSource = nullptr;
  Screen = nullptr;
  TRefObject::Destroy();
}

void T3DDrawer::CreateShaders() {
  {
    std::lock_guard<std::recursive_mutex> g(Lock);
    for (int i : kCreateOrder)
      if (!Shaders[i] && Screen) {
        const TDrawerShaderInfo& info = kShaders[i];
        Shaders[i] = Create<TShader>(Screen, DrawerShaderEntry(info.Table, info.Entry), info.Blend, info.Params);
      }
    if (!Quad && Screen) Quad = MakeRef<TShaderQuad>(Screen);
    if (!BlurFilter && Screen) BlurFilter = MakeRef<TBlurFilter>(Screen);
    if (!DirectionBlurFilter && Screen) DirectionBlurFilter = MakeRef<TDirectionBlurFilter>(Screen);
    if (!NormalMapEnlargeFilter && Screen) NormalMapEnlargeFilter = MakeRef<TNormalMapEnlargeFilter>(Screen);
  }
  SetupRenderTargets();
}

void T3DDrawer::SetupRenderTargets() {
  if (!Screen) return;
  TRect vp;
  TScreenView view;
  Screen->GetView(view);
  // The viewport of the view being drawn is the frame, also while a pass target (of a
  // power-of-two size) is current.
  vp = view.Viewport;
  if (RectWidth(vp) <= 0 || RectHeight(vp) <= 0) vp = Screen->IsReady() ? Screen->GetTargetRect() : TRect{};
  FrameRect = TRect{0, 0, RectWidth(vp), RectHeight(vp)};
  Eye = T3DPoint{float(vp.left + vp.right) / 2, float(vp.top + vp.bottom) / 2, -float(RectHeight(vp))};
  const TSize frame{std::max(FrameRect.right, 1), std::max(FrameRect.bottom, 1)};
  if (!LayerPool) LayerPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!MotionPool) MotionPool = MakeRef<TRenderTargetManager>(true, true, false);
  if (!SmallPool) SmallPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!FramePool) {
    FramePool = MakeRef<TRenderTargetManager>(true, false, true);
    FramePool->ExactSize = true;
  }
  LayerPool->SetSize(frame);
  FramePool->SetSize(frame);
  MotionPool->SetSize(frame);
  SmallPool->SetSize(TSize{256, 256});
  if (BlurFilter) BlurFilter->Resize();
  if (NormalMapEnlargeFilter) NormalMapEnlargeFilter->Resize();
  if (DirectionBlurFilter) DirectionBlurFilter->Resize();
  if (!Effecter) Effecter = MakeRef<TCustomD3DEffecter>(Screen, LayerPool.Get());
  const TRect& e = Effecter->FrameRect;
  const bool emptyA = RectWidth(e) <= 0 || RectHeight(e) <= 0, emptyB = RectWidth(FrameRect) <= 0 ||
                                                                         RectHeight(FrameRect) <= 0;
  if (!(emptyA && emptyB) && (e.left != FrameRect.left || e.top != FrameRect.top || e.right != FrameRect.right ||
                              e.bottom != FrameRect.bottom))
    Effecter->SetRect(FrameRect);
  Effecter->SetClipRect(GetSceneRect());
}

bool T3DDrawer::IsReady() const { return Screen && Screen->IsReady(); }

uint8_t T3DDrawer::GetCapabilityLevel() const {
  T3DEngine* e = GetEngine3D();
  return e ? uint8_t(e->GetCapabilityLevel(0)) : 0;
}

// ---- views ----

TScreenView T3DDrawer::MakeLocalView(const TScreenView& v) const {
  TScreenView r = v;
  r.Viewport = TRect{0, 0, RectWidth(v.Viewport), RectHeight(v.Viewport)};
  r.Origin = TFloatPoint{v.Origin.x - float(v.Viewport.left), v.Origin.y - float(v.Viewport.top)};
  return r;
}

TScreenView T3DDrawer::MakeCenteredView(const TScreenView& v) const {
  TScreenView r = v;
  const float a = v.SourceRect.right - v.SourceRect.left, b = v.SourceRect.bottom - v.SourceRect.top;
  const float x = (float(RectWidth(v.Viewport)) - a) / 2, y = (float(RectHeight(v.Viewport)) - b) / 2;
  // The origin moves back by the centring offset, so the view maps units one to one onto
  // the viewport's own pixels (what the effect tiles drawn through it are laid out in).
  r.Origin = TFloatPoint{float(v.Viewport.left) - x, float(v.Viewport.top) - y};
  r.SourceRect = TFloatRect{x, y, x + a, y + b};
  r.ScaleSize = TFloatPoint{a, b};
  return r;
}

void T3DDrawer::SetFrameView(const TPoint& offset) {
  TScreenView v;
  v.Viewport = TRect{FrameRect.left + offset.x, FrameRect.top + offset.y, FrameRect.right + offset.x,
                     FrameRect.bottom + offset.y};
  v.SourceRect = TFloatRect{0, 0, float(RectWidth(FrameRect)), float(RectHeight(FrameRect))};
  v.ScaleSize = TFloatPoint{float(RectWidth(FrameRect)), float(RectHeight(FrameRect))};
  v.Origin = TFloatPoint{float(offset.x), float(offset.y)};
  if (Screen) Screen->SetView(v);
}

void T3DDrawer::SetRectView(const TFloatRect& rect, const TPoint& offset) {
  const int32_t x = int32_t(std::lround(rect.left)) + offset.x, y = int32_t(std::lround(rect.top)) + offset.y;
  const float w = rect.right - rect.left, h = rect.bottom - rect.top;
  TScreenView v;
  v.Viewport = TRect{x, y, x + int32_t(std::lround(w)), y + int32_t(std::lround(h))};
  v.SourceRect = TFloatRect{0, 0, w, h};
  v.ScaleSize = TFloatPoint{w, h};
  v.Origin = TFloatPoint{float(x), float(y)};
  if (Screen) Screen->SetView(v);
}

TRect T3DDrawer::GetSceneRect() const {
  const TFloatRect& s = CurrentView.SourceRect;
  return TRect{int32_t(std::lround(s.left)), int32_t(std::lround(s.top)), int32_t(std::lround(s.right)),
               int32_t(std::lround(s.bottom))};
}

double T3DDrawer::GetScaleFactor() const {
  if (CurrentView.ScaleSize.x <= 0) return 1;
  return double(CurrentView.SourceRect.right - CurrentView.SourceRect.left) / CurrentView.ScaleSize.x;
}

// ---- drawing ----

bool T3DDrawer::BeginScene() {
  SetupRenderTargets();
  return Screen && Screen->BeginDraw();
}

bool T3DDrawer::EndScene() { return Screen && Screen->EndDraw(Offscreen == 0); }

bool T3DDrawer::Draw(TDrawItem* item, const TScreenView& view) {
  if (!Screen || !item) return false;
  TScreenView saved;
  Screen->GetView(saved);
  CurrentView = view;
  if (SharpenTarget) ReferenceSize = item->UsesFrameSize() ? TFloatPoint{float(RectWidth(FrameRect)),
                                                                        float(RectHeight(FrameRect))}
                                                           : view.ScaleSize;
  Screen->SetView(view);
  Eye = T3DPoint{view.ScaleSize.x / 2, view.ScaleSize.y / 2, -view.ScaleSize.y};
  struct TRestore {
    T3DDrawer* D;
    TScreenView V;
    ~TRestore() {
      D->CurrentView = V;
      if (D->Screen) D->Screen->SetView(V);
    }
  } restore{this, saved};
  return DrawItemTree(item);
}

bool T3DDrawer::DrawItemTree(TDrawItem* item) {
  if (!item) return false;
  if (!InPass) {
    const float v = item->GetBlurAmount();
    if (v >= 0.00001f || (v < 0 && !SharpenTarget)) {
      InPass = 1;
      struct TPassEnd {
        T3DDrawer* D;
        ~TPassEnd() { D->InPass = 0; }
      } end{this};
      if (v > 0) {
        DirtyRect = TRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
        DrawBlurred(item, double(v) / 1000 * GetScaleFactor());
        return true;
      }
      BeginSharpen();
      const bool result = Draw(item, MakeLocalView(SharpenView));
      EndSharpen(-double(v) / 100 * GetScaleFactor());
      return result;
    }
  }
  const float opacity = item->GetOpacity();
  const bool grade = item->HasColorGrade();
  // A nested item faded out entirely shows nothing: it is neither drawn at full
  // strength nor passed through a layer that lays nothing over the frame.
  if (item->UsesOpacity() && opacity <= 0 && DrawDepth > 0) return true;
  if (((item->UsesOpacity() && opacity < 100) || grade) && (opacity > 0 || grade)) return DrawThroughLayer(item);
  return DrawContent(item);
}

bool T3DDrawer::DrawThroughLayer(TDrawItem* item) {
  if (!FramePool || !IsReady()) return DrawContent(item);
  TScreenView saved;
  Screen->GetView(saved);
  TRenderTargetTexture* target = FramePool->Acquire(Screen);
  if (!target) return DrawContent(item);
  // A layer within a layer: the outer one is cleared now, as its first draw.
  ResolveClear(true);
  Screen->SetRenderTarget(target, 0, 0, false);
  DeferClear(0);
  bool result = false;
  {
    const TScreenView keep = CurrentView;
    CurrentView = MakeLocalView(saved);
    Screen->SetView(CurrentView);
    result = DrawContent(item);
    CurrentView = keep;
    Screen->SetView(saved);
  }
  ResolveClear(true);
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  const float opacity = item->GetOpacity();
  // trunc(opacity × 2.55) would turn 99.9 into 254.7 → 254, the value a layer at that
  // opacity is drawn with.
  const TFColorA color =
      item->UsesOpacity() && opacity < 100 ? (TFColorA(std::trunc(std::max(0.0f, opacity) * 2.55f)) << 24) | 0xFFFFFF
                                           : 0xFFFFFFFF;
  TColorGradeParams g;
  if (item->HasColorGrade()) item->GetColorGrade(g, this);
  const TPoint offset{saved.Viewport.left, saved.Viewport.top};
  // A plain layer laid on the folded frame last is left to the output pass (one held
  // before it goes onto the frame first).
  if (g.Kind == 0 && Folding()) {
    if (Held.Layer) Touch();
    Held.Layer = target;
    Held.LayerColor = color;
    Held.LayerOffset = offset;
    FFoldSerial = FFoldTarget->DrawSerial;
    return result;
  }
  Touch();
  CompositeLayer(target, color, offset, g);
  Screen->SetView(saved);
  FramePool->Release(target);
  return result;
}

void T3DDrawer::CompositeLayer(TRenderTargetTexture* target, TFColorA color, const TPoint& offset,
                               TColorGradeParams g) {
  SetFrameView(offset);
  T3DTexture* a = g.LutA ? g.LutA->GetDeviceTexture() : nullptr;
  T3DTexture* b = g.LutB ? g.LutB->GetDeviceTexture() : nullptr;
  if (g.Kind != 0 && (!a || !b)) {
    // Grading without its lookups is a caller error: the layer is drawn as it is.
    g.Kind = 0;
  }
  // Without grading the layer lies texel for texel on the frame: each pixel reads its own.
  const int shader = g.Kind == 1 ? dsColorGradePrem : g.Kind == 2 ? dsColorGradeLinearPrem : dsLayerPremul;
  if (g.Kind ? SelectShader(shader, {{g.Intensity, 0, 0, 0}})
             : SelectShader(shader, {{float(offset.x), float(offset.y), 0, 0}})) {
    T3DTexture* dev[3] = {target->GetDeviceTexture(), a, b};
    const float w = float(RectWidth(FrameRect)), h = float(RectHeight(FrameRect));
    const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
    const TFloatRect tex{0, 0, float(w * target->InvTextureWidth), float(h * target->InvTextureHeight)};
    if (dev[0]) {
      dev[0]->SetFiltering(false);
      dev[0]->SetAddressMode(amClamp, amClamp);
      Quad->Draw(dev, g.Kind ? 3 : 1, c, tex, tex, color);
    }
    SetShader(nullptr);
  } else {
    DrawTarget(target, offset, color);
  }
}

// ---- folding ----

void T3DDrawer::BeginFolding(T3DSurface* frame) {
  DropHeld();
  FFoldTarget = frame;
  FClearTarget = nullptr;
  FFrameDrawn = 0;
  FFoldMissed = 0;
  FFoldSerial = frame ? frame->DrawSerial : 0;
}

bool T3DDrawer::EndFolding() {
  const bool intact = !FFoldMissed && (!FFoldTarget || Held.Empty() || FFoldTarget->DrawSerial == FFoldSerial);
  FFoldTarget = nullptr;
  FClearTarget = nullptr;
  FFrameDrawn = 0;
  FFoldMissed = 0;
  return intact;
}

bool T3DDrawer::Folding() const {
  return FFoldTarget && IsReady() && Screen->Renderer()->GetTargetSurface() == FFoldTarget;
}

void T3DDrawer::DeferClear(TFColorA color) {
  T3DSurface* s = IsReady() ? Screen->Renderer()->GetTargetSurface() : nullptr;
  // One clear waits at a time: another layer's stays with that layer.
  if (!FFoldTarget || !s || FClearTarget) {
    Screen->Clear(color, false);
    return;
  }
  FClearTarget = s;
  FClearColor = color;
  FClearSerial = s->DrawSerial;
}

void T3DDrawer::ResolveClear(bool needed) {
  if (!FClearTarget || !IsReady() || Screen->Renderer()->GetTargetSurface() != FClearTarget) return;
  if (FClearTarget->DrawSerial != FClearSerial) FFoldMissed = 1;
  FClearTarget = nullptr;
  if (needed) Screen->Clear(FClearColor, false);
}

void T3DDrawer::Touch() {
  ResolveClear(true);
  if (!Folding()) return;
  FFrameDrawn = 1;
  DrawHeld();
}

void T3DDrawer::DropHeld() {
  if (Held.Layer && FramePool) FramePool->Release(Held.Layer);
  Held = THeldFrame{};
}

void T3DDrawer::DrawHeld(bool layerToo) {
  if (Held.Empty() || !IsReady()) {
    DropHeld();
    return;
  }
  TScreenView saved;
  Screen->GetView(saved);
  if (Held.HasFill) Screen->Clear(Held.Fill, false);
  if (Held.Video) {
    Screen->SetView(Held.VideoView);
    DrawPlainVideo(Held.Video.Get(), Held.Corners, Held.TexY, Held.TexC, Held.Coef, 0xFFFFFFFF);
  }
  if (Held.Layer && layerToo) CompositeLayer(Held.Layer, Held.LayerColor, Held.LayerOffset, TColorGradeParams{});
  Screen->SetView(saved);
  if (layerToo) {
    DropHeld();
  } else {
    Held.HasFill = 0;
    Held.Video = nullptr;
  }
}

bool T3DDrawer::TexelForTexel(const T3DPoint* corners, const TFloatRect& crop, TPoint& offset) const {
  if (!IsReady()) return false;
  auto whole = [](float v) { return std::fabs(v - std::nearbyint(v)) < 1e-3f; };
  if (!whole(crop.left) || !whole(crop.top) || !whole(crop.right) || !whole(crop.bottom)) return false;
  TFloatPoint p[4];
  for (int i = 0; i < 4; ++i)
    if (!Screen->Renderer()->ProjectPoint(corners[i], p[i])) return false;
  const float w = crop.right - crop.left, h = crop.bottom - crop.top;
  const TFloatPoint want[4] = {p[0], {p[0].x + w, p[0].y}, {p[0].x, p[0].y + h}, {p[0].x + w, p[0].y + h}};
  for (int i = 0; i < 4; ++i)
    if (std::fabs(p[i].x - want[i].x) > 1e-3f || std::fabs(p[i].y - want[i].y) > 1e-3f) return false;
  if (!whole(p[0].x) || !whole(p[0].y)) return false;
  offset = TPoint{int32_t(std::lround(crop.left - p[0].x)), int32_t(std::lround(crop.top - p[0].y))};
  return true;
}

// Whether the projected quad (corners top-left, top-right, bottom-left, bottom-right)
// holds every pixel of the current target.
bool T3DDrawer::CoversTarget(const T3DPoint* corners) const {
  if (!IsReady()) return false;
  T3DSurface* s = Screen->Renderer()->GetTargetSurface();
  if (!s) return false;
  const TSize size = s->GetSize();
  TFloatPoint p[4];
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i)
    if (!Screen->Renderer()->ProjectPoint(corners[order[i]], p[i])) return false;
  const TFloatPoint box[4] = {{0, 0}, {float(size.cx), 0}, {float(size.cx), float(size.cy)}, {0, float(size.cy)}};
  // Every corner of the target on the inner side of every edge (either winding).
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const TFloatPoint& a = p[i];
    const TFloatPoint& b = p[(i + 1) % 4];
    for (const TFloatPoint& q : box) {
      const double cross = double(b.x - a.x) * (q.y - a.y) - double(b.y - a.y) * (q.x - a.x);
      if (std::fabs(cross) < 1e-3) continue;
      if (sign == 0) sign = cross > 0 ? 1 : -1;
      if (cross * sign < 0) return false;
    }
  }
  return sign != 0;
}

bool T3DDrawer::DrawContent(TDrawItem* item) {
  if (!item) return false;
  ++DrawDepth;
  struct TDepth {
    T3DDrawer* D;
    ~TDepth() { --D->DrawDepth; }
  } depth{this};
  if (DrawDepth == 1) {
    struct TAfter {
      TDrawItem* I;
      ~TAfter() { I->AfterDraw(); }
    } after{item};
    BeginScene();
    if (IsReady()) item->DrawTo(this);
    return EndScene();
  }
  if (!IsReady()) return false;
  item->DrawTo(this);
  return true;
}

void T3DDrawer::SetShader(TShader* shader) {
  if (shader)
    ShaderStack.push_back(shader);
  else if (!ShaderStack.empty())
    ShaderStack.pop_back();
  if (!Screen || !Screen->Renderer()) return;
  TShader* current = ShaderStack.empty() ? nullptr : ShaderStack.back();
  // A shader that cannot be made leaves the renderer's own shaders in place.
  Screen->Renderer()->SetShader(current ? current->GetDeviceShader() : nullptr);
}

bool T3DDrawer::SelectShader(int shader, const std::vector<std::vector<float>>& params) {
  TShader* s = Shader(shader);
  if (!s || !Quad || !IsReady() || !s->GetDeviceShader()) return false;
  SetShader(s);
  if (!Quad->Select(s, params)) {
    SetShader(nullptr);
    return false;
  }
  return true;
}

void T3DDrawer::ClearRect(TFColorA color, const TRect& rect) {
  Touch();
  if (Screen) Screen->ClearRect(color, rect);
}

void T3DDrawer::DrawTarget(TCustomTexture* texture, const TPoint& offset, TFColorA color) {
  Touch();
  if (!texture || !Screen) return;
  SetFrameView(offset);
  const TRect r{0, 0, RectWidth(FrameRect), RectHeight(FrameRect)};
  const TFColorA colors[4] = {color, color, color, color};
  Screen->DrawQuad(&texture, 1, &r, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                   colors);
}

// A bitmap of the back buffer's format, size and one-block rows takes the frame in one
// read (the surface decides); any other goes through the converting copy.
bool T3DDrawer::ReadBack(TBitmap* bitmap) {
  if (Offscreen != 1) return true;
  if (!Screen || !Screen->Renderer() || !bitmap) return false;
  T3DSurface* back = nullptr;
  if (!Screen->Renderer()->GetBackBuffer(back) || !back) return false;
  return back->CopyToBitmap(bitmap);
}

TImage* T3DDrawer::CaptureImage() {
  if (!IsReady() || !ImageFromBitmapHook) return nullptr;
  const TRect r = Screen->GetTargetRect();
  if (RectWidth(r) < 1 || RectHeight(r) < 1) return nullptr;
  TSysBitmap* bitmap = CreateSysBitmap(RectWidth(r), RectHeight(r), pfA8R8G8B8);
  T3DSurface* back = nullptr;
  if (!bitmap || !Screen->Renderer()->GetBackBuffer(back) || !back || !back->CopyToBitmap(bitmap)) {
    TRefObject::Free(bitmap);
    return nullptr;
  }
  return ImageFromBitmapHook(bitmap, true, u"");
}

void T3DDrawer::ProjectQuad(const T3DPoint* corners) {
  if (!InPass) return;
  const TFloatRect& s = CurrentView.SourceRect;
  const double kx = CurrentView.ScaleSize.x > 0 ? double(s.right - s.left) / CurrentView.ScaleSize.x : 1;
  const double ky = CurrentView.ScaleSize.y > 0 ? double(s.bottom - s.top) / CurrentView.ScaleSize.y : 1;
  double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30, minZ = 1e30;
  for (int i = 0; i < 4; ++i) {
    const T3DPoint& c = corners[i];
    double x, y;
    if (c.z <= Eye.z) {
      // At or behind the eye: the quad reaches the frame's edge on that side.
      x = c.x > Eye.x ? FrameRect.right : FrameRect.left;
      y = c.y > Eye.y ? FrameRect.bottom : FrameRect.top;
    } else {
      const T3DPoint q = PerspectiveProject(c, Eye, DepthFactor);
      x = kx * q.x + s.left;
      y = ky * q.y + s.top;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    minZ = std::min(minZ, double(c.z));
  }
  const int32_t W = RectWidth(FrameRect), H = RectHeight(FrameRect);
  auto clampInt = [](double v) { return int32_t(std::clamp(v, -2e9, 2e9)); };
  TRect& d = DirtyRect;
  d.left = std::max(0, std::min(d.left, clampInt(std::trunc(minX))));
  d.top = std::max(0, std::min(d.top, clampInt(std::trunc(minY))));
  d.right = std::min(W, std::max(d.right, clampInt(std::ceil(maxX))));
  d.bottom = std::min(H, std::max(d.bottom, clampInt(std::ceil(maxY))));
  // A quad that comes nearer the eye than the frame's plane can spread towards every edge.
  if (Eye.z < 0) {
    const double z0 = std::max(double(Eye.z), std::min(0.0, minZ)), f = z0 / Eye.z;
    if (f > 0) {
      d.left = int32_t(std::lround((1 - f) * d.left));
      d.top = int32_t(std::lround((1 - f) * d.top));
      d.right += int32_t(std::lround((W - d.right) * f));
      d.bottom += int32_t(std::lround((H - d.bottom) * f));
    }
  }
}

// ---- video frames ----

T3DYUV* T3DDrawer::CreateYUV(int32_t width, int32_t height, bool rgbaMode, bool sixteenBit) {
  if (!Screen) return nullptr;
  auto* f = Create<T3DYUV>(Screen, width, height, rgbaMode, sixteenBit);
  f->OnDestroy = TMethod<void(T3DYUV*)>::Bind<&T3DDrawer::FrameDestroyed>(this);
  YUVFrames.push_back(f);
  return f;
}

void T3DDrawer::FrameDestroyed(T3DYUV* frame) {
  YUVFrames.erase(std::remove(YUVFrames.begin(), YUVFrames.end(), frame), YUVFrames.end());
}

void T3DDrawer::Corners(const TPlacement& p, float w, float h, T3DPoint* out) const {
  const float ax = -p.Anchor.x, ay = -p.Anchor.y;
  out[0] = Combine(p.Origin, p.AxisX, p.AxisY, ax, ay);
  out[1] = Combine(p.Origin, p.AxisX, p.AxisY, ax + w, ay);
  out[2] = Combine(p.Origin, p.AxisX, p.AxisY, ax, ay + h);
  out[3] = Combine(p.Origin, p.AxisX, p.AxisY, ax + w, ay + h);
}

void T3DDrawer::ProjectedCorners(const TPlacement& p, float w, float h, T3DPoint* out) {
  Corners(p, w, h, out);
  ProjectQuad(out);
}

bool T3DDrawer::DrawYUVFrame(T3DYUV* frame, const TPlacement& placement, const TVideoDrawParams& params) {
  if (!frame || !IsReady()) return false;
  TFloatRect crop = params.Crop;
  if (crop.right <= crop.left || crop.bottom <= crop.top)
    crop = TFloatRect{0, 0, float(frame->Width), float(frame->Height)};
  const TFColorA color = (TFColorA(std::clamp<long>(std::lround(params.Opacity * 2.55f), 0, 255)) << 24) | 0xFFFFFF;
  T3DPoint c[4];
  ProjectedCorners(placement, crop.right - crop.left, crop.bottom - crop.top, c);
  if (frame->Y && GetCapabilityLevel() != 0) {
    const bool deinter = params.Deinterlace == 1 || params.Deinterlace == 2;
    // Identity lookups change nothing: the frame is converted without sampling them.
    auto identity = [](TCustomColoringTexture* t) {
      return t && t->Is<TCustomColorGradeTexture>() && static_cast<TCustomColorGradeTexture*>(t)->IsIdentity();
    };
    const bool plain = identity(params.ColorGrade.LutA) && identity(params.ColorGrade.LutB);
    const bool opaque = (color >> 24) == 255;
    const int shader = params.ChromaKey ? (deinter ? dsColorGradeChromaDeinter : dsColorGradeChromaKey)
                       : deinter        ? dsColorGradeDeinter
                       : plain          ? (opaque ? dsVideoPlainOpaque : dsVideoPlain)
                       : opaque         ? dsColorGradeVideoOpaque
                                        : dsColorGradeVideo;
    const float* k = YUVCoefficients(params.Matrix);
    std::vector<std::vector<float>> p{{k[0], k[1], k[2], k[3]}, {params.ColorGrade.Intensity, 0, 0, 0}};
    const float th = float(frame->Y->TextureSize.cy);
    if (deinter)
      p.push_back(params.Deinterlace == 1 ? std::vector<float>{th, 1 / th, 0, 0}
                                          : std::vector<float>{th, 1 / th, 1, -1});
    if (params.ChromaKey) {
      const float t = params.KeyTolerance;
      p.push_back({params.KeyU, params.KeyV, t, t > 0 ? 1 / t : 0});
    }
    if (shader == dsColorGradeChromaDeinter) p.push_back({0, 0, 0, 0});
    T3DTexture* a = params.ColorGrade.LutA ? params.ColorGrade.LutA->GetDeviceTexture() : nullptr;
    T3DTexture* b = params.ColorGrade.LutB ? params.ColorGrade.LutB->GetDeviceTexture() : nullptr;
    T3DTexture* dev[5] = {frame->Y->GetDeviceTexture(), frame->U ? frame->U->GetDeviceTexture() : nullptr,
                          frame->V ? frame->V->GetDeviceTexture() : nullptr, a, b};
    for (T3DTexture* d : dev)
      if (!d) return false;
    for (int i = 0; i < 3; ++i) {
      dev[i]->SetFiltering(true);
      dev[i]->SetAddressMode(amClamp, amClamp);
    }
    const TFloatRect ty{float(crop.left * frame->Y->InvTextureWidth), float(crop.top * frame->Y->InvTextureHeight),
                        float(crop.right * frame->Y->InvTextureWidth),
                        float(crop.bottom * frame->Y->InvTextureHeight)};
    const TFloatRect tc{float(crop.left / 2 * frame->U->InvTextureWidth),
                        float(crop.top / 2 * frame->U->InvTextureHeight),
                        float(crop.right / 2 * frame->U->InvTextureWidth),
                        float(crop.bottom / 2 * frame->U->InvTextureHeight)};
    if (shader == dsVideoPlainOpaque) {
      // Over a held fill or covering the whole frame, the first video of a folded frame
      // is left to the output pass.
      if (Folding() && !FFrameDrawn && !Held.Video && !Held.Layer && Shader(shader) &&
          Shader(shader)->GetDeviceShader()) {
        const bool covers = CoversTarget(c);
        if (covers || Held.HasFill) {
          Held.Video = Ref<T3DYUV>(frame);
          std::copy(c, c + 4, Held.Corners);
          Held.TexY = ty;
          Held.TexC = tc;
          std::copy(k, k + 4, Held.Coef);
          Screen->GetView(Held.VideoView);
          Held.VideoCovers = covers ? 1 : 0;
          Held.TexelForTexel = TexelForTexel(c, crop, Held.LumaOffset) ? 1 : 0;
          // U and V in one texture of the same extent read with one fetch.
          Held.ChromaPair = frame->UVCurrent && frame->UV && frame->UV->TextureSize == frame->U->TextureSize
                                ? frame->UV->GetDeviceTexture()
                                : nullptr;
          FFoldSerial = FFoldTarget->DrawSerial;
          return true;
        }
      }
      Touch();
      return DrawPlainVideo(frame, c, ty, tc, k, color);
    }
    Touch();
    if (!SelectShader(shader, p)) return false;
    const bool ok = Quad->Draw(dev, shader == dsVideoPlain ? 3 : 5, c, ty, tc, color);
    SetShader(nullptr);
    return ok;
  }
  Touch();
  TCustomTexture* t = frame->RGBA ? frame->RGBA : frame->OneTexture;
  if (!t) return false;
  const TRect r{int32_t(crop.left), int32_t(crop.top), int32_t(crop.right), int32_t(crop.bottom)};
  const TFColorA colors[4] = {color, color, color, color};
  Screen->DrawQuad(&t, 1, &r, c[0], TFloatPoint{crop.left, crop.top}, placement.AxisX, placement.AxisY, colors);
  return true;
}

bool T3DDrawer::DrawPlainVideo(T3DYUV* frame, const T3DPoint* corners, const TFloatRect& ty, const TFloatRect& tc,
                               const float* k, TFColorA color) {
  T3DTexture* dev[3] = {frame->Y ? frame->Y->GetDeviceTexture() : nullptr,
                        frame->U ? frame->U->GetDeviceTexture() : nullptr,
                        frame->V ? frame->V->GetDeviceTexture() : nullptr};
  for (T3DTexture* d : dev)
    if (!d) return false;
  for (T3DTexture* d : dev) {
    d->SetFiltering(true);
    d->SetAddressMode(amClamp, amClamp);
  }
  if (!SelectShader(dsVideoPlainOpaque, {{k[0], k[1], k[2], k[3]}, {0, 0, 0, 0}})) return false;
  const bool ok = Quad->Draw(dev, 3, corners, ty, tc, color);
  SetShader(nullptr);
  return ok;
}

bool T3DDrawer::DrawYUVBlend(T3DYUV* fa, T3DYUV* fb, const TPlacement& placement, const TVideoDrawParams& params) {
  if (!fa || !fb || !fa->Y || !fb->Y || !IsReady()) return false;
  Touch();
  const float* k = YUVCoefficients(params.Matrix);
  const float mixB = float(std::clamp(params.BlendFactor, 0.0, 1.0));
  T3DTexture* dev[8] = {fa->Y->GetDeviceTexture(), fa->U->GetDeviceTexture(), fa->V->GetDeviceTexture(),
                        fb->Y->GetDeviceTexture(), fb->U->GetDeviceTexture(), fb->V->GetDeviceTexture(),
                        params.ColorGrade.LutA ? params.ColorGrade.LutA->GetDeviceTexture() : nullptr,
                        params.ColorGrade.LutB ? params.ColorGrade.LutB->GetDeviceTexture() : nullptr};
  for (T3DTexture* d : dev)
    if (!d) return false;
  for (int i = 0; i < 6; ++i) {
    dev[i]->SetFiltering(true);
    dev[i]->SetAddressMode(amClamp, amClamp);
  }
  if (!SelectShader(dsColorGradeVideo2, {{k[0], k[1], k[2], k[3]}, {params.ColorGrade.Intensity, mixB, 0, 0}}))
    return false;
  T3DPoint c[4];
  ProjectedCorners(placement, float(fa->Width), float(fa->Height), c);
  const TFColorA color = (TFColorA(std::clamp<long>(std::lround(params.Opacity * 2.55f), 0, 255)) << 24) | 0xFFFFFF;
  const TFloatRect ty{0, 0, float(fa->Width * fa->Y->InvTextureWidth), float(fa->Height * fa->Y->InvTextureHeight)};
  const TFloatRect tc{0, 0, float(fa->Width / 2 * fa->U->InvTextureWidth),
                      float(fa->Height / 2 * fa->U->InvTextureHeight)};
  const bool ok = Quad->Draw(dev, 8, c, ty, tc, color);
  SetShader(nullptr);
  return ok;
}

// ---- images ----

bool T3DDrawer::BindLookups(const TColorGradeParams& g, int32_t stage) {
  if (g.Kind == 0 || !g.LutA || !g.LutB || !Screen || !Screen->Renderer()) return false;
  T3DTexture* a = g.LutA->GetDeviceTexture();
  T3DTexture* b = g.LutB->GetDeviceTexture();
  if (!a || !b) return false;
  for (T3DTexture* t : {a, b}) {
    t->SetFiltering(true);
    t->SetAddressMode(amClamp, amClamp);
  }
  return Screen->Renderer()->SetTexture(stage, a) && Screen->Renderer()->SetTexture(stage + 1, b);
}

void T3DDrawer::UnbindLookups(int32_t stage) {
  if (!Screen || !Screen->Renderer()) return;
  Screen->Renderer()->SetTexture(stage, nullptr);
  Screen->Renderer()->SetTexture(stage + 1, nullptr);
}

namespace {

// A device texture the image carries among its tags (an image that is a texture).
TCustomTexture* OwnTexture(TImage* image, T3DScreen* screen) {
  TList* tags = image->GetTags();
  for (int32_t i = 0; tags && i < tags->Count(); ++i) {
    TObject* o = tags->GetItem(i);
    if (o && o->Is<TCustomTexture>() && static_cast<TCustomTexture*>(o)->Screen == screen)
      return static_cast<TCustomTexture*>(o);
  }
  return nullptr;
}

// The texture-cache key of an image drawn with these parameters.
TTexKey ImageTextureKey(const TImageDrawParams& params) {
  TTexKey key;
  key.Level = std::max(params.Level, 0);
  key.GridColumns = params.KeyWidth;
  key.GridRows = params.KeyHeight;
  key.Grid = params.KeyFlag != 0;
  key.Premultiplied = params.Premultiplied || params.HasAlpha;
  return key;
}

}  // namespace

void T3DDrawer::DrawImage(TImage* image, const TPlacement& placement, const TImageDrawParams& params) {
  Touch();
  if (!image || !TextureSource || !IsReady()) return;
  const TColorGradeParams& grade = params.ColorGrade;
  // An image with alpha is uploaded premultiplied (the tiles premultiply a straight
  // source), so that filtering never mixes in the colour of transparent pixels. The
  // alpha-restoring mode picks the extra shader when the caller names none.
  const bool premultipliedSource = params.Premultiplied || params.HasAlpha;
  const int32_t shaderMode = params.ShaderMode ? params.ShaderMode : params.RestoreAlpha;
  // The shader: colour grading (premultiplied sources divided first), a premultiplied
  // image, or a height map turned into normals.
  auto shaderFor = [&](bool premultiplied) -> int {
    if (grade.Kind == 1) return premultiplied ? dsColorGradePrem : dsColorGrading;
    if (grade.Kind == 2) return premultiplied ? dsColorGradeLinearPrem : dsColorGradeLinear;
    if (premultiplied) return int(dsPremul4);
    if (shaderMode == 2 && LayerPool) return int(dsHeightMap);
    return -1;
  };
  std::vector<std::vector<float>> p{{grade.Intensity, 0, 0, 0}};
  if (grade.Kind == 0 && !premultipliedSource && shaderMode == 2 && LayerPool)
    p[0] = {1.0f / float(TextureExtent(LayerPool->Size.cx)), 1.0f / float(TextureExtent(LayerPool->Size.cy)), 0, 0};
  const bool graded = grade.Kind != 0 && BindLookups(grade, 1);
  if (TCustomTexture* own = OwnTexture(image, Screen)) {
    // The texture itself, at the running transition's image scale.
    const float sx = float(ScaleX), sy = float(ScaleY);
    TFloatRect crop{0, 0, float(image->Width()), float(image->Height())};
    const TFloatRect& c = params.Crop;
    if (c.right > c.left && c.bottom > c.top) crop = TFloatRect{c.left / sx, c.top / sy, c.right / sx, c.bottom / sy};
    TPlacement q = placement;
    q.Anchor = TFloatPoint{placement.Anchor.x / sx, placement.Anchor.y / sy};
    q.AxisX = T3DPoint{placement.AxisX.x * sx, placement.AxisX.y * sx, placement.AxisX.z * sx};
    q.AxisY = T3DPoint{placement.AxisY.x * sy, placement.AxisY.y * sy, placement.AxisY.z * sy};
    own->PointFilter = params.Filtering == fm_Nearest;
    // A texture of its own holds what it holds: the alpha flag only follows its flag.
    const bool premultiplied = params.Premultiplied || ((grade.Kind != 0 || params.HasAlpha) && own->Premultiplied);
    const int shader = graded || grade.Kind == 0 ? shaderFor(premultiplied) : -1;
    const uint8_t alpha = uint8_t(std::clamp(std::trunc(params.Opacity * 2.55f), 0.0f, 255.0f));
    const TFColorA colors[4] = {TFColorA(alpha) << 24 | 0xFFFFFF, TFColorA(alpha) << 24 | 0xFFFFFF,
                                TFColorA(alpha) << 24 | 0xFFFFFF, TFColorA(alpha) << 24 | 0xFFFFFF};
    const TRect r{int32_t(std::floor(crop.left)), int32_t(std::floor(crop.top)), int32_t(std::ceil(crop.right)),
                  int32_t(std::ceil(crop.bottom))};
    T3DPoint corners[4];
    TPlacement at = q;
    at.Anchor = TFloatPoint{q.Anchor.x - float(r.left), q.Anchor.y - float(r.top)};
    ProjectedCorners(at, float(RectWidth(r)), float(RectHeight(r)), corners);
    const bool selected = shader >= 0 && SelectShader(shader, p);
    TCustomTexture* tex = own;
    const T3DPoint origin = Combine(q.Origin, q.AxisX, q.AxisY, -q.Anchor.x, -q.Anchor.y);
    if (params.Antialias && !own->PointFilter) {
      TBasis3F frame;
      SetupBasis3F(frame, origin, q.AxisX, q.AxisY, CrossProduct3F(q.AxisX, q.AxisY));
      TAntialiasGrid grid;
      uint8_t mask = 15;
      Screen->CalcAntialiasGrid(grid, frame, TFloatPoint{0, 0}, Eye, RectToRectF(r), mask);
      Screen->DrawAntialiasedQuad(&tex, 1, grid, colors, mask);
    } else {
      Screen->DrawQuad(&tex, 1, &r, origin, TFloatPoint{0, 0}, q.AxisX, q.AxisY, colors);
    }
    if (selected) SetShader(nullptr);
    if (graded) UnbindLookups(1);
    return;
  }
  const TTexKey key = ImageTextureKey(params);
  TMultiTexture6* t = TextureSource->GetTexture(image, key);
  if (!t) {
    if (graded) UnbindLookups(1);
    return;
  }
  const float v = float(1 << std::min(key.Level, 16));
  TRect crop{0, 0, t->SourceWidth(), t->SourceHeight()};
  const TFloatRect& c = params.Crop;
  if (c.right > c.left && c.bottom > c.top)
    crop = TRect{int32_t(std::floor(c.left / v)), int32_t(std::floor(c.top / v)), int32_t(std::ceil(c.right / v)),
                 int32_t(std::ceil(c.bottom / v))};
  // Grading draws the tiles tinted (premultiplied output); without a tint of the
  // caller's own the tint is white, so grading keeps the image's colours.
  t->Tinted = params.Tinted != 0 || grade.Kind != 0;
  t->Tint = params.Tinted ? params.TintColor : TFColor{255, 255, 255};
  t->SamplingBias = params.LodBias;
  t->Opacity = std::clamp(int32_t(std::lround(params.Opacity * 2.55f)), 0, 255);
  t->PointFilter = params.Filtering == fm_Nearest;
  t->AntialiasEdges = params.Antialias != 0;
  const T3DPoint u{placement.AxisX.x * v, placement.AxisX.y * v, placement.AxisX.z * v};
  const T3DPoint w{placement.AxisY.x * v, placement.AxisY.y * v, placement.AxisY.z * v};
  const T3DPoint origin = Combine(placement.Origin, placement.AxisX, placement.AxisY, -placement.Anchor.x,
                                  -placement.Anchor.y);
  if (InPass) {
    const float cx[2] = {float(crop.left), float(crop.right)}, cy[2] = {float(crop.top), float(crop.bottom)};
    T3DPoint q[4];
    for (int i = 0; i < 4; ++i) q[i] = Combine(origin, u, w, cx[i & 1], cy[i >> 1]);
    ProjectQuad(q);
  }
  // A grading whose lookups are missing is the caller's error: the image is drawn as it is.
  const int shader =
      graded || grade.Kind == 0 ? shaderFor(premultipliedSource) : (premultipliedSource ? int(dsPremul4) : -1);
  const bool selected = shader >= 0 && SelectShader(shader, p);
  t->Draw(origin, u, w, Eye, crop);
  if (selected) SetShader(nullptr);
  if (graded) UnbindLookups(1);
}

bool T3DDrawer::PreloadImage(TImage* image, const TImageDrawParams& params) {
  if (!image || !TextureSource || !IsReady() || OwnTexture(image, Screen)) return false;
  TMultiTexture6* t = TextureSource->GetTexture(image, ImageTextureKey(params));
  if (!t) return false;
  t->Prepare();
  return true;
}

bool T3DDrawer::PreloadImage(TImage* image) {
  if (!image) return false;
  TImageDrawParams params;
  params.HasAlpha = image->PixelFormat() && image->PixelFormat()->HasAlpha ? 1 : 0;
  return PreloadImage(image, params);
}

// ---- boxes ----

void T3DDrawer::DrawBox(const TPlacement& placement, const TBoxDrawParams& params) {
  if (params.Opacity <= 0 || !Screen) return;
  TFColorA colors[4];
  BoxCornerColors(params.Kind, params.Color1, params.Color2, colors);
  for (TFColorA& c : colors) c = ScaleAlpha(c, params.Opacity);
  T3DPoint c[4];
  ProjectedCorners(placement, params.Width, params.Height, c);
  const uint8_t edges = uint8_t((params.EdgeLeft ? 1 : 0) | (params.EdgeTop ? 2 : 0) | (params.EdgeRight ? 4 : 0) |
                                (params.EdgeBottom ? 8 : 0));
  if (!edges && params.ColorGrade.Kind == 0) {
    // An opaque box replaces what lies under it: written without reading the target
    // (unless an enclosing pass has a shader of its own current).
    const bool opaque = std::all_of(colors, colors + 4, [](TFColorA x) { return (x >> 24) == 255; });
    // One colour over the whole folded frame, before anything else is held: a fill.
    if (opaque && ShaderStack.empty() && Folding() && !FFrameDrawn && !Held.Video && !Held.Layer &&
        std::all_of(colors, colors + 4, [&](TFColorA x) { return x == colors[0]; }) && CoversTarget(c)) {
      Held.HasFill = 1;
      Held.Fill = colors[0];
      FFoldSerial = FFoldTarget->DrawSerial;
      return;
    }
    // Over a whole layer whose clear waits, the clear is needless.
    if (opaque && FClearTarget && ShaderStack.empty() && IsReady() &&
        Screen->Renderer()->GetTargetSurface() == FClearTarget && CoversTarget(c))
      ResolveClear(false);
    Touch();
    const bool copy = opaque && ShaderStack.empty() && SelectShader(dsSolidOpaque, {});
    Screen->FillColorQuad(c, colors);
    if (copy) SetShader(nullptr);
    return;
  }
  Touch();
  if (!BoxAntialiaser) BoxAntialiaser = MakeRef<TBoxAntialiaser>(Screen);
  const T3DPoint u{placement.AxisX.x * params.Width, placement.AxisX.y * params.Width, placement.AxisX.z * params.Width};
  const T3DPoint v{placement.AxisY.x * params.Height, placement.AxisY.y * params.Height,
                   placement.AxisY.z * params.Height};
  const TColorGradeParams& g = params.ColorGrade;
  // Graded boxes go through the antialiaser's white texture with the grading shader;
  // without lookups (the caller's error) the box is drawn ungraded.
  const bool graded = g.Kind != 0 && BindLookups(g, 1);
  const bool selected =
      graded && SelectShader(g.Kind == 1 ? dsColorGradePrem : dsColorGradeLinearPrem, {{g.Intensity, 0, 0, 0}});
  BoxAntialiaser->DrawBox(c[0], Eye, u, v, colors, edges);
  if (selected) SetShader(nullptr);
  if (graded) UnbindLookups(1);
}

void T3DDrawer::DrawLine(const T3DPoint& origin, const TFloatPoint& a, const TFloatPoint& b, TFColorA color) {
  TPlacement p;
  p.Origin = origin;
  p.AxisX = T3DPoint{a.x, a.y, 0};
  p.AxisY = T3DPoint{b.x, b.y, 0};
  TBoxDrawParams box;
  box.Color1 = color | 0xFF000000;
  box.Opacity = float(color >> 24) / 255 * 100;
  DrawBox(p, box);
}

void T3DDrawer::DrawFrameBorder(const TPlacement& placement, const TFloatPoint& border, const TFloatPoint& size,
                                TFColorA color, float opacity, bool antialias) {
  const float bw = border.x, bh = border.y, W = size.x, H = size.y;
  if (bw <= 0 || bh <= 0) return;
  struct TStrip {
    float x, y, w, h;
    uint8_t l, t, r, b;
  } strips[4] = {{0, 0, bw, H, 1, 1, 0, 1},
                 {W - bw, 0, bw, H, 0, 1, 1, 1},
                 {bw, 0, W - 2 * bw, bh, 0, 1, 0, 0},
                 {bw, H - bh, W - 2 * bw, bh, 0, 0, 0, 1}};
  for (const TStrip& s : strips) {
    TPlacement p = placement;
    p.Anchor = TFloatPoint{placement.Anchor.x - s.x, placement.Anchor.y - s.y};
    TBoxDrawParams box;
    box.Color1 = color;
    box.Width = s.w;
    box.Height = s.h;
    box.Opacity = opacity;
    if (antialias) {
      box.EdgeLeft = s.l;
      box.EdgeTop = s.t;
      box.EdgeRight = s.r;
      box.EdgeBottom = s.b;
    }
    DrawBox(p, box);
  }
}

void T3DDrawer::FillBorders(TFColorA color) {
  if (!Screen) return;
  TScreenView v;
  Screen->GetView(v);
  const TRect vp{v.Viewport.left - 1, v.Viewport.top - 1, v.Viewport.right + 1, v.Viewport.bottom + 1};
  TRect s = GetSceneRect();
  s = TRect{s.left + v.Viewport.left, s.top + v.Viewport.top, s.right + v.Viewport.left, s.bottom + v.Viewport.top};
  color |= 0xFF000000;
  const TRect strips[4] = {{vp.left, vp.top, vp.right, s.top},
                           {vp.left, s.top, s.left, s.bottom},
                           {s.right, s.top, vp.right, s.bottom},
                           {vp.left, s.bottom, vp.right, vp.bottom}};
  // Only what lies on the target is cleared: a scene that fills the frame has no bars
  // and draws nothing.
  const TRect t = Screen->GetTargetRect();
  const int32_t tw = RectWidth(t), th = RectHeight(t);
  TRect bars[4];
  int32_t count = 0;
  for (const TRect& r : strips) {
    const TRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, tw), std::min(r.bottom, th)};
    if (c.right > c.left && c.bottom > c.top) bars[count++] = c;
  }
  if (count > 0) Touch();
  for (int32_t i = 0; i < count; ++i) Screen->ClearRect(color, bars[i]);
}

// ---- passes ----

void T3DDrawer::DrawBlurred(TDrawItem* item, double amount) {
  Touch();
  if (!Screen || !IsReady()) return;
  Screen->GetView(BlurView);
  TRenderTargetTexture* target = PushTarget(LayerPool.Get(), 0);
  if (!target) return;
  Draw(item, MakeLocalView(BlurView));
  PopTarget();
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
    if (kind <= 5)
      DirectionBlurFilter->SetParams(amount, DirtyRect, region, modes[kind - 2], item->GetBlurParamA(),
                                     item->GetBlurParamB(), kind <= 3, false, item->UsesFrameSize());
    DirectionBlurFilter->Apply(target, BlurView);
  } else {
    // No filter on this device: the item is drawn sharp rather than lost.
    DrawTarget(target, TPoint{BlurView.Viewport.left, BlurView.Viewport.top}, 0xFFFFFFFF);
  }
  Screen->SetView(BlurView);
  LayerPool->Release(target);
}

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
  if (SelectShader(dsUnsharp, {{1 / tw, 1 / th, 0, float(amount / 100)},
                               {(fit.left + 0.5f) / tw, (fit.top + 0.5f) / th, (fit.right - 0.5f) / tw,
                                (fit.bottom - 0.5f) / th}})) {
    T3DTexture* dev[1] = {t->GetDeviceTexture()};
    const float w = float(W), h = float(H);
    const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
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

TRenderTargetTexture* T3DDrawer::PushTarget(TRenderTargetManager* pool, TFColorA clear) {
  Touch();
  if (!pool || !IsReady()) return nullptr;
  TRenderTargetTexture* t = pool->Acquire(Screen);
  if (!t) return nullptr;
  TScreenView view;
  Screen->GetView(view);
  FPushedViews.push_back(view);
  Screen->SetRenderTarget(t, 0, 0, false);
  Screen->Clear(clear, false);
  // The target takes the frame at its top-left corner, whatever its own size.
  Screen->SetView(MakeLocalView(view));
  return t;
}

void T3DDrawer::PopTarget() {
  Touch();
  if (!Screen) return;
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  if (!FPushedViews.empty()) {
    Screen->SetView(FPushedViews.back());
    FPushedViews.pop_back();
  }
}

void T3DDrawer::BeginMotionFrame() {
  Touch();
  if (!Screen || MotionFrame) return;
  Screen->GetView(MotionView);
  MotionFrame = PushTarget(MotionPool.Get(), 0xFF000000);
}

void T3DDrawer::AddMotionFrame(float weight, float scale) {
  Touch();
  if (!MotionFrame) return;
  TRenderTargetTexture* n = PushTarget(MotionPool.Get(), 0xFF000000);
  if (!n) return;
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
      const TFloatRect tex{0, 0, float(w * n->InvTextureWidth), float(h * n->InvTextureHeight)};
      Quad->Draw(dev, 2, c, tex, tex, 0xFFFFFFFF);
    }
    SetShader(nullptr);
  }
  Screen->SetView(saved);
  PopTarget();  // n; MotionFrame is current again
  if (MotionSum) MotionPool->Release(MotionSum);
  MotionSum = n;
}

void T3DDrawer::EndMotionBlur() {
  Touch();
  if (!MotionFrame) return;
  PopTarget();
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
  const TRect dirty = DirtyRect;
  // A text blur inside an item's blur pass: the outer pass goes on, and what the text
  // spreads over counts as drawn for it.
  InPass = FTextBlurOuterPass;
  DirtyRect = FTextBlurOuterDirty;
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
    maskPool->Release(m);
    return;
  }
  std::vector<std::vector<float>> params{{0, 0, 0, 0}};
  if (mode == 3) {
    // A band of width g whose low end runs from 1 (nothing shows) down to −g (all shows).
    const float g = std::max(strength.x / 100, 1e-4f);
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

// ---- layers ----

TRenderTargetTexture* T3DDrawer::BeginLayer() { return PushTarget(LayerPool.Get(), 0); }

void T3DDrawer::EndLayer() { PopTarget(); }

void T3DDrawer::DrawLayer(TRenderTargetTexture* target, uint8_t alpha, const TScreenView& view) {
  Touch();
  if (!target || !Screen) return;
  TScreenView saved;
  Screen->GetView(saved);
  const TPoint offset{view.Viewport.left, view.Viewport.top};
  SetFrameView(offset);
  if (SelectShader(dsPremul4, {{0, 0, 0, 0}})) {
    T3DTexture* dev[1] = {target->GetDeviceTexture()};
    const float w = float(RectWidth(FrameRect)), h = float(RectHeight(FrameRect));
    const T3DPoint c[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
    const TFloatRect tex{0, 0, float(w * target->InvTextureWidth), float(h * target->InvTextureHeight)};
    if (dev[0]) {
      dev[0]->SetFiltering(false);
      dev[0]->SetAddressMode(amClamp, amClamp);
      Quad->Draw(dev, 1, c, tex, tex, (TFColorA(alpha) << 24) | 0xFFFFFF);
    }
    SetShader(nullptr);
  }
  Screen->SetView(saved);
  // Only a layer this drawer lent out goes back: the effecter's layers stay the
  // effecter's (it gives them back itself), and one already back is not added twice.
  const bool effecters = Effecter && (target == Effecter->Layer1 || target == Effecter->Layer2);
  if (LayerPool && !effecters && target->Pool == LayerPool.Get()) LayerPool->Release(target);
}

}  // namespace qv
