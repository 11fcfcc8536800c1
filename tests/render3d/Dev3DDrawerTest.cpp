// The 3D device drawer against the recording engine: which fills become clears, which
// draw nothing, and that a rectangle off the target sets no view.
#include "render3d/Dev3DDrawer.h"

#include <gtest/gtest.h>

#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "imaging/SysBitmap.h"
#include "render3d/RecordingRenderer.h"
#include "render3d/Screen3D.h"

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

}  // namespace
