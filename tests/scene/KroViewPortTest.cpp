/*
 * Tests how a viewport object hands its mask stencil and mask content to the masked draw call, how
 * it takes its size, and how a dialog's objects follow the dialog's opacity. The tests write a
 * small slide as text, load it through the fixture and, where drawing matters, call DrawTo with a
 * null drawer. The fixture points the global DrawMaskedProc at a recorder, so the arguments of a
 * draw land in gMaskCalls and are checked there. Hook and list are shared by the tests, so SetUp
 * clears the list and installs the recorder, and TearDown puts the old hook back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "scene/DrawerCalls.h"
#include "scene/FileAccessor.h"
#include "scene/KroBox.h"
#include "scene/KroDialog.h"
#include "scene/KroViewPort.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"

using namespace qv;
using qvtest::LoadTree;

namespace {

// One recorded masked draw. Strength and shifts are copied because the hook gets them by
// reference; the item and image pointers are borrowed and can be compared only while the slide
// they came from is loaded.
struct TMaskCall {
  TDrawItem* Mask;
  TDrawItem* Content;
  TImage* Tile;
  float Opacity;
  int32_t Mode;
  TFloatPoint Strength;
  T3DPoint Shifts;
};
std::vector<TMaskCall> gMaskCalls;

// Has the signature of DrawMaskedProc and never touches the drawer, which is why the tests can
// pass nullptr to DrawTo.
void RecordMask(T3DDrawer*, TDrawItem* mask, TDrawItem* content, TImage* tile, float opacity, int32_t mode,
                const TFloatPoint& strength, const T3DPoint& shifts) {
  gMaskCalls.push_back({mask, content, tile, opacity, mode, strength, shifts});
}

std::pair<float, float> Pair(const TFloatPoint& p) { return {p.x, p.y}; }

TPoint FrameSize(void*) { return TPoint{64, 32}; }

class KroViewPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gMaskCalls.clear();
    // The old hook must be saved before the next line overwrites it, or TearDown would have
    // nothing to restore.
    SavedProc = DrawMaskedProc;
    DrawMaskedProc = &RecordMask;
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"",
                                  TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
    // ScreenSizedViewportFollowsTheSlide relies on these two numbers: a viewport of exactly this
    // size counts as screen-sized.
    Host->ScreenWidth = 1920;
    Host->ScreenHeight = 1080;
  }
  void TearDown() override {
    DrawMaskedProc = SavedProc;
    // Released in the reverse order of creation: the slide was built on the host, and the host on
    // the accessor.
    Slide = nullptr;
    Host = nullptr;
    Accessor = nullptr;
  }
  // A 1000 x 500 slide (of the given class) over the objects given.
  template <class TSlide = TKroSlide>
  TSlide* Load(const std::string& objects) {
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\nobject Container:Root\n" +
                    objects + "end\n");
    auto* slide = Create<TSlide>(Host.Get(), 0, nullptr);
    // Slide takes over the creation reference and lets go of the slide of an earlier Load, so
    // pointers from that earlier call must not be used any more.
    Slide = Ref<TKroSlide>::Adopt(slide);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    Slide->Update(100, true);
    return slide;
  }
  TKroViewPort* ViewPort(const std::string& keys, const std::string& children) {
    Load("object v:Viewport\n" + keys + children + "end\n");
    // Null when the slide has no child or its first child is of another class. The pointer is
    // borrowed from Slide and ends with the next call.
    return Slide->GetChildCount() ? dynamic_cast<TKroViewPort*>(Slide->GetChild(0)) : nullptr;
  }
  static std::string Stencil(const std::string& inner = "") { return " object s:MaskStencil\n" + inner + " end\n"; }
  static std::string Content(const std::string& inner = "") { return " object c:MaskContent\n" + inner + " end\n"; }

  TDrawMaskedProc SavedProc = nullptr;
  Ref<TFileAccessor> Accessor;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

}  // namespace

TEST_F(KroViewPortTest, DrawsOnlyWithStencilAndContent) {
  for (const std::string& children : {Stencil(), Content(), std::string()}) {
    TKroViewPort* v = ViewPort("Size=300,200\n", children);
    ASSERT_NE(v, nullptr);
    // Changed is set by hand so that the test can tell a draw that commits (back to 0) from one
    // that gives up early (still 1).
    v->Changed = 1;
    v->DrawTo(nullptr);
    EXPECT_TRUE(gMaskCalls.empty()) << children;
    EXPECT_EQ(v->Changed, 1) << "no commit without both children";
  }
  // Both: one masked draw, a later stencil replacing the earlier one.
  TKroViewPort* v = ViewPort("Size=300,200\n", Stencil() + Content(" object b:Box\n end\n") + Stencil());
  ASSERT_NE(v, nullptr);
  v->DrawTo(nullptr);
  ASSERT_EQ(gMaskCalls.size(), 1u);
  // The children are stencil 0, content 1 and stencil 2, so the mask has to be child 2, the later
  // of the two stencils.
  EXPECT_EQ(gMaskCalls[0].Mask, v->GetChild(2));
  EXPECT_EQ(gMaskCalls[0].Content, v->GetChild(1));
  EXPECT_EQ(gMaskCalls[0].Tile, nullptr);  // the content has children of its own
  EXPECT_EQ(v->Changed, 0);
}

TEST_F(KroViewPortTest, EmptyContentShowsTheHostsFallback) {
  TImage* fallback = ImageFromBitmap(CreateSysBitmap(4, 4, pfA8R8G8B8), true, u"fallback");
  Host->FallbackContent = fallback;  // the host's reference now
  TKroViewPort* v = ViewPort("Size=300,200\n", Stencil() + Content());
  v->DrawTo(nullptr);
  ASSERT_EQ(gMaskCalls.size(), 1u);
  // The content block has no children here, so the host's image is passed as the tile; with a box
  // inside the content the tile stays null, as the first test shows.
  EXPECT_EQ(gMaskCalls[0].Tile, fallback);
}

// Each case loads a new viewport on a slide 500 high. With DispStrength=40 in mode 1 the vector is
// 500 x 40 x 0.001 = 20 on both axes.
TEST_F(KroViewPortTest, DisplacementByModeAndChannelStrengths) {
  const struct {
    const char* Keys;
    int32_t Mode;
    float Vector;  // H (500) x displacement x 0.001
    T3DPoint Shifts;
  } cases[] = {
      {"", 0, 50, {1, 1, 1}},
      {"MaskMode=1\nDispStrength=40\n", 1, 20, {1, 1, 1}},
      {"MaskMode=2\nDispStrength=40\nDispStrengthr=50\nDispStrengthb=200\n", 2, 50, {0.5f, 1, 2}},
      {"MaskMode=3\nDispStrength=40\nMaskGradW=30\n", 3, 15, {1, 1, 1}},
  };
  // Modes 0 and 2 expect 50, a displacement of 100, even where DispStrength=40 is given; mode 2
  // turns the channel keys into factors instead, 50 to 0.5 and 200 to 2, with 1 for the missing
  // green key. Mode 3 takes MaskGradW: 500 x 30 x 0.001 = 15.
  for (const auto& c : cases) {
    gMaskCalls.clear();
    TKroViewPort* v = ViewPort(std::string("Size=300,200\n") + c.Keys, Stencil() + Content());
    v->DrawTo(nullptr);
    ASSERT_EQ(gMaskCalls.size(), 1u) << c.Keys;
    EXPECT_EQ(gMaskCalls[0].Mode, c.Mode);
    EXPECT_FLOAT_EQ(gMaskCalls[0].Strength.x, c.Vector) << c.Keys;
    EXPECT_FLOAT_EQ(gMaskCalls[0].Strength.y, c.Vector) << c.Keys;
    EXPECT_FLOAT_EQ(gMaskCalls[0].Shifts.x, c.Shifts.x) << c.Keys;
    EXPECT_FLOAT_EQ(gMaskCalls[0].Shifts.y, c.Shifts.y) << c.Keys;
    EXPECT_FLOAT_EQ(gMaskCalls[0].Shifts.z, c.Shifts.z) << c.Keys;
  }
}

TEST_F(KroViewPortTest, ScreenSizedViewportFollowsTheSlide) {
  // The size equals the host's screen, so the viewport takes the slide's 1000 x 500 instead. The
  // 300 x 200 further down matches no screen size and is kept, and a missing Size key gives 1 x 1.
  TKroViewPort* v = ViewPort("Size=1920,1080\n", Stencil() + Content());
  EXPECT_EQ(Pair(v->GetSize()), (std::pair<float, float>{1000, 500}));
  // Stencil and content take their viewport's size.
  EXPECT_EQ(Pair(v->GetChild(0)->GetSize()), (std::pair<float, float>{1000, 500}));
  EXPECT_EQ(Pair(v->GetChild(1)->GetSize()), (std::pair<float, float>{1000, 500}));
  EXPECT_TRUE(v->GetChild(0)->TranspForClick);
  v = ViewPort("Size=300,200\n", Stencil() + Content());
  EXPECT_EQ(Pair(v->GetSize()), (std::pair<float, float>{300, 200}));
  v = ViewPort("", Stencil() + Content());
  EXPECT_EQ(Pair(v->GetSize()), (std::pair<float, float>{1, 1}));
}

TEST_F(KroViewPortTest, StencilColoursAreNeverConverted) {
  // A destructor restores the global factory hook even when an ASSERT leaves the test early.
  struct TRestore {
    TColorTransformFactory Saved = ColorTransformFactoryHook;
    ~TRestore() { ColorTransformFactoryHook = Saved; }
  } restore;
  InstallLcmsColorTransforms();
  Host->ColorProfile = GetBuiltinColorProfile(u"AdobeRGB");
  const TFColor green{0, 200, 0};
  // Guards the test itself: if the profile left this green as it is, the comparison of the two
  // boxes would prove nothing.
  ASSERT_NE(TColorProfile::ConvertColor(Host->ColorProfile, green), green);
  // #00C800 is the same green as above, since 0xC8 is 200.
  const std::string box = "  object b:Box\n   Size=10,10\n   Color1=#00C800\n  end\n";
  TKroViewPort* v = ViewPort("Size=300,200\n", Stencil(box) + Content(box));
  auto* stencilBox = dynamic_cast<TKroBox*>(v->GetChild(0)->GetChild(0));
  auto* contentBox = dynamic_cast<TKroBox*>(v->GetChild(1)->GetChild(0));
  ASSERT_TRUE(stencilBox && contentBox);
  // The same box text is used twice, so the differing display colour can come only from the
  // parent: the stencil's box keeps its green and the content's box gets the converted one.
  EXPECT_EQ(stencilBox->DisplayColor1, FColorToFColorA(green, 255));
  EXPECT_NE(contentBox->DisplayColor1, FColorToFColorA(green, 255));
  v->DrawTo(nullptr);
  v->Prepare(true);
  // Drawing and preparing must leave this counter balanced; a leftover count would carry over to
  // whatever the host handles next.
  EXPECT_EQ(Host->NoColorConversion, 0);  // the host's state is back
}

TEST_F(KroViewPortTest, DialogObjectsFadeWithTheDialog) {
  auto* dialog = Load<TKroDialog>("object b:Box\n Size=10,10\nend\n");
  EXPECT_EQ(dialog->Opacity, 0);
  TKroObject* box = dialog->GetChild(0);
  EXPECT_EQ(box->GetOpacity(), 0);
  // Only the dialog's field is set, with no Update in between, so the box has to work out its
  // opacity from the dialog at the time of the call.
  dialog->Opacity = 50;
  EXPECT_FLOAT_EQ(box->GetOpacity(), 50);
  dialog->Opacity = 100;
  EXPECT_FLOAT_EQ(box->GetOpacity(), 100);
}
