/*
 * Tests custom buttons from the style text to the drawn picture. TButtonStyler parses a JSON
 * description with the states None, Hot and Pressed, numbered 0, 1 and 2, and draws or measures a
 * state from it. It is checked directly and through the factory and hook that the scene installs.
 * The last test loads a slide with such a button, renders the three states offscreen and compares
 * them with stored pictures.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "tests/platform/GLRequired.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/ButtonStyler.h"
#include "scene/FileAccessor.h"
#include "scene/KroButton.h"
#include "scene/KroSlide.h"
#include "scene/SceneTestUtil.h"
#include "scene/SlideHost.h"
#include "slide_render/Drawer3D.h"

using namespace qv;
using namespace qv::test;
using qvtest::LoadTree;
using qvtest::TClearRoot;

namespace {

// Gives 0 when the store has no TSysBitmap, the same value as a clear black pixel.
uint32_t PixelAt(TImage* image, int x, int y) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  return b ? b->Row32(y)[x] : 0;
}

// A rounded, bordered button whose hover state only changes the fill type and whose
// pressed state only changes the colours.
const char* const kStyle =
    R"({"Name":"Round",)"
    R"("None":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FF202020"},)"
    R"("FillColor":{"FillType":0,"Color1":"FF0000FF","Color2":"FFFF0000","Color3":"FF00FF00"}},)"
    R"("Hot":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FF202020"},)"
    R"("FillColor":{"FillType":2,"Color1":"FF0000FF","Color2":"FFFF0000","Color3":"FF00FF00"}},)"
    R"("Pressed":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FF202020"},)"
    R"("FillColor":{"FillType":0,"Color1":"FF00FFFF","Color2":"FFFF0000","Color3":"FF00FF00"}}})";

}  // namespace

TEST(ButtonStyler, ColourTexts) {
  const struct {
    const char16_t* Text;
    // Holds alpha, red, green, blue from the top byte down, while the text has blue before red.
    // FFFFFF thus fills alpha, blue and green, leaves red 0 and gives 0xFF00FFFF.
    TFColorA Color;
  } cases[] = {
      {u"FF0000FF", 0xFFFF0000u},  // alpha, blue, green, red
      {u"80ff0000", 0x800000FFu},  // either case
      {u"FFFFFF", 0xFF00FFFFu},    // six digits: the red pair is missing
      {u"FFzz00FF", 0xFFFF0000u},  // a bad pair reads 0
      {u"", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseButtonColor(c.Text), c.Color) << std::string(c.Text, c.Text + 2);
}

TEST(ButtonStyler, StatesTakeWhatTheyDoNotChangeFromNone) {
  auto styler = MakeRef<TButtonStyler>();
  ASSERT_TRUE(styler->SetStyleText(std::u16string(kStyle, kStyle + strlen(kStyle))));
  EXPECT_EQ(styler->Name, u"Round");
  const TButtonStateStyle none = styler->GetStateStyle(0), hot = styler->GetStateStyle(1),
                          pressed = styler->GetStateStyle(2);
  EXPECT_EQ(hot.FillType, 2);
  EXPECT_EQ(hot.Color3, 0xFF00FF00u);
  EXPECT_EQ(hot.Radius, none.Radius);
  EXPECT_EQ(hot.Width, none.Width);
  EXPECT_EQ(hot.Color, none.Color);
  // Hot repeats the colours of None and changes just the fill type, yet OverColor1 is set along
  // with OverFill.
  EXPECT_TRUE(styler->Hot.OverFill && styler->Hot.OverColor1);
  EXPECT_FALSE(styler->Hot.OverRadius || styler->Hot.OverWidth || styler->Hot.OverColor);
  // The text FF00FFFF is blue 00, green FF, red FF.
  EXPECT_EQ(pressed.Color1, 0xFFFFFF00u);
  EXPECT_EQ(pressed.FillType, 0);
  // Inset: 400 x 0.1 x 0.25 + 400 x 0.5 x 0.5.
  EXPECT_EQ(styler->GetButtonContentRect(0), (TRect{110, 110, 1090, 290}));
  // A description that does not parse changes nothing.
  EXPECT_FALSE(styler->SetStyleText(u"{\"None\": {"));
  EXPECT_FALSE(styler->SetStyleText(u"CustomBtn"));
  // Still the fill type from the first text, so neither failed call reset the style.
  EXPECT_EQ(styler->GetStateStyle(1).FillType, 2);
}

TEST(ButtonStyler, NoBorderGivesSquareCornersAndNoBorder) {
  auto styler = MakeRef<TButtonStyler>();
  ASSERT_TRUE(styler->SetStyleText(u"{\"None\":{\"FillColor\":{\"Color1\":\"FF0000FF\"}}}"));
  EXPECT_EQ(styler->GetStateStyle(0).Radius, 0);
  EXPECT_EQ(styler->GetStateStyle(0).Width, 0);
  Ref<TImage> picture = Ref<TImage>::Adopt(styler->DrawButtonState(0));
  ASSERT_TRUE(picture);
  // 1200 x 400 plus the margin of one pixel on each side.
  EXPECT_EQ(picture->Width(), 1202);
  EXPECT_EQ(picture->Height(), 402);
  // The fill reaches the corner; the one-pixel margin stays clear.
  EXPECT_EQ(PixelAt(picture.Get(), 1, 1) & 0xFFFFFF, 0xFF0000u);
  // The mask leaves out alpha, so just the colour is compared.
  EXPECT_EQ(PixelAt(picture.Get(), 600, 200) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(PixelAt(picture.Get(), 1201, 401) >> 24, 0u);
  // Hostile sizes stay inside the picture.
  ASSERT_TRUE(styler->SetStyleText(u"{\"None\":{\"Border\":{\"Radius\":1e30,\"Width\":-5}}}"));
  // A huge radius and a negative width are accepted by the parser and still give a picture.
  Ref<TImage> odd = Ref<TImage>::Adopt(styler->DrawButtonState(0));
  EXPECT_TRUE(odd);
}

TEST(ButtonStyler, ProducersAndTheHostUseTheStyler) {
  // Installed by the scene's initialisation.
  ASSERT_NE(ButtonGeneratorFactory, nullptr);
  Ref<TButtonGenerator> g = Ref<TButtonGenerator>::Adopt(ButtonGeneratorFactory());
  EXPECT_TRUE(g->LoadCustomButton(std::u16string(kStyle, kStyle + strlen(kStyle))));
  // State 1 has the radius and width of None, so its inner rectangle equals that of state 0.
  EXPECT_EQ(g->GetInnerRect(1), (TRect{110, 110, 1090, 290}));
  EXPECT_FALSE(g->LoadCustomButton(u"not json"));
  ASSERT_NE(CustomButtonPictureHook, nullptr);
  // For a text that does not parse the hook returns null instead of a picture.
  Ref<TImage> bad = Ref<TImage>::Adopt(CustomButtonPictureHook(0, u"not json"));
  EXPECT_FALSE(bad);
}

namespace {

// Shared by the host's frame, the device, the slide and the read-back bitmap. The stored pictures
// are compared at this size, so a change here needs new ones.
constexpr int kW = 240, kH = 80;

TPoint FrameSize(void*) { return TPoint{kW, kH}; }

}  // namespace

// A button of a custom theme renders through the styler: each state read back from the
// drawer matches its reviewed picture.
TEST(ButtonStyler, StatesRenderLikeTheReviewedPictures) {
  QV_REQUIRE_GL();
  Ref<TFileAccessor> accessor = Ref<TFileAccessor>::Adopt(CreateDefaultAccessor());
  auto host = MakeRef<TKroSlideHost>(accessor.Get(), false, u"",
                                     TKroSlideHost::TFrameSizeCallback::FromCode(&FrameSize, nullptr),
                                     TKroSlideHost::TSectionLookup(), TKroSlideHost::TEffectResourceCallback());
  Ref<TRendererDevice> device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(kW, kH));
  auto screen = MakeRef<T3DScreen>();
  // The drawer works on this screen, so the device goes in before the drawer creates its shaders.
  screen->SetDevice(device.Get());
  auto drawer = MakeRef<T3DDrawer>(screen.Get());
  drawer->Offscreen = 1;
  drawer->CreateShaders();
  ASSERT_TRUE(drawer->IsReady());
  for (int state = 0; state < 3; ++state) {
    // Each state gets a new slide, so no button state carries over. The style has no line breaks,
    // which lets it stand as the value of one Theme line.
    Ref<TIniFile> tree = LoadTree("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=2000\n[Slide1]\n"
                                  "object Container:Root\nobject b:Button\nTheme=CustomBtn:" +
                                  std::string(kStyle) + "\nend\nend\n");
    auto slide = MakeRef<TKroSlide>(host.Get(), 0, nullptr);
    slide->SetSize(kW, kH);
    slide->LoadSlide(tree->FindSection(u"Main"), tree->FindSection(u"Slide1"), tree->FindSection(u"Times"), 0, 0, 0,
                     false);
    auto* button = dynamic_cast<TKroButton*>(slide->GetChild(0));
    ASSERT_NE(button, nullptr);
    // Set before Update, so the update at time 500, ahead of the slide's mark at 2000, already
    // sees the state.
    button->SetButtonState(uint8_t(state));
    slide->Update(500, true);
    auto root = MakeRef<TClearRoot>(screen.Get(), slide.Get());
    TScreenView v;
    v.Viewport = TRect{0, 0, kW, kH};
    // Source, scale and viewport have the same size, so the slide is drawn 1:1.
    v.SourceRect = TFloatRect{0, 0, float(kW), float(kH)};
    v.ScaleSize = TFloatPoint{float(kW), float(kH)};
    ASSERT_TRUE(drawer->Draw(root.Get(), v));
    auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(kW, kH, pfA8R8G8B8));
    // Starts as null so that a call that sets nothing fails the check below.
    T3DSurface* bb = nullptr;
    screen->Renderer()->GetBackBuffer(bb);
    ASSERT_TRUE(bb && bb->CopyToBitmap(bmp.Get()));
    SCOPED_TRACE("state " + std::to_string(state));
    qvtest::ExpectMatchesGolden(bmp.Get(), "scene/button_state" + std::to_string(state) + ".png");
  }
}
