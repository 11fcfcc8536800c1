/*
 * Checks how a styled control turns mouse steps and enabling into a named state, clicks and
 * painted fills. TProbeButton counts the calls that reach its Click and StateChanged and passes
 * them on to the base. TProbeTree puts one such button in a frame tree and plays mouse steps
 * written as short strings. The sheet gives the five probe states different fills, so one painted
 * pixel tells which state was drawn. A second probe splits the control into halves to check states
 * per part, and the last test covers state names and the sharing of style objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/StyledControl.h"
#include "controls/StylesStore.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// States told apart by their fill.
const char* const kSheet =
    "[default]\nobject def\n  fone=#FFFFFF\nend\n"
    "[probe]\nobject def\n  fone=#000001\nend\nobject hot\n  fone=#000002\nend\n"
    "object press\n  fone=#000003\nend\nobject down\n  fone=#000004\nend\n"
    "object disabled\n  fone=#000005\nend\n";

// A control written as the base asks: a kind, a paint from its state, a click.
class TProbeButton : public TStyledControl {
  QV_CLASS(TProbeButton, TStyledControl)
 public:
  explicit TProbeButton(TDrawFrame* frame) : TStyledControl(frame, u"probe") {}
  void Paint(TDrawSurface* surface) override {
    // With no style state nothing is painted. Otherwise the fill covers the whole box, so the
    // paint test may read any pixel inside it.
    if (TStyleState* state = StyleState()) surface->FillRectAlpha(TRect{0, 0, Width, Height}, state->FillColor);
  }
  void Click() override {
    // The count is added on top of the base call, which still runs, so the probe does not change
    // what a click does.
    ++Clicks;
    TStyledControl::Click();
  }
  void StateChanged() override {
    ++Changes;
    TStyledControl::StateChanged();
  }
  int32_t Clicks = 0;
  int32_t Changes = 0;
};

class TProbeStyle : public TCustomStyle {
  QV_CLASS(TProbeStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  // Reads nothing from the item and just counts, so a test can tell a reused style from one that
  // was loaded again.
  void Load() override { ++Loads; }
  int32_t Loads = 0;
};

struct TProbeTree {
  TFrameTree T{200, 100, false};
  TProbeButton* Button;
  TProbeTree() {
    // The styles are built from the store, so the store comes first, and the root has its styles
    // before the button is added.
    T.Store = test::StoreFromText(kSheet);
    T.Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(T.Store.Get(), 96, 96));
    static_cast<test::TStyledRoot*>(T.Root.Get())->Styles = T.Styles.Get();
    Button = T.Add<TProbeButton>(T.Root.Get(), TRect{20, 20, 60, 60});
  }
  std::u16string State() const { return Button->StateName(); }

  // Mouse steps: m move, d left down, u left up, r right down, R right up, each followed
  // by I (over the button) or O (off it); buttons stay held from one call to the next.
  void Steps(const std::string& steps) {
    // A step is two letters and a space, so the index moves by three: in "mI dI" the steps start
    // at 0 and 3. The i + 1 bound lets an empty string play nothing.
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
      // The button covers 20..60 both ways, so (40, 40) is inside it and (150, 40) is beside it.
      const int32_t x = steps[i + 1] == 'I' ? 40 : 150, y = 40;
      switch (steps[i]) {
        case 'm': T.Mouse(x, y, Bits, mkMove); break;
        // Bits changes inside the call, so a down event already carries its own button and an up
        // event no longer does. Later moves then send whatever is still held.
        case 'd': T.Mouse(x, y, Bits |= mbLeft, mkDown, mbtLeft); break;
        case 'u': T.Mouse(x, y, Bits &= ~mbLeft, mkUp, mbtLeft); break;
        case 'r': T.Mouse(x, y, Bits |= mbRight, mkDown, mbtRight); break;
        case 'R': T.Mouse(x, y, Bits &= ~mbRight, mkUp, mbtRight); break;
      }
    }
  }
  uint8_t Bits = 0;
};

TEST(StyledControl, HoverPressAndReleaseFollowThePointer) {
  struct TCase {
    const char* What;
    const char* Steps;
    const char16_t* State;
    int32_t Clicks;
  } const cases[] = {
      {"a move over it is hot", "mI", u"hot", 0},
      {"a move off again is def", "mI mO", u"def", 0},
      {"a press over it is down", "mI dI", u"down", 0},
      {"held and dragged off it is press", "mI dI mO", u"press", 0},
      {"a release over it clicks and stays hot", "mI dI uI", u"hot", 1},
      {"a release off it does not click", "mI dI mO uO", u"def", 0},
      {"off and back on before the release clicks", "mI dI mO mI uI", u"hot", 1},
      {"a press off it released over it does not click", "mO dO mI uI", u"hot", 0},
      {"a right press neither presses nor clicks", "mI rI RI", u"hot", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new tree per row, so no hover, held button or click count carries over to the next.
    TProbeTree k;
    k.Steps(c.Steps);
    EXPECT_EQ(k.State(), c.State);
    EXPECT_EQ(k.Button->Clicks, c.Clicks);
  }
}

// A control of two parts, its halves: it names the part under the pointer and the base
// does the rest.
class TTwoPartProbe : public TProbeButton {
  QV_CLASS(TTwoPartProbe, TProbeButton)
 public:
  using TProbeButton::TProbeButton;
  // X is in the control's own coordinates. The hit test comes first so that a point outside names
  // no part; without it a point left of the control would count as part 0.
  int32_t PressPart(TFrameMouseData* m) override {
    if (!HitTest(m->X, m->Y)) return kNoPart;
    return m->X < Width / 2 ? 0 : 1;
  }
};

TEST(StyledControl, EachPartOfAControlHoversAndClicksOnItsOwn) {
  struct TCase {
    const char* What;
    const char* Steps;  // as TProbeTree's, with L and R the halves of the control
    TControlState Left, Right;
    int32_t Clicks;
  } const cases[] = {
      {"a move lights its half", "mR", csDefault, csHot, 0},
      {"a press holds its half", "mL dL", csDown, csDefault, 0},
      {"held, the other half is hot", "mL dL mR", csPress, csHot, 0},
      {"released on the other half: no click", "mL dL mR uR", csDefault, csHot, 0},
      {"released on the pressed half: a click", "mL dL mR mL uL", csHot, csDefault, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TProbeTree k;
    // The tree's own button stays at 20..60, out of the way of these steps.
    auto* probe = k.T.Add<TTwoPartProbe>(k.T.Root.Get(), TRect{100, 20, 180, 60});
    const std::string steps = c.Steps;
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
      // The probe starts at 100 and is 80 wide, so 120 is 20 into it, in the left half, and 160 is
      // 60 into it, in the right half.
      const int32_t x = steps[i + 1] == 'L' ? 120 : 160, y = 40;
      switch (steps[i]) {
        case 'm': k.T.Mouse(x, y, k.Bits, mkMove); break;
        case 'd': k.T.Mouse(x, y, k.Bits |= mbLeft, mkDown, mbtLeft); break;
        case 'u': k.T.Mouse(x, y, k.Bits &= ~mbLeft, mkUp, mbtLeft); break;
      }
    }
    EXPECT_EQ(probe->PartState(0), c.Left);
    EXPECT_EQ(probe->PartState(1), c.Right);
    EXPECT_EQ(probe->Clicks, c.Clicks);
  }
}

TEST(StyledControl, ADisabledControlNeitherHoversNorHolds) {
  TProbeTree k;
  k.Button->SetEnabled(false);
  k.Steps("mI dI uI");
  // The pointer is still over the button here, yet enabling it below gives def and not hot: the
  // control kept no hover while it was disabled.
  EXPECT_EQ(k.State(), u"disabled");
  EXPECT_EQ(k.Button->Clicks, 0);
  EXPECT_FALSE(k.Button->IsHot());
  k.Button->SetEnabled(true);
  EXPECT_EQ(k.State(), u"def") << "the hover comes back with the next move";

  // Disabled while held: the press is gone, so the release after enabling clicks nothing.
  k.Steps("mI dI");
  k.Button->SetEnabled(false);
  k.Button->SetEnabled(true);
  // Only the release is played. Bits still holds the left button from the call before, so it is
  // the control, not the test, that has dropped the press.
  k.Steps("uI");
  EXPECT_EQ(k.Button->Clicks, 0);
}

TEST(StyledControl, StatesPaintFromTheSheetAndTellEachChange) {
  TProbeTree k;
  // The rows build on one another in a single tree: at rest, hot, down, then dragged off while
  // held. The empty first step paints the state before any mouse event.
  const std::pair<const char*, TFColor> steps[] = {
      {"", MakeFColor(0, 0, 1)}, {"mI", MakeFColor(0, 0, 2)}, {"dI", MakeFColor(0, 0, 4)}, {"mO", MakeFColor(0, 0, 3)},
  };
  for (const auto& [step, fill] : steps) {
    SCOPED_TRACE(step);
    k.Steps(step);
    auto s = k.T.Paint();
    EXPECT_EQ(test::PixelOf(s.Get(), 40, 40), fill);
  }
  // Three changes for four rows: def to hot, hot to down, down to press. The first row is the
  // starting state and adds none.
  EXPECT_EQ(k.Button->Changes, 3);
  k.Steps("mO");
  EXPECT_EQ(k.Button->Changes, 3) << "a move that changes nothing tells nothing";
  k.Button->SetEnabled(false);
  auto s = k.T.Paint();
  EXPECT_EQ(test::PixelOf(s.Get(), 40, 40), MakeFColor(0, 0, 5));
}

TEST(StyledControl, StateNamesAndStylesAtAScale) {
  const std::pair<TControlState, const char16_t*> names[] = {
      {csDefault, u"def"}, {csHot, u"hot"}, {csPress, u"press"}, {csDown, u"down"}, {csDisabled, u"disabled"}};
  for (const auto& [state, name] : names) EXPECT_EQ(std::u16string(ControlStateName(state)), name);

  Ref<TStylesStore> store = test::StoreFromText(kSheet);
  TStyleItem* item = store->GetItem(u"probe");
  ASSERT_NE(item, nullptr);
  Ref<TProbeStyle> a = StyleAtScale<TProbeStyle>(item, 1.0f);
  // Later counts are compared with this one and not with a fixed number, so it does not matter how
  // many other references are held.
  const int32_t held = a->RefCount();
  {
    // b gives its reference back at the end of this block, which the count after the block
    // confirms.
    Ref<TProbeStyle> b = StyleAtScale<TProbeStyle>(item, 1.0f);
    EXPECT_EQ(b.Get(), a.Get()) << "one object per item and scale";
    EXPECT_EQ(a->RefCount(), held + 1) << "each answer is a counted reference";
  }
  EXPECT_EQ(a->RefCount(), held);
  EXPECT_EQ(a->Loads, 1);
  // Another scale gets an object of its own, and a null item gives a null style.
  EXPECT_NE(StyleAtScale<TProbeStyle>(item, 1.5f).Get(), a.Get());
  EXPECT_EQ(StyleAtScale<TProbeStyle>(nullptr, 1.0f).Get(), nullptr);
}

}  // namespace
}  // namespace qv
