#include <gtest/gtest.h>

#include <cmath>

#include "data/IniFile.h"
#include "scene/KroObject.h"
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
  void InitDefaults() override { SetSize(200, 50); }
  void DrawContent(T3DDrawer*) override { ++Draws; }
  int32_t GetReadyState(int32_t mode, double time) override {
    return Ready >= 0 ? Ready : TKroObject::GetReadyState(mode, time);
  }
  int Draws = 0;
  int32_t Ready = -1;
};

// Named like the text kind: texts cast a shadow by default.
class TKroText : public TRecObject {
  QV_CLASS(TKroText, TRecObject)
 public:
  using TRecObject::TRecObject;
};

// A 400 x 200 picture.
class TPicObject : public TRecObject {
  QV_CLASS(TPicObject, TRecObject)
 public:
  using TRecObject::TRecObject;
  TPoint GetNaturalSize() override { return TPoint{400, 200}; }
};

TCreateObjectHook SavedLink = nullptr;
TKroObject* TestLink(TKroObjectType kind, TKroObject* parent, TKroObjectProps* props) {
  if (kind == pot_Box) return Create<TRecObject>(parent, props);
  if (kind == pot_Text) return Create<TKroText>(parent, props);
  if (kind == pot_StaticImage) return Create<TPicObject>(parent, props);
  return SavedLink ? SavedLink(kind, parent, props) : nullptr;
}

const char* kMain = "[Main]\nopt_bstyle=1\nopt_bcolor=255\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=3000\n";

class SceneObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedLink = CreateObjectHook;
    CreateObjectHook = &TestLink;
  }
  void TearDown() override {
    Slide = nullptr;
    CreateObjectHook = SavedLink;
  }
  // A 1000 x 500 slide 1 (1000 .. 3000 ms, 500 in, 200 out) over the objects given.
  TKroSlide* Load(const std::string& slide, int32_t index = 1) {
    Tree = LoadTree(std::string(kMain) + "[Slide1]\n" + slide);
    Slide = MakeRef<TKroSlide>(nullptr, 0, nullptr);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), index,
                     500, 200, false);
    return Slide.Get();
  }
  TRecObject* Child(int32_t i) { return static_cast<TRecObject*>(Slide->GetChild(i)); }

  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

std::string Root(const std::string& objects) { return "object Container:Root\n" + objects + "end\n"; }

}  // namespace

TEST_F(SceneObjectTest, FactoryMakesRegisteredKindsAndSkipsOthers) {
  Load(Root(" object A:Box\n end\n object V:NoSuchKind\n end\n object T:Text\n end\n"));
  ASSERT_EQ(Slide->GetChildCount(), 2);
  EXPECT_STREQ(Child(0)->ClassName(), "TRecObject");
  EXPECT_STREQ(Child(1)->ClassName(), "TKroText");
  EXPECT_EQ(Child(1)->IndexInParent(), 1);
  EXPECT_EQ(Child(0)->GetSlide(), Slide.Get());
  // The library's own link alone makes none of these kinds yet.
  CreateObjectHook = SavedLink;
  EXPECT_EQ(CreateObject(pot_Box, nullptr, nullptr), nullptr);
}

TEST_F(SceneObjectTest, PercentPositionDepthAndCentre) {
  Load(Root(" object A:Box\n  object K:KeyPoint\n   Position=100,100\n   ZPos=200\n   CenterPos=-100,-100\n  end\n end\n"
            " object B:Box\n  PosMode=Absolute\n  object K:KeyPoint\n   Position=30,40\n  end\n end\n"));
  Slide->Update(1500, true);
  TRecObject* a = Child(0);
  // From the slide centre (500, 250) by half the slide on each axis; depth 200 = the slide height.
  EXPECT_FLOAT_EQ(a->Basis.Origin.x, 1000);
  EXPECT_FLOAT_EQ(a->Basis.Origin.y, 500);
  EXPECT_FLOAT_EQ(a->Basis.Origin.z, 500);
  EXPECT_FLOAT_EQ(a->ContentOffset.x, 0);
  EXPECT_FLOAT_EQ(a->ContentOffset.y, 0);
  TRecObject* b = Child(1);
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
  for (const auto& c : cases) {
    Load(Root(std::string(" object A:Box\n  FitMode=") + c.Mode + "\n end\n"));
    Slide->Update(1500, true);
    EXPECT_DOUBLE_EQ(Child(0)->ScaleFactorX, c.Factor) << c.Mode;
    EXPECT_DOUBLE_EQ(Child(0)->ScaleFactorY, c.Factor) << c.Mode;
  }
  // Without an own size "PlaceInto" gives 0 and "Cover" stays finite.
  Load(Root(" object A:Box\n end\n object B:Box\n  FitMode=Cover\n end\n"));
  Child(0)->SetSize(0, 0);
  Child(1)->SetSize(0, 0);
  Slide->Update(1500, true);
  EXPECT_EQ(Child(0)->ScaleFactorX, 0);
  EXPECT_TRUE(std::isfinite(Child(1)->ScaleFactorX));
}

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
    EXPECT_FALSE(a->HasContent());
  }
}

TEST_F(SceneObjectTest, TimeWindowToleranceAndChangeFlag) {
  Load(Root(" object A:Box\n end\n"));
  TRecObject* a = Child(0);
  struct {
    double Time;
    bool Visible;
  } cases[] = {{1000 - 0.000009, true}, {1000 - 0.00002, false}, {3200 + 0.000009, true}, {3200.00002, false}};
  for (const auto& c : cases) {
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
  EXPECT_FALSE(a->ShadowEnabled);
  EXPECT_EQ(a->ShadowAngle, 10);
  EXPECT_EQ(a->ShadowDistance, 1.5f);
  EXPECT_EQ(a->ShadowOpacity, 59);
  EXPECT_TRUE(a->HideWhenFront);
  EXPECT_FALSE(a->HideWhenBack);
  EXPECT_EQ(a->Action, u"next");
  EXPECT_EQ(a->FitMode, fmPlaceInto);
  EXPECT_EQ(a->PosMode, pmPercent);
  EXPECT_TRUE(Child(1)->ShadowEnabled);
  EXPECT_FALSE(Child(2)->ShadowEnabled);
}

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
  EXPECT_EQ(Slide->KeyPointTime(1), 500);
  EXPECT_EQ(Slide->KeyPointTime(3), 200);
}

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
    Load(std::string(c.Keys) + Root(" object K:KeyPoint\n  Time=1000\n end\n"));
    ASSERT_EQ(Slide->Props->KeyFrames.size(), 1u) << c.Keys;
    EXPECT_EQ(Slide->Props->KeyFrames[0]->Time, c.KeyTime) << c.Keys;
  }
}

TEST_F(SceneObjectTest, BackgroundFromSlideOrProject) {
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
  EXPECT_EQ(Slide->Background.SizePercent, 50);
  EXPECT_EQ(Slide->Background.FileName, u"a.jpg");
}

TEST_F(SceneObjectTest, ReadyStateCombinesChildren) {
  struct {
    std::vector<int32_t> Children;
    int32_t State;
  } cases[] = {{{}, 2}, {{2, 2}, 2}, {{2, 1}, 1}, {{1, 2, 1}, 1}, {{2, 0, 2}, 0}, {{1, 0}, 0}};
  for (const auto& c : cases) {
    std::string objects;
    for (size_t i = 0; i < c.Children.size(); ++i) objects += " object A:Box\n end\n";
    Load(Root(objects));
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
  EXPECT_EQ(Slide->FindObjectAt(500, 300, local, TKroObject::THitFilter()), Child(0));
  EXPECT_NEAR(local.x, 0, 0.01);
  EXPECT_EQ(Slide->FindObjectAt(500, 100, local, TKroObject::THitFilter()), Child(1));
  EXPECT_EQ(Slide->FindObjectAt(500, 490, local, TKroObject::THitFilter()), nullptr);
  EXPECT_EQ(Child(0)->ObjectAtPoint(500, 100, local, false), nullptr);
  // A degenerate object is never hit.
  Child(0)->SetSize(0, 0);
  Slide->Update(1600, true);
  EXPECT_FALSE(Child(0)->HitTest(TFloatPoint{500, 250}, local));
}

TEST_F(SceneObjectTest, SizingPassKeepsTheLargestSize) {
  Load(Root(" object A:Box\n  object K1:KeyPoint\n   Time=0\n   ScaleX=100\n   ScaleY=100\n  end\n"
            "  object K2:KeyPoint\n   Time=1000\n   ScaleX=200\n   ScaleY=50\n  end\n end\n"));
  std::vector<double> times;
  Slide->CollectKeyTimes(times);
  EXPECT_EQ(times, (std::vector<double>{0, 1000}));
  Slide->ResetMaxSize();
  for (double t : times) {
    Slide->Update(t + Slide->SynchStart, true);
    Child(0)->AccumulateScreenSize();
  }
  bool changed = false;
  Child(0)->ApplyMaxSize(true, changed);
  // Fitted 5 times: 1000 x 250 at scale 100, twice as wide at the second key.
  EXPECT_NEAR(Child(0)->MaxResourceSize.x, 2000, 0.01);
  EXPECT_NEAR(Child(0)->MaxResourceSize.y, 250, 0.01);
  EXPECT_TRUE(changed);
  // A second pass over the same times changes nothing.
  Slide->ResetMaxSize();
  for (double t : times) {
    Slide->Update(t + Slide->SynchStart, true);
    Child(0)->AccumulateScreenSize();
  }
  changed = false;
  Child(0)->ApplyMaxSize(true, changed);
  EXPECT_FALSE(changed);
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
  EXPECT_FLOAT_EQ(p->CropRect.left, 200);
  EXPECT_FLOAT_EQ(p->CropRect.top, 50);
  EXPECT_FLOAT_EQ(p->CropRect.right, 400);
  EXPECT_FLOAT_EQ(p->DrawnSize.x, 200);
  Slide->Update(2000, true);
  EXPECT_FALSE(p->BorderWork.EnableAspect);
  EXPECT_FLOAT_EQ(p->CropRect.left, 0);
  EXPECT_FLOAT_EQ(p->DrawnSize.x, 400);
}
