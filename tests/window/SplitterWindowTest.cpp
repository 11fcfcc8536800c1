// The splitter panel dragged with the real mouse on the private X server.
#include <gtest/gtest.h>

#include <string>

#include "controls/ControlStyles.h"
#include "controls/FramePanel.h"
#include "controls/SplitterPanel.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

class SplitterWindow : public FormWindowFixture {};

TEST_F(SplitterWindow, DraggingTheBarSharesTheSpaceWithinTheMinimumSizes) {
  TDrawFormServices* form = Make(0, u"Quorvane splitter", TRect{300, 200, 800, 500});
  TFrameControl* root = form->RootControl;
  auto* left = CreateFramePanel(root->CreateChildFrame(), u"left");
  auto* right = CreateFramePanel(root->CreateChildFrame(), u"right");
  auto* bar = Create<TSplitterPanel>(root->CreateChildFrame(), uint8_t(0));
  for (TRefObject* c : {static_cast<TRefObject*>(left), static_cast<TRefObject*>(right), static_cast<TRefObject*>(bar)})
    TRefObject::Release(c);
  left->SetColor(0xFFD02020u);
  right->SetColor(0xFF2040E0u);
  bar->SetFillColor(0xFFF0F0F0u);
  bar->SetBounds(TRect{200, 0, 206, root->Height});
  // The mouse takes the bar 3 px either side of it.
  bar->SetGrabMargins(-3, 0, 3, 0);
  bar->Helper->SetPanes(left, right);
  bar->Helper->SetMinSizes(100, 120);
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(left->Width, 200);
  ASSERT_EQ(right->GetPosition().x, 206);
  const TPoint origin = root->ClientToScreen();
  const int32_t y = origin.y + 100;
  const auto drag = [&](int32_t fromX, int32_t by) {
    MouseTo(TPoint{origin.x + fromX, y});
    RunTool({"xdotool", "mousedown", "1"});
    InputHandled();
    // In steps, as a hand moves.
    for (int i = 1; i <= 4; ++i) {
      RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + fromX + by * i / 4), std::to_string(y)});
      InputHandled();
    }
    RunTool({"xdotool", "mouseup", "1"});
    InputHandled();
  };
  // Grabbed 2 px left of the bar: it moves by the pointer's travel.
  drag(198, 60);
  EXPECT_EQ(bar->GetPosition().x, 260);
  EXPECT_EQ(left->Width, 260);
  EXPECT_EQ(right->GetBoundsRect(), (TRect{266, 0, root->Width, root->Height}));
  drag(263, -400);
  EXPECT_EQ(bar->GetPosition().x, 100) << "the left pane's minimum";
  drag(103, 1000);
  EXPECT_EQ(bar->GetPosition().x, root->Width - 120 - 6) << "the right pane's minimum";
  EXPECT_EQ(right->Width, 120);
  // Outside the grab area the press belongs to the pane.
  const int32_t at = bar->GetPosition().x;
  drag(at - 5, -50);
  EXPECT_EQ(bar->GetPosition().x, at);

  // The screen agrees: the line at the bar's left edge, the fill right of it.
  const TShot shot = CaptureSettled("root", "splitter-panel.png");
  ASSERT_EQ(shot.W, 1920);
  const int32_t sx = origin.x + at;
  EXPECT_EQ(shot.At(sx, y), root->GetStyles()->Separator & 0xFFFFFFu);
  EXPECT_EQ(shot.At(sx + 1, y), 0xF0F0F0u);
  EXPECT_EQ(shot.At(sx - 1, y), 0xD02020u);
  EXPECT_EQ(shot.At(sx + 6, y), 0x2040E0u);
}

}  // namespace
