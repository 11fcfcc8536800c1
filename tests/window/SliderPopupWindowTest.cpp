// The slider popup of a numeric edit box on a real window: opened by the drop-down
// button below the box and right-aligned to it (xwininfo), its tracker dragged with
// xdotool, writing the box at every step only with live update; letters typed and
// tabbed away from giving the last valid number back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/EditBox.h"
#include "controls/MediaControls.h"
#include "controls/PopupForm.h"
#include "controls/ScrollHelper.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

using SliderPopupWindowTest = FormWindowFixture;

}  // namespace

TEST_F(SliderPopupWindowTest, TheButtonOpensItBelowTheBoxAndADragWritesOnlyWithLiveUpdate) {
  TDrawFormServices* s = Make(0, u"Quorvane slider", TRect{300, 200, 700, 400});
  TFrameEdit* box = Create<TFrameEdit>(s->RootControl->CreateChildFrame());
  TRefObject::Release(box);
  box->SetBounds(TRect{40, 30, 200, 53});
  box->SetText(u"20");
  TScrollHelper* slider = GetScrollHelper(box, nullptr);
  slider->DecimalChar = u'.';
  ASSERT_FALSE(ShowActive(s).empty());
  const TPoint origin = box->ClientToScreen();
  const TRect drop = box->Parts.Parts[1].Rect;
  const TPoint dropCentre{origin.x + (drop.left + drop.right) / 2, origin.y + (drop.top + drop.bottom) / 2};

  for (bool live : {false, true}) {
    slider->LiveUpdate = live;
    box->SetText(u"20");
    ClickAt(dropCentre);
    ASSERT_TRUE(WaitUntil([&] { return slider->IsPopupOpen(); })) << live;
    const std::u16string caption = live ? u"Quorvane slider popup live" : u"Quorvane slider popup";
    slider->Popup->OwnServices->SetCaption(caption);
    const TRect popup = WindowRect(WaitForWindow(caption));
    ASSERT_FALSE(RectIsEmpty(popup));
    EXPECT_EQ(popup.top, origin.y + box->Height) << "below the box";
    EXPECT_EQ(popup.right, origin.x + box->Width) << "right-aligned to it";
    auto* tracker = dynamic_cast<TFrameMediaTracker*>(slider->GetSlider());
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->Width, 125);
    EXPECT_EQ(popup.right - popup.left, 135);
    EXPECT_FLOAT_EQ(tracker->Position, 0.2f);

    // Press on the thumb's track at the left end, then move right in steps.
    const TPoint t0{popup.left + 5 + 10, popup.top + 5 + tracker->Height / 2};
    MouseTo(t0);
    RunTool({"xdotool", "mousedown", "1"});
    InputHandled();
    std::vector<std::u16string> texts;
    for (int step = 0; step < 4; ++step) {
      const std::u16string before = box->GetText();
      RunTool({"xdotool", "mousemove_relative", "--sync", "20", "0"});
      InputHandled();
      // With live update the box follows the thumb; without it there is nothing to wait for.
      if (live) WaitUntil([&] { return box->GetText() != before; });
      texts.push_back(box->GetText());
    }
    RunTool({"xdotool", "mouseup", "1"});
    InputHandled();
    if (live) {
      for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_NE(texts[i], texts[i - 1]) << "every drag step rewrites the box (step " << i << ")";
      EXPECT_GT(tracker->Position, 0.5f);
    } else {
      for (const std::u16string& t : texts) EXPECT_EQ(t, u"20") << "nothing written without live update";
    }
    slider->ClosePopup();
    if (!live) {
      EXPECT_EQ(box->GetText(), u"20") << "closing writes nothing";
    }
  }
}

TEST_F(SliderPopupWindowTest, LettersTypedThenTabGiveTheLastValidNumberBack) {
  TDrawFormServices* s = Make(0, u"Quorvane slider tab", TRect{300, 200, 700, 400});
  TFrameEdit* box = Create<TFrameEdit>(s->RootControl->CreateChildFrame());
  TRefObject::Release(box);
  box->SetBounds(TRect{40, 30, 200, 53});
  box->SetText(u"20");
  box->Editor->SetTabStop(true);
  TScrollHelper* slider = GetScrollHelper(box, nullptr);
  slider->DecimalChar = u'.';
  slider->SetDecimals(1);
  TFrameEdit* next = Create<TFrameEdit>(s->RootControl->CreateChildFrame());
  TRefObject::Release(next);
  next->SetBounds(TRect{40, 80, 200, 103});
  next->Editor->SetTabStop(true);
  ASSERT_FALSE(ShowActive(s).empty());
  const auto typeThenTab = [&](const char* text) {
    box->Editor->SetFocus();
    RunTool({"xdotool", "key", "ctrl+a"});
    RunTool({"xdotool", "type", "--delay", "40", text});
    InputHandled();
    RunTool({"xdotool", "key", "Tab"});
    EXPECT_TRUE(WaitUntil([&] { return next->Editor->Focused; })) << "Tab moved on";
  };
  typeThenTab("42.31");
  EXPECT_EQ(box->GetText(), u"42.3") << "a number is kept, brought to the decimals";
  typeThenTab("xyz");
  EXPECT_EQ(box->GetText(), u"42.3") << "letters give the last valid number back";
}
