#include "scene/KroObject.h"

#include <algorithm>
#include <cmath>

#include "core/Exceptions.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "render3d/Screen3D.h"
#include "scene/KroSlide.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"

namespace qv {

TCreateObjectHook CreateObjectHook = nullptr;

namespace {

// The kinds this library makes itself; box, image, text and button objects join here
// as their modules arrive.
TKroObject* CreateBaseObject(TKroObjectType, TKroObject*, TKroObjectProps*) { return nullptr; }

}  // namespace

void InitObjectFactory() { CreateObjectHook = &CreateBaseObject; }
void FinalizeObjectFactory() { CreateObjectHook = nullptr; }

TKroObject* CreateObject(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
  return CreateObjectHook ? CreateObjectHook(kind, parent, props) : nullptr;
}

int32_t ReadIntKey(const TIniList* block, const std::u16string& key, int32_t def) {
  TIniItem* item = TIniList::FindValue(block, key);
  return item ? TextToIntDef(item->GetString(), def) : def;
}

double ReadFloatKey(const TIniList* block, const std::u16string& key, double def) {
  TIniItem* item = TIniList::FindValue(block, key);
  if (!item) return def;
  std::u16string text = item->GetString();
  if (text.empty()) return def;
  return TextToFloatAnySep(text);
}

bool ReadBoolKey(const TIniList* block, const std::u16string& key, bool def) {
  TIniItem* item = TIniList::FindValue(block, key);
  if (!item) return def;
  std::u16string text = item->GetString();
  return text == u"1" ? true : text == u"0" ? false : def;
}

TKroObject::TKroObject(TKroObject* parent, TKroObjectProps* props) {
  Parent = parent;
  Props = props;
  if (props) props->Object = this;
  if (parent) parent->AddChild(this);
  Shadow.SetSpreadIndex(0);
  Shadow.SetTextFlag(false);
  Shadow.Size = 16;
}

void TKroObject::AfterConstruction() {
  TKroParams::AfterConstruction();
  InitDefaults();
}

void TKroObject::Destroy() {
  if (Props && Props->Object == this) Props->Object = nullptr;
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

void TKroObject::AddChild(TKroObject* child) { Children.push_back(child); }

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

void TKroObject::SetShadowEnabled(bool value) {
  if (ShadowEnabled != static_cast<uint8_t>(value)) {
    ShadowEnabled = value;
    ContentChanged = 1;
  }
}

void TKroObject::SetShadowDistance(float value) {
  if (ShadowDistance != value) {
    ShadowDistance = value;
    ContentChanged = 1;
  }
}

void TKroObject::SetShadowAngle(double value) {
  if (ShadowAngle != value) {
    ShadowAngle = value;
    ContentChanged = 1;
  }
}

bool TKroObject::HasContent() {
  if (Changed || ContentChanged) return true;
  for (TKroObject* child : Children)
    if (child->HasContent()) return true;
  return false;
}

float TKroObject::GetOpacity() {
  TKroSlide* slide = GetSlide();
  float opacity = TKroParams::GetOpacity();
  return slide ? static_cast<float>(slide->SlideOpacity() * opacity / 100) : opacity;
}

bool TKroObject::UsesOpacity() { return NestedOpacity && (!Children.empty() || ShadowEnabled); }

double TKroObject::KeyPointTime(int32_t anchor) {
  TKroSlide* slide = GetSlide();
  return slide && slide != static_cast<TKroObject*>(this) ? slide->KeyPointTime(anchor) : 0;
}

TFloatPoint TKroObject::GetParentSize() { return Parent ? Parent->Size : Size; }

TBasis3F TKroObject::GetParentBasis() {
  if (Parent) return Parent->Basis;
  TBasis3F b;
  SetupBasis3F(b, T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return b;
}

void TKroObject::DrawContent(T3DDrawer*) {}

TKroSlideHost* TKroObject::GetHost() { return Parent ? Parent->GetHost() : nullptr; }

TKroSlide* TKroObject::GetSlide() {
  TKroObject* top = this;
  while (top->Parent) top = top->Parent;
  return top->InheritsFrom(TKroSlide::StaticClassInfo()) ? static_cast<TKroSlide*>(top) : nullptr;
}

void TKroObject::ReadKeys(TKroObjectProps* props) {
  Name = props->ObjName;
  const TIniList* b = props->IniObject;
  std::u16string fit = LowerCase(TIniList::ReadString(b, u"FitMode", u"PlaceInto"));
  FitMode = fit == u"none" ? fmNone : fit == u"cover" ? fmCover : fmPlaceInto;
  std::u16string pos = LowerCase(TIniList::ReadString(b, u"PosMode", u"Percent"));
  PosMode = pos == u"absolute" ? pmAbsolute : pmPercent;
  TranspForClick = ReadBoolKey(b, u"TranspForClick", false);
  NestedOpacity = ReadBoolKey(b, u"NestedOpacity", false);
  NestedColorisation = ReadBoolKey(b, u"NestedColorisation", false);
  BlurMode = ReadIntKey(b, u"BlurMode", 0);
  // Texts cast a shadow unless told otherwise; every other kind does not.
  bool isText = std::string(ClassName()) == "TKroText";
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
    if (!child) continue;
    childProps->Object = child;
    child->Load(childProps, false);
  }
}

void TKroObject::SetTime(double time, bool recurse) {
  TKroSlide* slide = GetSlide();
  if (Props) Props->Evaluate(time - (slide ? slide->SynchStart : 0), false);
  if (recurse)
    for (TKroObject* child : Children) child->SetTime(time, true);
  double start = GetStartTime(), end = GetEndTime();
  uint8_t visible = (time - start > -0.00001) && (time - end < 0.00001);
  if (!Changed && VisibleInTime != visible) Changed = 1;
  VisibleInTime = visible;
}

namespace {

double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace

void TKroObject::Prepare(bool recurse) {
  TFloatPoint parent = GetParentSize();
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

  const double k = M_PI / 180;
  double sX = std::sin(GetAngleX() * k), cX = std::cos(GetAngleX() * k);
  double sY = std::sin(GetAngleY() * k), cY = std::cos(GetAngleY() * k);
  double sZ = std::sin(GetAngleZ() * k), cZ = std::cos(GetAngleZ() * k);
  double kx = ScaleFactorX, ky = ScaleFactorY;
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
    local = {static_cast<float>(parent.x * pos.x * 0.005), static_cast<float>(parent.y * pos.y * 0.005), 0};
  }
  local.z = static_cast<float>(GetPosZ() * parent.y / 200);
  T3DPoint origin = Basis3FToWorld(parentBasis, local);
  TBasis3F previous = Basis;
  TFloatPoint previousOffset = ContentOffset;
  auto row = [&](int r) { return T3DPoint{Matrix[r][0], Matrix[r][1], Matrix[r][2]}; };
  BasisValid = SetupBasis3F(Basis, origin, row(0), row(1), row(2));
  TFloatPoint c = GetCenter();
  ContentOffset = {static_cast<float>(-Size.x * c.x * 0.005 - Size.x * 0.5),
                   static_cast<float>(-Size.y * c.y * 0.005 - Size.y * 0.5)};

  if (Props && (Props->Kind == pot_StaticImage || Props->Kind == pot_AniImage || Props->Kind == pot_Video)) {
    BorderWork = BorderRead;
    if (!BorderRead.EnableAspect) BorderWork.Aspect = 0;
    float zoom = GetZoom();
    BorderWork.Zoom = static_cast<float>(100 / (zoom * 0.01));
    BorderWork.Pan = {GetFrameOffsetX(), GetFrameOffsetY()};
    BorderWork.EnableAspect = BorderRead.EnableAspect || BorderWork.Zoom != 100 || BorderWork.Pan.x != 0 ||
                              BorderWork.Pan.y != 0;
    TPoint natural = GetNaturalSize();
    float border = 0;
    CropRect = CalcBorderLayout(BorderWork, natural.x, natural.y, 1.0, border);
    DrawnSize = {CropRect.right - CropRect.left + 2 * border, CropRect.bottom - CropRect.top + 2 * border};
  }

  Hidden = (ChildInvis && !IsFacingVisible()) || (Parent && Parent->Hidden);

  if (!Changed) {
    bool same = GetOpacity() == LastOpacity && SameBasis3F(Basis, previous) && ContentOffset.x == previousOffset.x &&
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
  CommitState(false);
  for (TKroObject* child : std::vector<TKroObject*>(Children)) {
    if (drawer)
      drawer->DrawItemTree(child);
    else
      child->DrawTo(nullptr);
  }
}

void TKroObject::Update(double time, bool recurse) {
  SetTime(time, recurse);
  Prepare(recurse);
}

void TKroObject::CommitState(bool recurse) {
  LastOpacity = GetOpacity();
  LastCrop = CropRect;
  Changed = 0;
  ContentChanged = 0;
  if (Props) Props->MarkKeyFramesSeen();
  if (recurse)
    for (TKroObject* child : Children) child->CommitState(true);
}

}  // namespace qv
