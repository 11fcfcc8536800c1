// A window with a tool bar, a status bar of three labels, a progress bar and a media
// tracker, kept as a picture and checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "controls/SmallProgress.h"
#include "controls/StylesStore.h"
#include "controls/ToolBars.h"
#include "controls/UnstyledControls.h"
#include "imaging/Image.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

class BarsWindow : public FormWindowFixture {};

// Drops the reference that a Create function hands out and passes the pointer on. The result is
// borrowed: it stays valid while the parent holds the control, so call this once per new control.
template <class T>
T* Adopted(T* control) {
  TRefObject::Release(control);  // the parent holds it
  return control;
}

TEST_F(BarsWindow, ToolBarStatusBarProgressAndTracker) {
  TDrawFormServices* form = Make(0, u"Quorvane bars", TRect{300, 200, 900, 500});
  TFrameControl* root = form->RootControl;
  const int32_t width = root->Width, height = root->Height;

  auto* tools = Adopted(CreateFramePanel(root->CreateChildFrame(), u"tools"));
  tools->SetBounds(TRect{0, 0, width, 36});
  auto toolBar = Ref<TToolBarHelper>::Adopt(CreateToolBar(tools, u"tools", false));
  toolBar->BeginUpdate();
  for (const char16_t* caption : {u"Add files", u"Remove", u"Convert"}) {
    // The cast must match the factory passed in. GetCount as the index appends at the end.
    auto* button = static_cast<TFrameButton*>(toolBar->AddItemControl(toolBar->GetCount(), &CreateToolButtonItem,
                                                                      caption, u",,-1"));
    ASSERT_NE(button, nullptr);
    button->GetCaption()->SetText(caption);
  }
  toolBar->SetSpacing(4);
  toolBar->EndUpdate();

  auto* progress = Adopted(CreateSmallProgress(root->CreateChildFrame()));
  // 100 px wide, so one percent is one column and 33.3 % ends inside column 33.
  progress->SetBounds(TRect{20, 60, 120, 80});
  progress->SetPercent(33.3f);
  auto* tracker = Adopted(CreateMediaTracker(root->CreateChildFrame(), 1, 1));
  tracker->SetBounds(TRect{20, 100, 220, 100 + tracker->Height});
  tracker->SetPosition(0.5f);

  auto* status = Adopted(CreateFramePanel(root->CreateChildFrame(), u"status"));
  status->SetBounds(TRect{0, height - 30, width, height});
  auto statusBar = Ref<TToolBarHelper_StatusBar>::Adopt(CreateStatusBar(status, u"status", false));
  const char16_t* texts[] = {u"Ready", u"3 tasks", u"00:42"};
  for (int i = 0; i < 3; ++i) {
    auto* label = static_cast<TFrameCaption*>(
        statusBar->AddItemControl(i, &CreateStatusLabel, u"label" + std::u16string(1, u'0' + i), u"90"));
    label->SetText(texts[i]);
  }
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());

  // The picture is of the whole screen, so pixels are looked up in screen coordinates, wherever
  // the window manager put the form.
  const TPoint origin = root->ClientToScreen();
  const TShot shot = CaptureSettled("root", "bars-screen.png");
  ASSERT_EQ(shot.W, 1920);
  ASSERT_TRUE(SaveCrop("bars-screen.png", "G13-bars.png", TRect{origin.x, origin.y, origin.x + width, origin.y + height}));
  const auto at = [&](TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->ClientToScreen();
    return shot.At(p.x + x, p.y + y);
  };
  // Compares the three colour channels one by one and ignores the top byte.
  const auto near = [](uint32_t got, uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
    return true;
  };

  // The tool bar: three buttons in a row, 4 px apart, inside the margins.
  TFrameControl* first = toolBar->GetItemControl(0);
  EXPECT_EQ(first->GetPosition().x, 6);
  EXPECT_EQ(toolBar->GetItemControl(1)->GetPosition().x, 6 + first->Width + 4);
  // The background is sampled near the panel's corner, inside the margin left of the first button.
  EXPECT_NE(at(first, first->Width / 2, first->Height / 2), at(tools, 2, 2)) << "the buttons are drawn";

  // The progress bar at 33.3 %: 33 whole columns filled, column 33 mixed at 5/8.
  const uint32_t fill = 0x5CB85C, empty = 0xE8ECEF;
  // One channel of the mixed column, shifted back to its place. Red is 232 + (92 - 232) * 5 / 8 =
  // 144.5, rounded to 145; green comes to 204 and blue to 147.
  const auto mix = [&](int shift) {
    const int f = (fill >> shift) & 0xFF, r = (empty >> shift) & 0xFF;
    return uint32_t(std::lround(r + (f - r) * 5.0 / 8.0)) << shift;
  };
  EXPECT_TRUE(near(at(progress, 32, 4), fill, 2));
  EXPECT_TRUE(near(at(progress, 33, 4), mix(0) | mix(8) | mix(16), 3));
  EXPECT_TRUE(near(at(progress, 34, 4), empty, 2));
  // The text: black over the part not filled; none of it is the fill's white.
  int32_t dark = 0;
  // Starts after the mixed column and keeps clear of the bar's edges. A tolerance of 60 lets the
  // dark grey edge pixels of the letters count too.
  for (int32_t x = 34; x < 99; ++x)
    for (int32_t y = 2; y < 18; ++y) dark += near(at(progress, x, y), 0x000000, 60);
  EXPECT_GT(dark, 10) << "the percentage is written";

  // The tracker: the thumb's face in the middle of its travel.
  const uint32_t face = root->GetStyles()->SelectionFill & 0xFFFFFF;
  const int32_t thumbLeft = static_cast<int32_t>(tracker->ThumbLeft());
  const int32_t travel = tracker->Width - tracker->Thumb->Width();
  // Both sides drop fractions: a thumb 19 wide would leave 181 of travel, and 90.5 and 181 / 2
  // both give 90.
  EXPECT_EQ(thumbLeft, travel / 2);
  const int32_t thumbMid = thumbLeft + tracker->Thumb->Width() / 2;
  EXPECT_TRUE(near(at(tracker, thumbMid, 2), face, 3));
  // 10 px beyond either end the face must be gone, which pins the thumb's extent as well as its
  // middle.
  EXPECT_FALSE(near(at(tracker, thumbLeft - 10, 2), face, 3));
  EXPECT_FALSE(near(at(tracker, thumbLeft + tracker->Thumb->Width() + 10, 2), face, 3));

  // The status bar: two separators, each two columns in the light ramp colours.
  TStylesStore* store = GetStylesStore(ssLightScheme);
  int32_t separators = 0;
  for (TFrameDivControl* s : statusBar->Separators) {
    // The list may hold hidden separators. Three labels have two gaps between them, so two must
    // show.
    if (!s->GetVisible()) continue;
    ++separators;
    const int32_t x = s->Width / 2, y = s->Height / 2;
    // The middle column and the one to its right carry two different ramp colours. The mask drops
    // the top byte, which the picture's pixels leave at zero.
    EXPECT_EQ(at(s, x, y), store->RampColor(0.4f) & 0xFFFFFF);
    EXPECT_EQ(at(s, x + 1, y), store->RampColor(-0.1f) & 0xFFFFFF);
  }
  EXPECT_EQ(separators, 2);
}

}  // namespace
