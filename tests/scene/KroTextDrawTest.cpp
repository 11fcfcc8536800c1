#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/IniFile.h"
#include "imaging/Image.h"
#include "scene/DrawerCalls.h"
#include "scene/FileAccessor.h"
#include "scene/KroSlide.h"
#include "scene/KroText.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/ShadowGenerator.h"
#include "tests/platform/GLRequired.h"
#include "render3d/ScreenTestUtil.h"
#include "text/TextTransformer.h"

using namespace qv;
using namespace qv::test;
using qvtest::LoadTree;

namespace {

// What the text drew, in order: glyph pictures and shadows.
struct TDrawn {
  bool Shadow;
  TImage* Image;
  T3DPoint Corner;  // where the picture's top-left lands
  T3DPoint AxisX, AxisY;
  float Opacity;
};
std::vector<TDrawn> gDrawn;

T3DPoint CornerOf(const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& ax, const T3DPoint& ay) {
  return T3DPoint{origin.x - anchor.x * ax.x - anchor.y * ay.x, origin.y - anchor.x * ax.y - anchor.y * ay.y,
                  origin.z - anchor.x * ax.z - anchor.y * ay.z};
}

void RecordImage(T3DDrawer*, TImage* image, const TPlacement& p, const TImageDrawParams& o) {
  gDrawn.push_back({false, image, CornerOf(p.Origin, p.Anchor, p.AxisX, p.AxisY), p.AxisX, p.AxisY, o.Opacity});
}

void RecordShadow(void*, const TShadowDrawRequest& r) {
  gDrawn.push_back({true, r.Image, CornerOf(r.Origin, r.Anchor, r.AxisX, r.AxisY), r.AxisX, r.AxisY, r.Opacity});
}

void ExpectNear(const T3DPoint& a, const T3DPoint& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 0.01) << what;
  EXPECT_NEAR(a.y, b.y, 0.01) << what;
  EXPECT_NEAR(a.z, b.z, 0.01) << what;
}

// The in phase over the whole time of the text, glyph after glyph: each glyph slides up
// into place from 200 % of its half height below (no opacity change, linear).
const char* const kSlideUpRule = "{mod:1,in:{ord:1,dur:100,ga:{par:{pan:{x:0,y:200}}},gl:{g1:{dir:0,time:100}}}}";

class KroTextDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDrawn.clear();
    SavedImage = DrawImageProc;
    SavedShadow = ShadowDrawImageHook;
    DrawImageProc = &RecordImage;
    ShadowDrawImageHook = &RecordShadow;
    Accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
    Host = MakeRef<TKroSlideHost>(Accessor.Get(), false, u"", TKroSlideHost::TFrameSizeCallback(),
                                  TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  }
  void TearDown() override {
    DrawImageProc = SavedImage;
    ShadowDrawImageHook = SavedShadow;
    Slide = nullptr;
    Host = nullptr;
    Accessor = nullptr;
  }
  // A text on a 1000 x 500 slide of 4 s.
  TKroText* Load(const std::string& keys) {
    Tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\nobject Container:Root\n"
                    "object t:Text\n" + keys + "end\nend\n");
    Slide = MakeRef<TKroSlide>(Host.Get(), 0, nullptr);
    Slide->SetSize(1000, 500);
    Slide->LoadSlide(Tree->FindSection(u"Main"), Tree->FindSection(u"Slide1"), Tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    return Slide->GetChildCount() ? dynamic_cast<TKroText*>(Slide->GetChild(0)) : nullptr;
  }
  // Draws the text as it stands at the given share of its time.
  std::vector<TDrawn> DrawAt(TKroText* text, double progress) {
    Slide->Update(progress * 4000, true);
    EXPECT_NEAR(text->GlyphProgress(), progress, 1e-9);
    gDrawn.clear();
    text->DrawContent(nullptr);
    text->CommitState(false);
    return gDrawn;
  }
  // Where the glyph's top-left would be drawn without animation: its place in the
  // picture taken through the object's basis.
  static T3DPoint RestCorner(TKroText* text, int32_t glyph) {
    const TFloatPoint pos = text->Transformer->Glyphs[size_t(glyph)].Position;
    const float u = pos.x - (text->DrawOffset.x - text->ContentOffset.x + text->SubPixelOffset.x);
    const float v = pos.y - (text->DrawOffset.y - text->ContentOffset.y + text->SubPixelOffset.y);
    const TBasis3F& b = text->Basis;
    return T3DPoint{b.Origin.x + u * b.AxisX.x + v * b.AxisY.x, b.Origin.y + u * b.AxisX.y + v * b.AxisY.y,
                    b.Origin.z + u * b.AxisX.z + v * b.AxisY.z};
  }

  TDrawImageProc SavedImage = nullptr;
  TShadowDrawImageFunc SavedShadow = nullptr;
  Ref<TFileAccessor> Accessor;
  Ref<TKroSlideHost> Host;
  Ref<TIniFile> Tree;
  Ref<TKroSlide> Slide;
};

}  // namespace

TEST_F(KroTextDrawTest, AStillTextDrawsOnePictureAndCastsItsOwnShape) {
  TKroText* text = Load("Text=AB\n");
  ASSERT_NE(text, nullptr);
  Slide->Update(1000, true);
  EXPECT_EQ(text->Transformer, nullptr);
  text->DrawContent(nullptr);
  ASSERT_EQ(gDrawn.size(), 2u);
  EXPECT_TRUE(gDrawn[0].Shadow);
  EXPECT_EQ(gDrawn[1].Image, text->Picture);
  // The shadow is made from the rendered text's alpha, not from a plain rectangle.
  ASSERT_NE(text->ObjShadow, nullptr);
  EXPECT_EQ(text->ObjShadow->Params.SourceKey, text->TextKey);
  EXPECT_FALSE(text->TextKey.empty());
}

// Two glyphs, the second sliding into place while the first stands: each glyph is a quad
// of its own at its animated place, its shadow drawn before the glyphs and following it.
TEST_F(KroTextDrawTest, GlyphsAreDrawnOneByOneAtTheirAnimatedPlaces) {
  TKroText* text = Load(std::string("Text=AB\nTextTransform=1\nTextParams=") + kSlideUpRule + "\n");
  ASSERT_NE(text, nullptr);
  Slide->Update(0, true);
  ASSERT_NE(text->Transformer, nullptr);
  ASSERT_EQ(text->Transformer->GlyphCount(), 2);
  ASSERT_EQ(text->GlyphImages.size(), 2u);
  ASSERT_NE(text->ObjShadow, nullptr);
  ASSERT_EQ(text->ObjShadow->SubShadows.size(), 2u);
  TImage* a = text->GlyphImages[0];
  TImage* b = text->GlyphImages[1];

  // Before its window a glyph is not shown, and casts no shadow either.
  EXPECT_TRUE(DrawAt(text, 0).empty());

  // Glyph 1 done, glyph 2 halfway through [0.5, 1]: pan 100 % of its half height.
  std::vector<TDrawn> mid = DrawAt(text, 0.75);
  ASSERT_EQ(mid.size(), 4u);
  EXPECT_TRUE(mid[0].Shadow && mid[1].Shadow);
  EXPECT_FALSE(mid[2].Shadow || mid[3].Shadow);
  EXPECT_EQ(mid[2].Image, a);
  EXPECT_EQ(mid[3].Image, b);
  ExpectNear(mid[2].Corner, RestCorner(text, 0), "glyph 1 in place");
  const float half = b->Height() / 2.0f;
  const T3DPoint& down = text->Basis.AxisY;
  const T3DPoint rest2 = RestCorner(text, 1);
  ExpectNear(mid[3].Corner, T3DPoint{rest2.x + half * down.x, rest2.y + half * down.y, rest2.z + half * down.z},
             "glyph 2 half a glyph height low");
  ExpectNear(mid[3].AxisX, text->Basis.AxisX, "unscaled");
  EXPECT_FLOAT_EQ(mid[3].Opacity, text->GetContentOpacity());

  // At the end both stand in place; glyph 2's shadow moved with it.
  std::vector<TDrawn> end = DrawAt(text, 1);
  ASSERT_EQ(end.size(), 4u);
  ExpectNear(end[2].Corner, RestCorner(text, 0), "glyph 1 at the end");
  ExpectNear(end[3].Corner, rest2, "glyph 2 at the end");
  ExpectNear(T3DPoint{mid[1].Corner.x - end[1].Corner.x, mid[1].Corner.y - end[1].Corner.y, 0},
             T3DPoint{half * down.x, half * down.y, 0}, "the shadow follows its glyph");
  // The rest places lie inside the text's own rectangle, glyph 2 right of glyph 1.
  EXPECT_GT(rest2.x, end[2].Corner.x);
  T3DPoint corners[4];
  text->GetCorners(corners, 0);
  for (int g = 0; g < 2; ++g) {
    const T3DPoint c = RestCorner(text, g);
    EXPECT_GE(c.x, corners[0].x - 1);
    EXPECT_GE(c.y, corners[0].y - 1);
    EXPECT_LE(c.x, corners[2].x + 1);
    EXPECT_LE(c.y, corners[2].y + 1);
  }
}

// A rule that does not parse or is not an object is the built-in rule (a fade in over the
// first 30 %, out over the last 30 %); one whose phases are damaged switches none on.
// Either way the glyphs stand shown at mid-time.
TEST_F(KroTextDrawTest, BadRulesStillShowTheGlyphs) {
  for (const char* rule : {"", "{", "[1,2]", "{mod:3,in:5,out:\"x\"}", "{mod:3,in:{dur:-5,gl:7}}"}) {
    SCOPED_TRACE(rule);
    TKroText* text = Load(std::string("Text=AB\nTextTransform=1\nTextParams=") + rule + "\n");
    ASSERT_NE(text, nullptr);
    Slide->Update(2000, true);
    ASSERT_NE(text->Transformer, nullptr);
    size_t glyphs = 0;
    for (const TDrawn& d : DrawAt(text, 0.5)) glyphs += d.Shadow ? 0 : 1;
    EXPECT_EQ(glyphs, 2u);
  }
}

// While glyphs move the object counts as changed at every frame, and once more after.
TEST_F(KroTextDrawTest, AnAnimatedTextChangesEveryFrameWhileItsGlyphsMove) {
  TKroText* text = Load(std::string("Text=AB\nTextTransform=1\nTextParams=") + kSlideUpRule + "\n");
  ASSERT_NE(text, nullptr);
  Slide->Update(1000, true);
  text->CommitState(false);
  Slide->Update(1500, true);
  EXPECT_TRUE(text->PlacementChanged());
  // A still text stays unchanged between frames.
  TKroText* still = Load("Text=AB\n");
  Slide->Update(1000, true);
  still->CommitState(false);
  Slide->Update(1500, true);
  EXPECT_FALSE(still->PlacementChanged());
}

namespace {
TPoint GoldenFrameSize(void*) { return TPoint{240, 80}; }
}  // namespace

// A short text drawn through the real device (llvmpipe) matches its reviewed picture:
// still with its shadow in its own shape, and glyph by glyph with its second glyph
// halfway up into place, each glyph casting its own shadow.
TEST(KroTextGolden, TextsRenderLikeTheReviewedPictures) {
  QV_REQUIRE_GL();
  constexpr int kW = 240, kH = 80;
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  auto host = MakeRef<TKroSlideHost>(accessor.Get(), false, u"",
                                     TKroSlideHost::TFrameSizeCallback::FromCode(&GoldenFrameSize, nullptr),
                                     TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  Ref<TRendererDevice> device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(kW, kH));
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.Get());
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->Offscreen = 1;
  drawer->CreateShaders();
  ASSERT_TRUE(drawer->IsReady());
  const struct {
    const char* Keys;
    double Time;
    const char* Golden;
  } cases[] = {
      {"Text=Quorvane\nTextColor=65535\nShadowColor=8421504\nShadowDistance=8\nShadowSize=2\n"
       "object K:KeyPoint\nScaleX=50\nScaleY=50\nend\n",
       500, "scene/text_still_shadow.png"},
      {"Text=AB\nTextColor=16776960\nShadowColor=8421504\nShadowDistance=8\nShadowSize=2\nTextTransform=1\nTextParams={mod:1,in:{ord:1,dur:100,ga:{par:{pan:{x:0,y:200}}},"
       "gl:{g1:{dir:0,time:100}}}}\n",
       1500, "scene/text_glyphs_mid.png"},
      {"Text=AB\nTextColor=65280\nShadowEnable=0\nTextTransform=1\nTextParams={mod:1,in:{ord:1,dur:100,ga:{par:{blr:{x:"
       "8}}},gl:{g1:{dir:0,time:100}}}}\n",
       1500, "scene/text_glyphs_blur.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Golden);
    Ref<TIniFile> tree = LoadTree(std::string("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=2000\n[Slide1]\n"
                                              "object Container:Root\nobject t:Text\n") +
                                  c.Keys + "end\nend\n");
    auto slide = MakeRef<TKroSlide>(host.Get(), 0, nullptr);
    slide->SetSize(kW, kH);
    slide->LoadSlide(tree->FindSection(u"Main"), tree->FindSection(u"Slide1"), tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    ASSERT_NE(dynamic_cast<TKroText*>(slide->GetChild(0)), nullptr);
    slide->Update(c.Time, true);
    auto root = MakeRef<qvtest::TClearRoot>(screen.Get(), slide.Get());
    TScreenView v;
    v.Viewport = TRect{0, 0, kW, kH};
    v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
    v.ScaleSize = TFloatPoint{float(kW), float(kH)};
    ASSERT_TRUE(drawer->Draw(root.Get(), v));
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(kW, kH, pfA8R8G8B8));
    T3DSurface* bb = nullptr;
    screen->Renderer()->GetBackBuffer(bb);
    ASSERT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    qvtest::ExpectMatchesGolden(bmp.Get(), c.Golden);
  }
}
