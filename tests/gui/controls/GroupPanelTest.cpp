/*
 * Checks where a group panel places its caption and separator rule, which colour the rule takes
 * and whether the group receives the mouse. Expected positions come from the caption's measured
 * size and the scaled indent, and are compared with RuleRect or with the pixels of a painted
 * surface. A changed caption needs a new paint before its pixels are read.
 */
#include <gtest/gtest.h>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/GroupPanel.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::SheetRoleColor;
using test::TFrameTree;

// The separator colour as the light sheet writes it.
TFColor RuleColor() { return Rgb(SheetRoleColor("lightcolors", "separator")); }

// The white fill matches the default paint background, so rule pixels stand out. The parent holds
// the group, and the returned pointer is borrowed.
TFrameGroupPanel* AddGroup(TFrameTree& t, const TRect& bounds, const std::u16string& caption) {
  auto* g = t.Add<TFrameGroupPanel>(t.Root.Get(), bounds);
  g->SetColor(0xFFFFFFFFu);
  g->SetCaption(caption);
  return g;
}

// The rule's columns on its row, from a painted surface.
std::pair<int32_t, int32_t> PaintedRuleSpan(TBitmapDrawSurface* s, int32_t y, int32_t width) {
  // Both ends are inclusive, and -1 stays in both when no pixel on the row has the rule's colour.
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < width; ++x)
    if (PixelOf(s, x, y) == RuleColor()) {
      if (first < 0) first = x;
      last = x;
    }
  return {first, last};
}

TEST(GroupPanel, TheRuleRunsFromAfterTheCaptionToTheIndentAtMidHeight) {
  TFrameTree t(300, 100);
  auto* g = AddGroup(t, TRect{0, 0, 300, 80}, u"Video");
  const int32_t ch = g->Caption->Height;
  // A height of at least 5 keeps the sampled rows ch / 2 to ch / 2 + 2 inside the caption's
  // height: for 5 they are 2, 3 and 4.
  ASSERT_GT(ch, 4);
  EXPECT_EQ(g->Caption->GetPosition(), (TPoint{13, 0}));
  EXPECT_EQ(g->Caption->Width, 300 - 26);
  // The caption control fills the whole inner width of 274, so the end of the text has to come
  // from its preferred width.
  const int32_t textEnd = 13 + g->Caption->GetPreferredWidth();
  auto s = t.Paint();
  EXPECT_EQ(PaintedRuleSpan(s.Get(), ch / 2 + 1, 300), (std::pair<int32_t, int32_t>{textEnd + 13, 300 - 13 - 1}));
  EXPECT_NE(PixelOf(s.Get(), 150, ch / 2), RuleColor()) << "one pixel high";
  EXPECT_NE(PixelOf(s.Get(), 150, ch / 2 + 2), RuleColor());

  g->SetCaption(u"");
  auto bare = t.Paint();
  EXPECT_EQ(PaintedRuleSpan(bare.Get(), ch / 2 + 1, 300), (std::pair<int32_t, int32_t>{13, 300 - 13 - 1}))
      << "without text the rule spans the whole width minus the indents";
}

TEST(GroupPanel, TheRuleTakesTheSeparatorOfTheFormsScheme) {
  const TFColorA dark = SheetRoleColor("darkcolors", "separator");
  ASSERT_NE(dark, 0u) << "the dark sheet names its separator";
  // If both schemes had the same separator, the pixel checks below could not tell which one was
  // used.
  ASSERT_NE(Rgb(dark), RuleColor());
  TFrameTree t(300, 100, true, ssDarkScheme);
  auto* g = t.Add<TFrameGroupPanel>(t.Root.Get(), TRect{0, 0, 300, 80});
  g->SetCaption(u"");
  const TRect rule = g->RuleRect();
  ASSERT_GT(rule.right, rule.left);
  auto s = t.Paint(t.Styles->DialogFill);
  for (int32_t x : {rule.left, (rule.left + rule.right) / 2, rule.right - 1})
    EXPECT_EQ(PixelOf(s.Get(), x, rule.top), Rgb(dark)) << "at " << x;
  EXPECT_NE(PixelOf(s.Get(), rule.left - 1, rule.top), Rgb(dark)) << "the indent stays clear";
}

TEST(GroupPanel, ATooWideCaptionEndsWithAnEllipsisAndLeavesNoRule) {
  TFrameTree t(300, 100);
  // The caption gets 80 - 26 = 54 pixels, so the rule would start at 13 + 54 + 13 = 80 but end at
  // 80 - 13 = 67. The right end is raised to 80, which leaves an empty rule.
  auto* g = AddGroup(t, TRect{0, 0, 80, 40}, u"A caption far wider than its little group");
  EXPECT_EQ(g->Caption->DrawMode, cdmEllipsis);
  const TRect rule = g->RuleRect();
  EXPECT_EQ(rule.left, g->Caption->GetPosition().x + g->Caption->Width + 13);
  EXPECT_EQ(rule.right, rule.left) << "the right end is never left of the start";
  auto s = t.Paint();
  EXPECT_EQ(PaintedRuleSpan(s.Get(), rule.top, 80).first, -1);
}

TEST(GroupPanel, TheIndentFollowsTheStylesScaleTruncated) {
  TFrameTree t(300, 100);
  // At 144 dpi the indent of 13 becomes 13 × 144 / 96 = 19.5, cut to 19. The larger styles are set
  // on the root before the group is added.
  Ref<TControlStyles> big = Ref<TControlStyles>::Adopt(Create<TControlStyles>(t.Store.Get(), 144, 144));
  static_cast<test::TStyledRoot*>(t.Root.Get())->Styles = big.Get();
  auto* g = AddGroup(t, TRect{0, 0, 200, 60}, u"");
  EXPECT_EQ(g->IndentPixels(), 19);
  EXPECT_EQ(g->Caption->GetPosition().x, 19);
  EXPECT_EQ(g->RuleRect().left, 19);
  EXPECT_EQ(g->RuleRect().right, 200 - 19);
  g->SetSize(100, 60);
  EXPECT_EQ(g->Caption->Width, 100 - 38) << "a resize re-fits the caption";
}

TEST(GroupPanel, TheGroupLetsTheMouseThroughUnlessMadeHitTestable) {
  TFrameTree t(200, 100);
  // Added before the group and covering the whole root, the probe catches what the group lets
  // through.
  auto* under = t.AddProbe(t.Root.Get(), TRect{0, 0, 200, 100}, "under");
  auto* g = AddGroup(t, TRect{10, 10, 190, 90}, u"Audio");
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(g, {fnMouse});
  t.Mouse(100, 60, mbLeft, mkDown, 1);
  EXPECT_EQ(t.Log, (std::vector<std::string>{"under:down1"}));
  (void)under;
  t.Mouse(100, 60, 0, mkUp, 1);
  g->HitTestable = true;
  t.Mouse(100, 60, mbLeft, mkDown, 1);
  // The count is cumulative, so 1 also shows that the earlier press and release never reached the
  // group.
  EXPECT_EQ(rec->Count(fnMouse), 1);
  EXPECT_EQ(g->GetColor(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace qv
