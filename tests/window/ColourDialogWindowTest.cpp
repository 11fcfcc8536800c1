// The colour dialog as a real window over an owner form on the private X server: its
// picture (build/evidence/colour-dialog.png) with the swatches and the style-4 box, its
// layout, a preset picked with the mouse (colour-dialog-presets.png), the hexadecimal
// field typed into and OK, Escape, and the pipette dragged over a window of one colour.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "codecs/PngImage.h"
#include "controls/ColorControls.h"
#include "controls/ColorDialog.h"
#include "controls/ColorPage.h"
#include "controls/EditBox.h"
#include "controls/FramePanel.h"
#include "controls/StyledControl.h"
#include "controls/TabControl.h"
#include "controls/UnstyledControls.h"
#include "data/ColorCacheHook.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

std::vector<TFormServices*> gColourForms;
TFormServices* RecordingColourFactory(uint8_t kind, TFColorA background) {
  TFormServices* s = DrawFormFactory(kind, background);
  gColourForms.push_back(s);
  return s;
}

TFrameColorDlgPanel* NewestPanel() {
  if (gColourForms.empty() || !gColourForms.back()->RootControl) return nullptr;
  for (TFrameControl* c : gColourForms.back()->RootControl->Children)
    if (auto* panel = dynamic_cast<TFrameColorDlgPanel*>(c)) return panel;
  return nullptr;
}

std::string FindWindow(const std::string& name) {
  std::string id;
  PollFor([&] { return !(id = VisibleWindow("^" + name + "$")).empty(); });
  return id;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
  return true;
}

// The centre of a control on the screen, given its window's origin.
TPoint CentreOn(TFrameControl* c, TPoint origin) {
  const TPoint p = c->ClientToScreen();
  (void)origin;
  return TPoint{p.x + c->Width / 2, p.y + c->Height / 2};
}

// A click of its own: past the double-click time since the last one (a quick second
// click would arrive as a double click).
TClickClock gClicks;
void ClickOn(TPoint p) {
  PollFor([] { return gClicks.Past(); });
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "click", "1"});
  gClicks.Clicked();
}

class ColourDialogWindow : public FormWindowFixture {
 protected:
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FormFactoryHook = &RecordingColourFactory;
    ColorCacheHook(nullptr);
    InitPngImage();  // the carets, arrows and the pipette icon
    FPng = true;
  }
  void TearDown() override {
    if (std::exchange(FPng, false)) FinalizePngImage();
    gColourForms.clear();
    ColorCacheHook(nullptr);
    FormWindowFixture::TearDown();
  }
  // Runs the dialog on this thread while the user acts on its window from another.
  bool Run(TFormServices* owner, TFColorA& colour, const std::function<void(const std::string& id)>& user) {
    std::thread t([&] {
      const std::string id = FindWindow("Color Dialog");
      user(id);
      // A user step that failed leaves the dialog open: close it, so the run ends.
      if (!id.empty() && !PollFor([&] { return VisibleWindow("^Color Dialog$").empty(); }, 3000)) {
        RunTool({"xdotool", "windowactivate", "--sync", id});
        RunTool({"xdotool", "key", "Escape"});
      }
    });
    const bool ok = ExecuteColorDialog(owner, colour, false);
    t.join();
    return ok;
  }
  bool FPng = false;
};

}  // namespace

TEST_F(ColourDialogWindow, PictureLayoutPresetsTypingOkAndEscape) {
  TDrawFormServices* owner = Make(0, u"Quorvane colour owner", TRect{100, 100, 1000, 750});
  ASSERT_FALSE(ShowActive(owner).empty());

  TFColorA colour = 0xFFFF8000u;
  std::atomic<bool> checked{false};
  const bool ok = Run(owner, colour, [&](const std::string& id) {
    ASSERT_FALSE(id.empty()) << "the dialog's window";
    TFrameColorDlgPanel* panel = NewestPanel();
    ASSERT_TRUE(panel);
    const TShot shot = PollSettledCapture(id, "colour-dialog.png");
    ASSERT_EQ(shot.W, panel->Width) << "the window is the laid-out panel";
    ASSERT_EQ(shot.H, panel->Height);
    const TPoint origin = panel->ClientToScreen();
    const auto local = [&](TFrameControl* c) {
      const TPoint p = c->ClientToScreen();
      return TPoint{p.x - origin.x, p.y - origin.y};
    };
    // The new and the old swatch show the colour given.
    for (TFrameColorPanel* s : {panel->Sample->NewSwatch, panel->Sample->OldSwatch}) {
      const TPoint p = local(s);
      EXPECT_EQ(shot.At(p.x + s->Width / 2, p.y + s->Height / 2), 0xFF8000u);
    }
    // The style-4 box: its top row at mid width is saturation 0.5, value 1 of hue 30.
    TFrameColorPalette* box = panel->RgbPage->Box;
    const TPoint b = local(box);
    // The window's image drawing moves a channel by up to 2 levels against the rendered box.
    EXPECT_TRUE(Near(shot.At(b.x + box->Width / 2, b.y), 0xFFBF80u, 2)) << std::hex << shot.At(b.x + box->Width / 2, b.y);
    EXPECT_TRUE(Near(shot.At(b.x + 2, b.y + box->Height - 1), 0x000000u, 3)) << "black at the bottom";
    // Layout steps 1 to 6 at 96 dpi (M = 10).
    const int32_t M = 10;
    EXPECT_EQ(panel->Tabs->GetPosition(), (TPoint{M, M}));
    const int32_t t = panel->Tabs->Height, tabWidth = panel->Tabs->Width;
    EXPECT_EQ(tabWidth, t + 2 * M + 4);
    EXPECT_GE(t, 256 + 25);
    EXPECT_EQ(t, std::max(256 + 25, panel->Sample->Height + panel->Edits->Height));
    EXPECT_EQ(panel->Sample->GetPosition(), (TPoint{M + tabWidth + M, M}));
    EXPECT_EQ(panel->Edits->GetPosition(), (TPoint{M + tabWidth + M, M + panel->Sample->Height}));
    const int32_t J = panel->Pipette->Width;
    EXPECT_EQ(panel->Pipette->Height, J);
    EXPECT_LE(J, 40);
    EXPECT_EQ(panel->Pipette->GetPosition(), (TPoint{M, M + t + M}));
    EXPECT_LE(panel->Recent->GetBoundsRect().right, M + tabWidth);
    EXPECT_LT(panel->Recent->GetBoundsRect().right, panel->Modal->OkButton->GetPosition().x) << "the strip leaves the buttons free";
    EXPECT_EQ(panel->ButtonPanel->Width, panel->Width);
    EXPECT_EQ(panel->Width, panel->Sample->Width + tabWidth + 3 * M);
    EXPECT_EQ(panel->Height, t + J + 3 * M);
    EXPECT_EQ(panel->ButtonPanel->GetBoundsRect().bottom, panel->Height - M);
    checked = true;

    // The "Presets" tab, then the cell of #0000FF.
    auto* presets = static_cast<TThemedPage*>(panel->PageOfTab(2));
    ClickOn(CentreOn(presets->TabButton, origin));
    ASSERT_TRUE(PollFor([&] { return panel->Tabs->GetSelectedPage() == presets; }));
    const TRect cell = panel->Grid->CellRect(28);
    const TPoint g = panel->Grid->ClientToScreen();
    ClickOn(TPoint{g.x + (cell.left + cell.right) / 2, g.y + (cell.top + cell.bottom) / 2});
    const TPoint n = local(panel->Sample->NewSwatch);
    TShot second;
    EXPECT_TRUE(PollFor([&] {
      second = Capture(id, "colour-dialog-presets.png");
      return second.W > 0 && second.At(n.x + 5, n.y + 5) == 0x0000FFu;
    })) << "the new swatch turns blue";
    EXPECT_EQ(second.At(local(panel->Sample->OldSwatch).x + 5, local(panel->Sample->OldSwatch).y + 5), 0xFF8000u);

    // The "#" field: select all, type, OK.
    ClickOn(CentreOn(panel->Edits->HexEdit, origin));
    RunTool({"xdotool", "key", "ctrl+a"});
    RunTool({"xdotool", "type", "80FF00"});
    EXPECT_TRUE(PollFor([&] { return panel->GetColor() == 0xFF80FF00u; })) << std::hex << panel->GetColor();
    ClickOn(CentreOn(panel->Modal->OkButton, origin));
  });
  EXPECT_TRUE(checked);
  EXPECT_TRUE(ok);
  EXPECT_EQ(colour, 0xFF80FF00u);
  EXPECT_EQ(GetColorCache()->GetColorAt(0), 0xFF80FF00u) << "OK puts the colour first in the cache";
  const int32_t cached = GetColorCache()->Count;

  // Escape answers false and changes nothing.
  TFColorA kept = 0xFF123456u;
  const bool escaped = Run(owner, kept, [&](const std::string& id) {
    ASSERT_FALSE(id.empty());
    TFrameColorDlgPanel* panel = NewestPanel();
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->Recent->Swatches.size(), 1u) << "the strip shows the cache";
    RunTool({"xdotool", "windowactivate", "--sync", id});
    ClickOn(CentreOn(panel->RgbPage->Box, panel->ClientToScreen()));  // a change that Escape drops
    RunTool({"xdotool", "key", "Escape"});
  });
  EXPECT_FALSE(escaped);
  EXPECT_EQ(kept, 0xFF123456u);
  EXPECT_EQ(GetColorCache()->Count, cached);
}

TEST_F(ColourDialogWindow, ThePipettePicksTheColourOfAnotherWindow) {
  TDrawFormServices* owner = Make(0, u"Quorvane colour owner", TRect{60, 60, 760, 560});
  ASSERT_FALSE(ShowActive(owner).empty());
  // A window of one colour to pick from, to the right of where the dialog opens.
  TDrawFormServices* target = Make(0, u"Quorvane colour target", TRect{1300, 300, 1600, 600});
  auto* fill = CreateFramePanel(target->RootControl->CreateChildFrame(), u"fill");
  TRefObject::Release(fill);
  fill->SetColor(0xFF00C864u);
  fill->SetBounds(TRect{0, 0, 300, 300});
  target->SetState(fsShown, true);
  ASSERT_FALSE(WaitForWindow(u"Quorvane colour target").empty());
  const TPoint into = target->RootControl->ClientToScreen();
  ASSERT_TRUE(WaitUntil([&] { return CaptureScreen("colour-target.png").At(into.x + 150, into.y + 150) == 0x00C864u; }));

  TFColorA colour = 0xFF808080u;
  std::atomic<bool> hidden{false}, shownAfter{false};
  TFColorA picked = 0;
  const bool ok = Run(owner, colour, [&](const std::string& id) {
    ASSERT_FALSE(id.empty());
    TFrameColorDlgPanel* panel = NewestPanel();
    ASSERT_TRUE(panel);
    const TShot before = PollSettledCapture(id, "colour-dialog-pipette.png");
    const TPoint o = panel->ClientToScreen(), at = panel->Pipette->ClientToScreen();
    const int32_t J = panel->Pipette->Width;
    const TRect inside{at.x - o.x + 2, at.y - o.y + 2, at.x - o.x + J - 2, at.y - o.y + J - 2};
    ASSERT_GT(before.W, inside.right);
    EXPECT_GT(before.Differing(inside, before.At(inside.left, inside.top)), J) << "the pipette shows its icon";
    const TPoint p = CentreOn(panel->Pipette, panel->ClientToScreen());
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "mousedown", "1"});
    hidden = PollFor([&] { return !panel->RgbPage->Caret->GetVisible() && !panel->HslPage->Caret->GetVisible(); });
    for (int step = 1; step <= 4; ++step)
      RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x + (into.x + 150 - p.x) * step / 4),
               std::to_string(p.y + (into.y + 150 - p.y) * step / 4)});
    RunTool({"xdotool", "mouseup", "1"});
    shownAfter = PollFor([&] { return panel->RgbPage->Caret->GetVisible() && panel->HslPage->Caret->GetVisible(); });
    PollFor([&] { return panel->GetColor() == 0xFF00C864u; });
    picked = panel->GetColor();
    RunTool({"xdotool", "windowactivate", "--sync", id});
    ClickOn(CentreOn(panel->Modal->OkButton, panel->ClientToScreen()));
  });
  EXPECT_TRUE(hidden) << "the page carets hide while picking";
  EXPECT_TRUE(shownAfter) << "and come back after";
  EXPECT_EQ(picked, 0xFF00C864u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(colour, 0xFF00C864u);
}
