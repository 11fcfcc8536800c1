/*
 * Checks how an anchor holds a control at set distances from a reference control that has a
 * different parent. The scene builds both controls, then each test creates an anchor with an edge
 * mask, moves, resizes or destroys a control, and reads back the root bounds. Distances are
 * captured at creation and again when the anchored control is moved by hand, so later expectations
 * depend on the calls before them.
 */
#include <gtest/gtest.h>

#include "controls/FrameAnchor.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// The reference and the anchored control sit under different parents, so root
// coordinates (not parent coordinates) decide.
struct TAnchorScene {
  TFrameTree T{400, 300};
  TFrameControl* Host;
  TFrameControl* Reference;
  TFrameControl* Other;
  TFrameControl* Anchored;
  TAnchorScene() {
    Host = T.Add<TFrameControl>(T.Root.Get(), TRect{10, 10, 300, 200});
    Reference = T.Add<TFrameControl>(Host, TRect{5, 5, 205, 105});        // root 15,15..215,115
    Other = T.Add<TFrameControl>(T.Root.Get(), TRect{20, 30, 390, 290});
    Anchored = T.Add<TFrameControl>(Other, TRect{150, 50, 180, 70});    // root 170,80..200,100
  }
  TRect RootBounds() { return RootBoundsOf(Anchored); }
};

TEST(FrameAnchor, TheMaskDecidesWhichEdgesFollowTheGrowingReference) {
  struct TCase {
    uint32_t Mask;
    TRect Expected;  // root coordinates after the reference grows by 40 × 30
  };
  const TCase cases[] = {
      {faRight | faBottom, TRect{210, 110, 240, 130}},  // keeps the corner distance, size unchanged
      {faLeft | faRight, TRect{170, 80, 240, 100}},     // stretches horizontally
      {faTop | faBottom, TRect{170, 80, 200, 130}},
      {faLeft | faTop, TRect{170, 80, 200, 100}},       // the reference's origin did not move
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Mask);
    TAnchorScene s;
    Ref<TFrameAnchor> anchor = Ref<TFrameAnchor>::Adopt(CreateFrameAnchor(s.Anchored, s.Reference, k.Mask));
    // The reference spans 15,15..215,115 and the control 170,80..200,100, which gives 170-15=155,
    // 80-15=65, 215-200=15 and 115-100=15.
    EXPECT_EQ(anchor->DistLeft, 155);
    EXPECT_EQ(anchor->DistTop, 65);
    EXPECT_EQ(anchor->DistRight, 15);
    EXPECT_EQ(anchor->DistBottom, 15);
    // The reference's right and bottom edges go to 255 and 145. With faRight | faBottom the
    // control's edges land on 255-15=240 and 145-15=130, and its 30 × 20 size gives the other two.
    s.Reference->SetSize(240, 130);
    EXPECT_EQ(s.RootBounds(), k.Expected);
    EXPECT_EQ(anchor->DistRight, 15) << "its own resize must not re-capture";
  }
}

TEST(FrameAnchor, MovingTheReferenceCarriesTheControlAcrossParents) {
  TAnchorScene s;
  Ref<TFrameAnchor> anchor =
      Ref<TFrameAnchor>::Adopt(CreateFrameAnchor(s.Anchored, s.Reference, faLeft | faTop));
  s.Host->SetPosition(30, 40);  // the reference moves only in root terms: no notification of its own
  // With Host at 30,40 the reference now starts at root 55,45, so the control goes to 55+155=210
  // and 45+65=110. Less Other's origin of 20,30 that is 190,80.
  s.Reference->SetPosition(25, 5);
  EXPECT_EQ(s.RootBounds(), (TRect{210, 110, 240, 130}));
  EXPECT_EQ(s.Anchored->GetPosition(), (TPoint{190, 80})) << "placed in its parent's coordinates";
}

TEST(FrameAnchor, MovingTheAnchoredControlByHandKeepsTheNewOffset) {
  TAnchorScene s;
  Ref<TFrameAnchor> anchor =
      Ref<TFrameAnchor>::Adopt(CreateFrameAnchor(s.Anchored, s.Reference, faRight | faBottom));
  s.Anchored->SetPosition(140, 40);  // root 160,70..190,90
  EXPECT_EQ(anchor->DistRight, 25);
  EXPECT_EQ(anchor->DistBottom, 25);
  // The reference now ends at 235,125. The new distances of 25 give 210,100, where the old 15
  // would give 220,110.
  s.Reference->SetSize(220, 110);
  EXPECT_EQ(s.RootBounds(), (TRect{180, 80, 210, 100}));

  // The mask ties only the right and bottom edges, so the two zeros do not affect the placement:
  // 235-5=230 and 125-5=120.
  anchor->SetDistances(0, 0, 5, 5);
  EXPECT_EQ(s.RootBounds(), (TRect{200, 100, 230, 120}));
  anchor->ClearDistances();
  EXPECT_EQ(s.RootBounds(), (TRect{205, 105, 235, 125}));
}

TEST(FrameAnchor, DestroyingEitherControlLeavesTheAnchorInert) {
  {
    TAnchorScene s;
    Ref<TFrameAnchor> anchor =
        Ref<TFrameAnchor>::Adopt(CreateFrameAnchor(s.Anchored, s.Reference, faRight | faBottom));
    TFrameControl* gone = s.Host->DeleteChild(0);
    TRefObject::Release(gone);
    EXPECT_EQ(anchor->Reference, nullptr);
    // The values are stored although nothing moves, which is why DistLeft reads 1 further down.
    anchor->SetDistances(1, 2, 3, 4);  // nothing to place against
    EXPECT_EQ(s.RootBounds(), (TRect{170, 80, 200, 100}));
    s.Anchored->SetPosition(0, 0);
    EXPECT_EQ(anchor->DistLeft, 1) << "no reference, no capture";
  }
  {
    TAnchorScene s;
    Ref<TFrameAnchor> anchor =
        Ref<TFrameAnchor>::Adopt(CreateFrameAnchor(s.Anchored, s.Reference, faRight | faBottom));
    TRefObject::Release(s.Other->DeleteChild(0));
    EXPECT_EQ(anchor->Anchored, nullptr);
    s.Reference->SetSize(300, 200);  // must not touch the freed control
  }
}

}  // namespace
}  // namespace qv
