#include "slide_render/SlideRender.h"

#include "slide_render/ButtonGenerator.h"
#include "slide_render/DrawFilter.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

namespace {
// Shadows are white images drawn tinted with the drawer's default image parameters.
void DrawShadowImage(void* drawer, const TShadowDrawRequest& request) {
  auto* d = static_cast<T3DDrawer*>(drawer);
  if (!d) return;
  TPlacement placement;
  placement.Origin = request.Origin;
  placement.Anchor = request.Anchor;
  placement.AxisX = request.AxisX;
  placement.AxisY = request.AxisY;
  TImageDrawParams params;
  params.Opacity = request.Opacity;
  params.Tinted = 1;
  params.TintColor = request.Color;
  d->DrawImage(request.Image, placement, params);
}

void PreloadShadowImage(void* drawer, TImage* image) {
  if (auto* d = static_cast<T3DDrawer*>(drawer)) d->PreloadImage(image);
}
}  // namespace

void InitSlideRender() {
  InitEaseTables();
  InitButtonGenerator();
  DrawProxyFactory = CreateDrawProxy;
  ShadowDrawImageHook = DrawShadowImage;
  ShadowPreloadHook = PreloadShadowImage;
}

void FinalizeSlideRender() {
  ShadowDrawImageHook = nullptr;
  ShadowPreloadHook = nullptr;
  DrawProxyFactory = nullptr;
  FinalizeButtonGenerator();
}

}  // namespace qv
