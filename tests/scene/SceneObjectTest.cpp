/*
 * Checks slide objects by building them from ini text and reading back what they computed:
 * placement, sizing, drawing, hit tests, colour grading and reference counts. The fixture replaces
 * the object-creation hook, so blocks in the text become recording subclasses whose counters and
 * overridable answers the tests inspect. A typical test loads a slide, calls Update with a show
 * time to place its objects, then compares public fields with numbers worked out from a 1000 x 500
 * slide and a 200 x 50 object. Slide 1 starts at 1000 ms, so a key frame at Time=500 is reached by
 * Update(1500). The hook and the text class are globals and have to be restored after each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/IniFile.h"
#include "imaging/SysBitmap.h"
#include "render3d/ColorGradeGenerator.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/ColorGradeWrapper.h"
#include "scene/KroObject.h"
#include "scene/ObjectFilters.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"
#include "scene/KroSlide.h"
#include "scene/SceneTestUtil.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// Records what the drawing pass asked of it.
class TRecObject : public TKroObject {
  QV_CLASS(TRecObject, TKroObject)
 public:
  using TKroObject::TKroObject;
  // This size is behind most placement numbers below: in a 1000 x 500 slide it fits 5 times (1000
  // x 250) and covers 10 times (2000 x 500).
  void InitDefaults() override { SetSize(200, 50); }
  // Leaves the drawer untouched, which lets tests count draws while passing a null drawer.
  void DrawContent(T3DDrawer*) override { ++Draws; }
  // A value of 0 or more in Ready replaces the real answer; the initial -1 lets the base class
  // decide.
  int32_t GetReadyState(int32_t mode, double time) override {
    return Ready >= 0 ? Ready : TKroObject::GetReadyState(mode, time);
  }
  // The call to the base must stay: it is what carries the preload on to child objects, which
  // count it in turn.
  void Preload(T3DDrawer* drawer) override {
    ++Preloads;
    TKroObject::Preload(drawer);
  }
  // Stores the sum of both times so that one field shows that both arrived: 1000 and 5 give 1005.
  // It stays 0 if the call never gets here.
  void PrefetchFrames(T3DDrawer* drawer, double time, double alt) override {
    Prefetched = time + alt;
    TKroObject::PrefetchFrames(drawer, time, alt);
  }
  void UpdateFrames() override {
    ++FrameUpdates;
    TKroObject::UpdateFrames();
  }
  // Counts notifications of a new largest size without forwarding them to the base class.
  void MaxSizeChanged() override { ++SizeChanges; }
  int Draws = 0, Preloads = 0, FrameUpdates = 0, SizeChanges = 0;
  double Prefetched = 0;
  int32_t Ready = -1;
};

// Named like the text kind: texts cast a shadow by default.
class TKroText : public TRecObject {
  QV_CLASS(TKroText, TRecObject)
 public:
  using TRecObject::TRecObject;
};

// A 400 x 200 picture; with "Levels=1" it chooses its downscale level.
class TPicObject : public TRecObject {
  QV_CLASS(TPicObject, TRecObject)
 public:
  using TRecObject::TRecObject;
  // The crop and downscale numbers start from this size: a zoom of 200 leaves 200 x 100 of it, and
  // one level down is 200 wide.
  TPoint GetNaturalSize() override { return TPoint{400, 200}; }
  void ReadKeys(TKroObjectProps* props) override {
    TRecObject::ReadKeys(props);
    Levels = ReadBoolKey(props->IniObject, u"Levels", false);
  }
  bool ChoosesDownscaleLevel() override { return Levels; }
  bool Levels = false;
};

// A button: its look follows the pointer.
class TBtnObject : public TRecObject {
  QV_CLASS(TBtnObject, TRecObject)
 public:
  using TRecObject::TRecObject;
  bool HasPointerStates() override { return true; }
  // State is -1 until a first call. The pointer test then expects 0 for a button left alone, 1
  // with the pointer over it and 2 while it is held down.
  void SetPointerState(int32_t state) override { State = state; }
  int32_t State = -1;
};

// A numbered picture ("ImageIndex" of its block), following the slide-effect buffer with
// "Buffer=1", choosing its downscale level.
class TIndexedObject : public TRecObject {
  QV_CLASS(TIndexedObject, TRecObject)
 public:
  using TRecObject::TRecObject;
  void ReadKeys(TKroObjectProps* props) override {
    TRecObject::ReadKeys(props);
    Index = ReadIntKey(props->IniObject, u"ImageIndex", 0);
    Buffer = ReadBoolKey(props->IniObject, u"Buffer", false);
  }
  // Returning false for an index of 0 or less makes searches pass over an object without an
  // ImageIndex key. The name is built from a single digit, 2 giving "pic2.jpg", so indices have to
  // stay within 1 to 9.
  bool GetIndexedMedia(int32_t& index, std::u16string& fileName, TPoint& size) override {
    if (Index <= 0) return false;
    index = Index;
    fileName = u"pic" + std::u16string(1, char16_t(u'0' + Index)) + u".jpg";
    size = TPoint{400, 200};
    return true;
  }
  TPoint GetNaturalSize() override { return TPoint{400, 200}; }
  bool ReplacesWithEffectBuffer() override { return Buffer; }
  // Counts layouts, which shows that a picture following the effect buffer is laid out again on
  // each Prepare.
  void UpdateImageLayout() override { ++Layouts; }
  bool ChoosesDownscaleLevel() override { return true; }
  bool IsAnimated() override { return Animated; }
  int32_t GetPreloadedLevel() override { return Preloaded; }
  int32_t Index = 0, Layouts = 0, Preloaded = 0;
  bool Buffer = false, Animated = false;
};

TCreateObjectHook SavedLink = nullptr;
// Takes over five kinds and passes the rest, such as the Container at the root, to the hook that
// was installed before. If there was none, the result is null and no object is made.
TKroObject* TestLink(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
  if (kind == pot_Box) return Create<TRecObject>(parent, props);
  if (kind == pot_Text) return Create<TKroText>(parent, props);
  if (kind == pot_StaticImage) return Create<TPicObject>(parent, props);
  if (kind == pot_Button) return Create<TBtnObject>(parent, props);
  if (kind == pot_AniImage) return Create<TIndexedObject>(parent, props);
  return SavedLink ? SavedLink(kind, parent, props) : nullptr;
}

// Two slides ending at 1000 and 3000 ms. The red project background (255) is what a slide without
// background keys of its own falls back to.
const char* kMain = "[Main]\nopt_bstyle=1\nopt_bcolor=255\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=3000\n";

class SceneObjectTest : public ::testing::Test {
 protected:
  // Saves both globals before replacing them. SavedLink also has to be set before anything is
  // loaded, since TestLink calls it for kinds it does not handle.
  void SetUp() override {
    SavedLink = CreateObjectHook;
    CreateObjectHook = &TestLink;
    SavedTextClass = TextObjectClass;
    TextObjectClass = TKroText::StaticClassInfo();
  }
  // The slide is released first, so its objects are destroyed while the test's hooks are still in
  // place. Restoring here also covers tests that change a hook halfway through.
  void TearDown() override {
    Slide = nullptr;
    CreateObjectHook = SavedLink;
    TextObjectClass = SavedTextClass;
  }
  const TClassInfo* SavedTextClass = nullptr;
  // A 1000 x 500 slide 1 (1000 .. 3000 ms, 500 in, 200 out) over the objects given.
  TKroSlide* Load(const std::string& slide, int32_t index = 1) {
    // The tree is kept in the fixture so that the sections passed to LoadSlide stay alive after
    // this method returns.
    Tree = LoadTree(std::string(kMain) + "[Slide1]\n" + slide);
    Slide = MakeRef<TKroSlide>(nullptr, 0, nullptr);
    Slide->SetSize(1000, 500);
    // The index picks the start and end from the Times section. The 500 and 200 are the incoming
    // and outgoing transition lengths; the latter extends the visible window from 3000 to 3200 ms.
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), index,
                     500, 200, false);
    return Slide.Get();
  }
  // The cast is unchecked: use it just for children that TestLink made. Objects written inside the
  // root container are the slide's direct children, so index 0 is the first object of the text.
  TRecObject* Child(int32_t i) { return static_cast<TRecObject*>(Slide->GetChild(i)); }

  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

// The objects passed in must bring their own "end" lines. The container does not itself count as a
// child of the slide.
std::string Root(const std::string& objects) { return "object Container:Root\n" + objects + "end\n"; }

}  // namespace

TEST_F(SceneObjectTest, FactoryMakesRegisteredKindsAndSkipsOthers) {
  Load(Root(" object A:Box\n end\n object V:NoSuchKind\n end\n object T:Text\n end\n"));
  // The unknown block is dropped together with its contents and leaves no gap, so the text object
  // that follows it gets index 1.
  ASSERT_EQ(Slide->GetChildCount(), 2);
  EXPECT_STREQ(Child(0)->ClassName(), "TRecObject");
  EXPECT_STREQ(Child(1)->ClassName(), "TKroText");
  EXPECT_EQ(Child(1)->IndexInParent(), 1);
  EXPECT_EQ(Child(0)->GetSlide(), Slide.Get());
  // Without the test's link the library's own kinds are made; unknown kinds are not.
  CreateObjectHook = SavedLink;
  EXPECT_EQ(CreateObject(pot_Unknown, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateObject(static_cast<TKroObjectType>(12), nullptr, nullptr), nullptr);
}

TEST_F(SceneObjectTest, PercentPositionDepthAndCentre) {
  Load(Root(" object A:Box\n  object K:KeyPoint\n   Position=100,100\n   ZPos=200\n   CenterPos=-100,-100\n  end\n end\n"
            " object B:Box\n  PosMode=Absolute\n  object K:KeyPoint\n   Position=30,40\n  end\n end\n"));
  Slide->Update(1500, true);
  TRecObject* a = Child(0);
  // From the slide centre (500, 250) by half the slide on each axis; depth 200 = the slide height.
  EXPECT_FLOAT_EQ(a->Basis.Origin.x, 1000);
  // The vertical axis uses half the height: 250 + 100% of 250 = 500.
  EXPECT_FLOAT_EQ(a->Basis.Origin.y, 500);
  EXPECT_FLOAT_EQ(a->Basis.Origin.z, 500);
  // An object is centred on its origin by default, at minus half its size: (-100, -25).
  // CenterPos=-100,-100 cancels that half on both axes, so the content starts at the origin.
  EXPECT_FLOAT_EQ(a->ContentOffset.x, 0);
  EXPECT_FLOAT_EQ(a->ContentOffset.y, 0);
  TRecObject* b = Child(1);
  // Absolute positions are slide units from the centre, not percentages: 500 + 30 and 250 + 40.
  EXPECT_FLOAT_EQ(b->Basis.Origin.x, 530);
  EXPECT_FLOAT_EQ(b->Basis.Origin.y, 290);
  EXPECT_FLOAT_EQ(b->ContentOffset.x, -100);
  EXPECT_FLOAT_EQ(b->ContentOffset.y, -25);
}

TEST_F(SceneObjectTest, FitModes) {
  // A 200 x 50 object in a 1000 x 500 slide: PlaceInto fits (5), None and Cover cover (10).
  struct {
    const char* Mode;
    double Factor;
  } cases[] = {{"PlaceInto", 5}, {"None", 10}, {"Cover", 10}, {"cover", 10}, {"Stretch", 5}};
  // The two axis ratios are 1000 / 200 = 5 and 500 / 50 = 10. PlaceInto takes the smaller and
  // Cover the larger, and both axes get the same factor, for Stretch too. The lower-case entry
  // shows that mode names ignore case.
  for (const auto& c : cases) {
    Load(Root(std::string(" object A:Box\n  FitMode=") + c.Mode + "\n end\n"));
    Slide->Update(1500, true);
    EXPECT_DOUBLE_EQ(Child(0)->ScaleFactorX, c.Factor) << c.Mode;
    EXPECT_DOUBLE_EQ(Child(0)->ScaleFactorY, c.Factor) << c.Mode;
  }
  // Without an own size "PlaceInto" gives 0 and "Cover" stays finite.
  Load(Root(" object A:Box\n end\n object B:Box\n  FitMode=Cover\n end\n"));
  // The sizes are cleared between loading and the first Update, because the factors are worked out
  // during placement and would otherwise use 200 x 50.
  Child(0)->SetSize(0, 0);
  Child(1)->SetSize(0, 0);
  Slide->Update(1500, true);
  EXPECT_EQ(Child(0)->ScaleFactorX, 0);
  EXPECT_TRUE(std::isfinite(Child(1)->ScaleFactorX));
}

// ChildInvis takes effect just when the parent itself is hidden: with HideMode=3 it removes the
// child too, while with HideMode=1 the parent faces the viewer, is drawn, and so is its child.
// Without the key a child is drawn even under a hidden parent.
TEST_F(SceneObjectTest, HideModeAndChildInvis) {
  struct {
    const char* Keys;
    int OwnDraws, ChildDraws;
  } cases[] = {
      {"HideMode=3\n", 0, 1},
      {"HideMode=3\n  ChildInvis=1\n", 0, 0},
      {"HideMode=1\n  ChildInvis=1\n", 1, 1},
      {"HideMode=2\n", 0, 1},
  };
  for (const auto& c : cases) {
    Load(Root(std::string(" object A:Box\n  ") + c.Keys + "  object C:Box\n  end\n end\n"));
    Slide->Update(1500, true);
    Slide->DrawTo(nullptr);
    TRecObject* a = Child(0);
    ASSERT_EQ(a->GetChildCount(), 1);
    EXPECT_EQ(a->Draws, c.OwnDraws) << c.Keys;
    EXPECT_EQ(static_cast<TRecObject*>(a->GetChild(0))->Draws, c.ChildDraws) << c.Keys;
    // HasContent is false here even in the case where DrawContent ran, so it cannot be used to
    // tell whether an object was drawn.
    EXPECT_FALSE(a->HasContent());
  }
}

TEST_F(SceneObjectTest, TimeWindowToleranceAndChangeFlag) {
  Load(Root(" object A:Box\n end\n"));
  TRecObject* a = Child(0);
  // The window runs from 1000 to 3200 ms, the slide's end plus its outgoing transition. Offsets of
  // 0.000009 still count as inside and 0.00002 as outside, so the tolerance lies between those
  // two.
  struct {
    double Time;
    bool Visible;
  } cases[] = {{1000 - 0.000009, true}, {1000 - 0.00002, false}, {3200 + 0.000009, true}, {3200.00002, false}};
  for (const auto& c : cases) {
    // Starts from the opposite of the expected visibility with the flag cleared, so SetTime has to
    // flip the state, and the reported change can come from that flip alone.
    a->VisibleInTime = !c.Visible;
    a->Changed = 0;
    a->SetTime(c.Time, false);
    EXPECT_EQ(a->VisibleInTime, c.Visible) << c.Time;
    EXPECT_TRUE(a->PlacementChanged()) << c.Time;
  }
  EXPECT_DOUBLE_EQ(a->GetStartTime(), 1000);
  EXPECT_DOUBLE_EQ(a->GetEndTime(), 3200);
}

TEST_F(SceneObjectTest, CommonKeysAndShadowDefaults) {
  Load(Root(" object A:Box\n  ShadowColor=#102030\n  ShadowAngle=10\n  HideMode=2\n  Action=next\n end\n"
            " object T:Text\n end\n object U:Text\n  ShadowEnable=0\n end\n"));
  TRecObject* a = Child(0);
  // Setting a shadow colour and angle does not switch the shadow on. A box needs it enabled
  // explicitly, whereas a text has it unless ShadowEnable=0 says otherwise.
  EXPECT_FALSE(a->ShadowEnabled);
  EXPECT_EQ(a->ShadowAngle, 10);
  // Distance and opacity are missing from the text, so these are the defaults.
  EXPECT_EQ(a->ShadowDistance, 1.5f);
  EXPECT_EQ(a->ShadowOpacity, 59);
  EXPECT_TRUE(a->HideWhenFront);
  EXPECT_FALSE(a->HideWhenBack);
  EXPECT_EQ(a->Action, u"next");
  EXPECT_EQ(a->FitMode, fmPlaceInto);
  EXPECT_EQ(a->PosMode, pmPercent);
  EXPECT_TRUE(Child(1)->ShadowEnabled);
  EXPECT_FALSE(Child(2)->ShadowEnabled);
  // The text default follows the registered text class, not a class name.
  TextObjectClass = nullptr;
  // The slide has to be loaded again because the shadow default is chosen while an object is read,
  // not when it is drawn.
  Load(Root(" object T:Text\n end\n"));
  EXPECT_FALSE(Child(0)->ShadowEnabled);
}

// A slide starts where the one before it ends, and slide 0 starts at 0. Index 2, one past the last
// slide, gives an empty span at 3000; indices further out give 0 for both times.
TEST_F(SceneObjectTest, SlideTimesFromTheTimesSection) {
  struct {
    int32_t Index;
    double Start, End;
  } cases[] = {{0, 0, 1000}, {1, 1000, 3000}, {2, 3000, 3000}, {3, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    Load(Root(""), c.Index);
    EXPECT_EQ(Slide->SynchStart, c.Start) << c.Index;
    EXPECT_EQ(Slide->SynchEnd, c.End) << c.Index;
  }
  // The last load used index -1, which has no entry in the Times section, so these two lengths
  // come from the arguments of LoadSlide.
  EXPECT_EQ(Slide->KeyPointTime(1), 500);
  EXPECT_EQ(Slide->KeyPointTime(3), 200);
}

// A key time is multiplied by the slide's present length over the recorded one: 1000 * 2200 / 2000
// = 1100, and in mode 2 1000 * 2000 / 1000 = 2000. A recorded length of 0 would mean dividing by
// zero, so it leaves the time unchanged, as mode 0 does.
TEST_F(SceneObjectTest, ScaleModeScalesKeyTimes) {
  struct {
    const char* Keys;
    double KeyTime;
  } cases[] = {
      // Slide length 2000 + 200 out = 2200 against a recorded 2000 + 0.
      {"ScaleMode=1\nScaleTimes=2000,0,0\n", 1100},
      // Mode 2: the slide's 2000 without the outgoing transition against 1000.
      {"ScaleMode=2\nScaleTimes=1000,0,0\n", 2000},
      {"ScaleMode=1\nScaleTimes=0,0,0\n", 1000},
      {"ScaleMode=0\nScaleTimes=2000,0,0\n", 1000},
  };
  for (const auto& c : cases) {
    // The scale keys stand before the root container and belong to the slide's own section. A key
    // point directly inside the root becomes a key frame of the slide itself, not of a child.
    Load(std::string(c.Keys) + Root(" object K:KeyPoint\n  Time=1000\n end\n"));
    ASSERT_EQ(Slide->Props->KeyFrames.size(), 1u) << c.Keys;
    EXPECT_EQ(Slide->Props->KeyFrames[0]->Time, c.KeyTime) << c.Keys;
  }
}

TEST_F(SceneObjectTest, BackgroundFromSlideOrProject) {
  // Colours hold red in the lowest byte: 255 is pure red and 16711680 (0xFF0000) pure blue. Kind
  // is the parsed result and differs from bstyle: a gradient, bstyle 3, becomes 2, and a picture,
  // bstyle 2, becomes 3. An unsupported gradient style falls back to kind 0.
  struct {
    const char* Keys;
    uint8_t Kind;
    uint8_t Red1, Blue2;
  } cases[] = {
      {"", 0, 255, 0},                                                  // opt_ keys of [Main]
      {"bstyle=1\nbcolor=16711680\n", 0, 0, 0},                         // own blue colour
      {"bstyle=3\nbcolorstyle=1\nbcolor1=255\nbcolor2=16711680\n", 2, 255, 255},
      {"bstyle=3\nbcolorstyle=7\nbcolor1=255\n", 0, 0, 0},
      {"bstyle=2\nbfn=\n", 0, 0, 0},
      {"bstyle=2\nbfn=a.jpg\nbsize=50\n", 3, 0, 0},
  };
  for (const auto& c : cases) {
    Load(std::string(c.Keys) + Root(""));
    EXPECT_EQ(Slide->Background.Kind, c.Kind) << c.Keys;
    EXPECT_EQ(Slide->Background.Color1.r, c.Red1) << c.Keys;
    EXPECT_EQ(Slide->Background.Color2.b, c.Blue2) << c.Keys;
  }
  // These two read the slide left by the last case, so the picture case has to stay at the end of
  // the table.
  EXPECT_EQ(Slide->Background.SizePercent, 50);
  EXPECT_EQ(Slide->Background.FileName, u"a.jpg");
}

// The result is the lowest state among the children, and 2 when there are none: {2, 1} gives 1 and
// {2, 0, 2} gives 0, wherever the low value stands.
TEST_F(SceneObjectTest, ReadyStateCombinesChildren) {
  struct {
    std::vector<int32_t> Children;
    int32_t State;
  } cases[] = {{{}, 2}, {{2, 2}, 2}, {{2, 1}, 1}, {{1, 2, 1}, 1}, {{2, 0, 2}, 0}, {{1, 0}, 0}};
  for (const auto& c : cases) {
    std::string objects;
    for (size_t i = 0; i < c.Children.size(); ++i) objects += " object A:Box\n end\n";
    Load(Root(objects));
    // Set after loading, since Load creates new objects whose Ready is back at -1.
    for (size_t i = 0; i < c.Children.size(); ++i) Child(static_cast<int32_t>(i))->Ready = c.Children[i];
    EXPECT_EQ(Slide->GetReadyState(0, 0), c.State) << c.Children.size();
  }
}

TEST_F(SceneObjectTest, HitTestsPickTheTopmostObject) {
  // Two 200 x 50 boxes at the slide centre, scaled to 1000 x 250; B lies over A and
  // sits higher up.
  Load(Root(" object A:Box\n end\n object B:Box\n  object K:KeyPoint\n   Position=0,-50\n  end\n end\n"));
  Slide->Update(1500, true);
  TFloatPoint local;
  // A covers y from 125 to 375. B is raised by half of the 250 half-height, to a centre of 125,
  // and covers 0 to 250. So y = 300 meets A, 100 meets B and 490 neither.
  EXPECT_EQ(Slide->FindObjectAt(500, 300, local, TKroObject::THitFilter()), Child(0));
  // The local point is measured from the object's centre, so the slide's middle x of 500 becomes
  // 0.
  EXPECT_NEAR(local.x, 0, 0.01);
  EXPECT_EQ(Slide->FindObjectAt(500, 100, local, TKroObject::THitFilter()), Child(1));
  EXPECT_EQ(Slide->FindObjectAt(500, 490, local, TKroObject::THitFilter()), nullptr);
  EXPECT_EQ(Child(0)->ObjectAtPoint(500, 100, local, false), nullptr);
  // A degenerate object is never hit.
  Child(0)->SetSize(0, 0);
  Slide->Update(1600, true);
  EXPECT_FALSE(Child(0)->HitTest(TFloatPoint{500, 250}, local));
}

// A global because the progress hook is a plain function pointer and cannot carry state.
bool gStopLoading = false;
// The hook answers "go on": it returns true normally and false, which ends the pass, while
// gStopLoading is set.
bool StopLoading() { return !gStopLoading; }

TEST_F(SceneObjectTest, SizingPassKeepsTheLargestSize) {
  const std::string objects = Root(" object A:Box\n  object K1:KeyPoint\n   Time=0\n   ScaleX=100\n   ScaleY=100\n  end\n"
            "  object K2:KeyPoint\n   Time=1000\n   ScaleX=200\n   ScaleY=50\n  end\n end\n");
  Load(objects);
  std::vector<double> times;
  // Key times come back relative to the slide's start, 0 and 1000, not as show times.
  Slide->CollectKeyTimes(times);
  EXPECT_EQ(times, (std::vector<double>{0, 1000}));
  // The first placement runs the pass over both key times and comes back to its own time.
  Slide->Update(1500, true);
  EXPECT_TRUE(Slide->Prepared);
  // Fitted 5 times: 1000 x 250 at scale 100, twice as wide at the second key.
  EXPECT_NEAR(Child(0)->MaxResourceSize.x, 2000, 0.01);
  // Each axis keeps its own maximum. The height comes from the first key (250 against 125 at the
  // second), the width from the second, so the pair need not match the size at any one moment.
  EXPECT_NEAR(Child(0)->MaxResourceSize.y, 250, 0.01);
  // Sizes were gathered at two key times, yet the object is told once, after the pass has its
  // final maximum.
  EXPECT_EQ(Child(0)->SizeChanges, 1);
  // Shows that the pass put the time back: 500 ms into the slide is halfway between scales 100 and
  // 200. If the last key's state were left behind, this would be 200.
  EXPECT_FLOAT_EQ(Child(0)->GetScaleX(), 150);
  EXPECT_FLOAT_EQ(Slide->MaxResourceSize.x, 1000);
  EXPECT_FLOAT_EQ(Slide->MaxResourceSize.y, 500);
  // A second pass over the same times changes nothing.
  Slide->PrepareWholeSlide(true);
  EXPECT_EQ(Child(0)->SizeChanges, 1);
  EXPECT_NEAR(Child(0)->MaxResourceSize.x, 2000, 0.01);

  // A host told to stop loading ends the pass before any size is taken.
  Tree = LoadTree(std::string(kMain) + "[Slide1]\n" + objects);
  // The host needs no working callbacks here; it is there so that the slide asks the progress hook
  // whether to continue.
  auto host = MakeRef<TKroSlideHost>(nullptr, false, u"", TKroSlideHost::TFrameSizeCallback(),
                                     TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  Slide = MakeRef<TKroSlide>(host.Get(), 0, nullptr);
  Slide->SetSize(1000, 500);
  Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 1, 500,
                   200, false);
  gStopLoading = true;
  // The hook is global, so it is replaced just around this one Update and put back before the
  // checks.
  THostProgressHook saved = HostProgressHook;
  HostProgressHook = &StopLoading;
  Slide->Update(1500, true);
  HostProgressHook = saved;
  gStopLoading = false;
  EXPECT_EQ(Child(0)->MaxResourceSize.x, 0);
  // Stopping the pass skips the sizes but not the placement: the object still has the scale for
  // 1500.
  EXPECT_FLOAT_EQ(Child(0)->GetScaleX(), 150);
}

TEST_F(SceneObjectTest, PicturesFollowFrameZoomAndPanEveryFrame) {
  Load(Root(" object P:Image\n  object K1:KeyPoint\n   Time=0\n   Zoom=200\n   OffsX=100\n  end\n"
            "  object K2:KeyPoint\n   Time=1000\n   Zoom=100\n  end\n end\n"));
  TRecObject* p = Child(0);
  ASSERT_STREQ(p->ClassName(), "TPicObject");
  Slide->Update(1000, true);
  // Frame.S 200 shows half the picture, panned fully right.
  EXPECT_FLOAT_EQ(p->BorderWork.Zoom, 50);
  EXPECT_TRUE(p->BorderWork.EnableAspect);
  // Half the width is 200, and an offset of 100 pushes it to the right edge: 200 to 400. There is
  // no vertical offset, so the 100 high crop is centred in 200 and starts at 50.
  EXPECT_FLOAT_EQ(p->CropRect.left, 200);
  EXPECT_FLOAT_EQ(p->CropRect.top, 50);
  EXPECT_FLOAT_EQ(p->CropRect.right, 400);
  EXPECT_FLOAT_EQ(p->DrawnSize.x, 200);
  Slide->Update(2000, true);
  // At the second key, zoom 100 without an offset shows the whole picture, so the crop has to be
  // undone and not kept from the previous frame.
  EXPECT_FALSE(p->BorderWork.EnableAspect);
  EXPECT_FLOAT_EQ(p->CropRect.left, 0);
  EXPECT_FLOAT_EQ(p->DrawnSize.x, 400);
}

TEST_F(SceneObjectTest, BlurQueriesAndBlurChangesRaiseTheFlag) {
  Load(Root(" object A:Box\n  BlurMode=3\n  object K:KeyPoint\n   Blur=0.01\n   BlurDir=90\n   Bokeh=50\n  end\n end\n"));
  Slide->Update(1500, true);
  TRecObject* a = Child(0);
  // A hundredth of the 1000-wide slide.
  EXPECT_FLOAT_EQ(a->GetBlurAmount(), 10);
  EXPECT_EQ(a->GetBlurKind(), 3);
  // Percent becomes a fraction here, and the direction below goes from degrees to radians.
  EXPECT_DOUBLE_EQ(a->GetBlurParamA(), 0.5);
  EXPECT_NEAR(a->GetBlurParamB(), M_PI / 2, 1e-6);
  // CommitState makes the present state the one later changes are measured against. Without it the
  // Prepare below could still report the first placement as a change.
  a->CommitState(false);
  a->Prepare(false);
  EXPECT_FALSE(a->PlacementChanged());
  // Changes the value in place without a new Update, so Prepare alone has to notice the difference
  // from the committed state.
  a->Props->Values[11] = 0.02f;
  a->Prepare(false);
  EXPECT_TRUE(a->PlacementChanged());
}

TEST_F(SceneObjectTest, ScreenCornersFollowDepth) {
  Load(Root(" object A:Box\n end\n object B:Box\n  object K:KeyPoint\n   ZPos=200\n  end\n end\n"));
  Slide->Update(1500, true);
  TFloatPoint flat[4], deep[4];
  // Corners run clockwise from the top left: 0 is top left, 1 top right, 2 bottom right, 3 bottom
  // left.
  Child(0)->GetScreenCorners(flat, 0);
  // Fitted 5 times about the centre (500, 250) of the slide, on the screen plane.
  EXPECT_NEAR(flat[0].x, 0, 0.01);
  EXPECT_NEAR(flat[0].y, 125, 0.01);
  EXPECT_NEAR(flat[2].x, 1000, 0.01);
  EXPECT_NEAR(flat[2].y, 375, 0.01);
  // The second argument is a margin added outwards on each side: the left edge goes from 0 to -10,
  // the bottom from 375 to 385.
  Child(0)->GetScreenCorners(flat, 10);
  EXPECT_NEAR(flat[0].x, -10, 0.01);
  EXPECT_NEAR(flat[3].y, 385, 0.01);
  // Further away: smaller, still centred.
  Child(1)->GetScreenCorners(deep, 0);
  EXPECT_GT(deep[0].x, 10);
  EXPECT_LT(deep[1].x, 990);
  // Opposite edges adding up to 1000 and 500 means that the middle is still (500, 250), whatever
  // the perspective factor is.
  EXPECT_NEAR(deep[0].x + deep[1].x, 1000, 0.01);
  EXPECT_NEAR(deep[0].y + deep[3].y, 500, 0.01);
}

TEST_F(SceneObjectTest, FramePreloadAndPrefetchReachEveryObjectOfAReadyDrawer) {
  Load(Root(" object A:Box\n  object C:Box\n  end\n end\n"));
  TRecObject* a = Child(0);
  auto* c = static_cast<TRecObject*>(a->GetChild(0));
  // Needs no drawer, and reaches the nested child through its parent.
  Slide->UpdateFrames();
  EXPECT_EQ(c->FrameUpdates, 1);
  // Without a drawer that can draw nothing is preloaded or prefetched.
  Slide->Preload(nullptr);
  Slide->PrefetchFrames(nullptr, 1, 2);
  EXPECT_EQ(a->Preloads, 0);
  EXPECT_EQ(c->Prefetched, 0);
  // The checks from here on need a drawer that is really ready, hence OpenGL; the ones above run
  // without it.
  QV_REQUIRE_GL();
  qv::test::TScreenRig rig(16, 16);
  auto drawer = MakeRef<T3DDrawer>(rig.Screen.Get());
  ASSERT_TRUE(drawer->IsReady());
  Slide->PrefetchFrames(drawer.Get(), 1000, 5);
  EXPECT_EQ(c->Prefetched, 1005);
  EXPECT_EQ(a->Preloads, 0);
  // The qualified call goes round the slide's own Preload, with its sizing pass and
  // once-per-drawer check, and tests just the walk from parent to child.
  static_cast<TKroObject*>(Slide.Get())->TKroObject::Preload(drawer.Get());
  EXPECT_EQ(c->Preloads, 1);
}

TEST_F(SceneObjectTest, SizingPassTellsChangedObjects) {
  Load(Root(" object A:Box\n end\n"));
  Slide->Update(1500, true);
  // Runs the sizing steps by hand in their required order: clear the maximum, collect the present
  // size, then apply it. The first Update has already reported one change, and since the size
  // found is the same, the count stays at 1.
  Slide->ResetMaxSize();
  Slide->AccumulateScreenSize();
  bool changed = false;
  Slide->ApplyMaxSize(true, changed);
  EXPECT_EQ(Child(0)->SizeChanges, 1);
  // The same sizes again change nothing.
  Slide->ResetMaxSize();
  Slide->AccumulateScreenSize();
  changed = false;
  Slide->ApplyMaxSize(true, changed);
  EXPECT_EQ(Child(0)->SizeChanges, 1);
}

namespace {

// Key frames at 0, 1000 and 2000 ms of the slide; the first two carry colour filters.
const char* kGraded =
    " object A:Box\n"
    "  object K1:KeyPoint\n   Time=0\n   object Invert:Filter\n    id={I}\n   end\n  end\n"
    "  object K2:KeyPoint\n   Time=1000\n   object Levels:Filter\n    id={L}\n   end\n  end\n"
    "  object K3:KeyPoint\n   Time=2000\n  end\n"
    " end\n";

// Bakes the texture's filters into a ramp and returns the lowest byte, blue, of its first entry,
// which is the output for input 0: 255 after Invert, 0 for an unchanged ramp. The texture must
// really be a colour grade texture, since the cast is unchecked.
int32_t FirstEntry(TCustomColoringTexture* texture) {
  auto* t = static_cast<TCustomColorGradeTexture*>(texture);
  auto ramp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(256, 16, pfA8R8G8B8));
  EXPECT_TRUE(t->FillLookup(ramp.Get()));
  return ramp->Row32(0)[0] & 0xFF;
}

}  // namespace

TEST_F(SceneObjectTest, ColorKeyStateAlongTheKeyFrames) {
  Load(Root(kGraded));
  TRecObject* a = Child(0);
  // At 2500 the object is between the second and third key, and the filter on the second still
  // counts. At 3000 it has reached the third, which has no filter, so nothing is left to grade.
  struct {
    double Time;
    bool HasKey;
  } cases[] = {{1000, true}, {1500, true}, {2000, true}, {2500, true}, {3000, false}};
  for (const auto& c : cases) {
    Slide->Update(c.Time, true);
    EXPECT_EQ(a->HasColorKeyNow(), c.HasKey) << c.Time;
  }
  // The state last drawn against the state now.
  Slide->Update(1500, true);
  a->CommitState(false);
  EXPECT_FALSE(a->ColorStateChanged());
  // The filters are the same as at 1500, but the mix between the two keys has moved on, and that
  // alone requires a redraw.
  Slide->Update(1600, true);
  EXPECT_TRUE(a->ColorStateChanged());
  EXPECT_TRUE(a->PlacementChanged());
  a->CommitState(false);
  Slide->Update(3000, true);  // no filter looked at any more
  EXPECT_TRUE(a->ColorStateChanged());
  a->CommitState(false);
  // No filter before and none now: once that state is committed, it is no longer a change.
  Slide->Update(3000, true);
  EXPECT_FALSE(a->ColorStateChanged());
}

TEST_F(SceneObjectTest, ColorGradeMixesTheTwoKeyFramesLookups) {
  Load(Root(kGraded));
  TRecObject* a = Child(0);
  auto screen = MakeRef<T3DScreen>();
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  Slide->Update(1250, true);
  TColorGradeParams g;
  a->GetColorGrade(g, drawer.Get());
  // Invert and Levels work per channel: two ramps, a quarter of the way.
  EXPECT_EQ(g.Kind, 2);
  // 250 ms of the 1000 ms between the first two keys. LutA belongs to the earlier key, LutB to the
  // later one.
  EXPECT_FLOAT_EQ(g.Intensity, 0.25f);
  ASSERT_NE(g.LutA, nullptr);
  ASSERT_NE(g.LutB, nullptr);
  EXPECT_NE(g.LutA, g.LutB);
  EXPECT_EQ(FirstEntry(g.LutA), 255);  // inverted
  EXPECT_EQ(FirstEntry(g.LutB), 0);
  ASSERT_EQ(a->GradeWrappers.size(), 3u);
  // There is one slot per key frame, filled when the key is first needed, so code reading this
  // list must expect null entries.
  EXPECT_EQ(a->GradeWrappers[2], nullptr);

  // Between the second and the third key: the third gets a wrapper without filters.
  Slide->Update(2500, true);
  a->GetColorGrade(g, drawer.Get());
  EXPECT_EQ(g.Kind, 2);
  ASSERT_NE(a->GradeWrappers[2], nullptr);
  EXPECT_EQ(a->GradeWrappers[2]->Chain, nullptr);
  // A wrapper without a chain still supplies a lookup, one that changes nothing, so the grade can
  // fade out towards the unfiltered key.
  EXPECT_EQ(FirstEntry(g.LutB), 0);

  // Nothing drawn through lookups after the last filtered key.
  Slide->Update(3000, true);
  a->GetColorGrade(g, drawer.Get());
  EXPECT_EQ(g.Kind, 0);
}

TEST_F(SceneObjectTest, ColorGradeNeedsColourKeys) {
  // The same filters on key frames that do not set the Color group: no grading.
  std::string graded = kGraded;
  // Inserts the group mask before each Time line. The 11 steps over the inserted text and the 10
  // past the start of the Time line itself; without them the search would find the same line again
  // and never end.
  for (size_t at = 0; (at = graded.find("   Time=", at)) != std::string::npos; at += 10)
    graded.insert(at, "   grps=63\n"), at += 11;
  Load(Root(graded));
  auto screen = MakeRef<T3DScreen>();
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  Slide->Update(1250, true);
  TColorGradeParams g;
  Child(0)->GetColorGrade(g, drawer.Get());
  EXPECT_EQ(g.Kind, 0);
  // The filters are still present on the key frames, so code must look at the kind or the lookups,
  // not at the filters, to know whether grading applies.
  EXPECT_EQ(g.LutA, nullptr);
}

TEST_F(SceneObjectTest, GradeWrapperKeepsItsOwnChainThroughARereadOfTheKeyFrame) {
  Load(Root(kGraded));
  TRecObject* a = Child(0);
  auto screen = MakeRef<T3DScreen>();
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  Slide->Update(1250, true);
  TColorGradeParams g;
  a->GetColorGrade(g, drawer.Get());
  // A borrowed pointer. The AddRef below keeps the filter alive after the others let go, so that
  // its count can still be read.
  TObjectFilter* old = a->GradeWrappers[0]->Chain;
  ASSERT_EQ(old, a->Props->KeyFrames[0]->Filters);
  TRefObject::AddRef(old);
  EXPECT_EQ(old->RefCount(), 4);  // key frame, wrapper, its texture, us

  // A changed revision makes the key frame drop its filter and read a new one.
  TIniList* k1 = a->Props->KeyFrames[0]->IniObject;
  // The revision key tells Read that the block has changed, so that it does not keep the filter it
  // already has.
  static_cast<TIniList*>(k1->GetFirstObject())->WriteString(u"$rev", u"2");
  a->Props->KeyFrames[0]->Read(k1);
  ASSERT_NE(a->Props->KeyFrames[0]->Filters, old);
  EXPECT_EQ(old->RefCount(), 3);  // the wrapper's own references still hold it
  Slide->Update(1260, true);
  a->GetColorGrade(g, drawer.Get());
  // The wrapper takes over the new chain at the next grading, not at the reread. That frees its
  // own reference and its texture's, leaving the test's as the last one.
  EXPECT_EQ(a->GradeWrappers[0]->Chain, a->Props->KeyFrames[0]->Filters);
  EXPECT_EQ(old->RefCount(), 1);
  EXPECT_EQ(FirstEntry(g.LutA), 255);
  TRefObject::Release(old);
}

TEST(ColorGradeWrapper, RefillsOnlyWhenTheChainChanges) {
  auto screen = MakeRef<T3DScreen>();
  Ref<TIniFile> tree = LoadTree("object K:KeyPoint\n object Invert:Filter\n  id={I}\n end\nend\n");
  // The first step reaches the key point, the second the filter block inside it.
  TIniList* block = static_cast<TIniList*>(tree->GetFirstObject()->GetFirstObject());
  // The filter comes with a reference that belongs to the test; it is released in the last line.
  TObjectFilter* invert = CreateFilterFromBlock(block);
  ASSERT_NE(invert, nullptr);
  auto wrapper = MakeRef<TColorGradeWrapper>(invert);
  TCustomColorGradeTexture* ramp = wrapper->GetTexture(screen.Get(), 2, nullptr);
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->Kind, 0);
  EXPECT_EQ(ramp->Chain.Get(), invert);
  // Fetching the texture clears the flag. Setting the same chain with an unchanged revision must
  // not raise it again, or the lookup would be baked for nothing.
  EXPECT_FALSE(wrapper->Changed);
  wrapper->SetGrading(invert);
  EXPECT_FALSE(wrapper->Changed);
  // An edit bumps the revision: the same chain object is baked again.
  invert->BumpRevision();
  wrapper->SetGrading(invert);
  EXPECT_TRUE(wrapper->Changed);
  // A volume for level 3, with the lookup it was given.
  auto lookup = Ref<TSysBitmap>::Adopt(FillIdentityColorCube());
  TCustomColorGradeTexture* volume = wrapper->GetTexture(screen.Get(), 3, lookup.Get());
  EXPECT_EQ(volume->Kind, 1);
  EXPECT_EQ(volume->Source, lookup.Get());
  // One reference is the test's, the other the volume's: the lookup is shared, not copied.
  EXPECT_EQ(lookup->RefCount(), 2);
  // Dropping the wrapper gives back the references to the lookup and the filter. The ramp and
  // volume pointers are borrowed and must not be used after this.
  wrapper = nullptr;
  EXPECT_EQ(lookup->RefCount(), 1);
  EXPECT_EQ(invert->RefCount(), 1);
  TRefObject::Release(invert);
}

TEST_F(SceneObjectTest, PointerEventsPressAndReleaseHandOutTheAction) {
  // A button over a box, both with actions, at the slide centre.
  Load(Root(" object A:Box\n  Action=GotoSlide(4)\n end\n object B:Button\n  Action=NextSlide\n"
            "  object K:KeyPoint\n   ScaleX=50\n  end\n end\n object C:Box\n  TranspForClick=1\n end\n"));
  // The button's ScaleX=50 leaves it 500 wide, from x = 250 to 750. C lies on top of both but lets
  // clicks through, so it must not show up as a hit.
  Slide->Update(1500, true);
  auto* button = static_cast<TBtnObject*>(Child(1));
  const TKroActionInfo none;
  // Starts with a stale action, to show that an event without a result clears it.
  TKroActionInfo action = MakeActionInfo(akExit, 3, u"old");
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 500, 250, 0, peMove, action, true), button);
  EXPECT_EQ(button->State, 1);
  EXPECT_EQ(action, none);
  EXPECT_EQ(PointerEvent(Slide.Get(), 16, 500, 250, 0, peMove, action, true), button);
  EXPECT_EQ(button->State, 2);
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 500, 250, 1, pePress, action, true), button);
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 500, 250, 1, peRelease, action, true), button);
  // The action is handed out on release, not on press, and just when a press on the same object
  // came first.
  EXPECT_EQ(action, MakeActionInfo(akNextSlide, 0, u""));
  EXPECT_EQ(button->State, 1);
  // A second release without a press hands out nothing.
  PointerEvent(Slide.Get(), 0, 500, 250, 1, peRelease, action, true);
  EXPECT_EQ(action, none);
  // Beside the half-width button: the box below it.
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 100, 250, 2, pePress, action, true), Child(0));
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 100, 250, 2, peRelease, action, true), Child(0));
  // The argument is kept both as a number and as its original text.
  EXPECT_EQ(action, MakeActionInfo(akGotoSlide, 4, u"4"));
  // Other shift states, a disabled slide and no slide do nothing, but reset the looks.
  PointerEvent(Slide.Get(), 0, 500, 250, 0, peMove, action, true);
  EXPECT_EQ(PointerEvent(Slide.Get(), 8, 500, 250, 0, peMove, action, true), nullptr);
  // An event that is refused still has to reset the button, or it would stay highlighted.
  EXPECT_EQ(button->State, 0);
  EXPECT_EQ(PointerEvent(Slide.Get(), 0, 500, 250, 0, peMove, action, false), nullptr);
  EXPECT_EQ(PointerEvent(nullptr, 0, 500, 250, 0, peMove, action, true), nullptr);
}

TEST_F(SceneObjectTest, IndexedImagesAreFoundDepthFirst) {
  Load(Root(" object A:Box\n  object P:Image2\n   ImageIndex=2\n  end\n end\n"
            " object Q:AniImage\n  ImageIndex=1\n end\n object R:AniImage\n end\n"));
  // "Image2" is no kind; make the nested one an indexed picture by hand.
  Load(Root(" object A:Box\n  object P:AniImage\n   ImageIndex=2\n  end\n end\n"
            " object Q:AniImage\n  ImageIndex=1\n end\n object R:AniImage\n end\n"));
  std::u16string name;
  TPoint size{};
  // The nested picture wins although Q has the lower index: the search goes into A before moving
  // on to A's sibling, and the order in the tree decides, not the number.
  EXPECT_EQ(FindFirstIndexedImage(Slide.Get(), name, size), Child(0)->GetChild(0));
  EXPECT_EQ(name, u"pic2.jpg");
  EXPECT_EQ(size.x, 400);
  EXPECT_EQ(FindImageByIndex(Slide.Get(), 1, name, size), Child(1));
  EXPECT_EQ(name, u"pic1.jpg");
  EXPECT_EQ(FindImageByIndex(Slide.Get(), 3, name, size), nullptr);
}

TEST_F(SceneObjectTest, PicturesChooseTheirDownscaleLevel) {
  Load(Root(" object P:AniImage\n end\n object B:AniImage\n  Buffer=1\n end\n"));
  auto* p = static_cast<TIndexedObject*>(Child(0));
  auto* b = static_cast<TIndexedObject*>(Child(1));
  // Each level halves the 400 wide picture, and the expected results keep it wider than the size
  // wanted: 98 accepts level 2 (100 wide), while 100 stays at level 1 (200 wide). Animated
  // pictures stay at full size, a preloaded coarser level is used as it is, and a wanted size of 0
  // leaves the level alone. The 3e9 entry lies beyond the 32-bit integer range.
  struct {
    float Wanted;
    bool Animated;
    int32_t Preloaded, Level;
  } cases[] = {{100, false, 0, 1}, {98, false, 0, 2}, {400, false, 0, 0}, {98, true, 0, 0},
               {3e9f, false, 0, 0}, {100, false, 2, 2}, {0, false, 0, -1}};
  for (const auto& c : cases) {
    p->MaxResourceSize = TFloatPoint{c.Wanted, c.Wanted / 2};
    p->Animated = c.Animated;
    p->Preloaded = c.Preloaded;
    // Reset to a value no choice produces, so a level left by the previous case cannot pass for a
    // new one.
    p->DownscaleLevel = -1;
    p->Prepare(false);
    EXPECT_EQ(p->DownscaleLevel, c.Level) << c.Wanted;
  }
  // The buffer picture takes the slide's size every time it is placed.
  const int32_t layouts = b->Layouts;
  b->Prepare(false);
  EXPECT_EQ(b->Layouts, layouts + 1);
  // The object's own 200 x 50 is replaced by the size of the slide.
  EXPECT_EQ(b->Size.x, 1000);
  EXPECT_EQ(b->Size.y, 500);
}

TEST_F(SceneObjectTest, TheDownscaleLevelFollowsTheCropOfTheSameFrame) {
  // Zooming into the 400 x 200 picture: the whole of it at first, a quarter of its width
  // at the end.
  Load(Root(" object P:Image\n  Levels=1\n  object K1:KeyPoint\n   Time=0\n   Zoom=100\n  end\n"
            "  object K2:KeyPoint\n   Time=1000\n   Zoom=400\n  end\n end\n"));
  auto* p = static_cast<TPicObject*>(Child(0));
  ASSERT_TRUE(p->Levels);
  Slide->Update(1500, true);  // the sizing pass is done once; then the wanted size is set
  p->MaxResourceSize = TFloatPoint{100, 50};
  // With 100 units wanted, the whole picture (400) can go down a level, but a crop just 100 wide
  // has nothing to spare. The third frame repeats the first, so a level taken from the previous
  // frame's crop would be wrong there.
  const struct {
    double Time;
    float CropWidth;
    int32_t Level;
  } frames[] = {{1000, 400, 1}, {2000, 100, 0}, {1000, 400, 1}};
  for (const auto& f : frames) {
    Slide->Update(f.Time, true);
    EXPECT_NEAR(p->CropRect.right - p->CropRect.left, f.CropWidth, 0.01) << f.Time;
    EXPECT_EQ(p->DownscaleLevel, f.Level) << f.Time;
  }
}

TEST_F(SceneObjectTest, CopiedSectionsOutliveTheProject) {
  Tree = LoadTree(std::string(kMain) + "[Slide1]\n" + Root(" object A:Box\n  object K:KeyPoint\n   Opacity=40\n  end\n end\n"));
  Slide = MakeRef<TKroSlide>(nullptr, 0, nullptr);
  Slide->SetSize(1000, 500);
  // The extra true, before the index, asks the slide to copy the three sections; that is what
  // allows the tree to be released below.
  Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), true, 1, 500,
                   200, false);
  ASSERT_NE(Slide->SlideSection, nullptr);
  EXPECT_NE(Slide->SlideSection, Tree->FindSection(u"Slide1"));
  EXPECT_EQ(Slide->Background.Color1.r, 255);
  Tree = nullptr;  // the project goes; the slide reads its own copies
  Slide->Update(1500, true);
  EXPECT_FLOAT_EQ(Child(0)->TKroParams::GetOpacity(), 40);
  EXPECT_EQ(Slide->SynchEnd, 3000);
  // Loading again from the copies replaces them.
  TIniList* before = Slide->SlideSection;
  // The slide's own copies are the source here, so loading must make the new ones before it lets
  // go of the old. Afterwards "before" is good for comparing addresses only.
  Slide->LoadSlide(Slide->MainSection, Slide->SlideSection, Slide->TimesSection, true, 1, 500, 200, false);
  EXPECT_NE(Slide->SlideSection, before);
  Slide->Update(1600, true);
  EXPECT_FLOAT_EQ(Child(0)->TKroParams::GetOpacity(), 40);
}

namespace {

// Stands in for the host's task queue and records the cancelled keys in the order they arrive.
class TRecQueue : public THostTaskQueue {
  QV_CLASS(TRecQueue, THostTaskQueue)
 public:
  void CancelTasks(const std::u16string& key) override { Cancelled.push_back(key); }
  void StopQueue() override { ++Stops; }
  std::vector<std::u16string> Cancelled;
  int Stops = 0;
};

}  // namespace

TEST_F(SceneObjectTest, DestroyedObjectsCancelTheirBackgroundTasks) {
  Tree = LoadTree(std::string(kMain) + "[Slide1]\n" +
                  Root(" object A:Box\n  GUID={A}\n  object C:Box\n   GUID={C}\n  end\n end\n object B:Box\n  GUID={B}\n end\n"));
  auto host = MakeRef<TKroSlideHost>(nullptr, false, u"", TKroSlideHost::TFrameSizeCallback(),
                                     TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  auto queue = MakeRef<TRecQueue>();
  // The host takes over one reference through Detach. The test keeps its own, so the queue can
  // still be read after the host is gone.
  host->TaskQueue = Ref<TRecQueue>(queue).Detach();
  Slide = MakeRef<TKroSlide>(host.Get(), 0, nullptr);
  Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 1, 0, 0,
                   false);
  // The name is the GUID key, and it is also the key under which an object cancels its tasks.
  EXPECT_EQ(Child(0)->GetName(), u"{A}");
  EXPECT_EQ(Slide->GetName(), u"");
  Child(1)->Free();  // B alone
  EXPECT_EQ(queue->Cancelled, (std::vector<std::u16string>{u"{B}"}));
  Slide = nullptr;  // A with its child C
  // The parent cancels before its child, and B, already gone, is not cancelled twice.
  EXPECT_EQ(queue->Cancelled, (std::vector<std::u16string>{u"{B}", u"{A}", u"{C}"}));
  host = nullptr;
  // The slide was released before, so this was the last reference to the host, whose destruction
  // stops the queue once.
  EXPECT_EQ(queue->Stops, 1);
}

TEST_F(SceneObjectTest, SlidePreloadsOncePerDrawer) {
  QV_REQUIRE_GL();
  Load(Root(" object A:Box\n end\n"));
  qv::test::TScreenRig rig(16, 16);
  auto drawer = MakeRef<T3DDrawer>(rig.Screen.Get());
  Slide->Preload(drawer.Get());
  // Preloading runs the sizing pass itself; no Update has been made before it.
  EXPECT_TRUE(Slide->Prepared);
  EXPECT_EQ(Child(0)->Preloads, 1);
  Slide->Preload(drawer.Get());
  EXPECT_EQ(Child(0)->Preloads, 1);
  auto other = MakeRef<T3DDrawer>(rig.Screen.Get());
  Slide->Preload(other.Get());
  // The check is per drawer, not per screen: a second drawer on the same screen preloads again.
  EXPECT_EQ(Child(0)->Preloads, 2);
}
