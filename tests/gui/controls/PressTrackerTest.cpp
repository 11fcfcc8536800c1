/*
 * Runs a press tracker on hand-made mouse messages and checks the action, the hot part and the
 * pressed part that come out. Step strings such as "m1 d1 u1" are turned into messages by TFeed,
 * which keeps the tracker and the held buttons between runs, so a second run carries on where the
 * first stopped. The repeat timing is tested on bare trackers with times passed in, so no clock is
 * involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "controls/PressTracker.h"
#include "core/RefObject.h"

namespace qv {
namespace {

// Feeds steps to a tracker: m move, d left down, D left double click, u left up, r right
// down, w wheel, each followed by the part under the pointer (a digit, or - for none).
// The left button stays held from its down to its up, the right one from its down on.
// Answers the last step's action.
struct TFeed {
  TPressTracker T;
  uint8_t Rules = 0;
  uint8_t Bits = 0;
  uint8_t Run(const std::string& steps) {
    uint8_t action = paNone;
    auto m = Ref<TFrameMouseData>::Adopt(Create<TFrameMouseData>());
    // A step takes three characters: kind, part and a space. The last one has no space, so "m1 d1"
    // (5 characters) gives steps at 0 and 3.
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
      const int32_t part = steps[i + 1] == '-' ? kNoPart : steps[i + 1] - '0';
      // One message object serves all steps, so the button of the step before must be cleared;
      // moves and wheel steps name none.
      m->Button = 0;
      switch (steps[i]) {
        case 'm': m->Kind = mkMove; break;
        case 'd': m->Kind = mkDown, m->Button = mbtLeft, Bits |= mbLeft; break;
        case 'D': m->Kind = mkDoubleClick, m->Button = mbtLeft, Bits |= mbLeft; break;
        case 'u': m->Kind = mkUp, m->Button = mbtLeft, Bits &= ~mbLeft; break;
        case 'r': m->Kind = mkDown, m->Button = mbtRight, Bits |= mbRight; break;
        case 'w': m->Kind = mkWheel; break;
      }
      // Set after the switch, so a down already counts its button as held and an up no longer
      // does.
      m->Bits = Bits;
      action = T.Track(m.Get(), part, Rules);
    }
    return action;
  }
};

TEST(PressTracker, PartsHoverPressAndClickOnTheirOwn) {
  struct TCase {
    const char* What;
    uint8_t Rules;
    const char* Steps;
    uint8_t Action;  // of the last step
    int32_t Hot, Pressed;
  } const cases[] = {
      {"a move makes its part hot", 0, "m2", paNone, 2, kNoPart},
      {"a press holds the hot part", 0, "m2 d2", paPress, 2, 2},
      {"a release on the pressed part clicks", 0, "m1 d1 u1", paClick, 1, kNoPart},
      {"a release on another part does not", 0, "m1 d1 m2 u2", paRelease, 2, kNoPart},
      {"a release off every part does not", 0, "m1 d1 m- u-", paRelease, kNoPart, kNoPart},
      {"back on the pressed part before the release clicks", 0, "m1 d1 m2 m1 u1", paClick, 1, kNoPart},
      {"held moves drag, the press stays on its part", 0, "m1 d1 m2", paDrag, 2, 1},
      {"a press off every part holds nothing", 0, "m- d- m1 u1", paNone, 1, kNoPart},
      {"a right press holds nothing", 0, "m1 r1", paNone, 1, kNoPart},
      {"a double click presses by default", 0, "m1 D1", paPress, 1, 1},
      {"plain downs only: no double click", prPlainDown, "m1 D1", paNone, 1, kNoPart},
      {"plain downs only: not with the right button held", prPlainDown, "m1 r1 d1", paNone, 1, kNoPart},
      {"any left down: with the right button held", prAnyLeftDown, "m1 r1 d1", paPress, 1, 1},
      {"any left down: no double click", prAnyLeftDown, "m1 D1", paNone, 1, kNoPart},
      {"the wheel leaves the hover", 0, "m1 w2", paNone, 1, kNoPart},
      {"unless it moves it", prHoverOnWheel, "m1 w2", paNone, 2, kNoPart},
      {"click on press: the press clicks", prClickOnPress, "m1 d1", paPressClick, 1, 1},
      {"click on press: its release clicks nothing", prClickOnPress, "m1 d1 u1", paRelease, 1, kNoPart},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh feed per case, as held buttons and the pressed part would otherwise leak into the
    // next one.
    TFeed f;
    f.Rules = c.Rules;
    EXPECT_EQ(f.Run(c.Steps), c.Action);
    EXPECT_EQ(f.T.HotPart, c.Hot);
    EXPECT_EQ(f.T.PressedPart, c.Pressed);
  }
}

TEST(PressTracker, LooksOfAPartAndOfTheWhole) {
  TFeed f;
  // Leaves part 1 pressed and part 2 hot, with the left button still held for the next run.
  f.Run("m1 d1 m2");
  EXPECT_EQ(f.T.State(true, 1), csPress) << "held, the pointer elsewhere";
  EXPECT_EQ(f.T.State(true, 2), csHot);
  EXPECT_EQ(f.T.State(true, 0), csDefault);
  EXPECT_EQ(f.T.State(true), csPress) << "the whole: held off the held part";
  EXPECT_EQ(f.T.State(false, 2), csDisabled);
  // Back over the held part, the look changes from csPress to csDown.
  f.Run("m1");
  EXPECT_EQ(f.T.State(true, 1), csDown);
  EXPECT_EQ(f.T.State(true), csDown);
  EXPECT_TRUE(f.T.IsDown(1));
  EXPECT_FALSE(f.T.IsDown(kNoPart)) << "no part is never down";

  // Direct changes answer whether they changed anything.
  EXPECT_FALSE(f.T.Hover(1));
  EXPECT_TRUE(f.T.Leave());
  EXPECT_FALSE(f.T.Leave());
  f.T.StartRepeat(1, 0);
  // The pointer has already left, but part 1 is still pressed, so there is something to reset.
  EXPECT_TRUE(f.T.Reset());
  EXPECT_FALSE(f.T.Reset());
  EXPECT_FALSE(f.T.IsRepeating(1)) << "a reset ends the repeat too";
}

// Each case starts at step time 1000 with an interval of 50. At 1066 the kept rate moves the step
// time to 1000 + 50 = 1050, whereas counting from now gives 1066. At 1100 two whole intervals have
// passed, and the missed step is dropped instead of being caught up.
TEST(PressTracker, RepeatStepsComeAtTheIntervalAndKeepTheirRate) {
  struct TCase {
    const char* What;
    bool KeepRate;
    uint32_t Now;
    bool Due;
    uint32_t Next;  // the step time afterwards
  } const cases[] = {
      {"before the interval", false, 1049, false, 1000},
      {"at the interval, from now", false, 1050, true, 1050},
      {"late, from now", false, 1066, true, 1066},
      {"late, keeping the rate", true, 1066, true, 1050},
      {"two intervals behind starts again from now", true, 1100, true, 1100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPressTracker t;
    t.StartRepeat(2, 1000);
    EXPECT_EQ(t.RepeatDue(c.Now, 50, c.KeepRate), c.Due);
    EXPECT_EQ(t.RepeatTime, c.Next);
    EXPECT_TRUE(t.IsRepeating(2));
  }
  TPressTracker t;
  t.StartRepeat(2, 1000 + 300);  // due times in the future wait
  // The step time is 1300 and now is 1100; as unsigned numbers the difference would wrap to a huge
  // elapsed time, which must not count as due.
  EXPECT_FALSE(t.RepeatDue(1100, 50, true));
}

}  // namespace
}  // namespace qv
