/*
 * Checks how a link attached to a text caption changes the caption's font and mouse handling when
 * it is hovered, disabled, coloured or made passive. Each test builds a TLinkTree, drives it with
 * mouse records or setters, and reads the outcome from the caption, its text layout or the link.
 * The tree's log is written by the probe at the root, so an entry there shows what the pointer did
 * outside the caption or through it.
 */
#include <gtest/gtest.h>

#include "controls/FrameCaption.h"
#include "controls/Hyperlink.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::Rgb;
using test::TFrameTree;
using Log = std::vector<std::string>;

struct TLinkTree {
  TFrameTree T{300, 60};
  test::TProbe* Root;
  TFrameCaption* Caption;
  THyperlinkHelper* Link;
  TLinkTree() {
    Root = Create<test::TProbe>(T.Device->CreateRootFrame(), &T.Log, "root");
    static_cast<TFrameControl*>(Root)->SetSize(300, 60);
    T.Root = Ref<TFrameControl>::Adopt(Root);
    // The probe root answers no styles: give the link a styled parent, of no size so
    // that the pointer beside the link reaches the probe.
    auto* styled = Create<test::TStyledRoot>(Root->CreateChildFrame(), T.Styles.Get());
    // Drops the reference Create returned; the panel lives on in its child frame and can still
    // serve as the caption's parent.
    TRefObject::Release(styled);
    Caption = T.Add<TFrameCaption>(styled, TRect{0, 0, 300, 30});
    Caption->SetText(u"Open the folder");
    Link = THyperlinkHelper::Attach(Caption);
  }
  // A point on the text.
  void Hover() { T.Mouse(Caption->TextX + 3, Caption->TextY + 5, 0, mkMove); }
  // The caption ends at y = 30, so a point at y = 50 misses it and the move lands on the probe.
  void Away() { T.Mouse(150, 50, 0, mkMove); }
};

TEST(Hyperlink, HoverColoursAndUnderlinesAndLeavingRestores) {
  TLinkTree k;
  const TFontParams normal = k.Caption->Font;
  EXPECT_FALSE(k.Caption->MouseTransparent);
  k.Hover();
  EXPECT_TRUE(k.Link->IsHot());
  EXPECT_EQ(k.Caption->Font.Color, k.T.Styles->AccentFont.Color);
  EXPECT_EQ(k.Caption->Font.Style, fsUnderline);
  k.Away();
  EXPECT_FALSE(k.Link->IsHot());
  EXPECT_TRUE(SameFontParams(k.Caption->Font, normal));
  // The hovering move was taken by the caption, so the log holds just the move of Away().
  EXPECT_EQ(k.T.Log, Log{"root:move"});

  k.Link->SetAlwaysColored(true);
  EXPECT_EQ(k.Caption->Font.Color, k.T.Styles->AccentFont.Color);
  EXPECT_EQ(k.Caption->Font.Style, normal.Style) << "coloured, not underlined, while not hovered";
}

// A change of colour alone lays the text out again, so the colour is what is drawn.
TEST(Hyperlink, TheTextIsLaidOutInTheColourOfTheLook) {
  TLinkTree k;
  ASSERT_NE(k.Caption->TextLayout, nullptr);
  const TFColor normal = k.Caption->TextLayout->Font().Color;
  // Were the two colours equal, the checks below would pass even if the text were never laid out
  // again.
  ASSERT_NE(normal, k.Link->LinkColor);
  k.Link->SetAlwaysColored(true);
  EXPECT_EQ(k.Caption->TextLayout->Font().Color, k.Link->LinkColor);
  k.Caption->SetEnabled(false);
  EXPECT_EQ(k.Caption->TextLayout->Font().Color, Rgb(k.T.Styles->Shadow3D));
  k.Caption->SetEnabled(true);
  k.Link->SetAlwaysColored(false);
  EXPECT_EQ(k.Caption->TextLayout->Font().Color, normal);
}

TEST(Hyperlink, ADisabledLinkIsGreyAndNotUnderlinedEvenWhileHovered) {
  TLinkTree k;
  k.Hover();
  // The pointer does not move here or at the enabling below: the look has to follow the enabled
  // state by itself, and the hover has to be remembered meanwhile.
  k.Caption->SetEnabled(false);
  EXPECT_EQ(k.Caption->Font.Color, Rgb(k.T.Styles->Shadow3D));
  EXPECT_NE(k.Caption->Font.Style, fsUnderline);
  k.Hover();
  EXPECT_NE(k.Caption->Font.Style, fsUnderline);
  k.Caption->SetEnabled(true);
  EXPECT_EQ(k.Caption->Font.Style, fsUnderline) << "still hovered";
}

TEST(Hyperlink, APassiveLinkIgnoresHoverAndWhenTransparentLetsClicksThrough) {
  TLinkTree k;
  const TFontParams normal = k.Caption->Font;
  k.Link->SetPassive(true);
  k.T.Log.clear();  // the mouse was rechecked
  k.Hover();
  EXPECT_FALSE(k.Link->IsHot());
  EXPECT_TRUE(SameFontParams(k.Caption->Font, normal));
  EXPECT_EQ(k.T.Log, Log{"root:leave"}) << "a passive link still takes the mouse";

  k.Link->SetTransparentWhenPassive(true);
  EXPECT_TRUE(k.Caption->MouseTransparent);
  k.T.Mouse(k.Caption->TextX + 3, k.Caption->TextY + 5, mbLeft, mkDown, 1);
  EXPECT_EQ(k.T.Log.back(), "root:down1");
  // Ends the press that went to the probe before the caption takes the mouse again.
  k.T.Mouse(k.Caption->TextX + 3, k.Caption->TextY + 5, 0, mkUp, 1);

  k.Link->SetPassive(false);
  EXPECT_FALSE(k.Caption->MouseTransparent);
}

TEST(Hyperlink, AttachingTwiceGivesTheSameObjectAndTheCaptionOwnsIt) {
  TLinkTree k;
  EXPECT_EQ(THyperlinkHelper::Attach(k.Caption), k.Link);
  EXPECT_EQ(k.Caption->GetTags().size(), 1u);
  EXPECT_EQ(THyperlinkHelper::Attach(nullptr), nullptr);
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(k.Caption, {fnClick});
  k.T.Mouse(k.Caption->TextX + 3, k.Caption->TextY + 5, mbLeft, mkDown, 1);
  // A press alone is sent, with no release, and it already counts as the click.
  EXPECT_EQ(rec->Count(fnClick), 1) << "the caption's own click does the rest";
}

}  // namespace
}  // namespace qv
