// The 3D device drawer against the recording engine: which fills become clears, which
// draw nothing, and that a rectangle off the target sets no view.
#include "render3d/Dev3DDrawer.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "imaging/SysBitmap.h"
#include "render3d/RecordingRenderer.h"
#include "render3d/Screen3D.h"
#include "tests/platform/GLRequired.h"

using namespace qv;
using namespace qv::test;

namespace {

struct TFreshEngine {
  TFreshEngine() { FreeEngine3D(); }
  ~TFreshEngine() { FreeEngine3D(); }
};

// A 100 × 80 drawer inside one frame, its log cleared.
struct TDrawerRig {
  TFreshEngine Fresh;
  TRecordingEngineScope Scope;
  TFreshEngine AfterScope;
  Ref<TDev3DDrawer> Drawer;
  TDrawerRig() {
    Drawer = Ref<TDev3DDrawer>::Adopt(Create<TDev3DDrawer>(Create<TDrawDevice2>(nullptr)));
    Drawer->BeginDraw(nullptr, TRect{0, 0, 100, 80});
    Drawer->StartDraw(TRect{0, 0, 100, 80});
    EXPECT_TRUE(Drawer->Drawing);
    Scope.Log.Calls.clear();
  }
  ~TDrawerRig() {
    if (Drawer->Drawing) Drawer->EndDraw();
    Drawer = nullptr;
  }
};

TEST(Dev3DDrawer, FillsThatClearDrawOrDoNothing) {
  struct {
    TRect Rect;
    TFColorA Color;
    size_t Clears, Draws;
  } cases[] = {
      {{0, 0, 100, 80}, 0x00FF0000u, 0, 0},   // alpha 0: nothing at all
      {{10, 10, 50, 40}, 0x00FF0000u, 0, 0},
      {{0, 0, 100, 80}, 0xFF336699u, 1, 0},   // opaque over the whole target: a clear
      {{-5, -5, 120, 90}, 0xFF336699u, 1, 0}, // larger than the target still covers it
      {{0, 0, 100, 80}, 0x80336699u, 0, 1},   // translucent: blended, never a clear
      {{10, 10, 50, 40}, 0xFF336699u, 0, 1},  // part of the target
  };
  for (const auto& c : cases) {
    TDrawerRig rig;
    rig.Drawer->FillRect(c.Rect, c.Color);
    EXPECT_EQ(rig.Scope.Log.Count("Clear"), c.Clears) << std::hex << c.Color;
    EXPECT_EQ(rig.Scope.Log.Count("DrawVertexList"), c.Draws) << std::hex << c.Color;
    if (c.Clears) { EXPECT_EQ(rig.Scope.Log.Last("Clear")->Numbers[0], double(c.Color)); }
  }
}

TEST(Dev3DDrawer, ImageOffTheTargetSetsNoView) {
  TDrawerRig rig;
  auto bitmap = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 8, pfA8R8G8B8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bitmap->Row32(y)[x] = 0xFF00FF00u;
  auto image = Ref<TImage>::Adopt(ImageFromBitmap(bitmap.Detach(), true, u"green"));
  ASSERT_TRUE(image);
  TDrawImageParams params;
  InitDrawImageParams(params);
  params.Position = TFloatPoint{200, 200};
  rig.Drawer->DrawImage(image.Get(), TRect{200, 200, 208, 208}, params);
  EXPECT_EQ(rig.Scope.Log.Count("SetViewport"), 0u);
  EXPECT_EQ(rig.Scope.Log.Count("DrawVertexList"), 0u);

  params.Position = TFloatPoint{10, 20};
  rig.Drawer->DrawImage(image.Get(), TRect{10, 20, 18, 28}, params);
  const TRecordedCall* view = rig.Scope.Log.Last("SetViewport");
  ASSERT_TRUE(view);
  EXPECT_EQ((std::vector<double>(view->Numbers.begin(), view->Numbers.begin() + 4)),
            (std::vector<double>{10, 20, 18, 28}));
  EXPECT_GE(rig.Scope.Log.Count("DrawVertexList"), 1u);
  ReleaseDrawImageParams(params);
}

TEST(Dev3DDrawer, FirstFrameAfterResizePresentsTheWholeTarget) {
  TDrawerRig rig;
  rig.Drawer->AddDirtyRect(TRect{10, 10, 20, 20});
  rig.Drawer->EndDraw();
  EXPECT_EQ(rig.Drawer->TakeDirtyRect(), (TRect{0, 0, 100, 80}));
  // Later frames present only what they drew.
  for (int frame = 0; frame < 2; ++frame) {
    rig.Drawer->StartDraw(TRect{});
    rig.Drawer->AddDirtyRect(TRect{30, 30, 40, 40});
    rig.Drawer->EndDraw();
    rig.Drawer->TakeDirtyRect();
  }
  rig.Drawer->StartDraw(TRect{});
  rig.Drawer->AddDirtyRect(TRect{30, 30, 40, 40});
  rig.Drawer->EndDraw();
  EXPECT_EQ(rig.Drawer->TakeDirtyRect(), (TRect{30, 30, 40, 40}));
}

// A control drawing with the 3D screen: what its callback was handed and drew.
struct TShowCallback {
  std::vector<TObject*> Screens;
  std::vector<TRect> Rects;
  TFColorA Color = 0xFF8040C0u;
  bool Draw(TObject* screen, const TRect& rect) {
    Screens.push_back(screen);
    Rects.push_back(rect);
    auto* s = dynamic_cast<T3DScreen*>(screen);
    if (!s) return false;
    const float w = float(rect.right - rect.left), h = float(rect.bottom - rect.top);
    const T3DPoint p[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
    const TFColorA c[4] = {Color, Color, Color, Color};
    s->FillColorQuad(p, c);
    return true;
  }
  TExternalDrawCallback Method() { return TExternalDrawCallback::Bind<&TShowCallback::Draw>(this); }
};

// The 3D drawer hands the callback its own screen, the view on the whole rectangle
// (not cut to the target, so the callback's scale holds); nothing of the rectangle on
// show, no call. The next fill sets its own view again.
TEST(Dev3DDrawer, DrawExternalHandsOverItsScreenWithTheViewOnTheRectangle) {
  TDrawerRig rig;
  TShowCallback show;
  EXPECT_FALSE(rig.Drawer->DrawExternal(TRect{120, 10, 160, 30}, TRect{120, 10, 160, 30}, show.Method()));
  EXPECT_FALSE(rig.Drawer->DrawExternal(TRect{10, 10, 50, 30}, TRect{60, 40, 70, 50}, show.Method()));
  EXPECT_TRUE(show.Screens.empty());

  EXPECT_TRUE(rig.Drawer->DrawExternal(TRect{80, 60, 140, 100}, TRect{80, 60, 100, 80}, show.Method()));
  ASSERT_EQ(show.Screens.size(), 1u);
  EXPECT_EQ(show.Screens[0], rig.Drawer->Screen);
  EXPECT_EQ(show.Rects[0], (TRect{80, 60, 140, 100}));
  const TRecordedCall* view = rig.Scope.Log.Last("SetViewport");
  ASSERT_TRUE(view);
  EXPECT_EQ((std::vector<double>(view->Numbers.begin(), view->Numbers.begin() + 4)),
            (std::vector<double>{80, 60, 140, 100}));
  EXPECT_GE(rig.Scope.Log.Count("DrawVertexList"), 1u);

  rig.Drawer->FillRect(TRect{10, 10, 20, 20}, 0xFF102030u);
  view = rig.Scope.Log.Last("SetViewport");
  ASSERT_TRUE(view);
  EXPECT_EQ((std::vector<double>(view->Numbers.begin(), view->Numbers.begin() + 4)),
            (std::vector<double>{0, 0, 100, 80}));
}

// A software drawer over a 24-bit back buffer.
class TMemoryDrawer : public TSysDevDrawer {
  QV_CLASS(TMemoryDrawer, TSysDevDrawer)
 public:
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    return CreateSysBitmap(width, height, pfR8G8B8);
  }
};

// The software drawer answers with the picture the callback drew on an offscreen
// screen, read back, and changes only the clip of it (and only the dirty area).
TEST(Dev3DDrawer, SoftwareDrawerDrawsTheReadBackPictureIntoTheClip) {
  QV_REQUIRE_GL();
  auto drawer = Ref<TMemoryDrawer>::Adopt(Create<TMemoryDrawer>());
  drawer->BeginDraw(nullptr, TRect{0, 0, 60, 40});
  ASSERT_TRUE(drawer->BackBuffer);
  drawer->AddDirtyRect(TRect{0, 0, 60, 40});
  drawer->FillRect(TRect{0, 0, 60, 40}, 0xFFFFFFFFu);
  drawer->TakeDirtyRect();
  drawer->AddDirtyRect(TRect{0, 0, 45, 40});  // the right edge is not being painted
  TShowCallback show;
  ASSERT_TRUE(drawer->DrawExternal(TRect{10, 10, 50, 30}, TRect{10, 10, 50, 25}, show.Method()));
  ASSERT_EQ(show.Rects.size(), 1u);
  EXPECT_EQ(show.Rects[0], (TRect{0, 0, 40, 20})) << "the offscreen screen is the rectangle's size";
  auto at = [&](int x, int y) {
    const TFColor c = drawer->BackBuffer->Row24(y)[x];
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
  };
  struct {
    int X, Y;
    uint32_t Color;
  } cases[] = {
      {10, 10, 0x8040C0}, {44, 24, 0x8040C0},  // inside clip and dirty area
      {20, 27, 0xFFFFFF},                      // below the clip
      {47, 15, 0xFFFFFF},                      // right of the dirty area
      {5, 5, 0xFFFFFF},                        // outside the rectangle
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.X, c.Y), c.Color) << c.X << "," << c.Y;

  // A callback that draws nothing leaves the buffer as it was.
  auto nothing = [](void*, TObject*, const TRect&) { return false; };
  EXPECT_FALSE(drawer->DrawExternal(TRect{0, 0, 10, 10}, TRect{0, 0, 10, 10},
                                    TExternalDrawCallback::FromCode(+nothing, nullptr)));
  EXPECT_EQ(at(5, 5), 0xFFFFFFu);
}

// On a real device the callback's drawing lands in the rectangle of the 3D drawer's
// target, as the software drawer's picture does.
TEST(Dev3DDrawer, DrawExternalDrawsIntoTheRectangleOfItsTarget) {
  QV_REQUIRE_GL();
  TFreshEngine fresh;
  auto drawer = Ref<TDev3DDrawer>::Adopt(Create<TDev3DDrawer>(GetEngine3D()->CreateOffscreenDevice(60, 40)));
  drawer->BeginDraw(nullptr, TRect{0, 0, 60, 40});
  drawer->StartDraw(TRect{0, 0, 60, 40});
  ASSERT_TRUE(drawer->Drawing);
  drawer->FillRect(TRect{0, 0, 60, 40}, 0xFFFFFFFFu);
  TShowCallback show;
  EXPECT_TRUE(drawer->DrawExternal(TRect{10, 10, 50, 30}, TRect{10, 10, 50, 30}, show.Method()));
  drawer->EndDraw();
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(60, 40, pfA8R8G8B8));
  T3DSurface* back = nullptr;
  ASSERT_TRUE(drawer->Screen->Renderer()->GetBackBuffer(back) && back);
  ASSERT_TRUE(back->CopyToBitmap(bmp.Get()));
  struct {
    int X, Y;
    uint32_t Color;
  } cases[] = {{10, 10, 0x8040C0}, {49, 29, 0x8040C0}, {30, 20, 0x8040C0}, {5, 5, 0xFFFFFF}, {55, 35, 0xFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(bmp->Row32(c.Y)[c.X] & 0xFFFFFF, c.Color) << c.X << "," << c.Y;
}

// An image drawn under a clip that is only part of the target, and a fill inside that
// clip, land where their positions say (the view's origin is the clip's corner).
TEST(Dev3DDrawer, DrawsUnderAPartClipLandWhereTheirPositionsSay) {
  QV_REQUIRE_GL();
  TFreshEngine fresh;
  auto drawer = Ref<TDev3DDrawer>::Adopt(Create<TDev3DDrawer>(GetEngine3D()->CreateOffscreenDevice(60, 40)));
  drawer->BeginDraw(nullptr, TRect{0, 0, 60, 40});
  drawer->StartDraw(TRect{0, 0, 60, 40});
  drawer->FillRect(TRect{0, 0, 60, 40}, 0xFFFFFFFFu);
  auto bitmap = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 8, pfA8R8G8B8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bitmap->Row32(y)[x] = 0xFF00FF00u;
  auto image = Ref<TImage>::Adopt(ImageFromBitmap(bitmap.Detach(), true, u"green"));
  TDrawImageParams params;
  InitDrawImageParams(params);
  params.Position = TFloatPoint{10, 20};
  drawer->DrawImage(image.Get(), TRect{10, 20, 18, 28}, params);
  drawer->FillRect(TRect{12, 22, 14, 24}, 0xFFFF0000u);
  drawer->EndDraw();
  ReleaseDrawImageParams(params);
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(60, 40, pfA8R8G8B8));
  T3DSurface* back = nullptr;
  ASSERT_TRUE(drawer->Screen->Renderer()->GetBackBuffer(back) && back);
  ASSERT_TRUE(back->CopyToBitmap(bmp.Get()));
  struct {
    int X, Y;
    uint32_t Color;
  } cases[] = {{10, 20, 0x00FF00}, {17, 27, 0x00FF00}, {12, 22, 0xFF0000}, {13, 23, 0xFF0000},
               {14, 24, 0x00FF00}, {9, 20, 0xFFFFFF}, {18, 27, 0xFFFFFF}, {2, 2, 0xFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(bmp->Row32(c.Y)[c.X] & 0xFFFFFF, c.Color) << c.X << "," << c.Y;
}

}  // namespace

// The software drawers' pictures are drawn on one offscreen screen that stays the same
// when the size changes (a control may hold it and draw on it at every call), and they
// show what the callback drew there, not the black the screen was cleared to.
TEST(Dev3DDrawer, ExternalPicturesKeepTheirScreenAcrossSizesAndShowTheDrawing) {
  QV_REQUIRE_GL();
  T3DScreen* screen = ExternalPictureScreen(40, 30);
  ASSERT_NE(screen, nullptr);
  struct {
    int32_t W, H;
    TFColorA Color;
  } cases[] = {{40, 30, 0xFF8040C0u}, {64, 20, 0xFF20A060u}, {40, 30, 0xFFC02010u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    TShowCallback show;
    show.Color = c.Color;
    Ref<TImage> picture = Ref<TImage>::Adopt(ExternalPicture(c.W, c.H, show.Method()));
    ASSERT_TRUE(picture);
    ASSERT_EQ(show.Screens.size(), 1u);
    EXPECT_EQ(show.Screens[0], screen) << "the held screen, resized";
    EXPECT_EQ(show.Rects[0], (TRect{0, 0, c.W, c.H}));
    ASSERT_EQ(picture->Width(), c.W);
    ASSERT_EQ(picture->Height(), c.H);
    auto* bitmap = dynamic_cast<TSysBitmap*>(picture->GetBitmap());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Format(), pfR8G8B8);
    for (const TPoint p : {TPoint{0, 0}, TPoint{c.W - 1, c.H - 1}, TPoint{c.W / 2, c.H / 2}}) {
      const TFColor got = bitmap->Row24(p.y)[p.x];
      EXPECT_EQ((uint32_t(got.r) << 16) | (uint32_t(got.g) << 8) | got.b, c.Color & 0xFFFFFFu) << p.x << "," << p.y;
    }
  }
  // The next tests make engines of their own: the screen goes with this one.
  FinalizeExternalPictures();
  InitExternalPictures();
}
