/*
 * Runs one slide of a show as the root of its object tree: loads timing, background and objects
 * from ini sections, finds the largest size each child reaches, and draws background and children
 * in order. Loading fixes the synch times first, because key frames, the sizing pass and relative
 * time are all measured from them. The first Prepare steps the tree through its key times and
 * returns it to the current time before the children's sizes are applied. Background pictures go
 * through a small cache owned by the slide. Free functions turn pointer events into object states
 * and actions, and search the tree for numbered images through replaceable hooks.
 */
#include "scene/KroSlide.h"

#include <algorithm>
#include <cmath>

#include "core/Exceptions.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render3d/ColorGradeGenerator.h"
#include "scene/ColorGradeWrapper.h"
#include "scene/DrawerCalls.h"
#include "scene/FileAccessor.h"
#include "scene/SlideHost.h"
#include "scene/TreeUtils.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/EffectFactory.h"
#include "slide_render/Transitions.h"

namespace qv {

namespace {

// A colour key as the project stores it: a Windows colour value (0x00BBGGRR).
TFColor ReadWinColor(const TIniList* section, const std::u16string& key) {
  uint32_t v = static_cast<uint32_t>(ReadIntKey(section, key, 0));
  // The parts are taken in the order blue, green, red: 0x00FF8000 gives 255, 128, 0. A missing key
  // reads as 0, which is black.
  return TFColor{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

TIniList* CopySection(TIniList* section) {
  return section ? static_cast<TIniList*>(section->Clone()) : nullptr;
}

void FreeSection(TIniList*& section) {
  if (section) TRefObject::Free(section);
  section = nullptr;
}

// At most 6 decimals, trailing zeros (and a bare point) removed.
std::u16string PercentText(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(value));
  std::string text = buffer;
  // The zero stripping stops at the point, so 100.000000 becomes "100." and then "100", while
  // 33.500000 becomes "33.5".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return std::u16string(text.begin(), text.end());
}

}  // namespace

TKroSlide::TKroSlide(TKroSlideHost* host, int32_t loopIndex, void* producer)
    : TKroObject(nullptr, new TKroObjectProps()), Host(host), Producer(producer), LoopIndex(loopIndex) {
  // This reference is given back at the end of Destroy.
  if (Host) TRefObject::AddRef(Host);
  // A slide never reads the common object keys: its Pos moves it in slide units.
  PosMode = pmAbsolute;
}

void TKroSlide::Destroy() {
  if (Transition) TRefObject::Free(Transition);
  Transition = nullptr;
  if (BackgroundLut) TRefObject::Free(BackgroundLut);
  BackgroundLut = nullptr;
  for (TImage* image : BackgroundImages) TRefObject::Free(image);
  BackgroundImages.clear();
  BackgroundKeys.clear();
  if (LastDrawer) TRefObject::Release(LastDrawer);
  LastDrawer = nullptr;
  // Held in locals because both are released only after the base has been torn down.
  TKroObjectProps* props = Props;
  TKroSlideHost* host = Host;
  TKroObject::Destroy();
  Host = nullptr;
  // The property set's blocks may live in the private copies: both go last.
  TRefObject::Free(props);
  FreeSection(MainSection);
  FreeSection(SlideSection);
  FreeSection(TimesSection);
  TRefObject::Free(host);
}

void TKroSlide::LoadSlide(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, bool copy,
                          int32_t index, double inTransition, double outTransition, bool dialog) {
  if (copy) {
    // Copies first: the sections given may be our own previous copies.
    TIniList* m = CopySection(mainSection);
    TIniList* s = CopySection(slideSection);
    TIniList* t = CopySection(timesSection);
    FreeSection(MainSection);
    FreeSection(SlideSection);
    FreeSection(TimesSection);
    MainSection = m;
    SlideSection = s;
    TimesSection = t;
    mainSection = m;
    slideSection = s;
    timesSection = t;
  }
  // Without copy the caller's sections are used directly, so blocks the property set refers to
  // must stay alive as long as it does.
  LoadSlide(mainSection, slideSection, timesSection, index, inTransition, outTransition, dialog);
}

void TKroSlide::LoadSlide(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, int32_t index,
                          double inTransition, double outTransition, bool dialog) {
  SlideIndex = index;
  int32_t count = ReadIntKey(timesSection, u"opt_slidescount", 0);
  if (!dialog) {
    // A slide starts at its own synch position and ends at that of the next. With a count of 3,
    // slide 0 runs from 0 to opt_synchpos1 and slide 2 from opt_synchpos2 to opt_synchpos3. An
    // index at or past the count gets an end equal to its start. For a dialog the times already
    // set are kept.
    SynchStart = index < 1 || index > count ? 0 : ReadIntKey(timesSection, u"opt_synchpos" + IntToText(index), 0);
    SynchEnd = index < 0 || index >= count
                   ? SynchStart
                   : ReadIntKey(timesSection, u"opt_synchpos" + IntToText(index + 1), static_cast<int32_t>(SynchStart));
  }
  InTransition = inTransition;
  OutTransition = outTransition;
  TKroTiming actual;
  actual.PrevEffectDuration = RoundEven(InTransition);
  actual.NextEffectDuration = RoundEven(OutTransition);
  // The slide stays on screen through the transition to the next one: a span of 4000 to 9000 with
  // an outgoing transition of 2000 gives 7000.
  actual.SlideDuration = actual.NextEffectDuration + RoundEven(SynchEnd - SynchStart);

  KeyScale = 0;
  TKroTiming recorded = actual;
  int32_t mode = ReadIntKey(slideSection, u"ScaleMode", 0);
  // ScaleTimes holds the lengths the key frames were recorded with. Mode 1 compares whole
  // durations including the outgoing transition, mode 2 only the span before it. With
  // "5000,1000,1000", a present span of 8000 and an outgoing transition of 2000, mode 1 gives
  // 10000 / 6000 = 1.667 and mode 2 gives 8000 / 5000 = 1.6.
  if (mode == 1 || mode == 2) {
    std::u16string text = TIniList::ReadString(slideSection, u"ScaleTimes", std::u16string());
    int32_t t[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      size_t comma = text.find(u',', start);
      // A part that is absent or not a number counts as 0.
      t[i] = TextToIntDef(TrimBlanks(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start)), 0);
      if (comma == std::u16string::npos) break;
      start = comma + 1;
    }
    int32_t divisor = mode == 1 ? t[0] + t[2] : t[0];
    int32_t dividend = mode == 1 ? actual.SlideDuration : actual.SlideDuration - actual.NextEffectDuration;
    // A zero divisor leaves KeyScale at 0, which below means that the keys are read unscaled.
    if (divisor != 0) {
      KeyScale = static_cast<float>(static_cast<double>(dividend) / divisor);
      recorded = TKroTiming{t[0] + t[2], t[1], t[2]};
    }
  }
  LoadBackground(mainSection, slideSection);
  if (slideSection) Name = slideSection->Key();
  TIniList* root = GetSlideRootObject(slideSection);
  if (KeyScale != 0) {
    // The keys are first read against the timing they were recorded with and only then moved to
    // the actual one; reading them with the actual timing would lose the lengths the scale refers
    // to.
    Props->Read(root, recorded);
    Props->SetTiming(actual, KeyScale);
  } else {
    Props->Read(root, actual);
  }
  CreateChildren();
}

void TKroSlide::LoadBackground(TIniList* mainSection, TIniList* slideSection) {
  // Starting from a fresh value keeps nothing of an earlier load, since the cases below set only
  // the fields of their own style.
  Background = TSlideBackground();
  // A slide whose bstyle is 0 or missing takes the background of the main section, where the same
  // keys carry the prefix opt_.
  bool own = ReadIntKey(slideSection, u"bstyle", 0) != 0;
  TIniList* s = own ? slideSection : mainSection;
  std::u16string p = own ? u"" : u"opt_";
  switch (ReadIntKey(s, p + u"bstyle", 0)) {
    case 1:
      Background.Color1 = ReadWinColor(s, p + u"bcolor");
      break;
    case 2:
      Background.FileName = TIniList::ReadString(s, p + u"bfn", std::u16string());
      // Without a file name the default kind stays, so no picture is looked for.
      if (!Background.FileName.empty()) Background.Kind = 3;
      Background.SizePercent = static_cast<float>(ReadFloatKey(s, p + u"bsize", 100));
      break;
    case 3: {
      int32_t colorStyle = ReadIntKey(s, p + u"bcolorstyle", 0);
      if (colorStyle != 1 && colorStyle != 2) break;
      // The numbers cross over: colour style 1 becomes kind 2 (top to bottom) and colour style 2
      // becomes kind 1 (left to right). Any other style leaves before the colours are read.
      Background.Kind = colorStyle == 1 ? 2 : 1;
      Background.Color1 = ReadWinColor(s, p + u"bcolor1");
      Background.Color2 = ReadWinColor(s, p + u"bcolor2");
      break;
    }
    default:
      break;
  }
  Background.DisplayColor1 = Background.Color1;
  Background.DisplayColor2 = Background.Color2;
  if (!ColorManagementOff && Host) {
    Background.DisplayColor1 = TColorProfile::ConvertColor(Host->ColorProfile, Background.Color1);
    // Kind 0 reads no second colour, so it repeats the first; equal colours are converted once.
    Background.DisplayColor2 = Background.Kind == 0 || Background.Color1 == Background.Color2
                                   ? Background.DisplayColor1
                                   : TColorProfile::ConvertColor(Host->ColorProfile, Background.Color2);
  }
}

// The result belongs to the slide's cache and is valid until it is pushed out, so callers must not
// free it. On nil there may still be a tile size, so both have to be checked.
TImage* TKroSlide::PrepareBackgroundImage(float width, float height, TFloatPoint& tile) {
  tile = TFloatPoint{};
  if (Background.Kind != 3 || Background.FileName.empty()) return nullptr;
  const std::u16string key = u"SlideBg: " + PercentText(Background.SizePercent) + u":" + Background.FileName;
  auto tileFor = [&](TImage* image) {
    const float w = static_cast<float>(image->Width()), h = static_cast<float>(image->Height());
    if (w <= 0 || h <= 0 || height <= 0) return;
    const float k = Background.SizePercent / 100;
    // At 100 percent one tile covers the whole slide and keeps the picture's proportions. A 1000 x
    // 1000 picture on a 1600 x 900 slide gives 1600 x 1600, and at 50 percent 800 x 800.
    if (width / height >= w / h)
      tile = TFloatPoint{k * width, k * width * h / w};
    else
      tile = TFloatPoint{k * height * w / h, k * height};
  };
  for (size_t i = 0; i < BackgroundImages.size(); ++i)
    if (BackgroundKeys[i] == key) {
      // The tile is worked out again on a hit, because the key holds the percentage but not the
      // slide size.
      tileFor(BackgroundImages[i]);
      return BackgroundImages[i];
    }
  TFileAccessor* accessor = Host ? Host->Accessor : nullptr;
  if (!accessor) return nullptr;
  Ref<TImage> source = Ref<TImage>::Adopt(accessor->GetImageHandle(Background.FileName));
  TBitmap* bitmap = source ? source->GetBitmap() : nullptr;
  if (!bitmap || source->Width() <= 0 || source->Height() <= 0) return nullptr;
  tileFor(source.Get());

  if (BackgroundLut) TRefObject::Free(BackgroundLut);
  BackgroundLut = nullptr;
  TColorProfile* profile = source->Store() ? source->Store()->ColorProfile() : nullptr;
  if (!ColorManagementOff && profile && Host->ColorProfile) {
    Ref<TColorTransform> transform = Ref<TColorTransform>::Adopt(CreateColorTransform(profile, Host->ColorProfile));
    if (transform) {
      // A cube whose entries equal their own positions is run through the transform, so each entry
      // ends up holding the converted colour and can serve as a lookup table when drawing.
      BackgroundLut = FillIdentityColorCube();
      if (BackgroundLut) transform->Apply(BackgroundLut);
    }
  }

  // Halved while two tiles still fit into the picture both ways.
  int32_t e = source->Width(), f = source->Height();
  // A 4000 x 3000 picture with 800 x 600 tiles goes to 2000 x 1500 and then 1000 x 750, where two
  // tiles no longer fit. The stored picture is thus never smaller than its tile.
  while (tile.x > 0 && tile.y > 0 && 2 * tile.x <= e && 2 * tile.y <= f) {
    e = (e + 1) / 2;
    f = (f + 1) / 2;
  }
  TImage* image = nullptr;
  if (e != source->Width() || f != source->Height()) {
    TSysBitmap* small = CreateSysBitmap(e, f, bitmap->Format()->HasAlpha ? pfA8R8G8B8 : pfR8G8B8);
    if (!small) return nullptr;
    ResizeBitmap(small, bitmap);
    image = ImageFromBitmap(small, true, key);
  } else {
    // Detach hands the reference held by source over to the cache.
    image = source.Detach();
  }
  if (!image) return nullptr;
  // At most two pictures are kept and the one added first goes first. Images and keys are parallel
  // lists, so both must change together.
  if (BackgroundImages.size() >= 2) {
    TRefObject::Free(BackgroundImages.front());
    BackgroundImages.erase(BackgroundImages.begin());
    BackgroundKeys.erase(BackgroundKeys.begin());
  }
  BackgroundImages.push_back(image);
  BackgroundKeys.push_back(key);
  return image;
}

void TKroSlide::DrawBackground(T3DDrawer* drawer) {
  const float w = Size.x, h = Size.y;
  if (Background.Kind == 3) {
    TFloatPoint tile;
    TImage* image = PrepareBackgroundImage(w, h, tile);
    if (!image || tile.x <= 0 || tile.y <= 0) return;
    TImageDrawParams params;
    if (BackgroundLut && drawer->Screen) {
      // The slide borrows the first key frame slot for its background table; the base's list owns
      // the wrapper.
      if (GradeWrappers.empty()) GradeWrappers.push_back(nullptr);
      if (!GradeWrappers[0]) GradeWrappers[0] = Create<TColorGradeWrapper>(nullptr);
      TCustomColorGradeTexture* lut = GradeWrappers[0]->GetTexture(drawer->Screen, 3, BackgroundLut);
      params.ColorGrade.Kind = 1;
      // With the same table on both sides, mixing them changes nothing.
      params.ColorGrade.LutA = params.ColorGrade.LutB = lut;
    }
    // Tiles spread from a centred one, with this many on each side. A width of 1600 and tiles of
    // 500 give ceil(1.6) = 2, so five tiles span 2500 and the outer ones run past the edges.
    const int32_t columns = static_cast<int32_t>(std::ceil(w / tile.x / 2));
    const int32_t rows = static_cast<int32_t>(std::ceil(h / tile.y / 2));
    TPlacement p;
    p.AxisX = T3DPoint{tile.x / static_cast<float>(image->Width()), 0, 0};
    p.AxisY = T3DPoint{0, tile.y / static_cast<float>(image->Height()), 0};
    for (int32_t j = -rows; j <= rows; ++j)
      for (int32_t i = -columns; i <= columns; ++i) {
        p.Origin = T3DPoint{w / 2 - tile.x / 2 + static_cast<float>(i) * tile.x,
                            h / 2 - tile.y / 2 + static_cast<float>(j) * tile.y, 0};
        drawer->DrawImage(image, p, params);
      }
    return;
  }
  TPlacement p;
  // The fill reaches two units past the slide on every side, so its own edges lie outside the
  // picture.
  p.Origin = T3DPoint{-2, -2, 0};
  TBoxDrawParams box;
  box.Width = w + 4;
  box.Height = h + 4;
  box.Color1 = FColorToFColorA(Background.DisplayColor1, 255);
  box.Color2 = FColorToFColorA(Background.DisplayColor2, 255);
  // Kind 1 runs from left to right, kind 2 from top to bottom.
  box.Kind = Background.Kind == 1 ? 6 : Background.Kind == 2 ? 5 : 8;
  drawer->DrawBox(p, box);
}

void TKroSlide::DrawTo(T3DDrawer* drawer) {
  if (drawer) {
    // Restored after the background, so that no change it makes to the view reaches the objects.
    const TScreenView saved = drawer->CurrentView;
    // Inside a transition's layers the effect draws the background itself.
    if (!InEffectLayer) DrawBackground(drawer);
    drawer->CurrentView = saved;
  }
  if (DrawHook) DrawHook(this, drawer);
  CommitState(false);
  // The loop runs over a copy, so its iterators stay valid if drawing a child changes the Children
  // list.
  const std::vector<TKroObject*> children(Children);
  auto first = children.begin();
  // While the drawer renders this slide into a transition's layer, the objects up to the
  // first splitter belong to the background the transition draws itself.
  if (drawer && drawer->InTransition && InEffectLayer) {
    // Without a splitter all objects are drawn.
    auto splitter = std::find_if(children.begin(), children.end(), [](TKroObject* c) { return c->IsSplitter(); });
    if (splitter != children.end()) first = splitter + 1;
  }
  for (auto it = first; it != children.end(); ++it) {
    TKroObject* child = *it;
    if (drawer)
      DrawItemTreeOn(drawer, child);
    else
      child->DrawTo(nullptr);
  }
}

void TKroSlide::Prepare(bool recurse) {
  // Stepping is set while the sizing pass runs, so a Prepare reached from inside it does not start
  // another pass.
  if (!Stepping) {
    // A size set beforehand is kept; otherwise the slide's own size is used.
    if (PreparedSize.x <= 0 || PreparedSize.y <= 0) PreparedSize = Size;
    if (!Prepared) PrepareWholeSlide(true);
  }
  TKroObject::Prepare(recurse);
}

void TKroSlide::PrepareWholeSlide(bool track) {
  Prepared = 1;
  // The absolute time the slide stands at, to which it returns after the pass.
  const double now = RelativeTime + SynchStart;
  const uint8_t wasStepping = Stepping;
  Stepping = 1;
  std::vector<double> times;
  CollectKeyTimes(times);
  ResetMaxSize();
  for (double t : times) {
    // The collected times count from the slide's start, hence the added SynchStart. The base's
    // Update is called directly, which bypasses the unchanged-time test of the slide's own and
    // leaves LastTime alone.
    TKroObject::Update(t + SynchStart, true);
    bool stop = false;
    if (Host) Host->HostProgress(this, stop);
    // A stop ends the pass early, but the return to the current time and the sizes found so far
    // still apply. Prepared stays set, so the next Prepare does not resume the pass.
    if (stop) break;
    for (TKroObject* child : Children) child->AccumulateScreenSize();
  }
  TKroObject::Update(now, true);
  Stepping = wasStepping;
  // Scales are percentages: a prepared width of 1920 at 50 gives 960. They are read after the
  // return to the current time, not at the last key time.
  MaxResourceSize = TFloatPoint{PreparedSize.x * GetScaleX() / 100, PreparedSize.y * GetScaleY() / 100};
  for (TKroObject* child : Children) {
    bool changed = false;
    child->ApplyMaxSize(track, changed);
  }
}

void TKroSlide::Preload(T3DDrawer* drawer) {
  // The work is done once per drawer; a different one runs it again.
  if (!drawer || !drawer->IsReady() || drawer == LastDrawer) return;
  Prepare(true);
  if (Background.Kind == 3) {
    TFloatPoint tile;
    if (TImage* image = PrepareBackgroundImage(Size.x, Size.y, tile)) drawer->PreloadImage(image);
  }
  TKroObject::Preload(drawer);
  TKroEffect* effect = Transition ? Transition->Effect : nullptr;
  if (effect && effect->EffectKind == 12 && !Transition->EffectResource) {
    const TSize frame{RectWidth(drawer->FrameRect), RectHeight(drawer->FrameRect)};
    TDrawFilter* resource = CreateEffectFilter(frame, effect, this);
    Transition->EffectResource = resource;
    if (resource && resource->Is<TSlideEffFilter>()) {
      resource->DrawRect = TRect{0, 0, frame.cx, frame.cy};
      if (drawer->Effecter) static_cast<TSlideEffFilter*>(resource)->Attach(drawer->Effecter.Get());
    }
  }
  // Holding a reference also keeps the drawer's address from being reused by a new one, which the
  // comparison at the top would take for the one already served.
  TRefObject::AddRef(drawer);
  if (LastDrawer) TRefObject::Release(LastDrawer);
  LastDrawer = drawer;
}

// With a start of 4000, an incoming transition of 1000, an end of 9000 and an outgoing one of
// 2000, the anchors are 4000, 5000, 9000 and 11000.
double TKroSlide::KeyPointTime(int32_t anchor) {
  switch (anchor) {
    case 0:
      return SynchStart;
    case 1:
      return SynchStart + InTransition;
    case 2:
      return SynchEnd;
    default:
      return SynchEnd + OutTransition;
  }
}

TBasis3F TKroSlide::GetParentBasis() {
  TBasis3F b;
  // The origin lies in the middle of the slide, so children are placed relative to its centre.
  SetupBasis3F(b, T3DPoint{Size.x / 2, Size.y / 2, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return b;
}

void TKroSlide::SetTime(double time, bool recurse) {
  RelativeTime = time - SynchStart;
  TKroObject::SetTime(time, recurse);
}

// ---- pointer handling ----

void ResetPointerStates(TKroObject* object) {
  if (!object) return;
  for (TKroObject* child : object->Children) ResetPointerStates(child);
  if (object->HasPointerStates()) object->SetPointerState(0);
}

namespace {

bool AcceptsClicks(void*, TKroObject* object) { return !object->TranspForClick; }

}  // namespace

TKroObject* PointerEvent(TKroSlide* slide, uint32_t shift, float x, float y, int32_t button, TPointerEventKind kind,
                         TKroActionInfo& action, bool enabled) {
  action = TKroActionInfo{};
  if (!slide) return nullptr;
  // All looks are cleared before the event is judged, so an object the pointer has left goes back
  // to normal even when events are disabled. Pressed is not touched here.
  ResetPointerStates(slide);
  if (!enabled || (shift != 0 && shift != 16)) return nullptr;
  TFloatPoint local;
  // Objects marked TranspForClick are passed over, and the search goes on to what lies beneath
  // them.
  TKroObject* hit = slide->FindObjectAt(x, y, local, TKroObject::THitFilter::FromCode(&AcceptsClicks, nullptr));
  if (!hit) return nullptr;
  if (hit->HasPointerStates() && !hit->Action.empty()) {
    switch (kind) {
      case peMove:
        hit->SetPointerState(shift == 16 ? 2 : 1);
        break;
      case pePress:
        if (button == 1) {
          hit->SetPointerState(2);
          hit->Pressed = 1;
        }
        break;
      case peRelease:
        if (button == 1) {
          hit->SetPointerState(1);
          // The action comes only if the press landed on this same object, so Pressed must be read
          // before it is cleared. A release without a press just gives the hover look.
          if (hit->Pressed) action = ParseAction(hit->Action);
          hit->Pressed = 0;
        }
        break;
    }
  } else if (kind == pePress) {
    // Objects without pointer states, or with an empty action, take any button here, whereas the
    // branch above answers only to button 1.
    hit->Pressed = 1;
  } else if (kind == peRelease) {
    if (hit->Pressed) action = ParseAction(hit->Action);
    hit->Pressed = 0;
  }
  return hit;
}

// ---- indexed images ----

TFindIndexedImageHook FindFirstIndexedImageHook = nullptr;
// While a hook is nil, its search function below returns nil and leaves the caller's name and size
// untouched.
TFindImageByIndexHook FindImageByIndexHook = nullptr;

namespace {

// Depth first: the object itself, then its children in order.
TKroObject* FindIndexed(TKroObject* object, bool any, int32_t wanted, std::u16string& fileName, TPoint& size) {
  if (!object) return nullptr;
  int32_t index = 0;
  std::u16string name;
  TPoint media{};
  // Locals take the answer first, so an object with the wrong number does not overwrite the
  // caller's values. With any set, wanted is ignored.
  if (object->GetIndexedMedia(index, name, media) && (any || index == wanted)) {
    fileName = name;
    size = media;
    return object;
  }
  for (TKroObject* child : object->Children)
    if (TKroObject* found = FindIndexed(child, any, wanted, fileName, size)) return found;
  return nullptr;
}

TKroObject* FirstIndexedLink(TKroObject* object, std::u16string& fileName, TPoint& size) {
  return FindIndexed(object, true, 0, fileName, size);
}

TKroObject* ByIndexLink(TKroObject* object, int32_t index, std::u16string& fileName, TPoint& size) {
  return FindIndexed(object, false, index, fileName, size);
}

}  // namespace

TKroObject* FindFirstIndexedImage(TKroObject* object, std::u16string& fileName, TPoint& mediaSize) {
  return FindFirstIndexedImageHook ? FindFirstIndexedImageHook(object, fileName, mediaSize) : nullptr;
}

TKroObject* FindImageByIndex(TKroObject* object, int32_t index, std::u16string& fileName, TPoint& mediaSize) {
  return FindImageByIndexHook ? FindImageByIndexHook(object, index, fileName, mediaSize) : nullptr;
}

void InitSlideHooks() {
  FindFirstIndexedImageHook = &FirstIndexedLink;
  FindImageByIndexHook = &ByIndexLink;
}

void FinalizeSlideHooks() {
  FindFirstIndexedImageHook = nullptr;
  FindImageByIndexHook = nullptr;
}

void TKroSlide::Update(double time, bool recurse) {
  if (time == LastTime && !ForceRefresh && !HasContent()) return;
  TKroObject::Update(time, recurse);
  LastTime = time;
}

}  // namespace qv
