/*
 * Checks the box objects of a slide: how their keys are read, how colours, opacity and fill reach
 * the draw options, and how their shadow is made, kept and replaced. Each test writes a small
 * project as text and loads it into a fresh slide on the fixture's host, then reads the box's
 * fields or calls its methods directly. Nothing is drawn. The slide holds the box, so a box
 * pointer is good only until the next load. Host settings such as the profile, the screen size and
 * the task queue must be in place before the load or call that is to use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "scene/FileAccessor.h"
#include "scene/ImageTasks.h"
#include "scene/KroBox.h"
#include "scene/KroSlide.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/ShadowGenerator.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;
using qvtest::LoadTree;

namespace {

TPoint FrameSize(void*) { return TPoint{64, 32}; }

class KroBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory hook is a global that the next call replaces, so the old value is kept for
    // TearDown to put back.
    SavedFactory = ColorTransformFactoryHook;
    InstallLcmsColorTransforms();
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    // Asked before the host's generators: sees every generated name.
    Watch = Ref<TCallbackHandle>::Adopt(Accessor->Source()->AddCallback(TImageCallback::Bind<&TNames::Ask>(&Names)));
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"",
                                  TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
    // Different from the slide's 1000 x 500, so a box that takes the slide's size can be told from
    // one that keeps the screen's.
    Host->ScreenWidth = 1920;
    Host->ScreenHeight = 1080;
  }
  void TearDown() override {
    // Released from the user down to what it uses: the slide was built on the host, the host on
    // the accessor, and the watch sits in the accessor's source.
    Slide = nullptr;
    Host = nullptr;
    Watch = nullptr;
    Accessor = nullptr;
    ColorTransformFactoryHook = SavedFactory;
  }
  // A 1000 x 500 slide over the objects given (blocks of "object N:Kind … end").
  TKroSlide* Load(const std::string& objects) {
    // Held in a member, so the sections handed to LoadSlide outlive the load. The last "end"
    // closes Root; each object in the text must bring its own.
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n" +
                    objects + "end\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    // Set before loading, because a screen-sized box is expected to have the slide's size straight
    // after the load.
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    return Slide.Get();
  }
  // Loads a single object and returns it, or null when the slide has no child or the child is not
  // a TKroBox. The keys may also hold nested objects, since they are pasted in before the closing
  // "end".
  TKroBox* Box(const std::string& keys, const std::string& kind = "Box") {
    Load("object b:" + kind + "\n" + keys + "end\n");
    return Slide->GetChildCount() ? dynamic_cast<TKroBox*>(Slide->GetChild(0)) : nullptr;
  }

  // Answers null for every name, so it supplies no picture and only notes what was asked for last.
  // Declared ahead of Watch, it is destroyed after the callback that points to it.
  struct TNames {
    std::u16string Last;
    TImage* Ask(TFileSource*, const std::u16string& name) {
      Last = name;
      return nullptr;
    }
  } Names;
  TColorTransformFactory SavedFactory = nullptr;
  Ref<TFileAccessor> Accessor;
  Ref<TCallbackHandle> Watch;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

// Drops the top byte, the alpha, so that two colours can be compared by their RGB part alone.
uint32_t Rgb(TFColorA c) { return c & 0xFFFFFF; }

}  // namespace

TEST_F(KroBoxTest, FactoryMakesBoxesFramesAndSplitters) {
  Load("object a:Frame\nend\nobject b:Box\nend\nobject c:Splitter\nend\n");
  ASSERT_EQ(Slide->GetChildCount(), 3);
  // All three kinds share one class; IsSplitter is what sets the third apart.
  for (int32_t i = 0; i < 3; ++i) EXPECT_STREQ(Slide->GetChild(i)->ClassName(), "TKroBox") << i;
  EXPECT_FALSE(Slide->GetChild(0)->IsSplitter());
  EXPECT_FALSE(Slide->GetChild(1)->IsSplitter());
  EXPECT_TRUE(Slide->GetChild(2)->IsSplitter());
}

TEST_F(KroBoxTest, KeysAndTheirDefaults) {
  TKroBox* box = Box("");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->FillMode, bfSolid);
  EXPECT_EQ(box->Alpha1, 255);
  EXPECT_EQ(box->Alpha2, 255);
  EXPECT_FALSE(box->Antialiased);
  EXPECT_EQ(box->GetSize().x, 0);

  // The spellings mix upper and lower case because mode names are matched without regard to case.
  // "Radial" stands for an unknown name, which ends as a solid fill.
  const struct {
    const char* Mode;
    uint8_t Fill;
    int32_t Kind;
  } modes[] = {{"Solid", bfSolid, 8},         {"hgradient", bfHGradient, 6},       {"VGRADIENT", bfVGradient, 5},
               {"TLBRGradient", bfTLBRGradient, 0}, {"TRBLGradient", bfTRBLGradient, 1}, {"Radial", bfSolid, 8}};
  for (const auto& m : modes) {
    box = Box(std::string("FillMode=") + m.Mode + "\n");
    EXPECT_EQ(box->FillMode, m.Fill) << m.Mode;
    TBoxDrawParams options;
    box->FillBoxDrawOptions(options, nullptr);
    EXPECT_EQ(options.Kind, m.Kind) << m.Mode;
  }

  // Alphas outside 0 to 255 are clamped to the nearer end: 300 becomes 255 and -4 becomes 0.
  box = Box("Size=300,120\nAlpha1=300\nAlpha2=-4\nAntialiased=1\n");
  EXPECT_EQ(box->Size.x, 300);
  EXPECT_EQ(box->Size.y, 120);
  EXPECT_EQ(box->Alpha1, 255);
  EXPECT_EQ(box->Alpha2, 0);
  TBoxDrawParams options;
  box->FillBoxDrawOptions(options, nullptr);
  EXPECT_EQ(options.EdgeLeft + options.EdgeTop + options.EdgeRight + options.EdgeBottom, 4);
}

TEST_F(KroBoxTest, ABoxOfTheScreenSizeCoversTheSlide) {
  // The slide is 1000 x 500; the show's screen 1920 x 1080.
  TKroBox* box = Box("Size=1920,1080\n");
  EXPECT_EQ(box->Size.x, 1000);
  EXPECT_EQ(box->Size.y, 500);
  EXPECT_EQ(box->GetSize().x, 1920);  // the size as read
  EXPECT_EQ(box->GetSize().y, 1080);
  // One pixel less in height is no longer the screen's size, so the box keeps its numbers as read.
  box = Box("Size=1920,1079\n");
  EXPECT_EQ(box->Size.x, 1920);
  EXPECT_EQ(box->Size.y, 1079);
  // A host without a screen size: a box without a size stays empty.
  Host->ScreenWidth = Host->ScreenHeight = 0;
  // Now a box without a size equals the 0 x 0 screen. That match must not count, or the empty box
  // would be stretched to 1000 x 500.
  box = Box("");
  EXPECT_EQ(box->Size.x, 0);
}

TEST_F(KroBoxTest, DisplayColoursAreConvertedOnceIntoTheHostProfile) {
  Host->ColorProfile = GetBuiltinColorProfile(u"AdobeRGB");
  const TFColor green{0, 200, 0};  // b, g, r
  const TFColor shown = TColorProfile::ConvertColor(Host->ColorProfile, green);
  // If the profile left this green alone, converted and unconverted colours would be equal and the
  // cases below would prove nothing.
  ASSERT_NE(FColorToFColorA(shown, 255), FColorToFColorA(green, 255));  // the profile changes it
  const TFColorA shownA = FColorToFColorA(shown, 255);
  const TFColorA greenA = FColorToFColorA(green, 255);
  const TFColorA blueA = FColorToFColorA(TFColor{200, 0, 0}, 255);
  const TFColorA shownBlue = FColorToFColorA(TColorProfile::ConvertColor(Host->ColorProfile, TFColor{200, 0, 0}), 255);

  // C8 is 200, so #00C800 is the green and #0000C8 the blue from above. The expected values
  // include the alpha byte: masking with 0xFFFFFF gives the alpha of 0 that the transparent cases
  // ask for.
  const struct {
    const char* Keys;
    TFColorA Display1, Display2;
  } cases[] = {
      // A gradient between equal colours reuses the converted first colour.
      {"FillMode=HGradient\nColor1=#00C800\nColor2=#00C800\n", shownA, shownA},
      {"FillMode=HGradient\nColor1=#00C800\nColor2=#0000C8\n", shownA, shownBlue},
      // Solid: the second colour is the first one's display colour.
      {"Color1=#00C800\nColor2=#0000C8\n", shownA, shownA},
      // A transparent colour is left as read.
      {"FillMode=VGradient\nColor1=#00C800\nAlpha1=0\nColor2=#0000C8\n", greenA & 0xFFFFFF, shownBlue},
      {"FillMode=VGradient\nColor1=#00C800\nColor2=#0000C8\nAlpha2=0\n", shownA, blueA & 0xFFFFFF},
  };
  for (const auto& c : cases) {
    TKroBox* box = Box(c.Keys);
    EXPECT_EQ(box->DisplayColor1, c.Display1) << c.Keys;
    EXPECT_EQ(box->DisplayColor2, c.Display2) << c.Keys;
  }
  // Colour management off: everything as read.
  ColorManagementOff = true;
  TKroBox* box = Box("FillMode=HGradient\nColor1=#00C800\nColor2=#0000C8\n");
  // The switch is global, so it goes back at once. The checks below still hold because the display
  // colours were settled during the load.
  ColorManagementOff = false;
  EXPECT_EQ(box->DisplayColor1, greenA);
  EXPECT_EQ(box->DisplayColor2, blueA);
  // A solid fill hands the drawer the first colour as read as its second colour.
  box = Box("Color1=#00C800\nAlpha1=128\nColor2=#0000C8\n");
  TBoxDrawParams options;
  box->FillBoxDrawOptions(options, nullptr);
  // Alpha1=128 is 0x80 and fills the top byte of both colours. The blue given as Color2 shows up
  // in neither.
  EXPECT_EQ(options.Color1, (shownA & 0xFFFFFF) | 0x80000000u);
  EXPECT_EQ(options.Color2, (greenA & 0xFFFFFF) | 0x80000000u);
  EXPECT_EQ(Rgb(options.Color2), Rgb(greenA));
}

TEST_F(KroBoxTest, InvisibleBoxes) {
  // The limit for opacity lies between 0.001 and 0.002. A solid fill is judged by Alpha1 alone, so
  // Alpha2=0 does not hide it, while a gradient is invisible only when both alphas are 0.
  const struct {
    const char* Keys;
    float Opacity;
    bool Invisible;
  } cases[] = {
      {"", 100, false},
      {"", 0.001f, true},
      {"", 0.002f, false},
      {"Alpha1=0\n", 100, true},
      {"Alpha1=0\nFillMode=HGradient\n", 100, false},
      {"Alpha2=0\nFillMode=HGradient\n", 100, false},
      {"Alpha1=0\nAlpha2=0\nFillMode=TLBRGradient\n", 100, true},
      {"Alpha2=0\n", 100, false},
  };
  for (const auto& c : cases) {
    TKroBox* box = Box(c.Keys);
    Slide->Update(1000, true);
    // Written after the update, which would otherwise put its own opacity over this one.
    box->Props->Values[0] = c.Opacity;
    EXPECT_EQ(box->IsBoxInvisible(), c.Invisible) << c.Keys << " " << c.Opacity;
  }
}

TEST_F(KroBoxTest, NestedOpacityLeavesTheOpacityToTheLayer) {
  TKroBox* box = Box("NestedOpacity=1\nobject k:KeyPoint\nOpacity=40\nend\nobject c:Box\nend\n");
  Slide->Update(1000, true);
  TBoxDrawParams options;
  box->FillBoxDrawOptions(options, nullptr);
  // The key point says 40, but the box's own options stay at 100. Applied both here and to the
  // layer, 40 % would come out as 16 %.
  EXPECT_FLOAT_EQ(options.Opacity, 100);
  box = Box("object k:KeyPoint\nOpacity=40\nend\n");
  Slide->Update(1000, true);
  box->FillBoxDrawOptions(options, nullptr);
  EXPECT_FLOAT_EQ(options.Opacity, 40);
}

TEST_F(KroBoxTest, ShadowOfTheShapeIsMadeOnceAndFollowsTheFill) {
  TKroBox* box = Box("Size=200,100\nShadowEnable=1\nFillMode=VGradient\nAlpha1=200\nAlpha2=50\n");
  box->Preload(nullptr);
  ASSERT_NE(box->ObjShadow, nullptr);
  TShadow* first = box->ObjShadow;
  EXPECT_TRUE(first->IsShape);
  EXPECT_NE(first->Image, nullptr);
  EXPECT_EQ(first->Params.Alpha1, 200);
  EXPECT_EQ(first->Params.Alpha2, 50);
  // The same number the mode table above expects as Kind for VGradient.
  EXPECT_EQ(first->Params.GradientType, 5);
  // Only the proportion of the 200 x 100 box is checked, with some room for rounding, not the
  // scale the shadow is made at.
  EXPECT_NEAR(first->Params.Rect.right / first->Params.Rect.bottom, 2, 0.02);
  // Unchanged settings keep the shadow; a new fill makes a new one.
  box->UpdateBoxShadow();
  EXPECT_EQ(box->ObjShadow, first);
  // Set directly on the field, so UpdateBoxShadow has to find the change by itself.
  box->Alpha2 = 255;
  box->UpdateBoxShadow();
  ASSERT_NE(box->ObjShadow, nullptr);
  // The old shadow may be gone by now, so only its address is compared.
  EXPECT_NE(box->ObjShadow, first);
  EXPECT_EQ(box->ObjShadow->Params.Alpha2, 255);
  // Without a shadow setting, or without a size, none is made.
  box = Box("Size=200,100\n");
  box->Preload(nullptr);
  EXPECT_EQ(box->ObjShadow, nullptr);
  box = Box("ShadowEnable=1\n");
  box->Preload(nullptr);
  EXPECT_EQ(box->ObjShadow, nullptr);
}

TEST_F(KroBoxTest, ANewShadowComesThroughTheHostsQueue) {
  TKroBox* box = Box("Size=200,100\nShadowEnable=1\nGUID={B0}\n");
  // No queue is installed yet, so this first shadow is made within the call.
  box->Preload(nullptr);
  TShadow* first = box->ObjShadow;
  ASSERT_NE(first, nullptr);

  auto made = Ref<TImage>::Adopt(ImageFromBitmap(CreateSysBitmap(8, 8, pfA8R8G8B8), true, u"made"));
  // Atomic because the producer runs on the queue's side while the test reads the count.
  std::atomic<int> produced{0};
  struct TProduce {
    std::atomic<int>* Count;
    TImage* Image;
    std::u16string Key;
    void Run(TImageTask* task) {
      ++*Count;
      Key = task->ShadowKey;
      // The task gets a reference of its own; the one held by "made" stays with the test.
      TRefObject::AddRef(Image);
      task->Shadow = Image;
    }
  } producer{&produced, made.Get(), u""};
  auto queue = MakeRef<TImageTaskQueue>(Host.Get());
  queue->Producer = TImageTaskQueue::TProducer::Bind<&TProduce::Run>(&producer);
  // From here on the box's shadow requests go to the queue instead of being made in the call.
  Host->TaskQueue = Create<THostImageQueue>(queue.Get());
  int changes = 0;
  struct TCount {
    int* N;
    void Hit() { ++*N; }
  } count{&changes};
  Slide->ChangeCallback = TMethod<void()>::Bind<&TCount::Hit>(&count);

  box->Alpha1 = 100;
  box->UpdateBoxShadow();
  // The queue has not been started, so no delivery can slip in before this check.
  EXPECT_EQ(box->ObjShadow, first);  // the old one stays until the new one arrives
  ASSERT_TRUE(queue->Start());
  // Finished tasks reach the box only through this call, so it is repeated until it reports at
  // least one.
  WaitUntil([&] { return DeliverImageTasks(queue.Get()) > 0; });
  EXPECT_EQ(produced.load(), 1);
  EXPECT_EQ(producer.Key.rfind(u"Shadow: ", 0), 0u);
  ASSERT_NE(box->ObjShadow, nullptr);
  EXPECT_EQ(box->ObjShadow->Image, made.Get());
  EXPECT_EQ(changes, 1);
  // Made at once, the shadow for these settings is asked of the accessor under the same name.
  TRefObject::Release(CreateShapeShadow(box->Shadow, Accessor.Get()));
  EXPECT_EQ(Names.Last, producer.Key);
  // The delivered shadow answers for the settings: nothing more is queued.
  box->UpdateBoxShadow();
  EXPECT_EQ(box->ObjShadow->Image, made.Get());
  {
    // The queue is still running, so its task list is read under its lock.
    TLockGuard lock(queue.Get());
    EXPECT_TRUE(queue->Tasks.empty());
  }
  // Stopped while the producer it calls is still in scope.
  StopImageTaskQueue(queue.Get());
  // The slide's ChangeCallback points to the local "count", so the slide goes before the test
  // returns.
  Slide = nullptr;
}
