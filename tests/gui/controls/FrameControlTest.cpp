/*
 * Exercises the base control: sizing, enabled state, focus and keys, child order, hit testing,
 * tags and DPI scaling. The tests build a small tree, act on one control and look at what reaches
 * the others, often through a recorder that logs notifications with their sender. State flows down
 * from parents for enabling. Keys travel from the root to the focused leaf and then back up.
 */
#include <gtest/gtest.h>

#include "controls/FrameControl.h"
#include "core/UString.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;
using test::TRecorder;

// Prefers 40 pixels of width and half the width as height.
class TSized : public TFrameControl {
  QV_CLASS(TSized, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  int32_t GetPreferredWidth() override { return 40; }
  // The height depends on the width passed in, which lets the test tell whether AutoSize used 40
  // or the caller's width.
  int32_t GetPreferredHeight(int32_t width) override { return width / 2; }
};

// AutoSize returns the resulting height. The sentinel picks the preferred width 40 and so gives
// 20, while a width of 30 is taken as it is and gives 15.
TEST(FrameControl, AutoSizeTakesThePreferredWidthOnlyForTheSentinel) {
  TFrameTree t(200, 100);
  auto* c = t.Add<TSized>(t.Root.Get(), TRect{0, 0, 1, 1});
  EXPECT_EQ(c->AutoSize(kPreferredSize), 20);
  EXPECT_EQ(c->Width, 40);
  EXPECT_EQ(c->Height, 20);
  EXPECT_EQ(c->AutoSize(30), 15);
  EXPECT_EQ(c->Width, 30);
}

TEST(FrameControl, SetSizeNotifiesOnlyOnChangeAndStoresNegativeSizesAsZero) {
  TFrameTree t(200, 100);
  auto* c = t.Add<TFrameControl>(t.Root.Get(), TRect{0, 0, 10, 10});
  auto rec = MakeRef<TRecorder>();
  rec->Watch(c, {fnBeforeResize, fnResized});
  c->SetSize(10, 10);
  EXPECT_TRUE(rec->Seen.empty());
  // Width and height both change in this call, yet each notification arrives once. The negative
  // width is raised to 0 before it is stored.
  c->SetSize(-5, 7);
  EXPECT_EQ(c->Width, 0);
  EXPECT_EQ(c->Height, 7);
  EXPECT_EQ(rec->Count(fnBeforeResize), 1);
  EXPECT_EQ(rec->Count(fnResized), 1);
  c->SetSize(-1, 7);
  EXPECT_EQ(rec->Count(fnResized), 1) << "-1 is stored as the 0 it already is";
}

TEST(FrameControl, EnabledStateFollowsTheNearestOwnStateUpTheTree) {
  TFrameTree t(200, 100);
  auto* parent = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  auto* child = t.Add<TFrameControl>(parent, TRect{});
  auto* own = t.Add<TFrameControl>(parent, TRect{});
  auto* below = t.Add<TFrameControl>(own, TRect{});
  auto* grandchild = t.Add<TFrameControl>(child, TRect{});
  own->SetEnabledState(esEnabled);
  auto rec = MakeRef<TRecorder>();
  for (TFrameControl* c : {parent, child, own, below, grandchild}) rec->Watch(c, {fnEnabledChanged});

  // The change reaches controls that inherit. The one with its own state blocks it, for itself and
  // for the control below it, so neither of them is notified.
  parent->SetEnabledState(esDisabled);
  EXPECT_FALSE(child->IsEnabled());
  EXPECT_FALSE(grandchild->IsEnabled());
  EXPECT_TRUE(own->IsEnabled());
  EXPECT_EQ(rec->Count(fnEnabledChanged, parent), 1);
  EXPECT_EQ(rec->Count(fnEnabledChanged, child), 1);
  EXPECT_EQ(rec->Count(fnEnabledChanged, grandchild), 1);
  EXPECT_EQ(rec->Count(fnEnabledChanged, own), 0) << "its own state is 1";
  EXPECT_EQ(rec->Count(fnEnabledChanged, below), 0);

  // SetEnabled(true) stores esInherit rather than esEnabled, so the disabled parent still decides.
  // It takes SetEnabledState(esEnabled) to override the parent.
  child->SetEnabled(true);
  EXPECT_EQ(child->EnabledState, esInherit);
  EXPECT_FALSE(child->IsEnabled()) << "true means inherit";
  child->SetEnabledState(esEnabled);
  EXPECT_TRUE(child->IsEnabled());
  // One notification came from disabling the parent and one from the child's own state. The
  // earlier switch to inherit added none, as the effective state did not change.
  EXPECT_EQ(rec->Count(fnEnabledChanged, child), 2);
  child->SetEnabledState(esEnabled);
  EXPECT_EQ(rec->Count(fnEnabledChanged, child), 2);
  EXPECT_TRUE(t.Root->IsEnabled()) << "a root with state 0 is enabled";
}

// A control that takes the focus by Tab only.
class TTabOnly : public TFrameControl {
  QV_CLASS(TTabOnly, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  // The value leaves out the arrow keys, so Tab stops at this control and the arrows pass over it.
  uint32_t GetFocusKinds() override { return 1; }
};

// One row of the navigation table: focus starts at From, a single key is dispatched, and focus
// must end at To. Handled tells whether the key was used up; where it is false, the focus stays
// where it was.
struct TNavCase {
  const char* Name;
  const char* From;
  uint8_t Kind;
  uint16_t Key;
  uint8_t Shift;
  const char* To;
  bool Handled;
};

TEST(FrameControl, FocusNavigationWalksTheTreeInOrderAndWraps) {
  // A (tab), B (Tab only), hidden panel with C, disabled panel with D, then E.
  const std::vector<TNavCase> cases = {
      {"Tab goes to the next", "A", kkChar, 9, 0, "B", true},
      {"Tab from the last wraps to the first", "E", kkChar, 9, 0, "A", true},
      {"nothing inside a hidden or disabled panel is reached", "B", kkChar, 9, 0, "E", true},
      {"Shift+Tab from the first wraps to the last", "A", kkChar, 9, mbShift, "E", true},
      {"Shift+Tab goes back", "E", kkChar, 9, mbShift, "B", true},
      {"arrows skip a Tab-only control", "A", kkKeyDown, 39, 0, "E", true},
      {"arrows navigate whatever modifiers are down", "A", kkKeyDown, 40, mbCtrl | mbAlt, "E", true},
      {"Up goes back", "E", kkKeyDown, 38, 0, "A", true},
      {"Ctrl+Tab is not navigation", "A", kkChar, 9, mbCtrl, "A", false},
      {"a key up of an arrow is not navigation", "A", kkKeyUp, 39, 0, "A", false},
  };
  for (const TNavCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFrameTree t(200, 100);
    TFrameControl* root = t.Root.Get();
    auto add = [&](TFrameControl* parent, const char16_t* name, bool tab) {
      auto* ctl = t.Add<TFrameControl>(parent, TRect{0, 0, 10, 10});
      ctl->SetName(name);
      ctl->SetTabStop(tab);
      return ctl;
    };
    add(root, u"A", true);
    auto* b = t.Add<TTabOnly>(root, TRect{0, 0, 10, 10});
    b->SetName(u"B");
    b->SetTabStop(true);
    TFrameControl* hidden = add(root, u"hidden", false);
    add(hidden, u"C", true);
    // Only the panel is hidden and C itself stays visible and a tab stop, so the walk has to skip
    // the whole branch. The disabled panel with D works the same way.
    hidden->SetVisible(false);
    TFrameControl* disabled = add(root, u"disabled", false);
    add(disabled, u"D", true);
    disabled->SetEnabled(false);
    add(root, u"E", true);

    root->SetFocus();
    root->FindByName(UTF8ToUnicode(c.From), true)->SetFocus();
    auto key = MakeRef<TKeyboardData>();
    key->Kind = c.Kind;
    key->Key = c.Key;
    key->Shift = c.Shift;
    // Keys enter at the root, which passes them to the focused control. From B the walk skips C
    // and D and lands on E.
    root->DispatchKey(key.Get());
    // Each control knows only its direct focused child, so the leaf is found by following the
    // chain from the root.
    TFrameControl* focused = root;
    while (focused->FocusedChild) focused = focused->FocusedChild;
    EXPECT_EQ(focused->GetName(), UTF8ToUnicode(c.To));
    EXPECT_TRUE(focused->Focused);
    EXPECT_EQ(key->Handled, c.Handled);
  }
}

TEST(FrameControl, KeysGoDownTheFocusChainAndBubbleBackUntilHandled) {
  TFrameTree t(200, 100);
  auto* panel = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  auto* edit = t.Add<TFrameControl>(panel, TRect{});
  auto rec = MakeRef<TRecorder>();
  for (TFrameControl* c : {t.Root.Get(), panel, edit}) rec->Watch(c, {fnKey, fnKeyBubble, fnFocusChanged});
  edit->SetFocus();
  EXPECT_TRUE(t.Root->Focused && panel->Focused && edit->Focused);
  auto key = MakeRef<TKeyboardData>();
  key->Key = 65;
  // Nobody handles the key, so it goes the whole way. The edit gets fnKey, and then fnKeyBubble
  // runs from the edit over the panel to the root, neither of which sees fnKey.
  t.Root->DispatchKey(key.Get());
  std::vector<std::pair<TObject*, int32_t>> order;
  for (const auto& e : rec->Seen)
    if (e.Code != fnFocusChanged) order.push_back({e.Sender, e.Code});
  EXPECT_EQ(order, (std::vector<std::pair<TObject*, int32_t>>{
                       {edit, fnKey}, {edit, fnKeyBubble}, {panel, fnKeyBubble}, {t.Root.Get(), fnKeyBubble}}));

  // Moving the focus elsewhere takes the flag off the old chain.
  auto* other = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  other->SetFocus();
  EXPECT_FALSE(panel->Focused);
  EXPECT_FALSE(edit->Focused);
  // FocusedChild survives the loss of focus, so a non-null value does not prove that the focus is
  // there. The Focused flag does.
  EXPECT_EQ(panel->FocusedChild, edit) << "a panel keeps its focused child";
}

TEST(FrameControl, AControlWhoseFrameIsInsertedBetweenSiblingsTakesThatPlace) {
  TFrameTree t(200, 100);
  auto* a = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  auto* b = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  // The place among the siblings comes from the frame. Inserting before b's frame gives the new
  // control index 1 and moves b from 1 to 2.
  auto* x = Create<TFrameControl>(t.Root->Frame->InsertChildBefore(b->Frame));
  x->SetName(u"Middle");
  TRefObject::Release(x);
  ASSERT_EQ(t.Root->ChildCount(), 3);
  EXPECT_EQ(t.Root->ChildAt(0), a);
  EXPECT_EQ(t.Root->ChildAt(1), x);
  EXPECT_EQ(t.Root->ChildAt(2), b);
  EXPECT_EQ(b->Index, 2);
  EXPECT_EQ(a->GetNextSibling(), x);
  // The second argument asks for a case-sensitive match, so "MIDDLE" finds "Middle" only when it
  // is false.
  EXPECT_EQ(t.Root->FindByName(u"MIDDLE", false), x);
  EXPECT_EQ(t.Root->FindByName(u"MIDDLE", true), nullptr);
  EXPECT_FALSE(t.Root->InsertChild(5, a));
  // An index outside the children gives null instead of a control, so a caller must check before
  // using the result.
  EXPECT_EQ(t.Root->DeleteChild(-1), nullptr);
}

TEST(FrameControl, HitTestComparesUnsignedSoNegativePointsMiss) {
  TFrameTree t(200, 100);
  auto* c = t.Add<TFrameControl>(t.Root.Get(), TRect{20, 10, 30, 20});
  EXPECT_FALSE(c->HitTest(-1, 0));
  EXPECT_FALSE(c->HitTest(0, -1));
  EXPECT_TRUE(c->HitTest(0, 0));
  // The control is 10 × 10 and its right and bottom edges are excluded: 9 is the last point inside
  // and 10 is already outside.
  EXPECT_TRUE(c->HitTest(9, 9));
  EXPECT_FALSE(c->HitTest(10, 0));
  TPoint local;
  int32_t code = 0;
  // The hit control also yields the point in its own coordinates: 25-20=5 and 15-10=5. One pixel
  // left of the control, at 19, the root itself is returned.
  EXPECT_EQ(t.Root->ControlAt(25, 15, local, code), c);
  EXPECT_EQ(local, (TPoint{5, 5}));
  EXPECT_EQ(t.Root->ControlAt(19, 15, local, code), t.Root.Get());
}

class TBaseTag : public TRefObject {
  QV_CLASS(TBaseTag, TRefObject)
};
class TSubTag : public TBaseTag {
  QV_CLASS(TSubTag, TBaseTag)
};
class TOtherTag : public TRefObject {
  QV_CLASS(TOtherTag, TRefObject)
};

TEST(FrameControl, FindTagFindsAnInstanceOfASubclassAndTagsGoWithTheControl) {
  TFrameTree t(200, 100);
  auto* c = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  EXPECT_EQ(c->FindTag(TBaseTag::StaticClassInfo()), nullptr);
  auto* tag = Create<TSubTag>();
  // This extra reference belongs to the test and lets it read the count after the control is gone.
  // The one from Create passes to the tag list, which adds none of its own, hence 2.
  TRefObject::AddRef(tag);
  c->GetTags().push_back(tag);
  // The lookup is for the base class and accepts the derived instance. The unrelated tag class
  // finds nothing.
  EXPECT_EQ(c->FindTag(TBaseTag::StaticClassInfo()), tag);
  EXPECT_EQ(c->FindTag(TOtherTag::StaticClassInfo()), nullptr);
  EXPECT_EQ(tag->RefCount(), 2);
  // DeleteChild hands the detached control back to the caller, and releasing it destroys the
  // control together with the list's reference to the tag.
  TRefObject::Release(t.Root->DeleteChild(c->Index));
  EXPECT_EQ(tag->RefCount(), 1) << "the control's clean-up freed its tags";
  TRefObject::Release(tag);
}

TEST(FrameControl, ScaleRoundsHalvesToEvenAtTheFormsDpi) {
  TFrameTree t(200, 100);
  // 144 dpi against the usual 96 is a factor of 1.5. The two halves tell the rounding apart: 7.5
  // goes up to 8 and 4.5 goes down to 4, where rounding halves up would give 5.
  t.Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(t.Store.Get(), 144, 144));
  // The root has its own Styles member, which must be switched too, or scaling would not use the
  // new dpi.
  static_cast<test::TStyledRoot*>(t.Root.Get())->Styles = t.Styles.Get();
  auto* c = t.Add<TFrameControl>(t.Root.Get(), TRect{});
  EXPECT_EQ(c->Scale(5), 8);  // 7.5
  EXPECT_EQ(c->Scale(3), 4);  // 4.5
  EXPECT_EQ(c->ScaleY(10), 15);
  TFrameTree bare(10, 10, false);
  EXPECT_EQ(bare.Root->Scale(7), 7) << "without a form's styles nothing is scaled";
}

}  // namespace
}  // namespace qv
