/*
 * Renders small slides offscreen and checks single pixels, to tell what was drawn, in what order
 * and what was left out. A test that draws makes the rig's screen, loads a slide from ini text and
 * reads the frame back as a bitmap. Later tests change flags on the slide or drawer between
 * frames, draw through a drawing proxy, or run a transition and show its two layers. Some replace
 * global factories and hooks, which have to be put back because other tests in the same process
 * use them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render3d/ColorGradeGenerator.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/ColorGradeWrapper.h"
#include "scene/FileAccessor.h"
#include "scene/KroBox.h"
#include "scene/KroSlide.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/EffectFactory.h"
#include "slide_render/Transitions.h"
#include "scene/ObjectProps.h"

using namespace qv;
using namespace qv::test;
using qvtest::LoadTree;
using qvtest::TClearRoot;

namespace {

// Slide, screen and test picture share this size, so one slide unit is one pixel and the
// coordinates in the checks can be read directly.
constexpr int kW = 64, kH = 32;

// "halves.pic": left half red, right half blue.
// "adobe.pic": the same, tagged with the Adobe RGB profile.
TImage* HalvesPicture(void*, TFileSource*, const std::u16string& name) {
  if (name != u"halves.pic" && name != u"adobe.pic") return nullptr;
  TSysBitmap* b = CreateSysBitmap(kW, kH, pfA8R8G8B8);
  b->FillRect(TRect{0, 0, kW / 2, kH}, 0xFFFF0000);
  b->FillRect(TRect{kW / 2, 0, kW, kH}, 0xFF0000FF);
  TImage* image = ImageFromBitmap(b, true, name);
  if (name == u"adobe.pic") {
    TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
    // The lookup's result is also used without an added reference, for the host's profile below;
    // here one is added on behalf of the store that keeps the profile.
    TRefObject::AddRef(adobe);
    image->Store()->SetColorProfile(adobe);
  }
  return image;
}

TPoint FrameSize(void*) { return TPoint{kW, kH}; }

// Device, Screen and Drawer stay null until MakeScreen, Tree and Slide until Load. A test that
// only loads a slide therefore needs no GL device.
struct TSlideRig {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<T3DDrawer> Drawer;
  Ref<TFileAccessor> Accessor;
  Ref<TCallbackHandle> Pictures;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;

  TSlideRig() {
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    // Registered before any slide is loaded, so that a key such as bfn=halves.pic reaches
    // HalvesPicture.
    Pictures = Ref<TCallbackHandle>::Adopt(
        Accessor->Source()->AddCallback(TImageCallback::FromCode(&HalvesPicture, nullptr)));
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"",
                                  TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  }
  // Users go before what they use: the slide before its host, the drawer before its screen, the
  // screen before its device. Tree and Accessor are left to the members' own destruction and so go
  // last.
  ~TSlideRig() {
    Slide = nullptr;
    Host = nullptr;
    Pictures = nullptr;
    Drawer = nullptr;
    Screen = nullptr;
    Device = nullptr;
  }
  // The pieces are joined as plain text, so each one that is not empty must end in a newline:
  // "opt_bcolor=255" without it would run into "[Times]". A further call replaces Tree and Slide,
  // and flags set on the old slide are gone with it.
  void Load(const std::string& slideKeys, const std::string& mainKeys = "", const std::string& objects = "") {
    Tree = LoadTree("[Main]\n" + mainKeys + "[Times]\nopt_slidescount=1\nopt_synchpos1=2000\n[Slide1]\n" + slideKeys +
                    "object Container:Root\n" + objects + "end\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    Slide->SetSize(kW, kH);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
  }
  // Has to succeed before Frame, which uses Screen and Drawer without a check. The result is false
  // if the drawer is not ready once its shaders were created.
  bool MakeScreen() {
    Device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(kW, kH));
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.Get());
    Drawer = MakeRef<T3DDrawer>(Screen.Get());
    Drawer->Offscreen = 1;
    Drawer->CreateShaders();
    return Drawer->IsReady();
  }
  // Updates the slide to time 500 on each call, so a test can change the slide or the drawer and
  // see the result in the next frame. The returned bitmap is a copy and keeps its pixels when
  // another frame is drawn.
  Ref<TSysBitmap> Frame() {
    Slide->Update(500, true);
    auto root = MakeRef<TClearRoot>(Screen.Get(), Slide.Get());
    TScreenView v;
    v.Viewport = TRect{0, 0, kW, kH};
    v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
    v.ScaleSize = TFloatPoint{float(kW), float(kH)};
    EXPECT_TRUE(Drawer->Draw(root.Get(), v));
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(kW, kH, pfA8R8G8B8));
    T3DSurface* bb = nullptr;
    Screen->Renderer()->GetBackBuffer(bb);
    // Testing bb first turns a missing back buffer into a failed check instead of a crash. The
    // bitmap is returned in either case.
    EXPECT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    return bmp;
  }
};

// Drops the alpha byte, so 0xFFFF0000 compares as 0xFF0000. Nothing checks the range: x must be
// within 0..63 and y within 0..31.
uint32_t Pixel(TSysBitmap* b, int x, int y) { return b->Row32(y)[x] & 0xFFFFFF; }

}  // namespace

// The solid colour comes from the opt_ keys in [Main], used here because the slide has no
// background keys of its own. The gradients are set in the slide's section.
TEST(SlideDraw, SolidAndGradientBackgrounds) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  // Windows colour values: 255 is red, 16711680 blue.
  rig.Load("", "opt_bstyle=1\nopt_bcolor=255\n");
  auto solid = rig.Frame();
  // The centre and two opposite corners, so that a fill stopping short of an edge is noticed.
  for (auto [x, y] : {std::pair{kW / 2, kH / 2}, {0, 0}, {kW - 1, kH - 1}})
    EXPECT_LE(MaxChannelDiff(Pixel(solid.Get(), x, y), 0xFF0000), 2) << x << "," << y;

  // Colour style 2 runs from left to right, style 1 from top to bottom.
  rig.Load("bstyle=3\nbcolorstyle=2\nbcolor1=255\nbcolor2=16711680\n");
  auto across = rig.Frame();
  // The second argument of Channel is the bit shift: 16 for red, 8 for green, 0 for blue. At x = 1
  // a linear blend over 64 pixels has moved only about 2 % towards blue, leaving red near 249,
  // well above the limit.
  EXPECT_GT(Channel(Pixel(across.Get(), 1, kH / 2), 16), 200);
  EXPECT_GT(Channel(Pixel(across.Get(), kW - 2, kH / 2), 0), 200);
  // Two points of one column, near the top and the bottom, must match: the colour may change only
  // from left to right.
  EXPECT_LE(MaxChannelDiff(Pixel(across.Get(), 1, 1), Pixel(across.Get(), 1, kH - 2)), 8);

  rig.Load("bstyle=3\nbcolorstyle=1\nbcolor1=255\nbcolor2=16711680\n");
  auto down = rig.Frame();
  EXPECT_GT(Channel(Pixel(down.Get(), kW / 2, 1), 16), 200);
  EXPECT_GT(Channel(Pixel(down.Get(), kW / 2, kH - 2), 0), 200);
  EXPECT_LE(MaxChannelDiff(Pixel(down.Get(), 1, 1), Pixel(down.Get(), kW - 2, 1)), 8);
}

TEST(SlideDraw, InsideATransitionLayerTheBackgroundIsLeftOut) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  rig.Load("", "opt_bstyle=1\nopt_bcolor=65280\n");
  int hooked = 0;
  struct THook {
    int* Count;
    TKroSlide* Expected;
    // A call with the right slide and a drawer adds 1, any other adds 100. The 2 expected at the
    // end thus means exactly two good calls; one good and one bad would give 101.
    void Call(TKroSlide* slide, T3DDrawer* drawer) { *Count += slide == Expected && drawer ? 1 : 100; }
  } hook{&hooked, nullptr};
  hook.Expected = rig.Slide.Get();
  // The slide now holds a pointer to the local hook, so no frame may be drawn after hook has gone
  // out of scope.
  rig.Slide->DrawHook = TMethod<void(TKroSlide*, T3DDrawer*)>::Bind<&THook::Call>(&hook);
  EXPECT_LE(MaxChannelDiff(Pixel(rig.Frame().Get(), 5, 5), 0x00FF00), 2);
  // Marked as part of an effect layer, the slide leaves out its green background and the pixel
  // stays black, but the draw hook is still called.
  rig.Slide->InEffectLayer = 1;
  EXPECT_EQ(Pixel(rig.Frame().Get(), 5, 5), 0u);
  EXPECT_EQ(hooked, 2);
}

TEST(SlideDraw, TiledPictureCentredOnTheSlide) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  // Half-size tiles: the tile in the middle spans x 16..48, its neighbours repeat it.
  rig.Load("bstyle=2\nbfn=halves.pic\nbsize=50\n");
  auto out = rig.Frame();
  struct {
    int X;
    uint32_t Color;
  } cases[] = {{20, 0xFF0000}, {40, 0x0000FF}, {10, 0x0000FF}, {52, 0xFF0000}};
  // x = 20 is 4 pixels into the middle tile, in its red half, and x = 40 is 24 in, in the blue
  // half. x = 10 is 26 into the left neighbour, which starts at -16, so blue; x = 52 is 4 into the
  // right one, so red. Tiles laid from the slide's corner would give the opposite colours.
  for (const auto& c : cases) EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), c.X, kH / 2), c.Color), 40) << c.X;
}

// Calls PrepareBackgroundImage directly and draws nothing, so neither GL nor MakeScreen is needed.
TEST(SlideDraw, BackgroundPictureIsReducedAndKeptTwice) {
  TSlideRig rig;
  rig.Load("bstyle=2\nbfn=halves.pic\nbsize=50\n");
  TFloatPoint tile;
  // Two half tiles fit into the 64 x 32 picture: halved once.
  TImage* half = rig.Slide->PrepareBackgroundImage(kW, kH, tile);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(tile.x, 32);
  EXPECT_EQ(tile.y, 16);
  EXPECT_EQ(half->Width(), 32);
  EXPECT_EQ(half->Height(), 16);
  // Asking again with the same slide size and percentage must return the very same image, not an
  // equal copy.
  EXPECT_EQ(rig.Slide->PrepareBackgroundImage(kW, kH, tile), half);

  // Just over half a slide: no longer reduced.
  rig.Slide->Background.SizePercent = 50.5f;
  TImage* full = rig.Slide->PrepareBackgroundImage(kW, kH, tile);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Width(), kW);
  // A narrower slide: the tile follows the height.
  rig.Slide->Background.SizePercent = 100;
  // Fitted to the width of 16, the 2:1 picture would be only 8 high and leave most of the slide
  // uncovered. Taking the height of 32 makes it 64 wide.
  rig.Slide->PrepareBackgroundImage(16, 32, tile);
  EXPECT_EQ(tile.y, 32);
  EXPECT_EQ(tile.x, 64);
  // The third key pushed out the oldest entry, the one for 50 %, and the rest moved up: 50.5 is
  // now in slot 0 and 100 in slot 1. The pointer half must not be used from here on.
  ASSERT_EQ(rig.Slide->BackgroundImages.size(), 2u);
  EXPECT_EQ(rig.Slide->BackgroundImages[0], full);
  EXPECT_EQ(rig.Slide->BackgroundKeys[1], u"SlideBg: 100:halves.pic");
  EXPECT_EQ(rig.Slide->BackgroundKeys[0], u"SlideBg: 50.5:halves.pic");
}

namespace {

// The frame's root as the renderer has it: the one slide of the moment.
TKroSlide* gProxySlide = nullptr;
// The factory function takes no arguments, so the slide reaches this root through gProxySlide.
// That pointer owns nothing: it must be set before the proxy draws and cleared before the slide is
// freed.
class TOneSlideRoot : public TDrawRoot {
 public:
  // Ignores the slides passed in and brings the global one to time 500, as Frame does for the rig.
  // The result is false when there is no slide to draw.
  bool SelectSlides(TRefObject* const*, int32_t, TDrawItem*) override {
    if (gProxySlide) gProxySlide->Update(500, true);
    return gProxySlide != nullptr;
  }
  void DrawTo(T3DDrawer* d) override { d->DrawItemTree(gProxySlide); }
};
TDrawRoot* MakeOneSlideRoot() { return Create<TOneSlideRoot>(); }

}  // namespace

// The rig only loads the slide here. MakeScreen is not called, because the frame is drawn by the
// drawer of the proxy's own wrapper.
TEST(SlideDraw, OneFrameThroughTheDrawingProxy) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  rig.Load("bstyle=1\nbcolor=255\n");
  gProxySlide = rig.Slide.Get();
  // The root factory is replaced only while the proxy is made and put back before the first
  // ASSERT, which would leave the test at once.
  TRootItemFactory savedRoot = RootItemFactory;
  RootItemFactory = &MakeOneSlideRoot;
  auto proxy = Ref<TDrawProxy>::Adopt(DrawProxyFactory ? DrawProxyFactory() : nullptr);
  RootItemFactory = savedRoot;
  ASSERT_NE(proxy, nullptr);
  TScreenView v;
  v.Viewport = TRect{0, 0, kW, kH};
  v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
  v.ScaleSize = TFloatPoint{float(kW), float(kH)};
  ASSERT_TRUE(proxy->Setup(TRect{0, 0, kW, kH}, v));
  proxy->Wrapper->SetOutput(TSize{kW, kH}, false, false, false, false, false);
  proxy->Wrapper->Drawer->Offscreen = 1;
  auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(kW, kH, pfA8R8G8B8));
  proxy->Wrapper->OutputBitmap = out.Get();
  proxy->Wrapper->Pass = 0;
  EXPECT_TRUE(proxy->DrawFrame(nullptr, 0, nullptr));
  // Locals are destroyed in reverse order, so out goes before proxy. The wrapper must not be left
  // pointing at the freed bitmap.
  proxy->Wrapper->OutputBitmap = nullptr;
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), kW / 2, kH / 2), 0xFF0000), 2);
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 0, kH - 1), 0xFF0000), 2);
  gProxySlide = nullptr;
}

namespace {

// Does no drawing and only records Attach: how often it was called and with which effecter.
class TRecSlideEffect : public TSlideEffFilter {
  QV_CLASS(TRecSlideEffect, TSlideEffFilter)
 public:
  void Attach(TCustomD3DEffecter* effecter) override { Attached = effecter; ++Attaches; }
  void Finish() override {}
  void Reserved() override {}
  void SetProgress(float) override {}
  void SetSlides(TDrawItem*, TDrawItem*) override {}
  TCustomD3DEffecter* Attached = nullptr;
  int Attaches = 0;
};

int gCustomMade = 0;
TRefObject* gCustomContext = nullptr;
// The creator is a free function without state of its own, so its call count and last context are
// left in globals for the test to read.
TDrawFilter* MakeCustom(TRefObject* context, TRefObject*) {
  ++gCustomMade;
  gCustomContext = context;
  return Create<TRecSlideEffect>();
}

}  // namespace

TEST(SlideDraw, PreloadMakesACustomTransitionsResourceOnce) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  rig.Drawer->SetupRenderTargets();
  rig.Load("");
  rig.Slide->Transition = Create<TKroFilter>();
  rig.Slide->Transition->Effect = Create<TKroEffect>(12);
  TCustomTransitionCreator saved = CustomTransitionCreator;
  CustomTransitionCreator = &MakeCustom;
  gCustomMade = 0;
  rig.Slide->Preload(rig.Drawer.Get());
  // A second drawer must find the resource already there. If Preload made or attached it again,
  // the count would be 2 or Attached would no longer be the first drawer's effecter.
  auto other = MakeRef<T3DDrawer>(rig.Screen.Get());
  rig.Slide->Preload(other.Get());
  // Restored before the checks, since a failing ASSERT ends the test and would leave the hook in
  // place for later ones.
  CustomTransitionCreator = saved;
  EXPECT_EQ(gCustomMade, 1);
  EXPECT_EQ(gCustomContext, rig.Slide.Get());
  auto* made = dynamic_cast<TRecSlideEffect*>(rig.Slide->Transition->EffectResource);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->DrawRect.right, kW);
  EXPECT_EQ(made->DrawRect.bottom, kH);
  // A drawer may have no effecter. Attach is then not called and Attached stays null, so both
  // comparisons hold with or without one.
  EXPECT_EQ(made->Attaches, rig.Drawer->Effecter ? 1 : 0);
  EXPECT_EQ(made->Attached, rig.Drawer->Effecter.Get());
}

TEST(SlideDraw, ProfiledBackgroundPictureGetsItsColourLookup) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  // The target is sRGB while the picture carries Adobe RGB, so there is a real conversion for the
  // lookup to hold.
  rig.Host->ColorProfile = GetBuiltinColorProfile(u"sRGB");
  const TColorTransformFactory savedFactory = ColorTransformFactoryHook;
  InstallLcmsColorTransforms();
  // A guard object instead of an assignment at the end: the ASSERTs below can leave the test
  // early, and the destructor still puts the hook back.
  struct TRestore {
    TColorTransformFactory Saved;
    ~TRestore() { ColorTransformFactoryHook = Saved; }
  } restore{savedFactory};
  rig.Load("bstyle=2\nbfn=adobe.pic\nbsize=100\n");
  rig.Frame();
  TSysBitmap* lut = rig.Slide->BackgroundLut;
  ASSERT_NE(lut, nullptr);
  // The identity cube maps each colour to itself. A lookup equal to it would mean that the
  // profiles had no effect.
  auto identity = Ref<TSysBitmap>::Adopt(FillIdentityColorCube());
  ASSERT_EQ(lut->Width(), identity->Width());
  int32_t differing = 0;
  // Counts the rows that differ, not the pixels. Going through ScanLine for each row compares only
  // width x 4 bytes and keeps any row padding out of it.
  for (int32_t y = 0; y < lut->Height(); ++y)
    differing += std::memcmp(lut->ScanLine(y), identity->ScanLine(y), size_t(lut->Width()) * 4) != 0;
  EXPECT_GT(differing, 0);
  // The picture is drawn through the slide's first grading wrapper, as a volume of that lookup.
  ASSERT_FALSE(rig.Slide->GradeWrappers.empty());
  ASSERT_NE(rig.Slide->GradeWrappers[0], nullptr);
  EXPECT_EQ(rig.Slide->GradeWrappers[0]->Texture->Kind, 1);
  EXPECT_EQ(rig.Slide->GradeWrappers[0]->Texture->Source, lut);

  // Without colour management, or for a picture without a profile, none.
  ColorManagementOff = true;
  rig.Load("bstyle=2\nbfn=adobe.pic\nbsize=50\n");
  rig.Frame();
  ColorManagementOff = false;
  EXPECT_EQ(rig.Slide->BackgroundLut, nullptr);
  rig.Load("bstyle=2\nbfn=halves.pic\nbsize=100\n");
  rig.Frame();
  EXPECT_EQ(rig.Slide->BackgroundLut, nullptr);
}

namespace {

// A half-slide box: left (x 0..32) or right (x 32..64) of the 64 x 32 slide.
std::string HalfBox(const char* name, const char* color, bool left, const char* extra = "") {
  // The box has the slide's full size and its key point scales it to 50 %, 32 pixels wide.
  // Position -50 moves the centre from x = 32 to 16, and 50 moves it to 48. The extra keys come
  // before the KeyPoint object so that they belong to the box, and must end in a newline.
  return std::string("object ") + name + ":Box\nSize=64,32\nColor1=" + color + "\n" + extra +
         "object K:KeyPoint\nScaleX=50\nPosition=" + (left ? "-50" : "50") + ",0\nend\nend\n";
}
const std::string kSplitter = "object S:Splitter\nSize=64,32\nColor1=#FFFF00\nend\n";

// Draws one of the effecter's two layers (the slides' layers as the transition rendered
// them) over the frame.
class TShowLayerItem : public TDrawItem {
 public:
  // Without an effecter or a layer nothing is drawn, and the frame keeps the black it was cleared
  // to.
  void DrawTo(T3DDrawer* d) override {
    TRenderTargetTexture* layer = Effecter ? (Second ? Effecter->Layer2 : Effecter->Layer1) : nullptr;
    // The layers stay the effecter's: drawn as a plain texture, not handed back.
    if (layer) d->DrawTarget(layer, TPoint{View.Viewport.left, View.Viewport.top}, 0xFFFFFFFF);
  }
  TCustomD3DEffecter* Effecter = nullptr;
  bool Second = false;
  TScreenView View;
};

// Show does the drawing once the test has made it the effect's Item; Attach hands it the effecter
// whose layers it reads. From and To keep what SetSlides was given, so the test can check the
// order of the slides.
class TLayerEffect : public TSlideEffFilter {
  QV_CLASS(TLayerEffect, TSlideEffFilter)
 public:
  void Attach(TCustomD3DEffecter* effecter) override { Show->Effecter = effecter; }
  void Finish() override {}
  void Reserved() override {}
  void SetProgress(float) override {}
  void SetSlides(TDrawItem* from, TDrawItem* to) override {
    From = from;
    To = to;
  }
  Ref<TShowLayerItem> Show = MakeRef<TShowLayerItem>();
  TDrawItem *From = nullptr, *To = nullptr;
};

// The frame's root drawing the transition from one slide to the other.
class TTransitionRoot : public TDrawItem {
 public:
  // Cleared to black first, so a pixel that neither layer nor transition touches reads as 0.
  void DrawTo(T3DDrawer* d) override {
    Screen->Clear(0xFF000000, false);
    d->DrawTransition(From, To, Record, View, TFloatPoint{float(kW), float(kH)});
  }
  T3DScreen* Screen = nullptr;
  TDrawItem *From = nullptr, *To = nullptr;
  TTransitionRecord* Record = nullptr;
  TScreenView View;
};

}  // namespace

TEST(SlideDraw, BoxesFillSolidAndGradientAndSplittersStayUnseen) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  // Drawn after the red box, a visible splitter would turn the left half yellow.
  rig.Load("", "", HalfBox("A", "#FF0000", true) + kSplitter +
                       HalfBox("B", "#0000FF", false, "FillMode=HGradient\nColor2=#00FF00\n"));
  // The splitter counts as a child. This shows that it was loaded and is unseen because it does
  // not draw, not because it is absent.
  ASSERT_EQ(rig.Slide->GetChildCount(), 3);
  auto out = rig.Frame();
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 8, 16), 0xFF0000), 2);
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 24, 16), 0xFF0000), 2);
  // The gradient runs from blue at its left edge to green at its right.
  EXPECT_GT(Channel(Pixel(out.Get(), 33, 16), 0), 200);
  EXPECT_GT(Channel(Pixel(out.Get(), 63, 16), 8), 200);
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 40, 2), Pixel(out.Get(), 40, 30)), 8);

  // A transparent solid box draws nothing, shadow or not.
  rig.Load("", "", HalfBox("A", "#FF0000", true, "Alpha1=0\nShadowEnable=1\nShadowOpacity=100\n"));
  out = rig.Frame();
  EXPECT_EQ(Pixel(out.Get(), 8, 16), 0u);
  EXPECT_EQ(Pixel(out.Get(), 33, 16), 0u);
}

TEST(SlideDraw, BoxesCastTheShadowOfTheirShape) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  // A box of half the slide's width and height, centred, on white.
  auto shadowed = [&](const char* keys) {
    rig.Load("", "opt_bstyle=1\nopt_bcolor=16777215\n",
             std::string("object A:Box\nSize=64,32\nColor1=#0000FF\n") + keys +
                 "object K:KeyPoint\nScaleX=50\nScaleY=50\nend\nend\n");
    auto out = rig.Frame();
    int dark = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The box covers x 16..47 and y 8..23. The bounds are one pixel wider on each side, so
        // that softened edges are not counted as shadow.
        const bool inside = x >= 15 && x <= 48 && y >= 7 && y <= 24;
        if (!inside && Channel(Pixel(out.Get(), x, y), 16) < 200) ++dark;
      }
    EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 32, 16), 0x0000FF), 2) << keys;
    return dark;
  };
  // The run without shadow keys must give exactly 0, which proves that box and background alone
  // leave no dark pixels outside. The second run checks only the amount of shadow, not its
  // direction.
  EXPECT_EQ(shadowed(""), 0);
  EXPECT_GT(shadowed("ShadowEnable=1\nShadowOpacity=100\nShadowDistance=8\nShadowAngle=45\n"), 20);
}

TEST(SlideDraw, InsideATransitionLayerOnlyTheObjectsAfterTheSplitterAreDrawn) {
  QV_REQUIRE_GL();
  TSlideRig rig;
  ASSERT_TRUE(rig.MakeScreen());
  rig.Load("", "opt_bstyle=1\nopt_bcolor=65280\n",
           HalfBox("A", "#FF0000", true) + kSplitter + HalfBox("B", "#0000FF", false));
  // Outside a transition everything is drawn.
  auto out = rig.Frame();
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 8, 16), 0xFF0000), 2);
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 56, 16), 0x0000FF), 2);

  const struct {
    uint8_t SplitMode, Marked;
    uint32_t Left;
  } cases[] = {
      {1, 1, 0x000000},  // the red box is before the splitter, the background the effect's
      {1, 0, 0xFF0000},  // a slide the drawer did not mark draws all
      {0, 1, 0xFF0000},  // marked outside the split mode: only the background is left out
  };
  for (const auto& c : cases) {
    // Both flags are set by hand in place of a running transition, so that each combination can be
    // tried alone.
    rig.Drawer->InTransition = c.SplitMode;
    rig.Slide->InEffectLayer = c.Marked;
    out = rig.Frame();
    EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 8, 16), c.Left), 2) << int(c.SplitMode) << int(c.Marked);
    // The blue box comes after the splitter and must therefore appear in all three cases.
    EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 56, 16), 0x0000FF), 2) << int(c.SplitMode) << int(c.Marked);
  }
  // Without a splitter a marked slide in the split mode draws all its objects.
  rig.Load("", "", HalfBox("A", "#FF0000", true) + HalfBox("B", "#0000FF", false));
  // The last case left InTransition at 0 and Load made a new slide, so both flags have to be set
  // again.
  rig.Drawer->InTransition = 1;
  rig.Slide->InEffectLayer = 1;
  out = rig.Frame();
  rig.Drawer->InTransition = 0;
  EXPECT_LE(MaxChannelDiff(Pixel(out.Get(), 8, 16), 0xFF0000), 2);
}

TEST(SlideDraw, ThreeDimensionalTransitionRendersTheSlidesSplit) {
  QV_REQUIRE_GL();
  // Only the first rig gets a screen. The second just supplies a loaded slide, which is drawn by
  // the first rig's drawer.
  TSlideRig from, to;
  ASSERT_TRUE(from.MakeScreen());
  from.Drawer->SetupRenderTargets();
  ASSERT_NE(from.Drawer->Effecter, nullptr);
  from.Load("", "opt_bstyle=1\nopt_bcolor=65280\n",
            HalfBox("A", "#FF0000", true) + kSplitter + HalfBox("B", "#0000FF", false));
  to.Load("", "", HalfBox("C", "#00FF00", true) + HalfBox("D", "#FFFFFF", false));
  // The root hands the slides straight to DrawTransition without going through Frame, so they are
  // brought to their time here.
  from.Slide->Update(500, true);
  to.Slide->Update(500, true);

  auto effect = MakeRef<TLayerEffect>();
  effect->LayerFlag = 1;
  effect->Setup(TRect{0, 0, kW, kH}, 1000, 0);
  effect->Item = effect->Show.Get();
  TTransitionRecord record;
  record.Filter = effect;
  record.Duration = 1000;
  record.Time = 500;
  TScreenView v;
  v.Viewport = TRect{0, 0, kW, kH};
  v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
  v.ScaleSize = TFloatPoint{float(kW), float(kH)};
  effect->Show->View = v;
  auto root = MakeRef<TTransitionRoot>();
  root->Screen = from.Screen.Get();
  root->From = from.Slide.Get();
  root->To = to.Slide.Get();
  root->Record = &record;
  root->View = v;
  // Each call runs the whole transition again and differs only in the layer shown. The root holds
  // plain pointers to the record and both slides, which must outlive these calls.
  auto frame = [&](bool second) {
    effect->Show->Second = second;
    EXPECT_TRUE(from.Drawer->Draw(root.Get(), v));
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(kW, kH, pfA8R8G8B8));
    T3DSurface* bb = nullptr;
    from.Screen->Renderer()->GetBackBuffer(bb);
    EXPECT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    return bmp;
  };
  // The first slide's layer: no background, no red box; the blue one after the splitter.
  auto first = frame(false);
  EXPECT_EQ(effect->From, from.Slide.Get());
  EXPECT_EQ(effect->To, to.Slide.Get());
  EXPECT_EQ(Pixel(first.Get(), 8, 16), 0u);
  EXPECT_LE(MaxChannelDiff(Pixel(first.Get(), 56, 16), 0x0000FF), 2);
  // The second slide has no splitter: both its boxes.
  auto second = frame(true);
  EXPECT_LE(MaxChannelDiff(Pixel(second.Get(), 8, 16), 0x00FF00), 2);
  EXPECT_LE(MaxChannelDiff(Pixel(second.Get(), 56, 16), 0xFFFFFF), 2);
  // Afterwards the drawer is out of its split mode and the slides unmarked.
  EXPECT_EQ(from.Drawer->InTransition, 0);
  EXPECT_EQ(from.Slide->InEffectLayer, 0);
  // Drawn alone with the same drawer, the slide shows the red box from before the splitter again,
  // so the transition has left nothing behind that changes normal drawing.
  auto plain = from.Frame();
  EXPECT_LE(MaxChannelDiff(Pixel(plain.Get(), 8, 16), 0xFF0000), 2);
  effect->Item = nullptr;
}
