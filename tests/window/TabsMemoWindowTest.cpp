// A dialog with a three-page tab control (the second page selected) and a read-only,
// word-wrapped memo holding a selection, on the private X server; the screen is kept as
// build/evidence/G14-tabs-memo.png and read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/FrameCaption.h"
#include "controls/Memo.h"
#include "controls/MemoParagraph.h"
#include "controls/TabControl.h"
#include "controls/TabTheme.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

class TabsMemoWindow : public FormWindowFixture {};

uint32_t Hex(TFColorA c) { return c & 0xFFFFFFu; }

// Screen colours may differ by one step per channel from the set's (premultiplied images).
bool Near(uint32_t got, uint32_t want) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 1) return false;
  return true;
}

TEST_F(TabsMemoWindow, TheSelectedTabStandsOutAndTheMemoKeepsItsLinesInside) {
  TDrawFormServices* form = Make(0, u"Quorvane tabs and memo", TRect{300, 200, 780, 560});
  TFrameControl* root = form->RootControl;
  ASSERT_NE(TabControlFactory, nullptr);
  TFrameTabControl* made = TabControlFactory(root->CreateChildFrame(), u"tabs");
  auto* tabs = dynamic_cast<TThemedTabControl*>(made);
  TRefObject::Release(made);
  ASSERT_NE(tabs, nullptr);
  tabs->SetBounds(TRect{10, 10, 470, 190});
  for (const char16_t* caption : {u"General", u"Video", u"Audio"})
    static_cast<TThemedPage*>(tabs->AddPage())->TabButton->Caption->SetText(caption);
  tabs->SelectPage(tabs->GetPage(1));

  TFrameMemo* memo = CreateFrameMemo(root->CreateChildFrame(), u"log");
  TRefObject::Release(memo);
  memo->SetBounds(TRect{10, 200, 250, 340});
  memo->SetWordWrap(true);
  memo->SetText(u"The encoder wrote every frame of the first pass without a single dropped frame.\r\n"
                u"Second pass: audio and video streams are muxed into the container.\r\nDone.");
  memo->SetReadOnly(true);
  memo->SetSelection(TMemoPos{0, 4}, TMemoPos{1, 11});
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());
  ASSERT_GE(memo->GetParagraph(0)->LineCount(), 2) << "the first paragraph wraps";

  const TShot shot = CaptureSettled("root", "G14-tabs-memo-screen.png");
  ASSERT_GT(shot.W, 0);
  const TRect window = WindowRect(id);
  ASSERT_TRUE(SaveCrop("G14-tabs-memo-screen.png", "G14-tabs-memo.png", window));
  TControlStyles* styles = root->GetStyles();
  ASSERT_NE(styles, nullptr);
  const uint32_t highlight = Hex(styles->HiLight3D), face = Hex(styles->DefaultFill);

  // Tabs: the selected one's top line 2 px above its neighbours', and no frame edge
  // under it while the neighbours stand on the edge.
  const TPoint at = tabs->ClientToScreen();
  const auto tabRect = [&](int32_t i) {
    TRect r = static_cast<TThemedPage*>(tabs->GetPage(i))->TabButton->GetBoundsRect();
    RectOffset(r, at);
    return r;
  };
  const TRect first = tabRect(0), selected = tabRect(1), last = tabRect(2);
  const int32_t edge = at.y + tabs->TabsRect(false).bottom;
  for (const TRect& r : {first, last}) {
    const int32_t x = (r.left + r.right) / 2;
    EXPECT_TRUE(Near(shot.At(x, r.top), highlight)) << "a neighbour's top line at " << x;
    EXPECT_FALSE(Near(shot.At(x, r.top - 2), highlight)) << "nothing of it 2 px higher";
    EXPECT_TRUE(Near(shot.At(x, edge), highlight)) << "the page frame's top edge below it";
  }
  const int32_t sx = (selected.left + selected.right) / 2;
  EXPECT_TRUE(Near(shot.At(sx, selected.top - 2), highlight)) << "the selected tab reaches 2 px higher";
  EXPECT_TRUE(Near(shot.At(sx, edge), face)) << "and covers the frame's edge";
  EXPECT_TRUE(Near(shot.At(sx, edge + 1), face));
  EXPECT_TRUE(Near(shot.At(selected.left - 2, selected.top + 6), highlight)) << "over its left neighbour";

  // Memo: inside its one-pixel border the margin columns hold only the background, so
  // no wrapped line runs into or past the border; the border itself is unbroken.
  const TPoint m = memo->ClientToScreen();
  const int32_t l = m.x, t = m.y, r = m.x + memo->Width, b = m.y + memo->Height;
  const uint32_t back = shot.At(l + 2, b - 3);
  const uint32_t rightBorder = shot.At(r - 1, (t + b) / 2);
  EXPECT_NE(shot.At(l, (t + b) / 2), back);
  int32_t strays = 0;
  for (int32_t y = t + 2; y < b - 2; ++y) {
    strays += shot.At(r - 1, y) != rightBorder;
    for (int32_t x : {l + 1, l + 2, r - 3, r - 2}) strays += shot.At(x, y) != back;
  }
  EXPECT_EQ(strays, 0);
  // The selection shows: some row of the first paragraph differs from the background
  // in more than text-sized runs.
  int32_t marked = 0;
  const TPoint p0 = memo->GetParagraph(0)->ClientToScreen();
  for (int32_t x = l + 3; x < r - 3; ++x) marked += shot.At(x, p0.y + 2) != back;
  EXPECT_GT(marked, 20) << "the selection is painted";
}

}  // namespace

namespace {

TEST_F(TabsMemoWindow, CtrlTabFromTheKeyboardSwitchesPages) {
  TDrawFormServices* form = Make(0, u"Quorvane tab keys", TRect{300, 200, 700, 450});
  TFrameControl* root = form->RootControl;
  TFrameTabControl* made = TabControlFactory(root->CreateChildFrame(), u"tabs");
  auto* tabs = dynamic_cast<TThemedTabControl*>(made);
  TRefObject::Release(made);
  ASSERT_NE(tabs, nullptr);
  tabs->SetBounds(TRect{10, 10, 390, 230});
  for (const char16_t* caption : {u"One", u"Two", u"Three"})
    static_cast<TThemedPage*>(tabs->AddPage())->TabButton->Caption->SetText(caption);
  tabs->SelectPage(tabs->GetPage(0));
  TFrameControl* field = Create<TFrameControl>(tabs->GetPage(0)->CreateChildFrame());
  TRefObject::Release(field);
  field->SetBounds(TRect{0, 0, 40, 20});
  field->SetTabStop(true);
  field->SetFocus();
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());
  // The modifiers are held while Tab goes: the form reads them when it takes the key.
  const auto press = [&](std::vector<std::string> modifiers, int32_t page) {
    for (const std::string& m : modifiers) RunTool({"xdotool", "keydown", "--window", id, m});
    InputHandled();
    RunTool({"xdotool", "key", "--window", id, "Tab"});
    const bool done = WaitUntil([&] { return tabs->GetSelectedPage() == tabs->GetPage(page); });
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) RunTool({"xdotool", "keyup", "--window", id, *m});
    InputHandled();
    return done;
  };
  EXPECT_TRUE(press({"ctrl"}, 1));
  EXPECT_TRUE(press({"ctrl"}, 2));
  EXPECT_TRUE(press({"ctrl"}, 0)) << "wraps to the first";
  EXPECT_TRUE(press({"ctrl", "shift"}, 2)) << "and back to the last";
  EXPECT_EQ(tabs->GetSelectedPage(), tabs->GetPage(2)) << "one step for each press";
}

}  // namespace
