/*
 * Draws a tree of slide items onto one screen. Draw installs a view and hands the item to
 * DrawItemTree, which picks a blur or sharpen pass, an off-screen layer for translucent or graded
 * items, or DrawContent directly. DrawContent counts nesting depth, so just the outermost item
 * opens and closes the scene. Items call back into the drawer's primitives, which rely on
 * CurrentView, FrameRect, Eye and the shader stack being current. Primitives here that may land on
 * the frame call Touch first, because parts of the frame may be held back instead of drawn.
 */
#include "slide_render/Drawer3D.h"

#include <algorithm>
#include <cmath>

#include "render3d/DrawerShaders.h"
#include "slide_render/Drawer3DParts.h"

namespace qv {

namespace {

// Indexed directly by TDrawerShader, so the rows must stay in the enum's order: dsPremul4 is 15
// and has to find "premul4" in row 15. Rows may share a table and entry and differ only in blend
// mode, as color_grade_video and its opaque twin do.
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

// The sum is formed in a wider type than a byte, so two channels of 255 do not wrap; the half is
// rounded down, so 255 and 0 give 127.
uint8_t MixChannel(TFColorA a, TFColorA b, int shift) {
  return uint8_t((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2);
}

}  // namespace

namespace drawer3d_parts {

// The point o + a·u + b·v: a steps along u and b steps along v from o, with u and v used at their
// own length.
T3DPoint Combine(const T3DPoint& o, const T3DPoint& u, const T3DPoint& v, float a, float b) {
  return T3DPoint{o.x + a * u.x + b * v.x, o.y + a * u.y + b * v.y, o.z + a * u.z + b * v.z};
}

}  // namespace drawer3d_parts

using namespace drawer3d_parts;

// An index out of range gets the first or last row, whereas Shader() answers null for one.
const TDrawerShaderInfo& DrawerShaderInfo(int shader) { return kShaders[std::clamp(shader, 0, DrawerShaderCount - 1)]; }

// A sample on the left luma column of its 2x2 block is half a luma pixel from the block's centre,
// which is a quarter of a chroma texel; hence the 0.25 steps. Values 0, 1 and anything above 6
// count as left.
TFloatPoint ChromaShift(uint8_t location) {
  switch (location) {
    case 2: return TFloatPoint{0, 0};           // centre
    case 3: return TFloatPoint{0.25f, 0.25f};   // top-left
    case 4: return TFloatPoint{0, 0.25f};       // top
    case 5: return TFloatPoint{0.25f, -0.25f};  // bottom-left
    case 6: return TFloatPoint{0, -0.25f};      // bottom
    default: return TFloatPoint{0.25f, 0};      // left, and not said
  }
}

// Only the low two bits count, so 4 turns equal none and 5 equal one. With a real turn the
// location is ignored.
TFloatPoint TurnedChromaShift(uint8_t location, uint8_t quarterTurns) {
  switch (quarterTurns & 3) {
    case 1: return TFloatPoint{0, -0.25f};  // the output's left is the plane's bottom
    case 2: return TFloatPoint{-0.25f, 0};  // and its right
    case 3: return TFloatPoint{0, 0.25f};   // and its top
    default: return ChromaShift(location);
  }
}

// A negative percentage gives alpha 0, and 100 or more returns early, so the scaled alpha cannot
// exceed its byte. Alpha 255 at 50 percent is 127.5, stored as 127; the colour channels stay as
// they are.
TFColorA ScaleAlpha(TFColorA color, float percent) {
  if (percent >= 100) return color;
  const double a = std::max(0.0, double(color >> 24) * percent / 100);
  return (color & 0xFFFFFF) | (TFColorA(std::trunc(a)) << 24);
}

// The gradient arises from interpolating four corner colours. Diagonal kinds 0 to 3 put the
// average m, alpha included, on the two corners off the diagonal; kinds 4 to 7 run straight
// between two edges.
void BoxCornerColors(int32_t kind, TFColorA c1, TFColorA c2, TFColorA* out) {
  TFColorA m = 0;
  for (int s = 0; s < 32; s += 8) m |= TFColorA(MixChannel(c1, c2, s)) << s;
  // Top-left, top-right, bottom-left, bottom-right.
  const TFColorA table[9][4] = {{c1, m, m, c2},   {m, c1, c2, m},   {c2, m, m, c1},
                                {m, c2, c1, m},   {c2, c2, c1, c1}, {c1, c1, c2, c2},
                                {c1, c2, c1, c2}, {c2, c1, c2, c1}, {c1, c1, c1, c1}};
  // Unknown kinds fall back to 8, a flat box in the first colour.
  const int k = kind >= 0 && kind <= 8 ? kind : 8;
  for (int i = 0; i < 4; ++i) out[i] = table[k][i];
}

// Largest size of the same proportions that fits the bounds. When the bounds are relatively wider,
// height is the limit: 400x300 into 1920x1080 compares 1.78 with 1.33 and gives 1440x1080. Empty
// sizes give an empty result, which also keeps the divisions below off zero.
TSize FitSizeInto(const TSize& s, const TSize& b) {
  if (s.cx <= 0 || s.cy <= 0 || b.cy <= 0) return TSize{};
  if (double(b.cx) / b.cy >= double(s.cx) / s.cy)
    return TSize{int32_t(std::nearbyint(double(s.cx) * b.cy / s.cy)), b.cy};
  return TSize{b.cx, int32_t(std::nearbyint(double(s.cy) * b.cx / s.cx))};
}

// Smallest size of the same proportions that fills the bounds, so the branches are those of
// FitSizeInto swapped: 400x300 over 1920x1080 gives 1920x1440, overhanging vertically.
TSize FitSizeCover(const TSize& s, const TSize& b) {
  if (s.cx <= 0 || s.cy <= 0 || b.cy <= 0) return TSize{};
  if (double(b.cx) / b.cy >= double(s.cx) / s.cy)
    return TSize{b.cx, int32_t(std::nearbyint(double(s.cy) * b.cx / s.cx))};
  return TSize{int32_t(std::nearbyint(double(s.cx) * b.cy / s.cy)), b.cy};
}

// As FitSizeInto, but without enlarging, since the limiting side is capped at the size's own:
// 400x300 in 1920x1080 stays 400x300, while 4000x3000 shrinks to 1440x1080.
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
    // The handler is emptied before the free, so the frame's destruction does not call back into a
    // drawer that is itself being taken apart.
    f->OnDestroy = {};
    TRefObject::Free(f);
  }
  for (TShader*& s : Shaders) {
    TRefObject::Free(s);
    s = nullptr;
  }
  // The stack holds plain pointers to the shaders just freed, so it has to be emptied with them.
  ShaderStack.clear();
  Quad = nullptr;
  Effecter = nullptr;
  BlurFilter = nullptr;
  NormalMapEnlargeFilter = nullptr;
  DirectionBlurFilter = nullptr;
  // Borrowed targets go back while their pools still exist; the pool references are dropped
  // further down, after the last Release. DropHeld belongs to the same stretch because a held
  // layer is a pool reference too.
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

// Can be called again: whatever already exists is kept and only gaps are filled, so a drawer that
// had no screen the first time can complete its set later. The lock covers the creation, not the
// target setup after it.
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

// Brings everything that depends on the frame's size into line with the current viewport.
// BeginScene calls it for each scene, so it must be cheap to repeat: pools and effecter are
// created once and then only resized.
void T3DDrawer::SetupRenderTargets() {
  if (!Screen) return;
  TRect vp;
  TScreenView view;
  Screen->GetView(view);
  // The viewport of the view being drawn is the frame, also while a pass target (of a
  // power-of-two size) is current.
  vp = view.Viewport;
  // With an empty viewport the size comes from the screen's target, and if the screen is not ready
  // the frame is empty.
  if (RectWidth(vp) <= 0 || RectHeight(vp) <= 0) vp = Screen->IsReady() ? Screen->GetTargetRect() : TRect{};
  FrameRect = TRect{0, 0, RectWidth(vp), RectHeight(vp)};
  // The eye sits over the viewport's centre, one viewport height in front of the plane z = 0: a
  // 1920x1080 viewport at the origin gives (960, 540, -1080).
  Eye = T3DPoint{float(vp.left + vp.right) / 2, float(vp.top + vp.bottom) / 2, -float(RectHeight(vp))};
  // Pools are asked for at least 1x1, even for an empty frame.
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
  // Two empty rectangles count as equal even if their numbers differ, so the effecter is given a
  // new rectangle only for a real change.
  const bool emptyA = RectWidth(e) <= 0 || RectHeight(e) <= 0, emptyB = RectWidth(FrameRect) <= 0 ||
                                                                         RectHeight(FrameRect) <= 0;
  if (!(emptyA && emptyB) && (e.left != FrameRect.left || e.top != FrameRect.top || e.right != FrameRect.right ||
                              e.bottom != FrameRect.bottom))
    Effecter->SetRect(FrameRect);
  // The clip rectangle comes from CurrentView, so that must already be the view of the item about
  // to be drawn; Draw sets it before the scene begins.
  Effecter->SetClipRect(GetSceneRect());
}

bool T3DDrawer::IsReady() const { return Screen && Screen->IsReady(); }

uint8_t T3DDrawer::GetCapabilityLevel() const {
  T3DEngine* e = GetEngine3D();
  return e ? uint8_t(e->GetCapabilityLevel(0)) : 0;
}

// ---- views ----

TScreenView T3DDrawer::MakeLocalView(const TScreenView& v) const {
  // Viewport and origin move together, so the picture is unchanged but starts at texel (0, 0), as
  // needed inside a layer. A viewport at x = 100 with origin 120 becomes 0 and 20.
  TScreenView r = v;
  r.Viewport = TRect{0, 0, RectWidth(v.Viewport), RectHeight(v.Viewport)};
  r.Origin = TFloatPoint{v.Origin.x - float(v.Viewport.left), v.Origin.y - float(v.Viewport.top)};
  return r;
}

// For a viewport at (100, 50) of 800x600 and a 400x300 source, the offset is (200, 150): the
// source rectangle becomes (200, 150, 600, 450) and the origin (-100, -100).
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

// One unit is one pixel here, with unit (0, 0) at the offset. Only the screen's view changes;
// CurrentView stays, and callers that need the earlier screen view must save and restore it.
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
  // Position and size are rounded separately, so the pixel size does not change as the rectangle
  // slides. Edges 10.4 and 20.6 give x = 10 and width 10, where rounding both edges would give 11.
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

// Target pixels per scene unit, taken horizontally: a scene 1920 units wide shown 960 pixels wide
// gives 0.5. Blur and sharpen amounts are multiplied by it so they look alike at any output size.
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

// Can be re-entered: the sharpen pass in DrawItemTree calls it again with its own view.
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
  // Restoring in a destructor covers every way out. CurrentView also receives the screen's earlier
  // view, not the value it held itself before the call.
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
  // Passes do not nest: while one runs, the blur amounts of items inside it are ignored and they
  // go on to the opacity test.
  if (!InPass) {
    const float v = item->GetBlurAmount();
    if (v >= 0.00001f || (v < 0 && !SharpenTarget)) {
      InPass = 1;
      struct TPassEnd {
        T3DDrawer* D;
        ~TPassEnd() { D->InPass = 0; }
      } end{this};
      if (v > 0) {
        // Starts inside out, so the first ProjectQuad replaces all four sides through its min and
        // max.
        DirtyRect = TRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
        // Positive amounts are thousandths, negative ones below are hundredths of sharpening: 50
        // becomes a blur of 0.05 and -20 a sharpen of 0.2, each times the scale factor.
        DrawBlurred(item, double(v) / 1000 * GetScaleFactor());
        return true;
      }
      BeginSharpen();
      // Draw leads back to DrawItemTree, but InPass is set by now, so the item goes on to its
      // normal drawing instead of starting another sharpen.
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
  // Grading needs the layer even at full opacity, as it works on the item's finished picture.
  if (((item->UsesOpacity() && opacity < 100) || grade) && (opacity > 0 || grade)) return DrawThroughLayer(item);
  return DrawContent(item);
}

// Draws the item into a frame-sized target and then lays that over what was current before. If no
// target can be had, the item is drawn directly, without its opacity and grading.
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
  // If the item drew nothing, the clear is still waiting. It must run while the layer is the
  // current target, or old content of the pooled texture would be laid on the frame.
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
    // Holding hands the pool reference over to Held, which is why this path returns without
    // releasing the target.
    if (Held.Layer) Touch();
    Held.Layer = target;
    Held.LayerColor = color;
    Held.LayerOffset = offset;
    // Noting the surface's draw count lets EndFolding notice draws made past the drawer after this
    // hold.
    FFoldSerial = FFoldTarget->DrawSerial;
    return result;
  }
  Touch();
  CompositeLayer(target, color, offset, g);
  // CompositeLayer leaves the frame view set, so the item's view is put back for whatever is drawn
  // next.
  Screen->SetView(saved);
  FramePool->Release(target);
  return result;
}

void T3DDrawer::CompositeLayer(TRenderTargetTexture* target, TFColorA color, const TPoint& offset,
                               TColorGradeParams g) {
  SetFrameView(offset);
  // Both lookups are needed; g is a copy, so dropping the grading below does not reach the caller.
  T3DTexture* a = g.LutA ? g.LutA->GetDeviceTexture() : nullptr;
  T3DTexture* b = g.LutB ? g.LutB->GetDeviceTexture() : nullptr;
  if (g.Kind != 0 && (!a || !b)) {
    // Grading without its lookups is a caller error: the layer is drawn as it is.
    g.Kind = 0;
  }
  // Without grading the layer lies texel for texel on the frame: each pixel reads its own.
  const int shader = g.Kind == 1 ? dsColorGradePrem : g.Kind == 2 ? dsColorGradeLinearPrem : dsLayerPremul;
  // The parameters differ by shader: graded ones take the intensity, the plain one the offset from
  // which it works out each pixel's own texel.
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
    // Reached when the shader could not be selected; the layer is then drawn with whatever shader
    // is current, ungraded.
    DrawTarget(target, offset, color);
  }
}

bool T3DDrawer::DrawContent(TDrawItem* item) {
  if (!item) return false;
  ++DrawDepth;
  struct TDepth {
    T3DDrawer* D;
    ~TDepth() { --D->DrawDepth; }
  } depth{this};
  // Locals are destroyed in reverse, so AfterDraw runs once EndScene has returned but while the
  // depth is still 1. EndScene is called even if the screen was not ready.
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

// The stack is kept up even without a renderer, so pushes and pops stay paired; a pop on an empty
// stack does nothing.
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

// On true the shader is on the stack and the caller owes one SetShader(nullptr); on false nothing
// is left pushed, so the caller must not pop.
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

// Leaves the frame view at this offset in place. Held parts are drawn first, even when the texture
// turns out to be null.
void T3DDrawer::DrawTarget(TCustomTexture* texture, const TPoint& offset, TFColorA color) {
  Touch();
  if (!texture || !Screen) return;
  SetFrameView(offset);
  const TRect r{0, 0, RectWidth(FrameRect), RectHeight(FrameRect)};
  const TFColorA colors[4] = {color, color, color, color};
  Screen->DrawQuad(&texture, 1, &r, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                   colors);
}

void T3DDrawer::ProjectQuad(const T3DPoint* corners) {
  if (!InPass) return;
  const TFloatRect& s = CurrentView.SourceRect;
  // Scene units to target pixels; an empty scale size counts as one to one.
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
  // Limiting the value first keeps the conversion to int32_t defined for corners projected
  // extremely far out.
  auto clampInt = [](double v) { return int32_t(std::clamp(v, -2e9, 2e9)); };
  TRect& d = DirtyRect;
  // The near sides are truncated and the far sides rounded up, so partly covered pixels count, and
  // the result is kept within the frame.
  d.left = std::max(0, std::min(d.left, clampInt(std::trunc(minX))));
  d.top = std::max(0, std::min(d.top, clampInt(std::trunc(minY))));
  d.right = std::min(W, std::max(d.right, clampInt(std::ceil(maxX))));
  d.bottom = std::min(H, std::max(d.bottom, clampInt(std::ceil(maxY))));
  // A quad that comes nearer the eye than the frame's plane can spread towards every edge.
  if (Eye.z < 0) {
    // f is how far the nearest corner has come from the plane to the eye, 0 to 1. With the eye at
    // -1080 and a corner at -540 it is 0.5: in a 1920 frame, left 200 moves to 100 and right 800
    // to 1360. At 1 the whole frame is dirty.
    const double z0 = std::max(double(Eye.z), std::min(0.0, minZ)), f = z0 / Eye.z;
    if (f > 0) {
      d.left = int32_t(std::lround((1 - f) * d.left));
      d.top = int32_t(std::lround((1 - f) * d.top));
      d.right += int32_t(std::lround((W - d.right) * f));
      d.bottom += int32_t(std::lround((H - d.bottom) * f));
    }
  }
}

// The anchor is the point of the rectangle that lands on Origin: with anchor (50, 20), size
// 100x40, plain axes and origin (300, 200), the corners run from (250, 180) to (350, 220).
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

// ---- layers ----

TRenderTargetTexture* T3DDrawer::BeginLayer() { return PushTarget(LayerPool.Get(), 0); }

void T3DDrawer::EndLayer() { PopTarget(); }

// Ends the layer's life as well: a target lent by LayerPool is released even if the shader could
// not be selected and nothing was drawn, so the caller must not use it afterwards. Unlike
// DrawTarget, it puts the screen's view back.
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
    // The target can be larger than the frame, so only its used part is mapped: a 1920 wide frame
    // in a 2048 wide texture ends at 0.9375. Texels then meet pixels one to one, which is why
    // filtering is off.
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
