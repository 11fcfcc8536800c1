// The slide drawer: images with their colour lookups, boxes, lines and frame borders.
#include "slide_render/Drawer3D.h"

#include <algorithm>
#include <cmath>

#include "core/List.h"
#include "slide_render/Drawer3DParts.h"

namespace qv {

using namespace drawer3d_parts;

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

}  // namespace qv
