// The text object's drawing, apart from its rendering so that this unit sees the drawer
// and not the text library.
#include <algorithm>

#include "scene/DrawerCalls.h"
#include "scene/KroText.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"
#include "text/TextTransformer.h"

namespace qv {

namespace {

T3DPoint Combine3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, const float* k) {
  return T3DPoint{a.x * k[0] + b.x * k[1] + c.x * k[2], a.y * k[0] + b.y * k[1] + c.y * k[2],
                  a.z * k[0] + b.z * k[1] + c.z * k[2]};
}

}  // namespace

void TKroText::DrawContent(T3DDrawer* drawer) {
  if (!Picture || GetOpacity() == 0) return;
  if (Transformer) {
    DrawGlyphs(drawer);
    return;
  }
  // Size is the text's bounds in picture pixels: the picture is drawn unscaled, its
  // drawing offset at the content's top-left.
  TPlacement placement;
  placement.Origin = Basis.Origin;
  placement.AxisX = Basis.AxisX;
  placement.AxisY = Basis.AxisY;
  placement.Anchor = TFloatPoint{DrawOffset.x - ContentOffset.x + SubPixelOffset.x, DrawOffset.y - ContentOffset.y + SubPixelOffset.y};
  TImageDrawParams options;
  FillImageDrawOptions(options, drawer);
  options.Antialias = false;
  options.TintColor = DisplayColorOfState();
  options.Tinted = 1;
  if (ShadowEnabled && ObjShadow) {
    ObjShadow->DistanceScale = ShadowReferenceSize();
    TShadow::Draw(ObjShadow, drawer, placement.Origin, TFloatPoint{-ContentOffset.x, -ContentOffset.y},
                  placement.AxisX, placement.AxisY, ShadowDistance, static_cast<float>(ShadowAngle),
                  GetContentOpacity() * ShadowOpacity / 100, ShadowDrawColor);
  }
  options.Crop = TFloatRect{};
  DrawImageOn(drawer, Picture, placement, options);
}

// Every glyph is a quad of its own. The transformer gives each glyph, in picture
// pixels, its pivot (X, Y, Z), the pivot's offset from the glyph's top-left and its two
// axes; the object's basis takes picture pixels to the scene, so the glyph's axes are
// taken through it as well.
void TKroText::DrawGlyphs(T3DDrawer* drawer) {
  Transformer->SetTime(GlyphProgress());
  const TFloatPoint anchor{DrawOffset.x - ContentOffset.x + SubPixelOffset.x,
                           DrawOffset.y - ContentOffset.y + SubPixelOffset.y};
  const int32_t count = std::min<int32_t>(Transformer->GlyphCount(), static_cast<int32_t>(GlyphImages.size()));
  std::vector<TPlacement> placements(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    const TGlyphDrawParams& p = Transformer->DrawParams[static_cast<size_t>(i)];
    const float local[3] = {p.X - anchor.x, p.Y - anchor.y, p.Z};
    TPlacement& g = placements[static_cast<size_t>(i)];
    const T3DPoint offset = Combine3(Basis.AxisX, Basis.AxisY, Basis.AxisZ, local);
    g.Origin = T3DPoint{Basis.Origin.x + offset.x, Basis.Origin.y + offset.y, Basis.Origin.z + offset.z};
    g.AxisX = Combine3(Basis.AxisX, Basis.AxisY, Basis.AxisZ, p.AxisX);
    g.AxisY = Combine3(Basis.AxisX, Basis.AxisY, Basis.AxisZ, p.AxisY);
    g.Anchor = TFloatPoint{p.CenterX, p.CenterY};
  }
  const float contentOpacity = GetContentOpacity();

  // Shadows first, so that no glyph lies under another glyph's shadow. A glyph's shadow
  // fades with its glyph: one not yet shown casts none.
  if (ShadowEnabled && ObjShadow && ShadowDrawImageHook) {
    const float distanceScale = ShadowReferenceSize();
    const int32_t shadows = std::min<int32_t>(count, static_cast<int32_t>(ObjShadow->SubShadows.size()));
    for (int32_t i = 0; i < shadows; ++i) {
      const TGlyphDrawParams& p = Transformer->DrawParams[static_cast<size_t>(i)];
      TImage* glyph = GlyphImages[static_cast<size_t>(i)];
      TShadow* shadow = ObjShadow->SubShadows[static_cast<size_t>(i)];
      TShadowPlacement sp;
      if (!(p.Opacity > 0) || !glyph || !TShadow::GetPlacement(shadow, sp, float(glyph->Width()), float(glyph->Height())) ||
          !(sp.Scale > 0))
        continue;
      const TPlacement& g = placements[static_cast<size_t>(i)];
      TShadowDrawRequest request;
      request.Image = sp.Image;
      request.Origin = ShadowOffset(g.Origin, g.AxisX, g.AxisY, static_cast<float>(ShadowAngle), ShadowDistance,
                                    distanceScale, shadow->Params.UseObjectAxes != 0);
      request.AxisX = Vector3FScale(g.AxisX, sp.Scale);
      request.AxisY = Vector3FScale(g.AxisY, sp.Scale);
      request.Anchor = TFloatPoint{(g.Anchor.x + sp.Offset.x) / sp.Scale, (g.Anchor.y + sp.Offset.y) / sp.Scale};
      request.Opacity = contentOpacity * ShadowOpacity / 100 * p.Opacity;
      request.Color = ShadowDrawColor;
      if (request.Opacity > 0) ShadowDrawImageHook(drawer, request);
    }
  }

  TImageDrawParams options;
  FillImageDrawOptions(options, drawer);
  options.Antialias = false;
  options.Tinted = 1;
  options.TintColor = DisplayColorOfState();
  options.Crop = TFloatRect{};
  for (int32_t i = 0; i < count; ++i) {
    const TGlyphDrawParams& p = Transformer->DrawParams[static_cast<size_t>(i)];
    TImage* glyph = GlyphImages[static_cast<size_t>(i)];
    if (!glyph || !(p.Opacity > 0)) continue;
    options.Opacity = contentOpacity * p.Opacity;
    options.HasAlpha = 1;
    const bool blurred = p.Blur > 0 && drawer;
    if (blurred) drawer->BeginTextBlur();
    DrawImageOn(drawer, glyph, placements[static_cast<size_t>(i)], options);
    if (blurred) drawer->EndTextBlur(p.Blur, false);
  }
}

void TKroText::Preload(T3DDrawer* drawer) {
  TKroImage::Preload(drawer);
  if (!Transformer || !drawer || !drawer->IsReady()) return;
  if (ObjShadow)
    for (TShadow* shadow : ObjShadow->SubShadows)
      if (shadow && shadow->Image) drawer->PreloadImage(shadow->Image);
  for (TImage* glyph : GlyphImages)
    if (glyph) drawer->PreloadImage(glyph);
}

}  // namespace qv
