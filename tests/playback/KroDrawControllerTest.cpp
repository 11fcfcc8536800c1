/*
 * Takes the draw controller through its state bits: with no screen, with a ready one, and across a
 * simulated device loss. GetState consumes as it reads: the redraw and re-initialised bits are
 * reported by one call and gone at the next, so the order of the calls is part of each check. What
 * needs a real context comes after QV_REQUIRE_GL, which leaves the test at that point.
 */
#include "playback/KroDrawController.h"

#include <gtest/gtest.h>

#include "render3d/ScreenTestUtil.h"
#include "render3d/Dev3DCore.h"
#include "slide_render/Drawer3D.h"

using namespace qv;

namespace {

// Counts the draws that reach it.
class TCountingItem : public TDrawItem {
  QV_CLASS(TCountingItem, TDrawItem)
 public:
  void DrawTo(T3DDrawer*) override { ++Draws; }
  int Draws = 0;
};

}  // namespace

TEST(KroDrawController, StateBitsThroughInitAndWithoutAScreen) {
  auto none = MakeRef<TKroDrawController>(nullptr);
  EXPECT_EQ(none->GetState(), 0);
  none->InitDrawer();
  EXPECT_EQ(none->GetState(), 0) << "no screen: no drawer is made";
  none->RequestRedraw();
  EXPECT_EQ(none->GetState(), 0) << "nothing to redraw on";
  auto item = MakeRef<TCountingItem>();
  EXPECT_FALSE(none->Draw(item.Get(), TScreenView{}));
  EXPECT_EQ(item->Draws, 0);

  QV_REQUIRE_GL();
  test::TScreenRig rig(64, 48);
  ASSERT_TRUE(rig.Screen->IsReady());
  auto c = MakeRef<TKroDrawController>(rig.Screen.Get());
  EXPECT_EQ(c->GetState(), dsReady) << "ready screen, no drawer yet";
  EXPECT_FALSE(c->Draw(item.Get(), TScreenView{}));
  c->InitDrawer();
  EXPECT_EQ(c->GetState(), dsReady | dsRedraw | dsReinited);
  EXPECT_EQ(c->GetState(), dsReady) << "the initialisation and its redraw are reported once";
  c->RequestRedraw();
  EXPECT_EQ(c->GetState(), dsReady | dsRedraw);
  EXPECT_EQ(c->GetState(), dsReady) << "a redraw request is read once";
  c->InitDrawer();
  EXPECT_EQ(c->GetState(), dsReady | dsRedraw | dsReinited) << "every open makes the shaders again";
}

TEST(KroDrawController, DeviceLossIsReportedUntilTheDeviceIsBackThenOnce) {
  QV_REQUIRE_GL();
  test::TScreenRig rig(64, 48);
  auto c = MakeRef<TKroDrawController>(rig.Screen.Get());
  // Making the drawer sets the redraw and re-initialised bits; the read after it uses them up, so
  // the bits seen later come from the loss alone.
  c->InitDrawer();
  (void)c->GetState();
  // The device goes: the renderer reports it lost and the screen tells its listeners.
  rig.Screen->Renderer()->State = 1;
  for (TScreenEvent* e = rig.Screen->Events; e; e = e->Next) e->Notify(1, 0);
  // Read once into a variable and tested three times, because another GetState call could report
  // other bits.
  const int32_t lost = c->GetState();
  EXPECT_TRUE(lost & dsLost);
  EXPECT_FALSE(lost & dsReinited);
  EXPECT_FALSE(lost & dsReady);
  EXPECT_EQ(c->GetState() & (dsLost | dsReinited), dsLost) << "still lost while the device is gone";
  // Other codes are not a loss.
  for (TScreenEvent* e = rig.Screen->Events; e; e = e->Next) e->Notify(2, 0);
  rig.Screen->Renderer()->State = 0;
  // The test makes no second InitDrawer call: the re-initialised bit comes from the controller
  // itself once the renderer's State is 0 again.
  EXPECT_EQ(c->GetState() & (dsLost | dsReinited), dsLost | dsReinited) << "back: lost and re-initialised together";
  EXPECT_EQ(c->GetState() & (dsLost | dsReinited), 0) << "and then neither";
}

TEST(KroDrawController, RectangleIsCopiedInAndOut) {
  auto c = MakeRef<TKroDrawController>(nullptr);
  EXPECT_EQ(c->GetRect(), (TRect{0, 0, 0, 0}));
  c->SetRect(TRect{10, 20, 330, 200});
  EXPECT_EQ(c->GetRect(), (TRect{10, 20, 330, 200}));
}
