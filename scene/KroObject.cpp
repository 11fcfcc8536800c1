/*
 * Runs the tree of scene objects: builds it from property sets, moves it through time, places it
 * in space, draws it and finds the object under a point. Load reads an object's keys and then
 * makes or reloads its children, depth first. For a frame, SetTime evaluates the key frames,
 * Prepare derives matrix, basis, crop and visibility from the parent's finished values, and DrawTo
 * draws an object before its children. Changed and ContentChanged collect reasons to redraw until
 * CommitState clears them and records the values the next Prepare compares against. Resource sizes
 * come from a separate pass: ResetMaxSize, AccumulateScreenSize for prepared states, then
 * ApplyMaxSize.
 */
#include "scene/KroObject.h"
#include "scene/KroText.h"

#include <algorithm>
#include <cmath>

#include "core/Exceptions.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "render3d/Screen3D.h"
#include "imaging/Image.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/ColorGradeWrapper.h"
#include "scene/KroSlide.h"
#include "scene/ObjectFilters.h"
#include "scene/SlideHost.h"
#include "scene/DrawerCalls.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"

namespace qv {

// Null until InitObjectFactory runs and again after FinalizeObjectFactory; CreateObject then
// returns null and CreateChildren leaves the child out.
TCreateObjectHook CreateObjectHook = nullptr;

namespace {

// The kinds this library makes itself; box, image, text and button objects join here
// as their modules arrive.
TKroObject* CreateBaseObject(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
  if (kind == pot_Text) return Create<TKroText>(parent, props);
  return nullptr;
}

}  // namespace

// ReadKeys compares an object's exact class with this to pick the shadow default. While it is
// null, no object counts as text.
const TClassInfo* TextObjectClass = nullptr;

void InitObjectFactory() {
  CreateObjectHook = &CreateBaseObject;
  TextObjectClass = TKroText::StaticClassInfo();
}

void FinalizeObjectFactory() {
  CreateObjectHook = nullptr;
  TextObjectClass = nullptr;
}

TKroObject* CreateObject(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
  return CreateObjectHook ? CreateObjectHook(kind, parent, props) : nullptr;
}

int32_t ReadIntKey(const TIniList* block, const std::u16string& key, int32_t def) {
  TIniItem* item = TIniList::FindValue(block, key);
  return item ? TextToIntDef(item->GetString(), def) : def;
}

// A missing key and an empty text both give the default; any other text goes to the converter,
// which gets no default to fall back on.
double ReadFloatKey(const TIniList* block, const std::u16string& key, double def) {
  TIniItem* item = TIniList::FindValue(block, key);
  if (!item) return def;
  std::u16string text = item->GetString();
  if (text.empty()) return def;
  return TextToFloatAnySep(text);
}

// Only the exact texts "1" and "0" count. Anything else, "true" included, gives the default.
bool ReadBoolKey(const TIniList* block, const std::u16string& key, bool def) {
  TIniItem* item = TIniList::FindValue(block, key);
  if (!item) return def;
  std::u16string text = item->GetString();
  return text == u"1" ? true : text == u"0" ? false : def;
}

// Links the object both ways, into the property set and into the parent's child list, so whoever
// creates an object must not add it to Children again.
TKroObject::TKroObject(TKroObject* parent, TKroObjectProps* props) {
  Parent = parent;
  Props = props;
  if (props) props->Object = this;
  if (parent) parent->AddChild(this);
  Shadow.SetSpreadIndex(0);
  Shadow.SetTextFlag(false);
  Shadow.Size = 16;
}

// Defaults are set here and not in the constructor, where a virtual call would not yet reach a
// derived class's InitDefaults.
void TKroObject::AfterConstruction() {
  TKroParams::AfterConstruction();
  InitDefaults();
}

// The order matters: tasks are cancelled while Parent and Children still stand, because the host
// is found through the parents and the task names through the subtree.
void TKroObject::Destroy() {
  for (TColorGradeWrapper* wrapper : GradeWrappers)
    if (wrapper) TRefObject::Free(wrapper);
  GradeWrappers.clear();
  // Background tasks filed under this object and its children must not outlive them
  // (the children lose their way to the host once detached below).
  if (TKroSlideHost* host = GetHost())
    if (host->TaskQueue) CancelSubtreeTasks(host->TaskQueue);
  // The property set may already point to another object, so the link is cleared only when it is
  // still this one.
  if (Props && Props->Object == this) Props->Object = nullptr;
  // The list is emptied and each child detached before it is freed, so a child being destroyed
  // does not call RemoveChild on the list being walked.
  std::vector<TKroObject*> children;
  children.swap(Children);
  for (TKroObject* child : children) {
    child->Parent = nullptr;
    child->Free();
  }
  if (Parent) Parent->RemoveChild(this);
  Parent = nullptr;
  TKroParams::Destroy();
}

// Tasks are cancelled by object name. An object without a name is skipped, but its children are
// still visited.
void TKroObject::CancelSubtreeTasks(THostTaskQueue* queue) {
  std::u16string name = GetName();
  if (!name.empty()) queue->CancelTasks(name);
  for (TKroObject* child : Children) child->CancelSubtreeTasks(queue);
}

// The name is the GUID text of the property set, not the Name read from the keys. A slide, or an
// object without properties, has an empty one.
std::u16string TKroObject::GetName() const {
  if (!Props || InheritsFrom(TKroSlide::StaticClassInfo())) return std::u16string();
  return Props->Guid.GetText();
}

void TKroObject::AddChild(TKroObject* child) { Children.push_back(child); }

// Only unlinks: the child is not freed, its Parent is left as it was, and an unknown child is
// ignored.
void TKroObject::RemoveChild(TKroObject* child) {
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it != Children.end()) Children.erase(it);
}

TKroObject* TKroObject::GetChild(int32_t index) const {
  return index >= 0 && index < GetChildCount() ? Children[static_cast<size_t>(index)] : nullptr;
}

int32_t TKroObject::IndexInParent() const {
  if (!Parent) return -1;
  auto it = std::find(Parent->Children.begin(), Parent->Children.end(), this);
  return it == Parent->Children.end() ? -1 : static_cast<int32_t>(it - Parent->Children.begin());
}

void TKroObject::SetShadowEnabled(bool value) { ChangeValue(ShadowEnabled, static_cast<uint8_t>(value), ContentChanged); }

void TKroObject::SetShadowDistance(float value) { ChangeValue(ShadowDistance, value, ContentChanged); }

void TKroObject::SetShadowAngle(double value) { ChangeValue(ShadowAngle, value, ContentChanged); }

// The slot takes over the caller's reference to the new shadow and releases the old one. The image
// gets a reference of its own, as the shadow now holds it beside the caller. The slide's callback
// comes last, when slot and flag already show the new state.
void TKroObject::AdoptShadowTaskResult(TShadow*& slot, TShadow* made, TImage* shadowImage, uint8_t& flag) {
  if (shadowImage) {
    TRefObject::AddRef(shadowImage);
    made->Image = shadowImage;
  }
  if (slot) TRefObject::Release(slot);
  slot = made;
  flag = 1;
  if (TKroSlide* slide = GetSlide())
    if (slide->ChangeCallback) slide->ChangeCallback();
}

// A change anywhere in the subtree counts, so a parent reports true for a grandchild's change; the
// search stops at the first one found.
bool TKroObject::HasContent() {
  if (Changed || ContentChanged) return true;
  for (TKroObject* child : Children)
    if (child->HasContent()) return true;
  return false;
}

// Both opacities are percentages: a slide at 50 and an object at 80 give 50 * 80 / 100 = 40.
float TKroObject::GetOpacity() {
  TKroSlide* slide = GetSlide();
  float opacity = TKroParams::GetOpacity();
  return slide ? static_cast<float>(slide->SlideOpacity() * opacity / 100) : opacity;
}

// The blur value is a factor of the slide's width, not of the object's; only an object outside a
// slide uses its own width.
float TKroObject::GetBlurAmount() {
  TKroSlide* slide = GetSlide();
  const float width = slide ? slide->Size.x : Size.x;
  return Value(11) * width;
}

double TKroObject::GetBlurParamA() { return static_cast<double>(Value(13)) / 100; }

// Converts degrees to radians: 90 becomes about 1.571.
double TKroObject::GetBlurParamB() { return static_cast<double>(Value(12)) * 0.017453292519943295; }

// Grading the object as a group needs something besides its own content, either children or a
// shadow. UsesOpacity follows the same rule.
bool TKroObject::HasColorGrade() { return NestedColorisation && (!Children.empty() || ShadowEnabled); }

bool TKroObject::IsRefreshForced() {
  TKroSlide* slide = GetSlide();
  return slide && slide->ForceRefresh;
}

void TKroObject::UpdateFrames() {
  for (TKroObject* child : Children) child->UpdateFrames();
}

void TKroObject::PrefetchFrames(T3DDrawer* drawer, double time, double altTime) {
  if (!drawer || !drawer->IsReady()) return;
  for (TKroObject* child : Children) child->PrefetchFrames(drawer, time, altTime);
}

void TKroObject::Preload(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsReady()) return;
  for (TKroObject* child : Children) child->Preload(drawer);
}

namespace {

// A segment index outside the key frames counts as having no filter, so callers need not check the
// range.
bool KeyHasFilter(const TKroObjectProps* props, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(props->KeyFrames.size()) &&
         props->KeyFrames[static_cast<size_t>(index)]->Filters != nullptr;
}

}  // namespace

// At or before the start of the segment only the previous key matters, at or past its end only the
// next. In between, a filter on either side is enough.
bool TKroObject::HasColorKeyNow() {
  if (!Props) return false;
  const TKroSegment& s = Props->Segments[pgColor];
  if (s.T <= 0) return KeyHasFilter(Props, s.Prev);
  if (s.T >= 1) return KeyHasFilter(Props, s.Next);
  return KeyHasFilter(Props, s.Prev) || KeyHasFilter(Props, s.Next);
}

// Compares with what CommitState recorded. While one key is held (Prev equals Next) a moving T
// changes nothing, but between keys 1 and 2 a step of T from 0.3 to 0.6 does. Props is known to
// exist past the second test, since HasColorKeyNow is false without it.
bool TKroObject::ColorStateChanged() {
  const bool now = HasColorKeyNow();
  if (now != static_cast<bool>(LastColorKey)) return true;
  if (!now) return false;
  const TKroSegment& s = Props->Segments[pgColor];
  return !(s.Prev == LastColorIndex && (s.Prev == s.Next || s.T == LastColorFraction));
}

// Keeps one wrapper per key frame under the same index, made when first needed and freed in
// Destroy. Every early return leaves the parameters at their defaults, which means no lookup
// textures are set.
void TKroObject::GetColorGrade(TColorGradeParams& params, T3DDrawer* drawer) {
  params = TColorGradeParams{};
  if (!Props) return;
  TBitmap* lookup = GetColorLookup();
  const std::vector<TKroKeyFrame*>& frames = Props->KeyFrames;
  const bool colorKeys =
      std::any_of(frames.begin(), frames.end(), [](TKroKeyFrame* k) { return k->HasGroup(pgColor); });
  if (GradeWrappers.size() < frames.size()) GradeWrappers.resize(frames.size(), nullptr);
  for (size_t i = 0; i < frames.size(); ++i) {
    TObjectFilter* chain = frames[i]->Filters;
    // A frame that already has a wrapper is not skipped even when its filters are gone, so that
    // SetGrading replaces the old chain with null.
    if (!chain && !lookup && !GradeWrappers[i]) continue;
    // Without any colour key the filter chains are ignored, though a colour lookup still takes
    // effect.
    if (!colorKeys) chain = nullptr;
    if (GradeWrappers[i])
      GradeWrappers[i]->SetGrading(chain);
    else
      GradeWrappers[i] = Create<TColorGradeWrapper>(chain);
  }
  const TKroSegment& s = Props->Segments[pgColor];
  const int32_t n = static_cast<int32_t>(frames.size());
  const int32_t c = s.Prev, d = s.Next;
  if (c < 0 || c >= n || d < 0 || d >= n || (!colorKeys && !lookup)) return;
  TObjectFilter* a = frames[static_cast<size_t>(c)]->Filters;
  TObjectFilter* b = frames[static_cast<size_t>(d)]->Filters;
  // Both textures are requested at one level, the higher of the two chains: levels 2 and 3 give 3
  // for both. A colour lookup forces 3, and below 2 no texture is made.
  const int32_t level = lookup ? 3 : (a || b) ? std::max(GetChainLevel(a), GetChainLevel(b)) : 0;
  if (level < 2 || !drawer || !drawer->Screen) return;
  // When only one side has filters, the other gets a wrapper with a null chain, so the blend has a
  // texture at both ends.
  for (int32_t i : {c, d})
    if (!GradeWrappers[static_cast<size_t>(i)]) GradeWrappers[static_cast<size_t>(i)] = Create<TColorGradeWrapper>(nullptr);
  params.LutA = GradeWrappers[static_cast<size_t>(c)]->GetTexture(drawer->Screen, level, lookup);
  params.LutB = GradeWrappers[static_cast<size_t>(d)]->GetTexture(drawer->Screen, level, lookup);
  params.Intensity = static_cast<float>(s.T);
  params.Kind = level == 3 ? 1 : 2;
}

// Projects the four corners towards the slide's eye point. An object outside a slide assumes an
// eye over the middle of its size, one object height in front.
void TKroObject::GetScreenCorners(TFloatPoint* points, float bevel) {
  T3DPoint corners[4];
  GetCorners(corners, bevel);
  TKroSlide* slide = GetSlide();
  const T3DPoint eye = slide ? slide->EyePoint() : T3DPoint{Size.x / 2, Size.y / 2, -Size.y};
  for (int i = 0; i < 4; ++i) {
    const T3DPoint p = PerspectiveProject(corners[i], eye, DepthFactor);
    points[i] = TFloatPoint{p.x, p.y};
  }
}

bool TKroObject::UsesOpacity() { return NestedOpacity && (!Children.empty() || ShadowEnabled); }

// The slide itself is excluded, because reaching this version on the slide and asking the slide
// again could recurse without end.
double TKroObject::KeyPointTime(int32_t anchor) {
  TKroSlide* slide = GetSlide();
  return slide && slide != static_cast<TKroObject*>(this) ? slide->KeyPointTime(anchor) : 0;
}

TFloatPoint TKroObject::GetParentSize() { return Parent ? Parent->Size : Size; }

// An object without a parent is placed in the plain world axes with the origin at zero.
TBasis3F TKroObject::GetParentBasis() {
  if (Parent) return Parent->Basis;
  TBasis3F b;
  SetupBasis3F(b, T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return b;
}

void TKroObject::DrawContent(T3DDrawer*) {}

// The request climbs the parents; a parentless object answers null here, so a detached subtree has
// no host.
TKroSlideHost* TKroObject::GetHost() { return Parent ? Parent->GetHost() : nullptr; }

// Only the topmost object is tested, and the walk is repeated on each call. Null means the tree is
// not rooted in a slide.
TKroSlide* TKroObject::GetSlide() {
  TKroObject* top = this;
  while (top->Parent) top = top->Parent;
  return top->InheritsFrom(TKroSlide::StaticClassInfo()) ? static_cast<TKroSlide*>(top) : nullptr;
}

void TKroObject::ReadKeys(TKroObjectProps* props) {
  Name = props->ObjName;
  const TIniList* b = props->IniObject;
  std::u16string fit = LowerCase(TIniList::ReadString(b, u"FitMode", u"PlaceInto"));
  // Unknown texts fall back to fitting inside the parent, and likewise to percent for the position
  // mode.
  FitMode = fit == u"none" ? fmNone : fit == u"cover" ? fmCover : fmPlaceInto;
  std::u16string pos = LowerCase(TIniList::ReadString(b, u"PosMode", u"Percent"));
  PosMode = pos == u"absolute" ? pmAbsolute : pmPercent;
  TranspForClick = ReadBoolKey(b, u"TranspForClick", false);
  NestedOpacity = ReadBoolKey(b, u"NestedOpacity", false);
  NestedColorisation = ReadBoolKey(b, u"NestedColorisation", false);
  BlurMode = ReadIntKey(b, u"BlurMode", 0);
  // Texts cast a shadow unless told otherwise; every other kind does not.
  const bool isText = TextObjectClass && ClassInfo() == TextObjectClass;
  // Must precede the colour choice below, which converts the shadow colour through the host's
  // profile only when the shadow is enabled.
  SetShadowEnabled(ReadBoolKey(b, u"ShadowEnable", isText));
  Shadow.Size = static_cast<float>(ReadFloatKey(b, u"ShadowSize", 16));
  ShadowColor = ReadColor24(TIniList::FindValue(b, u"ShadowColor"), TFColor{});
  if (ColorManagementOff || !ShadowEnabled) {
    ShadowDrawColor = ShadowColor;
  } else {
    TKroSlideHost* host = GetHost();
    ShadowDrawColor = host ? TColorProfile::ConvertColor(host->ColorProfile, ShadowColor) : ShadowColor;
  }
  ShadowOpacity = static_cast<float>(ReadFloatKey(b, u"ShadowOpacity", 59));
  SetShadowDistance(static_cast<float>(ReadFloatKey(b, u"ShadowDistance", 1.5)));
  SetShadowAngle(ReadFloatKey(b, u"ShadowAngle", 45));
  Shadow.SetSpreadIndex(ReadIntKey(b, u"ShadowSpreadIndex", 0));
  Shadow3D = ReadBoolKey(b, u"3DShadow", false);
  // 1 hides the back, 2 the front and 3 both: the front test is "2 or more", the back test looks
  // at the lowest bit.
  int32_t hide = ReadIntKey(b, u"HideMode", 0);
  HideWhenFront = hide >= 2;
  HideWhenBack = hide & 1;
  ChildInvis = ReadBoolKey(b, u"ChildInvis", false);
  Action = TIniList::ReadString(b, u"Action", std::u16string());
}

void TKroObject::Load(TKroObjectProps* props, bool) {
  ReadKeys(props);
  CreateChildren();
}

// Rebuilds the list in the order of the property sets, which is also the drawing order. Objects
// that already exist are kept and reloaded in place, so pointers to them stay valid.
void TKroObject::CreateChildren() {
  Children.clear();
  if (!Props) return;
  for (TKroObjectProps* childProps : Props->ChildProps) {
    if (TKroObject* existing = childProps->Object) {
      Children.push_back(existing);
      existing->Load(childProps, true);
      continue;
    }
    // A new object joins Children in its constructor.
    TKroObject* child = CreateObject(childProps->Kind, this, childProps);
    // A kind the factory does not make is left out together with everything below it.
    if (!child) continue;
    childProps->Object = child;
    child->Load(childProps, false);
  }
}

// Key frames are evaluated relative to the slide's SynchStart, but visibility compares the
// unshifted time with the start and end.
void TKroObject::SetTime(double time, bool recurse) {
  TKroSlide* slide = GetSlide();
  if (Props) Props->Evaluate(time - (slide ? slide->SynchStart : 0), false);
  if (recurse)
    for (TKroObject* child : Children) child->SetTime(time, true);
  double start = GetStartTime(), end = GetEndTime();
  // Both ends are inclusive with a small tolerance: for an end of 5, time 5.000005 is still
  // visible. Changed is raised only when visibility flips.
  uint8_t visible = (time - start > -0.00001) && (time - end < 0.00001);
  if (!Changed && VisibleInTime != visible) Changed = 1;
  VisibleInTime = visible;
}

namespace {

double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace

// An object of 400 x 200 in a parent of 800 x 600 gets min(2, 3) = 2 when placed inside. When
// covering, min(0.5, 0.333) is inverted to 3, giving 1200 x 600. The object's own scale is a
// percentage on top.
void TKroObject::ComputeScaleFactors(const TFloatPoint& parent) {
  double f;
  if (FitMode == fmPlaceInto) {
    f = std::min(Ratio(parent.x, Size.x), Ratio(parent.y, Size.y));
  } else {
    // "None" scales as "Cover" does. Against an empty parent (or without an own size)
    // the object keeps its own scale instead of an infinite one.
    double m = std::min(Ratio(Size.x, parent.x), Ratio(Size.y, parent.y));
    f = m == 0 ? 1 : 1 / m;
  }
  ScaleFactorX = GetScaleX() * f * 0.01;
  ScaleFactorY = GetScaleY() * f * 0.01;
}

// The parent must be prepared first, since its Size, Matrix, Basis and Hidden are read here; the
// recursion therefore comes last.
void TKroObject::Prepare(bool recurse) {
  TFloatPoint parent = GetParentSize();
  // Has to happen before the scale factors, which depend on Size.
  if (ReplacesWithEffectBuffer()) {
    if (TKroSlide* slide = GetSlide()) Size = slide->Size;
    UpdateImageLayout();
  }
  ComputeScaleFactors(parent);

  const double k = M_PI / 180;
  double sX = std::sin(GetAngleX() * k), cX = std::cos(GetAngleX() * k);
  double sY = std::sin(GetAngleY() * k), cY = std::cos(GetAngleY() * k);
  double sZ = std::sin(GetAngleZ() * k), cZ = std::cos(GetAngleZ() * k);
  double kx = ScaleFactorX, ky = ScaleFactorY;
  // Each row is one of the object's axes in the parent's space, rotated and scaled. Multiplying by
  // the parent's matrix passes the scale and rotation of all ancestors down.
  double own[3][3] = {
      {kx * cY * cZ, kx * cY * sZ, kx * sY},
      {ky * (sX * sY * cZ - cX * sZ), ky * (sX * sY * sZ + cX * cZ), -ky * sX * cY},
      {-ky * (cX * sY * cZ + sX * sZ), ky * (sX * cZ - cX * sY * sZ), ky * cX * cY},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = own[r][c];
      if (Parent) {
        v = 0;
        for (int i = 0; i < 3; ++i) v += own[r][i] * Parent->Matrix[i][c];
      }
      Matrix[r][c] = static_cast<float>(v);
    }

  TBasis3F parentBasis = GetParentBasis();
  TFloatPoint pos = GetPos();
  T3DPoint local;
  if (PosMode == pmAbsolute) {
    local = {pos.x, pos.y, 0};
  } else {
    // Positions count from the parent's origin in percent of half its size: 100 in a parent 800
    // wide gives 400. Depth is measured by the parent's height in both position modes.
    local = {static_cast<float>(parent.x * pos.x * 0.005), static_cast<float>(parent.y * pos.y * 0.005), 0};
  }
  local.z = static_cast<float>(GetPosZ() * parent.y / 200);
  T3DPoint origin = Basis3FToWorld(parentBasis, local);
  // Basis and offset are overwritten below, so the old ones are kept for the change test.
  TBasis3F previous = Basis;
  TFloatPoint previousOffset = ContentOffset;
  auto row = [&](int r) { return T3DPoint{Matrix[r][0], Matrix[r][1], Matrix[r][2]}; };
  BasisValid = SetupBasis3F(Basis, origin, row(0), row(1), row(2));
  TFloatPoint c = GetCenter();
  // Puts the content around the pivot: for a width of 400, centre 0 starts it at -200, 100 at -400
  // and -100 at 0.
  ContentOffset = {static_cast<float>(-Size.x * c.x * 0.005 - Size.x * 0.5),
                   static_cast<float>(-Size.y * c.y * 0.005 - Size.y * 0.5)};

  if (Props && (Props->Kind == pot_StaticImage || Props->Kind == pot_AniImage || Props->Kind == pot_Video)) {
    BorderWork = BorderRead;
    if (!BorderRead.EnableAspect) BorderWork.Aspect = 0;
    float zoom = GetZoom();
    // Zooming in means a smaller part of the picture: zoom 200 becomes 50. Any zoom or pan turns
    // the crop on, even when the aspect is disabled and set to 0 above.
    BorderWork.Zoom = static_cast<float>(100 / (zoom * 0.01));
    BorderWork.Pan = {GetFrameOffsetX(), GetFrameOffsetY()};
    BorderWork.EnableAspect = BorderRead.EnableAspect || BorderWork.Zoom != 100 || BorderWork.Pan.x != 0 ||
                              BorderWork.Pan.y != 0;
    TPoint natural = GetNaturalSize();
    float border = 0;
    CropRect = CalcBorderLayout(BorderWork, natural.x, natural.y, 1.0, border);
    // The border lies on both sides of the crop: a crop 600 wide with a border of 10 is drawn 620
    // wide.
    DrawnSize = {CropRect.right - CropRect.left + 2 * border, CropRect.bottom - CropRect.top + 2 * border};
  }
  // The crop of this frame is known by now: the downscale level is chosen for it.
  if (ChoosesDownscaleLevel() && MaxResourceSize.x > 0 && MaxResourceSize.y > 0) ChooseDownscaleLevel();

  // Needs the basis set above. An object hidden by its facing takes its whole subtree along only
  // when ChildInvis is set, through the parent's Hidden.
  Hidden = (ChildInvis && !IsFacingVisible()) || (Parent && Parent->Hidden);

  // Basis and offset are compared with the preceding Prepare, the other values with the last
  // CommitState. Changed stays raised until that commit, so several Prepare calls before a draw
  // lose no change.
  if (!Changed) {
    bool same = GetOpacity() == LastOpacity && GetBlur() == LastBlur && !ColorStateChanged() && SameBasis3F(Basis, previous) && ContentOffset.x == previousOffset.x &&
                ContentOffset.y == previousOffset.y && CropRect.left == LastCrop.left &&
                CropRect.top == LastCrop.top && CropRect.right == LastCrop.right &&
                CropRect.bottom == LastCrop.bottom;
    if (!same) Changed = 1;
  }
  if (recurse)
    for (TKroObject* child : Children) child->Prepare(true);
}

bool TKroObject::IsFacingVisible() {
  TKroSlide* slide = GetSlide();
  T3DPoint eye = slide ? slide->EyePoint() : T3DPoint{Size.x / 2, Size.y / 2, -Size.y};
  return IsFrontFacing(Basis, eye) ? !HideWhenFront : !HideWhenBack;
}

// With nested opacity at zero the whole subtree is skipped but still committed, so its pending
// changes do not ask for another redraw.
void TKroObject::DrawTo(T3DDrawer* drawer) {
  if (UsesOpacity() && GetOpacity() == 0) {
    CommitState(true);
    return;
  }
  if (VisibleInTime && IsFacingVisible() && !Hidden) {
    try {
      DrawContent(drawer);
    } catch (const std::exception&) {
      // One object that fails to draw must not take the rest of the slide with it.
    }
  }
  // Runs even when the object was not visible or failed to draw. The children are drawn
  // regardless, as each makes its own visibility test.
  CommitState(false);
  DrawChildren(drawer);
}

void TKroObject::DrawChildren(T3DDrawer* drawer) {
  // Walks a copy, so adding or removing children while drawing does not break the loop.
  for (TKroObject* child : std::vector<TKroObject*>(Children)) {
    if (drawer)
      DrawItemTreeOn(drawer, child);
    else
      child->DrawTo(nullptr);
  }
}

void TKroObject::Update(double time, bool recurse) {
  SetTime(time, recurse);
  Prepare(recurse);
}

// The weakest child decides: 2 only if all children report 2, 0 as soon as one reports 0,
// otherwise 1. Without children the answer is 2.
int32_t TKroObject::GetReadyState(int32_t mode, double time) {
  int32_t state = 2;
  for (TKroObject* child : Children) {
    int32_t c = child->GetReadyState(mode, time);
    state = state == 2 && c == 2 ? 2 : state != 0 && c != 0 ? 1 : 0;
    if (state == 0) break;
  }
  return state;
}

bool TKroObject::IsHitTestForced() {
  TKroSlideHost* host = GetHost();
  return host && host->ObjectCheck ? host->ObjectCheck(this) : false;
}

// Carries the screen point back along the eye ray onto the object's plane and compares it with the
// content rectangle, edges included. The local point is also filled on a miss, except when an
// invalid basis ends the test early.
bool TKroObject::HitTest(const TFloatPoint& screen, TFloatPoint& local) {
  TBasis3F basis = Basis;
  if (!BasisValid) {
    if (!IsHitTestForced()) return false;
    TKroSlide* slide = GetSlide();
    double area = slide ? slide->Size.x * slide->GetScaleX() / 100 * slide->Size.y * slide->GetScaleY() / 100 : 0;
    // Stands in for the missing inverse determinant, using the slide's scaled area: 1000 x 500 at
    // scale 100 gives 1000000 / 500000 = 2.
    basis.InvDet = area != 0 ? 1000000 / area : 0;
  }
  TKroSlide* slide = GetSlide();
  T3DPoint eye = slide ? slide->EyePoint() : T3DPoint{Size.x / 2, Size.y / 2, -Size.y};
  T3DPoint onPlane = UnprojectToPlane(T3DPoint{screen.x, screen.y, 0}, basis, eye, DepthFactor);
  T3DPoint p = BasisToLocal3F(basis, onPlane);
  local = {p.x, p.y};
  return p.x >= ContentOffset.x && p.x <= ContentOffset.x + Size.x && p.y >= ContentOffset.y &&
         p.y <= ContentOffset.y + Size.y;
}

// Children are tried last to first, because the last one is drawn on top, and before the object
// itself. They may lie outside its rectangle, and the filter refusing this object does not stop
// them from being hit.
TKroObject* TKroObject::FindObjectAt(float x, float y, TFloatPoint& local, const THitFilter& filter) {
  for (size_t i = Children.size(); i-- > 0;)
    if (TKroObject* hit = Children[i]->FindObjectAt(x, y, local, filter)) return hit;
  TFloatPoint point;
  if (!HitTest(TFloatPoint{x, y}, point)) return nullptr;
  if (filter && !filter(this)) return nullptr;
  local = point;
  return this;
}

TKroObject* TKroObject::ObjectAtPoint(float x, float y, TFloatPoint& local, bool deep) {
  if (deep) return FindObjectAt(x, y, local, THitFilter());
  return HitTest(TFloatPoint{x, y}, local) ? this : nullptr;
}

// The corners run around the rectangle, so neighbours in the array share an edge;
// AccumulateScreenSize relies on that. The bevel moves each corner outwards along unit axes, so 5
// adds 5 per side whatever the object's scale.
void TKroObject::GetCorners(T3DPoint* corners, float bevel) {
  const TFloatPoint o = ContentOffset;
  const TFloatPoint local[4] = {{o.x, o.y}, {o.x + Size.x, o.y}, {o.x + Size.x, o.y + Size.y}, {o.x, o.y + Size.y}};
  auto unit = [](const T3DPoint& v) {
    double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return len == 0 ? T3DPoint{} : T3DPoint{float(v.x / len), float(v.y / len), float(v.z / len)};
  };
  const T3DPoint ax = unit(Basis.AxisX), ay = unit(Basis.AxisY);
  const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    T3DPoint c = Basis3FToWorld(Basis, T3DPoint{local[i].x, local[i].y, 0});
    if (bevel != 0) {
      c.x += bevel * (sx[i] * ax.x + sy[i] * ay.x);
      c.y += bevel * (sx[i] * ax.y + sy[i] * ay.y);
      c.z += bevel * (sx[i] * ax.z + sy[i] * ay.z);
    }
    corners[i] = c;
  }
}

// Times are appended unsorted, and only exactly equal ones are merged.
void TKroObject::CollectKeyTimes(std::vector<double>& times) {
  if (Props)
    for (TKroKeyFrame* frame : Props->KeyFrames)
      if (std::find(times.begin(), times.end(), frame->Time) == times.end()) times.push_back(frame->Time);
  for (TKroObject* child : Children) child->CollectKeyTimes(times);
}

void TKroObject::ResetMaxSize() {
  MaxScreenWidth = MaxScreenHeight = 0;
  // Starts far away so that the first nearer corner replaces it.
  MinDepth = 1000000;
  for (TKroObject* child : Children) child->ResetMaxSize();
}

// Keeps the largest size and the nearest depth over repeated calls, each reading the basis left by
// the latest Prepare. Opposite edges may differ in length, so the longer counts; a width of 300 at
// zoom 200 counts as 600.
void TKroObject::AccumulateScreenSize() {
  T3DPoint c[4];
  GetCorners(c, 0);
  auto dist = [](const T3DPoint& a, const T3DPoint& b) {
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  double width = std::max(dist(c[2], c[3]), dist(c[0], c[1]));
  double height = std::max(dist(c[1], c[2]), dist(c[0], c[3]));
  MaxScreenWidth = std::max(MaxScreenWidth, GetZoom() * width * 0.01);
  MaxScreenHeight = std::max(MaxScreenHeight, GetZoom() * height * 0.01);
  for (const T3DPoint& p : c) MinDepth = std::min<double>(MinDepth, p.z);
  for (TKroObject* child : Children) child->AccumulateScreenSize();
}

void TKroObject::ApplyMaxSize(bool track, bool& changed) {
  TKroSlide* slide = GetSlide();
  double e = (slide ? slide->EyePoint().z : -Size.y) / DepthFactor;
  // Perspective magnification at the nearest depth: with the eye at -1000 and a depth of -500 it
  // is 1 / (1 - 0.5) = 2. At or behind the eye the formula has no use, so 10 is taken.
  double k = MinDepth <= e ? 10 : 1 / (1 - MinDepth / e);
  // From here on MinDepth holds the magnification instead of a depth, so ResetMaxSize must run
  // before sizes are accumulated again.
  MinDepth = k;
  TFloatPoint size{static_cast<float>(MaxScreenWidth * k), static_cast<float>(MaxScreenHeight * k)};
  // Once changed is true it stays so for the rest of the walk: every object visited later is
  // notified too, even if its own size is the same.
  if (!track || changed) {
    MaxResourceSize = size;
  } else {
    if (std::fabs(size.x - MaxResourceSize.x) > 0.000001 || std::fabs(size.y - MaxResourceSize.y) > 0.000001)
      changed = true;
    MaxResourceSize = size;
  }
  if (changed) MaxSizeChanged();
  for (TKroObject* child : Children) child->ApplyMaxSize(track, changed);
}

void TKroObject::ChooseDownscaleLevel() {
  TKroSlideHost* host = GetHost();
  const double scale = host ? host->PixelScale : 1;
  auto wanted = [&](float size) {
    const double v = std::nearbyint(static_cast<double>(size) * scale);
    // Limited before the cast, since converting a double outside the int range is undefined; the
    // lower bound keeps at least one pixel.
    return v >= 2147483647.0 ? 2147483647 : std::max<int32_t>(1, static_cast<int32_t>(v));
  };
  const int32_t w = wanted(MaxResourceSize.x), h = wanted(MaxResourceSize.y);
  int32_t level = 0;
  // Animated pictures, and sizes at the limit, stay at level 0 unless a preloaded level raises
  // them.
  if (!IsAnimated() && w < 2147483647 && h < 2147483647) {
    const TSize crop{static_cast<int32_t>(std::nearbyint(CropRect.right - CropRect.left)),
                     static_cast<int32_t>(std::nearbyint(CropRect.bottom - CropRect.top))};
    level = GetMipLevelForSize(crop, w, h);
  }
  const int32_t preloaded = GetPreloadedLevel();
  // A preloaded level is a lower bound: with 2 preloaded, a computed 1 becomes 2. Values below 1
  // have no effect.
  if (preloaded >= 1 && level < preloaded) level = preloaded;
  DownscaleLevel = level;
}

// Records the state just drawn or skipped as the base for the next comparison in Prepare and
// ColorStateChanged, then clears both flags. Calling it before the changes are drawn would lose
// them.
void TKroObject::CommitState(bool recurse) {
  LastOpacity = GetOpacity();
  LastBlur = GetBlur();
  LastCrop = CropRect;
  LastColorKey = HasColorKeyNow();
  if (Props) {
    LastColorFraction = Props->Segments[pgColor].T;
    LastColorIndex = Props->Segments[pgColor].Prev;
  }
  Changed = 0;
  ContentChanged = 0;
  if (Props) Props->MarkKeyFramesSeen();
  if (recurse)
    for (TKroObject* child : Children) child->CommitState(true);
}

}  // namespace qv
