/*
 * Drives a single thumb with mouse events and checks its states, its clicks at the press or at the
 * release, its drag callback and its rounded hit box. TThumbTree takes the style item from a small
 * sheet, puts the thumb at 20..60 both ways and counts its click notifications from the start.
 * Points in mouse events are the root's, while those given to HitTest are the thumb's own.
 */
#include <gtest/gtest.h>

#include "controls/ControlStyles.h"
#include "controls/StyledThumb.h"
#include "controls/StylesStore.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

class TThumbStyle : public TCustomStyle {
  QV_CLASS(TThumbStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  // Nothing is read from the item: the tests work with its states, not with fields of the style.
  void Load() override {}
};

// States told apart by their fill; no "hittest", so the default rounded box decides hits.
const char* const kSheet =
    "[default]\nobject def\n  fone=#FFFFFF\n  round=6\nend\n"
    "[thumb]\nobject def\n  fone=#000001\nend\nobject hot\n  fone=#000002\nend\n"
    "object press\n  fone=#000003\nend\nobject down\n  fone=#000004\nend\n"
    "object disabled\n  fone=#000005\nend\n";

struct TThumbTree {
  TFrameTree T{200, 100};
  Ref<TStylesStore> Store = test::StoreFromText(kSheet);
  Ref<TThumbStyle> Style;
  TStyledThumb* Thumb;
  TThumbTree() {
    // The thumb is given its style when it is added, so the style is made first.
    Style = MakeRef<TThumbStyle>(Store->GetItem(u"thumb"), 1.0f);
    Thumb = T.Add<TStyledThumb>(T.Root.Get(), TRect{20, 20, 60, 60}, Style.Get());
    auto counter = MakeRef<test::TRecorder>();
    Counter = counter;
    counter->Watch(Thumb, {fnClick});
  }
  Ref<test::TRecorder> Counter;
  std::u16string State() const { return Thumb->StateName(); }
};

TEST(StyledThumb, APressDraggedOffShowsPressAndBackOverShowsDown) {
  TThumbTree k;
  EXPECT_EQ(k.Thumb->CurrentState, k.Store->GetState(u"thumb", u"def", 1));
  k.T.Mouse(40, 40, 0, mkMove);
  EXPECT_EQ(k.State(), u"hot");
  k.T.Mouse(40, 40, mbLeft, mkDown, 1);
  EXPECT_EQ(k.State(), u"down");
  k.T.Mouse(150, 40, mbLeft, mkMove);
  EXPECT_EQ(k.State(), u"press");
  EXPECT_EQ(k.Thumb->CurrentState, k.Store->GetState(u"thumb", u"press", 1));
  k.T.Mouse(41, 40, mbLeft, mkMove);
  EXPECT_EQ(k.State(), u"down");
  k.T.Mouse(41, 40, 0, mkUp, 1);
  EXPECT_EQ(k.State(), u"hot");
  k.Thumb->SetEnabled(false);
  EXPECT_EQ(k.Thumb->CurrentState, k.Store->GetState(u"thumb", u"disabled", 1));
}

TEST(StyledThumb, ClickOnReleaseNeedsTheReleaseOverTheThumb) {
  TThumbTree k;
  k.Thumb->ClickMode = tcmOnRelease;
  k.T.Mouse(40, 40, mbLeft, mkDown, 1);
  k.T.Mouse(150, 40, mbLeft, mkMove);
  k.T.Mouse(150, 40, 0, mkUp, 1);
  EXPECT_EQ(k.Counter->Count(fnClick), 0);
  k.T.Mouse(40, 40, mbLeft, mkDown, 1);
  k.T.Mouse(40, 40, 0, mkUp, 1);
  EXPECT_EQ(k.Counter->Count(fnClick), 1);
  // The count stands at 1 here and must reach 2 at the press, before the release below is played.
  k.Thumb->ClickMode = tcmOnPress;
  k.T.Mouse(40, 40, mbLeft, mkDown, 1);
  EXPECT_EQ(k.Counter->Count(fnClick), 2);
  k.T.Mouse(40, 40, 0, mkUp, 1);
}

TEST(StyledThumb, ADragMovesThroughTheCallbackThatConstrainsIt) {
  TThumbTree k;
  // The callback gets the wanted place by reference, so what it writes to p is where the thumb
  // goes.
  k.Thumb->MoveCallback = TThumbMoveCallback::FromCode([](void*, TStyledThumb*, TPoint& p) { p.y = 20; }, nullptr);
  k.T.Mouse(40, 40, mbLeft, mkDown, 1);
  // The pointer moves by 15 and 30, which would put the thumb at (35, 50). The callback sets y
  // back to 20, so just x changes.
  k.T.Mouse(55, 70, mbLeft, mkMove);
  EXPECT_EQ(k.Thumb->GetPosition(), (TPoint{35, 20}));
  k.T.Mouse(55, 70, 0, mkUp, 1);
}

TEST(StyledThumb, ARoundedBoxWithoutAHitStateMissesItsCorners) {
  TThumbTree k;
  ASSERT_NE(k.Thumb->HitView, nullptr);
  // In the thumb's 40 × 40 box, (20, 0) is the middle of the top edge, away from the rounding,
  // while (0, 0) and (39, 39) are corners cut off by it.
  EXPECT_TRUE(k.Thumb->HitTest(20, 20));
  EXPECT_TRUE(k.Thumb->HitTest(20, 0));
  EXPECT_FALSE(k.Thumb->HitTest(0, 0));
  EXPECT_FALSE(k.Thumb->HitTest(39, 39));
  // Root (21, 21) is (1, 1) in the thumb: inside its rectangle but outside the rounded corner.
  k.T.Mouse(21, 21, 0, mkMove);
  EXPECT_EQ(k.State(), u"def") << "the corner is not the thumb";
  auto s = k.T.Paint();
  EXPECT_EQ(test::PixelOf(s.Get(), 40, 40), MakeFColor(0, 0, 1)) << "painted in the state's fill";
}

}  // namespace
}  // namespace qv
