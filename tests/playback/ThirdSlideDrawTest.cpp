// The overlay drawn by the slide drawer as the last layer of a frame: the logo lands at
// its anchor in the frame's pixels, scaled to the view, and the border bars fill what
// lies outside the scene.
#include <gtest/gtest.h>

#include "core/Streams.h"
#include "data/IniFile.h"
#include "imaging/SysBitmap.h"
#include "playback/ThirdSlide.h"
#include "render3d/ScreenTestUtil.h"
#include "slide_render/DrawProxy.h"
#include "tests/slide_render/GenTestUtil.h"

using namespace qv;

namespace {

// A grey slide over the whole view, then the overlay.
class TOverlayTestRoot : public TDrawRoot {
 public:
  bool SelectSlides(TRefObject* const*, int32_t, TDrawItem* overlay) override {
    Overlay = overlay;
    return true;
  }
  void DrawTo(T3DDrawer* d) override {
    TBoxDrawParams b;
    b.Color1 = b.Color2 = 0xFF808080;
    b.Width = d->CurrentView.ScaleSize.x;
    b.Height = d->CurrentView.ScaleSize.y;
    d->DrawBox(TPlacement{}, b);
    if (Overlay) d->Draw(Overlay, d->CurrentView);
  }
  TDrawItem* Overlay = nullptr;
};

TOverlayTestRoot* gRoot = nullptr;
TDrawRoot* MakeRoot() {
  TRefObject::AddRef(gRoot);
  return gRoot;
}

uint32_t Pixel(TSysBitmap* b, int x, int y) { return b->Row32(y)[x] & 0xFFFFFF; }

}  // namespace

TEST(OverlayOnDrawer, LogoAtEveryAnchorAndBorderBars) {
  QV_REQUIRE_GL();
  const int W = 320, H = 180;  // the frame of a 1920 x 1080 show, scaled by 1/6
  Ref<TOverlayTestRoot> root = MakeRef<TOverlayTestRoot>();
  gRoot = root.Get();
  RootItemFactory = MakeRoot;
  Ref<TDrawProxy> proxy = Ref<TDrawProxy>::Adopt(CreateDrawProxy());
  RootItemFactory = nullptr;
  TScreenView v;
  v.Viewport = TRect{0, 0, W, H};
  v.SourceRect = TFloatRect{0, 0, float(W), float(H)};
  v.ScaleSize = TFloatPoint{float(W), float(H)};
  ASSERT_TRUE(proxy->Setup(TRect{0, 0, W, H}, v));
  ASSERT_TRUE(proxy->Wrapper->SetOutput(TSize{W, H}, false, false, false, false, false));
  proxy->Wrapper->Drawer->Offscreen = 1;

  qvtest::TFakeAccessor files;
  files.Put(u"logo.png", qvtest::MakeImage32(200, 100, [](int, int) { return 0xFF00FF00u; }));
  TOverlayBorderBars bars;
  bars.Color = 0xFF0000FF;
  // Where the logo's centre lands for each anchor (frame pixels / 6), logo 10 % high.
  const struct {
    int anchor, x, y;
  } cases[] = {{0, 18, 90}, {1, 160, 9}, {2, 302, 90}, {3, 160, 171}, {4, 160, 90},
               {5, 18, 9},  {6, 302, 9}, {7, 302, 171}, {8, 18, 171}};
  for (const auto& c : cases) {
    Ref<TIniFile> options = MakeRef<TIniFile>();
    Ref<TStringStream> text = MakeRef<TStringStream>("[Main]\nopt_logo=1\nopt_logo_fn=logo.png\nopt_logo_pos=" +
                                                      std::to_string(c.anchor) + "\n");
    options->LoadFromStream(text.Get());
    Ref<TThirdSlide> overlay = Ref<TThirdSlide>::Adopt(TThirdSlide::Setup(&files, options.Get(), &bars, nullptr));
    auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
    proxy->Wrapper->OutputBitmap = out.Get();
    ASSERT_TRUE(proxy->DrawFrame(nullptr, 0, overlay.Get())) << c.anchor;
    proxy->Wrapper->OutputBitmap = nullptr;
    EXPECT_EQ(Pixel(out.Get(), c.x, c.y), 0x00FF00u) << "anchor " << c.anchor;
    // Away from the logo the slide shows; the scene fills the view, so no bars.
    const int ox = c.x < 160 ? 250 : 60, oy = c.y < 90 ? 150 : 30;
    EXPECT_EQ(Pixel(out.Get(), ox, oy), 0x808080u) << "anchor " << c.anchor;
    EXPECT_EQ(overlay->Changed + overlay->ContentChanged, 0);
  }

  // A scene narrower than the view: the bars fill left and right of it.
  v.SourceRect = TFloatRect{40, 0, float(W - 40), float(H)};
  proxy->View = v;
  proxy->Wrapper->View = v;
  Ref<TIniFile> none = MakeRef<TIniFile>();
  Ref<TThirdSlide> plain = Ref<TThirdSlide>::Adopt(TThirdSlide::Setup(&files, none.Get(), &bars, nullptr));
  auto out = Ref<TSysBitmap>::Adopt(CreateSysBitmap(W, H, pfA8R8G8B8));
  proxy->Wrapper->OutputBitmap = out.Get();
  ASSERT_TRUE(proxy->DrawFrame(nullptr, 0, plain.Get()));
  proxy->Wrapper->OutputBitmap = nullptr;
  EXPECT_EQ(Pixel(out.Get(), 5, 90), 0x0000FFu);
  EXPECT_EQ(Pixel(out.Get(), W - 5, 90), 0x0000FFu);
  EXPECT_EQ(Pixel(out.Get(), 160, 90), 0x808080u);
  root->Overlay = nullptr;
  gRoot = nullptr;
}
