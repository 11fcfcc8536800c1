// The "Import settings" dialog as a real window: its picture at scale 1
// (build/evidence/import-settings.png) and a choice made as a user makes it: the
// drop-down opened and its first row clicked, then Enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ImportSettingsFrame.h"
#include "controls/ComboHelper.h"
#include "controls/ControlStyles.h"
#include "controls/FrameList.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/PopupMenu.h"
#include "controls/UnstyledControls.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// Pixels of the rectangle (clipped to the picture) that differ from the background.
int32_t Ink(const TShot& shot, const TRect& r, uint32_t background) {
  int32_t n = 0;
  // The bounds are cut to the picture before the loop, so a rectangle wholly outside it counts 0
  // pixels instead of reading past the edge.
  for (int32_t y = std::max(0, r.top); y < std::min(shot.H, r.bottom); ++y)
    for (int32_t x = std::max(0, r.left); x < std::min(shot.W, r.right); ++x) n += shot.At(x, y) != background;
  return n;
}

// A control's rectangle relative to the dialog.
TRect InDialog(TFrameControl* c, TFrameControl* dialog) {
  // Both origins are screen positions, so the panels nested between the control and the dialog do
  // not matter. A control at 320,240 in a dialog at 300,200 gives left 20 and top 40, the same
  // pixel in the dialog's picture.
  const TPoint p = c->ClientToScreen(), o = dialog->ClientToScreen();
  return TRect{p.x - o.x, p.y - o.y, p.x - o.x + c->Width, p.y - o.y + c->Height};
}

// The untyped pointer must be the vector handed to FromCode together with this function, and that
// vector must outlive the dialog.
void Record(void* calls, const std::u16string& chosen) {
  static_cast<std::vector<std::u16string>*>(calls)->push_back(chosen);
}

class ImportSettingsWindowTest : public FormWindowFixture {};

}  // namespace

TEST_F(ImportSettingsWindowTest, PictureThenTheFirstCandidatePickedWithTheMouseAndEnter) {
  const std::vector<std::u16string> candidates = {u"/home/u/.config/Kro 10.0", u"/home/u/.config/Kro 11.0",
                                                  u"/home/u/.config/Kro 11.5"};
  // An empty list also means that the dialog has not reported a choice yet: the guard and the wait
  // after Enter both rely on it.
  std::vector<std::u16string> calls;
  TKroImportSettingsFrame* dialog =
      ShowImportSettings(candidates, TImportSettingsClosed::FromCode(&Record, &calls));
  ASSERT_NE(dialog, nullptr);
  // Kept apart from the dialog, because the guard runs after the dialog may have freed itself.
  TFormServices* services = dialog->Services;
  // Freed by the test only when the dialog did not close itself.
  struct TGuard {
    std::vector<std::u16string>& Calls;
    TFormServices* Services;
    ~TGuard() {
      // A failed ASSERT returns early with nothing recorded, and the form is freed here. Once a
      // choice is recorded the form frees itself, and a second free would hit a dead object.
      if (Calls.empty()) TRefObject::Free(Services);
    }
  } guard{calls, services};

  const std::string id = WaitForWindow(u"Import settings");
  ASSERT_FALSE(id.empty()) << "a window titled Import settings";
  RunTool({"xdotool", "windowactivate", "--sync", id});
  EXPECT_TRUE(WaitUntil([&] { return services->GetState(fsShown) && services->IsForeground(); }));
  const TRect r = WindowRect(id);
  EXPECT_EQ(r.right - r.left, 350) << "350 px wide at scale 1";
  EXPECT_EQ(r.bottom - r.top, dialog->Height);

  const TShot shot = CaptureSettled(id, "import-settings.png");
  ASSERT_EQ(shot.W, 350);
  ASSERT_EQ(shot.H, dialog->Height);
  TControlStyles* styles = dialog->GetStyles();
  ASSERT_NE(styles, nullptr);
  // The picture holds 0xRRGGBB, so the top byte of the style colours is masked off before
  // comparing.
  const uint32_t dialogFill = styles->DialogFill & 0xFFFFFFu, back = styles->DefaultFill & 0xFFFFFFu;
  const int32_t contentBottom = dialog->ClientPanel->Height;
  EXPECT_EQ(shot.At(3, 3), dialogFill) << "the content area in the dialog colour";
  // 346 is 3 pixels in from the last column, 349, matching the inset at the left.
  EXPECT_EQ(shot.At(346, contentBottom - 3), dialogFill);
  EXPECT_EQ(shot.At(3, contentBottom + 3), back) << "the row of buttons below it";
  const TRect label = InDialog(dialog->Options->LineAt(0)->Props[0]->Editor, dialog);
  EXPECT_GT(Ink(shot, label, dialogFill), 30) << "the label's text";
  const TRect combo = InDialog(dialog->Choice->Button, dialog);
  EXPECT_GE(combo.left, 15);
  EXPECT_LE(combo.right, 335);
  int32_t drawn = 0;
  // One pixel row through the middle of the button is counted; more than half of it must differ
  // from the fill, which a few stray pixels would not reach.
  for (int32_t x = combo.left; x < combo.right; ++x) drawn += shot.At(x, (combo.top + combo.bottom) / 2) != dialogFill;
  EXPECT_GT(drawn, (combo.right - combo.left) / 2) << "the drop-down button";
  for (TFrameButton* b : {dialog->OkButton, dialog->CancelButton}) {
    const TRect br = InDialog(b, dialog);
    EXPECT_GE(br.top, contentBottom);
    // More ink than the button is wide means more than one pixel row's worth is drawn.
    EXPECT_GT(Ink(shot, br, back), b->Width) << "a button";
  }

  // The drop-down opens on a click and its first row is clicked.
  TComboHelper* helper = dialog->Choice->Helper;
  ASSERT_NE(helper, nullptr);
  const TPoint cp = dialog->Choice->Button->ClientToScreen();
  ClickAt(TPoint{cp.x + dialog->Choice->Button->Width / 2, cp.y + dialog->Choice->Button->Height / 2});
  ASSERT_TRUE(WaitUntil([&] { return helper->IsPopupOpen(); })) << "the list opened";
  TPopupMenu* menu = helper->GetPopupMenu();
  ASSERT_TRUE(menu && menu->GetList() && menu->GetList()->GetCount() == 3);
  TFrameListItem* first = menu->GetList()->GetItem(0);
  // The caption lets the wait below find the list's window by its title, so the click is sent only
  // once that window is visible.
  menu->OwnServices->SetCaption(u"Quorvane import list");
  ASSERT_FALSE(WaitForWindow(u"Quorvane import list").empty()) << "the list's window is mapped";
  const TPoint fp = first->ClientToScreen();
  ClickAt(TPoint{fp.x + first->Width / 2, fp.y + first->Height / 2});
  ASSERT_TRUE(WaitUntil([&] { return !helper->IsPopupOpen(); })) << "the click chose the row";
  // The box shows the last part of the path, while the callback further down receives the whole
  // path.
  EXPECT_EQ(dialog->Choice->ShownText(), u"Kro 10.0");
  EXPECT_TRUE(calls.empty());

  // No window is named, so the key goes to whichever one has the focus; the list must be closed by
  // now.
  RunTool({"xdotool", "key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return !calls.empty(); }, 5000)) << "Enter pressed OK and the form was freed";
  // Comparing the whole vector also proves that the callback ran just once.
  EXPECT_EQ(calls, std::vector<std::u16string>{candidates[0]});
  EXPECT_TRUE(WaitUntil([] { return VisibleWindow("^Import settings$").empty(); })) << "the window is gone";
}
