/*
 * Takes a tool button from the factory and checks its size, its look under hover, press and Down,
 * its drop-down part, its toggling and the width it takes from its caption. TToolTree puts the
 * button at (10, 10), so root points are 10 more than the button's own, and records the part named
 * by each click. DropDown is set as a plain field, so the tests call RelayoutParts after it to
 * bring the size and the parts up to date.
 */
#include <gtest/gtest.h>

#include <string>

#include "controls/FrameCaption.h"
#include "controls/StyledToolButton.h"
#include "controls/UnstyledControls.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// Records each click with the part the button named at that moment.
class TPartRecorder : public TEventHandler {
  QV_CLASS(TPartRecorder, TEventHandler)
 public:
  std::vector<int32_t> Parts;
  void HandleEvent(TObject* sender, int32_t value, int64_t) override {
    // ClickedPart is read inside the handler because the button sets it back to sbpNone after the
    // click. The cast relies on this recorder being subscribed to speed buttons alone.
    if (value == fnClick) Parts.push_back(static_cast<TFrameSpeedButton*>(sender)->ClickedPart);
  }
};

// A tool button at (10, 10) in the built-in light styles (default 29 × 27).
struct TToolTree {
  TFrameTree T{200, 100};
  TStyledSpeedButton* Button = nullptr;
  Ref<TPartRecorder> Clicks = MakeRef<TPartRecorder>();

  TToolTree() {
    // The factory may be unset. Button then stays null, as it does when the factory makes another
    // type, and the tests stop at their first assertion.
    TFrameSpeedButton* made = SpeedButtonFactory ? SpeedButtonFactory(T.Root->CreateChildFrame(), u"tool") : nullptr;
    Button = dynamic_cast<TStyledSpeedButton*>(made);
    // Gives back the factory's reference; from here on the frame tree must keep the button alive.
    if (made) TRefObject::Release(made);
    if (!Button) return;
    Button->SetPosition(10, 10);
    Button->GetEvents()->Subscribe(fnClick, Clicks.Get());
  }
  std::u16string Look() {
    const char16_t* name = Button->LookName();
    // A null name means that no box is drawn. It is turned into text because a string cannot be
    // built from a null pointer.
    return name ? name : u"(none)";
  }
  void Move(int32_t x, int32_t y, uint8_t bits = 0) { T.Mouse(x, y, bits, mkMove); }
  void Press(int32_t x, int32_t y) { T.Mouse(x, y, mbLeft, mkDown, mbtLeft); }
  void Release(int32_t x, int32_t y) { T.Mouse(x, y, 0, mkUp, mbtLeft); }
};

TEST(StyledToolButton, TheFactoryMakesAFlatButtonOfTheDefaultSize) {
  TToolTree k;
  ASSERT_NE(k.Button, nullptr);
  EXPECT_EQ(k.Button->GetName(), u"tool");
  EXPECT_TRUE(k.Button->Flat);
  EXPECT_EQ(k.Button->Width, 29);
  EXPECT_EQ(k.Button->Height, 27);
  k.Button->SetSize(5, 5);
  EXPECT_EQ(k.Button->Width, 29) << "never below the default size";
  k.Button->DropDown = true;
  k.Button->RelayoutParts();
  EXPECT_EQ(k.Button->Width, 29 + 16) << "the drop-down part widens the default";
  k.Button->SetFreeSize(true);
  k.Button->SetSize(5, 5);
  EXPECT_EQ(k.Button->Width, 5) << "a free size keeps what it is given";
}

TEST(StyledToolButton, TheLookFollowsFlatDownHoverAndPress) {
  TToolTree k;
  ASSERT_NE(k.Button, nullptr);
  EXPECT_EQ(k.Look(), u"(none)") << "flat at rest";
  auto rest = k.T.Paint(0xFF102030u);
  // Samples every fourth pixel of the 29 × 27 box, so a frame or fill of some size would show
  // against the background.
  for (int32_t y = 10; y < 37; y += 4)
    for (int32_t x = 10; x < 39; x += 4)
      ASSERT_EQ(test::PixelOf(rest.Get(), x, y), test::Rgb(0xFF102030u)) << "a flat button at rest paints no box";
  k.Move(20, 20);
  EXPECT_EQ(k.Look(), u"hot");
  auto hot = k.T.Paint(0xFF102030u);
  EXPECT_NE(test::PixelOf(hot.Get(), 24, 23), test::Rgb(0xFF102030u)) << "the hot box shows";
  k.Press(20, 20);
  EXPECT_EQ(k.Look(), u"down");
  k.Move(150, 80, mbLeft);
  EXPECT_EQ(k.Look(), u"hot") << "pressed but off the button";
  k.Release(150, 80);
  // The look is read after a move with no button held, so the test does not say what the release
  // alone leaves.
  k.Move(150, 80);
  EXPECT_EQ(k.Look(), u"(none)");
  k.Button->SetDown(true);
  EXPECT_EQ(k.Look(), u"down") << "Down shows even flat and not hovered";
  k.Button->SetDown(false);
  k.Button->SetFlat(false);
  EXPECT_EQ(k.Look(), u"def");
  EXPECT_NE(k.Button->LookState, nullptr);
  k.Button->SetEnabled(false);
  EXPECT_EQ(k.Look(), u"disabled");
  // Being flat hides the box of a disabled button too; the disabled look above shows because the
  // button was not flat.
  k.Button->SetFlat(true);
  EXPECT_EQ(k.Look(), u"(none)");
  EXPECT_TRUE(k.Clicks->Parts.empty()) << "a release off the button is no click";
}

TEST(StyledToolButton, TheDropDownPartClicksAtThePressWithoutThePressedLook) {
  TToolTree k;
  ASSERT_NE(k.Button, nullptr);
  k.Button->DropDown = true;
  k.Button->RelayoutParts();  // 45 wide: the drop-down part is x 29..44 of the button
  EXPECT_EQ(k.Button->PartAt(28, 10), sbpMain);
  EXPECT_EQ(k.Button->PartAt(29, 10), sbpDropDown);
  // This point is x 40 in the button, within the drop-down part.
  k.Move(10 + 40, 20);
  k.Press(10 + 40, 20);
  EXPECT_EQ(k.Clicks->Parts, std::vector<int32_t>{sbpDropDown}) << "notification 13 with part 2 at once";
  EXPECT_FALSE(k.Button->IsPressed());
  EXPECT_EQ(k.Look(), u"hot") << "no pressed look";
  k.Release(10 + 40, 20);
  EXPECT_EQ(k.Clicks->Parts.size(), 1u) << "no main click on release";
  // The main part clicks at the release instead, so it takes both events to add the second entry.
  k.Press(20, 20);
  k.Release(20, 20);
  EXPECT_EQ(k.Clicks->Parts, (std::vector<int32_t>{sbpDropDown, sbpMain}));
  EXPECT_EQ(k.Button->ClickedPart, sbpNone);
}

TEST(StyledToolButton, AToggleFlipsDownPerCompletedClickOnly) {
  TToolTree k;
  ASSERT_NE(k.Button, nullptr);
  k.Button->Toggle = true;
  k.Press(20, 20);
  EXPECT_FALSE(k.Button->Down) << "the press alone flips nothing";
  k.Release(20, 20);
  EXPECT_TRUE(k.Button->Down);
  // Down is true at this point, so a flip by the abandoned press would show as false.
  k.Press(20, 20);
  k.Move(150, 80, mbLeft);
  k.Release(150, 80);
  EXPECT_TRUE(k.Button->Down) << "a release outside neither flips";
  EXPECT_EQ(k.Clicks->Parts.size(), 1u) << "nor clicks";
  k.Press(20, 20);
  k.Release(20, 20);
  EXPECT_FALSE(k.Button->Down);
  EXPECT_EQ(k.Clicks->Parts.size(), 2u);
  // With a drop-down part the main click does not toggle.
  k.Button->DropDown = true;
  k.Button->RelayoutParts();
  // Down is false after the second click, so a toggle here would show as true.
  k.Press(20, 20);
  k.Release(20, 20);
  EXPECT_FALSE(k.Button->Down);
}

TEST(StyledToolButton, AutoWidthWidensForALongerCaptionNeverBelowTheDefault) {
  TToolTree k;
  ASSERT_NE(k.Button, nullptr);
  k.Button->SetAutoWidth(true);
  k.Button->GetCaption()->SetText(u"A");
  EXPECT_EQ(k.Button->Width, 29) << "a short caption keeps the default width";
  k.Button->GetCaption()->SetText(u"A much longer caption");
  // The width is the caption's preferred width plus 10 on either side, but at least 29. The
  // caption's box then runs from 10 to the width less 10.
  const int32_t wide = k.Button->Width;
  EXPECT_GT(wide, 29);
  EXPECT_EQ(wide, k.Button->Caption->GetPreferredWidth() + 20) << "caption plus the 10 px margins";
  const TRect content = k.Button->Caption->GetBoundsRect();
  EXPECT_EQ(content.left, 10);
  EXPECT_EQ(content.top, 6);
  EXPECT_EQ(content.right, wide - 10);
  // Going back to a short text shows that the width is worked out anew and can shrink, not just
  // grow.
  k.Button->GetCaption()->SetText(u"B");
  EXPECT_EQ(k.Button->Width, 29);
}

}  // namespace
}  // namespace qv
