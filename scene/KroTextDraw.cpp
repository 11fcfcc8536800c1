// The text object's drawing, apart from its rendering so that this unit sees the drawer
// and not the text library.
#include "scene/KroText.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

void TKroText::DrawContent(T3DDrawer* drawer) {
  if (!drawer || !Picture || GetOpacity() == 0) return;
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
  drawer->DrawImage(Picture, placement, options);
}

}  // namespace qv
