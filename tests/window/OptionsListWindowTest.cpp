// An options list built like a preset page on a real window: two headers, an edit, a
// check box, the drop-down "Small|Medium|Large" opened with a click, and a button. The
// screenshot is kept as evidence and checked: the header separators, the properties at
// their columns and the open list right below its button with its three rows.
#include <gtest/gtest.h>

#include <string>

#include "controls/ComboHelper.h"
#include "controls/FrameList.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "controls/PopupMenu.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

using OptionsListWindowTest = FormWindowFixture;

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

}  // namespace

TEST_F(OptionsListWindowTest, APresetPageShowsItsColumnsSeparatorsAndAnOpenDropDown) {
  TDrawFormServices* s = Make(0, u"Quorvane options", TRect{300, 200, 800, 520});
  TFrameOptionsList* list = CreateOptionsList(s->RootControl);
  TRefObject::Release(list);
  list->SetBounds(TRect{0, 0, s->RootControl->Width, s->RootControl->Height});
  list->PaddingTop = 4;
  TOptionsLineFormat* twoColumns = list->GetLineFormat(1);
  const int32_t columns[] = {12, 200};
  twoColumns->AddColumns(columns, 2);
  twoColumns->Clamp = true;

  TOptionsLine* videoHeader = list->AddHeader(u"Video", 0);
  TOptionsLine* sizeLine = list->AddLine(1);
  TOptionsProp* width = sizeLine->AddProp(NewEditProp, u"", u"1920");
  TOptionsProp* advanced = sizeLine->AddProp(NewButtonProp, u"", u"Advanced...");
  TOptionsProp* twoPass = list->AddLine(1)->AddProp(NewCheckProp, u"Two-&pass encoding", u"1");
  TOptionsLine* audioHeader = list->AddHeader(u"Audio", 0);
  TOptionsLine* audioLine = list->AddLine(1);
  TOptionsProp* bitrate = audioLine->AddProp(NewEditProp, u"", u"192");
  TOptionsProp* size = audioLine->AddProp(NewComboProp, u"Small|Medium|Large", u"");
  list->Relayout(0);

  const std::string id = ShowActive(s);
  ASSERT_FALSE(id.empty());
  const TRect form = WindowRect(id);
  auto* combo = static_cast<TComboProp*>(size);
  ASSERT_NE(combo->Helper, nullptr);
  const TPoint button = combo->Button->ClientToScreen();
  ClickAt(TPoint{button.x + combo->Button->Width / 2, button.y + combo->Button->Height / 2});
  ASSERT_TRUE(WaitUntil([&] { return combo->Helper->IsPopupOpen(); }));
  TPopupMenu* menu = combo->Helper->GetPopupMenu();
  ASSERT_NE(menu, nullptr);
  menu->OwnServices->SetCaption(u"Quorvane options list");
  const std::string popupId = WaitForWindow(u"Quorvane options list");
  ASSERT_FALSE(popupId.empty());
  const TRect popup = WindowRect(popupId);

  const TShot shot = CaptureSettled("root", "G12-screen.png");
  ASSERT_GT(shot.W, 0);
  const TRect area{form.left, form.top, std::max(form.right, popup.right), std::max(form.bottom, popup.bottom)};
  EXPECT_TRUE(SaveCrop("G12-screen.png", "G12-options-list.png", area));

  // Header separators: one pixel high in (213, 223, 229), right of the caption.
  for (TOptionsLine* header : {videoHeader, audioHeader}) {
    TFrameControl* sep = header->Props[0]->Extra;
    const TPoint at = sep->ClientToScreen();
    const TPoint p{at.x + 20, at.y};
    EXPECT_EQ(sep->Height, 1);
    EXPECT_EQ(shot.At(p.x, p.y), Rgb(213, 223, 229));
    EXPECT_NE(shot.At(p.x, p.y - 1), Rgb(213, 223, 229));
    EXPECT_NE(shot.At(p.x, p.y + 1), Rgb(213, 223, 229));
  }

  // Each property starts at its column: 12 or 200, plus its 3-pixel margin.
  struct TColumn {
    TOptionsProp* Prop;
    int32_t X;
  } placed[] = {{width, 15}, {size, 203}, {twoPass, 15}, {advanced, 203}, {bitrate, 15}};
  for (const TColumn& c : placed) {
    EXPECT_EQ(c.Prop->ClientToScreen().x - list->ClientToScreen().x, c.X) << c.Prop->Editor->ClassName();
    // Something is drawn from that column on where the background shows just before.
    const TPoint at = c.Prop->Editor->ClientToScreen();
    const int32_t y = at.y + c.Prop->Editor->Height / 2;
    bool drawn = false;
    for (int32_t x = at.x; x < at.x + 4; ++x) drawn |= shot.At(x, y) != shot.At(at.x - 2, y);
    EXPECT_TRUE(drawn) << c.Prop->Editor->ClassName();
  }

  // The open list lies directly below its button, as wide at least, with three rows.
  EXPECT_EQ(popup.top, button.y + combo->Button->Height);
  EXPECT_EQ(popup.left, button.x);
  EXPECT_GE(popup.right - popup.left, combo->Button->Width);
  TFrameList* rows = menu->GetList();
  ASSERT_EQ(rows->GetCount(), 3);
  const int32_t rowHeight = rows->GetItem(0)->Height;
  EXPECT_GE(popup.bottom - popup.top, 3 * rowHeight);
  EXPECT_LT(popup.bottom - popup.top, 4 * rowHeight);
  EXPECT_EQ(combo->ShownText(), u"Small");

  // Choosing the last row writes it, and the value reads as its index.
  const TPoint third = rows->GetItem(2)->ClientToScreen();
  ClickAt(TPoint{third.x + 10, third.y + rowHeight / 2});
  ASSERT_TRUE(WaitUntil([&] { return !combo->Helper->IsPopupOpen(); }));
  EXPECT_EQ(combo->ShownText(), u"Large");
  EXPECT_EQ(size->GetValue(), u"2");
}
