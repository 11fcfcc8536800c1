// Scene objects: every visible thing of a slide is a draw item bound to a property set
// that holds its key frames and current animated values. The base places the object in
// 3D for the current time (fit, position, centre, rotation, scale), keeps its time
// window and hiding rules, its shadow settings and the tree of its children, and
// remembers what was drawn so unchanged frames are not redrawn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "scene/BorderLayout.h"
#include "scene/ObjectProps.h"
#include "slide_render/DrawItem.h"
#include "slide_render/ShadowParams.h"

namespace qv {

class TBitmap;
class TColorGradeWrapper;
class TImage;
class THostTaskQueue;
class TShadow;
class TKroSlide;
class TKroSlideHost;
class T3DDrawer;

enum TFitMode : uint8_t { fmNone = 0, fmPlaceInto = 1, fmCover = 2 };
enum TPosMode : uint8_t { pmAbsolute = 0, pmPercent = 1 };

// A draw item whose drawing values come from a property set (not owned).
class TKroParams : public TDrawItem {
  QV_CLASS(TKroParams, TDrawItem)
 public:
  float GetOpacity() override { return Value(0); }
  TFloatPoint GetPos() const { return {Value(1), Value(2)}; }
  float GetPosZ() const { return Value(3); }
  float GetScaleX() const { return Value(4); }
  float GetScaleY() const { return Value(5); }
  float GetAngleZ() const { return Value(6); }
  float GetAngleX() const { return Value(7); }
  float GetAngleY() const { return Value(8); }
  TFloatPoint GetCenter() const { return {Value(9), Value(10)}; }
  float GetZoom() const { return Value(14); }
  float GetFrameOffsetX() const { return Value(15); }
  float GetFrameOffsetY() const { return Value(16); }
  virtual void Prepare(bool recurse) = 0;
  virtual double KeyPointTime(int32_t anchor) = 0;

  TKroObjectProps* Props = nullptr;

 protected:
  float Value(int32_t index) const { return Props ? Props->Values[index] : KroProps[index].Default; }
};

class TKroObject : public TKroParams {
  QV_CLASS(TKroObject, TKroParams)
 public:
  TKroObject(TKroObject* parent, TKroObjectProps* props);
  void AfterConstruction() override;
  void Destroy() override;

  // Drawing, as the slide drawer asks.
  bool HasContent() override;
  float GetOpacity() override;
  bool UsesOpacity() override;
  void DrawTo(T3DDrawer* drawer) override;
  // The placement-changed flag is the draw item's Changed.
  bool PlacementChanged() const { return Changed != 0; }
  // Blur: the property set's Blur times the slide's width; kind, bokeh and direction.
  float GetBlurAmount() override;
  float GetBlur() { return GetBlurAmount(); }
  int32_t GetBlurKind() override { return BlurMode; }
  double GetBlurParamA() override;
  double GetBlurParamB() override;
  // A colour layer for nested colourisation of children or shadow.
  bool HasColorGrade() override;
  // The two key frames' grading lookups around the current time, mixed by its fraction.
  void GetColorGrade(TColorGradeParams& params, T3DDrawer* drawer) override;
  virtual bool IsRefreshForced();
  // Between frames: video objects take up newly decoded frames.
  virtual void UpdateFrames();
  // Video objects ask for the frames of the time (and of an alternative time) ahead.
  virtual void PrefetchFrames(T3DDrawer* drawer, double time, double altTime);
  // Textures uploaded ahead of the first draw (the kinds upload theirs, then the base
  // passes the call on).
  virtual void Preload(T3DDrawer* drawer);
  // The object's own colour conversion (video), nil for most kinds.
  virtual TBitmap* GetColorLookup() { return nullptr; }
  // A key frame with colour filters is in effect now; the colour state differs from the
  // one last drawn.
  bool HasColorKeyNow();
  bool ColorStateChanged();
  // The four corners of GetCorners projected onto the screen from the slide's eye.
  void GetScreenCorners(TFloatPoint* points, float bevel);

  // What the kinds add to the common placement (image and text objects).
  // The sizing pass raised the largest on-screen size: a text renders again.
  virtual void MaxSizeChanged() {}
  // An image standing for the slide-effect buffer takes the slide's size every frame.
  virtual bool ReplacesWithEffectBuffer() { return false; }
  virtual void UpdateImageLayout() {}
  // The fit of the object's size into its parent, times its scale (texts scale by height).
  virtual void ComputeScaleFactors(const TFloatPoint& parent);
  // Image objects pick a downscale level from the largest size they will be shown at.
  virtual bool ChoosesDownscaleLevel() { return false; }
  virtual bool IsAnimated() { return false; }
  virtual int32_t GetPreloadedLevel() { return 0; }
  // Buttons and texts with an action change their look under the pointer (0 normal,
  // 1 hover, 2 pressed).
  virtual bool HasPointerStates() { return false; }
  virtual void SetPointerState(int32_t /*state*/) {}
  // Images (and videos) numbered for the text macros: true with their file and size.
  virtual bool GetIndexedMedia(int32_t& /*index*/, std::u16string& /*fileName*/, TPoint& /*mediaSize*/) {
    return false;
  }
  // GetName: the property set's GUID, under which background tasks are filed.
  std::u16string GetName() const;

  void Prepare(bool recurse) override;
  double KeyPointTime(int32_t anchor) override;
  virtual TFloatPoint GetParentSize();
  virtual TBasis3F GetParentBasis();
  virtual void DrawContent(T3DDrawer* drawer);
  // The children in order (each through the drawer's item-tree pass when there is a drawer).
  void DrawChildren(T3DDrawer* drawer);
  virtual void CreateChildren();
  virtual void ReadKeys(TKroObjectProps* props);
  virtual void Load(TKroObjectProps* props, bool reread);
  virtual void SetTime(double time, bool recurse);
  virtual void InitDefaults() {}
  virtual TPoint GetNaturalSize() { return TPoint{0, 0}; }
  virtual TKroSlideHost* GetHost();
  virtual TKroSlide* GetSlide();
  virtual void Update(double time, bool recurse);
  virtual void CommitState(bool recurse);
  // 2 ready, 1 usable, 0 not ready; the children's answers combined.
  virtual int32_t GetReadyState(int32_t mode, double time);
  // The screen point cast onto the object's plane; local gets the point in its basis.
  virtual bool HitTest(const TFloatPoint& screen, TFloatPoint& local);
  virtual bool IsHitTestForced();
  using THitFilter = TMethod<bool(TKroObject* object)>;
  // The topmost object of the subtree under the point (children before their parent).
  TKroObject* FindObjectAt(float x, float y, TFloatPoint& local, const THitFilter& filter);
  TKroObject* ObjectAtPoint(float x, float y, TFloatPoint& local, bool deep);

  // The four world corners of the content, each moved outward by bevel.
  void GetCorners(T3DPoint* corners, float bevel);
  // Sizing pass over a slide's key times: the largest on-screen size ever reached.
  void CollectKeyTimes(std::vector<double>& times);
  void ResetMaxSize();
  void AccumulateScreenSize();
  void ApplyMaxSize(bool track, bool& changed);

  void AddChild(TKroObject* child);
  void RemoveChild(TKroObject* child);
  int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
  TKroObject* GetChild(int32_t index) const;
  int32_t IndexInParent() const;
  void SetShadowEnabled(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);
  void SetSize(float width, float height) { Size = {width, height}; }
  virtual TFloatPoint GetSize() const { return Size; }
  // Splitters divide a slide's objects: inside a transition's layers only those after the
  // first splitter are drawn.
  virtual bool IsSplitter() const { return false; }
  // Pressed or checked state of buttons and check boxes.
  virtual void SetChecked(bool value) { Checked = value; }
  bool IsFacingVisible();
  double GetStartTime() { return KeyPointTime(0) + (Props ? Props->GetDeltaTime(0) : 0); }
  double GetEndTime() { return KeyPointTime(3) - (Props ? Props->GetDeltaTime(1) : 0); }

  std::vector<TKroObject*> Children;  // owned
  TByteString Name;
  uint8_t TranspForClick = 0;
  std::u16string Action;
  uint8_t ShadowEnabled = 0;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  TFColor ShadowColor{};
  float ShadowOpacity = 59;
  TShadowParams Shadow;
  uint8_t Shadow3D = 0;
  TFColor ShadowDrawColor{};
  double ScaleFactorX = 0, ScaleFactorY = 0;
  uint8_t HideWhenFront = 0, HideWhenBack = 0, ChildInvis = 0;
  int32_t BlurMode = 0;
  float Matrix[3][3] = {};
  TFloatPoint Size;
  TKroObject* Parent = nullptr;  // not counted
  TFloatPoint ContentOffset;
  uint8_t VisibleInTime = 0;
  float LastOpacity = -1, LastBlur = -1;
  TFloatRect LastCrop;
  TBasis3F Basis;
  uint8_t BasisValid = 0;
  uint8_t Checked = 0;
  uint8_t Hidden = 0;
  uint8_t NestedOpacity = 0, NestedColorisation = 0;
  TBorderParams BorderRead, BorderWork;
  TFloatRect CropRect;
  TFloatPoint DrawnSize;
  double MaxScreenWidth = 0, MaxScreenHeight = 0;
  double MinDepth = 1000000;
  TFloatPoint MaxResourceSize;
  void ChooseDownscaleLevel();
  void CancelSubtreeTasks(THostTaskQueue* queue);
  TFitMode FitMode = fmPlaceInto;
  TPosMode PosMode = pmPercent;
  std::vector<TColorGradeWrapper*> GradeWrappers;  // owned, one slot per key frame (nil allowed)
  double LastColorFraction = 0;
  int32_t LastColorIndex = -1;
  uint8_t LastColorKey = 0;
  // Chosen by Prepare for image objects (ChoosesDownscaleLevel).
  int32_t DownscaleLevel = 0;
  uint8_t Pressed = 0;  // pressed by the pointer and not yet released

 protected:
  // Sets field to value; when that changes it, raises flag (the item's Changed or
  // ContentChanged) and answers true. same, when given, decides what is unchanged.
  template <class T>
  static bool ChangeValue(T& field, const T& value, uint8_t& flag, bool (*same)(const T&, const T&)) {
    if (same(field, value)) return false;
    field = value;
    flag = 1;
    return true;
  }
  template <class T>
  static bool ChangeValue(T& field, const T& value, uint8_t& flag) {
    return ChangeValue<T>(field, value, flag, [](const T& a, const T& b) { return a == b; });
  }
  // The end of a background shadow task: made takes the task's shadow image (when there
  // is one) and replaces the shadow held in slot; flag is raised and the slide told.
  void AdoptShadowTaskResult(TShadow*& slot, TShadow* made, TImage* shadowImage, uint8_t& flag);
};

// The object class factory: a chain of links, each asked first for the kinds it makes
// and passing the others to the link installed before it.
using TCreateObjectHook = TKroObject* (*)(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props);
extern TCreateObjectHook CreateObjectHook;
// nil for a kind no link makes.
TKroObject* CreateObject(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props);

// A link that makes T for the given kinds: Install puts it in front of the chain (once),
// Remove takes it out again when it is still in front.
template <class T, TKroObjectType... Kinds>
struct TObjectFactoryLink {
  static inline TCreateObjectHook Previous = nullptr;
  static TKroObject* Make(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
    if (((kind == Kinds) || ...)) return Create<T>(parent, props);
    return Previous ? Previous(kind, parent, props) : nullptr;
  }
  static void Install() {
    if (CreateObjectHook == &Make) return;
    Previous = CreateObjectHook;
    CreateObjectHook = &Make;
  }
  static void Remove() {
    if (CreateObjectHook == &Make) CreateObjectHook = Previous;
    Previous = nullptr;
  }
};

// The class of slide text objects, set by the factory's first link (which makes texts); nil
// while none is. An object of exactly this class casts a shadow unless told otherwise.
extern const TClassInfo* TextObjectClass;

// Installs the first link of the chain (the kinds of this library) and removes it.
void InitObjectFactory();
void FinalizeObjectFactory();

// Keys of an object block read with their defaults.
int32_t ReadIntKey(const TIniList* block, const std::u16string& key, int32_t def);
double ReadFloatKey(const TIniList* block, const std::u16string& key, double def);
bool ReadBoolKey(const TIniList* block, const std::u16string& key, bool def);

}  // namespace qv
