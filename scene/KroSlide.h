// The root object of one slide: its timing on the show's time line, its background and
// the perspective eye point every object of the slide is seen from.
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "scene/ActionCommands.h"
#include "scene/KroObject.h"

namespace qv {

class TImage;
class TIniList;
class TKroFilter;
class TSysBitmap;

struct TSlideBackground {
  uint8_t Kind = 0;  // 0 solid, 1 and 2 the two gradient directions, 3 tiled image
  std::u16string FileName;
  float SizePercent = 100;
  TFColor Color1{}, Color2{};
  TFColor DisplayColor1{}, DisplayColor2{};
};

class TKroSlide : public TKroObject {
  QV_CLASS(TKroSlide, TKroObject)
 public:
  TKroSlide(TKroSlideHost* host, int32_t loopIndex, void* producer);
  void Destroy() override;

  // Reads timing, scaling, background and the object tree of a slide section.
  void LoadSlide(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, int32_t index,
                 double inTransition, double outTransition, bool dialog);
  // With copy the slide keeps private copies of the three sections and reads those.
  void LoadSlide(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, bool copy, int32_t index,
                 double inTransition, double outTransition, bool dialog);
  void LoadBackground(TIniList* mainSection, TIniList* slideSection);

  // Background, hook, then the children.
  void DrawTo(T3DDrawer* drawer) override;
  // Runs the whole-slide sizing pass once, then places the slide.
  void Prepare(bool recurse) override;
  // Steps through every key time of the tree and tells each object the largest size it
  // will be shown at (track unset: only the sizes, nobody re-renders).
  void PrepareWholeSlide(bool track = true);
  // Once per drawer: the whole slide prepared, the background picture and the objects'
  // textures uploaded, a custom transition's resource made.
  void Preload(T3DDrawer* drawer) override;
  // The tiled background picture for a W x H slide (not the caller's reference) and the
  // size of one tile; nil when there is no picture.
  TImage* PrepareBackgroundImage(float width, float height, TFloatPoint& tile);
  void DrawBackground(T3DDrawer* drawer);

  double KeyPointTime(int32_t anchor) override;
  TFloatPoint GetParentSize() override { return Size; }
  TBasis3F GetParentBasis() override;
  void SetTime(double time, bool recurse) override;
  // The slide itself is never hit; its objects are.
  bool HitTest(const TFloatPoint&, TFloatPoint&) override { return false; }
  TKroSlideHost* GetHost() override { return Host; }
  TKroSlide* GetSlide() override { return this; }
  void Update(double time, bool recurse) override;
  virtual double SlideOpacity() { return 100.0; }
  T3DPoint EyePoint() const { return {Size.x / 2, Size.y / 2, -Size.y}; }

  TKroSlideHost* Host = nullptr;  // counted
  void* Producer = nullptr;       // not owned
  int32_t LoopIndex = 0;
  int32_t SlideIndex = 0;
  double SynchStart = 0, SynchEnd = 0;
  double InTransition = 0, OutTransition = 0;
  double RelativeTime = 0;
  double LastTime = -1;
  TSlideBackground Background;
  uint8_t Prepared = 0;
  uint8_t ForceRefresh = 0;
  TFloatPoint PreparedSize;
  uint8_t Stepping = 0;  // inside the sizing pass: Prepare does not start it again
  // The scaling of the key frames made for another slide length; 0 when none.
  float KeyScale = 0;
  TKroFilter* Transition = nullptr;       // owned: the incoming transition
  std::vector<TImage*> BackgroundImages;  // owned, at most 2, newest last
  TSysBitmap* BackgroundLut = nullptr;    // owned: the background picture's colour conversion
  // Private copies of [Main], the slide's section and [Times] (copy option only); owned.
  TIniList* MainSection = nullptr;
  TIniList* SlideSection = nullptr;
  TIniList* TimesSection = nullptr;
  std::vector<std::u16string> BackgroundKeys;  // the key of each background image
  T3DDrawer* LastDrawer = nullptr;             // counted: the drawer the resources were prepared for
  // Called after the background is drawn.
  TMethod<void(TKroSlide* slide, T3DDrawer* drawer)> DrawHook;
  // Objects call it after a background task replaced one of their pictures; nothing in
  // the library installs it.
  TMethod<void()> ChangeCallback;
};

// Pointer handling of in-show buttons.
enum TPointerEventKind : uint8_t { peMove = 0, pePress = 1, peRelease = 2 };
// Buttons and texts of the subtree back to their normal look (depth first).
void ResetPointerStates(TKroObject* object);
// The object hit at (x, y), skipping objects transparent for clicks, or nil; its look
// follows the event and a release of the pressed object hands out its action record
// (otherwise the no-action record). Only the shift states 0 and 16 (pressed look) are handled.
TKroObject* PointerEvent(TKroSlide* slide, uint32_t shift, float x, float y, int32_t button, TPointerEventKind kind,
                         TKroActionInfo& action, bool enabled);

// The first image of the tree (depth first) with an image index, and the one with a given
// index: file name and loaded size. Chained hooks like the class factory.
using TFindIndexedImageHook = TKroObject* (*)(TKroObject* object, std::u16string& fileName, TPoint& mediaSize);
using TFindImageByIndexHook = TKroObject* (*)(TKroObject* object, int32_t index, std::u16string& fileName,
                                             TPoint& mediaSize);
extern TFindIndexedImageHook FindFirstIndexedImageHook;
extern TFindImageByIndexHook FindImageByIndexHook;
TKroObject* FindFirstIndexedImage(TKroObject* object, std::u16string& fileName, TPoint& mediaSize);
TKroObject* FindImageByIndex(TKroObject* object, int32_t index, std::u16string& fileName, TPoint& mediaSize);
void InitSlideHooks();
void FinalizeSlideHooks();

}  // namespace qv
