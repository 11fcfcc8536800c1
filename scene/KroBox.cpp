/*
 * Reads a box's size, fill and colours, draws it, and keeps its shadow matching the shape.
 * ReadKeys turns the stored colours into display colours, which FillBoxDrawOptions copies into the
 * drawer's options. DrawContent and Preload both call UpdateBoxShadow, which makes a first shadow
 * at once but hands a replacement to the host's image queue when there is one. ShadowTaskDone then
 * receives the worker's image for that request. ObjShadow holds the shadow in use and is released
 * in Destroy.
 */
#include "scene/KroBox.h"

#include <algorithm>
#include <cmath>

#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroSlide.h"
#include "scene/SlideHost.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

int32_t BoxGradientKind(uint8_t fillMode) {
  switch (fillMode) {
    case bfHGradient:
      return 6;
    case bfVGradient:
      return 5;
    case bfTLBRGradient:
      return 0;
    case bfTRBLGradient:
      return 1;
    default:
      return 8;
  }
}

namespace {

// Clamping comes before the narrowing: 300 becomes 255, where a bare cast would give 44.
uint8_t ReadAlpha(const TIniList* block, const std::u16string& key) {
  return static_cast<uint8_t>(std::clamp(ReadIntKey(block, key, 255), 0, 255));
}

// The name under which the shadow of a shape is made, as CreateShapeShadow asks for it.
std::u16string ShapeShadowKey(const TShadowParams& params) {
  // The copy keeps the scaling and the key fields below out of the caller's parameters, which
  // UpdateBoxShadow compares again at the next draw.
  TShadowParams p = params;
  p.ScaleToArea();
  p.SourceKey = kNoShadowSource;
  // The shadow size follows the square root of the rectangle's area: 200 by 200 after ScaleToArea
  // halves params.Size.
  p.Size = std::sqrt((p.Rect.right - p.Rect.left) * (p.Rect.bottom - p.Rect.top)) * params.Size / 400;
  p.ClearKey();
  return p.GetKey();
}

}  // namespace

void TKroBox::Destroy() {
  if (ObjShadow) TRefObject::Release(ObjShadow);
  ObjShadow = nullptr;
  TKroObject::Destroy();
}

void TKroBox::ReadKeys(TKroObjectProps* props) {
  const TIniList* b = props ? props->IniObject : nullptr;
  Splitter = props && props->Kind == pot_Splitter ? 1 : 0;
  const TPoint size = ReadIntPair(TIniList::FindValue(b, u"Size"), TPoint{0, 0});
  BoxSize = TFloatPoint{static_cast<float>(size.x), static_cast<float>(size.y)};
  TKroSlideHost* host = GetHost();
  TKroSlide* slide = GetSlide();
  // A box of the show's screen size covers the slide exactly, whatever the slide's size
  // (a host that was told no screen size makes no box cover it).
  if (host && slide && host->ScreenWidth > 0 && host->ScreenHeight > 0 && size.x == host->ScreenWidth &&
      size.y == host->ScreenHeight)
    SetSize(slide->Size.x, slide->Size.y);
  else
    SetSize(BoxSize.x, BoxSize.y);

  // Lower-casing makes the names case-insensitive; an unknown name ends as a solid fill.
  const std::u16string fill = LowerCase(TIniList::ReadString(b, u"FillMode", u"Solid"));
  FillMode = fill == u"hgradient"      ? bfHGradient
             : fill == u"vgradient"    ? bfVGradient
             : fill == u"tlbrgradient" ? bfTLBRGradient
             : fill == u"trblgradient" ? bfTRBLGradient
                                       : bfSolid;
  Color1 = ReadColor24(TIniList::FindValue(b, u"Color1"), TFColor{});
  Color2 = ReadColor24(TIniList::FindValue(b, u"Color2"), TFColor{});
  Alpha1 = ReadAlpha(b, u"Alpha1");
  Alpha2 = ReadAlpha(b, u"Alpha2");
  Antialiased = ReadBoolKey(b, u"Antialiased", false);

  const bool managed = !ColorManagementOff && host && !host->NoColorConversion;
  TFColor shown1 = Color1, shown2 = Color2;
  if (managed && Alpha1 != 0) shown1 = TColorProfile::ConvertColor(host->ColorProfile, Color1);
  if (managed && Alpha2 != 0) {
    if (FillMode != bfSolid && !SameFColor(Color2, Color1))
      shown2 = TColorProfile::ConvertColor(host->ColorProfile, Color2);
    else
      shown2 = shown1;
  }
  DisplayColor1 = FColorToFColorA(shown1, Alpha1);
  DisplayColor2 = FColorToFColorA(shown2, Alpha2);
  ContentChanged = 1;
  if (props) TKroObject::ReadKeys(props);
}

// With Alpha1 0 and Alpha2 128 a solid fill is invisible, since Alpha2 plays no part in it, but a
// gradient still shows.
bool TKroBox::IsBoxInvisible() {
  if (GetOpacity() <= 0.00196f) return true;
  if (FillMode == bfSolid) return Alpha1 == 0;
  return Alpha1 == 0 && Alpha2 == 0;
}

void TKroBox::FillBoxDrawOptions(TBoxDrawParams& options, T3DDrawer* drawer) {
  options = TBoxDrawParams();
  options.Opacity = UsesOpacity() ? 100 : GetOpacity();
  options.Color1 = DisplayColor1;
  options.Color2 = DisplayColor2;
  options.EdgeLeft = options.EdgeTop = options.EdgeRight = options.EdgeBottom = Antialiased ? 1 : 0;
  if (!HasColorGrade()) GetColorGrade(options.ColorGrade, drawer);
  options.Kind = BoxGradientKind(FillMode);
  if (FillMode == bfSolid) options.Color2 = FColorToFColorA(Color1, Alpha1);
}

void TKroBox::UpdateBoxShadow() {
  // Written as !(x > 0), the test turns away NaN as well as zero and negative sizes.
  if (!ShadowEnabled || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = Shadow;
  p.SetAlpha1(Alpha1);
  p.SetAlpha2(Alpha2);
  // The direction follows the fill mode, so a shadow made before the first draw already
  // has the one the draw options will carry.
  p.SetGradientType(static_cast<uint8_t>(BoxGradientKind(FillMode)));
  p.SetRect(TFloatRect{0, 0, Size.x, Size.y});
  p.SetMargin(TFloatPoint{0, 0});
  p.SetScaleShift(0);
  p.SetFillAlpha(255);
  p.UseObjectAxes = Shadow3D;
  // An existing shadow with matching parameters is kept, so a draw without changes costs no new
  // shadow.
  if (ObjShadow && TShadow::IsSameParams(ObjShadow, p)) return;
  TKroSlideHost* host = GetHost();
  TImageTaskQueue* queue = HostImageQueue(host);
  if (ObjShadow && queue) {
    // The old shadow stays drawn until the worker has made the new one.
    AddImageTask(queue, TImageTaskCallback::Bind<&TKroBox::ShadowTaskDone>(this), GetName(), u"",
                 ShapeShadowKey(p), 0);
    return;
  }
  // With a queue this is reached when no shadow exists yet; requests under this object's name are
  // cancelled because the shadow is made right here.
  if (queue) CancelImageTasks(queue, GetName());
  TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
  TShadow* made = CreateShapeShadow(p, accessor);
  if (ObjShadow) TRefObject::Release(ObjShadow);
  ObjShadow = made;
}

// Rebuilds the shadow object from the current parameters, with no accessor, and passes it on with
// the worker's image to take the place of ObjShadow.
void TKroBox::ShadowTaskDone(TImageTask* /*task*/, TImage* /*picture*/, TImage* shadow) {
  AdoptShadowTaskResult(ObjShadow, CreateShapeShadow(Shadow, nullptr), shadow, ContentChanged);
}

void TKroBox::DrawContent(T3DDrawer* drawer) {
  if (!drawer || Splitter || IsBoxInvisible()) return;
  // Corner 0 is the origin, and corners 1 and 3 end the two edges leaving it: c[0] at x 10 and
  // c[1] at x 110 give u.x = 100.
  T3DPoint c[4];
  GetCorners(c, 0);
  const T3DPoint u{c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
  const T3DPoint v{c[3].x - c[0].x, c[3].y - c[0].y, c[3].z - c[0].z};
  FillBoxDrawOptions(LastOptions, drawer);
  UpdateBoxShadow();
  // The shadow goes first so that the box is painted over it.
  if (ShadowEnabled && ObjShadow) {
    const TFloatRect& r = ObjShadow->Params.Rect;
    ObjShadow->DistanceScale = std::sqrt((r.right - r.left) * (r.bottom - r.top));
    TShadow::Draw(ObjShadow, drawer, c[0], TFloatPoint{0, 0}, u, v, ShadowDistance, static_cast<float>(ShadowAngle),
                  GetOpacity() * ShadowOpacity / 100, ShadowDrawColor);
  }
  TPlacement placement;
  placement.Origin = c[0];
  placement.AxisX = u;
  placement.AxisY = v;
  drawer->DrawBox(placement, LastOptions);
}

void TKroBox::Preload(T3DDrawer* drawer) {
  UpdateBoxShadow();
  if (ObjShadow && drawer) TShadow::Preload(ObjShadow, drawer);
  TKroObject::Preload(drawer);
}

// ---- Factory link ----------------------------------------------------------------------------

void InitKroBox() { TObjectFactoryLink<TKroBox, pot_Frame, pot_Box, pot_Splitter>::Install(); }

// The kinds listed here must match those InitKroBox installs.
void FinalizeKroBox() { TObjectFactoryLink<TKroBox, pot_Frame, pot_Box, pot_Splitter>::Remove(); }

}  // namespace qv
